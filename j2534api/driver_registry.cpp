// Handles and open devices (see driver_registry.h).
#include "j2534api/driver_registry.h"

#include "j2534api/driver_capture.h"
#include "j2534api/passthru_device.h"
#include "platform/usb/usb_backend.h"

namespace kvj2534 {

Registry& Registry::Instance() {
    static Registry registry;
    return registry;
}

Registry::Registry() {
    // Statics end in the reverse order of their making.  Closing the devices
    // left open uses the USB backends (and the simulated bus behind them)
    // and the trace routing of the captures, so those are made first and
    // outlive the registry.
    (void)kvusb::GetUsbBackends();
    PrepareTraceRouting();
}

Registry::~Registry() {
    std::map<uint32_t, std::shared_ptr<PassThruDevice>> devices;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        devices.swap(m_Devices);
        m_Channels.clear();
    }
    for (auto& [handle, device] : devices) device->Close();
}

uint32_t Registry::NewHandle() {
    uint32_t handle;
    do {
        handle = m_LastHandle.fetch_add(1) + 1;
    } while (handle == 0);
    return handle;
}

void Registry::AddDevice(uint32_t handle, std::shared_ptr<PassThruDevice> device) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Devices[handle] = std::move(device);
}

std::shared_ptr<PassThruDevice> Registry::FindDevice(uint32_t handle) {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Devices.find(handle);
    return it == m_Devices.end() ? nullptr : it->second;
}

std::shared_ptr<PassThruDevice> Registry::TakeDevice(uint32_t handle) {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Devices.find(handle);
    if (it == m_Devices.end()) return nullptr;
    std::shared_ptr<PassThruDevice> device = std::move(it->second);
    m_Devices.erase(it);
    std::erase_if(m_Channels, [&](const auto& entry) {
        std::shared_ptr<PassThruDevice> owner = entry.second.lock();
        return !owner || owner == device;
    });
    return device;
}

void Registry::AddChannel(uint32_t handle, std::shared_ptr<PassThruDevice> device) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Channels[handle] = device;
}

void Registry::RemoveChannel(uint32_t handle) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Channels.erase(handle);
}

std::shared_ptr<PassThruDevice> Registry::FindChannel(uint32_t handle) {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Channels.find(handle);
    return it == m_Channels.end() ? nullptr : it->second.lock();
}

}  // namespace kvj2534
