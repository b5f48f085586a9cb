// Clocks, sleeps and the stopwatch.
#include "foundation/ptime.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>

namespace {

// Null: the system's clocks.  Only tests install another.
std::atomic<const PClockSource*> g_ClockSource{nullptr};

int64_t SystemUtcMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t SystemMonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

PScopedClockSource::PScopedClockSource(const PClockSource& source) : m_Previous(g_ClockSource.exchange(&source)) {}

PScopedClockSource::~PScopedClockSource() { g_ClockSource.store(m_Previous); }

int64_t GetUtcTimeMs() {
    const PClockSource* source = g_ClockSource.load(std::memory_order_relaxed);
    if (source && source->utcMs) return source->utcMs(source->context);
    return SystemUtcMs();
}

int64_t GetMonotonicMs() {
    const PClockSource* source = g_ClockSource.load(std::memory_order_relaxed);
    if (source && source->monotonicMs) return source->monotonicMs(source->context);
    return SystemMonotonicMs();
}

int64_t GetLocalTimeMs() {
    const int64_t utcMs = GetUtcTimeMs();
    // Every output and log line is stamped with this clock, and converting
    // to local time costs far more than formatting the line.  A zone offset
    // can only change on a whole second, so it is looked up once per second
    // and thread (no lock on the hot path).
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

void SleepMs(uint32_t ms) {
    const PClockSource* source = g_ClockSource.load(std::memory_order_relaxed);
    if (source && source->sleepMs) {
        source->sleepMs(ms, source->context);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int SleepWithCallback(uint32_t durationMs, int reason, PWaitControl* control) {
    const int64_t start = GetMonotonicMs();
    for (;;) {
        if (control && control->callback) {
            int r = control->callback(reason, control);
            if (r != 0) return r;
        }
        const int64_t elapsed = GetMonotonicMs() - start;
        if (elapsed >= int64_t{durationMs}) return 0;
        uint32_t slice = durationMs - static_cast<uint32_t>(elapsed);
        if (control && control->maxSliceMs != 0 && slice > control->maxSliceMs) slice = control->maxSliceMs;
        SleepMs(slice);
    }
}

void PStopwatch::Start() {
    m_Running = true;
    m_StartMs = GetMonotonicMs();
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
    if (!m_Running) return;
    // A monotonic clock never goes back; an elapsed time past 49 days stays
    // at the largest value instead of wrapping to a small one.
    const int64_t elapsed = GetMonotonicMs() - m_StartMs;
    m_ElapsedMs = elapsed <= 0 ? 0 : elapsed >= int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(elapsed);
}

uint32_t PStopwatch::ElapsedMs() {
    Update();
    return m_ElapsedMs;
}

uint32_t PStopwatch::RemainingMs(uint32_t timeoutMs) {
    Update();
    return m_ElapsedMs >= timeoutMs ? 0 : timeoutMs - m_ElapsedMs;
}
