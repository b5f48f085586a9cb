// kvhw firmware-version [--bootloader]: the device's firmware version and,
// asked for, its boot loader's.
#include <cstdio>
#include <string>

#include "app/operations/firmware.h"
#include "cli/cli.h"
#include "platform/interrupt.h"
#include "cli/json.h"

namespace {

// An empty optional, a version not read or not asked for, becomes JSON null.
std::string JsonTextOrNull(const std::optional<PString>& text) { return text ? JsonString(*text) : "null"; }

int RunFirmwareVersion(CliContext& ctx, CliArgs& args) {
    const bool bootLoader = args.TakeFlag("--bootloader");
    if (!args.Finish(ctx)) return kExitUsage;
    FirmwareVersionResult result;
    // The lambda returns false once an interrupt has been requested.
    const bool ok = ReadFirmwareVersion(ctx.Sessions(), PString(ctx.options.device), ctx.Output(), bootLoader,
                                        &result, [] { return !IsInterruptRequested(); });
    if (ctx.options.json) {
        // Both fields are printed even when reading failed; a version not obtained is null.
        std::fprintf(ctx.Out(), "{\"firmware_version\": %s, \"bootloader_version\": %s}\n", JsonTextOrNull(result.firmwareVersion).c_str(),
                     JsonTextOrNull(result.bootLoaderVersion).c_str());
    }
    return ok ? kExitOk : kExitFailed;
}

const CliCommandRegistration kFirmwareVersion{
    {"firmware-version", "[--bootloader]", "Reads the device's firmware version", RunFirmwareVersion}};
const CliCommandHelpRegistration kFirmwareVersionHelp{
    "firmware-version",
    "  --bootloader  also reads the boot loader's version: a device running its\n"
    "                application is sent into its boot loader for it and back again.\n"
    "Exit status 0 when every version asked for was read.\n"
    "With --json: {\"ok\": BOOL, \"firmware_version\": TEXT or null,\n"
    "\"bootloader_version\": TEXT or null}; null: not read (or not asked for);\n"
    "\"error\" (the last failure line) when it failed.\n"};

}  // namespace
