// kvhw flash and kvhw firmware-version against the simulated device: the
// lines, --json on success and failure, a file that does not open, Ctrl+C,
// and a device named with --device.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "platform/interrupt.h"
#include "platform/usb/simbus/sim_usb_bus.h"
#include "sim/sim_firmware_image.h"
#include "sim/sim_posix.h"
#include "sim/sim_server.h"
#include "tests/support/run_kvhw.h"
#include "tests/support/scratch_dir.h"

// Passed to posix_spawn so the spawned kvhw inherits this process's environment.
extern char** environ;

namespace {

// Builds a firmware image, wraps it in an EHX file and writes it to firmware.ehx; each call
// replaces the file a previous call wrote.
std::string WriteEhx(const ScratchDir& dir, uint32_t type, const std::string& version, uint32_t size) {
    const std::vector<uint8_t> image = kvsim::BuildSimFirmwareImage(type, version, size);
    const std::vector<uint8_t> file = kvsim::BuildEhxFile("KV-VX1", type, version, image);
    const std::string path = (dir / "firmware.ehx").string();
    std::string error;
    EXPECT_TRUE(kvsim::SimReplaceFile(path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()),
                                      error))
        << error;
    return path;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class KvhwFlash : public ::testing::Test {
protected:
    // --simulate plugs its device into the default simulated bus; nothing
    // else is searched.
    kvusb::ScopedUsbBackends only{{&kvusb::SimUsbBus::Default().Backend()}};
    ScratchDir dir{"kvhw-flash-cli"};
};

TEST_F(KvhwFlash, WritesTheFileAndSaysSo) {
    // The simulated device accepts this type, so the flash is expected to succeed.
    const std::string path = WriteEhx(dir, 0x00010000, "5.6.0", 2000);
    const KvhwRun run = RunKvhw({"--simulate", "flash", path});
    EXPECT_EQ(run.status, kExitOk) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "] Starting firmware reflash using file: " + path + "\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "] Firmware reflash finished successfully in ")) << run.out;
    EXPECT_TRUE(Contains(run.out, " seconds with result: Success.\n")) << run.out;
    EXPECT_TRUE(Contains(run.err, "Done (Information): Success.")) << run.err;
    // The output goes to a file, not a terminal, so no progress bar may appear.
    EXPECT_FALSE(Contains(run.err, "[#")) << "no progress bar off a terminal";
}

TEST_F(KvhwFlash, JsonOnSuccessAndOnFailure) {
    const std::string path = WriteEhx(dir, 0x00010000, "5.6.1", 600);
    KvhwRun run = RunKvhw({"--simulate", "--json", "flash", path});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    // The result object opens with "ok", then the result text and the duration in seconds.
    EXPECT_EQ(run.out.rfind("{\"ok\": true, \"result\": \"Success.\", \"seconds\": ", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one object on one line";
    // With --json the readable lines move from stdout to stderr.
    EXPECT_TRUE(Contains(run.err, "] Firmware reflash finished successfully")) << "the lines go to stderr";

    // Firmware for a class of device that does not exist.
    const std::string bad = WriteEhx(dir, 0x00030000, "5.6.2", 600);
    // The simulated device refuses this type, so the flash fails.
    run = RunKvhw({"--simulate", "--json", "flash", bad});
    EXPECT_EQ(run.status, kExitFailed);
    // On failure both "error" and "result" carry the same message.
    EXPECT_EQ(run.out.rfind("{\"ok\": false, \"error\": \"Firmware type is invalid or not supported.\", "
                            "\"result\": \"Firmware type is invalid or not supported.\", \"seconds\": ",
                            0),
              0u)
        << run.out;
}

TEST_F(KvhwFlash, AFileThatDoesNotOpen) {
    const std::string missing = (dir / "missing.ehx").string();
    // No --simulate and no --device: the firmware file fails to open, and the test expects no
    // reflash to start.
    KvhwRun run = RunKvhw({"flash", missing});
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_TRUE(Contains(run.out, "] Failed to open firmware file!\nError: 14\nFile: " + missing +
                                      "\nPlatform Error Code: 2\n"))
        << run.out;
    EXPECT_TRUE(Contains(run.err, "Error (Error): Failed to open firmware file!")) << run.err;
    EXPECT_FALSE(Contains(run.out, "Starting firmware reflash"));

    run = RunKvhw({"--json", "flash", missing});
    EXPECT_EQ(run.status, kExitFailed);
    // The multi-line message is kept in "error" with its newlines escaped as \n.
    EXPECT_EQ(run.out.rfind("{\"ok\": false, \"error\": \"Failed to open firmware file!\\nError: 14\\nFile: ", 0), 0u)
        << run.out;
}

TEST_F(KvhwFlash, UsageAndHelp) {
    // flash without FILE is refused as a usage error.
    KvhwRun run = RunKvhw({"flash"});
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_TRUE(Contains(run.err, "flash needs the FILE to write")) << run.err;
    run = RunKvhw({"flash", "--help"});
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.out.rfind("usage: kvhw [global options] flash FILE\n", 0), 0u) << run.out;
    EXPECT_TRUE(Contains(run.out, "Ctrl+C")) << run.out;
    run = RunKvhw({"firmware-version", "--help"});
    EXPECT_EQ(run.out.rfind("usage: kvhw [global options] firmware-version [--bootloader]\n", 0), 0u) << run.out;
}

TEST_F(KvhwFlash, FirmwareVersionWithAndWithoutTheBootLoader) {
    // Without --bootloader the output has no boot loader line.
    KvhwRun run = RunKvhw({"--simulate", "firmware-version"});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_TRUE(Contains(run.out, "] Firmware version: 4.12.7 (sim)\n")) << run.out;
    EXPECT_FALSE(Contains(run.out, "Bootloader"));

    run = RunKvhw({"--simulate", "--json", "firmware-version", "--bootloader"});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(run.out,
              "{\"ok\": true, \"firmware_version\": \"4.12.7 (sim)\", \"bootloader_version\": \"Boot loader 2.3\"}\n");

    // With no device the JSON result still lists both version fields, each set to null.
    run = RunKvhw({"--json", "firmware-version", "--bootloader"});
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_EQ(run.out.rfind("{\"ok\": false, \"error\": \"", 0), 0u) << run.out;
    EXPECT_TRUE(Contains(run.out, "\", \"firmware_version\": null, \"bootloader_version\": null}\n")) << run.out;
    EXPECT_TRUE(Contains(run.err, "] Failed to get firmware version!\n")) << run.err;
    EXPECT_TRUE(Contains(run.err, "] Failed to init bl!\n")) << run.err;
}

TEST_F(KvhwFlash, ANamedTcpDevice) {
    kvsim::SimServerOptions options;
    // A short restart time keeps the wait after flashing brief.
    options.device.model.restartMs = 200;
    // The test holds the same firmware store the device uses, so it can ask when the device is
    // back up.
    std::shared_ptr<kvsim::SimFirmwareStore> firmware = kvsim::SharedSimFirmwareStore(options.device);
    options.endpoints = {kvsim::SimEndpoint::Tcp("127.0.16.30", 1302)};
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    ASSERT_TRUE(server) << error;
    const std::string path = WriteEhx(dir, 0x00020000, "5.7.0", 1200);
    KvhwRun run = RunKvhw({"--device", "tcp://127.0.16.30", "flash", path});
    EXPECT_EQ(run.status, kExitOk) << run.out << run.err;
    // The device restarts into the new firmware; it says when it is back.
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::milliseconds(firmware->UpAtMs())));
    // The version read after the restart must be the one just flashed.
    run = RunKvhw({"--device", "tcp://127.0.16.30", "firmware-version"});
    EXPECT_TRUE(Contains(run.out, "] Firmware version: 5.7.0\n")) << run.out << run.err;
}

TEST(KvhwInterrupt, TheFirstCtrlCAsksTheSecondEnds) {
    {
        // The outer guard stands for the whole run, the inner one for a single command.
        PInterruptGuard run;
        EXPECT_FALSE(IsInterruptRequested());
        {
            // A command's own guard inside the run's keeps what was asked.
            PInterruptGuard command;
            // The first SIGINT only records the request; the process keeps running.
            raise(SIGINT);
            EXPECT_TRUE(IsInterruptRequested()) << "asked to stop, still running";
        }
        // A new guard created after the inner one ended still sees the recorded request.
        PInterruptGuard next;
        EXPECT_TRUE(IsInterruptRequested());
    }
    // EXPECT_EXIT runs this block in a child process: the second SIGINT must end it by the signal
    // before exit(0) is reached.
    EXPECT_EXIT(
        {
            PInterruptGuard guard;
            raise(SIGINT);
            raise(SIGINT);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
    // The guards gone, the handler is the one there before them.
    struct sigaction now {};
    // Reads the current SIGINT handler without changing it.
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

#ifdef KVHW_PATH
// The real program, interrupted while it flashes: it cancels cleanly.
TEST(KvhwInterrupt, CtrlCDuringAFlashCancelsIt) {
    ScratchDir dir("kvhw-flash-sigint");
    const std::string path = WriteEhx(dir, 0x00010000, "5.8.0", 64 * 1024);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes into the pipe's write end.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child closes its copy of the read end, which it does not use.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {KVHW_PATH, "--simulate", "flash", path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KVHW_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so read returns 0 once the child has exited.
    close(out[1]);

    // Interrupt once the reflash has started.
    std::string text;
    char buffer[512];
    bool interrupted = false;
    // Reads until the child closes the pipe, sending SIGINT once, as soon as the reflash start
    // line is seen.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
        if (!interrupted && Contains(text, "Starting firmware reflash")) {
            kill(pid, SIGINT);
            interrupted = true;
        }
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(interrupted) << text;
    // A normal exit shows kvhw handled the first SIGINT instead of being killed by it.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal instead of cancelling: " << text;
    EXPECT_EQ(WEXITSTATUS(status), kExitInterrupted);
    EXPECT_TRUE(Contains(text, " seconds with result: User cancelled.\n")) << text;
}
#endif

}  // namespace
