// kvhw fleet against the kvsim executable over loopback TCP: the PID list's
// lines, JSON and exit statuses, the list surviving a restart on the same
// state, and `fleet stream` with the fleet-* faults (a burst beyond the
// storage cap, a damaged sample, a close mid-stream, Ctrl+C).  Each test has
// its own 127.0.21.N (J2534 TCP identifiers always use port 1302).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/json_value.h"
#include "tests/support/kvsim_process.h"
#include "tests/support/run_kvhw.h"
#include "tests/support/scratch_dir.h"

namespace {

std::string Address(int host) { return "127.0.21." + std::to_string(host); }

// Starts kvsim on the host's address at port 1302 with any extra flags after --tcp. If Ready
// fails, the test is marked failed with the simulator's first line, yet the process is still
// returned, so the caller carries on and fails at its own checks.
std::unique_ptr<KvsimProcess> StartKvsim(int host, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--tcp", Address(host) + ":1302"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto sim = std::make_unique<KvsimProcess>(KVSIM_PATH, args);
    EXPECT_TRUE(sim->Ready()) << sim->FirstLine();
    return sim;
}

KvhwRun Kvhw(int host, std::vector<std::string> args) {
    // --device goes first, so every command reaches the simulator on the same host, and options
    // the test gives, such as --json, follow it.
    args.insert(args.begin(), {"--device", "tcp://" + Address(host)});
    return RunKvhw(args);
}

// The output lines without their "[hh:mm:ss.mmm] " stamps.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The stamp "[hh:mm:ss.mmm] " is 15 characters, with '[' at 0, ']' at 13 and a space at
        // 14, so "[10:20:30.400] PidCount = 0" becomes "PidCount = 0"; shorter or unbracketed
        // lines are kept whole.
        if (line.size() >= 15 && line[0] == '[' && line[13] == ']') line = line.substr(15);
        lines.push_back(line);
    }
    return lines;
}

JsonValue Json(const KvhwRun& run) {
    std::optional<JsonValue> v = JsonReader::Parse(run.out);
    // All of stdout must parse as one JSON value; otherwise the failure shows the first 2000
    // characters and an empty value is returned so the test's later checks still run.
    EXPECT_TRUE(v.has_value()) << "not one JSON value: " << run.out.substr(0, 2000);
    return v.value_or(JsonValue{});
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // If the file cannot be opened nothing is copied and the result is empty, so a later find on
    // it just fails.
    s << in.rdbuf();
    return s.str();
}

// A sample's fields from its JSON hex: key, counter, time, value.
uint32_t Field(const std::string& hex, int index) {
    // Each field is 8 hex digits (4 bytes), so index 1 reads characters 8 to 15, the counter; for
    // "00000101" + "00000001" + 16 more digits, Field(hex, 1) is 1.
    return static_cast<uint32_t>(std::stoul(hex.substr(8 * index, 8), nullptr, 16));
}

std::vector<uint32_t> Counters(const JsonValue& values) {
    std::vector<uint32_t> counters;
    for (const JsonValue& v : values.items) {
        // A sample is 16 bytes, 32 hex digits; anything else is reported before its counter is
        // read.
        EXPECT_EQ(v.text.size(), 32u) << v.text;
        counters.push_back(Field(v.text, 1));
    }
    return counters;
}

// Thirteen comma-separated words per PID definition; the first is the key (0x100, 0x101) that
// `fleet pids` lists, and the third is the protocol (5 and 6 here; 99 is refused below as an
// invalid protocol).
const char* kWordsCan = "0x100,0,5,1,2,3,4,5,6,7,8,9,10";
const char* kWordsIso = "0x101,0,6,0,0,0,0,0,0,0,0,0,0xFFFFFFFF";

// Adds two PIDs; the test stops if that fails.
void AddTwo(int host) {
    // Keys 0x100 then 0x101, in that order, which later tests rely on for the first two samples.
    ASSERT_EQ(Kvhw(host, {"fleet", "add", "--words", kWordsCan, "--text", "Engine speed"}).status, 0);
    ASSERT_EQ(Kvhw(host, {"fleet", "add", "--words", kWordsIso, "--text", "Coolant"}).status, 0);
}

}  // namespace

TEST(FleetCommands, PidsAddDeleteAndARestart) {
    ScratchDir dir("kvhw-fleet");
    ASSERT_TRUE(dir.Made());
    // The state file is what carries the PID list across the restart further down.
    const std::string state = (dir / "state").string();
    auto sim = StartKvsim(1, {"--state", state});

    KvhwRun run = Kvhw(1, {"fleet", "pids"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), std::vector<std::string>{"PidCount = 0"});

    run = Kvhw(1, {"fleet", "add", "--words", kWordsCan, "--text", "Engine speed"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Lines(run.out), std::vector<std::string>{"PID definition added."});
    run = Kvhw(1, {"--json", "fleet", "add", "--words", kWordsIso, "--text", "Coolant"});
    ASSERT_EQ(run.status, 0) << run.err;
    // With --json the same success prints one JSON line instead of the text line.
    EXPECT_EQ(run.out, "{\"ok\": true, \"added\": true}\n");

    // The device's refusals, with its statuses and reasons.
    struct Refusal {
        std::vector<std::string> args;
        std::string line;
    };
    // Each refusal exits 1 and prints one line with the call, the device's status number and name,
    // and its reason: 0x100 is already present, 99 is not a protocol, 70000 characters of text are
    // too long, and key 0x999 was never added.
    const Refusal refusals[] = {
        {{"fleet", "add", "--words", kWordsCan, "--text", "again"},
         "KV_IOCTL_FLEETLOGGER_ADD_PID failed! Status: 24 [ERR_NOT_UNIQUE] Device returned error 24."},
        {{"fleet", "add", "--words", "0x102,0,99,0,0,0,0,0,0,0,0,0,0", "--text", "x"},
         "KV_IOCTL_FLEETLOGGER_ADD_PID failed! Status: 3 [ERR_INVALID_PROTOCOL_ID] Device returned error 3."},
        {{"fleet", "add", "--words", "0x103,0,5,0,0,0,0,0,0,0,0,0,0", "--text", std::string(70000, 'T')},
         "KV_IOCTL_FLEETLOGGER_ADD_PID failed! Status: 7 [ERR_FAILED] PID definition text too long."},
        {{"fleet", "delete", "0x999"},
         "KV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID failed! Status: 7 [ERR_FAILED] PID key 0x00000999 not found"},
    };
    for (const Refusal& r : refusals) {
        run = Kvhw(1, r.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(Lines(run.out), std::vector<std::string>{r.line});
    }
    run = Kvhw(1, {"--json", "fleet", "add", "--words", kWordsCan, "--text", "again"});
    EXPECT_EQ(run.status, 1);
    // In JSON a refusal reports ok and added as false, plus the call and the status name.
    JsonValue refused = Json(run);
    EXPECT_FALSE(refused["ok"].boolean);
    EXPECT_FALSE(refused["added"].boolean);
    EXPECT_EQ(refused["call"].text, "KV_IOCTL_FLEETLOGGER_ADD_PID");
    EXPECT_EQ(refused["status_name"].text, "ERR_NOT_UNIQUE");

    // The list survives a restart of the simulator on the same state.
    ASSERT_EQ(sim->Stop(), 0);
    // Started again on the same state, the keys come back in the order they were added.
    sim = StartKvsim(1, {"--state", state});
    run = Kvhw(1, {"fleet", "pids"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out),
              (std::vector<std::string>{"PidCount = 2", "PidKey 0 = 0x00000100", "PidKey 1 = 0x00000101"}));
    run = Kvhw(1, {"--json", "fleet", "pids"});
    ASSERT_EQ(run.status, 0);
    // JSON gives keys in decimal: 0x100 is 256 and 0x101 is 257.
    EXPECT_EQ(run.out, "{\"ok\": true, \"count\": 2, \"keys\": [256, 257]}\n");

    run = Kvhw(1, {"fleet", "delete", "0x100"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(Lines(run.out), std::vector<std::string>{"PidKey = 0x00000100"});
    // Keys are accepted in hex or decimal; "257" deletes 0x101, emptying the list.
    run = Kvhw(1, {"--json", "fleet", "delete", "257"});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "{\"ok\": true, \"deleted\": 257}\n");
    // One PID is added back so that --all has something to delete.
    ASSERT_EQ(Kvhw(1, {"fleet", "add", "--words", kWordsCan, "--text", "x"}).status, 0);
    run = Kvhw(1, {"--json", "fleet", "delete", "--all"});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "{\"ok\": true, \"deleted\": \"all\"}\n");
    // The JSON result is on stdout while the plain message goes to stderr.
    EXPECT_EQ(Lines(run.err), std::vector<std::string>{"All PIDs deleted."});

    // Nothing to stream: the device says why; no summary, as nothing started.
    run = Kvhw(1, {"fleet", "stream", "--seconds", "5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out), std::vector<std::string>{"KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING failed! Status: 7 "
                                                       "[ERR_FAILED] PID list is empty"});
    run = Kvhw(1, {"--json", "fleet", "stream"});
    EXPECT_EQ(run.status, 1);
    // No "samples" field, because streaming never began.
    EXPECT_FALSE(Json(run).Has("samples"));
}

TEST(FleetCommands, BadUsage) {
    // Usage errors: 3 and 14 words where 13 are needed, a word of 2^32 that does not fit 32 bits,
    // an empty last word, no --text, delete with no key or with a key and --all, a key that is not
    // a number, negative seconds or 86401 (one past a day), and an extra word after pids.
    const std::vector<std::string> bad[] = {
        {"fleet"},
        {"fleet", "add", "--words", "1,2,3", "--text", "x"},
        {"fleet", "add", "--words", "1,2,3,4,5,6,7,8,9,10,11,12,13,14", "--text", "x"},
        {"fleet", "add", "--words", "1,2,3,4,5,6,7,8,9,10,11,12,0x100000000", "--text", "x"},
        {"fleet", "add", "--words", "1,2,3,4,5,6,7,8,9,10,11,12,", "--text", "x"},
        {"fleet", "add", "--words", "1,2,3,4,5,6,7,8,9,10,11,12,13"},
        {"fleet", "delete"},
        {"fleet", "delete", "5", "--all"},
        {"fleet", "delete", "five"},
        {"fleet", "stream", "--seconds", "-1"},
        {"fleet", "stream", "--seconds", "86401"},
        {"fleet", "pids", "extra"},
    };
    for (const auto& args : bad) {
        KvhwRun run = RunKvhw(args);
        // Every one exits 2 and writes nothing to stdout.
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    KvhwRun help = RunKvhw({"fleet", "stream", "--help"});
    EXPECT_EQ(help.status, 0);
    // Help exits 0; the check accepts "--seconds S" on either stream.
    EXPECT_NE((help.out + help.err).find("--seconds S"), std::string::npos);
}

TEST(FleetCommands, StreamCollectsEverySampleInOrder) {
    // The simulator sends 50 samples a second.
    auto sim = StartKvsim(2, {"--fleet-rate", "50"});
    AddTwo(2);
    KvhwRun run = Kvhw(2, {"--json", "fleet", "stream", "--seconds", "1"});
    ASSERT_EQ(run.status, 0) << run.out.substr(0, 500) << run.err.substr(0, 500);
    JsonValue j = Json(run);
    EXPECT_TRUE(j["ok"].boolean);
    EXPECT_EQ(j["dropped"].U(), 0u);
    EXPECT_GE(j["seconds"].number, 1.0);
    const std::vector<uint32_t> counters = Counters(j["values"]);
    ASSERT_EQ(counters.size(), j["samples"].U());
    ASSERT_GE(counters.size(), 10u);  // 50 a second for a second, on any machine
    // Counters must run 0, 1, 2, ... with no gap or repeat, so every sample arrived in order.
    for (size_t i = 0; i < counters.size(); ++i) ASSERT_EQ(counters[i], i);
    // The two PIDs in turn.
    EXPECT_EQ(Field(j["values"].items[0].text, 0), 0x100u);
    EXPECT_EQ(Field(j["values"].items[1].text, 0), 0x101u);

    // The lines: one per sample, numbered from 1, then the summary.
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), counters.size() + 1);
    // The 16 bytes in hex begin with the big-endian key then counter: sample 1 is key 0x100,
    // counter 0, and sample 2 is key 0x101, counter 1.
    EXPECT_EQ(lines[0].rfind("Sample 1: 00 00 01 00 00 00 00 00 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Sample 2: 00 00 01 01 00 00 00 01 ", 0), 0u) << lines[1];
    // "Sample 1: " is 10 characters, then 16 bytes of "hh " less the final space: 10 + 47 = 57.
    EXPECT_EQ(lines[0].size(), 10u + 16u * 3u - 1u);
    EXPECT_EQ(lines.back().rfind("Received " + std::to_string(counters.size()) + " samples in ", 0), 0u)
        << lines.back();
    EXPECT_NE(lines.back().find(" per second), 0 dropped."), std::string::npos) << lines.back();
}

TEST(FleetCommands, ABurstBeyondTheStorageCapIsCountedAsDropped) {
    // 400 samples arrive at once ahead of STOP's answer; the library keeps
    // the newest 256 of what arrives before it is read.
    auto sim = StartKvsim(3, {"--faults", "fleet-burst=400"});
    AddTwo(3);
    KvhwRun run = Kvhw(3, {"--json", "fleet", "stream", "--seconds", "0.5"});
    // Dropped samples make the run exit 1 even though samples arrived.
    EXPECT_EQ(run.status, 1);
    JsonValue j = Json(run);
    EXPECT_FALSE(j["ok"].boolean);
    const uint64_t dropped = j["dropped"].U();
    // At least 400 - 256 = 144 of the burst cannot be kept.
    EXPECT_GE(dropped, 400u - 256u);
    EXPECT_EQ(j["error"].text,
              std::to_string(dropped) + " samples were dropped: they came faster than they were collected.");
    // Every sample the device sent is either here or counted: the counters
    // run from 0 without a gap, then skip exactly the dropped ones.
    const std::vector<uint32_t> counters = Counters(j["values"]);
    ASSERT_EQ(counters.size(), j["samples"].U());
    ASSERT_FALSE(counters.empty());
    size_t gaps = 0;
    // Starting from the first kept counter counts any samples lost before it. Each gap then adds
    // the counters it skipped: 0, 1, 2, 146 adds 143.
    uint64_t missing = counters[0];
    for (size_t i = 1; i < counters.size(); ++i) {
        ASSERT_GT(counters[i], counters[i - 1]);
        if (counters[i] != counters[i - 1] + 1) {
            ++gaps;
            missing += counters[i] - counters[i - 1] - 1;
        }
    }
    // All the loss is one run of consecutive counters.
    EXPECT_EQ(gaps, 1u);
    EXPECT_EQ(missing, dropped);
    // Kept plus dropped equals the highest counter plus one, so each counter from 0 is accounted
    // for once.
    EXPECT_EQ(counters.size() + dropped, counters.back() + 1u);
    EXPECT_NE(run.err.find("Received " + std::to_string(counters.size()) + " samples in "), std::string::npos);
}

TEST(FleetCommands, ADamagedSampleIsSkippedAndTheRestArrive) {
    // 100 samples a second, with one sample damaged by the fault.
    auto sim = StartKvsim(5, {"--fleet-rate", "100", "--faults", "fleet-corrupt=3"});
    AddTwo(5);
    KvhwRun run = Kvhw(5, {"--json", "fleet", "stream", "--seconds", "0.5"});
    // Skipping a damaged sample does not fail the run.
    ASSERT_EQ(run.status, 0) << run.err.substr(0, 500);
    const std::vector<uint32_t> counters = Counters(Json(run)["values"]);
    ASSERT_GE(counters.size(), 5u);
    // Counter 3 is missing, so from position 3 on each position i holds counter i + 1.
    EXPECT_EQ(counters[2], 2u);
    EXPECT_EQ(counters[3], 4u);
    for (size_t i = 4; i < counters.size(); ++i) ASSERT_EQ(counters[i], i + 1);
}

TEST(FleetCommands, APeerClosingMidStreamEndsTheRun) {
    auto sim = StartKvsim(4, {"--faults", "fleet-close=5"});
    AddTwo(4);
    // RUSAGE_THREAD counts only the calling thread's processor time.
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const auto start = std::chrono::steady_clock::now();
    KvhwRun run = Kvhw(4, {"fleet", "stream", "--seconds", "60"});
    const auto took = std::chrono::steady_clock::now() - start;
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = Lines(run.out);
    // In text mode the samples go to stdout: five sample lines, the error from the query that
    // found no peer, then the summary.
    ASSERT_EQ(lines.size(), 7u) << run.out;
    EXPECT_EQ(lines[4].substr(0, 10), "Sample 5: ");
    EXPECT_EQ(lines[5],
              "KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND failed! Status: 8 [ERR_DEVICE_NOT_CONNECTED] No response from device.");
    EXPECT_EQ(lines[6].rfind("Received 5 samples in ", 0), 0u);
    // It ended long before the minute it was given, without spinning: the
    // whole run used little of the processor.
    EXPECT_LT(took, std::chrono::seconds(60));
    // Whole seconds plus microseconds over 1e6, user and system time together.
    const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                       ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
    EXPECT_LT(cpu, 10.0);
}

TEST(FleetCommands, MoreKeysThanOneListHolds) {
    // The simulator reports 1500 keys; kvhw lists only the first 1024, 0xF1EE0000 to 0xF1EE03FF
    // (1023 is 0x3FF).
    auto sim = StartKvsim(6, {"--faults", "fleet-keys=1500"});
    KvhwRun run = Kvhw(6, {"fleet", "pids"});
    // An incomplete list exits 1.
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = Lines(run.out);
    // The count line, 1024 key lines and one closing warning.
    ASSERT_EQ(lines.size(), 1u + 1024u + 1u);
    EXPECT_EQ(lines[0], "PidCount = 1500");
    EXPECT_EQ(lines[1], "PidKey 0 = 0xF1EE0000");
    EXPECT_EQ(lines[1024], "PidKey 1023 = 0xF1EE03FF");
    EXPECT_EQ(lines.back(), "Only 1024 of the 1500 PID keys could be listed.");
    run = Kvhw(6, {"--json", "fleet", "pids"});
    JsonValue j = Json(run);
    EXPECT_EQ(j["count"].U(), 1500u);
    EXPECT_EQ(j["keys"].items.size(), 1024u);
    EXPECT_EQ(j["error"].text, "Only 1024 of the 1500 PID keys could be listed.");

    // A second simulator on its own address, whose key-list reply is made invalid after two PIDs
    // are added.
    auto cut = StartKvsim(7, {"--faults", "fleet-cut-list=2"});
    AddTwo(7);
    run = Kvhw(7, {"--json", "fleet", "pids"});
    EXPECT_EQ(run.status, 1);
    j = Json(run);
    EXPECT_EQ(j["count"].U(), 2u);
    // The count still comes through, but no "keys" field is given when the list itself was bad.
    EXPECT_FALSE(j.Has("keys"));
    EXPECT_EQ(j["error"].text,
              "KV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST failed! Status: 7 [ERR_FAILED] Invalid response from device.");
}

// kvhw as its own process, so Ctrl+C is a real SIGINT.
TEST(FleetCommands, CtrlCStopsTheStreamCleanly) {
    ScratchDir dir("kvhw-fleet");
    ASSERT_TRUE(dir.Made());
    const std::string log = (dir / "kvsim.log").string();
    // The simulator's log is read at the end to see that the device received STOP.
    auto sim = StartKvsim(8, {"--log", log});
    AddTwo(8);

    int out[2];
    // O_CLOEXEC keeps both pipe ends out of any spawned process; dup2 onto descriptor 1 gives the
    // child a stdout without that flag.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {KVHW_PATH, "--device", "tcp://" + Address(8), "fleet", "stream", "--seconds", "60"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The child gets this process's environment.
    ASSERT_EQ(posix_spawn(&pid, KVHW_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // Once the first sample is shown, press Ctrl+C.
    std::string text;
    // The parent's write end is closed above, so read returns 0 once kvhw and its output end are
    // gone.
    bool interrupted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // SIGINT is sent only once, after the first sample has been read back, so it lands
        // mid-stream.
        if (!interrupted && text.find("Sample 1:") != std::string::npos) {
            ::kill(pid, SIGINT);
            interrupted = true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{out[0], POLLIN, 0};
        // Waits at most the time left before the deadline; a timeout, a poll error or end of
        // output ends the loop.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char chunk[4096];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // If no sample ever came, kvhw is killed so waitpid below does not hang.
    if (!interrupted) ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(interrupted) << text;
    // kvhw must handle SIGINT and exit on its own, not be ended by the signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // 130 is 128 plus SIGINT's number, 2, the usual status for an interrupted run.
    EXPECT_EQ(WEXITSTATUS(status), 130) << "an interrupted run";
    // "] " before the text because stdout lines here still carry their stamps.
    EXPECT_NE(text.find("] Received "), std::string::npos) << text;
    EXPECT_NE(text.find("] Streaming was stopped before its time (interrupted)."), std::string::npos) << text;
    // The device was told to stop before the link went.
    sim->Stop();
    // The log is read after the simulator has stopped; the STOP line shows streaming was stopped
    // on the device before the connection closed.
    EXPECT_NE(ReadFile(log).find("fleet logger: streaming stopped (STOP)"), std::string::npos);
}
