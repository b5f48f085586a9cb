// Host-side helpers of the simulator tests, written from the wire layout on
// their own (not with the simulator's codec), so a fault in the simulator's
// framing cannot hide itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/byte_protocol_constants.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

// CRC-16/XMODEM, bit by bit.
inline uint16_t Crc(const uint8_t* p, size_t n)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(p[i]) << 8;
        for (int b = 0; b < 8; ++b) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

inline void Be16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
}

inline void Be32(Bytes& out, uint32_t v)
{
    Be16(out, static_cast<uint16_t>(v >> 16));
    Be16(out, static_cast<uint16_t>(v & 0xFFFF));
}

inline uint32_t Rd32(const Bytes& b, size_t at)
{
    return (uint32_t(b.at(at)) << 24) | (uint32_t(b.at(at + 1)) << 16) | (uint32_t(b.at(at + 2)) << 8) | b.at(at + 3);
}

inline uint16_t Rd16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>((b.at(at) << 8) | b.at(at + 1));
}

inline Bytes U32(uint32_t v)
{
    Bytes b;
    Be32(b, v);
    return b;
}

// A host command packet in the known-length form.
inline Bytes HostPacket(uint16_t seq, uint16_t command, const Bytes& data = {}, uint8_t destination = 0x02)
{
    Bytes p = {0xA5, 0x5A};
    Be16(p, static_cast<uint16_t>(data.size() + 14));
    Be16(p, seq);
    Be16(p, 0x0000);
    p.push_back(0x01);
    p.push_back(destination);
    Be16(p, command);
    p.insert(p.end(), data.begin(), data.end());
    Be16(p, Crc(p.data(), p.size()));
    return p;
}

// The same command in the escaped form (the host never sends it, a device
// accepts it).
inline Bytes HostPacketEscaped(uint16_t seq, uint16_t command, const Bytes& data)
{
    Bytes p = {0xA5, 0x5A, 0x00, 0x00};
    Be16(p, seq);
    Be16(p, 0x0000);
    p.push_back(0x01);
    p.push_back(0x02);
    Be16(p, command);
    for (uint8_t b : data) {
        if (b == 0xEE || b == 0xEF) {
            p.push_back(0xEF);
        }
        p.push_back(b);
    }
    p.push_back(0xEE);
    Be16(p, Crc(p.data(), p.size()));
    return p;
}

struct Answer {
    uint16_t length = 0;
    uint16_t seq = 0;
    uint16_t flags = 0;
    uint8_t source = 0;
    uint8_t destination = 0;
    uint16_t command = 0;
    Bytes data;
    size_t junk = 0;       // bytes skipped before the frame
    bool escaped = false;
    size_t size = 0;       // frame bytes consumed after the junk
};

enum class Frame { kIncomplete, kInvalid, kOk };

// Parses the frame starting at `at` (which holds A5 5A).
inline Frame TryParse(const Bytes& bytes, size_t at, Answer& a)
{
    if (at + 14 > bytes.size()) {
        return Frame::kIncomplete;
    }
    const uint8_t* p = bytes.data() + at;
    size_t avail = bytes.size() - at;
    a = Answer{};
    a.length = static_cast<uint16_t>((p[2] << 8) | p[3]);
    a.seq = static_cast<uint16_t>((p[4] << 8) | p[5]);
    a.flags = static_cast<uint16_t>((p[6] << 8) | p[7]);
    a.source = p[8];
    a.destination = p[9];
    a.command = static_cast<uint16_t>((p[10] << 8) | p[11]);
    size_t crcAt = 0;
    if (a.length != 0) {
        if (a.length < 14) {
            return Frame::kInvalid;
        }
        if (a.length > avail) {
            return Frame::kIncomplete;
        }
        a.data.assign(p + 12, p + a.length - 2);
        crcAt = a.length - 2;
    } else {
        a.escaped = true;
        size_t i = 12;
        for (;;) {
            if (i >= avail) {
                return Frame::kIncomplete;
            }
            if (p[i] == 0xEE) {
                break;
            }
            if (p[i] == 0xEF) {
                if (i + 1 >= avail) {
                    return Frame::kIncomplete;
                }
                if (p[i + 1] != 0xEE && p[i + 1] != 0xEF) {
                    return Frame::kInvalid;
                }
                a.data.push_back(p[i + 1]);
                i += 2;
            } else {
                a.data.push_back(p[i++]);
            }
        }
        crcAt = i + 1;
        if (crcAt + 2 > avail) {
            return Frame::kIncomplete;
        }
    }
    uint16_t stored = static_cast<uint16_t>((p[crcAt] << 8) | p[crcAt + 1]);
    if (stored != Crc(p, crcAt)) {
        return Frame::kInvalid;
    }
    a.size = crcAt + 2;
    return Frame::kOk;
}

// Parses the first frame of a transmission; nullopt when none is complete
// and valid.
inline std::optional<Answer> ParseAnswer(const Bytes& bytes, size_t from = 0)
{
    size_t start = from;
    while (start + 1 < bytes.size() && !(bytes[start] == 0xA5 && bytes[start + 1] == 0x5A)) {
        ++start;
    }
    Answer a;
    if (start + 1 >= bytes.size() || TryParse(bytes, start, a) != Frame::kOk) {
        return std::nullopt;
    }
    a.junk = start - from;
    return a;
}

// Every frame of a byte stream, in order.
inline std::vector<Answer> ParseAll(const Bytes& bytes)
{
    std::vector<Answer> out;
    size_t at = 0;
    while (at < bytes.size()) {
        auto a = ParseAnswer(bytes, at);
        if (!a) {
            break;
        }
        at += a->junk + a->size;
        out.push_back(*a);
    }
    return out;
}

inline std::string Text(const Bytes& b, size_t from, size_t size)
{
    std::string s;
    for (size_t i = from; i < from + size && i < b.size() && b[i] != 0; ++i) {
        s += static_cast<char>(b[i]);
    }
    return s;
}

// Codes come from the shared table; the framing above is the tests' own.
using kvbp::DISCOVER;
using kvbp::SYNCHRONIZE;
using kvbp::PING;
using kvbp::HOST_MESSAGE;
using kvbp::READ_DEVICE_INFO;
using kvbp::PASS_THRU_OPEN;
using kvbp::PASS_THRU_CLOSE;
using kvbp::PASS_THRU_GET_LAST_ERROR;
using kvbp::ERROR_BAD_CRC;
using kvbp::ERROR_RECEIVE_TIMEOUT;
using kvbp::ERROR_RECEIVE_BUFFER_OVERFLOW;
using kvbp::ERROR_INVALID_COMMAND;
using kvbp::ERROR_INVALID_COMMAND_DATA;
using kvbp::ERROR_INVALID_DATA_IO;
using kvbp::ERROR_INVALID_SEQUENCE_NUMBER;
using kvbp::STATUS_STILL_WORKING_RESPONSE_PENDING;

inline const Bytes kPingData = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAA, 0xBB, 0xCC, 0xDD};

}  // namespace simtest
