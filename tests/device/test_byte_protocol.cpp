// The byte protocol of the session against scripted ports: exact request
// bytes, the receive queue, error answers, response pending, write failures.
#include <gtest/gtest.h>

#include "scripted_port.h"

using namespace kvbp;

namespace {

// ExpectedPing's fixed length field of 0x001A (26 = 12 header + 12 data + 2 CRC) only fits if this
// pattern has 12 bytes, which is also the length every ping call passes.
const Bytes kPingData(std::begin(kPingPattern), std::end(kPingPattern));

// Builds the exact bytes the session must write for a ping. Bytes 8 and 9 are 0x01 then 0x02, the
// reverse of MakePacket's device-side default. The command is 0x0003 and the CRC covers every byte
// before it, high byte first.
Bytes ExpectedPing(uint16_t sequence) {
    Bytes p = {0xA5, 0x5A, 0x00, 0x1A, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence),
               0x00, 0x00, 0x01, 0x02, 0x00, 0x03};
    p.insert(p.end(), kPingData.begin(), kPingData.end());
    uint16_t crc = CalculateCrc16(p.data(), p.size());
    p.push_back(static_cast<uint8_t>(crc >> 8));
    p.push_back(static_cast<uint8_t>(crc));
    return p;
}

}  // namespace

TEST(ByteProtocolSend, PingIsA26BytePacketAndItsEchoIsReturned) {
    TestSession s;
    ScriptedPort* port = s.Attach();
    // The request is checked byte for byte against ExpectedPing(1), and only after that write is
    // the device's echo of the same 12 bytes queued with sequence 1.
    port->chat.push_back({ExpectedPing(1), MakePacket(1, PING, kPingData)});
    ByteProtocolPacket* answer = s.SendByteProtocolCommand(PING, kPingData.data(), 12, kPacketTypeSequenced, 200);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(Bytes(answer->Data.begin(), answer->Data.end()), kPingData);
    ASSERT_EQ(port->written.size(), 1u);
    EXPECT_EQ(port->written[0].size(), 26u);
    // The counter starts at 1, that value goes into the packet, and a successful sequenced send
    // leaves it at 2.
    EXPECT_EQ(s.GetSequenceCounter(), 2);
    EXPECT_TRUE(s.log.Has("SendByteProtocolCommand() Command = 0x0003 [PING] DataLength = 12 ResponseTimeout = 200"));
    EXPECT_TRUE(s.log.Has("SendByteProtocolCommand() Done!"));
}

TEST(ByteProtocolSend, LargestPacketIsSentAndOneMoreByteIsRefused) {
    TestSession s;
    ScriptedPort* port = s.Attach();
    // kMaxDataLength data bytes plus 14 bytes of header and CRC make 65521 + 14 = 65535, the most
    // the 16-bit length field can hold, so bytes 2 and 3 are both 0xFF.
    Bytes big(kMaxDataLength, 0x5C);
    // The empty request accepts the huge write without comparing it; the empty-data reply with
    // sequence 1 answers it.
    port->chat.push_back({{}, MakePacket(1, WRITE_DEVICE_INFO, {})});
    EXPECT_NE(s.SendByteProtocolCommand(WRITE_DEVICE_INFO, big.data(), 65521, kPacketTypeSequenced, 200), nullptr);
    ASSERT_EQ(port->written.size(), 1u);
    EXPECT_EQ(port->written[0].size(), 65535u);
    EXPECT_EQ(port->written[0][2], 0xFF);
    EXPECT_EQ(port->written[0][3], 0xFF);

    // One more byte would need a length of 65536, so the build fails before anything is written.
    // Neither the written list nor the sequence counter changes.
    big.push_back(0);
    uint16_t counter = s.GetSequenceCounter();
    EXPECT_EQ(s.SendByteProtocolCommand(WRITE_DEVICE_INFO, big.data(), 65522, kPacketTypeSequenced, 200), nullptr);
    EXPECT_EQ(port->written.size(), 1u);
    EXPECT_EQ(s.GetSequenceCounter(), counter);
    EXPECT_TRUE(s.log.Has("BuildByteProtocolCommandSendBuffer() Packet is too big for send buffer!"));
    EXPECT_TRUE(s.log.Has("SendByteProtocolCommand() Failed to build send buffer!"));

    // A packet type of 2 is refused while the buffer is built, so again nothing reaches the port.
    EXPECT_EQ(s.SendByteProtocolCommand(PING, nullptr, 0, 2, 200), nullptr);
    EXPECT_TRUE(s.log.Has("BuildByteProtocolCommandSendBuffer() Unknown packet type!"));
    EXPECT_EQ(port->written.size(), 1u);
}

TEST(ByteProtocolSend, OutOfBandUsesZeroAndTheCounterWrapsToOne) {
    TestSession s;
    ScriptedPort* port = s.Attach();
    // The responder echoes each request with its own sequence, command and data, so any number of
    // sends in this test get an answer.
    port->responder = [](ScriptedPort& p, const RequestView& r) { p.Deliver(MakePacket(r.sequence, r.command, r.data)); };
    ASSERT_NE(s.SendByteProtocolCommand(DISCOVER, nullptr, 0, kPacketTypeOutOfBand, 200), nullptr);
    // An out-of-band packet carries sequence 0 and does not consume a counter value, so the
    // counter stays at 1.
    EXPECT_EQ(port->written.back()[4], 0);
    EXPECT_EQ(port->written.back()[5], 0);
    EXPECT_EQ(s.GetSequenceCounter(), 1);

    // Starting at 0x7FFE, three sends use 0x7FFE, 0x7FFF and then 0x0001. The counter never hands
    // out 0x8000 or 0, and it ends at 2.
    s.m_SequenceCounter = 0x7FFE;
    for (uint16_t expected : {0x7FFE, 0x7FFF, 0x0001}) {
        ASSERT_NE(s.SendByteProtocolCommand(PING, nullptr, 0, kPacketTypeSequenced, 200), nullptr);
        EXPECT_EQ((port->written.back()[4] << 8) | port->written.back()[5], expected);
    }
    EXPECT_EQ(s.GetSequenceCounter(), 2);
}

TEST(ByteProtocolSend, RetriesResendTheSameNumberAndAdvanceTheCounterOnce) {
    TestSession s;
    ScriptedPort* port = s.Attach();
    // With no chat step and no responder nothing is ever answered. The 20 ms time-out gives three
    // writes in all, the first send plus two retries. All three carry sequence 1, and the counter
    // advanced only once.
    EXPECT_EQ(s.SendByteProtocolCommand(PING, kPingData.data(), 12, kPacketTypeSequenced, 20), nullptr);
    ASSERT_EQ(port->written.size(), 3u);
    EXPECT_EQ(port->written[0], ExpectedPing(1));
    EXPECT_EQ(port->written[2], ExpectedPing(1));
    EXPECT_EQ(s.GetSequenceCounter(), 2);
    EXPECT_EQ(s.log.Count("SendByteProtocolCommand() Response not received, retrying..."), 2);
}

TEST(ByteProtocolSend, FloorOfTwentyMilliseconds) {
    TestSession s;
    ScriptedPort* port = s.Attach();
    // The reply is queued at once, so it is read well within the raised 20 ms floor and no retry
    // is written.
    port->chat.push_back({{}, MakePacket(1, PING, {})});
    EXPECT_NE(s.SendByteProtocolCommand(PING, nullptr, 0, kPacketTypeSequenced, 5), nullptr);
    EXPECT_EQ(port->written.size(), 1u);
    EXPECT_TRUE(s.log.Has("SendByteProtocolCommand() Receive timeout too low (5ms). Setting to 20ms."));
}

TEST(ByteProtocolSend, AnswersThatAreNotOursAreIgnored) {
    struct Case {
        const char* name;
        uint32_t packetType;
        Bytes before;
        const char* expectedLine;
    };
    // Each case puts one stray packet ahead of the real answer in the same delivery. The session
    // must skip the stray packet, keep waiting within the same attempt and return the 1-byte
    // answer.
    const Case cases[] = {
        {"same sequence, other command", kPacketTypeSequenced, MakePacket(1, READ_DEVICE_INFO, {}), nullptr},
        {"command error for another sequence", kPacketTypeSequenced, MakePacket(9, ERROR_INVALID_COMMAND, {}),
         "SendByteProtocolCommand() This error response command was for some other request."},
        {"sequence error to out-of-band packet", kPacketTypeOutOfBand, MakePacket(0, ERROR_INVALID_SEQUENCE_NUMBER, {}),
         "SendByteProtocolCommand() Received sequence number error response to out-of-band packet, ignoring..."},
        {"answer for another address", kPacketTypeSequenced, MakePacket(1, PING, {}, 0x07),
         "ReceiveByteProtocolCommandPacket() Wrong address!"},
        {"stale answer with an old sequence number", kPacketTypeSequenced, MakePacket(0x7FFF, PING, {}), nullptr},
        {"bit 15 of the sequence number is ignored", kPacketTypeSequenced, Bytes{}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSession s;
        ScriptedPort* port = s.Attach();
        // Out-of-band answers use sequence 0. The case with no stray packet answers with 0x8001,
        // which must still match sequence 1 because bit 15 is ignored. Every other case answers
        // with 1.
        uint16_t sequence = c.packetType == kPacketTypeOutOfBand ? 0 : (c.before.empty() ? 0x8001 : 1);
        port->chat.push_back({{}, Concat({c.before, MakePacket(sequence, PING, {0x42})})});
        ByteProtocolPacket* answer = s.SendByteProtocolCommand(PING, nullptr, 0, c.packetType, 200);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->DataLength(), 1u);
        // A single write and an open port show that the stray packet caused neither a retry nor a
        // disconnect.
        EXPECT_EQ(port->written.size(), 1u);
        EXPECT_TRUE(s.IsDataPortOpen());
        if (c.expectedLine) {
            EXPECT_TRUE(s.log.Has(c.expectedLine)) << s.log.All();
        }
    }
}

TEST(ByteProtocolSend, ErrorAnswersThatEndTheCommand) {
    struct Case {
        const char* name;
        uint16_t error;
        bool portKept;
        const char* expectedLine;
    };
    // A command error and an unknown class such as 0x8123 end only this command. A sequence number
    // error also closes the port.
    const Case cases[] = {
        {"command error", ERROR_INVALID_COMMAND, true, "SendByteProtocolCommand() This is a command error, returning NULL!"},
        {"unknown error", 0x8123, true, "SendByteProtocolCommand() Unknown error. Returning NULL!"},
        {"sequence error", ERROR_INVALID_SEQUENCE_NUMBER, false,
         "SendByteProtocolCommand() This is a sequence number error, closing data port connection and returning NULL!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSession s;
        ScriptedPort* port = s.Attach();
        port->chat.push_back({{}, MakePacket(1, c.error, {})});
        EXPECT_EQ(s.SendByteProtocolCommand(PING, nullptr, 0, kPacketTypeSequenced, 200), nullptr);
        EXPECT_EQ(s.IsDataPortOpen(), c.portKept);
        EXPECT_TRUE(s.log.Has(c.expectedLine)) << s.log.All();
        EXPECT_TRUE(s.log.Has("SendByteProtocolCommand() Got an error response command."));
        if (!c.portKept) {
            // Every later command fails at once.
            EXPECT_EQ(s.SendByteProtocolCommand(PING, nullptr, 0, kPacketTypeSequenced, 20), nullptr);
            // After the port is closed, each attempt of the later call finds it NULL. The total of
            // three is consistent with the three attempts seen in the retry test, and the closing
            // call itself added none.
            EXPECT_EQ(s.log.Count("SendByteProtocolCommandBuffer() Data port is NULL!"), 3);
        }
    }
}

TEST(ByteProtocolSend, TransmissionErrorPausesDiscardsAndSendsAgain) {
    TestSession s;
    ScriptedPort* port = s.Attach();
    // The first reply is a bad-CRC error followed by three bytes of an unfinished packet. The
    // session flushes the port, discards those 3 leftover bytes and writes the same packet again.
    // The second chat step checks that the sequence is still 1.
    port->chat.push_back({{}, Concat({MakePacket(1, ERROR_BAD_CRC, {}), Bytes{0xA5, 0x5A, 0x00}})});
    port->chat.push_back({ExpectedPing(1), MakePacket(1, PING, kPingData)});
    ByteProtocolPacket* answer = s.SendByteProtocolCommand(PING, kPingData.data(), 12, kPacketTypeSequenced, 50);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(port->written.size(), 2u);
    EXPECT_GE(port->flushes, 1);
    EXPECT_TRUE(s.log.Has("SendByteProtocolCommand() This is a transmission error, retrying..."));
    EXPECT_TRUE(s.log.Has("SendByteProtocolCommand() Discarding 3 bytes from receive queue."));
}

TEST(ByteProtocolSend, FiveWriteFailuresDropThePort) {
    TestSession s;
    ScriptedPort* port = s.Attach();
    // Each failWrite step counts a failure and writes nothing. After the fifth failure the port is
    // closed, and the two remaining attempts only log the NULL port.
    for (int i = 0; i < 5; ++i) port->chat.push_back({{}, {}, true});
    EXPECT_EQ(s.SendByteProtocolCommand(PING, nullptr, 0, kPacketTypeSequenced, 20), nullptr);
    EXPECT_FALSE(s.IsDataPortOpen());
    EXPECT_EQ(s.log.Count("SendByteProtocolCommandBuffer() Write error!"), 5);
    EXPECT_EQ(s.log.Count("SendByteProtocolCommandBuffer() Write failed after five attempts, closing data port connection!"),
              1);
    EXPECT_EQ(s.log.Count("SendByteProtocolCommandBuffer() Data port is NULL!"), 2);
    EXPECT_EQ(s.GetSequenceCounter(), 1);  // nothing was ever written
}

TEST(ByteProtocolSend, CancelledWriteRetryDropsThePortAtOnce) {
    TestSession s;
    ScriptedPort* port = s.Attach();
    port->chat.push_back({{}, {}, true});
    PWaitControl control;
    // The callback cancels at the first write-retry wait, so the port is dropped after one failed
    // write instead of five.
    control.callback = [](int reason, PWaitControl*) { return reason == QRX_WAIT_REASON_WRITE_RETRY ? 1 : 0; };
    s.SetWaitCallback(&control);
    EXPECT_EQ(s.SendByteProtocolCommand(PING, nullptr, 0, kPacketTypeSequenced, 20), nullptr);
    EXPECT_FALSE(s.IsDataPortOpen());
    EXPECT_EQ(s.log.Count("SendByteProtocolCommandBuffer() Write error!"), 1);
}

TEST(ByteProtocolSend, CancelledReceiveReturnsAtOnce) {
    TestSession s;
    ScriptedPort* port = s.Attach();
    PWaitControl control;
    control.maxSliceMs = 5;
    // The callback cancels only receive waits, so the single write goes out and the wait for its
    // answer ends at once. The 4000 ms bound shows it ended long before the 5000 ms time-out.
    control.callback = [](int reason, PWaitControl*) { return reason == QRX_WAIT_REASON_RECEIVE ? 1 : 0; };
    s.SetWaitCallback(&control);
    PStopwatch watch;
    watch.Start();
    EXPECT_EQ(s.SendByteProtocolCommand(PING, nullptr, 0, kPacketTypeSequenced, 5000), nullptr);
    EXPECT_EQ(port->written.size(), 1u);
    EXPECT_LT(watch.ElapsedMs(), 4000u);
}

TEST(ByteProtocolSend, ResponsePendingIsHonouredFromRevisionFour) {
    // The pending payload is data format 1, then sequence 0x0001 and command 0x0003 of the request
    // it answers, then a status value of 0, as echoed in the revision-4 log line.
    Bytes pending = Concat({U32Bytes(1), Bytes{0x00, 0x01, 0x00, 0x03}, U32Bytes(0)});
    for (uint32_t revision : {3u, 4u}) {
        SCOPED_TRACE(revision);
        TestSession s;
        s.m_ProtocolRevision = revision;
        ScriptedPort* port = s.Attach();
        port->chat.push_back({{}, MakePacket(1, STATUS_STILL_WORKING_RESPONSE_PENDING, pending)});
        // The answer comes well after the response time-out: within the
        // pending grace at revision 4, long after the last attempt at 3.
        port->Deliver(MakePacket(1, PING, {0x01}), revision == 4 ? 250 : 3000);
        // The 40 ms time-out is far shorter than both delivery delays, so only the grace granted
        // by the pending packet can let the answer count.
        ByteProtocolPacket* answer = s.SendByteProtocolCommand(PING, nullptr, 0, kPacketTypeSequenced, 40);
        if (revision == 3) {
            EXPECT_EQ(answer, nullptr);
            // At revision 3 the pending packet is rejected and ignored. The three attempts all
            // time out and the late answer never arrives in time.
            EXPECT_EQ(port->written.size(), 3u);
            EXPECT_TRUE(s.log.Has("IsValidErrorStatusResponsePendingPacket() Invalid protocol revision! ProtocolRevision = 3"));
        } else {
            ASSERT_NE(answer, nullptr);
            EXPECT_EQ(port->written.size(), 1u);
            EXPECT_TRUE(s.log.Has("SendByteProtocolCommand() Response still pending, waiting at least 500ms longer..."));
            EXPECT_TRUE(s.log.Has("IsValidErrorStatusResponsePendingPacket() Received response pending for: SEQ: 0x0001 "
                                  "CMD: 0x0003 StatusValue: 0x00000000"));
        }
    }
}

TEST(ByteProtocolSend, ResponsePendingPacketChecks) {
    struct Case {
        const char* name;
        Bytes data;
        bool valid;
        std::vector<std::string> lines;
    };
    // Format 1 needs at least 8 bytes after the format word, because 7 is refused. Format 2 needs
    // at least 14, because 13 is refused. Format 3 is refused as unsupported whatever its size. In
    // the format 2 cases the 16-bit progress value 0x1FFF is shown as 100.00 % and 0x0800 as 50.01
    // %. A time of 1500 ms prints as 1.500 sec, and 0 prints as UNKNOWN.
    const Case cases[] = {
        {"too small", {0, 0, 1}, false, {"IsValidErrorStatusResponsePendingPacket() Packet too small!"}},
        {"format 1 short", Concat({U32Bytes(1), Bytes(7, 0)}), false,
         {"IsValidErrorStatusResponsePendingPacket() Packet too small for revision 1!"}},
        {"format 2 short", Concat({U32Bytes(2), Bytes(13, 0)}), false,
         {"IsValidErrorStatusResponsePendingPacket() Packet too small for revision 2!"}},
        {"format 3", Concat({U32Bytes(3), Bytes(20, 0)}), false,
         {"IsValidErrorStatusResponsePendingPacket() Unknown/unsupported data format!"}},
        {"other request", Concat({U32Bytes(1), Bytes{0x00, 0x09, 0x00, 0x10}, U32Bytes(0)}), false,
         {"IsValidErrorStatusResponsePendingPacket() Error/status packet does not match our previously sent packet!"}},
        {"format 2 progress",
         Concat({U32Bytes(2), Bytes{0x00, 0x05, 0x00, 0x03}, U32Bytes(0x11), Bytes{0x1F, 0xFF}, U32Bytes(1500)}),
         true,
         {"IsValidErrorStatusResponsePendingPacket() Received packet with data format: 0x00000002",
          "IsValidErrorStatusResponsePendingPacket() Percent complete:       100.00 %      [0x1FFF]",
          "IsValidErrorStatusResponsePendingPacket() Time remaining:          1.500 sec    [0x000005DC]",
          "IsValidErrorStatusResponsePendingPacket() Error/status packet is valid."}},
        {"format 2 unknown time",
         Concat({U32Bytes(2), Bytes{0x00, 0x01, 0x00, 0x09}, U32Bytes(0), Bytes{0x08, 0x00}, U32Bytes(0)}), true,
         {"IsValidErrorStatusResponsePendingPacket() Percent complete:        50.01 %      [0x0800]",
          "IsValidErrorStatusResponsePendingPacket() Time remaining:         UNKNOWN       [0x00000000]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSession s;
        s.m_ProtocolRevision = 4;
        ByteProtocolPacket packet;
        packet.Command = STATUS_STILL_WORKING_RESPONSE_PENDING;
        packet.Data.Append(c.data.data(), c.data.size());
        // The check is called directly as if sequence 1 carrying PING had been sent. This is why
        // the "other request" case, with sequence 9 and command 0x0010, fails the match.
        EXPECT_EQ(s.IsValidErrorStatusResponsePendingPacket(1, PING, packet), c.valid);
        for (const std::string& line : c.lines) EXPECT_TRUE(s.log.Has(line)) << line << "\n" << s.log.All();
    }
}
