// Constructors of the individual backends, for the registry and for tests
// that want one backend on its own.  Platform-only extras live here so that
// usb_backend.h stays the one contract the data ports read.
#pragma once

#include <memory>
#include <string>

#include "platform/usb/usb_backend.h"

namespace kvusb {

// Bulk devices through libusb-1.0.  Without libusb in the build: a stub.
std::unique_ptr<UsbBackend> CreateLibUsbBackend();

// HID devices through /dev/hidraw*, found under sysRoot/class/hidraw.  The
// roots can be moved for tests.  Outside Linux: a stub.
std::unique_ptr<UsbBackend> CreateHidrawBackend(const std::string& sysRoot = "/sys",
                                                const std::string& devRoot = "/dev");

// A stand-in for a backend left out of the build: every hook answers
// USB_ERR_NOT_AVAILABLE and UnavailableReason() is
// "<name> backend: not available in this build (<detail>)".
std::unique_ptr<UsbBackend> CreateUnavailableUsbBackend(const std::string& name, const std::string& detail);

}  // namespace kvusb
