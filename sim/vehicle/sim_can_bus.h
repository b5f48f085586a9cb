// A simulated CAN bus in simulated time (microseconds): nodes queue frames,
// the bus sends one at a time (lowest identifier wins arbitration among the
// frames waiting when it falls idle), each frame occupies it for its bit time
// at the bus rate, and every other node hears it when it ends.
//
// Nothing runs by itself: the owner moves time forward (SimScheduler), so the
// whole vehicle is deterministic and costs nothing between requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvsim {

// Timed actions, run in time order (ties in the order they were added).
class SimScheduler {
public:
    using Action = std::function<void()>;
    using Token = std::pair<uint64_t, uint64_t>;

    uint64_t NowUs() const { return m_NowUs; }
    Token At(uint64_t timeUs, Action action);
    void Cancel(const Token& token) { m_Events.erase(token); }
    std::optional<uint64_t> NextUs() const;
    // Runs the earliest action if it is due at limitUs or before; time moves
    // to that action's time.
    bool RunNext(uint64_t limitUs);
    // Runs everything due up to timeUs; time ends at timeUs (never goes back).
    void AdvanceTo(uint64_t timeUs);
    size_t Pending() const { return m_Events.size(); }

private:
    uint64_t m_NowUs = 0;
    uint64_t m_Sequence = 0;
    std::map<Token, Action> m_Events;
};

struct SimCanFrame {
    uint32_t id = 0;
    bool extended = false;       // 29-bit identifier
    std::vector<uint8_t> data;   // 0..8 bytes
};

class SimCanNode {
public:
    virtual ~SimCanNode() = default;
    // A frame another node sent has ended on the bus at endUs.
    virtual void OnCanFrame(const SimCanFrame& frame, uint64_t endUs) = 0;
};

struct SimCanTraceEntry {
    uint64_t startUs = 0;
    uint64_t endUs = 0;
    std::string sender;
    SimCanFrame frame;
};

class SimCanBus {
public:
    // The bus keeps the last kTraceLimit frames for tests and the log.
    static constexpr size_t kTraceLimit = 4096;
    // Frames waiting for the bus; a node that floods it loses the excess.
    static constexpr size_t kPendingLimit = 1024;

    SimCanBus(SimScheduler& scheduler, uint32_t bitRate) : m_Scheduler(scheduler), m_BitRate(bitRate) {}

    uint32_t BitRate() const { return m_BitRate; }
    void Attach(SimCanNode* node, std::string name);
    void Detach(SimCanNode* node);

    // Queues a frame sent at `bitRate`; a frame at another rate than the
    // bus's is never heard (nobody acknowledges it).  `sent` is called with
    // the end time once the frame has left.  False when the queue is full.
    bool Transmit(SimCanNode* from, SimCanFrame frame, uint32_t bitRate, std::function<void(uint64_t)> sent = {});

    // Bit time of one frame at this bus's rate, in microseconds.
    uint64_t FrameDurationUs(const SimCanFrame& frame) const;

    const std::deque<SimCanTraceEntry>& Trace() const { return m_Trace; }
    void ClearTrace() { m_Trace.clear(); }

private:
    struct Pending {
        SimCanNode* from;
        SimCanFrame frame;
        uint32_t bitRate;
        std::function<void(uint64_t)> sent;
        uint64_t order;
    };
    void StartNext();
    void Finish(Pending p, uint64_t startUs, uint64_t endUs);

    SimScheduler& m_Scheduler;
    uint32_t m_BitRate;
    std::vector<std::pair<SimCanNode*, std::string>> m_Nodes;
    std::vector<Pending> m_Pending;
    bool m_Busy = false;
    bool m_StartScheduled = false;
    uint64_t m_Order = 0;
    std::deque<SimCanTraceEntry> m_Trace;
};

}  // namespace kvsim
