// The factory's entry to the USB transports ("qrxusbhid://" and "winusb://"):
// the factory only needs to create and open a port from the parsed
// identifier, without knowing the port classes (PDataPortQRXUsbHid in
// usb_hid_port.h, PDataPortWinUsb in winusb_port.h).
#pragma once

#include <cstdint>
#include <memory>

#include "dataports/dataport.h"
#include "dataports/dataport_identifier.h"

// Creates the port with the creation flags and opens it with the identifier's
// fields (vendor id, product id, instance; for WinUSB also the interface
// GUID).  Null when the open failed; the port has traced why.
std::unique_ptr<PDataPort> MakeQRXUsbHidDataPort(const QRXUsbHidIdentifier& id, uint32_t flags,
                                                 DataPortOpenError* error = nullptr);
std::unique_ptr<PDataPort> MakeWinUsbDataPort(const WinUsbIdentifier& id, uint32_t flags,
                                              DataPortOpenError* error = nullptr);
