// The fleet-logger IOCTLs against a scripted device: the exact request of
// each, what its answer fills in, the key list's counts (short, capped,
// overflowing), the definition's revision, ProtocolID and text bound, the
// pointer rules of start and stop, and the out-of-band storage's count of
// what its cap pushed out.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "device/fleet_logger_answers.h"
#include "device/vendor_ioctl_structs.h"
#include "j2534_fixture.h"

using namespace kvbp;
using namespace j2534;

namespace {

// Drives the fleet-logger IOCTLs of QRXJ2534Class through PassThruIoctl against a scripted port.
// Each test queues expected request/answer pairs with Expect, makes the call, then checks the
// status, the caller's output, the log lines and the error description. Requests start with the
// device ID and the IOCTL ID as 4-byte words, followed by any input. Answers start with a 4-byte
// status, and reads carry their value or count after it. Refusals for bad revisions, pointers,
// text lengths and target IDs must happen before any byte reaches the port. The last tests push
// unsolicited packets carrying kFleetValue through the receive path and check what the out-of-band
// storage keeps, drops and counts.
constexpr uint16_t kFleetValue = FLEET_LOGGER_PID_VALUE;

std::string Description(const QRXJ2534Class& session) {
    return WideToUtf8(session.GetLastErrorDescription().view()).str();
}

// Concatenates each value's four bytes from U32Bytes, in the order given.
Bytes Be(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) out = Concat({out, U32Bytes(v)});
    return out;
}

// Prefix of every device-targeted request: the device ID, then the IOCTL ID.
Bytes Header(uint32_t ioctl) { return Concat({U32Bytes(kTestDeviceID), U32Bytes(ioctl)}); }

// n keys 0xK0000000 + i.
Bytes Keys(uint32_t n) {
    Bytes out;
    out.reserve(4 * n);
    // Key i is 0x4B000000 + i, so a test can check every stored key against its index.
    for (uint32_t i = 0; i < n; ++i) out = Concat({out, U32Bytes(0x4B000000 + i)});
    return out;
}

// A definition in a buffer of exactly the structure's words plus `text` and
// its zero (or without the zero when `terminated` is false).
std::unique_ptr<uint8_t[]> Definition(uint32_t revision, const std::string& text, bool terminated = true,
                                      size_t* size = nullptr) {
    // No slack after the text, so a length scan that goes past the text runs off the buffer's end.
    const size_t n = kvvendor::kFleetPidTextOffset + text.size() + (terminated ? 1 : 0);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[n]);
    // Fourteen words in host byte order; the request must carry them big-endian, as the first test
    // expects.
    uint32_t words[14] = {revision, 0x0000C0DE, 7, CAN, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFFFFFFFF};
    std::memcpy(buffer.get(), words, sizeof words);
    std::memcpy(buffer.get() + kvvendor::kFleetPidTextOffset, text.data(), text.size());
    // Without the zero, the text's last character is the buffer's last byte.
    if (terminated) buffer[n - 1] = 0;
    if (size) *size = n;
    return buffer;
}

bool HasLinePrefix(const LogCollector& log, const std::string& prefix) {
    for (const std::string& l : log.lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

TEST(FleetIoctl, RequestsAnswersAndFieldLines) {
    J2534TestSession session;
    session.Open();

    uint32_t count = 0;
    // Answer: status 0, then a count of 5.
    session.Expect(PASS_THRU_IOCTL, Header(KV_IOCTL_FLEETLOGGER_GET_PID_COUNT), Be({0, 5}));
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_FLEETLOGGER_GET_PID_COUNT, nullptr, &count),
              STATUS_NOERROR)
        << session.log.All();
    EXPECT_EQ(count, 5u);
    EXPECT_TRUE(session.log.Has(
        "PassThruIoctl_FleetLogger_GetPidCount() Successfully performed IOCTL for IoctlID = 0xF0AB0020!"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_FleetLogger_GetPidCount() PidCount = 5"));

    // No pointer is checked for DELETE_ALL: both null is fine.
    session.Expect(PASS_THRU_IOCTL, Header(KV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS), Be({0}));
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS, nullptr, nullptr),
              STATUS_NOERROR);

    uint32_t key = 0x0000C0DE;
    // DELETE_SINGLE_PID sends the caller's key after the header; the answer is only the status.
    session.Expect(PASS_THRU_IOCTL, Concat({Header(KV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID), Be({key})}), Be({0}));
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID, &key, nullptr),
              STATUS_NOERROR);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_FleetLogger_DeleteSinglePid() PidKey = 0x0000C0DE"));

    uint32_t index = 2, found = 0;
    // GET_PID_KEY sends the index and reads back the key that follows the status.
    session.Expect(PASS_THRU_IOCTL, Concat({Header(KV_IOCTL_FLEETLOGGER_GET_PID_KEY), Be({index})}),
                   Be({0, 0xABCD0002}));
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_FLEETLOGGER_GET_PID_KEY, &index, &found), STATUS_NOERROR);
    EXPECT_EQ(found, 0xABCD0002u);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_FleetLogger_GetPidKey() PidKey = 0xABCD0002"));

    KV_FLEETLOGGER_PID_KEY_LIST list;
    // 0xCC fill, so the StructRevision and the zeroed tail checked below can only come from the
    // call.
    std::memset(&list, 0xCC, sizeof list);
    // Status 0, count 3, then the three keys.
    session.Expect(PASS_THRU_IOCTL, Header(KV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST), Concat({Be({0, 3}), Keys(3)}));
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST, nullptr, &list),
              STATUS_NOERROR);
    EXPECT_EQ(list.StructRevision, 1u);
    EXPECT_EQ(list.PidKeyCount, 3u);
    EXPECT_EQ(list.PidKeys[2], 0x4B000002u);
    EXPECT_EQ(list.PidKeys[3], 0u);  // zeroed to the end
    EXPECT_EQ(list.PidKeys[1023], 0u);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_FleetLogger_GetPidKeyList() PidKey 0 = 0x4B000000"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_FleetLogger_GetPidKeyList() PidKey 2 = 0x4B000002"));

    // ADD_PID: 8 + 56 + text + its zero, the words big-endian in order, the
    // ProtocolID as the application gave it.
    size_t size = 0;
    auto definition = Definition(1, "Engine speed", true, &size);
    // Copy of the caller's definition, to prove the call does not rewrite it while building the
    // big-endian words.
    const Bytes before(definition.get(), definition.get() + size);
    session.Expect(PASS_THRU_IOCTL,
                   Concat({Header(KV_IOCTL_FLEETLOGGER_ADD_PID),
                           Be({1, 0x0000C0DE, 7, CAN, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFFFFFFFF}),
                           Bytes{'E', 'n', 'g', 'i', 'n', 'e', ' ', 's', 'p', 'e', 'e', 'd', 0}}),
                   Be({0}));
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_FLEETLOGGER_ADD_PID, definition.get(), nullptr),
              STATUS_NOERROR)
        << session.log.All();
    EXPECT_EQ(Bytes(definition.get(), definition.get() + size), before);

    session.Expect(PASS_THRU_IOCTL, Header(KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING), Be({0}));
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING, nullptr, nullptr),
              STATUS_NOERROR);
    session.Expect(PASS_THRU_IOCTL, Header(KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING), Be({0}));
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING, nullptr, nullptr),
              STATUS_NOERROR);
    // Every queued exchange was consumed, and exactly eight requests went out, one per IOCTL
    // above.
    EXPECT_TRUE(session.port->chat.empty());
    EXPECT_EQ(session.port->written.size(), 8u);
}

TEST(FleetIoctl, ShortAnswersAndDeviceStatuses) {
    struct Case {
        uint32_t ioctl;
        Bytes answer;
    };
    // Each answer is shorter than its IOCTL needs. GET_PID_COUNT gets 7 bytes where status and
    // count take 8, and GET_PID_KEY gets only a status where the key should follow.
    // GET_PID_KEY_LIST gets 7 bytes where status and count take 8, and DELETE_ALL_PIDS gets 3
    // bytes where the status alone takes 4.
    const Case cases[] = {
        {KV_IOCTL_FLEETLOGGER_GET_PID_COUNT, Bytes{0, 0, 0, 0, 0, 0, 5}},
        {KV_IOCTL_FLEETLOGGER_GET_PID_KEY, Be({0})},
        {KV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST, Bytes{0, 0, 0, 0, 0, 0, 0}},
        {KV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS, Bytes{0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ioctl);
        J2534TestSession session;
        session.Open();
        // Both pointers are set, so no case is refused for a null parameter before its answer is
        // read.
        uint32_t in = 0;
        KV_FLEETLOGGER_PID_KEY_LIST out{};
        session.Expect(PASS_THRU_IOCTL, {}, c.answer);
        session.port->chat.back().request.clear();
        EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, c.ioctl, &in, &out), ERR_FAILED);
        EXPECT_EQ(Description(session), "Invalid response from device.");

        // A full-length answer with a nonzero status is returned to the caller as that status, and
        // the description names its number.
        session.Expect(PASS_THRU_IOCTL, {}, Be({ERR_EXCEEDED_LIMIT}));
        session.port->chat.back().request.clear();
        EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, c.ioctl, &in, &out), ERR_EXCEEDED_LIMIT);
        EXPECT_EQ(Description(session), "Device returned error 12.");
    }
}

TEST(FleetIoctl, KeyListCountsAreCheckedBeforeTheyAreStored) {
    struct Case {
        const char* what;
        Bytes answer;
        Status status;
        uint32_t count;
    };
    // Counts are checked against the bytes present. 3 keys need 12 bytes after the 8-byte status
    // and count, but only 8 arrive. 0x40000000 times 4 wraps to 0 in 32 bits, so that count must
    // not pass as needing no bytes; 0xFFFFFFFF must fail too. 1500 keys are stored as the first
    // 1024 with a cap line, and 0 keys is a plain success.
    const Case cases[] = {
        {"3 keys announced in 16 bytes", Concat({Be({0, 3}), Keys(2)}), ERR_FAILED, 0},
        {"0x40000000 keys (4 x n wraps in 32 bits)", Concat({Be({0, 0x40000000}), Keys(2)}), ERR_FAILED, 0},
        {"0xFFFFFFFF keys", Concat({Be({0, 0xFFFFFFFF}), Keys(4)}), ERR_FAILED, 0},
        {"1024 keys", Concat({Be({0, 1024}), Keys(1024)}), STATUS_NOERROR, 1024},
        {"1500 keys", Concat({Be({0, 1500}), Keys(1500)}), STATUS_NOERROR, 1024},
        {"no keys", Be({0, 0}), STATUS_NOERROR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        J2534TestSession session;
        session.Open();
        auto list = std::make_unique<KV_FLEETLOGGER_PID_KEY_LIST>();
        // After the call, even on failure, StructRevision is 1, the count is the number stored,
        // and every slot beyond it is 0 instead of 0xCC.
        std::memset(list.get(), 0xCC, sizeof *list);
        session.Expect(PASS_THRU_IOCTL, Header(KV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST), c.answer);
        EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST, nullptr, list.get()),
                  c.status);
        EXPECT_EQ(list->StructRevision, 1u);
        EXPECT_EQ(list->PidKeyCount, c.count);
        for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(list->PidKeys[i], 0x4B000000 + i) << i;
        for (uint32_t i = c.count; i < 1024; ++i) ASSERT_EQ(list->PidKeys[i], 0u) << i;
        const bool capped = session.log.Has("PassThruIoctl_FleetLogger_GetPidKeyList() PID key list is too large, capping it!");
        EXPECT_EQ(capped, std::string(c.what) == "1500 keys");
        if (c.status == ERR_FAILED) {
            EXPECT_TRUE(session.log.Has("PassThruIoctl_FleetLogger_GetPidKeyList() Invalid response!"));
        } else {
            EXPECT_EQ(session.log.Count(
                          "PassThruIoctl_FleetLogger_GetPidKeyList() Successfully performed IOCTL for IoctlID = 0xF0AB0024!"),
                      1);
            // Only stored keys are logged: key 1023 appears exactly when 1024 are stored, and
            // index 1024 never does.
            EXPECT_EQ(HasLinePrefix(session.log, "PassThruIoctl_FleetLogger_GetPidKeyList() PidKey 1023 = "),
                      c.count == 1024);
            EXPECT_FALSE(HasLinePrefix(session.log, "PassThruIoctl_FleetLogger_GetPidKeyList() PidKey 1024 = "));
        }
    }
}

TEST(FleetIoctl, RefusedBeforeAnythingIsSent) {
    J2534TestSession session;
    session.Open();
    // Revision 2 is refused; revision 1 is the revision the other tests send.
    auto revision2 = Definition(2, "x");
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_FLEETLOGGER_ADD_PID, revision2.get(), nullptr), ERR_FAILED);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_FleetLogger_AddPid() Unsupported struct revision!"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_FleetLogger_AddPid() returning ERR_FAILED."));
    EXPECT_EQ(Description(session), "Unsupported struct revision.");

    // A text whose zero is not within what one packet carries.
    const std::string tooLong(QRXJ2534Class::kMaxFleetPidTextBytes, 'T');
    // kMaxFleetPidTextBytes characters and no zero, so the zero cannot fall inside one packet's
    // worth of text.
    auto unterminated = Definition(1, tooLong, false);
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_FLEETLOGGER_ADD_PID, unterminated.get(), nullptr),
              ERR_FAILED);
    EXPECT_EQ(Description(session), "PID definition text too long.");
    // The same text with its zero is one byte more than fits, so it is refused as well.
    auto oneTooMany = Definition(1, tooLong);
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_FLEETLOGGER_ADD_PID, oneTooMany.get(), nullptr),
              ERR_FAILED);

    uint32_t value = 0;
    // Any non-null pointer, input, output or both, makes START and STOP refuse with
    // ERR_INVALID_IOCTL_VALUE.
    const std::pair<void*, void*> pointers[] = {{nullptr, &value}, {&value, nullptr}, {&value, &value}};
    for (uint32_t ioctl : {KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING, KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING}) {
        for (const auto& [in, out] : pointers) {
            // Cleared so each case's description can only come from its own call.
            session.SetLastErrorDescription("");
            EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, ioctl, in, out), ERR_INVALID_IOCTL_VALUE);
            EXPECT_EQ(Description(session), "non-NULL parameter passed to API.");
        }
    }
    EXPECT_TRUE(session.log.Has("PassThruIoctl_FleetLogger_StartDataStreaming() pInput or pOutput is non-NULL!"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_FleetLogger_StopDataStreaming() returning ERR_INVALID_IOCTL_VALUE."));

    // Device target, required pointers.
    struct Needs {
        uint32_t ioctl;
        const char* line;
    };
    // With both pointers null, each IOCTL's missing required pointer gives ERR_NULL_PARAMETER and
    // its own log line.
    const Needs needs[] = {
        {KV_IOCTL_FLEETLOGGER_GET_PID_COUNT, "PassThruIoctl_FleetLogger_GetPidCount() pOutput is NULL!"},
        {KV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID, "PassThruIoctl_FleetLogger_DeleteSinglePid() pInput is NULL!"},
        {KV_IOCTL_FLEETLOGGER_GET_PID_KEY, "PassThruIoctl_FleetLogger_GetPidKey() pInput is NULL!"},
        {KV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST, "PassThruIoctl_FleetLogger_GetPidKeyList() pOutput is NULL!"},
        {KV_IOCTL_FLEETLOGGER_ADD_PID, "PassThruIoctl_FleetLogger_AddPid() pInput is NULL!"},
    };
    for (const Needs& n : needs) {
        EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, n.ioctl, nullptr, nullptr), ERR_NULL_PARAMETER);
        EXPECT_TRUE(session.log.Has(n.line)) << n.line;
    }
    // GET_PID_KEY also needs an output; a valid input alone is refused.
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_FLEETLOGGER_GET_PID_KEY, &value, nullptr),
              ERR_NULL_PARAMETER);
    // Every IOCTL ID from GET_PID_COUNT through STOP_DATA_STREAMING is refused as a device ID
    // mismatch when given a channel ID instead of the device ID.
    for (uint32_t ioctl = KV_IOCTL_FLEETLOGGER_GET_PID_COUNT; ioctl <= KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING; ++ioctl) {
        EXPECT_EQ(session.PassThruIoctl(kTestChannelID, ioctl, nullptr, nullptr), ERR_INVALID_DEVICE_ID);
        EXPECT_EQ(Description(session), "Device ID mismatch.");
    }
    // None of the refusals above wrote anything to the port.
    EXPECT_TRUE(session.port->written.empty());
}

TEST(FleetIoctl, TheLongestTextFillsOnePacket) {
    J2534TestSession session;
    session.Open();
    // kMaxFleetPidTextBytes - 1 characters plus the zero exactly fill the text room. The request
    // is therefore kMaxDataLength bytes, with the zero last.
    const std::string longest(QRXJ2534Class::kMaxFleetPidTextBytes - 1, 'L');
    auto definition = Definition(1, longest);
    session.Expect(PASS_THRU_IOCTL, {}, Be({0}));
    session.port->chat.back().request.clear();
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_FLEETLOGGER_ADD_PID, definition.get(), nullptr),
              STATUS_NOERROR)
        << Description(session);
    ASSERT_EQ(session.Requests().size(), 1u);
    const Bytes sent = session.Requests()[0].data;
    EXPECT_EQ(sent.size(), kMaxDataLength);
    EXPECT_EQ(sent.back(), 0);
    EXPECT_EQ(sent[sent.size() - 2], 'L');
}

TEST(FleetIoctl, TheStorageCapCountsWhatItDrops) {
    J2534TestSession session;
    session.Open();
    uint32_t command = kFleetValue;
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, &command, nullptr),
              STATUS_NOERROR);
    // A flood while nobody collects: the storage keeps the newest, every
    // packet pushed out is counted.
    const uint32_t flood = QRXJ2534Class::kMaxStoredOutOfBandPackets + 300;
    Bytes bytes;
    // Each packet carries i in its second word, so after the flood the oldest kept packet can be
    // identified.
    for (uint32_t i = 0; i < flood; ++i) bytes = Concat({bytes, MakePacket(0, kFleetValue, Be({1, i, 0, 0}))});
    session.AppendToReceiveQueue(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Loops until ReceiveByteProtocolCommandPacket returns false, draining every queued packet.
    while (session.ReceiveByteProtocolCommandPacket(nullptr, 0)) {
    }
    EXPECT_EQ(session.GetStoredOutOfBandPacketCount(), QRXJ2534Class::kMaxStoredOutOfBandPackets);
    EXPECT_EQ(session.GetDroppedOutOfBandPacketCount(), 300u);
    EXPECT_EQ(session.log.Count("AddCommandPacketToOutOfBandStorageIfNeeded() Storage full, dropping oldest packet!"),
              300);
    KV_OUT_OF_BAND_COMMAND out{};
    out.StructRevision = 1;
    uint32_t timeout = 0;
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, &timeout, &out),
              STATUS_NOERROR);
    // Packets 0 to 299 were pushed out, so the first one queried carries index 300 in its second
    // word.
    EXPECT_EQ(qrx::GetU32(out.Data + 4), 300u);  // the oldest kept

    // The largest sample a packet can carry reaches the application as 1024 bytes.
    Bytes huge(kMaxDataLength);
    // A kMaxDataLength-byte sample whose bytes are their index modulo 256.
    for (size_t i = 0; i < huge.size(); ++i) huge[i] = static_cast<uint8_t>(i);
    // ResetSession also clears the dropped count. The session must be opened and the command
    // registered again before packets are kept.
    session.ResetSession();
    EXPECT_EQ(session.GetDroppedOutOfBandPacketCount(), 0u);
    session.Open();
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, &command, nullptr),
              STATUS_NOERROR);
    const Bytes packet = MakePacket(0, kFleetValue, huge);
    session.AppendToReceiveQueue(packet.data(), static_cast<uint32_t>(packet.size()));
    std::memset(&out, 0xEE, sizeof out);
    out.StructRevision = 1;
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, &timeout, &out),
              STATUS_NOERROR);
    // The delivered length is 1024 and those 1024 bytes match; the 0xEE fill would expose any byte
    // the call did not write.
    EXPECT_EQ(out.DataLength, 1024u);
    EXPECT_EQ(0, std::memcmp(out.Data, huge.data(), 1024));
}

TEST(FleetIoctl, SamplesReachingASessionThatDidNotRegisterAreNotKept) {
    // A device still streaming to an earlier session: its samples reach a
    // new session, which has not registered 0x0040, and go.
    J2534TestSession session;
    session.Open();
    Bytes bytes;
    for (uint32_t i = 0; i < 600; ++i) bytes = Concat({bytes, MakePacket(0, kFleetValue, Be({1, i, 0, 0}))});
    session.port->Deliver(bytes);
    while (session.ReceiveByteProtocolCommandPacket(nullptr, 0)) {
    }
    // Samples for an unregistered command are neither stored nor counted as dropped; the dropped
    // count covers only what the cap pushes out.
    EXPECT_EQ(session.GetStoredOutOfBandPacketCount(), 0u);
    EXPECT_EQ(session.GetDroppedOutOfBandPacketCount(), 0u);

    // Nor after the application unregistered at the end of its stream.
    uint32_t command = kFleetValue;
    // Register, then unregister at once; a packet delivered after that must be discarded too.
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, &command, nullptr),
              STATUS_NOERROR);
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND, &command, nullptr),
              STATUS_NOERROR);
    session.port->Deliver(MakePacket(0, kFleetValue, Be({1, 600, 0, 0})));
    while (session.ReceiveByteProtocolCommandPacket(nullptr, 0)) {
    }
    EXPECT_EQ(session.GetStoredOutOfBandPacketCount(), 0u);
}
