// Read Port Voltages: the operation under the busy cursor, with the
// application's sinks on its session, on the device the GUI was started with.
#include <wx/utils.h>

#include "app/gui/gui_sessions.h"
#include "app/gui/kvhwutil_app.h"
#include "app/gui/kvhwutil_frame.h"
#include "app/operations/port_voltages.h"

void KvHwUtilFrame::OnReadPortVoltages(wxCommandEvent&) {
    wxBusyCursor busy;
    KvHwUtilApp* app = GetKvHwUtilApp();
    ReadPortVoltages(MakeGuiSessionFactory(), Output(), app ? app->GetDeviceIdentifier() : PString());
}
