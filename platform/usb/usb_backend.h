// USB access for the HID and bulk data ports: one interface, several backends.
//
// A backend finds devices and opens them; the data ports (dataports/) never
// call the operating system themselves.  Backends in this build:
//   "simbus"  a simulated bus inside the process (platform/usb/simbus), always built;
//   "libusb"  bulk devices through libusb-1.0 (platform/usb/libusb);
//   "hidraw"  HID devices through the kernel's hidraw nodes (platform/usb/hid).
// A backend left out of the build is still listed, as a stub whose every hook
// answers USB_ERR_NOT_AVAILABLE and whose UnavailableReason() says
// "not available in this build", so a search over it fails with a reason
// instead of silently finding nothing.
//
// Conventions for every hook below:
//   * results are UsbStatus codes: USB_OK (0) or a negative error;
//   * time-outs are in milliseconds; 0 means "no limit" for bulk transfers
//     (as in libusb) but "do not wait" for HID reads (as the HID port needs);
//   * a device handle is used by at most two threads at once: one thread
//     reading and one writing.  Enumerate/Open may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvusb {

// Status codes; the numbering follows libusb's so that the names read alike.
enum UsbStatus : int {
    USB_OK = 0,
    USB_ERR_IO = -1,             // transfer or system call failed
    USB_ERR_INVALID_PARAM = -2,  // bad endpoint, null buffer, unknown device key
    USB_ERR_ACCESS = -3,         // no permission (missing udev rule)
    USB_ERR_NO_DEVICE = -4,      // device gone (unplugged, detached from the simulated bus)
    USB_ERR_NOT_FOUND = -5,      // no such device, interface or endpoint
    USB_ERR_BUSY = -6,           // interface claimed by someone else
    USB_ERR_TIMEOUT = -7,        // time-out; *transferred still tells what moved
    USB_ERR_OVERFLOW = -8,       // device sent more than asked for
    USB_ERR_PIPE = -9,           // endpoint stalled
    USB_ERR_CANCELLED = -10,     // ended by a UsbCancelToken
    USB_ERR_NO_MEM = -11,
    USB_ERR_NOT_SUPPORTED = -12,  // this backend does not do that kind of device
    USB_ERR_NOT_AVAILABLE = -13,  // backend compiled out of this build
};

// "USB_ERR_TIMEOUT" etc.; "USB_UNKNOWN_STATUS" for other values.
const char* UsbStatusName(int status);

enum : uint8_t {
    USB_TRANSFER_CONTROL = 0,
    USB_TRANSFER_ISOCHRONOUS = 1,
    USB_TRANSFER_BULK = 2,
    USB_TRANSFER_INTERRUPT = 3,
};
enum : uint8_t { USB_CLASS_HID = 0x03, USB_CLASS_VENDOR_SPECIFIC = 0xFF };
constexpr uint8_t kUsbEndpointDirIn = 0x80;

struct UsbEndpointInfo {
    uint8_t address = 0;       // bit 7 set for IN
    uint8_t transferType = 0;  // USB_TRANSFER_*
    uint16_t maxPacketSize = 0;
    uint8_t interval = 0;
    bool IsIn() const { return (address & kUsbEndpointDirIn) != 0; }
};

struct UsbInterfaceInfo {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    std::vector<UsbEndpointInfo> endpoints;
};

// HID capabilities in the form the HID port checks: report lengths count the
// report-id byte even for devices without numbered reports (a 64-byte report
// has length 65), as the Windows HID parser counts them.
struct UsbHidCaps {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
    uint16_t featureReportLength = 0;
    bool numberedReports = false;  // the descriptor declares report ids
};

struct UsbDeviceInfo {
    std::string backend;      // name of the backend that found the device
    std::string key;          // the backend's own handle for Open (node path, bus-port path, bus id)
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;       // serial number string; empty when the device has none or it could not be read
    std::string busPortPath;  // "bus-port.port..." such as 1-4.2; empty when unknown
    std::vector<UsbInterfaceInfo> interfaces;  // alternate setting 0 of the active configuration
    bool isHid = false;
    UsbHidCaps hid;           // valid when isHid

    // The text that names this device in a "winusb://...DevInst:[...]"
    // identifier: its serial number, or its place on the bus without one.
    std::string InstanceText() const { return serial.empty() ? busPortPath : serial; }
};

// Cancels one blocking transfer from another thread.
//
// Cancel() is sticky until Reset(): a transfer that arms an already cancelled
// token does not start.  That closes the window between a thread deciding to
// start a transfer and the backend actually submitting it.  Reset and Cancel
// must be ordered by the caller (the bulk port does both under its own lock).
class UsbCancelToken {
public:
    void Cancel();
    void Reset();
    bool IsCancelled() const;

    // Backend side.  Arm stores the hook that aborts the transfer in flight
    // and returns false (without storing it) when the token is already
    // cancelled.  The hook runs under the token's lock, so Disarm returns
    // only after a concurrent hook call has finished: the hook may touch the
    // transfer until then and must not call back into the token.
    bool Arm(std::function<void()> hook);
    void Disarm();

private:
    mutable std::mutex m_Lock;
    bool m_Cancelled = false;
    std::function<void()> m_Hook;
};

// An open HID device.  The destructor closes it.
class UsbHidDevice {
public:
    virtual ~UsbHidDevice() = default;
    virtual const UsbHidCaps& Caps() const = 0;

    // Reads one input report.  buffer[0] receives the report id (0 for a
    // device without numbered reports), the report's data follows, so a
    // 64-byte report arrives as 65 bytes.  Blocks until a report arrives or
    // timeoutMs has passed (0: only a report already waiting).  A report
    // longer than length is cut to length.  USB_ERR_TIMEOUT with
    // *received 0 when nothing came; USB_ERR_NO_DEVICE once unplugged.
    virtual int ReadReport(uint8_t* buffer, size_t length, size_t* received, uint32_t timeoutMs) = 0;

    // Sends one output report laid out as ReadReport delivers them (report id
    // first).  Blocks at most timeoutMs (0: no limit) for the device to
    // accept it; *written counts the report-id byte, as Windows does.
    virtual int WriteReport(const uint8_t* report, size_t length, size_t* written, uint32_t timeoutMs) = 0;

    // Discards input reports already buffered by the system or the bus.
    virtual int FlushInput() = 0;
};

// An open bulk device with one claimed interface.  The destructor releases
// the interface and closes the device; no transfer may be running then.
class UsbBulkDevice {
public:
    virtual ~UsbBulkDevice() = default;

    // One bulk IN transfer of up to length bytes.  Returns when the device
    // ends the transfer (short packet or length reached), on time-out
    // (timeoutMs 0: no limit), or when `cancel` (optional) is cancelled.
    // Partial data on time-out or cancel is reported in *transferred.
    virtual int BulkRead(uint8_t endpoint, uint8_t* buffer, size_t length, size_t* transferred,
                         uint32_t timeoutMs, UsbCancelToken* cancel) = 0;

    // One bulk OUT transfer of length bytes; returns once all of them are
    // accepted, on time-out (timeoutMs 0: no limit) or on cancel.
    virtual int BulkWrite(uint8_t endpoint, const uint8_t* data, size_t length, size_t* transferred,
                          uint32_t timeoutMs, UsbCancelToken* cancel) = 0;

    // Clears a stall on the endpoint (what WinUSB's AbortPipe/ResetPipe pair does).
    virtual int ClearHalt(uint8_t endpoint) = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    virtual const char* Name() const = 0;
    // False for a stub standing in for a backend left out of the build.
    virtual bool IsAvailable() const = 0;
    // Why IsAvailable() is false; empty otherwise.
    virtual std::string UnavailableReason() const { return {}; }

    // Appends the present devices, in a stable order (bus order for real
    // buses, attach order for the simulated one).  vendorId -1 lists every
    // vendor; a real backend reads serial strings only of listed devices.
    // Blocks for the descriptor reads (milliseconds per device).
    virtual int EnumerateHid(int vendorId, std::vector<UsbDeviceInfo>& out) = 0;
    virtual int EnumerateBulk(int vendorId, std::vector<UsbDeviceInfo>& out) = 0;

    // Opens a device found by this backend's enumeration.  A backend that
    // does not handle that kind of device answers USB_ERR_NOT_SUPPORTED.
    virtual int OpenHid(const UsbDeviceInfo& device, std::unique_ptr<UsbHidDevice>& out) = 0;
    virtual int OpenBulk(const UsbDeviceInfo& device, uint8_t interfaceNumber,
                         std::unique_ptr<UsbBulkDevice>& out) = 0;
};

// ---- the backends of this process ----

// The active backends in search order: the simulated bus first (it is empty
// unless something attached a device), then the real ones.  Process-wide, as
// the system's own USB bus is.
std::vector<UsbBackend*> GetUsbBackends();
// The backend of that name among those built (stubs included); null if unknown.
UsbBackend* FindUsbBackend(const std::string& name);

// Replaces the active list for its lifetime (tests, --simulate runs that must
// not see real hardware).  Not thread-safe against concurrent searches.
class ScopedUsbBackends {
public:
    explicit ScopedUsbBackends(std::vector<UsbBackend*> backends);
    ~ScopedUsbBackends();
    ScopedUsbBackends(const ScopedUsbBackends&) = delete;
    ScopedUsbBackends& operator=(const ScopedUsbBackends&) = delete;

private:
    std::vector<UsbBackend*> m_Saved;
};

}  // namespace kvusb
