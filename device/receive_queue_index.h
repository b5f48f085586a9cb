// What the session has learnt about the bytes in its receive queue, kept
// across calls so that resynchronising on garbage costs time in proportion to
// the bytes received.
//
// Resynchronisation tries every A5 5A in the stream as a packet start and
// drops one byte after each failure, and a hostile peer can make the would-be
// packets overlap: a false header every few bytes, each announcing 64 KiB, or
// escaped data that never ends.  Checked one by one, every candidate would
// cost its own length in checksum and escape scanning.  So the index keeps
//  - the CRC-16 of every prefix of the stream, so the checksum of any span is
//    two lookups and a combination (ShiftCrc16), and
//  - for the escaped form, where the escape walk from each byte leads, with
//    the paths it has walked compressed, so every byte is examined once
//    however many false headers overlap it.
//
// Offsets are from the front of the queue.  The session tells the index when
// bytes leave the front (Consume) or all of them go (Reset); the bytes
// themselves never change once queued, which is what lets the index keep what
// it learnt.
#pragma once

#include <cstdint>
#include <vector>

class ReceiveQueueIndex {
public:
    void Reset();
    void Consume(uint32_t count);
    // Takes in the bytes queued since the last call.
    void Update(const uint8_t* queue, uint32_t size);

    // CRC-16 of the queued bytes [from, to); to <= the size last updated.
    uint16_t Crc(uint32_t from, uint32_t to) const;

    // Where the escaped data that start at `dataStart` end, read as the
    // extraction reads them: an unescaped 0xEE ends the data, 0xEF takes the
    // next byte literally, which must be 0xEE or 0xEF.  No position at or
    // past `limit` is examined as data.
    struct EscapedEnd {
        enum class Kind {
            Incomplete,     // the queue ends before the data do
            Terminator,     // an unescaped 0xEE at `offset`
            InvalidEscape,  // 0xEF at `offset` followed by another byte
            TooLong,        // no end before `limit`
        };
        Kind kind = Kind::Incomplete;
        uint32_t offset = 0;
    };
    EscapedEnd FindEscapedEnd(const uint8_t* queue, uint32_t size, uint32_t dataStart, uint32_t limit);

private:
    // m_Prefix[m_Front + i]: CRC-16 of the stream from wherever it started up
    // to queue offset i.  m_Walk[m_Front + i]: what the escape walk from
    // queue offset i meets (kUnknown, kTerminator, kInvalidEscape), or
    // kJumpBase + n: the walk moves on to offset i + n with nothing on the way.
    static constexpr uint32_t kUnknown = 0;
    static constexpr uint32_t kTerminator = 1;
    static constexpr uint32_t kInvalidEscape = 2;
    static constexpr uint32_t kJumpBase = 2;

    uint32_t m_Front = 0;   // entries before it belong to consumed bytes
    uint32_t m_Indexed = 0;  // queued bytes taken in so far
    std::vector<uint16_t> m_Prefix{0};
    std::vector<uint32_t> m_Walk;
    std::vector<uint32_t> m_Path;  // scratch of FindEscapedEnd
};
