// CRC-16/XMODEM of the device byte protocol (polynomial 0x1021, initial value
// 0, no reflection, no final XOR; "123456789" gives 0x31C3).  Shared by the
// host session and the simulated device.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC of `count` bytes; 0 for no bytes.
uint16_t CalculateCrc16(const uint8_t* data, size_t count);
// Continues a CRC over more bytes: UpdateCrc16(CalculateCrc16(a), b) is the
// CRC of a followed by b.
uint16_t UpdateCrc16(uint16_t crc, const uint8_t* data, size_t count);
// The CRC of a followed by `count` zero bytes, from the CRC of a alone, in
// a few dozen steps however large `count` is.  The CRC is linear, so with the
// CRCs of two prefixes of a stream the CRC of the bytes between them is
// CRC(prefix b) ^ ShiftCrc16(CRC(prefix a), b - a).
uint16_t ShiftCrc16(uint16_t crc, uint64_t count);
