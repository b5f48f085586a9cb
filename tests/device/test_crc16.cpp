// CRC-16/XMODEM and the shared constant tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wire/byte_protocol_constants.h"
#include "wire/crc16.h"

TEST(Crc16, CheckValueAndEmptyInput) {
    const char* check = "123456789";
    // 0x31C3 is the published check value of CRC-16/XMODEM for "123456789". Empty input leaves the
    // initial value of 0.
    EXPECT_EQ(CalculateCrc16(reinterpret_cast<const uint8_t*>(check), std::strlen(check)), 0x31C3);
    EXPECT_EQ(CalculateCrc16(nullptr, 0), 0);
}

TEST(Crc16, UpdateContinuesAcrossChunks) {
    const uint8_t bytes[] = {0xA5, 0x5A, 0x00, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03, 0xEE, 0xEF};
    // Every split from 0 to 14 is tried, including an empty first part and an empty second part.
    // Continuing with UpdateCrc16 from the prefix CRC must give the CRC of the whole buffer.
    for (size_t split = 0; split <= sizeof(bytes); ++split) {
        uint16_t crc = UpdateCrc16(CalculateCrc16(bytes, split), bytes + split, sizeof(bytes) - split);
        EXPECT_EQ(crc, CalculateCrc16(bytes, sizeof(bytes))) << split;
    }
}

// The checksum works on several bytes a step, so compare it with the plain
// bit-at-a-time definition for every length around the step and at every
// starting offset.
namespace {
// Reference form: initial value 0, polynomial 0x1021, one bit at a time from the most significant
// bit, with no reflection and no final XOR.
uint16_t BitwiseCrc16(const uint8_t* data, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}
}  // namespace

TEST(Crc16, MatchesTheBitwiseDefinitionForEveryLengthAndOffset) {
    uint8_t bytes[80];
    // A linear congruential generator fills the buffer with the same pseudo-random bytes on every
    // run, taking the top byte of each state.
    uint32_t state = 0x12345678;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 24);
    }
    // Offsets 0 to 7 shift the data's alignment, and every length up to the buffer's end is
    // compared for each of them.
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t length = 0; offset + length <= sizeof(bytes); ++length)
            ASSERT_EQ(CalculateCrc16(bytes + offset, length), BitwiseCrc16(bytes + offset, length))
                << "offset " << offset << " length " << length;
    }
    const uint8_t ones[17] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(CalculateCrc16(ones, sizeof(ones)), BitwiseCrc16(ones, sizeof(ones)));
}

TEST(ByteProtocolConstants, SizesAndClasses) {
    // The maximum packet length is the maximum data length plus the fixed overhead.
    EXPECT_EQ(kvbp::kMaxDataLength + kvbp::kPacketOverhead, kvbp::kMaxPacketLength);
    EXPECT_EQ(kvbp::GetErrorClass(kvbp::ERROR_BAD_CRC), kvbp::ErrorClass::Transmission);
    EXPECT_EQ(kvbp::GetErrorClass(kvbp::ERROR_INVALID_SEQUENCE_NUMBER), kvbp::ErrorClass::Sequence);
    EXPECT_EQ(kvbp::GetErrorClass(kvbp::STATUS_STILL_WORKING_RESPONSE_PENDING), kvbp::ErrorClass::Pending);
    EXPECT_EQ(kvbp::GetErrorClass(kvbp::ERROR_HARDWARE_FAULT), kvbp::ErrorClass::Command);
    EXPECT_EQ(kvbp::GetErrorClass(0x8123), kvbp::ErrorClass::Unknown);
    EXPECT_STREQ(kvbp::FindCommand(kvbp::PASS_THRU_IOCTL)->name, "PASS_THRU_IOCTL");
    // 0x0004 has no entry in the command table.
    EXPECT_EQ(kvbp::FindCommand(0x0004), nullptr);
}

// The CRC of a span is found from the CRCs of two prefixes: what the
// receive queue relies on to check overlapping would-be packets cheaply.
TEST(Crc16, ShiftCombinesPrefixCrcs) {
    // 70000 bytes let spans reach 65535 bytes and start beyond the first 4096.
    std::vector<uint8_t> bytes(70000);
    uint32_t state = 0x9E3779B9;
    for (uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    const std::vector<uint8_t> zeros(70000, 0);
    for (size_t from : {size_t{0}, size_t{1}, size_t{13}, size_t{4099}}) {
        for (size_t to : {from, from + 1, from + 7, from + 255, from + 65535}) {
            SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
            const uint16_t a = CalculateCrc16(bytes.data(), from);
            const uint16_t b = CalculateCrc16(bytes.data(), to);
            // With an initial value of 0 the CRC is linear. The CRC of bytes [from, to) is
            // therefore the CRC of the longer prefix XOR the shorter prefix's CRC shifted over to
            // - from bytes. For example, from 13 to 20 uses ShiftCrc16(a, 7).
            EXPECT_EQ(static_cast<uint16_t>(b ^ ShiftCrc16(a, to - from)), CalculateCrc16(bytes.data() + from, to - from));
            // Shifting a CRC over n bytes is the same as feeding it n zero bytes.
            EXPECT_EQ(ShiftCrc16(a, to - from), UpdateCrc16(a, zeros.data(), to - from));
        }
    }
    EXPECT_EQ(ShiftCrc16(0, 123456789), 0);
    // Counts past the tabled powers compose like any others.
    const uint64_t far = (uint64_t{1} << 33) + 3;
    // Counts beyond 2^33 must still compose: a shift by far followed by 77 equals a single shift
    // by far + 77.
    EXPECT_EQ(ShiftCrc16(ShiftCrc16(0x1234, far), 77), ShiftCrc16(0x1234, far + 77));
    EXPECT_EQ(ShiftCrc16(ShiftCrc16(0x1234, far), far), ShiftCrc16(0x1234, 2 * far));
}
