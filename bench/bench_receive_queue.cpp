// The session's receive queue against hostile bytes: false headers that
// announce long packets, escaped data that never end, escaped headers whose
// data all end at the last byte.  They arrive in 8 KiB reads and are drained
// as a session waiting for an answer drains them.  The time per MiB at 1
// and 4 MiB stays the same when resynchronisation is linear in the bytes
// received.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/hostile_bytes.h"

namespace {

constexpr size_t kReadSize = 8192;

void BM_HostileBytesThroughTheQueue(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) * 1024 * 1024;
    const hostile::Bytes stream = hostile::Mixed(bytes);
    int packets = 0;
    for (auto _ : state) {
        QRXJ2534Class session;
        packets = hostile::Feed(session, stream, kReadSize);
    }
    if (packets != 0) state.SkipWithError("garbage gave a packet");
    const double mib = static_cast<double>(stream.size()) / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["s_per_MiB"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * mib, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::to_string(state.range(0)) + " MiB of hostile bytes");
}
BENCHMARK(BM_HostileBytesThroughTheQueue)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
