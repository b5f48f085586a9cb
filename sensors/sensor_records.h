// The bytes of a sensor module's configuration records, built from the
// catalogue, and the checks made on records read back from a module.
//
// Records from a device may have any length: every check here reads only
// bytes the record has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sensors/sensor_catalog.h"

using SensorRecordBytes = std::vector<uint8_t>;

// An entry to write to the configuration database.
struct SensorRecord {
    uint8_t flags = 0;
    uint16_t checksum = 0;
    SensorRecordBytes data;
};

// The 11-byte sensor configuration record that relocates `sensorNumber` to a
// catalogue sensor; its diagnostics switch is clear.
SensorRecord BuildRelocatedConfigurationRecord(uint32_t sensorNumber, const SensorCatalogEntry& sensor);
// The record that leaves `sensorNumber` on the vehicle's own signal.
SensorRecord BuildFactoryConfigurationRecord(uint32_t sensorNumber);
// The scaling record of a catalogue sensor: linear or table, by the scaling.
SensorRecord BuildScalingRecord(const SensorScaling& scaling);
SensorRecord BuildFactoryScalingRecord(uint32_t sensorNumber);
// The 72-byte module record.  auxiliaryIat: the IAT input is one of the
// tuner's own (its part identifier's manufacturer code is 0xF0); baro5VRef:
// a baro sensor is chosen or the 5 V reference is forced.
SensorRecord BuildModuleConfigurationRecord(bool auxiliaryIat, bool baro5VRef);
// Whether a part identifier carries the tuner's manufacturer code.
bool IsTunerPart(uint32_t partId);

// A configuration record relocates its sensor when it has at least 10 bytes
// and is not a version-1 record on the factory signal.
bool IsRelocatedRecord(const uint8_t* data, size_t size);
// The part identifier in bytes 1-4; nullopt when the record is shorter.
std::optional<uint32_t> RecordPartId(const uint8_t* data, size_t size);

// The analog sensor diagnostics switch of one configuration record.
enum class DiagnosticsSwitch {
    kUnreadable,  // shorter than 10 bytes: the switch is not there
    kNotVersion1, // a record of another version: counted as off, never rewritten
    kOff,
    kOn,
};
DiagnosticsSwitch ReadDiagnosticsSwitch(const uint8_t* data, size_t size);
// Sets or clears the switch bit, leaving every other byte; false (record
// unchanged) unless the record is a version-1 record with the switch byte.
bool SetDiagnosticsSwitch(SensorRecordBytes& record, bool enabled);
