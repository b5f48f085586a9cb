// Receiving: resynchronisation, damaged and incomplete frames, the answers to
// link-control queries, repeated requests, and sending.
#include <gtest/gtest.h>

#include "kvtp8_fixture.h"

namespace {

using Receive = Kvtp8LinkTest;

// totalLength 7 is five overhead bytes plus the two-byte payload.
TEST_F(Receive, GoodFrameReachesTheUnsolicitedHandlerAsARecord)
{
    Feed(MakeFrame(0x03, 0xE0, {'h', 'i'}));
    ASSERT_EQ(unsolicited.size(), 1u);
    const Kvtp8FrameRecord& record = unsolicited[0];
    EXPECT_EQ(record.start, 0x55);
    EXPECT_EQ(record.totalLength, 7);
    EXPECT_EQ(AsWire(record), (WireFrame{0x03, 0xE0, {'h', 'i'}}));
    const uint8_t crc = MakeFrame(0x03, 0xE0, {'h', 'i'}).back();
    EXPECT_EQ(record.crc, crc);
    EXPECT_EQ(record.payload[2], crc);  // the CRC also follows the payload, as on the wire
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(link.receiveRing.HasData());
}

struct ResyncCase {
    const char* name;
    Bytes before;  // in front of a good frame
};

class Resync : public Kvtp8LinkTest, public ::testing::WithParamInterface<ResyncCase> {};

// A 0x55 followed by a length below 5 is no plausible start; such bytes, like junk, are dropped
// without an error report until a good frame begins.
TEST_P(Resync, SkipsToTheNextPlausibleStartWithoutReporting)
{
    Feed(Concat({GetParam().before, MakeFrame(0x21, 0x42, {1, 2, 3})}));
    ASSERT_EQ(unsolicited.size(), 1u);
    EXPECT_EQ(AsWire(unsolicited[0]), (WireFrame{0x21, 0x42, {1, 2, 3}}));
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(link.receiveRing.HasData());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Resync,
    ::testing::Values(ResyncCase{"JunkBytes", {0x00, 0xAA, 0x13, 0xFF}},
                      ResyncCase{"StartWithLengthZero", {0x55, 0x00}},
                      ResyncCase{"StartWithLengthFour", {0x55, 0x04}},
                      ResyncCase{"ShortLengthsBackToBack", {0x55, 0x02, 0x55, 0x03, 0x55, 0x01}},
                      ResyncCase{"LengthFourThenJunk", {0x55, 0x04, 0x10, 0x20}}),
    [](const auto& info) { return std::string(info.param.name); });

// A CRC failure is reported with code 3 and the command byte as detail, under the sequence exactly
// as received, answer bit or not.
TEST_F(Receive, BadCrcIsReportedWithTheSequenceAsReceivedAndTheCommandByte)
{
    for (uint8_t sequence : {uint8_t{0x05}, uint8_t{0x85}}) {
        sent.clear();
        Bytes bad = MakeFrame(sequence, 0x42, {0x10, 0x20});
        bad.back() ^= 0x01;
        // The good frame right behind the damaged one shows that reception goes on at once after
        // the report; over both rounds it is handed on twice.
        Feed(Concat({bad, MakeFrame(0x06, 0x43)}));
        EXPECT_EQ(SentFrames(), (std::vector<WireFrame>{ErrorReport(sequence, 3, {0x42})}));
        // The report is what would be repeated to the peer.
        EXPECT_EQ(AsWire(link.lastAnswer), ErrorReport(sequence, 3, {0x42}));
    }
    ASSERT_EQ(unsolicited.size(), 2u);
    EXPECT_EQ(unsolicited[1].sequence, 0x06);
}

// The outer length is 5 + 7 = 12. After the bad CRC, the search resumes one byte past the outer
// start and finds the inner 0x55 at offset 4.
TEST_F(Receive, FrameStartingInsideADamagedOneIsFound)
{
    // A damaged 12-byte frame whose payload holds a complete good frame: the
    // receiver goes on one byte after the bad start and finds it.
    const Bytes inner = MakeFrame(0x02, 0x44);
    Bytes outer = MakeFrame(0x07, 0x33, Concat({inner, {0x01, 0x02}}));
    outer.back() ^= 0xFF;
    Feed(outer);
    EXPECT_EQ(SentFrames(), (std::vector<WireFrame>{ErrorReport(0x07, 3, {0x33})}));
    ASSERT_EQ(unsolicited.size(), 1u);
    EXPECT_EQ(AsWire(unsolicited[0]), (WireFrame{0x02, 0x44, {}}));
    EXPECT_FALSE(link.receiveRing.HasData());
}

struct IncompleteCase {
    const char* name;
    Bytes partial;
    WireFrame report;
};

class Incomplete : public Kvtp8LinkTest, public ::testing::WithParamInterface<IncompleteCase> {};

// A partial frame stays in the receive ring until 200 ms pass without bytes, then it is dropped
// and reported once with code 4.
TEST_P(Incomplete, IsThrownAwayAndReportedAfter200MsOfSilence)
{
    Feed(GetParam().partial);
    AdvanceAndPoll(199);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(link.receiveRing.UsedCount(), GetParam().partial.size());
    AdvanceAndPoll(1);
    EXPECT_EQ(SentFrames(), (std::vector<WireFrame>{GetParam().report}));
    EXPECT_FALSE(link.receiveRing.HasData());
    AdvanceAndPoll(1000);
    EXPECT_EQ(SentFrames().size(), 1u);
}

// The report's sequence is the received one with 0x80 set, or 0x80 if no sequence byte came; the
// command byte becomes the detail only if it arrived.
INSTANTIATE_TEST_SUITE_P(
    Cases, Incomplete,
    ::testing::Values(IncompleteCase{"ThreeBytesNoDetail", {0x55, 0x09, 0x05}, ErrorReport(0x85, 4)},
                      IncompleteCase{"FourBytesCarryTheCommand", {0x55, 0x09, 0x05, 0x42},
                                     ErrorReport(0x85, 4, {0x42})},
                      IncompleteCase{"AnswerSequenceKept", {0x55, 0x09, 0x85, 0x42, 0x01},
                                     ErrorReport(0x85, 4, {0x42})},
                      IncompleteCase{"StartOnly", {0x55}, ErrorReport(0x80, 4)},
                      IncompleteCase{"StartAndLength", {0x55, 0x09}, ErrorReport(0x80, 4)}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes fed at 0xFFFFFF96 restart the timer; 199 ms later the clock reads 0x5D, and one more
// ms ends the wait.
TEST_F(Receive, IncompleteFrameTimeRunsFromTheLastBytesAndAcrossTheClockWrap)
{
    nowMs = 0xFFFFFF00u;
    Feed({0x55, 0x09, 0x05});
    AdvanceAndPoll(150);
    Feed({0x42});  // more bytes: the 200 ms start again
    AdvanceAndPoll(199);
    EXPECT_TRUE(sent.empty());
    EXPECT_LT(nowMs, 0x1000u);  // the clock has wrapped meanwhile
    AdvanceAndPoll(1);
    EXPECT_EQ(SentFrames(), (std::vector<WireFrame>{ErrorReport(0x85, 4, {0x42})}));
}

struct QueryCase {
    const char* name;
    Bytes query;
    // The answers carry 0x91, the query's 0x11 with the answer bit set.
    std::vector<WireFrame> reply;  // with query sequence 0x11
};

class LinkControl : public Kvtp8LinkTest, public ::testing::WithParamInterface<QueryCase> {};

// Link-control frames are answered by the engine itself and never reach the unsolicited handler;
// the answer is kept as lastAnswer.
TEST_P(LinkControl, QueryGetsItsAnswerOrErrorReport)
{
    Feed(MakeFrame(0x11, 0x00, GetParam().query));
    EXPECT_EQ(SentFrames(), GetParam().reply);
    if (!GetParam().reply.empty()) {
        EXPECT_EQ(AsWire(link.lastAnswer), GetParam().reply[0]);
    }
    EXPECT_TRUE(unsolicited.empty());
}

// Function 1 reads a parameter: the answer repeats the function and the parameter, then the value
// big-endian. An unknown parameter gives code 6, a missing one code 5 and an unknown function code
// 2. Function 3, the keep-alive, gets no answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkControl,
    ::testing::Values(
        QueryCase{"Parameter1", {1, 1}, {{0x91, 0x00, {1, 1, 1}}}},
        QueryCase{"Parameter2", {1, 2}, {{0x91, 0x00, {1, 2, 1}}}},
        QueryCase{"ReceiveCapacity", {1, 3}, {{0x91, 0x00, {1, 3, 0x00, 0x00, 0x01, 0x00}}}},
        QueryCase{"TransmitCapacity", {1, 4}, {{0x91, 0x00, {1, 4, 0x00, 0x00, 0x01, 0x00}}}},
        QueryCase{"HeartbeatBeforeFirstFrame", {1, 5}, {{0x91, 0x00, {1, 5, 0x01, 0x4D}}}},
        QueryCase{"HeartbeatWhileRecent", {1, 6}, {{0x91, 0x00, {1, 6, 0x05, 0xDC}}}},
        QueryCase{"HeartbeatIdle", {1, 7}, {{0x91, 0x00, {1, 7, 0x01, 0xF4}}}},
        QueryCase{"ExtraBytesIgnored", {1, 6, 9, 9}, {{0x91, 0x00, {1, 6, 0x05, 0xDC}}}},
        QueryCase{"UnknownParameter9", {1, 9}, {ErrorReport(0x91, 6, {9})}},
        QueryCase{"UnknownParameter0", {1, 0}, {ErrorReport(0x91, 6, {0})}},
        QueryCase{"EmptyPayload", {}, {ErrorReport(0x91, 5, {0x00})}},
        QueryCase{"ParameterMissing", {1}, {ErrorReport(0x91, 5, {0x00})}},
        QueryCase{"UnknownFunction", {2}, {ErrorReport(0x91, 2, {2})}},
        QueryCase{"KeepAliveNotAnswered", {3, 1, 0x22, 0x33}, {}},
        QueryCase{"ShortKeepAliveNotAnswered", {3}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Re-initialised rings report their new sizes, 64 and 200, as four big-endian bytes.
TEST_F(Receive, CapacityParametersReadTheirOwnRing)
{
    link.receiveRing.Init(64);
    link.transmitRing.Init(200);
    Feed(MakeFrame(0x01, 0x00, {1, 3}));
    Feed(MakeFrame(0x02, 0x00, {1, 4}));
    EXPECT_EQ(SentFrames(), (std::vector<WireFrame>{{0x81, 0x00, {1, 3, 0, 0, 0, 64}},
                                                    {0x82, 0x00, {1, 4, 0, 0, 0, 200}}}));
}

// A repeat of sequence 0x21 gets lastAnswer again unchanged; the new sequence 0x22 is answered
// afresh, and parameter 6 then shows heartbeatWhileRecentMs, 900 as 0x03 0x84.
TEST_F(Receive, RepeatedQueryIsAnsweredFromTheLastAnswer)
{
    Feed(MakeFrame(0x21, 0x00, {1, 6}));
    link.heartbeatWhileRecentMs = 900;  // a fresh answer would now differ
    Feed(MakeFrame(0x21, 0x00, {1, 6}));
    Feed(MakeFrame(0x22, 0x00, {1, 6}));
    EXPECT_EQ(SentFrames(), (std::vector<WireFrame>{{0xA1, 0x00, {1, 6, 0x05, 0xDC}},
                                                    {0xA1, 0x00, {1, 6, 0x05, 0xDC}},
                                                    {0xA2, 0x00, {1, 6, 0x03, 0x84}}}));
}

// A frame with the same sequence and command as the last one is answered again from lastAnswer and
// not handed on; the same sequence with another command counts as new.
TEST_F(Receive, RepeatedApplicationRequestIsNotHandedOnTwice)
{
    // The application answers requests from its unsolicited handler.
    link.ops.HandleUnsolicitedFrame = [](Kvtp8LinkContext& l, const Kvtp8FrameRecord& frame) {
        Self(l).unsolicited.push_back(frame);
        const uint8_t answer[1] = {static_cast<uint8_t>(Self(l).unsolicited.size())};
        // The final true keeps the answer as lastAnswer, which is what a repeated request gets
        // back.
        return Kvtp8Link_SendFrame(l, frame.sequence | 0x80, frame.command, answer, 1, true);
    };
    Feed(MakeFrame(0x05, 0xB1, {0xAA}));
    Feed(MakeFrame(0x05, 0xB1, {0xAA}));  // our answer got lost: the peer repeats
    Feed(MakeFrame(0x05, 0xB2, {0xAA}));  // same number, other command: a new request
    EXPECT_EQ(unsolicited.size(), 2u);
    EXPECT_EQ(SentFrames(), (std::vector<WireFrame>{{0x85, 0xB1, {1}}, {0x85, 0xB1, {1}}, {0x85, 0xB2, {2}}}));
}

// While stopped, Poll takes no bytes, so all seven bytes of the query stay in inbound.
TEST_F(Receive, NothingIsTakenWhileStopped)
{
    Kvtp8Link_Reset(link);
    Feed(MakeFrame(0x11, 0x00, {1, 1}));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(inbound.size(), 7u);
    Kvtp8Link_Start(link);
    Kvtp8Link_Start(link);
    EXPECT_EQ(transportResets, 2);  // once in SetUp, once now: the second Start does nothing
    Kvtp8Link_Poll(link);
    EXPECT_EQ(SentFrames().size(), 1u);
}

using Send = Kvtp8LinkTest;

// The final false leaves lastAnswer untouched, so its sequence keeps its value of 0.
TEST_F(Send, EmptyPayloadFrameIsFiveBytesWithTheCrcOfTheFirstFour)
{
    EXPECT_TRUE(Kvtp8Link_SendFrame(link, 0x01, 0x10, nullptr, 0, false));
    EXPECT_EQ(sent, (Bytes{0x55, 0x05, 0x01, 0x10, ReferenceCrc8({0x55, 0x05, 0x01, 0x10})}));
    EXPECT_EQ(link.lastAnswer.sequence, 0);  // not asked to remember
}

// A 250-byte payload makes the largest frame, 255 bytes. With 250 ring bytes held, 5 are free: a
// 6-byte frame is refused and a 5-byte one fills the ring. After Reset both send calls refuse and
// leave lastAnswer alone.
TEST_F(Send, RefusedFramesWriteNothing)
{
    const Bytes big(251, 0x11);
    EXPECT_FALSE(Kvtp8Link_SendFrame(link, 0x81, 0x20, big.data(), 251, true));
    EXPECT_TRUE(Kvtp8Link_SendFrame(link, 0x81, 0x20, big.data(), 250, true));
    sent.clear();

    holdTransmit = true;
    const Bytes filler(250, 0x22);
    link.transmitRing.Write(filler.data(), 250);  // 5 bytes of room left
    EXPECT_FALSE(Kvtp8Link_SendFrame(link, 0x82, 0x20, big.data(), 1, true));
    EXPECT_TRUE(Kvtp8Link_SendFrame(link, 0x82, 0x20, nullptr, 0, true));
    EXPECT_EQ(link.transmitRing.UsedCount(), 255u);

    Kvtp8Link_Reset(link);
    EXPECT_FALSE(Kvtp8Link_SendFrame(link, 0x83, 0x20, nullptr, 0, true));
    EXPECT_FALSE(Kvtp8Link_SendError(link, 0x83, 7, nullptr, 0));
    EXPECT_EQ(link.lastAnswer.sequence, 0);
    EXPECT_TRUE(sent.empty());
}

// The report needs 8 bytes and only 3 are free, so nothing is written and false comes back, yet
// the report still becomes lastAnswer with its CRC.
TEST_F(Send, ErrorReportWithoutRoomStillBecomesTheLastAnswer)
{
    holdTransmit = true;
    const Bytes filler(252, 0x22);
    link.transmitRing.Write(filler.data(), 252);
    const uint8_t detail = 0x42;
    EXPECT_FALSE(Kvtp8Link_SendError(link, 0x85, 9, &detail, 1));
    EXPECT_EQ(link.transmitRing.UsedCount(), 252u);
    EXPECT_EQ(AsWire(link.lastAnswer), ErrorReport(0x85, 9, {0x42}));
    EXPECT_EQ(link.lastAnswer.crc, MakeFrame(0x85, 0xFE, {0, 9, 0x42}).back());
}

// A detail longer than 48 bytes is replaced by code 14 with the single detail byte 1, while 48
// bytes still go out as given.
TEST_F(Send, DetailOver48BytesIsSentAsCode14)
{
    const Bytes detail(49, 0x77);
    EXPECT_TRUE(Kvtp8Link_SendError(link, 0x85, 7, detail.data(), 49));
    EXPECT_TRUE(Kvtp8Link_SendError(link, 0x86, 7, detail.data(), 48));
    EXPECT_EQ(SentFrames(), (std::vector<WireFrame>{ErrorReport(0x85, 14, {1}),
                                                    ErrorReport(0x86, 7, Bytes(48, 0x77))}));
}

}  // namespace
