// Reading the command line and running one subcommand.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "app/operations/version.h"
#include "cli/cli.h"
#include "platform/interrupt.h"

namespace {

// Matches the exact name without any "=VALUE" part. If two options share a name, the first
// registered one wins.
const CliGlobalOption* FindGlobalOption(const std::string& name) {
    for (const CliGlobalOption& option : RegisteredCliGlobalOptions()) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// The registered command whose words start `words`, the longest one winning.
const CliCommand* MatchCommand(const std::vector<std::string>& words, size_t* used) {
    // Each command name is split on whitespace and its words must equal the leading words in
    // order. For {"techlog","decode","f.bin"}, "techlog decode" uses 2 words and beats a one-word
    // "techlog". On a tie the first registered command stays, because only a strictly longer match
    // replaces it. With no match it returns null and used is 0.
    const CliCommand* best = nullptr;
    size_t bestWords = 0;
    for (const CliCommand& command : RegisteredCliCommands()) {
        std::istringstream parts(command.name);
        std::string part;
        size_t n = 0;
        bool match = true;
        while (parts >> part) {
            if (n >= words.size() || words[n] != part) {
                match = false;
                break;
            }
            ++n;
        }
        if (match && n > bestWords) {
            best = &command;
            bestWords = n;
        }
    }
    *used = bestWords;
    return best;
}

// Gives "--techlog FILE" for a required value and "--simulate[=MODEL]" for an optional one.
std::string OptionLabel(const CliGlobalOption& option) {
    std::string label = option.name;
    switch (option.value) {
        case CliGlobalOption::Value::None: break;
        case CliGlobalOption::Value::Required: label += std::string(" ") + option.valueName; break;
        case CliGlobalOption::Value::OptionalAfterEquals: label += std::string("[=") + option.valueName + "]"; break;
    }
    return label;
}

}  // namespace

std::string KvhwGlobalOptionsText() {
    std::string text;
    for (const CliGlobalOption& option : RegisteredCliGlobalOptions()) {
        std::string head = OptionLabel(option);
        text += "  " + head;
        // Labels under 30 characters are padded to 30, so after the two-space indent the help
        // starts at column 32. For example, "--log FILE" (10 characters) gets 20 spaces. Longer
        // labels put the help on the next line, indented 32.
        text += head.size() < 30 ? std::string(30 - head.size(), ' ') : std::string("\n") + std::string(32, ' ');
        text += std::string(option.help) + "\n";
    }
    return text;
}

std::string KvhwUsageLine() { return "usage: kvhw [--version] [--help] [global options] COMMAND [arguments]"; }

std::string KvhwHelpText() {
    // Sorts a copy, so the registry's order, which other code iterates, stays as it is.
    std::vector<CliCommand> commands = RegisteredCliCommands();
    std::sort(commands.begin(), commands.end(),
              [](const CliCommand& a, const CliCommand& b) { return std::strcmp(a.name, b.name) < 0; });
    std::string text = KvhwUsageLine() + "\n\nCommands:\n";
    for (const CliCommand& command : commands) {
        // An empty synopsis adds no trailing space.
        std::string head = std::string(command.name) + (*command.synopsis ? " " : "") + command.synopsis;
        text += "  " + head;
        text += head.size() < 30 ? std::string(30 - head.size(), ' ') : std::string("\n") + std::string(32, ' ');
        text += std::string(command.summary) + "\n";
    }
    text += "\nGlobal options:\n";
    // These two are handled by KvhwMain itself rather than the registry, so they are written out
    // by hand at the same 32-column layout.
    text += "  --version                     Prints the product and version and exits\n";
    text += "  --help, -h                    Prints this text and exits (after a command: that command's help)\n";
    text += KvhwGlobalOptionsText();
    text += "\nCOMMAND --help (or -h) shows a command's own options; -- ends the options.\n";
    text += "Exit status: 0 success, 1 the operation failed, 2 bad usage, 130 interrupted.\n";
    return text;
}

namespace {

// The commands whose first word is `word`, for "kvhw techlog".
std::vector<std::string> CommandsStartingWith(const std::string& word) {
    std::vector<std::string> names;
    for (const CliCommand& command : RegisteredCliCommands()) {
        const std::string name = command.name;
        // The space after the word is required, so "tech" does not match "techlog decode" and
        // single-word names never match.
        if (name.size() > word.size() && name.compare(0, word.size(), word) == 0 && name[word.size()] == ' ')
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string JoinQuoted(const std::vector<std::string>& names) {
    std::string text;
    // {"a"} gives 'a'; {"a","b"} gives 'a' or 'b'; {"a","b","c"} gives 'a', 'b' or 'c'.
    for (size_t i = 0; i < names.size(); ++i) text += (i ? (i + 1 == names.size() ? " or '" : ", '") : "'") + names[i] + "'";
    return text;
}

}  // namespace

int KvhwMain(int argc, const char* const* argv, std::FILE* out, std::FILE* err, std::FILE* in) {
    CliContext ctx(out, err, in);
    // A --json run answers with one object, also when the command line itself
    // is wrong, so the option is looked for before anything is read.
    bool json = false;
    // The scan stops at "--", so a "--json" after the separator stays a command argument.
    for (int i = 1; i < argc && argv[i] && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--json") == 0) json = true;
    if (json) ctx.BeginJsonResult();
    // Every return below goes through this, so a --json run always ends with its one object
    // written and both streams flushed.
    auto finish = [&](int status) {
        if (json) ctx.EndJsonResult(status);
        std::fflush(out);
        std::fflush(err);
        return status;
    };

    bool wantVersion = false;
    bool wantHelp = false;
    bool afterSeparator = false;
    size_t separatorAt = 0;  // where the words after "--" begin in rest
    std::vector<std::string> rest;  // the command's words and arguments, global options removed
    for (int i = 1; i < argc; ++i) {
        // A null argv entry is read as an empty word.
        const std::string arg = argv[i] ? argv[i] : "";
        if (afterSeparator) {
            rest.push_back(arg);
            continue;
        }
        if (arg == "--") {
            // Everything after it is the command's: words and arguments,
            // never options, also when they begin with a dash.
            afterSeparator = true;
            separatorAt = rest.size();
            continue;
        }
        if (arg == "--version") {
            wantVersion = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            wantHelp = true;
            continue;
        }
        // A "--name" that is not a registered global option falls through. Before the command name
        // it is rejected; after it, it goes to the command.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            if (const CliGlobalOption* option = FindGlobalOption(name)) {
                std::string value;
                const bool hasEquals = equals != std::string::npos;
                if (hasEquals) value = arg.substr(equals + 1);
                switch (option->value) {
                    case CliGlobalOption::Value::None:
                        if (hasEquals) return finish(ctx.UsageError("option " + name + " takes no value"));
                        break;
                    case CliGlobalOption::Value::Required:
                        if (!hasEquals) {
                            // Takes the next argument as the value and skips it, as in "--log
                            // FILE". An empty value, including "--log=", is refused.
                            if (i + 1 >= argc || !argv[i + 1])
                                return finish(ctx.UsageError("option " + name + " needs a value"));
                            value = argv[++i];
                        }
                        if (value.empty()) return finish(ctx.UsageError("option " + name + " needs a value"));
                        break;
                    // The value is taken only after '='. In "--simulate MODEL", MODEL is left as a
                    // separate word.
                    case CliGlobalOption::Value::OptionalAfterEquals:
                        break;
                }
                std::string error;
                // Options are applied in command-line order, before any hook runs.
                if (!option->apply(ctx, value, &error))
                    return finish(ctx.UsageError(error.empty() ? "bad value for " + name : error));
                continue;
            }
        }
        // A word starting with a dash before the command name is an error, including "-" alone;
        // after the name, such words belong to the command.
        if (rest.empty() && !arg.empty() && arg[0] == '-') return finish(ctx.UsageError("unknown option " + arg));
        rest.push_back(arg);
    }

    size_t used = 0;
    const CliCommand* command = rest.empty() ? nullptr : MatchCommand(rest, &used);
    // Help outranks both --version and running the command: "kvhw --version --help" prints the
    // help.
    if (wantHelp) {
        if (rest.empty()) {
            std::fputs(KvhwHelpText().c_str(), ctx.Out());
        } else if (command) {
            // "kvhw COMMAND --help": that command's own help.
            std::fputs(KvhwCommandHelpText(*command).c_str(), ctx.Out());
        } else {
            return finish(ctx.UsageError("unknown command '" + rest[0] + "' (kvhw --help lists them)"));
        }
        return finish(kExitOk);
    }
    if (wantVersion) {
        std::fprintf(ctx.Out(), "%s\n", WideToUtf8(VersionLine().view()).c_str());
        return finish(kExitOk);
    }

    if (rest.empty()) return finish(ctx.UsageError("no command given (kvhw --help lists them)"));
    if (!command) {
        // Handles a first word that only starts multi-word names, for example "kvhw techlog" when
        // "techlog decode" is registered.
        const std::vector<std::string> longer = CommandsStartingWith(rest[0]);
        if (!longer.empty())
            return finish(ctx.UsageError("'" + rest[0] + "' needs more: did you mean " + JoinQuoted(longer) +
                                         "? (kvhw " + longer.front() + " --help)"));
        return finish(ctx.UsageError("unknown command '" + rest[0] + "' (kvhw --help lists them)"));
    }

    // Questions are asked on a terminal only; otherwise the prompter answers
    // No and says how to choose, instead of waiting on an input nobody types.
    if (ctx.options.answers == AnswerPolicy::Interactive) {
        // Without a terminal the prompter gets no input, so it answers No instead of blocking.
        const bool terminal = in && isatty(fileno(in)) == 1;
        if (!terminal) ctx.TerminalPrompts().SetInput(nullptr);
    } else {
        ctx.TerminalPrompts().SetPolicy(ctx.options.answers);
    }
    // With --json stdout carries only the result.
    if (ctx.options.json) ctx.Output().SetStream(ctx.Messages());

    // Ctrl-C asks the work to stop; the run then ends the ordinary way, so
    // what it captured is still saved.
    PInterruptGuard interrupts;
    int status = kExitOk;
    for (const CliHook& hook : RegisteredCliHooks()) {
        // Hooks run in the order RegisteredCliHooks gives. The first non-zero status skips the
        // command, but the AtExit actions below still run.
        status = hook.beforeCommand(ctx);
        if (status != kExitOk) break;
    }
    if (status == kExitOk) {
        // The words of the command name are dropped. For "kvhw techlog decode -- -x", rest is
        // {techlog, decode, -x} with separatorAt 2 and used 2, so "--" is put back at index 0 and
        // the arguments become {"--", "-x"}. A "--" before the name is also put at index 0.
        std::vector<std::string> commandArgs(rest.begin() + static_cast<std::ptrdiff_t>(used), rest.end());
        // The command's own arguments learn where "--" was, when it was
        // among them or before them.
        if (afterSeparator)
            commandArgs.insert(commandArgs.begin() + static_cast<std::ptrdiff_t>(std::max(separatorAt, used) - used),
                               "--");
        CliArgs args(std::move(commandArgs));
        status = command->run(ctx, args);
    }
    // An interrupt replaces whatever status the command returned. This happens before the AtExit
    // actions, so they see 130.
    if (IsInterruptRequested()) {
        ctx.Error("interrupted");
        status = kExitInterrupted;
    }
    // The actions may still change the status, for example a capture that cannot be saved turning
    // success into failure.
    ctx.RunAtExit(status);
    return finish(status);
}
