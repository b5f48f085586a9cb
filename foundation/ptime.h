// Wall-clock time in milliseconds, the stopwatch every time-out is measured
// with, and the interruptible sleep of long operations.
//
// Time-outs are measured on the local wall clock (as the devices' protocol
// timing was specified), so they move with it; PStopwatch::RemainingMs never
// wraps to a large value when the clock jumps.
#pragma once

#include <cstdint>

// Milliseconds since 1970-01-01 00:00 of the local wall clock (UTC plus the
// current zone offset).
int64_t GetLocalTimeMs();
// Milliseconds since 1970-01-01 00:00 UTC.
int64_t GetUtcTimeMs();
void SleepMs(uint32_t ms);

struct PWaitControl {
    uint32_t maxSliceMs = 0;  // longest single sleep between two callback calls (0: no limit)
    // Called before every slice; a non-zero result ends the wait with that value.
    int (*callback)(int reason, PWaitControl* control) = nullptr;
    void* context = nullptr;  // for the callback's use
};

// Sleeps durationMs in slices, asking the control's callback before each.
// Returns 0 when the time is up, or the callback's non-zero result.
int SleepWithCallback(uint32_t durationMs, int reason, PWaitControl* control);

class PStopwatch {
public:
    void Start();
    // Starts again if running, otherwise clears.
    void Restart();
    void Stop() { m_Running = false; }
    bool IsRunning() const { return m_Running; }
    uint32_t ElapsedMs();
    // 0 once the elapsed time exceeds timeoutMs.
    uint32_t RemainingMs(uint32_t timeoutMs);

private:
    void Update();

    bool m_Running = false;
    int64_t m_StartMs = 0;
    uint32_t m_ElapsedMs = 0;
};
