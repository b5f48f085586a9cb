// Device details and the user data store: one vendor IOCTL each (two for the
// reformat's question and its wait).
#include <algorithm>
#include <cstring>

#include "app/operations/translate.h"
#include "app/operations/vendor_commands.h"
#include "app/operations/version.h"
#include "device/qrxj2534.h"
#include "device/vendor_ioctl_fields.h"
#include "platform/safe_file.h"

using namespace j2534;

namespace {

// How often the progress of a reformat is redrawn while the device works.
constexpr uint32_t kReformatProgressSliceMs = 100;

// Maps the action to its vendor IOCTL; Erase, and any value outside the enum, falls out of the
// switch to the erase IOCTL.
uint32_t IoctlFor(UserDataAction action) {
    switch (action) {
        case UserDataAction::Size: return QRX_IOCTL_GET_USER_DATA_ITEM_SIZE;
        case UserDataAction::Read: return QRX_IOCTL_READ_USER_DATA_ITEM;
        case UserDataAction::Write: return QRX_IOCTL_WRITE_USER_DATA_ITEM;
        case UserDataAction::Erase: break;
    }
    return QRX_IOCTL_ERASE_USER_DATA_ITEM;
}

// The wait callback's context, reached through PWaitControl::context; it lives in the reformat
// lambda, which removes the callback before it goes out of scope.
struct ReformatProgress {
    VendorProgressFn progress;
    void* context;
    PStopwatch stopwatch;
};

// The session's wait callback while the device reformats: the fraction of
// the longest time the device may take.
int ReformatWait(int reason, PWaitControl* control) {
    auto* p = static_cast<ReformatProgress*>(control->context);
    if (reason == QRX_WAIT_REASON_RECEIVE && p->progress) {
        // Elapsed time over the library's reformat time-out, capped at 0.99: with a 10 s time-out,
        // 2 s gives 0.2 and 12 s still gives 0.99.
        const double fraction =
            std::min(0.99, p->stopwatch.ElapsedMs() / static_cast<double>(QRXJ2534Class::kReformatUserDataTimeoutMs));
        p->progress(fraction, p->context);
    }
    return 0;
}

}  // namespace

bool ReadDeviceDetails(const SessionFactory& sessions, const PString& device, OutputSink& out,
                       DeviceDetailsResult* result) {
    J2534Command command(sessions, device, out);
    DeviceDetailsResult local;
    // A null result is allowed: the work fills a discarded local, and only the returned bool tells
    // the outcome.
    DeviceDetailsResult& r = result ? *result : local;
    return WithOpenDevice(command, &r.failure, [&] {
        if (!command.Ioctl(command.DeviceID(), QRX_IOCTL_GET_DEVICE_INFO, nullptr, &r.info)) return false;
        // read turns true only after the IOCTL filled info, so info is meaningful exactly when
        // read is set.
        r.read = true;
        command.Report(DeviceInfoFieldLines(r.info));
        return true;
    });
}

bool ReadUserDataInfo(const SessionFactory& sessions, const PString& device, OutputSink& out,
                      UserDataInfoResult* result) {
    J2534Command command(sessions, device, out);
    UserDataInfoResult local;
    UserDataInfoResult& r = result ? *result : local;
    return WithOpenDevice(command, &r.failure, [&] {
        if (!command.Ioctl(command.DeviceID(), QRX_IOCTL_GET_USER_DATA_STORAGE_INFO, nullptr, &r.info)) return false;
        r.read = true;
        command.Report(UserDataStorageInfoFieldLines(r.info));
        return true;
    });
}

bool RunUserDataItem(const SessionFactory& sessions, const PString& device, OutputSink& out,
                     const UserDataItemRequest& request, UserDataItemResult* result) {
    J2534Command command(sessions, device, out);
    UserDataItemResult local;
    UserDataItemResult& r = result ? *result : local;
    QRX_USER_DATA_ITEM& item = r.item;
    item.DataItemIdentifier = request.id;
    if (request.action == UserDataAction::Write) {
        // The real size goes to the library even when the buffer cannot hold
        // it: refusing it is the library's part.
        item.DataItemSize = static_cast<uint32_t>(std::min<size_t>(request.data.size(), UINT32_MAX));
        // At most the buffer's size is copied, so an oversized request cannot overrun it while
        // DataItemSize keeps the true length: 70000 bytes send 70000 but copy only sizeof
        // DataItemBuffer.
        std::memcpy(item.DataItemBuffer, request.data.data(), std::min(request.data.size(), sizeof item.DataItemBuffer));
    }
    const uint32_t ioctl = IoctlFor(request.action);
    return WithOpenDevice(command, &r.failure, [&] {
        if (!command.Ioctl(command.DeviceID(), ioctl, &item, nullptr)) return false;
        r.done = true;
        command.Report(UserDataItemFieldLines(ioctl, item));
        // Only a Read with an output file goes on to save; Size, Write and Erase succeed here.
        if (request.action != UserDataAction::Read || request.outputFile.IsEmpty()) return true;
        int osError = 0;
        const PFileStatus saved =
            ReplaceFileContents(request.outputFile, item.DataItemBuffer, item.DataItemSize, 0600, &osError);
        if (saved != PFILE_OK) {
            // An OS error number gives the clearer reason; without one the status name is shown.
            const PString reason = osError ? PString(std::strerror(osError)) : PString(GetPFileStatusName(saved));
            // r.done stays true: the item was read, but the command still fails because it was not
            // saved.
            command.Fail(PString::Printf(Tr("Failed to write %s: %s"), request.outputFile, reason));
            return false;
        }
        out.AppendOutput(PString::Printf(Tr("Saved %u bytes to %s."), item.DataItemSize, request.outputFile));
        return true;
    });
}

// Replaces data with the file's content, read in 4 KiB chunks; the size limit is checked after
// each chunk, so at most one chunk beyond kMaxUserDataFileBytes is ever held.
bool ReadUserDataFile(const PString& path, std::vector<uint8_t>* data, PString* error) {
    PFileStdio file;
    const PFileStatus opened = file.Open(path, PFILE_ACCESS_READ, PFILE_OPEN_EXISTING);
    if (opened != PFILE_OK) {
        *error = PString::Printf(Tr("Cannot read %s: %s"), path, GetPFileStatusName(opened));
        return false;
    }
    data->clear();
    uint8_t chunk[4096];
    for (;;) {
        uint32_t got = 0;
        const PFileStatus status = file.Read(chunk, sizeof chunk, &got);
        // Bytes are appended before the status is checked, so a last read that returns data
        // together with PFILE_EOF keeps them.
        data->insert(data->end(), chunk, chunk + std::min<uint32_t>(got, sizeof chunk));
        if (data->size() > kMaxUserDataFileBytes) {
            *error = PString::Printf(Tr("%s is too large for a user data item."), path);
            return false;
        }
        if (status != PFILE_OK && status != PFILE_EOF) {
            *error = PString::Printf(Tr("Cannot read %s: %s"), path, GetPFileStatusName(status));
            return false;
        }
        // Ends on EOF or a zero-byte read; an empty file gives empty data and true.
        if (got == 0 || status == PFILE_EOF) return true;
    }
}

bool ReformatUserDataStorage(const SessionFactory& sessions, const PString& device, OutputSink& out,
                             Prompter& prompter, VendorProgressFn progress, void* progressContext,
                             J2534CommandFailure* failure) {
    // Asked before the device is opened, so a No touches no device, yet it is still reported as a
    // failure with the declined text as its line.
    if (!prompter.AskYesNo(Tr(kReformatUserDataQuestion), Tr(kProductName), PromptIcon::Question)) {
        J2534CommandFailure declined;
        declined.failed = true;
        declined.line = Tr(kReformatUserDataDeclined);
        out.AppendOutput(declined.line);
        if (failure) *failure = declined;
        return false;
    }
    J2534Command command(sessions, device, out);
    return WithOpenDevice(command, failure, [&] {
        // state and control live on this lambda's stack; the callback is set only around the one
        // IOCTL and cleared right after, so the session keeps no pointer to them.
        ReformatProgress state{progress, progressContext, {}};
        state.stopwatch.Start();
        PWaitControl control;
        control.maxSliceMs = kReformatProgressSliceMs;
        control.callback = &ReformatWait;
        control.context = &state;
        command.Session().SetWaitCallback(&control);
        const bool done = command.Ioctl(command.DeviceID(), QRX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA, nullptr, nullptr);
        command.Session().SetWaitCallback(nullptr);
        // 1.0 comes only on success; ReformatWait stops at 0.99, so a failed reformat never shows
        // as complete.
        if (progress && done) progress(1.0, progressContext);
        if (done) out.AppendOutput(Tr(kReformatUserDataDone));
        return done;
    });
}
