// The USB HID transport over the USB backends (platform/usb).
//
// Trace lines keep the texts the maker's support knows from the Windows
// version; where they show a "GetLastError()" value, it is the backend's
// UsbStatus code made positive (USB_ERR_TIMEOUT shows as 7, see
// platform/usb/usb_backend.h).
#include "dataports/usb_hid_port.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "dataports/dataport_identifier.h"
#include "foundation/ptime.h"

namespace {

// Every report read waits this much longer than the caller's remaining time,
// so that a read with time-out 0 still gives a report in flight a chance.
constexpr uint32_t kReadGraceMs = 50;
// A report write that the device has not taken after this long is abandoned.
constexpr uint32_t kWriteWaitMs = 50;

// The status is negated before the cast, so USB_OK traces as 0.
uint32_t ErrorValue(int status) { return static_cast<uint32_t>(-status); }

}  // namespace

// The FIFO is opened once here and closed only in the destructor. ClosePort just empties it, so it
// serves every open of the port.
PDataPortQRXUsbHid::PDataPortQRXUsbHid(uint32_t flags) : PDataPort(flags) { m_ReadBuffer.OpenFifo(); }

PDataPortQRXUsbHid::~PDataPortQRXUsbHid() {
    ClosePort();
    m_ReadBuffer.Close();
}

void PDataPortQRXUsbHid::GetIdentifier(PString& out) const {
    QRXUsbHidIdentifier id;
    id.vendorId = m_VendorId;
    id.productId = m_ProductId;
    id.instance = m_Instance;
    out = FormatQRXUsbHidIdentifier(id);
}

// The instance counts matching devices across all backends, in backend order, and only those that
// opened. With instance 1, the first device that opens is released and the second is kept.
bool PDataPortQRXUsbHid::OpenPort(uint32_t vendorId, uint32_t productId, uint32_t instance) {
    ClosePort();
    // Only the lost flag is cleared; the open error set by NoteUsbOpenFailure is not cleared here.
    ClearPeerLost();
    DataPortTrace("PDataPortQRXUsbHid::OpenPort() VendorId = 0x%04X ProductId = 0x%04X Instance = %u", vendorId,
                  productId, instance);
    uint32_t matching = 0;
    for (kvusb::UsbBackend* backend : kvusb::GetUsbBackends()) {
        std::vector<kvusb::UsbDeviceInfo> devices;
        // Devices of other vendors are never touched; a backend that does no
        // HID contributes nothing, one left out of the build says so.
        if (vendorId > 0xFFFF) break;
        const int listed = backend->EnumerateHid(static_cast<int>(vendorId), devices);
        if (listed == kvusb::USB_ERR_NOT_AVAILABLE) DataPortTrace("QRX-USB-HID: %s", backend->UnavailableReason());
        if (listed != kvusb::USB_OK) continue;
        for (const kvusb::UsbDeviceInfo& info : devices) {
            DataPortTrace("QRX-USB-HID: HID device Vendor ID: 0x%04X Product ID: 0x%04X", info.vendorId,
                          info.productId);
            if (info.vendorId != vendorId || info.productId != productId) continue;
            std::unique_ptr<kvusb::UsbHidDevice> device;
            const int opened = backend->OpenHid(info, device);
            if (opened != kvusb::USB_OK) {
                DataPortTrace("QRX-USB-HID: Failed to open device: %s GetLastError() = %u", info.key,
                              ErrorValue(opened));
                NoteUsbOpenFailure(opened, PString(info.key));
                continue;
            }
            DataPortTrace("QRX-USB-HID: Successfully opened device: %s", info.key);
            DataPortTrace("QRX-USB-HID: Found QRX USB HID device! DeviceInstance: %u Device path: %s", matching,
                          info.key);
            // Skipped devices are released when `device` goes out of scope at continue.
            if (matching != instance) {
                ++matching;
                continue;
            }
            m_Device = std::move(device);
            m_DevicePath = PString(info.key);
            // The capabilities are kept because Write checks every report against
            // outputReportLength.
            m_Capabilities = m_Device->Caps();
            if (IsDataPortTraceOn()) {
                const kvusb::UsbHidCaps& c = m_Capabilities;
                DataPortTrace("QRX-USB-HID: %s%X", "Usage Page: ", c.usagePage);
                DataPortTrace("QRX-USB-HID: %s%d", "Input Report Byte Length: ", c.inputReportLength);
                DataPortTrace("QRX-USB-HID: %s%d", "Output Report Byte Length: ", c.outputReportLength);
                DataPortTrace("QRX-USB-HID: %s%d", "Feature Report Byte Length: ", c.featureReportLength);
            }
            // The ids are stored only on success; a failed open leaves the zeros set by ClosePort.
            m_VendorId = vendorId;
            m_ProductId = productId;
            m_Instance = instance;
            return true;
        }
    }
    DataPortTrace("QRX-USB-HID: USB HID device not found!");
    return false;
}

bool PDataPortQRXUsbHid::ClosePort() {
    m_Device.reset();
    m_Capabilities = kvusb::UsbHidCaps{};
    m_DevicePath.Clear();
    // Bytes already received from the previous device are dropped.
    m_ReadBuffer.Clear();
    m_VendorId = 0;
    m_ProductId = 0;
    m_Instance = 0;
    return true;
}

bool PDataPortQRXUsbHid::ReadByte(uint8_t* out, uint32_t timeoutMs) {
    uint32_t received = 0;
    return Read(out, 1, &received, timeoutMs) && received == 1;
}

bool PDataPortQRXUsbHid::WriteByte(uint8_t value) { return Write(&value, 1); }

bool PDataPortQRXUsbHid::Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) {
    if (received) *received = 0;
    // received must be given, because the result below is read through it.
    if (!buffer || !received) return false;
    // After the device is gone, bytes already queued are still handed out; only an empty queue
    // fails.
    if (IsPeerLost() && m_ReadBuffer.GetQueuedSize() == 0) return false;
    PStopwatch stopwatch;
    stopwatch.Start();
    while (m_ReadBuffer.GetQueuedSize() == 0) {
        if (!m_Device) return false;
        const uint32_t remaining = stopwatch.RemainingMs(timeoutMs);
        uint8_t report[kUsbReportBytes] = {};
        size_t got = 0;
        // The report wait is the remaining time plus kReadGraceMs. With timeoutMs 0 that is a
        // single 50 ms wait.
        const int status = m_Device->ReadReport(report, sizeof report, &got, remaining + kReadGraceMs);
        bool appended = false;
        if (status == kvusb::USB_ERR_TIMEOUT) {
            DataPortTrace("ReadFile() timeout. GetLastError() = %lu.\n", ErrorValue(status));
        } else if (status != kvusb::USB_OK) {
            DataPortTrace("ReadFile(),GetOverlappedResult() failed. GetLastError() = %lu.\n", ErrorValue(status));
            // An unplugged device fails every read at once; waiting out the
            // time-out in a loop would only spin.
            if (status == kvusb::USB_ERR_NO_DEVICE) {
                NotePeerLost();
                return false;
            }
        } else if (got == kUsbReportBytes && report[1] >= 1 && report[1] <= kUsbReportPayloadBytes) {
            uint32_t written = 0;
            appended = m_ReadBuffer.Write(report + 2, report[1], &written) == PFILE_OK && written > 0;
        }
        // Anything else (a short report, length byte 0 or above 63) carries nothing.
        if (m_ReadBuffer.GetQueuedSize() > 0) break;
        // Yields between tries that brought nothing. With timeoutMs 0 there is no yield, and the
        // next check ends the read after one try.
        if (timeoutMs != 0 && !appended) std::this_thread::yield();
        if (stopwatch.RemainingMs(timeoutMs) == 0) return false;
    }
    // May return fewer than maxLength bytes: only what is queued, possibly from a single report.
    return m_ReadBuffer.Read(buffer, maxLength, received) == PFILE_OK && *received > 0;
}

bool PDataPortQRXUsbHid::Write(const uint8_t* data, uint32_t length) {
    // Null data is allowed only with length 0, and then nothing is sent and the result is true,
    // even on a closed port.
    if (!data && length) return false;
    uint32_t offset = 0;
    size_t written = 0;
    int status = kvusb::USB_OK;
    while (offset < length) {
        // Checked for each report. A device whose output report length differs from
        // kUsbReportBytes refuses every write.
        if (m_Capabilities.outputReportLength != kUsbReportBytes) {
            DataPortTrace("pCapabilities->OutputReportByteLength does not match sizeof(UsbReport)! "
                          "pCapabilities->OutputReportByteLength = %u sizeof(UsbReport) = %u",
                          m_Capabilities.outputReportLength, kUsbReportBytes);
            return false;
        }
        // Data is split into reports of at most kUsbReportPayloadBytes. Two full payloads plus 4
        // bytes go as three reports, the last with length byte 4.
        const uint32_t piece = std::min(kUsbReportPayloadBytes, length - offset);
        uint8_t report[kUsbReportBytes] = {};
        // Byte 0 stays 0 in every report.
        report[1] = static_cast<uint8_t>(piece);
        std::memcpy(report + 2, data + offset, piece);
        if (!m_Device) {
            status = kvusb::USB_ERR_NO_DEVICE;
            break;
        }
        status = m_Device->WriteReport(report, sizeof report, &written, kWriteWaitMs);
        // A timeout is traced and then fails the write at the check below; other errors leave the
        // loop for the WriteFile trace.
        if (status == kvusb::USB_ERR_TIMEOUT)
            DataPortTrace("QRX-USB-HID: WaitForSingleObject() failed. BytesWritten = %u GetLastError() = %lu.\n",
                          written, ErrorValue(status));
        else if (status != kvusb::USB_OK)
            break;
        // Success requires that the whole report was taken; a partial report fails the write, and
        // reports sent before it are not undone.
        if (status != kvusb::USB_OK || written != m_Capabilities.outputReportLength) {
            DataPortTrace("QRX-USB-HID: Check failed: !Success || BytesWritten != "
                          "pCapabilities->InputReportByteLength; BytesWritten = %u "
                          "pCapabilities->InputReportByteLength = %u GetLastError() = %lu.\n",
                          written, m_Capabilities.outputReportLength, ErrorValue(status));
            return false;
        }
        offset += piece;
    }
    if (offset == length) return true;
    DataPortTrace("QRX-USB-HID: WriteFile() failed. BytesWritten = %u GetLastError() = %lu.\n", written,
                  ErrorValue(status));
    // Only a vanished device marks the peer lost; timeouts and short writes do not.
    if (status == kvusb::USB_ERR_NO_DEVICE) NotePeerLost();
    return false;
}

bool PDataPortQRXUsbHid::Flush() {
    m_ReadBuffer.Clear();
    // Clears the local queue and the device's pending input. A closed port still reports true.
    return !m_Device || m_Device->FlushInput() == kvusb::USB_OK;
}
