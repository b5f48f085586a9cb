// Arbitrary bytes from a "host" into the simulated device: the framing
// (junk, lengths, escapes, checksums) and the command handlers behind it.
//
// First input byte: bits 0-4 pick how the stream is cut into pieces, bit 5
// lets the receive time-out fire between pieces, bit 6 parses the device's
// answers back (they must all be well formed), bit 7 selects the structured
// mode, where the rest is read as records (sequence u16, command u16, data
// length u8, data) turned into packets with good checksums, so the fuzzer
// reaches the command handlers instead of stopping at the CRC.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/sim_device_core.h"

namespace {

std::vector<uint8_t> BuildPackets(const uint8_t* p, size_t n)
{
    std::vector<uint8_t> stream;
    size_t at = 0;
    while (at + 5 <= n) {
        kvsim::SimPacket packet;
        packet.sequence = kvsim::GetU16(p + at);
        packet.command = kvsim::GetU16(p + at + 2);
        size_t length = std::min<size_t>(p[at + 4], n - at - 5);
        packet.source = kvsim::kHostAddress;
        packet.destination = kvsim::kDeviceAddress;
        packet.data.assign(p + at + 5, p + at + 5 + length);
        at += 5 + length;
        std::vector<uint8_t> bytes = kvsim::EncodePacket(packet, false);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    size_t piece = 1 + (data[0] & 0x1F) * 13;
    bool stale = (data[0] & 0x20) != 0;
    bool checkAnswers = (data[0] & 0x40) != 0;
    bool structured = (data[0] & 0x80) != 0;
    // A copy of exactly the input's size, so a one-byte over-read trips the
    // sanitizer.
    std::vector<uint8_t> copy(data + 1, data + size);
    if (structured) {
        copy = BuildPackets(copy.data(), copy.size());
    }

    kvsim::SimDeviceCore core{kvsim::SimDeviceConfig{}};
    kvsim::SimPacketReceiver answers;
    uint64_t now = 1;
    for (size_t at = 0; at < copy.size(); at += piece) {
        size_t n = std::min(piece, copy.size() - at);
        core.Feed(std::span<const uint8_t>(copy.data() + at, n), now);
        now += stale ? kvsim::SimDeviceCore::kReceiveTimeoutMs : 1;
        core.Tick(now);
        kvsim::SimOutput out;
        while (core.TakeDue(now + 100000, out)) {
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
