// The Debug menu's techlog commands: Enable Debugging, Clear Debug Info and
// Save Techlog, and the application's side of the debug info buffer they
// drive.  Saving goes through the operations layer, as `kvhw --techlog` does.
#include <wx/filedlg.h>
#include <wx/filefn.h>

#include "app/gui/kvhwutil_app.h"
#include "app/gui/kvhwutil_frame.h"
#include "app/gui/wx_text.h"
#include "app/operations/techlog.h"
#include "app/operations/techlog_capture.h"
#include "app/operations/translate.h"
#include "app/operations/version.h"

void KvHwUtilApp::SetDebuggingEnabled(bool enabled) { SetTechlogCaptureEnabled(m_DebugInfo, enabled); }

void KvHwUtilFrame::OnEnableDebugging(wxCommandEvent&) {
    KvHwUtilApp* app = GetKvHwUtilApp();
    if (!app) return;
    if (app->IsDebuggingEnabled()) {
        // Written before the switch, so the capture ends with this line.
        AppendOutput(_(kDebuggingDisabledMessage));
        app->SetDebuggingEnabled(false);
    } else {
        app->SetDebuggingEnabled(true);
        app->AppendDebugInfo(VersionLine(), true);
        AppendOutput(_(kDebuggingEnabledMessage));
    }
}

void KvHwUtilFrame::OnClearDebugInfo(wxCommandEvent&) {
    KvHwUtilApp* app = GetKvHwUtilApp();
    if (!app) return;
    app->ClearDebugInfo();
    app->AppendDebugInfo(VersionLine(), true);
    AppendOutput(_(kDebugInfoClearedMessage));
}

void KvHwUtilFrame::OnSaveTechlog(wxCommandEvent&) {
    KvHwUtilApp* app = GetKvHwUtilApp();
    if (!app) return;
    wxFileDialog dialog(this, _(kSaveTechlogTitle), wxEmptyString, wxEmptyString, _(kTechlogWildcard),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    wxString chosen = dialog.GetPath();
    // GTK's chooser reports nothing when the dialog was answered without
    // being shown (a modal-dialog hook, as in the tests); the path set on
    // the dialog is the answer then.
    if (chosen.empty()) chosen = dialog.wxFileDialogBase::GetPath();
    if (chosen.empty()) return;
    const PString typed = FromWx(chosen);
    const PString path = TechlogPathWithExtension(typed);
    // The dialog asked about replacing the name as typed; the one with the
    // extension added is asked about here.
    if (path != typed && wxFileExists(ToWx(path)) &&
        !Prompts().AskYesNo(PString::Printf(Tr(kTechlogReplaceQuestionFormat), path), Tr(kSaveTechlogTitle),
                            PromptIcon::Question))
        return;
    // Into the capture only: the last line of the saved file.
    app->AppendDebugInfo(PString::Printf(kSavingTechlogFormat, path), true);
    const PNarrowString data = app->GetDebugInfo();
    const PFileStatus status =
        SaveTechlog(path, reinterpret_cast<const uint8_t*>(data.c_str()), data.Length());
    // Either way the user learns where the techlog went, or that it did not:
    // a techlog that was not written must not look as if it had been.
    if (status != PFILE_OK)
        AppendOutput(wxString::Format(_(kSaveTechlogFailedFormat), ToWx(path), ToWx(DescribeTechlogStatus(status))));
    else
        AppendOutput(wxString::Format(_(kTechlogSavedFormat), ToWx(path)));
}
