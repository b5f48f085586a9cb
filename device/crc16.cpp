// Table-driven MSB-first CRC-16 with polynomial 0x1021.
#include "device/crc16.h"

#include <array>

namespace {

// Each entry is the 16-bit register after byte i, placed in the top 8 bits, has gone through eight
// shift-and-XOR steps with 0x1021. It is built at compile time.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint16_t UpdateCrc16(uint16_t crc, const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

// The start value is 0; passing one result back into UpdateCrc16 continues it over a further
// buffer.
uint16_t CalculateCrc16(const uint8_t* data, size_t count) { return UpdateCrc16(0, data, count); }
