// Frames a vehicle's modules broadcast on their own at a fixed rate (what a
// running car's CAN bus carries besides diagnostics), for the "busy" vehicle.
//
// Traffic runs in simulated time like everything on the bus.  The device
// moves time forward only when a request arrives, so a long pause would
// replay every frame of it at once: a jump longer than kMaxCatchUpUs
// restarts the traffic that long before the new time instead.  A minute
// keeps every frame of any wait a host makes between two requests (statistics
// over a few seconds count them all) and bounds the replay to a few
// thousand frames.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/vehicle/sim_can_bus.h"
#include "sim/vehicle/sim_vehicle_profile.h"

namespace kvsim {

class SimPeriodicTraffic : public SimCanNode {
public:
    static constexpr uint64_t kMaxCatchUpUs = 60'000'000;

    SimPeriodicTraffic(const std::vector<SimPeriodicCanFrame>& frames, SimScheduler& scheduler, SimCanBus& bus);
    ~SimPeriodicTraffic() override;
    SimPeriodicTraffic(const SimPeriodicTraffic&) = delete;
    SimPeriodicTraffic& operator=(const SimPeriodicTraffic&) = delete;

    // Called before the scheduler's time moves from fromUs to toUs: starts
    // the traffic on the first call and bounds the catch-up of a long jump.
    void BeforeAdvance(uint64_t fromUs, uint64_t toUs);
    void OnCanFrame(const SimCanFrame&, uint64_t) override {}

    uint64_t FramesQueued() const { return m_FramesQueued; }

private:
    struct Entry {
        SimPeriodicCanFrame frame;
        std::optional<SimScheduler::Token> timer;
        uint8_t counter = 0;  // rolling counter in the last data byte, as real modules send
    };
    void Schedule(size_t index, uint64_t atUs);
    void Send(size_t index);
    void StopAll();

    SimScheduler& m_Scheduler;
    SimCanBus& m_Bus;
    std::vector<Entry> m_Entries;
    bool m_Started = false;
    uint64_t m_FramesQueued = 0;
};

}  // namespace kvsim
