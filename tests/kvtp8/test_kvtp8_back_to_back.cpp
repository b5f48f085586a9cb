// Two engines wired back to back over a line that damages a third of the
// frames: every request must end exactly once, and an answer handed to a
// request must never be another request's answer.
//
// An 8-bit CRC cannot make every damaged frame fail: when a cut frame is
// followed at once by the next one (a retry after a CRC error report comes
// immediately), the receiver checks a mixture of both, and one such mixture
// in 256 passes.  The device then answers a garbled copy of the request, with
// the right sequence number and command.  Those answers are counted and must
// stay rare; they can only be caught above the link.
#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <map>
#include <random>
#include <vector>

#include "kvtp8_fixture.h"

namespace {

constexpr int kRequests = 10000;
constexpr uint32_t kStepMs = 5;
// Longer than the incomplete-frame time, so that the receiver has thrown a
// cut frame away before the retry arrives to be mistaken for its tail.
constexpr uint32_t kTimeoutMs = 300;
constexpr uint8_t kRetries = 3;
constexpr uint8_t kEchoCommand = 0xB1;

struct Line;

// One end: its link, and the bytes on their way to it.
struct Endpoint {
    Kvtp8LinkContext link;
    Line* line = nullptr;
    Endpoint* peer = nullptr;
    std::deque<uint8_t> inbound;
    Bytes outgoing;  // the frame being written, until it is complete
    int unsolicited = 0;
};

struct Line {
    uint32_t nowMs = 0xFFFF0000u;  // wraps during the run
    std::mt19937 random{20261213};
    int frames = 0, corrupted = 0, cut = 0;

    // A whole frame leaves one end: deliver it, damaged or not.
    void Deliver(Bytes frame, Endpoint& to)
    {
        ++frames;
        switch (random() % 6) {
        case 0: {
            // One byte changed: an 8-bit CRC catches every such error.
            frame[random() % frame.size()] ^= static_cast<uint8_t>(1 + random() % 255);
            ++corrupted;
            break;
        }
        case 1:
            frame.resize(1 + random() % (frame.size() - 1));
            ++cut;
            break;
        default:
            break;
        }
        to.inbound.insert(to.inbound.end(), frame.begin(), frame.end());
    }
};

Endpoint& EndpointOf(Kvtp8LinkContext& link)
{
    return *static_cast<Endpoint*>(link.user);
}

void Pump(Kvtp8LinkContext& link)
{
    Endpoint& self = EndpointOf(link);
    bool any = false;
    while (!self.inbound.empty() && link.receiveRing.PutByte(self.inbound.front())) {
        self.inbound.pop_front();
        any = true;
    }
    if (any)
        link.lastReceiveMs = self.line->nowMs;
}

// The engine always writes whole, well-formed frames; the line damages whole frames.
void Kick(Kvtp8LinkContext& link)
{
    Endpoint& self = EndpointOf(link);
    while (link.transmitRing.HasData()) {
        self.outgoing.push_back(static_cast<uint8_t>(link.transmitRing.PeekByte()));
        link.transmitRing.Skip(1);
        if (self.outgoing.size() >= 2 && self.outgoing.size() == self.outgoing[1]) {
            self.line->Deliver(self.outgoing, *self.peer);
            self.outgoing.clear();
        }
    }
}

Bytes EchoOf(const Kvtp8FrameRecord& request)
{
    Bytes answer(request.payload.begin(), request.payload.begin() + request.payloadLength);
    for (uint8_t& byte : answer)
        byte ^= 0xA5;
    return answer;
}

// The answering side: every request of the application gets its echo.
bool AnswerRequest(Kvtp8LinkContext& link, const Kvtp8FrameRecord& frame)
{
    ++EndpointOf(link).unsolicited;
    if (frame.sequence == 0 || (frame.sequence & 0x80) != 0 || frame.command != kEchoCommand)
        return false;
    const Bytes answer = EchoOf(frame);
    return Kvtp8Link_SendFrame(link, frame.sequence | 0x80, frame.command, answer.data(),
                               static_cast<uint8_t>(answer.size()), true);
}

void Wire(Endpoint& end, Line& line, Endpoint& peer)
{
    end.line = &line;
    end.peer = &peer;
    end.link.user = &end;
    end.link.ops.GetTimeMs = [](Kvtp8LinkContext& l) { return EndpointOf(l).line->nowMs; };
    end.link.ops.ResetTransport = [](Kvtp8LinkContext& l) {
        l.receiveRing.Clear();
        l.transmitRing.Clear();
    };
    end.link.ops.PollTransport = [](Kvtp8LinkContext& l) {
        Pump(l);
        Kick(l);
    };
    end.link.ops.PumpReceive = &Pump;
    end.link.ops.KickTransmit = &Kick;
    end.link.ops.HandleUnsolicitedFrame = &AnswerRequest;
    Kvtp8Link_Reset(end.link);
    Kvtp8Link_Start(end.link);
}

struct Request {
    Bytes payload;
    Bytes expectedAnswer;
    int calls = 0;
    uint32_t result = 99;
    Bytes answer;
};

int RecordAnswer(uint32_t result, const Kvtp8FrameRecord* frame, void* userData1, void*)
{
    Request& request = *static_cast<Request*>(userData1);
    ++request.calls;
    request.result = result;
    if (result == kKvtp8ResultAnswered)
        request.answer.assign(frame->payload.begin(), frame->payload.begin() + frame->payloadLength);
    return 1;
}

TEST(Kvtp8BackToBack, EveryRequestEndsOnceAndNoneWithAnotherOnesAnswer)
{
    Line line;
    Endpoint host, device;
    Wire(host, line, device);
    Wire(device, line, host);

    // Every eighth request is a link-control query the device's engine answers itself.
    std::vector<Request> requests(kRequests);
    for (int i = 0; i < kRequests; ++i) {
        Request& r = requests[i];
        if (i % 8 == 7) {
            r.payload = {1, static_cast<uint8_t>(1 + i % 7)};
            continue;
        }
        r.payload = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                     static_cast<uint8_t>(i)};
        r.payload.resize(4 + line.random() % 60, static_cast<uint8_t>(i * 7));
        Kvtp8FrameRecord asFrame;
        asFrame.payloadLength = static_cast<uint8_t>(r.payload.size());
        std::copy(r.payload.begin(), r.payload.end(), asFrame.payload.begin());
        r.expectedAnswer = EchoOf(asFrame);
    }
    const Bytes parameterAnswers[8] = {{},           {1, 1, 1}, {1, 2, 1},    {1, 3, 0, 0, 1, 0},
                                       {1, 4, 0, 0, 1, 0}, {1, 5, 0x01, 0x4D}, {1, 6, 0x05, 0xDC}, {1, 7, 0x01, 0xF4}};
    for (int i = 7; i < kRequests; i += 8)
        requests[i].expectedAnswer = parameterAnswers[requests[i].payload[1]];

    int queued = 0;
    uint8_t sequence = 1;
    long steps = 0;
    const long maxSteps = long{kRequests} * (kRetries + 1) * kTimeoutMs / kStepMs;
    auto allEnded = [&] { return queued == kRequests && host.link.pendingCount == 0; };
    while (!allEnded() && steps < maxSteps) {
        while (queued < kRequests && host.link.pendingCount < kKvtp8MaxPendingRequests) {
            Request& r = requests[queued];
            if (host.link.pendingRing.FreeCount() < r.payload.size() + kKvtp8FrameOverhead)
                break;  // the pending frames fill their ring: wait for one to end
            const uint8_t command = queued % 8 == 7 ? Kvtp8Command::LINK_CONTROL : kEchoCommand;
            ASSERT_TRUE(Kvtp8Link_QueueRequest(host.link, sequence, command, r.payload.data(),
                                               static_cast<uint8_t>(r.payload.size()), kTimeoutMs, kRetries,
                                               &RecordAnswer, &r, nullptr));
            sequence = sequence == 126 ? 1 : sequence + 1;
            ++queued;
        }
        line.nowMs += kStepMs;
        Kvtp8Link_Poll(host.link);
        Kvtp8Link_Poll(device.link);
        ++steps;
    }
    ASSERT_TRUE(allEnded()) << "still pending after " << steps << " steps";

    // Which request each possible answer belongs to (the echoes are unique;
    // link-control answers belong to every query of their parameter).
    std::map<Bytes, std::vector<int>> owners;
    for (int i = 0; i < kRequests; ++i)
        owners[requests[i].expectedAnswer].push_back(i);
    int results[3] = {};
    int garbled = 0;
    for (int i = 0; i < kRequests; ++i) {
        const Request& r = requests[i];
        ASSERT_EQ(r.calls, 1) << "request " << i;
        ASSERT_LE(r.result, kKvtp8ResultPeerError) << "request " << i;
        ++results[r.result];
        if (r.result != kKvtp8ResultAnswered || r.answer == r.expectedAnswer)
            continue;
        EXPECT_EQ(owners.count(r.answer), 0u) << "request " << i << " got request " << owners[r.answer][0]
                                               << "'s answer";
        ++garbled;
    }
    std::cout << "frames " << line.frames << ", corrupted " << line.corrupted << ", cut " << line.cut
              << "; answered " << results[0] << ", no answer " << results[1] << ", peer error " << results[2]
              << "; garbled answers " << garbled
              << "; frames the host did not match " << host.unsolicited << "; " << steps << " steps\n";
    // The damage is real, and the retries still get most requests through.
    EXPECT_NEAR(double(line.corrupted + line.cut) / line.frames, 1.0 / 3, 0.02);
    EXPECT_GT(results[kKvtp8ResultAnswered], kRequests * 6 / 10);
    EXPECT_GT(results[kKvtp8ResultNoAnswer] + results[kKvtp8ResultPeerError], 0);
    EXPECT_LE(garbled, kRequests / 1000);
}

}  // namespace
