// The device's view of the framed byte protocol: building the packets it sends
// (known-length or escaped) and cutting the host's byte stream into packets.
//
// Frame: A5 5A, PacketLength (u16, whole packet, 0 = escaped form), sequence
// number (u16), flags (u16), source (u8), destination (u8), command (u16),
// data, CRC-16/XMODEM (u16).  Every field is big-endian.  In the escaped form
// the data bytes 0xEE and 0xEF travel as 0xEF + byte, an unescaped 0xEE ends
// the data and the checksum covers everything transmitted up to and including
// that terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "wire/byte_protocol_constants.h"

namespace kvsim {

constexpr uint8_t kSof0 = kvbp::kStartOfFrameByte0;
constexpr uint8_t kSof1 = kvbp::kStartOfFrameByte1;
constexpr size_t kHeaderSize = kvbp::kHeaderSize;
constexpr size_t kChecksumSize = kvbp::kChecksumSize;
constexpr size_t kMinPacketSize = kvbp::kMinPacketLength;
constexpr size_t kMaxDataLength = kvbp::kMaxDataLength;
constexpr uint8_t kHostAddress = kvbp::kHostAddress;
constexpr uint8_t kDeviceAddress = kvbp::kDeviceAddress;
constexpr uint8_t kBroadcastAddress = kvbp::kBroadcastAddress;
constexpr uint8_t kEscapeByte = kvbp::kEscapePrefix;
constexpr uint8_t kEscapedEnd = kvbp::kEscapedDataTerminator;

uint16_t SimCrc16(const uint8_t* data, size_t count);

struct SimPacket {
    uint16_t packetLength = 0;  // as it arrived; 0 for the escaped form
    uint16_t sequence = 0;
    uint16_t flags = 0;
    uint8_t source = 0;
    uint8_t destination = 0;
    uint16_t command = 0;
    std::vector<uint8_t> data;
};

// Big-endian helpers for building and reading command data.
void PutU16(std::vector<uint8_t>& out, uint16_t v);
void PutU32(std::vector<uint8_t>& out, uint32_t v);
// Appends the text zero-padded (or cut) to exactly fieldSize bytes.
void PutText(std::vector<uint8_t>& out, std::string_view text, size_t fieldSize);
uint16_t GetU16(const uint8_t* p);
uint32_t GetU32(const uint8_t* p);

// Builds one packet.  Returns an empty vector when the data do not fit
// (more than kMaxDataLength bytes).
std::vector<uint8_t> EncodePacket(const SimPacket& packet, bool escaped);

// Cuts a byte stream into packets.  Not thread-safe; the owner serialises.
// Memory stays bounded: at most one partial packet (known-length packets are
// at most 65535 bytes, escaped ones are abandoned past kMaxDataLength data
// bytes) plus the chunk being appended.
class SimPacketReceiver {
public:
    enum class EventKind {
        kPacket,     // a complete packet with a good checksum
        kBadCrc,     // framing was complete but the checksum did not match
        kBadEscape,  // 0xEF followed by something other than 0xEE / 0xEF
        kTooShort,   // PacketLength between 1 and 13
        kOverflow,   // escaped data longer than any packet may be
    };
    struct Event {
        EventKind kind = EventKind::kPacket;
        SimPacket packet;           // header fields always; data for kPacket
        std::vector<uint8_t> raw;   // the bytes of the frame (kPacket, kBadCrc)
    };

    void Append(std::span<const uint8_t> bytes);
    // Extracts the next event, dropping junk before a start of frame.  False
    // when the buffered bytes hold no complete frame yet.
    bool Next(Event& event);
    size_t Buffered() const { return m_Buffer.size() - m_Start; }
    // Bytes dropped as junk so far.
    uint64_t JunkBytes() const { return m_JunkBytes; }
    // Header of the partial frame waiting for more bytes, if at least the
    // first 12 bytes are there.
    bool PartialHeader(SimPacket& header) const;
    void Clear();

private:
    const uint8_t* Front() const { return m_Buffer.data() + m_Start; }
    void Drop(size_t count);
    void Resynchronise();

    std::vector<uint8_t> m_Buffer;
    size_t m_Start = 0;
    uint64_t m_JunkBytes = 0;
    // Progress of decoding an escaped frame at the front: the next offset to
    // look at (0: not started) and the data decoded so far.
    size_t m_EscapeScan = 0;
    std::vector<uint8_t> m_EscapeData;
};

}  // namespace kvsim
