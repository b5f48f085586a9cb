// J2534 identifiers: what a session opens for each, what the check of typed
// identifiers refuses, the J2534 names of open ports; and a session whose
// device closes the connection gives its port up at once.
#include <gtest/gtest.h>

#include <string>

#include "device/j2534_identifier.h"
#include "device/qrxj2534.h"
#include "scripted_port.h"
#include "sim/sim_server.h"

using namespace kvbp;

namespace {

TEST(J2534Identifier, SessionsConvertAndTypedIdentifiersAreChecked) {
    struct Case {
        const char* identifier;
        const char* dataPort;  // empty: refused by the session too
        bool typedOk;          // accepted by the check of typed identifiers
    } cases[] = {
        {"tcp://127.0.0.9", "tcp://127.0.0.9:1302", true},
        {"tcp://127.0.0.9:1302", "tcp://127.0.0.9:1302", true},  // not 127.0.0.9:1302:1302
        {"udp://10.0.0.1:7000", "udp://10.0.0.1:7000", true},
        {"tcp://dev", "tcp://dev:1302", false},              // opened as written; cannot connect
        {"tcp://[fe80::1]", "tcp://[fe80::1]:1302", false},  // likewise
        {"tcp://[fe80::1]:99", "tcp://[fe80::1]:99", false},
        {"tcp://", "", false},
        {"tcp://:1302", "", false},
        {"udp://0.0.0.0", "", false},
        {"com://COM3", "COM3", true},
        {"com://ttyUSB0", "ttyUSB0", true},
        {"com:///dev/ttyACM0", "/dev/ttyACM0", true},
        {"com:///tmp/kv/ttyKV", "/tmp/kv/ttyKV", true},
        {"com://", "", false},
        {"com://x/ttyUSB0", "", false},
        {"com://lp0", "", false},
        {"usb://ABC&DEF", "winusb://DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}&DevInst:[ABC&DEF]", true},
        {"TCP://10.0.0.1", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        PString dataPort, error;
        const bool converted = ConvertJ2534DataPortIdentifier(c.identifier, &dataPort, &error);
        EXPECT_EQ(converted, *c.dataPort != '\0');
        if (converted) {
            EXPECT_EQ(dataPort, PString(c.dataPort));
        } else {
            EXPECT_FALSE(error.IsEmpty());
        }
        PString why;
        EXPECT_EQ(CheckJ2534DataPortIdentifier(c.identifier, &why), c.typedOk) << why.ToStdString();
        EXPECT_EQ(why.IsEmpty(), c.typedOk);
    }
}

TEST(J2534Identifier, OpenPortsAreNamedTheWayTheyAreOpened) {
    const std::pair<const char*, const char*> cases[] = {
        {"COM3", "com://COM3"},
        {"ttyUSB0", "com://ttyUSB0"},  // each serial session its own information block
        {"/dev/pts/7", "com:///dev/pts/7"},
        {"tcp://127.0.0.9:1302", "tcp://127.0.0.9:1302"},
        {"winusb://VID_3B1D&PID_0002&DevIntGuid_{x}&DevInst:[SIM1]", "usb://SIM1"},
        {"qrxusbhid://VID_3B1D&PID_0002", ""},
        {"com3", ""},  // "COM" is matched as written
    };
    for (const auto& [port, j2534] : cases) {
        EXPECT_EQ(J2534IdentifierForDataPort(port), PString(j2534)) << port;
        // Every name given back opens the same port again.
        if (*j2534) {
            PString again;
            EXPECT_TRUE(ConvertJ2534DataPortIdentifier(j2534, &again, nullptr)) << j2534;
            if (std::string(port).rfind("winusb://", 0) != 0) {
                EXPECT_EQ(again, PString(port));
            }
        }
    }
}

TEST(SessionLostDevice, TheCommandInProgressFailsAtOnceAndThePortIsGivenUp) {
    kvsim::SimServerOptions options;
    options.device.faults.closeAfterPackets = 1;  // DISCOVER is answered, then the device goes
    options.endpoints = {kvsim::SimEndpoint::Tcp("127.0.25.20", 1302)};
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    ASSERT_TRUE(server) << error;

    TestSession session;
    ASSERT_TRUE(session.OpenJ2534DataPort("tcp://127.0.25.20"));
    ASSERT_TRUE(session.DiscoverDevice(false, 0, nullptr));
    const uint8_t ping[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // A long time-out that the loss must cut short: the command ends without
    // a retry, and later ones fail at once for want of a port.
    EXPECT_EQ(session.SendByteProtocolCommand(PING, ping, sizeof ping, kPacketTypeSequenced, 60000), nullptr);
    EXPECT_TRUE(session.WasConnectionLost());
    EXPECT_FALSE(session.IsDataPortOpen());
    EXPECT_EQ(session.log.Count("ReadDataPortIntoReceiveQueue() The device closed the connection!"), 1);
    EXPECT_EQ(session.log.Count("SendByteProtocolCommand() Response not received, retrying..."), 0);
    EXPECT_EQ(session.SendByteProtocolCommand(PING, ping, sizeof ping, kPacketTypeSequenced, 60000), nullptr);
    EXPECT_LT(session.log.lines.size(), 60u) << session.log.All();
}

// A device that answers and is gone before the session reads the answer
// (an unplug noted by the port while the answer waited in its buffer): the
// answer still counts, and the loss ends the next command at once.
TEST(SessionLostDevice, AnAnswerThatArrivedBeforeTheLossStillCounts) {
    TestSession session;
    ScriptedPort* port = session.Attach();
    port->lostOnceDelivered = true;
    port->responder = [](ScriptedPort& p, const RequestView& r) { p.Deliver(MakePacket(r.sequence, r.command, r.data)); };
    const uint8_t ping[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_NE(session.SendByteProtocolCommand(PING, ping, sizeof ping, kPacketTypeSequenced, 60000), nullptr)
        << session.log.All();
    EXPECT_EQ(session.SendByteProtocolCommand(PING, ping, sizeof ping, kPacketTypeSequenced, 60000), nullptr);
    EXPECT_TRUE(session.WasConnectionLost());
    EXPECT_FALSE(session.IsDataPortOpen());
    EXPECT_EQ(session.log.Count("SendByteProtocolCommandBuffer() The device closed the connection!"), 1)
        << session.log.All();
}

}  // namespace
