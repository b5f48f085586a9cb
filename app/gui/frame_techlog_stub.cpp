// Placeholders for the Debug menu's techlog commands until they are built.
// The switch only stores the flag (the check mark and AppendDebugInfo follow
// it); the commands name themselves in the output window.  Replace this file
// with the real commands (the declarations in kvhwutil_app.h and
// kvhwutil_frame.h stay).
#include "app/gui/kvhwutil_app.h"
#include "app/gui/kvhwutil_frame.h"

void KvHwUtilApp::SetDebuggingEnabled(bool enabled) {
    PMutexLocker lock(m_DebugInfoLock);
    m_DebuggingEnabled = enabled;
}

void KvHwUtilApp::ClearDebugInfo() {
    PMutexLocker lock(m_DebugInfoLock);
    m_DebugInfo.Clear();
}

PNarrowString KvHwUtilApp::GetDebugInfo() {
    PMutexLocker lock(m_DebugInfoLock);
    return m_DebugInfo;
}

void KvHwUtilFrame::OnEnableDebugging(wxCommandEvent&) { ReportNotAvailable(_("Enable Debugging")); }
void KvHwUtilFrame::OnSaveTechlog(wxCommandEvent&) { ReportNotAvailable(_("Save Techlog")); }
void KvHwUtilFrame::OnClearDebugInfo(wxCommandEvent&) { ReportNotAvailable(_("Clear Debug Info")); }
