// Report lengths and top-level usage from a HID report descriptor, as the
// Windows HID parser reports them in its capabilities (report lengths count
// the report-id byte, the longest report of each kind wins).
//
// The descriptor comes from the device (through sysfs): it is outside input
// and is parsed with every length checked; fuzz/fuzz_hid_report_descriptor.cpp
// covers it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/usb/usb_backend.h"

namespace kvusb {

// Fills caps; false when the descriptor is malformed (an item running past
// the end, a Pop without Push, nesting beyond a sane depth).  caps holds what
// was parsed up to the fault either way.
bool ParseHidReportDescriptor(const uint8_t* data, size_t length, UsbHidCaps& caps);

}  // namespace kvusb
