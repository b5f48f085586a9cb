// kvhw legacy-upload and Flash Firmware's search on the command line, against
// `--simulate` (a KV301 on a pty joining the port listing) and against the
// kvsim executable serving a KV301 with its state in a file.
#include <gtest/gtest.h>

#include <regex>

#include "dataports/serial_port.h"
#include "platform/usb/simbus/sim_usb_bus.h"
#include "tests/legacy/legacy_peers.h"
#include "tests/support/kvsim_process.h"
#include "tests/support/run_kvhw.h"

namespace {

// True when `part` occurs anywhere in `text`.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// For each test's lifetime the USB backends are limited to the default simulated bus, and a fresh
// scratch directory holds the firmware file.
class KvhwLegacy : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.Made()); }
    std::string File(const Bytes& bytes) { return WriteFile(dir, "firmware.ehx", bytes); }

    kvusb::ScopedUsbBackends only{{&kvusb::SimUsbBus::Default().Backend()}};
    ScratchDir dir{"kvhw-legacy-cli"};
};

// Standard output must be exactly one JSON line: seconds with three decimals and a port ending in
// /kv301. Progress lines go to standard error.
TEST_F(KvhwLegacy, UploadsToTheSimulatedKv301) {
    const std::string path = File(LegacyEhx(2500));
    // The machine's ports are replaced by one that does not exist; the
    // simulated KV301 joins the list.
    const KvhwRun run = RunKvhw({"--simulate=kv301", "--serial-ports", (dir / "no-such-tty").string(), "--json",
                                 "legacy-upload", path});
    EXPECT_EQ(run.status, kExitOk) << run.out << run.err;
    const std::regex json(
        R"(\{"ok": true, "result": "Success", "seconds": [0-9]+\.[0-9]{3}, "port": "[^"]+/kv301"\}\n)");
    EXPECT_TRUE(std::regex_match(run.out, json)) << run.out;
    EXPECT_TRUE(Contains(run.err, "] Starting legacy firmware upload using file: " + path + "\n")) << run.err;
    EXPECT_TRUE(Contains(run.err, "] Legacy boot loader found on port: ")) << run.err;
    EXPECT_TRUE(Contains(run.err, " seconds with result: Success\n")) << run.err;
}

TEST_F(KvhwLegacy, FileErrorsAndUsage) {
    const std::string missing = (dir / "missing.ehx").string();
    KvhwRun run = RunKvhw({"--simulate=kv301", "--json", "legacy-upload", missing});
    // A missing file fails before any upload starts: the JSON error carries the open failure with
    // the path, the port is null, and "Starting legacy" never appears.
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_EQ(run.out.rfind("{\"ok\": false, \"error\": \"Failed to open firmware file!\\nError: 14\\nFile: ", 0),
              0u)
        << run.out;
    EXPECT_TRUE(Contains(run.out, "\"port\": null}")) << run.out;
    EXPECT_FALSE(Contains(run.err, "Starting legacy")) << run.err;

    Bytes notEhx = LegacyEhx(300);
    // A wrong second byte is enough for the file to be judged invalid; without --json the result
    // line goes to standard output.
    notEhx[1] = 'Q';
    run = RunKvhw({"--simulate=kv301", "legacy-upload", File(notEhx)});
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_TRUE(Contains(run.out, "with result: Firmware file is invalid or not supported.\n")) << run.out;

    struct Case {
        std::vector<std::string> args;
        const char* message;
    } usage[] = {
        {{"legacy-upload"}, "legacy-upload needs the FILE to write"},
        {{"legacy-upload", "f.ehx", "--port", "a/b"}, "--port needs one serial port name"},
        {{"legacy-upload", "f.ehx", "--baud", "12"}, "--baud needs a speed from 300 to 4000000"},
        {{"--serial-ports", "ttyS0,,ttyS1", "legacy-upload", "f.ehx"}, "--serial-ports needs comma-separated"},
    };
    // Each malformed command line exits with kExitUsage and names its problem on standard error:
    // no file, a port name with a slash, a speed below 300, or an empty entry in the port list.
    for (const Case& c : usage) {
        run = RunKvhw(c.args);
        EXPECT_EQ(run.status, kExitUsage) << c.message;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
    run = RunKvhw({"legacy-upload", "--help"});
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_TRUE(Contains(run.out, "--baud N")) << run.out;
}

// The first run declines, keeping the type failure as its result with search and port null. The
// second run accepts, and the search reports "legacy" with a port.
TEST_F(KvhwLegacy, FlashSearchesWhenAnsweredYes) {
    // The simulated USB device takes no firmware of this type: the search
    // finds the KV301 that --simulate adds beside it.
    const std::string path = File(LegacyEhx(1800, 0x00050000));
    KvhwRun run = RunKvhw({"--simulate", "--no", "--json", "flash", path});
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_TRUE(Contains(run.out, "\"result\": \"Firmware type is invalid or not supported.\"")) << run.out;
    EXPECT_TRUE(Contains(run.out, "\"search\": null, \"port\": null}")) << run.out;
    EXPECT_TRUE(Contains(run.err, "Would you like to search for alternate devices?")) << run.err;

    run = RunKvhw({"--simulate", "--yes", "--json", "flash", path});
    EXPECT_EQ(run.status, kExitOk) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "\"ok\": true, \"result\": \"Success\"")) << run.out;
    EXPECT_TRUE(Contains(run.out, "\"search\": \"legacy\", \"port\": \"")) << run.out;
    EXPECT_TRUE(Contains(run.err, "] Searching for alternate devices...\n")) << run.err;
}

#ifdef KVSIM_PATH
// A first kvsim at 57600 baud writes the image into the state file. A second kvsim, started from
// the same state file without --baud, must still answer the identify command with the model and
// the version text carried in the uploaded file.
TEST_F(KvhwLegacy, KvsimKeepsTheImageInItsState) {
    const std::string link = (dir / "kv301").string();
    const std::string state = (dir / "kv301.state").string();
    const Bytes file = LegacyEhx(1200, 0x00010000, "3.1.4 (kept)");
    {
        KvsimProcess kvsim(KVSIM_PATH, {"--pty", link, "--model", "kv301", "--baud", "57600", "--state", state});
        ASSERT_TRUE(kvsim.Ready()) << kvsim.FirstLine();
        EXPECT_TRUE(Contains(kvsim.FirstLine(), "(model kv301, 57600 baud)")) << kvsim.FirstLine();
        const KvhwRun run = RunKvhw({"legacy-upload", File(file), "--port", link, "--baud", "57600"});
        EXPECT_EQ(run.status, kExitOk) << run.out << run.err;
        EXPECT_EQ(kvsim.Stop(), 0);
    }
    KvsimProcess again(KVSIM_PATH, {"--pty", link, "--model", "kv301", "--state", state});
    ASSERT_TRUE(again.Ready()) << again.FirstLine();
    PDataPortRs232Native port(0);
    ASSERT_TRUE(port.OpenPort(PString(link)));
    const std::string identify = "KVI\r";
    ASSERT_TRUE(port.Write(reinterpret_cast<const uint8_t*>(identify.data()), 4));
    std::string reply;
    uint8_t chunk[64];
    uint32_t got = 0;
    // Reads until the reply holds '>', or until a read fails or returns nothing within 1000 ms.
    while (!Contains(reply, ">") && port.Read(chunk, sizeof chunk, &got, 1000) && got > 0)
        reply.append(reinterpret_cast<const char*>(chunk), got);
    EXPECT_TRUE(Contains(reply, "KV301")) << reply;
    EXPECT_TRUE(Contains(reply, "3.1.4 (kept)")) << reply;
}
#endif

}  // namespace
