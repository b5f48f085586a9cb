// The simulated KV301's side of the serial line under arbitrary bytes: byte 0
// picks the mode it starts in (its firmware's text commands, or the boot
// loader's frames) and seeds the sizes of the pieces fed and the time
// passing between them.  Besides the sanitizers the harness checks that the
// frame receiver never holds more than its limit and that what the device
// sends stays bounded: each request gets at most one short reply.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/legacy/sim_legacy_adapter.h"

namespace {

// Per received byte, at most this much goes back (a text command's echo and
// reply, or a reply frame, escapes included).
constexpr size_t kMaxOutPerByte = 80;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);

    kvsim::SimLegacyFrameReceiver receiver;
    for (uint8_t b : bytes)
        if (receiver.Take(b) && receiver.Request().data.size() > kvsim::kSimLegacyMaxBody) std::abort();

    kvsim::SimLegacyOptions options;
    options.startInBootLoader = (data[0] & 1) != 0;
    options.restartMs = 1;
    size_t out = 0;
    kvsim::SimLegacyAdapter adapter(*kvsim::FindSimLegacyModel("kv301"), options,
                                    [&out](std::span<const uint8_t> b) { out += b.size(); });
    uint8_t seed = data[0];
    uint64_t nowNs = 1'000'000'000;
    for (size_t at = 0; at < bytes.size();) {
        seed = static_cast<uint8_t>(seed * 37 + 11);
        const size_t n = std::min<size_t>(bytes.size() - at, 1 + seed % 40);
        adapter.Feed(std::span<const uint8_t>(bytes.data() + at, n), nowNs);
        at += n;
        nowNs += (seed % 8) * 500'000ull;
        adapter.Advance(nowNs);
    }
    // Everything still on the line arrives.
    for (uint64_t next; (next = adapter.Advance(nowNs)) != 0;) nowNs = next;
    if (out > (bytes.size() + 1) * kMaxOutPerByte) std::abort();
    return 0;
}
