// The KVTP8 link engine: framing, resynchronisation, link-control answers,
// error reports and a queue of requests with time-outs and retries, on top of
// a plain byte stream.
//
// The engine knows no transport.  It reads the peer's bytes from the receive
// ring and writes its own to the transmit ring of a Kvtp8LinkContext; the
// context's Kvtp8LinkOps move those bytes, give the time and take the frames
// the engine does not handle itself.  Everything is fixed-size: nothing is
// allocated, nothing blocks or sleeps.  A context serves one link and is used
// from one thread; none of it is locked.
//
// Use: fill in ops (and user), call Kvtp8Link_Reset and Kvtp8Link_Start, queue
// requests, then call Kvtp8Link_Poll (and the transport's pumps) repeatedly
// until the result handlers have run.
#pragma once

#include <array>
#include <cstdint>

#include "wire/kvtp8_frame.h"
#include "device/kvtp8/kvtp8_ring.h"

struct Kvtp8LinkContext;

inline constexpr uint32_t kKvtp8LinkStopped = 0;
inline constexpr uint32_t kKvtp8LinkRunning = 2;

inline constexpr uint32_t kKvtp8MaxPendingRequests = 4;
// A partial frame is thrown away when no byte came for this long.
inline constexpr uint32_t kKvtp8IncompleteFrameMs = 200;

// Results handed to a Kvtp8ResultHandler.
inline constexpr uint32_t kKvtp8ResultAnswered = 0;   // frame: the answer
inline constexpr uint32_t kKvtp8ResultNoAnswer = 1;   // frame: null; every attempt timed out
inline constexpr uint32_t kKvtp8ResultPeerError = 2;  // frame: the peer's error report

// Called once per queued request when it ends.  Returns non-zero when it
// handled the frame; a frame it leaves unhandled goes on to
// HandleUnsolicitedFrame.  The request is already off the queue when this
// runs, so the handler may queue the next one.
using Kvtp8ResultHandler = int (*)(uint32_t result, const Kvtp8FrameRecord* frame,
                                   void* userData1, void* userData2);

// The transport's side.  Each is called on the engine's thread and must not
// block for long; only HandleUnsolicitedFrame may be null (a null clock reads 0,
// a null pump or kick does nothing).
struct Kvtp8LinkOps {
    // Milliseconds on a monotonic clock (the low 32 bits of GetMonotonicMs,
    // never the wall clock, whose steps would end or stretch every wait),
    // wrapping at 2^32; only differences are used.
    uint32_t (*GetTimeMs)(Kvtp8LinkContext& link) = nullptr;
    // Makes the transport idle and empties the transmit and receive rings.
    void (*ResetTransport)(Kvtp8LinkContext& link) = nullptr;
    // Moves bytes in both directions as far as possible now.
    void (*PollTransport)(Kvtp8LinkContext& link) = nullptr;
    // Appends the bytes the peer has sent to the receive ring and, when any
    // came, sets link.lastReceiveMs to GetTimeMs.
    void (*PumpReceive)(Kvtp8LinkContext& link) = nullptr;
    // Sends what the transmit ring holds, removing what was sent.
    void (*KickTransmit)(Kvtp8LinkContext& link) = nullptr;
    // Given a frame the engine did not handle; returns whether it handled it.
    bool (*HandleUnsolicitedFrame)(Kvtp8LinkContext& link, const Kvtp8FrameRecord& frame) = nullptr;
};

struct Kvtp8PendingRequest {
    uint8_t sequence = 0;
    uint8_t command = 0;
    uint32_t timeoutMs = 0;      // per attempt
    uint8_t retriesLeft = 0;
    Kvtp8ResultHandler handler = nullptr;
    void* userData1 = nullptr;
    void* userData2 = nullptr;
    uint32_t sent = 0;           // 0 waiting to be sent, 1 on the wire
    uint32_t timeMs = 0;         // when queued, then when last sent
    uint32_t frameLength = 0;    // its frame's bytes at the front of the pending ring
};

struct Kvtp8LinkContext {
    Kvtp8LinkOps ops;
    void* user = nullptr;  // for the ops' use
    // Reported to the peer on request; this side sends no heartbeats.
    uint32_t heartbeatBeforeFirstFrameMs = 333;
    uint32_t heartbeatWhileRecentMs = 1500;
    uint32_t heartbeatIdleMs = 500;
    Kvtp8Ring receiveRing;
    Kvtp8Ring transmitRing;
    Kvtp8Ring pendingRing;  // frames of the pending requests, in queue order
    uint32_t state = kKvtp8LinkStopped;
    Kvtp8FrameRecord receivedFrame;
    Kvtp8FrameRecord lastAnswer;  // last answer or error report sent
    std::array<Kvtp8PendingRequest, kKvtp8MaxPendingRequests> pending{};
    uint32_t pendingCount = 0;
    uint32_t lastReceiveMs = 0;  // set by the transport's PumpReceive
    // receivedFrame passed its CRC and has not been offered to
    // Kvtp8Link_MatchResponse yet: a frame ends or retries a request once at most.
    bool receivedFrameUnmatched = false;
};

// The link the program's peripheral code drives; it lives for the whole
// process.  Tests and tools make contexts of their own.
Kvtp8LinkContext& Kvtp8Link_ProcessContext();

// Forgets the received frame, the last answer, the pending requests (and
// their frames) and the time of last received bytes; the link is stopped.
void Kvtp8Link_Reset(Kvtp8LinkContext& link);
// Stopped link: makes it running and resets the transport.  Running: nothing.
void Kvtp8Link_Start(Kvtp8LinkContext& link);
// Running link: takes and dispatches every complete frame, then services the
// queue.  Stopped: nothing.
void Kvtp8Link_Poll(Kvtp8LinkContext& link);
// Polls the transport, then takes at most one frame from the receive ring
// (skipping and reporting damaged bytes on the way) and dispatches it.
// Returns whether a frame was taken.
bool Kvtp8Link_ReceiveFrame(Kvtp8LinkContext& link);

// Writes one frame to the transmit ring.  False, and nothing written, when the
// link is not running, the payload is over 250 bytes (or missing), or the
// transmit ring lacks room for the whole frame.  rememberAsLastAnswer keeps a
// copy for answering a repeated request.
bool Kvtp8Link_SendFrame(Kvtp8LinkContext& link, uint8_t sequence, uint8_t command,
                         const uint8_t* payload, uint8_t payloadLength, bool rememberAsLastAnswer);
// Sends a LINK_ERROR report (code 14 instead when the detail is over 48 bytes).
// Nothing happens unless the link is running.  The report becomes the last
// answer even when the transmit ring has no room for it; the result tells
// whether it was written.
bool Kvtp8Link_SendError(Kvtp8LinkContext& link, uint8_t sequence, uint16_t code,
                         const uint8_t* detail, uint8_t detailLength);

// Queues a request.  Refused when the link is not running, when the sequence
// number is outside 1..127 (the peer would take it for an answer or a report
// about no request), without a handler, with a zero time-out, with 4 requests already pending,
// with a payload over 250 bytes or when the pending ring lacks room for the
// frame.  Only the first pending request is ever on the wire; it is sent
// at once when the transmit ring has room.
bool Kvtp8Link_QueueRequest(Kvtp8LinkContext& link, uint8_t sequence, uint8_t command,
                            const uint8_t* payload, uint8_t payloadLength, uint32_t timeoutMs,
                            uint8_t retries, Kvtp8ResultHandler handler, void* userData1,
                            void* userData2);
// Sends the first pending request when it is waiting, and resends it or ends
// it with kKvtp8ResultNoAnswer when its time-out has run out.
void Kvtp8Link_ServiceQueue(Kvtp8LinkContext& link);
// Offers the received frame to the first pending request: its answer or a
// final error report ends it (returning the handler's result), a retryable
// error report sends it again.  Returns 0 when nothing handled the frame; a
// frame already offered once returns 0 without effect.
int Kvtp8Link_MatchResponse(Kvtp8LinkContext& link);
