// The KVTP8 module of the KV301/KV302 adapters, as the host's peer on the
// link: it answers requests (an answer carries the request's sequence number
// with bit 7 set and its command), repeats its last answer when a request
// comes again, answers link-control queries, reports damaged and incomplete
// frames, sends HOST_TEXT_MESSAGE frames and runs its boot loader: enter and
// exit the boot loader, begin a reflash, take the image chunk by chunk and
// keep it when the reflash ends (in the state store under kStateKey, so
// `kvsim --state` keeps it across runs).
//
// It is driven by its owner: bytes arrive with their arrival time, frames go
// out through the transmit callback stamped with the time they leave.  No
// threads, no clock; not thread-safe.  Faults (SimFault::kKvtp8*) come from
// the device's fault settings, drawn from the module's own generator.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/peripherals/sim_kvtp8_receiver.h"
#include "sim/sim_device_core.h"

namespace kvsim {

struct SimKvtp8ModuleStats {
    uint64_t framesReceived = 0;   // good CRC
    uint64_t badFrames = 0;        // wrong CRC or abandoned incomplete
    uint64_t requestsDone = 0;     // application requests carried out
    uint64_t repeatsAnswered = 0;  // a repeated request got the last answer again
    uint64_t framesSent = 0;
    uint64_t hostReportsReceived = 0;  // LINK_ERROR reports from the host
    std::array<uint64_t, static_cast<size_t>(SimFault::kCount)> faults{};
};

class SimKvtp8Module {
public:
    using TransmitFn = std::function<void(std::span<const uint8_t> frame, uint64_t atNs)>;

    static constexpr const char* kStateKey = "kvtp8_image";
    // What the module reports for link parameters 3 and 4.
    static constexpr uint32_t kRingCapacity = 512;
    // Error codes of its own (the host ends a request on them).
    static constexpr uint16_t kErrorWrongState = 7;     // boot-loader command out of order
    static constexpr uint16_t kErrorUnknownCommand = 8;
    static constexpr uint16_t kErrorBusy = 9;           // retryable (the fault's code)
    static constexpr uint8_t kTextMessageType = 1;

    SimKvtp8Module(const SimDeviceConfig& config, TransmitFn transmit);

    // One byte from the host's side, arrived at atNs.
    void Receive(uint8_t byte, uint64_t atNs);
    // Abandons a partial frame gone stale by nowNs.
    void Tick(uint64_t nowNs);

    // Unsolicited text to the host (sequence number 0).
    void SendText(const std::string& text, uint64_t atNs);
    // The next `count` chances of `fault` happen for sure.
    void ArmFault(SimFault fault, uint32_t count = 1);
    SimFaultConfig& Faults() { return m_Faults; }

    bool InBootLoader() const { return m_InBootLoader; }
    uint8_t BootLoaderMode() const { return m_Mode; }
    bool Reflashing() const { return m_Reflashing; }
    // The image kept by the last completed reflash.
    const std::vector<uint8_t>& Image() const { return m_Image; }
    uint32_t ReflashesCompleted() const { return m_Reflashes; }
    const SimKvtp8ModuleStats& Stats() const { return m_Stats; }

private:
    struct SentFrame {
        uint8_t sequence = 0;
        uint8_t command = 0;
        std::vector<uint8_t> payload;
    };

    void Handle(const SimKvtp8FrameReceiver::Event& event, uint64_t atNs);
    void HandleRequest(const SimKvtp8Frame& frame, uint64_t atNs);
    void HandleQuery(const SimKvtp8Frame& frame, uint64_t atNs);
    void Answer(const SimKvtp8Frame& request, std::vector<uint8_t> payload, uint64_t atNs);
    void Report(uint8_t sequence, uint16_t code, std::vector<uint8_t> detail, uint64_t atNs);
    // The fault stage every frame passes on its way out.
    void Send(const SentFrame& frame, bool isAnswer, uint64_t atNs);
    bool Roll(SimFault fault);
    void Log(const std::string& line) const;

    TransmitFn m_Transmit;
    SimFaultConfig m_Faults;
    SimRandom m_Random;
    std::array<uint32_t, static_cast<size_t>(SimFault::kCount)> m_Armed{};
    std::shared_ptr<SimStateStore> m_State;
    SimLogFn m_Log;
    SimKvtp8FrameReceiver m_Receiver;
    std::optional<SentFrame> m_LastAnswer;
    bool m_InBootLoader = false;
    uint8_t m_Mode = 0;
    bool m_Reflashing = false;
    std::vector<uint8_t> m_Staging;  // the image of the reflash in progress
    std::vector<uint8_t> m_Image;
    uint32_t m_Reflashes = 0;
    SimKvtp8ModuleStats m_Stats;
};

}  // namespace kvsim
