// The simulated USB bus: devices living in this process, attached as HID or
// bulk devices, reached through the same UsbBackend contract as real ones.
//
// The host side is SimUsbBus::Backend(); the device side is a
// SimUsbDeviceHandler plus the SimUsbDevice it gets back from Attach.  The
// bus carries bytes only: report framing and the device protocol belong to
// whoever implements the handler (sim/ for the maker's devices).
//
// Timing.  With SimUsbTiming::None every transfer completes at once, which is
// what tests want.  SimUsbTiming::FullSpeed models a full-speed device on a
// real bus: one HID report per millisecond in each direction (interrupt
// endpoints polled every frame) and bulk data at 19 packets of 64 bytes per
// frame, about 1.2 MB/s per direction.  Waiting is real (the host thread
// sleeps), so benchmarks measure what a user would see.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/usb_backend.h"

namespace kvusb {

enum class SimUsbTiming { None, FullSpeed };

struct SimUsbTimingModel {
    // One interrupt report per frame per direction.
    static constexpr uint32_t kHidReportIntervalUs = 1000;
    // 19 full-size bulk packets fit in one 1 ms full-speed frame.
    static constexpr uint32_t kBulkBytesPerMs = 19 * 64;
    // Time the bus needs for one bulk transfer of `bytes` bytes, in microseconds.
    static uint64_t BulkTransferUs(size_t bytes) { return (static_cast<uint64_t>(bytes) * 1000 + kBulkBytesPerMs - 1) / kBulkBytesPerMs; }
};

class SimUsbDevice;

// Implemented by the simulated device.  Called on the host's thread, with no
// bus lock held, once the bus time of the transfer has passed; the handler may
// queue answers on the device from inside the call.
class SimUsbDeviceHandler {
public:
    virtual ~SimUsbDeviceHandler() = default;
    // An output report as the host wrote it (report id first).
    virtual void OnOutputReport(SimUsbDevice& device, const uint8_t* report, size_t length) {
        (void)device, (void)report, (void)length;
    }
    // Data of one bulk OUT transfer.
    virtual void OnBulkOut(SimUsbDevice& device, uint8_t endpoint, const uint8_t* data, size_t length) {
        (void)device, (void)endpoint, (void)data, (void)length;
    }
};

struct SimUsbDeviceConfig {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;           // may be empty: the instance text is then the bus-port path
    bool hid = false;             // HID device, or a bulk device with `interfaces`
    UsbHidCaps hidCaps;           // for HID; lengths count the report-id byte
    std::vector<UsbInterfaceInfo> interfaces;  // for bulk devices

    // A HID device with 64-byte input and output reports and no report ids.
    static SimUsbDeviceConfig Hid(uint16_t vendorId, uint16_t productId, std::string serial = {});
    // A bulk device with one vendor-specific interface holding bulk IN 0x81
    // and bulk OUT 0x01 (64-byte packets).
    static SimUsbDeviceConfig Bulk(uint16_t vendorId, uint16_t productId, std::string serial = {});
};

// The device end of one attachment.  Thread-safe.
class SimUsbDevice {
public:
    // Queues one input report (report id first) for the host.
    void QueueInputReport(const uint8_t* report, size_t length);
    // Queues bytes on a bulk IN endpoint; one call is one transfer, ended by a
    // short packet, so a host read never joins two of them.
    void QueueBulkIn(uint8_t endpoint, const uint8_t* data, size_t length);
    // Unplugs the device: open handles fail with USB_ERR_NO_DEVICE.  Waits
    // for handler calls in progress, so the handler may be destroyed
    // afterwards; must therefore not be called from inside a handler call.
    void Detach();

    const SimUsbDeviceConfig& Config() const { return m_Config; }
    std::string BusPortPath() const { return m_BusPortPath; }

    // Observation points for tests and benchmarks.
    uint64_t InputReportsDelivered() const;  // reports the host has read
    uint64_t OutputReportsReceived() const;
    size_t QueuedBulkInBytes() const;        // queued and not yet read by the host
    uint64_t BulkBytesToDevice() const;      // bulk OUT bytes accepted
    uint64_t BulkBytesToHost() const;        // bulk IN bytes the host has read
    int PendingBulkReads() const;            // host threads blocked in BulkRead
    // Blocks until pred(*this) holds (checked whenever the device's state
    // changes) or timeoutMs passes; returns the last value of pred.
    bool WaitFor(const std::function<bool(const SimUsbDevice&)>& pred, uint32_t timeoutMs) const;

private:
    friend class SimUsbBus;
    friend class SimUsbHidHandle;
    friend class SimUsbBulkHandle;
    SimUsbDevice(class SimUsbBus& bus, SimUsbDeviceConfig config, SimUsbDeviceHandler* handler, std::string busPortPath);
    void EndHandlerCall();

    struct InReport {
        std::vector<uint8_t> data;
        int64_t availableUs;
    };
    struct InChunk {
        uint8_t endpoint;
        std::vector<uint8_t> data;
        size_t offset;
        int64_t availableUs;
    };

    SimUsbBus& m_Bus;
    const SimUsbDeviceConfig m_Config;
    SimUsbDeviceHandler* const m_Handler;
    const std::string m_BusPortPath;

    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    bool m_Attached = true;
    std::deque<InReport> m_InReports;
    std::deque<InChunk> m_InChunks;
    int64_t m_LastInReportUs = INT64_MIN / 2;
    int64_t m_OutBusyUntilUs = 0;
    int64_t m_InBusyUntilUs = 0;
    uint64_t m_InputReportsDelivered = 0;
    uint64_t m_OutputReportsReceived = 0;
    int m_PendingBulkReads = 0;
    int m_HandlerCalls = 0;  // host threads inside the handler
    uint64_t m_BulkBytesToDevice = 0;
    uint64_t m_BulkBytesToHost = 0;
};

class SimUsbBus {
public:
    explicit SimUsbBus(SimUsbTiming timing = SimUsbTiming::None);
    ~SimUsbBus();
    SimUsbBus(const SimUsbBus&) = delete;
    SimUsbBus& operator=(const SimUsbBus&) = delete;

    // The bus behind the registry's "simbus" backend.
    static SimUsbBus& Default();

    void SetTiming(SimUsbTiming timing);
    SimUsbTiming Timing() const;

    // Plugs a device in.  The handler must outlive the attachment; the bus
    // keeps the device until Detach (or the bus's end).
    std::shared_ptr<SimUsbDevice> Attach(const SimUsbDeviceConfig& config, SimUsbDeviceHandler* handler);
    void DetachAll();
    size_t DeviceCount() const;

    // The host side of this bus (named "simbus").
    UsbBackend& Backend();

    // Microseconds on the bus clock (steady).
    static int64_t NowUs();

private:
    friend class SimUsbDevice;
    friend class SimUsbBackend;
    std::vector<std::shared_ptr<SimUsbDevice>> Devices(int vendorId, bool hid) const;
    std::shared_ptr<SimUsbDevice> FindByKey(const std::string& key) const;
    void Remove(const SimUsbDevice* device);

    mutable std::mutex m_Lock;
    SimUsbTiming m_Timing;
    std::vector<std::shared_ptr<SimUsbDevice>> m_Devices;
    unsigned m_NextPort = 1;
    std::unique_ptr<UsbBackend> m_Backend;
};

// Unplugs on destruction: the usual way a test or --simulate holds a device.
class SimUsbAttachment {
public:
    SimUsbAttachment() = default;
    SimUsbAttachment(SimUsbBus& bus, const SimUsbDeviceConfig& config, SimUsbDeviceHandler* handler)
        : m_Device(bus.Attach(config, handler)) {}
    ~SimUsbAttachment() { Reset(); }
    SimUsbAttachment(SimUsbAttachment&& o) noexcept = default;
    SimUsbAttachment& operator=(SimUsbAttachment&& o) noexcept {
        if (this != &o) {
            Reset();
            m_Device = std::move(o.m_Device);
        }
        return *this;
    }
    void Reset() {
        if (m_Device) m_Device->Detach();
        m_Device.reset();
    }
    SimUsbDevice* operator->() const { return m_Device.get(); }
    SimUsbDevice& operator*() const { return *m_Device; }
    SimUsbDevice* get() const { return m_Device.get(); }

private:
    std::shared_ptr<SimUsbDevice> m_Device;
};

}  // namespace kvusb
