// Stands in for the hidraw backend where the build has no hidraw (not Linux,
// or switched off).
#include "platform/usb/usb_backends.h"

namespace kvusb {

std::unique_ptr<UsbBackend> CreateHidrawBackend(const std::string&, const std::string&) {
    return CreateUnavailableUsbBackend("hidraw", "built without hidraw (not Linux, or KVHW_USB_HIDRAW=OFF)");
}

}  // namespace kvusb
