// The module's KVTP8 frame parser.
#include "sim/peripherals/sim_kvtp8_receiver.h"

#include <algorithm>

namespace kvsim {

void SimKvtp8FrameReceiver::Append(uint8_t byte, uint64_t atNs)
{
    // The time is noted even for a skipped byte; Expire measures staleness from it.
    m_LastByteNs = atNs;
    // Nothing waits for a byte that cannot start a frame.
    if (m_Buffer.empty() && byte != kKvtp8StartByte) {
        ++m_Skipped;
        return;
    }
    m_Buffer.push_back(byte);
}

void SimKvtp8FrameReceiver::Drop(size_t count)
{
    // Clamped, so dropping more than is buffered just empties the buffer.
    count = std::min(count, m_Buffer.size());
    m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(count));
    // Resynchronise on the next start byte.
    auto start = std::find(m_Buffer.begin(), m_Buffer.end(), kKvtp8StartByte);
    m_Skipped += static_cast<uint64_t>(start - m_Buffer.begin());
    m_Buffer.erase(m_Buffer.begin(), start);
}

bool SimKvtp8FrameReceiver::Next(Event& event)
{
    for (;;) {
        if (m_Buffer.size() < 2) {
            return false;
        }
        const uint8_t length = m_Buffer[1];
        // A length below the frame overhead cannot be a frame. The start byte is given up and
        // parsing resumes at the next start byte.
        if (length < kKvtp8FrameOverhead) {
            ++m_Skipped;
            Drop(1);
            continue;
        }
        if (m_Buffer.size() < length) {
            return false;
        }
        event = Event{};
        event.frame.sequence = m_Buffer[2];
        event.frame.command = m_Buffer[3];
        // The CRC covers every byte before the last one of the declared length. On a mismatch only
        // the start byte is dropped, so a start byte inside the damaged bytes may begin the next
        // frame.
        if (Kvtp8Crc8(m_Buffer.data(), length - 1u) != m_Buffer[length - 1]) {
            event.kind = EventKind::kBadCrc;
            ++m_Skipped;
            Drop(1);
            return true;
        }
        event.kind = EventKind::kFrame;
        // The payload is the bytes after the header, up to but not including the CRC.
        event.frame.payload.assign(m_Buffer.begin() + kKvtp8HeaderLength, m_Buffer.begin() + (length - 1));
        Drop(length);
        return true;
    }
}

bool SimKvtp8FrameReceiver::Expire(uint64_t nowNs, Event& event)
{
    // A partial frame whose last byte came at 1,000,000,000 ns expires at 1,200,000,000 ns or
    // later. All its buffered bytes count as skipped.
    if (m_Buffer.empty() || nowNs < m_LastByteNs + kIncompleteFrameNs) {
        return false;
    }
    event = Event{};
    event.kind = EventKind::kIncomplete;
    event.headLength = std::min<size_t>(m_Buffer.size(), kKvtp8HeaderLength);
    std::copy_n(m_Buffer.begin(), event.headLength, event.head);
    m_Skipped += m_Buffer.size();
    m_Buffer.clear();
    return true;
}

}  // namespace kvsim
