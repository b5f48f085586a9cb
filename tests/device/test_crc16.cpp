// CRC-16/XMODEM and the shared constant tables.
#include <gtest/gtest.h>

#include <cstring>

#include "device/byte_protocol_constants.h"
#include "device/crc16.h"

TEST(Crc16, CheckValueAndEmptyInput) {
    const char* check = "123456789";
    EXPECT_EQ(CalculateCrc16(reinterpret_cast<const uint8_t*>(check), std::strlen(check)), 0x31C3);
    EXPECT_EQ(CalculateCrc16(nullptr, 0), 0);
}

TEST(Crc16, UpdateContinuesAcrossChunks) {
    const uint8_t bytes[] = {0xA5, 0x5A, 0x00, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03, 0xEE, 0xEF};
    for (size_t split = 0; split <= sizeof(bytes); ++split) {
        uint16_t crc = UpdateCrc16(CalculateCrc16(bytes, split), bytes + split, sizeof(bytes) - split);
        EXPECT_EQ(crc, CalculateCrc16(bytes, sizeof(bytes))) << split;
    }
}

TEST(ByteProtocolConstants, SizesAndClasses) {
    EXPECT_EQ(kvbp::kMaxDataLength + kvbp::kPacketOverhead, kvbp::kMaxPacketLength);
    EXPECT_EQ(kvbp::GetErrorClass(kvbp::ERROR_BAD_CRC), kvbp::ErrorClass::Transmission);
    EXPECT_EQ(kvbp::GetErrorClass(kvbp::ERROR_INVALID_SEQUENCE_NUMBER), kvbp::ErrorClass::Sequence);
    EXPECT_EQ(kvbp::GetErrorClass(kvbp::STATUS_STILL_WORKING_RESPONSE_PENDING), kvbp::ErrorClass::Pending);
    EXPECT_EQ(kvbp::GetErrorClass(kvbp::ERROR_HARDWARE_FAULT), kvbp::ErrorClass::Command);
    EXPECT_EQ(kvbp::GetErrorClass(0x8123), kvbp::ErrorClass::Unknown);
    EXPECT_STREQ(kvbp::FindCommand(kvbp::PASS_THRU_IOCTL)->name, "PASS_THRU_IOCTL");
    EXPECT_EQ(kvbp::FindCommand(0x0004), nullptr);
}
