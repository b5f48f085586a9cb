// The device's reading of every flatten type from hand-built bytes, the
// fields each type leaves out, type 7 masks and widths, and the types the
// device writes for received messages.
#include <gtest/gtest.h>

#include "sim/j2534/sim_passthru_msg.h"
#include "simvehicle_fixture.h"

using namespace kvsim;
using simvehicle::Bytes;

namespace {

const Bytes kData = {0xAA, 0xBB, 0xCC};

struct DecodeCase {
    const char* what;
    Bytes header;  // everything before the data
    uint32_t protocolId, rxStatus, txFlags, timestamp, extraDataIndex;
};

TEST(FlattenTypes, EveryTypeDecodesWithTheFieldsItCarries)
{
    const DecodeCase cases[] = {
        {"type 0", {0x00, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 0x40, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 3, 0, 0, 0, 1},
         6, 2, 0x40, 0x12345678, 1},
        {"type 1", {0x01, 0, 0, 0, 6, 0, 1, 0, 0, 0, 0, 0, 3}, 6, 0, 0x00010000, 0, 3},
        {"type 2", {0x02, 0, 0, 0, 5, 0, 0, 1, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 3, 0, 0, 0, 3},
         5, 0x100, 0, 0xDEADBEEF, 3},
        {"type 3", {0x03, 0x06, 0x00, 0x03}, 6, 0, 0, 0, 3},
        {"type 4", {0x04, 0x06, 0x02, 0x7F, 0x03, 0x00}, 6, 2, 0, 0x7F, 0},
        {"type 5", {0x05, 0x00, 0x06, 0x01, 0x40, 0x00, 0x03}, 6, 0, 0x140, 0, 3},
        {"type 6", {0x06, 0x00, 0x05, 0x01, 0x00, 0x12, 0x34, 0x00, 0x03, 0x00, 0x03}, 5, 0x100, 0, 0x1234, 3},
        // 1-byte mask 0x11 (ProtocolID, DataSize): everything else reads 0.
        {"type 7 sparse", {0x07, 0x11, 0x00, 0x00, 0x00, 0x06, 0x03}, 6, 0, 0, 0, 0},
        // ProtocolID 1 byte, TxFlags 2, Timestamp 3, RxStatus 4, DataSize and ExtraDataIndex 1.
        {"type 7 every width", {0x07, 0x31, 0x04, 0x08, 0x02, 0x05, 0, 0, 1, 0, 0x0A, 0x0B, 0x01, 0x02, 0x03, 3, 2},
         5, 0x100, 0x0A0B, 0x010203, 2},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes in = c.header;
        in.insert(in.end(), kData.begin(), kData.end());
        in.push_back(0x99);  // the next message's first byte stays unread
        size_t at = 0;
        SimPassThruMsg m;
        ASSERT_EQ(SimUnflattenMsg(in, at, 2, 4128, m), SimFlattenResult::kOk);
        EXPECT_EQ(at, in.size() - 1);
        EXPECT_EQ(m.protocolId, c.protocolId);
        EXPECT_EQ(m.rxStatus, c.rxStatus);
        EXPECT_EQ(m.txFlags, c.txFlags);
        EXPECT_EQ(m.timestamp, c.timestamp);
        EXPECT_EQ(m.extraDataIndex, c.extraDataIndex);
        EXPECT_EQ(m.data, kData);
    }
}

TEST(FlattenTypes, RefusedInputs)
{
    struct Case {
        const char* what;
        Bytes in;
        uint32_t revision;
        SimFlattenResult result;
    };
    const Case cases[] = {
        {"empty", {}, 4, SimFlattenResult::kTruncated},
        {"type 8", {0x08, 0, 0, 0}, 4, SimFlattenResult::kUnsupportedType},
        {"type 7 at revision 1", {0x07, 0x11, 0, 0, 0, 6, 0}, 1, SimFlattenResult::kUnsupportedType},
        {"field in two masks", {0x07, 0x11, 0x01, 0, 0, 6, 0, 6, 0}, 4, SimFlattenResult::kBadMask},
        {"unknown mask bit", {0x07, 0x51, 0, 0, 0, 6, 0}, 4, SimFlattenResult::kBadMask},
        {"header cut short", {0x01, 0, 0, 0, 6, 0, 0}, 4, SimFlattenResult::kTruncated},
        {"data cut short", {0x03, 6, 0, 4, 1, 2, 3}, 4, SimFlattenResult::kTruncated},
        {"masks cut short", {0x07, 0x11, 0}, 4, SimFlattenResult::kTruncated},
        // DataSize 4129 with the bytes present is still too large.
        {"too large", {0x05, 0, 6, 0, 0, 0x10, 0x21}, 4, SimFlattenResult::kTooLarge},
        // A huge DataSize never allocates: refused before the data are looked at.
        {"huge size", {0x01, 0, 0, 0, 6, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 4, SimFlattenResult::kTooLarge},
    };
    for (const Case& c : cases) {
        Bytes in = c.in;
        if (c.result == SimFlattenResult::kTooLarge && in[0] == 0x05) {
            in.resize(in.size() + 4129, 0);
        }
        size_t at = 0;
        SimPassThruMsg m;
        EXPECT_EQ(SimUnflattenMsg(in, at, c.revision, 4128, m), c.result) << c.what;
        EXPECT_EQ(at, 0u) << c.what;
    }
}

TEST(FlattenTypes, Type7TakesTheFewestBytesPerField)
{
    SimPassThruMsg m;
    m.protocolId = 6;
    m.rxStatus = 0x100;
    m.timestamp = 0x01000000;
    m.extraDataIndex = 0;
    m.data = {0x00, 0x00, 0x07, 0xE8};
    Bytes out;
    ASSERT_TRUE(SimFlattenMsg(out, m, 7));
    // 1 byte: ProtocolID, DataSize; 2 bytes: RxStatus; 4 bytes: Timestamp;
    // the fields in their fixed order, each in its width.
    Bytes want = {0x07, 0x11, 0x02, 0x00, 0x08, 0x06, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x07, 0xE8};
    EXPECT_EQ(out, want);
    EXPECT_EQ(SimBestReceiveType(m, 2), 7);
    EXPECT_EQ(SimBestReceiveType(m, 1), 2);
    m.timestamp = 0x1234;
    EXPECT_EQ(SimBestReceiveType(m, 1), 6);
    m.timestamp = 0x12;
    m.rxStatus = 2;
    EXPECT_EQ(SimBestReceiveType(m, 1), 4);

    // Everything the device writes reads back the same (ExtraDataIndex as
    // DataSize where the type leaves it out).
    m.txFlags = 0x40;
    m.extraDataIndex = 4;
    for (uint8_t type = 0; type <= 7; ++type) {
        Bytes b;
        ASSERT_TRUE(SimFlattenMsg(b, m, type));
        size_t at = 0;
        SimPassThruMsg back;
        ASSERT_EQ(SimUnflattenMsg(b, at, 4, 4128, back), SimFlattenResult::kOk) << int(type);
        EXPECT_EQ(back.data, m.data);
        EXPECT_EQ(back.extraDataIndex, 4u);
        bool tx = type == 1 || type == 3 || type == 5;
        EXPECT_EQ(back.txFlags, (type == 0 || type == 7 || tx) ? 0x40u : 0u) << int(type);
        EXPECT_EQ(back.rxStatus, tx ? 0u : 2u) << int(type);
    }
    Bytes b;
    EXPECT_FALSE(SimFlattenMsg(b, m, 8));
}

}  // namespace
