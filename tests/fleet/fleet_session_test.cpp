// The fleet logger's stream through the library's own calls against the
// kvsim executable over loopback TCP: samples keep their order and none is
// lost while other commands come and go between them, and samples are kept
// only while the application has registered for them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/qrxj2534.h"
#include "device/vendor_ioctl_structs.h"
#include "tests/support/kvsim_process.h"

using namespace j2534;

namespace {

constexpr uint32_t kQueryWaitMs = 200;

class FleetSession {
public:
    explicit FleetSession(const std::string& address) {
        open = session.PassThruOpen(PString("tcp://") + address, &id, 0, 0) == STATUS_NOERROR;
    }
    Status Ioctl(uint32_t ioctl, void* in = nullptr, void* out = nullptr) {
        return session.PassThruIoctl(id, ioctl, in, out);
    }
    Status AddPid(uint32_t key) {
        alignas(4) uint8_t buffer[sizeof(KV_FLEETLOGGER_PID_DEFINITION)] = {};
        auto* pid = reinterpret_cast<KV_FLEETLOGGER_PID_DEFINITION*>(buffer);
        pid->StructRevision = 1;
        pid->Words[kvvendor::kFleetPidKeyWord] = key;
        pid->Words[kvvendor::kFleetPidProtocolIdWord] = CAN;
        return Ioctl(KV_IOCTL_FLEETLOGGER_ADD_PID, pid);
    }
    // The counter of the next sample, or -1 when none came within the wait.
    int64_t NextCounter(uint32_t waitMs = kQueryWaitMs) {
        KV_OUT_OF_BAND_COMMAND packet{};
        packet.StructRevision = 1;
        if (Ioctl(KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, &waitMs, &packet) != STATUS_NOERROR) return -1;
        EXPECT_EQ(packet.CommandIdentifier, kvbp::FLEET_LOGGER_PID_VALUE);
        EXPECT_EQ(packet.DataLength, kvvendor::kFleetSampleSize);
        return qrx::GetU32(packet.Data + 4);
    }

    QRXJ2534Class session;
    uint32_t id = 0;
    bool open = false;
};

}  // namespace

TEST(FleetSession, NoSampleIsLostWhileOtherCommandsRun) {
    KvsimProcess sim(KVSIM_PATH, {"--tcp", "127.0.21.20:1302", "--fleet-rate", "400"});
    ASSERT_TRUE(sim.Ready()) << sim.FirstLine();
    FleetSession s("127.0.21.20");
    ASSERT_TRUE(s.open);
    ASSERT_EQ(s.AddPid(0xA), STATUS_NOERROR);
    ASSERT_EQ(s.AddPid(0xB), STATUS_NOERROR);
    uint32_t command = kvbp::FLEET_LOGGER_PID_VALUE;
    ASSERT_EQ(s.Ioctl(KV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, &command), STATUS_NOERROR);
    ASSERT_EQ(s.Ioctl(KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING), STATUS_NOERROR);

    // Between samples, other requests: their answers wait behind samples,
    // which the library keeps for the application meanwhile.
    std::vector<int64_t> counters;
    for (int i = 0; i < 300; ++i) {
        const int64_t counter = s.NextCounter();
        ASSERT_GE(counter, 0) << "no sample after " << counters.size();
        counters.push_back(counter);
        if (i % 3 == 0) {
            uint32_t count = 0;
            ASSERT_EQ(s.Ioctl(KV_IOCTL_FLEETLOGGER_GET_PID_COUNT, nullptr, &count), STATUS_NOERROR);
            EXPECT_EQ(count, 2u);
        }
        if (i % 7 == 0) {
            uint32_t millivolts = 0;
            ASSERT_EQ(s.session.PassThruIoctl(s.id, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR);
        }
    }
    ASSERT_EQ(s.Ioctl(KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING), STATUS_NOERROR);
    while (s.session.GetStoredOutOfBandPacketCount() != 0) counters.push_back(s.NextCounter(0));
    for (size_t i = 0; i < counters.size(); ++i) ASSERT_EQ(counters[i], static_cast<int64_t>(i));
    EXPECT_EQ(s.session.GetDroppedOutOfBandPacketCount(), 0u);

    // Unregistered, the samples of a new stream go by unkept.
    ASSERT_EQ(s.Ioctl(KV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND, &command), STATUS_NOERROR);
    ASSERT_EQ(s.Ioctl(KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING), STATUS_NOERROR);
    for (int i = 0; i < 20; ++i) {
        uint32_t count = 0;
        ASSERT_EQ(s.Ioctl(KV_IOCTL_FLEETLOGGER_GET_PID_COUNT, nullptr, &count), STATUS_NOERROR);
        EXPECT_EQ(s.NextCounter(20), -1);  // the query sees samples pass, keeps none
    }
    ASSERT_EQ(s.Ioctl(KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING), STATUS_NOERROR);
    EXPECT_EQ(s.session.GetStoredOutOfBandPacketCount(), 0u);
    EXPECT_EQ(s.session.GetDroppedOutOfBandPacketCount(), 0u);
    EXPECT_EQ(s.session.PassThruClose(s.id), STATUS_NOERROR);
}
