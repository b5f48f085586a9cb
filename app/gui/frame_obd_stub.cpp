// Placeholder for Dump OBD-II Info until it is built.  Replace this file with
// the real handler (the declaration in kvhwutil_frame.h stays).
#include "app/gui/kvhwutil_frame.h"

void KvHwUtilFrame::OnDumpObdInfo(wxCommandEvent&) { ReportNotAvailable(_("Dump OBD-II Info")); }
