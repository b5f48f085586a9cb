// A serial adapter model served on a pty endpoint of the simulator
// (`kvsim --pty LINK --model kv302-bt`).
#include "sim/peripherals/sim_serial_adapter.h"
#include "sim/sim_server.h"

namespace kvsim {

namespace {

class AdapterPtyTransport : public SimTransport {
public:
    bool Start(const SimEndpoint& endpoint, SimDeviceFactory factory, std::string& error)
    {
        const SimAdapterModel* model = FindSimAdapterModel(endpoint.adapter);
        if (!model) {
            error = "unknown serial adapter model '" + endpoint.adapter + "'";
            return false;
        }
        m_Served = SimAdapterOnPty::Start(endpoint.ptyLink, *model, factory("[pty " + endpoint.ptyLink + "]"), error);
        return m_Served != nullptr;
    }
    std::string Describe() const override
    {
        return "pty " + m_Served->Link() + " -> " + m_Served->SlavePath();
    }
    // An adapter is no byte-protocol device.
    void ForEachDevice(const std::function<void(SimDevice&)>&) override {}

private:
    std::unique_ptr<SimAdapterOnPty> m_Served;
};

}  // namespace

std::unique_ptr<SimTransport> StartSimAdapterPtyTransport(const SimEndpoint& endpoint, SimDeviceFactory factory,
                                                          std::string& error)
{
    return StartSimTransport<AdapterPtyTransport>(endpoint, std::move(factory), error);
}

}  // namespace kvsim
