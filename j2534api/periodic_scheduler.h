// The timing of a device's periodic messages: one thread per device that
// calls back when a message is due.  The messages themselves and the
// writing belong to the device (passthru_device.h), which serialises them
// with the application's calls.
//
// Times are on the monotonic clock.  Message k is due at start + k *
// interval, so lateness does not accumulate.  A send that comes late (the
// device was busy, the machine loaded) still goes, as soon as it can; only
// when the thread has fallen more than kMaxLag behind are the sends in
// between dropped, so a long stall does not end in a burst.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kvj2534 {

class PeriodicScheduler {
public:
    using Clock = std::chrono::steady_clock;
    // Called on the scheduler's thread, without its lock, with the message
    // id and the time the send was due.
    using SendFn = std::function<void(uint32_t id, Clock::time_point due)>;
    static constexpr Clock::duration kMaxLag = std::chrono::seconds(1);

    explicit PeriodicScheduler(SendFn send) : m_Send(std::move(send)) {}
    // Stops the thread.
    ~PeriodicScheduler();
    PeriodicScheduler(const PeriodicScheduler&) = delete;
    PeriodicScheduler& operator=(const PeriodicScheduler&) = delete;

    // Starts the thread on first use.
    void Add(uint32_t id, uint32_t channel, uint32_t intervalMs, Clock::time_point firstDue);
    // False when id is not a message of channel.
    bool Remove(uint32_t id, uint32_t channel);
    void RemoveChannel(uint32_t channel);
    size_t CountForChannel(uint32_t channel) const;
    bool Empty() const;
    // Ends the thread; no callback runs after it returns.  Must not be
    // called from inside a callback.
    void Stop();

private:
    struct Entry {
        uint32_t id;
        uint32_t channel;
        Clock::duration interval;
        Clock::time_point due;
    };
    void Run();

    SendFn m_Send;
    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Entry> m_Entries;
    bool m_Stopping = false;
    std::thread m_Thread;
};

}  // namespace kvj2534
