// What an application can get wrong: every call answers with its J2534
// error and leaves a last-error text; nothing crashes, nothing hangs.
#include <functional>

#include "tests/j2534api/j2534api_fixture.h"

namespace {

// Handles of an open device and channel, and of ones that were closed.
struct Handles {
    unsigned long device, channel, closedDevice, closedChannel;
};

struct BadCall {
    const char* what;
    long expected;
    std::function<long(const Handles&)> call;
};

// ORing this into a value sets only bit 32, so the low 32 bits still hold a valid handle or value
// and only the upper part makes it bad; for example kWide | 1 has low 32 bits equal to 1.
constexpr unsigned long kWide = 1UL << 32;  // the lowest value 32 bits cannot hold

// A well-formed ISO 15765 request built wherever a case needs a message, so the only flaw in each
// case is the one it names.
PASSTHRU_MSG Request() { return CanMessage(ISO15765, 0x7E0, {0x3E, 0x00}); }

// The table is a function-local static, built on first use and shared by later calls; its lambdas
// capture nothing and take the handles when run, so it can exist before any device is opened.
const std::vector<BadCall>& BadCalls() {
    static const std::vector<BadCall> calls = {
        // Null pointers.
        {"open without pDeviceID", ERR_NULL_PARAMETER,
         [](const Handles&) { return PassThruOpen(const_cast<char*>("simulate"), nullptr); }},
        {"connect without pChannelID", ERR_NULL_PARAMETER,
         [](const Handles& h) { return PassThruConnect(h.device, ISO15765, 0, kObdBaud, nullptr); }},
        {"read without pNumMsgs", ERR_NULL_PARAMETER,
         [](const Handles& h) {
             // m is left unfilled; the case expects the null pNumMsgs to be refused before the
             // message is looked at.
             PASSTHRU_MSG m;
             return PassThruReadMsgs(h.channel, &m, nullptr, 0);
         }},
        {"read without pMsg", ERR_NULL_PARAMETER,
         [](const Handles& h) {
             unsigned long n = 1;
             return PassThruReadMsgs(h.channel, nullptr, &n, 0);
         }},
        {"write without pMsg", ERR_NULL_PARAMETER,
         [](const Handles& h) {
             unsigned long n = 1;
             return PassThruWriteMsgs(h.channel, nullptr, &n, 0);
         }},
        {"filter without mask", ERR_NULL_PARAMETER,
         [](const Handles& h) {
             PASSTHRU_MSG m = Request();
             unsigned long id = 0;
             // Only the mask is missing: pattern and pFilterID are given, and a pass filter takes
             // no flow-control message, so its null pointer is allowed.
             return PassThruStartMsgFilter(h.channel, PASS_FILTER, nullptr, &m, nullptr, &id);
         }},
        {"filter without pFilterID", ERR_NULL_PARAMETER,
         [](const Handles& h) {
             PASSTHRU_MSG m = Request();
             // Mask and pattern are both given, so the null pFilterID is the only missing pointer
             // this case expects to be reported.
             return PassThruStartMsgFilter(h.channel, PASS_FILTER, &m, &m, nullptr, nullptr);
         }},
        {"periodic without pMsgID", ERR_NULL_PARAMETER,
         [](const Handles& h) {
             PASSTHRU_MSG m = Request();
             return PassThruStartPeriodicMsg(h.channel, &m, nullptr, 100);
         }},
        {"version without buffers", ERR_NULL_PARAMETER,
         [](const Handles& h) { return PassThruReadVersion(h.device, nullptr, nullptr, nullptr); }},
        {"last error without buffer", ERR_NULL_PARAMETER, [](const Handles&) { return PassThruGetLastError(nullptr); }},
        {"GET_CONFIG without list", ERR_NULL_PARAMETER,
         [](const Handles& h) { return PassThruIoctl(h.channel, GET_CONFIG, nullptr, nullptr); }},
        {"READ_VBATT without output", ERR_NULL_PARAMETER,
         [](const Handles& h) { return PassThruIoctl(h.device, READ_VBATT, nullptr, nullptr); }},

        // Unknown handles, and handles of the wrong kind.
        {"connect to an unknown device", ERR_INVALID_DEVICE_ID,
         [](const Handles&) {
             unsigned long c = 0;
             // The id fits in 32 bits, so this case differs from the "beyond 32 bits" ones and
             // tests only that the device is unknown.
             return PassThruConnect(0x7FFFFFF0, ISO15765, 0, kObdBaud, &c);
         }},
        {"connect with a channel id", ERR_INVALID_DEVICE_ID,
         [](const Handles& h) {
             unsigned long c = 0;
             // A live channel handle given where a device handle is due must not be taken as a
             // device.
             return PassThruConnect(h.channel, ISO15765, 0, kObdBaud, &c);
         }},
        {"disconnect a device id", ERR_INVALID_CHANNEL_ID,
         [](const Handles& h) { return PassThruDisconnect(h.device); }},
        {"CLEAR_RX_BUFFER on a device id", ERR_INVALID_CHANNEL_ID,
         [](const Handles& h) { return PassThruIoctl(h.device, CLEAR_RX_BUFFER, nullptr, nullptr); }},
        {"stop an unknown filter", ERR_INVALID_FILTER_ID,
         [](const Handles& h) { return PassThruStopMsgFilter(h.channel, 0x7FFFFFF1); }},
        {"stop a filter id beyond 32 bits", ERR_INVALID_FILTER_ID,
         [](const Handles& h) { return PassThruStopMsgFilter(h.channel, kWide | 1); }},
        {"stop an unknown periodic message", ERR_INVALID_MSG_ID,
         [](const Handles& h) { return PassThruStopPeriodicMsg(h.channel, 0x7FFFFFF2); }},
        {"device id beyond 32 bits", ERR_INVALID_DEVICE_ID,
         [](const Handles& h) { return PassThruClose(kWide | h.device); }},

        // Values that do not fit the device's 32 bits.
        {"protocol id beyond 32 bits", ERR_INVALID_PROTOCOL_ID,
         [](const Handles& h) {
             unsigned long c = 0;
             return PassThruConnect(h.device, kWide | ISO15765, 0, kObdBaud, &c);
         }},
        {"baud rate beyond 32 bits", ERR_INVALID_BAUDRATE,
         [](const Handles& h) {
             unsigned long c = 0;
             return PassThruConnect(h.device, ISO15765, 0, kWide | kObdBaud, &c);
         }},
        {"flags beyond 32 bits", ERR_INVALID_FLAGS,
         [](const Handles& h) {
             unsigned long c = 0;
             return PassThruConnect(h.device, ISO15765, kWide, kObdBaud, &c);
         }},
        {"DataSize over 4128", ERR_INVALID_MSG,
         [](const Handles& h) {
             PASSTHRU_MSG m = Request();
             // One byte more than the message's data array holds, which the case label gives as
             // 4128.
             m.DataSize = KVJ2534_MSG_DATA_SIZE + 1;
             unsigned long n = 1;
             return PassThruWriteMsgs(h.channel, &m, &n, 0);
         }},
        {"a huge DataSize", ERR_INVALID_MSG,
         [](const Handles& h) {
             PASSTHRU_MSG m = Request();
             // All bits set: far past the data array and also wider than 32 bits.
             m.DataSize = ~0UL;
             unsigned long n = 1;
             return PassThruWriteMsgs(h.channel, &m, &n, 0);
         }},
        {"TxFlags beyond 32 bits", ERR_INVALID_MSG,
         [](const Handles& h) {
             PASSTHRU_MSG m = Request();
             // The request's own flags stay in the low bits; only bit 32 is added.
             m.TxFlags |= kWide;
             unsigned long n = 1;
             return PassThruWriteMsgs(h.channel, &m, &n, 0);
         }},
        {"a wild message count", ERR_EXCEEDED_LIMIT,
         [](const Handles& h) {
             PASSTHRU_MSG m = Request();
             // One real message, but a count of all bits set: the call must answer
             // ERR_EXCEEDED_LIMIT rather than walk past m.
             unsigned long n = ~0UL;
             return PassThruWriteMsgs(h.channel, &m, &n, 0);
         }},
        {"a time-out beyond 32 bits", ERR_FAILED,
         [](const Handles& h) {
             PASSTHRU_MSG m;
             unsigned long n = 1;
             // A read whose time-out does not fit 32 bits must fail at once with ERR_FAILED
             // instead of waiting.
             return PassThruReadMsgs(h.channel, &m, &n, kWide);
         }},
        {"an IOCTL id beyond 32 bits", ERR_INVALID_IOCTL_ID,
         [](const Handles& h) { return PassThruIoctl(h.channel, kWide | CLEAR_RX_BUFFER, nullptr, nullptr); }},
        {"an unknown IOCTL", ERR_INVALID_IOCTL_ID,
         [](const Handles& h) { return PassThruIoctl(h.channel, 0x06, nullptr, nullptr); }},
        {"a filter type beyond 32 bits", ERR_FAILED,
         [](const Handles& h) {
             PASSTHRU_MSG m = Request();
             unsigned long id = 0;
             // A filter type wider than 32 bits is refused with ERR_FAILED; the message and id
             // pointers are all valid.
             return PassThruStartMsgFilter(h.channel, kWide | PASS_FILTER, &m, &m, nullptr, &id);
         }},
        {"SET_CONFIG value beyond 32 bits", ERR_INVALID_IOCTL_VALUE,
         [](const Handles& h) {
             // The parameter is valid and only its value is too wide.
             SCONFIG config = {LOOPBACK, kWide};
             SCONFIG_LIST list = {1, &config};
             return PassThruIoctl(h.channel, SET_CONFIG, &list, nullptr);
         }},
        {"a wild NumOfParams", ERR_INVALID_IOCTL_VALUE,
         [](const Handles& h) {
             SCONFIG config = {LOOPBACK, 1};
             // The list claims every possible entry but points at a single one.
             SCONFIG_LIST list = {~0UL, &config};
             return PassThruIoctl(h.channel, SET_CONFIG, &list, nullptr);
         }},
        {"an SBYTE_ARRAY count beyond 32 bits", ERR_INVALID_IOCTL_VALUE,
         [](const Handles& h) {
             unsigned char bytes[1] = {0x6B};
             // One byte is present, but the count has bit 32 set as well as 1.
             SBYTE_ARRAY array = {kWide | 1, bytes};
             return PassThruIoctl(h.channel, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &array, nullptr);
         }},
        {"periodic interval 4 ms", ERR_INVALID_TIME_INTERVAL,
         [](const Handles& h) {
             PASSTHRU_MSG m = Request();
             unsigned long id = 0;
             // 4 ms is just below the range; the periodic tests elsewhere in this document start
             // messages at 5 and 65535 ms.
             return PassThruStartPeriodicMsg(h.channel, &m, &id, 4);
         }},
        {"periodic interval 65536 ms", ERR_INVALID_TIME_INTERVAL,
         [](const Handles& h) {
             PASSTHRU_MSG m = Request();
             unsigned long id = 0;
             return PassThruStartPeriodicMsg(h.channel, &m, &id, 65536);
         }},
        {"programming voltage", ERR_NOT_SUPPORTED,
         [](const Handles& h) { return PassThruSetProgrammingVoltage(h.device, 12, 18000); }},

        // After close.
        {"close twice", ERR_INVALID_DEVICE_ID, [](const Handles& h) { return PassThruClose(h.closedDevice); }},
        {"connect after close", ERR_INVALID_DEVICE_ID,
         [](const Handles& h) {
             unsigned long c = 0;
             // Connecting on a closed device is refused as an unknown device, just as for an id
             // that never existed.
             return PassThruConnect(h.closedDevice, ISO15765, 0, kObdBaud, &c);
         }},
        {"read after close", ERR_INVALID_CHANNEL_ID,
         [](const Handles& h) {
             PASSTHRU_MSG m;
             unsigned long n = 1;
             // Closing the device also invalidated its channel, although the channel was never
             // disconnected.
             return PassThruReadMsgs(h.closedChannel, &m, &n, 0);
         }},
        {"IOCTL after close", ERR_INVALID_CHANNEL_ID,
         [](const Handles& h) { return PassThruIoctl(h.closedChannel, CLEAR_RX_BUFFER, nullptr, nullptr); }},
        {"READ_VBATT after close", ERR_INVALID_DEVICE_ID,
         [](const Handles& h) {
             unsigned long mv = 0;
             // READ_VBATT is a device-level IOCTL, so a closed device gives a device-id error, not
             // a channel-id error.
             return PassThruIoctl(h.closedDevice, READ_VBATT, nullptr, &mv);
         }},
        {"version after close", ERR_INVALID_DEVICE_ID,
         [](const Handles& h) {
             char a[KVJ2534_TEXT_SIZE], b[KVJ2534_TEXT_SIZE], c[KVJ2534_TEXT_SIZE];
             // The buffers are real, so only the closed handle can cause the error.
             return PassThruReadVersion(h.closedDevice, a, b, c);
         }},
    };
    return calls;
}

// Each case is checked for its status, for a changed last-error text and for a non-empty text; at
// the end the live device must still answer.
TEST_F(J2534ApiTest, BadCallsGiveTheirErrorAndATextAndChangeNothing) {
    Handles h{};
    h.closedDevice = OpenDevice();
    // The channel is opened before its device is closed, so closedChannel is a handle that once
    // existed.
    h.closedChannel = ConnectIso15765(h.closedDevice);
    ASSERT_J2534(PassThruClose(h.closedDevice), STATUS_NOERROR);
    h.device = OpenDevice();
    h.channel = ConnectIso15765(h.device);
    // Without this filter the VIN request at the end would get no answer through the live channel.
    FlowControlFilter(h.channel, 0x7E8, 0x7E0);

    for (const BadCall& c : BadCalls()) {
        SCOPED_TRACE(c.what);
        // A known text first, so the case must replace it with its own.
        PassThruStopMsgFilter(h.channel, 0x7FFFFFF9);
        const std::string before = LastError();
        EXPECT_EQ(c.call(h), c.expected);
        // For ERR_INVALID_FILTER_ID cases the priming call fails in the same way, so an unchanged
        // text proves nothing; the GetLastError case has no buffer to report into. Both still must
        // leave a non-empty text.
        if (c.expected != ERR_INVALID_FILTER_ID && std::string(c.what) != "last error without buffer") {
            EXPECT_NE(LastError(), before);
        }
        EXPECT_FALSE(LastError().empty());
    }
    // None of them disturbed the device: it still answers.
    EXPECT_EQ(RequestVin(h.channel), kSimulatedVin);
}

// Refused writes and reads must report zero messages, and unusable device names must fail with a
// text that says why.
TEST_F(J2534ApiTest, CountsAreZeroAfterRefusedCallsAndNamesAreChecked) {
    const unsigned long device = OpenDevice();
    const unsigned long channel = ConnectIso15765(device);
    PASSTHRU_MSG m = Request();
    m.DataSize = KVJ2534_MSG_DATA_SIZE + 1;
    unsigned long count = 1;
    EXPECT_J2534(PassThruWriteMsgs(channel, &m, &count, 0), ERR_INVALID_MSG);
    // Set from 1 to 0: the refused write must report that no message was sent.
    EXPECT_EQ(count, 0u);
    // 5 rather than 1, so a count left untouched cannot pass as zero.
    count = 5;
    EXPECT_J2534(PassThruReadMsgs(0x7FFFFFF3, &m, &count, 0), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(count, 0u);

    struct NameCase {
        const char* name;
        const char* text;
    };
    // Each name must fail with ERR_DEVICE_NOT_CONNECTED, and the text must contain the given
    // fragment; find allows any text around it.
    for (const NameCase& c : {NameCase{"bogus://device", "Unknown device name \"bogus://device\""},
                              NameCase{"simulate:no-such-model", "Unknown simulated device model"},
                              NameCase{"tcp://bad\x01host", "control characters"}}) {
        SCOPED_TRACE(c.name);
        unsigned long id = 0;
        EXPECT_EQ(PassThruOpen(const_cast<char*>(c.name), &id), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_NE(LastError().find(c.text), std::string::npos) << LastError();
    }
    // 5000 characters; the test expects it refused as too long, not truncated.
    std::string longName(5000, 'x');
    unsigned long id = 0;
    EXPECT_EQ(PassThruOpen(longName.data(), &id), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_NE(LastError().find("too long"), std::string::npos) << LastError();
}

}  // namespace
