// The simulated USB bus and its "simbus" backend.
#include "platform/usb/simbus/sim_usb_bus.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kvusb {

namespace {

using Clock = std::chrono::steady_clock;

// Rebuilds a steady_clock time point from a NowUs value; this works because NowUs counts
// microseconds from the same clock's epoch, so a bus deadline can be handed straight to
// wait_until.
Clock::time_point ToTimePoint(int64_t us) { return Clock::time_point(std::chrono::microseconds(us)); }

// Deadline in bus microseconds for a time-out in ms; 0 means none.
int64_t DeadlineUs(int64_t nowUs, uint32_t timeoutMs, bool zeroMeansForever) {
    // Bulk transfers pass zeroMeansForever=true, so a time-out of 0 waits with no limit. HID reads
    // pass false, so 0 gives a deadline equal to now and acts as a poll. Example: now=5000000 and
    // 250 ms gives 5250000.
    if (timeoutMs == 0 && zeroMeansForever) return INT64_MAX;
    return nowUs + static_cast<int64_t>(timeoutMs) * 1000;
}

// Matches only endpoints whose transfer type is bulk, so the interrupt endpoints of a HID config
// never match. The returned pointer points into the device's const config and is valid as long as
// the device lives.
const UsbEndpointInfo* FindEndpoint(const SimUsbDeviceConfig& config, uint8_t address) {
    for (const auto& itf : config.interfaces)
        for (const auto& ep : itf.endpoints)
            if (ep.address == address && ep.transferType == USB_TRANSFER_BULK) return &ep;
    return nullptr;
}

}  // namespace

// Report lengths of 65 are 64 data bytes plus the report-id byte that the header says the lengths
// include. The interrupt endpoints are IN 0x81 and OUT 0x01 with 64-byte packets.
SimUsbDeviceConfig SimUsbDeviceConfig::Hid(uint16_t vendorId, uint16_t productId, std::string serial) {
    SimUsbDeviceConfig c;
    c.vendorId = vendorId;
    c.productId = productId;
    c.serial = std::move(serial);
    c.hid = true;
    c.hidCaps.usagePage = 0xFF00;
    c.hidCaps.usage = 1;
    c.hidCaps.inputReportLength = 65;
    c.hidCaps.outputReportLength = 65;
    UsbInterfaceInfo itf;
    itf.interfaceClass = USB_CLASS_HID;
    itf.endpoints.push_back({0x81, USB_TRANSFER_INTERRUPT, 64, 1});
    itf.endpoints.push_back({0x01, USB_TRANSFER_INTERRUPT, 64, 1});
    c.interfaces.push_back(itf);
    return c;
}

// hid stays false and hidCaps keep their defaults. The interface number is left at
// UsbInterfaceInfo's default, and that is the number OpenBulk must be given.
SimUsbDeviceConfig SimUsbDeviceConfig::Bulk(uint16_t vendorId, uint16_t productId, std::string serial) {
    SimUsbDeviceConfig c;
    c.vendorId = vendorId;
    c.productId = productId;
    c.serial = std::move(serial);
    UsbInterfaceInfo itf;
    itf.interfaceClass = USB_CLASS_VENDOR_SPECIFIC;
    itf.endpoints.push_back({0x81, USB_TRANSFER_BULK, 64, 0});
    itf.endpoints.push_back({0x01, USB_TRANSFER_BULK, 64, 0});
    c.interfaces.push_back(itf);
    return c;
}

// ---------------------------------------------------------------- device side

SimUsbDevice::SimUsbDevice(SimUsbBus& bus, SimUsbDeviceConfig config, SimUsbDeviceHandler* handler,
                           std::string busPortPath)
    : m_Bus(bus), m_Config(std::move(config)), m_Handler(handler), m_BusPortPath(std::move(busPortPath)) {}

// Timing() takes the bus lock, so it is read before the device lock is held. Under FullSpeed,
// reports become readable at least 1000 µs apart. m_LastInReportUs starts far in the past, so
// three reports queued at t=0 become readable at 0, 1000 and 2000. While the device is detached, a
// report is dropped silently.
void SimUsbDevice::QueueInputReport(const uint8_t* report, size_t length) {
    const bool timed = m_Bus.Timing() == SimUsbTiming::FullSpeed;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Attached) return;
    int64_t availableUs = SimUsbBus::NowUs();
    if (timed) {
        availableUs = std::max(availableUs, m_LastInReportUs + SimUsbTimingModel::kHidReportIntervalUs);
        m_LastInReportUs = availableUs;
    }
    m_InReports.push_back({std::vector<uint8_t>(report, report + length), availableUs});
    m_Changed.notify_all();
}

// Under FullSpeed, each chunk becomes readable only after its own transfer time, added to the end
// of the previous chunk. Example: 128 bytes on an idle IN side takes ceil(128000/1216)=106 µs; 64
// more bytes queued at once end at 106+53=159 µs. An empty call queues a zero-length transfer,
// which one read returns as 0 bytes.
void SimUsbDevice::QueueBulkIn(uint8_t endpoint, const uint8_t* data, size_t length) {
    const bool timed = m_Bus.Timing() == SimUsbTiming::FullSpeed;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Attached) return;
    int64_t availableUs = SimUsbBus::NowUs();
    if (timed) {
        availableUs = std::max(availableUs, m_InBusyUntilUs) + static_cast<int64_t>(SimUsbTimingModel::BulkTransferUs(length));
        m_InBusyUntilUs = availableUs;
    }
    m_InChunks.push_back({endpoint, std::vector<uint8_t>(data, data + length), 0, availableUs});
    m_Changed.notify_all();
}

// A second call returns at once, including via DetachAll followed by SimUsbAttachment::Reset. The
// first block wakes every blocked read and write so that each returns USB_ERR_NO_DEVICE.
void SimUsbDevice::Detach() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Attached) return;
        m_Attached = false;
        m_InReports.clear();
        m_InChunks.clear();
        m_Changed.notify_all();
    }
    // Remove takes the bus lock, so it runs after the device lock is released. Open handles still
    // hold shared_ptrs, so the device object outlives its removal from the bus.
    m_Bus.Remove(this);
    std::unique_lock<std::mutex> lock(m_Lock);
    // Host threads raise m_HandlerCalls before dropping the lock to call the handler. Once the
    // count is zero after m_Attached went false, no new handler call can start, because later
    // writes see the flag first.
    m_Changed.wait(lock, [&] { return m_HandlerCalls == 0; });
}

// Pairs with the increment in WriteReport and BulkWrite; the notify wakes a Detach waiting for
// zero.
void SimUsbDevice::EndHandlerCall() {
    std::lock_guard<std::mutex> lock(m_Lock);
    --m_HandlerCalls;
    m_Changed.notify_all();
}

uint64_t SimUsbDevice::InputReportsDelivered() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_InputReportsDelivered;
}

uint64_t SimUsbDevice::OutputReportsReceived() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_OutputReportsReceived;
}

size_t SimUsbDevice::QueuedBulkInBytes() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    size_t n = 0;
    // Counts only the unread tail of each chunk. Example: a 100-byte chunk after one 64-byte read
    // contributes 36.
    for (const auto& c : m_InChunks) n += c.data.size() - c.offset;
    return n;
}

uint64_t SimUsbDevice::BulkBytesToDevice() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_BulkBytesToDevice;
}

uint64_t SimUsbDevice::BulkBytesToHost() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_BulkBytesToHost;
}

// Lets a test wait until a reader is blocked before queuing data.
int SimUsbDevice::PendingBulkReads() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_PendingBulkReads;
}

// The deadline is on the steady clock in milliseconds. The loop wakes on every notify_all of
// m_Changed and re-evaluates pred. With timeoutMs 0, pred is checked, the wait times out at once,
// and pred is checked again.
bool SimUsbDevice::WaitFor(const std::function<bool(const SimUsbDevice&)>& pred, uint32_t timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        // pred reads the device through its public getters, which lock.
        lock.unlock();
        // std::mutex is not recursive, and pred's getters take m_Lock, so pred must run unlocked.
        const bool ok = pred(*this);
        lock.lock();
        if (ok) return true;
        if (m_Changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            lock.unlock();
            // A final check after the deadline, so the result reflects the state at time-out.
            return pred(*this);
        }
    }
}

// ------------------------------------------------------------ host handles

class SimUsbHidHandle final : public UsbHidDevice {
public:
    // The shared_ptr keeps the device object alive after Detach removes it from the bus; later
    // calls then see m_Attached false.
    explicit SimUsbHidHandle(std::shared_ptr<SimUsbDevice> device) : m_Device(std::move(device)) {}
    const UsbHidCaps& Caps() const override { return m_Device->m_Config.hidCaps; }

    // Returns one whole report per call, oldest first, and waits until the front report's
    // availability time or the deadline, whichever comes first.
    int ReadReport(uint8_t* buffer, size_t length, size_t* received, uint32_t timeoutMs) override {
        if (received) *received = 0;
        if (!buffer || !received) return USB_ERR_INVALID_PARAM;
        SimUsbDevice& d = *m_Device;
        std::unique_lock<std::mutex> lock(d.m_Lock);
        const int64_t deadline = DeadlineUs(SimUsbBus::NowUs(), timeoutMs, false);
        for (;;) {
            if (!d.m_Attached) return USB_ERR_NO_DEVICE;
            const int64_t now = SimUsbBus::NowUs();
            if (!d.m_InReports.empty() && d.m_InReports.front().availableUs <= now) {
                const auto& r = d.m_InReports.front().data;
                // A report longer than the buffer is truncated, and its remaining bytes are
                // discarded with it.
                const size_t n = std::min(length, r.size());
                std::memcpy(buffer, r.data(), n);
                *received = n;
                d.m_InReports.pop_front();
                ++d.m_InputReportsDelivered;
                d.m_Changed.notify_all();
                return USB_OK;
            }
            // With timeoutMs 0 the deadline is the start time, so a pass that finds no readable
            // report returns USB_ERR_TIMEOUT.
            if (now >= deadline) return USB_ERR_TIMEOUT;
            int64_t wakeUs = deadline;
            if (!d.m_InReports.empty()) wakeUs = std::min(wakeUs, d.m_InReports.front().availableUs);
            // Wakes early when a report is queued or the device is detached; spurious wakeups just
            // loop.
            d.m_Changed.wait_until(lock, ToTimePoint(wakeUs));
        }
    }

    int WriteReport(const uint8_t* report, size_t length, size_t* written, uint32_t timeoutMs) override {
        if (written) *written = 0;
        if (!report || !written) return USB_ERR_INVALID_PARAM;
        SimUsbDevice& d = *m_Device;
        // As on a real HID stack, an output report has exactly the declared length.
        if (length != d.m_Config.hidCaps.outputReportLength) return USB_ERR_INVALID_PARAM;
        {
            std::unique_lock<std::mutex> lock(d.m_Lock);
            if (!d.m_Attached) return USB_ERR_NO_DEVICE;
            // Output reports share m_OutBusyUntilUs with bulk writes, so both serialize on one OUT
            // timeline, 1000 µs per report.
            if (d.m_Bus.Timing() == SimUsbTiming::FullSpeed) {
                const int64_t now = SimUsbBus::NowUs();
                const int64_t end = std::max(now, d.m_OutBusyUntilUs) + SimUsbTimingModel::kHidReportIntervalUs;
                // The slot is reserved only if it ends within the time-out. Example: the previous
                // write ends at now+1500, so end is now+2500; with 2 ms the deadline is now+2000
                // and the call fails without reserving. With 0 there is no limit.
                if (timeoutMs != 0 && end > DeadlineUs(now, timeoutMs, true)) return USB_ERR_TIMEOUT;
                d.m_OutBusyUntilUs = end;
                while (d.m_Attached && SimUsbBus::NowUs() < end) d.m_Changed.wait_until(lock, ToTimePoint(end));
                if (!d.m_Attached) return USB_ERR_NO_DEVICE;
            }
            ++d.m_OutputReportsReceived;
            // Raised before unlocking so that Detach waits for the handler call below.
            ++d.m_HandlerCalls;
            d.m_Changed.notify_all();
        }
        *written = length;
        // Called outside the lock, so the handler can queue answers, which takes m_Lock.
        if (d.m_Handler) d.m_Handler->OnOutputReport(d, report, length);
        d.EndHandlerCall();
        return USB_OK;
    }

    int FlushInput() override {
        std::lock_guard<std::mutex> lock(m_Device->m_Lock);
        // Drops queued reports, including ones not yet readable. m_LastInReportUs is kept, so
        // later reports are still spaced after the dropped ones.
        m_Device->m_InReports.clear();
        return USB_OK;
    }

private:
    std::shared_ptr<SimUsbDevice> m_Device;
};

class SimUsbBulkHandle final : public UsbBulkDevice {
public:
    explicit SimUsbBulkHandle(std::shared_ptr<SimUsbDevice> device) : m_Device(std::move(device)) {}

    // The endpoint must be a bulk IN endpoint of the config. The cancel callback sets the local
    // flag under the device lock and wakes the wait loop. If Arm fails, the call returns at once
    // without touching the device.
    int BulkRead(uint8_t endpoint, uint8_t* buffer, size_t length, size_t* transferred, uint32_t timeoutMs,
                 UsbCancelToken* cancel) override {
        if (transferred) *transferred = 0;
        if (!buffer || !transferred) return USB_ERR_INVALID_PARAM;
        const UsbEndpointInfo* ep = FindEndpoint(m_Device->m_Config, endpoint);
        if (!ep || !ep->IsIn()) return USB_ERR_INVALID_PARAM;
        SimUsbDevice& d = *m_Device;
        bool cancelled = false;
        if (cancel && !cancel->Arm([&] {
                std::lock_guard<std::mutex> g(d.m_Lock);
                cancelled = true;
                d.m_Changed.notify_all();
            }))
            return USB_ERR_CANCELLED;
        int status;
        {
            std::unique_lock<std::mutex> lock(d.m_Lock);
            // Counted for the whole wait so that PendingBulkReads and WaitFor can see a blocked
            // reader.
            ++d.m_PendingBulkReads;
            d.m_Changed.notify_all();
            const int64_t deadline = DeadlineUs(SimUsbBus::NowUs(), timeoutMs, true);
            for (;;) {
                if (!d.m_Attached) {
                    status = USB_ERR_NO_DEVICE;
                    break;
                }
                if (cancelled) {
                    status = USB_ERR_CANCELLED;
                    break;
                }
                const int64_t now = SimUsbBus::NowUs();
                // Only the oldest chunk on this endpoint is considered; chunks for other endpoints
                // are skipped, so each endpoint keeps its own FIFO order.
                auto it = std::find_if(d.m_InChunks.begin(), d.m_InChunks.end(),
                                       [&](const SimUsbDevice::InChunk& c) { return c.endpoint == endpoint; });
                if (it != d.m_InChunks.end() && it->availableUs <= now) {
                    // A read never joins two chunks. Example: a 100-byte chunk read with a 64-byte
                    // buffer yields 64, then 36.
                    const size_t n = std::min(length, it->data.size() - it->offset);
                    std::memcpy(buffer, it->data.data() + it->offset, n);
                    it->offset += n;
                    *transferred = n;
                    d.m_BulkBytesToHost += n;
                    // A chunk is erased once it is fully consumed, and a zero-length chunk is
                    // erased on its first read.
                    if (it->offset == it->data.size()) d.m_InChunks.erase(it);
                    status = USB_OK;
                    break;
                }
                if (now >= deadline) {
                    status = USB_ERR_TIMEOUT;
                    break;
                }
                int64_t wakeUs = deadline;
                if (it != d.m_InChunks.end()) wakeUs = std::min(wakeUs, it->availableUs);
                // INT64_MAX means no deadline and no pending chunk, so a plain wait is used
                // instead of turning INT64_MAX microseconds into a time point.
                if (wakeUs == INT64_MAX)
                    d.m_Changed.wait(lock);
                else
                    d.m_Changed.wait_until(lock, ToTimePoint(wakeUs));
            }
            --d.m_PendingBulkReads;
            d.m_Changed.notify_all();
        }
        // Disarmed after the device lock is released, since the callback takes that lock.
        if (cancel) cancel->Disarm();
        return status;
    }

    int BulkWrite(uint8_t endpoint, const uint8_t* data, size_t length, size_t* transferred, uint32_t timeoutMs,
                  UsbCancelToken* cancel) override {
        if (transferred) *transferred = 0;
        // Null data is accepted only when length is 0.
        if ((!data && length) || !transferred) return USB_ERR_INVALID_PARAM;
        const UsbEndpointInfo* ep = FindEndpoint(m_Device->m_Config, endpoint);
        if (!ep || ep->IsIn()) return USB_ERR_INVALID_PARAM;
        SimUsbDevice& d = *m_Device;
        bool cancelled = false;
        if (cancel && !cancel->Arm([&] {
                std::lock_guard<std::mutex> g(d.m_Lock);
                cancelled = true;
                d.m_Changed.notify_all();
            }))
            return USB_ERR_CANCELLED;
        int status = USB_OK;
        {
            std::unique_lock<std::mutex> lock(d.m_Lock);
            // Records the status instead of returning, so the increment below always meets its
            // EndHandlerCall.
            if (!d.m_Attached) status = USB_ERR_NO_DEVICE;
            // Counted from here so that Detach cannot slip in between the
            // transfer's end and the handler call.
            ++d.m_HandlerCalls;
            if (status == USB_OK && d.m_Bus.Timing() == SimUsbTiming::FullSpeed) {
                const int64_t now = SimUsbBus::NowUs();
                const int64_t start = std::max(now, d.m_OutBusyUntilUs);
                const int64_t end = start + static_cast<int64_t>(SimUsbTimingModel::BulkTransferUs(length));
                const int64_t deadline = DeadlineUs(now, timeoutMs, true);
                // The transfer is cut at the deadline, and the OUT timeline stays busy only until
                // then. Example: 65536 bytes need ceil(65536000/1216)=53895 µs; with 20 ms on an
                // idle bus the call sleeps 20000 µs and returns USB_ERR_TIMEOUT, with transferred
                // 0 and no handler call.
                const int64_t stop = std::min(end, deadline);
                d.m_OutBusyUntilUs = stop;
                while (d.m_Attached && !cancelled && SimUsbBus::NowUs() < stop)
                    d.m_Changed.wait_until(lock, ToTimePoint(stop));
                if (!d.m_Attached)
                    status = USB_ERR_NO_DEVICE;
                else if (cancelled)
                    status = USB_ERR_CANCELLED;
                else if (stop < end)
                    status = USB_ERR_TIMEOUT;
            }
            // Only completed transfers count toward BulkBytesToDevice.
            if (status == USB_OK) d.m_BulkBytesToDevice += length;
        }
        if (cancel) cancel->Disarm();
        if (status == USB_OK) {
            *transferred = length;
            // The handler receives the whole transfer in one call, after its bus time has passed.
            if (d.m_Handler) d.m_Handler->OnBulkOut(d, endpoint, data, length);
        }
        d.EndHandlerCall();
        return status;
    }

    // There is no halt state, so this only checks that the address is a bulk endpoint of the
    // config, in either direction.
    int ClearHalt(uint8_t endpoint) override {
        return FindEndpoint(m_Device->m_Config, endpoint) ? USB_OK : USB_ERR_INVALID_PARAM;
    }

private:
    std::shared_ptr<SimUsbDevice> m_Device;
};

// ------------------------------------------------------------------ backend

class SimUsbBackend final : public UsbBackend {
public:
    explicit SimUsbBackend(SimUsbBus& bus) : m_Bus(bus) {}
    const char* Name() const override { return "simbus"; }
    bool IsAvailable() const override { return true; }

    int EnumerateHid(int vendorId, std::vector<UsbDeviceInfo>& out) override { return Enumerate(vendorId, true, out); }
    int EnumerateBulk(int vendorId, std::vector<UsbDeviceInfo>& out) override {
        return Enumerate(vendorId, false, out);
    }

    // The key is the bus-port path, so a detached device is no longer found. A bulk device's key
    // gives USB_ERR_NOT_SUPPORTED.
    int OpenHid(const UsbDeviceInfo& device, std::unique_ptr<UsbHidDevice>& out) override {
        auto d = m_Bus.FindByKey(device.key);
        if (!d) return USB_ERR_NO_DEVICE;
        if (!d->Config().hid) return USB_ERR_NOT_SUPPORTED;
        out = std::make_unique<SimUsbHidHandle>(std::move(d));
        return USB_OK;
    }

    // interfaceNumber must equal the number of one of the config's interfaces.
    int OpenBulk(const UsbDeviceInfo& device, uint8_t interfaceNumber, std::unique_ptr<UsbBulkDevice>& out) override {
        auto d = m_Bus.FindByKey(device.key);
        if (!d) return USB_ERR_NO_DEVICE;
        if (d->Config().hid) return USB_ERR_NOT_SUPPORTED;
        const bool found = std::any_of(d->Config().interfaces.begin(), d->Config().interfaces.end(),
                                       [&](const UsbInterfaceInfo& i) { return i.number == interfaceNumber; });
        if (!found) return USB_ERR_NOT_FOUND;
        out = std::make_unique<SimUsbBulkHandle>(std::move(d));
        return USB_OK;
    }

private:
    // Appends to out without clearing it. Both key and busPortPath are the bus-port path, which
    // OpenHid and OpenBulk later resolve with FindByKey.
    int Enumerate(int vendorId, bool hid, std::vector<UsbDeviceInfo>& out) {
        for (const auto& d : m_Bus.Devices(vendorId, hid)) {
            UsbDeviceInfo info;
            info.backend = Name();
            info.key = d->BusPortPath();
            info.vendorId = d->Config().vendorId;
            info.productId = d->Config().productId;
            info.serial = d->Config().serial;
            info.busPortPath = d->BusPortPath();
            info.interfaces = d->Config().interfaces;
            info.isHid = d->Config().hid;
            info.hid = d->Config().hidCaps;
            out.push_back(std::move(info));
        }
        return USB_OK;
    }

    SimUsbBus& m_Bus;
};

// ---------------------------------------------------------------------- bus

SimUsbBus::SimUsbBus(SimUsbTiming timing) : m_Timing(timing), m_Backend(std::make_unique<SimUsbBackend>(*this)) {}

// DetachAll waits out handler calls in progress before the bus goes away.
SimUsbBus::~SimUsbBus() { DetachAll(); }

SimUsbBus& SimUsbBus::Default() {
    // Constructed on first use with SimUsbTiming::None.
    static SimUsbBus bus;
    return bus;
}

// Affects transfers started afterwards; availability times already given to queued data stay.
void SimUsbBus::SetTiming(SimUsbTiming timing) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Timing = timing;
}

SimUsbTiming SimUsbBus::Timing() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Timing;
}

// Ports count up from 1 and are never reused, so keys stay unique for the bus's life: "0-1", "0-2"
// and so on.
std::shared_ptr<SimUsbDevice> SimUsbBus::Attach(const SimUsbDeviceConfig& config, SimUsbDeviceHandler* handler) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Bus 0 does not exist on a real host, so these paths never collide with
    // a real device's.
    std::string path = "0-" + std::to_string(m_NextPort++);
    // Constructed with new because the constructor is private to SimUsbBus's friend access, which
    // make_shared would not have.
    std::shared_ptr<SimUsbDevice> d(new SimUsbDevice(*this, config, handler, std::move(path)));
    m_Devices.push_back(d);
    return d;
}

void SimUsbBus::DetachAll() {
    std::vector<std::shared_ptr<SimUsbDevice>> devices;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The list is copied and Detach runs outside the bus lock, because Detach calls Remove,
        // which takes this lock.
        devices = m_Devices;
    }
    for (auto& d : devices) d->Detach();
}

size_t SimUsbBus::DeviceCount() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Devices.size();
}

UsbBackend& SimUsbBus::Backend() { return *m_Backend; }

int64_t SimUsbBus::NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

std::vector<std::shared_ptr<SimUsbDevice>> SimUsbBus::Devices(int vendorId, bool hid) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<std::shared_ptr<SimUsbDevice>> result;
    for (const auto& d : m_Devices)
        if (d->Config().hid == hid && (vendorId < 0 || d->Config().vendorId == vendorId)) result.push_back(d);
    return result;
}

std::shared_ptr<SimUsbDevice> SimUsbBus::FindByKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const auto& d : m_Devices)
        if (d->m_BusPortPath == key) return d;
    return nullptr;
}

void SimUsbBus::Remove(const SimUsbDevice* device) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Matches by pointer; a device not in the list leaves it unchanged.
    m_Devices.erase(std::remove_if(m_Devices.begin(), m_Devices.end(),
                                   [&](const std::shared_ptr<SimUsbDevice>& d) { return d.get() == device; }),
                    m_Devices.end());
}

}  // namespace kvusb
