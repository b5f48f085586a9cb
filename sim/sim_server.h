// The simulator as a server: one or more endpoints (TCP listener, UDP
// endpoint, pseudo-terminal) serving simulated devices, each on its own
// thread.  RAII: the destructor stops every endpoint and device and removes
// the pty links it made.
//
// A TCP connection gets a fresh device (a new host session sees a device that
// just powered up); a UDP endpoint keeps one device per peer address and
// starts a fresh one when another peer speaks; a pty has one device for its
// lifetime.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_device.h"
#include "sim/sim_traffic_log.h"

namespace kvsim {

struct SimEndpoint {
    enum class Kind { kTcp, kUdp, kPty };
    Kind kind = Kind::kTcp;
    std::string address = "127.0.0.1";  // TCP / UDP: IPv4 address to bind
    uint16_t port = 0;                  // TCP / UDP: 0 picks a free port (see SimServer::Port)
    std::string ptyLink;                // pty: path of the symlink to the slave side
    std::string adapter;                // pty: a serial adapter model (SimAdapterModels) instead of a device

    static SimEndpoint Tcp(std::string address, uint16_t port);
    static SimEndpoint Udp(std::string address, uint16_t port);
    static SimEndpoint Pty(std::string link);
};

// "[ADDR:]PORT" with an IPv4 address (or "localhost"); ADDR defaults to
// 127.0.0.1 so nothing is exposed beyond the machine unless asked for.
bool ParseSimAddressPort(std::string_view text, std::string& address, uint16_t& port, std::string& error);

struct SimServerOptions {
    SimDeviceConfig device;  // template of every device (its log is set per device)
    std::vector<SimEndpoint> endpoints;
    std::shared_ptr<SimTrafficLog> log;  // null: no traffic log
};

// One running endpoint; made by the transport units.
class SimTransport {
public:
    virtual ~SimTransport() = default;
    virtual std::string Describe() const = 0;
    // What the host names this endpoint with: the exact --device identifier
    // ("tcp://127.0.0.1:1302", "com:///tmp/kv/ttyKV"); empty when the host
    // finds the endpoint by its search instead.
    virtual std::string DeviceIdentifier() const { return std::string(); }
    virtual uint16_t Port() const { return 0; }
    // Calls f for every device alive right now, under the transport's lock.
    virtual void ForEachDevice(const std::function<void(SimDevice&)>& f) = 0;
};

// Makes the configuration of a new device; tag names its link in the log.
using SimDeviceFactory = std::function<SimDeviceConfig(const std::string& tag)>;

// The transport units' start functions: a Transport made, then started with
// `bool Start(endpoint, factory, error)`; null with the reason on failure.
template <class Transport>
std::unique_ptr<SimTransport> StartSimTransport(const SimEndpoint& endpoint, SimDeviceFactory factory,
                                                std::string& error) {
    auto transport = std::make_unique<Transport>();
    if (!transport->Start(endpoint, std::move(factory), error)) return nullptr;
    return transport;
}

std::unique_ptr<SimTransport> StartSimTcpTransport(const SimEndpoint& endpoint, SimDeviceFactory factory,
                                                   std::string& error);
std::unique_ptr<SimTransport> StartSimUdpTransport(const SimEndpoint& endpoint, SimDeviceFactory factory,
                                                   std::string& error);
std::unique_ptr<SimTransport> StartSimPtyTransport(const SimEndpoint& endpoint, SimDeviceFactory factory,
                                                   std::string& error);
std::unique_ptr<SimTransport> StartSimAdapterPtyTransport(const SimEndpoint& endpoint, SimDeviceFactory factory,
                                                          std::string& error);

class SimServer {
public:
    // Starts every endpoint; on the first failure stops the others and
    // returns null with the reason in error.
    static std::unique_ptr<SimServer> Start(SimServerOptions options, std::string& error);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    void Stop();
    size_t EndpointCount() const { return m_Transports.size(); }
    // Bound port of a TCP or UDP endpoint (useful after asking for port 0).
    uint16_t Port(size_t endpoint) const;
    std::string Describe(size_t endpoint) const;
    std::string DeviceIdentifier(size_t endpoint) const;
    // Runs f on the core of every live device (arm faults, read statistics).
    // To set up devices that do not exist yet (a TCP device is made when the
    // host connects), use SimServerOptions::device.extensions instead.
    void ForEachDevice(const std::function<void(SimDeviceCore&)>& f);
    // Sends a HOST_MESSAGE (type 1) with these bytes from every live device.
    void SendHostMessage(std::span<const uint8_t> text);

private:
    SimServer() = default;
    std::vector<std::unique_ptr<SimTransport>> m_Transports;
};

}  // namespace kvsim
