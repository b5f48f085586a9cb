// The Configure Sensors flow: open, load, dialog, save, close.
#include "app/operations/sensor_configuration.h"

#include <memory>

#include "app/operations/translate.h"
#include "device/qrxj2534.h"
#include "sensors/breakout_configuration.h"
#include "sensors/sensor_catalog.h"
#include "sensors/sensor_records.h"
#include "wire/sensor_module_constants.h"

using namespace kvsensor;

namespace {

// Pairs the sensor number whose records are read and written with the catalogue kind its list is
// built from.
struct SensorSlot {
    uint32_t sensorNumber;
    uint32_t kind;
};
constexpr SensorSlot kIat{kSensorNumberIat, kKindTemperature};
constexpr SensorSlot kBaro{kSensorNumberBaro, kKindPressure};

// Closes what PassThruOpen opened when the command ends, however it ends.
class OpenedDevice {
public:
    // Built only after PassThruOpen succeeded, so every return after that, the failure ones
    // included, closes the device once.
    OpenedDevice(QRXJ2534Class& session, uint32_t id) : m_Session(session), m_Id(id) {}
    ~OpenedDevice() { m_Session.PassThruClose(m_Id); }
    OpenedDevice(const OpenedDevice&) = delete;
    OpenedDevice& operator=(const OpenedDevice&) = delete;

private:
    QRXJ2534Class& m_Session;
    uint32_t m_Id;
};

// Passes lines on and remembers the last: the failure a save ended with.
class LastLineSink : public OutputSink {
public:
    explicit LastLineSink(OutputSink& to) : m_To(to) {}
    // The line is kept before it is passed on, so Last is whichever line came last, which may be
    // one BreakoutConfiguration wrote itself.
    void AppendOutput(const PString& message) override {
        m_Last = message;
        m_To.AppendOutput(message);
    }
    const PString& Last() const { return m_Last; }

private:
    OutputSink& m_To;
    PString m_Last;
};

// A failure that keeps the dialog from coming up: the line and an error box.
bool Fail(OutputSink& output, Prompter& prompts, SensorConfigurationResult& result, const PString& message) {
    output.AppendOutput(message);
    prompts.ShowMessage(message, Tr("Error"), PromptIcon::Error);
    result.error = message;
    return false;
}

// A selection naming none of the kind's catalogue sensors keeps the stored records.
bool KeepsStoredRecords(const SensorSlot& slot, int selection) {
    // Index 0 is the factory signal and 1 to count are the catalogue sensors; with three sensors,
    // 0 to 3 name list entries, while -1 or 4 keep what the module holds.
    return selection < 0 || static_cast<uint32_t>(selection) > GetSensorCount(slot.kind);
}

bool IsOfKind(const SensorCatalogEntry& sensor, uint32_t kind) {
    // A part identifier of 0 matches no kind.
    return sensor.partId != 0 && (sensor.scalingId & kKindMask) == kind;
}

SensorChoice FillChoice(BreakoutConfiguration& config, const SensorSlot& slot) {
    SensorChoice choice;
    choice.items.push_back(Tr("Do not relocate -- use factory signal"));
    const uint32_t count = GetSensorCount(slot.kind);
    for (uint32_t i = 0; i < count; ++i) choice.items.push_back(GetSensorDisplayText(*GetSensor(slot.kind, i)));
    const SensorCatalogEntry* sensor = nullptr;
    uint32_t partId = 0;
    // A relocated sensor is matched to the list by display text; without a match, selection stays
    // -1 and storedPartId names the part. A sensor that is not relocated, or whose part cannot be
    // read, keeps selection 0, the factory signal.
    if (config.IsSensorRelocated(slot.sensorNumber) && config.ReadSensorPart(slot.sensorNumber, &sensor, &partId)) {
        choice.relocated = true;
        choice.storedPartId = partId;
        choice.selection = -1;
        const PString text = GetSensorDisplayText(*sensor);
        for (size_t i = 1; i < choice.items.size(); ++i) {
            if (choice.items[i] == text) {
                choice.selection = static_cast<int>(i);
                break;
            }
        }
    }
    return choice;
}

// Byte 3 of the module record: the IAT input is one of the tuner's own.
bool AuxiliaryIat(const SensorChoice& iat) {
    // With the stored records kept, only a relocated tuner part counts.
    if (KeepsStoredRecords(kIat, iat.selection)) return iat.relocated && IsTunerPart(iat.storedPartId);
    // Selection 0 is the factory signal; any other item i is catalogue sensor i - 1.
    return iat.selection > 0 && IsTunerPart(GetSensor(kIat.kind, static_cast<uint32_t>(iat.selection - 1))->partId);
}

bool Save(BreakoutConfiguration& config, OutputSink& output, const BreakoutDialogState& state) {
    output.AppendOutput(Tr("Saving sensor configuration"));
    // All three writes are attempted whatever the others did.
    const bool iatSaved = config.SaveSensorConfiguration(kIat.sensorNumber, kIat.kind, state.iat.selection);
    if (!iatSaved) output.AppendOutput(Tr("Failed to save IAT sensor configuration!"));
    const bool baroSaved = config.SaveSensorConfiguration(kBaro.sensorNumber, kBaro.kind, state.baro.selection);
    if (!baroSaved) output.AppendOutput(Tr("Failed to save baro sensor configuration!"));
    // The second flag is set when baro is anything but the factory signal, -1 included, or when
    // the 5 V reference is forced.
    const SensorRecord module =
        BuildModuleConfigurationRecord(AuxiliaryIat(state.iat), state.baro.selection != 0 || state.force5VRef);
    if (!config.WriteConfigurationEntry(kModuleConfigurationEntry, module.flags, module.checksum, module.data.data(),
                                        module.data.size())) {
        output.AppendOutput(Tr("Failed to save module configuration"));
        return false;
    }
    // The module record is written even when a sensor write failed, but the save then still fails
    // without the success line.
    if (!iatSaved || !baroSaved) return false;
    output.AppendOutput(Tr("Configuration saved!"));
    return true;
}

std::optional<std::vector<uint8_t>> ReadRecord(QRXJ2534Class& session, uint32_t entryIdentifier) {
    uint8_t flags = 0;
    uint16_t checksum = 0;
    PByteArray data;
    if (!session.MiniFlashDB_GetDataEntry(entryIdentifier, flags, checksum, data)) return std::nullopt;
    // Flags and checksum are dropped; only the data bytes are returned.
    return std::move(data.vec());
}

SensorRecordsReadout ReadBack(QRXJ2534Class& session, const SensorSlot& slot) {
    SensorRecordsReadout r;
    r.configRecord = ReadRecord(session, SensorConfigurationEntry(slot.sensorNumber));
    r.scalingRecord = ReadRecord(session, SensorScalingEntry(slot.sensorNumber));
    // An unreadable configuration record counts as not relocated and reads back as the factory
    // text.
    r.relocated = r.configRecord && IsRelocatedRecord(r.configRecord->data(), r.configRecord->size());
    if (!r.relocated) {
        r.choice = Tr("Do not relocate -- use factory signal");
        return r;
    }
    r.partId = RecordPartId(r.configRecord->data(), r.configRecord->size());
    const SensorCatalogEntry* sensor = FindSensorByPart(*r.partId);
    // A part of another kind leaves choice empty.
    if (IsOfKind(*sensor, slot.kind)) r.choice = GetSensorDisplayText(*sensor);
    return r;
}

}  // namespace

bool ConfigureSensorModule(const SessionFactory& sessions, OutputSink& output, Prompter& prompts,
                           BreakoutDialogFrontEnd& frontEnd, const SensorConfigurationRequest& request,
                           SensorConfigurationResult* resultOut) {
    SensorConfigurationResult local;
    SensorConfigurationResult& result = resultOut ? *resultOut : local;
    // Reset so a reused result carries nothing from an earlier run.
    result = SensorConfigurationResult{};
    std::unique_ptr<QRXJ2534Class> session = sessions ? sessions() : nullptr;
    uint32_t deviceId = 0;
    // Busy is shown around the open only.
    frontEnd.SetBusy(true);
    const bool opened = session && session->PassThruOpen(request.device, &deviceId, 0, 0) == j2534::STATUS_NOERROR;
    frontEnd.SetBusy(false);
    // A missing factory, a null session and a failed open all end here, before anything needs
    // closing.
    if (!opened) return Fail(output, prompts, result, Tr("Could not connect to Pindral device!"));
    OpenedDevice closer(*session, deviceId);

    // Save and the configuration object both write through this wrapper, so a failed save can
    // report its last line as the error.
    LastLineSink lines(output);
    BreakoutConfiguration config(*session, lines);
    if (!config.LoadSensorConfiguration())
        return Fail(output, prompts, result, Tr("Could not initialize Pindral device!"));
    result.dialog.iat = FillChoice(config, kIat);
    result.dialog.baro = FillChoice(config, kBaro);
    result.dialogShown = true;
    // The dialog edits result.dialog in place, starting from the choices loaded above.
    result.saveRequested = frontEnd.RunDialog(result.dialog);
    if (result.saveRequested) {
        result.saved = Save(config, lines, result.dialog);
        if (!result.saved) result.error = lines.Last();
    }
    // Read back happens whether the user saved, cancelled or the save failed.
    if (request.readBack) {
        uint32_t ignored = 0;
        // Its count and status are not used.
        session->MiniFlashDB_EnumerateDataEntries(ignored);
        result.iat = ReadBack(*session, kIat);
        result.baro = ReadBack(*session, kBaro);
        result.moduleRecord = ReadRecord(*session, kModuleConfigurationEntry);
    }
    // Cancelling the dialog counts as success.
    return !result.saveRequested || result.saved;
}

std::vector<PString> BreakoutChoiceLines(const BreakoutDialogState& state) {
    auto text = [](const SensorChoice& c) {
        // An out-of-range selection, for example -1 with stored part 0x1A, shows "Unknown part
        // 0x0000001A".
        if (c.selection >= 0 && static_cast<size_t>(c.selection) < c.items.size()) return c.items[c.selection];
        return PString::Printf(Tr("Unknown part 0x%08X"), c.storedPartId);
    };
    return {PString::Printf(Tr("IAT Sensor: %s"), text(state.iat)),
            PString::Printf(Tr("Baro Sensor: %s"), text(state.baro))};
}
