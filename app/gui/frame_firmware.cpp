// The Firmware page's firmware commands.  Read Firmware Version: the
// operation under the busy cursor; its session carries no log sinks, and
// with debugging enabled it also reads the boot loader's version.  Flash
// Firmware: the file dialog, then the operation with a progress dialog that
// pulses until the reflash has a measure and whose Cancel stops it.
#include <wx/filedlg.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include <memory>

#include "app/gui/gui_sessions.h"
#include "app/gui/kvhwutil_app.h"
#include "app/gui/kvhwutil_frame.h"
#include "app/gui/wx_text.h"
#include "app/operations/firmware.h"

void KvHwUtilFrame::OnReadFirmwareVersion(wxCommandEvent&) {
    wxBusyCursor busy;
    KvHwUtilApp* app = GetKvHwUtilApp();
    ReadFirmwareVersion(MakeQuietGuiSessionFactory(), app ? app->GetDeviceIdentifier() : PString(), Output(),
                        app && app->IsDebuggingEnabled(), nullptr);
}

namespace {

constexpr int kProgressRange = 10000;
// Below this percentage the dialog pulses: the first steps (finding the
// device, the search) have no measure of their own.
constexpr double kPulseBelowPercent = 0.1;

}  // namespace

bool ReflashProgressCallback(double fraction, void* context) {
    auto* dialog = static_cast<wxProgressDialog*>(context);
    const bool keepGoing = fraction * 100.0 < kPulseBelowPercent
                               ? dialog->Pulse(wxEmptyString)
                               : dialog->Update(static_cast<int>(fraction * kProgressRange), wxEmptyString);
    // Keeps the window painted and the dialog's Cancel button alive while
    // the reflash holds the GUI thread.
    while (wxTheApp && wxTheApp->Pending()) wxTheApp->Dispatch();
    return keepGoing;
}

void KvHwUtilFrame::OnFlashFirmware(wxCommandEvent&) {
    wxBusyCursor busy;
    wxFileDialog chooser(this, _("Open Korvane Firmware File"), wxEmptyString, wxEmptyString,
                         _("Korvane Firmware Files (*.ehx)|*.ehx|All Files (*.*)|*.*||"), wxFD_OPEN);
    if (chooser.ShowModal() != wxID_OK) return;
    wxString path = chooser.GetPath();
    // As in Save Techlog: answered by a modal-dialog hook, GTK's chooser
    // knows no path, and the one set on the dialog is the answer.
    if (path.empty()) path = chooser.wxFileDialogBase::GetPath();
    if (path.empty()) return;

    std::unique_ptr<wxProgressDialog> dialog;
    const auto showProgress = [&](bool shown) {
        if (shown) {
            dialog = std::make_unique<wxProgressDialog>(_("Reflashing Firmware"), path, kProgressRange, this,
                                                        wxPD_CAN_ABORT | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME |
                                                            wxPD_ESTIMATED_TIME | wxPD_SMOOTH | wxPD_REMAINING_TIME);
        } else if (dialog) {
            dialog->Hide();
        }
    };
    const ProgressFn progress = [&](double fraction) {
        return !dialog || ReflashProgressCallback(fraction, dialog.get());
    };
    const KvHwUtilApp* app = GetKvHwUtilApp();
    FlashFirmware(MakeGuiSessionFactory(), app ? app->GetDeviceIdentifier() : PString(), FromWx(path), Output(),
                  Prompts(), progress, app ? app->SerialPorts() : MachineSerialPorts(), showProgress);
}
