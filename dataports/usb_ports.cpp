// The factory's entry to the USB transports.
#include "dataports/usb_ports.h"

#include "dataports/usb_hid_port.h"
#include "dataports/winusb_port.h"

std::unique_ptr<PDataPort> MakeQRXUsbHidDataPort(const QRXUsbHidIdentifier& id, uint32_t flags) {
    auto port = std::make_unique<PDataPortQRXUsbHid>(flags);
    if (!port->OpenPort(id.vendorId, id.productId, id.instance)) return nullptr;
    return port;
}

std::unique_ptr<PDataPort> MakeWinUsbDataPort(const WinUsbIdentifier& id, uint32_t flags) {
    auto port = std::make_unique<PDataPortWinUsb>(flags);
    if (!port->OpenPort(id.interfaceGuid, id.vendorId, id.productId, id.instance)) return nullptr;
    return port;
}
