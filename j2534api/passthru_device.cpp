// A device opened through the library: open and close, the frame every call
// runs in, and the calls that concern the device as a whole.
#include "j2534api/passthru_device.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "app/operations/simulated_device.h"
#include "app/operations/version.h"
#include "device/qrxj2534.h"
#include "j2534api/app_layout.h"
#include "j2534api/last_error.h"

using namespace j2534;

namespace kvj2534 {

namespace {

constexpr const char* kApiVersion = "04.04";

// Each simulated device gets its own serial number, "SIM10010001-3", so the
// session can name exactly the one plugged in for it.
std::atomic<uint32_t> g_SimulatedDeviceCount{0};

void CopyText(char* out, const std::string& text) {
    std::memset(out, 0, kAppTextSize);
    std::memcpy(out, text.data(), text.size() < kAppTextSize ? text.size() : kAppTextSize - 1);
}

}  // namespace

PassThruDevice::PassThruDevice(Key, uint32_t handle, const DriverDebugSettings& settings)
    : m_Handle(handle),
      m_CanFd(settings.canFd),
      m_Scheduler([this](uint32_t id, PeriodicScheduler::Clock::time_point due) { SendPeriodic(id, due); }) {}

PassThruDevice::~PassThruDevice() { Close(); }

long PassThruDevice::Open(const DeviceName& name, const DriverDebugSettings& settings, uint32_t handle,
                          std::shared_ptr<PassThruDevice>* out) {
    auto device = std::make_shared<PassThruDevice>(Key(), handle, settings);
    device->m_Capture = DeviceCapture::Start(settings);
    device->m_Session = std::make_unique<QRXJ2534Class>();
    if (device->m_Capture) device->m_Capture->Attach(*device->m_Session);
    QRXJ2534Class& session = *device->m_Session;

    long status = STATUS_NOERROR;
    std::string error;
    {
        Call call(*device);
        PString identifier;
        switch (name.kind) {
            case DeviceName::Kind::Invalid:
                error = name.error;
                status = ERR_DEVICE_NOT_CONNECTED;
                break;
            case DeviceName::Kind::Simulated: {
                const std::string suffix = "-" + std::to_string(++g_SimulatedDeviceCount);
                std::string why;
                device->m_Simulated = AttachSimulatedDevice(name.model, SimulatedUsbTransport::Bulk, &why, suffix);
                if (!device->m_Simulated) {
                    error = "Unknown simulated device model \"" + name.model + "\".";
                    status = ERR_DEVICE_NOT_CONNECTED;
                    break;
                }
                identifier = PString("usb://") + PString(device->m_Simulated->SerialNumber());
                break;
            }
            case DeviceName::Kind::DataPort:
                identifier = name.identifier;
                break;
            case DeviceName::Kind::FirstFound:
                break;
        }
        if (status == STATUS_NOERROR) {
            session.SetLastErrorDescription(PString());
            status = session.PassThruOpen(identifier, &device->m_SessionDeviceId, 0, 0);
            if (status != STATUS_NOERROR) {
                // The session's texts say what failed; which device comes
                // first, since the text says why at length and the last-error
                // buffer holds 80 characters.
                error = session.GetLastErrorDescription().ToStdString();
                if (name.kind == DeviceName::Kind::DataPort) {
                    if (QRXJ2534Class::ConvertJ2534DataPortIdentifierToPDataPortIdentifier(identifier).IsEmpty())
                        error = "Unknown device name \"" + identifier.ToStdString() +
                                "\": use tcp://, udp://, com://, usb:// or simulate.";
                    else
                        error = identifier.ToStdString() + ": " + error;
                }
            }
        }
        if (status != STATUS_NOERROR) session.LogMessage("PassThruOpen() %s", error.c_str());
    }
    if (status != STATUS_NOERROR) {
        device->m_Closed = true;
        if (device->m_Capture) device->m_Capture->Write();
        return Fail(status, error);
    }
    device->m_Scratch.resize(kMessageBatch);
    *out = std::move(device);
    return STATUS_NOERROR;
}

long PassThruDevice::Close() {
    // The scheduler's thread takes the call lock for its sends, so it is
    // stopped before the lock is taken here.
    m_Scheduler.Stop();
    Call call(*this);
    if (m_Closed) return ERR_INVALID_DEVICE_ID;
    m_Closed = true;
    // The registry has already forgotten this device's handles (TakeDevice).
    m_Channels.clear();
    m_Periodic.clear();
    const long status = SessionResult(FreshSession().PassThruClose(m_SessionDeviceId));
    m_Session.reset();
    m_Simulated.reset();
    if (m_Capture) m_Capture->Write();
    return status;
}

// ---- Results and conversions ----------------------------------------------

long PassThruDevice::FailCall(const char* call, long status, const char* text) {
    m_Session->LogMessage("%s", text);
    m_Session->LogMessage("%s() returning %s.", call, QRXJ2534Class::GetJ2534StatusName(static_cast<uint32_t>(status)));
    return Fail(status, text);
}

QRXJ2534Class& PassThruDevice::FreshSession() {
    m_Session->SetLastErrorDescription(PString());
    return *m_Session;
}

long PassThruDevice::SessionResult(long status) {
    if (status == STATUS_NOERROR) return status;
    PString description = m_Session->GetLastErrorDescription();
    if (description.IsEmpty()) {
        // The session keeps no text for some device statuses (ERR_FAILED):
        // the device knows why.
        char text[QRXJ2534Class::kLastErrorTextSize] = {};
        if (m_Session->PassThruGetLastError(text) == STATUS_NOERROR && text[0]) description = Latin1ToWide(text);
        m_Session->SetLastErrorDescription(PString());
    }
    if (description.IsEmpty()) description = QRXJ2534Class::GetJ2534StatusName(static_cast<uint32_t>(status));
    SetLastErrorText(description);
    return status;
}

namespace {

// The compatibility layer's entry for `number` in `section`, or null.
const DriverDebugCompatibilityKey* CompatibilityKey(const char* section, uint32_t number) {
    for (const DriverDebugCompatibilityKey& key : kDriverDebugCanFdKeys)
        if (std::strcmp(key.section, section) == 0 && std::strtoul(key.key, nullptr, 10) == number) return &key;
    return nullptr;
}

}  // namespace

uint32_t PassThruDevice::DeviceProtocolFor(uint32_t appProtocolId) const {
    const DriverDebugCompatibilityKey* key =
        m_CanFd ? CompatibilityKey(kDriverDebugTranslationSection, appProtocolId) : nullptr;
    return key ? static_cast<uint32_t>(key->value) : appProtocolId;
}

bool PassThruDevice::IsSetConfigOverride(uint32_t parameter) const {
    return m_CanFd && CompatibilityKey(kDriverDebugOverrideSection, parameter) != nullptr;
}

// ---- Calls on the device as a whole ---------------------------------------

long PassThruDevice::SetProgrammingVoltage(unsigned long pinNumber, unsigned long) {
    Call call(*this);
    if (call.Closed()) return InvalidDevice();
    m_Session->LogMessage("PassThruSetProgrammingVoltage() DeviceID = 0x%08x PinNumber = %u", m_Handle,
                          static_cast<uint32_t>(pinNumber));
    const char* name = "PassThruSetProgrammingVoltage";
    if (!FitsU32(pinNumber)) return FailCall(name, ERR_PIN_INVALID, "PinNumber does not fit in 32 bits.");
    // The device protocol has no command for it.
    return FailCall(name, ERR_NOT_SUPPORTED, "Programming voltage is not supported by this device.");
}

long PassThruDevice::ReadVersion(char* pFirmwareVersion, char* pDllVersion, char* pApiVersion) {
    Call call(*this);
    if (call.Closed()) return InvalidDevice();
    if (!pFirmwareVersion || !pDllVersion || !pApiVersion)
        return Fail(ERR_NULL_PARAMETER, "NULL parameter passed to API.");
    if (m_Session->FirmwareVersion.IsEmpty()) {
        // Reading the device information at open may have failed; ask again.
        PNarrowString version;
        if (!m_Session->ReadDeviceInfo_FirmwareVersion(version, 0))
            return FailCall("PassThruReadVersion", ERR_DEVICE_NOT_CONNECTED, "Failed to read the firmware version.");
        m_Session->FirmwareVersion = version;
    }
    CopyText(pFirmwareVersion, m_Session->FirmwareVersion.str());
    CopyText(pDllVersion, std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
                              std::to_string(kVersionPatch) + "." + std::to_string(kVersionBuild));
    CopyText(pApiVersion, kApiVersion);
    return STATUS_NOERROR;
}

PeriodicTiming PassThruDevice::GetPeriodicTiming() {
    Call call(*this);
    return m_Timing;
}

}  // namespace kvj2534
