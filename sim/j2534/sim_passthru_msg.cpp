// Flatten types of PASSTHRU_MSG, written from the wire layout table.
#include "sim/j2534/sim_passthru_msg.h"

#include <algorithm>
#include <array>

namespace kvsim {

namespace {

// Each bit matches a type 7 mask bit. A field's position in kFieldOrder is both its wire order and
// its index in Header::values, from 0 for ProtocolID to 5 for ExtraDataIndex.
enum Field : uint8_t {
    kProtocolId = 0x01,
    kRxStatus = 0x02,
    kTxFlags = 0x04,
    kTimestamp = 0x08,
    kDataSize = 0x10,
    kExtraDataIndex = 0x20,
};
constexpr std::array<Field, 6> kFieldOrder = {kProtocolId, kRxStatus, kTxFlags, kTimestamp, kDataSize, kExtraDataIndex};

// One row of kFixed: every field a fixed type carries has the same width.
struct FixedLayout {
    uint8_t width;   // bytes per field
    uint8_t fields;  // Field bits present, stored in kFieldOrder order
};

// Types 0..6.
constexpr std::array<FixedLayout, 7> kFixed = {{
    {4, kProtocolId | kRxStatus | kTxFlags | kTimestamp | kDataSize | kExtraDataIndex},
    {4, kProtocolId | kTxFlags | kDataSize},
    {4, kProtocolId | kRxStatus | kTimestamp | kDataSize | kExtraDataIndex},
    {1, kProtocolId | kTxFlags | kDataSize},
    {1, kProtocolId | kRxStatus | kTimestamp | kDataSize | kExtraDataIndex},
    {2, kProtocolId | kTxFlags | kDataSize},
    {2, kProtocolId | kRxStatus | kTimestamp | kDataSize | kExtraDataIndex},
}};

// Builds a big-endian value from width bytes. For example, {0x01, 0x02} with width 2 gives 0x0102,
// and width 0 gives 0.
uint32_t ReadBe(const uint8_t* p, uint8_t width)
{
    uint32_t v = 0;
    for (uint8_t i = 0; i < width; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Appends the low width bytes of v, most significant first; higher bytes are dropped, so 0x1234
// written with width 1 appends only 0x34.
void WriteBe(std::vector<uint8_t>& out, uint32_t v, uint8_t width)
{
    for (int i = width - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// DataSize is not stored in the message; it comes from data.size().
uint32_t Get(const SimPassThruMsg& m, Field f)
{
    switch (f) {
    case kProtocolId:
        return m.protocolId;
    case kRxStatus:
        return m.rxStatus;
    case kTxFlags:
        return m.txFlags;
    case kTimestamp:
        return m.timestamp;
    case kDataSize:
        return static_cast<uint32_t>(m.data.size());
    case kExtraDataIndex:
        return m.extraDataIndex;
    }
    return 0;
}

struct Header {
    uint32_t values[6] = {};
};

// Gives the fewest bytes that hold v: 0 for zero, which type 7 leaves out, and 2 for 300.
uint8_t WidthFor(uint32_t v)
{
    if (v == 0) {
        return 0;
    }
    if (v <= 0xFF) {
        return 1;
    }
    if (v <= 0xFFFF) {
        return 2;
    }
    if (v <= 0xFFFFFF) {
        return 3;
    }
    return 4;
}

}  // namespace

// Both the header and the data are checked against the input before msg is touched. The checks use
// in.size() - at < n, which cannot overflow, rather than at + n. On any failure, neither msg nor
// offset changes.
SimFlattenResult SimUnflattenMsg(std::span<const uint8_t> in, size_t& offset, uint32_t protocolRevision,
                                 uint32_t maxData, SimPassThruMsg& msg)
{
    if (offset >= in.size()) {
        return SimFlattenResult::kTruncated;
    }
    size_t at = offset;
    uint8_t type = in[at++];
    Header h;
    uint8_t present = 0;
    // A fixed type reads the fields its layout marks, each with the layout's width, in kFieldOrder
    // order.
    if (type < kFixed.size()) {
        const FixedLayout& layout = kFixed[type];
        for (size_t i = 0; i < kFieldOrder.size(); ++i) {
            if (!(layout.fields & kFieldOrder[i])) {
                continue;
            }
            if (in.size() - at < layout.width) {
                return SimFlattenResult::kTruncated;
            }
            h.values[i] = ReadBe(in.data() + at, layout.width);
            at += layout.width;
        }
        present = layout.fields;
    } else if (type == 7 && protocolRevision >= 2) {
        if (in.size() - at < 4) {
            return SimFlattenResult::kTruncated;
        }
        uint8_t widthOf[6] = {};
        for (uint8_t w = 1; w <= 4; ++w) {
            uint8_t mask = in[at + w - 1];
            if (mask & 0xC0) {
                return SimFlattenResult::kBadMask;
            }
            for (size_t i = 0; i < kFieldOrder.size(); ++i) {
                if (mask & kFieldOrder[i]) {
                    if (widthOf[i] != 0) {
                        return SimFlattenResult::kBadMask;
                    }
                    widthOf[i] = w;
                }
            }
        }
        at += 4;
        for (size_t i = 0; i < kFieldOrder.size(); ++i) {
            if (widthOf[i] == 0) {
                continue;
            }
            if (in.size() - at < widthOf[i]) {
                return SimFlattenResult::kTruncated;
            }
            h.values[i] = ReadBe(in.data() + at, widthOf[i]);
            at += widthOf[i];
        }
        // Type 7 leaves out only zero fields: all read back as 0.
        present = kProtocolId | kRxStatus | kTxFlags | kTimestamp | kDataSize | kExtraDataIndex;
    } else {
        return SimFlattenResult::kUnsupportedType;
    }
    // The size limit is checked before the data is copied, so an oversized DataSize never
    // allocates.
    uint32_t dataSize = h.values[4];
    if (dataSize > maxData) {
        return SimFlattenResult::kTooLarge;
    }
    if (in.size() - at < dataSize) {
        return SimFlattenResult::kTruncated;
    }
    msg.protocolId = h.values[0];
    msg.rxStatus = h.values[1];
    msg.txFlags = h.values[2];
    msg.timestamp = h.values[3];
    // A fixed type without ExtraDataIndex gets DataSize; type 7 marks every field as present, so
    // an omitted one stays 0.
    msg.extraDataIndex = (present & kExtraDataIndex) ? h.values[5] : dataSize;
    msg.data.assign(in.begin() + static_cast<ptrdiff_t>(at), in.begin() + static_cast<ptrdiff_t>(at + dataSize));
    offset = at + dataSize;
    return SimFlattenResult::kOk;
}

// Writes the type byte, the header and then the data bytes. For an unknown type, it returns false
// without writing anything.
bool SimFlattenMsg(std::vector<uint8_t>& out, const SimPassThruMsg& msg, uint8_t type)
{
    if (type < kFixed.size()) {
        const FixedLayout& layout = kFixed[type];
        out.push_back(type);
        for (Field f : kFieldOrder) {
            if (layout.fields & f) {
                WriteBe(out, Get(msg, f), layout.width);
            }
        }
    } else if (type == 7) {
        out.push_back(7);
        uint8_t masks[4] = {};
        for (Field f : kFieldOrder) {
            // Each field goes in the mask of its own width; zero fields go in no mask and are not
            // written.
            uint8_t w = WidthFor(Get(msg, f));
            if (w) {
                masks[w - 1] |= f;
            }
        }
        out.insert(out.end(), masks, masks + 4);
        for (Field f : kFieldOrder) {
            uint32_t v = Get(msg, f);
            if (uint8_t w = WidthFor(v)) {
                WriteBe(out, v, w);
            }
        }
    } else {
        return false;
    }
    out.insert(out.end(), msg.data.begin(), msg.data.end());
    return true;
}

// TxFlags is left out of the width test because types 2, 4 and 6 do not carry it. For example, 300
// data bytes make the widest value at least 300, which gives type 6.
uint8_t SimBestReceiveType(const SimPassThruMsg& msg, uint32_t protocolRevision)
{
    if (protocolRevision >= 2) {
        return 7;
    }
    uint32_t widest = 0;
    for (Field f : {kProtocolId, kRxStatus, kTimestamp, kDataSize, kExtraDataIndex}) {
        widest = std::max(widest, Get(msg, f));
    }
    if (widest <= 0xFF) {
        return 4;
    }
    if (widest <= 0xFFFF) {
        return 6;
    }
    return 2;
}

}  // namespace kvsim
