// kvhw sensors against the simulated module over loopback TCP: the lines
// and JSON of each command, exit statuses, and the bad arguments refused
// before any device traffic.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/sensors/sensors_test_support.h"
#include "tests/support/json_value.h"
#include "tests/support/run_kvhw.h"

using namespace sensortest;

namespace {

KvhwRun Sensors(int host, std::vector<std::string> args) {
    args.insert(args.begin(), {"--device", Device(host), "sensors"});
    return RunKvhw(args);
}

// Expects stdout to parse as a single JSON value. A parse failure is recorded as a non-fatal test
// failure, and a default-constructed value is returned, so the field checks that follow fail
// instead of crashing.
JsonValue Json(const KvhwRun& run) {
    std::optional<JsonValue> json = JsonReader::Parse(run.out);
    EXPECT_TRUE(json) << "not one JSON value: " << run.out;
    return json.value_or(JsonValue{});
}

// Stdout's lines with any "[hh:mm:ss.mmm] " stamp left as it is.
std::vector<std::string> OutLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // `getline` splits on newlines and produces no empty final line when the text ends with a
    // newline. This lets callers compare exact line counts.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A stamp is 15 characters: '[', twelve for hh:mm:ss.mmm, ']' and a space. Only the leading '[',
// the total length and the text after position 15 are checked, not the digits. For example,
// "QLVX48DN configuration loaded." has 30 characters, so the stamped line must be exactly 45.
bool Stamped(const std::string& line, const std::string& message) {
    return line.size() == 15 + message.size() && line[0] == '[' && line.compare(15, std::string::npos, message) == 0;
}

}  // namespace

// Runs without `--device`, since the catalogue is listed without any module. The text and JSON
// forms are checked against the same 17 entries.
TEST(KvhwSensors, Catalogue) {
    const KvhwRun text = RunKvhw({"sensors", "catalogue"});
    EXPECT_EQ(text.status, 0);
    const std::vector<std::string> lines = OutLines(text.out);
    // A fatal assert here keeps the `back()` and index reads below within range.
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines.front(), "0x01000001 IAT General Motors 12614717 Air Temperature");
    EXPECT_EQ(lines[2], "0x01000003 Baro General Motors 12644807 Air Pressure - 4bar TMAP");
    EXPECT_EQ(lines.back(), "0xF0000002 IAT Hasket Tuner Analog Input Air Temperature");

    // Entry 15 is the second-to-last entry: the JSON keeps the same order as the text lines, whose
    // last entry is 0xF0000002.
    const KvhwRun json = RunKvhw({"--json", "sensors", "catalogue"});
    EXPECT_EQ(json.status, 0);
    const JsonValue v = Json(json);
    EXPECT_TRUE(v["ok"].boolean);
    ASSERT_EQ(v["sensors"].items.size(), 17u);
    const JsonValue& s = v["sensors"].items[15];
    EXPECT_EQ(s["part_id"].U(), 0xF0000001u);
    EXPECT_EQ(s["kind"].text, "iat");
    EXPECT_FALSE(s["resistive"].boolean);
    EXPECT_EQ(s["text"].text, "Auxiliary Analog Input Wide Range Air Temperature");
    EXPECT_EQ(s["scaling_id"].U(), 0x0100D000u);
    EXPECT_EQ(v["sensors"].items[2]["kind"].text, "baro");
}

TEST(KvhwSensors, ShowThenConfigureThenShow) {
    kvsim::SimDeviceConfig config;
    // Keeps a handle to the simulated store so the test can read what `configure` wrote once the
    // module is running.
    auto store = config.miniFlashDB;
    auto server = StartModule(70, config);
    ASSERT_TRUE(server);
    const KvhwRun show = Sensors(70, {"show"});
    EXPECT_EQ(show.status, 0) << show.err;
    const std::vector<std::string> lines = OutLines(show.out);
    ASSERT_EQ(lines.size(), 3u) << show.out;
    EXPECT_TRUE(Stamped(lines[0], "QLVX48DN configuration loaded.")) << lines[0];
    EXPECT_EQ(lines[1], "IAT Sensor: General Motors 12614717 Air Temperature");
    EXPECT_EQ(lines[2], "Baro Sensor: Do not relocate -- use factory signal");

    // `configure` takes catalogue part ids in hex. `--force-5v-ref` is accepted together with
    // them, and the module's reply is then checked record by record.
    const KvhwRun configure =
        Sensors(70, {"--json", "configure", "--iat", "0xF0000002", "--baro", "0x20000004", "--force-5v-ref"});
    EXPECT_EQ(configure.status, 0) << configure.err;
    const JsonValue v = Json(configure);
    EXPECT_TRUE(v["ok"].boolean);
    EXPECT_TRUE(v["saved"].boolean);
    EXPECT_TRUE(v["iat"]["relocated"].boolean);
    EXPECT_EQ(v["iat"]["part_id"].U(), 0xF0000002u);
    EXPECT_EQ(v["iat"]["choice"].text, "Hasket Tuner Analog Input Air Temperature");
    EXPECT_EQ(v["iat"]["config_record"].text, "01F0000002010000000001");
    EXPECT_EQ(v["baro"]["choice"].text, "Bosch 0 261 230 282 Air Pressure - 1bar MAP");
    EXPECT_EQ(v["baro"]["scaling_record"].text, "01040C0900000102000003E80000641AFFFFFECA");
    EXPECT_EQ(v["module_record"].text.substr(0, 10), "0100000101");
    // Even with `--json`, the stamped "Configuration saved!" message goes to stderr, leaving
    // stdout as pure JSON.
    EXPECT_NE(configure.err.find("] Configuration saved!\n"), std::string::npos) << configure.err;

    // A choice not named stays as the module holds it.
    const KvhwRun again = Sensors(70, {"configure", "--baro", "factory"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("IAT Sensor: Hasket Tuner Analog Input Air Temperature\nBaro Sensor: Do not relocate "
                             "-- use factory signal\n"),
              std::string::npos)
        << again.out;
    // `StoredEntry` returns an empty optional when the entry is absent. The comparison then fails,
    // so this checks both that the entry exists and its exact bytes.
    EXPECT_EQ(StoredEntry(*store, 1, 0x01011134), Hex("0100000000FDFF01340000"));
}

TEST(KvhwSensors, ShowJsonOfAnUnknownPartAndAFailedSave) {
    // The "ostrel" model with a replaced database 1 holds only one IAT record. Its part id,
    // 0xAB000001, is not in the catalogue, so `choice` and `scaling_record` come back as null.
    kvsim::SimDeviceConfig config = ModelConfig("ostrel");
    config.model.miniFlashDB = {{1, std::nullopt, {{0x01011100, 0, 0, Hex("01AB000001010000000001")}}}};
    // Every write of entry 0x01000001 is refused as "store full", because the count -1 never runs
    // down. This makes the later save fail while leaving reads untouched.
    AddModuleFaults(config, {0x01000001, -1, false});
    auto server = StartModule(71, config);
    ASSERT_TRUE(server);
    const KvhwRun show = Sensors(71, {"--json", "show"});
    EXPECT_EQ(show.status, 0) << show.err;
    const JsonValue v = Json(show);
    EXPECT_TRUE(v["iat"]["relocated"].boolean);
    EXPECT_EQ(v["iat"]["part_id"].U(), 0xAB000001u);
    EXPECT_EQ(v["iat"]["choice"].kind, JsonValue::Kind::Null);
    EXPECT_EQ(v["iat"]["scaling_record"].kind, JsonValue::Kind::Null);
    EXPECT_EQ(v["baro"]["config_record"].kind, JsonValue::Kind::Null);
    EXPECT_EQ(v["baro"]["choice"].text, "Do not relocate -- use factory signal");
    EXPECT_EQ(v["module_record"].kind, JsonValue::Kind::Null);
    // `show` never writes, so it reports no `saved` key at all rather than `saved: false`.
    EXPECT_FALSE(v.Has("saved"));
    const KvhwRun text = Sensors(71, {"show"});
    EXPECT_NE(text.out.find("\nIAT Sensor: Unknown part 0xAB000001\n"), std::string::npos) << text.out;

    // The module record cannot be written: no "Configuration saved!", exit 1.
    const KvhwRun configure = Sensors(71, {"--json", "configure", "--baro", "factory"});
    // A failed save gives exit 1 and `ok: false`, yet it still reports `saved: false` explicitly.
    EXPECT_EQ(configure.status, 1);
    const JsonValue c = Json(configure);
    EXPECT_FALSE(c["ok"].boolean);
    EXPECT_EQ(c["error"].text, "Failed to save module configuration");
    EXPECT_FALSE(c["saved"].boolean);
    EXPECT_EQ(configure.err.find("Configuration saved!"), std::string::npos);
}

TEST(KvhwSensors, BadChoicesAreUsageErrorsBeforeAnyTraffic) {
    // Nothing listens at .251: a command that reached the device would fail
    // with exit 1, not 2.
    const std::vector<std::vector<std::string>> cases = {
        {"configure", "--iat", "twelve"},          {"configure", "--iat", "0x01000003"},
        {"configure", "--baro", "0x01000001"},     {"configure", "--iat", "0x01000001x"},
        {"configure", "--iat", "0x22000001"},      {"configure", "--baro", "factoryx"},
        {"configure", "--iat"},                    {"configure", "extra"},
        {"show", "--iat", "factory"},              {"diag"},
        {"diag", "maybe"},                         {"diag", "status", "now"},
        {"catalogue", "x"},                        {},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        // The exit status 2 proves the usage error. The absence of "Could not connect" on stderr
        // confirms no connection was tried.
        const KvhwRun run = Sensors(251, args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err.find("Could not connect"), std::string::npos);
        // The same arguments with `--json` must also exit 2 and still print a JSON body with `ok`
        // false.
        std::vector<std::string> json = args;
        json.insert(json.begin(), "--json");
        const KvhwRun jsonRun = Sensors(251, json);
        EXPECT_EQ(jsonRun.status, 2);
        EXPECT_FALSE(Json(jsonRun)["ok"].boolean);
    }
    // This is the control case: a valid command sent to the empty address fails with exit 1 and
    // the connection error. That shows the cases above would have exited 1 had they reached the
    // device.
    const KvhwRun absent = Sensors(251, {"--json", "show"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(Json(absent)["error"].text, "Could not connect to Pindral device!");
    EXPECT_NE(absent.err.find("Could not connect to Pindral device!"), std::string::npos);
}

TEST(KvhwSensors, DiagCommands) {
    auto server = StartModule(72);
    ASSERT_TRUE(server);
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string out;  // plain and stamped lines, stamps cut
    };
    // The steps share one module and run in order. `off` must persist for the next `status`,
    // `clear` empties what the next `list` shows, and the final `on` is what the JSON status check
    // below reads.
    const Step steps[] = {
        {{"diag", "status"}, 0, "Analog sensor diagnostics: enabled\n"},
        {{"diag", "off"}, 0, "Analog sensor diagnostics: disabled\n"},
        {{"diag", "status"}, 0, "Analog sensor diagnostics: disabled\n"},
        // list and clear work whatever the switch says.
        {{"diag", "list"},
         0,
         "7 - DTC 0001 Analog circuit short to ground [0A0B0C0D] (99.9s)\n"
         "8 - DTC 0003 Analog circuit open circuit [01340FFF] (12.3s)\n"
         "Exception/fault failure EE010009DEADBEEF\n"},
        {{"diag", "clear"}, 0, "Diagnostic reports cleared.\n"},
        {{"diag", "list"}, 0, "No diagnostic reports found\n"},
        {{"diag", "on"}, 0, "Analog sensor diagnostics: enabled\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args[1]);
        const KvhwRun run = Sensors(72, step.args);
        EXPECT_EQ(run.status, step.status) << run.err;
        std::string out;
        // Stamped lines, recognised by a leading '[', lose their 15-character stamp. Plain lines
        // are kept whole, so both kinds compare against the expected text.
        for (const std::string& line : OutLines(run.out)) out += (line[0] == '[' ? line.substr(15) : line) + "\n";
        EXPECT_EQ(out, step.out);
    }
    // The `clear` step above emptied the reports, so the JSON list is empty rather than holding
    // the three shown earlier.
    const JsonValue list = Json(Sensors(72, {"--json", "diag", "list"}));
    EXPECT_TRUE(list["ok"].boolean);
    EXPECT_TRUE(list["reports"].items.empty());
    const JsonValue status = Json(Sensors(72, {"--json", "diag", "status"}));
    EXPECT_TRUE(status["enabled"].boolean);
}

TEST(KvhwSensors, DiagListJsonAndFailures) {
    {
        auto server = StartModule(73);
        ASSERT_TRUE(server);
        const JsonValue v = Json(Sensors(73, {"--json", "diag", "list"}));
        ASSERT_EQ(v["reports"].items.size(), 3u);
        // These fields line up with the printed line: number 7, failure code 1 printed as "DTC
        // 0001", 999 tenths printed as "(99.9s)", and the snapshot shown in brackets.
        const JsonValue& shortForm = v["reports"].items[0];
        EXPECT_EQ(shortForm["line"].text, "7 - DTC 0001 Analog circuit short to ground [0A0B0C0D] (99.9s)");
        EXPECT_EQ(shortForm["raw"].text, "D00000070A0B0C0D");
        EXPECT_EQ(shortForm["type"].U(), 0xD0u);
        EXPECT_EQ(shortForm["number"].U(), 7u);
        EXPECT_EQ(shortForm["failure_code"].U(), 1u);
        EXPECT_EQ(shortForm["time_tenths"].U(), 999u);
        EXPECT_EQ(shortForm["snapshot"].text, "0A0B0C0D");
        // The third report is the exception form, type 0xEE. It carries neither a failure code nor
        // a snapshot, so both are null instead of zero.
        const JsonValue& exception = v["reports"].items[2];
        EXPECT_EQ(exception["type"].U(), 0xEEu);
        EXPECT_EQ(exception["failure_code"].kind, JsonValue::Kind::Null);
        EXPECT_EQ(exception["snapshot"].kind, JsonValue::Kind::Null);
    }
    // A blank module: the switch cannot be read at all (exit 1, the box on
    // stderr), and there are no reports (exit 0).
    auto blank = StartModule(74, ModelConfig("ostrel"));
    ASSERT_TRUE(blank);
    const KvhwRun status = Sensors(74, {"--json", "diag", "status"});
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(Json(status)["error"].text, "Could not open Pindral database!");
    EXPECT_EQ(Json(status)["enabled"].kind, JsonValue::Kind::Null);
    EXPECT_NE(status.err.find("Could not open Pindral database!"), std::string::npos);
    const KvhwRun on = Sensors(74, {"diag", "on"});
    EXPECT_EQ(on.status, 1);
    const KvhwRun list = Sensors(74, {"diag", "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "No diagnostic reports found\n");

    // A version-2 IAT record refuses the switch: on is read back as off.
    kvsim::SimDeviceConfig odd = ModelConfig("ostrel");
    odd.model.miniFlashDB = {
        {1, std::nullopt, {{0x01011100, 0, 0, Hex("0201000001010000000102")}, {0x01011134, 0, 0, Hex("0100000000FDFF01340000")}}}};
    auto oddServer = StartModule(75, odd);
    ASSERT_TRUE(oddServer);
    const KvhwRun refused = Sensors(75, {"--json", "diag", "on"});
    EXPECT_EQ(refused.status, 1);
    // Unlike the blank module, where `enabled` is null, here `enabled` is present as `false` after
    // the refused `on`.
    EXPECT_EQ(Json(refused)["enabled"].kind, JsonValue::Kind::Bool);
    EXPECT_FALSE(Json(refused)["enabled"].boolean);
    EXPECT_EQ(Json(refused)["error"].text, "Failed to enable analog sensor diagnostics!");
}

TEST(KvhwSensors, HelpOfEachCommand) {
    // Multi-word commands are split into separate arguments before `--help` is appended. For
    // example, "diag list" runs `sensors diag list --help`.
    for (const char* command : {"catalogue", "show", "configure", "diag", "diag status", "diag on", "diag off",
                                "diag list", "diag clear"}) {
        std::vector<std::string> args = {"sensors"};
        std::istringstream words(command);
        for (std::string w; words >> w;) args.push_back(w);
        args.push_back("--help");
        const KvhwRun run = RunKvhw(args);
        EXPECT_EQ(run.status, 0);
        // The usage line must name the full command path exactly as given, subcommand words
        // included.
        EXPECT_NE(run.out.find(std::string("usage: kvhw [global options] sensors ") + command), std::string::npos)
            << run.out;
        // Each has its own details below the summary.
        EXPECT_NE(run.out.find("\n\n", run.out.find("\n\n") + 2), std::string::npos) << run.out;
    }
}
