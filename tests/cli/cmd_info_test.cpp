// kvhw info against the simulator: plain output, --json, --log, and a device
// that is not there.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/temp_dir.h"
#include "sim/sim_server.h"
#include "tests/support/run_kvhw.h"

namespace {

// Each test starts its simulator on its own loopback address at port 1302; an EXPECT reports why a
// start failed, and the caller's ASSERT stops the test.
std::unique_ptr<kvsim::SimServer> StartSim(const char* address) {
    kvsim::SimServerOptions options;
    options.endpoints = {kvsim::SimEndpoint::Tcp(address, 1302)};
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    EXPECT_TRUE(server) << error;
    return server;
}

}  // namespace

TEST(KvhwInfo, PrintsTheDeviceInformation) {
    auto server = StartSim("127.0.0.41");
    ASSERT_TRUE(server);
    const kvsim::SimModel& model = kvsim::DefaultSimModel();
    // The identifier has no port, so the simulator's port 1302 must be used when none is given.
    KvhwRun run = RunKvhw({"--device", "tcp://127.0.0.41", "info"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("] Firmware version: " + model.firmwareVersion + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("] Serial number: " + model.serialNumber + "\n"), std::string::npos) << run.out;
    // Without --log no J2534 call trace is printed.
    EXPECT_EQ(run.out.find("PassThruOpen()"), std::string::npos);  // no log without --log
}

TEST(KvhwInfo, JsonAndLogFile) {
    auto server = StartSim("127.0.0.42");
    ASSERT_TRUE(server);
    // The pid in the name keeps parallel test processes from sharing a log file.
    std::string logPath = GetTempDirectory(true).ToStdString() + "kvhw_info_test_" + std::to_string(getpid()) + ".log";
    // Global options given after the command name are still accepted.
    KvhwRun run = RunKvhw({"info", "--json", "--device", "tcp://127.0.0.42", "--log", logPath.c_str()});
    EXPECT_EQ(run.status, 0) << run.err;
    const kvsim::SimModel& model = kvsim::DefaultSimModel();
    std::ostringstream expected;
    // The whole line is compared, so the order of keys is part of what is checked.
    expected << "{\"ok\": true, \"firmware_version\": \"" << model.firmwareVersion << "\", \"manufacturer\": \""
             << model.manufacturerName << "\", \"product\": \"" << model.productName << "\", \"model\": \""
             << model.modelNumber << "\", \"serial\": \"" << model.serialNumber << "\", \"hardware_id\": \""
             << model.hardwareId << "\", \"device_type\": " << model.deviceType << "}\n";
    EXPECT_EQ(run.out, expected.str());
    // With --log the trace goes to the file and not to stderr.
    EXPECT_EQ(run.err.find("PassThruOpen()"), std::string::npos);

    std::ifstream file(logPath);
    std::stringstream content;
    content << file.rdbuf();
    std::string log = content.str();
    // Removed before the checks below so that a failing check leaves no file behind.
    std::remove(logPath.c_str());
    EXPECT_NE(log.find("] PassThruOpen() Successfully opened J2534 device!"), std::string::npos) << log;
    EXPECT_NE(log.find("] TCP: SENT: BUF:"), std::string::npos) << log;  // the data-port trace
    EXPECT_NE(log.find("] PassThruClose() DeviceID = "), std::string::npos);
    // Every line carries a time stamp.
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) ASSERT_EQ(line.rfind("[", 0), 0u) << line;
}

TEST(KvhwInfo, MissingDeviceFails) {
    // Nothing listens on this address; the line says so.
    KvhwRun run = RunKvhw({"--device", "tcp://127.0.0.43", "info"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Failed to open device! Status: 8 [ERR_DEVICE_NOT_CONNECTED] Failed to open data port: "
                           "127.0.0.43:1302 refused the connection"),
              std::string::npos)
        << run.out;
    // An extra positional argument to info is a usage error, status 2.
    EXPECT_EQ(RunKvhw({"info", "extra"}).status, 2);
}

TEST(KvhwInfo, SimulatedDeviceIsFoundByTheSearch) {
    // With --simulate and no --device, the device search must find the simulated one.
    KvhwRun run = RunKvhw({"--simulate", "--json", "info"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\"firmware_version\": \"" + kvsim::DefaultSimModel().firmwareVersion + "\""),
              std::string::npos)
        << run.out;
}
