// The simulated KVTP8 module's frame parser and link side under arbitrary
// host bytes.  The input is a little program; each step's first byte picks
// what happens (top two bits) and an argument n (low six bits):
//   00 n   the next n + 1 bytes arrive from the host
//   01 n   time passes, n * 8 ms (a partial frame may expire)
//   10 n   a well-formed frame arrives: sequence and command from the next
//          two bytes, n payload bytes after them (reaches the boot loader's
//          deeper states, which raw bytes seldom would)
//   11 n   one of the module's faults is armed (never the damaging one)
// Every frame the module sends must be well formed: start byte, a length of
// 5 to 255 that is what was sent, and a correct CRC.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/peripherals/sim_kvtp8_module.h"

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

void CheckFrame(std::span<const uint8_t> frame)
{
    Check(frame.size() >= kKvtp8FrameOverhead && frame.size() <= kKvtp8MaxFrameLength);
    Check(frame[0] == kKvtp8StartByte && frame[1] == frame.size());
    Check(Kvtp8Crc8(frame.data(), frame.size() - 1) == frame.back());
}

constexpr kvsim::SimFault kArmable[] = {kvsim::SimFault::kKvtp8Drop, kvsim::SimFault::kKvtp8ErrorRetry,
                                        kvsim::SimFault::kKvtp8ErrorFinal, kvsim::SimFault::kKvtp8ErrorNoSeq};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvsim::SimDeviceConfig config;
    kvsim::SimKvtp8Module module(config, [](std::span<const uint8_t> frame, uint64_t) { CheckFrame(frame); });
    uint64_t nowNs = 1'000'000'000;
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const uint8_t step = next();
        const size_t n = step & 0x3F;
        switch (step >> 6) {
        case 0:
            for (size_t i = 0; i <= n && at < size; ++i) {
                module.Receive(next(), nowNs);
                nowNs += 1000;
            }
            break;
        case 1:
            nowNs += n * 8'000'000ull;
            module.Tick(nowNs);
            break;
        case 2: {
            std::vector<uint8_t> frame = {kKvtp8StartByte, static_cast<uint8_t>(n + kKvtp8FrameOverhead), next(), next()};
            for (size_t i = 0; i < n; ++i) frame.push_back(next());
            frame.push_back(Kvtp8Crc8(frame.data(), frame.size()));
            for (uint8_t b : frame) module.Receive(b, nowNs);
            break;
        }
        default:
            module.ArmFault(kArmable[n % std::size(kArmable)]);
            break;
        }
    }
    Check(module.Image().size() <= (1u << 20));
    return 0;
}
