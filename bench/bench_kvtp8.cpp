// KVTP8 link engine throughput: request and answer frames through two engines
// wired back to back (no transport, no loss), and the CRC-8 alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "device/kvtp8/kvtp8_link.h"

namespace {

// Command of every request; the device side echoes any unsolicited frame whatever its command.
constexpr uint8_t kEchoCommand = 0xB1;
constexpr uint32_t kTimeoutMs = 1000;

// Two engines sharing one clock; Wire points both contexts' `user` at this Pair, which is how the
// callbacks find the peer and the time.
struct Pair {
    Kvtp8LinkContext host;
    Kvtp8LinkContext device;
    uint32_t nowMs = 0;
};

// Valid only after Wire has set `user`.
Pair& PairOf(Kvtp8LinkContext& link)
{
    return *static_cast<Pair*>(link.user);
}

Kvtp8LinkContext& PeerOf(Kvtp8LinkContext& link)
{
    Pair& pair = PairOf(link);
    // The peer is whichever context of the pair this one is not, told apart by address.
    return &link == &pair.host ? pair.device : pair.host;
}

// Sending puts the bytes straight into the peer's receive ring.
void Kick(Kvtp8LinkContext& link)
{
    Kvtp8LinkContext& peer = PeerOf(link);
    // Moves up to a ring's capacity from the sender's transmit ring into the peer's receive ring,
    // and stamps the peer's receive time only when bytes moved; used both for polling the
    // transport and for kicking transmission.
    if (peer.receiveRing.TransferFrom(link.transmitRing, kKvtp8RingCapacity, true) > 0)
        peer.lastReceiveMs = PairOf(link).nowMs;
}

bool Echo(Kvtp8LinkContext& link, const Kvtp8FrameRecord& frame)
{
    // The answer reuses the request's sequence with the answer bit set, and the same command and
    // payload.
    return Kvtp8Link_SendFrame(link, frame.sequence | kKvtp8AnswerBit, frame.command, frame.payload.data(),
                               frame.payloadLength, true);
}

// Counts only results reported as answered, through the counter passed as the first user pointer.
int CountAnswer(uint32_t result, const Kvtp8FrameRecord*, void* userData1, void*)
{
    if (result == kKvtp8ResultAnswered)
        ++*static_cast<int64_t*>(userData1);
    return 1;
}

void Wire(Pair& pair, Kvtp8LinkContext& link)
{
    link.user = &pair;
    link.ops.GetTimeMs = [](Kvtp8LinkContext& l) { return PairOf(l).nowMs; };
    link.ops.PollTransport = &Kick;
    link.ops.KickTransmit = &Kick;
    link.ops.HandleUnsolicitedFrame = &Echo;
    // Reset comes before Start, after the callbacks are in place.
    Kvtp8Link_Reset(link);
    Kvtp8Link_Start(link);
}

void BM_Kvtp8FramesBackToBack(benchmark::State& state)
{
    const auto payloadLength = static_cast<uint8_t>(state.range(0));
    const std::vector<uint8_t> payload(payloadLength, 0x5A);
    // On the heap behind a unique_ptr, so its address, stored in both contexts, stays fixed.
    auto pair = std::make_unique<Pair>();
    Wire(*pair, pair->host);
    Wire(*pair, pair->device);
    int64_t answered = 0;
    uint8_t sequence = 1;
    for (auto _ : state) {
        // One request per iteration; polling the device and then the host carries the request, the
        // echo and the answer, so CountAnswer runs within the same iteration.
        Kvtp8Link_QueueRequest(pair->host, sequence, kEchoCommand, payload.data(), payloadLength, kTimeoutMs, 0,
                               &CountAnswer, &answered, nullptr);
        Kvtp8Link_Poll(pair->device);
        Kvtp8Link_Poll(pair->host);
        // Sequence numbers cycle from 1 to 126 and back to 1, never 0.
        sequence = sequence == 126 ? 1 : sequence + 1;
        // The clock moves 1 ms per iteration, far inside the 1000 ms request time-out.
        ++pair->nowMs;
    }
    if (answered != state.iterations())
        state.SkipWithError("a request went unanswered");
    // Each answered request is two frames, the request and its echo.
    const int64_t frames = 2 * answered;
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(frames * (payloadLength + kKvtp8FrameOverhead));
}
BENCHMARK(BM_Kvtp8FramesBackToBack)->Arg(0)->Arg(16)->Arg(64)->Arg(250);

void BM_Kvtp8Crc8(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    // The data byte is (i * 131 + 7) mod 256.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(Kvtp8Crc8(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Kvtp8Crc8)->Arg(255)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
