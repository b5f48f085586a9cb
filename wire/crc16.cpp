// Table-driven MSB-first CRC-16 with polynomial 0x1021, eight bytes a step.
//
// Every packet is checked once on each side, and for the small request and
// answer packets of a command the byte-at-a-time loop was a fifth of the
// session's own work.  Slicing by eight removes the loop's dependency chain
// through the register for all but the last few bytes.
#include "wire/crc16.h"

#include <array>

namespace {

using CrcTables = std::array<std::array<uint16_t, 256>, 8>;

// kTables[k][x]: the CRC, from 0, of byte x followed by k zero bytes.  The CRC
// is linear, so a block's CRC is the XOR of its bytes' contributions.
constexpr CrcTables MakeCrcTables() {
    CrcTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        tables[0][i] = crc;
    }
    for (size_t k = 1; k < tables.size(); ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint16_t previous = tables[k - 1][i];
            tables[k][i] = static_cast<uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
        }
    }
    return tables;
}

constexpr CrcTables kTables = MakeCrcTables();

}  // namespace

uint16_t UpdateCrc16(uint16_t crc, const uint8_t* data, size_t count) {
    // The register is the same as the next two message bytes XORed in.
    while (count >= 8) {
        crc = static_cast<uint16_t>(kTables[7][data[0] ^ (crc >> 8)] ^ kTables[6][data[1] ^ (crc & 0xFF)] ^
                                    kTables[5][data[2]] ^ kTables[4][data[3]] ^ kTables[3][data[4]] ^
                                    kTables[2][data[5]] ^ kTables[1][data[6]] ^ kTables[0][data[7]]);
        data += 8;
        count -= 8;
    }
    for (; count != 0; --count, ++data)
        crc = static_cast<uint16_t>((crc << 8) ^ kTables[0][((crc >> 8) ^ *data) & 0xFF]);
    return crc;
}

uint16_t CalculateCrc16(const uint8_t* data, size_t count) { return UpdateCrc16(0, data, count); }
