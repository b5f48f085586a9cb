// kvhw driver-debug: shows the debug settings of the maker's J2534 driver
// and, given options, changes them the way the driver debug dialog's Save
// does.  Settings not named on the command line keep what the file holds.
#include <string>

#include "app/operations/driver_debug.h"
#include "app/operations/translate.h"
#include "cli/cli.h"
#include "cli/json.h"

namespace {

// Compares without regard to case through PString, so "ON", "On" and "on" all match.
bool EqualsNoCase(const std::string& a, const char* b) { return PString(a).EqualsNoCase(b); }

// An empty text becomes JSON null instead of "".
std::string JsonOrNull(const PString& text) { return text.IsEmpty() ? "null" : JsonString(text); }

// The settings as read; with an error, the result of a change that failed.
void PrintSettings(CliContext& ctx, const DriverDebugSettings& s, const PString* error = nullptr) {
    // The path is shown in both output forms, whether or not the file exists.
    const PString path = GetDriverDebugSettingsPath();
    if (ctx.options.json) {
        std::fprintf(ctx.Out(),
                     "{\"settings_file\": %s, \"present\": %s, \"debugging\": %s, \"flushing\": %s, "
                     "\"file\": %s, \"flags\": %s, \"can_fd\": %s, \"ignored_owner\": %s}\n",
                     JsonString(path).c_str(), s.loaded ? "true" : "false",
                     s.debuggingEnabled ? "true" : "false", s.flushing ? "true" : "false",
                     JsonString(s.file).c_str(), JsonString(s.flags).c_str(),
                     s.canFd ? "true" : "false", JsonOrNull(s.foreignOwner).c_str());
        // The JSON form is printed even after a failed change and gives the settings left in
        // place.
        return;
    }
    if (error) return;  // the prompter has told the user
    PString text;
    // Picks the suffix: none when the file was loaded, " (not present)" when it was not loaded and
    // has no foreign owner, and " (ignored)" when it has one.
    text += PString::Printf(Tr("Settings file: %s%s\n").str(), path,
                            s.loaded                    ? PString()
                            : s.foreignOwner.IsEmpty() ? Tr(" (not present)")
                                                        : Tr(" (ignored)"));
    if (!s.foreignOwner.IsEmpty()) text += DescribeForeignDriverDebugSettings(s.foreignOwner) + "\n";
    text += PString::Printf(Tr("Debugging: %s\n").str(), s.debuggingEnabled ? Tr("Enabled") : Tr("Off"));
    text += PString::Printf(Tr("Flushing: %s\n").str(), s.flushing ? Tr("ON") : Tr("OFF"));
    text += s.file.IsEmpty() ? Tr("Output: Automatic (Temp Folder)\n")
                             : PString::Printf(Tr("Output: Specific File %s\n").str(), s.file);
    text += PString::Printf(Tr("Debug flags: %s\n").str(), s.flags.IsEmpty() ? Tr("(none)") : s.flags);
    text += PString::Printf(Tr("CAN FD Compatibility Layer: %s\n").str(), s.canFd ? Tr("Enabled") : Tr("Off"));
    std::fputs(text.ToStdString().c_str(), ctx.Out());
}

// Each option is taken once; a repeated "--debug" is left in the list, and Finish reports it as an
// unknown option.
int RunDriverDebug(CliContext& ctx, CliArgs& args) {
    std::string debug, file, flags, canFd;
    const bool hasDebug = args.TakeOption("--debug", &debug);
    const bool hasFile = args.TakeOption("--file", &file);
    const bool automatic = args.TakeFlag("--automatic");
    const bool hasFlags = args.TakeOption("--flags", &flags);
    const bool hasCanFd = args.TakeOption("--canfd", &canFd);
    if (!args.Finish(ctx)) return kExitUsage;
    // Values are checked after Finish, so leftover arguments are reported before a bad value.
    if (hasDebug && !EqualsNoCase(debug, "off") && !EqualsNoCase(debug, "on") && !EqualsNoCase(debug, "crash")) {
        return ctx.UsageError("--debug takes off, on or crash");
    }
    if (hasCanFd && !EqualsNoCase(canFd, "on") && !EqualsNoCase(canFd, "off")) {
        return ctx.UsageError("--canfd takes on or off");
    }
    if (hasFile && automatic) return ctx.UsageError("--file and --automatic cannot be used together");

    // Read first, so settings not named on the command line come from the file.
    DriverDebugSettings settings = ReadDriverDebugSettings();
    if (hasDebug || hasFile || automatic || hasFlags || hasCanFd) {
        // The choice starts from the current settings, and only the options given overwrite
        // fields.
        DriverDebugChoice choice = ChoiceFromSettings(settings);
        if (hasDebug) {
            // off gives debugging false and flushing false; on gives true and false; crash gives
            // true and true.
            choice.debuggingEnabled = !EqualsNoCase(debug, "off");
            choice.flushing = EqualsNoCase(debug, "crash");
        }
        if (hasFile) {
            choice.specificFile = true;
            choice.file = PString(file);
        }
        // --automatic clears only specificFile; any file name stored earlier stays in the choice.
        if (automatic) choice.specificFile = false;
        if (hasFlags) choice.flags = PString(flags);
        if (hasCanFd) choice.canFd = EqualsNoCase(canFd, "on");
        PString reason;
        std::string failure;
        // SaveDriverDebugChoice may update settings; Saved leaves failure empty, and each other
        // result sets its message.
        switch (SaveDriverDebugChoice(choice, ctx.Prompts(), &settings, &reason)) {
            case DriverDebugSaveResult::Saved:
                break;
            case DriverDebugSaveResult::Declined:
                failure = "driver debug options not saved: flushing was not confirmed (--yes confirms it)";
                break;
            case DriverDebugSaveResult::InvalidFlags:
                // The flags text exactly as given is echoed back.
                failure = "driver debug options not saved: invalid debug flags " + flags;
                break;
            case DriverDebugSaveResult::WriteFailed:
                failure = "driver debug options not saved. " + reason.ToStdString();
                break;
        }
        if (!failure.empty()) {
            ctx.Error(failure);
            // With --json the settings left in place are the partial result.
            const PString error(failure);
            // The settings printed are those left after the save attempt.
            PrintSettings(ctx, settings, &error);
            return kExitFailed;
        }
        // Read again after a save, so the printed values are what the file now holds.
        settings = ReadDriverDebugSettings();
    }
    PrintSettings(ctx, settings);
    return kExitOk;
}

const CliCommandRegistration kDriverDebug{
    {"driver-debug", "[--debug off|on|crash] [--file PATH | --automatic] [--flags 0xHEX] [--canfd on|off]",
     "Shows or sets the J2534 driver's debug logging options", RunDriverDebug}};
const CliCommandHelpRegistration kDriverDebugHelp{
    "driver-debug",
    "Without options: shows the settings and where the settings file is.  Options\n"
    "not given keep what the file holds.\n"
    "  --debug off|on|crash   logging off, on, or on with data flushing (switching\n"
    "                         flushing on asks first; --yes confirms)\n"
    "  --file PATH            the driver writes its log to PATH at each session\n"
    "  --automatic            the driver writes numbered logs in the temporary folder\n"
    "  --flags 0xHEX          debug flags the maker's support gave you\n"
    "  --canfd on|off         the CAN FD compatibility layer's translations\n"
    "With --json: settings_file, present, debugging, flushing, file, flags, can_fd.\n"};

}  // namespace
