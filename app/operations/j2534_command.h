// One user command's conversation with a device through the J2534 calls:
// PassThruOpen, the calls and IOCTLs the command needs, PassThruClose.  The
// first call that fails is reported as
//     "<IOCTL or call name> failed! Status: %u [%s] %s"
// with the status, its name and the session's PassThruGetLastError text
// (read before the close), and the command stops there.  The vendor and
// fleet-logger commands (device details, user data, bus statistics,
// displays...) all go through it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/operations/output_sink.h"
#include "app/operations/session_factory.h"
#include "foundation/pstring.h"

class QRXJ2534Class;

// Why a command stopped, for the front ends' machine-readable output.
struct J2534CommandFailure {
    bool failed = false;
    bool callFailed = false;  // a J2534 call returned a status (else: a local reason)
    PString call;             // "PassThruOpen", "QRX_IOCTL_GET_DEVICE_INFO"
    uint32_t status = 0;
    PString statusName;
    PString description;      // PassThruGetLastError's text
    PString line;             // what the user was shown
};

class J2534Command {
public:
    // `device`: a J2534 identifier (tcp://HOST...), empty for the first
    // discoverable device.
    J2534Command(const SessionFactory& sessions, const PString& device, OutputSink& out);
    // Closes the device if it is open.
    ~J2534Command();
    J2534Command(const J2534Command&) = delete;
    J2534Command& operator=(const J2534Command&) = delete;

    // PassThruOpen; false after reporting the failure.
    bool Open();
    // PassThruIoctl on `target` (the DeviceID for device IOCTLs); false after
    // reporting the failure under the IOCTL's name.
    bool Ioctl(uint32_t target, uint32_t ioctlID, void* pInput, void* pOutput);
    // Any other call's status; false after reporting the failure (recording
    // it only, when report is false and the caller writes its own line).
    bool Check(const char* call, uint32_t status, bool report = true);
    // A failure of the command itself (a file it could not write...): the
    // line is reported as it is.
    void Fail(const PString& line);
    // PassThruClose now (the destructor does it otherwise); false when it failed.
    bool Close();

    // Field lines of a result, each on its own output line.  Text the device
    // sent is shown with its control characters as \xNN, so it cannot drive
    // the user's terminal.
    void Report(const std::vector<PString>& lines);

    QRXJ2534Class& Session() { return *m_Session; }
    uint32_t DeviceID() const { return m_DeviceID; }
    const J2534CommandFailure& Failure() const { return m_Failure; }
    OutputSink& Output() { return m_Out; }

private:
    std::unique_ptr<QRXJ2534Class> m_Session;
    PString m_Device;
    OutputSink& m_Out;
    uint32_t m_DeviceID = 0;
    bool m_Open = false;
    J2534CommandFailure m_Failure;
};

// Runs `run` (returning bool) between an open and a close of the device; the
// result is true only when all three succeeded.  The command's failure, if
// any, is copied to *failure (may be null).
template <typename Run>
bool WithOpenDevice(J2534Command& command, J2534CommandFailure* failure, Run&& run) {
    bool ok = command.Open() && run();
    ok = command.Close() && ok;
    if (failure) *failure = command.Failure();
    return ok;
}

// Control characters (C0, DEL, C1) as "\xNN"; everything else unchanged.
PString PrintableDeviceText(const PString& text);
