// KVTP8 frames as the tests write and read them, built from the frame
// layout with a bit-by-bit CRC of their own, so a fault in the engine's or
// the simulator's framing cannot hide itself.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "tests/support/bytes.h"

// Bit-by-bit CRC-8/I-432-1, independent of the engine's table.
inline uint8_t ReferenceCrc8(const Bytes& data)
{
    uint8_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc ^ 0x55;
}

inline Bytes MakeFrame(uint8_t sequence, uint8_t command, const Bytes& payload = {})
{
    Bytes frame = {0x55, static_cast<uint8_t>(payload.size() + 5), sequence, command};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(ReferenceCrc8(frame));
    return frame;
}

struct WireFrame {
    uint8_t sequence = 0;
    uint8_t command = 0;
    Bytes payload;
    bool operator==(const WireFrame&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const WireFrame& frame)
{
    out << "{seq 0x" << std::hex << int{frame.sequence} << " cmd 0x" << int{frame.command} << " [";
    for (uint8_t b : frame.payload)
        out << ' ' << int{b};
    return out << " ]}" << std::dec;
}

inline WireFrame ErrorReport(uint8_t sequence, uint16_t code, const Bytes& detail = {})
{
    WireFrame frame{sequence, 0xFE, {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)}};
    frame.payload.insert(frame.payload.end(), detail.begin(), detail.end());
    return frame;
}


inline Bytes ToBytes(const WireFrame& frame)
{
    return MakeFrame(frame.sequence, frame.command, frame.payload);
}

// Takes the complete frames off the front of `stream` (a peer's receive
// buffer), skipping bytes that cannot start one; a frame with a wrong CRC is
// skipped from its start byte on and counted in *badFrames.
inline std::vector<WireFrame> TakeFrames(Bytes& stream, int* badFrames = nullptr)
{
    std::vector<WireFrame> frames;
    size_t i = 0;
    while (i < stream.size()) {
        if (stream[i] != 0x55 || (i + 1 < stream.size() && stream[i + 1] < 5)) {
            ++i;
            continue;
        }
        if (i + 2 > stream.size() || i + stream[i + 1] > stream.size())
            break;
        const size_t length = stream[i + 1];
        const Bytes frame(stream.begin() + static_cast<std::ptrdiff_t>(i),
                          stream.begin() + static_cast<std::ptrdiff_t>(i + length));
        if (frame.back() != ReferenceCrc8(Bytes(frame.begin(), frame.end() - 1))) {
            if (badFrames)
                ++*badFrames;
            ++i;
            continue;
        }
        frames.push_back({frame[2], frame[3], Bytes(frame.begin() + 4, frame.end() - 1)});
        i += length;
    }
    stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(i));
    return frames;
}
