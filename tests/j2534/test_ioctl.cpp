// PassThruIoctl against a scripted device: the request bytes of every
// standard IOCTL, what is done with the answers, the argument checks, and
// the identifiers that are not handled.
#include <gtest/gtest.h>

#include "j2534_fixture.h"

using namespace kvbp;
using namespace j2534;

namespace {

// Converts the session's wide-character error description to UTF-8 so the tests can compare it
// with plain string literals.
std::string Description(const QRXJ2534Class& session) {
    return WideToUtf8(session.GetLastErrorDescription().view()).str();
}

// One PASS_THRU_IOCTL exchange: the request data after the target and the IOCTL identifier.
struct Exchange {
    // Bytes expected after the target and IOCTL words. This is empty for the clear IOCTLs and two
    // zero words for FAST_INIT when no messages are passed.
    Bytes requestTail;
    // Raw reply from the scripted device. Its first word is the status that PassThruIoctl hands
    // back, so U32Bytes(ERR_NOT_SUPPORTED) makes the call return ERR_NOT_SUPPORTED. A reply
    // shorter than that word is rejected with ERR_FAILED.
    Bytes answer;
};

// One table row: the call's target and IOCTL, the scripted exchanges in the order they are
// consumed, the expected return status, and the log lines to look for.
struct IoctlCase {
    const char* what;
    uint32_t target;  // channel, or device for the voltages
    uint32_t ioctl;
    std::vector<Exchange> exchanges;
    Status status;
    // Each line only has to appear somewhere in the log. Order and completeness are not checked,
    // so a row can list just the lines that matter to it.
    std::vector<std::string> lines;
};

}  // namespace

// Requests and answers whose output needs no inspection beyond the log.
TEST(Ioctl, RequestBytesOfTheSimpleIoctls) {
    // Worked length for "FAST_INIT without messages": target (4) + IOCTL (4) + two zero words (8)
    // = 16 bytes, which matches the DataLength = 16 expected in its log. The "too short" row
    // answers two bytes, less than the four-byte status word, so the handler logs "Invalid
    // response!" and returns ERR_FAILED.
    std::vector<IoctlCase> cases = {
        {"CLEAR_TX_BUFFER", kTestChannelID, CLEAR_TX_BUFFER, {{{}, U32Bytes(0)}}, STATUS_NOERROR,
         {"PassThruIoctl() IoctlID = CLEAR_TX_BUFFER",
          "PassThruIoctl_ClearTxBuffer() ChannelID = 0x0000a001 IoctlID = 0x07 pInput = 0x00000000 pOutput = 0x00000000",
          "PassThruIoctl_Clear_Common() Successfully performed IOCTL for IoctlID = 0x07!"}},
        {"CLEAR_RX_BUFFER", kTestChannelID, CLEAR_RX_BUFFER, {{{}, U32Bytes(0)}}, STATUS_NOERROR,
         {"PassThruIoctl() IoctlID = CLEAR_RX_BUFFER", "PassThruIoctl_Clear_Common() Sending PASS_THRU_IOCTL command..."}},
        {"CLEAR_PERIODIC_MSGS", kTestChannelID, CLEAR_PERIODIC_MSGS, {{{}, U32Bytes(0)}}, STATUS_NOERROR,
         {"PassThruIoctl() IoctlID = CLEAR_PERIODIC_MSGS"}},
        {"CLEAR_MSG_FILTERS", kTestChannelID, CLEAR_MSG_FILTERS, {{{}, U32Bytes(0)}}, STATUS_NOERROR,
         {"PassThruIoctl() IoctlID = CLEAR_MSG_FILTERS"}},
        {"CLEAR_FUNCT_MSG_LOOKUP_TABLE", kTestChannelID, CLEAR_FUNCT_MSG_LOOKUP_TABLE, {{{}, U32Bytes(0)}},
         STATUS_NOERROR, {"PassThruIoctl_Clear_Common() Successfully performed IOCTL for IoctlID = 0x0B!"}},
        {"clear refused by the device", kTestChannelID, CLEAR_MSG_FILTERS, {{{}, U32Bytes(ERR_NOT_SUPPORTED)}},
         ERR_NOT_SUPPORTED,
         {"PassThruIoctl_Clear_Common() failed with status 1.",
          "PassThruIoctl_Clear_Common() returning status 1 [ERR_NOT_SUPPORTED]."}},
        {"clear answered too short", kTestChannelID, CLEAR_RX_BUFFER, {{{}, Bytes{0, 0}}}, ERR_FAILED,
         {"PassThruIoctl_Clear_Common() Invalid response!"}},
        {"FAST_INIT without messages", kTestChannelID, FAST_INIT, {{Concat({U32Bytes(0), U32Bytes(0)}), U32Bytes(0)}},
         STATUS_NOERROR,
         {"PassThruIoctl_FastInit() ChannelID = 0x0000a001 IoctlID = 5 pInput = 0x00000000 pOutput = 0x00000000",
          "PassThruIoctl_FastInit() Successfully performed fast initialization!",
          "SendByteProtocolCommand() Command = 0x005D [PASS_THRU_IOCTL] DataLength = 16 ResponseTimeout = 2000"}},
        {"FAST_INIT refused", kTestChannelID, FAST_INIT, {{Concat({U32Bytes(0), U32Bytes(0)}), U32Bytes(ERR_TIMEOUT)}},
         ERR_TIMEOUT, {"PassThruIoctl_FastInit() returning status 9 [ERR_TIMEOUT]."}},
    };
    for (const IoctlCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh session per row keeps one row's queued exchanges and log lines from satisfying
        // the checks of the next.
        J2534TestSession session;
        session.Open();
        for (const Exchange& e : c.exchanges)
            session.Expect(PASS_THRU_IOCTL, Concat({U32Bytes(c.target), U32Bytes(c.ioctl), e.requestTail}), e.answer);
        // Both pointers are null because none of these IOCTLs reads input or writes output here.
        // The full log is printed on a mismatch.
        EXPECT_EQ(session.PassThruIoctl(c.target, c.ioctl, nullptr, nullptr), c.status) << session.log.All();
        // An empty chat means every scripted exchange was consumed. The write count shows no extra
        // command went out.
        EXPECT_TRUE(session.port->chat.empty());
        EXPECT_EQ(session.port->written.size(), c.exchanges.size());
        for (const std::string& line : c.lines) EXPECT_TRUE(session.log.Has(line)) << line << "\n" << session.log.All();
    }
}

TEST(Ioctl, GetConfigSendsOneCommandPerParameter) {
    J2534TestSession session;
    session.Open();
    // Parameter IDs are arbitrary. Each answer below echoes the ID and returns ID * 100 as its
    // value, so a value that lands in the wrong entry is noticed.
    SCONFIG params[3] = {{0x01, 0}, {0x0A, 0}, {0x20, 0}};
    SCONFIG_LIST list = {3, params};
    // Each parameter is requested on its own with a count of 1. The answer is status, count 1,
    // parameter ID, value. For 0x20 the value is 0x20 * 100 = 3200, which must end up in
    // params[2].Value.
    for (const SCONFIG& p : params)
        session.Expect(PASS_THRU_IOCTL, Concat({U32Bytes(kTestChannelID), U32Bytes(GET_CONFIG), U32Bytes(1), U32Bytes(p.Parameter)}),
                       Concat({U32Bytes(0), U32Bytes(1), U32Bytes(p.Parameter), U32Bytes(p.Parameter * 100)}));
    ASSERT_EQ(session.PassThruIoctl(kTestChannelID, GET_CONFIG, &list, nullptr), STATUS_NOERROR) << session.log.All();
    EXPECT_EQ(params[0].Value, 100u);
    EXPECT_EQ(params[1].Value, 1000u);
    EXPECT_EQ(params[2].Value, 3200u);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_GetConfig() Successfully retrieved 3 configuration parameters!"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_GetConfig() SCONFIG[2].Value = 3200"));
}

TEST(Ioctl, GetConfigStopsAtAWrongParameterCountWithEarlierEntriesFilled) {
    J2534TestSession session;
    session.Open();
    // Every value starts at 7 so the test can tell which entries the handler overwrote before it
    // stopped.
    SCONFIG params[3] = {{0x01, 7}, {0x0A, 7}, {0x20, 7}};
    SCONFIG_LIST list = {3, params};
    // The literal 1 after the channel is GET_CONFIG's identifier (the name table below maps 0x01
    // to GET_CONFIG).
    session.Expect(PASS_THRU_IOCTL, Concat({U32Bytes(kTestChannelID), U32Bytes(1), U32Bytes(1), U32Bytes(0x01)}),
                   Concat({U32Bytes(0), U32Bytes(1), U32Bytes(0x01), U32Bytes(500000)}));
    // The count in this answer is 2 instead of 1. The handler rejects it after params[0] has
    // already taken 500000, leaves params[1] at 7, and never requests the third parameter, hence
    // two writes.
    session.Expect(PASS_THRU_IOCTL, Concat({U32Bytes(kTestChannelID), U32Bytes(1), U32Bytes(1), U32Bytes(0x0A)}),
                   Concat({U32Bytes(0), U32Bytes(2), U32Bytes(0x0A), U32Bytes(1)}));
    EXPECT_EQ(session.PassThruIoctl(kTestChannelID, GET_CONFIG, &list, nullptr), ERR_FAILED);
    EXPECT_EQ(params[0].Value, 500000u);
    EXPECT_EQ(params[1].Value, 7u);
    EXPECT_EQ(session.port->written.size(), 2u);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_GetConfig() Invalid parameter count!"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_GetConfig() returning ERR_FAILED."));
    EXPECT_EQ(Description(session), "Invalid response from device.");

    // An answer that stops before the value is invalid too.
    session.Expect(PASS_THRU_IOCTL, {}, Concat({U32Bytes(0), U32Bytes(1), U32Bytes(0x01)}));
    // Clearing the queued request leaves only the answer under test. The request layout was
    // already checked above.
    session.port->chat.back().request.clear();
    // Only one parameter is requested. Its answer holds status, count and ID but stops before the
    // value, 12 bytes instead of 16.
    list.NumOfParams = 1;
    EXPECT_EQ(session.PassThruIoctl(kTestChannelID, GET_CONFIG, &list, nullptr), ERR_FAILED);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_GetConfig() Invalid response!"));
}

TEST(Ioctl, SetConfig) {
    J2534TestSession session;
    session.Open();
    SCONFIG params[2] = {{0x03, 8}, {0x1E, 0x40}};
    SCONFIG_LIST list = {2, params};
    // SET_CONFIG also goes one parameter per command: count 1, ID, value. It expects an 8-byte
    // answer of status and count 1.
    session.Expect(PASS_THRU_IOCTL,
                   Concat({U32Bytes(kTestChannelID), U32Bytes(SET_CONFIG), U32Bytes(1), U32Bytes(0x03), U32Bytes(8)}),
                   Concat({U32Bytes(0), U32Bytes(1)}));
    session.Expect(PASS_THRU_IOCTL,
                   Concat({U32Bytes(kTestChannelID), U32Bytes(SET_CONFIG), U32Bytes(1), U32Bytes(0x1E), U32Bytes(0x40)}),
                   Concat({U32Bytes(0), U32Bytes(1)}));
    EXPECT_EQ(session.PassThruIoctl(kTestChannelID, SET_CONFIG, &list, nullptr), STATUS_NOERROR) << session.log.All();
    EXPECT_TRUE(session.log.Has("PassThruIoctl_SetConfig() Successfully set 2 configuration parameters!"));

    // An empty list succeeds without contacting the device.
    SCONFIG_LIST empty = {0, nullptr};
    // Write count before the empty list, so the test can show that no command is sent for zero
    // entries.
    size_t writes = session.port->written.size();
    EXPECT_EQ(session.PassThruIoctl(kTestChannelID, SET_CONFIG, &empty, nullptr), STATUS_NOERROR);
    EXPECT_EQ(session.port->written.size(), writes);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_SetConfig() Successfully set 0 configuration parameters!"));

    // A list that claims entries but has no array is refused, not dereferenced.
    SCONFIG_LIST broken = {2, nullptr};
    EXPECT_EQ(session.PassThruIoctl(kTestChannelID, SET_CONFIG, &broken, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(session.PassThruIoctl(kTestChannelID, GET_CONFIG, &broken, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(session.PassThruIoctl(kTestChannelID, SET_CONFIG, nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_TRUE(session.log.Has("pInput is NULL!"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_SetConfig() returning ERR_NULL_PARAMETER."));
}

TEST(Ioctl, Voltages) {
    struct Case {
        uint32_t ioctl;
        const char* done;
    };
    const Case cases[] = {
        {READ_VBATT, "PassThruIoctl_ReadVBatt() Successfully read vehicle battery voltage! Voltage = 12.3 V"},
        {READ_PROG_VOLTAGE, "PassThruIoctl_ReadProgVoltage() Successfully read programming voltage! Voltage = 12.3 V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ioctl);
        J2534TestSession session;
        session.Open();
        // The voltage request carries no data after the target and IOCTL. The answer is status
        // followed by the reading, which is copied to pOutput unchanged as 12345.
        session.Expect(PASS_THRU_IOCTL, Concat({U32Bytes(kTestDeviceID), U32Bytes(c.ioctl)}),
                       Concat({U32Bytes(0), U32Bytes(12345)}));
        // The log for 12345 shows "12.3 V", so the reading is reported in volts with one decimal.
        uint32_t millivolts = 0;
        // The target is the device, not a channel.
        EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, c.ioctl, nullptr, &millivolts), STATUS_NOERROR)
            << session.log.All();
        EXPECT_EQ(millivolts, 12345u);
        EXPECT_TRUE(session.log.Has(c.done));

        // Any target other than the open device is refused with a device mismatch before anything
        // is sent.
        EXPECT_EQ(session.PassThruIoctl(kTestDeviceID + 1, c.ioctl, nullptr, &millivolts), ERR_INVALID_DEVICE_ID);
        EXPECT_EQ(Description(session), "Device ID mismatch.");
        EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, c.ioctl, nullptr, nullptr), ERR_NULL_PARAMETER);
        EXPECT_TRUE(session.log.Has("pOutput is NULL!"));
        // Only the first, successful call wrote to the port. The mismatch and null-output calls
        // stopped early.
        EXPECT_EQ(session.port->written.size(), 1u);
    }
}

TEST(Ioctl, FiveBaudInit) {
    J2534TestSession session;
    session.Open();
    uint8_t address = 0x33;
    SBYTE_ARRAY input = {1, &address};
    // The third byte stays 0xEE unless something writes past the two key words.
    uint8_t keyWords[3] = {0, 0, 0xEE};
    SBYTE_ARRAY output = {1, keyWords};
    // Request data is target, IOCTL and the one address byte, 9 bytes in all as the log line
    // shows. Its response timeout is 25000, against 2000 for FAST_INIT.
    session.Expect(PASS_THRU_IOCTL, Concat({U32Bytes(kTestChannelID), U32Bytes(FIVE_BAUD_INIT), {0x33}}),
                   Concat({U32Bytes(0), {0x08, 0x94}}));
    ASSERT_EQ(session.PassThruIoctl(kTestChannelID, FIVE_BAUD_INIT, &input, &output), STATUS_NOERROR)
        << session.log.All();
    // One byte of output: only the first key word.
    EXPECT_EQ(keyWords[0], 0x08);
    // The device returned two key words, but NumOfBytes limits the copy to one. Both are still
    // logged.
    EXPECT_EQ(keyWords[1], 0x00);
    EXPECT_TRUE(session.log.Has(
        "PassThruIoctl_FiveBaudInit() Successfully performed slow initialization! KeyWord1 = 0x08 KeyWord2 = 0x94"));
    EXPECT_TRUE(session.log.Has(
        "SendByteProtocolCommand() Command = 0x005D [PASS_THRU_IOCTL] DataLength = 9 ResponseTimeout = 25000"));

    // With room for two bytes the second key word is copied as well, and keyWords[2] stays 0xEE.
    output.NumOfBytes = 2;
    session.Expect(PASS_THRU_IOCTL, Concat({U32Bytes(kTestChannelID), U32Bytes(FIVE_BAUD_INIT), {0x33}}),
                   Concat({U32Bytes(0), {0x08, 0x94}}));
    ASSERT_EQ(session.PassThruIoctl(kTestChannelID, FIVE_BAUD_INIT, &input, &output), STATUS_NOERROR);
    EXPECT_EQ(keyWords[1], 0x94);
    EXPECT_EQ(keyWords[2], 0xEE);

    // Argument checks, before the device is contacted.
    struct Check {
        uint32_t inBytes;
        bool inPointer;
        uint32_t outBytes;
        bool outPointer;
        Status status;
        std::string line;
        std::string description;
    };
    // Each row breaks one field of otherwise valid arrays: input count 2, null input pointer,
    // output count 3, and a null output pointer with a non-zero count. Each expects its own
    // status, log line and error description.
    const Check checks[] = {
        {2, true, 2, true, ERR_INVALID_IOCTL_VALUE, "pInputByteArray->NumOfBytes is not 1!", "Invalid IOCTL input value."},
        {1, false, 2, true, ERR_NULL_PARAMETER, "pInputByteArray->BytePtr is NULL!", "NULL parameter passed to API."},
        {1, true, 3, true, ERR_INVALID_IOCTL_VALUE, "pOutputByteArray->NumOfBytes is greater than 2!",
         "Invalid IOCTL output value."},
        {1, true, 1, false, ERR_NULL_PARAMETER, "pOutputByteArray->BytePtr is NULL (and NumOfBytes is non-zero)!",
         "NULL parameter passed to API."},
    };
    size_t writes = session.port->written.size();
    for (const Check& c : checks) {
        SCOPED_TRACE(c.line);
        SBYTE_ARRAY in = {c.inBytes, c.inPointer ? &address : nullptr};
        SBYTE_ARRAY out = {c.outBytes, c.outPointer ? keyWords : nullptr};
        EXPECT_EQ(session.PassThruIoctl(kTestChannelID, FIVE_BAUD_INIT, &in, &out), c.status);
        EXPECT_TRUE(session.log.Has(c.line));
        EXPECT_EQ(Description(session), c.description);
    }
    // A null pOutput is refused as a whole with a combined message before any array field is
    // looked at.
    EXPECT_EQ(session.PassThruIoctl(kTestChannelID, FIVE_BAUD_INIT, &input, nullptr), ERR_NULL_PARAMETER);
    EXPECT_TRUE(session.log.Has("pInput or pOutput is NULL!"));
    // None of the rejected calls wrote to the port.
    EXPECT_EQ(session.port->written.size(), writes);

    // Key words missing from the answer.
    session.Expect(PASS_THRU_IOCTL, {}, Concat({U32Bytes(0), {0x08}}));
    session.port->chat.back().request.clear();
    EXPECT_EQ(session.PassThruIoctl(kTestChannelID, FIVE_BAUD_INIT, &input, &output), ERR_FAILED);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_FiveBaudInit() Invalid response!"));
}

TEST(Ioctl, FastInitWithMessages) {
    // Built with the dump flag, which the later checks show enables the "Dumping initialization
    // message" and response dump lines.
    J2534TestSession session(QRX_TRACE_DUMP_FAST_INIT_MSGS);
    session.Open();
    PASSTHRU_MSG request = MakeMsg(ISO14230, {0xC1, 0x33, 0xF1, 0x81, 0x66});
    PASSTHRU_MSG response;
    std::memset(&response, 0, sizeof response);
    // The message is flattened as one zero byte, the protocol ID, three zero words, the data
    // length 5, one more zero word, then the five data bytes.
    Bytes flattenedRequest = Concat({{0x00}, U32Bytes(ISO14230), U32Bytes(0), U32Bytes(0), U32Bytes(0), U32Bytes(5),
                                     U32Bytes(0), MsgData(request)});
    Bytes received = {0x04, 0x04, 0x00, 0x20, 0x03, 0x03, 0x83, 0xF1, 0x10};
    // With a message passed in, the two words before it are 1 and 1, where the no-message case
    // sends two zero words.
    session.Expect(PASS_THRU_IOCTL,
                   Concat({U32Bytes(kTestChannelID), U32Bytes(FAST_INIT), U32Bytes(1), U32Bytes(1), flattenedRequest}),
                   Concat({U32Bytes(0), U32Bytes(1), received}));
    ASSERT_EQ(session.PassThruIoctl(kTestChannelID, FAST_INIT, &request, &response), STATUS_NOERROR)
        << session.log.All();
    // The answer's second word gives one message. From its bytes the test checks the decoded
    // protocol, the timestamp 0x20 and the three trailing data bytes 83 F1 10.
    EXPECT_EQ(response.ProtocolID, static_cast<uint32_t>(ISO14230));
    EXPECT_EQ(response.Timestamp, 0x20u);
    EXPECT_EQ(HexText(MsgData(response)), "83 F1 10 ");
    EXPECT_TRUE(session.log.Has("Dumping initialization message:"));
    EXPECT_TRUE(session.log.Has("Got FAST_INIT response message:"));

    struct Case {
        const char* what;
        Bytes answer;
        std::string line;
        std::string description;
    };
    // Three ways the answer can go wrong, each with its own log line and description: a message
    // count of 2, no count after the status, and a message cut off after three bytes.
    const Case cases[] = {
        {"two messages", Concat({U32Bytes(0), U32Bytes(2), received}), "PassThruIoctl_FastInit() Invalid response count!",
         "Invalid init response count."},
        {"no count", U32Bytes(0), "PassThruIoctl_FastInit() Invalid response!", "Invalid response from device."},
        {"message cut", Concat({U32Bytes(0), U32Bytes(1), {0x04, 0x04, 0x00}}),
         "PassThruIoctl_FastInit() Invalid message response!", "Invalid message response from device."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session.Expect(PASS_THRU_IOCTL, {}, c.answer);
        session.port->chat.back().request.clear();
        // pInput is null here, which the handler accepts. Only the answer is scripted, so only the
        // response parsing is exercised.
        EXPECT_EQ(session.PassThruIoctl(kTestChannelID, FAST_INIT, nullptr, &response), ERR_FAILED);
        EXPECT_TRUE(session.log.Has(c.line)) << session.log.All();
        EXPECT_EQ(Description(session), c.description);
    }
}

TEST(Ioctl, FunctionalLookupTable) {
    struct Case {
        uint32_t ioctl;
        const char* listing;
        const char* done;
    };
    const Case cases[] = {
        {ADD_TO_FUNCT_MSG_LOOKUP_TABLE, "Adding 2 functional addresses:",
         "PassThruIoctl_AddToFunctMsgLookupTable() Successfully added 2 addresses to the functional message lookup table!"},
        {DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, "Deleting 2 functional addresses:",
         "PassThruIoctl_DeleteFromFunctMsgLookupTable() Successfully deleted 2 addresses from the functional message lookup table!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ioctl);
        J2534TestSession session;
        session.Open();
        uint8_t addresses[2] = {0x6A, 0x6B};
        SBYTE_ARRAY input = {2, addresses};
        // 14 bytes of request data.
        session.Expect(PASS_THRU_IOCTL, Concat({U32Bytes(kTestChannelID), U32Bytes(c.ioctl), U32Bytes(2), {0x6A, 0x6B}}),
                       U32Bytes(0));
        EXPECT_EQ(session.PassThruIoctl(kTestChannelID, c.ioctl, &input, nullptr), STATUS_NOERROR) << session.log.All();
        // The first write is 28 bytes: the 14 of request data plus 14 more that the test expects
        // to surround them.
        EXPECT_EQ(session.port->written[0].size(), 14u + 14u);
        EXPECT_TRUE(session.log.Has(c.listing));
        // Each address is logged with its index. Index 1 is the second byte, 0x6B.
        EXPECT_TRUE(session.log.Has("Address 1: 0x6B"));
        EXPECT_TRUE(session.log.Has(c.done));

        // A zero count is an invalid value even with a valid pointer. A non-zero count with a null
        // pointer, or a null array, is a null-parameter error instead.
        SBYTE_ARRAY none = {0, addresses};
        EXPECT_EQ(session.PassThruIoctl(kTestChannelID, c.ioctl, &none, nullptr), ERR_INVALID_IOCTL_VALUE);
        EXPECT_TRUE(session.log.Has("pInputByteArray->NumOfBytes is zero!"));
        EXPECT_EQ(Description(session), "Invalid IOCTL input value.");
        SBYTE_ARRAY noPointer = {2, nullptr};
        EXPECT_EQ(session.PassThruIoctl(kTestChannelID, c.ioctl, &noPointer, nullptr), ERR_NULL_PARAMETER);
        EXPECT_EQ(session.PassThruIoctl(kTestChannelID, c.ioctl, nullptr, nullptr), ERR_NULL_PARAMETER);
        // Only the first, valid call wrote. All three rejected calls stopped before contacting the
        // device.
        EXPECT_EQ(session.port->written.size(), 1u);
    }
}

TEST(Ioctl, SessionAndChannelChecksComeFirst) {
    struct Case {
        uint32_t ioctl;
        const char* handler;
    };
    const Case cases[] = {
        {GET_CONFIG, "PassThruIoctl_GetConfig"},       {SET_CONFIG, "PassThruIoctl_SetConfig"},
        {FIVE_BAUD_INIT, "PassThruIoctl_FiveBaudInit"}, {FAST_INIT, "PassThruIoctl_FastInit"},
        {CLEAR_TX_BUFFER, "PassThruIoctl_Clear_Common"}, {ADD_TO_FUNCT_MSG_LOOKUP_TABLE, "PassThruIoctl_AddToFunctMsgLookupTable"},
        {READ_VBATT, "PassThruIoctl_ReadVBatt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        // The session is never opened, yet the message comes from each IOCTL's own handler.
        // Dispatch to the handler therefore happens before the open-device check.
        J2534TestSession closed;
        EXPECT_EQ(closed.PassThruIoctl(kTestChannelID, c.ioctl, nullptr, nullptr), ERR_INVALID_DEVICE_ID);
        EXPECT_TRUE(closed.log.Has(std::string(c.handler) + "() returning ERR_INVALID_DEVICE_ID."));
        EXPECT_EQ(Description(closed), "Device is not open.");
        // READ_VBATT targets the device, not a channel, so it has no channel check to test.
        if (c.ioctl == READ_VBATT) continue;
        J2534TestSession open;
        open.Open();
        // 0x5555 is not an open channel. Even with null arguments, which GET_CONFIG and the others
        // would otherwise refuse, the result is ERR_INVALID_CHANNEL_ID, so the channel check comes
        // before the argument checks.
        EXPECT_EQ(open.PassThruIoctl(0x5555, c.ioctl, nullptr, nullptr), ERR_INVALID_CHANNEL_ID);
        EXPECT_TRUE(open.log.Has(std::string(c.handler) + "() returning ERR_INVALID_CHANNEL_ID."));
        EXPECT_TRUE(open.port->written.empty());
    }
}

TEST(Ioctl, UnknownIdentifiersAndVendorIdentifiersWithoutHandlers) {
    // Several IDs sit right next to named vendor ranges, for example 0xF0AB0000 before 0xF0AB0001,
    // 0xF0AB0028 after 0xF0AB0027, 0xF0AB004F before 0xF0AB0050 and 0xF0AB0054 after 0xF0AB0053.
    // They check that the name lookup ends exactly at each range boundary.
    const uint32_t unknown[] = {0x00, 0x06, 0x0F, 0x10, 0xF0AB0000, 0xF0AB0011, 0xF0AB001F, 0xF0AB0028,
                                0xF0AB004F, 0xF0AB0054, 0xF0AC0001, 0xFFFFFFFF};
    for (uint32_t id : unknown) {
        SCOPED_TRACE(id);
        EXPECT_EQ(QRXJ2534Class::GetIoctlName(id), nullptr);
        J2534TestSession session;
        session.Open();
        // Unnamed IDs are rejected by PassThruIoctl itself, not by a handler, and nothing is
        // written to the port.
        EXPECT_EQ(session.PassThruIoctl(kTestChannelID, id, nullptr, nullptr), ERR_INVALID_IOCTL_ID);
        EXPECT_TRUE(session.log.Has("Unknown IoctlID!"));
        EXPECT_TRUE(session.log.Has("PassThruIoctl() returning ERR_INVALID_IOCTL_ID."));
        EXPECT_EQ(Description(session), "Unknown IOCTL.");
        EXPECT_TRUE(session.port->written.empty());
    }
    // Every vendor identifier has its name.
    struct Named {
        uint32_t id;
        const char* name;
    };
    // Standard and vendor IDs at the edges of each named range must map to their exact names.
    const Named named[] = {
        {0x01, "GET_CONFIG"},
        {0x0E, "READ_PROG_VOLTAGE"},
        {0xF0AB0001, "QRX_IOCTL_GET_DEVICE_INFO"},
        {0xF0AB0010, "KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS"},
        {0xF0AB0020, "KV_IOCTL_FLEETLOGGER_GET_PID_COUNT"},
        {0xF0AB0027, "KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING"},
        {0xF0AB0050, "KV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND"},
        {0xF0AB0053, "KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND"},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.name);
        ASSERT_NE(QRXJ2534Class::GetIoctlName(n.id), nullptr);
        EXPECT_EQ(WideToUtf8(QRXJ2534Class::GetIoctlName(n.id)).str(), n.name);
    }
    // The fleet-logger identifiers reach their handlers.
    J2534TestSession session;
    session.Open();
    // The channel ID is passed as the target, and the fleet-logger handler compares it with the
    // device ID. The mismatch is reported from that handler, so the ID was dispatched by name, and
    // nothing is sent.
    EXPECT_EQ(session.PassThruIoctl(kTestChannelID, 0xF0AB0020, nullptr, nullptr), ERR_INVALID_DEVICE_ID);
    EXPECT_TRUE(session.log.Has("PassThruIoctl() IoctlID = KV_IOCTL_FLEETLOGGER_GET_PID_COUNT"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_FleetLogger_GetPidCount() Device ID mismatch!"));
    EXPECT_TRUE(session.port->written.empty());
}
