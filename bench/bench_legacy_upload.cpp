// A 64 KiB firmware file uploaded to the simulated KV301's serial boot loader
// on a pty, its line modelled at 115200 baud (10 bits a byte), end to end
// through the ordinary upload: the probe, the start, 1026 chunks, the finish.
//
// Counters:
//   wall_s         the upload, from the call to its result
//   line_s         the modelled line time of every byte both ways (requests
//                  and replies, escapes included): what the wire itself needs
//   line_ratio     line_s / wall_s: how little the host, the pty and the
//                  simulator add to the line (target >= 0.75, aim 0.9)
//   file_Bps       file bytes per second
//   file_ratio     file_Bps / 11520, the line's raw byte rate; stop-and-wait
//                  with 64 data bytes in a frame of about 82 line bytes both
//                  ways caps it near 0.78
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <tuple>

#include "app/operations/legacy_upload.h"
#include "foundation/pfile.h"
#include "platform/temp_dir.h"
#include "sim/legacy/sim_legacy_adapter.h"
#include "sim/sim_firmware_image.h"
#include "sim/sim_posix.h"

namespace {

constexpr uint32_t kFileBytes = 64 * 1024;
constexpr uint32_t kBaud = 115200;
constexpr double kLineBytesPerSecond = kBaud / 10.0;

void Upload64KiBToKv301(benchmark::State& state) {
    PPrivateTempDir folder("kvhw-bench-legacy-");
    if (folder.Path().empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const auto image = kvsim::BuildSimFirmwareImage(0x00010000, "9.9.9", kFileBytes - 128);
    const auto file = kvsim::BuildEhxFile("KV301", 0x00010000, "9.9.9", image);
    const std::string path = folder.Path() + "/firmware.ehx";
    std::string error;
    if (!kvsim::SimReplaceFile(path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    double wall = 0, line = 0;
    for (auto _ : state) {
        kvsim::SimLegacyOptions options;
        options.baud = kBaud;
        options.startInBootLoader = true;
        auto kv301 = kvsim::SimLegacyAdapterOnPty::Start(folder.Path() + "/kv301", *kvsim::FindSimLegacyModel("kv301"),
                                                         options, error);
        if (!kv301) {
            state.SkipWithError(error.c_str());
            return;
        }
        PFileStdio ehx;
        ehx.Open(PString(path), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING);
        LegacyUploadOptions upload;
        upload.onlyPort = PString(kv301->Link());
        LegacyUploadOutcome outcome;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = UploadLegacyFirmware(ehx, upload, {}, &outcome);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto [bytes, byteNs, good] = kv301->WithAdapter([](kvsim::SimLegacyAdapter& a) {
            return std::tuple(a.Stats().bytesIn + a.Stats().bytesOut, a.ByteTimeNs(), a.Image().size());
        });
        line += static_cast<double>(bytes) * static_cast<double>(byteNs) / 1e9;
        if (!ok || good != file.size()) {
            state.SkipWithError(("upload failed: " + outcome.result.ToUtf8().str()).c_str());
            break;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["wall_s"] = wall / n;
    state.counters["line_s"] = line / n;
    state.counters["line_ratio"] = wall > 0 ? line / wall : 0;
    state.counters["file_Bps"] = wall > 0 ? kFileBytes * n / wall : 0;
    state.counters["file_ratio"] = wall > 0 ? kFileBytes * n / wall / kLineBytesPerSecond : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

BENCHMARK(Upload64KiBToKv301)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
