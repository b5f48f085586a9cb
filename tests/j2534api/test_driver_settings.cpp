// The driver debug settings as the library honours them (techlogs, the CAN
// FD compatibility layer), and how PassThruOpen finds its device.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/operations/driver_debug.h"
#include "app/operations/techlog.h"
#include "sim/sim_server.h"
#include "tests/j2534api/j2534api_fixture.h"

namespace {

namespace fs = std::filesystem;

// Collects every decoded chunk; a failed decode is only recorded by EXPECT_EQ, so the caller still
// gets what was gathered and its own find checks then fail with it.
std::string Decode(const fs::path& path) {
    std::string text;
    const PFileStatus status =
        DecodeTechlog(PString(path.string()), [&](const char* data, size_t n) { text.append(data, n); });
    EXPECT_EQ(status, PFILE_OK) << path;
    return text;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Any earlier value is saved first so the destructor can put it back; the third argument to
    // setenv makes it overwrite.
    ScopedEnv(const char* name, const char* value) : m_Name(name) {
        if (const char* old = ::getenv(name)) m_Old = old;
        ::setenv(name, value, 1);
    }
    // If the variable was unset before, it is removed again rather than left empty.
    ~ScopedEnv() {
        if (m_Old) ::setenv(m_Name, m_Old->c_str(), 1);
        else ::unsetenv(m_Name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; string literals do.
    const char* m_Name;
    // Empty when the variable did not exist before construction.
    std::optional<std::string> m_Old;
};

TEST_F(J2534ApiTest, EachDeviceClaimsTheNextNumberedTechlog) {
    // Settings are read at each open (see the CAN FD test), so techlogs are turned on before
    // either device exists.
    ASSERT_TRUE(WriteDriverDebugOptions("On", "", "", false));
    // Numbering starts at 000 in the test's temporary directory; the first device to open takes
    // the lowest free number.
    const fs::path first = m_Temp.Path() / "KVJ2534DLL_000.tr";
    const fs::path second = m_Temp.Path() / "KVJ2534DLL_001.tr";
    const unsigned long a = OpenDevice();
    const unsigned long b = OpenDevice();
    // Claimed at open, written at close.
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    // The file is claimed but empty until its device is closed.
    EXPECT_EQ(fs::file_size(first), 0u);
    // Only device a connects, so the connect message must appear in a's log and not in b's.
    ConnectIso15765(a);
    ASSERT_J2534(PassThruClose(a), STATUS_NOERROR);
    ASSERT_J2534(PassThruClose(b), STATUS_NOERROR);
    const std::string text = Decode(first);
    EXPECT_NE(text.find("Korvane Hardware Utility Version"), std::string::npos);
    EXPECT_NE(text.find("PassThruConnect() Successfully opened J2534 protocol channel"), std::string::npos);
    EXPECT_NE(text.find("WinUSB: SENT:"), std::string::npos) << "the data-port trace of the device's calls";
    EXPECT_EQ(Decode(second).find("PassThruConnect()"), std::string::npos) << "each device has its own techlog";
    // Neither group nor others may have any permission on the techlog.
    EXPECT_EQ(fs::status(first).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(J2534ApiTest, NoTechlogOnceAllThousandNumbersAreTaken) {
    ASSERT_TRUE(WriteDriverDebugOptions("On", "", "", false));
    char name[32];
    // 000 through 999 are created as empty files, leaving no free number.
    for (int n = 0; n < 1000; ++n) {
        std::snprintf(name, sizeof name, "KVJ2534DLL_%03d.tr", n);
        std::ofstream(m_Temp.Path() / name);
    }
    // The entry count before the open; with every number taken, it must not grow.
    const size_t before = std::distance(fs::directory_iterator(m_Temp.Path()), fs::directory_iterator());
    ASSERT_J2534(PassThruClose(OpenDevice()), STATUS_NOERROR);
    // The device is already closed here, so it is removed from the fixture's list of open devices.
    m_Open.clear();
    EXPECT_EQ(std::distance(fs::directory_iterator(m_Temp.Path()), fs::directory_iterator()), before);
    // The last number was not reused: its file is still empty.
    EXPECT_EQ(fs::file_size(m_Temp.Path() / "KVJ2534DLL_999.tr"), 0u);
}

TEST_F(J2534ApiTest, TechlogReplacesALinkPlantedAtTheFileAndFlushesAfterEveryCall) {
    const fs::path victim = m_Temp.Path() / "victim";
    std::ofstream(victim) << "precious";
    const fs::path target = m_Temp.Path() / "planted.tr";
    // planted.tr is a symbolic link to victim, created before the library is told to log there.
    fs::create_symlink(victim, target);
    ASSERT_TRUE(WriteDriverDebugOptions("Crash", PString(target.string()), "", false));

    const unsigned long device = OpenDevice();
    ConnectIso15765(device);
    // Flushing: the connect is in the file before the device is closed.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_NE(Decode(target).find("PassThruConnect() Successfully"), std::string::npos);
    std::ifstream in(victim);
    // The file the link pointed to keeps its contents.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
}

TEST_F(J2534ApiTest, CanFdCompatibilityCarriesTranslatedIdsAndTakesTheOverrides) {
    constexpr unsigned long kCanFd = 32785, kOverride = 32862;
    const unsigned long plain = OpenDevice();
    unsigned long channel = 0;
    // Without the compatibility layer this connect is expected to fail.
    EXPECT_NE(PassThruConnect(plain, kCanFd, 0, kObdBaud, &channel), STATUS_NOERROR) << "off: the device refuses";

    ASSERT_TRUE(WriteDriverDebugOptions("Off", "", "", true));  // read at the next open
    const unsigned long device = OpenDevice();
    ASSERT_J2534(PassThruConnect(device, kCanFd, 0, kObdBaud, &channel), STATUS_NOERROR);
    // The override parameter is accepted in the same SET_CONFIG as LOOPBACK.
    SCONFIG configs[2] = {{LOOPBACK, 1}, {kOverride, 0}};
    SCONFIG_LIST list = {2, configs};
    EXPECT_J2534(PassThruIoctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
    // Mask and pattern both carry id 0, so this pass filter admits every frame.
    PASSTHRU_MSG mask = CanMessage(kCanFd, 0, {}, 0), pattern = CanMessage(kCanFd, 0, {}, 0);
    unsigned long filter = 0;
    EXPECT_J2534(PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR);
    PASSTHRU_MSG frame = CanMessage(kCanFd, 0x123, {1, 2, 3}, 0);
    unsigned long count = 1;
    EXPECT_J2534(PassThruWriteMsgs(channel, &frame, &count, 1000), STATUS_NOERROR);
    const std::vector<PASSTHRU_MSG> got = Drain(channel);
    ASSERT_FALSE(got.empty());
    // Every message read back carries the protocol id the application used, not a translated one.
    for (const PASSTHRU_MSG& m : got) EXPECT_EQ(m.ProtocolID, kCanFd);
    EXPECT_TRUE(got.front().RxStatus & TX_MSG_TYPE);
    // The first four data bytes hold the CAN id, most significant first: 0x123 gives 00 00 01 23,
    // so Data[3] is 0x23.
    EXPECT_EQ(got.front().Data[3], 0x23);
}

TEST_F(J2534ApiTest, AnEmptyNameTakesTheEnvironmentsDevice) {
    kvsim::SimServerOptions options;
    options.endpoints.push_back(kvsim::SimEndpoint::Tcp("127.0.22.20", 1302));
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    ASSERT_TRUE(server) << error;

    // PassThruOpen with no name must take the device named in this variable; it is restored when
    // the test ends.
    ScopedEnv env("KORVANE_J2534_DEVICE", "tcp://127.0.22.20");
    // A null pointer and an empty string must both fall back to the environment's device.
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        unsigned long device = 0;
        ASSERT_J2534(PassThruOpen(const_cast<char*>(name), &device), STATUS_NOERROR);
        m_Open.push_back(device);
        const unsigned long channel = ConnectIso15765(device);
        FlowControlFilter(channel, 0x7E8, 0x7E0);
        EXPECT_EQ(RequestVin(channel), kSimulatedVin);
        EXPECT_J2534(PassThruClose(device), STATUS_NOERROR);  // while the server is there
    }
    // A named device is taken as named; one that is not there is reported as such.
    unsigned long device = 0;
    // A named device is used as named even with the variable set; no server listens at this
    // address, and the text must name it.
    EXPECT_EQ(PassThruOpen(const_cast<char*>("tcp://127.0.22.21"), &device), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_NE(LastError().find("tcp://127.0.22.21"), std::string::npos) << LastError();
}

TEST_F(J2534ApiTest, HandlesAreUniqueAcrossDevicesAndKinds) {
    const unsigned long a = OpenDevice(), b = OpenDevice();
    const unsigned long ca = ConnectIso15765(a), cb = ConnectIso15765(b);
    const unsigned long fa = FlowControlFilter(ca, 0x7E8, 0x7E0), fb = FlowControlFilter(cb, 0x7E8, 0x7E0);
    // Device, channel and filter handles from two devices are gathered into one list.
    std::vector<unsigned long> all = {a, b, ca, cb, fa, fb};
    std::sort(all.begin(), all.end());
    // After sorting, any duplicate handle would sit next to its twin, and adjacent_find would find
    // it.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // A channel of one device is unknown to the other's calls.
    EXPECT_J2534(PassThruStopMsgFilter(ca, fb), ERR_INVALID_FILTER_ID);
    EXPECT_J2534(PassThruClose(a), STATUS_NOERROR);
    EXPECT_EQ(RequestVin(cb), kSimulatedVin) << "closing one device leaves the other alone";

    char firmware[KVJ2534_TEXT_SIZE], dll[KVJ2534_TEXT_SIZE], api[KVJ2534_TEXT_SIZE];
    // b is still open after a was closed, so its version strings can still be read.
    EXPECT_J2534(PassThruReadVersion(b, firmware, dll, api), STATUS_NOERROR);
    EXPECT_STREQ(firmware, "4.12.7 (sim)");
    EXPECT_STREQ(dll, "1.6.11.7160");
    EXPECT_STREQ(api, "04.04");
}

}  // namespace
