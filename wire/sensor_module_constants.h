// What a Pindral sensor module keeps in its on-device databases
// (MiniFlashDB): which databases, which entries, and the bytes of the
// records that both the host's sensor tools (sensors/) and the simulated
// module (sim/) read.  Every multi-byte value is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvsensor {

// ---- Databases -------------------------------------------------------------
// Database 1 holds the module's configuration.  The breakout configuration
// opens it without a signature; the diagnostics tools name its signature.
inline constexpr uint32_t kConfigurationDatabase = 1;
inline constexpr uint32_t kConfigurationSignature = 0x7F8B3C5D;
// Database 2 holds one entry per stored diagnostic report.
inline constexpr uint32_t kDiagnosticsDatabase = 2;
inline constexpr uint32_t kDiagnosticsSignature = 0xEFDBA55A;

// ---- Sensors and their entries in database 1 -------------------------------
inline constexpr uint32_t kSensorNumberIat = 256;
inline constexpr uint32_t kSensorNumberBaro = 308;
inline constexpr uint32_t kModuleConfigurationEntry = 0x01000001;
inline constexpr uint32_t kSensorConfigurationEntryBase = 0x01011000;
inline constexpr uint32_t kSensorScalingEntryBase = 0x01012000;
inline constexpr uint32_t SensorConfigurationEntry(uint32_t sensorNumber) {
    return kSensorConfigurationEntryBase + sensorNumber;
}
inline constexpr uint32_t SensorScalingEntry(uint32_t sensorNumber) { return kSensorScalingEntryBase + sensorNumber; }

// Sensor kinds: the top byte of a scaling identifier.
inline constexpr uint32_t kKindMask = 0xFF000000;
inline constexpr uint32_t kKindTemperature = 0x01000000;  // offered for the IAT output
inline constexpr uint32_t kKindPressure = 0x02000000;     // offered for the baro output

// ---- Sensor configuration record (11 bytes) --------------------------------
// 0 version, 1-4 part identifier, 5-8 signal routing, 9 resistive flag with
// the diagnostics switch in bit 7, 10 input mode.
inline constexpr uint8_t kRecordVersion = 1;
inline constexpr size_t kSensorConfigurationSize = 11;
inline constexpr size_t kOffsetPartId = 1;
inline constexpr size_t kOffsetRouting = 5;
inline constexpr size_t kOffsetSwitch = 9;
inline constexpr size_t kOffsetInputMode = 10;
// The shortest record whose switch (and relocation) can be read.
inline constexpr size_t kMinSwitchRecordSize = kOffsetSwitch + 1;
inline constexpr uint8_t kDiagnosticsSwitchBit = 0x80;
// Byte 5 of a factory-signal record: the routing there is the sensor number
// minus 0x02010000, whose top byte is always this.
inline constexpr uint8_t kFactoryRoutingMarker = 0xFD;
inline constexpr uint32_t kFactoryRoutingBase = 0x02010000;
inline constexpr uint32_t kRoutingIat = 0x01000000;
inline constexpr uint32_t kRoutingBaro = 0x01000002;

// ---- Sensor scaling record ---------------------------------------------------
// 0 version, 1 form, then the signal code (none for a scaling of neither
// kind), then the form's fields.
inline constexpr uint8_t kScalingFormFactory = 0x01;
inline constexpr uint8_t kScalingFormTable = 0x03;
inline constexpr uint8_t kScalingFormLinear = 0x04;
inline constexpr uint8_t kScalingFlags = 2;  // Flags of a catalogue sensor's scaling entry

// ---- Module configuration record (72 bytes) --------------------------------
inline constexpr size_t kModuleConfigurationSize = 72;
inline constexpr size_t kOffsetModuleAuxiliaryIat = 3;  // an IAT input of the tuner's own
inline constexpr size_t kOffsetModuleBaro5VRef = 4;     // the 5 V reference is driven
inline constexpr uint8_t kTunerManufacturerCode = 0xF0;

// ---- Diagnostic reports (database 2) ---------------------------------------
// The entry identifier is the first four bytes of a report: 0 type, 1 a type
// byte, 2-3 the report number; the entry data follow from byte 4.
inline constexpr uint8_t kReportAnalogFailure = 0xD0;
inline constexpr uint8_t kReportException = 0xEE;
inline constexpr size_t kReportHeaderSize = 4;
inline constexpr size_t kShortReportSize = 8;   // type 0xD0 without version: 4 snapshot bytes
inline constexpr uint8_t kLongReportVersion = 1;  // byte 4 of a long-form 0xD0 report
inline constexpr size_t kOffsetReportVersion = 4;
inline constexpr size_t kOffsetFailureCode = 5;
inline constexpr size_t kOffsetFailureTime = 9;
inline constexpr size_t kLongReportHeaderSize = 13;  // the snapshot follows
inline constexpr uint8_t kExceptionDataVersion = 1;  // byte 1 of a 0xEE report with fault data
// Failure codes of type 0xD0.
inline constexpr uint32_t kFailureShortToGround = 1;
inline constexpr uint32_t kFailureShortToPower = 2;
inline constexpr uint32_t kFailureOpenCircuit = 3;

}  // namespace kvsensor
