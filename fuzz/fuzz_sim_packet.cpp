// Arbitrary bytes from a "host" into the simulated device: the framing
// (junk, lengths, escapes, checksums) and the command handlers behind it.
// The first input byte picks how the rest is cut into pieces and whether the
// receive time-out fires between them; the answers are parsed back.
#include <cstdint>
#include <algorithm>
#include <vector>

#include "sim/sim_device_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    size_t piece = 1 + (data[0] & 0x3F) * 7;
    bool stale = (data[0] & 0x40) != 0;
    bool checkAnswers = (data[0] & 0x80) != 0;
    // Exactly the input's size, so a one-byte over-read trips the sanitizer.
    std::vector<uint8_t> copy(data + 1, data + size);

    kvsim::SimDeviceCore core{kvsim::SimDeviceConfig{}};
    kvsim::SimPacketReceiver answers;
    uint64_t now = 1;
    for (size_t at = 0; at < copy.size(); at += piece) {
        size_t n = std::min(piece, copy.size() - at);
        core.Feed(std::span<const uint8_t>(copy.data() + at, n), now);
        now += stale ? kvsim::SimDeviceCore::kReceiveTimeoutMs : 1;
        core.Tick(now);
        kvsim::SimOutput out;
        while (core.TakeDue(now + 10000, out)) {
            if (checkAnswers) {
                answers.Append(out.bytes);
            }
        }
    }
    kvsim::SimPacketReceiver::Event e;
    while (answers.Next(e)) {
        // Everything the device sends is well formed.
        if (e.kind != kvsim::SimPacketReceiver::EventKind::kPacket) {
            __builtin_trap();
        }
    }
    return 0;
}
