// TCP and UDP ports against real loopback peers started by the tests.  Each
// test uses its own 127.4.0.N address so tests (and other suites using fixed
// ports on 127.0.0.N) never meet.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dataports/dataport.h"
#include "dataports/socket_ports.h"
#include "loopback_peer.h"
#include "platform/psocket.h"
#include "trace_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed milliseconds on the monotonic clock, so a wall-clock change cannot distort the
// time-limit checks below.
int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Byte i is seed + 7*i, wrapped mod 256. For example, Pattern(3, 1) is 1, 8, 15. Different seeds
// give payloads that cannot be mistaken for one another.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

std::string Id(const char* scheme, const std::string& ip, uint16_t port) {
    return std::string(scheme) + "://" + ip + ":" + std::to_string(port);
}

// A connected TCP port and the test's end of the connection.
struct TcpPair {
    // Listening socket the port connects to. It stays open for the pair's life so the connection
    // is not refused.
    Fd listener;
    // The test's end of the accepted connection. It is left empty when the port could not be
    // created.
    Fd peer;
    std::unique_ptr<PDataPort> port;
    // Kernel-chosen port of the listener, read back after binding to port 0.
    uint16_t portNumber = 0;
};

// Binding to port 0 lets the kernel pick a free port, which BoundPort reads back for the
// identifier. Accepting only after a successful create leaves peer empty on failure, so the
// caller's ASSERT on port reports the problem.
TcpPair ConnectTcp(const std::string& ip) {
    TcpPair pair;
    // Backlog 4 gives the port's connect a queue slot before anything is accepted.
    pair.listener = BoundSocket(SOCK_STREAM, ip, 0, 4);
    pair.portNumber = BoundPort(pair.listener.get());
    pair.port = CreateDataPort(PString(Id("tcp", ip, pair.portNumber)), 0);
    if (pair.port) pair.peer = AcceptOne(pair.listener.get());
    return pair;
}

// Reads until n bytes came or a read fails.
std::vector<uint8_t> ReadAll(PDataPort& port, size_t n) {
    std::vector<uint8_t> out;
    // The 526-byte answer below may arrive over several reads. The loop keeps appending until n
    // bytes are in.
    uint8_t buffer[2048];
    while (out.size() < n) {
        uint32_t got = 0;
        // A zero-byte success (peer closed, see the test below) also ends the loop; without that
        // check it would spin on an empty stream.
        if (!port.LoggedRead(buffer, sizeof(buffer), &got, 10000) || got == 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

}  // namespace

TEST(TcpPort, ConnectsExchangesAndNamesItself) {
    TraceCapture trace;
    TcpPair t = ConnectTcp("127.4.0.1");
    ASSERT_NE(t.port, nullptr) << trace.Joined();
    ASSERT_GE(t.peer.get(), 0);
    EXPECT_EQ(t.port->GetPortType(), PDATAPORT_TYPE_TCP);
    EXPECT_EQ(PString(t.port->GetPortName()), "TCP");
    PString id;
    t.port->GetIdentifier(id);
    EXPECT_EQ(id.ToStdString(), Id("tcp", "127.4.0.1", t.portNumber));

    const std::string hostPort = "127.4.0.1:" + std::to_string(t.portNumber);
    // The first three trace lines are the connect messages, in this order.
    const auto lines = trace.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], PString("Opening TCP socket connection " + hostPort + "...\n").str());
    EXPECT_EQ(lines[1], PString("Socket successfully connected to " + hostPort + "!\n").str());
    // Only the prefix is checked, because the local address carries an ephemeral port the test
    // does not know.
    EXPECT_TRUE(PString(lines[2]).StartsWith("Socket local address is 127."));

    // The two payloads use different seeds and sizes, so an echo or a mix-up between directions
    // would fail the comparison.
    const auto request = Pattern(26, 1), answer = Pattern(526, 9);
    ASSERT_TRUE(t.port->LoggedWrite(request.data(), 26));
    EXPECT_EQ(ReceiveExactly(t.peer.get(), 26), request);
    SendAll(t.peer.get(), answer);
    EXPECT_EQ(ReadAll(*t.port, answer.size()), answer);

    // Single-byte transfer in both directions, with the peer's byte sent before ReadByte waits for
    // it.
    uint8_t b = 0;
    SendAll(t.peer.get(), {0x5A});
    ASSERT_TRUE(t.port->ReadByte(&b, 10000));
    EXPECT_EQ(b, 0x5A);
    ASSERT_TRUE(t.port->WriteByte(0xA5));
    EXPECT_EQ(ReceiveExactly(t.peer.get(), 1), std::vector<uint8_t>{0xA5});
}

// The fixed port 1302 sits on this test's own address, so it cannot collide with other suites. The
// test accepts nothing; the listener's backlog lets the connect complete.
TEST(TcpPort, FixedPort1302OnItsOwnAddress) {
    Fd listener = BoundSocket(SOCK_STREAM, "127.4.0.2", 1302, 4);
    auto port = CreateDataPort("tcp://127.4.0.2:1302", 0);
    ASSERT_NE(port, nullptr);
    PString id;
    port->GetIdentifier(id);
    EXPECT_EQ(id, "tcp://127.4.0.2:1302");
}

TEST(TcpPort, RefusedConnectFailsLongBeforeTheLimit) {
    TraceCapture trace;
    // Bound but not listening: the port stays ours and every connect is refused.
    Fd holder = BoundSocket(SOCK_STREAM, "127.4.0.3", 0, -1);
    // The port stays bound to holder, so no other socket can take it between here and the connect.
    const uint16_t p = BoundPort(holder.get());
    const auto start = Clock::now();
    EXPECT_EQ(CreateDataPort(PString(Id("tcp", "127.4.0.3", p)), 0), nullptr);
    // A refusal must end well under 10 s rather than wait out a limit.
    EXPECT_LT(MsSince(start), 10000);
    const std::string expected = "Socket connection failed while connecting to 127.4.0.3:" + std::to_string(p) + ".\n";
    EXPECT_TRUE(trace.Contains(expected)) << trace.Joined();
}

// A host name, an IPv6 literal and a five-part dotted address are each expected to fail. The trace
// shows the IPv6 address without its brackets.
TEST(TcpPort, UnconvertibleHostsFailAtConnectWithStatus12) {
    TraceCapture trace;
    struct Case {
        const char* identifier;
        const char* trace;
    };
    const Case cases[] = {
        {"tcp://localhost:1302", "Error initiating socket connection to localhost:1302. Status = 12.\n"},
        {"tcp://[fe80::1]:1302", "Error initiating socket connection to fe80::1:1302. Status = 12.\n"},
        {"tcp://127.0.0.1.5:1302", "Error initiating socket connection to 127.0.0.1.5:1302. Status = 12.\n"},
    };
    for (const Case& c : cases) {
        // Clearing per case keeps a match from being found in an earlier case's lines.
        trace.Clear();
        EXPECT_EQ(CreateDataPort(c.identifier, 0), nullptr);
        EXPECT_TRUE(trace.Contains(c.trace)) << c.identifier << ": " << trace.Joined();
    }
}

TEST(TcpPort, ConnectThatNeverCompletesTimesOut) {
    TraceCapture trace;
    // A listener whose accept queue is full drops further connection requests,
    // so the next connect stays pending.
    Fd listener = BoundSocket(SOCK_STREAM, "127.4.0.4", 0, 0);
    const uint16_t p = BoundPort(listener.get());
    std::vector<Fd> fillers;
    // Four non-blocking connects fill the backlog-0 queue. Their results are ignored, since a
    // non-blocking connect normally reports that it is still in progress.
    for (int i = 0; i < 4; ++i) {
        Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        sockaddr_in sin = LoopbackAddress("127.4.0.4", p);
        ::connect(c.get(), reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        fillers.push_back(std::move(c));
    }
    PDataPortTCP port(0);
    const auto start = Clock::now();
    // The port is opened directly, with a 300 ms limit, so the timeout path can be timed.
    const bool opened = port.OpenPort(PSocketAddress("127.4.0.4", p, PSOCKET_FAMILY_IPV4), 300);
    if (opened) GTEST_SKIP() << "this kernel completed the connect despite the full queue";
    // The bound is 290 rather than 300 to allow for timer granularity.
    EXPECT_GE(MsSince(start), 290);
    EXPECT_TRUE(trace.Contains("Socket connection timed out while connecting to 127.4.0.4:" + std::to_string(p) +
                               ".\n"))
        << trace.Joined();
}

TEST(TcpPort, SilentListenerTimesOutReads) {
    // The backlog completes the connection without an accept, so the port opens but no data ever
    // arrives.
    Fd listener = BoundSocket(SOCK_STREAM, "127.4.0.5", 0, 4);  // never accepts, never sends
    auto port = CreateDataPort(PString(Id("tcp", "127.4.0.5", BoundPort(listener.get()))), 0);
    ASSERT_NE(port, nullptr);
    uint8_t buffer[16];
    // The sentinel 77 shows that a timed-out Read resets the count to 0.
    uint32_t got = 77;
    const auto start = Clock::now();
    EXPECT_FALSE(port->Read(buffer, sizeof(buffer), &got, 150));
    EXPECT_GE(MsSince(start), 140);
    EXPECT_EQ(got, 0u);
    // A zero timeout with nothing waiting fails at once, for Read and for ReadByte alike.
    EXPECT_FALSE(port->Read(buffer, sizeof(buffer), &got, 0));
    EXPECT_FALSE(port->ReadByte(buffer, 0));
}

TEST(TcpPort, PeerClosingDuringAReadGivesAZeroByteSuccess) {
    TcpPair t = ConnectTcp("127.4.0.6");
    ASSERT_NE(t.port, nullptr);
    SendAll(t.peer.get(), {1, 2, 3});
    // The peer goes away while the port waits (or before it starts: the same
    // result either way); a hang would end only at the 60 s time-out and then
    // read false.
    std::thread closer([&] { t.peer.Reset(); });
    EXPECT_EQ(ReadAll(*t.port, 3), (std::vector<uint8_t>{1, 2, 3}));
    uint8_t buffer[8];
    // The sentinel 99 shows that the end-of-stream read sets the count to 0.
    uint32_t got = 99;
    EXPECT_TRUE(t.port->Read(buffer, sizeof(buffer), &got, 60000));
    EXPECT_EQ(got, 0u);
    // The join must happen before t is destroyed, because the lambda holds t by reference.
    closer.join();
}

TEST(TcpPort, ResetPeerFailsReadsAndWritesWithoutSignals) {
    TcpPair t = ConnectTcp("127.4.0.7");
    ASSERT_NE(t.port, nullptr);
    ResetConnection(t.peer);
    uint8_t buffer[8];
    uint32_t got = 0;
    // After a reset the read fails instead of reporting a zero-byte end of stream.
    EXPECT_FALSE(t.port->Read(buffer, sizeof(buffer), &got, 60000));
    // Writing into a reset connection fails instead of raising SIGPIPE.
    const auto data = Pattern(1000, 3);
    bool failed = false;
    // The first writes may still be taken into the send buffer before the reset is noticed, so up
    // to 100 attempts are made. A SIGPIPE would end the whole test process instead.
    for (int i = 0; i < 100 && !failed; ++i) failed = !t.port->Write(data.data(), 1000);
    EXPECT_TRUE(failed);
}

TEST(TcpPort, PartialReadsAndFlush) {
    TcpPair t = ConnectTcp("127.4.0.8");
    ASSERT_NE(t.port, nullptr);
    const auto data = Pattern(10, 40);
    SendAll(t.peer.get(), data);
    std::vector<uint8_t> collected;
    while (collected.size() < data.size()) {
        uint8_t piece[4];
        uint32_t got = 0;
        // A 4-byte buffer forces the 10 bytes out in several pieces. Each piece must hold between
        // 1 and 4 bytes.
        ASSERT_TRUE(t.port->Read(piece, 4, &got, 10000));
        ASSERT_GE(got, 1u);
        ASSERT_LE(got, 4u);
        collected.insert(collected.end(), piece, piece + got);
    }
    EXPECT_EQ(collected, data);

    // 300 bytes arrive, one is read, and the flush must discard the remaining 299.
    SendAll(t.peer.get(), Pattern(300, 1));
    uint8_t first = 0;
    ASSERT_TRUE(t.port->ReadByte(&first, 10000));
    EXPECT_TRUE(t.port->LoggedFlush());
    uint32_t got = 0;
    uint8_t buffer[512];
    // The zero-timeout read fails, which shows nothing from the 300 is left.
    EXPECT_FALSE(t.port->Read(buffer, sizeof(buffer), &got, 0));
    SendAll(t.peer.get(), {0x42});
    // Getting exactly one byte, 0x42, proves that only post-flush data remains.
    ASSERT_TRUE(t.port->Read(buffer, sizeof(buffer), &got, 10000));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], 0x42);
}

TEST(TcpPort, ReopeningClosesTheFirstConnection) {
    Fd listener = BoundSocket(SOCK_STREAM, "127.4.0.9", 0, 4);
    const PSocketAddress address("127.4.0.9", BoundPort(listener.get()), PSOCKET_FAMILY_IPV4);
    PDataPortTCP port(0);
    ASSERT_TRUE(port.OpenPort(address, 10000));
    Fd first = AcceptOne(listener.get());
    // The second open on the same object targets the same listener. The new connection waits in
    // the backlog unaccepted.
    ASSERT_TRUE(port.OpenPort(address, 10000));
    // The first connection was closed by the reopen: its peer reads end of stream.
    EXPECT_TRUE(ReceiveExactly(first.get(), 1).empty());
    EXPECT_TRUE(port.ClosePort());
    uint8_t b;
    // A write after ClosePort fails because the port has no connection left.
    EXPECT_FALSE(port.Write(&b, 1));
}

// ---------------------------------------------------------------- UDP

namespace {

struct UdpPair {
    Fd peer;
    // The test socket's port, which is also the port the data port sends to.
    uint16_t peerPort = 0;
    std::unique_ptr<PDataPort> port;
    sockaddr_in portAddress{};  // learned from the port's first datagram
};

// The peer is bound but not listening (-1), as a datagram socket needs.
UdpPair OpenUdp(const std::string& ip) {
    UdpPair u;
    u.peer = BoundSocket(SOCK_DGRAM, ip, 0, -1);
    u.peerPort = BoundPort(u.peer.get());
    u.port = CreateDataPort(PString(Id("udp", ip, u.peerPort)), 0);
    // On failure, port stays null for the caller's ASSERT, and no hello exchange is attempted.
    if (!u.port) return u;
    // Nothing is sent at open; the peer learns the port's address from a first datagram.
    const uint8_t hello[] = {'h', 'i'};
    EXPECT_TRUE(u.port->Write(hello, 2));
    pollfd p{u.peer.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 10000), 1);
    uint8_t buffer[16];
    socklen_t len = sizeof(u.portAddress);
    // recvfrom stores the hello's source in portAddress, which is how the peer learns where to
    // send datagrams back.
    EXPECT_EQ(::recvfrom(u.peer.get(), buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&u.portAddress), &len),
              2);
    return u;
}

// A fatal ASSERT here only returns from this helper (a googletest rule), but the failure is still
// recorded for the test.
void SendDatagram(UdpPair& u, const std::vector<uint8_t>& data) {
    ASSERT_EQ(::sendto(u.peer.get(), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&u.portAddress),
                       sizeof(u.portAddress)),
              static_cast<ssize_t>(data.size()));
}

}  // namespace

TEST(UdpPort, OpenSendsNothingAndTracesItsTarget) {
    TraceCapture trace;
    Fd peer = BoundSocket(SOCK_DGRAM, "127.4.0.10", 0, -1);
    const uint16_t p = BoundPort(peer.get());
    auto port = CreateDataPort(PString(Id("udp", "127.4.0.10", p)), 0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->GetPortType(), PDATAPORT_TYPE_UDP);
    PString id;
    port->GetIdentifier(id);
    EXPECT_EQ(id.ToStdString(), Id("udp", "127.4.0.10", p));
    // Exactly two lines are expected: the creation message and the failed local-address lookup.
    EXPECT_EQ(trace.Lines(), (std::vector<std::u16string>{
                                 PString("Successfully created UDP socket for target address 127.4.0.10:" +
                                         std::to_string(p) + "!\n")
                                     .str(),
                                 u"Failed to get socket local address!\n"}));
    // A zero-timeout poll returning 0 shows the open itself sent no datagram.
    pollfd pf{peer.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&pf, 1, 0), 0);
}

TEST(UdpPort, DatagramsAreDeliveredInPiecesInOrder) {
    TraceCapture trace;
    UdpPair u = OpenUdp("127.4.0.11");
    ASSERT_NE(u.port, nullptr);
    const auto first = Pattern(10, 0x30), second = Pattern(3, 0x60);
    SendDatagram(u, first);
    SendDatagram(u, second);
    // The 10-byte datagram is read through a 4-byte buffer as 4, 4 and 2 bytes.
    const size_t pieces[] = {4, 4, 2};
    size_t offset = 0;
    for (size_t piece : pieces) {
        uint8_t buffer[4];
        uint32_t got = 0;
        ASSERT_TRUE(u.port->Read(buffer, 4, &got, 10000));
        ASSERT_EQ(got, piece);
        // Each piece is compared with the slice of the first datagram at the running offset.
        EXPECT_TRUE(std::equal(buffer, buffer + got, first.begin() + static_cast<long>(offset)));
        offset += got;
    }
    uint8_t buffer[64];
    uint32_t got = 0;
    // A 64-byte buffer still returns only the 3-byte second datagram. The first datagram's tail
    // and the next datagram are never joined in one read.
    ASSERT_TRUE(u.port->Read(buffer, sizeof(buffer), &got, 10000));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + got), second);
    EXPECT_TRUE(trace.Contains("UDP: Received a 10 byte UDP packet from 127.4.0.11:" + std::to_string(u.peerPort) +
                               "\n"))
        << trace.Joined();
    // With both datagrams consumed, a zero-timeout read fails with a count of 0.
    EXPECT_FALSE(u.port->Read(buffer, sizeof(buffer), &got, 0));
    EXPECT_EQ(got, 0u);
}

TEST(UdpPort, OversizedDatagramFailsWithMessageSizeAndIsDropped) {
    UdpPair u = OpenUdp("127.4.0.12");
    ASSERT_NE(u.port, nullptr);
    SendDatagram(u, Pattern(1401, 1));
    SendDatagram(u, Pattern(1400, 2));
    SendDatagram(u, Pattern(1401, 3));
    uint8_t buffer[2000];
    uint32_t got = 0;
    // The buffer holds 2000 bytes, so the 1401-byte failure comes from the port's own limit, not
    // from the caller's buffer. The next read gets the 1400-byte datagram, so the oversized one
    // was dropped.
    EXPECT_FALSE(u.port->Read(buffer, sizeof(buffer), &got, 10000));
    ASSERT_TRUE(u.port->Read(buffer, sizeof(buffer), &got, 10000));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + got), Pattern(1400, 2));

    // The status code itself, one level down.
    Fd receiver = BoundSocket(SOCK_DGRAM, "127.4.0.12", 0, -1);
    PSocket own;
    ASSERT_EQ(own.Create(PSOCKET_KIND_UDP, PSOCKET_OPTION_NON_BLOCKING), PSOCKET_OK);
    ASSERT_EQ(own.Bind(PSocketAddress("127.4.0.12", 0, PSOCKET_FAMILY_IPV4)), PSOCKET_OK);
    PSocketAddress ownAddress;
    ASSERT_EQ(own.GetLocalAddress(ownAddress), PSOCKET_OK);
    sockaddr_in to = LoopbackAddress("127.4.0.12", ownAddress.port);
    const auto big = Pattern(1401, 4);
    ASSERT_EQ(::sendto(receiver.get(), big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 1401);
    own.SetTimeout(10000);
    ASSERT_TRUE(own.WaitReadable());
    // A 1400-byte receive of a 1401-byte datagram returns the message-size status. nullptr asks
    // for no source address.
    EXPECT_EQ(own.ReceiveFrom(buffer, 1400, &got, nullptr), PSOCKET_ERR_MESSAGE_SIZE);
}

TEST(UdpPort, FlushDropsBufferedAndQueuedDatagrams) {
    UdpPair u = OpenUdp("127.4.0.13");
    ASSERT_NE(u.port, nullptr);
    SendDatagram(u, Pattern(10, 1));
    uint8_t buffer[16];
    uint32_t got = 0;
    // Reading 2 of the 10 bytes leaves 8 buffered in the port for the flush to drop.
    ASSERT_TRUE(u.port->Read(buffer, 2, &got, 10000));
    EXPECT_TRUE(u.port->Flush());
    EXPECT_FALSE(u.port->Read(buffer, sizeof(buffer), &got, 0));
    SendDatagram(u, {7});
    // The new datagram comes through whole, so the flush left the port usable.
    ASSERT_TRUE(u.port->ReadByte(buffer, 10000));
    EXPECT_EQ(buffer[0], 7);
}

// Anyone can send datagrams to the port's address; only the target's are
// answers.  Strays from another address, or from the target's address but
// another port, are dropped with a trace line, and the read goes on to the
// target's datagram behind them.  (Addresses 127.0.23.N: this suite's range
// for the hardening tests.)
TEST(UdpPort, DatagramsFromAnyoneButTheTargetAreDropped) {
    TraceCapture trace;
    UdpPair u = OpenUdp("127.0.23.1");
    ASSERT_NE(u.port, nullptr);
    Fd elsewhere = BoundSocket(SOCK_DGRAM, "127.0.23.2", 0, -1);
    // samehost has the target's IP but a different port, so a match on the IP alone is not enough.
    Fd samehost = BoundSocket(SOCK_DGRAM, "127.0.23.1", 0, -1);
    for (int fd : {elsewhere.get(), samehost.get()}) {
        const uint8_t forged[] = {0xA5, 0x5A, 0xEE};
        ASSERT_EQ(::sendto(fd, forged, sizeof forged, 0, reinterpret_cast<sockaddr*>(&u.portAddress),
                           sizeof(u.portAddress)),
                  3);
    }
    SendDatagram(u, {1, 2, 3, 4});
    uint8_t buffer[64];
    uint32_t got = 0;
    // One read skips both strays and returns the target's 4 bytes.
    ASSERT_TRUE(u.port->Read(buffer, sizeof(buffer), &got, 10000));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + got), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(trace.Contains("UDP: Dropped a 3 byte UDP packet from 127.0.23.2:" +
                               std::to_string(BoundPort(elsewhere.get())) + ", which is not the target 127.0.23.1:" +
                               std::to_string(u.peerPort) + "\n"))
        << trace.Joined();
    // Only the prefix up to the stray's port is checked for the same-host case.
    EXPECT_TRUE(trace.Contains("UDP: Dropped a 3 byte UDP packet from 127.0.23.1:" +
                               std::to_string(BoundPort(samehost.get()))))
        << trace.Joined();

    // A stray alone is no answer: the read ends empty when its time is up.
    const uint8_t forged[] = {9};
    ASSERT_EQ(::sendto(elsewhere.get(), forged, 1, 0, reinterpret_cast<sockaddr*>(&u.portAddress),
                       sizeof(u.portAddress)),
              1);
    // The single stray is dropped, and the 50 ms read then ends empty.
    EXPECT_FALSE(u.port->Read(buffer, sizeof(buffer), &got, 50));
    EXPECT_EQ(got, 0u);
}

// ---------------------------------------------------------------- PSocket

TEST(PSocketCodes, ErrorNumbersMapToTheirCodes) {
    struct Case {
        int error;
        int code;
    };
    const Case cases[] = {
        {EWOULDBLOCK, PSOCKET_WOULD_BLOCK}, {EAGAIN, PSOCKET_WOULD_BLOCK},    {EINPROGRESS, PSOCKET_IN_PROGRESS},
        {EALREADY, PSOCKET_IN_PROGRESS},    {EMSGSIZE, PSOCKET_ERR_MESSAGE_SIZE}, {ECONNABORTED, PSOCKET_ERR_ABORTED},
        {ECONNRESET, PSOCKET_ERR_RESET},    {EPIPE, PSOCKET_ERR_RESET},       {ENOTCONN, PSOCKET_ERR_NOT_CONNECTED},
        {EBADF, PSOCKET_ERR_SEND},          {0, PSOCKET_ERR_RECEIVE},
    };
    for (const Case& c : cases) {
        // Error 0 and EBADF have no mapping of their own, so they return the fallback passed in.
        // Mapped errors ignore the fallback.
        const int fallback = c.error == 0 ? PSOCKET_ERR_RECEIVE : PSOCKET_ERR_SEND;
        EXPECT_EQ(PSocketMapError(c.error, fallback), c.code) << c.error;
    }
    EXPECT_STREQ(PSocketStatusName(PSOCKET_ERR_MESSAGE_SIZE), "PSOCKET_ERR_MESSAGE_SIZE");
    EXPECT_STREQ(PSocketStatusName(PSOCKET_ERR_NO_DEVICES), "PSOCKET_ERR_NO_DEVICES");
    // 2 stands for a status with no name.
    EXPECT_STREQ(PSocketStatusName(2), "PSOCKET_UNKNOWN_STATUS");
}

TEST(PSocketCodes, ClosedSocketsAndUnsupportedKinds) {
    // A socket that was never created must refuse sends and receives, never report readable, and
    // still close without error.
    PSocket s;
    uint8_t b = 0;
    uint32_t n = 0;
    EXPECT_EQ(s.Create(99, 0), PSOCKET_ERR_KIND);
    EXPECT_EQ(s.Send(&b, 1, &n), PSOCKET_ERR_NOT_CONNECTED);
    EXPECT_EQ(s.Receive(&b, 1, &n), PSOCKET_ERR_NOT_CONNECTED);
    EXPECT_FALSE(s.WaitReadable());
    EXPECT_EQ(s.Close(), PSOCKET_OK);
}

// A peer that stops reading must not hold a send-all forever.
TEST(PSocketCodes, SendAllGivesUpWhenThePeerStopsReading) {
    Fd listener = BoundSocket(SOCK_STREAM, "127.4.0.14", 0, 4);
    PSocket socket;
    // In send-all mode, Send keeps going until all bytes are out or the stall limit stops it.
    ASSERT_EQ(socket.Create(PSOCKET_KIND_TCP, PSOCKET_OPTION_NON_BLOCKING | PSOCKET_OPTION_SEND_ALL), PSOCKET_OK);
    ASSERT_EQ(socket.Connect(PSocketAddress("127.4.0.14", BoundPort(listener.get()), PSOCKET_FAMILY_IPV4)), PSOCKET_OK);
    socket.SetTimeout(10000);
    ASSERT_EQ(socket.WaitConnect(), PSOCKET_OK);
    // The accepted peer never reads, so the send buffers on both ends fill up.
    Fd peer = AcceptOne(listener.get());  // never reads
    socket.SetStallLimit(100);
    // 64 << 20 is 67,108,864 bytes, far more than the socket buffers can hold.
    std::vector<uint8_t> flood(64u << 20);
    uint32_t sent = 0;
    // Send gives up with WOULD_BLOCK and reports a partial count, strictly between 0 and the
    // total.
    EXPECT_EQ(socket.Send(flood.data(), static_cast<uint32_t>(flood.size()), &sent), PSOCKET_WOULD_BLOCK);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, flood.size());
}
