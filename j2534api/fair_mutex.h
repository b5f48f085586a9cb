// A mutex that hands itself over in the order it was asked for.  A device's
// calls take it: a read that waits in short slices and re-locks between them
// must not starve the periodic-message thread or another application
// thread, as an ordinary mutex (which lets the releasing thread take it
// straight back) would.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kvj2534 {

class FairMutex {
public:
    void lock() {
        std::unique_lock<std::mutex> guard(m_Lock);
        const uint64_t ticket = m_Next++;
        m_Turn.wait(guard, [&] { return m_Serving == ticket; });
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            ++m_Serving;
        }
        m_Turn.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Turn;
    uint64_t m_Next = 0;
    uint64_t m_Serving = 0;
};

}  // namespace kvj2534
