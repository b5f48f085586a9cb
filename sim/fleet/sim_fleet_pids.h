// The fleet logger's PID list: the definitions the host added, each as it
// arrived (fourteen words, then its text), known by the key in its second
// word.  The list lives in the simulator's persisted state (`kvsim --state`),
// so it survives a restart and every connection of one simulator sees it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_state.h"
#include "wire/vendor_ioctl_constants.h"

namespace kvsim {

struct SimFleetPid {
    // StructRevision, then the thirteen words of the definition.
    std::array<uint32_t, 1 + kvvendor::kFleetPidDefinitionWords> words{};
    std::string text;

    uint32_t Key() const { return words[1 + kvvendor::kFleetPidKeyWord]; }
    uint32_t ProtocolId() const { return words[1 + kvvendor::kFleetPidProtocolIdWord]; }
};

class SimFleetPidStore {
public:
    // What the logger's memory holds.
    static constexpr size_t kMaxPids = 128;
    static constexpr size_t kMaxTextBytes = 256;  // without the zero

    enum class AddResult { kOk, kNotUnique, kFull };

    // state may be null (nothing persists).  log receives save failures.
    SimFleetPidStore(std::shared_ptr<SimStateStore> state, std::function<void(const std::string&)> log);

    std::vector<SimFleetPid> List() const;
    AddResult Add(SimFleetPid pid);
    bool Remove(uint32_t key);
    void Clear();

private:
    // Read from the state on every call: another device of the same
    // simulator may have changed it.
    std::vector<SimFleetPid> Load() const;
    void Store(const std::vector<SimFleetPid>& pids);

    std::shared_ptr<SimStateStore> m_State;
    std::function<void(const std::string&)> m_Log;
    std::vector<SimFleetPid> m_Memory;  // without a state store
};

}  // namespace kvsim
