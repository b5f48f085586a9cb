// One received byte-protocol packet, as the session keeps it after extraction.
#pragma once

#include <cstdint>

#include "foundation/parray.h"

struct ByteProtocolPacket {
    uint16_t StartOfFrame = 0;
    uint16_t PacketLength = 0;
    uint16_t SequenceNumber = 0;
    uint16_t Flags = 0;
    uint8_t SourceAddress = 0;
    uint8_t DestinationAddress = 0;
    uint16_t Command = 0;
    PByteArray Data;
    uint16_t Checksum = 0;

    uint32_t DataLength() const { return Data.Count(); }
};
