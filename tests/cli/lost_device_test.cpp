// A device that closes the connection in the middle of `kvhw info` and of
// `kvhw obd` (the simulator's close-after fault, over loopback TCP on
// 127.0.25.N): the run ends at once with exit 1, keeps what it printed, the
// log records the loss once and stays short, and --json says which items are
// missing.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "sim/sim_server.h"
#include "tests/support/json_value.h"
#include "tests/support/run_kvhw.h"
#include "tests/support/scratch_dir.h"

namespace {

// Packets the simulator answers before it closes: 4 is inside PassThruOpen
// (DISCOVER, SYNCHRONIZE, two READ_DEVICE_INFO); 16 is the VIN request of
// the dump, so the connection goes while the dump listens for the VIN.
constexpr uint32_t kCloseInsideOpen = 4;
constexpr uint32_t kCloseWhileReadingVin = 16;
// Far below the hundreds of thousands of lines a spinning session wrote.
constexpr size_t kMaxLogLinesAfterTheLoss = 100;

std::unique_ptr<kvsim::SimServer> StartClosingSim(const std::string& address, uint32_t closeAfter) {
    kvsim::SimServerOptions options;
    options.device.faults.closeAfterPackets = closeAfter;
    options.endpoints = {kvsim::SimEndpoint::Tcp(address, 1302)};
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    EXPECT_TRUE(server) << error;
    return server;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Milliseconds of the day from a "[hh:mm:ss.mmm] " stamp.
long StampMs(const std::string& line) {
    if (line.size() < 14 || line[0] != '[') return -1;
    return ((std::stol(line.substr(1, 2)) * 60 + std::stol(line.substr(4, 2))) * 60 + std::stol(line.substr(7, 2))) *
               1000 +
           std::stol(line.substr(10, 3));
}

struct LossInLog {
    size_t portLines = 0;     // "TCP: The device closed the connection."
    size_t sessionLines = 0;  // "... The device closed the connection!"
    size_t linesAfter = 0;    // log lines from the loss to the end of the run
    long msToEnd = -1;        // from the loss to the last line
};

LossInLog FindLoss(const std::vector<std::string>& log) {
    LossInLog loss;
    size_t at = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].find("] TCP: The device closed the connection.") != std::string::npos) {
            ++loss.portLines;
            if (at == log.size()) at = i;
        }
        if (log[i].find("The device closed the connection!") != std::string::npos) ++loss.sessionLines;
    }
    if (at < log.size()) {
        loss.linesAfter = log.size() - at;
        loss.msToEnd = StampMs(log.back()) - StampMs(log[at]);
    }
    return loss;
}

class LostDevice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Scratch.Made()); }
    std::string LogPath(const char* name) const { return (m_Scratch / name).string(); }

    // The port and the session each report the loss once, the log stays
    // short after it; the time from the loss to the end is a figure to read,
    // not to assert.
    void ExpectLossLoggedOnce(const std::string& log, const char* command) {
        const LossInLog loss = FindLoss(ReadLines(log));
        EXPECT_EQ(loss.portLines, 1u);
        EXPECT_EQ(loss.sessionLines, 1u);
        EXPECT_LT(loss.linesAfter, kMaxLogLinesAfterTheLoss);
        std::cout << command << ": " << loss.linesAfter << " log lines and " << loss.msToEnd
                  << " ms from the loss to the end of the run\n";
        RecordProperty(std::string(command) + "_ms_after_loss", static_cast<int>(loss.msToEnd));
    }

    ScratchDir m_Scratch{"kvhw-lost-device"};
};

TEST_F(LostDevice, InfoEndsAtOnceWhenTheDeviceCloses) {
    auto server = StartClosingSim("127.0.25.40", kCloseInsideOpen);
    ASSERT_TRUE(server);
    const std::string log = LogPath("info.log");
    const KvhwRun run = RunKvhw({"--device", "tcp://127.0.25.40", "--log", log, "info"});
    EXPECT_EQ(run.status, kExitFailed) << run.out << run.err;
    EXPECT_NE(run.out.find("The device closed the connection."), std::string::npos) << run.out;

    ExpectLossLoggedOnce(log, "info");
}

TEST_F(LostDevice, ObdKeepsWhatItReadAndFailsWithTheMissingItems) {
    auto server = StartClosingSim("127.0.25.41", kCloseWhileReadingVin);
    ASSERT_TRUE(server);
    const std::string log = LogPath("obd.log");
    const KvhwRun run = RunKvhw({"--device", "tcp://127.0.25.41", "--log", log, "--json", "obd"});
    EXPECT_EQ(run.status, kExitFailed) << run.err;
    // The lines printed before the loss stay; the closing line says why the
    // dump is incomplete.
    EXPECT_NE(run.err.find("] 11-bit CAN success\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("] OBD-II information dump incomplete: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the device closed the connection"), std::string::npos) << run.err;

    const std::optional<JsonValue> parsed = JsonReader::Parse(run.out);
    ASSERT_TRUE(parsed && parsed->kind == JsonValue::Kind::Object) << run.out;
    const JsonValue& json = *parsed;
    ASSERT_TRUE(json.Has("ok") && json.Has("complete") && json.Has("error")) << run.out;
    EXPECT_FALSE(json["ok"].boolean);
    EXPECT_FALSE(json["complete"].boolean);
    EXPECT_NE(json["error"].text.find("the device closed the connection"), std::string::npos);
    ASSERT_EQ(json["modules"].items.size(), 1u);
    const JsonValue& moduleErrors = json["modules"].items[0]["errors"];
    // Nothing after the VIN request came through: every item is missing.
    for (const char* item : {"vin", "cal_ids", "cvns"}) EXPECT_TRUE(moduleErrors.Has(item)) << item;

    ExpectLossLoggedOnce(log, "obd");
}

}  // namespace
