// The device sessions of a kvhw run: a start-up hook that installs the
// session factory every device command uses, with the --log file as session
// log and data-port trace.  (--simulate plugs its device in earlier, in
// simulate_hook.cpp, so the ordinary search finds it.)
//
// The log file is opened when the first session is made, so a command that
// never talks to a device does not create it.
#include <memory>

#include "app/operations/session_log_file.h"
#include "cli/cli.h"
#include "device/qrxj2534.h"

namespace {

struct RunDevices {
    bool prepared = false;
    std::shared_ptr<SessionLogFile> log;

    void Prepare(CliContext& ctx) {
        if (prepared) return;
        prepared = true;
        std::string error;
        if (!ctx.options.logFile.empty()) {
            log = SessionLogFile::Open(ctx.options.logFile, &error);
            if (log)
                log->StartDataPortTrace();
            else
                ctx.Error(error);
        }
    }
};

int InstallDeviceSessions(CliContext& ctx) {
    auto devices = std::make_shared<RunDevices>();
    CliContext* context = &ctx;
    ctx.Sessions() = [devices, context]() {
        devices->Prepare(*context);
        auto session = std::make_unique<QRXJ2534Class>();
        // Flag value 1: the default trace set.
        if (devices->log)
            session->SetLogCallback(&SessionLogFile::SessionLogSink, devices->log.get(), QRX_TRACE_DEFAULT_REQUEST);
        return session;
    };
    // Sessions end with their command; then stop the trace before the log
    // file closes.
    ctx.AtExit([devices](CliContext& c, int&) {
        c.Sessions() = nullptr;
        if (devices->log) devices->log->StopDataPortTrace();
        devices->log.reset();
    });
    return kExitOk;
}

const CliHookRegistration kDeviceSessions{{"device sessions", 0, InstallDeviceSessions}};

}  // namespace
