// QRXJ2534_PerformFirmwareReflash and its worker.
//
// The worker owns a wait record that the session calls during every protocol
// wait and every pause, so the caller's progress function keeps its window
// alive and can cancel at any moment.  The file is read one chunk at a time
// into one fixed buffer: the image is never held whole.
#include "device/reflash.h"

#include <algorithm>
#include <array>

#include "device/firmware_file.h"
#include "wire/firmware_constants.h"
#include "wire/peripheral_constants.h"

namespace {

constexpr uint32_t kWaitSliceMs = 10;           // the progress function is polled at least this often
constexpr uint32_t kReopenWindowMs = 20000;     // for the device to come back as a boot loader
constexpr uint32_t kReopenPauseMs = 1000;       // between two reopen attempts
constexpr double kProgressScale = 1000000.0;    // the record keeps progress in millionths
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;  // sizes are 32-bit on the wire and in the log
constexpr size_t kFrameWidth = 106;

// The session's wait callback during a reflash: a PWaitControl extended by
// what the callback needs.
struct ReflashWaitControl : PWaitControl {
    QRXProgressCallback progress = nullptr;
    void* progressContext = nullptr;
    uint32_t progressMillionths = 0;
    // Set once the progress function asked to stop inside a wait, so the step
    // that failed because of it reports the cancel rather than its own failure.
    bool cancelled = false;
};

int ReflashWaitCallback(int /*reason*/, PWaitControl* control) {
    auto* record = static_cast<ReflashWaitControl*>(control);
    if (!record->progress) return 0;
    if (record->progress(record->progressMillionths / kProgressScale, record->progressContext)) return 0;
    record->cancelled = true;
    return 1;
}

// A text field of the file's header for the log: it comes from the file, so
// each byte is widened as it is and control characters (a line end, an
// escape) show as '.' instead of acting.
PString HeaderTextForLog(const PNarrowString& text) {
    PString shown = Latin1ToWide(text.view());
    PString printable;
    for (PChar c : shown.view()) printable += (c < 0x20 || (c >= 0x7F && c < 0xA0)) ? u'.' : c;
    return printable;
}

// The boot-loader operations a reflash needs, for the device itself or for
// the peripheral behind it.
struct BootLoaderOperations {
    bool (*enter)(QRXJ2534Class&, uint8_t mode);
    bool (*begin)(QRXJ2534Class&);
    bool (*download)(QRXJ2534Class&, const uint8_t* data, uint32_t length);
    bool (*end)(QRXJ2534Class&);
    bool (*exit)(QRXJ2534Class&);
    uint32_t chunkSize;
};

constexpr BootLoaderOperations kDeviceBootLoader = {
    [](QRXJ2534Class& s, uint8_t mode) { return s.EnterBootLoaderMode(mode); },
    [](QRXJ2534Class& s) { return s.BeginFirmwareReflash(); },
    [](QRXJ2534Class& s, const uint8_t* data, uint32_t length) { return s.DownloadFirmwareFlashHex(data, length); },
    [](QRXJ2534Class& s) { return s.EndFirmwareReflash(); },
    [](QRXJ2534Class& s) { return s.ExitBootLoaderMode(); },
    kvfw::kDeviceChunkSize,
};

// The KVTP8 module behind the device (or behind a direct peripheral port):
// its boot loader starts without the device restarting.
constexpr BootLoaderOperations kPeripheralBootLoader = {
    [](QRXJ2534Class& s, uint8_t mode) { return s.PeripheralKvtp8_EnterBootLoaderMode(mode); },
    [](QRXJ2534Class& s) { return s.PeripheralKvtp8_BeginFirmwareReflash(); },
    [](QRXJ2534Class& s, const uint8_t* data, uint32_t length) {
        return s.PeripheralKvtp8_DownloadFirmwareFlashHex(data, length);
    },
    [](QRXJ2534Class& s) { return s.PeripheralKvtp8_EndFirmwareReflash(); },
    [](QRXJ2534Class& s) { return s.PeripheralKvtp8_ExitBootLoaderMode(); },
    kvfw::kPeripheralChunkSize,
};
static_assert(kvfw::kPeripheralChunkSize <= kvfw::kDeviceChunkSize, "one chunk buffer serves both");

class ReflashWorker {
public:
    ReflashWorker(QRXJ2534Class& session, PFile* file, PString& result, QRXProgressCallback progress, void* context)
        : m_Session(session), m_File(file), m_Result(result), m_Progress(progress), m_Context(context),
          m_CallerWait(session.GetWaitCallback()) {
        m_Record.maxSliceMs = kWaitSliceMs;
        m_Record.callback = ReflashWaitCallback;
        m_Record.progress = progress;
        m_Record.progressContext = context;
    }
    // The record lives here: the session must not keep pointing at it.
    ~ReflashWorker() { m_Session.SetWaitCallback(m_CallerWait); }
    ReflashWorker(const ReflashWorker&) = delete;
    ReflashWorker& operator=(const ReflashWorker&) = delete;

    bool Run();

private:
    template <typename... Args>
    void Log(std::string_view format, const Args&... args) {
        if (!m_Session.IsLogging()) return;
        const PString rule(u'-', static_cast<uint32_t>(kFrameWidth));
        m_Session.LogMessage("%s", rule);
        m_Session.LogMessage("%s", PString("QRXJ2534_PerformFirmwareReflashWorker() ") + PString::Printf(format, args...));
        m_Session.LogMessage("%s", rule);
    }
    // Logs the failure and stores its result text; a step that failed
    // because the user cancelled inside one of its waits reports the cancel.
    bool Fail(const char* text) {
        Log("%s", text);
        if (m_Record.cancelled) return Cancelled();
        m_Result = text;
        return false;
    }
    bool Cancelled() {
        Log("%s", kReflashResultUserCancelled);
        m_Result = kReflashResultUserCancelled;
        return false;
    }
    // The progress function's own answer (true without one).
    bool KeepGoing(double fraction) {
        if (!m_Progress) return true;
        if (m_Progress(fraction, m_Context)) return true;
        m_Record.cancelled = true;
        return false;
    }
    bool OpenDevice() {
        return m_Session.FindDataPortWithDiscoverableDevice(false, 0, nullptr) && m_Session.SynchronizeDevice() &&
               m_Session.InternalPingDevice();
    }
    bool ReadHeader();
    bool WaitForBootLoader();
    bool WriteImage();

    QRXJ2534Class& m_Session;
    PFile* m_File;
    PString& m_Result;
    QRXProgressCallback m_Progress;
    void* m_Context;
    PWaitControl* m_CallerWait;
    ReflashWaitControl m_Record;
    const BootLoaderOperations* m_Operations = &kDeviceBootLoader;
    bool m_MainBootLoaderRequired = false;
    bool m_Peripheral = false;
};

bool ReflashWorker::ReadHeader() {
    FirmwareFileHeader header;
    switch (m_File ? ReadFirmwareFileHeader(*m_File, &header) : FirmwareHeaderCheck::TooShort) {
        case FirmwareHeaderCheck::Ok: break;
        case FirmwareHeaderCheck::TooShort: return Fail("Failed to read firmware file header.");
        case FirmwareHeaderCheck::NotSupported: return Fail("Firmware file is invalid or not supported.");
    }
    Log("Model number is: %s", HeaderTextForLog(header.modelNumber));
    Log("Firmware type is 0x%08X.", header.firmwareType);
    Log("Version number is: %s", HeaderTextForLog(header.versionNumber));
    switch (ClassifyFirmwareType(header.firmwareType)) {
        case FirmwareKind::Invalid: return Fail(kReflashResultFirmwareTypeInvalid);
        case FirmwareKind::DeviceMainBootLoader:
            Log("Firmware type requires main boot loader.");
            m_MainBootLoaderRequired = true;
            break;
        case FirmwareKind::Device: break;
        case FirmwareKind::Peripheral:
            m_Session.m_PeripheralAddress = kvperiph::kBluetoothPeripheralId;
            m_Operations = &kPeripheralBootLoader;
            m_Peripheral = true;
            break;
    }
    return true;
}

bool ReflashWorker::WaitForBootLoader() {
    Log("Closing and reopening device...");
    PStopwatch stopwatch;
    stopwatch.Start();
    for (;;) {
        m_Session.ResetSession();
        Log("Attempting to reopen device...");
        const bool opened = OpenDevice();
        if (opened) {
            Log("Re-opened device.");
            uint8_t mode = 0, major = 0, minor = 0;
            if (m_Session.GetBootLoaderMode(&mode, &major, &minor) && kvfw::IsBootLoaderMode(mode)) {
                Log("Entered boot loader. BootLoaderMode = 0x%02x BootLoaderVersion = v%u.%u",
                    static_cast<uint32_t>(mode), static_cast<uint32_t>(major), static_cast<uint32_t>(minor));
                if (!m_MainBootLoaderRequired || mode == kvfw::kModeMainBootLoader) {
                    Log("Successfully entered boot loader!");
                    return true;
                }
                Log("We require the main boot loader!");
            }
        }
        Log("Device open failure or incorrect boot loader mode. Trying again...");
        if (m_Record.cancelled || !KeepGoing(0.0) ||
            SleepWithCallback(kReopenPauseMs, QRX_WAIT_REASON_REFLASH, &m_Record) != 0)
            return Cancelled();
        if (stopwatch.ElapsedMs() >= kReopenWindowMs)
            return Fail(opened ? "Failed to enter device boot loader." : kReflashResultFailedToOpenDevice);
    }
}

bool ReflashWorker::WriteImage() {
    PStopwatch duration;
    duration.Start();
    Log("Starting firmware reflash...");
    if (!m_Operations->begin(m_Session)) return Fail("Failed to start firmware reflash.");
    Log("Firmware reflash started.");

    const uint32_t chunkSize = m_Operations->chunkSize;
    int64_t fileSize = 0;
    if (m_File->GetSize(&fileSize) != PFILE_OK) return Fail("Failed to get firmware file size.");
    // A file that shrank below its header since it was read has no image size.
    if (fileSize < static_cast<int64_t>(kvfw::kHeaderSize) || static_cast<uint64_t>(fileSize) > kMaxFileSize)
        return Fail("Invalid firmware file size.");
    const uint32_t hexDataSize = static_cast<uint32_t>(fileSize) - static_cast<uint32_t>(kvfw::kHeaderSize);
    uint32_t bytesLeft = hexDataSize;
    double fraction = 0.0;
    std::array<uint8_t, kvfw::kDeviceChunkSize> chunk;
    while (bytesLeft > 0) {
        const uint32_t wanted = std::min(bytesLeft, chunkSize);
        uint32_t got = 0;
        // A file that shrinks mid-flash reads short and then not at all.
        if (m_File->Read(chunk.data(), wanted, &got) != PFILE_OK || got == 0 || got > wanted)
            return Fail("Failed to read firmware file data.");
        Log("Writing %u bytes of firmware hex data... [%.1f%% complete]", got, fraction * 100.0);
        if (!m_Operations->download(m_Session, chunk.data(), got)) return Fail("Failed to flash firmware data.");
        bytesLeft -= got;
        fraction = static_cast<double>(hexDataSize - bytesLeft) / hexDataSize;
        Log("Finished writing firmware hex data bytes! PercentComplete: %.1f%% HexDataSize: %u BytesWritten: %u "
            "BytesLeft: %u",
            fraction * 100.0, hexDataSize, hexDataSize - bytesLeft, bytesLeft);
        m_Record.progressMillionths = static_cast<uint32_t>(fraction * kProgressScale);
        if (!KeepGoing(fraction)) return Cancelled();
    }
    Log("Write all bytes of firmware hex data! [%.1f%% complete]", fraction * 100.0);
    Log("Finalizing firmware reflash...");
    if (!m_Operations->end(m_Session)) return Fail("Failed to finalize firmware reflash.");
    Log("Firmware reflash ended.");
    Log("Firmware reflash complete! Total duration: %.3f sec", duration.ElapsedMs() / 1000.0);
    return true;
}

bool ReflashWorker::Run() {
    Log("Enter.");
    m_Session.SetWaitCallback(&m_Record);
    if (!KeepGoing(0.0)) return Cancelled();
    if (!ReadHeader()) return false;

    Log("Closing existing connections (if any)...");
    m_Session.ResetSession();
    Log("Existing connections closed.");
    if (!OpenDevice() && !m_Session.m_DirectPeripheralPort) return Fail(kReflashResultFailedToOpenDevice);
    Log("Opened device.");
    Log("Entering boot loader...");
    const uint8_t requested = m_MainBootLoaderRequired ? kvfw::kRequestMainBootLoader : kvfw::kRequestAnyBootLoader;
    if (!m_Operations->enter(m_Session, requested)) return Fail("Failed to enter device boot loader.");
    // A peripheral's boot loader starts behind the device, which stays open.
    if (!m_Peripheral && !WaitForBootLoader()) return false;

    if (!WriteImage()) return false;

    Log("Exiting boot loader...");
    if (m_Operations->exit(m_Session)) {
        Log("Exited boot loader.");
    } else {
        Log("Failed to exit device boot loader.");
        Log("Ignoring boot loader exit...");
    }
    if (m_Record.cancelled || !KeepGoing(1.0)) return Cancelled();
    Log("Done.");
    m_Result = kReflashResultSuccess;
    return true;
}

}  // namespace

bool QRXJ2534_PerformFirmwareReflashWorker(QRXJ2534Class* session, PFile* file, PString& resultDescription,
                                           QRXProgressCallback progress, void* context) {
    if (!session) return false;
    return ReflashWorker(*session, file, resultDescription, progress, context).Run();
}

bool QRXJ2534_PerformFirmwareReflash(QRXJ2534Class* session, PFile* file, PString* resultDescription,
                                     QRXProgressCallback progress, void* context) {
    if (!session) return false;
    session->SetLastErrorDescription(PString());
    session->LogMessage("********** ENTER QRXJ2534LIB - QRXJ2534_PerformFirmwareReflash()");
    PWaitControl* callerWait = session->GetWaitCallback();
    PString result;
    const bool ok = QRXJ2534_PerformFirmwareReflashWorker(session, file, result, progress, context);
    session->SetWaitCallback(callerWait);
    session->LogMessage("********** EXIT QRXJ2534LIB - QRXJ2534_PerformFirmwareReflash() ReturnStatus = %s "
                        "strResultDescription = %s",
                        ok ? "TRUE" : "FALSE", result);
    if (resultDescription) *resultDescription = result;
    session->ResetSession();
    return ok;
}
