// The simulated firmware driven directly with a test clock: answers to the
// basic commands, the device's error answers, sequence numbers, and each
// injected fault.
#include <gtest/gtest.h>

#include "sim/sim_device_core.h"
#include "sim_test_support.h"

using namespace kvsim;
using namespace simtest;

namespace {

// Make replaces the whole core, so all its state is dropped. The clock stays at 1000 unless a test
// moves it.
class SimCoreTest : public ::testing::Test {
protected:
    SimCoreTest() { Make(); }

    void Make(SimDeviceConfig config = {})
    {
        core = std::make_unique<SimDeviceCore>(std::move(config));
    }

    // Feeds bytes at `now` and returns the transmissions due within horizonMs.
    std::vector<SimOutput> Exchange(const Bytes& in, uint64_t horizonMs = 0)
    {
        core->Feed(in, now);
        return Collect(now + horizonMs);
    }

    std::vector<SimOutput> Collect(uint64_t upto)
    {
        std::vector<SimOutput> outs;
        SimOutput o;
        while (core->TakeDue(upto, o)) {
            outs.push_back(o);
        }
        return outs;
    }

    // The single answer to one packet.
    Answer One(const Bytes& in)
    {
        // Expects exactly one output with a frame at its very start. On a failure it returns an
        // empty Answer, so the caller's checks fail instead of crashing.
        auto outs = Exchange(in);
        EXPECT_EQ(outs.size(), 1u);
        if (outs.empty()) {
            return {};
        }
        auto a = ParseAnswer(outs[0].bytes);
        EXPECT_TRUE(a.has_value());
        EXPECT_EQ(a ? a->junk : 1, 0u);
        return a.value_or(Answer{});
    }

    void Synchronize()
    {
        // Unsequenced (number 0), offering revision 4.
        Answer a = One(HostPacket(0, SYNCHRONIZE, U32(4)));
        ASSERT_EQ(a.command, SYNCHRONIZE);
    }

    std::unique_ptr<SimDeviceCore> core;
    uint64_t now = 1000;
};

TEST_F(SimCoreTest, DiscoverReportsTheModel)
{
    Answer a = One(HostPacket(0, DISCOVER, {0, 0, 0, 4, 0, 0, 0, 0}));
    const SimModel& m = DefaultSimModel();
    EXPECT_EQ(a.command, DISCOVER);
    // The answer keeps the host's number 0, and source and destination are swapped from the host
    // packet (source 0x01, destination 0x02).
    EXPECT_EQ(a.seq, 0);
    EXPECT_EQ(a.source, 0x02);
    EXPECT_EQ(a.destination, 0x01);
    EXPECT_EQ(a.flags, 0);
    // 108 bytes: three 32-bit words, then three 32-byte text fields (12 + 3 × 32).
    ASSERT_EQ(a.data.size(), 108u);
    EXPECT_EQ(Rd32(a.data, 0), m.protocolRevision);
    EXPECT_EQ(Rd32(a.data, 4), m.commTypes);
    EXPECT_EQ(Rd32(a.data, 8), m.deviceType);
    EXPECT_EQ(Text(a.data, 12, 32), m.model);
    EXPECT_EQ(Text(a.data, 44, 32), m.serial);
    EXPECT_EQ(Text(a.data, 76, 32), m.product);
}

TEST_F(SimCoreTest, SynchronizeAgreesOnTheLowerRevision)
{
    struct Case {
        const char* model;
        uint32_t host;
        uint32_t expect;
    } cases[] = {{"default", 4, 4}, {"default", 3, 3}, {"vexa-rev3", 4, 3}, {"rev0", 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " host " + std::to_string(c.host));
        SimDeviceConfig config;
        config.model = *FindSimModel(c.model);
        Make(config);
        Answer a = One(HostPacket(0, SYNCHRONIZE, U32(c.host)));
        EXPECT_EQ(a.command, SYNCHRONIZE);
        ASSERT_EQ(a.data.size(), 4u);
        EXPECT_EQ(Rd32(a.data, 0), c.expect);
    }
    Make();
    // SYNCHRONIZE without the 4-byte revision is bad command data.
    EXPECT_EQ(One(HostPacket(0, SYNCHRONIZE, {})).command, ERROR_INVALID_COMMAND_DATA);
}

TEST_F(SimCoreTest, PingEchoesAndDeviceInfoEchoesTheSelector)
{
    Synchronize();
    Answer ping = One(HostPacket(1, PING, kPingData));
    EXPECT_EQ(ping.command, PING);
    EXPECT_EQ(ping.seq, 1);
    // 14 bytes of framing plus the 12 bytes of kPingData make 26, or 0x1A.
    EXPECT_EQ(ping.length, 0x001A);
    EXPECT_EQ(ping.data, kPingData);

    const SimModel& m = DefaultSimModel();
    Answer fw = One(HostPacket(2, READ_DEVICE_INFO, U32(1)));
    ASSERT_GE(fw.data.size(), 5u);
    EXPECT_EQ(Rd32(fw.data, 0), 1u);
    EXPECT_EQ(Text(fw.data, 4, fw.data.size() - 4), m.firmwareVersion);

    Answer info = One(HostPacket(3, READ_DEVICE_INFO, U32(2)));
    // 4 bytes of selector echo, one 64-byte text, four 32-byte texts and the 4-byte device type: 4
    // + 64 + 128 + 4 = 200.
    ASSERT_EQ(info.data.size(), 200u);
    EXPECT_EQ(Rd32(info.data, 0), 2u);
    EXPECT_EQ(Text(info.data, 4, 64), m.manufacturerName);
    EXPECT_EQ(Text(info.data, 68, 32), m.productName);
    EXPECT_EQ(Text(info.data, 100, 32), m.modelNumber);
    EXPECT_EQ(Text(info.data, 132, 32), m.serialNumber);
    EXPECT_EQ(Text(info.data, 164, 32), m.hardwareId);
    EXPECT_EQ(Rd32(info.data, 196), m.deviceType);

    // Out-of-band on request, and an unknown selector is bad command data.
    Answer oob = One(HostPacket(0, READ_DEVICE_INFO, U32(1)));
    EXPECT_EQ(oob.command, READ_DEVICE_INFO);
    EXPECT_EQ(oob.seq, 0);
    // Number 4 is next here, so the out-of-band request at number 0 did not use up a number.
    EXPECT_EQ(One(HostPacket(4, READ_DEVICE_INFO, U32(99))).command, ERROR_INVALID_COMMAND_DATA);
}

TEST_F(SimCoreTest, PassThruOpenCloseAndLastError)
{
    Synchronize();
    uint16_t seq = 1;
    auto call = [&](uint16_t cmd, const Bytes& data = {}) { return One(HostPacket(seq++, cmd, data)); };

    Answer open = call(PASS_THRU_OPEN);
    ASSERT_EQ(open.data.size(), 8u);
    // The first word is the status and the device id follows it. A failed open answers only the
    // 4-byte status.
    EXPECT_EQ(Rd32(open.data, 0), 0u);
    uint32_t id = Rd32(open.data, 4);
    EXPECT_EQ(id, DefaultSimModel().deviceId);

    Answer again = call(PASS_THRU_OPEN);
    ASSERT_EQ(again.data.size(), 4u);
    EXPECT_EQ(Rd32(again.data, 0), 14u);  // ERR_DEVICE_IN_USE

    Answer last = call(PASS_THRU_GET_LAST_ERROR);
    EXPECT_EQ(Rd32(last.data, 0), 0u);
    EXPECT_EQ(Text(last.data, 4, 80), "Device is already open");
    // The text field ends with a zero byte.
    EXPECT_EQ(last.data.back(), 0);

    EXPECT_EQ(Rd32(call(PASS_THRU_CLOSE, U32(id + 1)).data, 0), 26u);  // ERR_INVALID_DEVICE_ID
    EXPECT_EQ(Rd32(call(PASS_THRU_CLOSE, U32(id)).data, 0), 0u);
    // A second close of the same id fails as well, because the first close ended the open state.
    EXPECT_EQ(Rd32(call(PASS_THRU_CLOSE, U32(id)).data, 0), 26u);       // no longer open
    EXPECT_EQ(call(PASS_THRU_CLOSE).command, ERROR_INVALID_COMMAND_DATA);

    // Statuses a test can force, e.g. for the host's handling of ERR_FAILED.
    core->ForceJ2534Status(PASS_THRU_OPEN, 7);
    Answer forced = call(PASS_THRU_OPEN);
    ASSERT_EQ(forced.data.size(), 4u);
    EXPECT_EQ(Rd32(forced.data, 0), 7u);
    // A forced status holds until it is cleared with kNoForcedStatus.
    core->ForceJ2534Status(PASS_THRU_OPEN, SimDeviceCore::kNoForcedStatus);
    EXPECT_EQ(Rd32(call(PASS_THRU_OPEN).data, 0), 0u);
}

TEST_F(SimCoreTest, SynchronizeStartsANewHostSession)
{
    int resets = 0;
    SimDeviceConfig config;
    // Extensions run on the new core when it is made. This one counts every session reset; here
    // that is one per SYNCHRONIZE, so two in all.
    config.extensions.push_back([&](SimDeviceCore& device) {
        device.AddSessionResetHandler([&](SimDeviceCore&) { ++resets; });
    });
    Make(config);
    Synchronize();
    EXPECT_EQ(Rd32(One(HostPacket(1, PASS_THRU_OPEN)).data, 0), 0u);
    EXPECT_TRUE(core->J2534().open);
    // A host that went away without PASS_THRU_CLOSE does not lock the next one out.
    Synchronize();
    EXPECT_FALSE(core->J2534().open);
    EXPECT_EQ(Rd32(One(HostPacket(1, PASS_THRU_OPEN)).data, 0), 0u);
    EXPECT_EQ(resets, 2);
}

TEST_F(SimCoreTest, ErrorAnswers)
{
    Synchronize();
    Bytes damaged = HostPacket(1, PING, kPingData);
    // Index 13 is the second byte of the data, so the CRC no longer matches. The error answer
    // still carries the packet's number 1.
    damaged[13] ^= 0x01;
    Answer bad = One(damaged);
    EXPECT_EQ(bad.command, ERROR_BAD_CRC);
    EXPECT_EQ(bad.seq, 1);

    // The damaged packet did not use up number 1.
    EXPECT_EQ(One(HostPacket(1, 0x0777, {})).command, ERROR_INVALID_COMMAND);
    // A command code in the 0x8000 range is an error code and is refused as a command.
    EXPECT_EQ(One(HostPacket(2, 0x8001, {})).command, ERROR_INVALID_COMMAND);  // error codes are no commands
    EXPECT_EQ(One(HostPacket(0, PING, kPingData)).command, ERROR_INVALID_SEQUENCE_NUMBER);  // PING must be sequenced

    // The device expects number 3 here. A jump to 5 is refused and the answer echoes 5, and the
    // refused number is not used up.
    Answer skip = One(HostPacket(5, PING, kPingData));
    EXPECT_EQ(skip.command, ERROR_INVALID_SEQUENCE_NUMBER);
    EXPECT_EQ(skip.seq, 5);
    EXPECT_EQ(One(HostPacket(3, PING, kPingData)).command, PING);

    core->ForceError(PING, 0x8FEF);
    EXPECT_EQ(One(HostPacket(4, PING, kPingData)).command, 0x8FEF);
    // Forcing error 0 clears the forced error.
    core->ForceError(PING, 0);
    EXPECT_EQ(One(HostPacket(5, PING, kPingData)).command, PING);

    // Escaped input is accepted; an invalid escape is a data I/O error.
    Answer esc = One(HostPacketEscaped(6, PING, {0xEE, 0xEF}));
    EXPECT_EQ(esc.command, PING);
    EXPECT_EQ(esc.data, Bytes({0xEE, 0xEF}));
    // EF followed by 0x41 is no valid escape. The packet carries no CRC bytes at all, yet it still
    // gets this answer.
    Bytes badEscape = {0xA5, 0x5A, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03, 0xEF, 0x41, 0xEE};
    EXPECT_EQ(One(badEscape).command, ERROR_INVALID_DATA_IO);

    // Packets for another address get no answer at all; broadcast does.
    EXPECT_TRUE(Exchange(HostPacket(7, PING, kPingData, 0x05)).empty());
    EXPECT_EQ(One(HostPacket(7, PING, kPingData, 0xFF)).command, PING);
}

TEST_F(SimCoreTest, SequenceNumbersWrapAndRetriesGetTheSameAnswer)
{
    Synchronize();
    Answer open = One(HostPacket(1, PASS_THRU_OPEN));
    ASSERT_EQ(Rd32(open.data, 0), 0u);
    // A retry (the answer was lost) must not open twice.
    Answer retry = One(HostPacket(1, PASS_THRU_OPEN));
    EXPECT_EQ(retry.data, open.data);
    EXPECT_EQ(core->Stats().retriesAnswered, 1u);
    // Same number, other command: not a retry.
    EXPECT_EQ(One(HostPacket(1, PING, kPingData)).command, ERROR_INVALID_SEQUENCE_NUMBER);

    // Pings with empty data, from 2 up to 0x7FFF, bring the count to the top. The next number is 1
    // again, skipping 0.
    for (uint32_t s = 2; s <= 0x7FFF; ++s) {
        core->Feed(HostPacket(static_cast<uint16_t>(s), PING, {}), now);
    }
    Collect(now);
    Answer wrapped = One(HostPacket(1, PING, {0x5A}));
    EXPECT_EQ(wrapped.command, PING);
    EXPECT_EQ(wrapped.seq, 1);
    // The only sequence error counted is the PING with number 1 above.
    EXPECT_EQ(core->Stats().sequenceErrors, 1u);

    // SYNCHRONIZE restarts the count at 1.
    Synchronize();
    EXPECT_EQ(One(HostPacket(1, PING, {})).command, PING);
}

TEST_F(SimCoreTest, StalePartialPacketTimesOut)
{
    Bytes packet = HostPacket(0x0042, PING, kPingData);
    // The 12 header bytes and 3 of the 12 data bytes: the number is already in, but the packet is
    // not complete.
    Bytes part(packet.begin(), packet.begin() + 15);
    EXPECT_TRUE(Exchange(part).empty());
    ASSERT_TRUE(core->NextDueMs().has_value());
    EXPECT_EQ(*core->NextDueMs(), now + SimDeviceCore::kReceiveTimeoutMs);
    now += SimDeviceCore::kReceiveTimeoutMs;
    // The timeout fires only when Tick is called. Feed alone would not fire it.
    core->Tick(now);
    auto outs = Collect(now);
    ASSERT_EQ(outs.size(), 1u);
    auto a = ParseAnswer(outs[0].bytes);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->command, ERROR_RECEIVE_TIMEOUT);
    // The timeout answer carries the number read from the partial header.
    EXPECT_EQ(a->seq, 0x0042);
    // The rest of that packet is junk now; a whole packet works again.
    EXPECT_EQ(One(HostPacket(0, DISCOVER, U32(4))).command, DISCOVER);
}

TEST_F(SimCoreTest, HostMessageIsOutOfBandText)
{
    const uint8_t text[] = {0x41, 0x42, 0x00, 0x43};
    core->SendHostMessage(text, now);
    auto outs = Collect(now);
    ASSERT_EQ(outs.size(), 1u);
    auto a = ParseAnswer(outs[0].bytes);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->command, HOST_MESSAGE);
    EXPECT_EQ(a->seq, 0);
    EXPECT_EQ(a->destination, 0x01);
    // The data is a 32-bit 1, then the text exactly as given, including the zero byte inside it.
    EXPECT_EQ(a->data, Bytes({0, 0, 0, 1, 0x41, 0x42, 0x00, 0x43}));
}

// Each fault armed once, against a PING after SYNCHRONIZE.
TEST_F(SimCoreTest, EachFaultOnDemand)
{
    Bytes clean;
    {
        // The clean answer comes from a core with no fault armed. Each case compares against it
        // byte by byte.
        SimCoreTest::Make();
        Synchronize();
        clean = Exchange(HostPacket(1, PING, kPingData)).at(0).bytes;
    }
    struct Case {
        SimFault fault;
        std::function<void(const std::vector<SimOutput>&)> check;
    } cases[] = {
        {SimFault::kDrop, [&](const auto& outs) { EXPECT_TRUE(outs.empty()); }},
        {SimFault::kCorruptIn,
         [&](const auto& outs) {
             ASSERT_EQ(outs.size(), 1u);
             EXPECT_EQ(ParseAnswer(outs[0].bytes)->command, ERROR_BAD_CRC);
         }},
        {SimFault::kCorruptOut,
         [&](const auto& outs) {
             ASSERT_EQ(outs.size(), 1u);
             // Same length with exactly one byte changed.
             ASSERT_EQ(outs[0].bytes.size(), clean.size());
             size_t diff = 0;
             for (size_t i = 0; i < clean.size(); ++i) {
                 diff += outs[0].bytes[i] != clean[i];
             }
             EXPECT_EQ(diff, 1u);
         }},
        {SimFault::kJunk,
         [&](const auto& outs) {
             ASSERT_EQ(outs.size(), 1u);
             size_t junk = outs[0].bytes.size() - clean.size();
             EXPECT_GE(junk, 1u);
             EXPECT_LE(junk, 8u);
             for (size_t i = 0; i < junk; ++i) {
                 // No junk byte is A5, so a parser cannot lock onto a false frame start inside the
                 // junk.
                 EXPECT_NE(outs[0].bytes[i], 0xA5);
             }
             EXPECT_TRUE(std::equal(clean.begin(), clean.end(), outs[0].bytes.begin() + junk));
         }},
        {SimFault::kDuplicate,
         [&](const auto& outs) {
             ASSERT_EQ(outs.size(), 2u);
             EXPECT_EQ(outs[0].bytes, clean);
             EXPECT_EQ(outs[1].bytes, clean);
         }},
        {SimFault::kWrongSequence,
         [&](const auto& outs) {
             ASSERT_EQ(outs.size(), 1u);
             auto a = ParseAnswer(outs[0].bytes);
             EXPECT_EQ(a->command, PING);
             // The answer carries number 2 though the request had 1.
             EXPECT_EQ(a->seq, 2);
         }},
        {SimFault::kEscape,
         [&](const auto& outs) {
             ASSERT_EQ(outs.size(), 1u);
             auto a = ParseAnswer(outs[0].bytes);
             ASSERT_TRUE(a);
             EXPECT_TRUE(a->escaped);
             // A length field of 0 marks the escaped form; the data still comes back as the 12
             // ping bytes.
             EXPECT_EQ(a->length, 0);
             EXPECT_EQ(a->data, kPingData);
         }},
        {SimFault::kHostMessage,
         [&](const auto& outs) {
             ASSERT_EQ(outs.size(), 2u);
             EXPECT_EQ(ParseAnswer(outs[0].bytes)->command, HOST_MESSAGE);
             EXPECT_EQ(outs[1].bytes, clean);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SimFaultName(c.fault));
        Make();
        Synchronize();
        // Each case gets a new core and a new session, then the fault is armed for the next packet
        // only.
        core->ArmFault(c.fault);
        c.check(Exchange(HostPacket(1, PING, kPingData)));
        // One shot: the retry is answered cleanly (a retry gets the same answer).
        auto next = Exchange(HostPacket(1, PING, kPingData));
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].bytes, clean);
    }
}

TEST_F(SimCoreTest, DelayHoldsTheAnswerBack)
{
    SimDeviceConfig config;
    config.faults.delayMs = 700;
    Make(config);
    Synchronize();
    core->ArmFault(SimFault::kDelay);
    // At 699 ms nothing is out yet, and the answer is due at exactly 700 ms.
    EXPECT_TRUE(Exchange(HostPacket(1, PING, kPingData), 699).empty());
    EXPECT_EQ(*core->NextDueMs(), now + 700);
    EXPECT_EQ(Collect(now + 700).size(), 1u);
}

TEST_F(SimCoreTest, ResponsePendingBeforeTheAnswer)
{
    for (uint32_t format : {1u, 2u}) {
        SCOPED_TRACE(format);
        SimDeviceConfig config;
        config.faults.pendingCount = 3;
        config.faults.pendingIntervalMs = 200;
        config.faults.pendingFormat = format;
        Make(config);
        Synchronize();
        core->ArmFault(SimFault::kPending);
        core->Feed(HostPacket(1, PING, kPingData), now);
        std::vector<std::pair<uint64_t, Answer>> seen;
        // Polling every 100 ms up to 600 catches each output at the first poll at or after its due
        // time.
        for (uint64_t t = now; t <= now + 600; t += 100) {
            for (const SimOutput& o : Collect(t)) {
                seen.emplace_back(t, *ParseAnswer(o.bytes));
            }
        }
        ASSERT_EQ(seen.size(), 4u);
        for (int i = 0; i < 3; ++i) {
            const Answer& p = seen[i].second;
            // Pending answers go out at 0, 200 and 400 ms, and the real answer at 600 ms (3 ×
            // 200).
            EXPECT_EQ(seen[i].first, now + 200u * i);
            EXPECT_EQ(p.command, STATUS_STILL_WORKING_RESPONSE_PENDING);
            EXPECT_EQ(p.seq, 1);
            // Format 1 carries 12 bytes and format 2 carries 18. Both start with the format word,
            // then the number and command of the request being worked on.
            ASSERT_EQ(p.data.size(), format == 1 ? 12u : 18u);
            EXPECT_EQ(Rd32(p.data, 0), format);
            EXPECT_EQ(Rd16(p.data, 4), 1);      // sequence number
            EXPECT_EQ(Rd16(p.data, 6), PING);   // command
            if (format == 2) {
                EXPECT_LE(Rd16(p.data, 12), 0x0FFF);
                // For i = 0, 1, 2 this is 600, 400 and 200: the time left until the answer at 600
                // ms.
                EXPECT_EQ(Rd32(p.data, 14), 600u - 200u * i);  // time remaining
            }
        }
        EXPECT_EQ(seen[3].first, now + 600);
        EXPECT_EQ(seen[3].second.command, PING);
    }
}

TEST_F(SimCoreTest, SlowCommandFromAnExtension)
{
    SimDeviceConfig config;
    config.extensions.push_back([](SimDeviceCore& device) {
        device.Commands().Register(0x0027, {[](SimDeviceCore&, const SimRequest&) {
                                                SimReply r = SimReply::Answer({0x00});
                                                // 450 ms of work with the 200 ms default interval
                                                // gives pending answers at 0, 200 and 400 ms, and
                                                // the answer at 450 ms.
                                                r.workMs = 450;
                                                return r;
                                            },
                                            false});
    });
    Make(config);
    Synchronize();
    core->Feed(HostPacket(1, 0x0027), now);
    auto early = Collect(now + 449);
    ASSERT_EQ(early.size(), 3u);  // at 0, 200 and 400 ms
    for (const auto& o : early) {
        EXPECT_EQ(ParseAnswer(o.bytes)->command, STATUS_STILL_WORKING_RESPONSE_PENDING);
    }
    auto last = Collect(now + 450);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(ParseAnswer(last[0].bytes)->command, 0x0027);

    // Work of any length queues a bounded number of pending answers.
    config.extensions.back() = [](SimDeviceCore& device) {
        device.Commands().Register(0x0027, {[](SimDeviceCore&, const SimRequest&) {
                                                SimReply r = SimReply::Answer({0x00});
                                                // The largest possible work time, to show that the
                                                // queue stays bounded.
                                                r.workMs = 0xFFFFFFFFu;
                                                return r;
                                            },
                                            false});
    };
    Make(config);
    Synchronize();
    core->Feed(HostPacket(1, 0x0027), now);
    EXPECT_EQ(Collect(now).size(), 1u);  // the first pending answer at once
    std::vector<SimOutput> all = Collect(now + 0xFFFFFFFFull);
    // Together with the first one, there are kMaxPendingAnswers pending answers in all, and the
    // real answer comes last.
    EXPECT_EQ(all.size(), SimDeviceCore::kMaxPendingAnswers);  // the other pending answers and the answer
    EXPECT_EQ(ParseAnswer(all.back().bytes)->command, 0x0027);
}

TEST_F(SimCoreTest, CloseAfterPackets)
{
    SimDeviceConfig config;
    // The second packet is still answered; a disconnect output follows it, and after that nothing
    // is answered.
    config.faults.closeAfterPackets = 2;
    Make(config);
    EXPECT_EQ(Exchange(HostPacket(0, DISCOVER, U32(4))).size(), 1u);
    auto outs = Exchange(HostPacket(0, SYNCHRONIZE, U32(4)));
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_FALSE(outs[0].disconnect);
    EXPECT_TRUE(outs[1].disconnect);
    EXPECT_TRUE(Exchange(HostPacket(1, PING, {})).empty());
}

TEST_F(SimCoreTest, RatesAreDeterministicAndRoughlyAsAsked)
{
    auto run = [&](uint64_t seed) {
        SimDeviceConfig config;
        std::string error;
        EXPECT_TRUE(ParseSimFaultSpec("drop=1%,junk=5%,corrupt-out=1%", config.faults, error)) << error;
        config.faults.seed = seed;
        Make(config);
        Synchronize();
        Bytes all;
        for (uint16_t s = 1; s <= 4000; ++s) {
            for (const SimOutput& o : Exchange(HostPacket(s, PING, kPingData))) {
                all.insert(all.end(), o.bytes.begin(), o.bytes.end());
            }
        }
        return all;
    };
    Bytes a = run(7);
    // The same seed gives the same bytes, and another seed gives different ones.
    EXPECT_EQ(a, run(7));
    EXPECT_NE(a, run(8));
    // This runs seed 7 again so the stats read below belong to that run.
    run(7);
    const auto& f = core->Stats().faults;
    // 4000 pings at 1% expect about 40 drops; at 5%, about 200 junk answers.
    EXPECT_NEAR(double(f[size_t(SimFault::kDrop)]), 40.0, 25.0);
    EXPECT_NEAR(double(f[size_t(SimFault::kJunk)]), 200.0, 60.0);
    EXPECT_NEAR(double(f[size_t(SimFault::kCorruptOut)]), 40.0, 25.0);
}

TEST(SimFaultSpecTest, Parse)
{
    struct Case {
        const char* spec;
        bool ok;
    } cases[] = {
        {"", true},
        {"seed=42,drop=1%,corrupt=0.01,junk=5%", true},
        {"delay=300ms@2%,pending=3@always,pending-interval=150,pending-format=1,close-after=10", true},
        {"dup=never,wrong-seq=1,escape=100%,hostmsg=0.5", true},
        {"drop", false},
        {"drop=101%", false},
        {"drop=-1%", false},
        {"junk=abc", false},
        {"bogus=1%", false},
        {"pending-format=3", false},
        {"pending=0", false},
        {"seed=", false},
        {"close-after=1x", false},
        {"vpw-rev=1,cut-answer=3,text-no-zero=always,read-1025=50%", true},
        {"vpw-rev=0", false},
        {"vpw-rev=4", false},
        {"cut-answer=65536", false},
        {"read-1025=2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        SimFaultConfig config;
        std::string error;
        EXPECT_EQ(ParseSimFaultSpec(c.spec, config, error), c.ok) << error;
        // The error text is set exactly when parsing fails.
        EXPECT_EQ(error.empty(), c.ok);
    }
    SimFaultConfig config;
    std::string error;
    ASSERT_TRUE(ParseSimFaultSpec("seed=42,corrupt=1%,delay=300ms@2%,pending=3", config, error));
    EXPECT_EQ(config.seed, 42u);
    // "corrupt" sets both the in and out rates. "delay=300ms@2%" sets the time and the rate.
    // "pending=3" without a rate gives 1.0.
    EXPECT_DOUBLE_EQ(config.Rate(SimFault::kCorruptIn), 0.01);
    EXPECT_DOUBLE_EQ(config.Rate(SimFault::kCorruptOut), 0.01);
    EXPECT_EQ(config.delayMs, 300u);
    EXPECT_DOUBLE_EQ(config.Rate(SimFault::kDelay), 0.02);
    EXPECT_EQ(config.pendingCount, 3u);
    EXPECT_DOUBLE_EQ(config.Rate(SimFault::kPending), 1.0);
}

TEST(SimModelTest, LookupByName)
{
    // "default" finds the very object that DefaultSimModel returns; an unknown name gives nullptr.
    EXPECT_EQ(FindSimModel("default"), &DefaultSimModel());
    ASSERT_NE(FindSimModel("Rennic"), nullptr);
    EXPECT_EQ(FindSimModel("Rennic")->deviceType, 0x1002u);
    EXPECT_EQ(FindSimModel("no-such-model"), nullptr);
}

}  // namespace
