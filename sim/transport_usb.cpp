// The simulated device on the simulated USB bus.
#include "sim/transport_usb.h"

#include <algorithm>
#include <chrono>

namespace kvsim {

namespace {

// A report: report id, payload length, up to 63 payload bytes.
constexpr size_t kReportBytes = 65;
constexpr size_t kReportPayloadBytes = 63;
constexpr uint8_t kBulkInEndpoint = 0x81;
// A device sends its last answer before it restarts; a host that does not
// read it within this time does not hold the restart up.
constexpr uint32_t kAnswerDrainBeforeRestartMs = 2000;

}  // namespace

SimUsbDeviceAttachment::SimUsbDeviceAttachment(kvusb::SimUsbBus& bus, SimDeviceConfig config, SimUsbMode mode,
                                               uint16_t productId)
    : m_Bus(bus), m_Config(std::move(config)), m_Mode(mode), m_ProductId(productId) {
    // Every power-up runs the same firmware.
    SharedSimFirmwareStore(m_Config);
    PowerUp();
    m_Restarter = std::thread([this] { RunRestarts(); });
}

SimUsbDeviceAttachment::~SimUsbDeviceAttachment() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    m_Restarter.join();
    Unplug();
    std::unique_ptr<SimDevice> device;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        device = std::move(m_Device);
    }
    if (device) device->Stop();
}

void SimUsbDeviceAttachment::PowerUp() {
    auto device = std::make_unique<SimDevice>(
        m_Config, [this](std::span<const uint8_t> bytes) { Transmit(bytes); }, [this] { Unplug(); },
        [this] { OnRestart(); });
    const std::string& serial = m_Config.model.serialNumber;
    const kvusb::SimUsbDeviceConfig usb = m_Mode == SimUsbMode::kHid
                                              ? kvusb::SimUsbDeviceConfig::Hid(kSimUsbVendorId, m_ProductId, serial)
                                              : kvusb::SimUsbDeviceConfig::Bulk(kSimUsbVendorId, m_ProductId, serial);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Device = std::move(device);
    }
    m_ReportsQueued = 0;
    // The device exists before the bus can call its handler.
    auto attached = m_Bus.Attach(usb, this);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Usb = std::move(attached);
        ++m_PowerUps;
    }
    m_Wake.notify_all();
}

uint64_t SimUsbDeviceAttachment::PowerUps() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_PowerUps;
}

bool SimUsbDeviceAttachment::WaitUntilRunning(uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_Lock);
    // A restart is counted by the firmware the moment the device decides on
    // it, before any answer leaves, so the count is final when a host asks.
    return m_Wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_Usb && m_PowerUps == m_Config.firmware->Restarts() + 1; });
}

SimDevice& SimUsbDeviceAttachment::Device() { return *CurrentDevice(); }

SimDevice* SimUsbDeviceAttachment::CurrentDevice() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Device.get();
}

std::shared_ptr<kvusb::SimUsbDevice> SimUsbDeviceAttachment::UsbDevice() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Usb;
}

void SimUsbDeviceAttachment::Unplug() {
    std::shared_ptr<kvusb::SimUsbDevice> usb;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        usb = std::move(m_Usb);
    }
    if (usb) usb->Detach();
}

void SimUsbDeviceAttachment::OnRestart() {
    // On the device's own thread, never inside a bus handler call: Detach
    // may wait for those.
    if (const auto usb = UsbDevice()) {
        const uint64_t reports = m_ReportsQueued.load();
        usb->WaitFor(
            [reports](const kvusb::SimUsbDevice& d) {
                return d.QueuedBulkInBytes() == 0 && d.InputReportsDelivered() >= reports;
            },
            kAnswerDrainBeforeRestartMs);
    }
    Unplug();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_RestartPending = true;
    }
    m_Wake.notify_all();
}

void SimUsbDeviceAttachment::RunRestarts() {
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        m_Wake.wait(lock, [&] { return m_Stopping || m_RestartPending; });
        if (m_Stopping) return;
        m_RestartPending = false;
        // The old device's thread is the one that reported the restart; it is
        // stopped here, outside the lock its callbacks take.
        std::unique_ptr<SimDevice> old = std::move(m_Device);
        lock.unlock();
        old->Stop();
        old.reset();
        lock.lock();
        const uint64_t upAt = m_Config.firmware->UpAtMs();
        if (upAt == SimFirmwareStore::kNeverMs) {
            m_Wake.wait(lock, [&] { return m_Stopping; });
            return;
        }
        const auto due = std::chrono::steady_clock::time_point(std::chrono::milliseconds(upAt));
        if (m_Wake.wait_until(lock, due, [&] { return m_Stopping; })) return;
        lock.unlock();
        PowerUp();
        lock.lock();
    }
}

void SimUsbDeviceAttachment::OnOutputReport(kvusb::SimUsbDevice&, const uint8_t* report, size_t length) {
    // A report whose length byte does not fit carries nothing, as on the host side.
    if (length < 2 || report[1] == 0 || report[1] > kReportPayloadBytes || length < 2u + report[1]) return;
    // The bus calls only while the device is plugged in, and a restart
    // unplugs it (waiting for this call) before the device is replaced.
    if (SimDevice* device = CurrentDevice()) device->Feed(std::span<const uint8_t>(report + 2, report[1]));
}

void SimUsbDeviceAttachment::OnBulkOut(kvusb::SimUsbDevice&, uint8_t, const uint8_t* data, size_t length) {
    if (SimDevice* device = CurrentDevice()) device->Feed(std::span<const uint8_t>(data, length));
}

void SimUsbDeviceAttachment::Transmit(std::span<const uint8_t> bytes) {
    const std::shared_ptr<kvusb::SimUsbDevice> usb = UsbDevice();
    if (!usb) return;
    if (m_Mode == SimUsbMode::kBulk) {
        usb->QueueBulkIn(kBulkInEndpoint, bytes.data(), bytes.size());
        return;
    }
    for (size_t offset = 0; offset < bytes.size(); offset += kReportPayloadBytes) {
        const size_t piece = std::min(kReportPayloadBytes, bytes.size() - offset);
        uint8_t report[kReportBytes] = {};
        report[1] = static_cast<uint8_t>(piece);
        std::copy_n(bytes.data() + offset, piece, report + 2);
        usb->QueueInputReport(report, sizeof report);
        ++m_ReportsQueued;
    }
}

}  // namespace kvsim
