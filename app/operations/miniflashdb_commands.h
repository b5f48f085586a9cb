// The on-device database commands of `kvhw mfdb`: list, read, write,
// format and vacuum one MiniFlashDB database.  Each opens the device with
// PassThruOpen, initialises the database, does its work, reports through
// the OutputSink and closes the device with PassThruClose.
#pragma once

#include <cstdint>
#include <vector>

#include "app/operations/output_sink.h"
#include "app/operations/session_factory.h"
#include "device/miniflashdb_walk.h"
#include "foundation/pstring.h"

// Which database a command works on, on which device.
struct MiniFlashDBTarget {
    PString device;                        // J2534 identifier; empty: the first discoverable device
    uint32_t database = 0;                 // DatabaseId
    uint32_t signature = 0xFFFFFFFFu;      // DatabaseSignature; 0xFFFFFFFF: none, not sent
};

struct MiniFlashDBCommandResult {
    bool ok = false;
    PString error;                          // the last failure line, when !ok
    uint32_t count = 0;                     // list: the entry count the device reported
    std::vector<MiniFlashDBEntry> entries;  // list: the entries read; read: the entry
};

// A walk longer than this shows progress.
inline constexpr uint32_t kMiniFlashDBProgressThreshold = 1000;

// The fraction read so far (0 to 1) and the caller's context; the command
// line's progress bar has this form.  The return value is ignored.
using MiniFlashDBProgressFn = bool (*)(double fraction, void* context);

// Initialize, enumerate, walk: "Database 0x%08X: entry count %u", then one
// "Entry ..." line per entry.  progress is called only past the threshold.
// The walk stops at the count or the ceilings of `limits`, whichever first.
bool ListMiniFlashDBEntries(const SessionFactory& sessions, const MiniFlashDBTarget& target, OutputSink& output,
                            MiniFlashDBCommandResult* result, MiniFlashDBProgressFn progress = nullptr,
                            void* progressContext = nullptr, const MiniFlashDBWalkLimits& limits = {});

// Initialize, enumerate (its result ignored), get one entry: its "Entry" line.
bool ReadMiniFlashDBEntry(const SessionFactory& sessions, const MiniFlashDBTarget& target, uint32_t entryIdentifier,
                          OutputSink& output, MiniFlashDBCommandResult* result);

// Initialize, then the write with its vacuum retry.  Entry data longer than
// one request carries is refused before the device is opened.
bool WriteMiniFlashDBEntry(const SessionFactory& sessions, const MiniFlashDBTarget& target,
                           const MiniFlashDBEntry& entry, OutputSink& output, MiniFlashDBCommandResult* result);

// Asks "Erase every entry of database 0x%08X?" first; No sends nothing and
// fails with "Format cancelled.".
bool FormatMiniFlashDB(const SessionFactory& sessions, const MiniFlashDBTarget& target, OutputSink& output,
                       Prompter& prompter, MiniFlashDBCommandResult* result);

// Compacts the database: dead space of replaced and torn entries is freed.
bool VacuumMiniFlashDB(const SessionFactory& sessions, const MiniFlashDBTarget& target, OutputSink& output,
                       MiniFlashDBCommandResult* result);
