// Checksum of the byte protocol (CRC-16/XMODEM).  Temporary bit-wise version
// until the shared table-driven one is available.
#include "sim/sim_packet.h"

namespace kvsim {

uint16_t SimCrc16(const uint8_t* data, size_t count)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

}  // namespace kvsim
