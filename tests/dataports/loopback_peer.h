// Test helpers: real loopback peers on plain BSD sockets (deliberately not
// PSocket, so the port under test talks to code it does not share).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_Fd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& o) noexcept : m_Fd(o.m_Fd) { o.m_Fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            m_Fd = o.m_Fd;
            o.m_Fd = -1;
        }
        return *this;
    }
    int get() const { return m_Fd; }
    void Reset() {
        if (m_Fd >= 0) ::close(m_Fd);
        m_Fd = -1;
    }

private:
    int m_Fd = -1;
};

inline sockaddr_in LoopbackAddress(const std::string& ip, uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &sin.sin_addr);
    return sin;
}

inline uint16_t BoundPort(int fd) {
    sockaddr_in sin{};
    socklen_t len = sizeof(sin);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    return ntohs(sin.sin_port);
}

// A socket bound to ip:port (0 = any free port).  listenBacklog < 0: no listen().
inline Fd BoundSocket(int type, const std::string& ip, uint16_t port, int listenBacklog) {
    Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in sin = LoopbackAddress(ip, port);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0) << ip << ":" << port;
    if (listenBacklog >= 0) {
        EXPECT_EQ(::listen(fd.get(), listenBacklog), 0);
    }
    return fd;
}

inline Fd AcceptOne(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return Fd();
    return Fd(::accept(listener, nullptr, nullptr));
}

inline void SendAll(int fd, const std::vector<uint8_t>& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

// Reads exactly n bytes (waiting up to 10 s for each piece).
inline std::vector<uint8_t> ReceiveExactly(int fd, size_t n) {
    std::vector<uint8_t> out(n);
    size_t done = 0;
    while (done < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) break;
        ssize_t got = ::recv(fd, out.data() + done, n - done, 0);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    out.resize(done);
    return out;
}

// Closes with a reset instead of an orderly shutdown.
inline void ResetConnection(Fd& fd) {
    linger l{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    fd.Reset();
}
