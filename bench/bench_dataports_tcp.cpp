// Round-trip time of a request/answer over loopback TCP through the TCP data
// port's LoggedWrite/LoggedRead (tracing off), next to the same exchange on a
// plain socket in the same run.  Prints microseconds per round trip and the
// ratio port/raw for 26-byte and 526-byte exchanges.
//
// Round trips alternate one by one between the two clients so that drift of
// the machine (other processes, frequency changes) hits both alike; the
// figure of each is the median of its round trips.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dataports/dataport.h"
#include "dataports/socket_ports.h"

namespace {

constexpr int kSamples = 20000;
constexpr int kWaitMs = 5000;

using Clock = std::chrono::steady_clock;

bool RecvExactly(int fd, uint8_t* buffer, size_t n) {
    size_t done = 0;
    while (done < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) != 1) return false;
        const ssize_t got = ::recv(fd, buffer + done, n - done, 0);
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool SendExactly(int fd, const uint8_t* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t sent = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

// The device's side: answers every request of `size` bytes with as many bytes.
class AnsweringPeer {
public:
    explicit AnsweringPeer(size_t size) : m_Size(size) {
        m_Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(sin);
        if (::bind(m_Listener, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 || ::listen(m_Listener, 1) != 0 ||
            ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
            std::perror("listener");
            std::exit(1);
        }
        m_Port = ntohs(sin.sin_port);
        m_Thread = std::thread([this] {
            const int fd = ::accept(m_Listener, nullptr, nullptr);
            if (fd < 0) return;
            std::vector<uint8_t> buffer(m_Size);
            while (RecvExactly(fd, buffer.data(), m_Size) && SendExactly(fd, buffer.data(), m_Size)) {
            }
            ::close(fd);
        });
    }
    ~AnsweringPeer() {
        m_Thread.join();
        ::close(m_Listener);
    }
    uint16_t Port() const { return m_Port; }

private:
    size_t m_Size;
    int m_Listener = -1;
    uint16_t m_Port = 0;
    std::thread m_Thread;
};

// One round trip through the data port: the session's way of reading an
// answer (take what is there, until complete).
bool PortRoundTrip(PDataPort& port, const std::vector<uint8_t>& request, std::vector<uint8_t>& answer) {
    if (!port.LoggedWrite(request.data(), static_cast<uint32_t>(request.size()))) return false;
    size_t done = 0;
    while (done < answer.size()) {
        uint32_t got = 0;
        if (!port.LoggedRead(answer.data() + done, static_cast<uint32_t>(answer.size() - done), &got, kWaitMs) ||
            got == 0)
            return false;
        done += got;
    }
    return true;
}

// The same exchange on a plain non-blocking socket: send, wait, receive.
bool RawRoundTrip(int fd, const std::vector<uint8_t>& request, std::vector<uint8_t>& answer) {
    if (!SendExactly(fd, request.data(), request.size())) return false;
    return RecvExactly(fd, answer.data(), answer.size());
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Measure(size_t size) {
    AnsweringPeer portPeer(size), rawPeer(size);

    auto port = CreateDataPort(PString("tcp://127.0.0.1:" + std::to_string(portPeer.Port())), 0);
    if (!port) {
        std::fprintf(stderr, "cannot open the TCP data port\n");
        std::exit(1);
    }
    const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(rawPeer.Port());
    if (::connect(raw, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 && errno != EINPROGRESS) {
        std::perror("connect");
        std::exit(1);
    }
    pollfd p{raw, POLLOUT, 0};
    ::poll(&p, 1, kWaitMs);

    std::vector<uint8_t> request(size), answer(size);
    for (size_t i = 0; i < size; ++i) request[i] = static_cast<uint8_t>(i);

    // Warm both paths up before timing.
    for (int i = 0; i < 200; ++i) {
        PortRoundTrip(*port, request, answer);
        RawRoundTrip(raw, request, answer);
    }

    // Single round trips alternate between the two clients and each one is
    // timed on its own: the medians shrug off the scheduler's outliers.
    std::vector<double> portUs, rawUs;
    for (int i = 0; i < kSamples; ++i) {
        auto start = Clock::now();
        if (!PortRoundTrip(*port, request, answer)) std::exit(1);
        portUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        start = Clock::now();
        if (!RawRoundTrip(raw, request, answer)) std::exit(1);
        rawUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const double portMedian = Median(portUs), rawMedian = Median(rawUs);
    std::printf("%4zu-byte request/answer: data port %7.2f us, raw socket %7.2f us, ratio %.3f\n", size, portMedian,
                rawMedian, portMedian / rawMedian);
    port.reset();
    ::close(raw);
}

}  // namespace

int main() {
    SetDataPortTraceCallback(nullptr, nullptr);
    std::printf("TCP over loopback, tracing off, median of %d alternating round trips each\n", kSamples);
    Measure(26);
    Measure(526);
    return 0;
}
