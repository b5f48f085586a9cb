// The fleet logger's data stream from the simulated device over loopback TCP
// at high source rates: the samples the application receives through the
// out-of-band query, against what the device sends.  For each source rate
// it streams for kStreamSeconds and reports
//   source_rate      samples per second the device is set to send
//   received_rate    samples per second the consumer took, over the run
//   ratio            received_rate / source_rate (target: 0.8 or better)
//   lost             counter gaps while streaming (target: none)
//   dropped_at_stop  samples the library's storage cap let go while STOP
//                    waited for its answer behind the backlog (a fast stream
//                    has more in flight than the storage holds); the ones
//                    it let go while streaming show up in `lost`
//   cpu_us_per_sample  the consumer thread's CPU time per sample
// The simulator runs in this process, on its own threads.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <string>

#include "device/qrxj2534.h"
#include "device/vendor_ioctl_structs.h"
#include "sim/sim_server.h"
#include "wire/byte_protocol_constants.h"

namespace {

constexpr const char* kAddressPrefix = "127.0.21.";
constexpr int kFirstHost = 200;
constexpr double kStreamSeconds = 3.0;
constexpr uint32_t kQueryWaitMs = 100;

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

void BM_FleetStream(benchmark::State& state) {
    const auto rate = static_cast<uint32_t>(state.range(0));
    static int host = kFirstHost;
    const std::string address = kAddressPrefix + std::to_string(host++);
    kvsim::SimServerOptions options;
    options.device.fleetSamplesPerSecond = rate;
    options.endpoints.push_back(kvsim::SimEndpoint::Tcp(address, kvbp::kJ2534NetworkPort));
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    if (!server) return state.SkipWithError(error.c_str());

    QRXJ2534Class session;
    uint32_t id = 0;
    if (session.PassThruOpen(PString("tcp://") + address.c_str(), &id, 0, 0) != j2534::STATUS_NOERROR)
        return state.SkipWithError("PassThruOpen failed");
    KV_FLEETLOGGER_PID_DEFINITION pid{};
    pid.StructRevision = 1;
    pid.Words[kvvendor::kFleetPidKeyWord] = 0xBE;
    pid.Words[kvvendor::kFleetPidProtocolIdWord] = j2534::CAN;
    uint32_t command = kvbp::FLEET_LOGGER_PID_VALUE;
    if (session.PassThruIoctl(id, j2534::KV_IOCTL_FLEETLOGGER_ADD_PID, &pid, nullptr) != j2534::STATUS_NOERROR ||
        session.PassThruIoctl(id, j2534::KV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, &command, nullptr) !=
            j2534::STATUS_NOERROR)
        return state.SkipWithError("setting up the PID failed");

    uint64_t received = 0, lost = 0, droppedAtStop = 0;
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        int64_t last = -1;
        KV_OUT_OF_BAND_COMMAND packet{};
        if (session.PassThruIoctl(id, j2534::KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING, nullptr, nullptr) !=
            j2534::STATUS_NOERROR)
            return state.SkipWithError("START failed");
        const double cpuStart = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (seconds >= kStreamSeconds) break;
            uint32_t wait = kQueryWaitMs;
            packet.StructRevision = 1;
            if (session.PassThruIoctl(id, j2534::KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, &wait, &packet) !=
                j2534::STATUS_NOERROR)
                continue;
            const int64_t counter = qrx::GetU32(packet.Data + 4);
            if (counter != last + 1) lost += static_cast<uint64_t>(counter - last - 1);
            last = counter;
            ++received;
        }
        cpu = ThreadCpuSeconds() - cpuStart;
        const uint64_t droppedBefore = session.GetDroppedOutOfBandPacketCount();
        session.PassThruIoctl(id, j2534::KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING, nullptr, nullptr);
        droppedAtStop += session.GetDroppedOutOfBandPacketCount() - droppedBefore;
    }
    const double receivedRate = seconds > 0 ? received / seconds : 0;
    state.counters["source_rate"] = rate;
    state.counters["received_rate"] = receivedRate;
    state.counters["ratio"] = receivedRate / rate;
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["dropped_at_stop"] = static_cast<double>(droppedAtStop);
    state.counters["cpu_us_per_sample"] = received ? cpu * 1e6 / received : 0;
    session.PassThruClose(id);
}

}  // namespace

BENCHMARK(BM_FleetStream)->Arg(20000)->Arg(50000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
