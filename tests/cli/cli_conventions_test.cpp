// What every command gets from the shared command-line machinery: its own
// --help, one JSON object on failure too, "--" ending the options, checked
// --device identifiers, runs refused up front when their --log or --techlog
// cannot be written, and Ctrl-C that still saves the techlog.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/operations/techlog.h"
#include "cli/cli.h"
#include "cli/json.h"
#include "foundation/pcipher_settings.h"
#include "tests/support/json_value.h"
#include "tests/support/run_kvhw.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Commands registered the way other units add theirs: one fails after
// printing part of its result, one fails having printed nothing, one is
// interrupted by Ctrl-C half-way.
int RunPartialFailure(CliContext& ctx, CliArgs& args) {
    // Finish rejects any argument the command did not consume and returns false; the usage tests
    // rely on this to get "unknown option --bogus" and "unexpected argument --json" from
    // conv-silent.
    if (!args.Finish(ctx)) return kExitUsage;
    // The object is printed before the failure is set, so the JSON test can check that the "items"
    // array stays beside the added "ok" and "error" members.
    std::fprintf(ctx.Out(), "{\"items\": [1, 2]}\n");
    // The reason given here is what the JSON test expects to find in the "error" member for
    // conv-partial.
    ctx.SetFailure("item 3 did not come");
    return kExitFailed;
}
int RunSilentFailure(CliContext& ctx, CliArgs& args) {
    if (!args.Finish(ctx)) return kExitUsage;
    // No SetFailure here, yet the JSON test expects "Failed to frobnicate!" as the error, so text
    // the command appended stands in as the reason when none was set.
    ctx.Output().AppendOutput("Failed to frobnicate!");
    return kExitFailed;
}
int RunInterrupted(CliContext& ctx, CliArgs& args) {
    if (!args.Finish(ctx)) return kExitUsage;
    ctx.Output().AppendOutput("before the interrupt");
    ::kill(::getpid(), SIGINT);  // what a Ctrl-C in the terminal does
    ctx.Output().AppendOutput("the work sees the request and stops");
    // Returns success although interrupted; the Ctrl-C test expects kExitInterrupted, so the exit
    // status comes from the interrupt request and not from this value.
    return kExitOk;
}
// The help test reaches conv-interrupt through RunKvhw, so registering these objects at namespace
// scope is enough to add the commands.
const CliCommandRegistration kPartial{{"conv-partial", "", "Test: fails with a partial result", RunPartialFailure}};
const CliCommandRegistration kSilent{{"conv-silent", "", "Test: fails without a result", RunSilentFailure}};
const CliCommandRegistration kInterrupt{{"conv-interrupt", "", "Test: interrupted by Ctrl-C", RunInterrupted}};
// The help test looks for this text, from its leading newline to its trailing one, in
// conv-interrupt's --help output.
const CliCommandHelpRegistration kInterruptHelp{"conv-interrupt", "  --nothing   this command takes no options\n"};

// Exactly one JSON object on stdout.
JsonValue ParseOne(const KvhwRun& run) {
    // EXPECT rather than ASSERT lets the caller go on; on a parse failure an empty JsonValue comes
    // back, and the caller's own ASSERT on "ok" stops the case.
    const std::optional<JsonValue> json = JsonReader::Parse(run.out);
    EXPECT_TRUE(json && json->kind == JsonValue::Kind::Object) << run.out;
    return json.value_or(JsonValue{});
}

// Every member name of every object in the tree.
void CollectKeys(const JsonValue& value, std::vector<std::string>& keys) {
    // Recurses through both members and array items, so arrays add no names themselves; for {"a":
    // [{"b": 1}]} the list becomes a, b.
    for (const JsonMember& member : value.members) {
        keys.push_back(member.first);
        CollectKeys(member.second, keys);
    }
    for (const JsonValue& item : value.items) CollectKeys(item, keys);
}

// Each test using this fixture gets its own scratch folder, and At builds paths inside it without
// creating anything.
class CliConventions : public ::testing::Test {
protected:
    // Stops the test before any run if the scratch folder could not be made, since later checks
    // depend on that folder.
    void SetUp() override { ASSERT_TRUE(m_Scratch.Made()); }
    std::string At(const char* name) const { return (m_Scratch / name).string(); }
    ScratchDir m_Scratch{"kvhw-cli-conventions"};
};

// Each listed command is run with each help flag; both one-word and two-word commands are covered.
TEST(CliHelp, EveryCommandHasItsOwnHelp) {
    for (const char* flag : {"--help", "-h"}) {
        for (const char* command : {"conv-interrupt", "driver-debug", "techlog decode", "obd"}) {
            std::vector<std::string> args;
            // Splits the command on spaces into separate arguments; the appended space flushes the
            // last word, so "techlog decode" becomes "techlog", "decode" before the flag is added.
            for (std::string word; const char c : std::string(command) + " ") {
                if (c != ' ') {
                    word += c;
                } else {
                    args.push_back(word);
                    word.clear();
                }
            }
            args.push_back(flag);
            const KvhwRun run = RunKvhw(args);
            EXPECT_EQ(run.status, kExitOk) << command;
            // rfind with position 0 is a prefix check: the usage line must open the output.
            EXPECT_EQ(run.out.rfind(std::string("usage: kvhw [global options] ") + command, 0), 0u) << run.out;
            EXPECT_NE(run.out.find("Global options:"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("--device ID"), std::string::npos) << run.out;
        }
    }
    // The text a command registers for its help.
    EXPECT_NE(RunKvhw({"conv-interrupt", "-h"}).out.find("\n  --nothing   this command takes no options\n"),
              std::string::npos);
    EXPECT_NE(RunKvhw({"driver-debug", "--help"}).out.find("--flags 0xHEX"), std::string::npos);
    // Before the command, or with no command, the help is the whole list.
    EXPECT_NE(RunKvhw({"-h"}).out.find("Commands:"), std::string::npos);
    // An unknown command followed by --help is a usage error, not a help request.
    EXPECT_EQ(RunKvhw({"frobnicate", "--help"}).status, kExitUsage);
}

TEST(CliUsage, SeparatorAndIncompleteCommands) {
    // After "--" everything is the command's, also what looks like an option.
    KvhwRun run = RunKvhw({"--no", "--", "conv-silent", "--json"});
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find("unexpected argument --json"), std::string::npos) << run.err;
    // A bare "--" before the command is accepted.
    EXPECT_EQ(RunKvhw({"--", "version"}).status, kExitOk);

    // "techlog" on its own is incomplete, and the error suggests its full form.
    run = RunKvhw({"techlog"});
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find("did you mean 'techlog decode'?"), std::string::npos) << run.err;
}

TEST(CliDevice, IdentifiersAreCheckedBeforeAnyWork) {
    struct Case {
        const char* identifier;
        const char* reason;
    } refused[] = {
        {"garbage", "is not a device identifier"},
        {"ftp://host", "unknown kind of device \"ftp://\""},
        {"tcp://", "tcp:// needs a host"},
        {"udp://:1302", "udp:// needs a host"},
        {"tcp://0.0.0.0", "tcp:// needs a host"},
        {"tcp://localhost", "localhost is not a dotted IPv4 address"},
        {"tcp://127.0.0.1:0", "the port must be a number from 1 to 65535"},
        {"tcp://127.0.0.1:65536", "the port must be a number from 1 to 65535"},
        {"tcp://127.0.0.1:13x", "the port must be a number"},
        {"tcp://[::1]:1302", "IPv6 addresses are not supported"},
        {"com://", "com:// needs a serial device"},
        {"com://dev/ttyUSB0", "a serial device is a name in /dev"},
        {"com://modem", "modem is not a serial device name"},
    };
    // Each refused identifier must give a usage exit, its own reason plus the list of accepted
    // forms, and nothing on stdout.
    for (const Case& c : refused) {
        const KvhwRun run = RunKvhw({"--device", c.identifier, "info"});
        EXPECT_EQ(run.status, kExitUsage) << c.identifier;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("accepted forms: tcp://HOST[:PORT], udp://HOST[:PORT], com://NAME, com:///dev/PATH"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
    }
    for (const char* accepted : {"tcp://192.168.0.10", "tcp://127.0.0.1:1302", "udp://10.0.0.1:7", "com://ttyUSB0",
                                 "com:///dev/pts/3", "com://COM3", "usb://KV123456"}) {
        const KvhwRun run = RunKvhw({"--device", accepted, "--", "version"});
        EXPECT_EQ(run.status, kExitOk) << accepted << run.err;
    }
}

// Each case must yield one JSON object with a boolean "ok" set to false and an "error" containing
// the expected text, whether the command failed or the command line did.
TEST(CliJson, EveryFailureIsOneObjectWithOkAndError) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* error;
    } cases[] = {
        {{"--json", "conv-partial"}, kExitFailed, "item 3 did not come"},
        {{"--json", "conv-silent"}, kExitFailed, "Failed to frobnicate!"},
        {{"--json", "frobnicate"}, kExitUsage, "unknown command 'frobnicate'"},
        {{"--json", "--device", "garbage", "info"}, kExitUsage, "bad --device garbage"},
        {{"conv-silent", "--json", "--bogus"}, kExitUsage, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        const KvhwRun run = RunKvhw(c.args);
        EXPECT_EQ(run.status, c.status) << c.error;
        const JsonValue json = ParseOne(run);
        ASSERT_TRUE(json.Has("ok")) << run.out;
        EXPECT_EQ(json["ok"].kind, JsonValue::Kind::Bool);
        EXPECT_FALSE(json["ok"].boolean);
        ASSERT_TRUE(json.Has("error")) << run.out;
        EXPECT_NE(json["error"].text.find(c.error), std::string::npos) << run.out;
    }
    // The partial result stays beside the outcome.
    const JsonValue partial = ParseOne(RunKvhw({"--json", "conv-partial"}));
    // The partial result keeps both of its items next to "ok" and "error".
    EXPECT_EQ(partial["items"].items.size(), 2u);
}

TEST(CliJson, OutcomeJoinsWhatTheCommandPrinted) {
    struct Case {
        const char* printed;
        bool ok;
        const char* expected;
    } cases[] = {
        {"", true, "{\"ok\": true}\n"},
        {"", false, "{\"ok\": false, \"error\": \"why \\\"not\\\"\"}\n"},
        {"{}\n", true, "{\"ok\": true}\n"},
        {" {\"a\": 1}\n", false, "{\"ok\": false, \"error\": \"why \\\"not\\\"\", \"a\": 1}\n"},
        {"{\"ok\": true, \"a\": 1}\n", true, "{\"ok\": true, \"a\": 1}\n"},  // said it itself
        {"plain text\n", true, "plain text\n"},                              // not an object: untouched
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonResultWithOutcome(c.printed, c.ok, "why \"not\""), c.expected) << c.printed;
}

TEST(CliJson, KeysAreSnakeCase) {
    // A key must start with a lowercase letter and then use only lowercase letters, digits and
    // underscores: "firmware_version" matches, "firmwareVersion" does not.
    const std::regex snake("[a-z][a-z0-9_]*");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--json", "version"}, {"--json", "driver-debug"}, {"--json", "--simulate", "info"}}) {
        const KvhwRun run = RunKvhw(args);
        std::vector<std::string> keys;
        CollectKeys(ParseOne(run), keys);
        // Makes sure the regex check below ran over at least one key.
        EXPECT_FALSE(keys.empty()) << run.out;
        for (const std::string& key : keys) EXPECT_TRUE(std::regex_match(key, snake)) << key << " in " << run.out;
    }
}

TEST_F(CliConventions, UnwritableLogAndTechlogAreRefusedBeforeTheRun) {
    // A log in a folder that is not there: refused, the command never runs.
    KvhwRun run = RunKvhw({"--log", At("missing/run.log"), "conv-silent"});
    // An unwritable log ends as kExitFailed, while the techlog problems below are usage errors.
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_NE(run.err.find("cannot write the log file"), std::string::npos) << run.err;
    // The command's own text never reaches stdout, which shows conv-silent did not run.
    EXPECT_EQ(run.out.find("Failed to frobnicate!"), std::string::npos) << run.out;

    // A techlog that names a folder, or the log file: usage errors, and
    // neither file is made.
    run = RunKvhw({"--techlog", m_Scratch.Path().string(), "version"});
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find("--techlog names the folder"), std::string::npos) << run.err;
    // The second spelling goes through "/./", so the same-file check must compare the resolved
    // paths and not the strings.
    for (const std::string& same : {At("same.txt"), (m_Scratch.Path() / "." / "same.txt").string()}) {
        run = RunKvhw({"--log", At("same.txt"), "--techlog", same, "version"});
        EXPECT_EQ(run.status, kExitUsage) << same;
        EXPECT_NE(run.err.find("--techlog and --log name the same file"), std::string::npos) << run.err;
    }
    // No run above created a log or techlog file in the scratch folder.
    EXPECT_TRUE(fs::is_empty(m_Scratch.Path()));
}

TEST_F(CliConventions, CtrlCStillSavesTheTechlogAndExits130) {
    const std::string file = At("interrupted.tr");
    const KvhwRun run = RunKvhw({"--techlog", file, "conv-interrupt"});
    // Expected even though RunInterrupted returned kExitOk.
    EXPECT_EQ(run.status, kExitInterrupted);
    EXPECT_NE(run.err.find("kvhw: interrupted"), std::string::npos) << run.err;
    std::string text;
    // DecodeTechlog passes the decoded text to the callback in chunks; they are joined here and
    // the decode itself must succeed.
    ASSERT_EQ(DecodeTechlog(PString(file), [&](const char* t, size_t n) { text.append(t, n); }), PFILE_OK);
    // The leading "] " matches the end of the bracketed stamp in front of each techlog line; the
    // text appended before the signal was saved.
    EXPECT_NE(text.find("] before the interrupt\n"), std::string::npos) << text;
    // The notice that the techlog is being saved is written into the techlog itself.
    EXPECT_NE(text.find("] Saving techlog: " + file), std::string::npos) << text;
}

TEST_F(CliConventions, TechlogErrorsSpeakWords) {
    // A missing file is reported in words followed by the PFILE code name.
    KvhwRun run = RunKvhw({"techlog", "decode", At("absent.tr")});
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_NE(run.err.find("no such file (PFILE_ERR_NOT_FOUND)"), std::string::npos) << run.err;

    // A malformed key is named as such, not reported as a damaged file.
    ASSERT_EQ(::setenv(kTechlogKeyVariable, "not hex", 1), 0);
    // Same missing file, but a usage error naming the variable is now expected, so the bad key is
    // reported ahead of the missing file.
    run = RunKvhw({"techlog", "decode", At("absent.tr")});
    ::unsetenv(kTechlogKeyVariable);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find(kTechlogKeyVariable), std::string::npos) << run.err;
}

}  // namespace
