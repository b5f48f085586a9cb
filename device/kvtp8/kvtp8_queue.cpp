// The queue of requests waiting for their answers.  Only the first pending
// request is on the wire; its frame stays at the front of the pending ring
// until the request ends, so that a retry sends the same bytes again.
#include "device/kvtp8/kvtp8_link.h"

#include "device/kvtp8/kvtp8_link_ops.h"

using namespace kvtp8_internal;

namespace {

void DropFirstRequest(Kvtp8LinkContext& link)
{
    link.pendingRing.Skip(link.pending[0].frameLength);
    for (uint32_t i = 1; i < link.pendingCount; ++i)
        link.pending[i - 1] = link.pending[i];
    link.pending[link.pendingCount - 1] = {};
    --link.pendingCount;
}

// Takes the first request off the queue before its handler runs, so the
// handler sees a consistent queue and may queue the next request (or reset
// the link) itself.
int EndFirstRequest(Kvtp8LinkContext& link, uint32_t result, const Kvtp8FrameRecord* frame)
{
    const Kvtp8PendingRequest request = link.pending[0];
    DropFirstRequest(link);
    return request.handler(result, frame, request.userData1, request.userData2);
}

void RetryFirstRequest(Kvtp8PendingRequest& request)
{
    --request.retriesLeft;
    request.sent = 0;
}

// An error report is about our first request when it names no request, names
// that one, or says a frame (which may well have been it) arrived damaged.
bool ReportConcernsRequest(uint8_t reportSequence, uint16_t code, const Kvtp8PendingRequest& request)
{
    const uint8_t sequence = reportSequence | kKvtp8AnswerBit;
    return sequence == kKvtp8AnswerBit || sequence == (request.sequence | kKvtp8AnswerBit)
           || code == kKvtp8ErrorBadCrc;
}

}  // namespace

bool Kvtp8Link_QueueRequest(Kvtp8LinkContext& link, uint8_t sequence, uint8_t command,
                            const uint8_t* payload, uint8_t payloadLength, uint32_t timeoutMs,
                            uint8_t retries, Kvtp8ResultHandler handler, void* userData1,
                            void* userData2)
{
    const uint32_t frameLength = uint32_t{payloadLength} + kKvtp8FrameOverhead;
    if (link.state != kKvtp8LinkRunning || sequence == 0 || (sequence & kKvtp8AnswerBit) != 0
        || handler == nullptr || timeoutMs == 0 || link.pendingCount >= kKvtp8MaxPendingRequests
        || payloadLength > kKvtp8MaxPayload || (payload == nullptr && payloadLength > 0)
        || link.pendingRing.FreeCount() < frameLength)
        return false;

    const uint8_t header[kKvtp8HeaderLength] = {kKvtp8StartByte, static_cast<uint8_t>(frameLength),
                                                sequence, command};
    const uint8_t crc = Kvtp8FrameCrc(header, payload, payloadLength);
    link.pendingRing.Write(header, kKvtp8HeaderLength);
    link.pendingRing.Write(payload, payloadLength);
    link.pendingRing.PutByte(crc);

    Kvtp8PendingRequest& request = link.pending[link.pendingCount++];
    request = {};
    request.sequence = sequence;
    request.command = command;
    request.timeoutMs = timeoutMs;
    request.retriesLeft = retries;
    request.handler = handler;
    request.userData1 = userData1;
    request.userData2 = userData2;
    request.sent = 0;
    request.timeMs = NowMs(link);
    request.frameLength = frameLength;

    Kvtp8Link_ServiceQueue(link);
    return true;
}

void Kvtp8Link_ServiceQueue(Kvtp8LinkContext& link)
{
    if (link.pendingCount == 0)
        return;
    Kvtp8PendingRequest& request = link.pending[0];
    if (request.sent == 0) {
        // Without room the request waits; its time-out only runs once it is out.
        if (link.transmitRing.FreeCount() < request.frameLength)
            return;
        link.transmitRing.TransferFrom(link.pendingRing, request.frameLength, false);
        KickTransmit(link);
        request.sent = 1;
        request.timeMs = NowMs(link);
        return;
    }
    if (ElapsedMs(NowMs(link), request.timeMs) < request.timeoutMs)
        return;
    if (request.retriesLeft > 0) {
        RetryFirstRequest(request);
        return;
    }
    EndFirstRequest(link, kKvtp8ResultNoAnswer, nullptr);
}

int Kvtp8Link_MatchResponse(Kvtp8LinkContext& link)
{
    // A frame gets one chance: offered again, a retryable error report would
    // use up a further retry and an answer could end a later request.
    if (!link.receivedFrameUnmatched)
        return 0;
    link.receivedFrameUnmatched = false;
    if (link.pendingCount == 0)
        return 0;

    const Kvtp8FrameRecord& frame = link.receivedFrame;
    Kvtp8PendingRequest& request = link.pending[0];
    if (frame.sequence == (request.sequence | kKvtp8AnswerBit) && frame.command == request.command)
        return EndFirstRequest(link, kKvtp8ResultAnswered, &frame);
    if (frame.command != Kvtp8Command::LINK_ERROR || frame.payloadLength < 2)
        return 0;

    const uint16_t code = static_cast<uint16_t>(frame.payload[0] << 8 | frame.payload[1]);
    if (!ReportConcernsRequest(frame.sequence, code, request))
        return 0;
    const bool namesNoRequest = (frame.sequence & kKvtp8SequenceMask) == 0;
    if (request.retriesLeft > 0 && (namesNoRequest || Kvtp8IsRetryableError(code))) {
        RetryFirstRequest(request);
        return 0;
    }
    return EndFirstRequest(link, kKvtp8ResultPeerError, &frame);
}
