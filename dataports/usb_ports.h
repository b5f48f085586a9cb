// The factory's entry to the USB transports ("qrxusbhid://" and "winusb://").
// The USB port classes live with their backends; the factory only needs to
// create and open one from the parsed identifier.  A build without a USB
// backend links dataports/usb_ports_stub.cpp, whose ports trace that the
// transport is "not available in this build" and fail to open.
#pragma once

#include <cstdint>
#include <memory>

#include "dataports/dataport.h"
#include "dataports/dataport_identifier.h"

// Creates the port with the creation flags and opens it with the identifier's
// fields (vendor id, product id, instance; for WinUSB also the interface
// GUID).  Null when the open failed; the port has traced why.
std::unique_ptr<PDataPort> MakeQRXUsbHidDataPort(const QRXUsbHidIdentifier& id, uint32_t flags);
std::unique_ptr<PDataPort> MakeWinUsbDataPort(const WinUsbIdentifier& id, uint32_t flags);
