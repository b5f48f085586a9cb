// The request queue: refusals, time-outs and retries, answers, the peer's
// error reports and keep-alives.
#include <gtest/gtest.h>

#include "kvtp8_fixture.h"

namespace {

using Queue = Kvtp8LinkTest;

constexpr uint8_t kSeq = 0x05;
constexpr uint8_t kCmd = 0xB1;
// The frame the engine must put on the wire for a request queued with kSeq, kCmd and this payload.
const WireFrame kRequest{kSeq, kCmd, {0xDE, 0xAD}};

// One Kvtp8Link_QueueRequest call that must fail; prepare, if set, first puts the fixture into the
// state that makes it fail.
struct RefusalCase {
    const char* name;
    void (*prepare)(Kvtp8LinkTest&);
    uint8_t sequence;
    size_t payloadLength;
    uint32_t timeoutMs;
    bool withHandler;
};

class QueueRefusal : public Kvtp8LinkTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(QueueRefusal, RefusedRequestLeavesNoTrace)
{
    const RefusalCase& c = GetParam();
    if (c.prepare)
        c.prepare(*this);
    // Taken after prepare, so the requests that prepare queued do not count as a trace.
    const uint32_t pendingBefore = link.pendingCount;
    const uint32_t ringBefore = link.pendingRing.UsedCount();
    const size_t sentBefore = sent.size();
    Outcome outcome;
    const Bytes payload(c.payloadLength, 0x11);
    // The handler, when one is given, writes into outcome, so a call on refusal would show up as
    // calls != 0.
    EXPECT_FALSE(Kvtp8Link_QueueRequest(link, c.sequence, kCmd, payload.data(),
                                        static_cast<uint8_t>(c.payloadLength), c.timeoutMs, 0,
                                        c.withHandler ? &RecordOutcome : nullptr, &outcome, nullptr));
    EXPECT_EQ(link.pendingCount, pendingBefore);
    EXPECT_EQ(link.pendingRing.UsedCount(), ringBefore);
    EXPECT_EQ(sent.size(), sentBefore);
    EXPECT_EQ(outcome.calls, 0);
}

// Global because the engine keeps &g_spare[i] as userData1 for requests that prepare queued, after
// prepare has returned.
Outcome g_spare[4];

// Sequences 1 to 4 fill the queue, so the FifthRequest case shows that a fifth is refused.
void FillQueue(Kvtp8LinkTest& t)
{
    for (uint8_t i = 0; i < 4; ++i)
        ASSERT_TRUE(t.QueueRequest(static_cast<uint8_t>(1 + i), kCmd, {}, 100, 0, g_spare[i]));
}

// A 200-byte payload plus 5 bytes of frame overhead takes 205 bytes of the pending ring.
void QueueLargeRequest(Kvtp8LinkTest& t)
{
    ASSERT_TRUE(t.QueueRequest(1, kCmd, Bytes(200, 1), 100, 0, g_spare[0]));
}

// Reset without Start leaves the link stopped.
void StopLink(Kvtp8LinkTest& t)
{
    Kvtp8Link_Reset(t.link);
}

// Zero time-outs, missing handlers, payloads over 250 bytes, sequence 0 and sequences with bit 7
// set (the answer bit) are all refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueueRefusal,
    ::testing::Values(RefusalCase{"TimeoutZero", nullptr, kSeq, 0, 0, true},
                      RefusalCase{"NoHandler", nullptr, kSeq, 0, 100, false},
                      RefusalCase{"Payload251", nullptr, kSeq, 251, 100, true},
                      RefusalCase{"SequenceZero", nullptr, 0x00, 0, 100, true},
                      RefusalCase{"SequenceWithAnswerBit", nullptr, 0x85, 0, 100, true},
                      RefusalCase{"FifthRequest", &FillQueue, kSeq, 0, 100, true},
                      // 205 bytes pending, 50 free: a 51-byte frame does not fit.
                      RefusalCase{"PendingRingFull", &QueueLargeRequest, kSeq, 46, 100, true},
                      RefusalCase{"LinkStopped", &StopLink, kSeq, 0, 100, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Requests go out one at a time: the second frame is written only after the first has its answer,
// which carries the request's sequence with 0x80 set and the same command.
TEST_F(Queue, OnlyTheFirstRequestIsOnTheWire)
{
    Outcome first, second;
    ASSERT_TRUE(QueueRequest(1, 0xB0, {}, 500, 3, first));
    ASSERT_TRUE(QueueRequest(2, 0xB1, {7}, 500, 3, second));
    EXPECT_EQ(SentFrames(), (std::vector<WireFrame>{{1, 0xB0, {}}}));
    Feed(MakeFrame(0x81, 0xB0, {0x00}));
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.result, kKvtp8ResultAnswered);
    ASSERT_TRUE(first.hadFrame);
    EXPECT_EQ(AsWire(first.frame), (WireFrame{0x81, 0xB0, {0x00}}));
    EXPECT_EQ(SentFrames(), (std::vector<WireFrame>{{1, 0xB0, {}}, {2, 0xB1, {7}}}));
    EXPECT_EQ(second.calls, 0);
    EXPECT_TRUE(unsolicited.empty());
}

// Sends go out at 0, 110, 220 and 330 ms, each retry one poll after its time-out; the time-out 100
// ms after the fourth send ends the request at 430.
TEST_F(Queue, ThreeRetriesMeanFourSendsThenNoAnswer)
{
    Outcome outcome;
    const uint32_t start = nowMs;
    ASSERT_TRUE(QueueRequest(kSeq, kCmd, kRequest.payload, 100, 3, outcome));
    uint32_t endedAt = 0;
    for (int step = 0; step < 100 && outcome.calls == 0; ++step) {
        AdvanceAndPoll(10);
        endedAt = nowMs - start;
    }
    EXPECT_EQ(SentFrames(), std::vector<WireFrame>(4, kRequest));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.result, kKvtp8ResultNoAnswer);
    EXPECT_FALSE(outcome.hadFrame);
    // Sent at 0; each time-out marks it for the next poll, 10 ms later.
    EXPECT_EQ(endedAt, 430u);
    EXPECT_EQ(link.pendingCount, 0u);
    EXPECT_FALSE(link.pendingRing.HasData());
    // Once a request has ended, its handler is never called again.
    AdvanceAndPoll(1000);
    EXPECT_EQ(outcome.calls, 1);
}

// 0xFFFFFFF0 plus 100 wraps to 0x54; elapsed time is taken modulo 2^32, so 99 ms is not yet a
// time-out and 100 ms is.
TEST_F(Queue, TimeOutIsMeasuredAcrossTheClockWrap)
{
    nowMs = 0xFFFFFFF0u;
    Outcome outcome;
    ASSERT_TRUE(QueueRequest(kSeq, kCmd, {}, 100, 0, outcome));
    AdvanceAndPoll(99);
    EXPECT_EQ(outcome.calls, 0);
    AdvanceAndPoll(1);
    EXPECT_EQ(outcome.result, kKvtp8ResultNoAnswer);
}

// With 250 of the ring's 255 bytes held, the 7-byte frame does not fit, so the request stays
// unsent and its time-out does not start even after 500 ms.
TEST_F(Queue, WaitsForTransmitRoomWithoutRunningItsTimeOut)
{
    holdTransmit = true;
    const Bytes filler(250, 0x22);
    link.transmitRing.Write(filler.data(), 250);
    Outcome outcome;
    ASSERT_TRUE(QueueRequest(kSeq, kCmd, kRequest.payload, 100, 0, outcome));
    AdvanceAndPoll(500);
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(link.pending[0].sent, 0u);
    holdTransmit = false;
    // Once there is room, the next poll sends the frame, and the 100 ms count from that send and
    // not from when the request was queued.
    link.transmitRing.Clear();
    AdvanceAndPoll(10);
    EXPECT_EQ(SentFrames(), (std::vector<WireFrame>{kRequest}));
    AdvanceAndPoll(99);
    EXPECT_EQ(outcome.calls, 0);
    AdvanceAndPoll(1);
    EXPECT_EQ(outcome.result, kKvtp8ResultNoAnswer);
}

struct NonMatchCase {
    const char* name;
    uint8_t sequence, command;
};

class NonMatchingAnswer : public Kvtp8LinkTest, public ::testing::WithParamInterface<NonMatchCase> {};

// A frame without the answer bit, or with another command or sequence, neither ends the request
// nor uses up a retry; it goes to the unsolicited handler.
TEST_P(NonMatchingAnswer, GoesToTheUnsolicitedHandlerAndLeavesTheRequestPending)
{
    Outcome outcome;
    ASSERT_TRUE(QueueRequest(kSeq, kCmd, {}, 500, 3, outcome));
    Feed(MakeFrame(GetParam().sequence, GetParam().command, {0x01}));
    ASSERT_EQ(unsolicited.size(), 1u);
    EXPECT_EQ(AsWire(unsolicited[0]), (WireFrame{GetParam().sequence, GetParam().command, {0x01}}));
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(link.pendingCount, 1u);
    EXPECT_EQ(link.pending[0].retriesLeft, 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, NonMatchingAnswer,
                         ::testing::Values(NonMatchCase{"SequenceWithoutAnswerBit", kSeq, kCmd},
                                           NonMatchCase{"OtherCommand", kSeq | 0x80, kCmd + 1},
                                           NonMatchCase{"OtherSequence", (kSeq + 1) | 0x80, kCmd}),
                         [](const auto& info) { return std::string(info.param.name); });

// The request still ends as answered, but a result of 0 from its handler passes the frame on to
// the unsolicited handler as well.
TEST_F(Queue, AnswerLeftUnhandledByTheResultHandlerGoesOnToTheUnsolicitedHandler)
{
    Outcome outcome;
    outcome.returnValue = 0;
    ASSERT_TRUE(QueueRequest(kSeq, kCmd, {}, 500, 3, outcome));
    Feed(MakeFrame(kSeq | 0x80, kCmd));
    EXPECT_EQ(outcome.result, kKvtp8ResultAnswered);
    EXPECT_EQ(unsolicited.size(), 1u);
}

// What a peer error report (command 0xFE) does to the pending request.
enum class Effect { Ended, Resent, Ignored };

struct ReportCase {
    const char* name;
    uint8_t retries;
    uint8_t sequence;
    Bytes payload;  // code (big-endian) and detail
    Effect effect;
};

class PeerErrorReport : public Kvtp8LinkTest, public ::testing::WithParamInterface<ReportCase> {};

// The report is fed right after the request went out, so any resend seen here was triggered by the
// report.
TEST_P(PeerErrorReport, EndsRetriesOrLeavesTheRequest)
{
    const ReportCase& c = GetParam();
    Outcome outcome;
    ASSERT_TRUE(QueueRequest(kSeq, kCmd, kRequest.payload, 500, c.retries, outcome));
    Feed(MakeFrame(c.sequence, 0xFE, c.payload));
    switch (c.effect) {
    case Effect::Ended:
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.result, kKvtp8ResultPeerError);
        EXPECT_EQ(AsWire(outcome.frame), (WireFrame{c.sequence, 0xFE, c.payload}));
        EXPECT_EQ(link.pendingCount, 0u);
        EXPECT_EQ(SentFrames().size(), 1u);
        break;
    case Effect::Resent:
        EXPECT_EQ(outcome.calls, 0);
        EXPECT_EQ(link.pending[0].retriesLeft, c.retries - 1);
        EXPECT_EQ(SentFrames(), std::vector<WireFrame>(2, kRequest));  // at once, not after the time-out
        break;
    case Effect::Ignored:
        EXPECT_EQ(outcome.calls, 0);
        EXPECT_EQ(link.pending[0].retriesLeft, c.retries);
        EXPECT_EQ(SentFrames().size(), 1u);
        break;
    }
    // Whatever the request did with it, the report reaches the unsolicited
    // handler unless the result handler took it.
    EXPECT_EQ(unsolicited.size(), c.effect == Effect::Ended ? 0u : 1u);
}

// Codes 7, 13 and 0x0109 end the request at once. Codes 4, 9, 10 and 12 resend it while retries
// remain. A report for sequence 0 or 0x80, or with code 3, resends it whatever it names. A report
// naming another request, or missing a full code, is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerErrorReport,
    ::testing::Values(
        ReportCase{"Code7EndsDespiteRetries", 3, kSeq | 0x80, {0, 7}, Effect::Ended},
        ReportCase{"Code7EndsWithoutRetries", 0, kSeq | 0x80, {0, 7}, Effect::Ended},
        ReportCase{"Code7WithRequestSequenceBit7Clear", 3, kSeq, {0, 7, 0x11}, Effect::Ended},
        ReportCase{"Code9Retries", 3, kSeq | 0x80, {0, 9}, Effect::Resent},
        ReportCase{"Code9EndsWithoutRetries", 0, kSeq | 0x80, {0, 9}, Effect::Ended},
        ReportCase{"Code4Retries", 1, kSeq | 0x80, {0, 4}, Effect::Resent},
        ReportCase{"Code10Retries", 1, kSeq | 0x80, {0, 10}, Effect::Resent},
        ReportCase{"Code12Retries", 1, kSeq | 0x80, {0, 12}, Effect::Resent},
        ReportCase{"Code13Ends", 3, kSeq | 0x80, {0, 13}, Effect::Ended},
        ReportCase{"Code0x0109Ends", 3, kSeq | 0x80, {1, 9}, Effect::Ended},
        ReportCase{"SequenceZeroRetriesAnyCode", 3, 0x00, {0, 7}, Effect::Resent},
        ReportCase{"Sequence0x80RetriesAnyCode", 3, 0x80, {0, 7}, Effect::Resent},
        ReportCase{"SequenceZeroEndsWithoutRetries", 0, 0x00, {0, 7}, Effect::Ended},
        ReportCase{"Code3AboutAnyFrameRetries", 2, 0x17, {0, 3, 0x42}, Effect::Resent},
        ReportCase{"OtherRequestsReportIgnored", 3, 0x86, {0, 9}, Effect::Ignored},
        ReportCase{"ReportWithoutCodeIgnored", 3, kSeq | 0x80, {0}, Effect::Ignored}),
    [](const auto& info) { return std::string(info.param.name); });

// The test calls Kvtp8Link_MatchResponse with no new frame in between.
TEST_F(Queue, FrameIsOfferedToTheQueueOnlyOnce)
{
    // Calling the matcher again on the same received frame must neither use
    // up another retry nor end a later request with the same number.
    Outcome first, second;
    ASSERT_TRUE(QueueRequest(kSeq, kCmd, {}, 500, 3, first));
    Feed(MakeFrame(kSeq | 0x80, 0xFE, {0, 9}));
    EXPECT_EQ(link.pending[0].retriesLeft, 2);
    // The frame was already offered during Feed, so another call returns 0 and leaves retriesLeft
    // at 2.
    EXPECT_EQ(Kvtp8Link_MatchResponse(link), 0);
    EXPECT_EQ(Kvtp8Link_MatchResponse(link), 0);
    EXPECT_EQ(link.pending[0].retriesLeft, 2);

    Feed(MakeFrame(kSeq | 0x80, kCmd));
    EXPECT_EQ(first.result, kKvtp8ResultAnswered);
    // It reuses kSeq after the first request ended; the answer frame the engine has already
    // matched must not end it.
    ASSERT_TRUE(QueueRequest(kSeq, kCmd, {}, 500, 3, second));
    EXPECT_EQ(Kvtp8Link_MatchResponse(link), 0);
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(link.pendingCount, 1u);
}

// query is the payload of a link-control frame (command 0x00): function 3, a kind byte, then the
// sequence and command of the request it names.
struct KeepAliveCase {
    const char* name;
    Bytes query;
    bool restarts;
};

class KeepAlive : public Kvtp8LinkTest, public ::testing::WithParamInterface<KeepAliveCase> {};

// The keep-alive arrives at 90 ms. When it restarts the time-out, the 100 ms run from then, so the
// request ends at 190 and not at 100.
TEST_P(KeepAlive, NamingTheFirstRequestRestartsItsTimeOutSilently)
{
    Outcome outcome;
    ASSERT_TRUE(QueueRequest(kSeq, kCmd, {}, 100, 0, outcome));
    AdvanceAndPoll(90);
    Feed(MakeFrame(0x10, 0x00, GetParam().query));
    AdvanceAndPoll(10);
    EXPECT_EQ(outcome.calls, GetParam().restarts ? 0 : 1);
    if (GetParam().restarts) {
        AdvanceAndPoll(89);
        EXPECT_EQ(outcome.calls, 0);
        AdvanceAndPoll(1);
        EXPECT_EQ(outcome.result, kKvtp8ResultNoAnswer);
    }
    EXPECT_EQ(SentFrames(), (std::vector<WireFrame>{{kSeq, kCmd, {}}}));  // nothing answered
}

// Only kinds 1 and 2 count, and only with the sequence and the command of the request both present
// and matching.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepAlive,
    ::testing::Values(KeepAliveCase{"Kind1", {3, 1, kSeq, kCmd}, true},
                      KeepAliveCase{"Kind2", {3, 2, kSeq, kCmd, 0x99}, true},
                      KeepAliveCase{"Kind0", {3, 0, kSeq, kCmd}, false},
                      KeepAliveCase{"Kind3", {3, 3, kSeq, kCmd}, false},
                      KeepAliveCase{"OtherSequence", {3, 1, kSeq + 1, kCmd}, false},
                      KeepAliveCase{"OtherCommand", {3, 1, kSeq, kCmd + 1}, false},
                      KeepAliveCase{"Truncated", {3, 1, kSeq}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Result handlers that act on the link from inside the engine.
int QueueAnotherFromHandler(uint32_t result, const Kvtp8FrameRecord* frame, void* userData1, void* userData2)
{
    // userData2 must point at the link; next is static so that its address stays valid as
    // userData1 after the handler returns.
    RecordOutcome(result, frame, userData1, nullptr);
    auto& link = *static_cast<Kvtp8LinkContext*>(userData2);
    const uint8_t payload[1] = {0x42};
    static Outcome next;
    EXPECT_TRUE(Kvtp8Link_QueueRequest(link, 0x30, 0xB2, payload, 1, 100, 0, &RecordOutcome, &next, nullptr));
    return 1;
}

// The handler resets and restarts the link while the engine is still handling this request's
// result.
int ResetFromHandler(uint32_t result, const Kvtp8FrameRecord* frame, void* userData1, void* userData2)
{
    RecordOutcome(result, frame, userData1, nullptr);
    auto& link = *static_cast<Kvtp8LinkContext*>(userData2);
    Kvtp8Link_Reset(link);
    Kvtp8Link_Start(link);
    return 1;
}

// The answer frees the first of four full slots, and the handler's request takes the last one,
// pending[3]; only request 2 is written, since one request at a time is on the wire.
TEST_F(Queue, HandlerMayQueueIntoTheSlotItsRequestLeft)
{
    Outcome outcomes[4];
    ASSERT_TRUE(Kvtp8Link_QueueRequest(link, 1, 0xB0, nullptr, 0, 100, 0, &QueueAnotherFromHandler,
                                       &outcomes[0], &link));
    for (uint8_t i = 1; i < 4; ++i)
        ASSERT_TRUE(QueueRequest(static_cast<uint8_t>(1 + i), 0xB0, {}, 100, 0, outcomes[i]));
    Feed(MakeFrame(0x81, 0xB0));
    EXPECT_EQ(outcomes[0].result, kKvtp8ResultAnswered);
    EXPECT_EQ(link.pendingCount, 4u);  // three left and the one the handler queued
    EXPECT_EQ(link.pending[3].sequence, 0x30);
    EXPECT_EQ(SentFrames(), (std::vector<WireFrame>{{1, 0xB0, {}}, {2, 0xB0, {}}}));
}

// The first request times out at 100 ms; the reset in its handler drops the second one without
// ever calling its handler.
TEST_F(Queue, HandlerMayResetTheLink)
{
    Outcome first, second;
    ASSERT_TRUE(Kvtp8Link_QueueRequest(link, 1, 0xB0, nullptr, 0, 100, 0, &ResetFromHandler, &first, &link));
    ASSERT_TRUE(QueueRequest(2, 0xB0, {}, 100, 0, second));
    AdvanceAndPoll(100);
    EXPECT_EQ(first.result, kKvtp8ResultNoAnswer);
    EXPECT_EQ(link.pendingCount, 0u);
    EXPECT_FALSE(link.pendingRing.HasData());
    EXPECT_EQ(second.calls, 0);
}

// The old request cannot be written while the ring is held; Start clears the transmit ring through
// ResetTransport, so neither the filler nor the old frame ever reaches sent.
TEST_F(Queue, ResetForgetsTheFramesOfForgottenRequests)
{
    Outcome old, fresh;
    holdTransmit = true;
    const Bytes filler(250, 0x22);
    link.transmitRing.Write(filler.data(), 250);
    ASSERT_TRUE(QueueRequest(1, 0xB0, {0x01}, 100, 0, old));
    Kvtp8Link_Reset(link);
    Kvtp8Link_Start(link);  // empties the transmit ring
    holdTransmit = false;
    ASSERT_TRUE(QueueRequest(2, 0xB1, {0x02}, 100, 0, fresh));
    EXPECT_EQ(SentFrames(), (std::vector<WireFrame>{{2, 0xB1, {0x02}}}));
}

}  // namespace
