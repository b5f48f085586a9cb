// Wall-clock time in milliseconds, the stopwatch every time-out is measured
// with, and the interruptible sleep of long operations.
//
// Durations (PStopwatch, RemainingMs, the sleeps, the session's time-outs)
// are measured on a monotonic clock, which the user or the time service
// setting the wall clock, or a change to or from daylight-saving time, never
// moves: a wait in progress neither expires at once nor lasts an hour longer.
// The wall clock is for time stamps only.
#pragma once

#include <cstdint>

// Milliseconds since 1970-01-01 00:00 of the local wall clock (UTC plus the
// current zone offset).  For time stamps, never for durations.
int64_t GetLocalTimeMs();
// Milliseconds since 1970-01-01 00:00 UTC.  For time stamps, never for durations.
int64_t GetUtcTimeMs();
// Milliseconds from an arbitrary origin on a clock that only moves forward,
// at the rate of real time.  Differences of two readings are durations.
int64_t GetMonotonicMs();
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
    int64_t m_StartMs = 0;  // GetMonotonicMs at Start
    uint32_t m_ElapsedMs = 0;
};

// The clocks and the sleep the functions above use.  Tests install their
// own (a wall clock that steps, a monotonic clock that a sleep advances) with
// PScopedClockSource; nothing else changes them.  A null member keeps the
// system's.
struct PClockSource {
    int64_t (*utcMs)(void* context) = nullptr;
    int64_t (*monotonicMs)(void* context) = nullptr;
    void (*sleepMs)(uint32_t ms, void* context) = nullptr;
    void* context = nullptr;
};

// Installs `source` for the process while it lives and restores the previous
// one after.  The source must outlive the guard.
class PScopedClockSource {
public:
    explicit PScopedClockSource(const PClockSource& source);
    ~PScopedClockSource();
    PScopedClockSource(const PScopedClockSource&) = delete;
    PScopedClockSource& operator=(const PScopedClockSource&) = delete;

private:
    const PClockSource* m_Previous;
};
