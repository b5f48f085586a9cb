// kvhw legacy-upload FILE: writes an ".ehx" file into an older KV301/KV302
// through its serial boot loader, found by a search of the serial ports (or
// on the one port given), with a progress bar on stderr; Ctrl+C cancels.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/operations/legacy_upload.h"
#include "cli/cli.h"
#include "cli/json.h"
#include "cli/progress.h"

namespace {

// The accepted --baud range, inclusive at both ends.
constexpr unsigned long kMinBaud = 300;
constexpr unsigned long kMaxBaud = 4000000;

// Accepts digits only, so signs, spaces and hex are rejected. The limit of eight characters keeps
// strtoul far below any overflow before the range check. "9600" passes; "5000000" has seven digits
// but exceeds kMaxBaud; "100" is below kMinBaud.
bool ParseBaud(const std::string& text, uint32_t* baud) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 8) return false;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value < kMinBaud || value > kMaxBaud) return false;
    *baud = static_cast<uint32_t>(value);
    return true;
}

int RunLegacyUpload(CliContext& ctx, CliArgs& args) {
    LegacyUploadOptions options;
    // Starts from the context's serial port list; --port narrows this to one port below.
    options.ports = ctx.SerialPorts();
    std::string port, baud;
    const bool hasPort = args.TakeOption("--port", &port);
    const bool hasBaud = args.TakeOption("--baud", &baud);
    std::string path;
    // FILE is required; options are taken before the positional so they may appear anywhere on the
    // line.
    if (!args.TakePositional(&path)) return ctx.UsageError("legacy-upload needs the FILE to write");
    if (!args.Finish(ctx)) return kExitUsage;
    if (hasPort) {
        PStringArray names;
        std::string error;
        // The text must parse as a port list holding exactly one name; a list of several ports is
        // rejected as well.
        if (!ParseSerialPortList(port, &names, &error) || names.Count() != 1)
            return ctx.UsageError("--port needs one serial port name (ttyUSB0) or absolute path");
        options.onlyPort = names[0];
    }
    // Without --baud, options.baud keeps its default, which the help describes as leaving each
    // port's speed unchanged.
    if (hasBaud && !ParseBaud(baud, &options.baud))
        return ctx.UsageError("--baud needs a speed from " + std::to_string(kMinBaud) + " to " +
                              std::to_string(kMaxBaud));

    // Supplies the output and progress used during the upload; it is finished before any JSON is
    // printed.
    CliLongOperation operation(ctx);
    const LegacyUploadFileResult result =
        UploadLegacyFirmwareFile(PString(path), options, operation.Output(), operation.Progress());
    operation.Finish();
    if (ctx.options.json) {
        // "port" is JSON null when the result names no port.
        std::fprintf(ctx.Out(), "{\"result\": %s, \"seconds\": %.3f, \"port\": %s}\n",
                     JsonString(result.result).c_str(), result.seconds,
                     result.port.IsEmpty() ? "null" : JsonString(result.port).c_str());
    }
    // On failure the result text becomes the context's failure message, converted to UTF-8.
    if (!result.ok) ctx.SetFailure(WideToUtf8(result.result.view()).str());
    return result.ok ? kExitOk : kExitFailed;
}

const CliCommandRegistration kLegacyUpload{
    {"legacy-upload", "FILE [--port TTY] [--baud N]",
     "Writes a firmware file (.ehx) into an older KV301/KV302 through its serial boot loader", RunLegacyUpload}};
const CliCommandHelpRegistration kLegacyUploadHelp{
    "legacy-upload",
    "  FILE          the firmware file, header included, as Flash Firmware takes it\n"
    "  --port TTY    this serial port only (ttyUSB0, or an absolute path such as\n"
    "                /dev/pts/7); without it every serial port is tried in order\n"
    "                (--serial-ports replaces the machine's list)\n"
    "  --baud N      set each port to N baud first; without it the speed is kept\n"
    "A device running its firmware is switched into its boot loader.  A progress bar\n"
    "runs on stderr when it is a terminal (not with --json); the first Ctrl+C cancels\n"
    "cleanly (\"User cancelled.\"), a second one ends kvhw at once.  Exit status 0\n"
    "only when the result is \"Success\"; 130 after Ctrl+C.\n"
    "With --json: {\"ok\": BOOL, \"result\": TEXT, \"seconds\": NUMBER, \"port\": null|TEXT}, and\n"
    "\"error\" (the result) when it failed.\n"};

}  // namespace
