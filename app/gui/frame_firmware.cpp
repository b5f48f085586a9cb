// Read Firmware Version: the operation under the busy cursor.  Its session
// carries no log sinks; with debugging enabled it also reads the boot
// loader's version.
#include <wx/utils.h>

#include "app/gui/gui_sessions.h"
#include "app/gui/kvhwutil_app.h"
#include "app/gui/kvhwutil_frame.h"
#include "app/operations/firmware.h"

void KvHwUtilFrame::OnReadFirmwareVersion(wxCommandEvent&) {
    wxBusyCursor busy;
    ReadFirmwareVersion(MakeQuietGuiSessionFactory(), PString(), Output(), wxGetApp().IsDebuggingEnabled(), nullptr);
}
