// Read Port Voltages: the operation under the busy cursor, with the
// application's sinks on its session.
#include <wx/utils.h>

#include "app/gui/gui_sessions.h"
#include "app/gui/kvhwutil_frame.h"
#include "app/operations/port_voltages.h"

void KvHwUtilFrame::OnReadPortVoltages(wxCommandEvent&) {
    wxBusyCursor busy;
    ReadPortVoltages(MakeGuiSessionFactory(), Output());
}
