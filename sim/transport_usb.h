// A simulated device plugged into the simulated USB bus (platform/usb/simbus),
// as the maker's HID devices or as a device with a vendor-specific bulk
// interface.  The host finds it like a real device, through the USB backends.
//
// HID: each output report carries a length byte (1..63) and that many payload
// bytes, which are fed to the device; each transmission of the device goes
// back cut into 65-byte input reports of the same form.  Bulk: the bytes of
// each OUT transfer are fed as they are; each transmission is one IN transfer.
//
// A restart (the boot loaders, the reset-after fault) unplugs the device; it
// is plugged in again, as a freshly powered device running what its firmware
// store says, once the store's restart time has passed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/usb/simbus/sim_usb_bus.h"
#include "sim/sim_device.h"

namespace kvsim {

enum class SimUsbMode { kHid, kBulk };

// The maker's vendor id.
inline constexpr uint16_t kSimUsbVendorId = 0x3B1D;

class SimUsbDeviceAttachment final : public kvusb::SimUsbDeviceHandler {
public:
    // Starts the device and plugs it in.  The serial number string is the
    // model's serial number.
    SimUsbDeviceAttachment(kvusb::SimUsbBus& bus, SimDeviceConfig config, SimUsbMode mode, uint16_t productId);
    // Unplugs the device, then stops it.
    ~SimUsbDeviceAttachment() override;
    SimUsbDeviceAttachment(const SimUsbDeviceAttachment&) = delete;
    SimUsbDeviceAttachment& operator=(const SimUsbDeviceAttachment&) = delete;

    // The device of the current power-up: a restart replaces it, so hold the
    // reference no longer than that (WithCore is safe across restarts).
    SimDevice& Device();
    template <class F>
    auto WithCore(F&& f) {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Device->WithCore(std::forward<F>(f));
    }
    // The firmware every power-up of this device runs.
    SimFirmwareStore& Firmware() { return *m_Config.firmware; }
    // Power-ups so far: 1 once constructed, one more after each restart.
    uint64_t PowerUps() const;
    // Waits until the device is back on the bus after every restart it has
    // begun; false when timeoutMs passed first (or it never returns).
    bool WaitUntilRunning(uint32_t timeoutMs) const;
    // The bus side (counters, bus-port path); null while unplugged.
    std::shared_ptr<kvusb::SimUsbDevice> UsbDevice() const;
    SimUsbMode Mode() const { return m_Mode; }

    void OnOutputReport(kvusb::SimUsbDevice& device, const uint8_t* report, size_t length) override;
    void OnBulkOut(kvusb::SimUsbDevice& device, uint8_t endpoint, const uint8_t* data, size_t length) override;

private:
    // Makes a fresh device and plugs it in.
    void PowerUp();
    void Transmit(std::span<const uint8_t> bytes);
    void Unplug();
    void OnRestart();
    // Replaces the device after each restart once it is due back.
    void RunRestarts();
    SimDevice* CurrentDevice();

    kvusb::SimUsbBus& m_Bus;
    SimDeviceConfig m_Config;
    const SimUsbMode m_Mode;
    const uint16_t m_ProductId;
    mutable std::mutex m_Lock;  // guards m_Usb, m_Device, m_PowerUps and the restart flags
    mutable std::condition_variable m_Wake;
    uint64_t m_PowerUps = 0;
    // Input reports queued on the current attachment (the host reads them
    // before the device restarts).
    std::atomic<uint64_t> m_ReportsQueued{0};
    std::shared_ptr<kvusb::SimUsbDevice> m_Usb;
    std::unique_ptr<SimDevice> m_Device;
    bool m_RestartPending = false;
    bool m_Stopping = false;
    std::thread m_Restarter;
};

}  // namespace kvsim
