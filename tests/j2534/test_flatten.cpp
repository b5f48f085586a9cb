// Flatten types of PASSTHRU_MSG both ways: every type's layout and what it
// leaves out, the type-7 masks and widths, the type the sender picks per
// protocol revision, and the decoder's refusals.
#include <gtest/gtest.h>

#include "j2534_fixture.h"

using namespace j2534flat;

namespace {

// Exercises PASSTHRU_MSG flattening in both directions: EncodePassThruMsg and DecodePassThruMsg on
// their own, then the session's wrappers that flatten into a PFileMemoryBuffer or unflatten from a
// device answer. A flattened message is one type byte, then a header whose fields and widths the
// type fixes, then DataSize data bytes. On decode, fields a type leaves out read as 0, and
// ExtraDataIndex reads as DataSize for types that omit it. Type 7 instead opens with four masks,
// one per field width of 1 to 4 bytes, and carries only the fields whose bits are set. Decoding
// returns the offset just past the message, so feeding that offset back in reads the next message.
Bytes Encode(const PASSTHRU_MSG& m, uint32_t type) {
    Bytes out(kMaxFlattenedSize);
    out.resize(EncodePassThruMsg(m, type, out.data()));
    return out;
}

// Snapshot of the six header fields, so a whole decoded header compares in one EXPECT_EQ; Data is
// checked separately.
struct Fields {
    uint32_t ProtocolID, RxStatus, TxFlags, Timestamp, DataSize, ExtraDataIndex;
};

Fields FieldsOf(const PASSTHRU_MSG& m) {
    return {m.ProtocolID, m.RxStatus, m.TxFlags, m.Timestamp, m.DataSize, m.ExtraDataIndex};
}

bool operator==(const Fields& a, const Fields& b) {
    return a.ProtocolID == b.ProtocolID && a.RxStatus == b.RxStatus && a.TxFlags == b.TxFlags &&
           a.Timestamp == b.Timestamp && a.DataSize == b.DataSize && a.ExtraDataIndex == b.ExtraDataIndex;
}

// Lets gtest print a mismatching Fields in hex instead of as raw object bytes.
void PrintTo(const Fields& f, std::ostream* os) {
    *os << std::hex << "{Pid " << f.ProtocolID << " Rx " << f.RxStatus << " Tx " << f.TxFlags << " Ts "
        << f.Timestamp << " Size " << f.DataSize << " Edi " << f.ExtraDataIndex << "}";
}

// Every field distinct and wider than a byte where that shows truncation.
PASSTHRU_MSG SampleMsg() {
    // The third argument lands in TxFlags, as type 0's bytes show. ExtraDataIndex 1 differs from
    // DataSize 2, so a decoded 2 shows the type left ExtraDataIndex out and the decoder copied
    // DataSize into it.
    PASSTHRU_MSG m = MakeMsg(6, {0xAA, 0xBB}, 0x40);
    m.RxStatus = 0x0102;
    m.Timestamp = 0x01020304;
    m.ExtraDataIndex = 1;
    return m;
}

struct TypeCase {
    uint32_t type;
    Bytes encoded;
    Fields decoded;  // what a reader gets back: left-out fields 0, ExtraDataIndex per type
};

// Expected bytes for SampleMsg in types 0 to 7. In type 7 the mask bits are 0x01 ProtocolID, 0x02
// RxStatus, 0x04 TxFlags, 0x08 Timestamp, 0x10 DataSize and 0x20 ExtraDataIndex. The fields follow
// in that bit order. Here mask one is 0x35 = 0x01|0x04|0x10|0x20, mask two is 0x02 and mask four
// is 0x08.
const TypeCase kTypeCases[] = {
    {0,
     Concat({{0x00}, U32Bytes(6), U32Bytes(0x0102), U32Bytes(0x40), U32Bytes(0x01020304), U32Bytes(2), U32Bytes(1),
             {0xAA, 0xBB}}),
     {6, 0x0102, 0x40, 0x01020304, 2, 1}},
    {1, Concat({{0x01}, U32Bytes(6), U32Bytes(0x40), U32Bytes(2), {0xAA, 0xBB}}), {6, 0, 0x40, 0, 2, 2}},
    {2, Concat({{0x02}, U32Bytes(6), U32Bytes(0x0102), U32Bytes(0x01020304), U32Bytes(2), U32Bytes(1), {0xAA, 0xBB}}),
     {6, 0x0102, 0, 0x01020304, 2, 1}},
    {3, {0x03, 0x06, 0x40, 0x02, 0xAA, 0xBB}, {6, 0, 0x40, 0, 2, 2}},
    // Narrow types keep the low bytes.
    {4, {0x04, 0x06, 0x02, 0x04, 0x02, 0x01, 0xAA, 0xBB}, {6, 0x02, 0, 0x04, 2, 1}},
    {5, {0x05, 0x00, 0x06, 0x00, 0x40, 0x00, 0x02, 0xAA, 0xBB}, {6, 0, 0x40, 0, 2, 2}},
    {6, {0x06, 0x00, 0x06, 0x01, 0x02, 0x03, 0x04, 0x00, 0x02, 0x00, 0x01, 0xAA, 0xBB}, {6, 0x0102, 0, 0x0304, 2, 1}},
    // Masks: 1 byte {ProtocolID, TxFlags, DataSize, ExtraDataIndex}, 2 bytes {RxStatus}, 4 bytes {Timestamp}.
    {7, {0x07, 0x35, 0x02, 0x00, 0x08, 0x06, 0x01, 0x02, 0x40, 0x01, 0x02, 0x03, 0x04, 0x02, 0x01, 0xAA, 0xBB},
     {6, 0x0102, 0x40, 0x01020304, 2, 1}},
};

}  // namespace

TEST(Flatten, EveryTypeEncodesItsFieldsAndDecodesWithTheOthersLeftOut) {
    for (const TypeCase& c : kTypeCases) {
        SCOPED_TRACE(c.type);
        PASSTHRU_MSG m = SampleMsg();
        EXPECT_EQ(HexText(Encode(m, c.type)), HexText(c.encoded));
        // EncodedPassThruMsgSize must predict exactly the byte count EncodePassThruMsg writes for
        // the same type.
        EXPECT_EQ(EncodedPassThruMsgSize(m, c.type), c.encoded.size());

        // Garbage in the target must not survive the decode.
        PASSTHRU_MSG out;
        std::memset(&out, 0x5C, sizeof out);
        size_t next = 0;
        ASSERT_EQ(DecodePassThruMsg(c.encoded.data(), c.encoded.size(), 0, &out, PASSTHRU_MSG_DATA_SIZE, &next),
                  DecodeResult::Ok);
        // next lands just past the data, so the decoder consumed the whole encoding and nothing
        // more.
        EXPECT_EQ(next, c.encoded.size());
        EXPECT_EQ(FieldsOf(out), c.decoded);
        // HexText puts a space after every byte, hence the trailing space.
        EXPECT_EQ(HexText(MsgData(out)), "AA BB ");
    }
}

TEST(Flatten, MaskedTypeTakesTheFewestBytesPerField) {
    struct Case {
        uint32_t value;
        Bytes masksAndField;  // the four masks, then the Timestamp bytes
    };
    // Timestamp alone at each width boundary. 0 needs no bit and no bytes, 0xFF fits the 1-byte
    // mask, 0x100 moves to the 2-byte mask, 0x10000 to the 3-byte mask and 0x1000000 to the 4-byte
    // mask. Timestamp's bit 0x08 sits in whichever mask holds it.
    const Case cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00}},
        {0xFF, {0x08, 0x00, 0x00, 0x00, 0xFF}},
        {0x100, {0x00, 0x08, 0x00, 0x00, 0x01, 0x00}},
        {0xFFFF, {0x00, 0x08, 0x00, 0x00, 0xFF, 0xFF}},
        {0x10000, {0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00}},
        {0xFFFFFF, {0x00, 0x00, 0x08, 0x00, 0xFF, 0xFF, 0xFF}},
        {0x1000000, {0x00, 0x00, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00}},
        {0xFFFFFFFF, {0x00, 0x00, 0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // ProtocolID 0 and no data leave DataSize 0, so no other bit is set and the masks show
        // Timestamp alone.
        PASSTHRU_MSG m = MakeMsg(0, {});
        m.Timestamp = c.value;
        Bytes expected = Concat({{0x07}, c.masksAndField});
        Bytes encoded = Encode(m, FLATTEN_MASKED);
        EXPECT_EQ(HexText(encoded), HexText(expected));
        PASSTHRU_MSG out;
        size_t next = 0;
        ASSERT_EQ(DecodePassThruMsg(encoded.data(), encoded.size(), 0, &out, PASSTHRU_MSG_DATA_SIZE, &next),
                  DecodeResult::Ok);
        EXPECT_EQ(out.Timestamp, c.value);
    }
}

TEST(Flatten, MaskedDecodeReadsFieldsWithoutABitAsZero) {
    // Only DataSize (1 byte) and RxStatus (3 bytes) present; ExtraDataIndex
    // has no bit, so it is 0, not DataSize.
    Bytes in = {0x07, 0x10, 0x00, 0x02, 0x00, 0x01, 0x02, 0x03, 0x01, 0x7E};
    PASSTHRU_MSG out;
    std::memset(&out, 0xEE, sizeof out);
    size_t next = 0;
    ASSERT_EQ(DecodePassThruMsg(in.data(), in.size(), 0, &out, PASSTHRU_MSG_DATA_SIZE, &next), DecodeResult::Ok);
    EXPECT_EQ(FieldsOf(out), (Fields{0, 0x010203, 0, 0, 1, 0}));
    EXPECT_EQ(out.Data[0], 0x7E);
    EXPECT_EQ(next, in.size());
}

TEST(Flatten, DecoderRefusesWhatDoesNotFit) {
    struct Case {
        const char* what;
        Bytes in;
        size_t offset;
        uint32_t maxDataSize;
        DecodeResult expected;
    };
    // Each case breaks exactly one check. The masks case has 3 of the 4 mask bytes. The fields
    // case puts DataSize in the 4-byte mask with only 3 bytes left. 0x10 appears in both the
    // 1-byte and 2-byte masks, and 0x40 is no field's bit. Type 0 gets 23 of its 24 header bytes,
    // and data cut announces 3 bytes but has 2. The caller's maximum of 2 refuses DataSize 3 even
    // though all 3 bytes are present.
    const Case cases[] = {
        {"offset at the end", {0x03, 0x06, 0x00, 0x00}, 4, PASSTHRU_MSG_DATA_SIZE, DecodeResult::OffsetBeyondEnd},
        {"type 8", {0x08, 0x06, 0x00, 0x00}, 0, PASSTHRU_MSG_DATA_SIZE, DecodeResult::UnknownType},
        {"type 0xFF", {0xFF}, 0, PASSTHRU_MSG_DATA_SIZE, DecodeResult::UnknownType},
        {"type 3 header cut", {0x03, 0x06, 0x00}, 0, PASSTHRU_MSG_DATA_SIZE, DecodeResult::HeaderTruncated},
        {"type 0 header cut", Concat({{0x00}, Bytes(23, 0)}), 0, PASSTHRU_MSG_DATA_SIZE, DecodeResult::HeaderTruncated},
        {"type 7 masks cut", {0x07, 0x11, 0x00, 0x00}, 0, PASSTHRU_MSG_DATA_SIZE, DecodeResult::HeaderTruncated},
        {"type 7 fields cut", {0x07, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01}, 0, PASSTHRU_MSG_DATA_SIZE,
         DecodeResult::HeaderTruncated},
        {"type 7 field in two masks", {0x07, 0x10, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, PASSTHRU_MSG_DATA_SIZE,
         DecodeResult::BadMasks},
        {"type 7 undefined bit", {0x07, 0x40, 0x00, 0x00, 0x00, 0x00}, 0, PASSTHRU_MSG_DATA_SIZE,
         DecodeResult::BadMasks},
        {"data cut", {0x03, 0x06, 0x00, 0x03, 0xAA, 0xBB}, 0, PASSTHRU_MSG_DATA_SIZE, DecodeResult::DataTruncated},
        {"above the caller's maximum", {0x03, 0x06, 0x00, 0x03, 0xAA, 0xBB, 0xCC}, 0, 2,
         DecodeResult::DataSizeTooLarge},
        // 4129 bytes announced: more than the structure holds, whatever the caller allows.
        {"above the structure", Concat({{0x05, 0x00, 0x06, 0x00, 0x00, 0x10, 0x21}, Bytes(4129, 0)}), 0, 9999,
         DecodeResult::DataSizeTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exact-size copy so an over-read trips the sanitizer.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.in.size()]);
        std::memcpy(copy.get(), c.in.data(), c.in.size());
        auto out = std::make_unique<PASSTHRU_MSG>();
        size_t next = 0;
        EXPECT_EQ(DecodePassThruMsg(copy.get(), c.in.size(), c.offset, out.get(), c.maxDataSize, &next), c.expected);
    }
}

TEST(Flatten, DecodeFollowsOnFromAnOffset) {
    // Starting at offset 1 skips byte 0xEE. A type-3 message (ProtocolID 5, TxFlags 0, DataSize 1,
    // data 0x11) then ends at 6. A type-4 message (ProtocolID 6, RxStatus 0, Timestamp 0, DataSize
    // 1, ExtraDataIndex 0, data 0x22) runs from 6 to 13.
    Bytes in = {0xEE, 0x03, 0x05, 0x00, 0x01, 0x11, 0x04, 0x06, 0x00, 0x00, 0x01, 0x00, 0x22};
    PASSTHRU_MSG a, b;
    size_t next = 0;
    ASSERT_EQ(DecodePassThruMsg(in.data(), in.size(), 1, &a, PASSTHRU_MSG_DATA_SIZE, &next), DecodeResult::Ok);
    EXPECT_EQ(next, 6u);
    // The offset argument takes next's value at the call, so the same variable can also receive
    // the new end.
    ASSERT_EQ(DecodePassThruMsg(in.data(), in.size(), next, &b, PASSTHRU_MSG_DATA_SIZE, &next), DecodeResult::Ok);
    EXPECT_EQ(next, in.size());
    EXPECT_EQ(a.ProtocolID, 5u);
    EXPECT_EQ(a.Data[0], 0x11);
    EXPECT_EQ(b.ProtocolID, 6u);
    EXPECT_EQ(b.Data[0], 0x22);
}

// The type a message to send travels in, and the bytes in the request.
TEST(Flatten, BestTypeDependsOnRevisionAndFieldSizes) {
    struct Case {
        const char* what;
        uint32_t revision;
        PASSTHRU_MSG msg;
        Bytes header;  // type byte and header, before the data
    };
    Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
    // Revision 1 picks the narrowest fixed type that holds the fields: type 3 while everything
    // fits a byte, type 5 once DataSize 300 (0x012C) needs two bytes, and type 1 once TxFlags
    // 0x10000 needs four. Revisions 2 and 4 use type 7. With eight bytes, mask 0x11 puts
    // ProtocolID and DataSize in one byte each. With 300 bytes, mask one 0x05 holds ProtocolID and
    // TxFlags, and mask two 0x10 holds DataSize.
    const Case cases[] = {
        {"small fields, revision 1: type 3", 1, MakeMsg(6, eight), {0x03, 0x06, 0x00, 0x08}},
        {"300 bytes, revision 1: type 5", 1, MakeMsg(6, Bytes(300, 0x55), 0x40),
         {0x05, 0x00, 0x06, 0x00, 0x40, 0x01, 0x2C}},
        {"TxFlags 0x10000, revision 1: type 1", 1, MakeMsg(6, eight, 0x00010000),
         Concat({{0x01}, U32Bytes(6), U32Bytes(0x00010000), U32Bytes(8)})},
        {"revision 2: type 7", 2, MakeMsg(6, eight), {0x07, 0x11, 0x00, 0x00, 0x00, 0x06, 0x08}},
        {"revision 4: type 7", 4, MakeMsg(6, Bytes(300, 0x55), 0x40),
         {0x07, 0x05, 0x10, 0x00, 0x00, 0x06, 0x40, 0x01, 0x2C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        J2534TestSession session;
        session.m_ProtocolRevision = c.revision;
        PFileMemoryBuffer buffer;
        ASSERT_EQ(buffer.OpenFifo(), PFILE_OK);
        ASSERT_TRUE(session.FlattenPassThruMsgWithBestType(buffer, c.msg));
        // The FIFO's queued bytes are exactly what the request would carry.
        Bytes got(buffer.GetBuffer(), buffer.GetBuffer() + buffer.GetQueuedSize());
        Bytes expected = Concat({c.header, MsgData(c.msg)});
        EXPECT_EQ(HexText(got), HexText(expected));
        // The expected line is built as 0x0 followed by the type byte in decimal, a form that only
        // holds for types 0 to 9.
        EXPECT_TRUE(session.log.Has("Flattening PASSTHRU_MSG using flatten type: 0x0" + std::to_string(c.header[0])));
    }
}

TEST(Flatten, SizesTheStructureCannotHoldAreRefused) {
    J2534TestSession session;
    PFileMemoryBuffer buffer;
    ASSERT_EQ(buffer.OpenFifo(), PFILE_OK);
    // The message on the heap alone, so reading past Data is caught.
    auto msg = std::make_unique<PASSTHRU_MSG>();
    std::memset(msg.get(), 0, sizeof(PASSTHRU_MSG));
    msg->ProtocolID = 6;
    // Sizes just above, well above and at the top of the 32-bit range; each must be refused before
    // any byte is queued.
    for (uint32_t size : {4129u, 9799u, 9800u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        msg->DataSize = size;
        // Cleared per size, so Has sees the line this call wrote rather than one from an earlier
        // size.
        session.log.lines.clear();
        EXPECT_FALSE(session.FlattenPassThruMsgStructureToEndOfMemoryBuffer(buffer, *msg, FLATTEN_FULL));
        EXPECT_TRUE(session.log.Has("FlattenPassThruMsgStructureToEndOfMemoryBuffer() Message too big!"));
        EXPECT_EQ(buffer.GetQueuedSize(), 0u);
    }
    msg->DataSize = PASSTHRU_MSG_DATA_SIZE;
    EXPECT_TRUE(session.FlattenPassThruMsgStructureToEndOfMemoryBuffer(buffer, *msg, FLATTEN_FULL));
    // FLATTEN_FULL writes 1 type byte, 24 header bytes (six 4-byte fields) and the whole data
    // area.
    EXPECT_EQ(buffer.GetQueuedSize(), 1u + 24u + PASSTHRU_MSG_DATA_SIZE);

    msg->DataSize = 1;
    // Type 8 is one past the last type, 7, and is refused with its own log line.
    EXPECT_FALSE(session.FlattenPassThruMsgStructureToEndOfMemoryBuffer(buffer, *msg, 8));
    EXPECT_TRUE(session.log.Has("FlattenPassThruMsgStructureToEndOfMemoryBuffer() Unknown flatten type!"));
}

TEST(Flatten, UnflattenFromAnAnswerLogsUnknownTypes) {
    J2534TestSession session;
    ByteProtocolPacket answer;
    // Offset 1 points at type byte 0x09, which is no flatten type.
    answer.Data = PByteArray({0x00, 0x09, 0x01});
    PASSTHRU_MSG out;
    uint32_t next = 0;
    EXPECT_FALSE(session.UnflattenPassThruMsgStructureFromProtocolCommand(answer, &out, PASSTHRU_MSG_DATA_SIZE, 1, &next));
    EXPECT_TRUE(session.log.Has("UnflattenPassThruMsgStructureFromProtocolCommand() Unknown unflatten type!"));
    // Offset 3 equals the answer's size, so there is nothing to read and the call fails.
    EXPECT_FALSE(session.UnflattenPassThruMsgStructureFromProtocolCommand(answer, &out, PASSTHRU_MSG_DATA_SIZE, 3, &next));
    answer.Data = PByteArray({0x03, 0x05, 0x00, 0x01, 0x42});
    // Type 3 from offset 0: ProtocolID 5, TxFlags 0, DataSize 1 and data 0x42, ending at 5.
    ASSERT_TRUE(session.UnflattenPassThruMsgStructureFromProtocolCommand(answer, &out, PASSTHRU_MSG_DATA_SIZE, 0, &next));
    EXPECT_EQ(next, 5u);
    EXPECT_EQ(out.Data[0], 0x42);
}
