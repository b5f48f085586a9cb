// The registries of subcommands, global options and hooks, and CliArgs.
#include <algorithm>

#include "cli/cli.h"

namespace {

// Function-local statics: registration objects in other units may run before
// anything in this unit is initialised.
std::vector<CliCommand>& Commands() {
    // Holds subcommands in registration order; across translation units that order follows static
    // initialisation, which the language leaves unspecified.
    static std::vector<CliCommand> commands;
    return commands;
}
std::vector<CliGlobalOption>& GlobalOptions() {
    static std::vector<CliGlobalOption> options;
    return options;
}
std::vector<CliHook>& Hooks() {
    static std::vector<CliHook> hooks;
    return hooks;
}
// Pairs of command name and extra help text; one name may be registered several times, and every
// entry is kept.
std::vector<std::pair<std::string, std::string>>& CommandHelp() {
    static std::vector<std::pair<std::string, std::string>> help;
    return help;
}

}  // namespace

CliCommandRegistration::CliCommandRegistration(const CliCommand& command) { Commands().push_back(command); }
CliGlobalOptionRegistration::CliGlobalOptionRegistration(const CliGlobalOption& option) {
    GlobalOptions().push_back(option);
}
CliHookRegistration::CliHookRegistration(const CliHook& hook) {
    auto& hooks = Hooks();
    // Stable by order, then by registration, so equal orders keep a
    // predictable sequence within one unit.
    auto at = std::upper_bound(hooks.begin(), hooks.end(), hook,
                               [](const CliHook& a, const CliHook& b) { return a.order < b.order; });
    hooks.insert(at, hook);
}

CliCommandHelpRegistration::CliCommandHelpRegistration(const char* commandName, const char* details) {
    CommandHelp().emplace_back(commandName, details);
}

std::string KvhwCommandHelpText(const CliCommand& command) {
    // synopsis must not be null; an empty one leaves no space after the name, so device-details
    // gives "usage: kvhw [global options] device-details".
    std::string text = "usage: kvhw [global options] " + std::string(command.name) +
                       (*command.synopsis ? " " : "") + command.synopsis + "\n\n" + command.summary + "\n";
    // Appends every help entry registered under this name, in registration order, each after a
    // blank line.
    for (const auto& [name, details] : CommandHelp())
        if (name == command.name) text += "\n" + details;
    text += "\nGlobal options:\n" + KvhwGlobalOptionsText();
    text += "\nExit status: 0 success, 1 the operation failed, 2 bad usage, 130 interrupted.\n";
    return text;
}

const std::vector<CliCommand>& RegisteredCliCommands() { return Commands(); }
const std::vector<CliGlobalOption>& RegisteredCliGlobalOptions() { return GlobalOptions(); }
const std::vector<CliHook>& RegisteredCliHooks() { return Hooks(); }

// Looks only before the first "--" and takes only the first match, as "--port X" or "--port=X",
// removing what it consumed. The word after the name is taken as the value whatever it is, so
// "--seconds --json" yields "--json".
bool CliArgs::TakeOption(const std::string& name, std::string* value) {
    for (size_t i = 0; i < m_Args.size(); ++i) {
        const std::string& arg = m_Args[i];
        if (arg == "--") break;
        if (arg == name) {
            if (i + 1 >= m_Args.size()) {
                // Keeps only the first error, which Problem then reports ahead of any leftover
                // argument.
                if (m_Error.empty()) m_Error = "option " + name + " needs a value";
                m_Args.erase(m_Args.begin() + static_cast<std::ptrdiff_t>(i));
                return false;
            }
            *value = m_Args[i + 1];
            m_Args.erase(m_Args.begin() + static_cast<std::ptrdiff_t>(i),
                         m_Args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            return true;
        }
        // The '=' check keeps "--portx" from matching "--port"; "--port=" succeeds with an empty
        // value, which callers must check.
        if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=') {
            *value = arg.substr(name.size() + 1);
            m_Args.erase(m_Args.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// Matches only the exact name, so "--pids=1" stays in the list and Finish later reports it as an
// unknown option.
bool CliArgs::TakeFlag(const std::string& name) {
    for (size_t i = 0; i < m_Args.size(); ++i) {
        if (m_Args[i] == "--") break;
        if (m_Args[i] == name) {
            m_Args.erase(m_Args.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// Returns the first argument that does not look like an option; "-" and "" count as positional.
// The first "--" is skipped but left in place, and everything after it is positional. For ["--x",
// "a"], "a" is taken and "--x" remains for Problem.
bool CliArgs::TakePositional(std::string* value) {
    bool afterSeparator = false;
    for (size_t i = 0; i < m_Args.size(); ++i) {
        const std::string& arg = m_Args[i];
        if (!afterSeparator && arg == "--") {
            afterSeparator = true;
            continue;
        }
        if (afterSeparator || arg == "-" || arg.empty() || arg[0] != '-') {
            *value = arg;
            m_Args.erase(m_Args.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// Reports the stored error, else the first argument that no Take call consumed; a lone leftover
// "--" gives an empty result. "-" is reported as an unexpected argument, because an option needs
// more than one character.
std::string CliArgs::Problem() const {
    if (!m_Error.empty()) return m_Error;
    bool afterSeparator = false;
    for (const std::string& arg : m_Args) {
        if (!afterSeparator && arg == "--") {
            afterSeparator = true;
            continue;
        }
        // After "--" nothing is an option, whatever it looks like.
        const bool option = !afterSeparator && arg.size() > 1 && arg[0] == '-';
        return (option ? "unknown option " : "unexpected argument ") + arg;
    }
    return {};
}

// Must run after every Take call; the value UsageError returns is dropped here, so callers return
// kExitUsage themselves.
bool CliArgs::Finish(CliContext& ctx) {
    const std::string problem = Problem();
    if (problem.empty()) return true;
    ctx.UsageError(problem);
    return false;
}
