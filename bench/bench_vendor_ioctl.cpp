// Vendor IOCTL throughput against the simulated device over loopback TCP:
// 1024-byte user data READs through PassThruIoctl, next to PINGs carrying
// 1024 data bytes through the same session in the same run.  A READ moves
// about as many bytes as such a PING (a 12-byte request and a 1032-byte
// answer against 1024 each way), so the frame, the decoder and the field
// handling should cost little: the target is READs at 0.9 of the PING rate
// or better.  BM_ReadVersusPingAlternating takes turns so both see the same
// machine; it reports reads_per_second, pings_per_second and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "device/qrxj2534.h"
#include "device/vendor_ioctl_structs.h"
#include "sim/sim_server.h"

namespace {

constexpr const char* kAddress = "127.0.20.200";
constexpr uint16_t kJ2534TcpPort = 1302;
constexpr uint32_t kItemId = 0x1024;
constexpr uint32_t kPingTimeoutMs = 1000;

// One simulator and one J2534-open session for the whole run.
struct Bench {
    std::unique_ptr<kvsim::SimServer> server;
    QRXJ2534Class session;
    uint32_t deviceId = 0;
    std::vector<uint8_t> ping = std::vector<uint8_t>(1024);
    std::string error;

    Bench() {
        kvsim::SimServerOptions options;
        options.endpoints.push_back(kvsim::SimEndpoint::Tcp(kAddress, kJ2534TcpPort));
        server = kvsim::SimServer::Start(options, error);
        if (!server) return;
        if (session.PassThruOpen(PString("tcp://") + kAddress, &deviceId, 0, 0) != j2534::STATUS_NOERROR) {
            error = "PassThruOpen failed";
            return;
        }
        QRX_USER_DATA_ITEM item{};
        item.DataItemIdentifier = kItemId;
        item.DataItemSize = kvvendor::kMaxUserDataItemSize;
        for (uint32_t i = 0; i < item.DataItemSize; ++i) item.DataItemBuffer[i] = static_cast<uint8_t>(i * 31);
        if (session.PassThruIoctl(deviceId, j2534::QRX_IOCTL_WRITE_USER_DATA_ITEM, &item, nullptr) !=
            j2534::STATUS_NOERROR)
            error = "WRITE failed";
        for (size_t i = 0; i < ping.size(); ++i) ping[i] = static_cast<uint8_t>(i);
    }
    bool Read() {
        QRX_USER_DATA_ITEM item{};
        item.DataItemIdentifier = kItemId;
        return session.PassThruIoctl(deviceId, j2534::QRX_IOCTL_READ_USER_DATA_ITEM, &item, nullptr) ==
                   j2534::STATUS_NOERROR &&
               item.DataItemSize == kvvendor::kMaxUserDataItemSize;
    }
    bool Ping() {
        const ByteProtocolPacket* answer = session.SendByteProtocolCommand(
            kvbp::PING, ping.data(), static_cast<uint32_t>(ping.size()), kvbp::kPacketTypeSequenced, kPingTimeoutMs);
        return answer && answer->DataLength() == ping.size();
    }
};

Bench& Shared() {
    static Bench bench;
    return bench;
}

void BM_UserDataRead1024(benchmark::State& state) {
    Bench& b = Shared();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    for (auto _ : state)
        if (!b.Read()) return state.SkipWithError("READ failed");
    state.SetItemsProcessed(state.iterations());
}

void BM_Ping1024(benchmark::State& state) {
    Bench& b = Shared();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    for (auto _ : state)
        if (!b.Ping()) return state.SkipWithError("PING failed");
    state.SetItemsProcessed(state.iterations());
}

void BM_ReadVersusPingAlternating(benchmark::State& state) {
    Bench& b = Shared();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    using Clock = std::chrono::steady_clock;
    Clock::duration readTime{}, pingTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!b.Read()) return state.SkipWithError("READ failed");
        const auto t1 = Clock::now();
        if (!b.Ping()) return state.SkipWithError("PING failed");
        readTime += t1 - t0;
        pingTime += Clock::now() - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double reads = n / std::chrono::duration<double>(readTime).count();
    const double pings = n / std::chrono::duration<double>(pingTime).count();
    state.counters["reads_per_second"] = reads;
    state.counters["pings_per_second"] = pings;
    state.counters["read_to_ping"] = reads / pings;
}

}  // namespace

BENCHMARK(BM_UserDataRead1024)->UseRealTime();
BENCHMARK(BM_Ping1024)->UseRealTime();
BENCHMARK(BM_ReadVersusPingAlternating)->UseRealTime()->MinTime(2.0);
BENCHMARK_MAIN();
