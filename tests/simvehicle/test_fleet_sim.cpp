// The simulated fleet logger driven with hand-built requests in test time:
// the PID list's rules, and the data stream's samples (order, counters, the
// clock, catching up, stopping) with the fleet-* faults.
#include <gtest/gtest.h>

#include "sim/fleet/sim_fleet_logger.h"
#include "sim/fleet/sim_fleet_pids.h"
#include "sim/vendor/sim_vendor_ioctl.h"
#include "simvehicle_fixture.h"
#include "wire/vendor_ioctl_constants.h"

namespace simvehicle {
namespace {

using namespace j2534;
using simtest::Rd32;

struct Sample {
    uint32_t key, counter, timeMs, value;
    uint64_t sentMs;
};

class FleetSimTest : public SimVehicleTest {
protected:
    void MakeFleet(const std::string& faults = "", uint32_t rate = 20)
    {
        kvsim::SimDeviceConfig config;
        config.standardExtensions = false;
        config.fleetSamplesPerSecond = rate;
        std::string error;
        EXPECT_TRUE(kvsim::ParseSimFaultSpec(faults, config.faults, error)) << error;
        config.extensions.push_back([this](kvsim::SimDeviceCore& d) {
            engine = kvsim::SimJ2534Engine::Install(d);
            kvsim::InstallSimVendorIoctls(d, engine);
            kvsim::InstallSimFleetLogger(d);
        });
        Start(std::move(config), 4);
    }
    static Bytes Definition(uint32_t key, uint32_t protocol = CAN, const std::string& text = "rpm",
                            uint32_t revision = 1)
    {
        Bytes b = Cat(U32(revision), U32(key));
        Append(b, U32(0));
        Append(b, U32(protocol));
        for (int i = 0; i < 10; ++i) {
            Append(b, U32(0));
        }
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        return b;
    }
    Bytes Fleet(uint32_t ioctl, const Bytes& rest = {}) { return Ioctl(deviceId, ioctl, rest); }
    uint32_t Add(uint32_t key, uint32_t protocol = CAN)
    {
        return Rd32(Fleet(KV_IOCTL_FLEETLOGGER_ADD_PID, Definition(key, protocol)), 0);
    }

    // Moves the clock to `toMs` in steps, ticking the device as its thread
    // would (again at once while something is due), and collects what it
    // sends: samples, damaged packets, a disconnect.
    void Advance(uint64_t toMs, uint64_t stepMs)
    {
        kvsim::SimOutput out;
        for (bool first = true; first || now < toMs; first = false) {
            if (!first) {
                now = std::min(now + stepMs, toMs);
            }
            for (int guard = 0; guard < 100000 && core->NextDueMs() && *core->NextDueMs() <= now; ++guard) {
                core->Tick(now);
                if (!core->TakeDue(now, out)) {
                    continue;
                }
                if (out.disconnect) {
                    disconnected = true;
                    continue;
                }
                std::optional<simtest::Answer> a = simtest::ParseAnswer(out.bytes);
                if (!a) {
                    ++damaged;
                } else if (a->command == kvbp::FLEET_LOGGER_PID_VALUE && a->seq == 0) {
                    EXPECT_EQ(a->data.size(), kvvendor::kFleetSampleSize);
                    samples.push_back({Rd32(a->data, 0), Rd32(a->data, 4), Rd32(a->data, 8), Rd32(a->data, 12), now});
                }
            }
        }
    }
    // Counters 0, 1, 2... with no gap.
    static void ExpectContiguous(const std::vector<Sample>& s, uint32_t first = 0)
    {
        for (size_t i = 0; i < s.size(); ++i) {
            ASSERT_EQ(s[i].counter, first + i) << i;
        }
    }

    std::vector<Sample> samples;
    int damaged = 0;
    bool disconnected = false;
};

TEST_F(FleetSimTest, PidListRules)
{
    MakeFleet();
    EXPECT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_GET_PID_COUNT), Cat(U32(0), U32(0)));
    // Starting with nothing to log fails, with a reason.
    EXPECT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING), U32(ERR_FAILED));
    EXPECT_EQ(LastError(), "PID list is empty");

    EXPECT_EQ(Add(0x1001), 0u);
    EXPECT_EQ(Add(0x1002, ISO15765), 0u);
    EXPECT_EQ(Add(0x1001), uint32_t(ERR_NOT_UNIQUE));
    EXPECT_EQ(Add(0x1003, SCI_A_ENGINE), uint32_t(ERR_INVALID_PROTOCOL_ID));
    EXPECT_EQ(Add(0x1003, 0x8000), uint32_t(ERR_INVALID_PROTOCOL_ID));
    EXPECT_EQ(Rd32(Fleet(KV_IOCTL_FLEETLOGGER_ADD_PID, Definition(0x1004, CAN, "x", 2)), 0), uint32_t(ERR_NOT_SUPPORTED));
    EXPECT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST), Cat(Cat(U32(0), U32(2)), Cat(U32(0x1001), U32(0x1002))));
    EXPECT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_GET_PID_KEY, U32(1)), Cat(U32(0), U32(0x1002)));
    EXPECT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_GET_PID_KEY, U32(2)), U32(ERR_INVALID_IOCTL_VALUE));

    EXPECT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID, U32(0x1001)), U32(0));
    EXPECT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID, U32(0x1001)), U32(ERR_FAILED));
    EXPECT_EQ(LastError(), "PID key 0x00001001 not found");
    EXPECT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_GET_PID_COUNT), Cat(U32(0), U32(1)));

    // The list is full at its size.
    for (uint32_t key = 0x2000; key < 0x2000 + kvsim::SimFleetPidStore::kMaxPids - 1; ++key) {
        ASSERT_EQ(Add(key), 0u) << key;
    }
    EXPECT_EQ(Add(0x3000), uint32_t(ERR_EXCEEDED_LIMIT));
    EXPECT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS), U32(0));
    EXPECT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_GET_PID_COUNT), Cat(U32(0), U32(0)));

    // Malformed requests are protocol errors; another target is refused.
    const Bytes bad[] = {
        Cat(U32(deviceId), U32(KV_IOCTL_FLEETLOGGER_GET_PID_KEY)),
        Cat(Cat(U32(deviceId), U32(KV_IOCTL_FLEETLOGGER_GET_PID_COUNT)), U32(0)),
        Cat(Cat(U32(deviceId), U32(KV_IOCTL_FLEETLOGGER_ADD_PID)), Bytes(56, 0)),
        Cat(Cat(U32(deviceId), U32(KV_IOCTL_FLEETLOGGER_ADD_PID)), Cat(Definition(9), {'x'})),
    };
    for (const Bytes& b : bad) {
        Reply r = Send(kvbp::PASS_THRU_IOCTL, b);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.answer.command, kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    EXPECT_EQ(Ioctl(deviceId + 1, KV_IOCTL_FLEETLOGGER_GET_PID_COUNT), U32(ERR_INVALID_DEVICE_ID));
}

TEST_F(FleetSimTest, SamplesFollowTheClockAndCatchUpInBursts)
{
    MakeFleet();
    ASSERT_EQ(Add(0xA), 0u);
    ASSERT_EQ(Add(0xB), 0u);
    const uint64_t start = now;
    ASSERT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING), U32(0));
    Advance(start + 1000, 1);
    // 20 per second: samples 0..20 are due within [start, start + 1000].
    ASSERT_EQ(samples.size(), 21u);
    ExpectContiguous(samples);
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].key, i % 2 ? 0xBu : 0xAu);
        EXPECT_EQ(samples[i].timeMs, static_cast<uint32_t>(start + 50 * i));
        EXPECT_EQ(samples[i].sentMs, start + 50 * i);
    }
    // A device that could not run for two seconds sends the missed samples
    // at once, none skipped.
    Advance(start + 3000, 2000);
    ASSERT_EQ(samples.size(), 61u);
    ExpectContiguous(samples);
    EXPECT_EQ(samples.back().sentMs, start + 3000);
    EXPECT_EQ(samples.back().timeMs, static_cast<uint32_t>(start + 3000));

    ASSERT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING), U32(0));
    Advance(now + 1000, 10);
    EXPECT_EQ(samples.size(), 61u);
    // A new start counts from 0 again; closing the device stops it, as does a new host session.
    samples.clear();
    ASSERT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING), U32(0));
    Advance(now + 100, 10);
    ASSERT_FALSE(samples.empty());
    ExpectContiguous(samples);
    ASSERT_EQ(Rd32(Call(kvbp::PASS_THRU_CLOSE, U32(deviceId)), 0), 0u);
    const size_t atClose = samples.size();
    Advance(now + 1000, 10);
    EXPECT_EQ(samples.size(), atClose);

    Reply o = Send(kvbp::PASS_THRU_OPEN, {});
    ASSERT_TRUE(o.ok);
    deviceId = Rd32(o.answer.data, 4);
    ASSERT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING), U32(0));
    Advance(now + 100, 10);
    ASSERT_GT(samples.size(), atClose);
    ASSERT_TRUE(Send(simtest::SYNCHRONIZE, U32(4), true).ok);
    const size_t atReset = samples.size();
    Advance(now + 1000, 10);
    EXPECT_EQ(samples.size(), atReset);
}

TEST_F(FleetSimTest, HighRatesSendSeveralSamplesPerTick)
{
    MakeFleet("", 20000);
    ASSERT_EQ(Add(0xA), 0u);
    const uint64_t start = now;
    ASSERT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING), U32(0));
    Advance(start + 500, 1);
    EXPECT_EQ(samples.size(), 10020u);  // due within 500 ms: 20 a millisecond
    ExpectContiguous(samples);
    // A long stall: the catch-up goes out in bounded pieces, still in order.
    Advance(start + 1500, 1000);
    Advance(start + 1510, 1);
    EXPECT_EQ(samples.size(), 30220u);
    ExpectContiguous(samples);
}

TEST_F(FleetSimTest, Faults)
{
    // A burst ahead of each answer while streaming; the counters stay whole.
    MakeFleet("fleet-burst=300");
    ASSERT_EQ(Add(0xA), 0u);
    ASSERT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING), U32(0));
    Advance(now + 100, 10);
    core->Feed(simtest::HostPacket(++seq, kvbp::PASS_THRU_IOCTL,
                                   Cat(U32(deviceId), U32(KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING))),
               now);
    kvsim::SimOutput out;
    std::vector<uint16_t> commands;
    while (core->TakeDue(now, out)) {
        commands.push_back(simtest::ParseAnswer(out.bytes)->command);
    }
    ASSERT_EQ(commands.size(), 301u);
    EXPECT_EQ(commands.back(), kvbp::PASS_THRU_IOCTL);
    EXPECT_EQ(commands.front(), kvbp::FLEET_LOGGER_PID_VALUE);

    // One damaged sample; the rest arrive whole.
    MakeFleet("fleet-corrupt=3");
    samples.clear();
    ASSERT_EQ(Add(0xA), 0u);
    ASSERT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING), U32(0));
    Advance(now + 300, 10);
    EXPECT_EQ(damaged, 1);
    ASSERT_GE(samples.size(), 5u);
    EXPECT_EQ(samples[2].counter, 2u);
    EXPECT_EQ(samples[3].counter, 4u);

    // The link drops after five samples.
    MakeFleet("fleet-close=5");
    samples.clear();
    ASSERT_EQ(Add(0xA), 0u);
    ASSERT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING), U32(0));
    Advance(now + 1000, 10);
    EXPECT_EQ(samples.size(), 5u);
    EXPECT_TRUE(disconnected);

    // 1500 keys claimed, and a key list cut short.
    MakeFleet("fleet-keys=1500,fleet-cut-list=2");
    ASSERT_EQ(Add(0xA), 0u);
    EXPECT_EQ(Fleet(KV_IOCTL_FLEETLOGGER_GET_PID_COUNT), Cat(U32(0), U32(1500)));
    Bytes list = Fleet(KV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST);
    EXPECT_EQ(list.size(), 8u + 4u * 1500u - 2u);
    EXPECT_EQ(Rd32(list, 4), 1500u);
    EXPECT_EQ(Rd32(list, 8), 0xAu);
    EXPECT_EQ(Rd32(list, 12), 0xF1EE0001u);
}

}  // namespace
}  // namespace simvehicle
