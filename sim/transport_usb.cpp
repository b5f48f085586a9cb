// The simulated device on the simulated USB bus.
#include "sim/transport_usb.h"

#include <algorithm>

namespace kvsim {

namespace {

// A report: report id, payload length, up to 63 payload bytes.
constexpr size_t kReportBytes = 65;
constexpr size_t kReportPayloadBytes = 63;
constexpr uint8_t kBulkInEndpoint = 0x81;

}  // namespace

SimUsbDeviceAttachment::SimUsbDeviceAttachment(kvusb::SimUsbBus& bus, SimDeviceConfig config, SimUsbMode mode,
                                               uint16_t productId)
    : m_Mode(mode) {
    const std::string serial = config.model.serialNumber;
    m_Device = std::make_unique<SimDevice>(
        std::move(config), [this](std::span<const uint8_t> bytes) { Transmit(bytes); }, [this] { Unplug(); });
    const kvusb::SimUsbDeviceConfig usb = mode == SimUsbMode::kHid
                                              ? kvusb::SimUsbDeviceConfig::Hid(kSimUsbVendorId, productId, serial)
                                              : kvusb::SimUsbDeviceConfig::Bulk(kSimUsbVendorId, productId, serial);
    auto attached = bus.Attach(usb, this);
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Usb = std::move(attached);
}

SimUsbDeviceAttachment::~SimUsbDeviceAttachment() {
    Unplug();
    m_Device->Stop();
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

void SimUsbDeviceAttachment::OnOutputReport(kvusb::SimUsbDevice&, const uint8_t* report, size_t length) {
    // A report whose length byte does not fit carries nothing, as on the host side.
    if (length < 2 || report[1] == 0 || report[1] > kReportPayloadBytes || length < 2u + report[1]) return;
    m_Device->Feed(std::span<const uint8_t>(report + 2, report[1]));
}

void SimUsbDeviceAttachment::OnBulkOut(kvusb::SimUsbDevice&, uint8_t, const uint8_t* data, size_t length) {
    m_Device->Feed(std::span<const uint8_t>(data, length));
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
    }
}

}  // namespace kvsim
