// Diagnostics: open the sensor module and work with its analog sensor
// diagnostics (the switch, the stored reports) until the dialog is closed.
// The GUI's dialog and `kvhw sensors diag` call the same steps.
#pragma once

#include <optional>
#include <vector>

#include "app/operations/output_sink.h"
#include "app/operations/session_factory.h"
#include "foundation/pstring.h"
#include "sensors/diagnostics_database.h"

class DiagnosticsDialogFrontEnd {
public:
    virtual ~DiagnosticsDialogFrontEnd() = default;
    // Around the device open only (the GUI's busy cursor).
    virtual void SetBusy(bool busy) { (void)busy; }
    // The dialog, working through `database` until the user closes it.
    virtual void RunDialog(PindralDiagnosticsDatabase& database) = 0;
};

// Opens the module (device: a J2534 identifier, empty for the first
// discoverable device) and runs the dialog; the device is closed again
// afterwards.  False, with "Could not connect to Pindral device!" in the
// output and an error box, when it cannot be opened.
bool RunSensorDiagnostics(const SessionFactory& sessions, OutputSink& output, Prompter& prompts,
                          DiagnosticsDialogFrontEnd& frontEnd, const PString& device = PString());

// The check box: writes the new state (its result aside: what counts is what
// the module holds afterwards), then reads the switch back.  The state to
// show, or nothing when the switch could not be read.
std::optional<bool> ChangeDiagnosticsSwitch(PindralDiagnosticsDatabase& database, bool enabled,
                                            DiagnosticsSwitchReading* reading = nullptr);

// "Analog sensor diagnostics: enabled" (or "disabled").
PString DiagnosticsSwitchLine(bool enabled);

// The Read button.  When not every report could be read the output says so.
struct DiagnosticReportListing {
    std::vector<DiagnosticReport> reports;
    std::vector<PString> lines;  // what the list shows
    bool complete = true;
};
DiagnosticReportListing ListDiagnosticReports(PindralDiagnosticsDatabase& database, OutputSink& output);

// The Clear button: "Diagnostic reports cleared." or "Failed to clear
// diagnostic reports!".
bool ClearStoredDiagnosticReports(PindralDiagnosticsDatabase& database, OutputSink& output);
