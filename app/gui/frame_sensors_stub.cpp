// Placeholders for the Pindral page's commands until they are built.
// Replace this file with the real handlers (the declarations in
// kvhwutil_frame.h stay).
#include "app/gui/kvhwutil_frame.h"

void KvHwUtilFrame::OnConfigureSensors(wxCommandEvent&) { ReportNotAvailable(_("Configure Sensors")); }
void KvHwUtilFrame::OnDiagnostics(wxCommandEvent&) { ReportNotAvailable(_("Diagnostics")); }
