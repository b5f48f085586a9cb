// The Diagnostics flow and the steps of its dialog.
#include "app/operations/sensor_diagnostics.h"

#include <memory>

#include "app/operations/translate.h"
#include "device/qrxj2534.h"

// The database exists only inside this block, and RunDialog gets it only after a successful open;
// any failure, a missing factory or session included, yields the same line and error box.
bool RunSensorDiagnostics(const SessionFactory& sessions, OutputSink& output, Prompter& prompts,
                          DiagnosticsDialogFrontEnd& frontEnd, const PString& device) {
    std::unique_ptr<QRXJ2534Class> session = sessions ? sessions() : nullptr;
    bool opened = false;
    if (session) {
        PindralDiagnosticsDatabase database(*session, output, prompts);
        // The busy indicator is forwarded to the front end while the database works.
        database.SetBusyIndicator([&frontEnd](bool busy) { frontEnd.SetBusy(busy); });
        opened = database.OpenDevice(device);
        if (opened) frontEnd.RunDialog(database);
    }
    if (opened) return true;
    const PString message = Tr("Could not connect to Pindral device!");
    output.AppendOutput(message);
    prompts.ShowMessage(message, Tr("Error"), PromptIcon::Error);
    return false;
}

std::optional<bool> ChangeDiagnosticsSwitch(PindralDiagnosticsDatabase& database, bool enabled,
                                            DiagnosticsSwitchReading* reading) {
    // The write's outcome is not checked: the value read back decides, nullopt when the read
    // fails, otherwise what the module reports, which can differ from enabled.
    database.WriteDiagnosticsEnabled(enabled);
    bool shown = false;
    if (!database.ReadDiagnosticsEnabled(shown, reading)) return std::nullopt;
    return shown;
}

PString DiagnosticsSwitchLine(bool enabled) {
    return PString::Printf(Tr("Analog sensor diagnostics: %s"), enabled ? Tr("enabled") : Tr("disabled"));
}

DiagnosticReportListing ListDiagnosticReports(PindralDiagnosticsDatabase& database, OutputSink& output) {
    DiagnosticReportListing listing;
    listing.reports = database.ReadDiagnosticReports(&listing.complete);
    // Lines are built from whatever was read, even when the listing stopped early; only then is
    // the warning written.
    listing.lines = DiagnosticReportLines(listing.reports);
    if (!listing.complete) output.AppendOutput(Tr("Could not read all diagnostic reports!"));
    return listing;
}

bool ClearStoredDiagnosticReports(PindralDiagnosticsDatabase& database, OutputSink& output) {
    const bool cleared = database.ClearDiagnosticReports();
    // One line is written either way.
    output.AppendOutput(cleared ? Tr("Diagnostic reports cleared.") : Tr("Failed to clear diagnostic reports!"));
    return cleared;
}
