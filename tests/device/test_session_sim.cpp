// The host session against the simulated device over real loopback sockets.
// J2534 network identifiers always use port 1302, so every test serves its
// own 127.0.0.N address.
#include <gtest/gtest.h>

#include <string>

#include "device/qrxj2534.h"
#include "scripted_port.h"
#include "sim/sim_server.h"

using namespace kvbp;
using namespace j2534;
using kvsim::SimDeviceConfig;
using kvsim::SimDeviceCore;
using kvsim::SimEndpoint;
using kvsim::SimFault;

namespace {

// Starts a simulator server with one endpoint and the given device configuration. A failed start
// is recorded as a test failure with the server's error text, and the null result is still
// returned so that each caller can stop with ASSERT_TRUE(server).
std::unique_ptr<kvsim::SimServer> StartSim(SimEndpoint endpoint, SimDeviceConfig device = {}) {
    kvsim::SimServerOptions options;
    options.device = std::move(device);
    options.endpoints = {std::move(endpoint)};
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    EXPECT_TRUE(server) << error;
    return server;
}

// One parameter set for the transport suite: name becomes the test-name suffix, endpoint builds
// the simulator side for an address and port, and scheme is the prefix that the session's
// identifier starts with.
struct Transport {
    const char* name;
    SimEndpoint (*endpoint)(std::string, uint16_t);
    const char* scheme;
};

// Asks a session that has never connected whether a device type is acceptable for a requested
// target, so targets can be sorted before any socket is opened.
bool IsAccepted(QRXJ2534Class& session, uint32_t deviceType, uint32_t target) {
    return session.IsValidDeviceTypeForTarget(deviceType, target);
}

class SimSessionTest : public ::testing::TestWithParam<Transport> {};

}  // namespace

TEST_P(SimSessionTest, OpenReadInformationAndClose) {
    const Transport& t = GetParam();
    std::string address = std::string("127.0.0.") + (t.scheme[0] == 't' ? "21" : "22");
    auto server = StartSim(t.endpoint(address, 1302));
    ASSERT_TRUE(server);
    TestSession session;
    uint32_t deviceID = 0;
    PString identifier = PString(t.scheme) + PString(address);
    // Device type and target are both 0 here. On failure the whole session log is printed, to show
    // where opening stopped.
    ASSERT_EQ(session.PassThruOpen(identifier, &deviceID, 0, 0), STATUS_NOERROR) << session.log.All();
    const kvsim::SimModel& model = kvsim::DefaultSimModel();
    EXPECT_EQ(deviceID, model.deviceId);
    EXPECT_EQ(session.FirmwareVersion.str(), model.firmwareVersion);
    EXPECT_EQ(session.ManufacturerName.str(), model.manufacturerName);
    EXPECT_EQ(session.SerialNumber.str(), model.serialNumber);
    EXPECT_EQ(session.DeviceType, model.deviceType);
    EXPECT_EQ(session.GetProtocolRevision(), model.protocolRevision);
    EXPECT_EQ(session.GetDataPortIdentifier(), identifier + ":1302");
    // Twenty pings in a row check that the link stays usable after the open, not just for a single
    // exchange.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(session.InternalPingDevice());
    EXPECT_EQ(session.PassThruClose(deviceID), STATUS_NOERROR) << session.log.All();
    EXPECT_FALSE(session.IsDataPortOpen());
}

// Runs the suite once per transport. The lambda names each instance after Transport::name, giving
// OpenReadInformationAndClose/tcp and OpenReadInformationAndClose/udp.
INSTANTIATE_TEST_SUITE_P(Transports, SimSessionTest,
                         ::testing::Values(Transport{"tcp", &SimEndpoint::Tcp, "tcp://"},
                                           Transport{"udp", &SimEndpoint::Udp, "udp://"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimSession, DeviceTypeTargetsDecideDiscovery) {
    auto server = StartSim(SimEndpoint::Tcp("127.0.0.23", 1302));
    ASSERT_TRUE(server);
    uint32_t type = kvsim::DefaultSimModel().deviceType;
    uint32_t accepting = 0, refusing = 0;
    // Each of the six candidate targets is sorted by the simulator's default device type, and the
    // last accepting and last refusing ones are kept. The two asserts below require at least one
    // of each.
    for (uint32_t target : {0x100u, 0x1000u, 0x3000u, 0x02000000u, 0x1001u, 0x1202u}) {
        TestSession probe;
        (IsAccepted(probe, type, target) ? accepting : refusing) = target;
    }
    ASSERT_NE(accepting, 0u);
    ASSERT_NE(refusing, 0u);
    TestSession good, bad;
    uint32_t id = 0;
    // Both sessions use the same device and address and differ only in target, so the type check
    // alone decides between success and ERR_DEVICE_NOT_CONNECTED. The id is reused because the
    // second open must fail.
    EXPECT_EQ(good.PassThruOpen("tcp://127.0.0.23", &id, accepting, 0), STATUS_NOERROR);
    EXPECT_EQ(bad.PassThruOpen("tcp://127.0.0.23", &id, refusing, 0), ERR_DEVICE_NOT_CONNECTED);
    // The description says why, for PassThruGetLastError and the user.
    EXPECT_EQ(bad.GetLastErrorDescription(),
              PString::Printf("Failed to discover device: the device (type 0x%08X) is not of the kind asked for.", type));
    EXPECT_TRUE(bad.log.Has("DiscoverDevice() Invalid device type!"));
    EXPECT_EQ(good.PassThruClose(id), STATUS_NOERROR);
}

TEST(SimSession, DeviceStatusAndErrorsFromTheSimulator) {
    SimDeviceConfig config;
    // The extension runs on the device core and makes PASS_THRU_OPEN answer with status 14. The
    // session maps this to ERR_DEVICE_IN_USE, and its description quotes the raw number.
    config.extensions.push_back([](SimDeviceCore& core) { core.ForceJ2534Status(PASS_THRU_OPEN, 14); });
    auto server = StartSim(SimEndpoint::Tcp("127.0.0.24", 1302), config);
    ASSERT_TRUE(server);
    TestSession session;
    uint32_t id = 0;
    EXPECT_EQ(session.PassThruOpen("tcp://127.0.0.24", &id, 0, 0), ERR_DEVICE_IN_USE);
    EXPECT_EQ(session.GetLastErrorDescription(), PString("Device returned error 14."));
    // A refused open must not leave a data port behind.
    EXPECT_FALSE(session.IsDataPortOpen());
}

TEST(SimSession, SequenceErrorClosesThePortAndANewOpenRecovers) {
    SimDeviceConfig config;
    // Every PING to this device is answered with a sequence number error.
    config.extensions.push_back([](SimDeviceCore& core) { core.ForceError(PING, ERROR_INVALID_SEQUENCE_NUMBER); });
    auto server = StartSim(SimEndpoint::Tcp("127.0.0.25", 1302), config);
    ASSERT_TRUE(server);
    TestSession session;
    // Opens the data port and synchronizes directly instead of calling PassThruOpen, so the forced
    // PING error reaches SendByteProtocolCommand itself.
    ASSERT_TRUE(session.OpenJ2534DataPort("tcp://127.0.0.25"));
    ASSERT_TRUE(session.SynchronizeDevice());
    // The last argument is the response time-out in milliseconds. A sequence error yields null and
    // closes the port instead of retrying.
    EXPECT_EQ(session.SendByteProtocolCommand(PING, kPingPattern, 12, kPacketTypeSequenced, 200), nullptr);
    EXPECT_FALSE(session.IsDataPortOpen());
    EXPECT_TRUE(session.log.Has(
        "SendByteProtocolCommand() This is a sequence number error, closing data port connection and returning NULL!"));
    // Once the port is closed, later commands fail at once because the data port is null; they do
    // not reopen it.
    EXPECT_EQ(session.SendByteProtocolCommand(READ_DEVICE_INFO, nullptr, 0, kPacketTypeSequenced, 20), nullptr);
    EXPECT_TRUE(session.log.Has("SendByteProtocolCommandBuffer() Data port is NULL!"));
}

TEST(SimSession, ResponsePendingAndEscapedAnswersFromTheSimulator) {
    SimDeviceConfig config;
    // Each armed pending fault sends three "still pending" answers 150 ms apart before the real
    // one, which gives the roughly 450 ms noted below.
    config.faults.pendingCount = 3;
    config.faults.pendingIntervalMs = 150;
    auto server = StartSim(SimEndpoint::Tcp("127.0.0.26", 1302), config);
    ASSERT_TRUE(server);
    TestSession session;
    ASSERT_TRUE(session.OpenJ2534DataPort("tcp://127.0.0.26"));
    ASSERT_TRUE(session.SynchronizeDevice());
    ASSERT_EQ(session.GetProtocolRevision(), 4u);
    // The faults are armed on every device core only after synchronizing, so the handshake is
    // untouched and the PING is the first command to meet them.
    server->ForEachDevice([](SimDeviceCore& core) {
        core.ArmFault(SimFault::kPending);
        core.ArmFault(SimFault::kEscape);
    });
    // The answer comes about 450 ms later, after a 100 ms response time-out.
    ByteProtocolPacket* answer = session.SendByteProtocolCommand(PING, kPingPattern, 12, kPacketTypeSequenced, 100);
    ASSERT_NE(answer, nullptr) << session.log.All();
    EXPECT_EQ(Bytes(answer->Data.begin(), answer->Data.end()), Bytes(std::begin(kPingPattern), std::end(kPingPattern)));
    EXPECT_TRUE(session.log.Has("SendByteProtocolCommand() Response still pending, waiting at least 500ms longer..."));
    // No retry lines means the pending answers extended the wait; the 100 ms time-out did not
    // expire and resend.
    EXPECT_EQ(session.log.Count("SendByteProtocolCommand() Response not received, retrying..."), 0);
}

TEST(SimSession, HostMessagesReachTheSink) {
    auto server = StartSim(SimEndpoint::Tcp("127.0.0.27", 1302));
    ASSERT_TRUE(server);
    TestSession session;
    std::vector<std::string> texts;
    // The callback gets back the context pointer, here &texts, and builds each string from the
    // given length, so a zero byte in the text is kept.
    session.SetHostMessageCallback(
        [](void* context, uint32_t, const char* text, uint32_t length) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(text, length);
        },
        &texts);
    ASSERT_TRUE(session.OpenJ2534DataPort("tcp://127.0.0.27"));
    ASSERT_TRUE(session.SynchronizeDevice());
    // The zero in the middle shows whether any step treats the text as zero-terminated.
    const uint8_t text[] = {'h', 'i', 0, '!'};
    server->SendHostMessage(text);
    uint32_t status = 0;
    // After one received packet, which may wait up to 2000 ms, the callback must already have run
    // exactly once.
    ByteProtocolPacket* packet = session.ReceiveByteProtocolCommandPacket(&status, 2000);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->Command, HOST_MESSAGE);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], std::string("hi\0!", 4));
    // The logged text reads "hi!", so the zero byte does not appear in the log line, while the
    // callback's copy keeps all four bytes.
    EXPECT_TRUE(session.log.Has("ProcessHostMessageText() Received HOST_MESSAGE: hi!"));
}
