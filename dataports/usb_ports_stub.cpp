// Placeholder USB transports for a build without a USB backend: the
// identifiers are recognised, and opening them says why it cannot work.
#include "dataports/usb_ports.h"

std::unique_ptr<PDataPort> MakeQRXUsbHidDataPort(const QRXUsbHidIdentifier& id, uint32_t) {
    DataPortTrace("PDataPortQRXUsbHid::OpenPort() VendorId = 0x%04X ProductId = 0x%04X Instance = %u: "
                  "USB HID transport not available in this build.\n",
                  id.vendorId, id.productId, id.instance);
    return nullptr;
}

std::unique_ptr<PDataPort> MakeWinUsbDataPort(const WinUsbIdentifier& id, uint32_t) {
    DataPortTrace("PDataPortWinUsb::OpenPort() %s: WinUSB transport not available in this build.\n",
                  FormatWinUsbIdentifier(id));
    return nullptr;
}
