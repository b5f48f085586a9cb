// Framing of the simulated device: the packets it builds and how it cuts the
// host's byte stream, checked against bytes written out by hand.
#include <gtest/gtest.h>

#include "sim/sim_packet.h"
#include "sim_test_support.h"

using namespace kvsim;
using namespace simtest;

// The nine ASCII digits are the usual check input for a CRC-16, and 0x31C3 is the value this
// variant must give; a null pointer with length zero must be accepted and give 0x0000.
TEST(SimPacketTest, ChecksumCheckValues)
{
    const char* digits = "123456789";
    EXPECT_EQ(SimCrc16(reinterpret_cast<const uint8_t*>(digits), 9), 0x31C3);
    EXPECT_EQ(SimCrc16(nullptr, 0), 0x0000);
}

TEST(SimPacketTest, KnownLengthAnswerBytes)
{
    SimPacket p;
    p.sequence = 0x0001;
    p.source = 0x02;
    p.destination = 0x01;
    p.command = 0x0003;
    p.data = kPingData;
    // A5 5A start, 16-bit length, sequence 00 01, two zero bytes, source 02, destination 01,
    // command 00 03, then twelve data bytes; the length 0x1A = 26 counts the whole frame, 12
    // header + 12 data + 2 CRC.
    Bytes expect = {0xA5, 0x5A, 0x00, 0x1A, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x00, 0x03,
                    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAA, 0xBB, 0xCC, 0xDD};
    // The two CRC bytes come from every byte before them rather than being written out by hand.
    Be16(expect, Crc(expect.data(), expect.size()));
    EXPECT_EQ(EncodePacket(p, false), expect);
}

TEST(SimPacketTest, EscapedAnswerBytes)
{
    SimPacket p;
    p.sequence = 0x0002;
    p.source = 0x02;
    p.destination = 0x01;
    p.command = 0x0003;
    p.data = {0x01, 0xEE, 0x02, 0xEF};
    // With escaping the length field is 0x0000: EE in the data becomes EF EE, EF becomes EF EF,
    // and a lone EE ends the data, so 01 EE 02 EF turns into 01 EF EE 02 EF EF EE.
    Bytes expect = {0xA5, 0x5A, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 0x01, 0x00, 0x03,
                    0x01, 0xEF, 0xEE, 0x02, 0xEF, 0xEF, 0xEE};
    Be16(expect, Crc(expect.data(), expect.size()));
    EXPECT_EQ(EncodePacket(p, true), expect);
}

TEST(SimPacketTest, DataLengthLimit)
{
    SimPacket p;
    // 0xFFF1 = 65521 data bytes plus 14 bytes of header and CRC make 0xFFFF, the largest length
    // the 16-bit field can hold.
    p.data.assign(0xFFF1, 0x55);
    Bytes max = EncodePacket(p, false);
    ASSERT_EQ(max.size(), 0xFFFFu);
    EXPECT_EQ(max[2], 0xFF);
    EXPECT_EQ(max[3], 0xFF);
    p.data.push_back(0x55);
    // One more byte would need a length of 0x10000, so encoding gives an empty result.
    EXPECT_TRUE(EncodePacket(p, false).empty());
}

namespace {

// Feeds the stream in pieces of at most `piece` bytes and drains all events after each one, so
// frames split across appends are exercised; 10 bytes with a piece of 4 go in as 4, 4 and 2.
std::vector<SimPacketReceiver::Event> Cut(SimPacketReceiver& rx, const Bytes& bytes, size_t piece)
{
    std::vector<SimPacketReceiver::Event> events;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = std::min(piece, bytes.size() - at);
        rx.Append(std::span<const uint8_t>(bytes.data() + at, n));
        SimPacketReceiver::Event e;
        while (rx.Next(e)) {
            events.push_back(e);
        }
    }
    return events;
}

}  // namespace

// The escaped packet carries A5 5A inside its data, which must not be taken for a new frame start;
// every piece size must give the same three packets and count exactly the three junk bytes.
TEST(SimPacketTest, ReceiverFindsPacketsWhateverTheChunking)
{
    Bytes stream = {0x11, 0x22, 0x33};  // junk
    Bytes a = HostPacket(1, PING, kPingData);
    Bytes b = HostPacketEscaped(2, PING, {0x01, 0xEE, 0x02, 0xEF, 0xA5, 0x5A});
    Bytes c = HostPacket(3, PING, {});
    for (const Bytes* p : {&a, &b, &c}) {
        stream.insert(stream.end(), p->begin(), p->end());
    }
    for (size_t piece : {size_t(1), size_t(5), size_t(13), stream.size()}) {
        SCOPED_TRACE(piece);
        SimPacketReceiver rx;
        auto events = Cut(rx, stream, piece);
        ASSERT_EQ(events.size(), 3u);
        for (const auto& e : events) {
            EXPECT_EQ(e.kind, SimPacketReceiver::EventKind::kPacket);
        }
        EXPECT_EQ(events[0].packet.data, kPingData);
        EXPECT_EQ(events[1].packet.data, Bytes({0x01, 0xEE, 0x02, 0xEF, 0xA5, 0x5A}));
        EXPECT_EQ(events[1].packet.sequence, 2);
        EXPECT_TRUE(events[2].packet.data.empty());
        EXPECT_EQ(rx.JunkBytes(), 3u);
        EXPECT_EQ(rx.Buffered(), 0u);
    }
}

// A trailing A5 may begin a frame, so only the two bytes before it count as junk and the A5 stays
// buffered.
TEST(SimPacketTest, ReceiverKeepsTrailingStartByte)
{
    SimPacketReceiver rx;
    Bytes junk = {0x01, 0x02, 0xA5};
    rx.Append(junk);
    SimPacketReceiver::Event e;
    EXPECT_FALSE(rx.Next(e));
    EXPECT_EQ(rx.JunkBytes(), 2u);
    EXPECT_EQ(rx.Buffered(), 1u);
    Bytes rest = HostPacket(1, PING, {});
    rest.erase(rest.begin());  // the A5 already sits in the receiver
    rx.Append(rest);
    ASSERT_TRUE(rx.Next(e));
    EXPECT_EQ(e.kind, SimPacketReceiver::EventKind::kPacket);
}

TEST(SimPacketTest, ReceiverReportsDamagedFramesAndRecovers)
{
    using K = SimPacketReceiver::EventKind;
    Bytes badCrc = HostPacket(1, PING, kPingData);
    // Byte 14 lies in the data (the header takes bytes 0 to 11), so the framing holds and only the
    // CRC check fails.
    badCrc[14] ^= 0x40;
    // Length 0 selects escaped data; EF 41 is an escape followed by neither EE nor EF.
    Bytes badEscape = {0xA5, 0x5A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03, 0xEF, 0x41, 0xEE, 0, 0};
    // The length field says 12, fewer than the 14 bytes header and CRC alone take.
    Bytes tooShort = {0xA5, 0x5A, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03, 0x00, 0x00};
    struct Case {
        const char* name;
        Bytes bytes;
        K kind;
    } cases[] = {
        {"bad checksum", badCrc, K::kBadCrc},
        {"invalid escape", badEscape, K::kBadEscape},
        {"length below 14", tooShort, K::kTooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPacketReceiver rx;
        Bytes stream = c.bytes;
        Bytes good = HostPacket(7, PING, {0x42});
        stream.insert(stream.end(), good.begin(), good.end());
        rx.Append(stream);
        SimPacketReceiver::Event e;
        ASSERT_TRUE(rx.Next(e));
        EXPECT_EQ(e.kind, c.kind);
        // The good packet behind it still comes through.
        bool found = false;
        while (rx.Next(e)) {
            if (e.kind == K::kPacket) {
                EXPECT_EQ(e.packet.sequence, 7);
                EXPECT_EQ(e.packet.data, Bytes({0x42}));
                found = true;
            }
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(rx.Buffered(), 0u);
    }
}

TEST(SimPacketTest, EndlessEscapedDataIsAbandoned)
{
    SimPacketReceiver rx;
    Bytes head = {0xA5, 0x5A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03};
    rx.Append(head);
    Bytes chunk(4096, 0x11);
    SimPacketReceiver::Event e;
    bool overflow = false;
    // Up to 40 chunks of 4096 bytes, 163840 in all; after the first overflow the buffer must hold
    // under 131072 bytes.
    for (int i = 0; i < 40 && !overflow; ++i) {
        rx.Append(chunk);
        while (rx.Next(e)) {
            overflow |= e.kind == SimPacketReceiver::EventKind::kOverflow;
        }
    }
    EXPECT_TRUE(overflow);
    EXPECT_LT(rx.Buffered(), 2u * 65536u);
}

TEST(SimPacketTest, PartialEscapedDecodeDoesNotLeakIntoTheNextFrame)
{
    SimPacketReceiver rx;
    Bytes first = HostPacketEscaped(1, PING, {0x10, 0xEE, 0x11, 0x12});
    // The 12 header bytes plus 10 EF EE 11 leave the decoder in the middle of the data.
    rx.Append(Bytes(first.begin(), first.begin() + 16));  // part of the data
    SimPacketReceiver::Event e;
    EXPECT_FALSE(rx.Next(e));
    rx.Clear();  // the device's receive time-out
    Bytes second = HostPacketEscaped(2, PING, {0x20, 0x21});
    rx.Append(second);
    ASSERT_TRUE(rx.Next(e));
    EXPECT_EQ(e.kind, SimPacketReceiver::EventKind::kPacket);
    EXPECT_EQ(e.packet.data, Bytes({0x20, 0x21}));

    // Same when the partial frame is abandoned as damaged instead.
    Bytes damaged = HostPacketEscaped(3, PING, {0x30, 0x31, 0x32});
    // Header plus data bytes 30 31; the EF 41 that follows ends this frame as damaged.
    rx.Append(Bytes(damaged.begin(), damaged.begin() + 14));
    EXPECT_FALSE(rx.Next(e));
    Bytes rest = {0xEF, 0x41};  // invalid escape
    rx.Append(rest);
    ASSERT_TRUE(rx.Next(e));
    EXPECT_EQ(e.kind, SimPacketReceiver::EventKind::kBadEscape);
    rx.Append(second);
    while (rx.Next(e) && e.kind != SimPacketReceiver::EventKind::kPacket) {
    }
    EXPECT_EQ(e.kind, SimPacketReceiver::EventKind::kPacket);
    EXPECT_EQ(e.packet.data, Bytes({0x20, 0x21}));
}
