// The simulated device's flash and boot choice.
#include "sim/sim_firmware.h"

#include <cstdlib>

#include "wire/byte_protocol_constants.h"
#include "wire/firmware_constants.h"

namespace kvsim {

namespace {

// Keys of the persisted state.
constexpr const char* kKeyBootMode = "firmware.boot_mode";
constexpr const char* kKeyApplicationValid = "firmware.application_valid";
constexpr const char* kKeyVersion = "firmware.application_version";
constexpr const char* kKeyType = "firmware.application_type";
constexpr const char* kKeySize = "firmware.application_size";
constexpr const char* kKeyCrc = "firmware.application_crc32";

// Parses the stored text with base 0, so decimal, "0x" hex and leading-zero octal all read back;
// text with no digits gives 0. Persist always writes decimal.
uint32_t ToU32(const std::string& text)
{
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

// An image is accepted only if its firmware type's class is the device class or the
// device-main-boot-loader class; EndReflash refuses anything else as a mismatch.
bool IsDeviceImage(uint32_t firmwareType)
{
    const uint32_t c = kvfw::FirmwareClassOf(firmwareType);
    return c == kvfw::kClassDevice || c == kvfw::kClassDeviceMainBootLoader;
}

}  // namespace

// The persisted state overrides the defaults only for keys that are present, and the model's
// firmware version stands until a stored version replaces it.
SimFirmwareStore::SimFirmwareStore(const SimModel& model, std::shared_ptr<SimStateStore> state,
                                   uint32_t resetAfterPackets)
    : m_Model(model), m_State(std::move(state)), m_ResetCountdown(resetAfterPackets)
{
    m_Application.version = model.firmwareVersion;
    if (m_State) {
        if (auto mode = m_State->Get(kKeyBootMode)) {
            uint32_t value = ToU32(*mode);
            // A stored mode that is not a boot-loader mode, including garbage that parses to 0,
            // falls back to the application.
            m_BootMode = kvfw::IsBootLoaderMode(static_cast<uint8_t>(value)) ? static_cast<uint8_t>(value)
                                                                              : kvfw::kModeApplication;
        }
        if (auto valid = m_State->Get(kKeyApplicationValid)) {
            m_ApplicationValid = *valid == "1";
        }
        if (auto version = m_State->Get(kKeyVersion)) {
            // Type, size and CRC are read only when a version was stored, since Persist always
            // writes all four together; a missing one reads as "0". The version is cut to the
            // image's 32-byte field.
            m_Application.version = version->substr(0, kSimImageVersionSize);
            m_Application.firmwareType = ToU32(m_State->Get(kKeyType).value_or("0"));
            m_Application.size = ToU32(m_State->Get(kKeySize).value_or("0"));
            m_Application.crc = ToU32(m_State->Get(kKeyCrc).value_or("0"));
        }
    }
    // The device starts out running whatever a restart would pick, so an erased application
    // persisted by an earlier run comes up in the main boot loader.
    m_Running = EffectiveBootMode();
}

// Takes no lock: it is called from the constructor and from Restart, which already hold m_Mutex or
// run before sharing.
uint8_t SimFirmwareStore::EffectiveBootMode() const
{
    // An erased application cannot run, so asking for it boots the main boot loader instead;
    // boot-loader requests pass through unchanged.
    if (m_BootMode == kvfw::kModeApplication && !m_ApplicationValid) {
        return kvfw::kModeMainBootLoader;
    }
    return m_BootMode;
}

// Takes no lock; every caller holds m_Mutex, so the six keys are written as one consistent
// snapshot.
void SimFirmwareStore::Persist() const
{
    if (!m_State) {
        return;
    }
    m_State->Set(kKeyBootMode, std::to_string(m_BootMode));
    m_State->Set(kKeyApplicationValid, m_ApplicationValid ? "1" : "0");
    m_State->Set(kKeyVersion, m_Application.version);
    m_State->Set(kKeyType, std::to_string(m_Application.firmwareType));
    m_State->Set(kKeySize, std::to_string(m_Application.size));
    m_State->Set(kKeyCrc, std::to_string(m_Application.crc));
}

uint8_t SimFirmwareStore::RunningMode() const
{
    std::lock_guard lock(m_Mutex);
    return m_Running;
}

bool SimFirmwareStore::InBootLoader() const
{
    return kvfw::IsBootLoaderMode(RunningMode());
}

void SimFirmwareStore::SetBootMode(uint8_t mode)
{
    std::lock_guard lock(m_Mutex);
    // Only the next restart uses this; m_Running is left alone, so the device keeps running its
    // current program until Restart.
    m_BootMode = kvfw::IsBootLoaderMode(mode) ? mode : kvfw::kModeApplication;
    Persist();
}

std::string SimFirmwareStore::ReportedVersion() const
{
    std::lock_guard lock(m_Mutex);
    // With the model defaults this reports "Boot loader 2.3" for the main and "Boot loader 1.7
    // (alternate)" for the other.
    if (m_Running == kvfw::kModeMainBootLoader) {
        return "Boot loader " + std::to_string(m_Model.mainBootLoaderMajor) + "." +
               std::to_string(m_Model.mainBootLoaderMinor);
    }
    if (m_Running == kvfw::kModeOtherBootLoader) {
        return "Boot loader " + std::to_string(m_Model.otherBootLoaderMajor) + "." +
               std::to_string(m_Model.otherBootLoaderMinor) + " (alternate)";
    }
    return m_Application.version;
}

bool SimFirmwareStore::ApplicationValid() const
{
    std::lock_guard lock(m_Mutex);
    return m_ApplicationValid;
}

std::string SimFirmwareStore::ApplicationVersion() const
{
    std::lock_guard lock(m_Mutex);
    return m_Application.version;
}

std::vector<uint8_t> SimFirmwareStore::InstalledImage() const
{
    std::lock_guard lock(m_Mutex);
    return m_Installed;
}

uint16_t SimFirmwareStore::BeginReflash()
{
    std::lock_guard lock(m_Mutex);
    // Reflashing is only allowed while a boot loader is the running program, not merely requested
    // as the boot mode.
    if (!kvfw::IsBootLoaderMode(m_Running)) {
        return kvbp::ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT;
    }
    m_ReflashBegun = true;
    m_LastChunkSeen = false;
    m_Received.clear();
    // Erasing comes first on the real part; whatever happens next, the old
    // application is gone.
    m_ApplicationValid = false;
    Persist();
    return 0;
}

uint16_t SimFirmwareStore::Download(std::span<const uint8_t> chunk)
{
    std::lock_guard lock(m_Mutex);
    if (!m_ReflashBegun) {
        return kvbp::ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT;
    }
    if (chunk.empty()) {
        return kvbp::ERROR_FIRMWARE_UPGRADE_INVALID_DATA;
    }
    // A chunk must fit in one device chunk; a chunk of exactly kDeviceChunkSize keeps the download
    // open, a shorter one closes it.
    if (chunk.size() > kvfw::kDeviceChunkSize) {
        return kvbp::ERROR_COMMAND_DATA_TOO_LARGE;
    }
    // Chunks are written at consecutive full-chunk addresses: after a short
    // one, or beyond the flash, there is no address left to write.
    if (m_LastChunkSeen || m_Received.size() + chunk.size() > m_Model.flashSize) {
        return kvbp::ERROR_FIRMWARE_UPGRADE_INVALID_ADDRESS;
    }
    // Chunks are appended in arrival order; the image's position in flash is implied by the
    // running total, not sent with the chunk.
    m_Received.insert(m_Received.end(), chunk.begin(), chunk.end());
    m_LastChunkSeen = chunk.size() < kvfw::kDeviceChunkSize;
    return 0;
}

uint16_t SimFirmwareStore::EndReflash()
{
    std::lock_guard lock(m_Mutex);
    if (!m_ReflashBegun) {
        return kvbp::ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT;
    }
    SimFirmwareImageInfo info;
    // An image that fails layout or CRC checks leaves m_Received and the begun flag as they are.
    switch (CheckSimFirmwareImage(m_Received, &info)) {
    case SimImageCheck::kBadLayout: return kvbp::ERROR_FIRMWARE_UPGRADE_INVALID_DATA;
    case SimImageCheck::kBadCrc: return kvbp::ERROR_FIRMWARE_UPGRADE_BAD_CRC;
    case SimImageCheck::kOk: break;
    }
    // An image for another class of device, or one that needs the main boot
    // loader written by the other one, does not match this device.
    if (!IsDeviceImage(info.firmwareType) ||
        (kvfw::FirmwareClassOf(info.firmwareType) == kvfw::kClassDeviceMainBootLoader &&
         m_Running != kvfw::kModeMainBootLoader)) {
        return kvbp::ERROR_FIRMWARE_UPGRADE_MISMATCH;
    }
    // A moved-from vector is valid but unspecified, so it is cleared explicitly to guarantee an
    // empty buffer for the next reflash.
    m_Installed = std::move(m_Received);
    m_Received.clear();
    // The image's own type, version, size and CRC become the application's identity, which Persist
    // then stores.
    m_Application = info;
    m_ApplicationValid = true;
    m_ReflashBegun = false;
    Persist();
    return 0;
}

void SimFirmwareStore::Restart(uint64_t nowMs, uint64_t downMs)
{
    std::lock_guard lock(m_Mutex);
    m_ReflashBegun = false;
    m_LastChunkSeen = false;
    m_Received.clear();
    // Frees the capacity of an abandoned download, which can reach the model's flash size (1 MiB
    // by default).
    m_Received.shrink_to_fit();
    m_Running = EffectiveBootMode();
    ++m_Restarts;
    // Guards the addition against wrapping: downMs of kNeverMs, or any sum past the maximum, means
    // the device stays down for good. For example nowMs 1000 and downMs 1500 give 2500.
    m_UpAtMs = downMs == kNeverMs || nowMs > kNeverMs - downMs ? kNeverMs : nowMs + downMs;
}

bool SimFirmwareStore::IsDown(uint64_t nowMs) const
{
    std::lock_guard lock(m_Mutex);
    // With the initial m_UpAtMs of 0 the device is never down before its first restart.
    return nowMs < m_UpAtMs;
}

uint64_t SimFirmwareStore::Restarts() const
{
    std::lock_guard lock(m_Mutex);
    return m_Restarts;
}

uint64_t SimFirmwareStore::UpAtMs() const
{
    std::lock_guard lock(m_Mutex);
    return m_UpAtMs;
}

bool SimFirmwareStore::CountPacketForReset()
{
    std::lock_guard lock(m_Mutex);
    // Zero means not armed; it stays zero after firing, so the fault fires only once per arming.
    if (m_ResetCountdown == 0) {
        return false;
    }
    // Armed with 3, the first two calls return false and the third returns true.
    return --m_ResetCountdown == 0;
}

void SimFirmwareStore::ArmResetAfter(uint32_t packets)
{
    std::lock_guard lock(m_Mutex);
    m_ResetCountdown = packets;
}

}  // namespace kvsim
