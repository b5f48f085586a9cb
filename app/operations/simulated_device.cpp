// Plugging a simulated device into the process's simulated USB bus.
#include "app/operations/simulated_device.h"

#include "platform/temp_dir.h"
#include "platform/usb/simbus/sim_usb_bus.h"
#include "sim/legacy/sim_legacy_adapter.h"
#include "sim/peripherals/sim_serial_adapter.h"
#include "sim/sim_model.h"
#include "sim/transport_usb.h"

namespace {

// The product ids the device search tries for each kind of interface.
constexpr uint16_t kBulkProductId = 0x0002;
// AttachSimulatedDevice picks the product id by transport: HID mode gets this one, bulk mode the
// one above.
constexpr uint16_t kHidProductId = 0x0001;

// The model `--simulate` adds on a pty beside the default USB device.
constexpr const char* kDefaultSerialModel = "kv301";

// Keeps a pty server together with the temporary folder that holds its link.
template <class Served>
class ServedOnPty : public SimulatedSerialDevice {
public:
    ServedOnPty(std::unique_ptr<PPrivateTempDir> dir, std::unique_ptr<Served> served)
        : m_Dir(std::move(dir)), m_Served(std::move(served)) {}
    // Stops the server before the members are destroyed, so it is gone before m_Dir, the folder
    // containing its link, goes.
    ~ServedOnPty() override { m_Served.reset(); }
    // The link inside the temporary folder: the name a serial search opens.
    const std::string& Path() const override { return m_Served->Link(); }

private:
    std::unique_ptr<PPrivateTempDir> m_Dir;
    std::unique_ptr<Served> m_Served;
};

}  // namespace

bool IsSimulatedSerialModel(const std::string& model) {
    // A name counts as a serial model when either the legacy table or the adapter table knows it.
    return kvsim::FindSimLegacyModel(model) || kvsim::FindSimAdapterModel(model);
}

std::unique_ptr<SimulatedSerialDevice> AttachSimulatedSerialDevice(const std::string& model, std::string* error) {
    // Each serial device gets its own private folder; an empty Path means it could not be made.
    auto dir = std::make_unique<PPrivateTempDir>("kvhw-sim-");
    std::string failure;
    if (dir->Path().empty()) {
        if (error) *error = "cannot make a folder for the simulated serial port";
        return nullptr;
    }
    // The link is named after the model, e.g. model kv301 in folder D gives D/kv301.
    const std::string link = dir->Path() + "/" + model;
    // Legacy models are looked up first, so a name present in both tables is served as legacy.
    if (const kvsim::SimLegacyModel* legacy = kvsim::FindSimLegacyModel(model)) {
        auto served = kvsim::SimLegacyAdapterOnPty::Start(link, *legacy, {}, failure);
        if (served) return std::make_unique<ServedOnPty<kvsim::SimLegacyAdapterOnPty>>(std::move(dir), std::move(served));
    } else if (const kvsim::SimAdapterModel* adapter = kvsim::FindSimAdapterModel(model)) {
        auto served = kvsim::SimAdapterOnPty::Start(link, *adapter, {}, failure);
        if (served) return std::make_unique<ServedOnPty<kvsim::SimAdapterOnPty>>(std::move(dir), std::move(served));
    } else {
        failure = "unknown simulated serial model \"" + model + "\"";
    }
    // Reached when Start failed (its reason is in failure) or the model is unknown.
    if (error) *error = failure;
    return nullptr;
}

bool AttachSimulatedDevices(const std::string& model, SimulatedUsbTransport transport, SimulatedDevices* devices,
                            std::string* error) {
    // A named serial model attaches only the pty device; any other name, or none, goes onto the
    // USB bus.
    if (!model.empty() && IsSimulatedSerialModel(model)) {
        devices->serial = AttachSimulatedSerialDevice(model, error);
        return devices->serial != nullptr;
    }
    devices->usb = AttachSimulatedDevice(model, transport, error);
    if (!devices->usb) return false;
    // Only without a model is the default serial model added. If that fails, false is returned
    // while devices->usb stays attached.
    if (model.empty()) {
        devices->serial = AttachSimulatedSerialDevice(kDefaultSerialModel, error);
        if (!devices->serial) return false;
    }
    return true;
}

SimulatedDevice::SimulatedDevice(std::unique_ptr<kvsim::SimUsbDeviceAttachment> attachment,
                                 std::string serialNumber)
    : m_Attachment(std::move(attachment)), m_SerialNumber(std::move(serialNumber)) {}

SimulatedDevice::~SimulatedDevice() = default;

std::unique_ptr<SimulatedDevice> AttachSimulatedDevice(const std::string& model, SimulatedUsbTransport transport,
                                                       std::string* error, const std::string& serialSuffix) {
    // An empty model takes the default; otherwise FindSimModel decides, and its null means the
    // name is unknown.
    const kvsim::SimModel* found = model.empty() ? &kvsim::DefaultSimModel() : kvsim::FindSimModel(model);
    if (!found) {
        // The message lists every known name from the built-in, legacy and adapter tables, each
        // preceded by a space.
        if (error) {
            *error = "unknown simulated device model \"" + model + "\"; known models:";
            for (const kvsim::SimModel& m : kvsim::SimBuiltInModels()) *error += " " + m.name;
            for (const kvsim::SimLegacyModel& m : kvsim::SimLegacyModels()) *error += " " + m.name;
            for (const kvsim::SimAdapterModel& m : kvsim::SimAdapterModels()) *error += " " + m.name;
        }
        return nullptr;
    }
    kvsim::SimDeviceConfig config;
    config.model = *found;
    // The suffix goes onto both serial fields; e.g. serial number S with suffix -2 gives S-2, so
    // two devices of one model can be told apart.
    config.model.serial += serialSuffix;
    config.model.serialNumber += serialSuffix;
    // Copied out before config is moved into the attachment.
    std::string serialNumber = config.model.serialNumber;
    kvusb::SimUsbBus& bus = kvusb::SimUsbBus::Default();
    // The timing is set on the shared default bus, so it holds for every device plugged into it.
    bus.SetTiming(kvusb::SimUsbTiming::FullSpeed);
    const bool hid = transport == SimulatedUsbTransport::Hid;
    return std::make_unique<SimulatedDevice>(
        std::make_unique<kvsim::SimUsbDeviceAttachment>(bus, std::move(config),
                                                        hid ? kvsim::SimUsbMode::kHid : kvsim::SimUsbMode::kBulk,
                                                        hid ? kHidProductId : kBulkProductId),
        std::move(serialNumber));
}
