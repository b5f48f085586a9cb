// kvhw device-details, user-data, bus-stats and displays against the kvsim
// executable over loopback TCP: the lines each prints, its one JSON object,
// its exit status, and the faults and bad input it meets.  Each test has its
// own 127.0.20.N (J2534 TCP identifiers always use port 1302).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/json_value.h"
#include "tests/support/kvsim_process.h"
#include "tests/support/run_kvhw.h"
#include "tests/support/scratch_dir.h"

namespace {

std::string Address(int host) { return "127.0.20." + std::to_string(host); }

std::unique_ptr<KvsimProcess> StartKvsim(int host, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--tcp", Address(host) + ":1302"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto sim = std::make_unique<KvsimProcess>(KVSIM_PATH, args);
    // A simulator that does not come up only marks the test failed; it is still returned, and its
    // first output line is attached to the failure to show why it stopped.
    EXPECT_TRUE(sim->Ready()) << sim->FirstLine();
    return sim;
}

// kvhw against the simulator at 127.0.20.host.
KvhwRun Kvhw(int host, std::vector<std::string> args) {
    args.insert(args.begin(), {"--device", "tcp://" + Address(host)});
    return RunKvhw(args);
}

// The output lines without their "[hh:mm:ss.mmm] " stamps.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A stamp is 15 characters, with '[' at 0, ']' at 13 and a space at 14, so only a line at
        // least that long with both brackets in place is cut; other lines, and trailing spaces
        // such as the one after "FF", are kept as they are.
        if (line.size() >= 15 && line[0] == '[' && line[13] == ']') line = line.substr(15);
        lines.push_back(line);
    }
    return lines;
}

// kvhw's stdout must parse as exactly one JSON value; if it does not, the test is marked failed
// and a default-constructed JsonValue is returned, so the test does not stop at this point.
JsonValue Json(const KvhwRun& run) {
    std::optional<JsonValue> v = JsonReader::Parse(run.out);
    EXPECT_TRUE(v.has_value()) << "not one JSON value: " << run.out;
    return v.value_or(JsonValue{});
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(VendorCommands, DeviceDetails) {
    auto sim = StartKvsim(1, {"--model", "rennic"});
    KvhwRun run = Kvhw(1, {"device-details"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> want = {
        "Signature = 0x4B56444E",        "ApiRevision = 3",           "ManufacturerName = Korvane Diagnostics",
        "ProductName = Varnock Rennic",  "ModelNumber = KV-RN2",      "SerialNumber = SIM10020001",
        "HardwareId = HW-KV-RN2-R2",     "DeviceType = 0x00001002",
    };
    // The text output is compared whole, so the order of the eight lines and their spelling are
    // both checked.
    EXPECT_EQ(Lines(run.out), want);

    // With --json, stdout carries only the JSON object and the text lines move to stderr, which
    // the last check relies on.
    run = Kvhw(1, {"--json", "device-details"});
    ASSERT_EQ(run.status, 0) << run.err;
    JsonValue j = Json(run);
    EXPECT_TRUE(j["ok"].boolean);
    EXPECT_EQ(j["signature"].U(), 0x4B56444Eu);
    EXPECT_EQ(j["api_revision"].U(), 3u);
    EXPECT_EQ(j["manufacturer"].text, "Korvane Diagnostics");
    EXPECT_EQ(j["product"].text, "Varnock Rennic");
    EXPECT_EQ(j["model"].text, "KV-RN2");
    EXPECT_EQ(j["serial"].text, "SIM10020001");
    EXPECT_EQ(j["hardware_id"].text, "HW-KV-RN2-R2");
    EXPECT_EQ(j["device_type"].U(), 0x1002u);
    // The lines go to stderr with --json.
    EXPECT_NE(run.err.find("Signature = 0x4B56444E"), std::string::npos);
}

TEST(VendorCommands, UserDataSurvivesARestartOnTheSameState) {
    ScratchDir dir("kvhw-userdata");
    ASSERT_TRUE(dir.Made());
    // The same state file is handed to both simulator runs below; whatever the first run stored
    // must come back from it.
    const std::string state = (dir / "state").string();
    auto sim = StartKvsim(2, {"--state", state});

    // The hex digits come in mixed case and the output shows them upper-case with a trailing
    // space; the identifier 0x42 is printed padded to four hex digits.
    KvhwRun run = Kvhw(2, {"user-data", "write", "0x42", "--hex", "0a0BfF"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"DataItemIdentifier = 0x0042", "DataItemSize = 3",
                                                        "DataItemBuffer = 0A 0B FF "}));
    std::string big(1024, '\0');
    // Byte i is i*13 modulo 256, so the first four bytes are 0x00, 0x0D, 0x1A and 0x27, which is
    // the "000D1A27" checked after the read.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
    std::ofstream(dir / "big.bin", std::ios::binary) << big;
    // The identifier is given in decimal here; "7" and "0x7" would name the same item.
    run = Kvhw(2, {"--json", "user-data", "write", "7", "--file", (dir / "big.bin").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"ok\": true, \"id\": 7, \"size\": 1024}\n");

    run = Kvhw(2, {"--json", "user-data", "info"});
    ASSERT_EQ(run.status, 0) << run.err;
    JsonValue info = Json(run);
    EXPECT_EQ(info["total_blocks"].U(), 512u);
    EXPECT_EQ(info["reserved_blocks"].U(), 8u);
    EXPECT_EQ(info["bad_blocks"].U(), 0u);
    EXPECT_EQ(info["stored_items"].U(), 2u);
    EXPECT_EQ(info["used_blocks"].U(), 1u + 17u);  // 3 + 8 and 1024 + 8 bytes in 64-byte blocks
    // 512 total minus 8 reserved minus the 1 + 17 used leaves 486 free blocks; the 1032-byte item
    // needs 17 blocks because 1032/64 is 16.125, rounded up.
    EXPECT_EQ(info["free_blocks"].U(), 512u - 8u - 18u);

    // Stop must end the simulator with status 0, which requires kvsim to have saved its state file
    // on the stop signal; the restart can then reuse the same host.
    ASSERT_EQ(sim->Stop(), 0);
    sim = StartKvsim(2, {"--state", state});

    // "0x42" and "66" name the same item; JSON always reports the identifier in decimal.
    run = Kvhw(2, {"--json", "user-data", "size", "0x42"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"ok\": true, \"id\": 66, \"size\": 3}\n");
    run = Kvhw(2, {"user-data", "size", "66"});
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"DataItemIdentifier = 0x0042", "DataItemSize = 3"}));

    const std::filesystem::path copy = dir / "copy.bin";
    // --out writes the raw bytes to the file, while the JSON still carries them as a hex string of
    // two characters per byte, giving 2048 characters for 1024 bytes.
    run = Kvhw(2, {"--json", "user-data", "read", "7", "--out", copy.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    JsonValue read = Json(run);
    EXPECT_EQ(read["size"].U(), 1024u);
    ASSERT_EQ(read["data"].text.size(), 2048u);
    EXPECT_EQ(read["data"].text.substr(0, 8), "000D1A27");
    EXPECT_EQ(ReadFile(copy), big);
    EXPECT_NE(run.err.find("Saved 1024 bytes to " + copy.string() + "."), std::string::npos);

    run = Kvhw(2, {"--json", "user-data", "erase", "0x42"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"ok\": true, \"id\": 66}\n");
    EXPECT_NE(run.err.find("DataItemIdentifier = 0x0042"), std::string::npos);

    // Gone now: the device's own reason comes back through PassThruGetLastError.
    run = Kvhw(2, {"user-data", "read", "0x42"});
    // Status 1 marks a failure reported by the device, as opposed to 2 for a usage error.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"QRX_IOCTL_READ_USER_DATA_ITEM failed! Status: 7 [ERR_FAILED] "
                                                        "User data item 0x0042 not found"}));
    run = Kvhw(2, {"--json", "user-data", "read", "0x42"});
    EXPECT_EQ(run.status, 1);
    JsonValue failed = Json(run);
    EXPECT_FALSE(failed["ok"].boolean);
    EXPECT_EQ(failed["error"].text,
              "QRX_IOCTL_READ_USER_DATA_ITEM failed! Status: 7 [ERR_FAILED] User data item 0x0042 not found");
    EXPECT_EQ(failed["call"].text, "QRX_IOCTL_READ_USER_DATA_ITEM");
    EXPECT_EQ(failed["status"].U(), 7u);
    EXPECT_EQ(failed["status_name"].text, "ERR_FAILED");
    EXPECT_EQ(failed["id"].U(), 66u);
    // A failed read reports the call, status and identifier but no data member at all.
    EXPECT_FALSE(failed.Has("data"));
}

TEST(VendorCommands, UserDataRefusals) {
    ScratchDir dir("kvhw-userdata");
    ASSERT_TRUE(dir.Made());
    // With this fault every read fails, as the later expected message shows, while writes still
    // pass.
    auto sim = StartKvsim(3, {"--faults", "read-1025=always"});
    std::ofstream(dir / "1025.bin", std::ios::binary) << std::string(1025, 'x');
    // 1025 bytes is one more than the 1024-byte item the previous test stores, and the write is
    // refused with ERR_NOT_SUPPORTED.
    KvhwRun run = Kvhw(3, {"user-data", "write", "1", "--file", (dir / "1025.bin").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"QRX_IOCTL_WRITE_USER_DATA_ITEM failed! Status: 1 "
                                                        "[ERR_NOT_SUPPORTED] Data item size too large."}));

    ASSERT_EQ(Kvhw(3, {"user-data", "write", "1", "--hex", "00"}).status, 0);
    run = Kvhw(3, {"user-data", "read", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"QRX_IOCTL_READ_USER_DATA_ITEM failed! Status: 1 "
                                                        "[ERR_NOT_SUPPORTED] Returned data item size too large."}));

    // Bad usage never reaches the device.
    const std::vector<std::vector<std::string>> usage = {
        {"user-data"},
        {"user-data", "read"},
        {"user-data", "read", "0x"},
        {"user-data", "size", "4294967296"},
        {"user-data", "erase", "12z"},
        {"user-data", "write", "1"},
        {"user-data", "write", "1", "--hex", "0"},
        {"user-data", "write", "1", "--hex", "zz"},
        {"user-data", "write", "1", "--hex", "00", "--file", "x"},
        {"user-data", "info", "extra"},
    };
    for (const auto& args : usage) {
        // The last argument labels each case in the failure output, since the cases share the same
        // code path.
        SCOPED_TRACE(args.back());
        EXPECT_EQ(Kvhw(3, args).status, 2);
    }
    // A data file that cannot be read is not a usage error: the status is 1 and the JSON says ok
    // is false.
    run = Kvhw(3, {"--json", "user-data", "write", "1", "--file", (dir / "missing").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(Json(run)["ok"].boolean);
}

TEST(VendorCommands, FormatAsksFirst) {
    auto sim = StartKvsim(4);
    ASSERT_EQ(Kvhw(4, {"user-data", "write", "5", "--hex", "55"}).status, 0);

    // --no answers the confirmation prompt on the user's behalf; declining counts as a failure,
    // with status 1.
    KvhwRun run = Kvhw(4, {"--no", "--json", "user-data", "format"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Reformat the user data storage area? Every stored item is lost."), std::string::npos);
    JsonValue declined = Json(run);
    EXPECT_FALSE(declined["ok"].boolean);
    EXPECT_FALSE(declined["reformatted"].boolean);
    // Nothing was sent: the item is still there.
    EXPECT_EQ(Kvhw(4, {"user-data", "size", "5"}).status, 0);

    // The device works for seconds behind response-pending answers.
    run = Kvhw(4, {"--yes", "--json", "user-data", "format"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"ok\": true, \"reformatted\": true}\n");
    EXPECT_EQ(Lines(run.err).back(), "User data storage area reformatted.");
    // After the format the earlier item is gone, so asking for its size fails with status 1.
    EXPECT_EQ(Kvhw(4, {"user-data", "size", "5"}).status, 1);
}

TEST(VendorCommands, BusStatisticsCountTheBusyVehiclesFrames) {
    auto sim = StartKvsim(5, {"--vehicle", "busy"});
    // --seconds accepts fractions; the busy vehicle gives the bus traffic to count during the 0.3
    // s wait.
    KvhwRun run = Kvhw(5, {"--json", "bus-stats", "can", "--seconds", "0.3"});
    ASSERT_EQ(run.status, 0) << run.err;
    JsonValue j = Json(run);
    EXPECT_EQ(j["protocol"].text, "can");
    // CAN statistics carry no struct revision; only the J1850 ones below report one.
    EXPECT_FALSE(j.Has("struct_revision"));
    const JsonValue& counters = j["counters"];
    ASSERT_EQ(counters.members.size(), 9u);
    EXPECT_EQ(counters.members[0].first, "RXCount");
    EXPECT_EQ(counters.members[8].first, "numFiltersUsed");
    // 100 frames a second on one id and 10 on another, heard since connect.
    EXPECT_GT(counters["numCANMessagesReceivedTotal"].U(), 0u);
    // kvhw only listens, so nothing is ever transmitted.
    EXPECT_EQ(counters["numCANMessagesTransmittedTotal"].U(), 0u);

    run = Kvhw(5, {"bus-stats", "can", "--seconds", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "RXCount = 0");
    // rfind with position 0 is a starts-with test, because the received count depends on how long
    // the connection lasted.
    EXPECT_EQ(lines[4].rfind("numCANMessagesReceivedTotal = ", 0), 0u);
}

TEST(VendorCommands, J1850StatisticsRevisions) {
    struct Case {
        const char* faults;
        const char* protocol;
        int status;
        uint32_t revision;
        size_t counters;
    };
    // Each case runs on its own simulator: VPW revision 2 has 27 counters and revision 1 has 26,
    // revision 3 is refused, and PWM revision 1 has 30.
    const Case cases[] = {
        {"seed=1", "vpw", 0, 2, 27},
        {"vpw-rev=1", "vpw", 0, 1, 26},
        {"vpw-rev=3", "vpw", 1, 0, 0},
        {"seed=1", "pwm", 0, 1, 30},
    };
    // The four cases use hosts 6 to 9; each case's simulator is destroyed at the end of its
    // iteration.
    int host = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        auto sim = StartKvsim(host, {"--faults", c.faults});
        KvhwRun run = Kvhw(host, {"--json", "bus-stats", c.protocol, "--seconds", "0"});
        EXPECT_EQ(run.status, c.status) << run.err;
        JsonValue j = Json(run);
        // The protocol is reported even when the call fails.
        EXPECT_EQ(j["protocol"].text, c.protocol);
        if (c.status == 0) {
            EXPECT_EQ(j["struct_revision"].U(), c.revision);
            EXPECT_EQ(j["counters"].members.size(), c.counters);
        } else {
            EXPECT_EQ(j["error"].text, "QRX_IOCTL_GET_J1850_VPW_STATS failed! Status: 7 [ERR_FAILED] Unsupported "
                                       "response (struct revision) from device.");
            EXPECT_FALSE(j.Has("counters"));
        }
        ++host;
    }
    // Text output: the revision first, then the counters by name.
    auto sim = StartKvsim(host);
    KvhwRun run = Kvhw(host, {"bus-stats", "vpw", "--seconds", "0"});
    std::vector<std::string> lines = Lines(run.out);
    // 28 lines are one StructRevision line plus the 27 revision-2 counters, so with no faults the
    // simulator gives revision 2.
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(lines[0], "StructRevision = 2");
    EXPECT_EQ(lines[27], "numHardwareVoltageFaults = 0");
    // Each of these must be a usage error: no protocol, an unsupported protocol, and the durations
    // -1 and 3601, which lie outside the accepted range.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"bus-stats"},
                                                 {"bus-stats", "kline"},
                                                 {"bus-stats", "can", "--seconds", "-1"},
                                                 {"bus-stats", "can", "--seconds", "3601"}})
        EXPECT_EQ(Kvhw(host, args).status, 2);
}

TEST(VendorCommands, Displays) {
    auto sim = StartKvsim(11);
    KvhwRun run = Kvhw(11, {"displays", "--display", "1", "--page", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> want = {
        "SupportedVehicleDisplays = 0x00000006",
        "VehiclePidCount = 12",
        "VehicleDisplay = 0x00000001",
        "DefaultPageCount = 3",
        "NumberOfLines = 4",
        "LineCharacterCount = 20",
        "VehicleDisplay = 1",
        "PageNumber = 0",
        "PageDefinition = L1=RPM:0C/0;L2=SPEED:0D/0;L3=COOLANT:05/0;L4=LOAD:04/1",
    };
    // VehicleDisplay appears twice: first in hex from the display information, then in decimal
    // from the page query.
    EXPECT_EQ(Lines(run.out), want);

    run = Kvhw(11, {"--json", "displays", "--display", "2", "--page", "1", "--pids"});
    ASSERT_EQ(run.status, 0) << run.err;
    JsonValue j = Json(run);
    EXPECT_EQ(j["supported_displays"].U(), 6u);
    EXPECT_EQ(j["pid_count"].U(), 12u);
    EXPECT_EQ(j["display"]["vehicle_display"].U(), 2u);
    EXPECT_EQ(j["display"]["default_page_count"].U(), 2u);
    EXPECT_EQ(j["display"]["number_of_lines"].U(), 2u);
    EXPECT_EQ(j["display"]["line_character_count"].U(), 16u);
    EXPECT_EQ(j["page"]["page_number"].U(), 1u);
    EXPECT_EQ(j["page"]["definition"].text, "L1=COOLANT:05/0;L2=VOLTS:142/1");
    ASSERT_EQ(j["pids"].items.size(), 12u);
    // Index 2 of the 12 PIDs is the engine speed entry for PID 0x0C.
    const JsonValue& rpm = j["pids"].items[2];
    EXPECT_EQ(rpm["index"].U(), 2u);
    EXPECT_EQ(rpm["number"].U(), 0x0Cu);
    EXPECT_EQ(rpm["precision"].U(), 0u);
    EXPECT_EQ(rpm["acronym"].text, "RPM");
    EXPECT_EQ(rpm["units"].text, "rpm");
    EXPECT_EQ(rpm["name"].text, "Engine speed");

    run = Kvhw(11, {"displays", "--pids"});
    // With no --display, only the two summary lines are printed, followed by six lines for each of
    // the 12 PIDs.
    EXPECT_EQ(Lines(run.out).size(), 2u + 12u * 6u);

    // A display the device does not have: the lines before the failure stay.
    run = Kvhw(11, {"--json", "displays", "--display", "9"});
    EXPECT_EQ(run.status, 1);
    JsonValue bad = Json(run);
    EXPECT_EQ(bad["error"].text,
              "QRX_IOCTL_GET_KORVANE_DISPLAY_INFO failed! Status: 5 [ERR_INVALID_IOCTL_VALUE] Device returned error 5.");
    EXPECT_EQ(bad["pid_count"].U(), 12u);
    EXPECT_FALSE(bad.Has("display"));
    // --page without --display is refused as usage, and so is a display number that is not a
    // number.
    EXPECT_EQ(Kvhw(11, {"displays", "--page", "1"}).status, 2);
    EXPECT_EQ(Kvhw(11, {"displays", "--display", "one"}).status, 2);

    // A sensor module has no displays and no PIDs.
    auto module = StartKvsim(12, {"--model", "ostrel"});
    run = Kvhw(12, {"displays", "--pids"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"SupportedVehicleDisplays = 0x00000000", "VehiclePidCount = 0"}));
}

// Each fault makes one kind of answer malformed; because earlier lines may already have been
// printed, only the last line of output is compared.
TEST(VendorCommands, BrokenAnswersFail) {
    struct Case {
        const char* faults;
        std::vector<std::string> command;
        std::string line;
    };
    const Case cases[] = {
        {"cut-answer=1", {"device-details"},
         "QRX_IOCTL_GET_DEVICE_INFO failed! Status: 7 [ERR_FAILED] Invalid response from device."},
        {"text-no-zero=always", {"device-details"},
         "QRX_IOCTL_GET_DEVICE_INFO failed! Status: 7 [ERR_FAILED] Invalid response from device."},
        {"text-no-zero=always", {"displays", "--pids"},
         "QRX_IOCTL_GET_KORVANE_PID_INFO failed! Status: 7 [ERR_FAILED] Invalid response from device."},
        {"cut-answer=4", {"user-data", "info"},
         "QRX_IOCTL_GET_USER_DATA_STORAGE_INFO failed! Status: 7 [ERR_FAILED] Invalid response from device."},
    };
    // The cases use hosts 13 to 16.
    int host = 13;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        auto sim = StartKvsim(host, {"--faults", c.faults});
        KvhwRun run = Kvhw(host, c.command);
        EXPECT_EQ(run.status, 1);
        std::vector<std::string> lines = Lines(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.line);
        ++host;
    }
    // Nobody there at all.
    KvhwRun run = Kvhw(250, {"--json", "device-details"});
    EXPECT_EQ(run.status, 1);
    JsonValue j = Json(run);
    EXPECT_FALSE(j["ok"].boolean);
    EXPECT_EQ(j["call"].text, "PassThruOpen");
    EXPECT_EQ(j["error"].text.rfind("PassThruOpen failed! Status: ", 0), 0u);
}

TEST(VendorCommands, EachCommandHasItsOwnHelp) {
    for (const char* command : {"device-details", "user-data", "user-data write", "bus-stats", "displays"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args;
        std::istringstream words(command);
        // The command is split on spaces, so "user-data write" becomes two arguments before
        // "--help".
        for (std::string w; words >> w;) args.push_back(w);
        args.push_back("--help");
        // RunKvhw is called without --device, so help must be printed without any device being
        // present; the status is 0 and the usage line names the exact command.
        KvhwRun run = RunKvhw(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind("usage: kvhw [global options] " + std::string(command), 0), 0u) << run.out;
    }
}
