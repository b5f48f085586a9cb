// A KVTP8 link on a hand-fed transport and a fake clock: bytes "from the
// peer" wait in `inbound` until the engine pumps them into its receive ring,
// and everything the engine transmits lands in `sent`.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "device/kvtp8/kvtp8_link.h"
#include "tests/support/kvtp8_frames.h"

// Everything the engine ends a request with, for one request.
struct Outcome {
    // Counts how many times the engine called the handler; the tests expect exactly 1 once a
    // request has ended, and 0 while it is pending.
    int calls = 0;
    // Starts at 99, a value no test expects, so a result left at 99 shows that the handler never
    // ran.
    uint32_t result = 99;
    bool hadFrame = false;
    Kvtp8FrameRecord frame;
    // RecordOutcome hands this back to the engine; a test sets it to 0 to leave an answer
    // unhandled, which then also reaches the unsolicited handler.
    int returnValue = 1;
};

// Result handler for requests queued through the fixture: userData1 must point at an Outcome, and
// the frame record is copied into it so the test can inspect it after the engine has moved on.
inline int RecordOutcome(uint32_t result, const Kvtp8FrameRecord* frame, void* userData1, void*)
{
    auto& outcome = *static_cast<Outcome*>(userData1);
    ++outcome.calls;
    outcome.result = result;
    outcome.hadFrame = frame != nullptr;
    if (frame)
        outcome.frame = *frame;
    return outcome.returnValue;
}

class Kvtp8LinkTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Time moves only when a test changes nowMs, as AdvanceAndPoll does, so every time-out in
        // these tests is exact.
        link.ops.GetTimeMs = [](Kvtp8LinkContext& l) { return Self(l).nowMs; };
        // Counts the calls, so a test can tell whether Start really reset the transport.
        link.ops.ResetTransport = [](Kvtp8LinkContext& l) {
            ++Self(l).transportResets;
            l.receiveRing.Clear();
            l.transmitRing.Clear();
        };
        // One poll first moves waiting peer bytes into the receive ring and then drains whatever
        // the engine has transmitted.
        link.ops.PollTransport = [](Kvtp8LinkContext& l) {
            Pump(l);
            Kick(l);
        };
        link.ops.PumpReceive = &Pump;
        link.ops.KickTransmit = &Kick;
        link.ops.HandleUnsolicitedFrame = [](Kvtp8LinkContext& l, const Kvtp8FrameRecord& frame) {
            Self(l).unsolicited.push_back(frame);
            return true;
        };
        // Must be set before Reset and Start, because every callback finds the fixture through
        // Self.
        link.user = this;
        Kvtp8Link_Reset(link);
        Kvtp8Link_Start(link);
    }

    // Valid only for a link whose user field points at this fixture.
    static Kvtp8LinkTest& Self(Kvtp8LinkContext& l) { return *static_cast<Kvtp8LinkTest*>(l.user); }

    // Copies bytes until inbound is empty or PutByte refuses because the ring is full; refused
    // bytes stay in inbound for the next pump. lastReceiveMs moves only when a byte went in, so
    // the incomplete-frame timer counts from the last arrival.
    static void Pump(Kvtp8LinkContext& l)
    {
        Kvtp8LinkTest& self = Self(l);
        bool any = false;
        while (!self.inbound.empty() && l.receiveRing.PutByte(self.inbound.front())) {
            self.inbound.pop_front();
            any = true;
        }
        if (any)
            l.lastReceiveMs = self.nowMs;
    }

    static void Kick(Kvtp8LinkContext& l)
    {
        Kvtp8LinkTest& self = Self(l);
        // While set, transmitted bytes stay in the ring, so a test can fill it and make the engine
        // find no room.
        if (self.holdTransmit)
            return;
        while (l.transmitRing.HasData()) {
            self.sent.push_back(static_cast<uint8_t>(l.transmitRing.PeekByte()));
            l.transmitRing.Skip(1);
        }
    }

    // Bytes from the peer, then one poll.
    void Feed(const Bytes& bytes)
    {
        inbound.insert(inbound.end(), bytes.begin(), bytes.end());
        Kvtp8Link_Poll(link);
    }

    void AdvanceAndPoll(uint32_t ms)
    {
        nowMs += ms;
        Kvtp8Link_Poll(link);
    }

    // The transmitted bytes as frames; every one must be well formed.
    std::vector<WireFrame> SentFrames() const
    {
        // Each frame is 0x55, a total length that counts every byte including the CRC, the
        // sequence, the command, the payload and then the CRC. For example, 55 07 81 B0 00 FF crc
        // is seven bytes with a two-byte payload, so no frame is shorter than 5.
        std::vector<WireFrame> frames;
        size_t i = 0;
        while (i < sent.size()) {
            EXPECT_EQ(sent[i], 0x55) << "at offset " << i;
            EXPECT_LE(i + 2, sent.size());
            // After a malformed header has been recorded as a failure, parsing stops rather than
            // reading past the end of sent.
            if (sent[i] != 0x55 || i + 2 > sent.size())
                break;
            const size_t length = sent[i + 1];
            EXPECT_GE(length, 5u);
            EXPECT_LE(i + length, sent.size());
            if (length < 5 || i + length > sent.size())
                break;
            const Bytes frame(sent.begin() + i, sent.begin() + i + length);
            // The last byte must be the CRC of every byte before it, the start and length bytes
            // included.
            EXPECT_EQ(frame.back(), ReferenceCrc8(Bytes(frame.begin(), frame.end() - 1)));
            frames.push_back({frame[2], frame[3], Bytes(frame.begin() + 4, frame.end() - 1)});
            i += length;
        }
        return frames;
    }

    static WireFrame AsWire(const Kvtp8FrameRecord& record)
    {
        // Only the first payloadLength bytes count; the record's payload array can hold more, such
        // as the copied CRC.
        return {record.sequence, record.command,
                Bytes(record.payload.begin(), record.payload.begin() + record.payloadLength)};
    }

    bool QueueRequest(uint8_t sequence, uint8_t command, const Bytes& payload, uint32_t timeoutMs, uint8_t retries,
               Outcome& outcome)
    {
        // userData2 is null here; tests whose handler needs the link call Kvtp8Link_QueueRequest
        // directly and pass it.
        return Kvtp8Link_QueueRequest(link, sequence, command, payload.data(),
                                      static_cast<uint8_t>(payload.size()), timeoutMs, retries,
                                      &RecordOutcome, &outcome, nullptr);
    }

    Kvtp8LinkContext link;
    // Starts well away from zero; some tests set it close to 0xFFFFFFFF to cross the wrap.
    uint32_t nowMs = 100000;
    std::deque<uint8_t> inbound;
    // Accumulates over the whole test; a test clears it to look only at later frames.
    Bytes sent;
    bool holdTransmit = false;
    int transportResets = 0;
    std::vector<Kvtp8FrameRecord> unsolicited;
};
