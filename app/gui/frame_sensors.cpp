// The Pindral page's commands: Configure Sensors and Diagnostics.  Each
// opens the sensor module through app/operations/ and shows its dialog
// modally in between; the busy cursor is up only while the module is opened.
#include <memory>

#include <wx/utils.h>

#include "app/gui/gui_sessions.h"
#include "app/gui/kvhwutil_frame.h"
#include "app/gui/pindral_breakout_config_dialog.h"
#include "app/gui/pindral_diagnostics_dialog.h"
#include "app/operations/sensor_configuration.h"
#include "app/operations/sensor_diagnostics.h"

namespace {

// The busy cursor between SetBusy(true) and SetBusy(false).
class BusyCursorWhileOpening {
public:
    // Creating the wxBusyCursor shows the busy cursor, and resetting the pointer destroys it and
    // restores the previous one. Both front ends share this helper, so the operation controls the
    // cursor only through SetBusy.
    void SetBusy(bool busy) {
        if (busy)
            m_Cursor = std::make_unique<wxBusyCursor>();
        else
            m_Cursor.reset();
    }

private:
    std::unique_ptr<wxBusyCursor> m_Cursor;
};

// The front end that ConfigureSensorModule calls back. SetBusy toggles the cursor around opening
// the module, and RunDialog edits the state the operation read.
class BreakoutDialogRunner : public BreakoutDialogFrontEnd {
public:
    explicit BreakoutDialogRunner(wxWindow* parent) : m_Parent(parent) {}
    void SetBusy(bool busy) override { m_Busy.SetBusy(busy); }
    bool RunDialog(BreakoutDialogState& state) override {
        PindralBreakoutConfigDialog dialog(m_Parent);
        dialog.ShowState(state);
        // Only a close with Save copies the edits back and returns true, so Cancel leaves state
        // exactly as the operation passed it in.
        if (dialog.ShowModal() != wxID_SAVE) return false;
        dialog.ReadState(state);
        return true;
    }

private:
    wxWindow* m_Parent;
    BusyCursorWhileOpening m_Busy;
};

// The front end for diagnostics. It also hands the dialog the frame's output sink, so the dialog
// can write to the output window.
class DiagnosticsDialogRunner : public DiagnosticsDialogFrontEnd {
public:
    DiagnosticsDialogRunner(wxWindow* parent, OutputSink& output) : m_Parent(parent), m_Output(output) {}
    void SetBusy(bool busy) override { m_Busy.SetBusy(busy); }
    void RunDialog(PindralDiagnosticsDatabase& database) override {
        PindralDiagnosticsDlg dialog(m_Parent);
        // The database is passed by pointer. It outlives the dialog because ShowModal returns
        // before this method does.
        dialog.SetDatabase(&database, &m_Output);
        dialog.ShowSwitch();
        dialog.ShowModal();
    }

private:
    wxWindow* m_Parent;
    OutputSink& m_Output;
    BusyCursorWhileOpening m_Busy;
};

}  // namespace

void KvHwUtilFrame::OnConfigureSensors(wxCommandEvent&) {
    // The runner lives on the stack for the whole operation. A busy cursor still up when the
    // handler returns is removed with it.
    BreakoutDialogRunner dialog(this);
    ConfigureSensorModule(MakeGuiSessionFactory(), Output(), Prompts(), dialog);
}

void KvHwUtilFrame::OnDiagnostics(wxCommandEvent&) {
    DiagnosticsDialogRunner dialog(this, Output());
    RunSensorDiagnostics(MakeGuiSessionFactory(), Output(), Prompts(), dialog);
}
