// The simulated KV302 adapter's text commands under arbitrary bytes, fed in
// pieces (byte 0 seeds their sizes) with time passing between them.  Every
// reply must end with the prompt and stay short: a command line is bounded,
// and so is what one reply can carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/peripherals/sim_serial_adapter.h"

namespace {

// Echo of the longest accepted line, the reply (32 bytes as hexadecimal
// pairs with blanks, or an identification) and the line ends and prompt.
constexpr size_t kMaxReply = kvsim::SimSerialAdapter::kMaxCommandLength + 1 + 1 + 96 + 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    kvsim::SimSerialAdapter adapter(*kvsim::FindSimAdapterModel("kv302-bt"), {}, [](std::span<const uint8_t> reply) {
        if (reply.empty() || reply.back() != '>' || reply.size() > kMaxReply) std::abort();
    });
    uint8_t seed = data[0];
    uint64_t nowNs = 1'000'000'000;
    for (size_t at = 1; at < size;) {
        seed = static_cast<uint8_t>(seed * 37 + 11);
        const size_t n = std::min<size_t>(size - at, 1 + seed % 40);
        adapter.Feed(std::span<const uint8_t>(data + at, n), nowNs);
        at += n;
        nowNs += (seed % 8) * 250'000ull;
    }
    return 0;
}
