// Persisted state of a simulated device (`kvsim --state FILE`): named values
// that survive a restart of the simulator, such as what a later reflash or
// on-device database writes.  Text file, one "key=value" line each, values
// escaped so any bytes survive.  Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvsim {

class SimStateStore {
public:
    // Reads path if it exists; a missing file is an empty state.
    bool Load(const std::string& path, std::string& error);
    // Writes to a new file next to path and renames it over path, after the
    // save hooks have brought their values up to date.
    bool Save(std::string& error);
    // Parts of the device that keep their state in memory (the database
    // store) register a hook that Sets their values; it runs at the start of
    // every Save, outside the lock.
    void AddSaveHook(std::function<void(SimStateStore&)> hook);
    std::optional<std::string> Get(const std::string& key) const;
    void Set(const std::string& key, std::string value);
    // Set, then Save at once when the state has a file, so a simulator that
    // is killed keeps the value.  False with the reason when the save failed.
    bool SetAndSave(const std::string& key, std::string value, std::string& error);
    const std::string& Path() const { return m_Path; }

private:
    mutable std::mutex m_Mutex;
    std::string m_Path;
    std::map<std::string, std::string> m_Values;
    std::vector<std::function<void(SimStateStore&)>> m_SaveHooks;
};

}  // namespace kvsim
