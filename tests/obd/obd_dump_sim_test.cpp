// The OBD-II dump against the simulated device and its simulated vehicles,
// over loopback TCP (each case on its own 127.0.8.N address, since J2534 TCP
// identifiers always use port 1302).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/operations/obd_dump.h"
#include "device/qrxj2534.h"
#include "sim/sim_server.h"

namespace {

constexpr uint16_t kJ2534TcpPort = 1302;

// "[hh:mm:ss.mmm] " is exactly 15 characters. A line holding only the stamp, or anything shorter,
// becomes an empty string.
std::vector<std::string> Lines(const PString& text) {
    std::vector<std::string> lines;
    std::istringstream in(text.ToStdString());
    std::string line;
    // Drop the "[hh:mm:ss.mmm] " prefix: the clock is not under test here.
    while (std::getline(in, line)) lines.push_back(line.size() > 15 ? line.substr(15) : std::string());
    return lines;
}

struct DumpRun {
    std::vector<std::string> lines;
    ObdDumpResult result;
};

// Starts a simulator for the named vehicle on 127.0.8.hostByte, then dumps through a fresh
// QRXJ2534Class from the factory. A failed start is only an EXPECT, so the dump still runs and its
// failure lines appear. The server is held in a local variable for the whole dump.
DumpRun RunDump(const char* vehicle, int hostByte) {
    const std::string address = "127.0.8." + std::to_string(hostByte);
    kvsim::SimServerOptions options;
    options.device.vehicle = vehicle;
    options.endpoints = {kvsim::SimEndpoint::Tcp(address, kJ2534TcpPort)};
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    EXPECT_TRUE(server) << error;
    MemoryOutputSink sink;
    DumpRun run;
    DumpObdInfo([] { return std::make_unique<QRXJ2534Class>(); }, sink, PString("tcp://" + address), &run.result);
    run.lines = Lines(sink.GetText());
    return run;
}


// Matches whole lines exactly, not substrings.
bool Contains(const std::vector<std::string>& lines, const std::string& want) {
    for (const auto& l : lines)
        if (l == want) return true;
    return false;
}

// Only the prefix of the second line is checked. All later lines are compared in order, which also
// pins that 11-bit CAN is tried first and that both CAL IDs precede the single CVN.
TEST(ObdDumpSim, OneElevenBitEcu) {
    DumpRun run = RunDump("one-11bit", 1);
    ASSERT_GE(run.lines.size(), 8u);
    EXPECT_EQ(run.lines[0], "Opening Korvane OBD-II Interface...");
    EXPECT_EQ(run.lines[1].rfind("Successfully opened ", 0), 0u) << run.lines[1];
    const std::vector<std::string> rest(run.lines.begin() + 2, run.lines.end());
    const std::vector<std::string> want = {
        "Opening OBD-II connection...",
        "Checking 11-bit CAN...",
        "11-bit CAN success",
        "Successfully opened OBD-II connection.",
        "Received 17 character VIN from module 7E8: 1KVHW23E5N0000001",
        "Received 15 character CAL ID from module 7E8: KVCAL-ENG-00123",
        "Received 16 character CAL ID from module 7E8: KVCAL-ENG-EVAP07",
        "Received CVN from module 7E8: 1A2B3C4D",
        "OBD-II information dump complete.",
    };
    EXPECT_EQ(rest, want);
    ASSERT_EQ(run.result.modules.size(), 1u);
    EXPECT_EQ(run.result.modules[0].module, 0x7E8u);
    EXPECT_TRUE(run.result.Complete());
    EXPECT_TRUE(run.result.modules[0].errors.empty());
}

// Each of the two ECUs (7E8 and 7E9) gives its own line per item, so there are two VIN lines and
// two CVN lines. The flow control filter setup must not report failure with two modules.
TEST(ObdDumpSim, TwoElevenBitEcusGiveTwoLinesPerPid) {
    DumpRun run = RunDump("two-11bit", 2);
    int vinLines = 0, cvnLines = 0;
    for (const auto& l : run.lines) {
        if (l.find("character VIN from module 7E8") != std::string::npos ||
            l.find("character VIN from module 7E9") != std::string::npos)
            ++vinLines;
        if (l.rfind("Received CVN from module", 0) == 0) ++cvnLines;
    }
    EXPECT_EQ(vinLines, 2);
    EXPECT_EQ(cvnLines, 2);
    EXPECT_TRUE(Contains(run.lines, "Received CVN from module 7E9: 00C0FFEE"));
    EXPECT_FALSE(Contains(run.lines, "Failed to apply flow control filters!"));
    EXPECT_EQ(run.result.modules.size(), 2u);
}

// The 29-bit vehicle is found after the 11-bit check, and its module is named by the low byte of
// its identifier.
TEST(ObdDumpSim, TwentyNineBitEcuIsModuleTen) {
    DumpRun run = RunDump("one-29bit", 3);
    EXPECT_TRUE(Contains(run.lines, "Checking 29-bit CAN..."));
    EXPECT_TRUE(Contains(run.lines, "29-bit CAN success"));
    EXPECT_TRUE(Contains(run.lines, "Received 17 character VIN from module 10: 1KVHW23E5N0000001"));
}

// The device opened, but no protocol was detected. The detection failure is the second-to-last
// line and the summary gives the reason.
TEST(ObdDumpSim, NoVehicleOpensNoIsoChannel) {
    DumpRun run = RunDump("none", 4);
    ASSERT_FALSE(run.lines.empty());
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[run.lines.size() - 2], "Failed to detect OBD-II protocol!");
    EXPECT_EQ(run.lines.back(), "OBD-II information dump incomplete: no vehicle answered on 11-bit or 29-bit CAN.");
    EXPECT_FALSE(Contains(run.lines, "Successfully opened OBD-II connection."));
    EXPECT_TRUE(run.result.opened);
    EXPECT_FALSE(run.result.detected);
    EXPECT_FALSE(run.result.Complete());
}

// Several servers are started in one test, each on its own host byte from 5 to 8. For no-cvn the
// last three lines come in the order shown: the item failure, the mode $09 failure, then the
// summary naming the item. The result records a single error of type Cvns for the one module.
TEST(ObdDumpSim, OddItemsAndMissingPid) {
    DumpRun vin = RunDump("vin-odd-bytes", 5);
    EXPECT_TRUE(Contains(vin.lines, "Received 17 character VIN from module 7E8: 1KV-HW23-5N000001"));
    DumpRun cal = RunDump("calid-padded", 6);
    EXPECT_TRUE(Contains(cal.lines, "Received 5 character CAL ID from module 7E8: CAL77"));
    DumpRun cvns = RunDump("two-cvns", 7);
    EXPECT_TRUE(Contains(cvns.lines, "Received CVN from module 7E8: 12345678"));
    EXPECT_TRUE(Contains(cvns.lines, "Received CVN from module 7E8: 9ABCDEF0"));
    DumpRun noCvn = RunDump("no-cvn", 8);
    ASSERT_GE(noCvn.lines.size(), 3u);
    EXPECT_EQ(noCvn.lines[noCvn.lines.size() - 3], "Failed to read CVNs!");
    EXPECT_EQ(noCvn.lines[noCvn.lines.size() - 2], "Failed to get mode $09 data!");
    // A vehicle that does not answer an item is not the same as one without
    // such items: the dump says which item is missing, and from which module.
    EXPECT_EQ(noCvn.lines.back(), "OBD-II information dump incomplete: CVNs: no module answered.");
    EXPECT_FALSE(noCvn.result.Complete());
    ASSERT_EQ(noCvn.result.modules.size(), 1u);
    ASSERT_EQ(noCvn.result.modules[0].errors.size(), 1u);
    EXPECT_EQ(noCvn.result.modules[0].errors[0].first, ObdItem::Cvns);
    EXPECT_TRUE(cvns.result.Complete());
}

// Gives three lines: the first is not checked, the second carries status 8 and the refused address
// with the port, and the last is the summary.
TEST(ObdDumpSim, NoDeviceAtAll) {
    MemoryOutputSink sink;
    // Nothing listens on this address: the open fails with the session's status.
    DumpObdInfo([] { return std::make_unique<QRXJ2534Class>(); }, sink, PString("tcp://127.0.8.99"));
    const auto lines = Lines(sink.GetText());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("Failed to open, status: 8 [ERR_DEVICE_NOT_CONNECTED] ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("127.0.8.99:1302 refused the connection"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "OBD-II information dump incomplete: the device did not open.");
}

}  // namespace
