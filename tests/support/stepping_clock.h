// Clocks for tests of time-outs across a change of the wall clock: while a
// SteppingClocks lives, every reading of the wall clock is an hour ahead of
// the previous one or an hour behind it, in turn (a daylight-saving change,
// or the time service setting the clock), and the monotonic clock moves
// only when something sleeps, by exactly the time slept.  No test then
// depends on how fast the machine is.
#pragma once

#include <cstdint>

#include "foundation/ptime.h"

class SteppingClocks {
public:
    static constexpr int64_t kHourMs = 3600 * 1000;

    SteppingClocks() = default;
    SteppingClocks(const SteppingClocks&) = delete;
    SteppingClocks& operator=(const SteppingClocks&) = delete;

    int64_t MonotonicMs() const { return m_MonotonicMs; }
    int WallReadings() const { return m_WallReadings; }

private:
    static PClockSource MakeSource(SteppingClocks* self) {
        PClockSource source;
        source.utcMs = [](void* c) {
            auto* clocks = static_cast<SteppingClocks*>(c);
            ++clocks->m_WallReadings;
            clocks->m_WallMs += (clocks->m_WallReadings % 2 != 0) ? kHourMs : -kHourMs;
            return clocks->m_WallMs;
        };
        source.monotonicMs = [](void* c) { return static_cast<SteppingClocks*>(c)->m_MonotonicMs; };
        source.sleepMs = [](uint32_t ms, void* c) { static_cast<SteppingClocks*>(c)->m_MonotonicMs += ms; };
        source.context = self;
        return source;
    }

    int64_t m_WallMs = int64_t{1700000000} * 1000;
    int64_t m_MonotonicMs = 5000;
    int m_WallReadings = 0;
    // Declared last: installed once the readings above are set up.
    const PClockSource m_Source = MakeSource(this);
    PScopedClockSource m_Guard{m_Source};
};
