#include "app/operations/firmware.h"

#include <cerrno>

#include "app/operations/legacy_upload.h"
#include "app/operations/translate.h"
#include "dataports/serial_port.h"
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

// The reflash's results that offer the search for alternate devices, known
// by how they begin.
constexpr const char* kSearchTriggers[] = {"Firmware type is invalid or not supported", "Failed to open device"};
// An adapter's reply to the identify text in the Bluetooth search.
constexpr uint32_t kBluetoothIdentifyReplySize = 128;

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

bool OffersAlternateSearch(const PString& result) {
    for (const char* trigger : kSearchTriggers)
        if (result.StartsWith(PString(trigger))) return true;
    return false;
}

// The first serial port whose adapter names itself a KV301/KV302, opened,
// and its name; null when none does.
std::unique_ptr<PDataPortRs232Native> FindKv30xAdapter(const SerialPortLister& serialPorts, PString* found) {
    for (const PString& name : ListSerialPortsForSearch(serialPorts)) {
        auto port = std::make_unique<PDataPortRs232Native>(0);
        if (!port->OpenPort(name)) continue;
        if (SerialReplyNamesKv30x(*port, kBluetoothIdentifyReplySize)) {
            *found = name;
            return port;
        }
    }
    return nullptr;
}

// Flash Firmware's fallback once the first attempt found no device to take
// the file: the question, then the search that suits the firmware type.
void SearchAlternateDevices(QRXJ2534Class& session, ReflashAttempt& attempt, OutputSink& output, Prompter& prompts,
                            ProgressFn& forward, const SerialPortLister& serialPorts, FlashFirmwareResult* outcome) {
    const bool search = prompts.AskYesNo(Tr("Failed to open device. Would you like to search for alternate devices?"),
                                         Tr("Search"), PromptIcon::Information);
    attempt.file.Seek(0, PFILE_SEEK_SET);
    // Declined, the first attempt's reason still explains the failure.
    if (!search) return;
    attempt.result = PString();
    // The exact type, not its class: 0x00040001 goes to the serial boot loader.
    if (attempt.firmwareType == kvfw::kClassPeripheral) {
        outcome->search = AlternateSearch::Bluetooth;
        output.AppendOutput(Tr("Searching for alternate Bluetooth devices..."));
        std::unique_ptr<PDataPortRs232Native> port = FindKv30xAdapter(serialPorts, &outcome->port);
        if (!port) {
            // Nothing was flashed: say so rather than leave the reason empty.
            attempt.result = Tr(kReflashResultFailedToOpenDevice);
            return;
        }
        // The port stays the handler's; the session only borrows it.
        session.m_DirectPeripheralPort = port.get();
        session.PeripheralKvtp8_SuspendBtTask();
        attempt.ok =
            QRXJ2534_PerformFirmwareReflash(&session, &attempt.file, &attempt.result, &ForwardProgress, &forward);
        session.m_DirectPeripheralPort = nullptr;
        return;
    }
    outcome->search = AlternateSearch::Legacy;
    output.AppendOutput(Tr("Searching for alternate devices..."));
    LegacyUploadOptions options;
    options.ports = serialPorts;
    LegacyUploadOutcome legacy;
    attempt.ok = UploadLegacyFirmware(attempt.file, options, forward, &legacy);
    attempt.result = legacy.result;
    outcome->port = legacy.port;
}

}  // namespace

PString FirmwareFileOpenFailureMessage(PFileStatus status, const PString& path, int platformError) {
    return PString::Printf(Tr("Failed to open firmware file!\nError: %u\nFile: %s"), static_cast<uint32_t>(status),
                           path) +
           PString::Printf(Tr("\nPlatform Error Code: %u"), static_cast<uint32_t>(platformError));
}

PString FlashOutcomeLine(bool ok, double seconds, const PString& result) {
    return PString::Printf(ok ? Tr("Firmware reflash finished successfully in %.3f seconds with result: %s")
                              : Tr("Firmware reflash ended in failure in %.3f seconds with result: %s"),
                           seconds, result);
}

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
                                  OutputSink& output, Prompter& prompts, const ProgressFn& progress,
                                  const SerialPortLister& serialPorts,
                                  const std::function<void(bool shown)>& showProgress) {
    FlashFirmwareResult outcome;
    ReflashAttempt attempt;
    errno = 0;
    const PFileStatus status = attempt.file.Open(path, PFILE_ACCESS_READ, PFILE_OPEN_EXISTING);
    if (status != PFILE_OK) {
        outcome.result = FirmwareFileOpenFailureMessage(status, path, errno);
        output.AppendOutput(outcome.result);
        prompts.ShowMessage(outcome.result, Tr("Error"), PromptIcon::Error);
        return outcome;
    }
    outcome.fileOpened = true;
    if (showProgress) showProgress(true);
    ReadFirmwareTypeAndRewind(attempt);

    std::unique_ptr<QRXJ2534Class> session = sessions ? sessions() : std::make_unique<QRXJ2534Class>();
    session->SetNamedDevice(device);
    output.AppendOutput(PString::Printf(Tr("Starting firmware reflash using file: %s"), path));
    PStopwatch stopwatch;
    stopwatch.Start();
    ProgressFn forward = progress;
    attempt.ok =
        QRXJ2534_PerformFirmwareReflash(session.get(), &attempt.file, &attempt.result, &ForwardProgress, &forward);
    if (!attempt.ok && OffersAlternateSearch(attempt.result))
        SearchAlternateDevices(*session, attempt, output, prompts, forward, serialPorts, &outcome);
    if (showProgress) showProgress(false);
    outcome.seconds = stopwatch.ElapsedMs() / 1000.0;
    outcome.ok = attempt.ok;
    outcome.result = attempt.result;
    output.AppendOutput(FlashOutcomeLine(outcome.ok, outcome.seconds, outcome.result));
    if (outcome.ok)
        prompts.ShowMessage(outcome.result, Tr("Done"), PromptIcon::Information);
    else
        prompts.ShowMessage(outcome.result, Tr("Error"), PromptIcon::Error);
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
