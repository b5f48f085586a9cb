// Pseudo-terminal endpoint of the simulator: a byte-protocol device on the
// master side of a SimPtyLink; the host opens the slave through a symlink,
// as it would a serial port.
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "sim/sim_pty_link.h"
#include "sim/sim_server.h"

namespace kvsim {

namespace {

class PtyTransport : public SimTransport {
public:
    ~PtyTransport() override;
    bool Start(const SimEndpoint& endpoint, SimDeviceFactory factory, std::string& error);
    std::string Describe() const override { return "pty " + m_Pty.Link() + " -> " + m_Pty.SlavePath(); }
    // The link by its absolute path: the host names serial devices outside
    // /dev that way, and the link (unlike the slave's number) stays put.
    std::string DeviceIdentifier() const override {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(m_Pty.Link(), ec);
        return "com://" + (ec ? m_Pty.Link() : absolute.lexically_normal().string());
    }
    void ForEachDevice(const std::function<void(SimDevice&)>& f) override;

private:
    SimPtyLink m_Pty;
    std::mutex m_Mutex;
    std::unique_ptr<SimDevice> m_Device;
};

PtyTransport::~PtyTransport()
{
    m_Pty.Stop();
    std::lock_guard lock(m_Mutex);
    m_Device.reset();
}

bool PtyTransport::Start(const SimEndpoint& endpoint, SimDeviceFactory factory, std::string& error)
{
    if (!m_Pty.Open(endpoint.ptyLink, error)) {
        return false;
    }
    std::string tag = "[pty " + m_Pty.Link() + "]";
    m_Device = std::make_unique<SimDevice>(
        factory(tag), [this](std::span<const uint8_t> bytes) { m_Pty.Write(bytes); },
        // A serial line cannot be closed from the device's end; after the
        // close-after fault the device stays silent.
        [] {});
    m_Pty.Start([this](std::span<const uint8_t> bytes) { m_Device->Feed(bytes); });
    return true;
}

void PtyTransport::ForEachDevice(const std::function<void(SimDevice&)>& f)
{
    std::lock_guard lock(m_Mutex);
    if (m_Device) {
        f(*m_Device);
    }
}

}  // namespace

std::unique_ptr<SimTransport> StartSimPtyTransport(const SimEndpoint& endpoint, SimDeviceFactory factory,
                                                   std::string& error)
{
    return StartSimTransport<PtyTransport>(endpoint, std::move(factory), error);
}

}  // namespace kvsim
