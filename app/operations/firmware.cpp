#include "app/operations/firmware.h"

#include <cerrno>

#include "app/operations/translate.h"
#include "device/firmware_file.h"
#include "device/qrxj2534.h"
#include "device/reflash.h"
#include "foundation/pfile.h"
#include "foundation/ptime.h"
#include "wire/firmware_constants.h"

namespace {

// Reconnecting to a device that was sent into its boot loader to read the
// boot loader's version: this long in all, with a short pause between tries
// so a device still restarting is not hammered.
constexpr uint32_t kBootLoaderReopenWindowMs = 5000;
constexpr uint32_t kBootLoaderReopenPauseMs = 100;
constexpr uint32_t kBootLoaderReopenSliceMs = 10;

constexpr PChar kReplacementCharacter = 0xFFFD;

// The reflash's progress callback, handing the fraction to the operation's
// progress function.
bool ForwardProgress(double fraction, void* context) {
    const ProgressFn& progress = *static_cast<ProgressFn*>(context);
    return !progress || progress(fraction);
}

// One reflash of a file: what the first attempt and any later search for
// another device share.
struct ReflashAttempt {
    PFileStdio file;
    uint32_t firmwareType = 0;  // from the header; 0 when the header is not a valid one
    PString result;
    bool ok = false;
};

// Takes the firmware type from the header and rewinds, so the reflash reads
// the file from its start whether or not the header was a valid one.
void ReadFirmwareTypeAndRewind(ReflashAttempt& attempt) {
    FirmwareFileHeader header;
    if (ReadFirmwareFileHeader(attempt.file, &header) == FirmwareHeaderCheck::Ok)
        attempt.firmwareType = header.firmwareType;
    attempt.file.Seek(0, PFILE_SEEK_SET);
}

PString FileOpenFailureMessage(PFileStatus status, const PString& path, int platformError) {
    return PString::Printf(Tr("Failed to open firmware file!\nError: %u\nFile: %s"), static_cast<uint32_t>(status),
                           path) +
           PString::Printf(Tr("\nPlatform Error Code: %u"), static_cast<uint32_t>(platformError));
}

// The pause between two reconnection attempts, cut short when the caller
// gives up.
bool PauseUnlessStopped(const std::function<bool()>& keepGoing) {
    struct Control : PWaitControl {
        const std::function<bool()>* keepGoing = nullptr;
    } control;
    control.maxSliceMs = kBootLoaderReopenSliceMs;
    control.keepGoing = &keepGoing;
    control.callback = [](int, PWaitControl* c) {
        const auto& keep = *static_cast<Control*>(c)->keepGoing;
        return keep && !keep() ? 1 : 0;
    };
    return SleepWithCallback(kBootLoaderReopenPauseMs, 0, &control) == 0;
}

// Reads the boot loader's version: in the boot loader already, or after
// sending the device there and reconnecting.  Leaves the boot loader again
// whenever it was reached.
bool ReadBootLoaderVersion(QRXJ2534Class& session, OutputSink& output, std::optional<PString>* versionRead,
                           const std::function<bool()>& keepGoing) {
    uint8_t mode = 0, major = 0, minor = 0;
    if (!session.GetBootLoaderMode(&mode, &major, &minor)) return false;
    // Only modes 0x01 and 0x81 are boot loaders: an application answers 0x00
    // and must be sent into one first.
    if (!kvfw::IsBootLoaderMode(mode)) {
        if (!session.EnterBootLoaderMode(kvfw::kRequestMainBootLoader)) return false;
        session.ResetSession();
        PStopwatch stopwatch;
        stopwatch.Start();
        bool open = false;
        for (;;) {
            open = QRXJ2534_OpenConnectionToDevice(&session);
            if (open || stopwatch.ElapsedMs() >= kBootLoaderReopenWindowMs) break;
            if (!PauseUnlessStopped(keepGoing)) break;
        }
        if (!open) return false;
        if (!session.GetBootLoaderMode(&mode, &major, &minor) || !kvfw::IsBootLoaderMode(mode)) return false;
    }
    PNarrowString version;
    if (session.ReadDeviceInfo_FirmwareVersion(version, kvbp::kPacketTypeSequenced)) {
        const PString shown = DeviceTextForDisplay(version);
        output.AppendOutput(PString::Printf(Tr("Bootloader version: %s"), shown));
        *versionRead = shown;
    } else {
        output.AppendOutput(Tr("Failed to get bootloader version!"));
    }
    session.ExitBootLoaderMode();
    return true;
}

}  // namespace

PString DeviceTextForDisplay(const PNarrowString& text) {
    PString wide = Utf8ToWide(text.view());
    PString shown;
    for (PChar c : wide.view()) {
        const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
        shown += control ? kReplacementCharacter : c;
    }
    return shown;
}

FlashFirmwareResult FlashFirmware(const SessionFactory& sessions, const PString& device, const PString& path,
                                  OutputSink& output, Prompter& prompts, const ProgressFn& progress) {
    FlashFirmwareResult outcome;
    ReflashAttempt attempt;
    errno = 0;
    const PFileStatus status = attempt.file.Open(path, PFILE_ACCESS_READ, PFILE_OPEN_EXISTING);
    if (status != PFILE_OK) {
        outcome.result = FileOpenFailureMessage(status, path, errno);
        output.AppendOutput(outcome.result);
        prompts.ShowMessage(outcome.result, Tr("Error"), PromptIcon::Error);
        return outcome;
    }
    outcome.fileOpened = true;
    ReadFirmwareTypeAndRewind(attempt);

    std::unique_ptr<QRXJ2534Class> session = sessions ? sessions() : std::make_unique<QRXJ2534Class>();
    session->SetNamedDevice(device);
    output.AppendOutput(PString::Printf(Tr("Starting firmware reflash using file: %s"), path));
    PStopwatch stopwatch;
    stopwatch.Start();
    ProgressFn forward = progress;
    attempt.ok =
        QRXJ2534_PerformFirmwareReflash(session.get(), &attempt.file, &attempt.result, &ForwardProgress, &forward);
    // A device that could not be found, or firmware of a type it does not
    // take, is where a search for other kinds of device would join in.
    outcome.seconds = stopwatch.ElapsedMs() / 1000.0;
    outcome.ok = attempt.ok;
    outcome.result = attempt.result;
    if (outcome.ok) {
        output.AppendOutput(PString::Printf(Tr("Firmware reflash finished successfully in %.3f seconds with result: %s"),
                                            outcome.seconds, outcome.result));
        prompts.ShowMessage(outcome.result, Tr("Done"), PromptIcon::Information);
    } else {
        output.AppendOutput(PString::Printf(Tr("Firmware reflash ended in failure in %.3f seconds with result: %s"),
                                            outcome.seconds, outcome.result));
        prompts.ShowMessage(outcome.result, Tr("Error"), PromptIcon::Error);
    }
    return outcome;
}

bool ReadFirmwareVersion(const SessionFactory& sessions, const PString& device, OutputSink& output,
                         bool readBootLoader, FirmwareVersionResult* result, const std::function<bool()>& keepGoing) {
    std::unique_ptr<QRXJ2534Class> session = sessions ? sessions() : std::make_unique<QRXJ2534Class>();
    session->SetNamedDevice(device);
    bool ok = true;
    PNarrowString version;
    if (QRXJ2534_OpenConnectionToDevice(session.get()) &&
        session->ReadDeviceInfo_FirmwareVersion(version, kvbp::kPacketTypeSequenced)) {
        const PString shown = DeviceTextForDisplay(version);
        output.AppendOutput(PString::Printf(Tr("Firmware version: %s"), shown));
        if (result) result->firmwareVersion = shown;
    } else {
        output.AppendOutput(Tr("Failed to get firmware version!"));
        ok = false;
    }
    if (readBootLoader) {
        std::optional<PString> bootLoaderVersion;
        if (!ReadBootLoaderVersion(*session, output, &bootLoaderVersion, keepGoing))
            output.AppendOutput(Tr("Failed to init bl!"));
        if (!bootLoaderVersion) ok = false;
        if (result) result->bootLoaderVersion = bootLoaderVersion;
    }
    return ok;
}
