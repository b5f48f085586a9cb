// Stands in for the libusb backend when the build has no libusb-1.0.
#include "platform/usb/usb_backends.h"

namespace kvusb {

std::unique_ptr<UsbBackend> CreateLibUsbBackend() {
    return CreateUnavailableUsbBackend("libusb", "libusb-1.0 was not found when it was configured");
}

}  // namespace kvusb
