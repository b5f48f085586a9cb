// Waiting helpers shared by the POSIX sockets and serial device: a poll() on
// one descriptor that survives signals, and the timer that bounds the
// "repeat until done" transfer loops.  Both use the monotonic clock, which is
// cheap to read: they sit on every transfer's path.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

namespace posix_wait {

// Returns the revents, 0 when timeoutMs (0 = no wait) passed, -1 on failure.
inline int PollOne(int fd, short events, uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint32_t wait = timeoutMs;
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(wait > INT_MAX ? INT_MAX : wait));
        if (r > 0) return p.revents;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        wait = left > 0 ? static_cast<uint32_t>(left) : 0;
    }
}

// The clock is read only once a transfer has to wait; progress starts the
// period again.
class StallTimer {
public:
    void Progress() { m_Started = false; }
    uint32_t RemainingMs(uint32_t limitMs) {
        using namespace std::chrono;
        const steady_clock::time_point now = steady_clock::now();
        if (!m_Started) {
            m_Started = true;
            m_Deadline = now + milliseconds(limitMs);
            return limitMs;
        }
        const auto left = duration_cast<milliseconds>(m_Deadline - now).count();
        return left > 0 ? static_cast<uint32_t>(left) : 0;
    }

private:
    bool m_Started = false;
    std::chrono::steady_clock::time_point m_Deadline;
};

}  // namespace posix_wait
