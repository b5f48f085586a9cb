// A pseudo-terminal for a simulated serial peer: the peer owns the master
// side, the host opens the slave side through a symlink as it would a serial
// port.  A thread reads what the host writes and hands it on; Write sends to
// the host.  Used by the byte-protocol device endpoint and by the simulated
// serial adapters alike.
//
// RAII: the destructor stops the thread and removes the symlink (only if it
// still points at this pty).  The slave side is held open as well, so the
// master never reads EIO while no host has it open, and so the raw settings
// made here stay in force.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "sim/sim_posix.h"

namespace kvsim {

class SimPtyLink {
public:
    using InputFn = std::function<void(std::span<const uint8_t> bytes)>;

    SimPtyLink() = default;
    ~SimPtyLink();
    SimPtyLink(const SimPtyLink&) = delete;
    SimPtyLink& operator=(const SimPtyLink&) = delete;

    // Makes the pty and the symlink `link` to its slave side (a stale symlink
    // is replaced; anything else at that path is left alone and refused).
    bool Open(const std::string& link, std::string& error);
    // Starts the reading thread: input gets every chunk the host writes, on
    // that thread, in order.
    void Start(InputFn input);
    // Sends bytes to the host; false when not all went out.
    bool Write(std::span<const uint8_t> bytes);
    // Stops the reading thread; no input call follows.  Idempotent.
    void Stop();

    const std::string& Link() const { return m_Link; }
    const std::string& SlavePath() const { return m_SlavePath; }

private:
    void Run();
    bool MakeLink(std::string& error);
    void RemoveLink();

    std::string m_Link;
    std::string m_SlavePath;
    bool m_LinkMade = false;
    SimFd m_Master;
    SimFd m_Slave;
    SimWakePipe m_Wake;
    std::atomic<bool> m_Stopping{false};
    InputFn m_Input;
    std::thread m_Thread;
};

}  // namespace kvsim
