// Simulated device models: the identity a device reports, kept as data so a
// test or `kvsim --model NAME` picks one by name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/miniflashdb/sim_mfdb_preset.h"

namespace kvsim {

struct SimModel {
    std::string name;             // selection key, lower case
    uint32_t deviceType = 0;      // DISCOVER and product information
    uint32_t protocolRevision = 4;  // highest revision the firmware speaks
    uint32_t commTypes = 0;       // DISCOVER bit set, passed on by the host
    std::string model;            // DISCOVER texts, 32 bytes each on the wire
    std::string serial;
    std::string product;
    std::string manufacturerName;  // product information (64 bytes)
    std::string productName;       // 32 bytes each from here on
    std::string modelNumber;
    std::string serialNumber;
    std::string hardwareId;
    std::string firmwareVersion;
    uint32_t deviceId = 0x00010001;  // DeviceID handed out by PASS_THRU_OPEN
    // Boot loaders and flash: versions of the main (0x01) and the other
    // (0x81) boot loader, the time a restart takes, the application's room.
    uint8_t mainBootLoaderMajor = 2, mainBootLoaderMinor = 3;
    uint8_t otherBootLoaderMajor = 1, otherBootLoaderMinor = 7;
    uint32_t restartMs = 1500;
    uint32_t flashSize = 1u << 20;
    // READ_CALIBRATION_DATA: the calibrated readings (mV) of channel 0, signals 0 to 4.
    std::array<int32_t, 5> portMillivolts = {12480, 5020, 3300, -4980, 0};
    // What the on-device database store holds when the device is first made.
    std::vector<SimMiniFlashDBPreset> miniFlashDB;
};

// Every built-in model; the first one is the default.
const std::vector<SimModel>& SimBuiltInModels();
// Case-insensitive lookup; "default" names the first model.  Null when unknown.
const SimModel* FindSimModel(const std::string& name);

std::string SimLowerCase(const std::string& text);
// The entry of `models` (each with a lower-case `name`) that `name` names in
// any case; null when none does.
template <class Model>
const Model* FindSimModelNamed(const std::vector<Model>& models, const std::string& name)
{
    const std::string key = SimLowerCase(name);
    for (const Model& m : models) {
        if (m.name == key) {
            return &m;
        }
    }
    return nullptr;
}
const SimModel& DefaultSimModel();

}  // namespace kvsim
