// Placeholders for the Firmware page's commands until they are built: each
// names itself in the output window.  Replace this file with the real
// handlers (the declarations in kvhwutil_frame.h stay).
#include "app/gui/kvhwutil_frame.h"

void KvHwUtilFrame::OnFlashFirmware(wxCommandEvent&) { ReportNotAvailable(_("Flash Firmware")); }
