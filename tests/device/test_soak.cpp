// Soak: 500 PINGs through a simulated device that damages about 1 % of the
// packets in each direction, drops about 1 % of its answers and puts junk in
// front of about 5 %.  Every call must return the right echo or fail
// cleanly, never a wrong answer; the session must keep its link unless a
// sequence error forced it to reconnect.
#include <gtest/gtest.h>

#include <cstring>

#include "scripted_port.h"
#include "sim/sim_server.h"

using namespace kvbp;
using kvsim::SimFault;

TEST(Soak, FiveHundredPingsThroughAFaultyDevice) {
    kvsim::SimServerOptions options;
    options.device.faults.seed = 20261213;
    options.device.faults.Rate(SimFault::kCorruptIn) = 0.01;
    options.device.faults.Rate(SimFault::kCorruptOut) = 0.01;
    options.device.faults.Rate(SimFault::kDrop) = 0.01;
    options.device.faults.Rate(SimFault::kJunk) = 0.05;
    options.endpoints = {kvsim::SimEndpoint::Tcp("127.0.0.31", 1302)};
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    ASSERT_TRUE(server) << error;

    TestSession session;
    auto connect = [&] { return session.OpenJ2534DataPort("tcp://127.0.0.31") && session.SynchronizeDevice(); };
    ASSERT_TRUE(connect());

    int answered = 0, failed = 0, reconnects = 0;
    for (uint32_t i = 0; i < 500; ++i) {
        // Every request carries its own data, so a stale or mixed-up answer shows.
        uint8_t data[12];
        for (int b = 0; b < 12; ++b) data[b] = static_cast<uint8_t>(i * 31 + b * 7);
        size_t sequenceErrorsBefore = static_cast<size_t>(session.log.Count(
            "SendByteProtocolCommand() This is a sequence number error, closing data port connection and returning NULL!"));
        ByteProtocolPacket* answer = session.SendByteProtocolCommand(PING, data, sizeof data, kPacketTypeSequenced, 250);
        if (answer) {
            ++answered;
            ASSERT_EQ(answer->Command, PING) << i;
            ASSERT_EQ(answer->DataLength(), sizeof data) << i;
            ASSERT_EQ(std::memcmp(answer->Data.Data(), data, sizeof data), 0) << "wrong echo for PING " << i;
        } else {
            ++failed;
        }
        if (!session.IsDataPortOpen()) {
            size_t sequenceErrorsAfter = static_cast<size_t>(session.log.Count(
                "SendByteProtocolCommand() This is a sequence number error, closing data port connection and returning "
                "NULL!"));
            ASSERT_GT(sequenceErrorsAfter, sequenceErrorsBefore) << "link lost without a sequence error at PING " << i;
            ++reconnects;
            ASSERT_TRUE(connect()) << i;
        }
        session.log.lines.clear();
    }
    std::printf("soak: %d answered, %d failed cleanly, %d reconnects\n", answered, failed, reconnects);
    // Three attempts per call ride out nearly every fault; a loaded machine
    // may still lose a few calls, which is allowed as long as they fail.
    EXPECT_GE(answered, 450);
    uint64_t injected = 0;
    server->ForEachDevice([&](kvsim::SimDeviceCore& core) {
        for (uint64_t n : core.Stats().faults) injected += n;
    });
    EXPECT_GT(injected, 10u);  // the faults really happened
}
