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

namespace {

constexpr uint16_t kPolynomial = 0x1021;

// a * b modulo the polynomial, both as polynomials of degree below 16.
constexpr uint16_t MultiplyModPolynomial(uint16_t a, uint16_t b) {
    uint16_t product = 0;
    for (int bit = 15; bit >= 0; --bit) {
        product = static_cast<uint16_t>((product & 0x8000) ? (product << 1) ^ kPolynomial : product << 1);
        if (b & (1u << bit)) product ^= a;
    }
    return product;
}

// kZeroBytePowers[k]: x^(8 * 2^k) modulo the polynomial, the effect of 2^k
// zero bytes on the register.
constexpr std::array<uint16_t, 64> MakeZeroBytePowers() {
    std::array<uint16_t, 64> powers{};
    powers[0] = 0x0100;  // x^8: one zero byte
    for (size_t k = 1; k < powers.size(); ++k) powers[k] = MultiplyModPolynomial(powers[k - 1], powers[k - 1]);
    return powers;
}

constexpr std::array<uint16_t, 64> kZeroBytePowers = MakeZeroBytePowers();

// Multiplying by a fixed power is linear, so for the powers a receive queue
// meets (counts below 2^32) it is two lookups: kShiftTables[k][0][b] is
// b * power, kShiftTables[k][1][b] is b * x^8 * power.
constexpr size_t kTabledPowers = 32;
using ShiftTables = std::array<std::array<std::array<uint16_t, 256>, 2>, kTabledPowers>;

// Each table is linear in its index: an entry is the XOR of the entries of
// its bits, and the entry of bit j is the power times x^j (x^(8+j)).
constexpr ShiftTables MakeShiftTables() {
    ShiftTables tables{};
    for (size_t k = 0; k < kTabledPowers; ++k) {
        uint16_t bitValue = kZeroBytePowers[k];
        for (size_t half = 0; half < 2; ++half) {
            auto& table = tables[k][half];
            for (uint32_t bit = 1; bit < 256; bit <<= 1) {
                for (uint32_t b = 0; b < bit; ++b) table[bit | b] = static_cast<uint16_t>(table[b] ^ bitValue);
                bitValue = MultiplyModPolynomial(bitValue, 0x0002);  // times x
            }
        }
    }
    return tables;
}

constexpr ShiftTables kShiftTables = MakeShiftTables();

}  // namespace

uint16_t ShiftCrc16(uint16_t crc, uint64_t count) {
    size_t k = 0;
    for (; count != 0 && crc != 0 && k < kTabledPowers; ++k, count >>= 1) {
        if (count & 1) crc = static_cast<uint16_t>(kShiftTables[k][0][crc & 0xFF] ^ kShiftTables[k][1][crc >> 8]);
    }
    for (; count != 0 && crc != 0; ++k, count >>= 1) {
        if (count & 1) crc = MultiplyModPolynomial(crc, kZeroBytePowers[k]);
    }
    return crc;
}
