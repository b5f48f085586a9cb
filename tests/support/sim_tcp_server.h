// A simulated device served over loopback TCP on the J2534 network port, with
// faults switched on as `--faults` takes them; a test failure (and null) when it cannot start.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/sim_server.h"
#include "wire/byte_protocol_constants.h"

inline std::unique_ptr<kvsim::SimServer> StartSimOnTcp(const std::string& address, kvsim::SimDeviceConfig config = {},
                                                       const char* faults = "") {
    std::string error;
    EXPECT_TRUE(kvsim::ParseSimFaultSpec(faults, config.faults, error)) << error;
    kvsim::SimServerOptions options;
    options.device = std::move(config);
    options.endpoints = {kvsim::SimEndpoint::Tcp(address, kvbp::kJ2534NetworkPort)};
    auto server = kvsim::SimServer::Start(options, error);
    EXPECT_TRUE(server) << error;
    return server;
}
