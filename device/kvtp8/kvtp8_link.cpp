// KVTP8 link engine: life cycle, sending, the receiver with its
// resynchronisation, and the dispatch of received frames including the
// answers to the peer's link-control queries.  The request queue is in
// kvtp8_queue.cpp.
#include "device/kvtp8/kvtp8_link.h"

#include <algorithm>
#include <cstring>

#include "device/kvtp8/kvtp8_link_ops.h"

using namespace kvtp8_internal;

namespace {

// Link parameters the peer may query; the ring capacities go out as 4 bytes,
// the heartbeat intervals as 2, everything big-endian.
constexpr uint8_t kParameterReceiveCapacity = 3;
constexpr uint8_t kParameterTransmitCapacity = 4;
constexpr uint8_t kParameterHeartbeatBeforeFirstFrame = 5;
constexpr uint8_t kParameterHeartbeatWhileRecent = 6;
constexpr uint8_t kParameterHeartbeatIdle = 7;
constexpr uint8_t kKeepAlivePayloadLength = 4;  // function, kind, sequence, command

// Fills a record the way a received frame would fill it: everything after the payload is zeroed,
// then the CRC byte is put right after the payload when there is room. memmove still copies
// correctly if the payload overlaps the record's own buffer.
void StoreRecord(Kvtp8FrameRecord& record, uint8_t sequence, uint8_t command, const uint8_t* payload,
                 uint8_t payloadLength, uint8_t crc)
{
    record.start = kKvtp8StartByte;
    record.totalLength = static_cast<uint8_t>(payloadLength + kKvtp8FrameOverhead);
    record.sequence = sequence;
    record.command = command;
    if (payloadLength > 0)
        std::memmove(record.payload.data(), payload, payloadLength);
    std::fill(record.payload.begin() + payloadLength, record.payload.end(), 0);
    // As in a frame copied in byte for byte, the CRC follows the payload.
    if (payloadLength < kKvtp8MaxPayload)
        record.payload[payloadLength] = crc;
    record.crc = crc;
    record.payloadLength = payloadLength;
}

// Header, payload and CRC each go out as soon as they are in the ring, so a
// slow transport can start on the header while the rest is written.
bool WriteFrame(Kvtp8LinkContext& link, uint8_t sequence, uint8_t command, const uint8_t* payload,
                uint8_t payloadLength, uint8_t& crcOut)
{
    // Every check comes before any byte is written, so the transmit ring never holds part of a
    // frame. The room check adds in uint32_t, so a 250-byte payload plus the overhead cannot wrap
    // around in uint8_t.
    if (link.state != kKvtp8LinkRunning || payloadLength > kKvtp8MaxPayload
        || (payload == nullptr && payloadLength > 0)
        || link.transmitRing.FreeCount() < uint32_t{payloadLength} + kKvtp8FrameOverhead)
        return false;
    const uint8_t header[kKvtp8HeaderLength] = {
        kKvtp8StartByte, static_cast<uint8_t>(payloadLength + kKvtp8FrameOverhead), sequence, command};
    // The CRC covers the header and the payload. It is computed before anything is written, so it
    // can be returned in crcOut and stored with the last answer.
    const uint8_t crc = Kvtp8FrameCrc(header, payload, payloadLength);
    link.transmitRing.Write(header, kKvtp8HeaderLength);
    KickTransmit(link);
    if (payloadLength > 0) {
        link.transmitRing.Write(payload, payloadLength);
        KickTransmit(link);
    }
    link.transmitRing.PutByte(crc);
    KickTransmit(link);
    crcOut = crc;
    return true;
}

// Fills the bytes from the last one back to the first and drops any bits above width bytes. For
// example, 0x1234 with width 2 gives out[0]=0x12 and out[1]=0x34.
void PutBigEndian(uint8_t* out, uint32_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// The heartbeat intervals go out in 2 bytes, so larger values are clamped rather than cut. 70000
// goes out as 65535, whereas plain truncation would give 4464.
uint32_t HeartbeatForWire(uint32_t intervalMs)
{
    return std::min<uint32_t>(intervalMs, 0xFFFF);
}

// The answer is the function byte, the parameter and then its value, so 6 bytes covers the longest
// case (2 + 4). Parameters 1 and 2 are always answered with the single byte 1. The answer is
// remembered, so a repeated query gets the same bytes back.
void AnswerParameterQuery(Kvtp8LinkContext& link, uint8_t answerSequence, uint8_t parameter)
{
    uint8_t answer[6] = {kKvtp8QueryParameter, parameter};
    uint8_t length = 2;
    switch (parameter) {
    case 1:
    case 2:
        answer[length++] = 1;
        break;
    case kParameterReceiveCapacity:
        PutBigEndian(&answer[length], link.receiveRing.Capacity(), 4);
        length += 4;
        break;
    case kParameterTransmitCapacity:
        PutBigEndian(&answer[length], link.transmitRing.Capacity(), 4);
        length += 4;
        break;
    case kParameterHeartbeatBeforeFirstFrame:
        PutBigEndian(&answer[length], HeartbeatForWire(link.heartbeatBeforeFirstFrameMs), 2);
        length += 2;
        break;
    case kParameterHeartbeatWhileRecent:
        PutBigEndian(&answer[length], HeartbeatForWire(link.heartbeatWhileRecentMs), 2);
        length += 2;
        break;
    case kParameterHeartbeatIdle:
        PutBigEndian(&answer[length], HeartbeatForWire(link.heartbeatIdleMs), 2);
        length += 2;
        break;
    // For an unknown parameter, the error report carries the parameter byte as its detail and no
    // answer is sent.
    default:
        Kvtp8Link_SendError(link, answerSequence, kKvtp8ErrorUnknownParameter, &parameter, 1);
        return;
    }
    Kvtp8Link_SendFrame(link, answerSequence, Kvtp8Command::LINK_CONTROL, answer, length, true);
}

// The peer tells us it is still working on our first request: its time-out
// starts again.  Never answered.
void HandleKeepAlive(Kvtp8LinkContext& link, const Kvtp8FrameRecord& query)
{
    // Keep-alives that are too short, or that arrive while nothing is pending, are ignored. Only
    // the first pending request is checked, because it is the only one on the wire.
    if (query.payloadLength < kKeepAlivePayloadLength || link.pendingCount == 0)
        return;
    const uint8_t kind = query.payload[1];
    Kvtp8PendingRequest& first = link.pending[0];
    // Only kinds 1 and 2, naming exactly the sequence and command of the first request, move its
    // timeMs to now.
    if ((kind == 1 || kind == 2) && query.payload[2] == first.sequence && query.payload[3] == first.command)
        first.timeMs = NowMs(link);
}

void HandleLinkControlQuery(Kvtp8LinkContext& link)
{
    const Kvtp8FrameRecord& query = link.receivedFrame;
    // Answers and error reports use the query's sequence with the answer bit set, so the peer can
    // pair them with its query.
    const uint8_t answerSequence = query.sequence | kKvtp8AnswerBit;
    const uint8_t command = query.command;
    // An empty payload has no function byte. The report then carries the query's command byte as
    // its detail.
    if (query.payloadLength == 0) {
        Kvtp8Link_SendError(link, answerSequence, kKvtp8ErrorMalformedQuery, &command, 1);
        return;
    }
    const uint8_t function = query.payload[0];
    switch (function) {
    case kKvtp8QueryParameter:
        if (query.payloadLength < 2)
            Kvtp8Link_SendError(link, answerSequence, kKvtp8ErrorMalformedQuery, &command, 1);
        else
            AnswerParameterQuery(link, answerSequence, query.payload[1]);
        break;
    case kKvtp8KeepAlive:
        HandleKeepAlive(link, query);
        break;
    default:
        Kvtp8Link_SendError(link, answerSequence, kKvtp8ErrorUnknownFunction, &function, 1);
        break;
    }
}

// The peer sent a request again because our answer got lost: answer it with
// the same bytes rather than acting on it twice.
bool IsRepeatedRequest(const Kvtp8FrameRecord& frame, const Kvtp8FrameRecord& lastAnswer)
{
    // This matches only a real request (non-zero sequence, answer bit clear) whose sequence equals
    // the last answer's sequence without the answer bit, with the same command. Error reports
    // count too, since Kvtp8Link_SendError stores them as the last answer.
    return frame.sequence != 0 && (frame.sequence & kKvtp8AnswerBit) == 0
           && (lastAnswer.sequence & kKvtp8AnswerBit) != 0
           && (lastAnswer.sequence & kKvtp8SequenceMask) == frame.sequence
           && lastAnswer.command == frame.command;
}

// The order matters. Repeats are caught first so they are never acted on twice. Link-control
// queries come next, then answers to our own requests. Only frames nobody took reach
// HandleUnsolicitedFrame.
void DispatchReceivedFrame(Kvtp8LinkContext& link)
{
    const Kvtp8FrameRecord& frame = link.receivedFrame;
    const Kvtp8FrameRecord& last = link.lastAnswer;
    if (IsRepeatedRequest(frame, last)) {
        // The resend passes false, so lastAnswer stays as it is and a further repeat still
        // matches.
        Kvtp8Link_SendFrame(link, last.sequence, last.command, last.payload.data(), last.payloadLength,
                            false);
        return;
    }
    if (frame.command == Kvtp8Command::LINK_CONTROL && (frame.sequence & kKvtp8AnswerBit) == 0) {
        HandleLinkControlQuery(link);
        return;
    }
    if (Kvtp8Link_MatchResponse(link) != 0)
        return;
    if (link.ops.HandleUnsolicitedFrame)
        link.ops.HandleUnsolicitedFrame(link, link.receivedFrame);
}

void StoreReceivedFrame(Kvtp8LinkContext& link, const uint8_t* bytes, uint8_t length)
{
    // The caller has already checked that length is at least the overhead and that the CRC is
    // good. So the payload length cannot wrap, and the last byte is the CRC.
    const uint8_t payloadLength = static_cast<uint8_t>(length - kKvtp8FrameOverhead);
    Kvtp8FrameRecord& record = link.receivedFrame;
    StoreRecord(record, bytes[2], bytes[3], bytes + kKvtp8HeaderLength, payloadLength, bytes[length - 1]);
    record.start = bytes[0];
    // Marks the frame so that Kvtp8Link_MatchResponse will offer it to a pending request once
    // only.
    link.receivedFrameUnmatched = true;
}

// A frame stays incomplete: once nothing has come for the incomplete-frame
// time, throw the receive ring away and tell the peer which frame it was.
void DropIncompleteFrame(Kvtp8LinkContext& link)
{
    // This is reached only when a start byte heads an incomplete frame. If bytes came within the
    // last kKvtp8IncompleteFrameMs, the sender is given more time.
    if (ElapsedMs(NowMs(link), link.lastReceiveMs) < kKvtp8IncompleteFrameMs)
        return;
    uint8_t head[kKvtp8HeaderLength] = {};
    // Up to the header's bytes are peeked so the report can name the frame. seen says how many of
    // them existed.
    const uint32_t seen = link.receiveRing.Peek(head, kKvtp8HeaderLength);
    link.receiveRing.Clear();
    // Pumping right after Clear refills the ring with any bytes that were waiting in the
    // transport.
    PumpReceive(link);
    // With three bytes the frame's sequence is known and gets the answer bit. With fewer, the
    // report goes out under the answer bit alone. The command byte is sent as detail only when a
    // fourth byte was seen.
    const uint8_t sequence = seen >= 3 ? (head[2] | kKvtp8AnswerBit) : kKvtp8AnswerBit;
    Kvtp8Link_SendError(link, sequence, kKvtp8ErrorIncompleteFrame, &head[3], seen >= 4 ? 1 : 0);
}

}  // namespace

Kvtp8LinkContext& Kvtp8Link_ProcessContext()
{
    // A function-local static, built on first use and shared by every caller.
    static Kvtp8LinkContext context;
    return context;
}

// The receive and transmit rings and the ops are left as they are. Kvtp8Link_Start empties the
// rings through ResetTransport.
void Kvtp8Link_Reset(Kvtp8LinkContext& link)
{
    link.receivedFrame = {};
    link.lastAnswer = {};
    link.pending = {};
    link.pendingCount = 0;
    // The pending ring holds the forgotten requests' frames; left there, they
    // would go out in place of the next request's.
    link.pendingRing.Clear();
    link.lastReceiveMs = 0;
    link.receivedFrameUnmatched = false;
    link.state = kKvtp8LinkStopped;
}

void Kvtp8Link_Start(Kvtp8LinkContext& link)
{
    if (link.state != kKvtp8LinkStopped)
        return;
    link.state = kKvtp8LinkRunning;
    // The state is set to running before ResetTransport runs, so a transport hook that checks the
    // state already sees the link as running.
    ResetTransport(link);
}

void Kvtp8Link_Poll(Kvtp8LinkContext& link)
{
    if (link.state != kKvtp8LinkRunning)
        return;
    // Each call takes at most one frame, so the loop keeps going until the ring has no complete
    // frame left.
    while (Kvtp8Link_ReceiveFrame(link)) {
    }
    Kvtp8Link_ServiceQueue(link);
}

bool Kvtp8Link_SendFrame(Kvtp8LinkContext& link, uint8_t sequence, uint8_t command,
                         const uint8_t* payload, uint8_t payloadLength, bool rememberAsLastAnswer)
{
    uint8_t crc = 0;
    if (!WriteFrame(link, sequence, command, payload, payloadLength, crc))
        return false;
    // The copy is made only after a successful write, so a frame that never went out is never
    // repeated.
    if (rememberAsLastAnswer)
        StoreRecord(link.lastAnswer, sequence, command, payload, payloadLength, crc);
    return true;
}

bool Kvtp8Link_SendError(Kvtp8LinkContext& link, uint8_t sequence, uint16_t code, const uint8_t* detail,
                         uint8_t detailLength)
{
    if (link.state != kKvtp8LinkRunning)
        return false;
    static const uint8_t kTooLongDetail = 1;
    // A detail that is too long is replaced as a whole by a DetailTooLong report whose detail is
    // the single byte 1, so the payload always fits.
    if (detailLength > kKvtp8MaxErrorDetail) {
        code = kKvtp8ErrorDetailTooLong;
        detail = &kTooLongDetail;
        detailLength = 1;
    }
    if (detail == nullptr)
        detailLength = 0;
    uint8_t payload[2 + kKvtp8MaxErrorDetail];
    PutBigEndian(payload, code, 2);
    if (detailLength > 0)
        std::memcpy(payload + 2, detail, detailLength);
    const uint8_t payloadLength = static_cast<uint8_t>(2 + detailLength);
    uint8_t crc = 0;
    const bool written = WriteFrame(link, sequence, Kvtp8Command::LINK_ERROR, payload, payloadLength, crc);
    // When the ring is full the CRC is still computed, so lastAnswer holds a complete frame for
    // the peer's repeated request.
    if (!written) {
        const uint8_t header[kKvtp8HeaderLength] = {
            kKvtp8StartByte, static_cast<uint8_t>(payloadLength + kKvtp8FrameOverhead), sequence,
            Kvtp8Command::LINK_ERROR};
        crc = Kvtp8FrameCrc(header, payload, payloadLength);
    }
    StoreRecord(link.lastAnswer, sequence, Kvtp8Command::LINK_ERROR, payload, payloadLength, crc);
    return written;
}

bool Kvtp8Link_ReceiveFrame(Kvtp8LinkContext& link)
{
    PollTransport(link);
    Kvtp8Ring& ring = link.receiveRing;
    uint8_t frame[kKvtp8MaxFrameLength];
    for (;;) {
        const uint32_t used = ring.UsedCount();
        if (used == 0)
            return false;
        // Resynchronisation: bytes before a start byte are dropped one by one until a frame can
        // begin.
        if (ring.PeekByte() != kKvtp8StartByte) {
            ring.Skip(1);
            continue;
        }
        if (used < 2)
            break;
        ring.Peek(frame, 2);
        const uint8_t length = frame[1];
        // A length shorter than the overhead cannot be a frame, so only the start byte is dropped
        // and the search goes on.
        if (length < kKvtp8FrameOverhead) {
            ring.Skip(1);
            continue;
        }
        if (used < length)
            break;
        ring.Peek(frame, length);
        // The CRC is the frame's last byte and covers every byte before it.
        if (Kvtp8Crc8(frame, length - 1u) == frame[length - 1]) {
            StoreReceivedFrame(link, frame, length);
            ring.Skip(length);
            // Once the frame is skipped the ring has room again, so waiting bytes are pumped in
            // before dispatching, which may itself send.
            PumpReceive(link);
            DispatchReceivedFrame(link);
            return true;
        }
        // Go on one byte after the bad start: a 0x55 inside the damaged
        // bytes may begin the next good frame.
        Kvtp8Link_SendError(link, frame[2], kKvtp8ErrorBadCrc, &frame[3], 1);
        ring.Skip(1);
    }
    // Reached only through a break, that is, with a start byte waiting for more bytes. An empty
    // ring returns earlier without a time-out check.
    DropIncompleteFrame(link);
    return false;
}
