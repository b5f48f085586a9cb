// The device sessions of a kvhw run: a start-up hook that installs the
// session factory every device command uses, with the --log file as session
// log and data-port trace.  (--simulate plugs its device in earlier, in
// simulate_hook.cpp, so the ordinary search finds it.)
//
// The log file is checked before the command runs (a run whose log cannot be
// written is refused, as one whose techlog cannot be), and written from the
// first session on.
//
// Every session waits in slices and asks, between them, whether Ctrl-C was
// pressed: an interrupted run stops its device work within a slice and still
// ends the ordinary way, so what it captured is saved.
#include <memory>

#include "app/operations/session_log_file.h"
#include "cli/cli.h"
#include "device/qrxj2534.h"
#include "platform/interrupt.h"

namespace {

// Longest wait between two looks at the interrupt flag.
constexpr uint32_t kInterruptPollMs = 50;

int StopWhenInterrupted(int, PWaitControl*) { return IsInterruptRequested() ? 1 : 0; }

struct RunDevices {
    std::shared_ptr<SessionLogFile> log;
    PWaitControl wait{kInterruptPollMs, &StopWhenInterrupted, nullptr};
};

int InstallDeviceSessions(CliContext& ctx) {
    auto devices = std::make_shared<RunDevices>();
    if (!ctx.options.logFile.empty()) {
        std::string error;
        devices->log = SessionLogFile::Open(ctx.options.logFile, &error);
        if (!devices->log) {
            ctx.Error(error);
            return kExitFailed;
        }
        devices->log->StartDataPortTrace();
        ctx.logFile = devices->log;
    }
    ctx.Sessions() = [devices]() {
        auto session = std::make_unique<QRXJ2534Class>();
        // Flag value 1: the default trace set.
        if (devices->log)
            session->SetLogCallback(&SessionLogFile::SessionLogSink, devices->log.get(), QRX_TRACE_DEFAULT_REQUEST);
        session->SetWaitCallback(&devices->wait);
        return session;
    };
    // Sessions end with their command; then stop the trace before the log
    // file closes.
    ctx.AtExit([devices](CliContext& c, int&) {
        c.Sessions() = nullptr;
        if (devices->log) devices->log->StopDataPortTrace();
        devices->log.reset();
        c.logFile.reset();
    });
    return kExitOk;
}

const CliHookRegistration kDeviceSessions{{"device sessions", 0, InstallDeviceSessions}};

}  // namespace
