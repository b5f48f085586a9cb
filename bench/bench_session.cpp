// Device session throughput.
//
// 1. PING round trips over loopback TCP through the session (logging off and
//    on), next to a raw-socket ping-pong of the same 26-byte request and
//    answer against the same responder in the same run.  The session's
//    target is to stay within 10 % of the raw figure with logging off.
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
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include "dataports/dataport.h"
#include "device/crc16.h"
#include "device/qrxj2534.h"

namespace {

constexpr size_t kPingPacketSize = 26;

bool ReadFully(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool WriteFully(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Answers every 26-byte PING on every connection, one connection at a time.
class PingResponder {
public:
    PingResponder() {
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
            std::thread([fd] {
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

std::unique_ptr<PDataPort> OpenPort(const PString& identifier) { return CreateDataPort(identifier, 0); }

void BM_SessionPing(benchmark::State& state) {
    const bool logging = state.range(0) != 0;
    QRXJ2534Class session;
    if (logging) session.SetLogCallback(&DiscardLine, nullptr, 1);
    PString identifier = PString::Printf("tcp://127.0.0.1:%u", static_cast<uint32_t>(Responder().Port()));
    session.AttachDataPort(OpenPort(identifier));
    if (!session.IsDataPortOpen()) {
        state.SkipWithError("cannot connect to the responder");
        return;
    }
    for (auto _ : state) {
        ByteProtocolPacket* answer = session.SendByteProtocolCommand(kvbp::PING, kvbp::kPingPattern,
                                                                     sizeof(kvbp::kPingPattern),
                                                                     kvbp::kPacketTypeSequenced, 1000);
        if (!answer) {
            state.SkipWithError("PING failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel(logging ? "logging on" : "logging off");
}
BENCHMARK(BM_SessionPing)->Arg(0)->Arg(1)->MinTime(2.0)->UseRealTime();

void BM_RawSocketPingPong(benchmark::State& state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(Responder().Port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("cannot connect to the responder");
        ::close(fd);
        return;
    }
    uint8_t request[kPingPacketSize] = {0xA5, 0x5A, 0x00, 0x1A, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03};
    std::memcpy(request + 12, kvbp::kPingPattern, sizeof(kvbp::kPingPattern));
    qrx::PutU16(request + 24, CalculateCrc16(request, 24));
    uint8_t answer[kPingPacketSize];
    for (auto _ : state) {
        if (!WriteFully(fd, request, sizeof request) || !ReadFully(fd, answer, sizeof answer)) {
            state.SkipWithError("raw ping-pong failed");
            break;
        }
    }
    ::close(fd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RawSocketPingPong)->MinTime(2.0)->UseRealTime();

// The machine is shared, so separate runs drift: alternate blocks of session
// and raw round trips inside one benchmark and report both rates and their
// ratio (session time / raw time; 1.10 is the 10 % target).
void BM_PingSessionVsRawAlternating(benchmark::State& state) {
    constexpr int kBlock = 500;
    QRXJ2534Class session;
    PString identifier = PString::Printf("tcp://127.0.0.1:%u", static_cast<uint32_t>(Responder().Port()));
    session.AttachDataPort(OpenPort(identifier));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(Responder().Port());
    if (!session.IsDataPortOpen() || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("cannot connect to the responder");
        ::close(fd);
        return;
    }
    uint8_t request[kPingPacketSize] = {0xA5, 0x5A, 0x00, 0x1A, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03};
    std::memcpy(request + 12, kvbp::kPingPattern, sizeof(kvbp::kPingPattern));
    qrx::PutU16(request + 24, CalculateCrc16(request, 24));
    uint8_t answer[kPingPacketSize];
    using Clock = std::chrono::steady_clock;
    Clock::duration sessionTime{}, rawTime{};
    int64_t rounds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBlock; ++i) {
            if (!session.SendByteProtocolCommand(kvbp::PING, kvbp::kPingPattern, sizeof(kvbp::kPingPattern),
                                                 kvbp::kPacketTypeSequenced, 1000)) {
                state.SkipWithError("PING failed");
                ::close(fd);
                return;
            }
        }
        auto t1 = Clock::now();
        for (int i = 0; i < kBlock; ++i) {
            if (!WriteFully(fd, request, sizeof request) || !ReadFully(fd, answer, sizeof answer)) {
                state.SkipWithError("raw ping-pong failed");
                ::close(fd);
                return;
            }
        }
        auto t2 = Clock::now();
        sessionTime += t1 - t0;
        rawTime += t2 - t1;
        rounds += kBlock;
    }
    ::close(fd);
    double sessionSeconds = std::chrono::duration<double>(sessionTime).count();
    double rawSeconds = std::chrono::duration<double>(rawTime).count();
    state.counters["session_rt_per_s"] = rounds / sessionSeconds;
    state.counters["raw_rt_per_s"] = rounds / rawSeconds;
    state.counters["session_over_raw"] = sessionSeconds / rawSeconds;
}
BENCHMARK(BM_PingSessionVsRawAlternating)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);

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
