// The command line's shared pieces: options, the context every subcommand
// runs with, and the registries through which subcommands, global options
// and start-up hooks add themselves.
//
// Adding a subcommand means adding one file, cli/cmd_<name>.cpp:
//
//     static int RunObd(CliContext& ctx, CliArgs& args) {
//         if (!args.Finish(ctx)) return kExitUsage;      // no stray arguments
//         return DumpObdInfo(ctx.Sessions(), ctx.Output(), ctx.Prompts()) ? kExitOk : kExitFailed;
//     }
//     static const CliCommandRegistration kObd{
//         {"obd", "", "Reads the vehicle's OBD-II identification", RunObd}};
//
// A name may have two words ("techlog decode"); the longest registered name
// that matches the arguments wins.  `kvhw COMMAND --help` (or -h) prints the
// command's help, made from its synopsis, summary and the text of its
// CliCommandHelpRegistration, so a command gets it without code of its own.
//
// With --json a command prints its result as one JSON object on ctx.Out()
// (snake_case keys), also a partial one when it fails.  The run adds "ok"
// and, on failure, "error" to it, or prints {"ok": false, "error": ...} alone
// when the command printed nothing; the message is what the command gave
// ctx.SetFailure, else its last ctx.Error / ctx.UsageError, else the last
// output line.  A global option is registered the same
// way with CliGlobalOptionRegistration (its Apply runs while the command line
// is read), and work that must happen before every command (for example
// installing the session factory) or after it (saving a capture) with
// CliHookRegistration.  Global options are recognised before and after the
// subcommand name, so a subcommand's own options must use other names.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/operations/serial_port_lister.h"
#include "app/operations/session_factory.h"
#include "app/operations/session_log_file.h"
#include "app/operations/terminal_io.h"
#include "platform/text_stream.h"

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // Ctrl-C, as shells report a SIGINT

struct CliOptions {
    std::string device;          // --device ID; empty: the first discoverable device
    bool simulate = false;       // --simulate[=MODEL]
    std::string simulateModel;   // MODEL, empty for the default simulated device
    std::string logFile;         // --log FILE; empty: no log
    bool json = false;           // --json
    AnswerPolicy answers = AnswerPolicy::Interactive;  // --yes / --no, else a terminal or No
    // Values of the global options registered by other units, by option name
    // ("--techlog" -> "FILE"); flags store an empty value.
    std::map<std::string, std::string> extra;
};

// On a terminal, what commands print to Out() and the messages on stderr
// pass through TerminalTextFilter (app/operations/terminal_text.h): text from
// devices and files shows its control bytes as \xNN instead of driving the
// terminal.  Files and pipes get the bytes unchanged.  A command prints
// through these streams and needs to do nothing more.
class CliContext {
public:
    CliContext(std::FILE* out, std::FILE* err, std::FILE* in);
    ~CliContext();
    CliContext(const CliContext&) = delete;
    CliContext& operator=(const CliContext&) = delete;

    CliOptions options;
    // The --log file, opened before the command by the device sessions' hook
    // (a run whose log cannot be written is refused); null without --log.
    // Other captures write to it through this one handle.
    std::shared_ptr<SessionLogFile> logFile;

    // Where operations report: stdout, or stderr when --json keeps stdout for
    // the machine-readable result.
    TerminalOutputSink& Output() { return m_Output; }
    Prompter& Prompts() { return m_Prompter; }
    TerminalPrompter& TerminalPrompts() { return m_Prompter; }
    // The device sessions of this run; set by a start-up hook of the device
    // layer.  Empty until one is installed.
    SessionFactory& Sessions() { return m_Sessions; }
    // The serial ports searches walk: the machine's unless --serial-ports
    // replaced them; --simulate adds its simulated serial devices.
    SerialPortLister& SerialPorts() { return m_SerialPorts; }

    std::FILE* Out() const { return m_Out; }  // data and JSON results
    // stderr as it is, for what draws on the terminal itself (the progress
    // bar); text goes to Messages().
    std::FILE* Err() const { return m_Err; }
    std::FILE* Messages() const { return m_Messages; }  // diagnostics and prompts
    std::FILE* In() const { return m_In; }

    // The value of a registered global option, or nullptr when it was not given.
    const std::string* Extra(const std::string& name) const;

    // Runs when the command has finished, in the reverse order of
    // registration; may change the exit status (a capture that cannot be
    // saved turns success into failure).
    void AtExit(std::function<void(CliContext&, int& status)> action);
    void RunAtExit(int& status);

    // Prints "kvhw: <message>" on stderr; for failures of the run itself.
    void Error(const std::string& message);
    // Prints "kvhw: <message>" and the usage line on stderr; returns kExitUsage.
    int UsageError(const std::string& message);

    // The message of a failed run's JSON result, when the command knows a
    // better one than its last words (see the top of this file).
    void SetFailure(const std::string& message) { m_Failure = message; }
    std::string FailureMessage() const;

    // With --json: from Begin on, ctx.Out() collects the command's result;
    // End writes it to the real stdout as one object carrying "ok" (and
    // "error" when status is not 0).
    void BeginJsonResult();
    void EndJsonResult(int status);

private:
    std::FILE* m_Err;
    std::FILE* m_In;
    FilteredStream m_OutFilter;  // null unless stdout is a terminal
    FilteredStream m_ErrFilter;  // null unless stderr is a terminal
    std::FILE* m_Out;
    std::FILE* m_Messages;
    std::FILE* m_RealOut = nullptr;  // stdout while m_Out collects the JSON result
    std::string m_Failure;
    std::string m_LastError;
    TerminalOutputSink m_Output;
    TerminalPrompter m_Prompter;
    SessionFactory m_Sessions;
    SerialPortLister m_SerialPorts = MachineSerialPorts();
    std::vector<std::function<void(CliContext&, int&)>> m_AtExit;
};

// The arguments after the subcommand's name, global options removed.  The
// helpers consume what they recognise; Finish reports whatever is left.
class CliArgs {
public:
    explicit CliArgs(std::vector<std::string> args) : m_Args(std::move(args)) {}

    // "--name VALUE" or "--name=VALUE"; false when absent.  A missing value
    // is a usage error recorded for Finish.
    bool TakeOption(const std::string& name, std::string* value);
    // "--name"; false when absent.
    bool TakeFlag(const std::string& name);
    // The next argument that is not an option ("-" alone counts as one).
    bool TakePositional(std::string* value);
    // What is left, in order.
    const std::vector<std::string>& Remaining() const { return m_Args; }
    // True when everything was consumed without error; otherwise reports the
    // first problem through ctx.UsageError.
    bool Finish(CliContext& ctx);
    // The problem Finish would report; empty when there is none.
    std::string Problem() const;

private:
    std::vector<std::string> m_Args;
    std::string m_Error;
};

struct CliCommand {
    const char* name;      // "info", "techlog decode"
    const char* synopsis;  // arguments after the name, for the usage text: "FILE", "[--debug off|on|crash]"
    const char* summary;   // one line for the help
    int (*run)(CliContext& ctx, CliArgs& args);  // returns the exit status
};

struct CliGlobalOption {
    enum class Value { None, Required, OptionalAfterEquals };
    const char* name;       // "--techlog"
    Value value;
    const char* valueName;  // "FILE", "MODEL"; nullptr for Value::None
    const char* help;
    // Called for each occurrence; value is empty when none was given.  Return
    // false with *error set for bad usage.
    bool (*apply)(CliContext& ctx, const std::string& value, std::string* error);
};

struct CliHook {
    const char* name;
    int order;  // lower runs first; the built-in hooks use 0
    // Runs after the command line is read and before the command; a non-zero
    // result ends the run with that status.
    int (*beforeCommand)(CliContext& ctx);
};

// Static registration objects: define one at namespace scope in the unit that
// provides the command, option or hook.
struct CliCommandRegistration {
    explicit CliCommandRegistration(const CliCommand& command);
};
struct CliGlobalOptionRegistration {
    explicit CliGlobalOptionRegistration(const CliGlobalOption& option);
};
struct CliHookRegistration {
    explicit CliHookRegistration(const CliHook& hook);
};
// What `kvhw COMMAND --help` shows under the command's usage line and
// summary: its options and arguments, one per line.  Optional; define one
// next to the command's registration.
struct CliCommandHelpRegistration {
    CliCommandHelpRegistration(const char* commandName, const char* details);
};

const std::vector<CliCommand>& RegisteredCliCommands();
const std::vector<CliGlobalOption>& RegisteredCliGlobalOptions();
const std::vector<CliHook>& RegisteredCliHooks();

// The whole command line: reads the options, runs the hooks and the command,
// then the AtExit actions.  Streams are parameters so tests can run it in
// process.
int KvhwMain(int argc, const char* const* argv, std::FILE* out, std::FILE* err, std::FILE* in);

// The usage line and the list of commands and options.
std::string KvhwUsageLine();
std::string KvhwHelpText();
// The global options, one per line in two columns, as both helps list them.
std::string KvhwGlobalOptionsText();
// `kvhw COMMAND --help`: the command's usage line, summary, its registered
// details and the global options.
std::string KvhwCommandHelpText(const CliCommand& command);
