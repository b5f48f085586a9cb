// PindralDiagnosticsDatabase: the sensor module's analog sensor diagnostics
// through its on-device databases.  The switch lives in bit 7 of byte 9 of
// the IAT and baro configuration records (database 1); every stored report
// is an entry of database 2.
//
// Progress goes to the device session's log; what the user must see goes to
// the output window and, for the errors the dialog raises, to message boxes.
// Everything is synchronous on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/operations/output_sink.h"
#include "device/miniflashdb_walk.h"
#include "foundation/parray.h"
#include "foundation/pstring.h"
#include "sensors/diagnostic_report.h"

class QRXJ2534Class;

// Shown while the device is being opened (the GUI's busy cursor).
using BusyIndicatorFn = std::function<void(bool busy)>;

// Which of the two switch records could be read, when the state was read.
struct DiagnosticsSwitchReading {
    bool iatRead = false;
    bool baroRead = false;
};

class PindralDiagnosticsDatabase {
public:
    // session is not owned; output and prompts stand for the main window.
    PindralDiagnosticsDatabase(QRXJ2534Class& session, OutputSink& output, Prompter& prompts);
    // Closes the device with PassThruClose when OpenDevice opened it.
    ~PindralDiagnosticsDatabase();
    PindralDiagnosticsDatabase(const PindralDiagnosticsDatabase&) = delete;
    PindralDiagnosticsDatabase& operator=(const PindralDiagnosticsDatabase&) = delete;

    void SetBusyIndicator(BusyIndicatorFn busy) { m_Busy = std::move(busy); }
    // The ceilings of the report walk (the MiniFlashDB defaults unless set).
    void SetWalkLimits(const MiniFlashDBWalkLimits& limits) { m_WalkLimits = limits; }

    // Succeeds at once when the session is open already; otherwise opens
    // `device` (empty: the first discoverable device) with PassThruOpen.
    bool OpenDevice(const PString& device = PString());
    // Initialize and enumerate; remembers the pair for WriteEntry's retry.
    bool LoadDatabase(uint32_t databaseId, uint32_t databaseSignature);
    bool ReadEntry(uint32_t entryIdentifier, uint8_t& flags, uint16_t& checksum, PByteArray& data);
    // Writes with one compaction retry on the database loaded last.
    bool WriteEntry(uint32_t entryIdentifier, uint8_t flags, uint16_t checksum, const PByteArray& data);

    // False (and enabled false) only when database 1 cannot be loaded; a
    // switch record that cannot be read is reported in a message box and
    // counts as off.  reading, when given, tells which records were read.
    bool ReadDiagnosticsEnabled(bool& enabled, DiagnosticsSwitchReading* reading = nullptr);
    // Writes the switch into the IAT record, then the baro record; stops at
    // the first record that cannot be read, is not of version 1 or cannot be
    // written.  The result is that of the baro write.
    bool WriteDiagnosticsEnabled(bool enabled);
    // Every stored report in the device's order; empty when database 2
    // cannot be loaded.  *complete, when given, is false when the reports may
    // be more than those returned: the walk ended early or the device did not
    // answer (a module that answered that it has no database 2 has none).
    std::vector<DiagnosticReport> ReadDiagnosticReports(bool* complete = nullptr);
    // Formats database 2: every stored report is erased.
    bool ClearDiagnosticReports();

    bool OpenedDevice() const { return m_OpenedDevice; }
    uint32_t DeviceId() const { return m_DeviceId; }
    QRXJ2534Class& Session() { return m_Session; }

private:
    // A switch record read for rewriting; false when it cannot carry the switch.
    bool ReadSwitchRecord(uint32_t entryIdentifier, uint8_t& flags, uint16_t& checksum, PByteArray& data);
    void LogEntryFields(uint8_t flags, uint16_t checksum, const PByteArray& data);
    void ErrorBox(const PString& message);

    QRXJ2534Class& m_Session;
    OutputSink& m_Output;
    Prompter& m_Prompts;
    BusyIndicatorFn m_Busy;
    MiniFlashDBWalkLimits m_WalkLimits;
    bool m_OpenedDevice = false;
    uint32_t m_DeviceId = 0;
    uint32_t m_DatabaseId = 0;
    uint32_t m_DatabaseSignature = 0;
    uint32_t m_EntryCount = 0;  // from the last load's enumeration
};
