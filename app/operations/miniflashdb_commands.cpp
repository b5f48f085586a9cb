// The MiniFlashDB commands: one device session each, opened and closed the
// J2534 way around the database calls.
#include "app/operations/miniflashdb_commands.h"

#include <algorithm>
#include <memory>

#include "app/operations/device_open.h"
#include "app/operations/translate.h"
#include "device/qrxj2534.h"
#include "wire/miniflashdb_constants.h"

namespace {

// One command's run: the open session, and the lines it reports, the last
// failure remembered for the machine-readable result.
class MiniFlashDBRun {
public:
    // Resets the caller's result first, so ok stays false and count and entries stay empty unless
    // this run sets them. A null result is allowed, and every writer below checks for it.
    MiniFlashDBRun(OutputSink& output, MiniFlashDBCommandResult* result) : m_Output(output), m_Result(result) {
        if (m_Result) *m_Result = MiniFlashDBCommandResult{};
    }
    // Closes only when Open succeeded. Every return path of a command therefore closes the device
    // exactly once, including failures before or during the open.
    ~MiniFlashDBRun() {
        if (m_Open) m_Session->PassThruClose(m_DeviceID);
    }
    // Copying is refused because each copy's destructor would close the same device ID.
    MiniFlashDBRun(const MiniFlashDBRun&) = delete;
    MiniFlashDBRun& operator=(const MiniFlashDBRun&) = delete;

    // A missing factory fails at once with the open-failure text. Otherwise the factory's session
    // is owned by this run until it is destroyed.
    bool Open(const SessionFactory& sessions, const PString& device) {
        if (!sessions) return Fail(Tr("Failed to open device!"));
        m_Session = sessions();
        // The open reports its own failure line; it is the error too.
        struct Capture : OutputSink {
            OutputSink& to;
            PString last;
            explicit Capture(OutputSink& o) : to(o) {}
            // Passes each line on unchanged and keeps only the latest. After a failed open, the
            // error is the last line OpenDeviceForCommand wrote, or empty if it wrote none.
            void AppendOutput(const PString& message) override {
                last = message;
                to.AppendOutput(message);
            }
        } capture(m_Output);
        m_Open = OpenDeviceForCommand(*m_Session, device, capture, &m_DeviceID);
        if (!m_Open && m_Result) m_Result->error = capture.last;
        return m_Open;
    }
    QRXJ2534Class& Session() { return *m_Session; }

    void Say(const PString& line) { m_Output.AppendOutput(line); }
    // Returns false so a command can end with return run.Fail(...). The line is both shown and
    // stored as the result's error, replacing any earlier one.
    bool Fail(const PString& line) {
        m_Output.AppendOutput(line);
        if (m_Result) m_Result->error = line;
        return false;
    }
    bool Succeed() {
        if (m_Result) m_Result->ok = true;
        return true;
    }

    // Only list, read and write call this. Format and vacuum go straight from the open to their
    // device call.
    bool Initialize(const MiniFlashDBTarget& target) {
        if (m_Session->MiniFlashDB_Initialize(target.database, target.signature)) return true;
        return Fail(PString::Printf(Tr("Failed to initialize database 0x%08X!"), target.database));
    }

private:
    OutputSink& m_Output;
    MiniFlashDBCommandResult* m_Result;
    std::unique_ptr<QRXJ2534Class> m_Session;
    uint32_t m_DeviceID = 0;
    bool m_Open = false;
};

// Shared by list and read so both report an entry in the same form. The size is the byte count of
// the entry's data.
PString EntryLine(const MiniFlashDBEntry& e) {
    return PString::Printf(Tr("Entry 0x%08X: size %u, flags 0x%02X, checksum 0x%04X"), e.EntryIdentifier,
                           e.Data.Count(), e.Flags, e.Checksum);
}

}  // namespace

bool ListMiniFlashDBEntries(const SessionFactory& sessions, const MiniFlashDBTarget& target, OutputSink& output,
                            MiniFlashDBCommandResult* result, MiniFlashDBProgressFn progress, void* progressContext,
                            const MiniFlashDBWalkLimits& limits) {
    MiniFlashDBRun run(output, result);
    if (!run.Open(sessions, target.device) || !run.Initialize(target)) return false;
    uint32_t count = 0;
    if (!run.Session().MiniFlashDB_EnumerateDataEntries(count))
        return run.Fail(PString::Printf(Tr("Failed to enumerate database 0x%08X!"), target.database));
    if (result) result->count = count;
    run.Say(PString::Printf(Tr("Database 0x%08X: entry count %u"), target.database, count));

    // Each entry is reported as it arrives, so a long walk shows its work.
    const bool showProgress = progress && count > kMiniFlashDBProgressThreshold;
    // The entry line is written from inside the walk. Progress needs both a function and a count
    // above kMiniFlashDBProgressThreshold: 1500 entries with the threshold of 1000 shows progress,
    // and exactly 1000 does not.
    MiniFlashDBWalk walk = MiniFlashDBReadEntries(
        run.Session(), count, limits, [&](const MiniFlashDBEntry& entry, uint32_t read, uint32_t total) {
            run.Say(EntryLine(entry));
            if (showProgress) progress(static_cast<double>(read) / total, progressContext);
            return true;
        });
    // The count is taken before the move below, because the move leaves walk.entries without a
    // size worth reading.
    const uint32_t read = static_cast<uint32_t>(walk.entries.size());
    // The entries read so far are handed over even when the walk stopped early, so the caller sees
    // the partial list beside the failure.
    if (result) result->entries = std::move(walk.entries);
    // A walk that stopped after 40 of 100 entries reports "Only 40 of 100 entries could be read!".
    if (!walk.Complete()) return run.Fail(PString::Printf(Tr("Only %u of %u entries could be read!"), read, count));
    return run.Succeed();
}

bool ReadMiniFlashDBEntry(const SessionFactory& sessions, const MiniFlashDBTarget& target, uint32_t entryIdentifier,
                          OutputSink& output, MiniFlashDBCommandResult* result) {
    MiniFlashDBRun run(output, result);
    if (!run.Open(sessions, target.device) || !run.Initialize(target)) return false;
    // The device wants a walk started before single reads; its count is not needed.
    uint32_t ignored = 0;
    // Its return value is not checked. Only the GetDataEntry call below decides the outcome.
    run.Session().MiniFlashDB_EnumerateDataEntries(ignored);
    MiniFlashDBEntry entry;
    // The identifier is set here because GetDataEntry fills only the flags, checksum and data.
    entry.EntryIdentifier = entryIdentifier;
    if (!run.Session().MiniFlashDB_GetDataEntry(entryIdentifier, entry.Flags, entry.Checksum, entry.Data))
        return run.Fail(PString::Printf(Tr("Failed to read entry 0x%08X!"), entryIdentifier));
    run.Say(EntryLine(entry));
    if (result) result->entries.push_back(std::move(entry));
    return run.Succeed();
}

bool WriteMiniFlashDBEntry(const SessionFactory& sessions, const MiniFlashDBTarget& target,
                           const MiniFlashDBEntry& entry, OutputSink& output, MiniFlashDBCommandResult* result) {
    MiniFlashDBRun run(output, result);
    // Checked before Open, so an oversized entry fails without a session being made. The
    // destructor then has nothing to close.
    if (entry.Data.Count() > kvmfdb::kMaxWriteDataLength)
        return run.Fail(PString::Printf(Tr("Entry data too long: more than %u bytes!"),
                                        static_cast<uint32_t>(kvmfdb::kMaxWriteDataLength)));
    if (!run.Open(sessions, target.device) || !run.Initialize(target)) return false;
    // The write helper returns a status rather than a bool, and MiniFlashDBWriteSucceeded decides
    // which statuses count as success.
    if (!MiniFlashDBWriteSucceeded(
            MiniFlashDBWriteEntryWithVacuum(run.Session(), target.database, target.signature, entry)))
        return run.Fail(PString::Printf(Tr("Failed to write entry 0x%08X!"), entry.EntryIdentifier));
    run.Say(PString::Printf(Tr("Entry 0x%08X written: size %u, flags 0x%02X, checksum 0x%04X"),
                            entry.EntryIdentifier, entry.Data.Count(), entry.Flags, entry.Checksum));
    return run.Succeed();
}

bool FormatMiniFlashDB(const SessionFactory& sessions, const MiniFlashDBTarget& target, OutputSink& output,
                       Prompter& prompter, MiniFlashDBCommandResult* result) {
    MiniFlashDBRun run(output, result);
    // Asked before the device is opened, so a No leaves the device untouched and the result's
    // error reads "Format cancelled.".
    if (!prompter.AskYesNo(PString::Printf(Tr("Erase every entry of database 0x%08X?"), target.database),
                           Tr("Format"), PromptIcon::Question))
        return run.Fail(Tr("Format cancelled."));
    // Unlike list, read and write, there is no Initialize here. The format call receives the
    // database and signature itself.
    if (!run.Open(sessions, target.device)) return false;
    if (!run.Session().MiniFlashDB_Format(target.database, target.signature))
        return run.Fail(PString::Printf(Tr("Failed to format database 0x%08X!"), target.database));
    run.Say(PString::Printf(Tr("Database 0x%08X formatted."), target.database));
    return run.Succeed();
}

bool VacuumMiniFlashDB(const SessionFactory& sessions, const MiniFlashDBTarget& target, OutputSink& output,
                       MiniFlashDBCommandResult* result) {
    MiniFlashDBRun run(output, result);
    // As with format, there is no Initialize. The vacuum call receives the database and signature
    // directly.
    if (!run.Open(sessions, target.device)) return false;
    if (!run.Session().MiniFlashDB_Vacuum(target.database, target.signature))
        return run.Fail(PString::Printf(Tr("Failed to vacuum database 0x%08X!"), target.database));
    run.Say(PString::Printf(Tr("Database 0x%08X vacuumed."), target.database));
    return run.Succeed();
}
