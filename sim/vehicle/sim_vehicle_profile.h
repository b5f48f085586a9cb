// Simulated vehicles as data: which OBD-II modules sit on the CAN bus, what
// they answer, and the K-line module that answers the slow and fast
// initialisations.  `kvsim --vehicle NAME` and tests pick one by name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kvsim {

struct SimObdEcuProfile {
    std::string name;             // for traces ("engine", "transmission")
    bool extended = false;        // 29-bit identifiers
    uint32_t responseId = 0;      // 0x7E8, 0x18DAF110
    uint32_t requestId = 0;       // physical request id: 0x7E0, 0x18DA10F1
    uint32_t responseDelayUs = 2000;  // request to first answer frame
    uint8_t blockSize = 0;        // its flow control for segmented requests
    uint8_t stMin = 0;
    uint8_t padByte = 0x00;       // frames are always 8 bytes long
    std::array<uint8_t, 4> pid01Support = {0xBE, 0x1F, 0xA8, 0x13};  // service $01 PID $00
    std::string vin;              // raw bytes (may hold 0x00); empty: PID $02 unanswered
    std::vector<std::string> calIds;  // each sent as 16 bytes, zero-padded
    std::vector<uint32_t> cvns;       // empty: PID $06 unanswered
    std::string ecuName;              // PID $0A, 20 bytes; empty: unanswered
};

struct SimKLineProfile {
    bool present = false;
    uint8_t address = 0x33;       // answers 5-baud initialisation to this address
    uint8_t iso9141KeyWord1 = 0x08, iso9141KeyWord2 = 0x08;
    uint8_t iso14230KeyWord1 = 0xEF, iso14230KeyWord2 = 0x8F;
    uint8_t ecuAddress = 0x10;    // source address of its answers
};

// A frame a module broadcasts every periodUs, unasked.
struct SimPeriodicCanFrame {
    uint32_t id = 0;
    bool extended = false;
    std::vector<uint8_t> data;  // the last byte carries a rolling counter
    uint64_t periodUs = 0;
    uint64_t offsetUs = 0;      // first frame this long after the traffic starts
};

struct SimVehicleProfile {
    std::string name;             // selection key, lower case
    std::string description;
    uint32_t canBitRate = 500000;
    uint32_t batteryMv = 12600;   // READ_VBATT
    std::vector<SimObdEcuProfile> ecus;
    SimKLineProfile kline;
    std::vector<SimPeriodicCanFrame> periodicFrames;
};

// Every built-in vehicle; the first is the default.
const std::vector<SimVehicleProfile>& SimBuiltInVehicles();
// Case-insensitive; "" and "default" name the first.  Null when unknown.
const SimVehicleProfile* FindSimVehicle(const std::string& name);

}  // namespace kvsim
