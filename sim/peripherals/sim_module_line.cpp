// The module behind its serial line.
#include "sim/peripherals/sim_module_line.h"

#include <algorithm>

namespace kvsim {

// The module's transmit callback writes into m_FromModule, so every frame it sends is queued at
// the time it is sent and travels back at the line's speed.
SimModuleLine::SimModuleLine(const SimDeviceConfig& config, uint32_t baud)
    : m_ToModule(kTransmitBufferBytes, baud),
      m_FromModule(kModuleBufferBytes, baud),
      m_Module(config, [this](std::span<const uint8_t> frame, uint64_t atNs) { m_FromModule.Write(frame, atNs); })
{
}

void SimModuleLine::Advance(uint64_t nowNs)
{
    // The order matters. Bytes reach the module first, so its answers are queued with their own
    // times. Stale partial frames then expire. Only after that are the module's bytes that arrived
    // by nowNs collected, so an answer produced in this window can be picked up in the same call.
    // Bytes beyond kReceiveBufferBytes are dropped and counted.
    m_ToModule.DeliverArrived(nowNs, [this](uint8_t byte, uint64_t atNs) { m_Module.Receive(byte, atNs); });
    m_Module.Tick(nowNs);
    m_FromModule.DeliverArrived(nowNs, [this](uint8_t byte, uint64_t) {
        if (m_Received.size() < kReceiveBufferBytes) {
            m_Received.push_back(byte);
        } else {
            ++m_Dropped;
        }
    });
}

size_t SimModuleLine::Write(std::span<const uint8_t> bytes, uint64_t nowNs)
{
    // Advancing first lets the transmit buffer release what has left by nowNs before new bytes
    // compete for its space.
    Advance(nowNs);
    return m_ToModule.Write(bytes, nowNs);
}

size_t SimModuleLine::Available(uint64_t nowNs)
{
    Advance(nowNs);
    return m_Received.size();
}

size_t SimModuleLine::Read(uint8_t* out, size_t max, uint64_t nowNs)
{
    Advance(nowNs);
    const size_t n = std::min(max, m_Received.size());
    std::copy_n(m_Received.begin(), n, out);
    m_Received.erase(m_Received.begin(), m_Received.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

uint64_t SimModuleLine::WaitForData(uint64_t nowNs, uint64_t limitNs)
{
    // Steps from arrival to arrival instead of polling. Each pass moves the model to the earliest
    // pending arrival at either end, where 0 means none, because a byte reaching the module may
    // produce an answer. Returns 0 when nothing is pending or the next arrival lies past limitNs,
    // and time never moves back.
    uint64_t t = nowNs;
    for (;;) {
        Advance(t);
        if (!m_Received.empty()) {
            return t;
        }
        // The next thing that can happen: a byte reaching either end.
        uint64_t next = 0;
        for (uint64_t candidate : {m_ToModule.NextArrivalNs(), m_FromModule.NextArrivalNs()}) {
            if (candidate != 0 && (next == 0 || candidate < next)) {
                next = candidate;
            }
        }
        if (next == 0 || next > limitNs) {
            return 0;
        }
        t = std::max(t, next);
    }
}

size_t SimModuleLine::FlushReceived(uint64_t nowNs)
{
    Advance(nowNs);
    const size_t n = m_Received.size();
    m_Received.clear();
    return n;
}

}  // namespace kvsim
