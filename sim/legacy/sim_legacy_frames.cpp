/*
 * Finds request frames in the host's byte stream and builds reply frames. Take runs a small state
 * machine: two sync bytes in a row open a frame, body bytes are collected with their escapes
 * removed, and the end byte hands the body to Judge. Judge fills Request() with the command, the
 * data and whether the length field and CRC agree. Reset sends the receiver back to hunting for a
 * sync pair. BuildSimLegacyFrame lays out the same body (command, big-endian length, data,
 * big-endian CRC) and adds the escapes that Take strips.
 */
#include "sim/legacy/sim_legacy_frames.h"

#include "wire/crc16.h"
#include "wire/legacy_boot_loader_constants.h"

namespace kvsim {

using namespace kvlegacy;

void SimLegacyFrameReceiver::Reset()
{
    m_State = State::kHunt;
    m_Escaped = false;
    m_Overlong = false;
    m_LastWasSync = false;
    m_Body.clear();
}

bool SimLegacyFrameReceiver::Take(uint8_t byte)
{
    switch (m_State) {
    case State::kHunt:
        if (byte == kSync) {
            m_State = State::kSyncSeen;
        }
        return false;
    case State::kSyncSeen:
        // A lone sync followed by any other byte does not open a frame, so that second byte is
        // dropped and hunting starts again.
        m_State = byte == kSync ? State::kBody : State::kHunt;
        m_Body.clear();
        m_Escaped = false;
        m_Overlong = false;
        m_LastWasSync = false;
        return false;
    case State::kBody:
        break;
    }
    if (m_Escaped) {
        m_Escaped = false;
    } else if (byte == kEscape) {
        m_Escaped = true;
        m_LastWasSync = false;
        return false;
    } else if (byte == kEnd) {
        m_State = State::kHunt;
        if (m_Overlong) {
            return false;
        }
        // A frame that ran past kSimLegacyMaxBody ends quietly here: Take returns false, so the
        // caller never sees a request for it.
        Judge();
        return true;
    } else if (byte == kSync) {
        // An unescaped sync byte cannot be body: a pair of them begins a new frame.
        if (m_LastWasSync) {
            m_Body.clear();
            m_Overlong = false;
            m_LastWasSync = false;
            return false;
        }
        m_LastWasSync = true;
    } else {
        m_LastWasSync = false;
    }
    if (m_Body.size() >= kSimLegacyMaxBody) {
        m_Overlong = true;
    } else {
        m_Body.push_back(byte);
    }
    return false;
}

void SimLegacyFrameReceiver::Judge()
{
    m_Request = {};
    if (m_Body.empty()) {
        return;
    }
    m_Request.command = m_Body[0];
    // A body too short for header and CRC still reports its first byte as the command, so the
    // caller can tell which request was refused.
    if (m_Body.size() < kBodyHeaderSize + kCrcSize) {
        return;
    }
    const size_t length = (size_t{m_Body[1]} << 8) | m_Body[2];
    // With the builder's 3-byte header and 2-byte CRC, a 10-byte body must carry length 5.
    if (length != m_Body.size() - kBodyHeaderSize - kCrcSize) {
        return;
    }
    // The CRC runs over the whole body, its two trailing CRC bytes included, and the frame counts
    // as sound only when that result is zero.
    if (CalculateCrc16(m_Body.data(), m_Body.size()) != 0) {
        return;
    }
    m_Request.data.assign(m_Body.begin() + kBodyHeaderSize, m_Body.end() - kCrcSize);
    m_Request.intact = true;
}

std::vector<uint8_t> BuildSimLegacyFrame(uint8_t command, const uint8_t* data, size_t length)
{
    std::vector<uint8_t> body = {command, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    body.insert(body.end(), data, data + length);
    const uint16_t crc = CalculateCrc16(body.data(), body.size());
    body.push_back(static_cast<uint8_t>(crc >> 8));
    body.push_back(static_cast<uint8_t>(crc));
    std::vector<uint8_t> frame = {kSync, kSync};
    for (uint8_t b : body) {
        if (NeedsEscape(b)) {
            frame.push_back(kEscape);
        }
        frame.push_back(b);
    }
    frame.push_back(kEnd);
    return frame;
}

}  // namespace kvsim
