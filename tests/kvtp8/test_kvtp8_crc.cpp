// CRC-8 of KVTP8 frames against its check value and a bitwise reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "wire/kvtp8_frame.h"
#include "kvtp8_fixture.h"

namespace {

TEST(Kvtp8Crc, CheckValueOf123456789Is0xA1)
{
    const char* text = "123456789";
    EXPECT_EQ(Kvtp8Crc8(reinterpret_cast<const uint8_t*>(text), std::strlen(text)), 0xA1);
    EXPECT_EQ(ReferenceCrc8(Bytes(text, text + 9)), 0xA1);
}

TEST(Kvtp8Crc, TableAgreesWithTheBitwiseDefinition)
{
    // Every single byte exercises every table entry; random buffers the chaining.
    for (unsigned b = 0; b < 256; ++b) {
        const uint8_t byte = static_cast<uint8_t>(b);
        EXPECT_EQ(Kvtp8Crc8(&byte, 1), ReferenceCrc8({byte})) << b;
    }
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        Bytes data(random() % 300);
        for (uint8_t& byte : data)
            byte = static_cast<uint8_t>(random());
        EXPECT_EQ(Kvtp8Crc8(data.data(), data.size()), ReferenceCrc8(data));
        // In two pieces, with the final XOR once at the end.
        const size_t split = data.empty() ? 0 : random() % data.size();
        const uint8_t crcRegister = Kvtp8Crc8Update(0, data.data(), split);
        EXPECT_EQ(Kvtp8Crc8Update(crcRegister, data.data() + split, data.size() - split) ^ 0x55,
                  ReferenceCrc8(data));
    }
    EXPECT_EQ(Kvtp8Crc8(nullptr, 0), 0x55);
}

TEST(Kvtp8Crc, FrameCrcCoversHeaderAndPayload)
{
    const uint8_t header[4] = {0x55, 0x05, 0x01, 0x10};
    EXPECT_EQ(Kvtp8FrameCrc(header, nullptr, 0), ReferenceCrc8({0x55, 0x05, 0x01, 0x10}));
    const uint8_t longer[4] = {0x55, 0x07, 0x81, 0xB0};
    const uint8_t payload[2] = {0x00, 0xFF};
    EXPECT_EQ(Kvtp8FrameCrc(longer, payload, 2), ReferenceCrc8({0x55, 0x07, 0x81, 0xB0, 0x00, 0xFF}));
}

}  // namespace
