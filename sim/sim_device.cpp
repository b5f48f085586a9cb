// Runs the simulated firmware on its own thread, delivering its output when due.
#include "sim/sim_device.h"

#include <chrono>

namespace kvsim {

uint64_t SimNowMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

// Events are stamped with the next whole millisecond and outputs released on
// the last one, so a delay of N ms never ends early by a fraction.
uint64_t StampMs()
{
    return SimNowMs() + 1;
}

}  // namespace

SimDevice::SimDevice(SimDeviceConfig config, OutputFn output, DisconnectFn disconnect)
    : m_Core(std::move(config)), m_Output(std::move(output)), m_Disconnect(std::move(disconnect))
{
    m_Thread = std::thread([this] { Run(); });
}

SimDevice::~SimDevice()
{
    Stop();
}

void SimDevice::Stop()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) {
        m_Thread.join();
    }
}

void SimDevice::Feed(std::span<const uint8_t> bytes)
{
    {
        std::lock_guard lock(m_Mutex);
        if (m_Stopping || m_Disconnected) {
            return;
        }
        m_Core.Feed(bytes, StampMs());
    }
    m_Wake.notify_all();
}

void SimDevice::SendHostMessage(std::string_view text)
{
    WithCore([&](SimDeviceCore& core) {
        core.SendHostMessage(text, StampMs());
        return 0;
    });
}

void SimDevice::Run()
{
    std::unique_lock lock(m_Mutex);
    while (!m_Stopping) {
        uint64_t now = SimNowMs();
        m_Core.Tick(now);
        SimOutput out;
        if (!m_Disconnected && m_Core.TakeDue(now, out)) {
            lock.unlock();
            if (out.disconnect) {
                if (m_Disconnect) {
                    m_Disconnect();
                }
            } else if (m_Output) {
                m_Output(out.bytes);
            }
            lock.lock();
            if (out.disconnect) {
                m_Disconnected = true;
            }
            continue;
        }
        std::optional<uint64_t> next = m_Disconnected ? std::nullopt : m_Core.NextDueMs();
        if (next) {
            auto deadline = std::chrono::steady_clock::time_point(std::chrono::milliseconds(*next));
            m_Wake.wait_until(lock, deadline);
        } else {
            m_Wake.wait(lock);
        }
    }
}

}  // namespace kvsim
