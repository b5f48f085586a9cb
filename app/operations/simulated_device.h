// `--simulate[=MODEL]` of kvhw and kvhwutil: a simulated device plugged into
// the process's simulated USB bus, where the unchanged device search finds it
// like a real one (through its vendor-specific bulk interface, not its name).
#pragma once

#include <memory>
#include <string>

namespace kvsim {
class SimUsbDeviceAttachment;
}

enum class SimulatedUsbTransport { Bulk, Hid };

// Keeps the device plugged in for its lifetime.
class SimulatedDevice {
public:
    SimulatedDevice(std::unique_ptr<kvsim::SimUsbDeviceAttachment> attachment, std::string serialNumber);
    ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;
    kvsim::SimUsbDeviceAttachment& Attachment() { return *m_Attachment; }
    // The USB serial number: the instance text "usb://" names it by.
    const std::string& SerialNumber() const { return m_SerialNumber; }

private:
    std::unique_ptr<kvsim::SimUsbDeviceAttachment> m_Attachment;
    std::string m_SerialNumber;
};

// Starts the model (empty: the default one, which answers every command the
// utility uses) and plugs it into the default simulated bus with full-speed
// timing, so it responds as quickly as real hardware does.  Null with a
// message for the user in *error when the model is unknown.  serialSuffix is
// appended to the model's serial number, so that several simulated devices
// of one model plugged in at once can each be named (usb://SERIAL).
std::unique_ptr<SimulatedDevice> AttachSimulatedDevice(const std::string& model, SimulatedUsbTransport transport,
                                                       std::string* error, const std::string& serialSuffix = {});
