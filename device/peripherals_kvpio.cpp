// The KVTP8 link's bytes as KVPIO texts on a direct peripheral port.
#include "device/peripherals_kvpio.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "dataports/dataport.h"
#include "foundation/ptime.h"

using namespace kvperiph::kvpio;

namespace kvpio_host {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds since `since` on the steady clock, truncated and cut to 32 bits.
uint32_t ElapsedMs(Clock::time_point since) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A read that ends without its time-out and without bytes, or a stream that
// reports its end, means the port has failed: the adapter is gone.
bool PortFailed(bool ok, uint32_t got, Clock::time_point readStarted) {
    // A successful read with no bytes means the stream has ended. A failed read counts as a loss
    // only when it ended before half its time-out. With kReplyReadTimeoutMs of 10, a failure after
    // 2 ms is a lost port and one after 10 ms a plain time-out.
    if (ok) return got == 0;
    return ElapsedMs(readStarted) < kReplyReadTimeoutMs / 2;
}

bool WriteText(PDataPort& port, std::string_view text) {
    return port.LoggedWrite(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Base-16 conversion of two characters: their leading hexadecimal digits.
uint8_t PairValue(const char (&pair)[2]) {
    // Stops at the first non-digit: "4F" gives 0x4F, "4G" gives 4, "G4" gives 0.
    unsigned value = 0;
    for (char c : pair) {
        const int digit = HexDigitValue(c);
        if (digit < 0) break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<uint8_t>(value);
}

// The prompt counts as a separator, so a prompt between bytes is skipped rather than read as a
// digit.
bool IsSeparator(char c) { return c == '\n' || c == '\r' || c == kPrompt || c == ' '; }

}  // namespace

bool ReplyContains(const char* text, size_t length, std::string_view what) {
    return std::string_view(text, length).find(what) != std::string_view::npos;
}

ReceiveReply ParseReceiveReply(const char* text, size_t length, uint8_t* out) {
    ReceiveReply reply;
    // The reply is taken as empty only when both the marker and the prompt are present, so a reply
    // cut off before its prompt does not count.
    if (ReplyContains(text, length, kBufferEmpty) && ReplyContains(text, length, std::string_view(&kPrompt, 1))) {
        reply.bufferEmpty = true;
        return reply;
    }
    char pair[2];
    size_t have = 0;
    // Decoding starts after the echo of kReceive. A reply shorter than that decodes nothing, and a
    // lone last character without its pair is dropped. Example: an echo followed by "4F 0A>"
    // yields two bytes, 0x4F and 0x0A.
    for (size_t i = kReceive.size(); i < length && reply.count < kMaxReceiveBytes; ++i) {
        if (IsSeparator(text[i])) continue;
        pair[have++] = text[i];
        if (have == 2) {
            out[reply.count++] = PairValue(pair);
            have = 0;
        }
    }
    return reply;
}

uint32_t Receive(PDataPort& port, uint8_t* out, bool& lost) {
    if (!WriteText(port, kReceive)) {
        lost = true;
        return 0;
    }
    char text[kMaxReplyLength];
    size_t length = 0;
    const Clock::time_point started = Clock::now();
    while (length < kMaxReplyLength) {
        const uint32_t room = static_cast<uint32_t>(std::min<size_t>(kReceiveReadSize, kMaxReplyLength - length));
        uint32_t got = 0;
        const Clock::time_point readStarted = Clock::now();
        const bool ok = port.LoggedRead(reinterpret_cast<uint8_t*>(text) + length, room, &got, kReplyReadTimeoutMs);
        // The count is clamped to the room asked for, so a port reporting more cannot push length
        // past the buffer.
        got = std::min(got, room);
        length += got;
        if (PortFailed(ok, got, readStarted)) {
            lost = true;
            return 0;
        }
        // The prompt is searched for in all text collected so far, not just in the latest read.
        if (std::memchr(text, kPrompt, length) || ElapsedMs(started) > kReplyTimeoutMs) break;
    }
    const ReceiveReply reply = ParseReceiveReply(text, length, out);
    return reply.bufferEmpty ? 0 : reply.count;
}

bool Transmit(PDataPort& port, const uint8_t* bytes, uint32_t count, bool& lost) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Sized for the prefix, two hex digits per byte and the closing character. The count is capped
    // to kMaxTransmitBytes before the buffer is filled.
    char command[kTransmitPrefix.size() + 2 * kMaxTransmitBytes + 1];
    std::memcpy(command, kTransmitPrefix.data(), kTransmitPrefix.size());
    size_t length = kTransmitPrefix.size();
    count = std::min<uint32_t>(count, kMaxTransmitBytes);
    for (uint32_t i = 0; i < count; ++i) {
        command[length++] = kHex[bytes[i] >> 4];
        command[length++] = kHex[bytes[i] & 0x0F];
    }
    command[length++] = kCommandEnd;
    if (!WriteText(port, std::string_view(command, length))) {
        lost = true;
        return false;
    }
    // The reply is read only to keep the port in step with the adapter.
    const Clock::time_point started = Clock::now();
    for (;;) {
        uint8_t chunk[kTransmitReadSize];
        uint32_t got = 0;
        const Clock::time_point readStarted = Clock::now();
        const bool ok = port.LoggedRead(chunk, sizeof chunk, &got, kReplyReadTimeoutMs);
        got = std::min<uint32_t>(got, sizeof chunk);
        if (PortFailed(ok, got, readStarted)) {
            lost = true;
            break;
        }
        // Only the latest chunk is searched for the prompt, and the loop also ends after
        // kReplyTimeoutMs.
        if (std::memchr(chunk, kPrompt, got) || ElapsedMs(started) > kReplyTimeoutMs) break;
    }
    // Returns true once the command was written, even when reading the reply found the port lost;
    // `lost` tells that case apart.
    return true;
}

bool Configure(PDataPort& port, std::string_view command, uint32_t pauseMs, uint32_t replySize,
               uint32_t replyTimeoutMs) {
    if (!WriteText(port, command)) return false;
    if (pauseMs > 0) SleepMs(pauseMs);
    uint8_t reply[kMaxReplyLength];
    uint32_t got = 0;
    // The reply size is capped to the buffer, and the single read's count is capped again to that
    // size before searching for kOk.
    replySize = std::min<uint32_t>(replySize, sizeof reply);
    if (!port.LoggedRead(reply, replySize, &got, replyTimeoutMs)) return false;
    return ReplyContains(reinterpret_cast<const char*>(reply), std::min(got, replySize), kOk);
}

}  // namespace kvpio_host
