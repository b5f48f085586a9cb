// Channels, message reads and writes, filters and the last error against a
// scripted device: exact request bytes, answer layouts, and the failures.
#include <gtest/gtest.h>

#include "j2534_fixture.h"

using namespace kvbp;
using namespace j2534;

namespace {

// Reads the description through PassThruGetLastError into a buffer of the class's own size and
// returns it. A status other than STATUS_NOERROR fails the calling test without stopping it.
std::string LastError(QRXJ2534Class& session) {
    char text[QRXJ2534Class::kLastErrorTextSize];
    EXPECT_EQ(session.PassThruGetLastError(text), STATUS_NOERROR);
    return std::string(text);
}

// Answers every PASS_THRU_WRITE_MSGS: status 0 and "all written", unless told otherwise.
struct WriteDevice {
    // Every PASS_THRU_WRITE_MSGS request seen, in the order sent.
    std::vector<RequestView> requests;
    // Builds each answer from the request's message count and the 0-based index of that request.
    // The default answer is status 0 and the full count, so every message counts as written.
    std::function<Bytes(uint32_t count, size_t index)> answer = [](uint32_t count, size_t) {
        return Concat({U32Bytes(0), U32Bytes(count)});
    };
    void Install(ScriptedPort& port) {
        // The responder keeps a pointer to this WriteDevice, so the WriteDevice must live as long
        // as the port. Install is called on the port that Open returns.
        port.responder = [this](ScriptedPort& p, const RequestView& r) {
            requests.push_back(r);
            // The request data begins with the channel ID, followed by the message count at offset
            // 4. Flags reads the write flags at offset 12. The answer reuses the request's
            // sequence number and command.
            uint32_t count = qrx::GetU32(r.data.data() + 4);
            p.Deliver(MakePacket(r.sequence, r.command, answer(count, requests.size() - 1)));
        };
    }
    uint32_t Count(size_t i) const { return qrx::GetU32(requests[i].data.data() + 4); }
    uint32_t Flags(size_t i) const { return qrx::GetU32(requests[i].data.data() + 12); }
};

// Every data byte of a message holds that message's index, so a request's first data byte tells
// which message the request starts with.
std::vector<PASSTHRU_MSG> Messages(size_t n, size_t dataSize) {
    std::vector<PASSTHRU_MSG> msgs;
    for (size_t i = 0; i < n; ++i) msgs.push_back(MakeMsg(CAN, Bytes(dataSize, static_cast<uint8_t>(i))));
    return msgs;
}

}  // namespace

// ---- Connect and disconnect ---------------------------------------------

TEST(Channels, ConnectSendsItsArgumentsAndRecordsTheChannel) {
    J2534TestSession session;
    session.Open();
    // The connect request is four u32s: device ID, protocol, flags and baud rate. The answer is
    // status 0 followed by the new channel ID 0x77.
    session.Expect(PASS_THRU_CONNECT, Concat({U32Bytes(kTestDeviceID), U32Bytes(ISO15765), U32Bytes(0x800), U32Bytes(500000)}),
                   Concat({U32Bytes(0), U32Bytes(0x77)}));
    uint32_t channel = 0;
    ASSERT_EQ(session.PassThruConnect(kTestDeviceID, ISO15765, 0x800, 500000, &channel), STATUS_NOERROR)
        << session.log.All();
    EXPECT_EQ(channel, 0x77u);
    EXPECT_TRUE(session.IsChannelConnected(0x77));
    uint32_t protocol = 0, flags = 0;
    // The session records the channel together with the protocol and flags it was opened with.
    ASSERT_TRUE(session.GetConnectedChannelInfo(0x77, &protocol, &flags));
    EXPECT_EQ(protocol, static_cast<uint32_t>(ISO15765));
    EXPECT_EQ(flags, 0x800u);
    EXPECT_TRUE(session.log.Has("PassThruConnect() Successfully opened J2534 protocol channel! ChannelID = 0x00000077"));

    // A failed disconnect keeps the channel; a successful one removes it.
    session.Expect(PASS_THRU_DISCONNECT, U32Bytes(0x77), U32Bytes(ERR_FAILED));
    // A non-zero device status is returned to the caller, and the channel stays recorded.
    EXPECT_EQ(session.PassThruDisconnect(0x77), ERR_FAILED);
    EXPECT_TRUE(session.IsChannelConnected(0x77));
    session.Expect(PASS_THRU_DISCONNECT, U32Bytes(0x77), U32Bytes(0));
    EXPECT_EQ(session.PassThruDisconnect(0x77), STATUS_NOERROR);
    EXPECT_FALSE(session.IsChannelConnected(0x77));
    EXPECT_FALSE(session.GetConnectedChannelInfo(0x77, &protocol, &flags));
    // With the channel gone, a third disconnect is refused with ERR_INVALID_CHANNEL_ID, and its
    // text becomes the last error.
    EXPECT_EQ(session.PassThruDisconnect(0x77), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(LastError(session), "Channel is not a connected channel id.");

    // The reset forgets every channel.
    session.ResetSession();
    // kTestChannelID was added by Open and is gone after ResetSession.
    EXPECT_FALSE(session.IsChannelConnected(kTestChannelID));
}

TEST(Channels, ConnectFailures) {
    struct Case {
        const char* what;
        bool open;
        uint32_t deviceID;
        bool channelPointer;
        std::optional<Bytes> answer;  // nullopt: no command expected
        Status status;
        std::vector<std::string> lines;
        std::string description;
    };
    // Each row gives whether Open runs, the device ID passed, whether pChannelID is given, the
    // answer or none, and the expected status, log lines and last-error text. Argument failures
    // come before any request, and status 0 without a channel ID is an invalid response.
    // ERR_FAILED from the device leaves the description empty, while status 25 gives "Device
    // returned error 25.".
    const Case cases[] = {
        {"not open", false, kTestDeviceID, true, std::nullopt, ERR_INVALID_DEVICE_ID,
         {"Device is not open!", "PassThruConnect() returning ERR_INVALID_DEVICE_ID."}, "Device is not open."},
        {"other device", true, 0x1234, true, std::nullopt, ERR_INVALID_DEVICE_ID,
         {"Device ID mismatch!", "PassThruConnect() returning ERR_INVALID_DEVICE_ID."}, "Device ID mismatch."},
        {"null pointer", true, kTestDeviceID, false, std::nullopt, ERR_NULL_PARAMETER,
         {"pChannelID is NULL!", "PassThruConnect() returning ERR_NULL_PARAMETER."}, "NULL parameter passed to API."},
        {"status 0 without a channel", true, kTestDeviceID, true, U32Bytes(0), ERR_FAILED,
         {"PassThruConnect() Invalid response!", "PassThruConnect() returning ERR_FAILED."},
         "Invalid response from device."},
        {"device status", true, kTestDeviceID, true, U32Bytes(ERR_INVALID_BAUDRATE), ERR_INVALID_BAUDRATE,
         {"PassThruConnect() failed with status 25.", "PassThruConnect() returning status 25 [ERR_INVALID_BAUDRATE]."},
         "Device returned error 25."},
        {"ERR_FAILED leaves no description", true, kTestDeviceID, true, U32Bytes(ERR_FAILED), ERR_FAILED,
         {"PassThruConnect() failed with status 7.", "PassThruConnect() returning status 7 [ERR_FAILED]."}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        J2534TestSession session;
        // Without Open the port stays null; it is read only in the open case below.
        ScriptedPort* port = c.open ? session.Open() : nullptr;
        if (c.answer)
            session.Expect(PASS_THRU_CONNECT, Concat({U32Bytes(kTestDeviceID), U32Bytes(CAN), U32Bytes(0), U32Bytes(500000)}),
                           *c.answer);
        // Preset so that any failure that wrote to the channel output would show.
        uint32_t channel = 0xDEAD;
        EXPECT_EQ(session.PassThruConnect(c.deviceID, CAN, 0, 500000, c.channelPointer ? &channel : nullptr), c.status);
        for (const std::string& line : c.lines) EXPECT_TRUE(session.log.Has(line)) << line << "\n" << session.log.All();
        EXPECT_EQ(WideToUtf8(session.GetLastErrorDescription().view()).str(), c.description);
        EXPECT_EQ(channel, 0xDEADu);
        if (c.open) {
            // Exactly one request is sent when an answer was scripted; argument failures send
            // nothing.
            EXPECT_EQ(port->written.size(), c.answer ? 1u : 0u);
        }
    }
}

// ---- Writing -------------------------------------------------------------

TEST(Channels, WriteBatchesFiftyMessagesIntoTwoRequestsAtRevisionOne) {
    J2534TestSession session;
    WriteDevice device;
    device.Install(*session.Open(1));
    // Fifty CAN messages of 100 data bytes each, at revision 1.
    std::vector<PASSTHRU_MSG> msgs = Messages(50, 100);
    uint32_t count = 50;
    ASSERT_EQ(session.PassThruWriteMsgs(kTestChannelID, msgs.data(), &count, 0), STATUS_NOERROR) << session.log.All();
    EXPECT_EQ(count, 50u);
    ASSERT_EQ(device.requests.size(), 2u);
    // 104 bytes a message (type 3: 4-byte header), 48 of them after the 16-byte header.
    EXPECT_EQ(device.requests[0].data.size(), 16u + 48u * 104u);
    EXPECT_EQ(device.Count(0), 48u);
    // The first request held 16 + 48 × 104 = 5008 bytes; the remaining two messages take 16 + 2 ×
    // 104 = 224.
    EXPECT_EQ(device.requests[1].data.size(), 16u + 2u * 104u);
    EXPECT_EQ(device.Count(1), 2u);
    // The second request begins with the channel ID, count 2 and two zero u32s. Then comes its
    // first message's 4-byte header: type 3, two bytes, and data size 100.
    EXPECT_EQ(HexText(Bytes(device.requests[1].data.begin(), device.requests[1].data.begin() + 20)),
              HexText(Concat({U32Bytes(kTestChannelID), U32Bytes(2), U32Bytes(0), U32Bytes(0), {0x03, 0x05, 0x00, 100}})));
    // Byte 20 is the first data byte of message 48, which holds the value 48, so the split keeps
    // the messages in order.
    EXPECT_EQ(device.requests[1].data[20], 48);  // first data byte of message 48
    EXPECT_TRUE(session.log.Has("PassThruWriteMsgs_Worker() Fit 48 messages into request buffer."));
    EXPECT_TRUE(session.log.Has("PassThruWriteMsgsEx() Successfully wrote 50 PASSTHRU_MSGs!"));
}

TEST(Channels, WriteFlagsFollowTheTimeoutAndLoseBitZeroWhenSplit) {
    struct Case {
        const char* what;
        size_t messages;
        uint32_t timeout;
        std::vector<uint32_t> flags;
    };
    // Each row lists the flags of every request, in order. Without a time-out all flags are 0, and
    // with one a single request carries 0x3. A split sets 0x2 on the first request only and keeps
    // 0x1 only on the last. 100 messages make 48 + 48 + 4, hence three requests with 0x2, 0x0 and
    // 0x1.
    const Case cases[] = {
        {"no time-out, one request", 2, 0, {0x0}},
        {"no time-out, split", 50, 0, {0x0, 0x0}},
        {"time-out, one request", 2, 1000, {0x3}},
        {"time-out, split", 50, 1000, {0x2, 0x1}},
        {"time-out, three requests", 100, 1000, {0x2, 0x0, 0x1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        J2534TestSession session;
        WriteDevice device;
        device.Install(*session.Open(1));
        std::vector<PASSTHRU_MSG> msgs = Messages(c.messages, 100);
        uint32_t count = static_cast<uint32_t>(c.messages);
        ASSERT_EQ(session.PassThruWriteMsgs(kTestChannelID, msgs.data(), &count, c.timeout), STATUS_NOERROR);
        EXPECT_EQ(count, c.messages);
        ASSERT_EQ(device.requests.size(), c.flags.size());
        for (size_t i = 0; i < c.flags.size(); ++i) EXPECT_EQ(device.Flags(i), c.flags[i]) << i;
        // The removal of WAIT_FOR_TX_COMPLETION is logged only when a non-zero time-out meets a
        // split write.
        EXPECT_EQ(session.log.Has("PassThruWriteMsgs_Worker() Removing WAIT_FOR_TX_COMPLETION flag due to low MessageCountInBuffer."),
                  c.timeout != 0 && c.flags.size() > 1);
        // PassThruWriteMsgs turns a non-zero time-out into write flags 1 and a zero one into 0
        // before calling PassThruWriteMsgsEx.
        EXPECT_TRUE(session.log.Has(PString::Printf("PassThruWriteMsgs() Forwarding call to PassThruWriteMsgsEx() using write flags: 0x%08x",
                                                    c.timeout ? 1 : 0)
                                        .ToUtf8()
                                        .str()));
    }
}

TEST(Channels, WriteStopsAtTheDevicesAnswers) {
    struct Case {
        const char* what;
        uint32_t timeout;
        size_t messages;
        std::function<Bytes(uint32_t, size_t)> answer;
        Status status;
        uint32_t written;
        size_t requests;
        std::string description;
    };
    // Each row gives the time-out, the messages sent and the device's answer per request, then the
    // expected status, the count written back, the requests sent and the last-error text. "In
    // parts" answers at most 2 each: with 5, then 3, then 1 left, the answers are 2, 2 and 1, so
    // three requests. A 4-byte answer has no count, so nothing counts. An overstated count is cut
    // to the 48 sent; without a time-out the write ends there with 48 of 50.
    const Case cases[] = {
        // Without waiting, a short write is reported with the smaller count.
        {"short write", 0, 5, [](uint32_t, size_t) { return Concat({U32Bytes(0), U32Bytes(3)}); }, STATUS_NOERROR, 3,
         1, ""},
        // A waiting write the device acknowledges with nothing written would
        // be sent again forever.
        {"waiting write, nothing written", 1000, 5, [](uint32_t, size_t) { return Concat({U32Bytes(0), U32Bytes(0)}); },
         ERR_FAILED, 0, 1, "Device wrote no messages."},
        // A waiting write answered in part goes on with the rest.
        {"waiting write in parts", 1000, 5,
         [](uint32_t count, size_t) { return Concat({U32Bytes(0), U32Bytes(count > 2 ? 2 : count)}); }, STATUS_NOERROR,
         5, 3, ""},
        {"second request refused", 0, 50,
         [](uint32_t count, size_t i) {
             // The first request of 48 succeeds and the second is refused, so 48 are reported
             // together with that status and its description.
             return i == 0 ? Concat({U32Bytes(0), U32Bytes(count)}) : Concat({U32Bytes(ERR_BUFFER_FULL), U32Bytes(0)});
         },
         ERR_BUFFER_FULL, 48, 2, "Device returned error 17."},
        {"answer too short", 0, 5, [](uint32_t, size_t) { return U32Bytes(0); }, ERR_FAILED, 0, 1,
         "Invalid response from device."},
        // More "written" than sent must not count messages never sent.
        {"device overstates", 0, 50, [](uint32_t, size_t) { return Concat({U32Bytes(0), U32Bytes(1000)}); },
         STATUS_NOERROR, 48, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        J2534TestSession session;
        WriteDevice device;
        device.answer = c.answer;
        device.Install(*session.Open(1));
        std::vector<PASSTHRU_MSG> msgs = Messages(c.messages, 100);
        uint32_t count = static_cast<uint32_t>(c.messages);
        EXPECT_EQ(session.PassThruWriteMsgs(kTestChannelID, msgs.data(), &count, c.timeout), c.status)
            << session.log.All();
        EXPECT_EQ(count, c.written);
        EXPECT_EQ(device.requests.size(), c.requests);
        EXPECT_EQ(WideToUtf8(session.GetLastErrorDescription().view()).str(), c.description);
    }
}

TEST(Channels, WriteRefusesOversizedMessagesBeforeSendingAnything) {
    J2534TestSession session;
    WriteDevice device;
    device.Install(*session.Open(1));
    std::vector<PASSTHRU_MSG> msgs = Messages(2, 8);
    // 4129 is more than a message may carry. The valid first message is not sent either, because
    // flattening fails before any request goes out.
    msgs[1].DataSize = 4129;
    uint32_t count = 2;
    EXPECT_EQ(session.PassThruWriteMsgs(kTestChannelID, msgs.data(), &count, 0), ERR_FAILED);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(device.requests.empty());
    EXPECT_TRUE(session.log.Has("FlattenPassThruMsgStructureToEndOfMemoryBuffer() Message too big!"));
    EXPECT_EQ(LastError(session), "Failed writing to memory buffer.");
}

TEST(Channels, WriteArgumentChecks) {
    // The trace flag makes the session dump the messages it is given.
    J2534TestSession session(QRX_TRACE_DUMP_WRITE_MSGS);
    WriteDevice device;
    device.Install(*session.Open(1));
    std::vector<PASSTHRU_MSG> msgs = Messages(1, 2);
    EXPECT_EQ(session.PassThruWriteMsgs(kTestChannelID, msgs.data(), nullptr, 0), ERR_NULL_PARAMETER);
    uint32_t count = 1;
    // A null message array also sets the caller's count to 0.
    EXPECT_EQ(session.PassThruWriteMsgs(kTestChannelID, nullptr, &count, 0), ERR_NULL_PARAMETER);
    EXPECT_TRUE(session.log.Has("pMsg is NULL!"));
    EXPECT_EQ(count, 0u);
    count = 1;
    // The trace dump comes before the channel check.
    EXPECT_EQ(session.PassThruWriteMsgs(0x999, msgs.data(), &count, 0), ERR_INVALID_CHANNEL_ID);
    // Message 0 of Messages(1, 2) holds two zero bytes.
    EXPECT_TRUE(session.log.Has("Dumping 1 PASSTHRU_MSGs:"));
    EXPECT_TRUE(session.log.Has("\tData: 00 00 "));
    // None of the three calls reaches the device.
    EXPECT_TRUE(device.requests.empty());
}

// ---- Reading -------------------------------------------------------------

namespace {

// Three received messages, flattened as type 2.
Bytes ThreeMessages() {
    // Each record is type byte 2, the protocol, RxStatus 0, timestamp 1000 × i, two u32s of 4, and
    // four data bytes. The timestamps are 1000, 2000 and 3000.
    Bytes out;
    for (uint8_t i = 1; i <= 3; ++i)
        out = Concat({out, {0x02}, U32Bytes(CAN), U32Bytes(0), U32Bytes(1000u * i), U32Bytes(4), U32Bytes(4),
                      {0x00, 0x00, 0x07, 0xE8}});
    return out;
}

}  // namespace

TEST(Channels, ReadOverflowInBothLayouts) {
    struct Case {
        const char* what;
        uint32_t revision;
        Bytes request;
        Bytes answer;
    };
    // The read request at revision 1 is the channel ID, the count 2 asked for and two zero u32s.
    // At revision 3 one byte 0x01 follows.
    const Bytes base = Concat({U32Bytes(kTestChannelID), U32Bytes(2), U32Bytes(0), U32Bytes(0)});
    // Each answer holds three messages. The standard layout is status, count, then messages,
    // preceded at revision 3 by a type byte 0x00. The extended layout is type 0x01, the messages,
    // end marker 0xFF, then status and count.
    const Case cases[] = {
        {"standard layout, revision 1", 1, base, Concat({U32Bytes(0), U32Bytes(3), ThreeMessages()})},
        {"standard layout at revision 3", 3, Concat({base, {0x01}}),
         Concat({{0x00}, U32Bytes(0), U32Bytes(3), ThreeMessages()})},
        {"extended layout", 3, Concat({base, {0x01}}),
         Concat({{0x01}, ThreeMessages(), {0xFF}, U32Bytes(0), U32Bytes(3)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        J2534TestSession session(QRX_TRACE_DUMP_READ_MSGS);
        session.Open(c.revision);
        session.Expect(PASS_THRU_READ_MSGS, c.request, c.answer);
        // There is room for two messages only, so the device's three overflow.
        PASSTHRU_MSG msgs[2];
        uint32_t count = 2;
        EXPECT_EQ(session.PassThruReadMsgs(kTestChannelID, msgs, &count, 0), ERR_BUFFER_OVERFLOW) << session.log.All();
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(msgs[0].Timestamp, 1000u);
        EXPECT_EQ(msgs[1].Timestamp, 2000u);
        EXPECT_EQ(HexText(MsgData(msgs[1])), "00 00 07 E8 ");
        EXPECT_TRUE(session.log.Has(
            "PassThruReadMsgsEx() Received more messages than requested! Device returned 3 messages and we only asked for 2."));
        EXPECT_TRUE(session.log.Has("PassThruReadMsgsEx() returning ERR_BUFFER_OVERFLOW."));
        // The extended layout applies only when the answer's first byte is 0x01 and the revision
        // is 3 or more.
        bool extended = c.answer[0] == 0x01 && c.revision >= 3;
        // Only the extended layout carries the third message to the host, which decodes and dumps it.
        EXPECT_EQ(session.log.Has("PASSTHRU_MSG[OVERFLOW: 2]:"), extended);
        // 0x00000BB8 is 3000, the third message's timestamp.
        EXPECT_EQ(session.log.Has("\tTimestamp: 0x00000BB8"), extended);
        EXPECT_TRUE(session.log.Has(extended ? "Dumping returned PASSTHRU_MSGs:" : "Dumping 3 PASSTHRU_MSGs:"));
    }
}

TEST(Channels, ReadAnswersAndTheirFailures) {
    struct Case {
        const char* what;
        uint32_t revision;
        Bytes answer;
        Status status;
        uint32_t count;
        std::string line;
        std::string description;
    };
    // A type 4 record whose decoded fields are checked below: protocol CAN, RxStatus 0, timestamp
    // 0x10 and data AB CD.
    Bytes one = {0x04, 0x05, 0x00, 0x10, 0x02, 0x02, 0xAB, 0xCD};  // type 4
    // Each row gives the revision and the answer, then the expected status, count, log line and
    // description. The following are message errors: a count above the records, a record cut
    // short, or an extended answer lacking 0xFF. An unknown type byte 0x02, or a status and count
    // cut short, is an invalid response. An extended count above its records is lowered to the
    // records present.
    const Case cases[] = {
        {"two messages", 1, Concat({U32Bytes(0), U32Bytes(2), one, one}), STATUS_NOERROR, 2,
         "PassThruReadMsgsEx() Successfully read 2 PASSTHRU_MSGs!", ""},
        // Messages that arrived stay with the caller, without a description.
        {"time-out with one message", 1, Concat({U32Bytes(ERR_TIMEOUT), U32Bytes(1), one}), ERR_TIMEOUT, 1,
         "PassThruReadMsgsEx() returning status 9 [ERR_TIMEOUT].", ""},
        {"empty buffer", 1, Concat({U32Bytes(ERR_BUFFER_EMPTY), U32Bytes(0)}), ERR_BUFFER_EMPTY, 0,
         "PassThruReadMsgsEx() failed with status 16.", "Device returned error 16."},
        {"too short at revision 1", 1, Concat({U32Bytes(0), {0, 0}}), ERR_FAILED, 0,
         "PassThruReadMsgsEx() Invalid response!", "Invalid response from device."},
        {"too short standard at revision 3", 3, Concat({{0x00}, U32Bytes(0), {0, 0, 0}}), ERR_FAILED, 0,
         "PassThruReadMsgsEx() Invalid response!", "Invalid response from device."},
        {"unknown answer type", 3, Concat({{0x02}, U32Bytes(0), U32Bytes(0)}), ERR_FAILED, 0,
         "PassThruReadMsgsEx() Invalid response! ReadMsgsResponseType = 0x02", "Invalid response from device."},
        {"message cut short", 1, Concat({U32Bytes(0), U32Bytes(2), one, {0x04, 0x05}}), ERR_FAILED, 0,
         "PassThruReadMsgsEx() Invalid message response!", "Invalid message response from device."},
        {"count beyond the messages", 1, Concat({U32Bytes(0), U32Bytes(2), one}), ERR_FAILED, 0,
         "PassThruReadMsgsEx() Invalid message response!", "Invalid message response from device."},
        {"extended without end marker", 3, Concat({{0x01}, one, one}), ERR_FAILED, 0,
         "PassThruReadMsgsEx() Invalid message response!", "Invalid message response from device."},
        {"extended end marker cut", 3, Concat({{0x01}, one, {0xFF}, U32Bytes(0), {0, 0}}), ERR_FAILED, 0,
         "PassThruReadMsgsEx() Invalid response!", "Invalid response from device."},
        {"extended, none", 3, Concat({{0x01, 0xFF}, U32Bytes(ERR_BUFFER_EMPTY), U32Bytes(0)}), ERR_BUFFER_EMPTY, 0,
         "PassThruReadMsgsEx() Read 0 PASSTHRU_MSGs from device.", "Device returned error 16."},
        // The caller never gets a count beyond the messages in its array.
        {"extended count above the entries", 3, Concat({{0x01}, one, {0xFF}, U32Bytes(0), U32Bytes(2)}),
         STATUS_NOERROR, 1, "PassThruReadMsgsEx() Device reported 2 messages but returned only 1!", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        J2534TestSession session;
        session.Open(c.revision);
        session.Expect(PASS_THRU_READ_MSGS, {}, c.answer);
        // Expect is used here to take the next sequence number; its request bytes are cleared,
        // because each case varies only the answer.
        session.port->chat.back().request.clear();
        PASSTHRU_MSG msgs[4];
        uint32_t count = 4;
        // Called with room for four messages.
        EXPECT_EQ(session.PassThruReadMsgsEx(kTestChannelID, msgs, &count, 0, 0), c.status);
        EXPECT_EQ(count, c.count);
        EXPECT_TRUE(session.log.Has(c.line)) << session.log.All();
        EXPECT_EQ(WideToUtf8(session.GetLastErrorDescription().view()).str(), c.description);
        // The first decoded message must match the fields of `one`.
        if (c.count > 0) {
            EXPECT_EQ(msgs[0].ProtocolID, static_cast<uint32_t>(CAN));
            EXPECT_EQ(msgs[0].RxStatus, 0u);
            EXPECT_EQ(msgs[0].Timestamp, 0x10u);
            EXPECT_EQ(HexText(MsgData(msgs[0])), "AB CD ");
        }
    }
}

TEST(Channels, ReadArgumentChecksAndTimeouts) {
    J2534TestSession session;
    session.Open(4);
    PASSTHRU_MSG msg;
    // Each argument failure below is found before any request reaches the port, as the last check
    // of this block shows.
    EXPECT_EQ(session.PassThruReadMsgs(kTestChannelID, &msg, nullptr, 0), ERR_NULL_PARAMETER);
    EXPECT_TRUE(session.log.Has("pNumMsgs is NULL!"));
    uint32_t count = 3;
    EXPECT_EQ(session.PassThruReadMsgs(kTestChannelID, nullptr, &count, 0), ERR_NULL_PARAMETER);
    // A null message array still sets the caller's count to 0.
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(session.log.Has("PassThruReadMsgsEx() returning ERR_NULL_PARAMETER."));
    count = 1;
    EXPECT_EQ(session.PassThruReadMsgs(5, &msg, &count, 0), ERR_INVALID_CHANNEL_ID);
    EXPECT_TRUE(session.port->written.empty());

    // The response wait is the read's own Timeout plus the margin.
    count = 1;
    session.Expect(PASS_THRU_READ_MSGS, {}, Concat({{0x00}, U32Bytes(ERR_BUFFER_EMPTY), U32Bytes(0)}));
    session.port->chat.back().request.clear();
    EXPECT_EQ(session.PassThruReadMsgs(kTestChannelID, &msg, &count, 250), ERR_BUFFER_EMPTY);
    // A Timeout of 250 gave ResponseTimeout 750, so the margin here is 500. DataLength 17 is the
    // four u32s plus the 0x01 byte seen at revision 3.
    EXPECT_TRUE(session.log.Has("SendByteProtocolCommand() Command = 0x0054 [PASS_THRU_READ_MSGS] DataLength = 17 ResponseTimeout = 750"));
}

// ---- Filters -------------------------------------------------------------

TEST(Channels, FilterArgumentChecks) {
    // Mask, pattern and flow-control message shared by every row; each row passes them or null.
    PASSTHRU_MSG mask = MakeMsg(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
    PASSTHRU_MSG pattern = MakeMsg(ISO15765, {0x00, 0x00, 0x07, 0xE8});
    PASSTHRU_MSG flow = MakeMsg(ISO15765, {0x00, 0x00, 0x07, 0xE0});
    uint32_t filterID = 0;
    struct Case {
        const char* what;
        uint32_t type;
        const PASSTHRU_MSG* mask;
        const PASSTHRU_MSG* pattern;
        const PASSTHRU_MSG* flow;
        uint32_t* id;
        Status status;
        std::string line;
        std::string description;
    };
    // Types 0 and 4 are not accepted. Pass and block filters must come without a flow-control
    // message, and a flow-control filter must come with one. Each missing pointer is named in the
    // log, and every row fails before anything is sent.
    const Case cases[] = {
        {"type 4", 4, &mask, &pattern, nullptr, &filterID, ERR_FAILED,
         "PassThruStartMsgFilter() This is not a supported filter type!", "Unsupported filter type."},
        {"type 0", 0, &mask, &pattern, nullptr, &filterID, ERR_FAILED,
         "PassThruStartMsgFilter() This is not a supported filter type!", "Unsupported filter type."},
        {"pass filter with flow control", PASS_FILTER, &mask, &pattern, &flow, &filterID, ERR_NULL_PARAMETER,
         "pFlowControlMsg is *NOT* NULL!", "non-NULL parameter passed to API."},
        {"block filter with flow control", BLOCK_FILTER, &mask, &pattern, &flow, &filterID, ERR_NULL_PARAMETER,
         "pFlowControlMsg is *NOT* NULL!", "non-NULL parameter passed to API."},
        {"flow-control filter without", FLOW_CONTROL_FILTER, &mask, &pattern, nullptr, &filterID, ERR_NULL_PARAMETER,
         "pFlowControlMsg is NULL!", "NULL parameter passed to API."},
        {"no mask", PASS_FILTER, nullptr, &pattern, nullptr, &filterID, ERR_NULL_PARAMETER, "pMaskMsg is NULL!",
         "NULL parameter passed to API."},
        {"no pattern", PASS_FILTER, &mask, nullptr, nullptr, &filterID, ERR_NULL_PARAMETER, "pPatternMsg is NULL!",
         "NULL parameter passed to API."},
        {"no filter id", PASS_FILTER, &mask, &pattern, nullptr, nullptr, ERR_NULL_PARAMETER, "pFilterID is NULL!",
         "NULL parameter passed to API."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        J2534TestSession session(QRX_TRACE_DUMP_FILTER_MSGS);
        session.Open();
        EXPECT_EQ(session.PassThruStartMsgFilter(kTestChannelID, c.type, c.mask, c.pattern, c.flow, c.id), c.status);
        EXPECT_TRUE(session.log.Has(c.line)) << session.log.All();
        // The closing log line names the returned status as GetJ2534StatusName spells it.
        EXPECT_TRUE(session.log.Has("PassThruStartMsgFilter() returning " +
                                    WideToUtf8(QRXJ2534Class::GetJ2534StatusName(c.status)).str() + "."));
        EXPECT_EQ(WideToUtf8(session.GetLastErrorDescription().view()).str(), c.description);
        EXPECT_TRUE(session.port->written.empty());
        // The flow-control dump appears in every row, even with a null flow-control message or an
        // unsupported type, so the dump runs before the checks.
        EXPECT_TRUE(session.log.Has("Dumping flow control msg:"));
    }
}

TEST(Channels, FlowControlFilterSendsThreeFullMessages) {
    J2534TestSession session;
    session.Open(4);
    PASSTHRU_MSG mask = MakeMsg(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
    PASSTHRU_MSG pattern = MakeMsg(ISO15765, {0x00, 0x00, 0x07, 0xE8});
    PASSTHRU_MSG flow = MakeMsg(ISO15765, {0x00, 0x00, 0x07, 0xE0}, 0x40);
    // Each filter message is sent whole: a zero byte, the protocol, a zero u32, TxFlags, a zero
    // u32, data size 4, a zero u32, then the data. The flow-control message carries TxFlags 0x40.
    auto full = [](const PASSTHRU_MSG& m) {
        return Concat({{0x00}, U32Bytes(m.ProtocolID), U32Bytes(0), U32Bytes(m.TxFlags), U32Bytes(0), U32Bytes(4),
                       U32Bytes(0), MsgData(m)});
    };
    // The expected request is the channel ID and filter type, then mask, pattern and flow-control
    // message in that order. The answer is status 0 followed by filter ID 0x31.
    session.Expect(PASS_THRU_START_MSG_FILTER,
                   Concat({U32Bytes(kTestChannelID), U32Bytes(FLOW_CONTROL_FILTER), full(mask), full(pattern), full(flow)}),
                   Concat({U32Bytes(0), U32Bytes(0x31)}));
    uint32_t filterID = 0;
    ASSERT_EQ(session.PassThruStartMsgFilter(kTestChannelID, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filterID),
              STATUS_NOERROR)
        << session.log.All();
    EXPECT_EQ(filterID, 0x31u);
    EXPECT_TRUE(session.log.Has("PassThruStartMsgFilter() Successfully started message filter! FilterID = 0x00000031"));
}

// ---- Last error ----------------------------------------------------------

TEST(Channels, LastErrorComesFromTheSessionFirstThenFromTheDevice) {
    J2534TestSession session;
    session.Open();
    // Fresh session: the device is asked; its text is not kept.
    session.Expect(PASS_THRU_GET_LAST_ERROR, {}, Concat({U32Bytes(0), {'B', 'u', 's', ' ', 'o', 'f', 'f', 0, 'x'}}));
    // The description is the text up to the zero byte; the 'x' after it is left out.
    EXPECT_EQ(LastError(session), "Bus off");
    EXPECT_TRUE(session.log.Has("PassThruGetLastError() we don't have a last error description - asking device for one."));
    EXPECT_TRUE(session.GetLastErrorDescription().IsEmpty());

    // After a failure the stored description answers without the device.
    uint32_t count = 1;
    // The null message array stores "NULL parameter passed to API." as the session's description.
    EXPECT_EQ(session.PassThruReadMsgs(kTestChannelID, nullptr, &count, 0), ERR_NULL_PARAMETER);
    size_t writes = session.port->written.size();
    EXPECT_EQ(LastError(session), "NULL parameter passed to API.");
    EXPECT_EQ(LastError(session), "NULL parameter passed to API.");
    // Both reads came from the stored text: the write count did not change, so the device was not
    // asked.
    EXPECT_EQ(session.port->written.size(), writes);
    EXPECT_TRUE(session.log.Has("We already have an error description: NULL parameter passed to API."));

    // Long texts are cut to 79 characters and always terminated.
    session.SetLastErrorDescription(PString(std::string(200, 'x').c_str()));
    // Prefilled with 'z', so any byte not overwritten would show in the comparison below.
    char text[QRXJ2534Class::kLastErrorTextSize];
    std::memset(text, 'z', sizeof text);
    EXPECT_EQ(session.PassThruGetLastError(text), STATUS_NOERROR);
    EXPECT_EQ(std::string(text), std::string(79, 'x'));

    EXPECT_EQ(session.PassThruGetLastError(nullptr), ERR_NULL_PARAMETER);
    EXPECT_TRUE(session.log.Has("pErrorDescription is NULL!"));
}

// Each row gives whether Open runs, the device's answer or none, and the expected status and log
// line. A device that is not open is refused without a request.
TEST(Channels, LastErrorFromTheDeviceFailures) {
    struct Case {
        const char* what;
        bool open;
        std::optional<Bytes> answer;
        Status status;
        std::string line;
    };
    const Case cases[] = {
        {"not open", false, std::nullopt, ERR_INVALID_DEVICE_ID, "PassThruGetLastError() returning ERR_INVALID_DEVICE_ID."},
        {"status 0 without text", true, U32Bytes(0), ERR_FAILED, "PassThruGetLastError() Invalid response!"},
        {"too short", true, Bytes{0, 0}, ERR_FAILED, "PassThruGetLastError() returning ERR_FAILED."},
        {"device status", true, U32Bytes(ERR_NOT_SUPPORTED), ERR_NOT_SUPPORTED,
         "PassThruGetLastError() returning status 1 [ERR_NOT_SUPPORTED]."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        J2534TestSession session;
        if (c.open) session.Open();
        if (c.answer) session.Expect(PASS_THRU_GET_LAST_ERROR, {}, *c.answer);
        // Prefilled with "stale": every failure must leave an empty string in the buffer.
        char text[QRXJ2534Class::kLastErrorTextSize] = "stale";
        EXPECT_EQ(session.PassThruGetLastError(text), c.status);
        EXPECT_EQ(text[0], '\0');
        EXPECT_TRUE(session.log.Has(c.line)) << session.log.All();
    }
}

// ---- Dump ----------------------------------------------------------------

TEST(Channels, DumpShowsEveryFieldAndNoMoreDataThanTheStructureHolds) {
    J2534TestSession session;
    auto msg = std::make_unique<PASSTHRU_MSG>(MakeMsg(ISO15765, {0x00, 0x00, 0x07, 0xDF, 0x09, 0x02}, 0x40));
    msg->RxStatus = 0x101;
    session.DumpPassThruMsg(msg.get());
    // ProtocolID is printed in decimal and the other fields as 8-digit hex. Each data byte is
    // printed as two hex digits and a space.
    EXPECT_EQ(session.log.All(),
              "Dumping PASSTHRU_MSG:\n\tProtocolID: 6\n\tRxStatus: 0x00000101\n\tTxFlags: 0x00000040\n"
              "\tTimestamp: 0x00000000\n\tDataSize: 0x00000006\n\tExtraDataIndex: 0x00000000\n"
              "\tData: 00 00 07 DF 09 02 \n");
    session.log.lines.clear();
    // DataSize far above the array: the dump stops at PASSTHRU_MSG_DATA_SIZE bytes, 3 characters
    // each after "\tData: ".
    msg->DataSize = 9000;
    session.DumpPassThruMsg(msg.get());
    EXPECT_EQ(session.log.lines.back().size(), std::string("\tData: ").size() + 3u * PASSTHRU_MSG_DATA_SIZE);
    session.log.lines.clear();
    // A null pointer still prints the heading, followed by a NULL notice.
    session.DumpPassThruMsg(nullptr);
    EXPECT_EQ(session.log.All(), "Dumping PASSTHRU_MSG:\nPASSTHRU_MSG is NULL!\n");
}
