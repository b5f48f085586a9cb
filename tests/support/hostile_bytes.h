// Byte streams a hostile peer could send to make the session's receive queue
// resynchronise expensively, and the loop a waiting session runs over them.
// Shared by the receive queue's tests and its benchmark.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/qrxj2534.h"

namespace hostile {

using Bytes = std::vector<uint8_t>;

inline const Bytes kEscapedHeader = {0xA5, 0x5A, 0x00, 0x00, 0, 1, 0, 0, 2, 1, 0, 3};

// Every other byte starts a header announcing 0xA55A bytes; each fails its
// checksum only once that many bytes are there.
inline Bytes FalseKnownLengthHeaders(size_t size) {
    Bytes b;
    b.reserve(size + 2);
    while (b.size() < size) b.insert(b.end(), {0xA5, 0x5A});
    return b;
}

// Escaped headers every 64 bytes over data that never end: escaped
// terminators and escaped escapes, then runs of escape bytes.
inline Bytes EndlessEscapes(size_t size) {
    Bytes b;
    b.reserve(size + 64);
    while (b.size() < size) {
        b.insert(b.end(), kEscapedHeader.begin(), kEscapedHeader.end());
        for (int i = 0; i < 13; ++i) b.insert(b.end(), {0xEF, static_cast<uint8_t>(i % 2 ? 0xEE : 0xEF)});
        b.insert(b.end(), {0x41, 0x42});
        for (int i = 0; i < 12; ++i) b.push_back(0xEF);
    }
    return b;
}

// Escaped headers whose data all end at one terminator at the very end, so
// the walk from every header would cover the rest of the stream.
inline Bytes EscapedHeadersEndingLate(size_t size) {
    Bytes b;
    b.reserve(size + 16);
    while (b.size() + 3 < size) b.insert(b.end(), kEscapedHeader.begin(), kEscapedHeader.end());
    b.insert(b.end(), {0xEE, 0x00, 0x00});
    return b;
}

// The three kinds in turn, about a third each.
inline Bytes Mixed(size_t size) {
    Bytes b = FalseKnownLengthHeaders(size / 3);
    const Bytes escapes = EndlessEscapes(size / 3);
    b.insert(b.end(), escapes.begin(), escapes.end());
    const Bytes late = EscapedHeadersEndingLate(size - std::min(size, b.size()));
    b.insert(b.end(), late.begin(), late.end());
    return b;
}

// Feeds the bytes in reads of `readSize` and, after each, takes out what
// the queue holds, as a session waiting for an answer does.  Returns the
// packets extracted; `seen`, when given, gets each.
template <typename Seen>
int Feed(QRXJ2534Class& session, const Bytes& bytes, size_t readSize, Seen&& seen) {
    int packets = 0;
    for (size_t at = 0; at < bytes.size(); at += readSize) {
        const size_t n = std::min(readSize, bytes.size() - at);
        session.AppendToReceiveQueue(bytes.data() + at, static_cast<uint32_t>(n));
        for (;;) {
            const uint32_t before = session.GetReceiveQueue().GetQueuedSize();
            uint32_t status = 0;
            if (ByteProtocolPacket* packet = session.ReceiveByteProtocolCommandPacket(&status, 0)) {
                ++packets;
                seen(*packet);
                continue;
            }
            if (session.GetReceiveQueue().GetQueuedSize() == before) break;
        }
    }
    return packets;
}

inline int Feed(QRXJ2534Class& session, const Bytes& bytes, size_t readSize) {
    return Feed(session, bytes, readSize, [](const ByteProtocolPacket&) {});
}

}  // namespace hostile
