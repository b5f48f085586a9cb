// The simulated device's vendor IOCTLs, driven with hand-built requests in
// test time: request layouts, targets, the user data store's blocks and
// reformat, the J1850 channels' own counters, and the busy vehicle's
// periodic traffic.
#include <gtest/gtest.h>

#include "sim/vendor/sim_user_data.h"
#include "sim/vendor/sim_vendor_ioctl.h"
#include "simvehicle_fixture.h"
#include "wire/vendor_ioctl_constants.h"

namespace simvehicle {
namespace {

using namespace j2534;
using simtest::Rd32;

class VendorSimTest : public SimVehicleTest {
protected:
    void MakeVendor(const std::string& vehicle = "", const std::string& faults = "")
    {
        kvsim::SimDeviceConfig config;
        config.vehicle = vehicle;
        config.standardExtensions = false;
        std::string error;
        EXPECT_TRUE(kvsim::ParseSimFaultSpec(faults, config.faults, error)) << error;
        config.extensions.push_back([this](kvsim::SimDeviceCore& d) {
            engine = kvsim::SimJ2534Engine::Install(d);
            kvsim::InstallSimVendorIoctls(d, engine);
        });
        Start(std::move(config), 4);
    }
    // Counter i (0-based) of a statistics answer whose counters start at `first`.
    static uint32_t Counter(const Bytes& a, size_t first, size_t i) { return Rd32(a, first + 4 * i); }
    Bytes WriteItem(uint32_t id, size_t size, uint8_t fill = 0x11)
    {
        return Ioctl(deviceId, QRX_IOCTL_WRITE_USER_DATA_ITEM,
                     Cat(Cat(U32(id), U32(static_cast<uint32_t>(size))), Bytes(size, fill)));
    }
};

TEST_F(VendorSimTest, RequestLayoutsAndTargets)
{
    MakeVendor();
    uint32_t can = Connect(CAN);
    // Request data of the wrong size is a protocol error, not a status.
    struct Bad {
        uint32_t ioctl;
        Bytes rest;
    };
    const Bad bad[] = {
        {QRX_IOCTL_GET_DEVICE_INFO, U32(0)},
        {QRX_IOCTL_READ_USER_DATA_ITEM, {}},
        {QRX_IOCTL_GET_KORVANE_DEFAULT_PAGE_DEFINITION, U32(1)},
        {QRX_IOCTL_WRITE_USER_DATA_ITEM, Cat(Cat(U32(1), U32(3)), {1, 2})},
    };
    for (const Bad& b : bad) {
        Reply r = Send(kvbp::PASS_THRU_IOCTL, Cat(Cat(U32(deviceId), U32(b.ioctl)), b.rest));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.answer.command, kvbp::ERROR_INVALID_COMMAND_DATA) << std::hex << b.ioctl;
    }
    EXPECT_EQ(Ioctl(can, QRX_IOCTL_GET_DEVICE_INFO), U32(ERR_INVALID_DEVICE_ID));
    EXPECT_EQ(LastError(), "Invalid DeviceID");
    EXPECT_EQ(Ioctl(deviceId, QRX_IOCTL_GET_CAN_STATS), U32(ERR_INVALID_CHANNEL_ID));
    EXPECT_EQ(Ioctl(can, QRX_IOCTL_GET_J1850_VPW_STATS), U32(ERR_NOT_SUPPORTED));
    EXPECT_EQ(Ioctl(can, QRX_IOCTL_GENERATE_J1850_ACTIVE_BREAK, U32(1)), U32(ERR_NOT_SUPPORTED));
    // The engine still answers the standard IOCTLs, and identifiers nobody knows.
    EXPECT_EQ(Rd32(Ioctl(can, CLEAR_RX_BUFFER), 0), 0u);
    EXPECT_EQ(Ioctl(deviceId, KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND), U32(ERR_INVALID_IOCTL_ID));
    // A forced status wins over everything.
    core->ForceJ2534Status(kvbp::PASS_THRU_IOCTL, ERR_FAILED);
    EXPECT_EQ(Ioctl(deviceId, QRX_IOCTL_GET_KORVANE_INFO), U32(ERR_FAILED));
}

TEST_F(VendorSimTest, UserDataStoreBlocks)
{
    MakeVendor();
    auto info = [&] {
        Bytes a = Ioctl(deviceId, QRX_IOCTL_GET_USER_DATA_STORAGE_INFO);
        EXPECT_EQ(a.size(), 28u);
        return a;
    };
    Bytes empty = info();
    EXPECT_EQ(Rd32(empty, 4), kvsim::SimUserDataStore::kTotalBlocks);
    EXPECT_EQ(Rd32(empty, 8), kvsim::SimUserDataStore::kTotalBlocks - kvsim::SimUserDataStore::kReservedBlocks);

    // 504 free blocks take 29 items of 1024 bytes (17 blocks each); the 30th does not fit.
    for (uint32_t id = 0; id < 29; ++id) ASSERT_EQ(WriteItem(id, 1024), U32(STATUS_NOERROR)) << id;
    EXPECT_EQ(WriteItem(99, 1024), U32(ERR_EXCEEDED_LIMIT));
    EXPECT_EQ(LastError(), "User data storage area full");
    Bytes full = info();
    EXPECT_EQ(Rd32(full, 12), 29u * 17u);
    EXPECT_EQ(Rd32(full, 24), 29u);
    // Rewriting an item replaces it, smaller or not.
    EXPECT_EQ(WriteItem(5, 10, 0x22), U32(STATUS_NOERROR));
    EXPECT_EQ(Ioctl(deviceId, QRX_IOCTL_READ_USER_DATA_ITEM, U32(5)), Cat(Cat(U32(0), U32(10)), Bytes(10, 0x22)));
    EXPECT_EQ(Ioctl(deviceId, QRX_IOCTL_GET_USER_DATA_ITEM_SIZE, U32(5)), Cat(U32(0), U32(10)));
    EXPECT_EQ(WriteItem(6, 1025), U32(ERR_INVALID_IOCTL_VALUE));

    // The reformat takes seconds, paced by response-pending answers.
    uint64_t delayMs = 0;
    EXPECT_EQ(Ioctl(deviceId, QRX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA, {}, &delayMs), U32(STATUS_NOERROR));
    EXPECT_GE(delayMs, 2000u);
    EXPECT_EQ(Rd32(info(), 24), 0u);
    EXPECT_EQ(Ioctl(deviceId, QRX_IOCTL_ERASE_USER_DATA_ITEM, U32(5)), U32(ERR_FAILED));
}

TEST_F(VendorSimTest, J1850ChannelsCountTheirOwnWork)
{
    MakeVendor();
    uint32_t vpw = Connect(J1850VPW, 0, 10400);
    uint32_t pwm = Connect(J1850PWM, 0, 41600);
    auto [status, written] = Write(vpw, {Type0(J1850VPW, 0, {0x68, 0x6A, 0xF1, 0x01, 0x00})});
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(Ioctl(vpw, QRX_IOCTL_GENERATE_J1850_ACTIVE_BREAK, U32(1)), U32(0));

    Bytes v = Ioctl(vpw, QRX_IOCTL_GET_J1850_VPW_STATS);
    ASSERT_EQ(v.size(), 116u);  // revision 2: status, revision, 27 counters
    EXPECT_EQ(Rd32(v, 4), kvvendor::kVpwStatsRevision2);
    EXPECT_EQ(Counter(v, 8, 5), 1u);  // numJ1850MessagesTransmittedTotal
    EXPECT_EQ(Counter(v, 8, 9), 1u);  // numTimesBreakDetected

    Bytes p = Ioctl(pwm, QRX_IOCTL_GET_J1850_PWM_STATS);
    ASSERT_EQ(p.size(), 128u);
    EXPECT_EQ(Rd32(p, 4), kvvendor::kPwmStatsRevision);
    EXPECT_EQ(Counter(p, 8, 5), 0u);

    Bytes on = Ioctl(vpw, KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, U32(1));
    EXPECT_EQ(on, Cat(Cat(U32(0), U32(1)), U32(250)));
    EXPECT_EQ(Ioctl(vpw, KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, U32(0)), U32(0));
    EXPECT_EQ(engine->Stats(vpw)->waveformAnalysis, false);
}

TEST_F(VendorSimTest, VendorFaults)
{
    MakeVendor("", "vpw-rev=1,cut-answer=2");
    uint32_t vpw = Connect(J1850VPW, 0, 10400);
    Bytes v = Ioctl(vpw, QRX_IOCTL_GET_J1850_VPW_STATS);
    EXPECT_EQ(v.size(), 112u - 2u);
    EXPECT_EQ(Rd32(v, 4), 1u);

    MakeVendor("", "text-no-zero=always");
    Bytes d = Ioctl(deviceId, QRX_IOCTL_GET_DEVICE_INFO);
    // Status, signature, revision, then the manufacturer's name without its zero.
    EXPECT_EQ(d.size(), 12u + std::string("Korvane Diagnostics").size());
}

TEST_F(VendorSimTest, BusyVehicleTrafficSinceConnectAndBoundedCatchUp)
{
    MakeVendor("busy");
    now += 5000;  // traffic before the channel exists is not counted
    uint32_t can = Connect(CAN);
    now += 1000;
    Bytes a = Ioctl(can, QRX_IOCTL_GET_CAN_STATS);
    ASSERT_EQ(a.size(), 40u);
    // 100 frames a second on one id, 10 on the other: about 110 in a second.
    const uint32_t second = Counter(a, 4, 4);
    EXPECT_GE(second, 100u);
    EXPECT_LE(second, 120u);
    EXPECT_EQ(Counter(a, 4, 0), 0u);  // no filter: nothing queued

    // An hour without requests replays at most a minute of it.
    now += 3600u * 1000u;
    a = Ioctl(can, QRX_IOCTL_GET_CAN_STATS);
    const uint32_t hour = Counter(a, 4, 4) - second;
    EXPECT_GE(hour, 60u * 100u);
    EXPECT_LE(hour, 61u * 110u);
}

}  // namespace
}  // namespace simvehicle
