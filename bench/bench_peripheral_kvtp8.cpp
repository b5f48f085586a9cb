// One KVTP8 request and its answer through the device: a 250-byte firmware
// download (BOOTLOADER_DOWNLOAD_FIRMWARE_FLASH_HEX) from the session, over
// the simulated USB bus with full-speed timing (bulk interface), through the
// Bluetooth peripheral's direct write and read commands and its serial line
// to the simulated KVTP8 module, and back.
//
// Next to the time per download stands the bound the models allow for the
// traffic the run moved, counted in the same run:
//   bus   every bulk transfer at 19 packets of 64 bytes per 1 ms frame, one
//         after the other (the session waits for each answer);
//   line  every byte on the peripheral's serial line at its modelled speed
//         (115200 baud, 10 bits a byte), the request before its answer.
// The bus and the line work at the same time, so the bound of a download is
// the larger of the two; ratio = bound / measured (1.0: nothing but the
// models took time).  Counters: downloads_per_s, bound_per_s, ratio, and the
// traffic per download (commands, bus_bytes, line_bytes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "device/qrxj2534.h"
#include "platform/usb/simbus/sim_usb_bus.h"
#include "sim/peripherals/sim_bt_peripheral.h"
#include "sim/sim_model.h"
#include "sim/transport_usb.h"
#include "wire/peripheral_constants.h"

namespace {

using kvusb::SimUsbTimingModel;

constexpr uint32_t kChunkBytes = 250;
constexpr uint16_t kBulkProductId = 0x0002;

struct Traffic {
    uint64_t busOut = 0, busIn = 0, commands = 0, lineBytes = 0;
    double lineNsPerByte = 0;
};

Traffic Snapshot(kvsim::SimUsbDeviceAttachment& device, const std::shared_ptr<kvsim::SimBtPeripheral>& peripheral) {
    Traffic t;
    const auto usb = device.UsbDevice();
    t.busOut = usb->BulkBytesToDevice();
    t.busIn = usb->BulkBytesToHost();
    device.Device().WithCore([&](kvsim::SimDeviceCore&) {
        t.commands = peripheral->CommandsHandled();
        t.lineBytes = peripheral->Line().ToModule().BytesCarried() + peripheral->Line().FromModule().BytesCarried();
        t.lineNsPerByte = static_cast<double>(peripheral->Line().ToModule().ByteTimeNs());
        return 0;
    });
    return t;
}

void BM_Kvtp8DownloadThroughDevice(benchmark::State& state) {
    kvusb::SimUsbBus bus(kvusb::SimUsbTiming::FullSpeed);
    kvusb::ScopedUsbBackends only({&bus.Backend()});
    kvsim::SimDeviceConfig config;
    config.model = kvsim::DefaultSimModel();
    std::shared_ptr<kvsim::SimBtPeripheral> peripheral;
    config.extensions.push_back(
        [&peripheral](kvsim::SimDeviceCore& core) { peripheral = kvsim::SimBtPeripheral::Install(core); });
    kvsim::SimUsbDeviceAttachment device(bus, config, kvsim::SimUsbMode::kBulk, kBulkProductId);

    QRXJ2534Class session;
    if (!QRXJ2534_OpenConnectionToDevice(&session)) {
        state.SkipWithError("the simulated device was not found");
        return;
    }
    session.m_PeripheralAddress = kvperiph::kBluetoothPeripheralId;
    if (!session.PeripheralKvtp8_EnterBootLoaderMode(0) || !session.PeripheralKvtp8_BeginFirmwareReflash()) {
        state.SkipWithError("the module did not start a reflash");
        return;
    }
    std::vector<uint8_t> chunk(kChunkBytes);
    for (uint32_t i = 0; i < kChunkBytes; ++i) chunk[i] = static_cast<uint8_t>(i * 13);

    const Traffic before = Snapshot(device, peripheral);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!session.PeripheralKvtp8_DownloadFirmwareFlashHex(chunk.data(), kChunkBytes)) {
            state.SkipWithError("a download was not answered");
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Traffic after = Snapshot(device, peripheral);

    const double n = static_cast<double>(state.iterations());
    const double busSeconds = static_cast<double>(SimUsbTimingModel::BulkTransferUs(after.busOut - before.busOut) +
                                                  SimUsbTimingModel::BulkTransferUs(after.busIn - before.busIn)) /
                              1e6;
    const double lineSeconds = static_cast<double>(after.lineBytes - before.lineBytes) * after.lineNsPerByte / 1e9;
    const double boundSeconds = std::max(busSeconds, lineSeconds);
    state.counters["downloads_per_s"] = n / seconds;
    state.counters["bound_per_s"] = n / boundSeconds;
    state.counters["ratio"] = boundSeconds / seconds;
    state.counters["commands"] = static_cast<double>(after.commands - before.commands) / n;
    state.counters["bus_bytes"] = static_cast<double>(after.busOut - before.busOut + after.busIn - before.busIn) / n;
    state.counters["line_bytes"] = static_cast<double>(after.lineBytes - before.lineBytes) / n;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunkBytes));
}

BENCHMARK(BM_Kvtp8DownloadThroughDevice)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
