// Making the generic USB driver available for the maker's bulk devices before
// they are searched for.  Only older Windows versions needed a step here; on
// this system the counterpart is the udev rule that `kvhw install-udev-rules`
// installs (resources/70-korvane-usb.rules).
#pragma once

#include "foundation/parray.h"
#include "foundation/pstring.h"

// True when nothing needed doing or the installation succeeded; off Windows
// there is never anything to do.
bool PreinstallWinUsbSupport(const PStringArray& hardwareIds, const PString& registryKey, const PString& registryValue);
