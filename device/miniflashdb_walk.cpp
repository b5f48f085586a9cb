// The MiniFlashDB walk and the write with its vacuum retry.
#include "device/miniflashdb_walk.h"

#include "device/qrxj2534.h"

MiniFlashDBWalk MiniFlashDBReadEntries(QRXJ2534Class& session, uint32_t count, const MiniFlashDBWalkLimits& limits,
                                       const MiniFlashDBWalkProgress& progress) {
    MiniFlashDBWalk walk;
    uint64_t bytes = 0;
    // A count of 0 skips the loop and ends Complete. The ceilings are tested before each request,
    // so a count above them may end at a ceiling.
    while (walk.entries.size() < count) {
        if (walk.entries.size() >= limits.maxEntries) {
            walk.end = MiniFlashDBWalk::End::EntryCeiling;
            break;
        }
        // Tested before the next request, so the last entry read may carry the sum past maxBytes.
        if (bytes >= limits.maxBytes) {
            walk.end = MiniFlashDBWalk::End::ByteCeiling;
            break;
        }
        MiniFlashDBEntry entry;
        // The failed call's entry is not kept.
        if (!session.MiniFlashDB_GetNextDataEntry(entry.Flags, entry.Checksum, entry.EntryIdentifier, entry.Data)) {
            walk.end = MiniFlashDBWalk::End::DeviceEnded;
            break;
        }
        bytes += entry.Data.Count();
        walk.entries.push_back(std::move(entry));
        if (progress && !progress(walk.entries.back(), static_cast<uint32_t>(walk.entries.size()), count)) {
            // Stopping after the last counted entry still ends Complete.
            if (walk.entries.size() < count) walk.end = MiniFlashDBWalk::End::Stopped;
            break;
        }
    }
    return walk;
}

MiniFlashDBWriteResult MiniFlashDBWriteEntryWithVacuum(QRXJ2534Class& session, uint32_t databaseId,
                                                       uint32_t databaseSignature, const MiniFlashDBEntry& entry,
                                                       const std::function<bool()>& reinitialize) {
    // Both attempts send the same entry.
    auto write = [&] {
        return session.MiniFlashDB_WriteDataEntry(entry.EntryIdentifier, entry.Flags, entry.Checksum,
                                                  entry.Data.Data(), entry.Data.Count());
    };
    if (write()) return MiniFlashDBWriteResult::Written;
    // Only a refusal before sending skips the vacuum; any other failure, a missing answer
    // included, goes on to it.
    if (session.GetMiniFlashDBOutcome().kind == MiniFlashDBOutcome::Kind::Refused)
        return MiniFlashDBWriteResult::Refused;
    if (!session.MiniFlashDB_Vacuum(databaseId, databaseSignature)) return MiniFlashDBWriteResult::VacuumFailed;
    // A given reinitialize replaces MiniFlashDB_Initialize entirely.
    const bool reinitialized =
        reinitialize ? reinitialize() : session.MiniFlashDB_Initialize(databaseId, databaseSignature);
    if (!reinitialized) return MiniFlashDBWriteResult::ReinitializeFailed;
    // The second write's outcome stays in the session for the caller to read.
    return write() ? MiniFlashDBWriteResult::WrittenAfterVacuum : MiniFlashDBWriteResult::RetryFailed;
}
