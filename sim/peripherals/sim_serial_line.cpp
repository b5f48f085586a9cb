// The modelled serial line.
#include "sim/peripherals/sim_serial_line.h"

#include <algorithm>

namespace kvsim {

// The byte time is rounded to the nearest nanosecond: at the default 115200 baud, (10 * 1e9 +
// 57600) / 115200 gives 86806 ns. A baud of 0 falls back to the default, so the division never
// divides by zero.
SimSerialLine::SimSerialLine(size_t transmitBufferBytes, uint32_t baud)
    : m_Capacity(transmitBufferBytes),
      m_Baud(baud == 0 ? kDefaultBaud : baud),
      m_ByteTimeNs((uint64_t{kBitsPerByte} * 1000000000ull + m_Baud / 2) / m_Baud)
{
}

size_t SimSerialLine::Room(uint64_t nowNs) const
{
    size_t waiting = 0;
    // Arrival times rise along the queue, so counting from the back stops at the first byte that
    // has already arrived.
    for (auto it = m_InFlight.rbegin(); it != m_InFlight.rend() && it->arrivalNs > nowNs; ++it) {
        ++waiting;
    }
    return m_Capacity > waiting ? m_Capacity - waiting : 0;
}

size_t SimSerialLine::Write(std::span<const uint8_t> bytes, uint64_t nowNs)
{
    const size_t taken = std::min(bytes.size(), Room(nowNs));
    uint64_t last = m_InFlight.empty() ? 0 : m_InFlight.back().arrivalNs;
    for (size_t i = 0; i < taken; ++i) {
        // A byte starts after the previous byte arrives or at nowNs, whichever is later, so an
        // idle line delivers its first byte one byte time after the write.
        last = std::max(last, nowNs) + m_ByteTimeNs;
        m_InFlight.push_back({bytes[i], last});
    }
    return taken;
}

void SimSerialLine::DeliverArrived(uint64_t nowNs, const std::function<void(uint8_t, uint64_t)>& deliver)
{
    while (!m_InFlight.empty() && m_InFlight.front().arrivalNs <= nowNs) {
        const InFlight byte = m_InFlight.front();
        m_InFlight.pop_front();
        ++m_BytesCarried;
        deliver(byte.byte, byte.arrivalNs);
    }
}

}  // namespace kvsim
