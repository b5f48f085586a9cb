// USB transports over the simulated bus with full-speed timing: PING round
// trips per second and 4 KiB commands (a PING carrying 4096 data bytes, which
// the device echoes), over the HID and the bulk transport, each run through
// the whole session (framing, CRC, worker thread, simulated firmware).
//
// The simulated firmware releases each answer on its next millisecond tick,
// which alone costs about 1 ms per command; the port_echo runs replace it by
// a device that echoes at once, to show what the transports themselves reach.
//
// Next to each figure stands the bound the timing model allows for the same
// traffic: the counters bound_per_s (commands per second if nothing but the
// bus took time) and ratio (measured / bound).  The model:
//   HID   one 65-byte report per millisecond in each direction; a command of
//         r_out reports and an answer of r_in reports take at least
//         r_out + r_in - 1 ms (the first answer report can follow at once).
//   bulk  19 packets of 64 bytes per 1 ms frame (about 1.2 MB/s) in each
//         direction, the request before the answer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "dataports/dataport.h"
#include "wire/byte_protocol_constants.h"
#include "device/qrxj2534.h"
#include "platform/usb/simbus/sim_usb_bus.h"
#include "sim/sim_model.h"
#include "sim/transport_usb.h"

namespace {

using kvusb::SimUsbTimingModel;

constexpr uint8_t kPingData[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAA, 0xBB, 0xCC, 0xDD};
constexpr size_t kCommandBytes = 4096;
constexpr uint32_t kCommandTimeoutMs = 2000;

struct Traffic {
    uint64_t reportsOut, reportsIn, bytesOut, bytesIn;
};

Traffic Snapshot(const kvusb::SimUsbDevice& d) {
    return {d.OutputReportsReceived(), d.InputReportsDelivered(), d.BulkBytesToDevice(), d.BulkBytesToHost()};
}

void ReportBound(benchmark::State& state, kvsim::SimUsbMode mode, const Traffic& before, const Traffic& after,
                 double seconds) {
    const double n = static_cast<double>(state.iterations());
    double boundSeconds;
    if (mode == kvsim::SimUsbMode::kHid) {
        const double reports =
            static_cast<double>(after.reportsOut - before.reportsOut + after.reportsIn - before.reportsIn);
        boundSeconds = (reports - n) * SimUsbTimingModel::kHidReportIntervalUs / 1e6;
    } else {
        const uint64_t out = (after.bytesOut - before.bytesOut) / state.iterations();
        const uint64_t in = (after.bytesIn - before.bytesIn) / state.iterations();
        boundSeconds = static_cast<double>(SimUsbTimingModel::BulkTransferUs(out) + SimUsbTimingModel::BulkTransferUs(in)) *
                       n / 1e6;
    }
    state.counters["commands_per_s"] = n / seconds;
    state.counters["bound_per_s"] = n / boundSeconds;
    state.counters["ratio"] = boundSeconds / seconds;
}

// Echoes every report or transfer straight back.
class EchoDevice : public kvusb::SimUsbDeviceHandler {
public:
    void OnOutputReport(kvusb::SimUsbDevice& device, const uint8_t* report, size_t length) override {
        device.QueueInputReport(report, length);
    }
    void OnBulkOut(kvusb::SimUsbDevice& device, uint8_t, const uint8_t* data, size_t length) override {
        device.QueueBulkIn(0x81, data, length);
    }
};

void RunPortEcho(benchmark::State& state, kvsim::SimUsbMode mode, size_t dataBytes) {
    kvusb::SimUsbBus bus(kvusb::SimUsbTiming::FullSpeed);
    kvusb::ScopedUsbBackends only({&bus.Backend()});
    EchoDevice echo;
    const bool hid = mode == kvsim::SimUsbMode::kHid;
    kvusb::SimUsbAttachment device(bus,
                                   hid ? kvusb::SimUsbDeviceConfig::Hid(0x3B1D, 0x0001, "ECHO")
                                       : kvusb::SimUsbDeviceConfig::Bulk(0x3B1D, 0x0002, "ECHO"),
                                   &echo);
    auto port = CreateDataPort(hid ? PString(u"qrxusbhid://VID_3B1D&PID_0001")
                                   : PString(u"winusb://DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}"),
                               0);
    if (!port) {
        state.SkipWithError("the echo device was not found");
        return;
    }
    std::vector<uint8_t> data(dataBytes, 0x5A), back(dataBytes);
    const Traffic before = Snapshot(*device);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        bool ok = port->Write(data.data(), static_cast<uint32_t>(dataBytes));
        for (size_t got = 0; ok && got < dataBytes;) {
            uint32_t n = 0;
            ok = port->Read(back.data() + got, static_cast<uint32_t>(dataBytes - got), &n, kCommandTimeoutMs);
            got += n;
        }
        if (!ok) {
            state.SkipWithError("echo lost");
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ReportBound(state, mode, before, Snapshot(*device), seconds);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dataBytes));
}

void RunCommands(benchmark::State& state, kvsim::SimUsbMode mode, size_t dataBytes) {
    kvusb::SimUsbBus bus(kvusb::SimUsbTiming::FullSpeed);
    kvusb::ScopedUsbBackends only({&bus.Backend()});
    kvsim::SimDeviceConfig config;
    config.model = kvsim::DefaultSimModel();
    kvsim::SimUsbDeviceAttachment device(bus, config, mode, mode == kvsim::SimUsbMode::kHid ? 0x0001 : 0x0002);
    QRXJ2534Class session;
    if (!QRXJ2534_OpenConnectionToDevice(&session)) {
        state.SkipWithError("the simulated device was not found");
        return;
    }
    std::vector<uint8_t> data(dataBytes);
    for (size_t i = 0; i < dataBytes; ++i) data[i] = dataBytes == sizeof kPingData ? kPingData[i] : static_cast<uint8_t>(i * 7);

    const auto usb = device.UsbDevice();
    const Traffic before = Snapshot(*usb);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!session.SendByteProtocolCommand(kvbp::PING, data.data(), static_cast<uint32_t>(data.size()),
                                             kvbp::kPacketTypeSequenced, kCommandTimeoutMs)) {
            state.SkipWithError("no answer");
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ReportBound(state, mode, before, Snapshot(*usb), seconds);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dataBytes));
}

BENCHMARK_CAPTURE(RunCommands, ping_hid, kvsim::SimUsbMode::kHid, sizeof kPingData)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(RunCommands, ping_bulk, kvsim::SimUsbMode::kBulk, sizeof kPingData)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(RunCommands, command_4k_hid, kvsim::SimUsbMode::kHid, kCommandBytes)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(RunCommands, command_4k_bulk, kvsim::SimUsbMode::kBulk, kCommandBytes)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(RunPortEcho, port_echo_26_hid, kvsim::SimUsbMode::kHid, 26)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(RunPortEcho, port_echo_26_bulk, kvsim::SimUsbMode::kBulk, 26)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(RunPortEcho, port_echo_4k_bulk, kvsim::SimUsbMode::kBulk, 4110)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
