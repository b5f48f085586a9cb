// The receive queue on its own: resynchronisation, known-length and escaped
// extraction, corrupt input, stale data, dumps, out-of-band packets and host
// messages.
#include <gtest/gtest.h>

#include "scripted_port.h"

using namespace kvbp;

namespace {

// Copies the unread bytes of the session's receive queue, from its buffer pointer over the queued
// size, so tests can compare what a check or extraction left behind.
Bytes QueueContents(TestSession& s) {
    const uint8_t* p = s.GetReceiveQueue().GetBuffer();
    return Bytes(p, p + s.GetReceiveQueue().GetQueuedSize());
}

// Host-message sink that records each callback's type and text; the text is copied by its length,
// so a zero byte inside it is kept rather than ending the string.
struct HostMessages {
    std::vector<Bytes> texts;
    std::vector<uint32_t> types;
    // Static so its address fits the session's C-style callback; the context pointer must be the
    // HostMessages instance given at registration.
    static void Sink(void* context, uint32_t type, const char* text, uint32_t length) {
        auto* self = static_cast<HostMessages*>(context);
        self->types.push_back(type);
        self->texts.emplace_back(reinterpret_cast<const uint8_t*>(text), reinterpret_cast<const uint8_t*>(text) + length);
    }
};

}  // namespace

TEST(ReceiveQueue, JunkBeforeAPacketIsCountedAndRemoved) {
    TestSession s;
    // Three junk bytes, one of them an 0xA5 with no 0x5A after it, come before a valid packet; all
    // three are dropped and reported as one skip.
    s.QueueBytes(Concat({Bytes{0x11, 0xA5, 0x22}, MakePacket(1, PING, {7})}));
    EXPECT_TRUE(s.IsCommandPacketInReceiveQueue());
    EXPECT_TRUE(s.log.Has("IsCommandPacketInReceiveQueue() Skipping 3 bytes of junk data."));
    ASSERT_TRUE(s.ExtractCommandPacketFromReceiveQueue());
    EXPECT_EQ(s.GetCurrentPacket().Command, PING);
    EXPECT_EQ(s.GetReceiveQueue().GetQueuedSize(), 0u);
}

TEST(ReceiveQueue, JunkEndingInTheFirstStartByteKeepsIt) {
    TestSession s;
    // Here 0x5A does not follow 0xA5, so it is junk; the trailing 0xA5 might begin a packet and
    // must survive the skip.
    s.QueueBytes({0x01, 0x02, 0x5A, 0xA5});
    EXPECT_FALSE(s.IsCommandPacketInReceiveQueue());
    EXPECT_TRUE(s.log.Has("IsCommandPacketInReceiveQueue() Skipping 3 bytes of junk data."));
    EXPECT_EQ(QueueContents(s), (Bytes{0xA5}));
    // The rest of the packet completes it.
    Bytes packet = MakePacket(2, PING, {});
    // Leaves out the packet's first byte, which is already queued, so the two pieces form one
    // packet.
    s.QueueBytes(Bytes(packet.begin() + 1, packet.end()));
    EXPECT_TRUE(s.IsCommandPacketInReceiveQueue());
    EXPECT_TRUE(s.ExtractCommandPacketFromReceiveQueue());
}

TEST(ReceiveQueue, PacketIsCompleteOnlyWithAllItsBytes) {
    TestSession s;
    Bytes packet = MakePacket(1, PING, {1, 2, 3});
    // Every prefix shorter than the whole packet, a partial header included, must count as
    // incomplete; the index is printed on failure.
    for (size_t i = 0; i + 1 < packet.size(); ++i) {
        s.QueueBytes({packet[i]});
        EXPECT_FALSE(s.IsCommandPacketInReceiveQueue()) << i;
    }
    s.QueueBytes({packet.back()});
    EXPECT_TRUE(s.IsCommandPacketInReceiveQueue());
}

TEST(ReceiveQueue, EscapedPacketIsUnescaped) {
    TestSession s;
    // In the escaped data, 0xEF 0xEE yields a literal 0xEE and the final bare 0xEE ends the data,
    // so the expected payload is 01 EE 02.
    Bytes packet = MakeEscapedPacket(1, PING, {0x01, 0xEF, 0xEE, 0x02, 0xEE});
    // Fed one byte at a time, it completes only with its checksum.
    for (size_t i = 0; i + 1 < packet.size(); ++i) {
        s.QueueBytes({packet[i]});
        EXPECT_FALSE(s.IsCommandPacketInReceiveQueue()) << i;
    }
    // An extra 0xA5 follows the checksum to show that extraction removes exactly one packet and
    // leaves the next byte queued.
    s.QueueBytes({packet.back(), 0xA5});
    ASSERT_TRUE(s.IsCommandPacketInReceiveQueue());
    ASSERT_TRUE(s.ExtractCommandPacketFromReceiveQueue()) << s.log.All();
    const ByteProtocolPacket& p = s.GetCurrentPacket();
    EXPECT_EQ(Bytes(p.Data.begin(), p.Data.end()), (Bytes{0x01, 0xEE, 0x02}));
    // A zero announced length marks the escaped form.
    EXPECT_EQ(p.PacketLength, 0);
    EXPECT_TRUE(s.log.Has(
        "ExtractCommandPacketFromReceiveQueue() Received command packet with unknown length. Processing escape bytes..."));
    EXPECT_EQ(QueueContents(s), (Bytes{0xA5}));
}

TEST(ReceiveQueue, CorruptPacketsAreRefusedWithTheirReason) {
    // good is a 12-byte header, data 01 02 and a 2-byte checksum; index 12 is the first data byte,
    // so flipping a bit there keeps the header valid but breaks the checksum.
    Bytes good = MakePacket(1, PING, {1, 2});
    Bytes badCrc = good;
    badCrc[12] ^= 0x10;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* line;
    };
    // The hand-built frames follow the header layout A5 5A, 2-byte length, sequence 0001, flags
    // 0000, addresses 02 and 01, command 0003 (PING); a zero length selects escaped data, while
    // "too long" announces 0x0100 bytes with only 14 queued.
    const Case cases[] = {
        {"invalid escape", MakeEscapedPacket(1, PING, {0x01, 0xEF, 0x41, 0xEE}),
         "ExtractCommandPacketFromReceiveQueue() ERROR: Received command packet with invalid escaped byte 0x41!"},
        {"escape at the end", Bytes{0xA5, 0x5A, 0, 0, 0, 1, 0, 0, 2, 1, 0, 3, 0x01, 0xEF},
         "ExtractCommandPacketFromReceiveQueue() ERROR: Out of escaped bytes in receive queue!"},
        {"no terminator", Bytes{0xA5, 0x5A, 0, 0, 0, 1, 0, 0, 2, 1, 0, 3, 0x01, 0x02},
         "ExtractCommandPacketFromReceiveQueue() ERROR: Out of bytes in receive queue!"},
        {"bad checksum", badCrc, "ExtractCommandPacketFromReceiveQueue() Checksum failed!"},
        {"too long", Bytes{0xA5, 0x5A, 0x01, 0x00, 0, 1, 0, 0, 2, 1, 0, 3, 0, 0},
         "ExtractCommandPacketFromReceiveQueue() ERROR: Received command packet with invalid length (too long)!"},
    };
    // Each case gets a fresh session, so neither log lines nor queue contents carry over between
    // cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSession s;
        s.QueueBytes(c.bytes);
        EXPECT_FALSE(s.ExtractCommandPacketFromReceiveQueue());
        EXPECT_TRUE(s.log.Has(c.line)) << s.log.All();
        EXPECT_EQ(QueueContents(s), c.bytes);  // nothing is removed on failure
    }
}

TEST(ReceiveQueue, TooShortLengthTakesTheChecksumAtTwelve) {
    TestSession s;
    // The announced length of 12 is below the 14 bytes a header plus checksum take; the checksum
    // is still read straight after the 12-byte header and the packet is accepted with a warning.
    Bytes header = {0xA5, 0x5A, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x00, 0x03};
    uint16_t crc = CalculateCrc16(header.data(), header.size());
    // The checksum is appended high byte first and followed by a stray 0x77 that must stay queued.
    Bytes bytes = Concat({header, Bytes{static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}, Bytes{0x77}});
    s.QueueBytes(bytes);
    ASSERT_TRUE(s.IsCommandPacketInReceiveQueue());
    ASSERT_TRUE(s.ExtractCommandPacketFromReceiveQueue());
    EXPECT_TRUE(s.log.Has("ExtractCommandPacketFromReceiveQueue() ERROR: Received command packet with invalid length "
                          "(too short)! CRC and/or other errors will likely follow!"));
    EXPECT_EQ(s.GetCurrentPacket().DataLength(), 0u);
    EXPECT_EQ(s.GetCurrentPacket().Checksum, crc);
    EXPECT_EQ(QueueContents(s), (Bytes{0x77}));
}

TEST(ReceiveQueue, ReceiveDropsBadBytesOneAtATimeAndFindsTheNextPacket) {
    TestSession s;
    ScriptedPort* port = s.Attach();
    Bytes bad = MakePacket(1, PING, {9, 9});
    // Flipping the checksum's low byte makes the first packet fail extraction.
    bad.back() ^= 1;
    port->Deliver(Concat({bad, MakePacket(1, PING, {5})}));
    uint32_t status = 9;
    // status starts at 9, so seeing it become 1 proves the call wrote it.
    ByteProtocolPacket* p = s.ReceiveByteProtocolCommandPacket(&status, 200);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(p->Data[0], 5);
    // A single dropped byte is enough: once the leading 0xA5 is gone, the rest of the bad packet
    // no longer starts with A5 5A and is skipped as junk up to the good packet.
    EXPECT_EQ(s.log.Count("ReceiveByteProtocolCommandPacket() Failed to extract packet! Dropping data byte..."), 1);
}

TEST(ReceiveQueue, StalePartialPacketIsDumpedAfterTwoSeconds) {
    TestSession s;
    // A header fragment that announces 0x40 bytes, of which only five arrive.
    s.QueueBytes({0xA5, 0x5A, 0x00, 0x40, 0x00});
    EXPECT_FALSE(s.IsCommandPacketInReceiveQueue());
    EXPECT_EQ(s.GetReceiveQueue().GetQueuedSize(), 5u);
    // Moves the time of last data back 2001 ms, just past the two-second limit, without waiting.
    s.m_TimeOfLastDataMs = GetMonotonicMs() - 2001;
    EXPECT_FALSE(s.IsCommandPacketInReceiveQueue());
    EXPECT_EQ(s.GetReceiveQueue().GetQueuedSize(), 0u);
    // The dump is framed by lines of 154 '#' characters, and four such lines are expected.
    std::string hashes(154, '#');
    EXPECT_EQ(s.log.Count(hashes), 4);
    EXPECT_TRUE(s.log.Has("IsCommandPacketInReceiveQueue() Max receive timeout reached! Dumping receive buffer."));
}

TEST(ReceiveQueue, EndlessEscapedPacketIsBounded) {
    TestSession s;
    // A zero length selects escaped parsing; filling with 0x41, which is neither escape nor
    // terminator, gives data that never end.
    Bytes bytes = {0xA5, 0x5A, 0x00, 0x00, 0, 1, 0, 0, 2, 1, 0, 3};
    bytes.resize(QRXJ2534Class::kMaxEscapedPacketLength + 100, 0x41);
    s.QueueBytes(bytes);
    // The check reports a packet once enough bytes are queued to decide; extraction then fails on
    // the length bound rather than waiting for more data.
    EXPECT_TRUE(s.IsCommandPacketInReceiveQueue());
    EXPECT_FALSE(s.ExtractCommandPacketFromReceiveQueue());
    EXPECT_TRUE(s.log.Has("ExtractCommandPacketFromReceiveQueue() ERROR: Escaped command packet is too long!"));
}

TEST(ReceiveQueue, PacketDumpUnderTraceFlag) {
    TestSession s;
    // With only QRX_TRACE_DUMP_PACKETS set, each extracted packet other than a host message is
    // dumped field by field.
    s.SetLogCallback(&LogCollector::Sink, &s.log, QRX_TRACE_DUMP_PACKETS);
    Bytes data(17);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    // 17 data bytes make the Data[] line wrap after 16 and give PacketLength 0x1F: 12 header + 17
    // data + 2 checksum = 31.
    Bytes packet = MakePacket(0x0102, PING, data);
    s.QueueBytes(packet);
    ASSERT_TRUE(s.ExtractCommandPacketFromReceiveQueue());
    // Reads the checksum back from the packet's last two bytes, high byte first, instead of
    // recomputing it.
    uint16_t crc = static_cast<uint16_t>((packet[packet.size() - 2] << 8) | packet.back());
    std::vector<std::string> expected = {
        "ExtractCommandPacketFromReceiveQueue() Extracted command packet:",
        "          StartOfFrame: 0xA55A",
        "          PacketLength: 0x001F",
        "        SequenceNumber: 0x0102",
        "                 Flags: 0x0000",
        "         SourceAddress: 0x02",
        "    DestinationAddress: 0x01",
        "               Command: 0x0003 [PING]",
        "            DataLength: 0x0011",
        "                Data[]: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
        "                        10",
        std::string(PString::Printf("              Checksum: 0x%04X", crc).ToStdString()),
        "ExtractCommandPacketFromReceiveQueue() Success!",
    };
    EXPECT_EQ(s.log.lines, expected);

    s.log.lines.clear();
    // A HOST_MESSAGE packet gets a one-line notice rather than a full dump unless
    // QRX_TRACE_DUMP_HOST_MESSAGES is set as well.
    s.QueueBytes(MakePacket(0, HOST_MESSAGE, {}));
    ASSERT_TRUE(s.ExtractCommandPacketFromReceiveQueue());
    EXPECT_EQ(s.log.lines[0], "ExtractCommandPacketFromReceiveQueue() Extracted HOST_MESSAGE command packet.");

    s.SetLogCallback(&LogCollector::Sink, &s.log, QRX_TRACE_DUMP_PACKETS | QRX_TRACE_DUMP_HOST_MESSAGES);
    s.log.lines.clear();
    s.QueueBytes(MakePacket(0, HOST_MESSAGE, {}));
    ASSERT_TRUE(s.ExtractCommandPacketFromReceiveQueue());
    EXPECT_TRUE(s.log.Has("               Command: 0x000A [HOST_MESSAGE]"));
    // An empty payload is printed as "(none)".
    EXPECT_TRUE(s.log.Has("                Data[]: (none)"));
}

TEST(OutOfBand, HostMessageWithAZeroByte) {
    TestSession s;
    HostMessages messages;
    s.SetHostMessageCallback(&HostMessages::Sink, &messages);
    ScriptedPort* port = s.Attach();
    // The payload is a 4-byte type 1 followed by the text A B 00 C, 8 bytes in all, which matches
    // the logged DataCount.
    port->Deliver(MakePacket(0, HOST_MESSAGE, Concat({U32Bytes(1), Bytes{0x41, 0x42, 0x00, 0x43}})));
    uint32_t status = 0;
    ASSERT_NE(s.ReceiveByteProtocolCommandPacket(&status, 200), nullptr);
    EXPECT_TRUE(s.log.Has("ProcessOutOfBandPacket() Command = 0x000A"));
    EXPECT_TRUE(s.log.Has("ProcessOutOfBandPacket() Host received message."));
    EXPECT_TRUE(s.log.Has("HandleReceivedHostMessagePacket() DataCount = 8"));
    EXPECT_TRUE(s.log.Has("HandleReceivedHostMessagePacket() MessageType = 0x00000001"));
    // The zero byte is reported once and left out of the logged text, yet the callback still
    // receives all four bytes.
    EXPECT_EQ(s.log.Count("ProcessHostMessageText() Received invalid ASCII text byte (0x00)!"), 1);
    EXPECT_TRUE(s.log.Has("ProcessHostMessageText() Received HOST_MESSAGE: ABC"));
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], (Bytes{0x41, 0x42, 0x00, 0x43}));
    EXPECT_EQ(messages.types[0], 1u);
}

TEST(OutOfBand, InvalidHostMessagesReachNoSink) {
    const std::pair<Bytes, const char*> cases[] = {
        {Bytes{0, 0, 1}, "HandleReceivedHostMessagePacket() Invalid packet!"},
        {Concat({U32Bytes(2), Bytes{0x41}}), "HandleReceivedHostMessagePacket() Invalid or unknown message type!"},
    };
    for (const auto& [data, line] : cases) {
        TestSession s;
        HostMessages messages;
        s.SetHostMessageCallback(&HostMessages::Sink, &messages);
        s.QueueBytes(MakePacket(0, HOST_MESSAGE, data));
        uint32_t status = 0;
        // The receive call still returns the packet; only the sink is skipped.
        ASSERT_NE(s.ReceiveByteProtocolCommandPacket(&status, 20), nullptr);
        EXPECT_TRUE(s.log.Has(line)) << s.log.All();
        EXPECT_TRUE(messages.texts.empty());
    }
}

TEST(OutOfBand, RegisteredCommandsAreStoredUpToTheCap) {
    TestSession s;
    s.RegisterOutOfBandCommand(FLEET_LOGGER_PID_VALUE);
    // PASS_THRU_READ_MSGS was never registered, so it is logged as unhandled and not stored.
    s.QueueBytes(MakePacket(0, PASS_THRU_READ_MSGS, {1}));
    uint32_t status = 0;
    ASSERT_NE(s.ReceiveByteProtocolCommandPacket(&status, 20), nullptr);
    EXPECT_TRUE(s.log.Has("ProcessOutOfBandPacket() Unhandled Out-Of-Band packet command!"));
    EXPECT_EQ(s.GetStoredOutOfBandPacketCount(), 0u);

    // Sends ten more packets than the count cap; each payload is its index as a 4-byte value whose
    // last byte is the index's low byte.
    for (uint32_t i = 0; i < QRXJ2534Class::kMaxStoredOutOfBandPackets + 10; ++i) {
        s.QueueBytes(MakePacket(0, FLEET_LOGGER_PID_VALUE, U32Bytes(i)));
        ASSERT_NE(s.ReceiveByteProtocolCommandPacket(&status, 20), nullptr);
    }
    EXPECT_EQ(s.GetStoredOutOfBandPacketCount(), QRXJ2534Class::kMaxStoredOutOfBandPackets);
    const ByteProtocolPacket* oldest = s.GetOldestOutOfBandPacket();
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->Data[3], 10);  // the first ten made room
    EXPECT_TRUE(s.RemoveOldestOutOfBandPacket());
    // Removing the oldest exposes the next one, index 11.
    EXPECT_EQ(s.GetOldestOutOfBandPacket()->Data[3], 11);

    // Big packets are bounded by bytes as well.
    TestSession t;
    t.RegisterOutOfBandCommand(FLEET_LOGGER_PID_VALUE);
    // A hundred 60000-byte payloads exercise the byte bound separately from the count bound.
    Bytes big(60000, 0x33);
    for (int i = 0; i < 100; ++i) {
        t.QueueBytes(MakePacket(0, FLEET_LOGGER_PID_VALUE, big));
        ASSERT_NE(t.ReceiveByteProtocolCommandPacket(&status, 20), nullptr);
    }
    EXPECT_LE(t.GetStoredOutOfBandPacketCount() * big.size(), QRXJ2534Class::kMaxStoredOutOfBandBytes);
    // ResetSession clears both the stored packets and the registered commands.
    t.ResetSession();
    EXPECT_EQ(t.GetStoredOutOfBandPacketCount(), 0u);
    EXPECT_FALSE(t.IsOutOfBandCommandRegistered(FLEET_LOGGER_PID_VALUE));
}

TEST(SessionLog, IndentFlagsAndNames) {
    TestSession s;
    // LogMessageAndIndent logs at the current depth and then deepens; LogMessageAndOutdent logs
    // and then shallows; each level adds " * ". The third outdent starts from depth zero, yet
    // "end" still has no prefix.
    s.LogMessageAndIndent("outer %d", 1);
    s.LogMessageAndIndent("middle");
    s.LogMessageAndOutdent("inner");
    s.LogMessageAndOutdent("middle again");
    s.LogMessageAndOutdent("outer again");
    s.LogMessage("end");
    EXPECT_EQ(s.log.lines, (std::vector<std::string>{"outer 1", " * middle", " *  * inner", " * middle again",
                                                     "outer again", "end"}));
    // A trace flag value of 1 reads back as 0x1F30, and a null callback reads back as zero flags
    // whatever value was asked for.
    s.SetLogCallback(&LogCollector::Sink, &s.log, 1);
    EXPECT_EQ(s.GetTraceFlags(), 0x1F30u);
    s.SetLogCallback(nullptr, &s.log, 0x20);
    EXPECT_EQ(s.GetTraceFlags(), 0u);

    // Names are looked up by code; codes without a name, such as command 0x0004 or status 27, give
    // "UNKNOWN".
    EXPECT_EQ(PString(QRXJ2534Class::GetByteProtocolCommandName(0x005D)), "PASS_THRU_IOCTL");
    EXPECT_EQ(PString(QRXJ2534Class::GetByteProtocolCommandName(0x8888)), "STATUS_STILL_WORKING_RESPONSE_PENDING");
    EXPECT_EQ(PString(QRXJ2534Class::GetByteProtocolCommandName(0x0004)), "UNKNOWN");
    EXPECT_EQ(PString(QRXJ2534Class::GetJ2534StatusName(0)), "STATUS_NOERROR");
    EXPECT_EQ(PString(QRXJ2534Class::GetJ2534StatusName(26)), "ERR_INVALID_DEVICE_ID");
    EXPECT_EQ(PString(QRXJ2534Class::GetJ2534StatusName(27)), "UNKNOWN");
}
