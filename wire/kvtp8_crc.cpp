// Table-driven CRC-8 of KVTP8 frames.
#include "wire/kvtp8_frame.h"

namespace {

constexpr uint8_t kPolynomial = 0x07;

// Entry i is byte i shifted MSB-first through eight steps of polynomial 0x07, e.g. entry 1 is 0x07
// and entry 0x80 is 0x89.
constexpr std::array<uint8_t, 256> MakeCrcTable()
{
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t crc = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ kPolynomial : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint8_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint8_t Kvtp8Crc8Update(uint8_t crcRegister, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        crcRegister = kCrcTable[crcRegister ^ data[i]];
    return crcRegister;
}

uint8_t Kvtp8Crc8(const uint8_t* data, size_t length)
{
    return Kvtp8Crc8Update(0, data, length) ^ kKvtp8CrcFinalXor;
}

uint8_t Kvtp8FrameCrc(const uint8_t (&header)[kKvtp8HeaderLength], const uint8_t* payload,
                      uint8_t payloadLength)
{
    const uint8_t crcRegister = Kvtp8Crc8Update(0, header, kKvtp8HeaderLength);
    // The header register carries on into the payload; a null payload counts as empty, giving the
    // header's CRC alone.
    return Kvtp8Crc8Update(crcRegister, payload, payload ? payloadLength : 0) ^ kKvtp8CrcFinalXor;
}
