// The receive queue against a hostile peer: garbage built to make
// resynchronisation expensive costs time in proportion to its size, real
// packets behind it are still found, and a step of the wall clock while a
// packet arrives does not dump it.
#include <gtest/gtest.h>

#include "scripted_port.h"
#include "tests/support/cost_growth.h"
#include "tests/support/hostile_bytes.h"
#include "tests/support/stepping_clock.h"

using namespace kvbp;

namespace {
// A byte of garbage may cost this many times a byte of packets; checked one
// by one, the would-be packets cost over a thousand times.
constexpr double kMaxGarbageCostRatio = 50;
}  // namespace

// Checking each would-be packet on its own costs the length it announces,
// up to 64 KiB for a false header and 131 KiB for escaped data that never
// end, so garbage made of overlapping ones costs that much per byte.  The
// queue's index makes a byte of garbage cost about what a byte of ordinary
// packets costs; the comparison is made on this machine, so it holds on any.
TEST(HostileReceiveQueue, GarbageCostsAboutWhatPacketsCostPerByte) {
    constexpr size_t kSize = 256 * 1024;
    Bytes ordinary;
    for (uint16_t sequence = 1; ordinary.size() < kSize; ++sequence)
        ordinary = Concat({ordinary, MakePacket(sequence, PING, Bytes(50, static_cast<uint8_t>(sequence)))});
    auto cpuSecondsFor = [](const Bytes& bytes, int expectedPackets) {
        double best = 0;
        for (int i = 0; i < 3; ++i) {
            QRXJ2534Class session;
            const double start = ThreadCpuSeconds();
            const int packets = hostile::Feed(session, bytes, 4096);
            const double spent = ThreadCpuSeconds() - start;
            EXPECT_EQ(packets, expectedPackets);
            // What is left is at most one unfinished would-be packet.
            EXPECT_LE(session.GetReceiveQueue().GetQueuedSize(), QRXJ2534Class::kMaxEscapedPacketLength + 4096);
            best = i == 0 ? spent : std::min(best, spent);
        }
        return std::max(best, 1e-6);
    };
    const double perPacketByte = cpuSecondsFor(ordinary, static_cast<int>(ordinary.size() / 64)) / ordinary.size();

    const struct {
        const char* name;
        Bytes (*make)(size_t);
    } streams[] = {{"false known-length headers", hostile::FalseKnownLengthHeaders},
                   {"endless escapes", hostile::EndlessEscapes},
                   {"escaped headers ending late", hostile::EscapedHeadersEndingLate}};
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream.name);
        const Bytes garbage = stream.make(kSize);
        const double perGarbageByte = cpuSecondsFor(garbage, 0) / garbage.size();
        EXPECT_LT(perGarbageByte / perPacketByte, kMaxGarbageCostRatio);
    }
}

TEST(HostileReceiveQueue, PacketsBehindGarbageAreStillFound) {
    const Bytes known = MakePacket(7, PING, {1, 2, 3});
    const Bytes escaped = MakeEscapedPacket(8, PING, {0x01, 0xEF, 0xEE, 0xEF, 0xEF, 0x02, 0xEE});
    // Each garbage ends so that every would-be packet in it can be decided:
    // the bytes its length announces arrive, or its escaped data end (a
    // terminator after the escapes in either phase).
    const Bytes terminators = {0xEE, 0x00, 0x00, 0xEE, 0x00, 0x00};
    const struct {
        const char* name;
        Bytes garbage;
    } cases[] = {
        {"false known-length headers", Concat({hostile::FalseKnownLengthHeaders(100000), Bytes(0xA55A, 0x11)})},
        {"endless escapes", Concat({hostile::EndlessEscapes(300000), terminators})},
        // An escape left open just before the packet: the walk from the
        // false header takes the packet's first byte as the escaped one.
        {"open escape", Concat({MakeEscapedPacket(1, PING, {}), Bytes{0xA5, 0x5A, 0, 0, 0, 1, 0, 0, 2, 1, 0, 3, 0xEF}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Bytes* packet : {&known, &escaped}) {
            QRXJ2534Class session;
            std::vector<ByteProtocolPacket> got;
            hostile::Feed(session, Concat({c.garbage, *packet, *packet}), 1000,
                          [&](const ByteProtocolPacket& p) { got.push_back(p); });
            // The garbage of the "open escape" case holds one packet of its
            // own: the empty escaped PING.
            ASSERT_GE(got.size(), 2u);
            const ByteProtocolPacket& last = got.back();
            EXPECT_EQ(last.SequenceNumber, packet == &known ? 7 : 8);
            const Bytes data(last.Data.begin(), last.Data.end());
            EXPECT_EQ(data, packet == &known ? (Bytes{1, 2, 3}) : (Bytes{0x01, 0xEE, 0xEF, 0x02}));
            EXPECT_EQ(got[got.size() - 2].SequenceNumber, last.SequenceNumber);
        }
    }
}

TEST(HostileReceiveQueue, WallClockStepDoesNotDumpAPacketInProgress) {
    SteppingClocks clocks;
    TestSession s;
    const Bytes packet = MakePacket(3, PING, {4, 5, 6});
    s.AppendToReceiveQueue(packet.data(), 9);
    GetUtcTimeMs();  // the clock is set an hour on
    EXPECT_FALSE(s.IsCommandPacketInReceiveQueue());
    EXPECT_EQ(s.GetReceiveQueue().GetQueuedSize(), 9u);
    s.AppendToReceiveQueue(packet.data() + 9, static_cast<uint32_t>(packet.size() - 9));
    ASSERT_TRUE(s.IsCommandPacketInReceiveQueue());
    ASSERT_TRUE(s.ExtractCommandPacketFromReceiveQueue());
    EXPECT_EQ(s.GetCurrentPacket().SequenceNumber, 3);
    EXPECT_FALSE(s.log.Has("IsCommandPacketInReceiveQueue() Max receive timeout reached! Dumping receive buffer."));

    // Real silence still counts: two seconds of it dump a partial packet.
    s.AppendToReceiveQueue(packet.data(), 5);
    SleepMs(QRXJ2534Class::kStaleDataTimeoutMs + 1);
    EXPECT_FALSE(s.IsCommandPacketInReceiveQueue());
    EXPECT_EQ(s.GetReceiveQueue().GetQueuedSize(), 0u);
}
