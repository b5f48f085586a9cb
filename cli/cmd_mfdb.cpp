// kvhw mfdb: list, read, write, format and vacuum the device's on-device
// databases (MiniFlashDB).
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "app/operations/miniflashdb_commands.h"
#include "cli/cli.h"
#include "cli/command_json.h"
#include "cli/json.h"
#include "cli/progress.h"
#include "platform/safe_file.h"
#include "wire/miniflashdb_constants.h"

namespace {

// What `write` reads of FILE or standard input: one byte more than an entry
// holds, so an over-long input is told from one that just fits without
// reading a huge file whole.
constexpr size_t kWriteInputLimit = kvmfdb::kMaxWriteDataLength + 1;
// Permissions given to the file that read --output creates or replaces.
constexpr uint32_t kOutputFilePermissions = 0644;

// Decimal or 0x-hexadecimal, at most `max`.
bool ParseNumber(const std::string& text, uint32_t max, uint32_t* value) {
    // "0x" or "0X" switches to base 16 only when digits follow, so a bare "0x" is parsed as
    // decimal and fails at 'x'. Signs are refused explicitly, even after the prefix ("0x-1"). The
    // value is parsed into 64 bits so that anything above max, such as "0x1FF" (511) against 0xFF,
    // fails the bound check instead of being cut down.
    const char* begin = text.data();
    const char* end = begin + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    if (begin == end || *begin == '+' || *begin == '-') return false;
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(begin, end, v, base);
    // ptr != end rejects trailing characters, so "12ab" is refused in base 10.
    if (ec != std::errc() || ptr != end || v > max) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Two uppercase digits per byte, high nibble first: {0x0A, 0xF3} gives "0AF3". An empty array
// gives "".
std::string HexData(const PByteArray& data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex(data.Count() * 2, '0');
    for (uint32_t i = 0; i < data.Count(); ++i) {
        hex[2 * i] = kDigits[data[i] >> 4];
        hex[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    return hex;
}

// Returns fields without braces so that callers can append more fields or wrap them. "size" is the
// entry's data length in bytes, and "data" is added only when withData is set.
std::string JsonEntryFields(const MiniFlashDBEntry& e, bool withData) {
    std::string json = "\"id\": " + std::to_string(e.EntryIdentifier) + ", \"flags\": " + std::to_string(e.Flags) +
                       ", \"checksum\": " + std::to_string(e.Checksum) + ", \"size\": " + std::to_string(e.Data.Count());
    if (withData) json += ", \"data\": \"" + HexData(e.Data) + "\"";
    return json;
}

void PrintJson(CliContext& ctx, const std::string& object) {
    std::fputs(("{" + object + "}\n").c_str(), ctx.Out());
}

// partial is appended directly after the error, so a non-empty one must start with ", ".
void PrintJsonFailure(CliContext& ctx, const MiniFlashDBCommandResult& result, const std::string& partial = {}) {
    PrintJson(ctx, "\"ok\": false, \"error\": " + JsonString(result.error) + partial);
}

// Both wrappers defer to the JSON-aware helpers, so usage errors appear as JSON under --json.
int Usage(CliContext& ctx, const std::string& message) { return JsonUsageError(ctx, message); }
bool Finished(CliContext& ctx, CliArgs& args, int* status) { return JsonArgumentsFinished(ctx, args, status); }

// The database and signature every subcommand takes: DB [--signature SIG].
bool TakeTarget(CliContext& ctx, CliArgs& args, MiniFlashDBTarget* target, int* status) {
    std::string signature;
    if (args.TakeOption("--signature", &signature) && !ParseNumber(signature, 0xFFFFFFFFu, &target->signature)) {
        *status = Usage(ctx, "--signature takes a 32-bit number (decimal or 0x-hex)");
        return false;
    }
    std::string database;
    if (!args.TakePositional(&database)) {
        *status = Usage(ctx, "the database identifier DB is missing");
        return false;
    }
    if (!ParseNumber(database, 0xFFFFFFFFu, &target->database)) {
        *status = Usage(ctx, "DB takes a 32-bit number (decimal or 0x-hex): " + database);
        return false;
    }
    // The device option is copied into every target, so each subcommand opens the same device.
    target->device = PString(ctx.options.device);
    return true;
}

// Follows the same contract as TakeTarget: false with *status set when KEY is missing or not a
// 32-bit number.
bool TakeEntryIdentifier(CliContext& ctx, CliArgs& args, uint32_t* key, int* status) {
    std::string text;
    if (!args.TakePositional(&text)) {
        *status = Usage(ctx, "the entry identifier KEY is missing");
        return false;
    }
    if (!ParseNumber(text, 0xFFFFFFFFu, key)) {
        *status = Usage(ctx, "KEY takes a 32-bit number (decimal or 0x-hex): " + text);
        return false;
    }
    return true;
}

int RunList(CliContext& ctx, CliArgs& args) {
    MiniFlashDBTarget target;
    int status = kExitUsage;
    // The target and Finish are checked before any device access; status carries the usage exit
    // code.
    if (!TakeTarget(ctx, args, &target, &status) || !Finished(ctx, args, &status)) return status;
    MiniFlashDBCommandResult result;
    bool ok;
    {
        // The bar lives only for the listing call, reporting progress through
        // TerminalProgressBar::Callback.
        TerminalProgressBar bar(ctx.Err());
        ok = ListMiniFlashDBEntries(ctx.Sessions(), target, ctx.Output(), &result, &TerminalProgressBar::Callback,
                                    &bar);
    }
    if (ctx.options.json) {
        std::string entries = "\"entries\": [";
        for (size_t i = 0; i < result.entries.size(); ++i)
            entries += (i ? ", {" : "{") + JsonEntryFields(result.entries[i], true) + "}";
        entries += "]";
        const std::string fields = "\"database\": " + std::to_string(target.database) +
                                   ", \"count\": " + std::to_string(result.count) + ", " + entries;
        // A walk cut short still shows what was read.
        if (ok)
            PrintJson(ctx, "\"ok\": true, " + fields);
        else
            PrintJsonFailure(ctx, result, result.count != 0 || !result.entries.empty() ? ", " + fields : "");
    }
    return ok ? kExitOk : kExitFailed;
}

int RunRead(CliContext& ctx, CliArgs& args) {
    MiniFlashDBTarget target;
    uint32_t key = 0;
    int status = kExitUsage;
    std::string outputPath;
    // --output is taken before the positionals so that it may appear anywhere.
    const bool toFile = args.TakeOption("--output", &outputPath);
    if (!TakeTarget(ctx, args, &target, &status) || !TakeEntryIdentifier(ctx, args, &key, &status) ||
        !Finished(ctx, args, &status))
        return status;
    // An empty --output path is rejected only after parsing is complete.
    if (toFile && outputPath.empty()) return Usage(ctx, "--output needs a FILE");
    // Raw data on stdout leave the lines to stderr.
    const bool dataToStdout = !toFile && !ctx.options.json;
    // Moves the message lines to the message stream, so stdout carries only the entry's bytes.
    if (dataToStdout) ctx.Output().SetStream(ctx.Messages());

    MiniFlashDBCommandResult result;
    bool ok = ReadMiniFlashDBEntry(ctx.Sessions(), target, key, ctx.Output(), &result);
    if (ok) {
        // On success the first entry is the one read; only its data are written out.
        const PByteArray& data = result.entries.front().Data;
        if (toFile) {
            int osError = 0;
            // The file is replaced only as a whole; if that fails, the errno from the attempt is
            // put into the message.
            if (ReplaceFileContents(PString(outputPath), data.Data(), data.Count(), kOutputFilePermissions,
                                    &osError) != PFILE_OK) {
                // Both the result and ok are cleared, so the JSON and the exit status report the
                // file error even though the device read succeeded.
                result.ok = ok = false;
                result.error = PString("Failed to write " + outputPath + ": " + std::strerror(osError));
                ctx.Output().AppendOutput(result.error);
            }
        } else if (dataToStdout) {
            // Raw bytes, with no newline, flushed at once.
            std::fwrite(data.Data(), 1, data.Count(), ctx.Out());
            std::fflush(ctx.Out());
        }
    }
    if (ctx.options.json) {
        if (ok)
            PrintJson(ctx, "\"ok\": true, \"database\": " + std::to_string(target.database) + ", " +
                               JsonEntryFields(result.entries.front(), true));
        else
            PrintJsonFailure(ctx, result);
    }
    return ok ? kExitOk : kExitFailed;
}

// At most `limit` bytes of the stream; false on a read error.
bool ReadLimited(std::FILE* in, size_t limit, PByteArray* data) {
    std::vector<uint8_t>& bytes = data->vec();
    bytes.resize(limit);
    size_t got = 0;
    while (got < limit) {
        size_t n = std::fread(bytes.data() + got, 1, limit - got, in);
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return !std::ferror(in);
}

int RunWrite(CliContext& ctx, CliArgs& args) {
    MiniFlashDBTarget target;
    MiniFlashDBEntry entry;
    int status = kExitUsage;
    std::string flags, checksum, input;
    uint32_t value = 0;
    // The options are taken first. Each one is range-checked with ParseNumber (flags up to 0xFF,
    // checksum up to 0xFFFF) before narrowing, so the casts cannot truncate.
    if (args.TakeOption("--flags", &flags)) {
        if (!ParseNumber(flags, 0xFF, &value)) return Usage(ctx, "--flags takes a number from 0 to 0xFF");
        entry.Flags = static_cast<uint8_t>(value);
    }
    if (args.TakeOption("--checksum", &checksum)) {
        if (!ParseNumber(checksum, 0xFFFF, &value)) return Usage(ctx, "--checksum takes a number from 0 to 0xFFFF");
        entry.Checksum = static_cast<uint16_t>(value);
    }
    if (!TakeTarget(ctx, args, &target, &status) ||
        !TakeEntryIdentifier(ctx, args, &entry.EntryIdentifier, &status))
        return status;
    // FILE (or "-") must follow DB and KEY; Finish then rejects anything else.
    if (!args.TakePositional(&input)) return Usage(ctx, "the entry data FILE (or - for standard input) is missing");
    if (!Finished(ctx, args, &status)) return status;

    MiniFlashDBCommandResult result;
    bool readOk;
    // "-" reads from the context's input stream instead of opening a file.
    if (input == "-") {
        readOk = ReadLimited(ctx.In(), kWriteInputLimit, &entry.Data);
    } else {
        std::FILE* file = std::fopen(input.c_str(), "rb");
        // A failed fopen leaves readOk false, with errno set by fopen.
        readOk = file && ReadLimited(file, kWriteInputLimit, &entry.Data);
        // errno is saved before fclose, which may change it, and restored on failure so that the
        // message below names the read or open error.
        const int error = errno;
        if (file) std::fclose(file);
        if (!readOk) errno = error;
    }
    bool ok = false;
    if (!readOk) {
        result.error = PString("Cannot read " + (input == "-" ? std::string("standard input") : input) + ": " +
                               std::strerror(errno));
        ctx.Output().AppendOutput(result.error);
    } else {
        // Sent only when the whole input was read; the data are at most kWriteInputLimit bytes.
        ok = WriteMiniFlashDBEntry(ctx.Sessions(), target, entry, ctx.Output(), &result);
    }
    if (ctx.options.json) {
        // The success JSON omits the data and echoes the id, flags, checksum and size that were
        // sent.
        if (ok)
            PrintJson(ctx, "\"ok\": true, \"database\": " + std::to_string(target.database) + ", " +
                               JsonEntryFields(entry, false));
        else
            PrintJsonFailure(ctx, result);
    }
    return ok ? kExitOk : kExitFailed;
}

int RunFormatOrVacuum(CliContext& ctx, CliArgs& args, bool format) {
    MiniFlashDBTarget target;
    int status = kExitUsage;
    if (!TakeTarget(ctx, args, &target, &status) || !Finished(ctx, args, &status)) return status;
    MiniFlashDBCommandResult result;
    // Only format passes the prompts, to ask before erasing; vacuum runs without asking.
    const bool ok = format ? FormatMiniFlashDB(ctx.Sessions(), target, ctx.Output(), ctx.Prompts(), &result)
                           : VacuumMiniFlashDB(ctx.Sessions(), target, ctx.Output(), &result);
    if (ctx.options.json) {
        if (ok)
            PrintJson(ctx, "\"ok\": true, \"database\": " + std::to_string(target.database) + ", \"" +
                               (format ? "formatted" : "vacuumed") + "\": true");
        else
            PrintJsonFailure(ctx, result);
    }
    return ok ? kExitOk : kExitFailed;
}

int RunFormat(CliContext& ctx, CliArgs& args) { return RunFormatOrVacuum(ctx, args, true); }
int RunVacuum(CliContext& ctx, CliArgs& args) { return RunFormatOrVacuum(ctx, args, false); }

// Reached only when no known subcommand matched, so any word given is reported as unknown.
int RunMfdb(CliContext& ctx, CliArgs& args) {
    std::string word;
    if (args.TakePositional(&word)) return Usage(ctx, "unknown mfdb command '" + word + "' (kvhw mfdb --help)");
    return Usage(ctx, "mfdb needs a command: list, read, write, format or vacuum (kvhw mfdb --help)");
}

// Said by every subcommand's help.
#define KVHW_MFDB_NUMBERS                                                     \
    "Numbers are decimal or 0x-hexadecimal.  Without --signature none is sent.\n"

// Registers the "mfdb" group, whose handler only reports usage; each subcommand has its own
// registration and help below.
const CliCommandRegistration kMfdb{
    {"mfdb", "list|read|write|format|vacuum ...", "Works on the device's on-device databases (MiniFlashDB)", RunMfdb}};
const CliCommandHelpRegistration kMfdbHelp{
    "mfdb",
    "Commands:\n"
    "  mfdb list DB [--signature SIG]                  lists every entry of database DB\n"
    "  mfdb read DB KEY [--signature SIG] [--output FILE]\n"
    "                                                  reads entry KEY (raw data to FILE or stdout)\n"
    "  mfdb write DB KEY FILE|- [--signature SIG] [--flags N] [--checksum N]\n"
    "                                                  writes entry KEY from FILE or standard input\n"
    "  mfdb format DB [--signature SIG]                erases the database (asks first; --yes answers)\n"
    "  mfdb vacuum DB [--signature SIG]                frees the space of replaced entries\n" KVHW_MFDB_NUMBERS};

const CliCommandRegistration kList{{"mfdb list", "DB [--signature SIG]",
                                    "Lists the entries of an on-device database", RunList}};
const CliCommandHelpRegistration kListHelp{
    "mfdb list",
    "Initialises database DB, enumerates it and reads every entry: one line each with\n"
    "identifier, size, flags and checksum (--json adds the data in hexadecimal).\n"
    "  --signature SIG   the database signature to open it with\n" KVHW_MFDB_NUMBERS};

const CliCommandRegistration kRead{{"mfdb read", "DB KEY [--signature SIG] [--output FILE]",
                                    "Reads one entry of an on-device database", RunRead}};
const CliCommandHelpRegistration kReadHelp{
    "mfdb read",
    "Reads entry KEY of database DB.  Its data go raw to FILE (replaced only once\n"
    "complete; left alone on failure) or to standard output, the lines then to\n"
    "standard error.\n"
    "  --signature SIG   the database signature to open it with\n"
    "  --output FILE     where the entry data go\n" KVHW_MFDB_NUMBERS};

const CliCommandRegistration kWrite{{"mfdb write", "DB KEY FILE|- [--signature SIG] [--flags N] [--checksum N]",
                                     "Writes one entry of an on-device database", RunWrite}};
const CliCommandHelpRegistration kWriteHelp{
    "mfdb write",
    "Writes entry KEY of database DB with the bytes of FILE ('-': standard input), at\n"
    "most 65512 bytes.  When the write fails the database is vacuumed, initialised\n"
    "again and the write tried once more.\n"
    "  --signature SIG   the database signature to open it with\n"
    "  --flags N         the entry's flags, 0 to 0xFF (default 0)\n"
    "  --checksum N      the entry's checksum, 0 to 0xFFFF (default 0); not computed\n" KVHW_MFDB_NUMBERS};

const CliCommandRegistration kFormat{{"mfdb format", "DB [--signature SIG]",
                                      "Erases every entry of an on-device database", RunFormat}};
const CliCommandHelpRegistration kFormatHelp{
    "mfdb format",
    "Formats database DB, with SIG as its signature when given.  Asks first; --yes\n"
    "answers Yes, --no (or no terminal) No.\n"
    "  --signature SIG   the signature the database is formatted with\n" KVHW_MFDB_NUMBERS};

const CliCommandRegistration kVacuum{{"mfdb vacuum", "DB [--signature SIG]",
                                      "Compacts an on-device database", RunVacuum}};
const CliCommandHelpRegistration kVacuumHelp{
    "mfdb vacuum",
    "Vacuums database DB: the space of replaced and interrupted entries is freed.\n"
    "  --signature SIG   the database signature to open it with\n" KVHW_MFDB_NUMBERS};

}  // namespace
