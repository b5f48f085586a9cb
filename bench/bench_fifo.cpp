// Throughput of PFileMemoryBuffer used as a receive queue: data arrives in
// 8 KiB blocks and leaves packet by packet.  The one-byte removal case shows
// that consuming from the front does not copy the whole queue each time: the
// time per byte stays flat as the queue grows.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/pfile.h"

namespace {

constexpr uint32_t kBlock = 8192;

void BM_AppendBlocksConsumePackets(benchmark::State& state) {
    const uint32_t packet = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> block(kBlock, 0x5A);
    std::vector<uint8_t> out(packet);
    PFileMemoryBuffer fifo;
    fifo.OpenFifo();
    const uint64_t total = 8 * 1024 * 1024;
    for (auto _ : state) {
        uint64_t in = 0;
        uint32_t n = 0;
        while (in < total) {
            fifo.Write(block.data(), kBlock, &n);
            in += kBlock;
            while (fifo.GetQueuedSize() >= packet) fifo.Read(out.data(), packet, &n);
        }
        fifo.Clear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_AppendBlocksConsumePackets)->Arg(65536)->Arg(26)->Unit(benchmark::kMillisecond);

void BM_ConsumeOneByteAtATime(benchmark::State& state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> data(size, 0xA5);
    PFileMemoryBuffer fifo;
    fifo.OpenFifo();
    for (auto _ : state) {
        uint32_t n = 0;
        fifo.Write(data.data(), size, &n);
        while (fifo.GetQueuedSize() > 0) fifo.Consume(1);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["ns_per_byte"] = benchmark::Counter(static_cast<double>(state.iterations() * size),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConsumeOneByteAtATime)->Arg(16384)->Arg(65536)->Arg(262144)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
