// A simulated device with a byte interface, ready to attach to any transport
// (TCP, UDP, a pseudo-terminal, the simulated USB bus, an in-process wire).
//
// Contract:
//   - Feed(bytes): the bytes the host sent, in order, in pieces of any size
//     (a USB transport feeds the payload of each report, not the report).
//     Callable from any thread; calls are serialised.
//   - output(bytes): called with each transmission of the device, in order:
//     one packet, possibly with junk bytes in front, or a fault's duplicate.
//     A datagram transport sends each call as one datagram; a stream
//     transport just writes it; a report transport cuts it into reports.
//   - disconnect(): the device asks the transport to drop the link (the
//     close-after fault).  No output follows.
//   - restart(): the device restarts (boot loaders, the reset-after fault).
//     A transport whose link a real restart would break drops it (TCP closes
//     the connection, USB unplugs until the firmware store says the device is
//     back); the others need none, as the device stays silent meanwhile.
//     Output may follow on the same link once the device is back.
//   The callbacks run one at a time, in order, without the device's lock
//   held: output due at once on the thread calling Feed (before Feed
//   returns), delayed and unsolicited output on the device's own thread;
//   disconnect and restart always on the device's own thread, so a transport
//   may wait in them for its Feed calls to end.
//   They must not destroy the SimDevice; they may call Feed (what that
//   produces is delivered after the current callback returns).
//   - Destruction (or Stop) waits for the device's thread and guarantees no
//     callback from it afterwards; Feed must not run concurrently with
//     destruction (stop feeding first).
//   - Timing (delays, response-pending answers, the receive time-out) runs
//     on the steady clock.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

#include "sim/sim_device_core.h"

namespace kvsim {

// Milliseconds of the steady clock, the time base of every SimDevice.
uint64_t SimNowMs();

class SimDevice {
public:
    using OutputFn = std::function<void(std::span<const uint8_t> bytes)>;
    using DisconnectFn = std::function<void()>;
    using RestartFn = std::function<void()>;

    SimDevice(SimDeviceConfig config, OutputFn output, DisconnectFn disconnect = {}, RestartFn restart = {});
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    void Feed(std::span<const uint8_t> bytes);
    void SendHostMessage(std::string_view text);
    // Runs f on the core under the device's lock (arm faults, force errors,
    // read statistics), then wakes the device's thread.
    template <class F>
    auto WithCore(F&& f)
    {
        std::unique_lock lock(m_Mutex);
        struct Wake {
            std::condition_variable& cv;
            ~Wake() { cv.notify_all(); }
        } wake{m_Wake};
        return f(m_Core);
    }
    void Stop();

private:
    void Run();
    // Hands the outputs due at `now` to the callbacks, with the lock released
    // around each call.  Only one thread delivers at a time.
    bool DeliverDue(std::unique_lock<std::mutex>& lock, uint64_t now, bool onDeviceThread);

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    SimDeviceCore m_Core;
    OutputFn m_Output;
    DisconnectFn m_Disconnect;
    RestartFn m_Restart;
    bool m_Stopping = false;
    bool m_Disconnected = false;
    bool m_Delivering = false;
    std::thread m_Thread;
};

}  // namespace kvsim
