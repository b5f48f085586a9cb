// Device session throughput.
//
// 1. PING round trips over loopback TCP through the session (logging off and
//    on), next to a raw-socket ping-pong of the same 26-byte request and
//    answer against the same responder in the same run.  The session's
//    target is to stay within 10 % of the raw figure with logging off;
//    BM_PingSessionVsRawAlternating is the figure to judge it by (see there).
// 2. Packets extracted per second from a receive queue holding back-to-back
//    26-byte and 4 KiB packets, in the known-length and the escaped form.
//
// The responder is a deliberately trivial device stand-in on a thread: it
// reads one 26-byte PING and answers with the same bytes turned around, so
// both clients pay the same server cost.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_socket_io.h"
#include "dataports/dataport.h"
#include "wire/crc16.h"
#include "device/qrxj2534.h"

namespace {

constexpr size_t kPingPacketSize = 26;

// Keeps the calling thread on one processor for its lifetime, then gives it
// back the processors it had.  cpu < 0 leaves the thread where it is.
class ScopedProcessor {
public:
    explicit ScopedProcessor(int cpu) {
        if (cpu < 0 || ::sched_getaffinity(0, sizeof m_Saved, &m_Saved) != 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        m_Pinned = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~ScopedProcessor() {
        if (m_Pinned) ::sched_setaffinity(0, sizeof m_Saved, &m_Saved);
    }
    ScopedProcessor(const ScopedProcessor&) = delete;
    ScopedProcessor& operator=(const ScopedProcessor&) = delete;
    bool Pinned() const { return m_Pinned; }

private:
    cpu_set_t m_Saved{};
    bool m_Pinned = false;
};

// Answers every 26-byte PING on every connection, one thread per connection,
// each kept on processor `cpu` when that is not negative.
class PingResponder {
public:
    explicit PingResponder(int cpu = -1) : m_Cpu(cpu) {
        m_Listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_Listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_Listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_Listener, 4);
        socklen_t len = sizeof addr;
        ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_Port = ntohs(addr.sin_port);
        m_Thread = std::thread([this] { Serve(); });
    }
    ~PingResponder() {
        m_Stop = true;
        ::shutdown(m_Listener, SHUT_RDWR);
        ::close(m_Listener);
        m_Thread.join();
    }
    uint16_t Port() const { return m_Port; }

private:
    void Serve() {
        while (!m_Stop) {
            int fd = ::accept(m_Listener, nullptr, nullptr);
            if (fd < 0) return;
            // One thread per connection: the alternating benchmark keeps two open.
            std::thread([fd, cpu = m_Cpu] {
                ScopedProcessor processor(cpu);
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                uint8_t packet[kPingPacketSize];
                while (ReadFully(fd, packet, sizeof packet)) {
                    packet[8] = kvbp::kDeviceAddress;
                    packet[9] = kvbp::kHostAddress;
                    qrx::PutU16(packet + 24, CalculateCrc16(packet, 24));
                    if (!WriteFully(fd, packet, sizeof packet)) break;
                }
                ::close(fd);
            }).detach();
        }
    }

    int m_Cpu = -1;
    int m_Listener = -1;
    uint16_t m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

PingResponder& Responder() {
    static PingResponder responder;
    return responder;
}

void DiscardLine(void*, const PChar*) {}

// Attaches a TCP data port to the responder; false when it did not connect.
bool ConnectSession(QRXJ2534Class& session, uint16_t port) {
    session.AttachDataPort(CreateDataPort(PString::Printf("tcp://127.0.0.1:%u", static_cast<uint32_t>(port)), 0));
    return session.IsDataPortOpen();
}

bool SessionPing(QRXJ2534Class& session) {
    return session.SendByteProtocolCommand(kvbp::PING, kvbp::kPingPattern, sizeof(kvbp::kPingPattern),
                                           kvbp::kPacketTypeSequenced, 1000) != nullptr;
}

// The baseline: the session's PING packet, prebuilt, over a plain socket.
class RawPingClient {
public:
    explicit RawPingClient(uint16_t port) {
        m_Fd = ConnectLoopbackTcp(port);
        const uint8_t header[12] = {0xA5, 0x5A, 0x00, 0x1A, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03};
        std::memcpy(m_Request, header, sizeof header);
        std::memcpy(m_Request + sizeof header, kvbp::kPingPattern, sizeof(kvbp::kPingPattern));
        qrx::PutU16(m_Request + 24, CalculateCrc16(m_Request, 24));
    }
    ~RawPingClient() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    RawPingClient(const RawPingClient&) = delete;
    RawPingClient& operator=(const RawPingClient&) = delete;

    bool Connected() const { return m_Fd >= 0; }
    bool Ping() {
        return WriteFully(m_Fd, m_Request, sizeof m_Request) && ReadFully(m_Fd, m_Answer, sizeof m_Answer);
    }

private:
    static_assert(sizeof(kvbp::kPingPattern) + 14 == kPingPacketSize);
    int m_Fd = -1;
    uint8_t m_Request[kPingPacketSize] = {};
    uint8_t m_Answer[kPingPacketSize] = {};
};

void BM_SessionPing(benchmark::State& state) {
    const bool logging = state.range(0) != 0;
    QRXJ2534Class session;
    if (logging) session.SetLogCallback(&DiscardLine, nullptr, 1);
    if (!ConnectSession(session, Responder().Port())) {
        state.SkipWithError("cannot connect to the responder");
        return;
    }
    for (auto _ : state) {
        if (!SessionPing(session)) {
            state.SkipWithError("PING failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel(logging ? "logging on" : "logging off");
}
BENCHMARK(BM_SessionPing)->Arg(0)->Arg(1)->MinTime(2.0)->UseRealTime();

void BM_RawSocketPingPong(benchmark::State& state) {
    RawPingClient raw(Responder().Port());
    if (!raw.Connected()) {
        state.SkipWithError("cannot connect to the responder");
        return;
    }
    for (auto _ : state) {
        if (!raw.Ping()) {
            state.SkipWithError("raw ping-pong failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RawSocketPingPong)->MinTime(2.0)->UseRealTime();

double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    const size_t index = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

// On this kind of machine a loopback round trip is mostly the time the
// kernel takes to wake the two threads, and that time wanders by a factor of
// several as the other core gets busy or idle.  Runs taken one after the
// other therefore compare machine states, not clients.  So this benchmark
// interleaves short blocks of session and raw round trips on two connections,
// swaps which of the two goes first every pair, and reports the median of the
// per-pair ratios (session time / raw time; 1.10 is the 10 % target), with the
// quartiles to show the spread.  A pair caught by a change of machine state
// moves the tails, not the median.
//
// Where the two threads run decides which of two round-trip costs is
// measured: on one processor a round trip is two context switches and the
// clients' own work shows in full; on two processors it is two cross-processor
// wake-ups, which cost several times more.  Left to the scheduler, each
// connection's responder thread lands on either, independently.  So the
// argument places the threads: 0 leaves them to the scheduler, 1 keeps client
// and responder on processor 0, 2 keeps the client on processor 0 and the
// responder on processor 1.
enum Placement { kPlacementFree = 0, kPlacementSameProcessor = 1, kPlacementTwoProcessors = 2 };

void BM_PingSessionVsRawAlternating(benchmark::State& state) {
    constexpr int kBlock = 100;
    const auto placement = static_cast<Placement>(state.range(0));
    if (placement == kPlacementTwoProcessors && std::thread::hardware_concurrency() < 2) {
        state.SkipWithError("needs two processors");
        return;
    }
    ScopedProcessor client(placement == kPlacementFree ? -1 : 0);
    PingResponder responder(placement == kPlacementFree ? -1 : placement == kPlacementSameProcessor ? 0 : 1);
    if (placement != kPlacementFree && !client.Pinned()) {
        state.SkipWithError("cannot choose the processor");
        return;
    }
    QRXJ2534Class session;
    RawPingClient raw(responder.Port());
    if (!ConnectSession(session, responder.Port()) || !raw.Connected()) {
        state.SkipWithError("cannot connect to the responder");
        return;
    }

    // Microseconds per round trip over one block, or a negative value when a
    // PING failed.
    auto timeBlock = [](auto&& ping) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBlock; ++i)
            if (!ping()) return -1.0;
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kBlock;
    };
    auto sessionBlock = [&] { return timeBlock([&] { return SessionPing(session); }); };
    auto rawBlock = [&] { return timeBlock([&] { return raw.Ping(); }); };

    std::vector<double> ratios, sessionUs, rawUs;
    for (auto _ : state) {
        double sessionTime, rawTime;
        if (ratios.size() % 2 == 0) {
            sessionTime = sessionBlock();
            rawTime = rawBlock();
        } else {
            rawTime = rawBlock();
            sessionTime = sessionBlock();
        }
        if (sessionTime < 0 || rawTime < 0) {
            state.SkipWithError("a PING failed");
            return;
        }
        ratios.push_back(sessionTime / rawTime);
        sessionUs.push_back(sessionTime);
        rawUs.push_back(rawTime);
    }
    state.counters["pairs"] = static_cast<double>(ratios.size());
    state.counters["session_us"] = Quantile(sessionUs, 0.5);
    state.counters["raw_us"] = Quantile(rawUs, 0.5);
    state.counters["ratio_q1"] = Quantile(ratios, 0.25);
    state.counters["ratio_median"] = Quantile(ratios, 0.5);
    state.counters["ratio_q3"] = Quantile(ratios, 0.75);
    static const char* const kLabels[] = {"scheduler's placement", "one processor", "two processors"};
    state.SetLabel(kLabels[placement]);
}
BENCHMARK(BM_PingSessionVsRawAlternating)
    ->ArgName("placement")
    ->DenseRange(kPlacementFree, kPlacementTwoProcessors)
    ->MinTime(5.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- Extraction ------------------------------------------------------------

std::vector<uint8_t> MakeQueueContents(uint32_t dataLength, bool escaped, uint32_t count) {
    std::vector<uint8_t> data(dataLength);
    for (uint32_t i = 0; i < dataLength; ++i) data[i] = static_cast<uint8_t>(i * 7);  // includes 0xEE and 0xEF
    std::vector<uint8_t> packet = {0xA5, 0x5A, 0, 0, 0, 1, 0, 0, 2, 1, 0, 3};
    if (escaped) {
        for (uint8_t b : data) {
            if (b == 0xEE || b == 0xEF) packet.push_back(0xEF);
            packet.push_back(b);
        }
        packet.push_back(0xEE);
    } else {
        qrx::PutU16(packet.data() + 2, static_cast<uint16_t>(dataLength + 14));
        packet.insert(packet.end(), data.begin(), data.end());
    }
    uint16_t crc = CalculateCrc16(packet.data(), packet.size());
    packet.push_back(static_cast<uint8_t>(crc >> 8));
    packet.push_back(static_cast<uint8_t>(crc));
    std::vector<uint8_t> all;
    for (uint32_t i = 0; i < count; ++i) all.insert(all.end(), packet.begin(), packet.end());
    return all;
}

void BM_ExtractPackets(benchmark::State& state) {
    const uint32_t dataLength = static_cast<uint32_t>(state.range(0));
    const bool escaped = state.range(1) != 0;
    const uint32_t count = dataLength > 100 ? 256 : 4096;
    std::vector<uint8_t> contents = MakeQueueContents(dataLength, escaped, count);
    QRXJ2534Class session;
    uint64_t extracted = 0;
    for (auto _ : state) {
        session.AppendToReceiveQueue(contents.data(), static_cast<uint32_t>(contents.size()));
        while (session.IsCommandPacketInReceiveQueue()) {
            if (!session.ExtractCommandPacketFromReceiveQueue()) {
                state.SkipWithError("extraction failed");
                return;
            }
            ++extracted;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(extracted));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * contents.size()));
    state.SetLabel(std::string(escaped ? "escaped " : "known-length ") + std::to_string(dataLength + 14) + " B");
}
BENCHMARK(BM_ExtractPackets)->Args({12, 0})->Args({12, 1})->Args({4096 - 14, 0})->Args({4096 - 14, 1});

}  // namespace

BENCHMARK_MAIN();
