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

// Events are stamped with the time rounded up and the device's thread
// releases outputs on the time rounded down, so a delay of N ms never ends
// early by a fraction.  Answers due at once go out from Feed itself.
uint64_t StampMs()
{
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint64_t>((us + 999) / 1000);
}

}  // namespace

SimDevice::SimDevice(SimDeviceConfig config, OutputFn output, DisconnectFn disconnect, RestartFn restart)
    : m_Core(std::move(config)), m_Output(std::move(output)), m_Disconnect(std::move(disconnect)),
      m_Restart(std::move(restart))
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
        std::unique_lock lock(m_Mutex);
        if (m_Stopping || m_Disconnected) {
            return;
        }
        uint64_t stamp = StampMs();
        m_Core.Feed(bytes, stamp);
        // Deliver what is due at once here rather than waking the device's
        // thread: a thread switch per answer would dominate a loopback round
        // trip.
        DeliverDue(lock, stamp, false);
    }
    m_Wake.notify_all();
}

bool SimDevice::DeliverDue(std::unique_lock<std::mutex>& lock, uint64_t now, bool onDeviceThread)
{
    if (m_Delivering) {
        return false;  // the other thread delivers, in order
    }
    bool any = false;
    m_Delivering = true;
    SimOutput out;
    // The disconnect and the restart go out from the device's thread only: a
    // transport may wait in them for the very Feed call that would make them.
    while (!m_Stopping && !m_Disconnected && (onDeviceThread || !m_Core.NextIsDisconnect()) &&
           m_Core.TakeDue(now, out)) {
        any = true;
        lock.unlock();
        if (out.disconnect) {
            if (m_Disconnect) {
                m_Disconnect();
            }
        } else if (out.restart) {
            if (m_Restart) {
                m_Restart();
            }
        } else if (m_Output) {
            m_Output(out.bytes);
        }
        lock.lock();
        if (out.disconnect) {
            m_Disconnected = true;
        }
    }
    m_Delivering = false;
    return any;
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
        if (m_Delivering) {
            // Feed is delivering on its thread; it wakes us when done.
            m_Wake.wait(lock);
            continue;
        }
        if (DeliverDue(lock, now, true)) {
            m_Wake.notify_all();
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
