// Stands in for the libusb backend when the build has no libusb-1.0.
#include "platform/usb/usb_backends.h"

namespace kvusb {

std::unique_ptr<UsbBackend> CreateLibUsbBackend() {
    return CreateUnavailableUsbBackend("libusb", "built without libusb-1.0 (not found, or KVHW_USB_LIBUSB=OFF)");
}

}  // namespace kvusb
