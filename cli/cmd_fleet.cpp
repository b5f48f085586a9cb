// kvhw fleet: the device's fleet logger, the PID definitions it keeps and a
// timed run of its data streaming.
#include <string>
#include <vector>

#include "app/operations/fleet_logger_commands.h"
#include "cli/cli.h"
#include "cli/cli_numbers.h"
#include "cli/command_json.h"
#include "cli/progress.h"
#include "platform/interrupt.h"

namespace {

// Ten seconds in milliseconds, used when --seconds is not given.
constexpr uint32_t kDefaultStreamMs = 10 * 1000;
// One day in milliseconds (86,400,000), well inside uint32_t; it is the upper bound handed to
// ParseCliSeconds and matches the 0 to 86400 in the usage message.
constexpr uint32_t kMaxStreamMs = 24 * 3600 * 1000;

// Takes no arguments, so Finish fails on anything left over. The JSON object carries only the
// fields the result marks as present, so a failed listing can still report a count without keys.
// FinishDeviceCommand turns ok and the failure into the exit status.
int RunPids(CliContext& ctx, CliArgs& args) {
    if (!args.Finish(ctx)) return kExitUsage;
    FleetPidsResult r;
    const bool ok = ListFleetPids(ctx.Sessions(), PString(ctx.options.device), ctx.Output(), &r);
    JsonObject json;
    if (r.haveCount) json.Number("count", r.count);
    if (r.haveKeys) json.NumberArray("keys", r.keys);
    return FinishDeviceCommand(ctx, ok, r.failure, json);
}

// "W1,W2,...": exactly the definition's words, each decimal or 0x-hex.
bool ParseWords(const std::string& text, FleetPidDefinition* definition) {
    // Walks the text one comma at a time and must fill every slot of definition->words. With two
    // slots, "1,2" parses "1" (comma at 1), then "2" from position 2 to the end. "1" fails on the
    // first word, because a comma was expected. "1,2,3" fails on the second word, because a comma
    // follows what should be the last one.
    size_t at = 0;
    for (size_t i = 0; i < definition->words.size(); ++i) {
        const size_t comma = text.find(',', at);
        const bool last = i + 1 == definition->words.size();
        // A comma must follow every word but the last and must not follow the last, so too few and
        // too many fields are both rejected here.
        if (last != (comma == std::string::npos)) return false;
        // The last word runs to the end of the text; the others run up to their comma.
        if (!ParseCliU32(text.substr(at, last ? std::string::npos : comma - at), &definition->words[i])) return false;
        // After the last word this position is never read again, since the loop ends.
        at = comma + 1;
    }
    return true;
}

// Both options are taken before Finish so that Finish sees only unknown leftovers; the usage check
// for missing options comes after it.
int RunAdd(CliContext& ctx, CliArgs& args) {
    std::string words, text;
    const bool hasWords = args.TakeOption("--words", &words);
    const bool hasText = args.TakeOption("--text", &text);
    if (!args.Finish(ctx)) return kExitUsage;
    if (!hasWords || !hasText) return ctx.UsageError("fleet add needs --words W1,...,W13 and --text TEXT");
    FleetPidDefinition definition;
    // On failure the definition may be partly filled, but it is dropped with the usage error and
    // never sent.
    if (!ParseWords(words, &definition))
        return ctx.UsageError("--words takes 13 comma-separated numbers (decimal or 0x-hex, up to 0xFFFFFFFF)");
    definition.text = text;
    J2534CommandFailure failure;
    // The definition reaches the device only after both its words and its text are set.
    const bool ok = AddFleetPid(ctx.Sessions(), PString(ctx.options.device), ctx.Output(), definition, &failure);
    // "added" mirrors ok, so a failed add reports false together with the failure.
    return FinishDeviceCommand(ctx, ok, failure, JsonObject().Bool("added", ok));
}

// A PID key as positional argument and --all are mutually exclusive alternatives.
int RunDelete(CliContext& ctx, CliArgs& args) {
    const bool all = args.TakeFlag("--all");
    std::string text;
    const bool hasKey = args.TakePositional(&text);
    if (!args.Finish(ctx)) return kExitUsage;
    // all == hasKey is true both when both are given and when neither is, and each of those cases
    // is a usage error.
    if (all == hasKey) return ctx.UsageError("fleet delete takes a PID KEY or --all");
    // Left empty it tells DeleteFleetPids to remove every PID; set, it names the one key.
    std::optional<uint32_t> key;
    if (hasKey) {
        uint32_t value = 0;
        if (!ParseCliU32(text, &value))
            return ctx.UsageError("bad PID key '" + text + "' (decimal or 0x-hex, up to 0xFFFFFFFF)");
        key = value;
    }
    J2534CommandFailure failure;
    const bool ok = DeleteFleetPids(ctx.Sessions(), PString(ctx.options.device), ctx.Output(), key, &failure);
    JsonObject json;
    // "deleted" is written only on success: the number for one key, or the word "all".
    if (ok && key) json.Number("deleted", *key);
    if (ok && !key) json.String("deleted", "all");
    return FinishDeviceCommand(ctx, ok, failure, json);
}

// The stream's progress: the bar (when there is one) and Ctrl+C.
struct StreamProgress {
    // Null under --json, so no bar is drawn then, while Ctrl+C is still checked.
    TerminalProgressBar* bar;
    // Called with the stream's progress fraction and this struct as context. It moves the bar when
    // there is one and returns false once Ctrl+C has been requested, which is how an interrupt
    // stops the streaming early.
    static bool Callback(double fraction, void* context) {
        auto* p = static_cast<StreamProgress*>(context);
        if (p->bar) p->bar->Update(fraction);
        return !IsInterruptRequested();
    }
};

int RunStream(CliContext& ctx, CliArgs& args) {
    std::string seconds;
    const bool hasSeconds = args.TakeOption("--seconds", &seconds);
    if (!args.Finish(ctx)) return kExitUsage;
    // Overwritten only when --seconds is given and parses within 0..kMaxStreamMs.
    uint32_t durationMs = kDefaultStreamMs;
    if (hasSeconds && !ParseCliSeconds(seconds, kMaxStreamMs, &durationMs))
        return ctx.UsageError("--seconds takes a number of seconds from 0 to 86400");

    // The bar exists even under --json so that it can always be finished below; progress points at
    // it only in text mode.
    TerminalProgressBar bar(ctx.Err());
    StreamProgress progress{ctx.options.json ? nullptr : &bar};
    FleetStreamResult r;
    const bool ok = StreamFleetSamples(ctx.Sessions(), PString(ctx.options.device), ctx.Output(), durationMs,
                                       &StreamProgress::Callback, &progress, &r);
    // Finished right after streaming, before any summary or JSON is written.
    bar.Finish();
    JsonObject json;
    // The summary fields appear only when streaming actually started; otherwise the JSON holds
    // just what FinishDeviceCommand adds.
    if (r.started) {
        std::vector<std::string> values;
        values.reserve(r.samples.size());
        // Each sample becomes one hex string, in arrival order, for the "values" array.
        for (const std::vector<uint8_t>& sample : r.samples) values.push_back(HexDigits(sample.data(), sample.size()));
        // The seconds are shown to one decimal place, and "dropped" comes straight from the
        // result.
        json.Number("samples", r.samples.size())
            .Decimal("seconds", r.seconds, 1)
            .Number("dropped", r.dropped)
            .StringArray("values", values);
    }
    return FinishDeviceCommand(ctx, ok, r.failure, json);
}

// Reached when "fleet" is given without a known subcommand; it only reports usage.
int RunFleet(CliContext& ctx, CliArgs&) {
    return ctx.UsageError("fleet needs a subcommand: pids, add, delete or stream");
}

// Registers the bare "fleet" entry, whose handler only points at the subcommands.
const CliCommandRegistration kFleet{
    {"fleet", "pids|add|delete|stream ...", "The device's fleet logger (kvhw fleet --help)", RunFleet}};
const CliCommandHelpRegistration kFleetHelp{
    "fleet",
    "  fleet pids                                 the PID count and the stored PID keys\n"
    "  fleet add --words W1,...,W13 --text TEXT   stores a PID definition\n"
    "  fleet delete KEY | --all                   removes one PID or all of them\n"
    "  fleet stream [--seconds S]                 collects the device's samples for S seconds\n"};
// Each subcommand is registered under its two-word name, with its own help text below.
const CliCommandRegistration kPids{
    {"fleet pids", "", "Prints the fleet logger's PID count and PID keys", RunPids}};
const CliCommandHelpRegistration kPidsHelp{
    "fleet pids",
    "One key list holds up to 1024 keys; a device with more lists those and\n"
    "the exit status is 1.\n"
    "With --json: count, keys.\n"};
const CliCommandRegistration kAdd{
    {"fleet add", "--words W1,...,W13 --text TEXT", "Stores a PID definition in the fleet logger", RunAdd}};
const CliCommandHelpRegistration kAddHelp{
    "fleet add",
    "  --words W1,...,W13   the definition's thirteen words, decimal or 0x-hex: W1 is\n"
    "                       the PID key, W3 its J2534 ProtocolID (5 CAN, 6 ISO 15765...);\n"
    "                       the device gives the others their meaning\n"
    "  --text TEXT          the definition's text\n"
    "With --json: added.\n"};
const CliCommandRegistration kDelete{
    {"fleet delete", "KEY | --all", "Removes a PID definition, or all of them", RunDelete}};
const CliCommandHelpRegistration kDeleteHelp{
    "fleet delete",
    "KEY is decimal or 0x-hex.\n"
    "With --json: deleted (the key, or \"all\").\n"};
const CliCommandRegistration kStream{
    {"fleet stream", "[--seconds S]", "Collects the fleet logger's streamed samples", RunStream}};
const CliCommandHelpRegistration kStreamHelp{
    "fleet stream",
    "Starts the device's data streaming, prints each sample as it arrives\n"
    "(\"Sample N: \" and its bytes in hex), stops after S seconds (default 10) or\n"
    "at Ctrl+C, and sums up.  The exit status is 0 only when streaming started\n"
    "and stopped and no sample was dropped for want of room.\n"
    "With --json: samples, seconds, dropped, values (each sample's bytes in hex).\n"};

}  // namespace
