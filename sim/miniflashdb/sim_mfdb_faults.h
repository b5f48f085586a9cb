// The simulated database store's faults (the mfdb-* keys of `kvsim --faults`).
#pragma once

#include <cstdint>
#include <string_view>

namespace kvsim {

struct SimMiniFlashDBFaults {
    // What the enumeration answers instead of the truth.
    enum class BadEnumeration : uint8_t {
        kNone,
        kShort,    // counts one entry more than the walk then yields
        kNoCount,  // the answer ends after the status code
        kEndless,  // counts 0xFFFFFFFF and the walk never ends
    };

    static constexpr uint32_t kDefaultCapacity = 256 * 1024;
    // Room for one empty record at least; at most what the state file can
    // hold for every database.
    static constexpr uint32_t kMinCapacity = 16;
    static constexpr uint32_t kMaxCapacity = 1024 * 1024;
    static constexpr uint32_t kMaxWorkMs = 600000;

    uint32_t tornWrite = 0;  // the N-th entry write from start-up is torn (0: none)
    uint32_t capacity = kDefaultCapacity;  // bytes of each database's log
    BadEnumeration badEnumeration = BadEnumeration::kNone;
    uint32_t workMs = 0;  // Format and Vacuum take this long
};

// Applies one KEY=VALUE item of a fault spec.  False when KEY is not one of
// these faults; otherwise true with *valid telling whether VALUE was good.
bool ApplySimMiniFlashDBFault(std::string_view key, std::string_view value, SimMiniFlashDBFaults& faults,
                              bool* valid);

}  // namespace kvsim
