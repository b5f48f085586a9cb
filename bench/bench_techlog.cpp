// Writing a techlog: 50 MB of log text through the container (encoding 103:
// zlib, SHA-1 keyed stream, IDEA-CFB) next to zlib alone compressing the same
// text in 32 KiB chunks, in the same run.  Also the peak memory added while
// writing, which must stay near one chunk whatever the size of the log.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/operations/techlog.h"
#include "foundation/pfile_crypto.h"

namespace {

constexpr size_t kLogBytes = 50u * 1000u * 1000u;
constexpr int kRounds = 3;  // best of, to damp a busy machine

// Output lines, session log lines and data-port traces, as a techlog holds.
std::string MakeLogText(size_t size) {
    std::mt19937 rng(2026);
    std::string s;
    s.reserve(size + 256);
    char line[256];
    uint64_t ms = 8 * 3600000ull;
    while (s.size() < size) {
        ms += rng() % 40;
        const unsigned h = unsigned(ms / 3600000 % 24), m = unsigned(ms / 60000 % 60), sec = unsigned(ms / 1000 % 60),
                       milli = unsigned(ms % 1000);
        switch (rng() % 4) {
            case 0:
                std::snprintf(line, sizeof line, "[%02u:%02u:%02u.%03u] SendCommand() READ_DEVICE_INFO seq %u attempt 1\n",
                              h, m, sec, milli, unsigned(rng() % 256));
                break;
            case 1:
                std::snprintf(line, sizeof line, "[%02u:%02u:%02u.%03u] Firmware version: 1.%u.%u\n", h, m, sec, milli,
                              unsigned(rng() % 10), unsigned(rng() % 100));
                break;
            default: {
                // A trace line of a byte-protocol packet: fixed start bytes and
                // addresses, a few commands, a running sequence number, a
                // mostly constant payload and a CRC that looks random.
                static const unsigned kCommands[] = {0x01, 0x02, 0x10, 0x21, 0x30};
                static unsigned sequence = 0;
                int n = std::snprintf(line, sizeof line, "[%02u:%02u:%02u.%03u] LoggedWrite() 16 bytes: A5 5A 0C %02X 01 F0 %02X ",
                                      h, m, sec, milli, (sequence++) & 0xFF, kCommands[rng() % 5]);
                for (int i = 0; i < 7; ++i)
                    n += std::snprintf(line + n, sizeof line - n, "%02X ", rng() % 4 == 0 ? unsigned(rng() % 256) : 0u);
                std::snprintf(line + n, sizeof line - n, "%02X %02X\n", unsigned(rng() % 256), unsigned(rng() % 256));
            }
        }
        s += line;
    }
    s.resize(size);
    return s;
}

// A stream that only counts, so the figure is the encoding, not the disk.
class CountingFile : public PFile {
public:
    uint64_t bytes = 0;
    PFileStatus Open(const PString&, int, int) override { return PFILE_OK; }
    PFileStatus Close() override { return PFILE_OK; }
    PFileStatus Read(void*, uint32_t, uint32_t* r) override { *r = 0; return PFILE_ERR_ACCESS; }
    PFileStatus Write(const void*, uint32_t n, uint32_t* w) override { bytes += n; *w = n; return PFILE_OK; }
    PFileStatus Seek(int64_t, int) override { return PFILE_ERR_NOT_SUPPORTED; }
    PFileStatus Tell(int64_t*) override { return PFILE_ERR_NOT_SUPPORTED; }
    PFileStatus SetSize(int64_t) override { return PFILE_ERR_NOT_SUPPORTED; }
    bool IsEOF() override { return true; }
    bool IsOpen() const override { return true; }
    PFileStatus Flush() override { return PFILE_OK; }
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Peak resident memory in KiB, and its reset (Linux 4.0 and later).
long PeakKiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = -1;
    while (in >> key) {
        if (key == "VmHWM:") { in >> value; break; }
        in.ignore(1 << 20, '\n');
    }
    return value;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main() {
    const std::string text = MakeLogText(kLogBytes);
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const double mb = double(kLogBytes) / 1e6;

    double bestZlib = 1e9, bestContainer = 1e9;
    uint64_t zlibBytes = 0, containerBytes = 0;
    std::vector<uint8_t> out(compressBound(kContainerChunkSize));
    for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        zlibBytes = 0;
        for (size_t pos = 0; pos < kLogBytes; pos += kContainerChunkSize) {
            const uLong n = uLong(std::min<size_t>(kContainerChunkSize, kLogBytes - pos));
            uLongf produced = out.size();
            if (compress(out.data(), &produced, data + pos, n) != Z_OK) return 1;
            zlibBytes += produced;
        }
        bestZlib = std::min(bestZlib, Seconds(start));

        start = std::chrono::steady_clock::now();
        CountingFile sink;
        PFileCrypto container;
        if (container.Attach(&sink, false, false, ENCODING_ZLIB_SHA1_IDEA) != PFILE_OK) return 1;
        for (size_t pos = 0; pos < kLogBytes; pos += kContainerChunkSize) {
            uint32_t written = 0;
            const uint32_t n = uint32_t(std::min<size_t>(kContainerChunkSize, kLogBytes - pos));
            if (container.Write(data + pos, n, &written) != PFILE_OK) return 1;
        }
        if (container.Close() != PFILE_OK) return 1;
        containerBytes = sink.bytes;
        bestContainer = std::min(bestContainer, Seconds(start));
    }

    // The whole save, to a real file, with the peak memory it adds.
    const auto dir = std::filesystem::temp_directory_path();
    const auto path = dir / ("kvhw-bench-" + std::to_string(getpid()) + ".tr");
    const long baseline = PeakKiB();
    ResetPeak();
    const long afterReset = PeakKiB();
    auto start = std::chrono::steady_clock::now();
    const PFileStatus saved = SaveTechlog(PString(path.string()), data, text.size());
    const double saveSeconds = Seconds(start);
    const long peak = PeakKiB();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (saved != PFILE_OK) return 1;

    std::printf("log text                      %.1f MB\n", mb);
    std::printf("zlib alone, 32 KiB chunks     %7.1f MB/s  (%.1f MB out)\n", mb / bestZlib, double(zlibBytes) / 1e6);
    std::printf("techlog, encoding 103         %7.1f MB/s  (%.1f MB out)\n", mb / bestContainer,
                double(containerBytes) / 1e6);
    std::printf("ratio techlog / zlib          %7.2f      (target >= 0.80)\n", bestZlib / bestContainer);
    std::printf("SaveTechlog to %s  %.1f MB/s (with fsync)\n", dir.c_str(), mb / saveSeconds);
    std::printf("peak memory before the save   %ld KiB (the log text itself)\n", baseline);
    std::printf("peak added while saving       %ld KiB\n", afterReset >= 0 && peak >= 0 ? peak - afterReset : -1L);
    return 0;
}
