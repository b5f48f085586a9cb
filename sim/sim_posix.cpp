// POSIX helpers shared by the simulator's transports.
#include "sim/sim_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvsim {

SimFd& SimFd::operator=(SimFd&& other) noexcept
{
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

int SimFd::Release()
{
    int fd = m_Fd;
    m_Fd = -1;
    return fd;
}

void SimFd::Reset(int fd)
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
    }
    m_Fd = fd;
}

std::string SimErrnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

bool SimSetNonBlocking(int fd, std::string& error)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        error = SimErrnoText("fcntl");
        return false;
    }
    return true;
}

bool SimWakePipe::Open(std::string& error)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = SimErrnoText("pipe2");
        return false;
    }
    m_Read.Reset(fds[0]);
    m_Write.Reset(fds[1]);
    return true;
}

void SimWakePipe::Wake()
{
    uint8_t b = 1;
    // A full pipe already wakes the loop; nothing else to do.
    [[maybe_unused]] ssize_t n = ::write(m_Write.Get(), &b, 1);
}

void SimWakePipe::Drain()
{
    uint8_t buf[64];
    while (::read(m_Read.Get(), buf, sizeof buf) > 0) {
    }
}

bool SimWriteAll(int fd, std::span<const uint8_t> bytes, const std::atomic<bool>& abandon)
{
    constexpr int kSliceMs = 50;
    int waitedMs = 0;
    while (!bytes.empty()) {
        if (abandon.load()) {
            return false;
        }
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            n = ::write(fd, bytes.data(), bytes.size());
        }
        if (n > 0) {
            bytes = bytes.subspan(static_cast<size_t>(n));
            waitedMs = 0;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        if (waitedMs >= kSimWriteTimeoutMs) {
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, kSliceMs);
        waitedMs += kSliceMs;
    }
    return true;
}

}  // namespace kvsim
