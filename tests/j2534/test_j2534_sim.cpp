// The J2534 calls end to end against the simulated device and its simulated
// vehicle over TCP loopback: an ISO 15765 channel, a flow-control filter, a
// service $09 request and a VIN reassembled from several CAN frames.
#include <gtest/gtest.h>

#include "device/qrxj2534.h"
#include "j2534_fixture.h"
#include "sim/sim_server.h"
#include "sim/vehicle/sim_vehicle_profile.h"

using namespace j2534;

namespace {

// J2534 network identifiers always use port 1302: each test has its own address.
std::unique_ptr<kvsim::SimServer> StartSim(const std::string& address, const std::string& vehicle) {
    kvsim::SimServerOptions options;
    options.device.vehicle = vehicle;
    options.endpoints = {kvsim::SimEndpoint::Tcp(address, 1302)};
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    EXPECT_TRUE(server) << error;
    return server;
}

// The first built-in vehicle with an 11-bit ECU at 7E8 that answers the VIN.
const kvsim::SimVehicleProfile* VehicleWithVin() {
    for (const kvsim::SimVehicleProfile& v : kvsim::SimBuiltInVehicles())
        for (const kvsim::SimObdEcuProfile& ecu : v.ecus)
            if (!ecu.extended && ecu.responseId == 0x7E8 && ecu.vin.size() == 17) return &v;
    return nullptr;
}

std::string VinOf(const kvsim::SimVehicleProfile& v) {
    for (const kvsim::SimObdEcuProfile& ecu : v.ecus)
        if (ecu.responseId == 0x7E8) return ecu.vin;
    return {};
}

constexpr uint32_t ISO15765_FRAME_PAD_FLAG = 0x40;

}  // namespace

TEST(J2534Sim, VinOverIso15765) {
    const kvsim::SimVehicleProfile* vehicle = VehicleWithVin();
    ASSERT_NE(vehicle, nullptr);
    auto server = StartSim("127.0.0.61", vehicle->name);
    ASSERT_TRUE(server);

    J2534TestSession session;
    uint32_t deviceID = 0;
    ASSERT_EQ(session.PassThruOpen(PString("tcp://127.0.0.61"), &deviceID, 0, 0), STATUS_NOERROR) << session.log.All();
    uint32_t channel = 0;
    ASSERT_EQ(session.PassThruConnect(deviceID, ISO15765, 0, 500000, &channel), STATUS_NOERROR) << session.log.All();

    PASSTHRU_MSG mask = MakeMsg(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
    PASSTHRU_MSG pattern = MakeMsg(ISO15765, {0x00, 0x00, 0x07, 0xE8});
    PASSTHRU_MSG flow = MakeMsg(ISO15765, {0x00, 0x00, 0x07, 0xE0}, ISO15765_FRAME_PAD_FLAG);
    uint32_t filterID = 0;
    ASSERT_EQ(session.PassThruStartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filterID),
              STATUS_NOERROR)
        << session.log.All();

    PASSTHRU_MSG request = MakeMsg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x09, 0x02}, ISO15765_FRAME_PAD_FLAG);
    uint32_t count = 1;
    ASSERT_EQ(session.PassThruWriteMsgs(channel, &request, &count, 1000), STATUS_NOERROR) << session.log.All();
    EXPECT_EQ(count, 1u);

    // The answer (49 02 01 and 17 characters) needs a first frame and two
    // consecutive frames; the device hands it over reassembled, perhaps after
    // indications and the echo of the request.
    std::string vin;
    for (int reads = 0; reads < 20 && vin.empty(); ++reads) {
        PASSTHRU_MSG msgs[4];
        count = 4;
        Status status = session.PassThruReadMsgs(channel, msgs, &count, 1000);
        ASSERT_TRUE(status == STATUS_NOERROR || status == ERR_TIMEOUT || status == ERR_BUFFER_EMPTY)
            << status << "\n" << session.log.All();
        for (uint32_t i = 0; i < count; ++i) {
            const PASSTHRU_MSG& m = msgs[i];
            if (m.DataSize >= 7 && m.Data[2] == 0x07 && m.Data[3] == 0xE8 && m.Data[4] == 0x49 && m.Data[5] == 0x02)
                vin.assign(reinterpret_cast<const char*>(m.Data + 7), m.DataSize - 7);
        }
    }
    EXPECT_EQ(vin, VinOf(*vehicle));
    EXPECT_EQ(vin.size(), 17u);

    uint32_t millivolts = 0;
    EXPECT_EQ(session.PassThruIoctl(deviceID, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR) << session.log.All();
    EXPECT_EQ(millivolts, vehicle->batteryMv);
    EXPECT_EQ(session.PassThruIoctl(channel, CLEAR_MSG_FILTERS, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(session.PassThruDisconnect(channel), STATUS_NOERROR);
    EXPECT_EQ(session.PassThruClose(deviceID), STATUS_NOERROR);
}

TEST(J2534Sim, ConfigurationAndDeviceErrors) {
    auto server = StartSim("127.0.0.62", "");
    ASSERT_TRUE(server);
    J2534TestSession session;
    uint32_t deviceID = 0;
    ASSERT_EQ(session.PassThruOpen(PString("tcp://127.0.0.62"), &deviceID, 0, 0), STATUS_NOERROR) << session.log.All();
    uint32_t channel = 0;
    ASSERT_EQ(session.PassThruConnect(deviceID, CAN, 0, 500000, &channel), STATUS_NOERROR) << session.log.All();

    // DATA_RATE (1) reads back what the channel was connected with.
    SCONFIG param = {0x01, 0};
    SCONFIG_LIST list = {1, &param};
    ASSERT_EQ(session.PassThruIoctl(channel, GET_CONFIG, &list, nullptr), STATUS_NOERROR) << session.log.All();
    EXPECT_EQ(param.Value, 500000u);
    // LOOPBACK (3) set and read back.
    SCONFIG loopback = {0x03, 1};
    SCONFIG_LIST setList = {1, &loopback};
    ASSERT_EQ(session.PassThruIoctl(channel, SET_CONFIG, &setList, nullptr), STATUS_NOERROR) << session.log.All();
    loopback.Value = 0;
    ASSERT_EQ(session.PassThruIoctl(channel, GET_CONFIG, &setList, nullptr), STATUS_NOERROR);
    EXPECT_EQ(loopback.Value, 1u);

    // More messages than one request holds go out in several; without
    // waiting, the device takes what its transmit queue holds and reports
    // ERR_BUFFER_FULL with the count it took.
    std::vector<PASSTHRU_MSG> msgs(600, MakeMsg(CAN, {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00, 0, 0, 0, 0, 0}));
    uint32_t count = static_cast<uint32_t>(msgs.size());
    Status status = session.PassThruWriteMsgs(channel, msgs.data(), &count, 0);
    EXPECT_TRUE(session.log.Has("PassThruWriteMsgs_Worker() Attempting to write 600 messages."));
    EXPECT_FALSE(session.log.Has("PassThruWriteMsgs_Worker() Fit 600 messages into request buffer."));
    uint32_t sent = count;
    if (status == ERR_BUFFER_FULL) {
        EXPECT_GT(sent, 0u);
        EXPECT_LT(sent, 600u);
    } else {
        EXPECT_EQ(status, STATUS_NOERROR) << session.log.All();
        EXPECT_EQ(sent, 600u);
    }
    // Waiting writes of what is left: each returns once on the bus.
    for (int calls = 0; calls < 20 && sent < msgs.size(); ++calls) {
        count = std::min<uint32_t>(100, static_cast<uint32_t>(msgs.size()) - sent);
        status = session.PassThruWriteMsgs(channel, msgs.data() + sent, &count, 2000);
        ASSERT_TRUE(status == STATUS_NOERROR || status == ERR_BUFFER_FULL) << status << "\n" << session.log.All();
        sent += count;
    }
    EXPECT_EQ(sent, 600u);

    // A failure the device reports leaves its text for PassThruGetLastError
    // only when the session has none of its own.
    EXPECT_EQ(session.PassThruDisconnect(channel), STATUS_NOERROR);
    uint32_t other = 0;
    status = session.PassThruConnect(deviceID, 0x7777, 0, 500000, &other);
    EXPECT_NE(status, STATUS_NOERROR);
    char text[QRXJ2534Class::kLastErrorTextSize];
    ASSERT_EQ(session.PassThruGetLastError(text), STATUS_NOERROR);
    if (status != ERR_FAILED) {
        EXPECT_EQ(std::string(text), "Device returned error " + std::to_string(status) + ".");
    }
    session.SetLastErrorDescription(PString());
    ASSERT_EQ(session.PassThruGetLastError(text), STATUS_NOERROR);
    EXPECT_TRUE(session.log.Has("PassThruGetLastError() Sending PASS_THRU_GET_LAST_ERROR command..."));
    EXPECT_EQ(session.PassThruClose(deviceID), STATUS_NOERROR);
}
