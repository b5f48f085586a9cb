// kvhw user-data: the device's user data store (items of up to 1024 bytes
// known by a 32-bit identifier).
#include <string>

#include "app/operations/vendor_commands.h"
#include "cli/cli.h"
#include "cli/cli_numbers.h"
#include "cli/command_json.h"
#include "cli/progress.h"

namespace {

constexpr const char* kIdHelp = "ID is decimal or 0x-hex.\n";

int RunInfo(CliContext& ctx, CliArgs& args) {
    if (!args.Finish(ctx)) return kExitUsage;
    UserDataInfoResult r;
    const bool ok = ReadUserDataInfo(ctx.Sessions(), PString(ctx.options.device), ctx.Output(), &r);
    JsonObject json;
    // The block counts are added only when the info was read; otherwise the JSON has none of these
    // keys, and `ok` and the failure decide the outcome.
    if (r.read) {
        json.Number("total_blocks", r.info.TotalBlockCount)
            .Number("free_blocks", r.info.FreeBlockCount)
            .Number("used_blocks", r.info.UsedBlockCount)
            .Number("reserved_blocks", r.info.ReservedBlockCount)
            .Number("bad_blocks", r.info.BadBlockCount)
            .Number("stored_items", r.info.StoredDataItemCount);
    }
    return FinishDeviceCommand(ctx, ok, r.failure, json);
}

// The ID argument; false after reporting bad usage.
bool TakeId(CliContext& ctx, CliArgs& args, const char* command, uint32_t* id) {
    // A missing ID and an unparsable one both report usage and return false, and the caller then
    // exits with kExitUsage.
    std::string text;
    if (!args.TakePositional(&text)) {
        ctx.UsageError(std::string(command) + " needs an item ID");
        return false;
    }
    if (!ParseCliU32(text, id)) {
        ctx.UsageError("bad item ID '" + text + "' (decimal or 0x-hex, up to 0xFFFFFFFF)");
        return false;
    }
    return true;
}

// Turns pairs of hex digits of either case into bytes, so "0A1b" gives {0x0A, 0x1B}. Odd-length
// text is refused before `bytes` is cleared. Empty text gives an empty vector and true. A bad
// digit returns false, leaving the bytes parsed so far.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* bytes) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes->push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

int RunItem(CliContext& ctx, CliArgs& args, UserDataAction action, const char* command) {
    UserDataItemRequest request;
    request.action = action;
    std::string hex, file, out;
    // Each option is taken only for the action that uses it; for any other action it stays among
    // the arguments that Finish checks.
    const bool hasHex = action == UserDataAction::Write && args.TakeOption("--hex", &hex);
    const bool hasFile = action == UserDataAction::Write && args.TakeOption("--file", &file);
    const bool hasOut = action == UserDataAction::Read && args.TakeOption("--out", &out);
    // The ID positional is taken after the options, so the options may come before or after it.
    if (!TakeId(ctx, args, command, &request.id)) return kExitUsage;
    if (!args.Finish(ctx)) return kExitUsage;
    if (action == UserDataAction::Write) {
        // Giving both --hex and --file, or neither, is a usage error.
        if (hasHex == hasFile) return ctx.UsageError("user-data write takes either --hex HEX or --file FILE");
        if (hasHex && !ParseHexBytes(hex, &request.data))
            return ctx.UsageError("--hex takes pairs of hex digits, such as 0A1B2C");
        PString error;
        // A file that cannot be read counts as a failed command, not a usage error. Its message
        // goes to the output window, and the JSON still carries the id.
        if (hasFile && !ReadUserDataFile(PString(file), &request.data, &error)) {
            J2534CommandFailure failure;
            failure.failed = true;
            failure.line = error;
            ctx.Output().AppendOutput(error);
            return FinishDeviceCommand(ctx, false, failure, JsonObject().Number("id", request.id));
        }
    }
    if (hasOut) request.outputFile = PString(out);

    UserDataItemResult r;
    const bool ok = RunUserDataItem(ctx.Sessions(), PString(ctx.options.device), ctx.Output(), request, &r);
    JsonObject json;
    json.Number("id", request.id);
    // The size is reported for size, read and write once the item was done, but never for erase.
    if (r.done && action != UserDataAction::Erase) json.Number("size", r.item.DataItemSize);
    if (r.done && action == UserDataAction::Read)
        json.String("data", HexDigits(r.item.DataItemBuffer, std::min<size_t>(r.item.DataItemSize, 1024)));
    return FinishDeviceCommand(ctx, ok, r.failure, json);
}

int RunSize(CliContext& ctx, CliArgs& args) { return RunItem(ctx, args, UserDataAction::Size, "user-data size"); }
int RunRead(CliContext& ctx, CliArgs& args) { return RunItem(ctx, args, UserDataAction::Read, "user-data read"); }
int RunWrite(CliContext& ctx, CliArgs& args) { return RunItem(ctx, args, UserDataAction::Write, "user-data write"); }
int RunErase(CliContext& ctx, CliArgs& args) { return RunItem(ctx, args, UserDataAction::Erase, "user-data erase"); }

int RunFormat(CliContext& ctx, CliArgs& args) {
    if (!args.Finish(ctx)) return kExitUsage;
    TerminalProgressBar bar(ctx.Err());
    J2534CommandFailure failure;
    const bool ok = ReformatUserDataStorage(ctx.Sessions(), PString(ctx.options.device), ctx.Output(), ctx.Prompts(),
                                            ctx.options.json ? nullptr : &TerminalProgressBar::Callback, &bar,
                                            &failure);
    bar.Finish();
    JsonObject json;
    // "reformatted" mirrors `ok`, so a declined prompt reports false and exit 1.
    json.Bool("reformatted", ok);
    return FinishDeviceCommand(ctx, ok, failure, json);
}

int RunUserData(CliContext& ctx, CliArgs&) {
    // Reached only when no known subcommand follows "user-data".
    return ctx.UsageError("user-data needs a subcommand: info, size, read, write, erase or format");
}

const CliCommandRegistration kUserData{
    {"user-data", "info|size|read|write|erase|format ...", "The device's user data store (kvhw user-data --help)",
     RunUserData}};
const CliCommandHelpRegistration kUserDataHelp{
    "user-data",
    "  user-data info                          storage blocks and the number of items\n"
    "  user-data size ID                       an item's size\n"
    "  user-data read ID [--out FILE]          an item's bytes (and into FILE)\n"
    "  user-data write ID (--hex HEX | --file FILE)\n"
    "                                          stores an item of up to 1024 bytes\n"
    "  user-data erase ID                      removes an item\n"
    "  user-data format                        reformats the store (asks first)\n"};
const CliCommandRegistration kInfo{
    {"user-data info", "", "Prints the user data store's block counts and number of items", RunInfo}};
const CliCommandHelpRegistration kInfoHelp{
    "user-data info",
    "With --json: total_blocks, free_blocks, used_blocks, reserved_blocks,\nbad_blocks, stored_items.\n"};
const CliCommandRegistration kSize{{"user-data size", "ID", "Prints the size of a user data item", RunSize}};
const CliCommandHelpRegistration kSizeHelp{"user-data size", kIdHelp};
const CliCommandRegistration kRead{
    {"user-data read", "ID [--out FILE]", "Prints a user data item's bytes", RunRead}};
const CliCommandHelpRegistration kReadHelp{
    "user-data read",
    "ID is decimal or 0x-hex.\n"
    "  --out FILE   also saves the bytes in FILE (written to a new file, then\n"
    "               renamed into place)\n"
    "With --json: id, size, data (upper-case hex).\n"};
const CliCommandRegistration kWrite{
    {"user-data write", "ID (--hex HEX | --file FILE)", "Stores a user data item", RunWrite}};
const CliCommandHelpRegistration kWriteHelp{
    "user-data write",
    "ID is decimal or 0x-hex; an item holds up to 1024 bytes.\n"
    "  --hex HEX     the bytes as pairs of hex digits (0A1B2C)\n"
    "  --file FILE   the bytes of FILE\n"};
const CliCommandRegistration kErase{{"user-data erase", "ID", "Removes a user data item", RunErase}};
const CliCommandHelpRegistration kEraseHelp{"user-data erase", kIdHelp};
const CliCommandRegistration kFormat{
    {"user-data format", "", "Reformats the user data store; every item is lost", RunFormat}};
const CliCommandHelpRegistration kFormatHelp{
    "user-data format",
    "Asks first: --yes or --no answer for a script.  Declined, nothing is sent and\n"
    "the exit status is 1.  The device takes a few seconds (up to 15.5).\n"
    "With --json: reformatted.\n"};

}  // namespace
