// The flash behind the simulated device's MiniFlashDB: up to 16 databases
// by id, each a log of records in a fixed capacity (256 KiB unless the
// mfdb-capacity fault says otherwise).  A record costs 16 bytes plus its
// data; a replaced entry's old record and a torn record stay as dead space
// until Vacuum rewrites the live records.
//
// One store belongs to one simulated device and outlives its host sessions:
// every device made from a SimDeviceConfig (each TCP connection makes one)
// shares the config's store, and `kvsim --state` keeps it across restarts.
// Thread-safe.  Operations answer the database status codes below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/miniflashdb/sim_mfdb_faults.h"
#include "sim/miniflashdb/sim_mfdb_preset.h"

namespace kvsim {

class SimStateStore;

// The simulated firmware's codes.  Results (answer bytes 2-3): the call
// itself was wrong.  Status codes (bytes 4-7): the database operation failed.
enum SimMiniFlashDBResult : uint16_t {
    kMfdbResultUnknownFunction = 1,
    kMfdbResultMalformedRequest = 2,  // byte 0 not 1, or a length the function does not allow
};
enum SimMiniFlashDBStatus : uint32_t {
    kMfdbStatusOk = 0,
    kMfdbStatusNoDatabase = 1,         // no database initialised
    kMfdbStatusNotFormatted = 2,
    kMfdbStatusSignatureDiffers = 3,   // differs from the one formatted with
    kMfdbStatusNoSuchEntry = 4,
    kMfdbStatusStoreFull = 5,          // no room for the record, or a 17th database
    kMfdbStatusEntryTooLarge = 6,      // more data than a get answer carries
    kMfdbStatusEndOfWalk = 7,
};

struct SimMiniFlashDBEntry {
    uint32_t id = 0;
    uint8_t flags = 0;
    uint16_t checksum = 0;
    std::vector<uint8_t> data;
};

class SimMiniFlashDBStore {
public:
    static constexpr size_t kMaxDatabases = 16;
    static constexpr size_t kRecordOverhead = 16;

    // Sets the store up the first time a device is made from its
    // configuration: the capacity and the torn-write countdown from the
    // faults, and, unless a state file already said what the store holds,
    // the model's databases.  Later calls do nothing.
    void Provision(const std::vector<SimMiniFlashDBPreset>& presets, const SimMiniFlashDBFaults& faults);

    // Database operations; each returns a SimMiniFlashDBStatus.  A signature
    // that is not given matches any, and so does a database formatted without one.
    uint32_t Format(uint32_t database, std::optional<uint32_t> signature);
    uint32_t Open(uint32_t database, std::optional<uint32_t> signature) const;
    uint32_t Vacuum(uint32_t database, std::optional<uint32_t> signature);
    // The live entries' identifiers in the order their records lie in the log.
    uint32_t List(uint32_t database, std::vector<uint32_t>& ids) const;
    uint32_t Get(uint32_t database, uint32_t entry, SimMiniFlashDBEntry& out) const;
    // Writes (creates or replaces) an entry.  Counts down the torn-write
    // fault; *torn tells that this write was the torn one: part of its record
    // went to the log as dead space, the old value stays, and the caller
    // drops the link instead of answering.
    uint32_t Write(uint32_t database, const SimMiniFlashDBEntry& entry, bool* torn);
    // A write the firmware makes of its own accord (a stored diagnostic
    // report): no host is waiting on a link, so the torn-write fault
    // neither counts nor tears it.
    uint32_t WriteFromFirmware(uint32_t database, const SimMiniFlashDBEntry& entry);

    // Arms a torn write: the n-th entry write from now (0 disarms).
    void ArmTornWrite(uint32_t n);
    uint32_t Capacity() const;
    size_t DatabaseCount() const;
    // Bytes of a database's log in use, live and dead (0 for an unknown one).
    size_t UsedBytes(uint32_t database) const;
    // Bytes held by every log together; never above 16 x capacity.
    size_t LogBytes() const;

    // `kvsim --state`: the "mfdb." keys of the state file.  LoadState reads
    // them (a store without them is left as it is) and refuses a corrupt or
    // inconsistent set whole, leaving the store unchanged; SaveState writes
    // them.
    bool LoadState(const SimStateStore& state, std::string& error);
    void SaveState(SimStateStore& state) const;

private:
    struct Database {
        uint32_t id = 0;
        std::optional<uint32_t> signature;
        std::vector<uint8_t> log;
        std::unordered_map<uint32_t, uint32_t> live;  // entry id -> offset of its record
    };

    Database* Find(uint32_t database);
    const Database* Find(uint32_t database) const;
    uint32_t CheckSignature(const Database* db, std::optional<uint32_t> signature) const;
    uint32_t WriteLocked(Database& db, const SimMiniFlashDBEntry& entry, bool torn);
    static bool ParseLog(Database& db, std::string& error);

    mutable std::mutex m_Mutex;
    std::vector<Database> m_Databases;
    uint32_t m_Capacity = SimMiniFlashDBFaults::kDefaultCapacity;
    uint32_t m_TornCountdown = 0;
    bool m_Provisioned = false;
    bool m_ContentsSet = false;  // loaded from a state file: no model presets
};

// Ties a store to a state file: reads its "mfdb." keys now (false with the
// reason when they are corrupt) and writes them back whenever the state is saved.
bool AttachSimMiniFlashDBState(const std::shared_ptr<SimMiniFlashDBStore>& store,
                               const std::shared_ptr<SimStateStore>& state, std::string& error);

}  // namespace kvsim
