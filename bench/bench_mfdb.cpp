// MiniFlashDB throughput against the simulated device over loopback TCP.
//
// 1. Get and write of 16 B, 1 KiB, 16 KiB and 65 000 B entries through the
//    session (logging off), next to a raw client that sends the same request
//    packets stop-and-wait on a plain socket in the same run.  Blocks of
//    session and raw round trips alternate (the order rotating every round)
//    and the median of the per-round ratios is reported as raw_ratio =
//    session records/s / raw records/s; the target is 0.8 or more.  The raw
//    client checks each answer's CRC, as any client must; a second one that
//    does not shows what the check itself costs (unchecked_ratio): about
//    24 us for 16 KiB on the machine this was written on, close to a whole
//    loopback round trip.
//    Writes fill the store with dead space, so it is vacuumed between blocks,
//    outside the timing.
// 2. The walk (enumerate, then every entry) of databases of 100, 1 000 and
//    10 000 entries: time per entry, and the 10 000 / 100 ratio of it taken
//    in interleaved runs (target: 1.2 or less).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_socket_io.h"
#include "dataports/dataport.h"
#include "device/miniflashdb_walk.h"
#include "device/qrxj2534.h"
#include "sim/sim_server.h"
#include "wire/crc16.h"
#include "wire/miniflashdb_constants.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kDatabase = 1;
constexpr uint32_t kEntry = 0x42;
// Store bytes one block of writes may use: the 1 MiB store, with room to spare.
constexpr size_t kBlockStoreBytes = 768 * 1024;
constexpr int kMaxBlock = 100;

std::unique_ptr<kvsim::SimServer> StartServer(kvsim::SimDeviceConfig config) {
    kvsim::SimServerOptions options;
    config.faults.miniFlashDB.capacity = kvsim::SimMiniFlashDBFaults::kMaxCapacity;
    options.device = std::move(config);
    options.endpoints = {kvsim::SimEndpoint::Tcp("127.0.0.1", 0)};
    std::string error;
    return kvsim::SimServer::Start(options, error);
}

// A session on the server's device, synchronised; logging off.
std::unique_ptr<QRXJ2534Class> Connect(const kvsim::SimServer& server) {
    auto session = std::make_unique<QRXJ2534Class>();
    session->AttachDataPort(CreateDataPort(PString::Printf("tcp://127.0.0.1:%u", uint32_t(server.Port(0))), 0));
    if (!session->IsDataPortOpen() || !session->SynchronizeDevice()) return nullptr;
    return session;
}

// The baseline: the session's request packets, built once, their sequence
// number and CRC renewed per send, over a plain socket; each answer read
// whole (the simulator sends the known-length form) before the next request.
class RawClient {
public:
    RawClient(uint16_t port, bool checkCrc) : m_CheckCrc(checkCrc) {
        m_Fd = ConnectLoopbackTcp(port);
        // Nagle's algorithm stays on, as in the session's TCP port.
        const uint8_t sync[4] = {0, 0, 0, 4};
        std::vector<uint8_t> packet = Build(kvbp::SYNCHRONIZE, sync, sizeof sync);
        m_Connected = m_Fd >= 0 && Send(packet, true) && Initialize();
    }
    ~RawClient() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return m_Connected; }
    bool Initialize() {
        uint8_t r[kvmfdb::kDatabaseRequestSize] = {kvmfdb::kApiMarker, kvmfdb::FUNCTION_INITIALIZE};
        qrx::PutU32(r + 2, kDatabase);
        std::vector<uint8_t> packet = Build(kvbp::MINIFLASHDB_API, r, sizeof r);
        return Send(packet);
    }
    // The packet of one request, its sequence number and CRC left for Send.
    static std::vector<uint8_t> Build(uint16_t command, const uint8_t* data, size_t length) {
        std::vector<uint8_t> p(kvbp::kHeaderSize + length + kvbp::kChecksumSize);
        p[0] = kvbp::kStartOfFrameByte0;
        p[1] = kvbp::kStartOfFrameByte1;
        qrx::PutU16(p.data() + kvbp::kOffsetPacketLength, static_cast<uint16_t>(p.size()));
        p[kvbp::kOffsetSourceAddress] = kvbp::kHostAddress;
        p[kvbp::kOffsetDestinationAddress] = kvbp::kDeviceAddress;
        qrx::PutU16(p.data() + kvbp::kOffsetCommand, command);
        std::memcpy(p.data() + kvbp::kHeaderSize, data, length);
        return p;
    }
    // Sends the packet and reads its answer; false when the link failed or a
    // database answer carried a non-zero result or status.
    bool Send(std::vector<uint8_t>& packet, bool outOfBand = false) {
        uint16_t sequence = kvbp::kOutOfBandSequenceNumber;
        if (!outOfBand) {
            sequence = m_Sequence;
            m_Sequence = m_Sequence >= kvbp::kLastSequenceNumber ? kvbp::kFirstSequenceNumber : m_Sequence + 1;
        }
        qrx::PutU16(packet.data() + kvbp::kOffsetSequenceNumber, sequence);
        const size_t crcAt = packet.size() - kvbp::kChecksumSize;
        qrx::PutU16(packet.data() + crcAt, CalculateCrc16(packet.data(), crcAt));
        if (!WriteFully(m_Fd, packet.data(), packet.size())) return false;
        uint8_t header[kvbp::kHeaderSize];
        if (!ReadFully(m_Fd, header, sizeof header)) return false;
        const size_t length = qrx::GetU16(header + kvbp::kOffsetPacketLength);
        if (length < kvbp::kMinPacketLength) return false;
        m_Answer.resize(length - kvbp::kHeaderSize);
        if (!ReadFully(m_Fd, m_Answer.data(), m_Answer.size())) return false;
        if (m_CheckCrc) {
            const size_t dataEnd = m_Answer.size() - kvbp::kChecksumSize;
            const uint16_t crc = UpdateCrc16(CalculateCrc16(header, sizeof header), m_Answer.data(), dataEnd);
            if (crc != qrx::GetU16(m_Answer.data() + dataEnd)) return false;
        }
        if (qrx::GetU16(header + kvbp::kOffsetCommand) != kvbp::MINIFLASHDB_API) return true;
        return m_Answer.size() >= kvmfdb::kAnswerStatusSize + kvbp::kChecksumSize &&
               std::all_of(m_Answer.begin() + 2, m_Answer.begin() + 8, [](uint8_t b) { return b == 0; });
    }

private:
    bool m_CheckCrc;
    int m_Fd = -1;
    bool m_Connected = false;
    uint16_t m_Sequence = kvbp::kFirstSequenceNumber;
    std::vector<uint8_t> m_Answer;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// ---- Get and write: session against raw ------------------------------------

void BM_MiniFlashDBSessionVsRaw(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const bool write = state.range(1) != 0;
    kvsim::SimDeviceConfig config;
    config.model.miniFlashDB = {{kDatabase, std::nullopt, {{kEntry, 0, 0, std::vector<uint8_t>(size, 0xEE)}}}};
    auto server = StartServer(config);
    std::unique_ptr<QRXJ2534Class> session = server ? Connect(*server) : nullptr;
    if (!session || !session->MiniFlashDB_Initialize(kDatabase, kvmfdb::kNoSignature)) {
        state.SkipWithError("cannot reach the simulated device");
        return;
    }
    RawClient raw(server->Port(0), true), unchecked(server->Port(0), false);
    if (!raw.Connected() || !unchecked.Connected()) {
        state.SkipWithError("the raw client cannot reach the simulated device");
        return;
    }
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7);  // includes 0xEE and 0xEF
    std::vector<uint8_t> request;
    if (write) {
        request.resize(kvmfdb::kWriteRequestHeaderSize + size);
        request[0] = kvmfdb::kApiMarker;
        request[1] = kvmfdb::FUNCTION_WRITE_DATA_ENTRY;
        qrx::PutU32(request.data() + 2, kEntry);
        std::memcpy(request.data() + kvmfdb::kWriteRequestHeaderSize, data.data(), size);
    } else {
        request = {kvmfdb::kApiMarker, kvmfdb::FUNCTION_GET_DATA_ENTRY};
        request.resize(kvmfdb::kGetEntryRequestSize);
        qrx::PutU32(request.data() + 2, kEntry);
    }
    std::vector<uint8_t> packet = RawClient::Build(kvbp::MINIFLASHDB_API, request.data(), request.size());
    const int block = write ? std::clamp<int>(static_cast<int>(kBlockStoreBytes / 2 / (size + 16)), 1, kMaxBlock)
                            : kMaxBlock;

    uint8_t flags = 0;
    uint16_t checksum = 0;
    PByteArray got;
    auto sessionCall = [&] {
        return write ? session->MiniFlashDB_WriteDataEntry(kEntry, 0, 0, data.data(), size)
                     : session->MiniFlashDB_GetDataEntry(kEntry, flags, checksum, got);
    };
    // Records per second over one block, or a negative value on a failure.
    auto timeBlock = [&](auto&& call) {
        if (write && (!session->MiniFlashDB_Vacuum(kDatabase, kvmfdb::kNoSignature) ||
                      !session->MiniFlashDB_Initialize(kDatabase, kvmfdb::kNoSignature) || !raw.Initialize() ||
                      !unchecked.Initialize()))
            return -1.0;
        const auto t0 = Clock::now();
        for (int i = 0; i < block; ++i)
            if (!call()) return -1.0;
        return block / std::chrono::duration<double>(Clock::now() - t0).count();
    };
    std::vector<double> ratios, uncheckedRatios, sessionRate, rawRate;
    for (auto _ : state) {
        double rates[3];  // session, raw, raw without the CRC check
        const size_t first = ratios.size() % 3;
        for (size_t k = 0; k < 3; ++k) {
            const size_t which = (first + k) % 3;
            rates[which] = which == 0   ? timeBlock(sessionCall)
                           : which == 1 ? timeBlock([&] { return raw.Send(packet); })
                                        : timeBlock([&] { return unchecked.Send(packet); });
        }
        if (rates[0] < 0 || rates[1] < 0 || rates[2] < 0) {
            state.SkipWithError("a request failed");
            return;
        }
        ratios.push_back(rates[0] / rates[1]);
        uncheckedRatios.push_back(rates[0] / rates[2]);
        sessionRate.push_back(rates[0]);
        rawRate.push_back(rates[1]);
    }
    state.counters["session_records_per_s"] = Median(sessionRate);
    state.counters["raw_records_per_s"] = Median(rawRate);
    state.counters["raw_ratio"] = Median(ratios);
    state.counters["unchecked_ratio"] = Median(uncheckedRatios);
    state.SetLabel(std::string(write ? "write " : "get ") + std::to_string(size) + " B");
}
BENCHMARK(BM_MiniFlashDBSessionVsRaw)
    ->ArgNames({"bytes", "write"})
    ->ArgsProduct({{16, 1024, 16384, 65000}, {0, 1}})
    ->MinTime(2.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- The walk ----------------------------------------------------------------

struct WalkDevice {
    std::unique_ptr<kvsim::SimServer> server;
    std::unique_ptr<QRXJ2534Class> session;
};

WalkDevice MakeWalkDevice(uint32_t entries) {
    kvsim::SimDeviceConfig config;
    kvsim::SimMiniFlashDBPreset preset{kDatabase, std::nullopt, {}};
    for (uint32_t i = 0; i < entries; ++i) preset.entries.push_back({i, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}});
    config.model.miniFlashDB = {preset};
    WalkDevice d;
    d.server = StartServer(config);
    if (d.server) d.session = Connect(*d.server);
    if (d.session && !d.session->MiniFlashDB_Initialize(kDatabase, kvmfdb::kNoSignature)) d.session.reset();
    return d;
}

// Microseconds per entry of one whole walk; negative when it failed.
double WalkOnce(QRXJ2534Class& session, uint32_t expected) {
    const auto t0 = Clock::now();
    uint32_t count = 0;
    if (!session.MiniFlashDB_EnumerateDataEntries(count) || count != expected) return -1;
    MiniFlashDBWalk walk = MiniFlashDBReadEntries(session, count);
    if (!walk.Complete()) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / expected;
}

void BM_MiniFlashDBWalk(benchmark::State& state) {
    const uint32_t entries = static_cast<uint32_t>(state.range(0));
    WalkDevice d = MakeWalkDevice(entries);
    if (!d.session) {
        state.SkipWithError("cannot reach the simulated device");
        return;
    }
    std::vector<double> perEntry;
    for (auto _ : state) {
        double us = WalkOnce(*d.session, entries);
        if (us < 0) {
            state.SkipWithError("the walk failed");
            return;
        }
        perEntry.push_back(us);
    }
    state.counters["us_per_entry"] = Median(perEntry);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * entries);
}
BENCHMARK(BM_MiniFlashDBWalk)->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The walks of 100 and 10 000 entries taken turn about, so both see the same
// machine; the ratio of their times per entry shows whether a long walk
// costs more per entry than a short one.
void BM_MiniFlashDBWalkScaling(benchmark::State& state) {
    WalkDevice small = MakeWalkDevice(100), large = MakeWalkDevice(10000);
    if (!small.session || !large.session) {
        state.SkipWithError("cannot reach the simulated device");
        return;
    }
    std::vector<double> ratios;
    for (auto _ : state) {
        // 100 short walks weigh about as much as one long one.
        double shortUs = 0;
        for (int i = 0; i < 100; ++i) {
            double us = WalkOnce(*small.session, 100);
            if (us < 0) {
                state.SkipWithError("the walk failed");
                return;
            }
            shortUs += us / 100;
        }
        double longUs = WalkOnce(*large.session, 10000);
        if (longUs < 0) {
            state.SkipWithError("the walk failed");
            return;
        }
        ratios.push_back(longUs / shortUs);
    }
    state.counters["ratio_10000_to_100"] = Median(ratios);
}
BENCHMARK(BM_MiniFlashDBWalkScaling)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
