// Periodic broadcast frames on the simulated CAN bus.
#include "sim/vehicle/sim_periodic_traffic.h"

namespace kvsim {

// Entries with a zero period are left out: Send reschedules at NowUs plus the period, so a zero
// period would keep adding an action due at the same instant.
SimPeriodicTraffic::SimPeriodicTraffic(const std::vector<SimPeriodicCanFrame>& frames, SimScheduler& scheduler,
                                       SimCanBus& bus)
    : m_Scheduler(scheduler), m_Bus(bus)
{
    for (const SimPeriodicCanFrame& f : frames) {
        if (f.periodUs > 0) {
            m_Entries.push_back(Entry{f, std::nullopt, 0});
        }
    }
    m_Bus.Attach(this, "periodic");
}

SimPeriodicTraffic::~SimPeriodicTraffic()
{
    StopAll();
    m_Bus.Detach(this);
}

void SimPeriodicTraffic::StopAll()
{
    for (Entry& e : m_Entries) {
        if (e.timer) {
            m_Scheduler.Cancel(*e.timer);
            e.timer.reset();
        }
    }
}

void SimPeriodicTraffic::BeforeAdvance(uint64_t fromUs, uint64_t toUs)
{
    // Once started, ordinary advances leave the running timers alone. Only the first call, or a
    // jump longer than kMaxCatchUpUs, restarts every entry.
    if (m_Started && toUs <= fromUs + kMaxCatchUpUs) {
        return;
    }
    StopAll();
    // Example: a jump from 10 s to 100 s restarts at 40 s, so only the last minute is replayed; a
    // shorter jump starts at fromUs.
    uint64_t startUs = toUs > fromUs + kMaxCatchUpUs ? toUs - kMaxCatchUpUs : fromUs;
    for (size_t i = 0; i < m_Entries.size(); ++i) {
        Schedule(i, startUs + m_Entries[i].frame.offsetUs);
    }
    m_Started = true;
}

void SimPeriodicTraffic::Schedule(size_t index, uint64_t atUs)
{
    m_Entries[index].timer = m_Scheduler.At(atUs, [this, index] { Send(index); });
}

void SimPeriodicTraffic::Send(size_t index)
{
    Entry& e = m_Entries[index];
    e.timer.reset();
    SimCanFrame frame;
    frame.id = e.frame.id;
    frame.extended = e.frame.extended;
    frame.data = e.frame.data;
    if (!frame.data.empty()) {
        // The rolling counter overwrites the last data byte and wraps after 255.
        frame.data.back() = e.counter++;
    }
    // A full bus drops the frame, as a module's transmit buffer would.
    if (m_Bus.Transmit(this, std::move(frame), m_Bus.BitRate())) {
        ++m_FramesQueued;
    }
    // The next send is scheduled whether or not the bus took this frame.
    Schedule(index, m_Scheduler.NowUs() + e.frame.periodUs);
}

}  // namespace kvsim
