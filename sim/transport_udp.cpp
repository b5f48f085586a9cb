// UDP endpoint of the simulator.  Each received datagram is fed to the device
// of its sender; each transmission of the device goes back as one datagram.
// A datagram from another peer address starts a fresh device, the way a new
// TCP connection does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/sim_posix.h"
#include "sim/sim_server.h"

namespace kvsim {

namespace {

constexpr size_t kMaxDatagram = 65536;

class UdpTransport : public SimTransport {
public:
    ~UdpTransport() override;
    bool Start(const SimEndpoint& endpoint, SimDeviceFactory factory, std::string& error);
    std::string Describe() const override { return "udp " + m_Address + ":" + std::to_string(m_Port); }
    std::string DeviceIdentifier() const override { return "udp://" + m_Address + ":" + std::to_string(m_Port); }
    uint16_t Port() const override { return m_Port; }
    void ForEachDevice(const std::function<void(SimDevice&)>& f) override;

private:
    void Run();
    void Send(const sockaddr_in& peer, std::span<const uint8_t> bytes);

    SimDeviceFactory m_Factory;
    std::string m_Address;
    uint16_t m_Port = 0;
    SimFd m_Socket;
    SimWakePipe m_Wake;
    std::atomic<bool> m_Stopping{false};
    std::mutex m_Mutex;  // guards m_Device and m_Peer
    std::unique_ptr<SimDevice> m_Device;
    sockaddr_in m_Peer{};
    uint64_t m_Peers = 0;
    std::thread m_Thread;
};

UdpTransport::~UdpTransport()
{
    m_Stopping = true;
    m_Wake.Wake();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    std::lock_guard lock(m_Mutex);
    m_Device.reset();
}

bool UdpTransport::Start(const SimEndpoint& endpoint, SimDeviceFactory factory, std::string& error)
{
    m_Factory = std::move(factory);
    m_Address = endpoint.address;
    if (!m_Wake.Open(error)) {
        return false;
    }
    m_Socket = SimBindInetSocket(SOCK_DGRAM, endpoint.address, endpoint.port, &m_Port, error);
    if (!m_Socket.Valid()) {
        return false;
    }
    m_Thread = std::thread([this] { Run(); });
    return true;
}

void UdpTransport::ForEachDevice(const std::function<void(SimDevice&)>& f)
{
    std::lock_guard lock(m_Mutex);
    if (m_Device) {
        f(*m_Device);
    }
}

void UdpTransport::Send(const sockaddr_in& peer, std::span<const uint8_t> bytes)
{
    // A datagram socket never sends part of a datagram; a full buffer drops it,
    // as the network may.
    ::sendto(m_Socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer),
             sizeof peer);
}

void UdpTransport::Run()
{
    std::vector<uint8_t> buffer(kMaxDatagram);
    while (!m_Stopping) {
        pollfd fds[2] = {{m_Wake.ReadFd(), POLLIN, 0}, {m_Socket.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[0].revents) {
            m_Wake.Drain();
        }
        if (!(fds[1].revents & POLLIN)) {
            continue;
        }
        for (;;) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            ssize_t n = ::recvfrom(m_Socket.Get(), buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&peer), &len);
            if (n < 0) {
                break;
            }
            std::unique_lock lock(m_Mutex);
            bool samePeer = m_Device && peer.sin_port == m_Peer.sin_port &&
                            peer.sin_addr.s_addr == m_Peer.sin_addr.s_addr;
            if (!samePeer) {
                m_Device.reset();
                m_Peer = peer;
                char ip[INET_ADDRSTRLEN] = "?";
                inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
                std::string tag = "[udp " + std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port)) + " #" +
                                  std::to_string(++m_Peers) + "]";
                sockaddr_in target = peer;
                // UDP has no connection to close: after the close-after
                // fault the device simply stays silent.
                m_Device = std::make_unique<SimDevice>(
                    m_Factory(tag), [this, target](std::span<const uint8_t> bytes) { Send(target, bytes); });
            }
            SimDevice* device = m_Device.get();
            lock.unlock();
            // Only this thread replaces the device, so it stays valid here.
            device->Feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
        }
    }
}

}  // namespace

std::unique_ptr<SimTransport> StartSimUdpTransport(const SimEndpoint& endpoint, SimDeviceFactory factory,
                                                   std::string& error)
{
    return StartSimTransport<UdpTransport>(endpoint, std::move(factory), error);
}

}  // namespace kvsim
