// Plugging a simulated device into the process's simulated USB bus.
#include "app/operations/simulated_device.h"

#include "platform/usb/simbus/sim_usb_bus.h"
#include "sim/sim_model.h"
#include "sim/transport_usb.h"

namespace {

// The product ids the device search tries for each kind of interface.
constexpr uint16_t kBulkProductId = 0x0002;
constexpr uint16_t kHidProductId = 0x0001;

}  // namespace

SimulatedDevice::SimulatedDevice(std::unique_ptr<kvsim::SimUsbDeviceAttachment> attachment,
                                 std::string serialNumber)
    : m_Attachment(std::move(attachment)), m_SerialNumber(std::move(serialNumber)) {}

SimulatedDevice::~SimulatedDevice() = default;

std::unique_ptr<SimulatedDevice> AttachSimulatedDevice(const std::string& model, SimulatedUsbTransport transport,
                                                       std::string* error, const std::string& serialSuffix) {
    const kvsim::SimModel* found = model.empty() ? &kvsim::DefaultSimModel() : kvsim::FindSimModel(model);
    if (!found) {
        if (error) {
            *error = "unknown simulated device model \"" + model + "\"; known models:";
            for (const kvsim::SimModel& m : kvsim::SimBuiltInModels()) *error += " " + m.name;
        }
        return nullptr;
    }
    kvsim::SimDeviceConfig config;
    config.model = *found;
    config.model.serial += serialSuffix;
    config.model.serialNumber += serialSuffix;
    std::string serialNumber = config.model.serialNumber;
    kvusb::SimUsbBus& bus = kvusb::SimUsbBus::Default();
    bus.SetTiming(kvusb::SimUsbTiming::FullSpeed);
    const bool hid = transport == SimulatedUsbTransport::Hid;
    return std::make_unique<SimulatedDevice>(
        std::make_unique<kvsim::SimUsbDeviceAttachment>(bus, std::move(config),
                                                        hid ? kvsim::SimUsbMode::kHid : kvsim::SimUsbMode::kBulk,
                                                        hid ? kHidProductId : kBulkProductId),
        std::move(serialNumber));
}
