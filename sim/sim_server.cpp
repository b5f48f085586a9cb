// Starting and stopping the simulator's endpoints.
#include "sim/sim_server.h"

#include <arpa/inet.h>
#include <charconv>

namespace kvsim {

SimEndpoint SimEndpoint::Tcp(std::string address, uint16_t port)
{
    SimEndpoint e;
    e.kind = Kind::kTcp;
    e.address = std::move(address);
    e.port = port;
    return e;
}

SimEndpoint SimEndpoint::Udp(std::string address, uint16_t port)
{
    // Starts from Tcp's fields and only changes the kind.
    SimEndpoint e = Tcp(std::move(address), port);
    e.kind = Kind::kUdp;
    return e;
}

SimEndpoint SimEndpoint::Pty(std::string link)
{
    SimEndpoint e;
    e.kind = Kind::kPty;
    e.ptyLink = std::move(link);
    return e;
}

bool ParseSimAddressPort(std::string_view text, std::string& address, uint16_t& port, std::string& error)
{
    std::string_view host = "127.0.0.1";
    std::string_view portText = text;
    size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // "80x" fails the end-pointer check, "70000" fails the range check, and an empty port fails at
    // once.
    if (portText.empty() || ec != std::errc() || ptr != portText.data() + portText.size() || value > 65535) {
        error = "bad port in '" + std::string(text) + "'";
        return false;
    }
    std::string h(host);
    // "localhost" is the only name mapped to an address. Any other host name fails inet_pton.
    if (h == "localhost") {
        h = "127.0.0.1";
    }
    in_addr a{};
    if (inet_pton(AF_INET, h.c_str(), &a) != 1) {
        error = "bad IPv4 address in '" + std::string(text) + "'";
        return false;
    }
    // The output parameters are written only on success.
    address = h;
    port = static_cast<uint16_t>(value);
    return true;
}

std::unique_ptr<SimServer> SimServer::Start(SimServerOptions options, std::string& error)
{
    // new is used because the constructor is private.
    std::unique_ptr<SimServer> server(new SimServer());
    auto log = options.log;
    // Every factory captures its own copy of base. Because state is a shared_ptr, all those copies
    // refer to one store.
    SimDeviceConfig base = options.device;
    // The devices of one server share their persisted state, in memory when
    // no file was given, so what one connection stored the next one finds.
    if (!base.state) {
        base.state = std::make_shared<SimStateStore>();
    }
    // One device behind every endpoint and connection: what one link flashes
    // or restarts, the next one finds.
    SharedSimFirmwareStore(base);
    for (const SimEndpoint& endpoint : options.endpoints) {
        // The transport calls this for each new device. It returns a copy of base whose log sink
        // carries the transport's tag. Without a traffic log, base's own log setting is kept.
        SimDeviceFactory factory = [base, log](const std::string& tag) {
            SimDeviceConfig config = base;
            if (log) {
                config.log = SimTrafficLog::Sink(log, tag);
            }
            return config;
        };
        std::unique_ptr<SimTransport> t;
        switch (endpoint.kind) {
        case SimEndpoint::Kind::kTcp: t = StartSimTcpTransport(endpoint, factory, error); break;
        case SimEndpoint::Kind::kUdp: t = StartSimUdpTransport(endpoint, factory, error); break;
        case SimEndpoint::Kind::kPty:
            t = endpoint.adapter.empty() ? StartSimPtyTransport(endpoint, factory, error)
                                         : StartSimAdapterPtyTransport(endpoint, factory, error);
            break;
        }
        // Returning null destroys the server, whose destructor stops the transports already
        // started. The start function has set error.
        if (!t) {
            return nullptr;  // the transports started so far stop with the server
        }
        if (log) {
            log->Write("listening on " + t->Describe());
        }
        server->m_Transports.push_back(std::move(t));
    }
    return server;
}

SimServer::~SimServer()
{
    Stop();
}

// pop_back destroys each transport through its unique_ptr, in the reverse of the order they
// started.
void SimServer::Stop()
{
    // Last started, first stopped.
    while (!m_Transports.empty()) {
        m_Transports.pop_back();
    }
}

// An index out of range gives 0 here and an empty string in the two methods below, instead of
// failing.
uint16_t SimServer::Port(size_t endpoint) const
{
    return endpoint < m_Transports.size() ? m_Transports[endpoint]->Port() : 0;
}

std::string SimServer::Describe(size_t endpoint) const
{
    return endpoint < m_Transports.size() ? m_Transports[endpoint]->Describe() : std::string();
}

std::string SimServer::DeviceIdentifier(size_t endpoint) const
{
    return endpoint < m_Transports.size() ? m_Transports[endpoint]->DeviceIdentifier() : std::string();
}

void SimServer::ForEachDevice(const std::function<void(SimDeviceCore&)>& f)
{
    for (auto& t : m_Transports) {
        t->ForEachDevice([&](SimDevice& device) {
            // Goes from each transport to each of its live devices and then to that device's core.
            // The lambda's return value of 0 is not used here.
            device.WithCore([&](SimDeviceCore& core) {
                f(core);
                return 0;
            });
        });
    }
}

void SimServer::SendHostMessage(std::span<const uint8_t> text)
{
    // The timestamp is taken separately for each core as it is reached.
    ForEachDevice([&](SimDeviceCore& core) { core.SendHostMessage(text, SimNowMs()); });
}

}  // namespace kvsim
