// Flatten types: how a PASSTHRU_MSG travels in a byte-protocol packet.  The
// pure codec first, then the session members that log around it.
#include <algorithm>
#include <array>
#include <cstring>

#include "device/qrxj2534.h"

using namespace j2534flat;

namespace {

// Ties one presence bit to the PASSTHRU_MSG member it stands for, so the encoder and the decoder
// can both walk the fields in one loop through a pointer to member.
struct HeaderField {
    FieldBit bit;
    uint32_t PASSTHRU_MSG::*member;
};

// The order in which fields travel, for every type.
constexpr std::array<HeaderField, 6> kFieldOrder = {{
    {FIELD_PROTOCOL_ID, &PASSTHRU_MSG::ProtocolID},
    {FIELD_RX_STATUS, &PASSTHRU_MSG::RxStatus},
    {FIELD_TX_FLAGS, &PASSTHRU_MSG::TxFlags},
    {FIELD_TIMESTAMP, &PASSTHRU_MSG::Timestamp},
    {FIELD_DATA_SIZE, &PASSTHRU_MSG::DataSize},
    {FIELD_EXTRA_DATA_INDEX, &PASSTHRU_MSG::ExtraDataIndex},
}};

// Send layouts carry only protocol, transmit flags and data size; receive layouts carry protocol,
// receive status, timestamp, data size and extra-data index.
constexpr uint8_t kTxFields = FIELD_PROTOCOL_ID | FIELD_TX_FLAGS | FIELD_DATA_SIZE;
constexpr uint8_t kRxFields =
    FIELD_PROTOCOL_ID | FIELD_RX_STATUS | FIELD_TIMESTAMP | FIELD_DATA_SIZE | FIELD_EXTRA_DATA_INDEX;

// Types 0-6: a fixed field set, every field the same width.
struct FixedLayout {
    uint8_t fields;
    uint32_t width;
};
// Indexed by the type byte for each non-masked type; a fixed type sends every field of its set at
// the given width whatever the value, so a zero DataSize still takes its bytes.
constexpr FixedLayout kFixedLayouts[7] = {
    {kAllFieldBits, 4}, {kTxFields, 4}, {kRxFields, 4}, {kTxFields, 1},
    {kRxFields, 1},     {kTxFields, 2}, {kRxFields, 2},
};

// Writes the low width bytes of value, most significant first: value 0x12345678 with width 2 gives
// 0x56 0x78, which is how narrow fixed types drop the high bytes.
void PutBE(uint8_t* p, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

// Inverse of PutBE: bytes 0x01 0x02 read with width 2 give 0x0102, and width 0 gives 0.
uint32_t GetBE(const uint8_t* p, uint32_t width) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) value = (value << 8) | p[i];
    return value;
}

// Width of every field for one message: 0 = not sent.
std::array<uint32_t, 6> FieldWidths(const PASSTHRU_MSG& msg, uint32_t type) {
    // Masked types size each field by its own value, so zero fields take no bytes; fixed types
    // give fields in the layout's set the layout width and leave the others at 0.
    std::array<uint32_t, 6> widths{};
    for (size_t i = 0; i < kFieldOrder.size(); ++i) {
        if (type == FLATTEN_MASKED)
            widths[i] = FieldWidth(msg.*kFieldOrder[i].member);
        else if (kFixedLayouts[type].fields & kFieldOrder[i].bit)
            widths[i] = kFixedLayouts[type].width;
    }
    return widths;
}

}  // namespace

namespace j2534flat {

// Smallest byte count that holds value: 0 gives 0 (the field is omitted), 0xFF gives 1, 0x100
// gives 2, 0x1000000 gives 4.
uint32_t FieldWidth(uint32_t value) {
    if (value == 0) return 0;
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFF) return 3;
    return 4;
}

// Counts exactly what EncodePassThruMsg writes, so a buffer can be sized first; 0 means the type
// or DataSize is refused. A masked message with ProtocolID 6, TxFlags 0x40, DataSize 12 and the
// other fields 0 needs 1 + kMaskCount + 3 + 12 bytes.
size_t EncodedPassThruMsgSize(const PASSTHRU_MSG& msg, uint32_t type) {
    if (type >= kFlattenTypeCount || msg.DataSize > PASSTHRU_MSG_DATA_SIZE) return 0;
    size_t size = 1 + (type == FLATTEN_MASKED ? kMaskCount : 0);
    for (uint32_t w : FieldWidths(msg, type)) size += w;
    return size + msg.DataSize;
}

// Writes the type byte, then for masked types kMaskCount mask bytes, then the present fields
// big-endian in kFieldOrder order, then DataSize bytes of Data; returns the count written, or 0
// without writing when type or DataSize is out of range.
size_t EncodePassThruMsg(const PASSTHRU_MSG& msg, uint32_t type, uint8_t* out) {
    if (type >= kFlattenTypeCount || msg.DataSize > PASSTHRU_MSG_DATA_SIZE) return 0;
    std::array<uint32_t, 6> widths = FieldWidths(msg, type);
    uint8_t* p = out;
    *p++ = static_cast<uint8_t>(type);
    if (type == FLATTEN_MASKED) {
        uint8_t masks[kMaskCount] = {};
        // Mask byte k lists the fields sent k+1 bytes wide, so a 2-byte field sets its bit in
        // masks[1]; fields of width 0 appear in no mask.
        for (size_t i = 0; i < kFieldOrder.size(); ++i)
            if (widths[i]) masks[widths[i] - 1] |= kFieldOrder[i].bit;
        std::memcpy(p, masks, kMaskCount);
        p += kMaskCount;
    }
    for (size_t i = 0; i < kFieldOrder.size(); ++i) {
        if (!widths[i]) continue;
        // Narrow fixed types carry the low bytes of wider values.
        PutBE(p, msg.*kFieldOrder[i].member, widths[i]);
        p += widths[i];
    }
    std::memcpy(p, msg.Data, msg.DataSize);
    p += msg.DataSize;
    return static_cast<size_t>(p - out);
}

// Reads one flattened message at offset; on Ok *next is just past its data, so messages can be
// read back to back. On failure *next is untouched and msg may already hold some decoded fields.
DecodeResult DecodePassThruMsg(const uint8_t* data, size_t size, size_t offset, PASSTHRU_MSG* msg,
                               uint32_t maxDataSize, size_t* next) {
    // Makes data[offset] readable and keeps pos at most size, so the later size - pos subtractions
    // cannot wrap.
    if (offset >= size) return DecodeResult::OffsetBeyondEnd;
    uint32_t type = data[offset];
    if (type >= kFlattenTypeCount) return DecodeResult::UnknownType;
    size_t pos = offset + 1;

    std::array<uint32_t, 6> widths{};
    if (type == FLATTEN_MASKED) {
        // All mask bytes must be present before any is read.
        if (size - pos < kMaskCount) return DecodeResult::HeaderTruncated;
        uint8_t seen = 0;
        for (uint32_t m = 0; m < kMaskCount; ++m) {
            uint8_t mask = data[pos + m];
            // A bit outside the six fields, or a field given two widths,
            // leaves no way to tell where the data start.
            if ((mask & ~kAllFieldBits) || (mask & seen)) return DecodeResult::BadMasks;
            seen |= mask;
            for (size_t i = 0; i < kFieldOrder.size(); ++i)
                if (mask & kFieldOrder[i].bit) widths[i] = m + 1;
        }
        pos += kMaskCount;
    } else {
        for (size_t i = 0; i < kFieldOrder.size(); ++i)
            if (kFixedLayouts[type].fields & kFieldOrder[i].bit) widths[i] = kFixedLayouts[type].width;
    }

    size_t headerSize = 0;
    for (uint32_t w : widths) headerSize += w;
    // Checked only once the widths are known, since for masked types the masks decide how long the
    // header is.
    if (size - pos < headerSize) return DecodeResult::HeaderTruncated;

    // Fields absent from the packet must read as zero, not as whatever the caller's structure
    // held.
    msg->ProtocolID = msg->RxStatus = msg->TxFlags = msg->Timestamp = msg->DataSize = msg->ExtraDataIndex = 0;
    for (size_t i = 0; i < kFieldOrder.size(); ++i) {
        if (!widths[i]) continue;
        msg->*kFieldOrder[i].member = GetBE(data + pos, widths[i]);
        pos += widths[i];
    }
    // A fixed layout without the extra-data index reports it equal to DataSize, while masked types
    // leave it 0 when not sent. For a fixed layout of kTxFields at width 1, bytes 06 40 02 AA BB
    // after the type byte give ProtocolID 6, TxFlags 0x40, DataSize 2, Data AA BB, ExtraDataIndex
    // 2, and *next = offset + 6.
    if (type != FLATTEN_MASKED && !(kFixedLayouts[type].fields & FIELD_EXTRA_DATA_INDEX))
        msg->ExtraDataIndex = msg->DataSize;

    // The caller's limit can narrow the structure's own capacity but never widen it.
    if (msg->DataSize > std::min(maxDataSize, PASSTHRU_MSG_DATA_SIZE)) return DecodeResult::DataSizeTooLarge;
    if (size - pos < msg->DataSize) return DecodeResult::DataTruncated;
    std::memcpy(msg->Data, data + pos, msg->DataSize);
    *next = pos + msg->DataSize;
    return DecodeResult::Ok;
}

}  // namespace j2534flat

bool QRXJ2534Class::FlattenPassThruMsgStructureToEndOfMemoryBuffer(PFileMemoryBuffer& buffer, const PASSTHRU_MSG& msg,
                                                                  uint32_t flattenType) {
    LogMessage("Flattening PASSTHRU_MSG using flatten type: 0x%02X", flattenType);
    // Data holds 4128 bytes, so a larger DataSize would read past the
    // structure even though the device would take up to 9799.
    if (msg.DataSize >= kDeviceMaxDataSize || msg.DataSize > PASSTHRU_MSG_DATA_SIZE) {
        LogMessage("FlattenPassThruMsgStructureToEndOfMemoryBuffer() Message too big!");
        return false;
    }
    if (flattenType >= kFlattenTypeCount) {
        LogMessage("FlattenPassThruMsgStructureToEndOfMemoryBuffer() Unknown flatten type!");
        return false;
    }
    // A zero length from the encoder is treated like a failed write.
    uint8_t encoded[kMaxFlattenedSize];
    size_t length = EncodePassThruMsg(msg, flattenType, encoded);
    uint32_t written = 0;
    if (length == 0 || buffer.Write(encoded, static_cast<uint32_t>(length), &written) != PFILE_OK ||
        written != length) {
        LogMessage("FlattenPassThruMsgStructureToEndOfMemoryBuffer() Write failed!");
        return false;
    }
    return true;
}

uint32_t QRXJ2534Class::ChooseFlattenTypeForSend(const PASSTHRU_MSG& msg) const {
    // Peers at or above kMinMaskedFlattenRevision get the masked form, which sizes each field
    // itself; older peers get a fixed send layout wide enough for the largest of the three fields
    // such layouts carry.
    if (m_ProtocolRevision >= kMinMaskedFlattenRevision) return FLATTEN_MASKED;
    uint32_t largest = std::max({msg.ProtocolID, msg.TxFlags, msg.DataSize});
    // Narrow layouts keep only low bytes, so the width must hold the largest value: ProtocolID 6,
    // TxFlags 0x100, DataSize 12 give 0x100 and so FLATTEN_TX_U16.
    if (largest <= 0xFF) return FLATTEN_TX_U8;
    if (largest <= 0xFFFF) return FLATTEN_TX_U16;
    return FLATTEN_TX_U32;
}

bool QRXJ2534Class::FlattenPassThruMsgWithBestType(PFileMemoryBuffer& buffer, const PASSTHRU_MSG& msg) {
    return FlattenPassThruMsgStructureToEndOfMemoryBuffer(buffer, msg, ChooseFlattenTypeForSend(msg));
}

// Decodes the message at offset in the answer's data with maxDataSize as the data limit; only an
// unknown type is logged, other failures return false silently, and nextOffset may be null.
bool QRXJ2534Class::UnflattenPassThruMsgStructureFromProtocolCommand(const ByteProtocolPacket& answer,
                                                                    PASSTHRU_MSG* msg, uint32_t maxDataSize,
                                                                    uint32_t offset, uint32_t* nextOffset) {
    size_t next = 0;
    DecodeResult result = DecodePassThruMsg(answer.Data.Data(), answer.DataLength(), offset, msg, maxDataSize, &next);
    if (result == DecodeResult::UnknownType)
        LogMessage("UnflattenPassThruMsgStructureFromProtocolCommand() Unknown unflatten type!");
    if (result != DecodeResult::Ok) return false;
    if (nextOffset) *nextOffset = static_cast<uint32_t>(next);
    return true;
}
