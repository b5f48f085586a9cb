// TCP endpoint of the simulator: a listener whose every connection is a fresh
// simulated device.  One poll loop serves the listener and all connections;
// each device writes its answers from its own thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "sim/sim_posix.h"
#include "sim/sim_server.h"

namespace kvsim {

namespace {

constexpr int kBacklog = 8;
// One recv takes at most this many bytes; any more waiting on the socket is read in later poll
// rounds.
constexpr size_t kReadChunk = 65536;

class TcpTransport : public SimTransport {
public:
    ~TcpTransport() override;
    bool Start(const SimEndpoint& endpoint, SimDeviceFactory factory, std::string& error);
    std::string Describe() const override { return "tcp " + m_Address + ":" + std::to_string(m_Port); }
    std::string DeviceIdentifier() const override { return "tcp://" + m_Address + ":" + std::to_string(m_Port); }
    uint16_t Port() const override { return m_Port; }
    void ForEachDevice(const std::function<void(SimDevice&)>& f) override;

private:
    // closing makes the device's writer give up and hides the device from ForEachDevice;
    // closeRequested marks the connection for removal at the end of a poll round; both are atomic
    // because device threads touch them.
    struct Connection {
        SimFd fd;
        std::string tag;
        std::atomic<bool> closing{false};
        std::atomic<bool> closeRequested{false};
        std::unique_ptr<SimDevice> device;
    };

    void Run();
    void Accept();
    void Close(std::shared_ptr<Connection>& connection);

    SimDeviceFactory m_Factory;
    std::string m_Address;
    uint16_t m_Port = 0;
    SimFd m_Listen;
    SimWakePipe m_Wake;
    std::atomic<bool> m_Stopping{false};
    std::mutex m_Mutex;  // guards m_Connections against ForEachDevice
    std::vector<std::shared_ptr<Connection>> m_Connections;
    uint64_t m_Accepted = 0;
    std::thread m_Thread;
};

// The poll thread is joined first, so afterwards only this thread touches m_Connections while
// closing them.
TcpTransport::~TcpTransport()
{
    m_Stopping = true;
    m_Wake.Wake();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    std::lock_guard lock(m_Mutex);
    for (auto& c : m_Connections) {
        Close(c);
    }
    m_Connections.clear();
}

bool TcpTransport::Start(const SimEndpoint& endpoint, SimDeviceFactory factory, std::string& error)
{
    m_Factory = std::move(factory);
    m_Address = endpoint.address;
    if (!m_Wake.Open(error)) {
        return false;
    }
    m_Listen = SimBindInetSocket(SOCK_STREAM, endpoint.address, endpoint.port, &m_Port, error);
    if (!m_Listen.Valid()) {
        return false;
    }
    if (::listen(m_Listen.Get(), kBacklog) != 0) {
        error = SimErrnoText("listen");
        return false;
    }
    // The thread starts only once listening has succeeded; on earlier failure the destructor finds
    // no joinable thread.
    m_Thread = std::thread([this] { Run(); });
    return true;
}

void TcpTransport::ForEachDevice(const std::function<void(SimDevice&)>& f)
{
    std::lock_guard lock(m_Mutex);
    for (auto& c : m_Connections) {
        if (c->device && !c->closing) {
            f(*c->device);
        }
    }
}

void TcpTransport::Close(std::shared_ptr<Connection>& connection)
{
    connection->closing = true;
    // The device goes first: after this no thread writes to the socket.
    connection->device.reset();
    ::shutdown(connection->fd.Get(), SHUT_RDWR);
    connection->fd.Reset();
}

void TcpTransport::Accept()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // Accepts until accept4 fails, taking every queued connection in one round; the accepted
        // sockets are non-blocking, so a recv in Run returns EAGAIN instead of stalling the loop.
        int fd = ::accept4(m_Listen.Get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        int one = 1;
        // Answers are small and latency is what the host measures.
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<Connection>();
        c->fd.Reset(fd);
        char ip[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        c->tag = "[tcp " + std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port)) + " #" +
                 std::to_string(++m_Accepted) + "]";
        // The device's callbacks capture a raw pointer, not the shared_ptr, since the connection
        // owns the device; Close destroys the device before the connection can go.
        Connection* raw = c.get();
        // A restarting device's network stack goes down with it: the
        // connection ends as it does for the close-after fault.
        auto drop = [raw, this] {
            // The drop only flags and wakes the poll thread; the close itself happens in Run, the
            // only thread that changes m_Connections.
            raw->closeRequested = true;
            m_Wake.Wake();
        };
        c->device = std::make_unique<SimDevice>(
            m_Factory(c->tag),
            [raw](std::span<const uint8_t> bytes) { SimWriteAll(raw->fd.Get(), bytes, raw->closing); }, drop, drop);
        // Only the push_back needs the lock; it guards against ForEachDevice, not against other
        // writers.
        std::lock_guard lock(m_Mutex);
        m_Connections.push_back(std::move(c));
    }
}

void TcpTransport::Run()
{
    std::vector<uint8_t> buffer(kReadChunk);
    std::vector<pollfd> fds;
    // The poll set is rebuilt each round because connections come and go; fds[i] matches
    // m_Connections[i - 2].
    while (!m_Stopping) {
        fds.clear();
        fds.push_back({m_Wake.ReadFd(), POLLIN, 0});
        fds.push_back({m_Listen.Get(), POLLIN, 0});
        for (auto& c : m_Connections) {
            fds.push_back({c->fd.Get(), POLLIN, 0});
        }
        // An infinite timeout: only traffic or m_Wake ends the wait, for stopping or a device's
        // drop.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;  // EINTR
        }
        if (fds[0].revents) {
            m_Wake.Drain();
        }
        if (fds[1].revents & POLLIN) {
            Accept();
        }
        // Connections appended by Accept lie beyond fds.size(), so they wait for the next round
        // and the indices stay aligned.
        for (size_t i = 2; i < fds.size(); ++i) {
            auto& c = m_Connections[i - 2];
            if (!fds[i].revents) {
                continue;
            }
            ssize_t n = ::recv(c->fd.Get(), buffer.data(), buffer.size(), 0);
            if (n > 0) {
                c->device->Feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                c->closeRequested = true;
            }
        }
        // Removal happens under the lock so ForEachDevice never sees a connection being torn down.
        std::lock_guard lock(m_Mutex);
        for (auto it = m_Connections.begin(); it != m_Connections.end();) {
            if ((*it)->closeRequested) {
                Close(*it);
                it = m_Connections.erase(it);
            } else {
                ++it;
            }
        }
    }
}

}  // namespace

std::unique_ptr<SimTransport> StartSimTcpTransport(const SimEndpoint& endpoint, SimDeviceFactory factory,
                                                   std::string& error)
{
    return StartSimTransport<TcpTransport>(endpoint, std::move(factory), error);
}

}  // namespace kvsim
