// `--simulate[=MODEL]` of kvhw and kvhwutil: a simulated device plugged into
// the process's simulated USB bus, where the unchanged device search finds it
// like a real one (through its vendor-specific bulk interface, not its name).
#pragma once

#include <memory>
#include <string>

namespace kvsim {
class SimUsbDeviceAttachment;
}
class PPrivateTempDir;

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

// An older serial device (kv301, kv302) or a Bluetooth adapter (kv302-bt)
// served on a pseudo-terminal in a private temporary folder; Path() is the
// name the serial searches open it by (it joins their port listing).
class SimulatedSerialDevice {
public:
    virtual ~SimulatedSerialDevice() = default;
    virtual const std::string& Path() const = 0;
};

// True for the models AttachSimulatedSerialDevice serves.
bool IsSimulatedSerialModel(const std::string& model);
// Null with a message for the user in *error when the pty cannot be made.
std::unique_ptr<SimulatedSerialDevice> AttachSimulatedSerialDevice(const std::string& model, std::string* error);

// What `--simulate[=MODEL]` attaches: MODEL on the USB bus, or on a pty for a
// serial model; without a MODEL the default device and a KV301 on a pty.
struct SimulatedDevices {
    std::unique_ptr<SimulatedDevice> usb;
    std::unique_ptr<SimulatedSerialDevice> serial;
};
bool AttachSimulatedDevices(const std::string& model, SimulatedUsbTransport transport, SimulatedDevices* devices,
                            std::string* error);
