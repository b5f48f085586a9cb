// The periodic-message timing thread (see periodic_scheduler.h).
#include "j2534api/periodic_scheduler.h"

#include <algorithm>

namespace kvj2534 {

// Stop joins the thread before the members that Run uses are destroyed.
PeriodicScheduler::~PeriodicScheduler() { Stop(); }

// The first Add after construction starts the thread, and no Add starts one after Stop. The notify
// wakes Run, so a new entry due sooner than the one it is waiting on is noticed.
void PeriodicScheduler::Add(uint32_t id, uint32_t channel, uint32_t intervalMs, Clock::time_point firstDue) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Entries.push_back({id, channel, std::chrono::milliseconds(intervalMs), firstDue});
        if (!m_Thread.joinable() && !m_Stopping) m_Thread = std::thread(&PeriodicScheduler::Run, this);
    }
    m_Changed.notify_all();
}

// Matches the id and the channel together, and returns false when no entry has both.
bool PeriodicScheduler::Remove(uint32_t id, uint32_t channel) {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = std::find_if(m_Entries.begin(), m_Entries.end(),
                           [&](const Entry& e) { return e.id == id && e.channel == channel; });
    if (it == m_Entries.end()) return false;
    m_Entries.erase(it);
    return true;
}

void PeriodicScheduler::RemoveChannel(uint32_t channel) {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::erase_if(m_Entries, [&](const Entry& e) { return e.channel == channel; });
}

size_t PeriodicScheduler::CountForChannel(uint32_t channel) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return static_cast<size_t>(
        std::count_if(m_Entries.begin(), m_Entries.end(), [&](const Entry& e) { return e.channel == channel; }));
}

bool PeriodicScheduler::Empty() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Entries.empty();
}

// Setting m_Stopping and clearing the entries under the lock, then notifying, makes Run leave its
// wait. The join then waits for any send in progress to finish.
void PeriodicScheduler::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stopping = true;
        m_Entries.clear();
    }
    m_Changed.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
}

void PeriodicScheduler::Run() {
    std::unique_lock<std::mutex> lock(m_Lock);
    while (!m_Stopping) {
        if (m_Entries.empty()) {
            m_Changed.wait(lock);
            continue;
        }
        auto next = std::min_element(m_Entries.begin(), m_Entries.end(),
                                     [](const Entry& a, const Entry& b) { return a.due < b.due; });
        const Clock::time_point due = next->due;
        if (Clock::now() < due) {
            // Woken early by a change, or on time: look again either way.
            m_Changed.wait_until(lock, due);
            continue;
        }
        const uint32_t id = next->id;
        // The next due time advances from the scheduled time, not from now, so sends do not drift.
        // If it still lags by more than kMaxLag, whole missed intervals are skipped: with a 100 ms
        // interval and 350 ms behind, 3 intervals are added, leaving it 50 ms behind.
        next->due += next->interval;
        const Clock::time_point now = Clock::now();
        if (now - next->due > kMaxLag) {
            const auto behind = (now - next->due) / next->interval;
            next->due += behind * next->interval;
        }
        // The lock is released during the send so that Add, Remove and Stop can run meanwhile.
        // After relocking, the loop searches the entries again rather than reusing next.
        lock.unlock();
        try {
            m_Send(id, due);
        } catch (...) {
            // Nothing may leave this thread; the next interval tries again.
        }
        lock.lock();
    }
}

}  // namespace kvj2534
