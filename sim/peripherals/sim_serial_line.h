// One direction of a modelled serial line (8N1 UART): bytes written at a
// moment arrive at the far end one byte time apart, after the bytes already
// on their way.  The sender's transmit buffer is what has not yet arrived;
// a write takes only what fits in it.  Time is in nanoseconds of whatever
// clock the owner uses; nothing here reads a clock or blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>

namespace kvsim {

class SimSerialLine {
public:
    static constexpr uint32_t kDefaultBaud = 115200;
    static constexpr uint32_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

    explicit SimSerialLine(size_t transmitBufferBytes, uint32_t baud = kDefaultBaud);

    // Queues bytes written at nowNs; returns how many the transmit buffer took.
    size_t Write(std::span<const uint8_t> bytes, uint64_t nowNs);
    // Room in the transmit buffer at nowNs.
    size_t Room(uint64_t nowNs) const;
    // Hands every byte that has arrived by nowNs to deliver, with its arrival
    // time, in order.
    void DeliverArrived(uint64_t nowNs, const std::function<void(uint8_t byte, uint64_t arrivalNs)>& deliver);
    // Arrival time of the next byte on its way, or 0 when none is.
    uint64_t NextArrivalNs() const { return m_InFlight.empty() ? 0 : m_InFlight.front().arrivalNs; }
    // Arrival time of the last byte on its way, or 0 when none is.
    uint64_t LastArrivalNs() const { return m_InFlight.empty() ? 0 : m_InFlight.back().arrivalNs; }

    uint64_t ByteTimeNs() const { return m_ByteTimeNs; }
    uint32_t Baud() const { return m_Baud; }
    uint64_t BytesCarried() const { return m_BytesCarried; }

private:
    struct InFlight {
        uint8_t byte;
        uint64_t arrivalNs;
    };
    size_t m_Capacity;
    uint32_t m_Baud;
    uint64_t m_ByteTimeNs;
    std::deque<InFlight> m_InFlight;
    uint64_t m_BytesCarried = 0;
};

}  // namespace kvsim
