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
