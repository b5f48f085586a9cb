// A simulated device plugged into the simulated USB bus (platform/usb/simbus),
// as the maker's HID devices or as a device with a vendor-specific bulk
// interface.  The host finds it like a real device, through the USB backends.
//
// HID: each output report carries a length byte (1..63) and that many payload
// bytes, which are fed to the device; each transmission of the device goes
// back cut into 65-byte input reports of the same form.  Bulk: the bytes of
// each OUT transfer are fed as they are; each transmission is one IN transfer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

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

    SimDevice& Device() { return *m_Device; }
    // The bus side (counters, bus-port path); null once unplugged.
    std::shared_ptr<kvusb::SimUsbDevice> UsbDevice() const;
    SimUsbMode Mode() const { return m_Mode; }

    void OnOutputReport(kvusb::SimUsbDevice& device, const uint8_t* report, size_t length) override;
    void OnBulkOut(kvusb::SimUsbDevice& device, uint8_t endpoint, const uint8_t* data, size_t length) override;

private:
    void Transmit(std::span<const uint8_t> bytes);
    void Unplug();

    const SimUsbMode m_Mode;
    mutable std::mutex m_Lock;  // guards m_Usb
    std::shared_ptr<kvusb::SimUsbDevice> m_Usb;
    std::unique_ptr<SimDevice> m_Device;
};

}  // namespace kvsim
