// PASSTHRU_MSG as the device sees it, and its flatten types on the wire.
//
// One flattened message is a type byte and a header of big-endian fields,
// then DataSize data bytes:
//   0  ProtocolID RxStatus TxFlags Timestamp DataSize ExtraDataIndex  u32 each
//   1  ProtocolID TxFlags DataSize                                    u32 each
//   2  ProtocolID RxStatus Timestamp DataSize ExtraDataIndex          u32 each
//   3  as 1, one byte each      4  as 2, one byte each
//   5  as 1, u16 each           6  as 2, u16 each
//   7  four mask bytes (fields stored in 1, 2, 3, 4 bytes: bit 0x01
//      ProtocolID, 0x02 RxStatus, 0x04 TxFlags, 0x08 Timestamp, 0x10
//      DataSize, 0x20 ExtraDataIndex), then the present fields in that order
// A field a fixed type leaves out reads back as 0, ExtraDataIndex as
// DataSize; a field type 7 leaves out reads back as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kvsim {

struct SimPassThruMsg {
    uint32_t protocolId = 0;
    uint32_t rxStatus = 0;
    uint32_t txFlags = 0;
    uint32_t timestamp = 0;
    uint32_t extraDataIndex = 0;
    std::vector<uint8_t> data;  // DataSize == data.size()
};

enum class SimFlattenResult {
    kOk,
    kTruncated,        // the header or the data run past the end of the input
    kUnsupportedType,  // type byte 8 or more, or 7 below protocol revision 2
    kBadMask,          // type 7 with a field in two masks or an unknown bit
    kTooLarge,         // DataSize above maxData
};

// Decodes the message starting at `offset`; on success `offset` moves past it.
// Never reads outside `in`, never allocates more than maxData bytes.
SimFlattenResult SimUnflattenMsg(std::span<const uint8_t> in, size_t& offset, uint32_t protocolRevision,
                                 uint32_t maxData, SimPassThruMsg& msg);

// Appends the message in flatten type `type` (0..7); false for another type.
bool SimFlattenMsg(std::vector<uint8_t>& out, const SimPassThruMsg& msg, uint8_t type);

// The type the device uses for a received message: 7 from revision 2 on,
// else the narrowest of 4, 6 and 2 that holds every field.
uint8_t SimBestReceiveType(const SimPassThruMsg& msg, uint32_t protocolRevision);

}  // namespace kvsim
