// The KV30x serial adapters: the KVTP8 module behind a serial port that
// speaks text commands.  A command is 8-bit text ended by "\r"; the adapter
// answers with the echo of the command, "\n", the reply, "\r\n" and the
// prompt ">".  Commands of the KV302 model:
//   "KVI"               identification (the reply names the model)
//   "KVPIORX[p:1]"      the bytes the module sent, as hexadecimal pairs with
//                       blanks between them (at most 32), or "BUFFER EMPTY"
//   "KVPIOTX[p:1]HH.."  up to 8 bytes for the module, as hexadecimal pairs
//   "KVPIOCFG[p:1]10=1" suspend the Bluetooth task ("10=0" resumes it)
// Anything else, or a line too long, answers "ERROR".
//
// Adding a command is one AddCommand call (in InstallStandardCommands for
// every model, or after construction for one); adding a model is one entry in
// SimAdapterModels.  Thread-safe: Feed and WithLock serialise on one mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/peripherals/sim_module_line.h"

namespace kvsim {

struct SimAdapterModel {
    std::string name;         // `kvsim --model NAME`, lower case
    std::string identity;     // the reply to "KVI"
    std::string description;  // for --list-models
};

const std::vector<SimAdapterModel>& SimAdapterModels();
// Case-insensitive; null when unknown.
const SimAdapterModel* FindSimAdapterModel(const std::string& name);

class SimSerialAdapter {
public:
    using OutputFn = std::function<void(std::span<const uint8_t> bytes)>;
    // A command's handler: given the text after the command's name, returns
    // the reply that goes between the echo and the prompt.
    using CommandFn = std::function<std::string(SimSerialAdapter& adapter, std::string_view argument, uint64_t nowNs)>;

    // A line this long without its "\r" is thrown away (and answered "ERROR").
    static constexpr size_t kMaxCommandLength = 128;

    SimSerialAdapter(const SimAdapterModel& model, const SimDeviceConfig& config, OutputFn output);
    SimSerialAdapter(const SimSerialAdapter&) = delete;
    SimSerialAdapter& operator=(const SimSerialAdapter&) = delete;

    // Bytes from the host, in pieces of any size, received at nowNs (the
    // steady clock in nanoseconds for a live adapter).
    void Feed(std::span<const uint8_t> bytes, uint64_t nowNs);
    // The longest registered name that starts a line selects its handler.
    void AddCommand(std::string name, CommandFn handler);

    // Runs f(adapter) under the adapter's lock (tests, statistics).
    template <class F>
    auto WithLock(F&& f)
    {
        std::lock_guard lock(m_Mutex);
        return f(*this);
    }

    // For handlers and for tests under WithLock.
    const SimAdapterModel& Model() const { return m_Model; }
    SimModuleLine& Line() { return m_Line; }
    SimKvtp8Module& Module() { return m_Line.Module(); }
    bool BtTaskSuspended() const { return m_BtTaskSuspended; }
    void SetBtTaskSuspended(bool suspended) { m_BtTaskSuspended = suspended; }
    uint64_t CommandsHandled() const { return m_Commands; }

private:
    void InstallStandardCommands();
    void Dispatch(const std::string& line, uint64_t nowNs);
    void Reply(const std::string& echo, const std::string& body);

    std::mutex m_Mutex;
    SimAdapterModel m_Model;
    OutputFn m_Output;
    SimLogFn m_Log;
    SimModuleLine m_Line;
    std::map<std::string, CommandFn> m_Handlers;
    std::string m_Pending;   // the line being received
    bool m_Overlong = false;  // the line being received is thrown away
    bool m_BtTaskSuspended = false;
    uint64_t m_Commands = 0;
};

// A KV30x adapter on a pseudo-terminal, for tests and kvsim: Start makes the
// pty and its symlink and serves the adapter until destroyed.
class SimAdapterOnPty {
public:
    static std::unique_ptr<SimAdapterOnPty> Start(const std::string& link, const SimAdapterModel& model,
                                                  const SimDeviceConfig& config, std::string& error);
    ~SimAdapterOnPty();
    SimSerialAdapter& Adapter() { return *m_Adapter; }
    const std::string& Link() const;
    const std::string& SlavePath() const;

private:
    SimAdapterOnPty();
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
    std::unique_ptr<SimSerialAdapter> m_Adapter;
};

}  // namespace kvsim
