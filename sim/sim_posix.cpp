// POSIX helpers shared by the simulator's transports.
#include "sim/sim_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvsim {

// Takes over the other object's descriptor and closes the one held before. The self check stops a
// self-move from closing the descriptor it would then keep.
SimFd& SimFd::operator=(SimFd&& other) noexcept
{
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

// Hands ownership to the caller, who must close the descriptor. This object is left at -1, so its
// destructor closes nothing.
int SimFd::Release()
{
    int fd = m_Fd;
    m_Fd = -1;
    return fd;
}

// Closes any descriptor held, then takes fd. With the default -1 this only closes.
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

// Reads the current status flags first and ORs O_NONBLOCK into them, so flags already set are
// kept.
bool SimSetNonBlocking(int fd, std::string& error)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        error = SimErrnoText("fcntl");
        return false;
    }
    return true;
}

// Both ends are non-blocking, so Wake never blocks on a full pipe and Drain stops once the pipe is
// empty. O_CLOEXEC keeps both ends out of programs started with exec.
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

// Reads until read returns 0 or -1 (EAGAIN once the non-blocking pipe is empty). Every pending
// wake byte is consumed, so the next poll blocks again.
void SimWakePipe::Drain()
{
    uint8_t buf[64];
    while (::read(m_Read.Get(), buf, sizeof buf) > 0) {
    }
}

bool SimWriteAll(int fd, std::span<const uint8_t> bytes, const std::atomic<bool>& abandon)
{
    // Waiting is counted in 50 ms slices. After 100 slices with no byte sent, waitedMs reaches
    // kSimWriteTimeoutMs (5000) and the call gives up.
    constexpr int kSliceMs = 50;
    int waitedMs = 0;
    while (!bytes.empty()) {
        if (abandon.load()) {
            return false;
        }
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. A descriptor that is not a
        // socket, such as a pty master, fails with ENOTSOCK and is retried with write.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            n = ::write(fd, bytes.data(), bytes.size());
        }
        // Any progress resets the wait count, so the timeout limits a stall, not the length of the
        // whole transfer.
        if (n > 0) {
            bytes = bytes.subspan(static_cast<size_t>(n));
            waitedMs = 0;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // EAGAIN, EWOULDBLOCK or a return of 0 mean there is no room yet and lead to the wait
        // below. Any other errno ends the call with false.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        if (waitedMs >= kSimWriteTimeoutMs) {
            return false;
        }
        // The poll result is not needed: after the slice the send is simply retried, and abandon
        // is checked again at the top of the loop.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, kSliceMs);
        waitedMs += kSliceMs;
    }
    return true;
}

SimFd SimBindInetSocket(int type, const std::string& address, uint16_t port, uint16_t* boundPort,
                        std::string& error)
{
    // The socket is made non-blocking and close-on-exec in the same call that creates it.
    SimFd fd(::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) {
        error = SimErrnoText("socket");
        return SimFd();
    }
    if (type == SOCK_STREAM) {
        // A restarted simulator can take its port back at once.
        int one = 1;
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // On an early return the SimFd goes out of scope and closes the socket already created.
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "bad IPv4 address " + address;
        return SimFd();
    }
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const char* kind = type == SOCK_STREAM ? "tcp" : "udp";
        error = SimErrnoText(("bind " + std::string(kind) + " " + address + ":" + std::to_string(port)).c_str());
        return SimFd();
    }
    // When port 0 was asked for, getsockname reports the port the kernel chose.
    socklen_t len = sizeof addr;
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
    if (boundPort) *boundPort = ntohs(addr.sin_port);
    return fd;
}

bool SimReplaceFile(const std::string& path, std::string_view bytes, std::string& error)
{
    // The process id in the temp name keeps two processes that replace the same path from sharing
    // one temp file.
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    // O_EXCL | O_NOFOLLOW: never write through a link planted at the temp name.
    SimFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        error = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    // EINTR retries the write. A return of 0 or another error sets ok to false and ends the loop.
    for (size_t off = 0; ok && off < bytes.size();) {
        ssize_t n = ::write(fd.Get(), bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        off += ok ? static_cast<size_t>(n) : 0;
    }
    // fsync runs even after a failed write. The descriptor is closed before the rename, so path
    // switches from the old complete content to the new complete content in one step.
    ok = ::fsync(fd.Get()) == 0 && ok;
    fd.Reset();
    // On any failure the temp file is removed and path is left as it was.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace kvsim
