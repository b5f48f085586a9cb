// The device's side of the serial boot loader's frames: the receiver that
// finds frames in the byte stream and checks them, and the frame builder for
// replies.  Written from the frame layout, not from the host's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvsim {

// Request bodies longer than this are thrown away unread: no request of the
// protocol comes near it (a chunk's body is 71 bytes).
inline constexpr size_t kSimLegacyMaxBody = 128;

struct SimLegacyRequest {
    uint8_t command = 0;
    std::vector<uint8_t> data;  // the length field agreed with it
    bool intact = false;        // false: the CRC or the length field was wrong
};

class SimLegacyFrameReceiver {
public:
    // Takes one byte; true when it ended a frame, which is then in Request().
    // Bytes outside a frame (a text command, noise) are skipped; a sync pair
    // inside a frame starts it afresh.
    bool Take(uint8_t byte);
    const SimLegacyRequest& Request() const { return m_Request; }
    // Drops a frame being received (the device restarted).
    void Reset();

private:
    void Judge();

    enum class State { kHunt, kSyncSeen, kBody } m_State = State::kHunt;
    bool m_Escaped = false;
    bool m_Overlong = false;
    bool m_LastWasSync = false;
    std::vector<uint8_t> m_Body;
    SimLegacyRequest m_Request;
};

// A whole reply frame: sync, escaped body with its CRC, end byte.
std::vector<uint8_t> BuildSimLegacyFrame(uint8_t command, const uint8_t* data, size_t length);

}  // namespace kvsim
