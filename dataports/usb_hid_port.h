// PDataPortQRXUsbHid: the byte stream to a device that enumerates as a USB HID
// device, cut into 65-byte reports (report id, payload length 1..63, payload).
//
// Adds to the PDataPort contract (dataports/dataport.h):
//  - OpenPort picks the instance-th present HID device (from 0, in the order
//    the USB backends list them) with the vendor and product ids.
//  - Read asks the device for a report only when m_ReadBuffer is empty; the
//    bytes of one report left over by a short read are served from there.
//    Each report read waits at most the remaining time-out plus 50 ms.
//  - Write sends ceil(n / 63) reports, waiting at most 50 ms for each, and
//    fails unless the device's output reports are exactly 65 bytes.
//  - No worker thread: everything runs on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "dataports/dataport.h"
#include "foundation/pfile.h"
#include "platform/usb/usb_backend.h"

// One HID report: report id, payload length, payload.
constexpr uint32_t kUsbReportBytes = 65;
constexpr uint32_t kUsbReportPayloadBytes = 63;

class PDataPortQRXUsbHid : public PDataPort {
public:
    explicit PDataPortQRXUsbHid(uint32_t flags);
    ~PDataPortQRXUsbHid() override;

    int GetPortType() const override { return PDATAPORT_TYPE_QRX_USB_HID; }
    const PChar* GetPortName() const override { return u"QRX-USB"; }
    void GetIdentifier(PString& out) const override;
    bool ReadByte(uint8_t* out, uint32_t timeoutMs) override;
    bool WriteByte(uint8_t value) override;
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) override;
    bool Write(const uint8_t* data, uint32_t length) override;
    bool Flush() override;
    bool ClosePort() override;

    bool OpenPort(uint32_t vendorId, uint32_t productId, uint32_t instance);

private:
    uint32_t m_VendorId = 0;
    uint32_t m_ProductId = 0;
    uint32_t m_Instance = 0;
    PFileMemoryBuffer m_ReadBuffer;
    kvusb::UsbHidCaps m_Capabilities;  // of the open device
    PString m_DevicePath;
    std::unique_ptr<kvusb::UsbHidDevice> m_Device;
};
