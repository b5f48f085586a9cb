// Techlogs on the command line:
//   kvhw --techlog FILE COMMAND ...   captures what the GUI captures with
//       debugging enabled (output lines, the data-port trace, and the device
//       sessions' logs and host messages) and saves it as a techlog at FILE
//       when the run ends;
//   kvhw techlog decode FILE          prints a techlog's text, for support.
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/operations/debug_info_buffer.h"
#include "app/operations/session_log_file.h"
#include "app/operations/techlog.h"
#include "app/operations/techlog_capture.h"
#include "app/operations/version.h"
#include "cli/cli.h"
#include "cli/json.h"
#include "device/qrxj2534.h"
#include "foundation/pcipher_settings.h"
#include "platform/replacing_file.h"

namespace {

constexpr const char* kTechlogOption = "--techlog";
// After the built-in hooks, so the capture sees the session factory and the
// --log file they set up; the check comes before all of them.
constexpr int kTechlogHookOrder = 100;
constexpr int kTechlogCheckHookOrder = -20;

std::string Utf8(const PString& text) { return WideToUtf8(text.view()).str(); }

// Whether two paths name one file: the same file when both exist, else the
// same place once "." and ".." and links of the folders are resolved.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
    const auto ca = std::filesystem::weakly_canonical(a, ec);
    if (ec) return false;
    const auto cb = std::filesystem::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

bool ApplyTechlog(CliContext& ctx, const std::string& value, std::string*) {
    ctx.options.extra[kTechlogOption] = value;
    return true;
}

// Refuses what would only fail at the end of a long run: a malformed key
// setting, a folder or the --log file named as the techlog, or a place where
// the file cannot be created.
int CheckTechlogTarget(CliContext& ctx, const PString& path) {
    PString error;
    if (!CheckContainerCipherSettings(&error)) {
        ctx.Error("cannot write a techlog: " + Utf8(error));
        return kExitUsage;
    }
    const std::filesystem::path target(Utf8(path));
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec)) {
        ctx.Error("--techlog names the folder " + target.string() + "; give the file to write, for example " +
                  (target / "run.tr").string());
        return kExitUsage;
    }
    if (!ctx.options.logFile.empty() && SameFile(target, ctx.options.logFile)) {
        ctx.Error("--techlog and --log name the same file " + target.string() + "; give each its own");
        return kExitUsage;
    }
    PFileReplacing probe;  // discarded again at once; nothing appears at the path
    const PFileStatus status = probe.Open(path, PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS);
    if (status != PFILE_OK) {
        ctx.Error("cannot write the techlog " + Utf8(path) + ": " + Utf8(DescribeTechlogStatus(status)));
        return kExitFailed;
    }
    return kExitOk;
}

// What one run captures into, and the sinks that feed it.  The data-port
// trace and a session's log have one sink each, so when `--log FILE` is given
// as well, this capture takes the log file over and writes every line to
// both.
struct TechlogRun {
    DebugInfoBuffer buffer;
    std::shared_ptr<SessionLogFile> logFile;

    static void SessionLogSink(void* context, const PChar* line) {
        auto* run = static_cast<TechlogRun*>(context);
        DebugInfoTraceSink(&run->buffer, line);
        if (run->logFile) SessionLogFile::SessionLogSink(run->logFile.get(), line);
    }
    static void TraceSink(void* context, const PChar* text) {
        auto* run = static_cast<TechlogRun*>(context);
        DebugInfoTraceSink(&run->buffer, text);
        if (run->logFile) SessionLogFile::TraceSink(run->logFile.get(), text);
    }
    static void HostMessageSink(void* context, uint32_t kind, const char* text, uint32_t length) {
        DebugInfoHostMessageSink(&static_cast<TechlogRun*>(context)->buffer, kind,
                                 reinterpret_cast<const uint8_t*>(text), length);
    }

    void SetCapturing(bool enabled) { SetTechlogCaptureEnabled(buffer, enabled, &TraceSink, this); }
};

// Before anything else runs (and before the --log file is opened), so a run
// that could not save its techlog does not start.
int CheckTechlogOption(CliContext& ctx) {
    const std::string* file = ctx.Extra(kTechlogOption);
    return file ? CheckTechlogTarget(ctx, PString(*file)) : kExitOk;
}

int StartTechlogCapture(CliContext& ctx) {
    const std::string* file = ctx.Extra(kTechlogOption);
    if (!file) return kExitOk;
    const PString path(*file);

    auto run = std::make_shared<TechlogRun>();
    // The --log file the device hook opened: the capture's sinks write to it
    // too, since the data-port trace and a session's log have one sink each.
    run->logFile = ctx.logFile;
    run->SetCapturing(true);
    // As Enable Debugging does: a capture starts with the product and version.
    run->buffer.Append(VersionLine(), true);
    // The output lines arrive stamped, exactly as printed.
    ctx.Output().AddLineObserver([run](const PString& stampedLine) { run->buffer.Append(stampedLine, false); });
    // Every device session of the run logs into the capture too.
    if (SessionFactory inner = ctx.Sessions()) {
        ctx.Sessions() = [inner, run]() {
            std::unique_ptr<QRXJ2534Class> session = inner();
            if (session) {
                session->SetLogCallback(&TechlogRun::SessionLogSink, run.get(), QRX_TRACE_DEFAULT_REQUEST);
                session->SetHostMessageCallback(&TechlogRun::HostMessageSink, run.get());
            }
            return session;
        };
    }

    ctx.AtExit([run, path](CliContext& ctx, int& status) {
        run->buffer.Append(PString::Printf(kSavingTechlogFormat, path), true);
        run->SetCapturing(false);
        const PNarrowString data = run->buffer.Get();
        const PFileStatus saved = SaveTechlog(path, reinterpret_cast<const uint8_t*>(data.c_str()), data.Length());
        if (saved != PFILE_OK) {
            ctx.Error("cannot save the techlog " + Utf8(path) + ": " + Utf8(DescribeTechlogStatus(saved)));
            if (status == kExitOk) status = kExitFailed;
        }
    });
    return kExitOk;
}

int RunTechlogDecode(CliContext& ctx, CliArgs& args) {
    std::string file;
    if (!args.TakePositional(&file)) return ctx.UsageError("techlog decode needs the FILE to read");
    if (!args.Finish(ctx)) return kExitUsage;
    // A malformed key setting would only show as "damaged data" later.
    PString keyError;
    if (!CheckContainerCipherSettings(&keyError)) return ctx.UsageError("cannot read a techlog: " + Utf8(keyError));
    std::FILE* out = ctx.Out();
    if (ctx.options.json) std::fprintf(out, "{\"file\": %s, \"text\": \"", JsonString(std::string_view(file)).c_str());
    JsonStringWriter text;
    const PFileStatus status = DecodeTechlog(PString(file), [&](const char* chunk, size_t length) {
        if (ctx.options.json) {
            const std::string escaped = text.Append(std::string_view(chunk, length));
            std::fwrite(escaped.data(), 1, escaped.size(), out);
        } else {
            std::fwrite(chunk, 1, length, out);
        }
    });
    if (ctx.options.json)
        std::fprintf(out, "%s\", \"status\": %s}\n", text.Finish().c_str(),
                     JsonString(std::string_view(GetPFileStatusName(status))).c_str());
    std::fflush(out);
    if (status != PFILE_OK) {
        ctx.Error("techlog decode: " + file + ": " + Utf8(DescribeTechlogStatus(status)));
        return kExitFailed;
    }
    return kExitOk;
}

const CliGlobalOptionRegistration kTechlogOptionRegistration{
    {kTechlogOption, CliGlobalOption::Value::Required, "FILE",
     "Captures everything the run reports and saves it as a techlog at FILE", ApplyTechlog}};
const CliHookRegistration kTechlogCheckHook{{"techlog check", kTechlogCheckHookOrder, CheckTechlogOption}};
const CliHookRegistration kTechlogHook{{"techlog capture", kTechlogHookOrder, StartTechlogCapture}};
const CliCommandRegistration kTechlogDecode{
    {"techlog decode", "FILE", "Prints the text of a techlog (.tr)", RunTechlogDecode}};
const CliCommandHelpRegistration kTechlogDecodeHelp{
    "techlog decode",
    "FILE is a techlog written by kvhw --techlog or the GUI's Save Techlog.\n"
    "With --json: file, text, status.\n"};

}  // namespace
