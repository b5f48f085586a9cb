// The USB bulk ("winusb://") transport over the USB backends (platform/usb).
//
// Trace lines keep the texts the maker's support knows from the Windows
// version.  A "GetLastError()" value in them is the backend's UsbStatus code
// made positive; an aborted read shows 995, the value those lines always had.
#include "dataports/winusb_port.h"

#include <chrono>
#include <cctype>
#include <vector>

#include "dataports/dataport_identifier.h"
#include "foundation/ptime.h"

namespace {

// What the traces show for a read ended by a cancel (ERROR_OPERATION_ABORTED).
constexpr uint32_t kOperationAborted = 995;
// After a failed read the worker waits this long before queuing the next one,
// so an unplugged device does not turn the worker into a busy loop.
constexpr auto kReadRetryDelay = std::chrono::milliseconds(50);

// Failed backend statuses are negative, so negating gives the positive number the traces print; a
// status of -5, for example, prints as 5.
uint32_t ErrorValue(int status) { return static_cast<uint32_t>(-status); }

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" as IIDFromString accepts it.
bool IsBracedGuid(const PString& text) {
    // Each 'x' stands for one hex digit of either case, and every other character must match
    // exactly, so the braces and the four dashes sit at fixed places.
    static constexpr char kPattern[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    // sizeof counts the terminating zero, so the required length is 38, and any other length fails
    // before the loop runs.
    if (text.Length() != sizeof kPattern - 1) return false;
    for (uint32_t i = 0; i < text.Length(); ++i) {
        const PChar c = text[i];
        if (kPattern[i] == 'x') {
            // Values above 0x7F are rejected first because std::isxdigit is defined only for
            // values an unsigned char can hold (or EOF), and a PChar can be larger.
            if (c > 0x7F || !std::isxdigit(static_cast<int>(c))) return false;
        } else if (c != static_cast<PChar>(kPattern[i])) {
            return false;
        }
    }
    return true;
}

// The bulk interface the maker's devices expose under their interface GUID:
// vendor-specific, with a bulk IN and a bulk OUT endpoint.
struct BulkInterface {
    // The pointers point into the UsbDeviceInfo given to FindBulkInterface and stay valid only
    // while that object lives.
    const kvusb::UsbInterfaceInfo* itf = nullptr;
    const kvusb::UsbEndpointInfo* in = nullptr;
    const kvusb::UsbEndpointInfo* out = nullptr;
};

// Returns the first vendor-specific interface that has at least one bulk IN and one bulk OUT
// endpoint, taking the first endpoint of each direction; itf stays null when no interface
// qualifies.
BulkInterface FindBulkInterface(const kvusb::UsbDeviceInfo& device) {
    for (const auto& itf : device.interfaces) {
        if (itf.interfaceClass != kvusb::USB_CLASS_VENDOR_SPECIFIC) continue;
        // A fresh result for each interface, so endpoints found in a rejected interface never
        // carry over into the next one.
        BulkInterface found;
        found.itf = &itf;
        for (const auto& ep : itf.endpoints) {
            if (ep.transferType != kvusb::USB_TRANSFER_BULK) continue;
            if (ep.IsIn() && !found.in) found.in = &ep;
            if (!ep.IsIn() && !found.out) found.out = &ep;
        }
        // An interface with bulk endpoints in only one direction is passed over and the search
        // goes on.
        if (found.in && found.out) return found;
    }
    return {};
}

// Devices that carry the interface GUID: only the maker's GUID has a match
// rule here; any other GUID names no device on this system.
std::vector<std::pair<kvusb::UsbBackend*, kvusb::UsbDeviceInfo>> DevicesWithInterface(const PString& interfaceGuid) {
    std::vector<std::pair<kvusb::UsbBackend*, kvusb::UsbDeviceInfo>> result;
    // The comparison ignores case, so the GUID in upper or lower case selects the same devices;
    // any other GUID returns an empty list without enumerating anything.
    if (!interfaceGuid.EqualsNoCase(PString(kKorvaneWinUsbInterfaceGuid))) return result;
    // Devices are gathered backend by backend in the order GetUsbBackends returns them, and that
    // order decides which device a wildcard open tries first.
    for (kvusb::UsbBackend* backend : kvusb::GetUsbBackends()) {
        std::vector<kvusb::UsbDeviceInfo> devices;
        const int status = backend->EnumerateBulk(kKorvaneUsbVendorId, devices);
        // A backend without bulk support is skipped without a trace, while any other failure is
        // traced and the remaining backends are still tried.
        if (status == kvusb::USB_ERR_NOT_SUPPORTED) continue;
        if (status != kvusb::USB_OK) {
            DataPortTrace("WinUSB: SetupDiGetClassDevs() returned INVALID_HANDLE_VALUE! GetLastError() = %u",
                          ErrorValue(status));
            if (!backend->IsAvailable()) DataPortTrace("WinUSB: %s", backend->UnavailableReason());
            continue;
        }
        // Only devices with a complete bulk interface are kept, so every returned device passes
        // FindBulkInterface, which OpenPort relies on when it dereferences bulk.itf.
        for (auto& d : devices)
            if (FindBulkInterface(d).itf) result.emplace_back(backend, std::move(d));
    }
    return result;
}

// Checks only the GUID's text form; on failure callers stop before any enumeration.
bool LoadInterfaceGuid(const PString& interfaceGuid) {
    if (!IsBracedGuid(interfaceGuid)) {
        DataPortTrace("WinUSB: IIDFromString() returned failure!");
        return false;
    }
    DataPortTrace("WinUSB: Device GUID: %s", interfaceGuid);
    return true;
}

// Vendor 0x1234 and product 0x5678 give "USB\VID_1234&PID_5678", with four uppercase hex digits
// each.
PString HardwareIdOf(const kvusb::UsbDeviceInfo& d) {
    return PString::Printf("USB\\VID_%04X&PID_%04X", d.vendorId, d.productId);
}

}  // namespace

// The FIFO is opened once for the port's lifetime; ClosePort only clears it, so a port that is
// opened again reuses it.
PDataPortWinUsb::PDataPortWinUsb(uint32_t flags) : PDataPort(flags) { m_ReadBuffer.OpenFifo(); }

PDataPortWinUsb::~PDataPortWinUsb() {
    // ClosePort stops the worker first, because the worker writes into m_ReadBuffer; only after
    // that is the buffer closed.
    ClosePort();
    m_ReadBuffer.Close();
}

PString PDataPortWinUsb::InstanceTextOf(const kvusb::UsbDeviceInfo& device) {
    // The instance text sits between "DevInst:[" and the last "]" of an
    // identifier and after the last backslash of an instance id: characters
    // that would move those borders, or that no one can type, become '_'.
    PString text(device.InstanceText());
    // For example, the text "AB]1\2" becomes "AB_1_2"; control characters and DEL are replaced the
    // same way.
    for (uint32_t i = 0; i < text.Length(); ++i)
        if (text[i] == u'\\' || text[i] == u']' || text[i] < 0x20 || text[i] == 0x7F) text.SetAt(i, u'_');
    return text;
}

// Rebuilt from the fields OpenPort stored, which ClosePort resets, so a closed port yields zero
// ids and empty texts.
void PDataPortWinUsb::GetIdentifier(PString& out) const {
    WinUsbIdentifier id;
    id.vendorId = m_VendorId;
    id.productId = m_ProductId;
    id.interfaceGuid = m_InterfaceGuid;
    id.instance = m_Instance;
    out = FormatWinUsbIdentifier(id);
}

bool PDataPortWinUsb::DetectValidDataPortsWin32(int vendorId, int productId, const PString& interfaceGuid,
                                                bool includeGuid, PStringArray& identifiers) {
    DataPortTrace("PDataPortWinUsb::DetectValidDataPortsWin32() VID: %04X PID: %04X GUID: %s", vendorId, productId,
                  interfaceGuid);
    // An invalid GUID text returns false before any device is listed.
    if (!LoadInterfaceGuid(interfaceGuid)) return false;
    uint32_t index = 0;
    for (const auto& [backend, device] : DevicesWithInterface(interfaceGuid)) {
        const PString instance = InstanceTextOf(device);
        const PString instanceId = HardwareIdOf(device) + u"\\" + instance;
        // DevInst here is only a running count that includes devices filtered out below, not a
        // device handle.
        DataPortTrace("WinUSB: Found device! DevInst = 0x%08X DevicePath = %s", index++, device.key);
        DataPortTrace("WinUSB:              Device Instance ID: %s", instanceId);
        const PString hardwareId = HardwareIdOf(device);
        DataPortTrace("WinUSB:              Hardware ID %u: %s", 0u, hardwareId);
        const PString vidText = PString::Printf("%04X", device.vendorId);
        const PString pidText = PString::Printf("%04X", device.productId);
        // A negative id matches any. Otherwise the requested id's four-digit hex text is searched
        // for in the device's; since USB ids fit in four hex digits, this amounts to equality
        // (vendorId 0x12 becomes "0012").
        if (vendorId >= 0 && vidText.Find(PString::Printf("%04X", vendorId)) < 0) continue;
        if (productId >= 0 && pidText.Find(PString::Printf("%04X", productId)) < 0) continue;
        PString identifier = PString::Printf("winusb://VID_%s&PID_%s&", vidText, pidText);
        if (includeGuid) identifier.AppendFormat("DevIntGuid_%s&", interfaceGuid);
        identifier.AppendFormat("DevInst:[%s]", instance);
        identifiers.Add(identifier);
        DataPortTrace("WinUSB:              Added data port identifier: %s", identifier);
    }
    // Entries the caller placed in identifiers before the call also make this true.
    return !identifiers.IsEmpty();
}

bool PDataPortWinUsb::OpenPort(const PString& interfaceGuid, int vendorId, int productId, const PString& instance) {
    // Closing first lets OpenPort be called on an open port: the old worker is joined and the
    // fields are reset before the new search.
    ClosePort();
    // Clearing the peer-lost mark keeps an earlier unplug from making the new device look lost.
    ClearPeerLost();
    DataPortTrace("PDataPortWinUsb::OpenPort() strDeviceInterfaceGuid = %s VendorId = 0x%04X ProductId = 0x%04X "
                  "strInstance = %s",
                  interfaceGuid, vendorId, productId, instance);
    if (!LoadInterfaceGuid(interfaceGuid)) return false;
    for (const auto& [backend, device] : DevicesWithInterface(interfaceGuid)) {
        const PString deviceInstance = InstanceTextOf(device);
        // The comparison is against the sanitised instance text, so a caller must pass the
        // instance as identifiers carry it.
        if (!instance.IsEmpty() && instance != deviceInstance) continue;
        if (vendorId >= 0 && device.vendorId != vendorId) continue;
        if (productId >= 0 && device.productId != productId) continue;
        // bulk.itf cannot be null here, because DevicesWithInterface kept only devices whose bulk
        // interface was found.
        const BulkInterface bulk = FindBulkInterface(device);
        std::unique_ptr<kvusb::UsbBulkDevice> handle;
        const int opened = backend->OpenBulk(device, bulk.itf->number, handle);
        if (opened != kvusb::USB_OK) {
            // No-device and not-found results are not traced but are still noted, and the loop
            // then tries the next matching device.
            if (opened != kvusb::USB_ERR_NO_DEVICE && opened != kvusb::USB_ERR_NOT_FOUND)
                DataPortTrace("WinUSB: Failed to open device: %s GetLastError() = %u", device.key, ErrorValue(opened));
            NoteUsbOpenFailure(opened, PString(device.key));
            continue;
        }
        DataPortTrace("WinUSB: Successfully opened device: %s", device.key);
        DataPortTrace("WinUSB: USB device Vendor ID: 0x%04X Product ID: 0x%04X", device.vendorId, device.productId);
        // The pipe listing is built only when tracing is on.
        if (IsDataPortTraceOn()) {
            uint32_t index = 0;
            for (const auto& ep : bulk.itf->endpoints) {
                DataPortTrace("WinUSB: Queried pipe: Index=%u PipeType=%u PipeId=0x%02X MaximumPacketSize=%u "
                              "Interval=%u",
                              index++, ep.transferType, ep.address, ep.maxPacketSize, ep.interval);
                if (&ep == bulk.in) DataPortTrace("WinUSB: Found IN pipe!");
                if (&ep == bulk.out) DataPortTrace("WinUSB: Found OUT pipe!");
            }
        }
        DataPortTrace("WinUSB: Found WinUSB device! VendorId: %04X ProductId: %04X DeviceInstance: %s Device path: %s",
                      device.vendorId, device.productId, deviceInstance, device.key);
        // The port's fields are set only after a successful open, so a failed search leaves the
        // port in the state ClosePort left it.
        m_VendorId = device.vendorId;
        m_ProductId = device.productId;
        m_Instance = deviceInstance;
        m_InterfaceGuid = interfaceGuid;
        m_DevicePath = PString(device.key);
        m_InPipeId = bulk.in->address;
        m_OutPipeId = bulk.out->address;
        m_Device = std::move(handle);
        // The worker clears a stalled IN pipe itself, and the backends end
        // every write that fills whole packets with a zero-length packet.
        DataPortTrace("WinUSB: IN pipe: AUTO_CLEAR_STALL enabled.");
        DataPortTrace("WinUSB: OUT pipe: SHORT_PACKET_TERMINATE enabled.");
        {
            // The flags are reset under the lock, and the worker is started last, so it sees the
            // device and both pipe ids already in place.
            std::lock_guard<std::mutex> lock(m_Lock);
            m_ExitRequest = false;
            m_LargeWritePending = false;
            m_ReadQueued = false;
        }
        m_Worker = std::thread(&PDataPortWinUsb::WinUsbAsyncReadWorkerThread, this);
        return true;
    }
    // Reached when no device matched or every matching device failed to open.
    DataPortTrace("WinUSB: USB device not found!");
    return false;
}

void PDataPortWinUsb::WinUsbAsyncReadWorkerThread() {
    DataPortTrace("WinUSB: WinUsbAsyncReadWorkerThread() Asynchronous read worker thread started.\n");
    // One 64 KiB block is reused for every read, and its contents are copied into m_ReadBuffer
    // under the lock.
    std::vector<uint8_t> block(kReadBlockBytes);
    bool retryDelay = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_Lock);
            // After a failed read, the worker waits the retry delay, and an exit request ends that
            // wait early.
            if (retryDelay) m_WorkerWake.wait_for(lock, kReadRetryDelay, [&] { return m_ExitRequest; });
            // Above the cap no read is queued until a reader drains the buffer;
            // during a large write the IN pipe stays idle.
            m_WorkerWake.wait(lock, [&] {
                return m_ExitRequest || (!m_LargeWritePending && m_ReadBuffer.GetQueuedSize() < kReadBufferCapBytes);
            });
            if (m_ExitRequest) break;
            // Resetting the token and setting m_ReadQueued under the same lock means a large Write
            // or a close that takes the lock later finds the read queued and cancels it, while one
            // that came earlier holds the worker in the wait above.
            m_ReadCancel.Reset();
            m_ReadQueued = true;
        }
        size_t got = 0;
        // The transfer runs without the lock, so Read, Write and Flush are not blocked while it is
        // outstanding.
        const int status = m_Device->BulkRead(m_InPipeId, block.data(), block.size(), &got, 0, &m_ReadCancel);
        bool largeWrite = false;
        bool exiting = false;
        bool appendFailed = false;
        uint32_t appended = 0;
        PFileStatus appendStatus = PFILE_OK;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_ReadQueued = false;
            largeWrite = m_LargeWritePending;
            exiting = m_ExitRequest;
            // Bytes are appended whatever the status, so data that arrived before a cancel or an
            // error is kept.
            if (got > 0) {
                appendStatus = m_ReadBuffer.Write(block.data(), static_cast<uint32_t>(got), &appended);
                // A short append counts as a failure: if 65536 bytes arrived and 1000 were
                // appended, the trace shows both and the rest is dropped.
                appendFailed = appendStatus != PFILE_OK || appended != got;
                m_DataAvailable.notify_all();
            }
            // The notify is sent every time, because a large Write waits for m_ReadQueued to turn
            // false.
            m_WorkerWake.notify_all();  // a large write waits for the read to be out of the way
        }
        if (appendFailed)
            DataPortTrace("WinUSB: m_ReadBuffer.Write() failed (or didn't write all the data). PFileStatus = %d "
                          "LengthTransferred = %u BytesWritten = %u.\n",
                          appendStatus, got, appended);
        // Only the generic failure branch sets the retry delay again.
        retryDelay = false;
        // A cancel comes either from a close (exiting) or from a large write; the loop goes back
        // to the wait, which then ends the thread or holds it until the write is done.
        if (status == kvusb::USB_ERR_CANCELLED) {
            if (exiting) {
                DataPortTrace("WinUSB: WinUsbAsyncReadWorkerThread() Asynchronous read worker thread needs to exit, "
                              "but read is still queued, aborting...\n");
                DataPortTrace("WinUSB: WinUsbAsyncReadWorkerThread() Queued read aborted.\n");
            } else {
                DataPortTrace("WinUSB: WinUsb_ReadPipe() aborted [bLargeWritePending = %d]. Success = %d "
                              "GetLastError() = %lu LengthTransferred = %u BufferLength = %u.\n",
                              largeWrite ? 1 : 0, 0, kOperationAborted, got, kReadBlockBytes);
            }
        } else if (status == kvusb::USB_ERR_NO_DEVICE) {
            // Unplugged: every later read fails at once, so retrying would
            // only spin.  Readers waiting for data learn it now.
            DataPortTrace("WinUSB: WinUsb_ReadPipe() failed: the device is gone. GetLastError() = %lu.\n",
                          ErrorValue(status));
            // The peer-lost mark is set under the lock and readers are woken, so a waiting Read
            // stops instead of running out its time-out; the thread ends, and CloseDeviceWin32
            // still joins it later.
            std::lock_guard<std::mutex> lock(m_Lock);
            NotePeerLost();
            m_DataAvailable.notify_all();
            break;
        } else if (status != kvusb::USB_OK) {
            DataPortTrace("WinUSB: WinUsb_ReadPipe() failed (handle closed?). Success = %d GetLastError() = %lu "
                          "LengthTransferred = %u BufferLength = %u.\n",
                          0, ErrorValue(status), got, kReadBlockBytes);
            // Clears a halt on the IN pipe, and the next read follows after the retry delay.
            const int cleared = m_Device->ClearHalt(m_InPipeId);
            if (cleared != kvusb::USB_OK)
                DataPortTrace("WinUSB: WinUsb_AbortPipe() failed (pipe handle closed?). Success = %d GetLastError() = "
                              "%lu\n",
                              0, ErrorValue(cleared));
            retryDelay = true;
        } else if (got == 0) {
            // An empty successful read is only traced, and the next read is queued at once.
            DataPortTrace("WinUSB: WinUsb_ReadPipe() didn't transfer any data (pipe aborted or handle closed?).\n");
        }
    }
    DataPortTrace("WinUSB: WinUsbAsyncReadWorkerThread() Asynchronous read worker thread exiting...\n");
}

bool PDataPortWinUsb::Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) {
    // received is zeroed first, so every failing path reports 0 bytes.
    if (received) *received = 0;
    if (!buffer || !received || maxLength == 0) return false;
    PStopwatch stopwatch;
    stopwatch.Start();
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        // Buffered data is returned at once, even after the device is lost. With 100 bytes
        // buffered and maxLength 40, the call returns 40 and leaves 60 in the buffer.
        if (m_ReadBuffer.GetQueuedSize() > 0) {
            const bool ok = m_ReadBuffer.Read(buffer, maxLength, received) == PFILE_OK;
            // Draining may bring the buffer under the cap that holds the worker back.
            m_WorkerWake.notify_all();  // the buffer drained: the worker may read again
            return ok && *received > 0;
        }
        // The loop checks again after each wake, because a wake may bring no data (for example a
        // peer-lost notice), and the remaining time shrinks each round.
        const uint32_t remaining = stopwatch.RemainingMs(timeoutMs);
        if (remaining == 0 || !m_Device || IsPeerLost()) return false;
        m_DataAvailable.wait_for(lock, std::chrono::milliseconds(remaining));
    }
}

bool PDataPortWinUsb::ReadByte(uint8_t* out, uint32_t timeoutMs) {
    uint32_t received = 0;
    return Read(out, 1, &received, timeoutMs) && received == 1;
}

bool PDataPortWinUsb::WriteByte(uint8_t value) { return Write(&value, 1); }

bool PDataPortWinUsb::Write(const uint8_t* data, uint32_t length) {
    // Null data is accepted only with length 0, and a closed port fails at once.
    if (!m_Device || (!data && length)) return false;
    // A write of 1048575 bytes is not large; one of 1048576 bytes is.
    const bool large = length > kLargeWriteBytes;
    if (large) {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_LargeWritePending = true;
        // Cancels the outstanding read, if any; when none is queued the wait returns at once, and
        // the worker's own wait keeps it from queuing a new read.
        m_ReadCancel.Cancel();
        // Wait until the outstanding read has really ended, so that the IN
        // pipe is idle for the whole transfer.
        m_WorkerWake.wait(lock, [&] { return !m_ReadQueued; });
    }
    size_t transferred = 0;
    // The transfer runs outside the lock with the 500 ms pipe time-out.
    const int status = m_Device->BulkWrite(m_OutPipeId, data, length, &transferred, kPipeTimeoutMs, nullptr);
    // The pending flag is cleared whatever the outcome, so reading resumes even after a failed
    // write.
    if (large) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_LargeWritePending = false;
        m_WorkerWake.notify_all();
    }
    // Success needs both an OK status and every byte transferred.
    if (status == kvusb::USB_OK && transferred == length) return true;
    // Marking the peer lost makes later Reads stop waiting once the buffer is empty.
    if (status == kvusb::USB_ERR_NO_DEVICE) NotePeerLost();
    if (status == kvusb::USB_OK)
        DataPortTrace("WinUSB: WinUsb_WritePipe() didn't transfer all the data. Success = %d GetLastError() = %lu "
                      "LengthTransferred = %u DataCount = %u.\n",
                      1, 0u, transferred, length);
    else
        DataPortTrace("WinUSB: WinUsb_WritePipe() failed (or didn't transfer all the data). Success = %d "
                      "GetLastError() = %lu LengthTransferred = %u DataCount = %u.\n",
                      0, ErrorValue(status), transferred, length);
    return false;
}

bool PDataPortWinUsb::Flush() {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Only received data is discarded, and the notify wakes a worker that was held back by the
    // buffer cap.
    m_ReadBuffer.Clear();
    m_WorkerWake.notify_all();
    return true;
}

void PDataPortWinUsb::CloseDeviceWin32() {
    if (m_Worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            // Setting the exit flag and cancelling under the lock means the worker either skips
            // its next read or sees its current read aborted.
            m_ExitRequest = true;
            m_ReadCancel.Cancel();
            m_WorkerWake.notify_all();
        }
        DataPortTrace("WinUSB: WinUsbAsyncCloseThread() Asynchronous close thread started.\n");
        // The device handle stays valid until the worker has confirmed its end.
        m_Worker.join();
        DataPortTrace("WinUSB: CloseDeviceWin32() Asynchronous read worker thread has ended.\n");
        m_Device.reset();
        DataPortTrace("WinUSB: WinUsbAsyncCloseThread() Asynchronous close thread exiting...\n");
    }
    // Also reached when no worker ran; resetting an empty unique_ptr does nothing.
    m_Device.reset();
    m_DevicePath.Clear();
    m_InPipeId = 0;
    m_OutPipeId = 0;
    // The flags are reset so that state left by the ended worker or an interrupted large write
    // cannot affect the next open.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_ExitRequest = false;
    m_LargeWritePending = false;
    m_ReadQueued = false;
}

bool PDataPortWinUsb::ClosePort() {
    CloseDeviceWin32();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The buffer is cleared only after the worker has ended, so no append can follow the
        // clear.
        m_ReadBuffer.Clear();
    }
    m_VendorId = 0;
    m_ProductId = 0;
    m_Instance.Clear();
    m_InterfaceGuid.Clear();
    return true;
}

void DetectWinUsbDataPorts(int vendorId, int productId, const PString& interfaceGuid, bool includeGuid,
                           PStringArray& identifiers) {
    // A temporary closed port with flags 0 is enough, because detection needs no open device; the
    // result is read from identifiers, and the return value is dropped.
    PDataPortWinUsb port(0);
    port.DetectValidDataPortsWin32(vendorId, productId, interfaceGuid, includeGuid, identifiers);
}
