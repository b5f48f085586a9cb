// PDataPortWinUsb: the byte stream over the first bulk IN and bulk OUT pipe of
// one of the maker's vendor-specific USB interfaces ("winusb://" identifiers).
//
// On Linux the interface GUID of the maker's devices stands for its match
// rule: a device of the maker's vendor id with a vendor-specific interface
// holding a bulk IN and a bulk OUT endpoint.  A device's instance text is its
// serial number string, or its bus-port path when it has none.
//
// Adds to the PDataPort contract (dataports/dataport.h):
//  - While open, a worker thread keeps one 64 KiB bulk read outstanding and
//    appends what arrives to m_ReadBuffer, so data is collected while nobody
//    reads.  It stops reading while 256 KiB or more wait to be read, and
//    while a write of more than 1 MiB - 1 bytes is in progress.
//  - Read takes from m_ReadBuffer, waiting at most its time-out for data.
//  - Write is one bulk transfer with a 500 ms pipe time-out.
//  - ClosePort (and the destructor) ends the worker and waits for it before
//    the device is released.
//  - Read, Write, Flush and ClosePort are called from one thread at a time;
//    the worker shares only m_ReadBuffer and the flags under m_Lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "dataports/dataport.h"
#include "foundation/parray.h"
#include "foundation/pfile.h"
#include "platform/usb/usb_backend.h"

// The maker's USB vendor id and the device interface GUID of its bulk interface.
constexpr uint16_t kKorvaneUsbVendorId = 0x3B1D;
inline constexpr const char* kKorvaneWinUsbInterfaceGuid = "{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}";

class PDataPortWinUsb : public PDataPort {
public:
    static constexpr uint32_t kReadBlockBytes = 65536;
    static constexpr uint32_t kReadBufferCapBytes = 262144;
    static constexpr uint32_t kLargeWriteBytes = 1048575;  // writes above this pause the reading
    static constexpr uint32_t kPipeTimeoutMs = 500;

    explicit PDataPortWinUsb(uint32_t flags);
    ~PDataPortWinUsb() override;

    int GetPortType() const override { return PDATAPORT_TYPE_WINUSB; }
    const PChar* GetPortName() const override { return u"WinUSB"; }
    void GetIdentifier(PString& out) const override;
    bool ReadByte(uint8_t* out, uint32_t timeoutMs) override;
    bool WriteByte(uint8_t value) override;
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) override;
    bool Write(const uint8_t* data, uint32_t length) override;
    bool Flush() override;
    bool ClosePort() override;

    // vendorId / productId -1 match any; an empty instance matches any.
    bool OpenPort(const PString& interfaceGuid, int vendorId, int productId, const PString& instance);

    // Appends "winusb://VID_vvvv&PID_pppp&[DevIntGuid_{...}&]DevInst:[...]"
    // for every present matching device; true when identifiers is not empty
    // afterwards.  Works on a closed port.
    bool DetectValidDataPortsWin32(int vendorId, int productId, const PString& interfaceGuid, bool includeGuid,
                                   PStringArray& identifiers);
    // Stops the worker and releases the device.
    void CloseDeviceWin32();

    // Instance text of a device as identifiers carry it (exposed for tests).
    static PString InstanceTextOf(const kvusb::UsbDeviceInfo& device);

private:
    void WinUsbAsyncReadWorkerThread();

    int m_VendorId = 0;
    int m_ProductId = 0;
    PString m_Instance;
    PString m_InterfaceGuid;
    PString m_DevicePath;
    uint8_t m_InPipeId = 0;
    uint8_t m_OutPipeId = 0;
    std::unique_ptr<kvusb::UsbBulkDevice> m_Device;

    // Shared with the worker.
    std::mutex m_Lock;
    std::condition_variable m_DataAvailable;  // worker -> readers
    std::condition_variable m_WorkerWake;     // drained buffer, large write begin/end, exit; read finished
    PFileMemoryBuffer m_ReadBuffer;
    bool m_ExitRequest = false;
    bool m_LargeWritePending = false;
    bool m_ReadQueued = false;
    kvusb::UsbCancelToken m_ReadCancel;
    std::thread m_Worker;
};

// Runs DetectValidDataPortsWin32 on a temporary port.
void DetectWinUsbDataPorts(int vendorId, int productId, const PString& interfaceGuid, bool includeGuid,
                           PStringArray& identifiers);
