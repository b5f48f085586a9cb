// The SAE J2534-1 structures the pass-thru calls take, in their standard
// layouts (32-bit fields in host order, pointers as the platform has them),
// and the compact "flatten" encodings in which a PASSTHRU_MSG travels inside
// a byte-protocol packet.
//
// The codec functions at the bottom are pure: no session, no logging.  The
// session's members in j2534_flatten.cpp wrap them with their log lines.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t PASSTHRU_MSG_DATA_SIZE = 4128;

struct PASSTHRU_MSG {
    uint32_t ProtocolID;
    uint32_t RxStatus;
    uint32_t TxFlags;
    uint32_t Timestamp;
    uint32_t DataSize;
    uint32_t ExtraDataIndex;
    uint8_t Data[PASSTHRU_MSG_DATA_SIZE];
};
static_assert(sizeof(PASSTHRU_MSG) == 4152, "PASSTHRU_MSG arrays have a stride of 4152 bytes");

struct SCONFIG {
    uint32_t Parameter;
    uint32_t Value;
};

struct SCONFIG_LIST {
    uint32_t NumOfParams;
    SCONFIG* ConfigPtr;
};

struct SBYTE_ARRAY {
    uint32_t NumOfBytes;
    uint8_t* BytePtr;
};

namespace j2534flat {

// Flatten types: which header fields travel, and in how many bytes.
enum FlattenType : uint8_t {
    FLATTEN_FULL = 0,             // all six fields, u32 each
    FLATTEN_TX_U32 = 1,           // ProtocolID, TxFlags, DataSize
    FLATTEN_RX_U32 = 2,           // ProtocolID, RxStatus, Timestamp, DataSize, ExtraDataIndex
    FLATTEN_TX_U8 = 3,
    FLATTEN_RX_U8 = 4,
    FLATTEN_TX_U16 = 5,
    FLATTEN_RX_U16 = 6,
    FLATTEN_MASKED = 7,           // four width masks, then the non-zero fields
};
inline constexpr uint32_t kFlattenTypeCount = 8;

// Field bits of the type-7 masks, in the order the fields travel.
enum FieldBit : uint8_t {
    FIELD_PROTOCOL_ID = 0x01,
    FIELD_RX_STATUS = 0x02,
    FIELD_TX_FLAGS = 0x04,
    FIELD_TIMESTAMP = 0x08,
    FIELD_DATA_SIZE = 0x10,
    FIELD_EXTRA_DATA_INDEX = 0x20,
};
inline constexpr uint8_t kAllFieldBits = 0x3F;
inline constexpr uint32_t kMaskCount = 4;  // masks for 1-, 2-, 3- and 4-byte fields

// The device refuses anything at or above this; the host refuses more than
// the structure holds (PASSTHRU_MSG_DATA_SIZE) before it ever gets here.
inline constexpr uint32_t kDeviceMaxDataSize = 9800;
// Type byte, type-0 header (the largest) and the data.
inline constexpr size_t kMaxFlattenedSize = 1 + 24 + PASSTHRU_MSG_DATA_SIZE;

// Type 7 picks, per field, the fewest bytes that hold it; 0 for a zero field.
uint32_t FieldWidth(uint32_t value);

// Writes the type byte, the header and the data to `out` (at least
// kMaxFlattenedSize bytes).  Returns the bytes written, or 0 for an unknown
// type or a DataSize the structure cannot hold.
size_t EncodePassThruMsg(const PASSTHRU_MSG& msg, uint32_t type, uint8_t* out);
// Encoded size without encoding, 0 under the same conditions.
size_t EncodedPassThruMsgSize(const PASSTHRU_MSG& msg, uint32_t type);

enum class DecodeResult {
    Ok,
    OffsetBeyondEnd,    // no type byte at the offset
    UnknownType,        // 8 or more
    HeaderTruncated,    // the header does not fit
    BadMasks,           // type 7: a field in two masks, or an undefined bit
    DataSizeTooLarge,   // above the caller's maximum or the structure
    DataTruncated,      // the data do not fit
};

// Decodes one message starting at `offset`.  Fields a type leaves out read
// back as 0; for types 1, 3 and 5 ExtraDataIndex equals DataSize.  On Ok,
// *next is the offset after the message.  `msg` may be partly written on
// failure.
DecodeResult DecodePassThruMsg(const uint8_t* data, size_t size, size_t offset, PASSTHRU_MSG* msg,
                               uint32_t maxDataSize, size_t* next);

}  // namespace j2534flat
