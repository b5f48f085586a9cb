// What a simulated device's database store holds when it is first made:
// model data (sim_model.h), so a model can start as a configured module.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kvsim {

struct SimMiniFlashDBEntryPreset {
    uint32_t id = 0;
    uint8_t flags = 0;
    uint16_t checksum = 0;
    std::vector<uint8_t> data;  // at most 65 506 bytes
};

// One database, formatted (with the signature, if any) and then written
// entry by entry in this order.
struct SimMiniFlashDBPreset {
    uint32_t databaseId = 0;
    std::optional<uint32_t> signature;
    std::vector<SimMiniFlashDBEntryPreset> entries;
};

}  // namespace kvsim
