// Simulated time and the simulated CAN bus.
#include "sim/vehicle/sim_can_bus.h"

#include <algorithm>

namespace kvsim {

SimScheduler::Token SimScheduler::At(uint64_t timeUs, Action action)
{
    Token token{std::max(timeUs, m_NowUs), m_Sequence++};
    m_Events.emplace(token, std::move(action));
    return token;
}

std::optional<uint64_t> SimScheduler::NextUs() const
{
    if (m_Events.empty()) {
        return std::nullopt;
    }
    return m_Events.begin()->first.first;
}

bool SimScheduler::RunNext(uint64_t limitUs)
{
    if (m_Events.empty() || m_Events.begin()->first.first > limitUs) {
        return false;
    }
    auto it = m_Events.begin();
    m_NowUs = std::max(m_NowUs, it->first.first);
    Action action = std::move(it->second);
    m_Events.erase(it);
    action();
    return true;
}

void SimScheduler::AdvanceTo(uint64_t timeUs)
{
    while (RunNext(timeUs)) {
    }
    m_NowUs = std::max(m_NowUs, timeUs);
}

void SimCanBus::Attach(SimCanNode* node, std::string name)
{
    m_Nodes.emplace_back(node, std::move(name));
}

void SimCanBus::Detach(SimCanNode* node)
{
    std::erase_if(m_Nodes, [&](const auto& n) { return n.first == node; });
    std::erase_if(m_Pending, [&](const Pending& p) { return p.from == node; });
}

uint64_t SimCanBus::FrameDurationUs(const SimCanFrame& frame) const
{
    // Start of frame to the end of the interframe space, without stuff bits.
    uint64_t bits = (frame.extended ? 67u : 47u) + 8u * frame.data.size();
    return (bits * 1000000u + m_BitRate - 1) / m_BitRate;
}

bool SimCanBus::Transmit(SimCanNode* from, SimCanFrame frame, uint32_t bitRate, std::function<void(uint64_t)> sent)
{
    if (m_Pending.size() >= kPendingLimit) {
        return false;
    }
    m_Pending.push_back(Pending{from, std::move(frame), bitRate, std::move(sent), m_Order++});
    if (!m_Busy && !m_StartScheduled) {
        // Arbitration happens once every node has queued what it queues now.
        m_StartScheduled = true;
        m_Scheduler.At(m_Scheduler.NowUs(), [this] {
            m_StartScheduled = false;
            StartNext();
        });
    }
    return true;
}

namespace {

// The identifier bits in the order they go on the wire; lower wins.  An
// 11-bit frame beats a 29-bit one with the same base identifier.
uint64_t ArbitrationKey(const SimCanFrame& f)
{
    if (f.extended) {
        return (static_cast<uint64_t>(f.id >> 18 & 0x7FF) << 19) | (1u << 18) | (f.id & 0x3FFFF);
    }
    return static_cast<uint64_t>(f.id & 0x7FF) << 19;
}

}  // namespace

void SimCanBus::StartNext()
{
    if (m_Busy || m_Pending.empty()) {
        return;
    }
    auto best = std::min_element(m_Pending.begin(), m_Pending.end(), [](const Pending& a, const Pending& b) {
        uint64_t ka = ArbitrationKey(a.frame), kb = ArbitrationKey(b.frame);
        return ka != kb ? ka < kb : a.order < b.order;
    });
    Pending p = std::move(*best);
    m_Pending.erase(best);
    m_Busy = true;
    uint64_t start = m_Scheduler.NowUs();
    uint64_t end = start + FrameDurationUs(p.frame);
    m_Scheduler.At(end, [this, p = std::move(p), start, end]() mutable { Finish(std::move(p), start, end); });
}

void SimCanBus::Finish(Pending p, uint64_t startUs, uint64_t endUs)
{
    m_Busy = false;
    std::string senderName;
    for (const auto& n : m_Nodes) {
        if (n.first == p.from) {
            senderName = n.second;
        }
    }
    bool heard = p.bitRate == m_BitRate;
    if (heard) {
        if (m_Trace.size() >= kTraceLimit) {
            m_Trace.pop_front();
        }
        m_Trace.push_back(SimCanTraceEntry{startUs, endUs, senderName, p.frame});
        // A node may detach (or attach) while hearing a frame: walk a copy.
        auto nodes = m_Nodes;
        for (const auto& n : nodes) {
            if (n.first != p.from) {
                n.first->OnCanFrame(p.frame, endUs);
            }
        }
    }
    if (p.sent) {
        p.sent(endUs);
    }
    StartNext();
}

}  // namespace kvsim
