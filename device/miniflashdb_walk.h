// What callers build from the seven MiniFlashDB calls: the walk over a
// database's entries and the write that compacts the database and tries
// once more when the first attempt fails.  Used by `kvhw mfdb` and the
// sensor-module tools alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/parray.h"

class QRXJ2534Class;

struct MiniFlashDBEntry {
    uint32_t EntryIdentifier = 0;
    uint8_t Flags = 0;
    uint16_t Checksum = 0;
    PByteArray Data;
};

// Ceilings of one walk, whatever count the device reported: a device that
// answers every request forever can neither hang the host nor grow its
// memory.  No real store comes near them (a 1 MiB database holds at most
// 65 536 empty entries).
inline constexpr uint32_t kMiniFlashDBWalkMaxEntries = 65536;
inline constexpr uint64_t kMiniFlashDBWalkMaxBytes = 16u << 20;

struct MiniFlashDBWalkLimits {
    uint32_t maxEntries = kMiniFlashDBWalkMaxEntries;
    uint64_t maxBytes = kMiniFlashDBWalkMaxBytes;  // entry data kept, summed
};

struct MiniFlashDBWalk {
    enum class End {
        Complete,      // every counted entry was read
        DeviceEnded,   // a MiniFlashDB_GetNextDataEntry failed first
        EntryCeiling,  // maxEntries read, the count asks for more
        ByteCeiling,   // maxBytes of entry data read, the count asks for more
        Stopped,       // the progress callback asked to stop
    };
    End end = End::Complete;
    std::vector<MiniFlashDBEntry> entries;

    bool Complete() const { return end == End::Complete; }
};

// Called after each entry with that entry, the number read so far and the
// count; false stops the walk.
using MiniFlashDBWalkProgress = std::function<bool(const MiniFlashDBEntry& entry, uint32_t read, uint32_t count)>;

// Reads the entries of a walk that MiniFlashDB_EnumerateDataEntries started
// and that reported `count` entries: MiniFlashDB_GetNextDataEntry until
// `count` entries have come, one fails, or a ceiling is reached.  Nothing is
// reserved from the count.
MiniFlashDBWalk MiniFlashDBReadEntries(QRXJ2534Class& session, uint32_t count,
                                       const MiniFlashDBWalkLimits& limits = {},
                                       const MiniFlashDBWalkProgress& progress = {});

// The write every caller makes: MiniFlashDB_WriteDataEntry; when that fails,
// MiniFlashDB_Vacuum and MiniFlashDB_Initialize of the same database and
// signature, then the write once more.  The database must be initialised
// already.  A write refused before sending (data too long) is not retried.
// A caller whose database needs more than an Initialize after the vacuum
// (the sensor configuration's load, which may format a blank module) passes
// that step as `reinitialize`.
enum class MiniFlashDBWriteResult {
    Written,             // the first write succeeded
    WrittenAfterVacuum,  // the retry succeeded
    Refused,             // not sent: the data do not fit
    VacuumFailed,        // the first write and the vacuum failed
    ReinitializeFailed,  // the vacuum succeeded, the initialisation after it failed
    RetryFailed,         // vacuum and initialisation succeeded, the second write failed
};
inline bool MiniFlashDBWriteSucceeded(MiniFlashDBWriteResult r) {
    return r == MiniFlashDBWriteResult::Written || r == MiniFlashDBWriteResult::WrittenAfterVacuum;
}
MiniFlashDBWriteResult MiniFlashDBWriteEntryWithVacuum(QRXJ2534Class& session, uint32_t databaseId,
                                                       uint32_t databaseSignature, const MiniFlashDBEntry& entry,
                                                       const std::function<bool()>& reinitialize = {});
