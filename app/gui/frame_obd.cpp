// Dump OBD-II Info: the operation under the busy cursor.
#include <wx/utils.h>

#include "app/gui/gui_sessions.h"
#include "app/gui/kvhwutil_app.h"
#include "app/gui/kvhwutil_frame.h"
#include "app/operations/obd_dump.h"

void KvHwUtilFrame::OnDumpObdInfo(wxCommandEvent&) {
    wxBusyCursor busy;
    KvHwUtilApp* app = GetKvHwUtilApp();
    DumpObdInfo(MakeGuiSessionFactory(), Output(), app ? app->GetDeviceIdentifier() : PString());
}
