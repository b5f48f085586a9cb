// Device-side framing: packets out, the host's stream in.
#include "sim/sim_packet.h"

#include <algorithm>
#include <cstring>

namespace kvsim {

namespace {

// Parse one header from at least kHeaderSize bytes.
void ReadHeader(const uint8_t* p, SimPacket& packet)
{
    // Multi-byte header fields are big-endian; the start-of-frame bytes at 0 and 1 are not stored.
    packet.packetLength = GetU16(p + 2);
    packet.sequence = GetU16(p + 4);
    packet.flags = GetU16(p + 6);
    packet.source = p[8];
    packet.destination = p[9];
    packet.command = GetU16(p + 10);
    // Escaped packets fill data later by swapping in the decoded bytes; plain packets assign it
    // after the CRC check.
    packet.data.clear();
}

// Compact the buffer once the consumed front outweighs what is left, so
// repeated small appends do not move the whole buffer each time.
constexpr size_t kCompactThreshold = 4096;

}  // namespace

void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    // High byte first: the wire framing is big-endian, unlike the firmware image's little-endian
    // fields.
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    PutU16(out, static_cast<uint16_t>(v >> 16));
    PutU16(out, static_cast<uint16_t>(v));
}

void PutText(std::vector<uint8_t>& out, std::string_view text, size_t fieldSize)
{
    size_t n = std::min(text.size(), fieldSize);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    // Pads with zeros to exactly fieldSize; longer text is cut, so the output always grows by
    // fieldSize.
    out.insert(out.end(), fieldSize - n, 0);
}

uint16_t GetU16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t GetU32(const uint8_t* p)
{
    return (static_cast<uint32_t>(GetU16(p)) << 16) | GetU16(p + 2);
}

std::vector<uint8_t> EncodePacket(const SimPacket& packet, bool escaped)
{
    std::vector<uint8_t> out;
    if (packet.data.size() > kMaxDataLength) {
        // An empty result signals data too long to frame; callers must not send it.
        return out;
    }
    // Reserves for the worst case, where every data byte is escaped, plus the terminator.
    out.reserve(kMinPacketSize + packet.data.size() * (escaped ? 2 : 1) + 1);
    out.push_back(kSof0);
    out.push_back(kSof1);
    // A zero length field marks the escaped form, whose end is found by the terminator rather than
    // by a count.
    PutU16(out, escaped ? 0 : static_cast<uint16_t>(packet.data.size() + kMinPacketSize));
    PutU16(out, packet.sequence);
    PutU16(out, packet.flags);
    out.push_back(packet.source);
    out.push_back(packet.destination);
    PutU16(out, packet.command);
    if (escaped) {
        for (uint8_t b : packet.data) {
            // Only the escape and terminator values need a preceding escape byte; any other value
            // passes through as is.
            if (b == kEscapeByte || b == kEscapedEnd) {
                out.push_back(kEscapeByte);
            }
            out.push_back(b);
        }
        out.push_back(kEscapedEnd);
    } else {
        out.insert(out.end(), packet.data.begin(), packet.data.end());
    }
    // The CRC covers every byte from the start of frame on, in either form, and is appended
    // big-endian.
    PutU16(out, SimCrc16(out.data(), out.size()));
    return out;
}

void SimPacketReceiver::Append(std::span<const uint8_t> bytes)
{
    // Compacts only when more than 4096 bytes are consumed and they outnumber the unread ones:
    // with m_Start 5000 and 8000 buffered, 10000 > 8000, so the front is erased.
    if (m_Start > kCompactThreshold && m_Start * 2 > m_Buffer.size()) {
        m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(m_Start));
        m_Start = 0;
    }
    m_Buffer.insert(m_Buffer.end(), bytes.begin(), bytes.end());
}

void SimPacketReceiver::Drop(size_t count)
{
    if (count != 0) {
        m_EscapeScan = 0;  // the front moved: any partial decode is stale
        m_EscapeData.clear();
    }
    // Dropping more than is buffered just empties the buffer; once it is empty, storage is reset
    // to start at 0.
    m_Start += std::min(count, Buffered());
    if (m_Start == m_Buffer.size()) {
        m_Buffer.clear();
        m_Start = 0;
    }
}

void SimPacketReceiver::Clear()
{
    m_Buffer.clear();
    m_Start = 0;
    m_EscapeScan = 0;
    m_EscapeData.clear();
}

void SimPacketReceiver::Resynchronise()
{
    size_t n = Buffered();
    if (n == 0) {
        return;
    }
    const uint8_t* p = Front();
    size_t skip = n;
    // Finds the first start-of-frame pair; the skipped bytes are counted as junk.
    for (size_t i = 0; i + 1 < n; ++i) {
        if (p[i] == kSof0 && p[i + 1] == kSof1) {
            skip = i;
            break;
        }
    }
    // A lone 0xA5 at the end may be the first half of the next frame.
    if (skip == n && p[n - 1] == kSof0) {
        skip = n - 1;
    }
    m_JunkBytes += skip;
    Drop(skip);
}

bool SimPacketReceiver::PartialHeader(SimPacket& header) const
{
    if (Buffered() < kHeaderSize) {
        return false;
    }
    ReadHeader(Front(), header);
    return true;
}

bool SimPacketReceiver::Next(Event& event)
{
    Resynchronise();
    size_t n = Buffered();
    // Four bytes are needed to read the length field at offset 2.
    if (n < 4) {
        return false;
    }
    const uint8_t* p = Front();
    uint16_t length = GetU16(p + 2);
    event.raw.clear();
    // A nonzero length below the minimum packet size cannot hold a header and checksum; only the
    // start of frame is dropped so a frame beginning right after it is still found.
    if (length != 0 && length < kMinPacketSize) {
        event.kind = EventKind::kTooShort;
        event.packet = SimPacket{};
        event.packet.packetLength = length;
        Drop(2);
        return true;
    }
    if (n < kHeaderSize) {
        return false;
    }
    ReadHeader(p, event.packet);

    if (length != 0) {
        // The length counts the whole packet, header and checksum included, so nothing is decoded
        // until all of it has arrived.
        if (n < length) {
            return false;
        }
        uint16_t stored = GetU16(p + length - kChecksumSize);
        if (stored != SimCrc16(p, length - kChecksumSize)) {
            event.kind = EventKind::kBadCrc;
            event.raw.assign(p, p + length);
            // Only the start of frame goes: if the length field itself was
            // damaged, a real frame may begin inside these bytes.
            Drop(2);
            return true;
        }
        event.kind = EventKind::kPacket;
        event.packet.data.assign(p + kHeaderSize, p + length - kChecksumSize);
        event.raw.assign(p, p + length);
        Drop(length);
        return true;
    }

    // Escaped form: decode as far as the bytes go, resuming where the last
    // call stopped so a packet trickling in is not decoded over and over.
    std::vector<uint8_t>& data = m_EscapeData;
    // Resumes at the saved scan position with the bytes decoded so far; a fresh decode starts just
    // after the header.
    size_t i = m_EscapeScan != 0 ? m_EscapeScan : kHeaderSize;
    if (m_EscapeScan == 0) {
        data.clear();
    }
    for (;;) {
        if (i >= n) {
            // Saves the position so the next call, after more bytes arrive, continues here instead
            // of decoding again from the header.
            m_EscapeScan = i;
            return false;
        }
        uint8_t b = p[i];
        if (b == kEscapedEnd) {
            break;
        }
        if (b == kEscapeByte) {
            if (i + 1 >= n) {
                // An escape byte at the end of the buffer stays unconsumed, since its partner byte
                // has not arrived yet.
                m_EscapeScan = i;
                return false;
            }
            uint8_t next = p[i + 1];
            if (next != kEscapeByte && next != kEscapedEnd) {
                event.kind = EventKind::kBadEscape;
                // Only the start of frame is dropped; Drop also discards the partial decode.
                Drop(2);
                return true;
            }
            data.push_back(next);
            i += 2;
        } else {
            data.push_back(b);
            ++i;
        }
        if (data.size() > kMaxDataLength) {
            event.kind = EventKind::kOverflow;
            Drop(2);
            return true;
        }
    }
    // Saved so that if the checksum has not arrived, the next call resumes at the terminator and
    // keeps the decoded data.
    m_EscapeScan = i;
    size_t end = i + 1;  // just past the terminator
    if (n < end + kChecksumSize) {
        return false;
    }
    uint16_t stored = GetU16(p + end);
    event.raw.assign(p, p + end + kChecksumSize);
    if (stored != SimCrc16(p, end)) {
        event.kind = EventKind::kBadCrc;
        Drop(2);
        return true;
    }
    event.kind = EventKind::kPacket;
    // The swap hands the decoded bytes to the event; whatever it swaps back into m_EscapeData is
    // discarded by the Drop that follows.
    event.packet.data.swap(data);
    Drop(end + kChecksumSize);
    return true;
}

}  // namespace kvsim
