// Arbitrary bytes into a KVTP8 link's receive ring, interleaved with clock
// steps, queued requests and error reports, polling after each step.
//
// The input is a little program: each step's first byte selects what to do
// (top two bits) and an argument (low six bits):
//   00 n   the next n bytes arrive from the peer
//   01 n   the clock advances by n * 8 ms
//   10 n   queue a request: sequence, command, payload length, retries from
//          the next bytes, time-out n * 10 ms (0 is refused), payload after
//   11 n   n % 4: send an error report with the next byte's detail length,
//          offer the received frame to the queue again, reset and restart the
//          link, or run the queue service alone
// Besides the sanitizers, the harness checks what the link puts on the wire
// (whole frames with a correct CRC) and how it ends requests (once, with a
// frame that belongs to them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/kvtp8/kvtp8_link.h"

namespace {

constexpr int kMaxRequests = 64;

struct RequestSlot {
    uint8_t sequence = 0;
    uint8_t command = 0;
    bool ended = false;
};

struct Harness {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    uint32_t nowMs = 0;
    // Bytes from the peer not yet pumped into the receive ring.
    const uint8_t* arriving = nullptr;
    size_t arrivingCount = 0;
    // The frame the link is writing, checked once complete.
    uint8_t outgoing[kKvtp8MaxFrameLength] = {};
    size_t outgoingCount = 0;
    RequestSlot requests[kMaxRequests];
    int requestCount = 0;
    Kvtp8LinkContext link;
};

Harness* g_harness = nullptr;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

uint8_t NextByte(Harness& h)
{
    return h.position < h.size ? h.data[h.position++] : 0;
}

void Pump(Kvtp8LinkContext& link)
{
    Harness& h = *g_harness;
    bool any = false;
    while (h.arrivingCount > 0 && link.receiveRing.PutByte(*h.arriving)) {
        ++h.arriving;
        --h.arrivingCount;
        any = true;
    }
    if (any)
        link.lastReceiveMs = h.nowMs;
}

void Kick(Kvtp8LinkContext& link)
{
    Harness& h = *g_harness;
    while (link.transmitRing.HasData()) {
        const int byte = link.transmitRing.PeekByte();
        link.transmitRing.Skip(1);
        Check(byte >= 0);
        h.outgoing[h.outgoingCount++] = static_cast<uint8_t>(byte);
        Check(h.outgoing[0] == kKvtp8StartByte);
        if (h.outgoingCount >= 2) {
            const uint8_t length = h.outgoing[1];
            Check(length >= kKvtp8FrameOverhead);
            if (h.outgoingCount == length) {
                Check(Kvtp8Crc8(h.outgoing, length - 1u) == h.outgoing[length - 1]);
                h.outgoingCount = 0;
            }
        }
    }
}

bool Unsolicited(Kvtp8LinkContext&, const Kvtp8FrameRecord& frame)
{
    Check(frame.payloadLength <= kKvtp8MaxPayload);
    Check(frame.totalLength == frame.payloadLength + kKvtp8FrameOverhead);
    unsigned sum = 0;
    for (unsigned i = 0; i < frame.payloadLength; ++i)
        sum += frame.payload[i];
    return sum & 1;
}

int EndRequest(uint32_t result, const Kvtp8FrameRecord* frame, void* userData1, void*)
{
    RequestSlot& slot = *static_cast<RequestSlot*>(userData1);
    Check(!slot.ended);
    slot.ended = true;
    switch (result) {
    case kKvtp8ResultAnswered:
        Check(frame && frame->sequence == (slot.sequence | kKvtp8AnswerBit) && frame->command == slot.command);
        break;
    case kKvtp8ResultNoAnswer:
        Check(frame == nullptr);
        break;
    case kKvtp8ResultPeerError:
        Check(frame && frame->command == Kvtp8Command::LINK_ERROR && frame->payloadLength >= 2);
        break;
    default:
        Check(false);
    }
    return 1;
}

void QueueRequest(Harness& h, uint8_t argument)
{
    const uint8_t sequence = NextByte(h);
    const uint8_t command = NextByte(h);
    const uint8_t wanted = NextByte(h);
    const uint8_t retries = NextByte(h) & 7;
    const size_t available = h.size - h.position;
    const uint8_t length = static_cast<uint8_t>(wanted < available ? wanted : available);
    const uint8_t* payload = h.data + h.position;
    h.position += length;
    if (h.requestCount == kMaxRequests)
        return;
    RequestSlot& slot = h.requests[h.requestCount];
    slot = {sequence, command, false};
    if (Kvtp8Link_QueueRequest(h.link, sequence, command, length ? payload : nullptr, length, argument * 10u,
                               retries, &EndRequest, &slot, nullptr))
        ++h.requestCount;
}

void CheckQueue(const Kvtp8LinkContext& link)
{
    Check(link.pendingCount <= kKvtp8MaxPendingRequests);
    uint32_t frameBytes = 0;
    for (uint32_t i = 0; i < link.pendingCount; ++i)
        frameBytes += link.pending[i].frameLength;
    Check(frameBytes == link.pendingRing.UsedCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness harness;
    Harness& h = harness;
    h = Harness{};
    h.data = data;
    h.size = size;
    h.nowMs = 0xFFFFF000u;  // the clock wraps during longer inputs
    g_harness = &h;

    Kvtp8LinkContext& link = h.link;
    link.ops.GetTimeMs = [](Kvtp8LinkContext&) { return g_harness->nowMs; };
    link.ops.ResetTransport = [](Kvtp8LinkContext& l) {
        l.receiveRing.Clear();
        l.transmitRing.Clear();
        g_harness->outgoingCount = 0;
    };
    link.ops.PollTransport = [](Kvtp8LinkContext& l) {
        Pump(l);
        Kick(l);
    };
    link.ops.PumpReceive = &Pump;
    link.ops.KickTransmit = &Kick;
    link.ops.HandleUnsolicitedFrame = &Unsolicited;
    Kvtp8Link_Reset(link);
    Kvtp8Link_Start(link);

    while (h.position < h.size) {
        const uint8_t op = NextByte(h);
        const uint8_t argument = op & 0x3F;
        switch (op >> 6) {
        case 0: {
            const size_t count = argument < h.size - h.position ? argument : h.size - h.position;
            h.arriving = h.data + h.position;
            h.arrivingCount = count;
            h.position += count;
            break;
        }
        case 1:
            h.nowMs += argument * 8u;
            break;
        case 2:
            QueueRequest(h, argument);
            break;
        default:
            switch (argument % 4) {
            case 0: {
                const uint8_t detailLength = NextByte(h);
                static const uint8_t kDetail[255] = {};
                Kvtp8Link_SendError(link, NextByte(h), static_cast<uint16_t>(argument << 8 | NextByte(h)), kDetail,
                                    detailLength);
                break;
            }
            case 1:
                Kvtp8Link_MatchResponse(link);
                break;
            case 2:
                Kvtp8Link_Reset(link);
                Kvtp8Link_Start(link);
                break;
            default:
                Kvtp8Link_ServiceQueue(link);
                break;
            }
            break;
        }
        Kvtp8Link_Poll(link);
        CheckQueue(link);
        // Bytes the ring had no room for are dropped, as a full serial buffer would.
        h.arrivingCount = 0;
    }
    return 0;
}
