// kvhw flash FILE: writes an ".ehx" firmware file into the device through its
// boot loader, with a progress bar on stderr; Ctrl+C cancels.
#include <cstdio>
#include <string>

#include "app/operations/firmware.h"
#include "cli/cli.h"
#include "cli/json.h"
#include "cli/progress.h"

namespace {

int RunFlash(CliContext& ctx, CliArgs& args) {
    std::string path;
    if (!args.TakePositional(&path)) return ctx.UsageError("flash needs the FILE to write");
    if (!args.Finish(ctx)) return kExitUsage;

    // The operation's own output and progress are passed to FlashFirmware instead of ctx.Output().
    CliLongOperation operation(ctx);
    const FlashFirmwareResult result = FlashFirmware(ctx.Sessions(), PString(ctx.options.device), PString(path),
                                                     operation.Output(), ctx.Prompts(), operation.Progress(),
                                                     ctx.SerialPorts());
    // Finish runs before any JSON is written to ctx.Out().
    operation.Finish();
    if (ctx.options.json) {
        // Only Bluetooth and Legacy have names; any other search value prints as null.
        const char* search = result.search == AlternateSearch::Bluetooth ? "\"bluetooth\""
                             : result.search == AlternateSearch::Legacy  ? "\"legacy\""
                                                                         : "null";
        // seconds is printed with three decimals, and an empty port prints as null.
        std::fprintf(ctx.Out(), "{\"result\": %s, \"seconds\": %.3f, \"search\": %s, \"port\": %s}\n",
                     JsonString(result.result).c_str(), result.seconds, search,
                     result.port.IsEmpty() ? "null" : JsonString(result.port).c_str());
    }
    // The failure text is the result text converted to UTF-8, and it is set only when the flash
    // failed.
    if (!result.ok) ctx.SetFailure(WideToUtf8(result.result.view()).str());
    return result.ok ? kExitOk : kExitFailed;
}

const CliCommandRegistration kFlash{
    {"flash", "FILE", "Writes a firmware file (.ehx) into the device through its boot loader", RunFlash}};
const CliCommandHelpRegistration kFlashHelp{
    "flash",
    "The device restarts into its boot loader, receives the firmware in chunks and\n"
    "restarts into it.  A progress bar runs on stderr when it is a terminal (not with\n"
    "--json).  The first Ctrl+C cancels the reflash cleanly (\"User cancelled.\"); a\n"
    "second one ends kvhw at once.  Exit status 0 only when the reflash succeeded, 130\n"
    "after Ctrl+C.\n"
    "When no device is found, or it refuses the firmware type, kvhw asks on stderr\n"
    "whether to search the serial ports (--serial-ports) for alternate devices:\n"
    "--yes searches, --no (or no terminal) does not.  Firmware of type 0x00040000 goes\n"
    "to a KV301/KV302 adapter's Bluetooth module, any other to an older device's\n"
    "serial boot loader.\n"
    "With --json: {\"ok\": BOOL, \"result\": TEXT, \"seconds\": NUMBER,\n"
    "\"search\": null|\"bluetooth\"|\"legacy\", \"port\": null|TEXT}, and \"error\" (the\n"
    "result) when it failed.\n"};

}  // namespace
