// kvhw sensors: the sensor catalogue, a sensor module's breakout
// configuration (the Configure Sensors dialog) and its analog sensor
// diagnostics (the Diagnostics dialog).  The output window's lines are
// printed stamped, message boxes go to stderr, and what a dialog shows is
// printed as plain lines.
#include <functional>
#include <string>
#include <vector>

#include "app/operations/sensor_configuration.h"
#include "app/operations/sensor_diagnostics.h"
#include "cli/cli.h"
#include "cli/cli_numbers.h"
#include "cli/command_json.h"
#include "sensors/sensor_catalog.h"
#include "wire/sensor_module_constants.h"

namespace {

using namespace kvsensor;

// Thin wrappers that send usage errors and the final argument check through the JSON-aware
// helpers. Callers start `status` at kExitUsage and return it whenever Finished gives false.
int Usage(CliContext& ctx, const std::string& message) { return JsonUsageError(ctx, message); }
bool Finished(CliContext& ctx, CliArgs& args, int* status) { return JsonArgumentsFinished(ctx, args, status); }

// What a dialog shows: plain lines on stdout (the JSON object carries them
// under --json).
void PrintPlain(CliContext& ctx, const std::vector<PString>& lines) {
    // Under --json nothing is printed here; the callers put the same data into the JSON object
    // instead.
    if (ctx.options.json) return;
    // Each line gets its own newline and is flushed at once, so the dialog's lines are written out
    // before whatever the command prints next.
    for (const PString& line : lines) std::fputs((line.ToStdString() + "\n").c_str(), ctx.Out());
    std::fflush(ctx.Out());
}

// Turns a plain success flag and error line into a J2534CommandFailure. This lets every subcommand
// finish through FinishDeviceCommand, including the catalogue, which opens no device.
int Finish(CliContext& ctx, bool ok, const PString& error, const JsonObject& result) {
    J2534CommandFailure failure;
    failure.failed = !ok;
    failure.line = error;
    return FinishDeviceCommand(ctx, ok, failure, result);
}

// Writes the bytes as hex digits under `key`, or JSON null when the optional is empty, and returns
// the object for chaining. T only needs data() and size().
template <typename T>
JsonObject& OptionalHex(JsonObject& json, const char* key, const std::optional<T>& bytes) {
    return bytes ? json.String(key, HexDigits(bytes->data(), bytes->size())) : json.Null(key);
}

// Passes message boxes on and remembers the last, for the JSON error.
class RememberingPrompter : public Prompter {
public:
    // Holds a reference, so the wrapped prompter must outlive this object.
    explicit RememberingPrompter(Prompter& to) : m_To(to) {}
    // Yes/no questions pass straight through and are not remembered.
    bool AskYesNo(const PString& message, const PString& caption, PromptIcon icon) override {
        return m_To.AskYesNo(message, caption, icon);
    }
    void ShowMessage(const PString& message, const PString& caption, PromptIcon icon) override {
        // Only shown messages are kept, each one overwriting the last. Last() is therefore the
        // most recent message box, or empty if none was shown.
        m_Last = message;
        m_To.ShowMessage(message, caption, icon);
    }
    const PString& Last() const { return m_Last; }

private:
    Prompter& m_To;
    PString m_Last;
};

// ---- catalogue ---------------------------------------------------------------

const char* KindWord(uint32_t scalingId, bool json) {
    // The kind comes from the scaling id's kind bits. Anything that is not the temperature kind is
    // named baro.
    const bool iat = (scalingId & kKindMask) == kKindTemperature;
    return json ? (iat ? "iat" : "baro") : (iat ? "IAT" : "Baro");
}

int RunCatalogue(CliContext& ctx, CliArgs& args) {
    int status = kExitUsage;
    if (!Finished(ctx, args, &status)) return status;
    std::vector<JsonObject> sensors;
    std::vector<PString> lines;
    for (const SensorCatalogEntry& e : SensorCatalogEntries()) {
        if (GetSensorCount(e.scalingId & kKindMask) == 0) continue;  // entry 0: no kind
        const PString text = GetSensorDisplayText(e);
        // The part id is zero-padded to eight hex digits, so part 0x1234 of the temperature kind
        // prints as "0x00001234 IAT " followed by its text.
        lines.push_back(PString::Printf("0x%08X %s %s", e.partId, KindWord(e.scalingId, false), text));
        JsonObject s;
        s.Number("part_id", e.partId)
            .String("kind", KindWord(e.scalingId, true))
            .Bool("resistive", e.resistive != 0)
            .String("text", text)
            .Number("scaling_id", e.scalingId);
        sensors.push_back(std::move(s));
    }
    PrintPlain(ctx, lines);
    JsonObject json;
    json.Array("sensors", sensors);
    // Always reports success, because nothing here can fail.
    return Finish(ctx, true, PString(), json);
}

// ---- show, configure -----------------------------------------------------------

// The choices `configure` makes in the dialog; unset ones stay as loaded.
struct RequestedChoices {
    // Dialog selection indexes: 0 is the factory signal, and i + 1 is catalogue sensor i of that
    // kind.
    std::optional<int> iat;
    std::optional<int> baro;
    // This can only tick the box; false leaves the loaded value as it is.
    bool force5VRef = false;
};

class CommandLineBreakoutDialog : public BreakoutDialogFrontEnd {
public:
    // A null `save` makes the dialog answer Cancel, which is how `show` loads and reports without
    // saving.
    explicit CommandLineBreakoutDialog(const RequestedChoices* save) : m_Save(save) {}
    // Only the requested selections are written over the loaded state before returning true, which
    // acts as Save. Choices that were not requested keep what the module held.
    bool RunDialog(BreakoutDialogState& state) override {
        if (!m_Save) return false;  // show: Cancel
        if (m_Save->iat) state.iat.selection = *m_Save->iat;
        if (m_Save->baro) state.baro.selection = *m_Save->baro;
        if (m_Save->force5VRef) state.force5VRef = true;
        return true;
    }

private:
    const RequestedChoices* m_Save;
};

// "factory" or a catalogue part of `kind`: the dialog's index for it.
bool ParseChoice(CliContext& ctx, const char* option, uint32_t kind, const std::string& text, int* selection,
                 int* status) {
    // "factory" maps to index 0, and a catalogue part maps to its position in its kind plus one.
    // The second IAT sensor, for example, gives selection 2.
    if (text == "factory") {
        *selection = 0;
        return true;
    }
    uint32_t part = 0;
    // Text that is not a number, or that matches no part id of this kind, falls through to the
    // usage error. If two entries share a part id, the first one found wins.
    if (ParseCliU32(text, &part)) {
        for (uint32_t i = 0; i < GetSensorCount(kind); ++i) {
            if (GetSensor(kind, i)->partId == part) {
                *selection = static_cast<int>(i) + 1;
                return true;
            }
        }
    }
    *status = Usage(ctx, std::string(option) + " takes 'factory' or the part id of a catalogue " +
                             (kind == kKindTemperature ? "IAT" : "baro") +
                             " sensor (kvhw sensors catalogue): " + text);
    return false;
}

// Fields the readout does not hold become JSON null, so the keys are present in every case.
JsonObject SensorJson(const SensorRecordsReadout& r) {
    JsonObject json;
    json.Bool("relocated", r.relocated);
    r.partId ? json.Number("part_id", *r.partId) : json.Null("part_id");
    r.choice ? json.String("choice", *r.choice) : json.Null("choice");
    OptionalHex(json, "config_record", r.configRecord);
    OptionalHex(json, "scaling_record", r.scalingRecord);
    return json;
}

int RunBreakout(CliContext& ctx, const RequestedChoices* save) {
    CommandLineBreakoutDialog dialog(save);
    SensorConfigurationRequest request;
    request.device = PString(ctx.options.device);
    request.readBack = true;
    SensorConfigurationResult result;
    // The success flag and result.error are what Finish reports, whether or not the dialog was
    // reached.
    const bool ok = ConfigureSensorModule(ctx.Sessions(), ctx.Output(), ctx.Prompts(), dialog, request, &result);
    JsonObject json;
    // Records and dialog lines are reported only once the dialog was shown. An earlier failure
    // leaves the JSON without them and only the error is reported.
    if (result.dialogShown) {
        PrintPlain(ctx, BreakoutChoiceLines(result.dialog));
        json.Object("iat", SensorJson(result.iat)).Object("baro", SensorJson(result.baro));
        OptionalHex(json, "module_record", result.moduleRecord);
        // "saved" appears only for configure; show always cancels and never saves.
        if (save) json.Bool("saved", result.saved);
    }
    return Finish(ctx, ok, result.error, json);
}

int RunShow(CliContext& ctx, CliArgs& args) {
    int status = kExitUsage;
    if (!Finished(ctx, args, &status)) return status;
    // Null choices: the dialog is shown and cancelled.
    return RunBreakout(ctx, nullptr);
}

int RunConfigure(CliContext& ctx, CliArgs& args) {
    RequestedChoices choices;
    std::string text;
    // `selection` is reused for both parses, and each result is copied into `choices` straight
    // away.
    int status = kExitUsage, selection = 0;
    // All options are taken before Finished checks the remaining arguments. A bad choice returns
    // the usage status before any device is opened.
    if (args.TakeOption("--iat", &text)) {
        if (!ParseChoice(ctx, "--iat", kKindTemperature, text, &selection, &status)) return status;
        choices.iat = selection;
    }
    if (args.TakeOption("--baro", &text)) {
        if (!ParseChoice(ctx, "--baro", kKindPressure, text, &selection, &status)) return status;
        choices.baro = selection;
    }
    choices.force5VRef = args.TakeFlag("--force-5v-ref");
    if (!Finished(ctx, args, &status)) return status;
    return RunBreakout(ctx, &choices);
}

// ---- diag ------------------------------------------------------------------------

// One diag command: the dialog opened, `action` done in it, closed.
class CommandLineDiagnosticsDialog : public DiagnosticsDialogFrontEnd {
public:
    explicit CommandLineDiagnosticsDialog(std::function<void(PindralDiagnosticsDatabase&)> action)
        : m_Action(std::move(action)) {}
    // The action runs inside RunDialog, that is, while the dialog is open on the module's
    // database.
    void RunDialog(PindralDiagnosticsDatabase& database) override { m_Action(database); }

private:
    std::function<void(PindralDiagnosticsDatabase&)> m_Action;
};

// Opens the module, runs `action` (which sets ok and error) and finishes.
int RunDiag(CliContext& ctx, CliArgs& args,
            const std::function<void(PindralDiagnosticsDatabase&, RememberingPrompter&, bool& ok, PString& error,
                                     JsonObject& json)>& action) {
    // The argument check comes first, so a usage error never opens the module.
    int status = kExitUsage;
    if (!Finished(ctx, args, &status)) return status;
    // The prompter is wrapped so that a failed open can report the last message box shown as its
    // error.
    RememberingPrompter prompts(ctx.Prompts());
    // The flag starts false, so the command fails if the dialog never runs the action.
    bool ok = false;
    PString error;
    JsonObject json;
    CommandLineDiagnosticsDialog dialog(
        [&](PindralDiagnosticsDatabase& database) { action(database, prompts, ok, error, json); });
    // When RunSensorDiagnostics fails, the last message box replaces any error the action set.
    if (!RunSensorDiagnostics(ctx.Sessions(), ctx.Output(), prompts, dialog, PString(ctx.options.device)))
        error = prompts.Last();
    return Finish(ctx, ok, error, json);
}

// The switch as read: its line and `enabled`, or the reason it could not be read.
void ReportSwitch(CliContext& ctx, std::optional<bool> enabled, const DiagnosticsSwitchReading& reading,
                  const RememberingPrompter& prompts, bool& ok, PString& error, JsonObject& json) {
    // Success needs both a read value and at least one of the IAT and baro records read. A value
    // with neither record read still fails, taking the last message box as the error.
    ok = enabled && (reading.iatRead || reading.baroRead);
    if (!ok) {
        error = prompts.Last();
        // On failure "enabled" is null and no state line is printed.
        json.Null("enabled");
        return;
    }
    PrintPlain(ctx, {DiagnosticsSwitchLine(*enabled)});
    json.Bool("enabled", *enabled);
}

int RunDiagStatus(CliContext& ctx, CliArgs& args) {
    return RunDiag(ctx, args, [&ctx](PindralDiagnosticsDatabase& db, RememberingPrompter& prompts, bool& ok,
                                     PString& error, JsonObject& json) {
        bool enabled = false;
        DiagnosticsSwitchReading reading;
        const bool read = db.ReadDiagnosticsEnabled(enabled, &reading);
        // A failed read passes nullopt, so ReportSwitch reports failure.
        ReportSwitch(ctx, read ? std::optional<bool>(enabled) : std::nullopt, reading, prompts, ok, error, json);
    });
}

int RunDiagSwitch(CliContext& ctx, CliArgs& args, bool on) {
    return RunDiag(ctx, args, [&ctx, on](PindralDiagnosticsDatabase& db, RememberingPrompter& prompts, bool& ok,
                                         PString& error, JsonObject& json) {
        DiagnosticsSwitchReading reading;
        // The result is the state read back after the change, or nullopt when it could not be
        // read.
        const std::optional<bool> shown = ChangeDiagnosticsSwitch(db, on, &reading);
        ReportSwitch(ctx, shown, reading, prompts, ok, error, json);
        // `ok` being true means `shown` holds a value. A readable state that differs from the
        // request fails: asking for on and reading back off writes "Failed to enable..." to the
        // output window and gives exit 1.
        if (ok && *shown != on) {
            ok = false;
            error = on ? PString("Failed to enable analog sensor diagnostics!")
                       : PString("Failed to disable analog sensor diagnostics!");
            ctx.Output().AppendOutput(error);
        }
    });
}

int RunDiagOn(CliContext& ctx, CliArgs& args) { return RunDiagSwitch(ctx, args, true); }
int RunDiagOff(CliContext& ctx, CliArgs& args) { return RunDiagSwitch(ctx, args, false); }

JsonObject ReportJson(const DiagnosticReport& r, const PString& line) {
    JsonObject json;
    json.String("line", line).String("raw", HexDigits(r.raw.data(), r.raw.size()));
    // Type and number are null unless their flags are set. The failure code, time and snapshot are
    // all present or all null together.
    r.hasType ? json.Number("type", r.type) : json.Null("type");
    r.hasNumber ? json.Number("number", r.number) : json.Null("number");
    if (r.hasFailure) {
        json.Number("failure_code", r.failureCode)
            .Number("time_tenths", r.timeTenths)
            .String("snapshot", HexDigits(r.snapshot.data(), r.snapshot.size()));
    } else {
        json.Null("failure_code").Null("time_tenths").Null("snapshot");
    }
    return json;
}

int RunDiagList(CliContext& ctx, CliArgs& args) {
    return RunDiag(ctx, args, [&ctx](PindralDiagnosticsDatabase& db, RememberingPrompter&, bool& ok, PString& error,
                                     JsonObject& json) {
        const DiagnosticReportListing listing = ListDiagnosticReports(db, ctx.Output());
        PrintPlain(ctx, listing.lines);
        std::vector<JsonObject> reports;
        // Each report is paired with the listing line at the same index.
        for (size_t i = 0; i < listing.reports.size(); ++i)
            reports.push_back(ReportJson(listing.reports[i], listing.lines[i]));
        json.Array("reports", reports);
        // An incomplete listing still prints and reports whatever was read, but the command fails.
        ok = listing.complete;
        if (!ok) error = PString("Could not read all diagnostic reports!");
    });
}

int RunDiagClear(CliContext& ctx, CliArgs& args) {
    return RunDiag(ctx, args, [&ctx](PindralDiagnosticsDatabase& db, RememberingPrompter&, bool& ok, PString& error,
                                     JsonObject& json) {
        ok = ClearStoredDiagnosticReports(db, ctx.Output());
        // "cleared" mirrors the result of the clear, so it is false whenever the command fails.
        json.Bool("cleared", ok);
        if (!ok) error = PString("Failed to clear diagnostic reports!");
    });
}

// A group name without one of its commands.
int GroupUsage(CliContext& ctx, CliArgs& args, const std::string& group, const std::string& commands) {
    // A leftover word is reported as an unknown command, for example "unknown sensors command
    // 'foo'". With no word at all, the message lists the commands the group needs.
    std::string word;
    if (args.TakePositional(&word))
        return Usage(ctx, "unknown " + group + " command '" + word + "' (kvhw " + group + " --help)");
    return Usage(ctx, group + " needs a command: " + commands + " (kvhw " + group + " --help)");
}

int RunSensors(CliContext& ctx, CliArgs& args) {
    return GroupUsage(ctx, args, "sensors", "catalogue, show, configure or diag");
}
int RunDiagGroup(CliContext& ctx, CliArgs& args) {
    return GroupUsage(ctx, args, "sensors diag", "status, on, off, list or clear");
}

// Appended to the device commands' help texts by string-literal concatenation.
#define KVHW_SENSORS_DEVICE                                                                   \
    "The module is the first discoverable device, or the one --device names.  A module\n"   \
    "that cannot be opened fails with \"Could not connect to Pindral device!\".\n"

// The bare group name only prints usage; each subcommand is registered under its full name below.
const CliCommandRegistration kSensors{{"sensors", "catalogue|show|configure|diag ...",
                                       "Sensor catalogue, sensor module configuration and diagnostics", RunSensors}};
const CliCommandHelpRegistration kSensorsHelp{
    "sensors",
    "Commands:\n"
    "  sensors catalogue             lists the replacement sensors a module can read\n"
    "  sensors show                  shows which sensors the module relocates\n"
    "  sensors configure [--iat PART|factory] [--baro PART|factory] [--force-5v-ref]\n"
    "                                saves a new choice, as the Configure Sensors dialog does\n"
    "  sensors diag status|on|off|list|clear\n"
    "                                the module's analog sensor diagnostics\n"};

const CliCommandRegistration kCatalogue{
    {"sensors catalogue", "", "Lists the sensor catalogue", RunCatalogue}};
const CliCommandHelpRegistration kCatalogueHelp{
    "sensors catalogue",
    "One line per catalogue sensor in catalogue order: part id, IAT or Baro (the\n"
    "output it can replace) and its text.  Talks to no device.\n"};

const CliCommandRegistration kShow{{"sensors show", "", "Shows the module's breakout configuration", RunShow}};
const CliCommandHelpRegistration kShowHelp{
    "sensors show",
    "Loads the module's configuration as Configure Sensors does (a module without one\n"
    "is formatted first) and prints what the dialog would show:\n"
    "  IAT Sensor: TEXT\n"
    "  Baro Sensor: TEXT\n"
    "where TEXT is the chosen catalogue sensor, \"Do not relocate -- use factory signal\",\n"
    "or \"Unknown part 0x...\" for a part the catalogue does not list.  --json adds the\n"
    "records in hexadecimal.\n" KVHW_SENSORS_DEVICE};

const CliCommandRegistration kConfigure{{"sensors configure", "[--iat PART|factory] [--baro PART|factory] [--force-5v-ref]",
                                         "Saves the module's breakout configuration", RunConfigure}};
const CliCommandHelpRegistration kConfigureHelp{
    "sensors configure",
    "As if Configure Sensors were opened, the named choices changed and Save pressed;\n"
    "a choice not named stays as the module holds it.\n"
    "  --iat PART|factory    an IAT sensor's part id (kvhw sensors catalogue), or factory\n"
    "  --baro PART|factory   a baro sensor's part id, or factory\n"
    "  --force-5v-ref        ticks \"Force 5V Ref\"\n"
    "PART is decimal or 0x-hex.  Exit 0 only once \"Configuration saved!\" is written.\n"
    "Saving a sensor turns its analog sensor diagnostics off.\n" KVHW_SENSORS_DEVICE};

const CliCommandRegistration kDiag{{"sensors diag", "status|on|off|list|clear",
                                    "The module's analog sensor diagnostics", RunDiagGroup}};
const CliCommandHelpRegistration kDiagHelp{
    "sensors diag",
    "Commands:\n"
    "  sensors diag status   \"Analog sensor diagnostics: enabled\" (or disabled)\n"
    "  sensors diag on|off   switches them and prints the state read back (exit 1 when\n"
    "                        the module does not hold what was asked)\n"
    "  sensors diag list     the stored reports, one line each\n"
    "  sensors diag clear    erases the stored reports\n" KVHW_SENSORS_DEVICE};

// Each diag subcommand has its own registration and help text; the group entry above only handles
// a missing or unknown command.
const CliCommandRegistration kDiagStatus{
    {"sensors diag status", "", "Shows whether analog sensor diagnostics are on", RunDiagStatus}};
const CliCommandRegistration kDiagOn{{"sensors diag on", "", "Switches analog sensor diagnostics on", RunDiagOn}};
const CliCommandRegistration kDiagOff{{"sensors diag off", "", "Switches analog sensor diagnostics off", RunDiagOff}};
const CliCommandRegistration kDiagList{
    {"sensors diag list", "", "Lists the module's stored diagnostic reports", RunDiagList}};
const CliCommandRegistration kDiagClear{
    {"sensors diag clear", "", "Erases the module's stored diagnostic reports", RunDiagClear}};
const CliCommandHelpRegistration kDiagStatusHelp{
    "sensors diag status",
    "Prints \"Analog sensor diagnostics: enabled\" when the IAT or the baro sensor has them\n"
    "on, else \"disabled\".  Exit 1 only when neither switch can be read.\n" KVHW_SENSORS_DEVICE};
const CliCommandHelpRegistration kDiagOnHelp{
    "sensors diag on",
    "Turns the switch on in the IAT and the baro record, reads it back and prints the\n"
    "state line; exit 1 when the module does not show it on.\n" KVHW_SENSORS_DEVICE};
const CliCommandHelpRegistration kDiagOffHelp{
    "sensors diag off",
    "Turns the switch off in both records, reads it back and prints the state line;\n"
    "exit 1 when the module does not show it off.\n" KVHW_SENSORS_DEVICE};
const CliCommandHelpRegistration kDiagListHelp{
    "sensors diag list",
    "Prints the stored reports as the Read button lists them, or \"No diagnostic reports\n"
    "found\".  Works whatever the switch says.  --json adds each report's fields.\n" KVHW_SENSORS_DEVICE};
const CliCommandHelpRegistration kDiagClearHelp{
    "sensors diag clear",
    "Erases every stored report: \"Diagnostic reports cleared.\" or \"Failed to clear\n"
    "diagnostic reports!\".  Works whatever the switch says.\n" KVHW_SENSORS_DEVICE};

}  // namespace
