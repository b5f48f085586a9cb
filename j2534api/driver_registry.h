// The process's open devices and their handles.  Device, channel, filter and
// periodic-message ids come from one counter, so a handle is unique in the
// process whatever its kind, and a handle of a closed device is never
// mistaken for a live one.  When the library is unloaded or the process
// exits, the registry's end closes whatever the application left open.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kvj2534 {

class PassThruDevice;

class Registry {
public:
    static Registry& Instance();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // A new handle: never 0, never one given out before in this process.
    uint32_t NewHandle();

    void AddDevice(uint32_t handle, std::shared_ptr<PassThruDevice> device);
    std::shared_ptr<PassThruDevice> FindDevice(uint32_t handle);
    // Removes the device and its channels' handles (and any handle whose
    // device is gone); null when it is not open.
    std::shared_ptr<PassThruDevice> TakeDevice(uint32_t handle);

    void AddChannel(uint32_t handle, std::shared_ptr<PassThruDevice> device);
    void RemoveChannel(uint32_t handle);
    std::shared_ptr<PassThruDevice> FindChannel(uint32_t handle);

private:
    Registry();

    std::mutex m_Lock;
    std::atomic<uint32_t> m_LastHandle{0};
    std::map<uint32_t, std::shared_ptr<PassThruDevice>> m_Devices;
    std::map<uint32_t, std::weak_ptr<PassThruDevice>> m_Channels;
};

}  // namespace kvj2534
