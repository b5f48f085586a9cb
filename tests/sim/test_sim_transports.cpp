// The simulated device attached to real transports: an in-process wire,
// loopback TCP and UDP, a pseudo-terminal, and the kvsim process.  Every wait
// is bounded and ends as soon as its condition holds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "sim/sim_server.h"
#include "sim_test_support.h"
#include "tests/support/kvsim_process.h"
#include "tests/support/scratch_dir.h"


using namespace kvsim;
using namespace simtest;

namespace {

constexpr int kWaitMs = 5000;  // upper bound of every wait; normally over in microseconds

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll treats a negative time-out as waiting forever; computing it from
// one deadline keeps a whole loop of waits bounded.
int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A host end on a descriptor: stream (TCP, pty) or datagrams (UDP).
class HostEnd {
public:
    // Owns the descriptor and closes it on destruction; a negative descriptor is left alone.
    explicit HostEnd(int fd) : m_Fd(fd) {}
    ~HostEnd()
    {
        if (m_Fd >= 0) {
            close(m_Fd);
        }
    }
    int Fd() const { return m_Fd; }

    // One write must take the whole frame; over UDP that write is also exactly one datagram.
    void Send(const Bytes& b) { ASSERT_EQ(write(m_Fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }

    // Next complete frame, skipping junk; nullopt on time-out or end of stream.
    std::optional<Answer> Receive(int timeoutMs = kWaitMs)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Both the junk skipped before the frame and the frame itself are dropped, so bytes of
            // a following frame stay for the next call.
            if (auto a = ParseAnswer(m_Pending)) {
                m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<long>(a->junk + a->size));
                return a;
            }
            // A time-out, end of stream or read error ends the wait with nullopt.
            if (!ReadSome(RemainingMs(deadline))) {
                return std::nullopt;
            }
        }
    }

    // True when the peer closed the stream within the time.
    bool WaitForEnd(int timeoutMs = kWaitMs)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // Data still arriving is discarded; only a read of zero or an error counts as the close,
        // while poll running out of time means the stream stayed open.
        while (RemainingMs(deadline) > 0) {
            pollfd p{m_Fd, POLLIN, 0};
            if (poll(&p, 1, RemainingMs(deadline)) <= 0) {
                return false;
            }
            uint8_t buf[256];
            ssize_t n = read(m_Fd, buf, sizeof buf);
            if (n <= 0) {
                return true;
            }
        }
        return false;
    }

    // A missing answer is a non-fatal failure and an empty Answer comes back, so the caller's own
    // checks then fail without crashing.
    Answer Call(const Bytes& packet)
    {
        Send(packet);
        auto a = Receive();
        EXPECT_TRUE(a.has_value());
        return a.value_or(Answer{});
    }

private:
    // One poll and one read; 64 KiB holds any frame, whose length tops out at 0xFFFF, and any
    // whole UDP datagram, so no datagram is cut short.
    bool ReadSome(int timeoutMs)
    {
        pollfd p{m_Fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            return false;
        }
        uint8_t buf[65536];
        ssize_t n = read(m_Fd, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        m_Pending.insert(m_Pending.end(), buf, buf + n);
        return true;
    }

    int m_Fd;
    Bytes m_Pending;
};

sockaddr_in Address(const std::string& ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// A failed connect is only an expectation failure; the HostEnd is still returned and later calls
// on it fail.
std::unique_ptr<HostEnd> ConnectTcp(const std::string& ip, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Address(ip, port);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
    return std::make_unique<HostEnd>(fd);
}

// Connecting fixes the peer, so plain write and read only talk to the server, and gives the socket
// its own local port, which makes each such socket a separate peer.
std::unique_ptr<HostEnd> ConnectUdp(const std::string& ip, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Address(ip, port);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
    return std::make_unique<HostEnd>(fd);
}

// Returns null on failure with the server's error attached to the failed expectation; callers
// assert on the pointer.
std::unique_ptr<SimServer> StartServer(std::vector<SimEndpoint> endpoints, SimDeviceConfig device = {})
{
    SimServerOptions options;
    options.device = std::move(device);
    options.endpoints = std::move(endpoints);
    std::string error;
    auto server = SimServer::Start(options, error);
    EXPECT_TRUE(server) << error;
    return server;
}

// The link set-up every host session makes, then one of each basic command.
void ExerciseSession(HostEnd& host)
{
    // DISCOVER and SYNCHRONIZE use sequence 0 and the later commands 1, 2 and 3; the five packets
    // in all matter to TcpCloseAfterPacketsThenFreshDevice.
    Answer d = host.Call(HostPacket(0, DISCOVER, {0, 0, 0, 4, 0, 0, 0, 0}));
    EXPECT_EQ(d.command, DISCOVER);
    EXPECT_EQ(d.data.size(), 108u);
    EXPECT_EQ(host.Call(HostPacket(0, SYNCHRONIZE, U32(4))).command, SYNCHRONIZE);
    Answer p = host.Call(HostPacket(1, PING, kPingData));
    EXPECT_EQ(p.command, PING);
    EXPECT_EQ(p.data, kPingData);
    Answer info = host.Call(HostPacket(2, READ_DEVICE_INFO, U32(2)));
    EXPECT_EQ(info.data.size(), 200u);
    Answer open = host.Call(HostPacket(3, PASS_THRU_OPEN));
    ASSERT_EQ(open.data.size(), 8u);
    // Every fresh session must get 0 here, which the reconnect tests rely on.
    EXPECT_EQ(Rd32(open.data, 0), 0u);
}

// An in-process wire: what a USB simulation or a test harness attaches.
class Wire {
public:
    // Each call of the output callback becomes one queued chunk, so the boundaries of what the
    // device sends stay visible; the mutex guards the queue between the callback and Next.
    explicit Wire(SimDeviceConfig config = {})
        : device(std::move(config), [this](std::span<const uint8_t> b) {
              std::lock_guard lock(mutex);
              chunks.emplace_back(b.begin(), b.end());
              cv.notify_all();
          })
    {
    }

    std::optional<Bytes> Next(int timeoutMs = kWaitMs)
    {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !chunks.empty(); })) {
            return std::nullopt;
        }
        Bytes b = std::move(chunks.front());
        chunks.pop_front();
        return b;
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Bytes> chunks;
    SimDevice device;  // last: stops before the queue goes
};

TEST(SimTransportTest, InProcessWire)
{
    SimDeviceConfig config;
    // delayMs sets how long a delayed answer is held back; the kDelay fault itself is armed
    // further down.
    config.faults.delayMs = 150;
    Wire wire(config);
    wire.device.Feed(HostPacket(0, DISCOVER, U32(4)));
    auto a = wire.Next();
    ASSERT_TRUE(a);
    EXPECT_EQ(ParseAnswer(*a)->command, DISCOVER);

    wire.device.SendHostMessage("hello");
    auto m = wire.Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(ParseAnswer(*m)->command, HOST_MESSAGE);

    // A delayed answer never comes early.
    wire.device.WithCore([](SimDeviceCore& core) {
        // The next answer takes the kDelay fault, so SYNCHRONIZE must answer no sooner than 150 ms
        // after Feed.
        core.ArmFault(SimFault::kDelay);
        return 0;
    });
    auto start = Clock::now();
    wire.device.Feed(HostPacket(0, SYNCHRONIZE, U32(4)));
    auto s = wire.Next();
    ASSERT_TRUE(s);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(ParseAnswer(*s)->command, SYNCHRONIZE);
}

TEST(SimTransportTest, InProcessWireReceiveTimeout)
{
    Wire wire;
    Bytes packet = HostPacket(0x0009, PING, kPingData);
    // 20 of the frame's 26 bytes leave it incomplete; the device answers on its own once its
    // receive time-out passes, well within kWaitMs.
    wire.device.Feed(Bytes(packet.begin(), packet.begin() + 20));
    auto a = wire.Next();
    ASSERT_TRUE(a);
    EXPECT_EQ(ParseAnswer(*a)->command, ERROR_RECEIVE_TIMEOUT);
}

TEST(SimTransportTest, DisconnectComesFromTheDeviceThread)
{
    // A transport may wait in its disconnect callback for Feed calls in
    // progress to end (the simulated USB bus does), so the callback must not
    // run inside Feed.
    SimDeviceConfig config;
    config.faults.closeAfterPackets = 1;
    std::mutex mutex;
    std::condition_variable cv;
    bool feeding = false;
    bool disconnected = false;
    // Starts true so the expectation fails if the callback never runs.
    bool disconnectSawFeedRunning = true;
    std::vector<Bytes> outputs;
    SimDevice device(
        config,
        [&](std::span<const uint8_t> b) {
            std::lock_guard lock(mutex);
            outputs.emplace_back(b.begin(), b.end());
        },
        [&] {
            std::unique_lock lock(mutex);
            // If the callback ran inside Feed on the main thread, feeding would stay true, this
            // wait would time out after kWaitMs and the flag would stay true.
            disconnectSawFeedRunning = !cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return !feeding; });
            disconnected = true;
            cv.notify_all();
        });
    {
        // feeding is set before Feed and cleared after it under the mutex, so the callback sees
        // whether Feed is still running.
        std::lock_guard lock(mutex);
        feeding = true;
    }
    device.Feed(HostPacket(0, DISCOVER, U32(4)));
    {
        std::lock_guard lock(mutex);
        feeding = false;
        cv.notify_all();
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return disconnected; }));
    EXPECT_FALSE(disconnectSawFeedRunning);
    ASSERT_EQ(outputs.size(), 1u);  // the answer went out before the link was dropped
    EXPECT_EQ(ParseAnswer(outputs[0])->command, DISCOVER);
}

TEST(SimTransportTest, TcpSessionsOnTheJ2534PortOfTwoAddresses)
{
    // The host's tcp:// identifiers always use port 1302, so tests tell
    // devices apart by loopback address.
    SimDeviceConfig rennic;
    rennic.model = *FindSimModel("rennic");
    auto a = StartServer({SimEndpoint::Tcp("127.0.0.201", 1302)});
    auto b = StartServer({SimEndpoint::Tcp("127.0.0.202", 1302)}, rennic);
    ASSERT_TRUE(a && b);
    auto ha = ConnectTcp("127.0.0.201", 1302);
    auto hb = ConnectTcp("127.0.0.202", 1302);
    ExerciseSession(*ha);
    ExerciseSession(*hb);
    // The 32-bit word at offset 8 of the DISCOVER answer carries the model's device type, so each
    // server answers with its own model.
    EXPECT_EQ(Rd32(ha->Call(HostPacket(0, DISCOVER, U32(4))).data, 8), DefaultSimModel().deviceType);
    EXPECT_EQ(Rd32(hb->Call(HostPacket(0, DISCOVER, U32(4))).data, 8), 0x1002u);
}

TEST(SimTransportTest, TcpCloseAfterPacketsThenFreshDevice)
{
    SimDeviceConfig config;
    config.faults.closeAfterPackets = 5;
    // Port 0 lets the system pick a free port; Port(0) reads back the port of the first endpoint.
    auto server = StartServer({SimEndpoint::Tcp("127.0.0.203", 0)}, config);
    ASSERT_TRUE(server);
    uint16_t port = server->Port(0);
    ASSERT_NE(port, 0);
    auto host = ConnectTcp("127.0.0.203", port);
    ExerciseSession(*host);  // five packets; the answer to the fifth still arrives
    EXPECT_TRUE(host->WaitForEnd());
    // A new connection is a device that just powered up: not J2534-open.
    auto again = ConnectTcp("127.0.0.203", port);
    ExerciseSession(*again);
}

TEST(SimTransportTest, Udp)
{
    auto server = StartServer({SimEndpoint::Udp("127.0.0.204", 0)});
    ASSERT_TRUE(server);
    auto host = ConnectUdp("127.0.0.204", server->Port(0));
    ExerciseSession(*host);
    // Another peer gets a fresh device of its own.
    auto other = ConnectUdp("127.0.0.204", server->Port(0));
    ExerciseSession(*other);
}

TEST(SimTransportTest, HostMessageToLiveDevices)
{
    auto server = StartServer({SimEndpoint::Udp("127.0.0.207", 0)});
    ASSERT_TRUE(server);
    auto host = ConnectUdp("127.0.0.207", server->Port(0));
    // A UDP server learns of a peer only from a datagram it receives, so this DISCOVER makes the
    // socket known before the message goes out.
    EXPECT_EQ(host->Call(HostPacket(0, DISCOVER, U32(4))).command, DISCOVER);
    const uint8_t text[] = {0x41, 0x42, 0x00, 0x43};
    server->SendHostMessage(text);
    auto m = host->Receive();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->command, HOST_MESSAGE);
    EXPECT_EQ(m->seq, 0);
    // Sequence 0, and data 00 00 00 01 followed by the four text bytes unchanged, the embedded
    // zero included.
    EXPECT_EQ(m->data, Bytes({0, 0, 0, 1, 0x41, 0x42, 0x00, 0x43}));
}

TEST(SimTransportTest, StartFailsCleanly)
{
    auto first = StartServer({SimEndpoint::Tcp("127.0.0.208", 0)});
    ASSERT_TRUE(first);
    // Each case must make Start return null with a message: a list whose second endpoint takes the
    // first server's TCP port, a pty link in a folder that does not exist, and a host name in
    // place of an address.
    struct Case {
        const char* name;
        std::vector<SimEndpoint> endpoints;
    } cases[] = {
        {"address in use", {SimEndpoint::Udp("127.0.0.208", 0), SimEndpoint::Tcp("127.0.0.208", first->Port(0))}},
        {"pty link in a missing folder", {SimEndpoint::Pty("/nonexistent-kvsim-dir/link")}},
        {"not an address", {SimEndpoint::Tcp("example", 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimServerOptions options;
        options.endpoints = c.endpoints;
        std::string error;
        EXPECT_EQ(SimServer::Start(options, error), nullptr);
        EXPECT_FALSE(error.empty());
    }
    // The first server is untouched.
    auto host = ConnectTcp("127.0.0.208", first->Port(0));
    EXPECT_EQ(host->Call(HostPacket(0, DISCOVER, U32(4))).command, DISCOVER);

    std::string address, error;
    uint16_t port = 0;
    EXPECT_TRUE(ParseSimAddressPort("1302", address, port, error));
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, 1302);
    EXPECT_TRUE(ParseSimAddressPort("127.0.0.9:0", address, port, error));
    EXPECT_EQ(address, "127.0.0.9");
    // Rejected: empty text, a missing address or port, a port above 65535, a host name and a
    // non-numeric value.
    for (const char* bad : {"", ":", "127.0.0.1:", "127.0.0.1:65536", "host:80", "12ab"}) {
        EXPECT_FALSE(ParseSimAddressPort(bad, address, port, error)) << bad;
    }
}

TEST(SimTransportTest, UdpDatagramPerTransmission)
{
    SimDeviceConfig config;
    // Rate 1.0 duplicates every answer, so one request brings two transmissions.
    config.faults.Rate(SimFault::kDuplicate) = 1.0;
    auto server = StartServer({SimEndpoint::Udp("127.0.0.205", 0)}, config);
    ASSERT_TRUE(server);
    auto host = ConnectUdp("127.0.0.205", server->Port(0));
    host->Send(HostPacket(0, DISCOVER, U32(4)));
    for (int i = 0; i < 2; ++i) {
        pollfd p{host->Fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
        uint8_t buf[2048];
        ssize_t n = recv(host->Fd(), buf, sizeof buf, 0);
        auto a = ParseAnswer(Bytes(buf, buf + n));
        ASSERT_TRUE(a);
        // The parsed frame must fill the whole datagram, so the duplicate arrives as a datagram of
        // its own.
        EXPECT_EQ(a->size, static_cast<size_t>(n));
        EXPECT_EQ(a->command, DISCOVER);
    }
}

TEST(SimTransportTest, PseudoTerminal)
{
    ScratchDir dir("kvsim-test");
    ASSERT_TRUE(dir.Made());
    std::string link = (dir / "link").string();
    {
        // The block ends the server before the link check below.
        auto server = StartServer({SimEndpoint::Pty(link)});
        ASSERT_TRUE(server);
        // O_NOCTTY keeps the test process from taking the terminal as its controlling terminal.
        int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << strerror(errno);
        termios tio{};
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        // Raw mode turns off echo, line buffering and character translation, any of which would
        // alter binary frames.
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
        HostEnd host(fd);
        ExerciseSession(host);
        // Escaped answers carry 0xEE / 0xEF through the line unchanged.
        server->ForEachDevice([](SimDeviceCore& core) { core.ArmFault(SimFault::kEscape); });
        Answer e = host.Call(HostPacket(4, PING, {0xEE, 0xEF, 0x11}));
        EXPECT_TRUE(e.escaped);
        EXPECT_EQ(e.data, Bytes({0xEE, 0xEF, 0x11}));
    }
    // The server removed its link.
    EXPECT_NE(access(link.c_str(), F_OK), 0);
}

#ifdef KVSIM_PATH
TEST(SimTransportTest, KvsimProcess)
{
    ScratchDir dir("kvsim-test");
    ASSERT_TRUE(dir.Made());
    std::string log = (dir / "log").string();
    KvsimProcess kvsim(KVSIM_PATH, {"--tcp", "127.0.0.206:0", "--model", "ostrel", "--faults", "seed=3,junk=always",
                                    "--log", log});
    ASSERT_TRUE(kvsim.Ready()) << kvsim.FirstLine();
    // "kvsim: tcp 127.0.0.206:PORT (model ostrel)"
    const std::string& line = kvsim.FirstLine();
    size_t colon = line.find("127.0.0.206:");
    ASSERT_NE(colon, std::string::npos) << line;
    uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(colon + 12)));
    // The line ends with the identifier the host is to be given.
    EXPECT_NE(line.find(": kvhw --device tcp://127.0.0.206:" + std::to_string(port) + "\n"), std::string::npos) << line;
    {
        // The connection closes at the end of this block, before the process is stopped.
        auto host = ConnectTcp("127.0.0.206", port);
        Answer d = host->Call(HostPacket(0, DISCOVER, U32(4)));
        // junk=always puts junk ahead of answers, so the DISCOVER answer comes with at least one
        // junk byte.
        EXPECT_GE(d.junk, 1u);
        EXPECT_EQ(Rd32(d.data, 8), 0x3002u);
    }
    EXPECT_EQ(kvsim.Stop(), 0);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("RX packet seq=0x0000 cmd=0x0001 [DISCOVER]"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("junk bytes first (fault)"), std::string::npos);
}
#endif

}  // namespace
