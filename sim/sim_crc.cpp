// Checksum of the byte protocol: the shared CRC-16/XMODEM.
#include "wire/crc16.h"
#include "sim/sim_packet.h"

namespace kvsim {

uint16_t SimCrc16(const uint8_t* data, size_t count)
{
    return CalculateCrc16(data, count);
}

}  // namespace kvsim
