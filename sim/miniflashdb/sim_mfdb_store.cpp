// The simulated database store: records in a log, live ones indexed.
//
// Record (16 bytes, big-endian, then the data):
//   0-1 marker 0x4D46, 2 state (0xC3 committed, 0x00 torn), 3 flags,
//   4-7 entry id, 8-9 checksum, 10-11 data length (bytes that follow),
//   12-13 CRC-16 of bytes 0-11 and the data, 14-15 0xFFFF.
// A torn record was cut short by the lost link: its length counts what
// reached the log, its checksum is not valid and it is never live.
#include "sim/miniflashdb/sim_mfdb_store.h"

#include <algorithm>
#include <cstdio>

#include "sim/sim_packet.h"
#include "sim/sim_state.h"
#include "wire/crc16.h"
#include "wire/miniflashdb_constants.h"

namespace kvsim {

namespace {

constexpr uint16_t kRecordMarker = 0x4D46;
constexpr uint8_t kRecordCommitted = 0xC3;
constexpr uint8_t kRecordTorn = 0x00;
constexpr size_t kOffsetState = 2;
constexpr size_t kOffsetFlags = 3;
constexpr size_t kOffsetId = 4;
constexpr size_t kOffsetChecksum = 8;
constexpr size_t kOffsetLength = 10;
constexpr size_t kOffsetCrc = 12;
// The CRC covers header bytes 0-11, so neither the CRC field itself nor the trailing 0xFFFF is
// included.
constexpr size_t kCrcCovered = 12;

// State file keys: the list of databases, then one key per database.
constexpr const char* kStateListKey = "mfdb.databases";
constexpr const char* kStateDatabaseKeyPrefix = "mfdb.db.";
// Eight hex digits hold a 32-bit id; IdText and ParseHex32 both depend on this width.
constexpr size_t kIdTextSize = 8;

// The header and the data are passed separately, so AppendRecord can hash entry data before
// copying it and ParseLog can hash data lying right after the header.
uint16_t RecordCrc(const uint8_t* record, const uint8_t* data, size_t length)
{
    return UpdateCrc16(CalculateCrc16(record, kCrcCovered), data, length);
}

// Needs dataBytes no larger than entry.data.size(); a torn record gets the cut-short length and a
// zero CRC.
void AppendRecord(std::vector<uint8_t>& log, uint8_t state, const SimMiniFlashDBEntry& entry, size_t dataBytes)
{
    const size_t at = log.size();
    log.resize(at + SimMiniFlashDBStore::kRecordOverhead);
    // Taken after the resize so it points into the final buffer; it must not be used after the
    // insert below, which can reallocate.
    uint8_t* r = log.data() + at;
    r[0] = static_cast<uint8_t>(kRecordMarker >> 8);
    r[1] = static_cast<uint8_t>(kRecordMarker);
    r[kOffsetState] = state;
    r[kOffsetFlags] = entry.flags;
    for (int i = 0; i < 4; ++i) {
        // Big-endian: id 0x12345678 is stored as 12 34 56 78.
        r[kOffsetId + i] = static_cast<uint8_t>(entry.id >> (24 - 8 * i));
    }
    r[kOffsetChecksum] = static_cast<uint8_t>(entry.checksum >> 8);
    r[kOffsetChecksum + 1] = static_cast<uint8_t>(entry.checksum);
    r[kOffsetLength] = static_cast<uint8_t>(dataBytes >> 8);
    r[kOffsetLength + 1] = static_cast<uint8_t>(dataBytes);
    // Only committed records carry a real CRC; ParseLog skips the CRC check for torn ones.
    uint16_t crc = state == kRecordCommitted ? RecordCrc(r, entry.data.data(), dataBytes) : 0;
    r[kOffsetCrc] = static_cast<uint8_t>(crc >> 8);
    r[kOffsetCrc + 1] = static_cast<uint8_t>(crc);
    r[14] = r[15] = 0xFF;
    log.insert(log.end(), entry.data.begin(), entry.data.begin() + static_cast<std::ptrdiff_t>(dataBytes));
}

std::string IdText(uint32_t id)
{
    char text[kIdTextSize + 1];
    // Upper-case and zero-padded, so 0x1A becomes "0000001A"; the buffer has one extra byte for
    // the terminator.
    std::snprintf(text, sizeof text, "%08X", id);
    return text;
}

// Upper-case hexadecimal, as SaveState writes it; -1 for anything else.
int HexValue(char c)
{
    // Lower-case digits map to -1, so a state file written with lower-case hex is refused.
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Exactly eight digits are required, so "1A" is refused even though its value fits; on failure
// value may hold a partial result.
bool ParseHex32(std::string_view text, uint32_t& value)
{
    if (text.size() != kIdTextSize) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (HexValue(c) < 0) {
            return false;
        }
        value = (value << 4) | static_cast<uint32_t>(HexValue(c));
    }
    return true;
}

// An odd length is refused; on a bad digit out keeps the bytes decoded so far at its new size.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& out)
{
    if (text.size() % 2 != 0) {
        return false;
    }
    out.resize(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

}  // namespace

// Linear search over at most kMaxDatabases entries; the pointer goes stale once m_Databases grows
// and reallocates.
SimMiniFlashDBStore::Database* SimMiniFlashDBStore::Find(uint32_t database)
{
    for (Database& db : m_Databases) {
        if (db.id == database) {
            return &db;
        }
    }
    return nullptr;
}

const SimMiniFlashDBStore::Database* SimMiniFlashDBStore::Find(uint32_t database) const
{
    // The non-const Find only reads, so casting away const here changes nothing.
    return const_cast<SimMiniFlashDBStore*>(this)->Find(database);
}

// Only the first call does anything. The capacity and torn countdown are taken from the faults
// even when a state file has already set the contents.
void SimMiniFlashDBStore::Provision(const std::vector<SimMiniFlashDBPreset>& presets, const SimMiniFlashDBFaults& faults)
{
    std::lock_guard lock(m_Mutex);
    if (m_Provisioned) {
        return;
    }
    m_Provisioned = true;
    // For example, 8 becomes 16 and 2 MiB becomes 1 MiB.
    m_Capacity = std::clamp(faults.capacity, SimMiniFlashDBFaults::kMinCapacity, SimMiniFlashDBFaults::kMaxCapacity);
    m_TornCountdown = faults.tornWrite;
    if (m_ContentsSet) {
        return;
    }
    m_ContentsSet = true;
    for (const SimMiniFlashDBPreset& preset : presets) {
        // A preset whose id is already present, or any preset past the 16th database, is skipped
        // without notice.
        if (m_Databases.size() >= kMaxDatabases || Find(preset.databaseId)) {
            continue;
        }
        Database& db = m_Databases.emplace_back();
        db.id = preset.databaseId;
        db.signature = preset.signature;
        for (const SimMiniFlashDBEntryPreset& e : preset.entries) {
            // The status is ignored, so a preset entry that is too large or does not fit the
            // capacity is simply left out.
            WriteLocked(db, {e.id, e.flags, e.checksum, e.data}, false);
        }
    }
}

// Returns 0 (Ok) on success, which lets Vacuum use the result as a condition; a mismatch needs
// both signatures to be present.
uint32_t SimMiniFlashDBStore::CheckSignature(const Database* db, std::optional<uint32_t> signature) const
{
    if (!db) {
        return kMfdbStatusNotFormatted;
    }
    if (signature && db->signature && *signature != *db->signature) {
        return kMfdbStatusSignatureDiffers;
    }
    return kMfdbStatusOk;
}

// Creates a missing database, or empties an existing one whatever its old signature, and replaces
// that signature, dropping it when none is given.
uint32_t SimMiniFlashDBStore::Format(uint32_t database, std::optional<uint32_t> signature)
{
    std::lock_guard lock(m_Mutex);
    Database* db = Find(database);
    if (!db) {
        if (m_Databases.size() >= kMaxDatabases) {
            return kMfdbStatusStoreFull;
        }
        db = &m_Databases.emplace_back();
        db->id = database;
    }
    db->signature = signature;
    db->log.clear();
    // Releases the old log's memory, not just its contents.
    db->log.shrink_to_fit();
    db->live.clear();
    return kMfdbStatusOk;
}

// Only checks; it changes no state.
uint32_t SimMiniFlashDBStore::Open(uint32_t database, std::optional<uint32_t> signature) const
{
    std::lock_guard lock(m_Mutex);
    return CheckSignature(Find(database), signature);
}

// Copies only records whose offset is the one the live map holds for their id, so superseded and
// torn records are dropped and the offsets are rebuilt. For example, A written at offset 0 (20
// bytes) and again at 20: the first is skipped and the second moves to 0.
uint32_t SimMiniFlashDBStore::Vacuum(uint32_t database, std::optional<uint32_t> signature)
{
    std::lock_guard lock(m_Mutex);
    Database* db = Find(database);
    if (uint32_t status = CheckSignature(db, signature)) {
        return status;
    }
    std::vector<uint8_t> compacted;
    std::unordered_map<uint32_t, uint32_t> live;
    // Stops at a tail shorter than a header; logs built by AppendRecord or checked by ParseLog
    // have no such tail.
    for (size_t at = 0; at + kRecordOverhead <= db->log.size();) {
        const uint8_t* r = db->log.data() + at;
        uint32_t id = GetU32(r + kOffsetId);
        size_t length = GetU16(r + kOffsetLength);
        auto it = db->live.find(id);
        if (r[kOffsetState] == kRecordCommitted && it != db->live.end() && it->second == at) {
            live[id] = static_cast<uint32_t>(compacted.size());
            compacted.insert(compacted.end(), r, r + kRecordOverhead + length);
        }
        at += kRecordOverhead + length;
    }
    db->log = std::move(compacted);
    db->live = std::move(live);
    return kMfdbStatusOk;
}

// Does not check a signature; ids is cleared even when the database is missing.
uint32_t SimMiniFlashDBStore::List(uint32_t database, std::vector<uint32_t>& ids) const
{
    std::lock_guard lock(m_Mutex);
    ids.clear();
    const Database* db = Find(database);
    if (!db) {
        return kMfdbStatusNotFormatted;
    }
    // One slot per live entry, which is exactly how many ids the walk pushes.
    ids.reserve(db->live.size());
    for (size_t at = 0; at + kRecordOverhead <= db->log.size();) {
        const uint8_t* r = db->log.data() + at;
        uint32_t id = GetU32(r + kOffsetId);
        auto it = db->live.find(id);
        if (r[kOffsetState] == kRecordCommitted && it != db->live.end() && it->second == at) {
            ids.push_back(id);
        }
        at += kRecordOverhead + GetU16(r + kOffsetLength);
    }
    return kMfdbStatusOk;
}

// Reads the record at the live offset; no signature check is made.
uint32_t SimMiniFlashDBStore::Get(uint32_t database, uint32_t entry, SimMiniFlashDBEntry& out) const
{
    std::lock_guard lock(m_Mutex);
    const Database* db = Find(database);
    if (!db) {
        return kMfdbStatusNotFormatted;
    }
    auto it = db->live.find(entry);
    if (it == db->live.end()) {
        return kMfdbStatusNoSuchEntry;
    }
    const uint8_t* r = db->log.data() + it->second;
    out.id = entry;
    out.flags = r[kOffsetFlags];
    out.checksum = GetU16(r + kOffsetChecksum);
    out.data.assign(r + kRecordOverhead, r + kRecordOverhead + GetU16(r + kOffsetLength));
    return kMfdbStatusOk;
}

// The caller holds m_Mutex. The size check comes first, so even a torn write of oversized data
// answers EntryTooLarge.
uint32_t SimMiniFlashDBStore::WriteLocked(Database& db, const SimMiniFlashDBEntry& entry, bool torn)
{
    if (entry.data.size() > kvmfdb::kMaxEntryDataLength) {
        return kMfdbStatusEntryTooLarge;
    }
    // Zero when the log already holds capacity or more, as a loaded log can against a smaller
    // capacity.
    const size_t room = m_Capacity > db.log.size() ? m_Capacity - db.log.size() : 0;
    if (torn) {
        // The link went down half-way through the data: what reached the
        // flash is dead space.
        if (room >= kRecordOverhead) {
            // Half the data, cut further to fit: 100 bytes with 40 bytes of room writes min(50,
            // 24) = 24 data bytes. The live map is untouched, so the old value stays.
            AppendRecord(db.log, kRecordTorn, entry, std::min(entry.data.size() / 2, room - kRecordOverhead));
        }
        // Ok even when there was no room to append anything at all.
        return kMfdbStatusOk;
    }
    // For example, with 44 bytes of room, a 30-byte entry needs 46 and gets StoreFull.
    if (kRecordOverhead + entry.data.size() > room) {
        return kMfdbStatusStoreFull;
    }
    // The offset is taken before appending; a log is at most 1 MiB, so it fits in 32 bits.
    const uint32_t at = static_cast<uint32_t>(db.log.size());
    AppendRecord(db.log, kRecordCommitted, entry, entry.data.size());
    // Repointing the id leaves any earlier record for it as dead space until Vacuum.
    db.live[entry.id] = at;
    return kMfdbStatusOk;
}

// The countdown is shared by every database and ticks on each write to a formatted one, whatever
// WriteLocked answers. With ArmTornWrite(3), the third such write tears, and the countdown then
// stays at 0.
uint32_t SimMiniFlashDBStore::Write(uint32_t database, const SimMiniFlashDBEntry& entry, bool* torn)
{
    std::lock_guard lock(m_Mutex);
    *torn = false;
    Database* db = Find(database);
    if (!db) {
        return kMfdbStatusNotFormatted;
    }
    // Runs after the NotFormatted check, so writes to a missing database do not count.
    if (m_TornCountdown != 0 && --m_TornCountdown == 0) {
        *torn = true;
    }
    return WriteLocked(*db, entry, *torn);
}

uint32_t SimMiniFlashDBStore::WriteFromFirmware(uint32_t database, const SimMiniFlashDBEntry& entry)
{
    std::lock_guard lock(m_Mutex);
    Database* db = Find(database);
    if (!db) {
        return kMfdbStatusNotFormatted;
    }
    return WriteLocked(*db, entry, false);
}

void SimMiniFlashDBStore::ArmTornWrite(uint32_t n)
{
    std::lock_guard lock(m_Mutex);
    // Replaces any countdown still pending.
    m_TornCountdown = n;
}

uint32_t SimMiniFlashDBStore::Capacity() const
{
    std::lock_guard lock(m_Mutex);
    return m_Capacity;
}

size_t SimMiniFlashDBStore::DatabaseCount() const
{
    std::lock_guard lock(m_Mutex);
    return m_Databases.size();
}

size_t SimMiniFlashDBStore::UsedBytes(uint32_t database) const
{
    std::lock_guard lock(m_Mutex);
    const Database* db = Find(database);
    // Counts dead and torn bytes as well as live ones.
    return db ? db->log.size() : 0;
}

size_t SimMiniFlashDBStore::LogBytes() const
{
    std::lock_guard lock(m_Mutex);
    size_t total = 0;
    for (const Database& db : m_Databases) {
        total += db.log.size();
    }
    return total;
}

// ---- State file ------------------------------------------------------------
// mfdb.databases = "00000001 00000002" (the databases, in order)
// mfdb.db.00000001 = "signature=EFDBA55A log=<hex>" or "signature=none log=<hex>"

bool SimMiniFlashDBStore::ParseLog(Database& db, std::string& error)
{
    // Rebuilds the live map from the log. A later committed record for an id replaces an earlier
    // one, as WriteLocked does. It is static and takes no lock, because it fills a Database not
    // yet in the store.
    for (size_t at = 0; at < db.log.size();) {
        if (db.log.size() - at < kRecordOverhead) {
            error = "record cut short";
            return false;
        }
        const uint8_t* r = db.log.data() + at;
        size_t length = GetU16(r + kOffsetLength);
        // Bytes 14-15 are not checked; the length must fit both the entry limit and the bytes left
        // in the log.
        if (GetU16(r) != kRecordMarker || (r[kOffsetState] != kRecordCommitted && r[kOffsetState] != kRecordTorn) ||
            length > kvmfdb::kMaxEntryDataLength || db.log.size() - at - kRecordOverhead < length) {
            error = "bad record at offset " + std::to_string(at);
            return false;
        }
        if (r[kOffsetState] == kRecordCommitted) {
            if (GetU16(r + kOffsetCrc) != RecordCrc(r, r + kRecordOverhead, length)) {
                error = "record checksum wrong at offset " + std::to_string(at);
                return false;
            }
            db.live[GetU32(r + kOffsetId)] = static_cast<uint32_t>(at);
        }
        at += kRecordOverhead + length;
    }
    return true;
}

// Every database is parsed into a local vector, and only complete success replaces m_Databases, so
// any failure leaves the store as it was. m_Capacity is not touched.
bool SimMiniFlashDBStore::LoadState(const SimStateStore& state, std::string& error)
{
    std::optional<std::string> list = state.Get(kStateListKey);
    if (!list) {
        // No list key means the state file holds no store; the current contents stay.
        return true;
    }
    std::vector<Database> loaded;
    std::string_view rest = *list;
    while (!rest.empty()) {
        // Splits on single spaces: "00000001 00000002" gives "00000001" and leaves "00000002". The
        // min keeps the last item, which has no space after it, in range.
        std::string_view item = rest.substr(0, rest.find(' '));
        rest.remove_prefix(std::min(rest.size(), item.size() + 1));
        Database db;
        std::optional<std::string> value;
        std::string why;
        // A double space yields an empty item and so a "bad database list", as do a duplicate id
        // and a 17th database.
        if (!ParseHex32(item, db.id) || loaded.size() >= kMaxDatabases ||
            std::any_of(loaded.begin(), loaded.end(), [&](const Database& d) { return d.id == db.id; })) {
            why = "bad database list";
        } else if (!(value = state.Get(kStateDatabaseKeyPrefix + std::string(item)))) {
            why = "database " + std::string(item) + " missing";
        } else {
            std::string_view v = *value;
            constexpr std::string_view kSig = "signature=", kLog = " log=";
            // The signature part is everything before the first " log=".
            size_t logAt = v.find(kLog);
            std::string_view sig = v.substr(0, logAt);
            uint32_t signature = 0;
            if (logAt == std::string_view::npos || sig.substr(0, kSig.size()) != kSig) {
                why = "database " + std::string(item) + " malformed";
            } else if (sig.substr(kSig.size()) != "none" && !ParseHex32(sig.substr(kSig.size()), signature)) {
                why = "database " + std::string(item) + " has a bad signature";
            } else if (v.size() - logAt - kLog.size() > 2u * SimMiniFlashDBFaults::kMaxCapacity ||
                       !ParseHexBytes(v.substr(logAt + kLog.size()), db.log)) {
                why = "database " + std::string(item) + " has a bad log";
            } else if (!ParseLog(db, why)) {
                // ParseLog's message is kept and prefixed with the database id.
                why = "database " + std::string(item) + ": " + why;
            } else if (sig.substr(kSig.size()) != "none") {
                db.signature = signature;
            }
        }
        if (!why.empty()) {
            error = "corrupt database store in the state file: " + why;
            return false;
        }
        loaded.push_back(std::move(db));
    }
    // The lock is held only for the swap; parsing reads the state without holding m_Mutex.
    std::lock_guard lock(m_Mutex);
    m_Databases = std::move(loaded);
    // Marks the contents as set, so a later Provision adds no presets.
    m_ContentsSet = true;
    return true;
}

// All strings are built under the lock, then written to the state outside it. Each database key is
// written before the list key, and the list keeps the order in which LoadState will read the
// databases back.
void SimMiniFlashDBStore::SaveState(SimStateStore& state) const
{
    std::vector<std::pair<std::string, std::string>> values;
    std::string list;
    {
        std::lock_guard lock(m_Mutex);
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (const Database& db : m_Databases) {
            std::string id = IdText(db.id);
            list += (list.empty() ? "" : " ") + id;
            std::string value = "signature=" + (db.signature ? IdText(*db.signature) : std::string("none")) + " log=";
            value.reserve(value.size() + 2 * db.log.size());
            for (uint8_t b : db.log) {
                // Upper-case digits, matching what HexValue accepts.
                value += kDigits[b >> 4];
                value += kDigits[b & 0x0F];
            }
            values.emplace_back(kStateDatabaseKeyPrefix + id, std::move(value));
        }
    }
    for (auto& [key, value] : values) {
        state.Set(key, std::move(value));
    }
    state.Set(kStateListKey, list);
}

// If either pointer is null, nothing is attached and the call succeeds. A failed load returns
// before the save hook is registered.
bool AttachSimMiniFlashDBState(const std::shared_ptr<SimMiniFlashDBStore>& store,
                               const std::shared_ptr<SimStateStore>& state, std::string& error)
{
    if (!store || !state) {
        return true;
    }
    if (!store->LoadState(*state, error)) {
        return false;
    }
    // The hook holds only a weak pointer, so the state store does not keep this store alive; once
    // it is gone, a save skips it.
    std::weak_ptr<SimMiniFlashDBStore> weak = store;
    state->AddSaveHook([weak](SimStateStore& s) {
        if (auto live = weak.lock()) {
            live->SaveState(s);
        }
    });
    return true;
}

}  // namespace kvsim
