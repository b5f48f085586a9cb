// The vendor IOCTLs against a scripted device: the exact request bytes of
// each, what its answer fills in, the answers one byte too short, the target
// and pointer checks, device statuses, and the edge cases of the texts, the
// user data sizes and the statistics revisions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "device/vendor_ioctl_structs.h"
#include "j2534_fixture.h"

using namespace kvbp;
using namespace j2534;

namespace {

// Converts the wide last-error description to UTF-8 for comparison with string literals.
std::string Description(const QRXJ2534Class& session) { return WideToUtf8(session.GetLastErrorDescription().view()).str(); }

// Concatenates the four-byte U32Bytes form of each value in order. Answers begin with the status
// word, so Be({0, 300}) is status 0 followed by 300.
Bytes Be(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) {
        Bytes b = U32Bytes(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Zero-terminated 8-bit text.
Bytes Z(const std::string& text) {
    // The terminating zero is appended explicitly, so Z("") is the single byte 0.
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// n counters 1, 2, 3, ...
Bytes Counters(uint32_t n) {
    // Counter k has the value k, so a check reading 5 from a statistics field proves that field
    // was filled from the fifth counter. Counters(9) is 36 bytes.
    Bytes out;
    for (uint32_t i = 1; i <= n; ++i) out = Concat({out, U32Bytes(i)});
    return out;
}

// Room for any vendor structure, zeroed, and aligned like one.
struct alignas(8) Structure {
    // Zeroed so that fields a revision or an answer does not fill read as 0 in the checks.
    uint8_t bytes[2048] = {};
    template <typename T>
    T* As() {
        // Keeps each vendor structure within the 2048 bytes.
        static_assert(sizeof(T) <= sizeof(bytes));
        return reinterpret_cast<T*>(bytes);
    }
};

// One vendor IOCTL, driven by RunCase and by each test that loops over Cases().
struct VendorCase {
    // Label passed to SCOPED_TRACE so a failure names its case.
    const char* what;
    uint32_t ioctl;
    // True when the IOCTL is addressed to the channel id and false for the device id. The target
    // check test expects the other id to be refused.
    bool channelTarget;
    std::function<void(Structure&)> prepare;  // fills the input structure
    bool inputIsStructure;                    // the structure goes as pInput (else as pOutput)
    Bytes requestTail;                        // after target and IOCTL
    // Removing its last byte must make the call fail with ERR_FAILED, which the short-answer test
    // relies on.
    Bytes answer;                             // the shortest answer the IOCTL accepts
    // Prefixes of log lines that must appear after success. They are matched at the start of a
    // line, so a line can end in a value such as a pointer that varies.
    std::vector<std::string> lines;
    // Field checks run on the structure after a successful call, and may be empty.
    std::function<void(Structure&)> check;
};

// Prefix shared by the device-info field lines, so each expected line is built from it.
const char* kDevInfo = "PassThruIoctl_QRX_GetDeviceInfo() ";

// Answer sizes follow from the words used. Statistics answers are status and revision (8 bytes)
// plus 4 bytes per counter, so PWM with 29 counters is 8 + 116 = 124 bytes and VPW revision 1 with
// 26 counters is 112. The reformat case expects a request of 8 bytes (target and IOCTL only) with
// ResponseTimeout 15500.
std::vector<VendorCase> Cases() {
    return {
        {"device info", QRX_IOCTL_GET_DEVICE_INFO, false, {}, false, {},
         Concat({Be({0, 0x4B56444E, 3}), Z("Korvane"), Z("Vexa"), Z("KV-VX1"), Z("SN1"), Z("HW-1"), Be({0x1001})}),
         {"PassThruIoctl_QRX_GetDeviceInfo() ChannelID = 0xcafe0001 IoctlID = 0xF0AB0001 pInput = 0x00000000 "
          "pOutput = ",
          "PassThruIoctl_QRX_GetDeviceInfo() Sending PASS_THRU_IOCTL command...",
          "PassThruIoctl_QRX_GetDeviceInfo() Successfully performed IOCTL for IoctlID = 0xF0AB0001!",
          std::string(kDevInfo) + "Signature = 0x4B56444E", std::string(kDevInfo) + "ApiRevision = 3",
          std::string(kDevInfo) + "ManufacturerName = Korvane", std::string(kDevInfo) + "ProductName = Vexa",
          std::string(kDevInfo) + "ModelNumber = KV-VX1", std::string(kDevInfo) + "SerialNumber = SN1",
          std::string(kDevInfo) + "HardwareId = HW-1", std::string(kDevInfo) + "DeviceType = 0x00001001"},
         [](Structure& s) {
             // The answer is status, Signature, ApiRevision, five zero-terminated texts and
             // DeviceType. Checking the last text and the trailing DeviceType proves the texts
             // were walked in order.
             auto* d = s.As<QRX_DEVICE_INFO>();
             EXPECT_EQ(d->Signature, 0x4B56444Eu);
             EXPECT_STREQ(d->HardwareId, "HW-1");
             EXPECT_EQ(d->DeviceType, 0x1001u);
         }},
        {"storage info", QRX_IOCTL_GET_USER_DATA_STORAGE_INFO, false, {}, false, {}, Be({0, 512, 500, 4, 8, 0, 2}),
         {"PassThruIoctl_QRX_GetUserDataStorageInfo() FreeBlockCount = 500",
          "PassThruIoctl_QRX_GetUserDataStorageInfo() StoredDataItemCount = 2"},
         [](Structure& s) { EXPECT_EQ(s.As<QRX_USER_DATA_STORAGE_INFO>()->ReservedBlockCount, 8u); }},
        {"item size", QRX_IOCTL_GET_USER_DATA_ITEM_SIZE, false,
         [](Structure& s) { s.As<QRX_USER_DATA_ITEM>()->DataItemIdentifier = 0x42; }, true, Be({0x42}), Be({0, 300}),
         {"PassThruIoctl_QRX_UserDataItemXXX() DataItemIdentifier = 0x0042",
          "PassThruIoctl_QRX_UserDataItemXXX() DataItemSize = 300"},
         [](Structure& s) { EXPECT_EQ(s.As<QRX_USER_DATA_ITEM>()->DataItemSize, 300u); }},
        {"item read", QRX_IOCTL_READ_USER_DATA_ITEM, false,
         [](Structure& s) { s.As<QRX_USER_DATA_ITEM>()->DataItemIdentifier = 0x12345; }, true, Be({0x12345}),
         Concat({Be({0, 3}), {0xDE, 0xAD, 0x01}}),
         {"PassThruIoctl_QRX_UserDataItemXXX() DataItemIdentifier = 0x12345",
          "PassThruIoctl_QRX_UserDataItemXXX() DataItemSize = 3",
          "PassThruIoctl_QRX_UserDataItemXXX() DataItemBuffer = DE AD 01 "},
         [](Structure& s) {
             // Here the answer is status, size 3 and exactly three data bytes. The result comes
             // back in the same structure that went in as pInput.
             auto* item = s.As<QRX_USER_DATA_ITEM>();
             EXPECT_EQ(item->DataItemSize, 3u);
             EXPECT_EQ(item->DataItemBuffer[1], 0xAD);
         }},
        {"item write", QRX_IOCTL_WRITE_USER_DATA_ITEM, false,
         [](Structure& s) {
             // Only DataItemSize bytes of the buffer go into the request: identifier 7, size 2,
             // then 0x0A 0xFF.
             auto* item = s.As<QRX_USER_DATA_ITEM>();
             item->DataItemIdentifier = 7;
             item->DataItemSize = 2;
             item->DataItemBuffer[0] = 0x0A;
             item->DataItemBuffer[1] = 0xFF;
         },
         true, Concat({Be({7, 2}), {0x0A, 0xFF}}), Be({0}),
         {"PassThruIoctl_QRX_UserDataItemXXX() DataItemSize = 2",
          "PassThruIoctl_QRX_UserDataItemXXX() DataItemBuffer = 0A FF "},
         {}},
        {"item erase", QRX_IOCTL_ERASE_USER_DATA_ITEM, false,
         [](Structure& s) { s.As<QRX_USER_DATA_ITEM>()->DataItemIdentifier = 9; }, true, Be({9}), Be({0}),
         {"PassThruIoctl_QRX_UserDataItemXXX() DataItemIdentifier = 0x0009"}, {}},
        {"CAN statistics", QRX_IOCTL_GET_CAN_STATS, true, {}, false, {}, Concat({Be({0}), Counters(9)}),
         {"PassThruIoctl_QRX_GetCANStats() RXCount = 1", "PassThruIoctl_QRX_GetCANStats() numFiltersUsed = 9"},
         [](Structure& s) { EXPECT_EQ(s.As<QRX_CAN_STATS>()->numCANMessagesReceivedTotal, 5u); }},
        {"VPW statistics, revision 1", QRX_IOCTL_GET_J1850_VPW_STATS, true, {}, false, {},
         Concat({Be({0, 1}), Counters(26)}),
         {"PassThruIoctl_QRX_GetJ1850VpwStats() StructRevision = 1",
          "PassThruIoctl_QRX_GetJ1850VpwStats() numMessagesRejectedByFilter = 26"},
         [](Structure& s) {
             // Revision 1 carries 26 counters. PendingRxCount is the first one (value 1), and the
             // voltage-fault counter has no bytes in this revision, so it stays 0 from the zeroed
             // Structure.
             auto* v = s.As<QRX_J1850_VPW_STATS>();
             EXPECT_EQ(v->PendingRxCount, 1u);
             EXPECT_EQ(v->numMessagesRejectedByFilter, 26u);
             EXPECT_EQ(v->numHardwareVoltageFaults, 0u);
         }},
        {"VPW statistics, revision 2", QRX_IOCTL_GET_J1850_VPW_STATS, true, {}, false, {},
         Concat({Be({0, 2}), Counters(27)}), {"PassThruIoctl_QRX_GetJ1850VpwStats() numHardwareVoltageFaults = 27"},
         [](Structure& s) { EXPECT_EQ(s.As<QRX_J1850_VPW_STATS>()->numHardwareVoltageFaults, 27u); }},
        {"PWM statistics in 124 bytes", QRX_IOCTL_GET_J1850_PWM_STATS, true, {}, false, {},
         Concat({Be({0, 1}), Counters(29)}),
         {"PassThruIoctl_QRX_GetJ1850PwmStats() numMessagesRejectedByFilter = 29",
          "PassThruIoctl_QRX_GetJ1850PwmStats() numHardwareVoltageFaults = 0"},
         [](Structure& s) { EXPECT_EQ(s.As<QRX_J1850_PWM_STATS>()->numHardwareVoltageFaults, 0u); }},
        {"Korvane info", QRX_IOCTL_GET_KORVANE_INFO, false, {}, false, {}, Be({0, 6, 12}),
         {"PassThruIoctl_QRX_GetKorvaneInfo() SupportedVehicleDisplays = 0x00000006",
          "PassThruIoctl_QRX_GetKorvaneInfo() VehiclePidCount = 12"},
         {}},
        {"display info", QRX_IOCTL_GET_KORVANE_DISPLAY_INFO, false,
         [](Structure& s) { s.As<QRX_KORVANE_DISPLAY_INFO>()->VehicleDisplay = 2; }, true, Be({2}),
         Be({0, 2, 3, 4, 20}),
         {"PassThruIoctl_QRX_GetKorvaneDisplayInfo() VehicleDisplay = 0x00000002",
          "PassThruIoctl_QRX_GetKorvaneDisplayInfo() LineCharacterCount = 20"},
         [](Structure& s) { EXPECT_EQ(s.As<QRX_KORVANE_DISPLAY_INFO>()->NumberOfLines, 4u); }},
        {"PID info", QRX_IOCTL_GET_KORVANE_PID_INFO, false,
         [](Structure& s) { s.As<QRX_KORVANE_PID_INFO>()->PidIndex = 3; }, true, Be({3}),
         Concat({Be({0, 3, 0x0D, 0}), Z(""), Z(""), Z("")}),
         {"PassThruIoctl_QRX_GetKorvanePidInfo() PidNumber = 13", "PassThruIoctl_QRX_GetKorvanePidInfo() Name = "},
         [](Structure& s) { EXPECT_EQ(s.As<QRX_KORVANE_PID_INFO>()->PidNumber, 13u); }},
        {"page definition", QRX_IOCTL_GET_KORVANE_DEFAULT_PAGE_DEFINITION, false,
         [](Structure& s) {
             // The two inputs go into the request tail in this order, matching Be({1, 2}).
             s.As<QRX_KORVANE_DEFAULT_PAGE_DEFINITION>()->VehicleDisplay = 1;
             s.As<QRX_KORVANE_DEFAULT_PAGE_DEFINITION>()->PageNumber = 2;
         },
         true, Be({1, 2}), Concat({Be({0, 1, 2}), Z("")}),
         {"PassThruIoctl_QRX_GetKorvaneDefaultPageDefinition() VehicleDisplay = 1",
          "PassThruIoctl_QRX_GetKorvaneDefaultPageDefinition() PageNumber = 2",
          "PassThruIoctl_QRX_GetKorvaneDefaultPageDefinition() PageDefinition = "},
         {}},
        {"J1850 break", QRX_IOCTL_GENERATE_J1850_ACTIVE_BREAK, true,
         [](Structure& s) { *s.As<uint32_t>() = 0x01020304; }, true, Be({0x01020304}), Be({0}),
         {"PassThruIoctl_QRX_GenerateJ1850ActiveBreak() Successfully performed IOCTL for IoctlID = 0xF0AB000E!"}, {}},
        {"reformat", QRX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA, false, {}, false, {}, Be({0}),
         {"SendByteProtocolCommand() Command = 0x005D [PASS_THRU_IOCTL] DataLength = 8 ResponseTimeout = 15500"}, {}},
    };
}

// Runs one case with `answer`; returns the status.
Status RunCase(J2534TestSession& session, const VendorCase& c, Structure& s, const Bytes& answer,
               bool checkRequest = true) {
    // The answer is scripted against the exact request: target, IOCTL, then the case's tail.
    const uint32_t target = c.channelTarget ? kTestChannelID : kTestDeviceID;
    session.Expect(PASS_THRU_IOCTL, Concat({U32Bytes(target), U32Bytes(c.ioctl), c.requestTail}), answer);
    // With checkRequest false the scripted request is cleared so that the case can run with any
    // request bytes.
    if (!checkRequest) session.port->chat.back().request.clear();
    // Input structures are filled before the call, after Expect, because prepare writes into the
    // caller's Structure.
    if (c.prepare) c.prepare(s);
    // The reformat IOCTL takes no pointers at all, so both stay null for it.
    const bool noPointer = c.ioctl == QRX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA;
    void* in = c.inputIsStructure ? s.bytes : nullptr;
    // An IOCTL with an input structure gets its results back in that same structure, so pOutput is
    // null for it. The others receive the structure as pOutput.
    void* out = c.inputIsStructure || noPointer ? nullptr : s.bytes;
    return session.PassThruIoctl(target, c.ioctl, in, out);
}

}  // namespace

TEST(VendorIoctl, RequestsAnswersAndFieldLines) {
    for (const VendorCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        // QRX_TRACE_DEFAULT is passed so that the field lines the case lists are logged.
        J2534TestSession session(QRX_TRACE_DEFAULT);
        session.Open();
        Structure s;
        ASSERT_EQ(RunCase(session, c, s, c.answer), STATUS_NOERROR) << session.log.All();
        // An empty chat means the scripted exchange was consumed. One write means the request was
        // sent once, with no resend.
        EXPECT_TRUE(session.port->chat.empty());
        EXPECT_EQ(session.port->written.size(), 1u);
        for (const std::string& line : c.lines) {
            bool found = false;
            // rfind(line, 0) == 0 is a prefix test.
            for (const std::string& l : session.log.lines) found = found || l.rfind(line, 0) == 0;
            EXPECT_TRUE(found) << line << "\n" << session.log.All();
        }
        if (c.check) c.check(s);
    }
}

TEST(VendorIoctl, AnAnswerOneByteBelowItsMinimumIsInvalid) {
    for (const VendorCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        J2534TestSession session;
        session.Open();
        Structure s;
        // For example, the storage-info answer of 7 words (28 bytes) becomes 27, cutting into its
        // last field.
        Bytes shortAnswer(c.answer.begin(), c.answer.end() - 1);
        EXPECT_EQ(RunCase(session, c, s, shortAnswer), ERR_FAILED);
        bool invalid = false;
        // Any handler's "() Invalid response!" line counts, since the function name differs per
        // case.
        for (const std::string& l : session.log.lines) invalid = invalid || l.find("() Invalid response!") != std::string::npos;
        EXPECT_TRUE(invalid) << session.log.All();
        EXPECT_EQ(Description(session), "Invalid response from device.");
    }
}

TEST(VendorIoctl, DeviceStatusSevenKeepsTheDescriptionOthersSetIt) {
    for (const VendorCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        J2534TestSession session;
        session.Open();
        Structure s;
        session.SetLastErrorDescription("earlier");
        // The answer is only the status word. Status ERR_FAILED (7) leaves the earlier description
        // in place.
        EXPECT_EQ(RunCase(session, c, s, Be({ERR_FAILED})), ERR_FAILED);
        EXPECT_EQ(Description(session), "earlier");
        // Any other status, here ERR_BUFFER_EMPTY (16), replaces the description with the device
        // error text.
        EXPECT_EQ(RunCase(session, c, s, Be({ERR_BUFFER_EMPTY})), ERR_BUFFER_EMPTY);
        EXPECT_EQ(Description(session), "Device returned error 16.");
        bool lines = false;
        // The failure line and the returning line must be adjacent in the log, in that order.
        for (size_t i = 0; i + 1 < session.log.lines.size(); ++i)
            lines = lines || (session.log.lines[i].find("() failed with status 16.") != std::string::npos &&
                              session.log.lines[i + 1].find("() returning status 16 [ERR_BUFFER_EMPTY].") !=
                                  std::string::npos);
        EXPECT_TRUE(lines) << session.log.All();
    }
}

TEST(VendorIoctl, TargetsAndNullPointersAreCheckedBeforeSending) {
    for (const VendorCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        J2534TestSession session;
        session.Open();
        Structure s;
        // These are the same pointer choices as RunCase, so only the target is wrong in the first
        // call.
        const bool noPointer = c.ioctl == QRX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA;
        void* in = c.inputIsStructure ? s.bytes : nullptr;
        void* out = c.inputIsStructure || noPointer ? nullptr : s.bytes;
        // The other kind of target.
        if (c.channelTarget) {
            EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, c.ioctl, in, out), ERR_INVALID_CHANNEL_ID);
            EXPECT_EQ(Description(session), "Channel is not a connected channel id.");
        } else {
            EXPECT_EQ(session.PassThruIoctl(kTestChannelID, c.ioctl, in, out), ERR_INVALID_DEVICE_ID);
            EXPECT_EQ(Description(session), "Device ID mismatch.");
        }
        const uint32_t target = c.channelTarget ? kTestChannelID : kTestDeviceID;
        // Reformat takes no pointers, so it has no null check to exercise.
        if (!noPointer) {
            EXPECT_EQ(session.PassThruIoctl(target, c.ioctl, nullptr, nullptr), ERR_NULL_PARAMETER);
            EXPECT_EQ(Description(session), "NULL parameter passed to API.");
        }
        // Target and pointer checks happen before sending, so nothing reached the port.
        EXPECT_TRUE(session.port->written.empty());
    }
    J2534TestSession session;
    session.Open();
    // Both pointers are null, yet the target error wins: the target check comes before the pointer
    // check.
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_GET_CAN_STATS, nullptr, nullptr), ERR_INVALID_CHANNEL_ID);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QRX_GetCANStats() Channel is not a connected channel id!"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QRX_GetCANStats() returning ERR_INVALID_CHANNEL_ID."));
    EXPECT_EQ(session.PassThruIoctl(kTestChannelID, QRX_IOCTL_GET_DEVICE_INFO, nullptr, nullptr), ERR_INVALID_DEVICE_ID);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QRX_GetDeviceInfo() Device ID mismatch!"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QRX_GetDeviceInfo() returning ERR_INVALID_DEVICE_ID."));
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_GET_DEVICE_INFO, nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QRX_GetDeviceInfo() pOutput is NULL!"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QRX_GetDeviceInfo() returning ERR_NULL_PARAMETER."));

    // A session that is not J2534-open.
    J2534TestSession closed;
    QRX_DEVICE_INFO info{};
    // This session was never opened, so even device id 0 is refused with "Device is not open."
    EXPECT_EQ(closed.PassThruIoctl(0, QRX_IOCTL_GET_DEVICE_INFO, nullptr, &info), ERR_INVALID_DEVICE_ID);
    EXPECT_TRUE(closed.log.Has("PassThruIoctl_QRX_GetDeviceInfo() Device is not open!"));
    EXPECT_EQ(Description(closed), "Device is not open.");
}

TEST(VendorIoctl, NoAnswerIsDeviceNotConnected) {
    J2534TestSession session;
    session.Open();
    QRX_KORVANE_INFO info{};
    // Three sends, none answered.
    for (int i = 0; i < 3; ++i) session.port->chat.push_back({{}, {}});
    // The IOCTL gives up after the three unanswered sends and reports the device as not connected.
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_GET_KORVANE_INFO, nullptr, &info),
              ERR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QRX_GetKorvaneInfo() No response!"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QRX_GetKorvaneInfo() returning ERR_DEVICE_NOT_CONNECTED."));
    EXPECT_EQ(Description(session), "No response from device.");
}

TEST(VendorIoctl, DeviceInfoTexts) {
    // m64 is exactly the 64 characters ManufacturerName keeps. m65 and p33 are each one character
    // over their fields (64 and 32).
    const std::string m64(64, 'M'), m65 = std::string(64, 'N') + "X", p33 = std::string(32, 'P') + "Q";
    J2534TestSession session;
    session.Open();
    QRX_DEVICE_INFO info;
    auto answer = [](const std::string& manufacturer, const std::string& product) {
        return Concat({Be({0, 1, 2}), Z(manufacturer), Z(product), Z("M"), Z("S"), Z("H"), Be({5})});
    };
    // Tests below script only the answer and clear the request, so the request bytes are not
    // compared.
    session.Expect(PASS_THRU_IOCTL, {}, answer(m64, p33));
    session.port->chat.back().request.clear();
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_GET_DEVICE_INFO, nullptr, &info), STATUS_NOERROR);
    EXPECT_EQ(std::string(info.ManufacturerName), m64);
    // The 33-character product name is cut to 32 characters.
    EXPECT_EQ(std::string(info.ProductName), std::string(32, 'P'));
    EXPECT_EQ(info.DeviceType, 5u);

    session.Expect(PASS_THRU_IOCTL, {}, answer(m65, "p"));
    session.port->chat.back().request.clear();
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_GET_DEVICE_INFO, nullptr, &info), STATUS_NOERROR);
    // The cut text is skipped to its terminator, so the next text still parses: ProductName is
    // "p", not the spilled "X".
    EXPECT_EQ(std::string(info.ManufacturerName), std::string(64, 'N'));
    EXPECT_STREQ(info.ProductName, "p");

    // The third text runs to the end of the answer: the call fails, the
    // fields before it stay, the rest are zero.
    std::memset(&info, 0xCC, sizeof info);
    // The model-number text is "KV" with no terminator before the answer ends.
    session.Expect(PASS_THRU_IOCTL, {}, Concat({Be({0, 1, 2}), Z("Korvane"), Z("Vexa"), {'K', 'V'}}));
    session.port->chat.back().request.clear();
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_GET_DEVICE_INFO, nullptr, &info), ERR_FAILED);
    // ApiRevision, ManufacturerName and ProductName were parsed before the unterminated text and
    // survive the failure. Everything after them, through Reserved[511], is zeroed.
    EXPECT_EQ(info.ApiRevision, 2u);
    EXPECT_STREQ(info.ManufacturerName, "Korvane");
    EXPECT_STREQ(info.ProductName, "Vexa");
    EXPECT_EQ(info.ModelNumber[0], 0);
    EXPECT_EQ(info.DeviceType, 0u);
    EXPECT_EQ(info.Reserved[511], 0);

    // Texts all there but no room for DeviceType.
    session.Expect(PASS_THRU_IOCTL, {}, Concat({Be({0, 1, 2}), Z("a"), Z("b"), Z("c"), Z("d"), Z("e"), {0, 0, 5}}));
    session.port->chat.back().request.clear();
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_GET_DEVICE_INFO, nullptr, &info), ERR_FAILED);
    EXPECT_STREQ(info.HardwareId, "e");
}

TEST(VendorIoctl, PidAndPageTextsAreCutToTheirFields) {
    J2534TestSession session;
    session.Open();
    QRX_KORVANE_PID_INFO pid{};
    session.Expect(PASS_THRU_IOCTL, {},
                   Concat({Be({0, 1, 2, 3}), Z(std::string(25, 'A')), Z(std::string(40, 'U')), Z(std::string(150, 'N'))}));
    session.port->chat.back().request.clear();
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_GET_KORVANE_PID_INFO, &pid, nullptr), STATUS_NOERROR);
    // Each text keeps its field size minus the terminator: 25 'A' become 19, 40 'U' become 29 and
    // 150 'N' become 99.
    EXPECT_EQ(std::string(pid.Acronym), std::string(19, 'A'));
    EXPECT_EQ(std::string(pid.Units), std::string(29, 'U'));
    EXPECT_EQ(std::string(pid.Name), std::string(99, 'N'));

    QRX_KORVANE_DEFAULT_PAGE_DEFINITION page{};
    session.Expect(PASS_THRU_IOCTL, {}, Concat({Be({0, 1, 0}), Z(std::string(600, 'x'))}));
    session.port->chat.back().request.clear();
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_GET_KORVANE_DEFAULT_PAGE_DEFINITION, &page, nullptr),
              STATUS_NOERROR);
    // The 600-character page definition keeps 511 characters.
    EXPECT_EQ(std::string(page.PageDefinition), std::string(511, 'x'));

    // A name that never ends.
    session.Expect(PASS_THRU_IOCTL, {}, Concat({Be({0, 1, 2, 3}), Z("A"), Z("U"), {'N', 'N'}}));
    session.port->chat.back().request.clear();
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_GET_KORVANE_PID_INFO, &pid, nullptr), ERR_FAILED);
}

TEST(VendorIoctl, UserDataItemSizeLimits) {
    J2534TestSession session;
    session.Open();
    QRX_USER_DATA_ITEM item{};
    item.DataItemIdentifier = 0x10;
    item.DataItemSize = 1024;
    for (uint32_t i = 0; i < 1024; ++i) item.DataItemBuffer[i] = static_cast<uint8_t>(i);
    session.Expect(PASS_THRU_IOCTL,
                   Concat({U32Bytes(kTestDeviceID), U32Bytes(QRX_IOCTL_WRITE_USER_DATA_ITEM), Be({0x10, 1024}),
                           Bytes(item.DataItemBuffer, item.DataItemBuffer + 1024)}),
                   Be({0}));
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_WRITE_USER_DATA_ITEM, &item, nullptr), STATUS_NOERROR);
    ASSERT_EQ(session.Requests().size(), 1u);
    // 1040 bytes: target and IOCTL (8), identifier (4), size (4), and the 1024 buffer bytes. 1024
    // is the largest size accepted.
    EXPECT_EQ(session.Requests()[0].data.size(), 8u + 4u + 4u + 1024u);

    item.DataItemSize = 1025;
    // 1025 is refused before sending, so the port still holds the single earlier write.
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_WRITE_USER_DATA_ITEM, &item, nullptr), ERR_NOT_SUPPORTED);
    EXPECT_EQ(session.port->written.size(), 1u);
    EXPECT_TRUE(session.log.Has(
        "PassThruIoctl_QRX_UserDataItemXXX() Data item size is larger than supported data item buffer size!"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QRX_UserDataItemXXX() returning ERR_NOT_SUPPORTED."));
    EXPECT_EQ(Description(session), "Data item size too large.");

    // A READ answer claiming more than the buffer holds is refused, and the
    // size it claims never reaches the caller's structure.
    item.DataItemSize = 7;
    session.Expect(PASS_THRU_IOCTL, {}, Concat({Be({0, 1025}), Bytes(1025, 0xA5)}));
    session.port->chat.back().request.clear();
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_READ_USER_DATA_ITEM, &item, nullptr), ERR_NOT_SUPPORTED);
    EXPECT_EQ(Description(session), "Returned data item size too large.");
    // The refused size is not copied into the caller's structure, which keeps its own 7.
    EXPECT_EQ(item.DataItemSize, 7u);

    // A READ whose bytes stop short of the size it gives.
    session.Expect(PASS_THRU_IOCTL, {}, Concat({Be({0, 10}), Bytes(9, 1)}));
    session.port->chat.back().request.clear();
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_READ_USER_DATA_ITEM, &item, nullptr), ERR_FAILED);

    // The full 1024 bytes come back whole.
    session.Expect(PASS_THRU_IOCTL, {}, Concat({Be({0, 1024}), Bytes(1024, 0x5A)}));
    session.port->chat.back().request.clear();
    ASSERT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_READ_USER_DATA_ITEM, &item, nullptr), STATUS_NOERROR);
    // A full 1024-byte answer is accepted and copied whole, including the last byte.
    EXPECT_EQ(item.DataItemSize, 1024u);
    EXPECT_EQ(item.DataItemBuffer[1023], 0x5A);
}

TEST(VendorIoctl, StatisticsRevisions) {
    J2534TestSession session;
    session.Open();
    QRX_J1850_VPW_STATS vpw;
    struct VpwCase {
        Bytes answer;
        Status status;
    };
    // VPW revision 1 needs 8 + 26*4 = 112 bytes and revision 2 needs 27 counters (116). A
    // revision-2 answer of 112 bytes, revision 3, or status and revision alone all fail.
    const VpwCase vpwCases[] = {
        {Concat({Be({0, 1}), Counters(26)}), STATUS_NOERROR},           // exactly 112 bytes
        {Concat({Be({0, 1}), Counters(25)}), ERR_FAILED},               // 108
        {Concat({Be({0, 2}), Counters(26)}), ERR_FAILED},               // revision 2 in 112
        {Concat({Be({0, 2}), Counters(27)}), STATUS_NOERROR},
        {Concat({Be({0, 3}), Counters(27)}), ERR_FAILED},               // unknown revision
        {Be({0, 1}), ERR_FAILED},
    };
    for (const VpwCase& c : vpwCases) {
        SCOPED_TRACE(c.answer.size());
        session.Expect(PASS_THRU_IOCTL, {}, c.answer);
        session.port->chat.back().request.clear();
        EXPECT_EQ(session.PassThruIoctl(kTestChannelID, QRX_IOCTL_GET_J1850_VPW_STATS, nullptr, &vpw), c.status);
    }
    // The log holds the unsupported-revision line from the revision-3 case. The description comes
    // from the last case, whose 8 bytes are too short.
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QRX_GetJ1850VpwStats() Unsupported struct revision!"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QRX_GetJ1850VpwStats() returning ERR_FAILED."));
    EXPECT_EQ(Description(session), "Invalid response from device.");

    // Revision 1 logs no voltage-fault line.
    J2534TestSession quiet;
    quiet.Open();
    quiet.Expect(PASS_THRU_IOCTL, {}, Concat({Be({0, 1}), Counters(26)}));
    quiet.port->chat.back().request.clear();
    ASSERT_EQ(quiet.PassThruIoctl(kTestChannelID, QRX_IOCTL_GET_J1850_VPW_STATS, nullptr, &vpw), STATUS_NOERROR);
    for (const std::string& l : quiet.log.lines) EXPECT_EQ(l.find("numHardwareVoltageFaults"), std::string::npos);
    quiet.Expect(PASS_THRU_IOCTL, {}, Concat({Be({0, 3}), Counters(27)}));
    quiet.port->chat.back().request.clear();
    EXPECT_EQ(quiet.PassThruIoctl(kTestChannelID, QRX_IOCTL_GET_J1850_VPW_STATS, nullptr, &vpw), ERR_FAILED);
    // An unknown revision on its own gets a description different from a short answer's.
    EXPECT_EQ(Description(quiet), "Unsupported response (struct revision) from device.");

    // PWM: 124 bytes fill 29 counters; the thirtieth only when its bytes are there.
    QRX_J1850_PWM_STATS pwm;
    std::memset(&pwm, 0xCC, sizeof pwm);
    // 30 counters make 128 bytes. The thirtieth fills numHardwareVoltageFaults, and Reserved is
    // zeroed.
    session.Expect(PASS_THRU_IOCTL, {}, Concat({Be({0, 1}), Counters(30)}));
    session.port->chat.back().request.clear();
    ASSERT_EQ(session.PassThruIoctl(kTestChannelID, QRX_IOCTL_GET_J1850_PWM_STATS, nullptr, &pwm), STATUS_NOERROR);
    EXPECT_EQ(pwm.numHardwareVoltageFaults, 30u);
    EXPECT_EQ(pwm.Reserved[0], 0);
    // PWM accepts only revision 1.
    session.Expect(PASS_THRU_IOCTL, {}, Concat({Be({0, 2}), Counters(30)}));
    session.port->chat.back().request.clear();
    EXPECT_EQ(session.PassThruIoctl(kTestChannelID, QRX_IOCTL_GET_J1850_PWM_STATS, nullptr, &pwm), ERR_FAILED);
}

TEST(VendorIoctl, WaveformAnalysis) {
    J2534TestSession session;
    session.Open();
    KV_WAVEFORM_ANALYSIS_INFO info;
    // Filling with 0x77 shows that turning the analysis off writes nothing to the output.
    std::memset(&info, 0x77, sizeof info);
    uint32_t off = 0, on = 1;
    // Off: only the status counts, the output stays as it was.
    session.Expect(PASS_THRU_IOCTL,
                   Concat({U32Bytes(kTestChannelID), U32Bytes(KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS), Be({0})}),
                   Be({0}));
    ASSERT_EQ(session.PassThruIoctl(kTestChannelID, KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, &off, &info),
              STATUS_NOERROR);
    EXPECT_EQ(info.StructRevision, 0x77777777u);
    EXPECT_EQ(info.Reserved[255], 0x77);
    // On without an output: the status alone.
    session.Expect(PASS_THRU_IOCTL, {}, Be({0}));
    session.port->chat.back().request.clear();
    EXPECT_EQ(session.PassThruIoctl(kTestChannelID, KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, &on, nullptr),
              STATUS_NOERROR);

    struct Case {
        Bytes answer;
        Status status;
    };
    // With an output, the answer must be status, revision 1 and NanoSecondAccuracy (12 bytes). A
    // missing accuracy word, revision 2 or the status alone all fail.
    const Case cases[] = {
        {Be({0, 1, 250}), STATUS_NOERROR},
        {Be({0, 1}), ERR_FAILED},
        {Be({0, 2, 250}), ERR_FAILED},
        {Be({0}), ERR_FAILED},
    };
    for (const Case& c : cases) {
        session.Expect(PASS_THRU_IOCTL, {}, c.answer);
        session.port->chat.back().request.clear();
        EXPECT_EQ(session.PassThruIoctl(kTestChannelID, KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, &on, &info),
                  c.status);
    }
    EXPECT_TRUE(session.log.Has("PassThruIoctl_KV_EnableProtocolWaveformAnalysis() NanoSecondAccuracy = 250"));
    // The last case, status only, leaves the short-answer description.
    EXPECT_EQ(Description(session), "Invalid response from device.");
}

TEST(VendorIoctl, ReformatWaitsPastTheUsualTimeOutWithoutResending) {
    J2534TestSession session;
    session.Open();
    session.Expect(PASS_THRU_IOCTL,
                   Concat({U32Bytes(kTestDeviceID), U32Bytes(QRX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA)}), Be({0}));
    // The reply comes after 900 ms. The reformat request is sent with a 15500 ms response
    // time-out, so the test passes only if the single send waits for the late reply.
    session.port->chat.back().replyDelayMs = 900;
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, QRX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA, nullptr, nullptr),
              STATUS_NOERROR)
        << session.log.All();
    EXPECT_EQ(session.port->written.size(), 1u);
    // No "retrying" line and a single write show the command was not resent while waiting.
    EXPECT_FALSE(session.log.Has("SendByteProtocolCommand() Response not received, retrying..."));
}
