// Persisted state of a simulated device (`kvsim --state FILE`): named values
// that survive a restart of the simulator, such as what a later reflash or
// on-device database writes.  Text file, one "key=value" line each, values
// escaped so any bytes survive.  Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kvsim {

class SimStateStore {
public:
    // Reads path if it exists; a missing file is an empty state.
    bool Load(const std::string& path, std::string& error);
    // Writes to a new file next to path and renames it over path.
    bool Save(std::string& error) const;
    std::optional<std::string> Get(const std::string& key) const;
    void Set(const std::string& key, std::string value);
    const std::string& Path() const { return m_Path; }

private:
    mutable std::mutex m_Mutex;
    std::string m_Path;
    std::map<std::string, std::string> m_Values;
};

}  // namespace kvsim
