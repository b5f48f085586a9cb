// The recursive mutex used wherever threads share data, with its scoped guard.
// A thread that locks twice must unlock twice before another thread gets it.
#pragma once

#include <memory>
#include <mutex>

class PMutex {
public:
    // Waits without limit; 0 on success, 5 on failure.
    int Lock() {
        try {
            m_Mutex.lock();
            return 0;
        } catch (const std::system_error&) {
            return 5;
        }
    }
    void Unlock() { m_Mutex.unlock(); }

private:
    std::recursive_mutex m_Mutex;
};

inline std::unique_ptr<PMutex> CreateMutexObject() { return std::make_unique<PMutex>(); }

// Locks in its constructor; unlocks in its destructor only if the lock succeeded.
class PMutexLocker {
public:
    explicit PMutexLocker(PMutex& m) : m_Mutex(m), m_Locked(m.Lock() == 0) {}
    ~PMutexLocker() {
        if (m_Locked) m_Mutex.Unlock();
    }
    PMutexLocker(const PMutexLocker&) = delete;
    PMutexLocker& operator=(const PMutexLocker&) = delete;
    bool IsLocked() const { return m_Locked; }

private:
    PMutex& m_Mutex;
    bool m_Locked;
};
