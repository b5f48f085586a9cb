// Building the configuration records and checking those read back.
#include "sensors/sensor_records.h"

#include <algorithm>

#include "wire/sensor_module_constants.h"

using namespace kvsensor;

namespace {

// What the module's converter does with a raw signal: the fields between the
// signal code and a scaling's numbers.
constexpr uint8_t kLinearConverter[] = {0x01, 0x02, 0x00, 0x00, 0x03, 0xE8};  // fixed point, divisor 1000
constexpr uint8_t kTableConverter[] = {0x01, 0x01, 0x20, 0x02, 0x02};
// Gain and offset are multiplied by this and truncated when written. Gain 62.5 becomes 62500, and
// offset -11.25 becomes -11250, written as its 32-bit two's complement.
constexpr double kFixedPointScale = 1000.0;

// The signal codes the module knows, by the top 16 bits of a scaling
// identifier: the IAT and the baro input.
constexpr uint32_t kSignalTemperature = 0x0100;
constexpr uint32_t kSignalPressure = 0x0200;
constexpr uint8_t kSignalCodeTemperature[] = {0x0B, 0x01, 0x00, 0x00};
constexpr uint8_t kSignalCodePressure[] = {0x0C, 0x09, 0x00, 0x00};

// Writes the most significant byte first, as PutU32 does; 0x1234 gives 0x12 then 0x34.
void PutU16(SensorRecordBytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void PutU32(SensorRecordBytes& out, uint32_t v) {
    // Shifts by 24, 16, 8 and then 0, so 0x20000003 gives 20 00 00 03.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

template <size_t N>
void PutBytes(SensorRecordBytes& out, const uint8_t (&bytes)[N]) {
    // N comes from the array type, so the whole constant table is copied without a separate
    // length.
    out.insert(out.end(), bytes, bytes + N);
}

// A scaling of neither signal has no code: its record is four bytes shorter.
void PutSignalCode(SensorRecordBytes& out, uint32_t scalingId) {
    // Chooses by the top 16 bits: 0x0100D000 and 0x01000003 both give 0x0100, while identifier 0
    // of the identity scaling writes no code.
    switch (scalingId >> 16) {
        case kSignalTemperature: PutBytes(out, kSignalCodeTemperature); break;
        case kSignalPressure: PutBytes(out, kSignalCodePressure); break;
        default: break;
    }
}

bool IsIat(uint32_t sensorNumber) { return sensorNumber == kSensorNumberIat; }

// The scaling identifier whose signal code a sensor's own input uses.
uint32_t FactorySignalScaling(uint32_t sensorNumber) { return IsIat(sensorNumber) ? kKindTemperature : kKindPressure; }

}  // namespace

SensorRecord BuildRelocatedConfigurationRecord(uint32_t sensorNumber, const SensorCatalogEntry& sensor) {
    SensorRecord r;
    // Layout: the version, the part identifier in bytes 1-4, the routing in bytes 5-8, then bytes
    // 9 and 10, eleven bytes in all.
    r.data.push_back(kRecordVersion);
    PutU32(r.data, sensor.partId);
    PutU32(r.data, IsIat(sensorNumber) ? kRoutingIat : kRoutingBaro);
    // A thermistor writes 1 then 2; any other sensor writes 0 then 1.
    r.data.push_back(sensor.resistive ? 1 : 0);
    r.data.push_back(sensor.resistive ? 2 : 1);
    return r;
}

SensorRecord BuildFactoryConfigurationRecord(uint32_t sensorNumber) {
    SensorRecord r;
    r.data.push_back(kRecordVersion);
    // Part identifier 0 names no catalogue sensor; the two trailing zero bytes keep the same
    // eleven-byte layout.
    PutU32(r.data, 0);
    PutU32(r.data, sensorNumber - kFactoryRoutingBase);  // modulo 2^32
    r.data.push_back(0);
    r.data.push_back(0);
    return r;
}

SensorRecord BuildScalingRecord(const SensorScaling& scaling) {
    SensorRecord r;
    // Only scaling records carry kScalingFlags; every other builder leaves flags at 0.
    r.flags = kScalingFlags;
    r.data.push_back(kRecordVersion);
    if (scaling.type == SensorScaling::kTable) {
        r.data.push_back(kScalingFormTable);
        PutSignalCode(r.data, scaling.scalingId);
        PutBytes(r.data, kTableConverter);
        // The count written, and the points that follow, use the smallest of pointCount and the
        // two vector sizes, so a mismatched scaling never reads past either vector.
        const size_t n = std::min<size_t>(
            {scaling.pointCount, scaling.inputPoints.size(), scaling.outputPoints.size()});
        PutU16(r.data, static_cast<uint16_t>(n));
        // All inputs come before all outputs, each a signed value written as 32 bits; -40 becomes
        // FF FF FF D8.
        for (size_t i = 0; i < n; ++i) PutU32(r.data, static_cast<uint32_t>(scaling.inputPoints[i]));
        for (size_t i = 0; i < n; ++i) PutU32(r.data, static_cast<uint32_t>(scaling.outputPoints[i]));
    } else {
        r.data.push_back(kScalingFormLinear);
        PutSignalCode(r.data, scaling.scalingId);
        PutBytes(r.data, kLinearConverter);
        // A linear record with a signal code is 20 bytes: 1 + 1 + 4 + 6 + 4 + 4. Without a code it
        // is 16 bytes.
        PutU32(r.data, static_cast<uint32_t>(static_cast<int32_t>(scaling.gain * kFixedPointScale)));
        PutU32(r.data, static_cast<uint32_t>(static_cast<int32_t>(scaling.offset * kFixedPointScale)));
    }
    return r;
}

SensorRecord BuildFactoryScalingRecord(uint32_t sensorNumber) {
    SensorRecord r;
    r.data.push_back(kRecordVersion);
    r.data.push_back(kScalingFormFactory);
    // The factory scaling carries only the version, the form and the code of the sensor's own
    // signal, chosen by the sensor number.
    PutSignalCode(r.data, FactorySignalScaling(sensorNumber));
    return r;
}

SensorRecord BuildModuleConfigurationRecord(bool auxiliaryIat, bool baro5VRef) {
    SensorRecord r;
    // The record is zero-filled to the full size first, so every byte except the version and the
    // two flags is 0.
    r.data.assign(kModuleConfigurationSize, 0);
    r.data[0] = kRecordVersion;
    r.data[kOffsetModuleAuxiliaryIat] = auxiliaryIat ? 1 : 0;
    r.data[kOffsetModuleBaro5VRef] = baro5VRef ? 1 : 0;
    return r;
}

bool IsTunerPart(uint32_t partId) { return (partId >> 24) == kTunerManufacturerCode; }

bool IsRelocatedRecord(const uint8_t* data, size_t size) {
    if (size < kMinSwitchRecordSize) return false;
    // A record shorter than the switch needs is never relocated, while a record of another version
    // counts as relocated even with the factory routing marker.
    return !(data[0] == kRecordVersion && data[kOffsetRouting] == kFactoryRoutingMarker);
}

std::optional<uint32_t> RecordPartId(const uint8_t* data, size_t size) {
    // The identifier needs four bytes from kOffsetPartId, so a record that ends inside them gives
    // nullopt.
    if (size < kOffsetPartId + 4) return std::nullopt;
    const uint8_t* p = data + kOffsetPartId;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

DiagnosticsSwitch ReadDiagnosticsSwitch(const uint8_t* data, size_t size) {
    // The size is checked before any byte is read, and the version before the switch, so the
    // switch bit is read only from a version-1 record.
    if (size < kMinSwitchRecordSize) return DiagnosticsSwitch::kUnreadable;
    if (data[0] != kRecordVersion) return DiagnosticsSwitch::kNotVersion1;
    return (data[kOffsetSwitch] & kDiagnosticsSwitchBit) ? DiagnosticsSwitch::kOn : DiagnosticsSwitch::kOff;
}

bool SetDiagnosticsSwitch(SensorRecordBytes& record, bool enabled) {
    // Reusing ReadDiagnosticsSwitch applies the same length and version rules as reading, so a
    // refused record is returned unchanged.
    switch (ReadDiagnosticsSwitch(record.data(), record.size())) {
        case DiagnosticsSwitch::kUnreadable:
        case DiagnosticsSwitch::kNotVersion1: return false;
        case DiagnosticsSwitch::kOff:
        case DiagnosticsSwitch::kOn: break;
    }
    if (enabled)
        record[kOffsetSwitch] |= kDiagnosticsSwitchBit;
    else
        record[kOffsetSwitch] &= static_cast<uint8_t>(~kDiagnosticsSwitchBit);
    return true;
}
