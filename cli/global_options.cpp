// The global options every command accepts.
#include "cli/cli.h"
#include "device/j2534_identifier.h"

namespace {

// The identifier's form is checked before any work, so a typing mistake is
// a usage error that says what is wrong, not a failed search for a device.
bool ApplyDevice(CliContext& ctx, const std::string& value, std::string* error) {
    // The checker's explanation lands in why and goes into the usage message together with the
    // list of accepted forms.
    PString why;
    if (!CheckJ2534DataPortIdentifier(PString(value), &why)) {
        *error = "bad --device " + value + ": " + WideToUtf8(why.view()).str() + " (accepted forms: " +
                 kJ2534IdentifierForms + ")";
        return false;
    }
    // Only the accepted text is stored; no device is contacted while options are parsed.
    ctx.options.device = value;
    return true;
}

// A bare --simulate arrives with an empty value, which leaves simulateModel empty.
bool ApplySimulate(CliContext& ctx, const std::string& value, std::string*) {
    ctx.options.simulate = true;
    ctx.options.simulateModel = value;
    return true;
}

// If the list fails to parse, the parser's error is reported and the serial port source stays as
// it was; otherwise this fixed list replaces the source for every later search.
bool ApplySerialPorts(CliContext& ctx, const std::string& value, std::string* error) {
    PStringArray names;
    if (!ParseSerialPortList(value, &names, error)) return false;
    ctx.SerialPorts() = FixedSerialPorts(std::move(names));
    return true;
}

// The file is only named here; the device sessions hook opens and checks it before the command
// runs.
bool ApplyLog(CliContext& ctx, const std::string& value, std::string*) {
    ctx.options.logFile = value;
    return true;
}

bool ApplyJson(CliContext& ctx, const std::string&, std::string*) {
    ctx.options.json = true;
    return true;
}

// Repeating the same answer is accepted and only a conflicting one fails: --yes --yes passes,
// while --yes --no is refused in either order.
bool ApplyAnswer(CliContext& ctx, AnswerPolicy policy, std::string* error) {
    if (ctx.options.answers != AnswerPolicy::Interactive && ctx.options.answers != policy) {
        *error = "--yes and --no exclude each other";
        return false;
    }
    ctx.options.answers = policy;
    return true;
}

const CliGlobalOptionRegistration kDevice{
    {"--device", CliGlobalOption::Value::Required, "ID",
     "Device to use: tcp://HOST[:PORT], udp://HOST[:PORT] (port 1302 by default), com://NAME, com:///dev/PATH, "
     "usb://INSTANCE (default: the first device found)",
     ApplyDevice}};
const CliGlobalOptionRegistration kSimulate{{"--simulate", CliGlobalOption::Value::OptionalAfterEquals, "MODEL",
                                             "Attaches a simulated device", ApplySimulate}};
const CliGlobalOptionRegistration kSerialPorts{
    {"--serial-ports", CliGlobalOption::Value::Required, "LIST",
     "Serial ports the searches for older devices try instead of the machine's: names (ttyUSB0) or paths, "
     "comma-separated",
     ApplySerialPorts}};
const CliGlobalOptionRegistration kLog{{"--log", CliGlobalOption::Value::Required, "FILE",
                                        "Writes the session log and data-port trace, time-stamped, to FILE", ApplyLog}};
const CliGlobalOptionRegistration kJson{
    {"--json", CliGlobalOption::Value::None, nullptr, "Prints the result as JSON on stdout (messages go to stderr)", ApplyJson}};
// Each lambda binds a fixed policy, so --yes and --no share ApplyAnswer's conflict check.
const CliGlobalOptionRegistration kYes{
    {"--yes", CliGlobalOption::Value::None, nullptr, "Answers every question with Yes",
     [](CliContext& ctx, const std::string&, std::string* error) { return ApplyAnswer(ctx, AnswerPolicy::Yes, error); }}};
const CliGlobalOptionRegistration kNo{
    {"--no", CliGlobalOption::Value::None, nullptr, "Answers every question with No",
     [](CliContext& ctx, const std::string&, std::string* error) { return ApplyAnswer(ctx, AnswerPolicy::No, error); }}};

}  // namespace
