// Clocks, sleeps and the stopwatch.
#include "foundation/ptime.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>

int64_t GetUtcTimeMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t GetLocalTimeMs() {
    const int64_t utcMs = GetUtcTimeMs();
    // Every time-out reads this clock, several times per device command, and
    // converting to local time costs far more than the command's own work.
    // A zone offset can only change on a whole second, so it is looked up
    // once per second and thread (no lock on the hot path).
    struct OffsetCache {
        int64_t second = INT64_MIN;
        int64_t offsetMs = 0;
    };
    thread_local OffsetCache cache;
    const int64_t second = utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000;
    if (second != cache.second) {
        const std::time_t seconds = static_cast<std::time_t>(second);
        std::tm local{};
        localtime_r(&seconds, &local);
        cache.second = second;
        cache.offsetMs = static_cast<int64_t>(local.tm_gmtoff) * 1000;
    }
    return utcMs + cache.offsetMs;
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int SleepWithCallback(uint32_t durationMs, int reason, PWaitControl* control) {
    const int64_t start = GetLocalTimeMs();
    for (;;) {
        if (control && control->callback) {
            int r = control->callback(reason, control);
            if (r != 0) return r;
        }
        const int64_t elapsed = GetLocalTimeMs() - start;
        // A clock set backwards (negative) or far forwards ends the wait too.
        if (elapsed < 0 || elapsed > int64_t{UINT32_MAX} || elapsed >= int64_t{durationMs}) return 0;
        uint32_t slice = durationMs - static_cast<uint32_t>(elapsed);
        if (control && control->maxSliceMs != 0 && slice > control->maxSliceMs) slice = control->maxSliceMs;
        SleepMs(slice);
    }
}

void PStopwatch::Start() {
    m_Running = true;
    m_StartMs = GetLocalTimeMs();
    m_ElapsedMs = 0;
}

void PStopwatch::Restart() {
    if (m_Running) {
        Start();
    } else {
        m_StartMs = 0;
        m_ElapsedMs = 0;
    }
}

void PStopwatch::Update() {
    if (m_Running) m_ElapsedMs = static_cast<uint32_t>(GetLocalTimeMs() - m_StartMs);
}

uint32_t PStopwatch::ElapsedMs() {
    Update();
    return m_ElapsedMs;
}

uint32_t PStopwatch::RemainingMs(uint32_t timeoutMs) {
    Update();
    return m_ElapsedMs >= timeoutMs ? 0 : timeoutMs - m_ElapsedMs;
}
