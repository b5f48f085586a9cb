// The KVTP8 module's own frame parser: cuts the byte stream from the host
// into frames (0x55, total length, sequence, command, payload, CRC-8),
// skipping bytes that cannot start one, reporting frames whose CRC is wrong
// and frames left incomplete.  Written from the frame layout for the
// module's side; it shares only the constants and the CRC with the host.
//
// Memory stays bounded: junk is dropped as it comes and a frame is at most
// 255 bytes, so the buffer never holds more than one partial frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/kvtp8_frame.h"

namespace kvsim {

struct SimKvtp8Frame {
    uint8_t sequence = 0;
    uint8_t command = 0;
    std::vector<uint8_t> payload;
};

class SimKvtp8FrameReceiver {
public:
    // A partial frame with no new byte for this long is thrown away.
    static constexpr uint64_t kIncompleteFrameNs = 200'000'000;

    enum class EventKind {
        kFrame,       // a whole frame with a good CRC
        kBadCrc,      // framing complete, CRC wrong: the receiver goes on one byte after its start
        kIncomplete,  // a partial frame expired (Expire)
    };
    struct Event {
        EventKind kind = EventKind::kFrame;
        SimKvtp8Frame frame;  // kFrame: all; kBadCrc: sequence and command as received
        // kIncomplete: the first bytes of the abandoned frame (up to 4).
        uint8_t head[kKvtp8HeaderLength] = {};
        size_t headLength = 0;
    };

    void Append(uint8_t byte, uint64_t atNs);
    // The next event from the buffered bytes; false when they hold no
    // complete frame (yet).
    bool Next(Event& event);
    // Abandons a partial frame whose last byte came kIncompleteFrameNs before
    // nowNs or earlier; true with the event when one was.
    bool Expire(uint64_t nowNs, Event& event);
    size_t Buffered() const { return m_Buffer.size(); }
    uint64_t SkippedBytes() const { return m_Skipped; }

private:
    void Drop(size_t count);

    std::vector<uint8_t> m_Buffer;
    uint64_t m_LastByteNs = 0;
    uint64_t m_Skipped = 0;
};

}  // namespace kvsim
