// The diagnostics switch and the stored reports through MiniFlashDB.
#include "sensors/diagnostics_database.h"

#include "app/operations/translate.h"
#include "device/miniflashdb_walk.h"
#include "device/qrxj2534.h"
#include "sensors/sensor_records.h"
#include "wire/sensor_module_constants.h"

using namespace kvsensor;

namespace {

struct SwitchRecordName {
    uint32_t entry;
    const char* readFailure;
};
// The IAT record first: it is read and written before the baro record.
constexpr SwitchRecordName kSwitchRecords[] = {
    {SensorConfigurationEntry(kSensorNumberIat), "Failed to read IAT diagnostics enabled state!"},
    {SensorConfigurationEntry(kSensorNumberBaro), "Failed to read baro diagnostics enabled state!"},
};

// Shows the busy indicator for the life of the object.
class BusyScope {
public:
    // The indicator is turned on only when a callable is set, so an empty BusyIndicatorFn makes
    // the scope do nothing at either end.
    explicit BusyScope(const BusyIndicatorFn& busy) : m_Busy(busy) {
        if (m_Busy) m_Busy(true);
    }
    ~BusyScope() {
        if (m_Busy) m_Busy(false);
    }
    // Copying is deleted so that one scope never sends false twice.
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    // This is held by reference, so the function object must outlive the scope; OpenDevice passes
    // the member m_Busy, which lives as long as the database object.
    const BusyIndicatorFn& m_Busy;
};

}  // namespace

PindralDiagnosticsDatabase::PindralDiagnosticsDatabase(QRXJ2534Class& session, OutputSink& output, Prompter& prompts)
    : m_Session(session), m_Output(output), m_Prompts(prompts) {}

PindralDiagnosticsDatabase::~PindralDiagnosticsDatabase() {
    // Letting the session go drops the link but tells the device nothing.
    if (m_OpenedDevice) m_Session.PassThruClose(m_DeviceId);
}

void PindralDiagnosticsDatabase::ErrorBox(const PString& message) {
    m_Prompts.ShowMessage(message, Tr("Error"), PromptIcon::Error);
}

bool PindralDiagnosticsDatabase::OpenDevice(const PString& device) {
    // The indicator stays on for the whole call, early return included, and goes off when busy is
    // destroyed.
    BusyScope busy(m_Busy);
    if (m_Session.IsDeviceOpen()) {
        // A session opened elsewhere is not this object's to close, so clearing the flag keeps the
        // destructor from calling PassThruClose on it.
        m_OpenedDevice = false;
        return true;
    }
    uint32_t deviceId = 0;
    // On failure, m_DeviceId and m_OpenedDevice keep their earlier values and the caller gets
    // false.
    if (m_Session.PassThruOpen(device, &deviceId, 0, 0) != j2534::STATUS_NOERROR) return false;
    m_DeviceId = deviceId;
    m_OpenedDevice = true;
    return true;
}

bool PindralDiagnosticsDatabase::LoadDatabase(uint32_t databaseId, uint32_t databaseSignature) {
    // When initialisation fails, the previous database pair and entry count are left as they were.
    if (!m_Session.MiniFlashDB_Initialize(databaseId, databaseSignature)) {
        m_Session.LogMessage("Diagnostics database failed to load!");
        return false;
    }
    m_Session.LogMessage("Diagnostics database loaded.");
    // The pair is stored before enumeration, so WriteEntry's compaction retry targets this
    // database even when enumeration then fails.
    m_DatabaseId = databaseId;
    m_DatabaseSignature = databaseSignature;
    // The count is reset first so that a failed enumeration leaves 0 rather than the count of the
    // database loaded before.
    m_EntryCount = 0;
    uint32_t count = 0;
    if (!m_Session.MiniFlashDB_EnumerateDataEntries(count)) {
        m_Session.LogMessage("Failed to enumerate database entries!");
        return false;
    }
    m_EntryCount = count;
    m_Session.LogMessage("Enumerated %u database entries.", count);
    return true;
}

void PindralDiagnosticsDatabase::LogEntryFields(uint8_t flags, uint16_t checksum, const PByteArray& data) {
    // Skips the hex formatting of the data when the session is not logging.
    if (!m_Session.IsLogging()) return;
    m_Session.LogMessage("----Flags: 0x%02X", flags);
    m_Session.LogMessage("----Checksum: 0x%04X", checksum);
    m_Session.LogMessage("----Data: %s", HexBytesText(data.Data(), data.Count()));
}

bool PindralDiagnosticsDatabase::ReadEntry(uint32_t entryIdentifier, uint8_t& flags, uint16_t& checksum,
                                           PByteArray& data) {
    const bool ok = m_Session.MiniFlashDB_GetDataEntry(entryIdentifier, flags, checksum, data);
    m_Session.LogMessage("Reading Database Entry %08X: %s", entryIdentifier, ok ? "success" : "failure");
    // The fields are logged only on success, since a failed read may leave them unset.
    if (ok) LogEntryFields(flags, checksum, data);
    return ok;
}

bool PindralDiagnosticsDatabase::WriteEntry(uint32_t entryIdentifier, uint8_t flags, uint16_t checksum,
                                            const PByteArray& data) {
    MiniFlashDBEntry entry;
    entry.EntryIdentifier = entryIdentifier;
    entry.Flags = flags;
    entry.Checksum = checksum;
    entry.Data = data;
    // The compaction retry reinitialises with the remembered pair, so LoadDatabase must have run
    // for the database being written.
    const MiniFlashDBWriteResult result =
        MiniFlashDBWriteEntryWithVacuum(m_Session, m_DatabaseId, m_DatabaseSignature, entry);
    // A failed reinitialisation is told to the user in the output window; whether the write still
    // counts as done is left to MiniFlashDBWriteSucceeded.
    if (result == MiniFlashDBWriteResult::ReinitializeFailed)
        m_Output.AppendOutput(Tr("Failed to reinitialize configuration after vacuum!"));
    const bool ok = MiniFlashDBWriteSucceeded(result);
    m_Session.LogMessage("Writing Database Entry %08X: %s", entryIdentifier, ok ? "success" : "failure");
    // The fields are logged on both outcomes, since they are the ones that were sent.
    LogEntryFields(flags, checksum, data);
    return ok;
}

bool PindralDiagnosticsDatabase::ReadDiagnosticsEnabled(bool& enabled, DiagnosticsSwitchReading* reading) {
    // The reading is cleared first, so the early return below reports neither record as read.
    if (reading) *reading = DiagnosticsSwitchReading{};
    if (!LoadDatabase(kConfigurationDatabase, kConfigurationSignature)) {
        ErrorBox(Tr("Could not open Pindral database!"));
        enabled = false;
        return false;
    }
    bool bits[2] = {false, false};
    bool read[2] = {false, false};
    // The two passes follow kSwitchRecords: index 0 is the IAT record and index 1 is the baro
    // record.
    for (size_t i = 0; i < 2; ++i) {
        uint8_t flags = 0;
        uint16_t checksum = 0;
        PByteArray data;
        const DiagnosticsSwitch state = ReadEntry(kSwitchRecords[i].entry, flags, checksum, data)
                                            ? ReadDiagnosticsSwitch(data.Data(), data.Count())
                                            : DiagnosticsSwitch::kUnreadable;
        // A failed read or a too-short record is shown and skipped, leaving its bit false so that
        // it counts as off.
        if (state == DiagnosticsSwitch::kUnreadable) {
            ErrorBox(Tr(kSwitchRecords[i].readFailure));
            continue;
        }
        read[i] = true;
        // A record of another version reaches this point as kNotVersion1, so it counts as read but
        // off.
        bits[i] = state == DiagnosticsSwitch::kOn;
    }
    if (reading) *reading = DiagnosticsSwitchReading{read[0], read[1]};
    // Either record being on turns the switch on: IAT off and baro on gives true. The call returns
    // true even when neither record could be read.
    enabled = bits[0] || bits[1];
    return true;
}

bool PindralDiagnosticsDatabase::ReadSwitchRecord(uint32_t entryIdentifier, uint8_t& flags, uint16_t& checksum,
                                                  PByteArray& data) {
    if (!ReadEntry(entryIdentifier, flags, checksum, data)) return false;
    const DiagnosticsSwitch state = ReadDiagnosticsSwitch(data.Data(), data.Count());
    // Both kNotVersion1 and kUnreadable are refused, so the later SetDiagnosticsSwitch call always
    // finds a version-1 record with the switch byte.
    return state == DiagnosticsSwitch::kOn || state == DiagnosticsSwitch::kOff;
}

bool PindralDiagnosticsDatabase::WriteDiagnosticsEnabled(bool enabled) {
    if (!LoadDatabase(kConfigurationDatabase, kConfigurationSignature)) {
        ErrorBox(Tr("Could not open product configuration database!"));
        return false;
    }
    // IAT is written before baro, and any failure stops the loop, so the IAT record may already
    // hold the new state when the baro step fails.
    for (const SwitchRecordName& record : kSwitchRecords) {
        uint8_t flags = 0;
        uint16_t checksum = 0;
        PByteArray data;
        if (!ReadSwitchRecord(record.entry, flags, checksum, data)) return false;
        // The result is not checked because ReadSwitchRecord has already accepted only records
        // read as kOn or kOff.
        SetDiagnosticsSwitch(data.vec(), enabled);
        if (!WriteEntry(record.entry, flags, checksum, data)) return false;
    }
    return true;
}

std::vector<DiagnosticReport> PindralDiagnosticsDatabase::ReadDiagnosticReports(bool* complete) {
    std::vector<DiagnosticReport> reports;
    if (!LoadDatabase(kDiagnosticsDatabase, kDiagnosticsSignature)) {
        // A module without a diagnostics database has stored nothing; one
        // that did not answer may have.
        if (complete) *complete = m_Session.GetMiniFlashDBOutcome().DeviceAnswered();
        return reports;
    }
    // Bounded by the count and the walk's ceilings, whatever the device says.
    MiniFlashDBWalk walk = MiniFlashDBReadEntries(m_Session, m_EntryCount, m_WalkLimits);
    reports.reserve(walk.entries.size());
    for (const MiniFlashDBEntry& entry : walk.entries) {
        // Rebuilds the identifier-first raw form, so the decoder reads the report number from the
        // first four bytes and the entry data after them.
        const std::vector<uint8_t> raw =
            RawDiagnosticReport(entry.EntryIdentifier, entry.Data.Data(), entry.Data.Count());
        reports.push_back(DecodeDiagnosticReport(raw.data(), raw.size()));
    }
    // Completeness is decided by the walk alone, even when every entry it returned was decoded.
    if (complete) *complete = walk.Complete();
    return reports;
}

bool PindralDiagnosticsDatabase::ClearDiagnosticReports() {
    // Formats without calling LoadDatabase, so m_EntryCount and the remembered pair still describe
    // the database loaded last.
    return m_Session.MiniFlashDB_Format(kDiagnosticsDatabase, kDiagnosticsSignature);
}
