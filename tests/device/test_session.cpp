// Discovery, synchronisation, device information and the J2534 open/close
// pair against a scripted device answering by command code.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>

#include "platform/shared_memory.h"
#include "scripted_port.h"

using namespace kvbp;
using namespace j2534;

namespace {

// Builds a fixed-width, zero-padded text field; a longer string is cut to size, so the field then
// has no closing zero.
Bytes Text(const std::string& s, size_t size) {
    Bytes b(size, 0);
    std::memcpy(b.data(), s.data(), std::min(s.size(), size));
    return b;
}

// The discover payload: revision, comm types 0x1F and device type as 4-byte values, then model,
// serial and product in 32-byte fields, 108 bytes in all.
Bytes DiscoverAnswer(uint32_t revision, uint32_t deviceType) {
    return Concat({U32Bytes(revision), U32Bytes(0x0000001F), U32Bytes(deviceType), Text("KV-MODEL", 32),
                   Text("SN0001", 32), Text("Varnock Vexa", 32)});
}

// The product-info payload: info type word, a 64-byte manufacturer, four 32-byte fields and the
// device type, 200 bytes in all; the cases below cut it to 199 bytes to provoke a length error.
Bytes ProductAnswer() {
    Bytes b = Concat({U32Bytes(kDeviceInfoProductInfo), Text("Korvane", 64), Text("Varnock Vexa", 32),
                      Text("VX-100", 32), Text("SN0001", 32), Text("HW-7", 32), U32Bytes(0x1001)});
    return b;
}

// Answers by command; a command mapped to nullopt gets no answer.
struct ScriptedDevice {
    // A command with no entry gets no answer, just like one mapped to nullopt; tests override
    // entries case by case.
    std::map<uint16_t, std::optional<Bytes>> answers = {
        {DISCOVER, DiscoverAnswer(4, 0x1001)},
        {SYNCHRONIZE, U32Bytes(4)},
        {PING, Bytes(std::begin(kPingPattern), std::end(kPingPattern))},
        {PASS_THRU_OPEN, Concat({U32Bytes(0), U32Bytes(0xCAFE0001)})},
        {PASS_THRU_CLOSE, U32Bytes(0)},
    };
    // For READ_DEVICE_INFO, Answer picks between firmware and product; setting either one to
    // nullopt leaves that read unanswered.
    std::optional<Bytes> firmware = Concat({U32Bytes(kDeviceInfoFirmwareVersion), Bytes{'1', '.', '2', '.', '3', 0}});
    std::optional<Bytes> product = ProductAnswer();
    // Each request's command is recorded whether or not it is answered, so tests can check what
    // was sent and in what order.
    std::vector<uint16_t> commands;
    std::vector<PString> openedIdentifiers;
    // Only a port asked for with exactly this identifier is created; the factory returns nullptr
    // for any other.
    PString acceptedIdentifier = "tcp://dev:1302";

    // Answers carry the request's own sequence number so the session can pair each answer with its
    // request.
    void Answer(ScriptedPort& port, const RequestView& r) {
        commands.push_back(r.command);
        std::optional<Bytes> data;
        // A fourth data byte equal to kDeviceInfoProductInfo selects the product answer; anything
        // else, including data shorter than four bytes, selects the firmware answer.
        if (r.command == READ_DEVICE_INFO)
            data = (r.data.size() >= 4 && r.data[3] == kDeviceInfoProductInfo) ? product : firmware;
        else if (auto it = answers.find(r.command); it != answers.end())
            data = it->second;
        // A nullopt answer delivers nothing, and the session then logs that there was no response.
        if (data) port.Deliver(MakePacket(r.sequence, r.command, *data));
    }

    void Install(QRXJ2534Class& session) {
        // The factory takes the place of real port opening and records every identifier it is
        // asked for, refused ones included.
        session.SetDataPortFactory([this](const PString& identifier) -> std::unique_ptr<PDataPort> {
            openedIdentifiers.push_back(identifier);
            if (identifier != acceptedIdentifier) return nullptr;
            auto port = std::make_unique<ScriptedPort>();
            port->identifier = identifier;
            // The responder captures this, so the ScriptedDevice must outlive every port the
            // session holds.
            port->responder = [this](ScriptedPort& p, const RequestView& r) { Answer(p, r); };
            return port;
        });
    }
    int Count(uint16_t command) const { return static_cast<int>(std::count(commands.begin(), commands.end(), command)); }
};

struct SessionFixture : ::testing::Test {
    TestSession session;
    ScriptedDevice device;
    uint32_t deviceID = 0;
    void SetUp() override { device.Install(session); }
    Status Open(uint32_t flags = 0, const PString& id = "tcp://dev") {
        return session.PassThruOpen(id, &deviceID, 0, flags);
    }
};

}  // namespace

TEST(DeviceTargets, TableOfTargets) {
    struct Case {
        uint32_t deviceType, target;
        bool valid;
        const char* line;
    };
    const Case cases[] = {
        {0x0102, 0x100, true, "IsValidDeviceTypeForTarget() Device type is valid for target all Korvane!"},
        {0x0102, 0x101, false, "IsValidDeviceTypeForTarget() Device type is NOT valid for target Korvane Tessaly!"},
        {0xDEAD, 0x000, true, "IsValidDeviceTypeForTarget() Device type is valid for target all!"},
        {0x1002, 0x1002, true,
         "IsValidDeviceTypeForTarget() Device type is valid for target Korvane Varnock Rennic (Dualrail)!"},
        {0x1202, 0x1200, true, "IsValidDeviceTypeForTarget() Device type is valid for target all Korvane Varnock Hesk!"},
        {0x1001, 0x1200, false,
         "IsValidDeviceTypeForTarget() Device type is NOT valid for target all Korvane Varnock Hesk!"},
        {0x3002, 0x3000, true, "IsValidDeviceTypeForTarget() Device type is valid for target all Pindral!"},
        {0x02000001, 0x02000000, true, "IsValidDeviceTypeForTarget() Device type is valid for target all Halbrecht!"},
        {0x03000001, 0x03000001, true,
         "IsValidDeviceTypeForTarget() Device type is valid for target Marrowby Lurra QST40!"},
        {0x04000001, 0x04000000, true, "IsValidDeviceTypeForTarget() Device type is valid for target all Velbrook!"},
        {0x3001, 0x5000, false, "IsValidDeviceTypeForTarget() Unknown/unsupported target type!"},
        {0x0000, 0x100, false, "IsValidDeviceTypeForTarget() Device type is NOT valid for target all Korvane!"},
    };
    // Each case uses a new session so the log holds only that case's line; device type 0 fails
    // even the broad "all Korvane" target.
    for (const Case& c : cases) {
        TestSession s;
        EXPECT_EQ(s.IsValidDeviceTypeForTarget(c.deviceType, c.target), c.valid) << std::hex << c.deviceType;
        EXPECT_TRUE(s.log.Has(c.line)) << s.log.All();
    }
}

TEST(DataPortIdentifiers, ConversionsBothWays) {
    TestSession s;
    // J2534 to port form: tcp and udp get the default port 1302, usb becomes a WinUSB identifier
    // with a fixed interface GUID, and an upper-case or unknown scheme gives an empty result.
    const std::pair<const char*, const char*> toPort[] = {
        {"com://COM3", "COM3"},
        {"usb://ABC&DEF", "winusb://DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}&DevInst:[ABC&DEF]"},
        {"tcp://127.0.0.9", "tcp://127.0.0.9:1302"},
        {"udp://10.0.0.1", "udp://10.0.0.1:1302"},
        {"TCP://10.0.0.1", ""},
        {"http://x", ""},
    };
    for (const auto& [j2534, port] : toPort)
        EXPECT_EQ(QRXJ2534Class::ConvertJ2534DataPortIdentifierToPDataPortIdentifier(j2534), PString(port)) << j2534;

    // Port to J2534 form: a WinUSB identifier keeps only its DevInst contents; a USB HID
    // identifier and a lower-case "com3" have no J2534 form and each logs an error, hence the
    // count of two.
    const std::pair<const char*, const char*> toJ2534[] = {
        {"COM3", "com://COM3"},
        {"winusb://VID_3B1D&PID_0002&DevIntGuid_{x}&DevInst:[USB\\A&B]", "usb://USB\\A&B"},
        {"tcp://127.0.0.9:1302", "tcp://127.0.0.9:1302"},
        {"udp://127.0.0.9:1302", "udp://127.0.0.9:1302"},
        {"qrxusbhid://VID_3B1D&PID_0002", ""},
        {"com3", ""},
    };
    for (const auto& [port, j2534] : toJ2534)
        EXPECT_EQ(s.ConvertPDataPortIdentifierToJ2534DataPortIdentifier(port), PString(j2534)) << port;
    EXPECT_EQ(s.log.Count("ERROR: ConvertPDataPortIdentifierToJ2534DataPortIdentifier() called with invalid or "
                          "unsupported data port identifier."),
              2);
}

TEST_F(SessionFixture, SearchTriesEveryUsbIdentifierOnceAndLeavesNoPort) {
    // No identifier matches, so every candidate is refused.
    device.acceptedIdentifier = "none";
    EXPECT_FALSE(session.FindDataPortWithDiscoverableDevice(false, 0, nullptr));
    EXPECT_FALSE(session.IsDataPortOpen());
    std::vector<std::string> tried;
    for (const PString& id : device.openedIdentifiers) tried.push_back(id.ToStdString());
    const std::string guid = "&DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}";
    // Search order: four WinUSB product ids with the interface GUID, then six USB HID product ids,
    // each tried once.
    EXPECT_EQ(tried, (std::vector<std::string>{
                         "winusb://VID_3B1D&PID_0002" + guid, "winusb://VID_3B1D&PID_0004" + guid,
                         "winusb://VID_3B1D&PID_F001" + guid, "winusb://VID_3B1D&PID_F004" + guid,
                         "qrxusbhid://VID_3B1D&PID_0001", "qrxusbhid://VID_3B1D&PID_0002",
                         "qrxusbhid://VID_3B1D&PID_0004", "qrxusbhid://VID_3B1D&PID_F000",
                         "qrxusbhid://VID_3B1D&PID_F001", "qrxusbhid://VID_3B1D&PID_F004"}));
    // The test expects the WinUSB listing to report zero ports.
    EXPECT_TRUE(session.log.Has("OpenWinUsbDataPort() Found 0 WinUSB data ports:"));
}

TEST_F(SessionFixture, SearchSkipsADeviceWithRevisionZero) {
    device.acceptedIdentifier = "qrxusbhid://VID_3B1D&PID_0002";
    // Discovery refuses revision 0, so the search moves past the accepted port and ends at the
    // last candidate.
    device.answers[DISCOVER] = DiscoverAnswer(0, 0x1001);
    EXPECT_FALSE(session.FindDataPortWithDiscoverableDevice(false, 0, nullptr));
    EXPECT_TRUE(session.log.Has("DiscoverDevice() Invalid protocol revision!"));
    EXPECT_EQ(device.openedIdentifiers.back(), PString("qrxusbhid://VID_3B1D&PID_F004"));

    device.answers[DISCOVER] = DiscoverAnswer(4, 0x1001);
    DiscoveredDevice found;
    // With revision 4 the same port is found; target 0x1000 accepts device type 0x1001, and the
    // found fields come from the discover answer.
    EXPECT_TRUE(session.FindDataPortWithDiscoverableDevice(true, 0x1000, &found));
    EXPECT_EQ(found.DeviceType, 0x1001u);
    EXPECT_EQ(found.Model, PString("KV-MODEL"));
    EXPECT_EQ(found.Serial, PString("SN0001"));
    EXPECT_EQ(found.Product, PString("Varnock Vexa"));
    EXPECT_EQ(found.DataPortIdentifier, PString(""));  // a USB HID port has no J2534 form
    EXPECT_TRUE(session.log.Has("DiscoverDevice() Found device type 0x00001001 with protocol revision 4 supporting comm "
                                "types 0x0000001F! (Model: KV-MODEL Serial: SN0001 Product: Varnock Vexa)"));
}

TEST_F(SessionFixture, DiscoverAnswers) {
    struct Case {
        const char* name;
        std::optional<Bytes> answer;
        uint32_t target;
        bool ok;
        const char* line;
    };
    // "short" gives 11 bytes, one fewer than the three 4-byte words; "minimal" gives exactly those
    // 12 bytes and so leaves the strings empty.
    const Case cases[] = {
        {"no answer", std::nullopt, 0, false, "DiscoverDevice() No response!"},
        {"short", Bytes(11, 1), 0, false, "DiscoverDevice() Response too short!"},
        {"wrong type", DiscoverAnswer(4, 0x3001), 0x1000, false, "DiscoverDevice() Invalid device type!"},
        {"minimal", Concat({U32Bytes(2), U32Bytes(0), U32Bytes(0x3001)}), 0x3000, true,
         "DiscoverDevice() Found device type 0x00003001 with protocol revision 2 supporting comm types 0x00000000! "
         "(Model:  Serial:  Product: )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reopens the port on the same fixture session; clearing the log lets only this
        // case's line be checked.
        device.answers[DISCOVER] = c.answer;
        session.log.lines.clear();
        ASSERT_TRUE(session.OpenJ2534DataPort("tcp://dev"));
        EXPECT_EQ(session.DiscoverDevice(true, c.target, nullptr), c.ok);
        EXPECT_TRUE(session.log.Has(c.line)) << session.log.All();
    }
}

TEST_F(SessionFixture, SynchronizeAcceptsRevisionsOneToFour) {
    ASSERT_TRUE(session.OpenJ2534DataPort("tcp://dev"));
    for (uint32_t revision = 0; revision <= 5; ++revision) {
        device.answers[SYNCHRONIZE] = U32Bytes(revision);
        // The counter is set to 77 before each call, so a success can be seen resetting it to 1.
        session.m_SequenceCounter = 77;
        bool ok = session.SynchronizeDevice();
        EXPECT_EQ(ok, revision >= 1 && revision <= 4) << revision;
        if (ok) {
            EXPECT_EQ(session.GetProtocolRevision(), revision);
            EXPECT_EQ(session.GetSequenceCounter(), 1);
        }
    }
    // Revisions 0 and 5 are the two refusals.
    EXPECT_EQ(session.log.Count("SynchronizeDevice() Invalid protocol revision!"), 2);
    // Three bytes are one short of the revision word.
    device.answers[SYNCHRONIZE] = Bytes{0, 0, 4};
    EXPECT_FALSE(session.SynchronizeDevice());
    EXPECT_TRUE(session.log.Has("SynchronizeDevice() Response too short!"));
}

TEST_F(SessionFixture, PingMustEchoExactly) {
    ASSERT_TRUE(session.OpenJ2534DataPort("tcp://dev"));
    Bytes good(std::begin(kPingPattern), std::end(kPingPattern));
    Bytes oneDiffers = good;
    oneDiffers[9] ^= 1;
    // The exact echo passes; one byte short, one bit flipped at index 9, and one extra byte each
    // fail.
    const std::pair<Bytes, bool> cases[] = {
        {good, true}, {Bytes(good.begin(), good.end() - 1), false}, {oneDiffers, false}, {Concat({good, {0}}), false}};
    for (const auto& [answer, ok] : cases) {
        device.answers[PING] = answer;
        EXPECT_EQ(session.InternalPingDevice(), ok);
    }
    EXPECT_EQ(session.log.Count("InternalPingDevice() Invalid response!"), 3);
    EXPECT_EQ(session.log.Count("InternalPingDevice() Successful!"), 1);
}

TEST_F(SessionFixture, DeviceInformationIsReadAndChecked) {
    ASSERT_TRUE(session.OpenJ2534DataPort("tcp://dev"));
    // Two READ_DEVICE_INFO requests fill the firmware version and the product fields; the strings
    // are read up to their zero padding.
    ASSERT_TRUE(session.CollectDeviceInformation()) << session.log.All();
    EXPECT_EQ(session.FirmwareVersion, "1.2.3");
    EXPECT_EQ(session.ManufacturerName, "Korvane");
    EXPECT_EQ(session.ProductName, "Varnock Vexa");
    EXPECT_EQ(session.ModelNumber, "VX-100");
    EXPECT_EQ(session.SerialNumber, "SN0001");
    EXPECT_EQ(session.HardwareId, "HW-7");
    EXPECT_EQ(session.DeviceType, 0x1001u);
    EXPECT_TRUE(session.log.Has("ReadDeviceInfo_ProductInfo() DeviceType = 0x00001001"));
    EXPECT_TRUE(session.log.Has("ReadDeviceInfo_FirmwareVersion() FirmwareVersion = 1.2.3"));

    struct Case {
        std::optional<Bytes> firmware, product;
        const char* line;
    };
    // Firmware cases give a type word alone, three bytes, type 2 with text, and no answer; the
    // product cases keep a one-character firmware that passes so the product read is reached, then
    // give 199 bytes or 200 bytes of type 1.
    const Case cases[] = {
        {U32Bytes(1), ProductAnswer(), "ReadDeviceInfo_FirmwareVersion() Invalid firmware version string!"},
        {Bytes{0, 0, 1}, ProductAnswer(), "ReadDeviceInfo_FirmwareVersion() Invalid response data length!"},
        {Concat({U32Bytes(2), Bytes{'x'}}), ProductAnswer(), "ReadDeviceInfo_FirmwareVersion() Invalid response data type!"},
        {std::nullopt, ProductAnswer(), "ReadDeviceInfo_FirmwareVersion() No response!"},
        {Concat({U32Bytes(1), Bytes{'v'}}), Bytes(199, 0), "ReadDeviceInfo_ProductInfo() Invalid response data length!"},
        {Concat({U32Bytes(1), Bytes{'v'}}), Concat({U32Bytes(1), Bytes(196, 0)}),
         "ReadDeviceInfo_ProductInfo() Invalid response data type!"},
    };
    for (const Case& c : cases) {
        device.firmware = c.firmware;
        device.product = c.product;
        session.log.lines.clear();
        // Any failed read makes CollectDeviceInformation fail.
        EXPECT_FALSE(session.CollectDeviceInformation());
        EXPECT_TRUE(session.log.Has(c.line)) << session.log.All();
    }
}

TEST_F(SessionFixture, OpenConnectionSynchronisesAndPings) {
    // Only the first USB HID candidate opens, so the search lands on it.
    device.acceptedIdentifier = "qrxusbhid://VID_3B1D&PID_0001";
    EXPECT_TRUE(QRXJ2534_OpenConnectionToDevice(&session));
    // The helper sends only DISCOVER, SYNCHRONIZE and PING, with no info read and no
    // PASS_THRU_OPEN; IsDeviceOpen stays false even though the log reports bDeviceOpen = 1.
    EXPECT_EQ(device.commands, (std::vector<uint16_t>{DISCOVER, SYNCHRONIZE, PING}));
    EXPECT_FALSE(session.IsDeviceOpen());
    EXPECT_TRUE(session.log.Has("********** EXIT QRXJ2534LIB - QRXJ2534_OpenConnectionToDevice() bDeviceOpen = 1"));
    // Again: the port is kept.
    EXPECT_TRUE(QRXJ2534_OpenConnectionToDevice(&session));
    EXPECT_TRUE(session.log.Has(
        "********** ENTER QRXJ2534LIB - QRXJ2534_OpenConnectionToDevice() Device already open!"));
    // A device that stops answering PING keeps its port but fails.
    device.answers[PING] = std::nullopt;
    EXPECT_FALSE(QRXJ2534_OpenConnectionToDevice(&session));
    EXPECT_TRUE(session.IsDataPortOpen());
}

TEST_F(SessionFixture, PassThruOpenFailures) {
    struct Case {
        const char* name;
        std::function<void(ScriptedDevice&)> setup;
        PString identifier;
        Status status;
        std::vector<std::string> lines;
        const char* description;
    };
    const Case cases[] = {
        {"search finds nothing", [](ScriptedDevice&) {}, "", ERR_DEVICE_NOT_CONNECTED,
         {"Device is not connected!", "PassThruOpen() returning ERR_DEVICE_NOT_CONNECTED."},
         "Failed to open data port and discover device."},
        {"unknown scheme", [](ScriptedDevice&) {}, "ftp://dev", ERR_DEVICE_NOT_CONNECTED,
         {"ERROR: OpenJ2534DataPort() called with invalid or unsupported data port identifier.",
          "PassThruOpen() returning ERR_DEVICE_NOT_CONNECTED."},
         "Failed to open data port: unknown kind of device \"ftp://\"."},
        {"port does not open", [](ScriptedDevice&) {}, "tcp://other", ERR_DEVICE_NOT_CONNECTED,
         {"Device is not connected!"}, "Failed to open data port."},
        {"no discover answer", [](ScriptedDevice& d) { d.answers[DISCOVER] = std::nullopt; }, "tcp://dev",
         ERR_DEVICE_NOT_CONNECTED, {"Device is not connected!"},
         "Failed to discover device: nothing answered as a device on tcp://dev:1302."},
        {"no synchronize answer", [](ScriptedDevice& d) { d.answers[SYNCHRONIZE] = std::nullopt; }, "tcp://dev",
         ERR_FAILED, {"Device synchronization failed!", "PassThruOpen() returning ERR_FAILED."},
         "Device synchronization error."},
        {"ping fails", [](ScriptedDevice& d) { d.answers[PING] = Bytes{1}; }, "tcp://dev", ERR_FAILED,
         {"Failed to read device info!" /* not reached: info is fine */, "Device ping failed!"}, "Device ping error."},
        {"no open answer", [](ScriptedDevice& d) { d.answers[PASS_THRU_OPEN] = std::nullopt; }, "tcp://dev", ERR_FAILED,
         {"PassThruOpen() No response!", "PassThruOpen() returning ERR_FAILED."}, "No response from device."},
        {"short open answer", [](ScriptedDevice& d) { d.answers[PASS_THRU_OPEN] = Bytes{0, 0, 0}; }, "tcp://dev",
         ERR_FAILED, {"PassThruOpen() Invalid response!"}, "Invalid response from device."},
        {"status without id", [](ScriptedDevice& d) { d.answers[PASS_THRU_OPEN] = U32Bytes(0); }, "tcp://dev",
         ERR_FAILED, {"PassThruOpen() Invalid response!"}, "Invalid response from device."},
        {"device status 7", [](ScriptedDevice& d) { d.answers[PASS_THRU_OPEN] = U32Bytes(7); }, "tcp://dev", ERR_FAILED,
         {"PassThruOpen() failed with status 7.", "PassThruOpen() returning status 7 [ERR_FAILED]."}, ""},
        {"device status 14", [](ScriptedDevice& d) { d.answers[PASS_THRU_OPEN] = U32Bytes(14); }, "tcp://dev",
         ERR_DEVICE_IN_USE, {"PassThruOpen() returning status 14 [ERR_DEVICE_IN_USE]."}, "Device returned error 14."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSession s;
        ScriptedDevice d;
        c.setup(d);
        d.Install(s);
        // A failed open must leave this marker value in the caller's id untouched.
        uint32_t id = 0xFFFF;
        EXPECT_EQ(s.PassThruOpen(c.identifier, &id, 0, 0), c.status);
        for (const std::string& line : c.lines) {
            // This line must be absent: in the ping case the device info is read successfully
            // before the ping fails.
            if (line == "Failed to read device info!") {
                EXPECT_FALSE(s.log.Has(line));
                continue;
            }
            EXPECT_TRUE(s.log.Has(line)) << line << "\n" << s.log.All();
        }
        EXPECT_EQ(s.GetLastErrorDescription(), PString(c.description));
        // Whichever step fails, the port is closed again and the device is not marked open.
        EXPECT_FALSE(s.IsDataPortOpen());
        EXPECT_FALSE(s.IsDeviceOpen());
        EXPECT_EQ(id, 0xFFFFu);
    }
}

TEST_F(SessionFixture, PassThruOpenArgumentChecksTouchNothing) {
    // A null pDeviceID is refused before any request is sent.
    EXPECT_EQ(session.PassThruOpen("tcp://dev", nullptr, 0, 0), ERR_NULL_PARAMETER);
    EXPECT_TRUE(session.log.Has("pDeviceID is NULL!"));
    EXPECT_TRUE(session.log.Has("PassThruOpen() returning ERR_NULL_PARAMETER."));
    EXPECT_EQ(session.GetLastErrorDescription(), PString("NULL parameter passed to API."));
    EXPECT_TRUE(device.commands.empty());

    ASSERT_EQ(Open(), STATUS_NOERROR);
    size_t sent = device.commands.size();
    uint32_t second = 0;
    // A second open is refused while the first is open, even with an empty identifier that would
    // otherwise start a search, and nothing is sent.
    EXPECT_EQ(session.PassThruOpen("", &second, 0, 0), ERR_DEVICE_IN_USE);
    EXPECT_TRUE(session.log.Has("Device is already open!"));
    EXPECT_TRUE(session.log.Has("PassThruOpen() returning ERR_DEVICE_IN_USE."));
    EXPECT_EQ(session.GetLastErrorDescription(), PString("Device is already open."));
    EXPECT_EQ(device.commands.size(), sent);
    EXPECT_TRUE(session.IsDeviceOpen());
}

TEST_F(SessionFixture, PassThruOpenGoesOnWithoutDeviceInformation) {
    // The firmware read goes unanswered; the failure is logged, but the open continues and
    // succeeds.
    device.firmware = std::nullopt;
    ASSERT_EQ(Open(), STATUS_NOERROR);
    EXPECT_TRUE(session.log.Has("Failed to read device info!"));
    EXPECT_EQ(deviceID, 0xCAFE0001u);
}

TEST_F(SessionFixture, PassThruOpenAndCloseTalkToTheDevice) {
    ASSERT_EQ(Open(), STATUS_NOERROR);
    EXPECT_EQ(device.openedIdentifiers.back(), PString("tcp://dev:1302"));
    // Full sequence: two device info reads between synchronisation and ping, then PASS_THRU_OPEN,
    // whose second word becomes the device id.
    EXPECT_EQ(device.commands, (std::vector<uint16_t>{DISCOVER, SYNCHRONIZE, READ_DEVICE_INFO, READ_DEVICE_INFO, PING,
                                                      PASS_THRU_OPEN}));
    EXPECT_TRUE(session.log.Has("PassThruOpen() Successfully opened J2534 device! DeviceID = 0xCAFE0001"));
    EXPECT_EQ(deviceID, 0xCAFE0001u);
    EXPECT_EQ(session.GetDeviceID(), 0xCAFE0001u);
    EXPECT_EQ(session.FirmwareVersion, "1.2.3");

    // Close sends exactly one PASS_THRU_CLOSE, closes the port and clears the device information.
    EXPECT_EQ(session.PassThruClose(deviceID), STATUS_NOERROR);
    EXPECT_EQ(device.Count(PASS_THRU_CLOSE), 1);
    EXPECT_TRUE(session.log.Has("PassThruClose() Successfully closed J2534 device! DeviceID = 0xCAFE0001"));
    EXPECT_FALSE(session.IsDataPortOpen());
    EXPECT_FALSE(session.IsDeviceOpen());
    EXPECT_TRUE(session.FirmwareVersion.IsEmpty());
}

TEST_F(SessionFixture, LocalOpenAsksTheDeviceNothing) {
    // With OPEN_FLAG_LOCAL the session issues id 0x12345678 itself, and neither open nor close
    // reaches the device.
    ASSERT_EQ(Open(OPEN_FLAG_LOCAL), STATUS_NOERROR);
    EXPECT_EQ(deviceID, 0x12345678u);
    EXPECT_TRUE(session.IsLocalOpen());
    EXPECT_TRUE(session.log.Has("Performing local open!"));
    EXPECT_EQ(device.Count(PASS_THRU_OPEN), 0);
    EXPECT_EQ(session.PassThruClose(0x12345678), STATUS_NOERROR);
    EXPECT_EQ(device.Count(PASS_THRU_CLOSE), 0);
    EXPECT_TRUE(session.log.Has("PassThruClose() Successfully closed J2534 device! DeviceID = 0x12345678"));
    EXPECT_FALSE(session.IsDataPortOpen());
}

TEST_F(SessionFixture, PassThruCloseFailuresStillCloseTheSession) {
    struct Case {
        const char* name;
        bool open;
        uint32_t closeId;
        std::optional<Bytes> answer;
        Status status;
        std::vector<std::string> lines;
        const char* description;
    };
    // Every failure, a device status included, leaves port and device closed; status 2 maps to
    // ERR_INVALID_CHANNEL_ID with a generic description, and status 7 maps to ERR_FAILED with an
    // empty one.
    const Case cases[] = {
        {"not open", false, 1, U32Bytes(0), ERR_DEVICE_NOT_CONNECTED,
         {"Device is not open!", "PassThruClose() returning ERR_DEVICE_NOT_CONNECTED."}, "Device is not open."},
        {"wrong id", true, 0x1234, U32Bytes(0), ERR_INVALID_DEVICE_ID,
         {"Device ID mismatch!", "PassThruClose() returning ERR_INVALID_DEVICE_ID."}, "Device ID mismatch."},
        {"no answer", true, 0xCAFE0001, std::nullopt, ERR_FAILED,
         {"PassThruClose() No response!", "PassThruClose() returning ERR_FAILED."}, "No response from device."},
        {"short answer", true, 0xCAFE0001, Bytes{0}, ERR_FAILED,
         {"PassThruClose() Invalid response!", "PassThruClose() returning ERR_FAILED."}, "Invalid response from device."},
        {"status 7", true, 0xCAFE0001, U32Bytes(7), ERR_FAILED,
         {"PassThruClose() failed with status 7.", "PassThruClose() returning status 7 [ERR_FAILED]."}, ""},
        {"status 2", true, 0xCAFE0001, U32Bytes(2), ERR_INVALID_CHANNEL_ID,
         {"PassThruClose() returning status 2 [ERR_INVALID_CHANNEL_ID]."}, "Device returned error 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSession s;
        ScriptedDevice d;
        d.answers[PASS_THRU_CLOSE] = c.answer;
        d.Install(s);
        uint32_t id = 0;
        // The "not open" case skips opening, so close finds no open device.
        if (c.open) {
            ASSERT_EQ(s.PassThruOpen("tcp://dev", &id, 0, 0), STATUS_NOERROR);
        }
        EXPECT_EQ(s.PassThruClose(c.closeId), c.status);
        for (const std::string& line : c.lines) EXPECT_TRUE(s.log.Has(line)) << line << "\n" << s.log.All();
        EXPECT_EQ(s.GetLastErrorDescription(), PString(c.description));
        EXPECT_FALSE(s.IsDataPortOpen());
        EXPECT_FALSE(s.IsDeviceOpen());
    }
}

TEST_F(SessionFixture, SharedBlockIsReadableFromAnotherProcess) {
    device.acceptedIdentifier = "tcp://127.0.0.77:1302";
    ASSERT_EQ(Open(0, "tcp://127.0.0.77"), STATUS_NOERROR);
    // The block name is "Korvane-J2534: " followed by the full port identifier.
    const PString name = "Korvane-J2534: tcp://127.0.0.77:1302";
    // fork gives a separate process that can reach the block only by its name.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe-ish work here: open, compare, exit.
        PSharedMemoryInterface block;
        // Exit codes 10 to 16 identify which check failed, and the parent reads them through
        // WEXITSTATUS; _exit skips atexit handlers and stdio flushing in the child.
        if (!block.Open(name, 512, PSharedMemoryInterface::kOpenExisting)) _exit(10);
        const uint8_t* p = static_cast<const uint8_t*>(block.GetView());
        // The first 16 bytes must match a fixed header; model, serial and product from the
        // discover answer follow at offsets 16, 48 and 80 in 32-byte slots.
        const uint8_t head[] = {0xA5, 0x5A, 0x01, 0x01, 0, 0, 0, 4, 0, 0, 0, 0x1F, 0, 0, 0x10, 0x01};
        if (std::memcmp(p, head, sizeof head) != 0) _exit(11);
        if (std::memcmp(p + 16, "KV-MODEL\0", 9) != 0) _exit(12);
        if (std::memcmp(p + 48, "SN0001\0", 7) != 0) _exit(13);
        if (std::memcmp(p + 80, "Varnock Vexa\0", 13) != 0) _exit(14);
        const uint8_t reserved[] = {0, 0, 0, 1, 0, 0, 0, 1};
        if (std::memcmp(p + 112, reserved, 8) != 0) _exit(15);
        // Bytes 120 to 511 of the 512-byte block must all be zero.
        for (int i = 120; i < 512; ++i)
            if (p[i] != 0) _exit(16);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // After close, opening the block by name fails, so closing removes it.
    EXPECT_EQ(session.PassThruClose(deviceID), STATUS_NOERROR);
    PSharedMemoryInterface gone;
    EXPECT_FALSE(gone.Open(name, 512, PSharedMemoryInterface::kOpenExisting));
}
