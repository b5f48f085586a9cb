// The factory's entry to the USB transports.
#include "dataports/usb_ports.h"

#include "dataports/open_port.h"
#include "dataports/usb_hid_port.h"
#include "dataports/winusb_port.h"

// OpenNewDataPort creates the port with the flags and opens it with vendor id, product id and
// instance, the argument order of PDataPortQRXUsbHid::OpenPort.
std::unique_ptr<PDataPort> MakeQRXUsbHidDataPort(const QRXUsbHidIdentifier& id, uint32_t flags,
                                                 DataPortOpenError* error) {
    return OpenNewDataPort<PDataPortQRXUsbHid>(flags, error, id.vendorId, id.productId, id.instance);
}

// The interface GUID goes first here, because PDataPortWinUsb::OpenPort takes it before vendor id,
// product id and instance.
std::unique_ptr<PDataPort> MakeWinUsbDataPort(const WinUsbIdentifier& id, uint32_t flags, DataPortOpenError* error) {
    return OpenNewDataPort<PDataPortWinUsb>(flags, error, id.interfaceGuid, id.vendorId, id.productId, id.instance);
}
