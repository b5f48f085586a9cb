// The command line run in process: options, usage errors, exit status, and
// the registries other units extend.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/json.h"
#include "cli/progress.h"
#include "tests/support/run_kvhw.h"

namespace {

// Start of the usage line. Each usage error below and the --help output are checked only for
// containing it, so it must stay a prefix of what the tool prints.
const char* const kUsage = "usage: kvhw";

// A command and an option registered the way other units add theirs.
int g_LastAnswer = -1;
// Filled by RunProbe after a successful parse, so a test can see which options reached the command
// wherever they stood on the command line.
std::string g_SeenArgs;
// Takes its options in any order from args and lets Finish reject what is left. Example: {"probe",
// "--mode", "fast", "data.bin", "--verbose"} records "mode=fast verbose file=data.bin". With no
// --mode the text starts with a space, as in " verbose". For {"probe", "a", "b"} only "a" is taken
// as FILE, so Finish reports "unexpected argument b".
int RunProbe(CliContext& ctx, CliArgs& args) {
    std::string mode;
    const bool hasMode = args.TakeOption("--mode", &mode);
    const bool verbose = args.TakeFlag("--verbose");
    std::string file;
    const bool hasFile = args.TakePositional(&file);
    // Finish must come after every Take call, because it judges whatever is still unclaimed. On a
    // usage error the probe returns before g_SeenArgs or g_LastAnswer change.
    if (!args.Finish(ctx)) return kExitUsage;
    g_SeenArgs = (hasMode ? "mode=" + mode : "") + (verbose ? " verbose" : "") + (hasFile ? " file=" + file : "");
    // Answered by --yes or --no when given. Otherwise the prompt decides, and an input that is not
    // a terminal gives No, so this becomes 0.
    g_LastAnswer = ctx.Prompts().AskYesNo("Proceed?", "Probe", PromptIcon::Question) ? 1 : 0;
    ctx.Output().AppendOutput("probe ran");
    // Non-null only when the --probe-capture handler stored a value. The at-exit action runs after
    // the command returns and receives the exit status by reference, so it can replace kExitOk.
    const std::string* capture = ctx.Extra("--probe-capture");
    if (capture) ctx.AtExit([](CliContext& c, int& status) {
        std::fprintf(c.Err(), "capture saved\n");
        status = kExitFailed;  // a capture that cannot be saved turns success into failure
    });
    return kExitOk;
}
// A missing FILE is reported through ctx.UsageError, which the bad-usage test expects to end with
// exit 2 and "probe decode needs a FILE".
int RunProbeDecode(CliContext& ctx, CliArgs& args) {
    std::string file;
    if (!args.TakePositional(&file)) return ctx.UsageError("probe decode needs a FILE");
    if (!args.Finish(ctx)) return kExitUsage;
    std::fprintf(ctx.Out(), "decoded %s\n", file.c_str());
    return kExitOk;
}
// Registered through static objects in the same way other units add their commands. --help prints
// the name followed by the syntax, for example "probe decode FILE".
const CliCommandRegistration kProbe{{"probe", "[--mode M] [--verbose] [FILE]", "Test command", RunProbe}};
const CliCommandRegistration kProbeDecode{{"probe decode", "FILE", "Test command with two words", RunProbeDecode}};
// A global option that requires a value. Its handler stores the value in ctx.options.extra under
// the option's own name, which is where RunProbe looks it up through ctx.Extra. Returning true
// accepts the value.
const CliGlobalOptionRegistration kProbeCapture{
    {"--probe-capture", CliGlobalOption::Value::Required, "FILE", "Test option",
     [](CliContext& ctx, const std::string& value, std::string*) {
         ctx.options.extra["--probe-capture"] = value;
         return true;
     }}};

TEST(Kvhw, VersionPrintsTheVersionLine) {
    // --version wins even with --json given or a command after it, and it prints the plain line
    // rather than JSON.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"--json", "--version"}, {"--version", "probe"}}) {
        KvhwRun run = RunKvhw(args);
        EXPECT_EQ(run.status, kExitOk);
        EXPECT_EQ(run.out, "Korvane Hardware Utility Version 1.6.11 (Build 7160)\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST(Kvhw, VersionCommandPrintsWhatVersionOptionPrints) {
    KvhwRun run = RunKvhw({"version"});
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.out, RunKvhw({"--version"}).out);
    EXPECT_EQ(run.out, "Korvane Hardware Utility Version 1.6.11 (Build 7160)\n");

    // With --json stdout carries only the result.
    run = RunKvhw({"version", "--json"});
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.out,
              "{\"ok\": true, \"product\": \"Korvane Hardware Utility\", \"version\": \"Version 1.6.11 (Build 7160)\"}\n");
    EXPECT_EQ(run.err, "");
}

// Each case must exit 2, print nothing on stdout, and put both "kvhw: " plus the message and the
// usage line on stderr. "--device=" counts as a missing value, just like "--device" with nothing
// after it.
TEST(Kvhw, BadUsageExitsWithTwoAndTheUsageLine) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--frobnicate", "version"}, "unknown option --frobnicate"},
        {{"--device"}, "option --device needs a value"},
        {{"--device="}, "option --device needs a value"},
        {{"--json=1", "version"}, "option --json takes no value"},
        {{"--yes", "--no", "version"}, "--yes and --no exclude each other"},
        {{"version", "extra"}, "unexpected argument extra"},
        {{"version", "--bogus"}, "unknown option --bogus"},
        {{"probe", "--mode"}, "option --mode needs a value"},
        {{"probe", "a", "b"}, "unexpected argument b"},
        {{"probe", "decode"}, "probe decode needs a FILE"},
    };
    for (const Case& c : cases) {
        KvhwRun run = RunKvhw(c.args);
        EXPECT_EQ(run.status, kExitUsage) << c.message;
        EXPECT_EQ(run.out, "") << c.message;
        EXPECT_NE(run.err.find(std::string("kvhw: ") + c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(kUsage), std::string::npos) << run.err;
    }
}

TEST(Kvhw, HelpListsRegisteredCommandsAndOptions) {
    KvhwRun run = RunKvhw({"--help"});
    EXPECT_EQ(run.status, kExitOk);
    for (const char* text : {kUsage, "version", "probe decode FILE", "--device ID", "--simulate[=MODEL]", "--log FILE",
                             "--json", "--yes", "--no", "--probe-capture FILE"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    }
}

TEST(Kvhw, GlobalOptionsAreReadBeforeAndAfterTheCommand) {
    g_SeenArgs.clear();
    // (Options whose hooks would start something, --simulate and --log,
    // are left to the tests of those hooks.)
    KvhwRun run = RunKvhw({"--device", "tcp://127.0.0.1", "probe", "--mode", "fast", "data.bin", "--verbose", "--yes"});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(g_SeenArgs, "mode=fast verbose file=data.bin");
    EXPECT_EQ(g_LastAnswer, 1);

    // The longest matching name wins: "probe decode" rather than "probe".
    run = RunKvhw({"probe", "decode", "t.tr"});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(run.out, "decoded t.tr\n");
}

TEST(Kvhw, QuestionsNeverWaitOnAnInputThatIsNotATerminal) {
    // The input holds "y", but it is not a terminal: the answer is No and the
    // user is told how to choose.
    KvhwRun run = RunKvhw({"probe"}, "y\n");
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(g_LastAnswer, 0);
    EXPECT_NE(run.err.find("use --yes or --no"), std::string::npos) << run.err;

    run = RunKvhw({"--no", "probe"});
    EXPECT_EQ(g_LastAnswer, 0);
    run = RunKvhw({"probe", "--yes"});
    EXPECT_EQ(g_LastAnswer, 1);
}

TEST(Kvhw, AtExitActionsMayTurnSuccessIntoFailure) {
    // The option comes before the command, so its handler has already stored the value by the time
    // RunProbe calls ctx.Extra.
    KvhwRun run = RunKvhw({"--probe-capture", "c.tr", "probe"});
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_NE(run.err.find("capture saved"), std::string::npos);
    // The output line carries a "[...] " stamp and must be the last thing on stdout.
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\] probe ran\n$)"))) << run.out;
}

std::string g_HookTrail;
bool g_FailHook = false;
// Hooks run in order of their number, -5 before 5, whatever their order of registration. Each one
// appends to g_HookTrail so the test can read that order back.
const CliHookRegistration kLateHook{{"late", 5, [](CliContext&) {
    g_HookTrail += "late,";
    return kExitOk;
}}};
const CliHookRegistration kEarlyHook{{"early", -5, [](CliContext&) {
    g_HookTrail += "early,";
    // A non-zero status from this hook ends the run: the later hook and the command are both
    // skipped.
    return g_FailHook ? kExitFailed : kExitOk;
}}};

TEST(Kvhw, HooksRunByOrderBeforeTheCommandAndMayEndTheRun) {
    g_HookTrail.clear();
    KvhwRun run = RunKvhw({"version"});
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(g_HookTrail, "early,late,");

    g_HookTrail.clear();
    g_FailHook = true;
    run = RunKvhw({"version"});
    g_FailHook = false;
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_EQ(g_HookTrail, "early,");
    EXPECT_EQ(run.out, "");  // the command did not run
}

TEST(JsonString, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(JsonString(std::string_view("a\"b\\c\n\x01")), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(JsonString(PString("VIN-\xc3\xa9")), "\"VIN-\xc3\xa9\"");
}

// Whatever bytes or code units come in, a JSON string comes out valid UTF-8
// with no raw control character: bad sequences and lone surrogates become
// U+FFFD, C0, DEL and C1 controls \u escapes.
TEST(JsonString, AlwaysValidUtf8WithoutControls) {
    const struct {
        std::string_view in;
        const char* json;
    } bytes[] = {
        {"Soci\xE9t\xE9", "\"Soci\xEF\xBF\xBDt\xEF\xBF\xBD\""},
        {"\x80J", "\"\xEF\xBF\xBDJ\""},
        {"\x7F\xC2\x9B\x1B", "\"\\u007f\\u009b\\u001b\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"\xED\xA0\xBD\xED\xB8\x80", "\"\xF0\x9F\x98\x80\""},  // a pair as WideToUtf8 writes it
        {"\xED\xA0\xBDx", "\"\xEF\xBF\xBDx\""},                      // half of one
        {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\""},
    };
    for (const auto& c : bytes) EXPECT_EQ(JsonString(c.in), c.json) << c.in;
    // Each lone UTF-16 surrogate becomes U+FFFD, which is written as EF BF BD.
    EXPECT_EQ(JsonString(PString(std::u16string(u"a\xD800" u"b\xDC00"))), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
    EXPECT_EQ(JsonString(PString(std::u16string(u"\U0001F600\u00e9"))), "\"\xF0\x9F\x98\x80\xC3\xA9\"");

    // Written in pieces cut anywhere, the text is the same as written whole.
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80\xED\xA0\xBD\xED\xB8\x80\xE9\n";
    const std::string whole = JsonString(std::string_view(text));
    // Every cut point from 0 to the full length is tried, including cuts inside a multi-byte
    // sequence. The writer must hold an incomplete sequence until the next Append, and Finish must
    // flush what is still pending; here that is the trailing lone E9 byte, which becomes U+FFFD.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        JsonStringWriter writer;
        std::string out = "\"" + writer.Append(std::string_view(text).substr(0, cut));
        out += writer.Append(std::string_view(text).substr(cut));
        out += writer.Finish() + "\"";
        EXPECT_EQ(out, whole) << "cut at " << cut;
    }
}

}  // namespace

namespace {

TEST(TerminalProgressBar, DrawsOnlyOnATerminalAndOnlyWhenThePercentageChanges) {
    std::FILE* stream = std::tmpfile();
    {
        // The second argument makes the temporary file count as a terminal.
        TerminalProgressBar bar(stream, true);
        EXPECT_TRUE(TerminalProgressBar::Callback(0.0, &bar));
        EXPECT_TRUE(bar.Update(0.001));  // still 0 %: not redrawn
        EXPECT_TRUE(bar.Update(0.5));
        EXPECT_TRUE(bar.Update(7.0));    // clamped
        EXPECT_TRUE(bar.Update(-1.0));
    }
    const std::string text = ReadWholeStream(stream);
    std::fclose(stream);
    const std::string empty(40, ' ');
    // The bar is 40 cells wide. 0.5 fills 20 of them and 7.0 is clamped to 100 %. Because 0.001
    // rounds to the 0 % already drawn, it adds no frame. Destroying the bar writes the final
    // newline.
    EXPECT_EQ(text, "\r[" + empty + "]   0%" + "\r[" + std::string(20, '#') + std::string(20, ' ') + "]  50%" + "\r[" +
                        std::string(40, '#') + "] 100%" + "\r[" + empty + "]   0%" + "\n");

    // A file is not a terminal: nothing is drawn.
    std::FILE* file = std::tmpfile();
    {
        // Without the second argument a plain file is not treated as a terminal.
        TerminalProgressBar bar(file);
        bar.Update(0.5);
    }
    EXPECT_EQ(ReadWholeStream(file), "");
    std::fclose(file);
}

}  // namespace
