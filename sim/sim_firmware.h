// What a simulated device keeps in flash and across restarts: which program
// it boots (its application or one of its two boot loaders), the installed
// application image, a reflash in progress, and whether it is restarting.
//
// Every link to one simulated device shares one store: each TCP connection
// makes a fresh SimDeviceCore, and a device on the simulated USB bus is
// re-plugged after a restart with a fresh core, but the firmware they run is
// the same.  With `kvsim --state` the boot choice and the installed image's
// identity persist across runs of the simulator.  Thread-safe: the devices
// of a TCP endpoint run on their own threads.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sim/sim_firmware_image.h"
#include "sim/sim_model.h"
#include "sim/sim_state.h"

namespace kvsim {

class SimFirmwareStore {
public:
    static constexpr uint64_t kNeverMs = std::numeric_limits<uint64_t>::max();

    // Loads the persisted part from `state` (may be null); `resetAfterPackets`
    // arms the reset-after fault (0: not armed).
    SimFirmwareStore(const SimModel& model, std::shared_ptr<SimStateStore> state, uint32_t resetAfterPackets = 0);

    // kvfw::kModeApplication, kModeMainBootLoader or kModeOtherBootLoader.
    uint8_t RunningMode() const;
    bool InBootLoader() const;
    // What runs after the next restart: the application (kModeApplication)
    // or a boot loader.  A device whose application is erased boots its main
    // boot loader whatever is asked.
    void SetBootMode(uint8_t mode);
    // The version READ_DEVICE_INFO reports: the application's or, in a boot
    // loader, the boot loader's.
    std::string ReportedVersion() const;
    bool ApplicationValid() const;
    std::string ApplicationVersion() const;
    // The image written by the last completed reflash (empty before one).
    std::vector<uint8_t> InstalledImage() const;

    // ---- Reflash: each returns 0 or the error code the command answers.
    // Begin erases the application: until a verified image is written the
    // device can only run its boot loader.
    uint16_t BeginReflash();
    uint16_t Download(std::span<const uint8_t> chunk);
    // Verifies the received image and installs it.
    uint16_t EndReflash();

    // ---- Restarts
    // The device goes down at nowMs for downMs (kNeverMs: for good); what a
    // reflash had received is lost and the boot choice starts running.
    void Restart(uint64_t nowMs, uint64_t downMs);
    bool IsDown(uint64_t nowMs) const;
    // Restarts so far.
    uint64_t Restarts() const;
    // When the device is (or was last) back up: kNeverMs for never, 0 before
    // any restart.
    uint64_t UpAtMs() const;
    // Counts a received packet for the reset-after fault: true for the packet
    // after which the device restarts (once per arming).
    bool CountPacketForReset();
    void ArmResetAfter(uint32_t packets);

private:
    uint8_t EffectiveBootMode() const;
    void Persist() const;

    const SimModel m_Model;
    const std::shared_ptr<SimStateStore> m_State;
    mutable std::mutex m_Mutex;
    uint8_t m_Running = 0;
    uint8_t m_BootMode = 0;
    bool m_ApplicationValid = true;
    SimFirmwareImageInfo m_Application;  // version only until a reflash installs an image
    std::vector<uint8_t> m_Installed;
    bool m_ReflashBegun = false;
    bool m_LastChunkSeen = false;  // a short chunk ends the download
    std::vector<uint8_t> m_Received;
    uint64_t m_UpAtMs = 0;
    uint64_t m_Restarts = 0;
    uint32_t m_ResetCountdown = 0;
};

}  // namespace kvsim
