// libFuzzer harness for the HID report descriptor walk: descriptors come from
// whatever device is plugged in (read through sysfs), so any byte string must
// parse without reading past its end or producing lengths that wrap.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/usb/hid_report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a one-byte over-read trips AddressSanitizer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    kvusb::UsbHidCaps caps;
    const bool ok = kvusb::ParseHidReportDescriptor(copy.get(), size, caps);
    // Parsing depends on nothing but the bytes.
    kvusb::UsbHidCaps again;
    if (kvusb::ParseHidReportDescriptor(copy.get(), size, again) != ok ||
        again.inputReportLength != caps.inputReportLength || again.outputReportLength != caps.outputReportLength)
        __builtin_trap();
    return 0;
}
