// The PID list and its persisted form: one state value holding every
// definition as its fourteen words, the text's length (u32) and the text,
// big-endian.
#include "sim/fleet/sim_fleet_pids.h"

#include <algorithm>

#include "sim/sim_packet.h"

namespace kvsim {

namespace {

constexpr const char* kStateKey = "fleet_pids";

}  // namespace

SimFleetPidStore::SimFleetPidStore(std::shared_ptr<SimStateStore> state, std::function<void(const std::string&)> log)
    : m_State(std::move(state)), m_Log(std::move(log))
{
}

std::vector<SimFleetPid> SimFleetPidStore::Load() const
{
    // Without a state store the list lives only in m_Memory, so it lasts only as long as this
    // object and is not shared.
    if (!m_State) {
        return m_Memory;
    }
    std::vector<SimFleetPid> pids;
    std::optional<std::string> text = m_State->Get(kStateKey);
    if (!text) {
        return pids;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(text->data());
    const size_t n = text->size();
    // Each record opens with the definition words and the text length, 4 bytes each: with fourteen
    // words that is 60 bytes before the text.
    const size_t head = 4 * (SimFleetPid{}.words.size() + 1);
    size_t at = 0;
    // A damaged value keeps what parses and drops the rest.
    while (n - at >= head && pids.size() < kMaxPids) {
        SimFleetPid pid;
        for (uint32_t& w : pid.words) {
            w = GetU32(p + at);
            at += 4;
        }
        // A length over kMaxTextBytes, or longer than the bytes left, stops parsing here. The
        // records already read are kept. A trailing piece shorter than the fixed head is dropped
        // by the loop test, and so is anything after kMaxPids records.
        const uint32_t length = GetU32(p + at);
        at += 4;
        if (length > kMaxTextBytes || n - at < length) {
            break;
        }
        pid.text.assign(reinterpret_cast<const char*>(p + at), length);
        at += length;
        pids.push_back(std::move(pid));
    }
    return pids;
}

void SimFleetPidStore::Store(const std::vector<SimFleetPid>& pids)
{
    if (!m_State) {
        m_Memory = pids;
        return;
    }
    std::vector<uint8_t> bytes;
    for (const SimFleetPid& pid : pids) {
        for (uint32_t w : pid.words) {
            PutU32(bytes, w);
        }
        PutU32(bytes, static_cast<uint32_t>(pid.text.size()));
        bytes.insert(bytes.end(), pid.text.begin(), pid.text.end());
    }
    std::string error;
    // A failed save is only logged, and only when a log was given. Add, Remove and Clear still
    // report success, and the next Load reads whatever the state holds then.
    if (!m_State->SetAndSave(kStateKey, std::string(bytes.begin(), bytes.end()), error) && m_Log) {
        m_Log("fleet logger: " + error);
    }
}

std::vector<SimFleetPid> SimFleetPidStore::List() const
{
    return Load();
}

SimFleetPidStore::AddResult SimFleetPidStore::Add(SimFleetPid pid)
{
    std::vector<SimFleetPid> pids = Load();
    // The duplicate check comes before the size limit, so a full list still answers kNotUnique for
    // a key it already holds.
    if (std::any_of(pids.begin(), pids.end(), [&](const SimFleetPid& p) { return p.Key() == pid.Key(); })) {
        return AddResult::kNotUnique;
    }
    if (pids.size() >= kMaxPids) {
        return AddResult::kFull;
    }
    pids.push_back(std::move(pid));
    Store(pids);
    return AddResult::kOk;
}

bool SimFleetPidStore::Remove(uint32_t key)
{
    std::vector<SimFleetPid> pids = Load();
    const size_t before = pids.size();
    // erase_if drops every record with this key. When none matched, nothing is written back and
    // the caller gets false.
    std::erase_if(pids, [&](const SimFleetPid& p) { return p.Key() == key; });
    if (pids.size() == before) {
        return false;
    }
    Store(pids);
    return true;
}

void SimFleetPidStore::Clear()
{
    // An empty value parses as no records, because Load's loop never starts, so List returns an
    // empty list.
    Store({});
}

}  // namespace kvsim
