// Reading the command line and running one subcommand.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "app/operations/version.h"
#include "cli/cli.h"

namespace {

const CliGlobalOption* FindGlobalOption(const std::string& name) {
    for (const CliGlobalOption& option : RegisteredCliGlobalOptions()) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// The registered command whose words start `words`, the longest one winning.
const CliCommand* MatchCommand(const std::vector<std::string>& words, size_t* used) {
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

std::string KvhwUsageLine() { return "usage: kvhw [--version] [--help] [global options] COMMAND [arguments]"; }

std::string KvhwHelpText() {
    std::vector<CliCommand> commands = RegisteredCliCommands();
    std::sort(commands.begin(), commands.end(),
              [](const CliCommand& a, const CliCommand& b) { return std::strcmp(a.name, b.name) < 0; });
    std::string text = KvhwUsageLine() + "\n\nCommands:\n";
    for (const CliCommand& command : commands) {
        std::string head = std::string(command.name) + (*command.synopsis ? " " : "") + command.synopsis;
        text += "  " + head;
        text += head.size() < 30 ? std::string(30 - head.size(), ' ') : std::string("\n") + std::string(32, ' ');
        text += std::string(command.summary) + "\n";
    }
    text += "\nGlobal options:\n";
    std::vector<CliGlobalOption> options = RegisteredCliGlobalOptions();
    options.insert(options.begin(), {{"--version", CliGlobalOption::Value::None, nullptr,
                                      "Prints the product and version and exits", nullptr},
                                     {"--help", CliGlobalOption::Value::None, nullptr, "Prints this text and exits", nullptr}});
    for (const CliGlobalOption& option : options) {
        std::string head = OptionLabel(option);
        text += "  " + head;
        text += head.size() < 30 ? std::string(30 - head.size(), ' ') : std::string("\n") + std::string(32, ' ');
        text += std::string(option.help) + "\n";
    }
    text += "\nExit status: 0 success, 1 the operation failed, 2 bad usage.\n";
    return text;
}

int KvhwMain(int argc, const char* const* argv, std::FILE* out, std::FILE* err, std::FILE* in) {
    CliContext ctx(out, err, in);

    bool wantVersion = false;
    bool wantHelp = false;
    bool afterSeparator = false;
    std::vector<std::string> rest;  // the command's words and arguments, global options removed
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (afterSeparator) {
            rest.push_back(arg);
            continue;
        }
        if (arg == "--") {
            afterSeparator = true;
            rest.push_back(arg);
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
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            if (const CliGlobalOption* option = FindGlobalOption(name)) {
                std::string value;
                const bool hasEquals = equals != std::string::npos;
                if (hasEquals) value = arg.substr(equals + 1);
                switch (option->value) {
                    case CliGlobalOption::Value::None:
                        if (hasEquals) return ctx.UsageError("option " + name + " takes no value");
                        break;
                    case CliGlobalOption::Value::Required:
                        if (!hasEquals) {
                            if (i + 1 >= argc || !argv[i + 1])
                                return ctx.UsageError("option " + name + " needs a value");
                            value = argv[++i];
                        }
                        if (value.empty()) return ctx.UsageError("option " + name + " needs a value");
                        break;
                    case CliGlobalOption::Value::OptionalAfterEquals:
                        break;
                }
                std::string error;
                if (!option->apply(ctx, value, &error))
                    return ctx.UsageError(error.empty() ? "bad value for " + name : error);
                continue;
            }
        }
        if (rest.empty() && !arg.empty() && arg[0] == '-') return ctx.UsageError("unknown option " + arg);
        rest.push_back(arg);
    }

    if (wantHelp) {
        size_t used = 0;
        // "kvhw COMMAND --help": that command's own help.
        const CliCommand* command = rest.empty() ? nullptr : MatchCommand(rest, &used);
        std::fputs(command ? KvhwCommandHelpText(*command).c_str() : KvhwHelpText().c_str(), ctx.Out());
        std::fflush(ctx.Out());
        return kExitOk;
    }
    if (wantVersion) {
        std::fprintf(ctx.Out(), "%s\n", WideToUtf8(VersionLine().view()).c_str());
        std::fflush(ctx.Out());
        return kExitOk;
    }
    if (rest.empty()) return ctx.UsageError("no command given (kvhw --help lists them)");

    size_t used = 0;
    const CliCommand* command = MatchCommand(rest, &used);
    if (!command) return ctx.UsageError("unknown command '" + rest[0] + "' (kvhw --help lists them)");

    // Questions are asked on a terminal only; otherwise the prompter answers
    // No and says how to choose, instead of waiting on an input nobody types.
    if (ctx.options.answers == AnswerPolicy::Interactive) {
        const bool terminal = in && isatty(fileno(in)) == 1;
        if (!terminal) ctx.TerminalPrompts().SetInput(nullptr);
    } else {
        ctx.TerminalPrompts().SetPolicy(ctx.options.answers);
    }
    // With --json stdout carries only the result.
    if (ctx.options.json) ctx.Output().SetStream(ctx.Messages());

    int status = kExitOk;
    for (const CliHook& hook : RegisteredCliHooks()) {
        status = hook.beforeCommand(ctx);
        if (status != kExitOk) break;
    }
    if (status == kExitOk) {
        CliArgs args(std::vector<std::string>(rest.begin() + static_cast<std::ptrdiff_t>(used), rest.end()));
        status = command->run(ctx, args);
    }
    ctx.RunAtExit(status);
    std::fflush(ctx.Out());
    std::fflush(out);
    std::fflush(err);
    return status;
}
