// The simulated device's boot loaders driven directly with a test clock:
// restarts, modes, the order and size checks of a reflash, image
// verification, retried packets, interrupted flashes and the persisted state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "sim/sim_device_core.h"
#include "sim/sim_firmware_image.h"
#include "sim_test_support.h"
#include "tests/support/scratch_dir.h"
#include "wire/firmware_constants.h"

using namespace kvsim;
using namespace simtest;

extern char** environ;

namespace {

// Make copies this into every config, so a test lets a restart finish by adding exactly this much
// to `now`; the restart test shows that one millisecond less is not enough.
constexpr uint32_t kRestartMs = 100;

// Each test drives one core on a clock, `now`, that moves only when the test adds to it. `seq`
// holds the next host sequence number and `restarts` counts the restart outputs that Collect has
// seen.
class SimBootLoaderTest : public ::testing::Test {
protected:
    SimBootLoaderTest() { Make(); }

    void Make(SimDeviceConfig config = {})
    {
        // This overwrites restartMs even in a config the test passed in, so every core here
        // restarts in the same time.
        config.model.restartMs = kRestartMs;
        core = std::make_unique<SimDeviceCore>(std::move(config));
        // A new core is a new numbering, so Call starts again at 1.
        seq = 1;
    }

    // Every output due up to `upto`; restarts are counted, not returned.
    std::vector<Answer> Collect(uint64_t upto)
    {
        std::vector<Answer> answers;
        SimOutput o;
        // TakeDue hands out only what is due at or before `upto`. One output may hold several
        // frames, so ParseAll splits it. A restart output carries no frame; it only raises
        // `restarts`, and EnterBootLoader and the interrupted-flash test check that count.
        while (core->TakeDue(upto, o)) {
            if (o.restart) {
                ++restarts;
                continue;
            }
            for (const Answer& a : ParseAll(o.bytes)) {
                answers.push_back(a);
            }
        }
        return answers;
    }

    // Sends one sequenced command and returns its answer (or nothing).
    std::optional<Answer> Call(uint16_t command, const Bytes& data = {}, uint16_t sequence = 0)
    {
        // Passing 0 means "take the next number". The counter goes from 0x7FFF back to 1 and never
        // reaches 0. An explicit number leaves `seq` alone, which lets a test send the same packet
        // again as a retry.
        if (sequence == 0) {
            sequence = seq;
            seq = seq == 0x7FFF ? 1 : seq + 1;
        }
        core->Feed(HostPacket(sequence, command, data), now);
        // Only outputs due at this same instant are taken, so a delayed answer counts as no
        // answer. Any answers after the first are dropped.
        std::vector<Answer> answers = Collect(now);
        if (answers.empty()) {
            return std::nullopt;
        }
        return answers.front();
    }

    // A new host session: SYNCHRONIZE restarts the sequence numbers.
    void Connect()
    {
        // SYNCHRONIZE goes out unsequenced (number 0) and offers revision 4. A failed ASSERT in a
        // helper returns from the helper only, so the calling test carries on.
        core->Feed(HostPacket(0, SYNCHRONIZE, U32(4)), now);
        ASSERT_FALSE(Collect(now).empty()) << "the device does not answer";
        seq = 1;
    }

    // Sends the device into a boot loader and waits out its restart.
    void EnterBootLoader(uint8_t request)
    {
        // The restart output arrives in the same Collect as the ENTER answer, so the count must be
        // exactly one higher once Call returns.
        int before = restarts;
        auto a = Call(kvbp::ENTER_BOOTLOADER_MODE, {request});
        ASSERT_TRUE(a);
        ASSERT_EQ(a->command, kvbp::ENTER_BOOTLOADER_MODE);
        ASSERT_EQ(restarts, before + 1);
        // Only once the full restart time has passed does the device hear packets again; the
        // session then starts over with number 1.
        now += kRestartMs;
        Connect();
    }

    // Turns an answer into a status: 0 when the device echoes the command, the error code it sent
    // instead, or 0xFFFF when nothing came back.
    uint16_t Status(const std::optional<Answer>& a, uint16_t command)
    {
        if (!a) {
            return 0xFFFF;
        }
        return a->command == command ? 0 : a->command;
    }

    uint16_t Download(const Bytes& chunk) { return Status(Call(kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX, chunk), kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX); }

    // Writes `image` in 512-byte chunks; the END status.
    uint16_t Flash(const std::vector<uint8_t>& image)
    {
        // BEGIN is checked with EXPECT, not ASSERT, so a failure is recorded and the chunks are
        // still sent. Only the last chunk can be short: for example, 1300 bytes at 512 per chunk
        // go out as 512, 512 and 276.
        EXPECT_EQ(Status(Call(kvbp::BEGIN_FIRMWARE_REFLASH), kvbp::BEGIN_FIRMWARE_REFLASH), 0);
        for (size_t at = 0; at < image.size(); at += kvfw::kDeviceChunkSize) {
            size_t n = std::min<size_t>(kvfw::kDeviceChunkSize, image.size() - at);
            EXPECT_EQ(Download(Bytes(image.begin() + at, image.begin() + at + n)), 0) << "chunk at " << at;
        }
        return Status(Call(kvbp::END_FIRMWARE_REFLASH), kvbp::END_FIRMWARE_REFLASH);
    }

    std::string ReportedVersion()
    {
        // The answer data starts with the 4-byte selector echo and the text follows it. An error
        // answer or no answer gives an empty string.
        auto a = Call(READ_DEVICE_INFO, U32(kvbp::kDeviceInfoFirmwareVersion));
        return a && a->command == READ_DEVICE_INFO ? Text(a->data, 4, a->data.size() - 4) : "";
    }

    std::unique_ptr<SimDeviceCore> core;
    uint64_t now = 1000;
    uint16_t seq = 1;
    // This counter is not reset by Make, so the counts in a test include restarts of earlier cores
    // in that test.
    int restarts = 0;
};

TEST_F(SimBootLoaderTest, EnteringRestartsIntoTheAskedBootLoaderAndItTellsItsVersion)
{
    Connect();
    auto mode = Call(kvbp::GET_BOOTLOADER_MODE);
    ASSERT_TRUE(mode);
    // The mode byte comes first, then two version bytes: 0x00 is the application, 0x01 the main
    // boot loader, 0x81 the other one.
    EXPECT_EQ(mode->data, (Bytes{0x00, 2, 3})) << "the application answers mode 0";
    EXPECT_EQ(ReportedVersion(), DefaultSimModel().firmwareVersion);

    EnterBootLoader(kvfw::kRequestMainBootLoader);
    EXPECT_EQ(Call(kvbp::GET_BOOTLOADER_MODE)->data, (Bytes{0x01, 2, 3}));
    EXPECT_EQ(ReportedVersion(), "Boot loader 2.3");

    // This request is sent from inside the main boot loader and lands in the 0x81 one, version
    // 1.7.
    EnterBootLoader(kvfw::kRequestAnyBootLoader);
    EXPECT_EQ(Call(kvbp::GET_BOOTLOADER_MODE)->data, (Bytes{0x81, 1, 7}));
    EXPECT_EQ(ReportedVersion(), "Boot loader 1.7 (alternate)");
}

TEST_F(SimBootLoaderTest, ARestartingDeviceHearsNothingUntilItIsBack)
{
    SimDeviceConfig config;
    config.model.restartMs = kRestartMs;
    std::shared_ptr<SimFirmwareStore> firmware = SharedSimFirmwareStore(config);
    Make(config);
    Connect();
    ASSERT_TRUE(Call(kvbp::ENTER_BOOTLOADER_MODE, {1}));
    EXPECT_EQ(restarts, 1);
    // One millisecond before the device is back: the packet is lost, and it is not held for later
    // either, since nothing comes even when Collect looks a second ahead.
    now += kRestartMs - 1;
    core->Feed(HostPacket(0, SYNCHRONIZE, U32(4)), now);
    EXPECT_TRUE(Collect(now + 1000).empty());

    // A second link to the same device (a new TCP connection) is dropped
    // while the device is away.
    SimDeviceCore other(config);
    other.Feed(HostPacket(0, SYNCHRONIZE, U32(4)), now);
    SimOutput out;
    ASSERT_TRUE(other.TakeDue(now, out));
    EXPECT_TRUE(out.restart);
    EXPECT_FALSE(other.TakeDue(now + 1000, out));

    // Exactly kRestartMs after the ENTER, the device answers again, and it answers from the main
    // boot loader.
    now += 1;
    Connect();
    EXPECT_EQ(Call(kvbp::GET_BOOTLOADER_MODE)->data[0], 0x01);
}

TEST_F(SimBootLoaderTest, ReflashCommandsCheckTheirOrderAndChunkSize)
{
    Connect();
    EXPECT_EQ(Status(Call(kvbp::BEGIN_FIRMWARE_REFLASH), kvbp::BEGIN_FIRMWARE_REFLASH),
              kvbp::ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT)
        << "the application does not reflash itself";
    EnterBootLoader(1);
    EXPECT_EQ(Download(Bytes(16, 1)), kvbp::ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT) << "download before begin";
    EXPECT_EQ(Status(Call(kvbp::END_FIRMWARE_REFLASH), kvbp::END_FIRMWARE_REFLASH),
              kvbp::ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT)
        << "end before begin";
    ASSERT_EQ(Status(Call(kvbp::BEGIN_FIRMWARE_REFLASH), kvbp::BEGIN_FIRMWARE_REFLASH), 0);
    EXPECT_EQ(Download({}), kvbp::ERROR_FIRMWARE_UPGRADE_INVALID_DATA);
    EXPECT_EQ(Download(Bytes(kvfw::kDeviceChunkSize + 1, 1)), kvbp::ERROR_COMMAND_DATA_TOO_LARGE);
    // A full chunk may be followed by more.
    EXPECT_EQ(Download(Bytes(kvfw::kDeviceChunkSize, 1)), 0);
    EXPECT_EQ(Download(Bytes(100, 1)), 0);
    // After a 100-byte chunk the data is over, so a further chunk is refused with an address
    // error.
    EXPECT_EQ(Download(Bytes(100, 1)), kvbp::ERROR_FIRMWARE_UPGRADE_INVALID_ADDRESS) << "nothing after a short chunk";
}

TEST_F(SimBootLoaderTest, EndVerifiesTheImage)
{
    // The type's upper half picks which boot loaders take the image. From the table, 0x0001xxxx
    // goes into either one, 0x00020000 only into the main one (request 1), and 0x00040000 into
    // neither.
    struct Case {
        const char* name;
        uint32_t type;
        uint8_t bootLoader;  // ENTER request
        int damage;          // byte to flip, -1 none
        size_t cut;          // bytes left off the end
        uint16_t expected;
    };
    const Case cases[] = {
        {"good", 0x00010003, 1, -1, 0, 0},
        {"good in the other boot loader", 0x00010000, 0, -1, 0, 0},
        {"payload byte flipped", 0x00010000, 1, 700, 0, kvbp::ERROR_FIRMWARE_UPGRADE_BAD_CRC},
        {"trailer flipped", 0x00010000, 1, 999, 0, kvbp::ERROR_FIRMWARE_UPGRADE_BAD_CRC},
        {"magic flipped", 0x00010000, 1, 0, 0, kvbp::ERROR_FIRMWARE_UPGRADE_INVALID_DATA},
        {"cut short", 0x00010000, 1, -1, 10, kvbp::ERROR_FIRMWARE_UPGRADE_INVALID_DATA},
        {"peripheral image", 0x00040000, 1, -1, 0, kvbp::ERROR_FIRMWARE_UPGRADE_MISMATCH},
        {"main-boot-loader image in the other one", 0x00020000, 0, -1, 0, kvbp::ERROR_FIRMWARE_UPGRADE_MISMATCH},
        {"main-boot-loader image in the main one", 0x00020000, 1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new core, so no image installed by an earlier case carries over.
        Make();
        Connect();
        EnterBootLoader(c.bootLoader);
        std::vector<uint8_t> image = BuildSimFirmwareImage(c.type, "9.1.0", 1000);
        if (c.damage >= 0) {
            // XOR with 0x40 flips one bit. Offset 0 hits the magic, 700 the payload and 999 the
            // trailer of a 1000-byte build, as the case names say.
            image[static_cast<size_t>(c.damage)] ^= 0x40;
        }
        // The cut is made after the damage, so the two can be combined.
        image.resize(image.size() - c.cut);
        EXPECT_EQ(Flash(image), c.expected);
        EXPECT_EQ(core->Firmware().ApplicationValid(), c.expected == 0) << "a rejected image never runs";
        // EXIT is allowed only after an END that accepted the image; after a rejected one it is a
        // sequence fault.
        EXPECT_EQ(Status(Call(kvbp::EXIT_BOOTLOADER_MODE), kvbp::EXIT_BOOTLOADER_MODE),
                  c.expected == 0 ? 0 : kvbp::ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT);
    }
}

TEST_F(SimBootLoaderTest, ARetriedChunkIsWrittenOnceAndTheNewImageRunsAfterExit)
{
    Connect();
    EnterBootLoader(1);
    const std::vector<uint8_t> image = BuildSimFirmwareImage(0x00010000, "5.0.1", 1300);
    ASSERT_EQ(Status(Call(kvbp::BEGIN_FIRMWARE_REFLASH), kvbp::BEGIN_FIRMWARE_REFLASH), 0);
    for (size_t at = 0; at < image.size(); at += kvfw::kDeviceChunkSize) {
        size_t n = std::min<size_t>(kvfw::kDeviceChunkSize, image.size() - at);
        Bytes chunk(image.begin() + at, image.begin() + at + n);
        // The number is read before Download moves the counter, so the resend below reuses it as a
        // true retry.
        uint16_t sequence = seq;
        ASSERT_EQ(Download(chunk), 0);
        // The answer was lost on the way: the host sends the same packet again.
        ASSERT_EQ(Status(Call(kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX, chunk, sequence), kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX),
                  0);
    }
    ASSERT_EQ(Status(Call(kvbp::END_FIRMWARE_REFLASH), kvbp::END_FIRMWARE_REFLASH), 0);
    // The installed image equals the source exactly, so no retried chunk was written twice. The
    // three retries answered are one per chunk.
    EXPECT_EQ(core->Firmware().InstalledImage(), image);
    EXPECT_EQ(core->Stats().retriesAnswered, 3u);

    // EXIT answers and then restarts the device into the new application, so the mode is 0x00
    // after the wait.
    ASSERT_TRUE(Call(kvbp::EXIT_BOOTLOADER_MODE));
    now += kRestartMs;
    Connect();
    EXPECT_EQ(Call(kvbp::GET_BOOTLOADER_MODE)->data[0], 0x00);
    EXPECT_EQ(ReportedVersion(), "5.0.1");
}

TEST_F(SimBootLoaderTest, AnInterruptedFlashLeavesTheBootLoaderRunningAndANewOneCompletes)
{
    Connect();
    EnterBootLoader(1);
    const std::vector<uint8_t> image = BuildSimFirmwareImage(0x00010000, "5.0.2", 2000);
    ASSERT_EQ(Status(Call(kvbp::BEGIN_FIRMWARE_REFLASH), kvbp::BEGIN_FIRMWARE_REFLASH), 0);
    ASSERT_EQ(Download(Bytes(image.begin(), image.begin() + 512)), 0);
    // The power goes after the next packet, before its answer.
    core->Firmware().ArmResetAfter(1);
    EXPECT_FALSE(Call(kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX, Bytes(image.begin() + 512, image.begin() + 1024)));
    // Two restarts: one from ENTER and one from the power loss.
    EXPECT_EQ(restarts, 2);
    now += kRestartMs;
    Connect();
    EXPECT_EQ(Call(kvbp::GET_BOOTLOADER_MODE)->data[0], 0x01) << "the erased application cannot run";
    // A new reflash from BEGIN, with the whole image, succeeds after the interruption.
    EXPECT_EQ(Flash(image), 0);
    ASSERT_TRUE(Call(kvbp::EXIT_BOOTLOADER_MODE));
    now += kRestartMs;
    Connect();
    EXPECT_EQ(ReportedVersion(), "5.0.2");
}

TEST_F(SimBootLoaderTest, FaultsMakeTheOtherBootLoaderStartOrTheDeviceNeverReturn)
{
    SimDeviceConfig config;
    std::string error;
    // With this fault, a request for the main boot loader starts the 0x81 one instead.
    ASSERT_TRUE(ParseSimFaultSpec("bootloader-0x81=always", config.faults, error)) << error;
    Make(config);
    Connect();
    EnterBootLoader(kvfw::kRequestMainBootLoader);
    EXPECT_EQ(Call(kvbp::GET_BOOTLOADER_MODE)->data[0], 0x81);

    // With no-return the device's up time becomes kNeverMs, so even an hour later a SYNCHRONIZE
    // gets nothing.
    ASSERT_TRUE(ParseSimFaultSpec("no-return=always,reset-after=7", config.faults, error)) << error;
    EXPECT_EQ(config.faults.resetAfterPackets, 7u);
    Make(config);
    Connect();
    ASSERT_TRUE(Call(kvbp::ENTER_BOOTLOADER_MODE, {1}));
    EXPECT_EQ(core->Firmware().UpAtMs(), SimFirmwareStore::kNeverMs);
    now += 3600 * 1000;
    core->Feed(HostPacket(0, SYNCHRONIZE, U32(4)), now);
    EXPECT_TRUE(Collect(now).empty());
}

TEST_F(SimBootLoaderTest, TheBootChoiceAndTheInstalledVersionPersist)
{
    ScratchDir dir("sim-bootloader-state");
    const std::string path = (dir / "state").string();
    // A run of the simulator: a device on the state file, as kvsim --state makes it.
    auto run = [&]() {
        auto state = std::make_shared<SimStateStore>();
        std::string error;
        EXPECT_TRUE(state->Load(path, error)) << error;
        SimDeviceConfig config;
        config.state = state;
        Make(config);
        Connect();
        return state;
    };
    {
        auto state = run();
        EnterBootLoader(1);
        ASSERT_EQ(Flash(BuildSimFirmwareImage(0x00010000, "6.0.0", 600)), 0);
        std::string error;
        // The save happens inside the first run. The second run builds a new store from the file,
        // so everything it shows came through the file.
        ASSERT_TRUE(state->Save(error)) << error;
    }
    run();
    // The device starts up in its boot loader without any ENTER in this run.
    EXPECT_EQ(Call(kvbp::GET_BOOTLOADER_MODE)->data[0], 0x01) << "it was left in its boot loader";
    ASSERT_TRUE(Call(kvbp::EXIT_BOOTLOADER_MODE));
    now += kRestartMs;
    Connect();
    EXPECT_EQ(ReportedVersion(), "6.0.0");
}

TEST(SimFirmwareImage, TheEhxFileCarriesTheImageBehindItsHeader)
{
    const std::vector<uint8_t> image = BuildSimFirmwareImage(0x00020001, "7.2", 100);
    SimFirmwareImageInfo info;
    ASSERT_EQ(CheckSimFirmwareImage(image, &info), SimImageCheck::kOk);
    EXPECT_EQ(info.firmwareType, 0x00020001u);
    EXPECT_EQ(info.version, "7.2");
    const std::vector<uint8_t> file = BuildEhxFile("KV-VX1", 0x00020001, "7.2", image);
    ASSERT_EQ(file.size(), kvfw::kHeaderSize + image.size());
    // The file holds the EHX header followed by the image unchanged; the header starts with "EHXF"
    // and a 0x01 byte.
    EXPECT_EQ(std::string(file.begin(), file.begin() + 5), std::string("EHXF\x01"));
    EXPECT_EQ(Text(file, kvfw::kOffsetModelNumber, 32), "KV-VX1");
    EXPECT_EQ(file[kvfw::kOffsetFirmwareType], 0x01);
    // The type is stored little-endian: 0x00020001 is written as 01 00 02 00.
    EXPECT_EQ(file[kvfw::kOffsetFirmwareType + 2], 0x02) << "little-endian";
    EXPECT_EQ(Text(file, kvfw::kOffsetVersionNumber, 32), "7.2");
    EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin() + kvfw::kHeaderSize));
    // This is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(SimCrc32(std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
}

#ifdef KVSIM_PATH
// Runs kvsim with `args` and gives its exit status (-1 when it did not end normally).
int RunKvsim(std::vector<std::string> args)
{
    // argv[0] is the program path. The pointers point into `args`, which is held by value, so they
    // stay valid until the call returns.
    args.insert(args.begin(), KVSIM_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout and stderr go to /dev/null, so kvsim's messages do not mix into the test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, KVSIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number rather than setting errno. Any failure to start counts
    // as -1.
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit by signal also gives -1, so only a normal exit yields a status to compare.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KvsimMakeEhx, WritesAFileTheBootLoaderAccepts)
{
    ScratchDir dir("kvsim-make-ehx");
    const std::string path = (dir / "made.ehx").string();
    ASSERT_EQ(RunKvsim({"--make-ehx", path, "--ehx-type", "0x00020001", "--ehx-version", "7.7.7", "--ehx-size",
                        "1000", "--model", "ostrel"}),
              0);
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), kvfw::kHeaderSize + 1000);
    EXPECT_EQ(Text(file, kvfw::kOffsetModelNumber, 32), FindSimModel("ostrel")->modelNumber);
    EXPECT_EQ(Text(file, kvfw::kOffsetVersionNumber, 32), "7.7.7");
    SimFirmwareImageInfo info;
    // The image behind the header must pass the same check that the boot loader applies.
    ASSERT_EQ(CheckSimFirmwareImage(std::span<const uint8_t>(file).subspan(kvfw::kHeaderSize), &info),
              SimImageCheck::kOk);
    EXPECT_EQ(info.firmwareType, 0x00020001u);
    EXPECT_EQ(info.version, "7.7.7");

    // Bad options end kvsim with status 2.
    EXPECT_EQ(RunKvsim({"--make-ehx", path, "--ehx-size", "10"}), 2) << "smaller than an image can be";
    EXPECT_EQ(RunKvsim({"--make-ehx", path, "--ehx-type", "-1"}), 2);
    // The version is one character longer than the 32 bytes read at the version offset above.
    EXPECT_EQ(RunKvsim({"--make-ehx", path, "--ehx-version", std::string(33, 'v')}), 2);
}
#endif

}  // namespace
