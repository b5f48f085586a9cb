// kvhw mfdb against the simulator over loopback TCP (127.0.18.N): byte-exact
// round trips through files, standard input and standard output, the JSON
// results, the format question, what is refused before the device is
// opened, usage errors, and the store kept across a kvsim restart.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_server.h"
#include "tests/support/kvsim_process.h"
#include "tests/support/run_kvhw.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_tcp_server.h"

namespace {

// Each test uses its own loopback host 127.0.18.N, so servers never share an address. The error
// text at 681 shows the default port 1302.
std::string Address(int host) { return "127.0.18." + std::to_string(host); }
std::string Device(int host) { return "tcp://" + Address(host); }

std::unique_ptr<kvsim::SimServer> StartSim(int host, const char* faults = "") {
    return StartSimOnTcp(Address(host), {}, faults);
}

// Reads the whole file as binary. If nothing can be read, the text is empty.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every byte value, the frame and escape bytes among them.
std::string BinaryData(size_t size) {
    std::string data(size, '\0');
    // Because 37 is odd, each run of 256 indices covers every byte value. The i/256 term shifts
    // each run: i = 0, 1, 2 give 0, 37, 74, and i = 256 gives 1.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 37 + i / 256) & 0xFF);
    return data;
}

// The messages of a run without their time stamps.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Drops the first 15 characters, the time stamp, from each line longer than that. Shorter
    // lines are kept whole.
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 15 ? line.substr(15) : line);
    return lines;
}

KvhwRun Mfdb(int host, std::vector<std::string> args, std::string_view input = {}) {
    // The global --device option and the "mfdb" subcommand go before the given arguments.
    args.insert(args.begin(), {"--device", Device(host), "mfdb"});
    return RunKvhw(args, input);
}

}  // namespace

TEST(KvhwMfdb, FileStdinAndStdoutRoundTripsAreByteExact) {
    auto server = StartSim(1);
    ASSERT_TRUE(server);
    ScratchDir dir("kvhw-mfdb");
    ASSERT_TRUE(dir.Made());
    // --yes answers the format question, so no prompt blocks the run.
    ASSERT_EQ(Mfdb(1, {"--yes", "format", "0x20"}).status, 0);

    const std::string big = BinaryData(65512 - 6);  // the most a get answer carries
    WriteFile(dir / "in.bin", big);
    // The checksum 4660 is decimal for 0x1234. The read below gives 32 and 2684354561, decimal for
    // 0x20 and 0xA0000001, so both bases are accepted.
    KvhwRun w = Mfdb(1, {"write", "0x20", "0xA0000001", (dir / "in.bin").string(), "--flags", "0x81", "--checksum",
                         "4660"});
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    EXPECT_EQ(Lines(w.out), std::vector<std::string>{"Entry 0xA0000001 written: size 65506, flags 0x81, checksum 0x1234"});

    KvhwRun r = Mfdb(1, {"read", "32", "2684354561", "--output", (dir / "out.bin").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{"Entry 0xA0000001: size 65506, flags 0x81, checksum 0x1234"});
    EXPECT_TRUE(ReadFile(dir / "out.bin") == big);

    // Standard input in, standard output out; the lines then go to stderr.
    const std::string small = BinaryData(300);
    ASSERT_EQ(Mfdb(1, {"write", "0x20", "2", "-"}, small).status, 0);
    // With no --output, the data goes to stdout and the message lines go to stderr.
    KvhwRun toStdout = Mfdb(1, {"read", "0x20", "2"});
    ASSERT_EQ(toStdout.status, 0);
    EXPECT_TRUE(toStdout.out == small);
    EXPECT_EQ(Lines(toStdout.err), std::vector<std::string>{"Entry 0x00000002: size 300, flags 0x00, checksum 0x0000"});

    // An empty entry from empty input.
    ASSERT_EQ(Mfdb(1, {"write", "0x20", "3", "-"}).status, 0);
    KvhwRun empty = Mfdb(1, {"read", "0x20", "3"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");

    // A failed read leaves the output file as it was.
    WriteFile(dir / "keep.bin", "keep");
    // Entry 4 was never written, so the read fails with status 1.
    KvhwRun missing = Mfdb(1, {"read", "0x20", "4", "--output", (dir / "keep.bin").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(Lines(missing.out).back(), "Failed to read entry 0x00000004!");
    EXPECT_EQ(ReadFile(dir / "keep.bin"), "keep");
}

TEST(KvhwMfdb, JsonResults) {
    auto server = StartSim(2);
    ASSERT_TRUE(server);
    KvhwRun f = Mfdb(2, {"--json", "--yes", "format", "7", "--signature", "0xEFDBA55A"});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, "{\"ok\": true, \"database\": 7, \"formatted\": true}\n");
    KvhwRun w = Mfdb(2, {"--json", "write", "7", "0x10", "-", "--signature", "0xEFDBA55A", "--flags", "3"},
                     std::string("\x00\xEE\xEF\xA5", 4));
    EXPECT_EQ(w.out, "{\"ok\": true, \"database\": 7, \"id\": 16, \"flags\": 3, \"checksum\": 0, \"size\": 4}\n");
    KvhwRun r = Mfdb(2, {"--json", "read", "7", "0x10"});
    EXPECT_EQ(r.out,
              "{\"ok\": true, \"database\": 7, \"id\": 16, \"flags\": 3, \"checksum\": 0, \"size\": 4, \"data\": "
              "\"00EEEFA5\"}\n");
    EXPECT_NE(r.err.find("] Entry 0x00000010: size 4"), std::string::npos);  // the lines on stderr
    KvhwRun l = Mfdb(2, {"--json", "list", "7", "--signature", "0xEFDBA55A"});
    EXPECT_EQ(l.out,
              "{\"ok\": true, \"database\": 7, \"count\": 1, \"entries\": [{\"id\": 16, \"flags\": 3, \"checksum\": 0, "
              "\"size\": 4, \"data\": \"00EEEFA5\"}]}\n");
    KvhwRun v = Mfdb(2, {"--json", "vacuum", "7"});
    EXPECT_EQ(v.out, "{\"ok\": true, \"database\": 7, \"vacuumed\": true}\n");

    // The wrong signature makes the database fail to initialise.
    KvhwRun bad = Mfdb(2, {"--json", "list", "7", "--signature", "1"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "{\"ok\": false, \"error\": \"Failed to initialize database 0x00000007!\"}\n");
    KvhwRun gone = Mfdb(3, {"--json", "list", "7"});  // nothing serves .3
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.out,
              "{\"ok\": false, \"error\": \"Failed to open device! Status: 8 [ERR_DEVICE_NOT_CONNECTED] Failed to open "
              "data port: 127.0.18.3:1302 refused the connection.\"}\n");
}

TEST(KvhwMfdb, WalkFailuresKeepWhatWasRead) {
    // With this fault the device reports two entries but the walk reads only one. The text output
    // and the JSON both keep that one entry while reporting failure.
    auto server = StartSim(4, "mfdb-bad-enum=short");
    ASSERT_TRUE(server);
    ASSERT_EQ(Mfdb(4, {"--yes", "format", "1"}).status, 0);
    ASSERT_EQ(Mfdb(4, {"write", "1", "5", "-"}, "x").status, 0);
    KvhwRun l = Mfdb(4, {"list", "1"});
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(Lines(l.out), (std::vector<std::string>{"Database 0x00000001: entry count 2",
                                                      "Entry 0x00000005: size 1, flags 0x00, checksum 0x0000",
                                                      "Only 1 of 2 entries could be read!"}));
    KvhwRun j = Mfdb(4, {"--json", "list", "1"});
    EXPECT_EQ(j.out,
              "{\"ok\": false, \"error\": \"Only 1 of 2 entries could be read!\", \"database\": 1, \"count\": 2, "
              "\"entries\": [{\"id\": 5, \"flags\": 0, \"checksum\": 0, \"size\": 1, \"data\": \"78\"}]}\n");
}

TEST(KvhwMfdb, TornWriteFailsAndTheOldValueStays) {
    // Under this fault the second write to entry 9 fails, and the read shows the first value
    // intact.
    auto server = StartSim(5, "mfdb-torn=2");
    ASSERT_TRUE(server);
    ASSERT_EQ(Mfdb(5, {"--yes", "format", "1"}).status, 0);
    ASSERT_EQ(Mfdb(5, {"write", "1", "9", "-"}, "old value").status, 0);
    KvhwRun torn = Mfdb(5, {"write", "1", "9", "-"}, "new value");
    EXPECT_EQ(torn.status, 1);
    EXPECT_EQ(Lines(torn.out).back(), "Failed to write entry 0x00000009!");
    KvhwRun r = Mfdb(5, {"read", "1", "9"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "old value");
}

TEST(KvhwMfdb, RefusedBeforeTheDeviceIsOpened) {
    // Nothing serves .6: a command that tried to open it would say so.
    KvhwRun no = Mfdb(6, {"--no", "format", "1"});
    EXPECT_EQ(no.status, 1);
    EXPECT_EQ(Lines(no.out), std::vector<std::string>{"Format cancelled."});
    EXPECT_NE(no.err.find("Erase every entry of database 0x00000001?"), std::string::npos) << no.err;

    // Input one byte over the 65512 limit is refused, whether it comes from stdin or, below, from
    // a file.
    KvhwRun tooLong = Mfdb(6, {"write", "1", "2", "-"}, std::string(65513, 'x'));
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_EQ(Lines(tooLong.out), std::vector<std::string>{"Entry data too long: more than 65512 bytes!"});

    ScratchDir dir("kvhw-mfdb");
    WriteFile(dir / "huge", std::string(70000, 'y'));
    KvhwRun huge = Mfdb(6, {"--json", "write", "1", "2", (dir / "huge").string()});
    EXPECT_EQ(huge.out, "{\"ok\": false, \"error\": \"Entry data too long: more than 65512 bytes!\"}\n");
    KvhwRun unreadable = Mfdb(6, {"write", "1", "2", (dir / "absent").string()});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.out.find("Cannot read " + (dir / "absent").string()), std::string::npos) << unreadable.out;

    // The most an entry holds is accepted (and then goes to the device).
    KvhwRun fits = Mfdb(6, {"write", "1", "2", "-"}, std::string(65512, 'x'));
    EXPECT_NE(fits.out.find("Failed to open device!"), std::string::npos);
}

TEST(KvhwMfdb, UsageErrors) {
    // Covers missing arguments, bad numbers (no digits, negative, over 32 bits), extra arguments,
    // missing option values, flags over 255, a checksum over 0xFFFF and unknown options. Each must
    // exit with 2 and print nothing on stdout.
    const std::vector<std::vector<std::string>> bad = {
        {"mfdb"},
        {"mfdb", "frob", "1"},
        {"mfdb", "list"},
        {"mfdb", "list", "x1"},
        {"mfdb", "list", "0x"},
        {"mfdb", "list", "-1"},
        {"mfdb", "list", "0x100000000"},
        {"mfdb", "list", "1", "2"},
        {"mfdb", "list", "1", "--signature", "sig"},
        {"mfdb", "read", "1"},
        {"mfdb", "read", "1", "2", "--output"},
        {"mfdb", "write", "1", "2"},
        {"mfdb", "write", "1", "2", "-", "--flags", "256"},
        {"mfdb", "write", "1", "2", "-", "--checksum", "0x10000"},
        {"mfdb", "format", "1", "--bogus"},
    };
    for (const auto& args : bad) {
        KvhwRun run = RunKvhw(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(run.status, 2) << joined << run.err;
        EXPECT_EQ(run.out, "") << joined;
    }
    // With --json the usage problem is the one JSON object too.
    KvhwRun json = RunKvhw({"--json", "mfdb", "read", "1", "2", "extra"});
    EXPECT_EQ(json.status, 2);
    // With --json the usage error is a JSON object on stdout and still exits with 2.
    EXPECT_EQ(json.out, "{\"ok\": false, \"error\": \"unexpected argument extra\"}\n");
    KvhwRun help = RunKvhw({"mfdb", "write", "--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 checks that the help text begins with this usage line.
    EXPECT_EQ(help.out.rfind("usage: kvhw [global options] mfdb write DB KEY FILE|- [--signature SIG]", 0), 0u)
        << help.out;
    EXPECT_NE(help.out.find("--checksum N"), std::string::npos);
    EXPECT_NE(RunKvhw({"mfdb", "-h"}).out.find("mfdb vacuum DB"), std::string::npos);
}

#ifdef KVSIM_PATH
// Runs a real kvsim process with a state file. The first run formats database 4 and writes entry
// 0x44. The second run must return the same bytes.
TEST(KvhwMfdb, TheStoreOutlivesAKvsimRestart) {
    ScratchDir dir("kvhw-mfdb");
    const std::string state = (dir / "state").string();
    const std::vector<std::string> args = {"--tcp", Address(7) + ":1302", "--state", state};
    {
        KvsimProcess kvsim(KVSIM_PATH, args);
        ASSERT_TRUE(kvsim.Ready()) << kvsim.FirstLine();
        ASSERT_EQ(Mfdb(7, {"--yes", "format", "4", "--signature", "0x7F8B3C5D"}).status, 0);
        ASSERT_EQ(Mfdb(7, {"write", "4", "0x44", "-"}, BinaryData(1000)).status, 0);
        EXPECT_EQ(kvsim.Stop(), 0);
    }
    {
        KvsimProcess kvsim(KVSIM_PATH, args);
        ASSERT_TRUE(kvsim.Ready()) << kvsim.FirstLine();
        KvhwRun r = Mfdb(7, {"read", "4", "0x44", "--signature", "0x7F8B3C5D"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == BinaryData(1000));
        // Signature 1 is refused, which shows that the stored signature was restored along with
        // the data.
        EXPECT_EQ(Mfdb(7, {"list", "4", "--signature", "1"}).status, 1);  // the signature came back too
        EXPECT_EQ(kvsim.Stop(), 0);
    }
    // A state file whose store is corrupt is refused, not half-loaded.
    std::string text = ReadFile(state);
    // The state file escapes '=' in values; the first record's marker follows.
    const size_t log = text.find(" log\\x3D4D46");
    ASSERT_NE(log, std::string::npos) << text;
    // Replaces the character right after the escaped '=' in the first record's marker. kvsim must
    // then fail to become ready and exit with status 1.
    text[log + 8] = '0';
    WriteFile(state, text);
    KvsimProcess corrupt(KVSIM_PATH, args);
    EXPECT_FALSE(corrupt.Ready());
    EXPECT_EQ(corrupt.Stop(), 1);
}
#endif
