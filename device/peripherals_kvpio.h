// The KVPIO texts on a direct peripheral port (a KV301/KV302 adapter on a
// serial line): how the KVTP8 link's bytes travel as KVPIORX / KVPIOTX
// commands, and how a KVPIORX reply is read.
//
// A KVPIORX reply is the echo of the command, the received bytes as pairs of
// hexadecimal digits (blanks, "\r" and "\n" may stand between them) and the
// prompt ">"; "BUFFER EMPTY" instead of the bytes when there are none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/peripheral_constants.h"

class PDataPort;

namespace kvpio_host {

// Longest reply collected: the rest of a longer one is never read.
inline constexpr size_t kMaxReplyLength = 511;
inline constexpr uint32_t kReceiveReadSize = 20;    // bytes per read of a KVPIORX reply
inline constexpr uint32_t kTransmitReadSize = 8;    // bytes per read of a KVPIOTX reply
inline constexpr uint32_t kReplyReadTimeoutMs = 10;  // per read
inline constexpr uint32_t kReplyTimeoutMs = 500;     // a whole reply

struct ReceiveReply {
    bool bufferEmpty = false;  // "BUFFER EMPTY" and the prompt: nothing was received
    uint32_t count = 0;        // bytes decoded into the caller's buffer
};

// Reads a collected KVPIORX reply of `length` bytes (any bytes: a zero byte
// is just a character that is not a hexadecimal digit).  The first 13
// characters are the echo; blanks, line ends and prompts are skipped; each
// following pair of characters is one byte, its value the pair's leading
// hexadecimal digits (none: 0).  At most kvperiph::kvpio::kMaxReceiveBytes
// bytes go to `out`.
ReceiveReply ParseReceiveReply(const char* text, size_t length, uint8_t* out);

bool ReplyContains(const char* text, size_t length, std::string_view what);

// One KVPIORX exchange: the command, then the reply collected until it holds
// the prompt, kReplyTimeoutMs have passed or kMaxReplyLength bytes came.
// Returns the bytes decoded into `out` (kMaxReceiveBytes of room).  `lost` is
// set when the port failed outright (a write error, or a read that ended at
// once without its time-out: the peer has gone), so the caller need not wait
// out its time-outs.
uint32_t Receive(PDataPort& port, uint8_t* out, bool& lost);

// One KVPIOTX exchange of 1 to kMaxTransmitBytes bytes; the reply is read
// up to its prompt but not judged.  False when the command could not be
// written (then `lost` is set).
bool Transmit(PDataPort& port, const uint8_t* bytes, uint32_t count, bool& lost);

// A KVPIOCFG command and its single read (after pauseMs); true when the reply
// holds "OK".
bool Configure(PDataPort& port, std::string_view command, uint32_t pauseMs, uint32_t replySize,
               uint32_t replyTimeoutMs);

}  // namespace kvpio_host
