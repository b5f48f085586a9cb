// A 256 KiB reflash over the simulated USB HID device at full-speed timing,
// end to end: discovery, the restart into the boot loader, 512 chunks of 512
// bytes, the restart back.
//
// Counters:
//   total_s        the whole reflash, restarts and the reopen pause included
//   data_s         its data phase: the worker's "Total duration" (begin,
//                  every chunk, end)
//   ceiling_s      the same 512 chunks sent stop-and-wait on the same bus
//                  with nothing but the transport in the way: each a
//                  526-byte packet answered by a 14-byte one, measured in
//                  this run against a device that answers at once
//   ratio          ceiling_s / data_s, how close the session and the
//                  simulated boot loader come to the bus (target >= 0.8)
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "dataports/dataport.h"
#include "device/reflash.h"
#include "platform/usb/simbus/sim_usb_bus.h"
#include "sim/sim_firmware_image.h"
#include "sim/sim_posix.h"
#include "sim/transport_usb.h"
#include "wire/byte_protocol_constants.h"
#include "wire/firmware_constants.h"

namespace {

constexpr uint32_t kImageBytes = 256 * 1024;
constexpr uint32_t kChunks = kImageBytes / kvfw::kDeviceChunkSize;
constexpr uint16_t kHidProductId = 0x0001;
constexpr uint32_t kAnswerTimeoutMs = 2000;
constexpr size_t kReportBytes = 65;
constexpr size_t kReportPayloadBytes = 63;
constexpr size_t kChunkPacketBytes = kvfw::kDeviceChunkSize + kvbp::kPacketOverhead;
constexpr size_t kAnswerPacketBytes = kvbp::kPacketOverhead;

// A HID device that answers each chunk-sized packet with an empty answer the
// moment its last report arrives: the transport alone.
class ShortAnswerDevice : public kvusb::SimUsbDeviceHandler {
public:
    void OnOutputReport(kvusb::SimUsbDevice& device, const uint8_t* report, size_t length) override {
        if (length < 2) return;
        m_Received += report[1];
        if (m_Received < kChunkPacketBytes) return;
        m_Received = 0;
        uint8_t answer[kReportBytes] = {};
        answer[1] = static_cast<uint8_t>(kAnswerPacketBytes);
        device.QueueInputReport(answer, sizeof answer);
    }

private:
    size_t m_Received = 0;
};

double CeilingSeconds(kvusb::SimUsbBus& bus) {
    ShortAnswerDevice handler;
    kvusb::SimUsbAttachment device(bus, kvusb::SimUsbDeviceConfig::Hid(kvsim::kSimUsbVendorId, 0x0F00, "CEILING"),
                                   &handler);
    auto port = CreateDataPort(u"qrxusbhid://VID_3B1D&PID_0F00", 0);
    if (!port) return 0;
    std::vector<uint8_t> chunk(kChunkPacketBytes, 0x5A), answer(kAnswerPacketBytes);
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kChunks; ++i) {
        if (!port->Write(chunk.data(), static_cast<uint32_t>(chunk.size()))) return 0;
        for (size_t got = 0; got < answer.size();) {
            uint32_t n = 0;
            if (!port->Read(answer.data() + got, static_cast<uint32_t>(answer.size() - got), &n, kAnswerTimeoutMs))
                return 0;
            got += n;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Picks the worker's "Total duration" out of the session log.
struct DurationLine {
    double seconds = 0;
    static void Sink(void* context, const PChar* line) {
        static const std::string kPrefix =
            "QRXJ2534_PerformFirmwareReflashWorker() Firmware reflash complete! Total duration: ";
        const std::string text = PString(line).ToStdString();
        if (text.rfind(kPrefix, 0) == 0)
            static_cast<DurationLine*>(context)->seconds = std::atof(text.c_str() + kPrefix.size());
    }
};

void Reflash256KiBOverHid(benchmark::State& state) {
    kvusb::SimUsbBus bus(kvusb::SimUsbTiming::FullSpeed);
    kvusb::ScopedUsbBackends only({&bus.Backend()});
    const std::vector<uint8_t> image = kvsim::BuildSimFirmwareImage(0x00010000, "9.0.0", kImageBytes);
    const std::vector<uint8_t> file = kvsim::BuildEhxFile("KV-VX1", 0x00010000, "9.0.0", image);
    // A private folder: nobody else can plant anything at the file's name.
    std::string folder = (std::filesystem::temp_directory_path() / "kvhw-bench-reflash-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = folder + "/firmware.ehx";
    std::string error;
    if (!kvsim::SimReplaceFile(path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    double total = 0, data = 0;
    for (auto _ : state) {
        kvsim::SimDeviceConfig config;
        kvsim::SimUsbDeviceAttachment device(bus, config, kvsim::SimUsbMode::kHid, kHidProductId);
        QRXJ2534Class session;
        DurationLine duration;
        session.SetLogCallback(&DurationLine::Sink, &duration, 0);
        PFileStdio ehx;
        ehx.Open(PString(path), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING);
        PString result;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = QRXJ2534_PerformFirmwareReflash(&session, &ehx, &result, nullptr, nullptr);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        data += duration.seconds;
        if (!ok || device.Firmware().InstalledImage() != image) {
            state.SkipWithError(("reflash failed: " + result.ToStdString()).c_str());
            break;
        }
    }
    std::filesystem::remove_all(folder);
    const double n = static_cast<double>(state.iterations());
    const double ceiling = CeilingSeconds(bus);
    state.counters["total_s"] = total / n;
    state.counters["data_s"] = data / n;
    state.counters["ceiling_s"] = ceiling;
    state.counters["ratio"] = data > 0 ? ceiling / (data / n) : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageBytes);
}

BENCHMARK(Reflash256KiBOverHid)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
