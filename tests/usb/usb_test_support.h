// Shared pieces of the USB tests: a trace recorder and simulated devices that
// record what the host sent.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "dataports/dataport.h"
#include "platform/usb/simbus/sim_usb_bus.h"

// Installs a data-port trace sink for its lifetime; safe for the bulk port's
// worker thread.
class TraceRecorder {
public:
    TraceRecorder() { SetDataPortTraceCallback(&TraceRecorder::Sink, this); }
    ~TraceRecorder() { SetDataPortTraceCallback(nullptr, nullptr); }
    bool Contains(const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return std::any_of(m_Lines.begin(), m_Lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::string All() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::string all;
        for (const auto& l : m_Lines) all += l + "\n";
        return all;
    }

private:
    static void Sink(void* context, const PChar* text) {
        auto* self = static_cast<TraceRecorder*>(context);
        std::lock_guard<std::mutex> lock(self->m_Lock);
        self->m_Lines.push_back(PString(text).ToStdString());
    }
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Lines;
};

// Keeps every output report and bulk OUT transfer the host sent.
class RecordingDevice : public kvusb::SimUsbDeviceHandler {
public:
    void OnOutputReport(kvusb::SimUsbDevice&, const uint8_t* report, size_t length) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        reports.emplace_back(report, report + length);
    }
    void OnBulkOut(kvusb::SimUsbDevice& device, uint8_t, const uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        bulkOut.emplace_back(data, data + length);
        pendingReadsDuringWrite.push_back(device.PendingBulkReads());
    }
    std::vector<std::vector<uint8_t>> Reports() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return reports;
    }

    mutable std::mutex m_Lock;
    std::vector<std::vector<uint8_t>> reports;
    std::vector<std::vector<uint8_t>> bulkOut;
    std::vector<int> pendingReadsDuringWrite;
};

// A HID input report with the given payload length byte and payload.
inline std::vector<uint8_t> MakeInputReport(uint8_t lengthByte, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> r(65, 0);
    r[1] = lengthByte;
    std::copy_n(payload.begin(), std::min<size_t>(payload.size(), 63), r.begin() + 2);
    return r;
}

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}
