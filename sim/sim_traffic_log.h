// The simulator's traffic log (`kvsim --log FILE`): one time-stamped line per
// event, shared by every device of a server, safe to call from any thread.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "sim/sim_device_core.h"

namespace kvsim {

class SimTrafficLog {
public:
    // Opens (appends to) path; "-" means standard error.  Null on failure.
    static std::shared_ptr<SimTrafficLog> Open(const std::string& path, std::string& error);
    ~SimTrafficLog();
    void Write(const std::string& line);
    // A log function for SimDeviceConfig::log, prefixing each line with tag.
    static SimLogFn Sink(std::shared_ptr<SimTrafficLog> log, std::string tag);

private:
    SimTrafficLog() = default;
    std::mutex m_Mutex;
    FILE* m_File = nullptr;
    bool m_Owned = false;
};

}  // namespace kvsim
