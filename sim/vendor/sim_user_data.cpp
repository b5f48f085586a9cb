// The user data store and its persisted form: one state value holding every
// item as identifier (u32), size (u32) and bytes, big-endian.
#include "sim/vendor/sim_user_data.h"

#include "sim/sim_packet.h"
#include "wire/vendor_ioctl_constants.h"

namespace kvsim {

namespace {

constexpr const char* kStateKey = "user_data";

}  // namespace

SimUserDataStore::SimUserDataStore(std::shared_ptr<SimStateStore> state, std::function<void(const std::string&)> log)
    : m_State(std::move(state)), m_Log(std::move(log))
{
}

// Rounds the item plus its 8-byte header up to whole 64-byte blocks: 0 bytes take 1 block, 56 take
// 1, 57 take 2, and 1024 take (1024 + 8 + 63) / 64 = 17.
uint32_t SimUserDataStore::BlocksFor(size_t size)
{
    return static_cast<uint32_t>((size + kItemHeaderBytes + kBlockSize - 1) / kBlockSize);
}

// Counts item blocks only; GetInfo and Write subtract the reserved directory blocks separately.
uint32_t SimUserDataStore::UsedBlocks(const Items& items)
{
    uint32_t used = 0;
    for (const auto& [id, data] : items) {
        used += BlocksFor(data.size());
    }
    return used;
}

SimUserDataStore::Items SimUserDataStore::Load() const
{
    // Without a state store the in-memory map is the store; otherwise the value is reparsed on
    // every call, and a missing key means an empty store.
    if (!m_State) {
        return m_Memory;
    }
    Items items;
    std::optional<std::string> text = m_State->Get(kStateKey);
    if (!text) {
        return items;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(text->data());
    size_t n = text->size(), at = 0;
    // A damaged value keeps what parses and drops the rest.
    while (n - at >= 8) {
        uint32_t id = GetU32(p + at), size = GetU32(p + at + 4);
        at += 8;
        if (size > kvvendor::kMaxUserDataItemSize || n - at < size) {
            break;
        }
        items[id].assign(p + at, p + at + size);
        at += size;
    }
    return items;
}

void SimUserDataStore::Store(const Items& items)
{
    if (!m_State) {
        m_Memory = items;
        return;
    }
    // Writes items in ascending id order, in the same id, size, bytes form that Load parses; a
    // failed save is only logged, so Write and Erase still report success.
    std::vector<uint8_t> bytes;
    for (const auto& [id, data] : items) {
        PutU32(bytes, id);
        PutU32(bytes, static_cast<uint32_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    std::string error;
    if (!m_State->SetAndSave(kStateKey, std::string(bytes.begin(), bytes.end()), error) && m_Log) {
        m_Log("user data: " + error);
    }
}

SimUserDataStore::Info SimUserDataStore::GetInfo() const
{
    Items items = Load();
    Info info;
    info.total = kTotalBlocks;
    info.reserved = kReservedBlocks;
    info.used = UsedBlocks(items);
    // Counts user blocks only: one 100-byte item uses 2 blocks, which leaves 512 − 8 − 2 = 502
    // free.
    info.free = kTotalBlocks - kReservedBlocks - info.used;
    info.items = static_cast<uint32_t>(items.size());
    return info;
}

std::optional<std::vector<uint8_t>> SimUserDataStore::Read(uint32_t id) const
{
    Items items = Load();
    auto it = items.find(id);
    if (it == items.end()) {
        return std::nullopt;
    }
    return it->second;
}

SimUserDataStore::WriteResult SimUserDataStore::Write(uint32_t id, std::vector<uint8_t> data)
{
    if (data.size() > kvvendor::kMaxUserDataItemSize) {
        return WriteResult::kTooLarge;
    }
    Items items = Load();
    // The old copy is dropped first, so a replaced item is charged only its new size against the
    // 504 usable blocks.
    items.erase(id);
    if (UsedBlocks(items) + BlocksFor(data.size()) > kTotalBlocks - kReservedBlocks) {
        return WriteResult::kFull;
    }
    items[id] = std::move(data);
    Store(items);
    return WriteResult::kOk;
}

bool SimUserDataStore::Erase(uint32_t id)
{
    Items items = Load();
    if (items.erase(id) == 0) {
        return false;
    }
    Store(items);
    return true;
}

void SimUserDataStore::Format()
{
    // Stores an empty value rather than removing the key, so the next Load parses zero items.
    Store(Items{});
}

}  // namespace kvsim
