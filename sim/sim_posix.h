// Small POSIX helpers of the simulator: an owned descriptor, a wake-up pipe
// for poll loops, a bounded blocking write and a file replaced safely.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kvsim {

class SimFd {
public:
    SimFd() = default;
    explicit SimFd(int fd) : m_Fd(fd) {}
    ~SimFd() { Reset(); }
    SimFd(SimFd&& other) noexcept : m_Fd(other.Release()) {}
    SimFd& operator=(SimFd&& other) noexcept;
    SimFd(const SimFd&) = delete;
    SimFd& operator=(const SimFd&) = delete;
    int Get() const { return m_Fd; }
    bool Valid() const { return m_Fd >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int m_Fd = -1;
};

// Wakes a poll loop from another thread.
class SimWakePipe {
public:
    bool Open(std::string& error);
    int ReadFd() const { return m_Read.Get(); }
    void Wake();
    void Drain();

private:
    SimFd m_Read;
    SimFd m_Write;
};

// Writes everything to a non-blocking descriptor, waiting for room in slices
// so `abandon` is seen; gives up after kWriteTimeoutMs without progress (a
// peer that stopped reading must not hang the device).  False when not all
// bytes went out.
bool SimWriteAll(int fd, std::span<const uint8_t> bytes, const std::atomic<bool>& abandon);
constexpr int kSimWriteTimeoutMs = 5000;

bool SimSetNonBlocking(int fd, std::string& error);

// Writes `bytes` to a new file beside `path` (never through a link planted at
// its name), syncs it and renames it over `path`.  False with the reason.
bool SimReplaceFile(const std::string& path, std::string_view bytes, std::string& error);
std::string SimErrnoText(const char* what);

// A non-blocking IPv4 socket of `type` (SOCK_STREAM, SOCK_DGRAM) bound to
// address:port (port 0 picks a free one); *boundPort is the port it got.
// An invalid SimFd with the reason in error on failure.
SimFd SimBindInetSocket(int type, const std::string& address, uint16_t port, uint16_t* boundPort,
                        std::string& error);

}  // namespace kvsim
