// The device's user data store: items of up to 1024 bytes known by a 32-bit
// identifier, kept in blocks of a small flash area.  The items live in the
// simulator's persisted state (`kvsim --state`), so they survive a restart
// and every connection of one simulator sees the same store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_state.h"

namespace kvsim {

class SimUserDataStore {
public:
    static constexpr uint32_t kBlockSize = 64;
    static constexpr uint32_t kTotalBlocks = 512;
    static constexpr uint32_t kReservedBlocks = 8;  // the store's own directory
    // Each item's identifier and size sit in its first block.
    static constexpr uint32_t kItemHeaderBytes = 8;

    struct Info {
        uint32_t total = 0, free = 0, used = 0, reserved = 0, bad = 0, items = 0;
    };
    enum class WriteResult { kOk, kTooLarge, kFull };

    // state may be null (nothing persists).  log receives save failures.
    SimUserDataStore(std::shared_ptr<SimStateStore> state, std::function<void(const std::string&)> log);

    Info GetInfo() const;
    std::optional<std::vector<uint8_t>> Read(uint32_t id) const;
    WriteResult Write(uint32_t id, std::vector<uint8_t> data);
    bool Erase(uint32_t id);
    void Format();

    static uint32_t BlocksFor(size_t size);

private:
    using Items = std::map<uint32_t, std::vector<uint8_t>>;
    // The state is read on every call rather than cached: other devices of
    // the same simulator may have changed it.
    Items Load() const;
    void Store(const Items& items);
    static uint32_t UsedBlocks(const Items& items);

    std::shared_ptr<SimStateStore> m_State;
    std::function<void(const std::string&)> m_Log;
    Items m_Memory;  // without a state store
};

}  // namespace kvsim
