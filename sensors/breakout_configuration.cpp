// The breakout configuration's load, reads and saves.
#include "sensors/breakout_configuration.h"

#include "app/operations/translate.h"
#include "device/miniflashdb_walk.h"
#include "device/qrxj2534.h"
#include "wire/miniflashdb_constants.h"
#include "wire/sensor_module_constants.h"

using namespace kvsensor;

namespace {

// The configuration is always opened without a signature.
constexpr uint32_t kDatabase = kConfigurationDatabase;
constexpr uint32_t kSignature = kvmfdb::kNoSignature;

}  // namespace

const char* SensorMessageName(uint32_t sensorNumber) { return sensorNumber == kSensorNumberIat ? "IAT" : "BARO"; }

bool BreakoutConfiguration::LoadSensorConfiguration() {
    auto loaded = [this] {
        m_Output.AppendOutput(Tr("QLVX48DN configuration loaded."));
        uint32_t count = 0;
        return m_Session.MiniFlashDB_EnumerateDataEntries(count);
    };
    if (m_Session.MiniFlashDB_Initialize(kDatabase, kSignature)) return loaded();
    // Formatting erases the module's configuration: only a module that
    // answered that it cannot open it is formatted, never one that merely
    // did not answer.
    if (!m_Session.GetMiniFlashDBOutcome().DeviceAnswered()) {
        m_Output.AppendOutput(Tr("QLVX48DN Failed to initialize configuration!"));
        return false;
    }
    if (!m_Session.MiniFlashDB_Format(kDatabase, kSignature)) {
        m_Output.AppendOutput(Tr("QLVX48DN Failed to format configuration!"));
        return false;
    }
    m_Output.AppendOutput(Tr("QLVX48DN configuration formatted."));
    if (m_Session.MiniFlashDB_Initialize(kDatabase, kSignature)) return loaded();
    m_Output.AppendOutput(Tr("QLVX48DN Failed to initialize configuration!"));
    return false;
}

bool BreakoutConfiguration::WriteConfigurationEntry(uint32_t entryIdentifier, uint8_t flags, uint16_t checksum,
                                                    const uint8_t* data, size_t length) {
    MiniFlashDBEntry entry;
    entry.EntryIdentifier = entryIdentifier;
    entry.Flags = flags;
    entry.Checksum = checksum;
    if (length != 0) entry.Data.vec().assign(data, data + length);
    const MiniFlashDBWriteResult result = MiniFlashDBWriteEntryWithVacuum(
        m_Session, kDatabase, kSignature, entry, [this] { return LoadSensorConfiguration(); });
    if (result == MiniFlashDBWriteResult::ReinitializeFailed)
        m_Output.AppendOutput(Tr("Failed to reinitialize configuration!"));
    return MiniFlashDBWriteSucceeded(result);
}

bool BreakoutConfiguration::WriteRecord(uint32_t entryIdentifier, const SensorRecord& record) {
    return WriteConfigurationEntry(entryIdentifier, record.flags, record.checksum, record.data.data(),
                                   record.data.size());
}

bool BreakoutConfiguration::ReadConfigurationRecord(uint32_t sensorNumber, PByteArray& data) {
    // The module wants a walk started before single reads; its count is not needed.
    uint32_t ignored = 0;
    m_Session.MiniFlashDB_EnumerateDataEntries(ignored);
    uint8_t flags = 0;
    uint16_t checksum = 0;
    return m_Session.MiniFlashDB_GetDataEntry(SensorConfigurationEntry(sensorNumber), flags, checksum, data);
}

bool BreakoutConfiguration::IsSensorRelocated(uint32_t sensorNumber) {
    PByteArray data;
    return ReadConfigurationRecord(sensorNumber, data) && IsRelocatedRecord(data.Data(), data.Count());
}

bool BreakoutConfiguration::ReadSensorPart(uint32_t sensorNumber, const SensorCatalogEntry** sensor,
                                           uint32_t* partId) {
    PByteArray data;
    if (!ReadConfigurationRecord(sensorNumber, data)) return false;
    // The record may have changed since it was found relocated: read only
    // what it holds.
    const std::optional<uint32_t> part = RecordPartId(data.Data(), data.Count());
    if (!part) return false;
    if (sensor) *sensor = FindSensorByPart(*part);
    if (partId) *partId = *part;
    return true;
}

bool BreakoutConfiguration::SaveSensorConfiguration(uint32_t sensorNumber, uint32_t kind, int selection) {
    const char* name = SensorMessageName(sensorNumber);
    if (selection == 0) {
        if (!WriteRecord(SensorConfigurationEntry(sensorNumber), BuildFactoryConfigurationRecord(sensorNumber)))
            return false;
        // A configuration record without its scaling would leave the module
        // converting the factory signal with the old sensor's table.
        if (!WriteRecord(SensorScalingEntry(sensorNumber), BuildFactoryScalingRecord(sensorNumber))) {
            m_Output.AppendOutput(PString::Printf(Tr("Failed so save scaling for sensor %s!!"), name));
            return false;
        }
        return true;
    }
    // No choice made (a stored part the catalogue does not list): what the
    // module holds stays.
    if (selection < 0 || static_cast<uint32_t>(selection) > GetSensorCount(kind)) return true;
    const SensorCatalogEntry* sensor = GetSensor(kind, static_cast<uint32_t>(selection - 1));
    if (!WriteRecord(SensorConfigurationEntry(sensorNumber), BuildRelocatedConfigurationRecord(sensorNumber, *sensor))) {
        m_Output.AppendOutput(PString::Printf(Tr("Failed so save config for sensor %s!!"), name));
        return false;
    }
    if (!WriteRecord(SensorScalingEntry(sensorNumber), BuildScalingRecord(*FindScaling(sensor->scalingId)))) {
        m_Output.AppendOutput(PString::Printf(Tr("Failed so save scaling for sensor %s!!"), name));
        return false;
    }
    return true;
}
