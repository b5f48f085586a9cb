// The simulated sensor module's factory configuration and circuit watch.
// Records are written here from their byte layouts, not with the host's
// record builders, so a layout mistake on one side shows against the other.
#include "sim/sensor_module/sim_sensor_module.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "sim/miniflashdb/sim_mfdb_commands.h"
#include "sim/miniflashdb/sim_mfdb_store.h"
#include "sim/sim_device_core.h"
#include "sim/sim_packet.h"
#include "wire/miniflashdb_constants.h"
#include "wire/sensor_module_constants.h"

namespace kvsim {

using namespace kvsensor;

namespace {

// The factory's IAT sensor: GM 12614717, a thermistor read through the
// 39-point table of scaling 0x01000003 (-40 to 150 degrees C in fives).
constexpr uint32_t kFactoryIatPart = 0x01000001;
constexpr uint32_t kThermistorInputs[] = {
    99326, 71332, 51791, 37994, 28146, 21044, 15876, 12073, 9256, 7153, 5572, 4373, 3457,
    2752,  2205,  1778,  1443,  1177,  965,   796,   660,   551,  462,  389,  329,  279,
    238,   204,   175,   151,   131,   114,   99,    87,    76,   67,   59,   53,   47};
constexpr int32_t kThermistorFirstOutput = -40;
constexpr int32_t kThermistorOutputStep = 5;
constexpr uint8_t kResistiveWithSwitchOn = 0x01 | kDiagnosticsSwitchBit;
constexpr uint8_t kResistiveInputMode = 0x02;

// What the circuit watch stores: one report number after another, a
// minute apart, and in the snapshot the sensor number and the reading a
// failed circuit gives.
constexpr uint32_t kReportSpacingTenths = 600;
constexpr uint16_t kReadingGrounded = 0x0000;
constexpr uint16_t kReadingAtSupply = 0x0FFF;
constexpr size_t kSnapshotSensorOffset = kLongReportHeaderSize;

constexpr uint32_t kWatchedSensors[] = {kSensorNumberIat, kSensorNumberBaro};

std::vector<uint8_t> FactoryConfigurationRecord(uint32_t sensorNumber)
{
    std::vector<uint8_t> r = {kRecordVersion};
    PutU32(r, 0);
    PutU32(r, sensorNumber - kFactoryRoutingBase);
    r.push_back(0);
    r.push_back(0);
    return r;
}

std::vector<SimMiniFlashDBEntryPreset> ConfiguredModuleEntries()
{
    std::vector<uint8_t> module(kModuleConfigurationSize, 0);
    module[0] = kRecordVersion;

    std::vector<uint8_t> iat = {kRecordVersion};
    PutU32(iat, kFactoryIatPart);
    PutU32(iat, kRoutingIat);
    iat.push_back(kResistiveWithSwitchOn);
    iat.push_back(kResistiveInputMode);

    // Version, table form, the IAT signal, the table converter, the points.
    std::vector<uint8_t> iatScaling = {kRecordVersion, kScalingFormTable, 0x0B, 0x01, 0x00, 0x00,
                                       0x01, 0x01, 0x20, 0x02, 0x02};
    PutU16(iatScaling, static_cast<uint16_t>(std::size(kThermistorInputs)));
    for (uint32_t input : kThermistorInputs) {
        PutU32(iatScaling, input);
    }
    for (size_t i = 0; i < std::size(kThermistorInputs); ++i) {
        PutU32(iatScaling, static_cast<uint32_t>(kThermistorFirstOutput + kThermistorOutputStep * static_cast<int32_t>(i)));
    }

    const std::vector<uint8_t> baroScaling = {kRecordVersion, kScalingFormFactory, 0x0C, 0x09, 0x00, 0x00};
    return {
        {kModuleConfigurationEntry, 0, 0, module},
        {SensorConfigurationEntry(kSensorNumberIat), 0, 0, iat},
        {SensorScalingEntry(kSensorNumberIat), kScalingFlags, 0, iatScaling},
        {SensorConfigurationEntry(kSensorNumberBaro), 0, 0, FactoryConfigurationRecord(kSensorNumberBaro)},
        {SensorScalingEntry(kSensorNumberBaro), 0, 0, baroScaling},
    };
}

// Identifier of a report: type, type byte, report number.
uint32_t ReportId(uint8_t type, uint8_t byte1, uint16_t number)
{
    return (static_cast<uint32_t>(type) << 24) | (static_cast<uint32_t>(byte1) << 16) | number;
}

std::vector<SimMiniFlashDBEntryPreset> StoredReports()
{
    // A long-form open circuit on the baro input 12.3 s after power-up.
    std::vector<uint8_t> longForm = {kLongReportVersion};
    PutU32(longForm, kFailureOpenCircuit);
    PutU32(longForm, 123);
    PutU16(longForm, static_cast<uint16_t>(kSensorNumberBaro));
    PutU16(longForm, kReadingAtSupply);
    return {
        {ReportId(kReportAnalogFailure, 0, 7), 0, 0, {0x0A, 0x0B, 0x0C, 0x0D}},
        {ReportId(kReportAnalogFailure, 0, 8), 0, 0, longForm},
        {ReportId(kReportException, kExceptionDataVersion, 9), 0, 0, {0xDE, 0xAD, 0xBE, 0xEF}},
    };
}

bool SwitchOn(const SimMiniFlashDBStore& store, uint32_t sensorNumber)
{
    SimMiniFlashDBEntry record;
    if (store.Get(kConfigurationDatabase, SensorConfigurationEntry(sensorNumber), record) != kMfdbStatusOk) {
        return false;
    }
    return record.data.size() >= kMinSwitchRecordSize && record.data[0] == kRecordVersion &&
           (record.data[kOffsetSwitch] & kDiagnosticsSwitchBit) != 0;
}

bool IsSwitchRecord(uint32_t entry)
{
    return std::any_of(std::begin(kWatchedSensors), std::end(kWatchedSensors),
                       [entry](uint32_t sensor) { return SensorConfigurationEntry(sensor) == entry; });
}

// The long-form report of `failureCode` on `sensorNumber`.
std::vector<uint8_t> FailureReportData(uint32_t sensorNumber, uint32_t failureCode, uint32_t tenths)
{
    std::vector<uint8_t> data = {kLongReportVersion};
    PutU32(data, failureCode);
    PutU32(data, tenths);
    PutU16(data, static_cast<uint16_t>(sensorNumber));
    PutU16(data, failureCode == kFailureShortToGround ? kReadingGrounded : kReadingAtSupply);
    return data;
}

// The same failure already stored for the sensor (the raw report from
// the identifier on).
bool AlreadyReported(const SimMiniFlashDBEntry& report, uint32_t sensorNumber, uint32_t failureCode)
{
    const std::vector<uint8_t>& d = report.data;
    // Offsets of the raw report less the four identifier bytes.
    const size_t code = kOffsetFailureCode - kReportHeaderSize;
    const size_t sensor = kSnapshotSensorOffset - kReportHeaderSize;
    return (report.id >> 24) == kReportAnalogFailure && d.size() >= sensor + 2 && d[0] == kLongReportVersion &&
           GetU32(&d[code]) == failureCode && GetU16(&d[sensor]) == sensorNumber;
}

}  // namespace

std::vector<SimMiniFlashDBPreset> SimConfiguredSensorModule()
{
    return {
        {kConfigurationDatabase, kConfigurationSignature, ConfiguredModuleEntries()},
        {kDiagnosticsDatabase, kDiagnosticsSignature, StoredReports()},
    };
}

unsigned StoreSimSensorReports(SimMiniFlashDBStore& store, uint32_t failureCode)
{
    // Devices of one simulator look from their own threads: one look at a time.
    static std::mutex looking;
    std::lock_guard lock(looking);
    unsigned stored = 0;
    for (uint32_t sensor : kWatchedSensors) {
        if (!SwitchOn(store, sensor)) {
            continue;
        }
        uint32_t status = store.Open(kDiagnosticsDatabase, kDiagnosticsSignature);
        if (status == kMfdbStatusNotFormatted) {
            status = store.Format(kDiagnosticsDatabase, kDiagnosticsSignature);
        }
        std::vector<uint32_t> ids;
        if (status != kMfdbStatusOk || store.List(kDiagnosticsDatabase, ids) != kMfdbStatusOk) {
            continue;
        }
        uint16_t lastNumber = 0;
        bool reported = false;
        for (uint32_t id : ids) {
            lastNumber = std::max(lastNumber, static_cast<uint16_t>(id));
            SimMiniFlashDBEntry report;
            reported = reported || (store.Get(kDiagnosticsDatabase, id, report) == kMfdbStatusOk &&
                                    AlreadyReported(report, sensor, failureCode));
        }
        if (reported) {
            continue;
        }
        const uint16_t number = static_cast<uint16_t>(lastNumber == 0xFFFF ? 1 : lastNumber + 1);
        SimMiniFlashDBEntry report{ReportId(kReportAnalogFailure, 0, number), 0, 0,
                                   FailureReportData(sensor, failureCode, number * kReportSpacingTenths)};
        if (store.WriteFromFirmware(kDiagnosticsDatabase, report) == kMfdbStatusOk) {
            ++stored;
        }
    }
    return stored;
}

void InstallSimSensorModule(SimDeviceCore& device)
{
    std::shared_ptr<SimMiniFlashDBStore> store = device.Config().miniFlashDB;
    const SimCommandEntry* database = device.Commands().Find(kvbp::MINIFLASHDB_API);
    if (!store || !database) {
        return;
    }
    // The fault is read when the module looks, so a test may set it later.
    auto look = [store](SimDeviceCore& d) {
        if (d.Config().faults.sensorReport) {
            StoreSimSensorReports(*store, *d.Config().faults.sensorReport);
        }
    };
    device.AddSessionResetHandler(look);
    // A switch written on: the module starts watching that circuit.
    SimCommandEntry watched = *database;
    watched.handler = [look, inner = database->handler](SimDeviceCore& d, const SimRequest& request) {
        SimReply reply = inner(d, request);
        const SimMiniFlashDBRequest r = ParseSimMiniFlashDBRequest(request.packet.data);
        const bool written = reply.kind == SimReply::Kind::kAnswer && reply.data.size() >= kvmfdb::kAnswerStatusSize &&
                             GetU32(&reply.data[kvmfdb::kOffsetStatus]) == kMfdbStatusOk;
        if (r.result == 0 && r.function == kvmfdb::FUNCTION_WRITE_DATA_ENTRY && IsSwitchRecord(r.entry) && written) {
            look(d);
        }
        return reply;
    };
    device.Commands().Register(kvbp::MINIFLASHDB_API, std::move(watched));
}

}  // namespace kvsim
