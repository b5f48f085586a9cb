// The device identifiers a user types, against the simulator and against
// nothing: the identifier the simulator prints opens it (TCP on any port, a
// pseudo-terminal by its path), and every failure line says why.  Loopback
// addresses 127.0.25.N.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli.h"
#include "sim/sim_server.h"
#include "tests/support/run_kvhw.h"
#include "tests/support/scratch_dir.h"

namespace {

// Takes the endpoint by value and moves it into the options, so callers can pass a temporary or a
// copy.
std::unique_ptr<kvsim::SimServer> StartSim(kvsim::SimEndpoint endpoint) {
    kvsim::SimServerOptions options;
    options.endpoints = {std::move(endpoint)};
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    EXPECT_TRUE(server) << error;
    return server;
}

TEST(DeviceIdentifierCli, WhatTheSimulatorPrintsOpensIt) {
    ScratchDir dir("kvhw-device-id");
    ASSERT_TRUE(dir.Made());
    const kvsim::SimEndpoint endpoints[] = {
        kvsim::SimEndpoint::Tcp("127.0.25.50", 0),  // a port other than 1302
        kvsim::SimEndpoint::Pty((dir / "ttyKV").string()),
    };
    for (const kvsim::SimEndpoint& endpoint : endpoints) {
        auto server = StartSim(endpoint);
        ASSERT_TRUE(server);
        // DeviceIdentifier(0) is asked for the first and only endpoint given in the options.
        const std::string identifier = server->DeviceIdentifier(0);
        SCOPED_TRACE(identifier);
        EXPECT_TRUE(identifier.rfind("tcp://127.0.25.50:", 0) == 0 || identifier == "com://" + (dir / "ttyKV").string());
        const KvhwRun run = RunKvhw({"--device", identifier, "info"});
        EXPECT_EQ(run.status, kExitOk) << run.out << run.err;
        EXPECT_NE(run.out.find("] Firmware version: "), std::string::npos) << run.out;
    }
}

TEST(DeviceIdentifierCli, FailureLinesSayWhy) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--device", "tcp://127.0.25.51", "info"}, "127.0.25.51:1302 refused the connection"},
        {{"--device", "com:///dev/ttyKVHW_absent", "info"}, "no serial device /dev/ttyKVHW_absent"},
        {{"--simulate=rev0", "info"}, "reports protocol revision 0"},
    };
    for (const Case& c : cases) {
        const KvhwRun run = RunKvhw(c.args);
        // Each cause fails with kExitFailed and the same status prefix, followed by that cause's
        // own reason.
        EXPECT_EQ(run.status, kExitFailed) << c.reason;
        EXPECT_NE(run.out.find("Failed to open device! Status: 8 [ERR_DEVICE_NOT_CONNECTED] "), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
    }
}

}  // namespace
