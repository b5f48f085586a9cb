// Driver pre-installation: nothing to install outside Windows, where the USB
// bulk interface needs no driver of ours (access comes from the udev rule).
#include "dataports/winusb_preinstall.h"

bool PreinstallWinUsbSupport(const PStringArray&, const PString&, const PString&) { return true; }
