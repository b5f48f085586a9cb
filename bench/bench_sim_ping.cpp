// Round trips through the simulated device over loopback TCP, next to a raw
// echo server of the same packet size, so the simulator's own share of a
// host-side PING benchmark is visible.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bench/bench_socket_io.h"
#include "sim/sim_packet.h"
#include "sim/sim_server.h"

namespace {

// Times PING round trips against the simulated device server over loopback TCP, and, beside them,
// a bare echo thread answering the same 26-byte size, so the simulator's own share shows.
// BM_SimPingTcp starts the server on a kernel-chosen port, connects with Nagle off, and sends one
// command 0x0002 whose 18-byte answer must arrive before timing starts. Each timed iteration then
// encodes command 0x0003 with a 12-byte payload and reads 26 bytes back.
std::vector<uint8_t> Packet(uint16_t seq, uint16_t command, std::vector<uint8_t> data)
{
    kvsim::SimPacket p;
    p.sequence = seq;
    p.source = 0x01;
    p.destination = 0x02;
    p.command = command;
    p.data = std::move(data);
    return kvsim::EncodePacket(p, false);
}

int Connect(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // Nagle is turned off so each small request is sent at once instead of waiting for the
    // previous packet's ACK.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void BM_SimPingTcp(benchmark::State& state)
{
    kvsim::SimServerOptions options;
    options.endpoints.push_back(kvsim::SimEndpoint::Tcp("127.0.0.1", 0));
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    if (!server) {
        state.SkipWithError(error.c_str());
        return;
    }
    int fd = Connect(server->Port(0));
    auto sync = Packet(0, 0x0002, {0, 0, 0, 4});
    uint8_t answer[64];
    if (write(fd, sync.data(), sync.size()) != static_cast<ssize_t>(sync.size()) || !ReadFully(fd, answer, 18)) {
        state.SkipWithError("SYNCHRONIZE failed");
        close(fd);
        return;
    }
    uint16_t seq = 1;
    std::vector<uint8_t> ping = {1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xBB, 0xCC, 0xDD};
    for (auto _ : state) {
        auto p = Packet(seq, 0x0003, ping);
        // The sequence wraps from 0x7FFF back to 1, so 0 is used only by the opening packet.
        seq = seq >= 0x7FFF ? 1 : seq + 1;
        // A short write counts as a failure, since the whole packet is expected to go out in one
        // call.
        if (write(fd, p.data(), p.size()) != static_cast<ssize_t>(p.size()) || !ReadFully(fd, answer, 26)) {
            state.SkipWithError("PING failed");
            break;
        }
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

void BM_RawEchoTcp(benchmark::State& state)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    // sin_port is left zero, so the kernel picks a free port, which getsockname then reads back.
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread echo([listener] {
        int c = accept(listener, nullptr, nullptr);
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        uint8_t buf[26];
        // The loop ends when the client closes its socket, which is why close(fd) must come before
        // echo.join().
        while (ReadFully(c, buf, sizeof buf)) {
            if (write(c, buf, sizeof buf) != sizeof buf) {
                break;
            }
        }
        close(c);
    });
    int fd = Connect(ntohs(a.sin_port));
    // One buffer serves as request and reply; the echo writes the same bytes back into it, and the
    // unset bytes stay zero.
    uint8_t buf[26] = {0xA5, 0x5A, 0x00, 0x1A};
    for (auto _ : state) {
        if (write(fd, buf, sizeof buf) != sizeof buf || !ReadFully(fd, buf, sizeof buf)) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    close(fd);
    echo.join();
    close(listener);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_RawEchoTcp)->UseRealTime();
BENCHMARK(BM_SimPingTcp)->UseRealTime();
BENCHMARK_MAIN();
