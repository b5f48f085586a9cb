/*
 * Tests the OBD mode $09 decoders on messages copied into heap buffers of exactly their size, so
 * that a read past the end shows up under AddressSanitizer. Answer puts a six-byte header in front
 * of the item bytes: four bytes of CAN identifier 0x7E8, the response byte 0x49 and the PID. Each
 * decoder is given a pointer and a length. The cases cover padding, replaced characters, counts
 * larger than the bytes present, and how module numbers come from 11-bit and 29-bit identifiers.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/operations/obd_dump.h"

namespace {

// Copies the message into a buffer of exactly its size, so that reading one
// byte too far trips AddressSanitizer.
struct ExactMessage {
    // The array is exactly bytes.size() long with no slack, so the byte just past the message is
    // outside the allocation.
    explicit ExactMessage(std::vector<uint8_t> bytes) : size(bytes.size()), data(new uint8_t[bytes.size()]) {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

// The header sits at offset 0 and rest at offset 6, so rest {0x01} gives a seven-byte message: a
// header and a count byte with no items.
std::vector<uint8_t> Answer(uint8_t pid, const std::vector<uint8_t>& rest) {
    const uint8_t header[] = {0x00, 0x00, 0x07, 0xE8, 0x49, pid};
    std::vector<uint8_t> msg(sizeof header + rest.size());
    std::copy(std::begin(header), std::end(header), msg.begin());
    std::copy(rest.begin(), rest.end(), msg.begin() + sizeof header);
    return msg;
}

TEST(ObdDecoders, VinKeepsLettersAndDigitsAndCountsReplacements) {
    // items holds the count byte 0x01 and then the 17 VIN characters, so the message is 6 + 18 =
    // 24 bytes.
    const std::string vin = "1G1JC5444R7252367";
    // Built by copy: GCC 12 takes an insert into a short vector for a write
    // out of bounds (a false -Warray-bounds / -Wstringop-overflow).
    std::vector<uint8_t> items(1 + vin.size(), 0x01);
    std::copy(vin.begin(), vin.end(), items.begin() + 1);
    // items[0] is the count, so index 4 is the fourth VIN character. Both the NUL and the space
    // come back as '-' at positions 4 and 9, and the length stays 17.
    items[4] = 0x00;  // fourth character
    items[9] = ' ';   // ninth character
    ExactMessage m(Answer(0x02, items));
    const PString got = DecodeObdVin(m.data.get(), m.size);
    EXPECT_EQ(got, PString("1G1-C544-R7252367"));
    EXPECT_EQ(got.Length(), 17u);

    // A header and a count with no characters decode to an empty VIN, without reading past the
    // seven bytes.
    ExactMessage seven(Answer(0x02, {0x01}));
    EXPECT_EQ(DecodeObdVin(seven.data.get(), seven.size), PString());
}

// Each case is decoded twice, as PID 04 and as PID 06, so the same bytes test both the CAL ID and
// the CVN decoder.
struct ItemCase {
    const char* name;
    std::vector<uint8_t> items;  // from the count byte on
    std::vector<PString> calIds;
    std::vector<PString> cvns;
};

TEST(ObdDecoders, CalIdsAndCvnsStayInsideTheMessage) {
    // As the expected values show, CAL IDs take 16-byte groups with trailing zeros dropped, and
    // CVNs take 4-byte groups. Bytes such as 0x01, 0x7F, 0xFF and 0xDE read as '-', while 0x20
    // stays a space. With count 9 and only DE AD present, one short item of each kind is still
    // returned.
    const ItemCase cases[] = {
        {"zero padded CAL ID",
         {0x01, 'J', 'M', 'B', '*', '3', '6', '7', '6', 0, 0, 0, 0, 0, 0, 0, 0},
         {"JMB*3676"},
         {"4A4D422A"}},
        {"two items, the first of sixteen bytes",
         {0x02, 'A', 'B', 'C', 'D', 0x01, 0x02, 0x03, 0x04, 'E', 'F', 'G', 'H', 0xFF, 0x7F, 0x20, 0x00, 'X', 'Y'},
         {"ABCD----EFGH-- ", "XY"},
         {"41424344", "01020304"}},
        {"count beyond the bytes present", {0x09, 0xDE, 0xAD}, {"--"}, {"DEAD"}},
        {"exactly seven bytes", {0x03}, {}, {}},
        {"count zero", {0x00, 'A', 'B'}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExactMessage cal(Answer(0x04, c.items));
        EXPECT_EQ(DecodeObdCalIds(cal.data.get(), cal.size), c.calIds);
        ExactMessage cvn(Answer(0x06, c.items));
        EXPECT_EQ(DecodeObdCvns(cvn.data.get(), cvn.size), c.cvns);
    }
}

// Each 4-byte group becomes eight uppercase hex digits in byte order.
TEST(ObdDecoders, CvnsAreEightUpperCaseHexDigits) {
    ExactMessage m(Answer(0x06, {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(DecodeObdCvns(m.data.get(), m.size), (std::vector<PString>{"1A2B3C4D", "DEADBEEF"}));
}

// An 11-bit identifier is the module number as it stands. For a 29-bit one only the low byte is
// kept, which is printed as "10", the name the dump lines use.
TEST(ObdDecoders, ModuleNumbers) {
    EXPECT_EQ(ObdModuleNumber(0x7E8, true), 0x7E8u);
    EXPECT_EQ(ObdModuleNumber(0x18DAF110, false), 0x10u);
    EXPECT_EQ(PString::Printf("%X", ObdModuleNumber(0x18DAF110, false)), PString("10"));
}

}  // namespace
