// ISO 15765-2 framing shared by the simulated ECUs and the simulated
// device's ISO 15765 channels: building and reading single, first,
// consecutive and flow-control frames, and the two transfer state machines.
// Timing (STmin, time-outs) belongs to the owners, which run on SimScheduler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kvsim::isotp {

enum class FrameType : uint8_t { kSingle = 0, kFirst = 1, kConsecutive = 2, kFlowControl = 3 };
enum class FlowStatus : uint8_t { kContinue = 0, kWait = 1, kOverflow = 2 };

// Largest payload a first frame can announce (12-bit length).
inline constexpr size_t kMaxPayload = 4095;
// How long a sender waits for a flow control, a receiver for the next
// consecutive frame (N_Bs, N_Cr).
inline constexpr uint64_t kFlowControlTimeoutUs = 1000000;
inline constexpr uint64_t kConsecutiveTimeoutUs = 1000000;

struct FrameOptions {
    bool pad = false;          // fill every frame to 8 bytes
    uint8_t padByte = 0x00;
    std::optional<uint8_t> extendedAddress;  // first byte of every frame
};

// The frame data (the CAN identifier is the owner's).
std::vector<uint8_t> SingleFrame(std::span<const uint8_t> payload, const FrameOptions& o);
std::vector<uint8_t> FlowControlFrame(FlowStatus status, uint8_t blockSize, uint8_t stMin, const FrameOptions& o);
// Payload bytes a single frame can carry.
size_t SingleFrameCapacity(const FrameOptions& o);

// STmin byte to microseconds: 0..0x7F ms, 0xF1..0xF9 100..900 us, any
// reserved value as the longest, 127 ms.
uint64_t StMinUs(uint8_t stMin);

struct Pci {
    FrameType type = FrameType::kSingle;
    size_t length = 0;         // single / first frame
    uint8_t sequence = 0;      // consecutive frame
    FlowStatus status = FlowStatus::kContinue;
    uint8_t blockSize = 0;
    uint8_t stMin = 0;
    size_t dataOffset = 0;     // where the payload starts in the frame
};
// Reads the protocol control information; nullopt for a frame that is not
// valid ISO 15765 (empty, bad length, unknown type).
std::optional<Pci> ReadPci(std::span<const uint8_t> frame, const FrameOptions& o);

// Sends one payload: the first frame, then consecutive frames as flow
// control allows.
class Sender {
public:
    Sender(std::vector<uint8_t> payload, FrameOptions options);
    bool IsSingle() const;
    // The single or first frame.
    std::vector<uint8_t> FirstFrame();
    bool Done() const { return m_Offset >= m_Payload.size() && m_Started; }
    // After the first frame of a segmented message and after each block.
    bool AwaitingFlowControl() const { return m_AwaitFc; }
    // Takes a flow control; returns its status (nullopt: not a flow control).
    std::optional<FlowStatus> OnFlowControl(std::span<const uint8_t> frame);
    std::vector<uint8_t> NextConsecutiveFrame();
    // Separation the receiver asked for, in microseconds.
    uint64_t SeparationUs() const { return StMinUs(m_StMin); }
    const std::vector<uint8_t>& Payload() const { return m_Payload; }

private:
    std::vector<uint8_t> m_Payload;
    FrameOptions m_Options;
    size_t m_Offset = 0;
    bool m_Started = false;
    bool m_AwaitFc = false;
    uint8_t m_Sequence = 1;
    uint8_t m_BlockSize = 0;
    uint8_t m_InBlock = 0;
    uint8_t m_StMin = 0;
};

// Reassembles one payload.
class Receiver {
public:
    enum class Result {
        kIgnored,        // not for a transfer (stray consecutive frame, flow control)
        kComplete,       // Payload() holds a whole message
        kFirstFrame,     // a segmented message began: send a flow control
        kBlockDone,      // a block ended: send another flow control
        kInProgress,
        kError,          // bad sequence number or malformed frame; transfer dropped
    };
    explicit Receiver(FrameOptions options) : m_Options(options) {}
    Result OnFrame(std::span<const uint8_t> frame, uint8_t blockSize);
    bool Active() const { return m_Active; }
    void Abort() { m_Active = false; }
    const std::vector<uint8_t>& Payload() const { return m_Payload; }
    size_t Expected() const { return m_Expected; }

private:
    FrameOptions m_Options;
    bool m_Active = false;
    size_t m_Expected = 0;
    uint8_t m_NextSequence = 1;
    uint8_t m_BlockSize = 0;
    uint8_t m_InBlock = 0;
    std::vector<uint8_t> m_Payload;
};

}  // namespace kvsim::isotp
