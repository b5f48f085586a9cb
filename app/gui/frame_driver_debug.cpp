// Debug > J2534 Driver Debugging: the driver debug options dialog, modal.
#include "app/gui/j2534_driver_debug_dialog.h"
#include "app/gui/kvhwutil_frame.h"

void KvHwUtilFrame::OnJ2534DriverDebugging(wxCommandEvent&) {
    J2534DriverDebugOptionsDialog dialog(this);
    dialog.ShowModal();
}
