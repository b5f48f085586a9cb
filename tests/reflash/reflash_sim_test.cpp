// The reflash against the simulated boot loaders: on the simulated USB bus
// (HID and bulk), over TCP to a named device, interrupted at every packet,
// through a corrupting line; and Read Firmware Version with and without the
// boot loader's version.
#include <cstdlib>

#include "app/operations/firmware.h"
#include "reflash_test_support.h"
#include "sim/peripherals/sim_kvtp8_module.h"
#include "sim/sim_firmware_image.h"
#include "sim/sim_server.h"
#include "sim/sim_state.h"
#include "sim/transport_usb.h"

namespace {

// Short restarts keep the many power cycles of these tests quick.
constexpr uint32_t kFastRestartMs = 50;
// Long enough for a restart on a loaded machine; the waits end as soon as
// the device is back.
constexpr uint32_t kPowerUpWaitMs = 10000;
// Product IDs that the simulated attachments present for the bulk and HID modes.
constexpr uint16_t kBulkProductId = 0x0002;
constexpr uint16_t kHidProductId = 0x0001;

// The only results an interrupted or corrupted flash may end with; any other text fails the test.
const std::string kFlashFailures[] = {
    "Failed to open device.",          "Failed to enter device boot loader.", "Failed to start firmware reflash.",
    "Failed to flash firmware data.",  "Failed to finalize firmware reflash.",
};

// An empty fault spec means no faults. A spec that fails to parse is reported through EXPECT and
// the config is still returned.
kvsim::SimDeviceConfig FastConfig(const char* faults = "") {
    kvsim::SimDeviceConfig config;
    config.model.restartMs = kFastRestartMs;
    std::string error;
    EXPECT_TRUE(kvsim::ParseSimFaultSpec(faults, config.faults, error)) << error;
    return config;
}

struct FlashOutcome {
    bool ok = false;
    std::string result;
};

// A file that fails to open ends here with ok false and a "cannot open" result; the reflash is
// never called.
FlashOutcome FlashFile(QRXJ2534Class& session, const std::string& path) {
    FlashOutcome outcome;
    PFileStdio file;
    if (file.Open(PString(path), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING) != PFILE_OK) {
        outcome.result = "cannot open " + path;
        return outcome;
    }
    PString result;
    outcome.ok = QRXJ2534_PerformFirmwareReflash(&session, &file, &result, nullptr, nullptr);
    outcome.result = result.ToStdString();
    return outcome;
}

// The output lines without their time stamps.
std::vector<std::string> Lines(const MemoryOutputSink& sink) {
    std::vector<std::string> lines;
    const std::string text = sink.GetText().ToStdString();
    size_t at = 0;
    // Splits on '\n'; a last line without a newline is still kept, and a final newline adds no
    // empty line. Everything up to and including the first "] " is dropped; lines without it are
    // kept whole.
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t stamp = line.find("] ");
        lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

class SimReflash : public ReflashTestBase {
protected:
    // The image must pass the simulator's check, whose version is then written into the header
    // with the model KV-VX1 and the given type.
    std::string EhxFile(const std::vector<uint8_t>& image, uint32_t type, const std::string& name = "sim.ehx") {
        kvsim::SimFirmwareImageInfo info;
        EXPECT_EQ(kvsim::CheckSimFirmwareImage(image, &info), kvsim::SimImageCheck::kOk);
        return WriteFile(dir, name, kvsim::BuildEhxFile("KV-VX1", type, info.version, image));
    }

};

struct UsbTransport {
    const char* name;
    kvsim::SimUsbMode mode;
    uint16_t productId;
};

class SimReflashOverUsb : public SimReflash, public ::testing::WithParamInterface<UsbTransport> {};

TEST_P(SimReflashOverUsb, TheNewImageRunsAfterTheReflash) {
    kvsim::SimUsbDeviceAttachment device(bus, FastConfig(), GetParam().mode, GetParam().productId);
    // The installed image must equal this image byte for byte after the flash.
    const std::vector<uint8_t> image = kvsim::BuildSimFirmwareImage(0x00020001, "5.1.0", 3000);
    TestSession session;
    const FlashOutcome outcome = FlashFile(session, EhxFile(image, 0x00020001));
    ASSERT_TRUE(outcome.ok) << outcome.result << "\n" << session.log.All();
    EXPECT_EQ(device.Firmware().InstalledImage(), image);
    // It restarted into its boot loader and out again: talk to it once back.
    ASSERT_TRUE(device.WaitUntilRunning(kPowerUpWaitMs));

    MemoryOutputSink output;
    FirmwareVersionResult version;
    // With no arguments, ReadFirmwareVersion finds the device on the simulated bus by itself.
    EXPECT_TRUE(ReadFirmwareVersion({}, PString(), output, false, &version));
    EXPECT_EQ(Lines(output), std::vector<std::string>{"Firmware version: 5.1.0"});
}

// Each instance is named by its transport's name, bulk or hid.
INSTANTIATE_TEST_SUITE_P(Transports, SimReflashOverUsb,
                         ::testing::Values(UsbTransport{"bulk", kvsim::SimUsbMode::kBulk, kBulkProductId},
                                           UsbTransport{"hid", kvsim::SimUsbMode::kHid, kHidProductId}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimReflash, ANamedTcpDeviceIsFoundAgainAfterEveryRestart) {
    kvsim::SimServerOptions options;
    options.device = FastConfig();
    // A longer restart than the others, so the device is really gone between restarts and must be
    // found again by its name.
    options.device.model.restartMs = 300;
    options.endpoints = {kvsim::SimEndpoint::Tcp("127.0.16.20", kvbp::kJ2534NetworkPort)};
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    ASSERT_TRUE(server) << error;

    TestSession session;
    // The name must survive ResetSession and decide where the connection goes.
    session.SetNamedDevice(u"tcp://127.0.16.20");
    session.ResetSession();
    EXPECT_EQ(session.GetNamedDevice().ToStdString(), "tcp://127.0.16.20") << "the name outlives a reset";
    ASSERT_TRUE(QRXJ2534_OpenConnectionToDevice(&session)) << session.log.All();
    // The data port is the named address with the J2534 network port appended.
    EXPECT_EQ(session.GetDataPortIdentifier().ToStdString(), "tcp://127.0.16.20:1302");

    const std::vector<uint8_t> image = kvsim::BuildSimFirmwareImage(0x00010000, "5.2.0", 1500);
    const FlashOutcome outcome = FlashFile(session, EhxFile(image, 0x00010000));
    ASSERT_TRUE(outcome.ok) << outcome.result << "\n" << session.log.All();
    EXPECT_TRUE(session.log.Has("QRXJ2534_PerformFirmwareReflashWorker() Successfully entered boot loader!"));

    // A session without a name searches only USB. Only the simulated bus is searched, and nothing
    // is attached to it here, so it finds no device.
    TestSession unnamed;
    EXPECT_FALSE(unnamed.FindDataPortWithDiscoverableDevice(false, 0, nullptr)) << "the USB search finds no device";
}

// Peripheral firmware goes to the KVTP8 module behind the device in 64-byte
// chunks, with the module's Bluetooth task suspended around it; the device
// itself is not restarted.
TEST_F(SimReflash, PeripheralFirmwareGoesToTheModuleInSmallChunks) {
    kvsim::SimDeviceConfig config = FastConfig();
    // A shared state store lets the test read what the simulated module stored.
    config.state = std::make_shared<kvsim::SimStateStore>();
    kvsim::SimUsbDeviceAttachment device(bus, config, kvsim::SimUsbMode::kBulk, kBulkProductId);
    // 300 bytes in 64-byte chunks: four of 64 and one of 44.
    const Bytes data = PatternBytes(300, 7);
    TestSession session;
    const FlashOutcome outcome = FlashFile(session, WriteFile(dir, "module.ehx", MakeFirmwareFile(0x00040002, data)));
    ASSERT_TRUE(outcome.ok) << outcome.result << "\n" << session.log.All();
    const std::string stored = config.state->Get(kvsim::SimKvtp8Module::kStateKey).value_or("");
    EXPECT_EQ(Bytes(stored.begin(), stored.end()), data);

    std::vector<std::string> writes;
    // Takes the byte count from each "Writing N bytes" line, up to the next space.
    for (const std::string& line : session.log.lines) {
        const std::string prefix = "QRXJ2534_PerformFirmwareReflashWorker() Writing ";
        if (line.rfind(prefix, 0) == 0)
            writes.push_back(line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size()));
    }
    EXPECT_EQ(writes, (std::vector<std::string>{"64", "64", "64", "64", "44"}));
    // Index of the first log line containing the text, or the line count when none does; the
    // ASSERT below catches that case for resumed.
    const auto firstLineWith = [&](const std::string& text) {
        const auto& lines = session.log.lines;
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; }) -
               lines.begin();
    };
    const auto suspended = firstLineWith("Setting Bluetooth task state to: 0x00000002");
    const auto resumed = firstLineWith("Setting Bluetooth task state to: 0x00000001");
    const auto download = firstLineWith("PeripheralKvtp8_DownloadFirmwareFlashHex()");
    const auto end = static_cast<std::ptrdiff_t>(session.log.lines.size());
    ASSERT_LT(resumed, end) << session.log.All();
    EXPECT_LT(suspended, download) << "suspended before the first chunk";
    EXPECT_LT(download, resumed) << "resumed after the chunks";
    EXPECT_FALSE(session.log.Has("QRXJ2534_PerformFirmwareReflashWorker() Closing and reopening device..."));
    // One power-up only: the one at attachment.
    EXPECT_EQ(device.PowerUps(), 1u) << "the device itself did not restart";
}

// Power goes after every packet of a flash in turn; a second flash always
// completes and installs the image.
TEST_F(SimReflash, InterruptedAtEveryPacketASecondFlashAlwaysCompletes) {
    const std::vector<uint8_t> image = kvsim::BuildSimFirmwareImage(0x00010000, "5.3.0", 1300);
    const std::string path = EhxFile(image, 0x00010000);

    // The packets of an undisturbed flash.
    size_t packets = 0;
    {
        kvsim::SimUsbDeviceAttachment device(bus, FastConfig(), kvsim::SimUsbMode::kBulk, kBulkProductId);
        TestSession session;
        ASSERT_TRUE(FlashFile(session, path).ok);
        for (const std::string& line : session.log.lines)
            if (line.rfind("SendByteProtocolCommand() Command = ", 0) == 0) ++packets;
    }
    // Sets a minimum so that a change sending far fewer packets fails here instead of quietly
    // testing less.
    ASSERT_GE(packets, 12u);

    for (size_t k = 1; k <= packets; ++k) {
        SCOPED_TRACE("reset after packet " + std::to_string(k));
        kvsim::SimUsbDeviceAttachment device(bus, FastConfig(), kvsim::SimUsbMode::kBulk, kBulkProductId);
        // The simulated device loses power after the k-th packet of this flash.
        device.Firmware().ArmResetAfter(static_cast<uint32_t>(k));
        TestSession first;
        const FlashOutcome interrupted = FlashFile(first, path);
        // An interrupted flash may report success only with the image fully installed. Otherwise
        // it must end with one of the known failures.
        if (interrupted.ok) {
            EXPECT_EQ(device.Firmware().InstalledImage(), image) << "success only with the image in place";
        } else {
            EXPECT_NE(std::find(std::begin(kFlashFailures), std::end(kFlashFailures), interrupted.result),
                      std::end(kFlashFailures))
                << interrupted.result;
        }
        // As a user would, flash again once the device is back.  (The last
        // few k may lie beyond the packets this flash happened to send.)
        device.Firmware().ArmResetAfter(0);
        // Disarmed before waiting, so the second flash runs without a power loss.
        ASSERT_TRUE(device.WaitUntilRunning(kPowerUpWaitMs));
        TestSession second;
        const FlashOutcome again = FlashFile(second, path);
        EXPECT_TRUE(again.ok) << again.result << "\n" << second.log.All();
        EXPECT_EQ(device.Firmware().InstalledImage(), image);
        EXPECT_EQ(device.Firmware().ReportedVersion(), "5.3.0") << "the new image runs";
    }
}

// One byte in a hundred packets damaged, in each direction: every flash ends
// with the image verified in place or with a failure, never with success on
// a wrong image.  KVHW_REFLASH_CORRUPTION_SEEDS runs more seeds.
TEST_F(SimReflash, ACorruptingLineNeverEndsInSuccessOnAWrongImage) {
    const char* more = std::getenv("KVHW_REFLASH_CORRUPTION_SEEDS");
    // Unset means 6 seeds. A value that parses to 0 or less still runs one.
    const int seeds = more ? std::max(1, std::atoi(more)) : 6;
    const std::vector<uint8_t> image = kvsim::BuildSimFirmwareImage(0x00010000, "5.4.0", 700);
    const std::string path = EhxFile(image, 0x00010000);
    int succeeded = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Each seed gives a different but repeatable pattern of damaged bytes at 1%.
        const std::string faults = "seed=" + std::to_string(seed) + ",corrupt=1%";
        kvsim::SimUsbDeviceAttachment device(bus, FastConfig(faults.c_str()), kvsim::SimUsbMode::kHid,
                                             kHidProductId);
        TestSession session;
        const FlashOutcome outcome = FlashFile(session, path);
        // Success is checked against the image and its version; any failure must be one of the
        // known ones.
        if (outcome.ok) {
            ++succeeded;
            EXPECT_EQ(device.Firmware().InstalledImage(), image);
            EXPECT_EQ(device.Firmware().ApplicationVersion(), "5.4.0");
        } else {
            EXPECT_NE(std::find(std::begin(kFlashFailures), std::end(kFlashFailures), outcome.result),
                      std::end(kFlashFailures))
                << outcome.result;
        }
    }
    // Printed only for information: the test does not require any flash to succeed.
    std::printf("[ corrupting line ] %d of %d flashes succeeded\n", succeeded, seeds);
}

class ReadFirmwareVersionSim : public SimReflash {
protected:
    // Each test of this fixture starts with a device attached in bulk mode, running its
    // application.
    kvsim::SimUsbDeviceAttachment device{bus, FastConfig(), kvsim::SimUsbMode::kBulk, kBulkProductId};
};

TEST_F(ReadFirmwareVersionSim, WithoutDebuggingOneLine) {
    MemoryOutputSink output;
    FirmwareVersionResult result;
    EXPECT_TRUE(ReadFirmwareVersion({}, PString(), output, false, &result));
    EXPECT_EQ(Lines(output), std::vector<std::string>{"Firmware version: 4.12.7 (sim)"});
    EXPECT_FALSE(result.bootLoaderVersion);
    // Without debugging, the boot loader is never entered, so there is only the first power-up.
    EXPECT_EQ(device.PowerUps(), 1u) << "the device was not restarted";
}

TEST_F(ReadFirmwareVersionSim, WithDebuggingTheBootLoaderIsEnteredReadAndLeft) {
    MemoryOutputSink output;
    FirmwareVersionResult result;
    // The application answers mode 0x00: it is not taken for a boot loader.
    EXPECT_TRUE(ReadFirmwareVersion({}, PString(), output, true, &result));
    EXPECT_EQ(Lines(output), (std::vector<std::string>{"Firmware version: 4.12.7 (sim)",
                                                       "Bootloader version: Boot loader 2.3"}));
    EXPECT_EQ(device.Firmware().RunningMode(), kvfw::kModeApplication) << "the boot loader was left";
    EXPECT_TRUE(device.WaitUntilRunning(kPowerUpWaitMs));
    // Three power-ups: the first, and the restarts into and out of the boot loader.
    EXPECT_EQ(device.PowerUps(), 3u);
}

TEST_F(ReadFirmwareVersionSim, ADeviceAlreadyInItsBootLoaderIsAskedToLeaveIt) {
    // Puts the device into the other boot loader before the call, so both versions read come from
    // that boot loader.
    device.Firmware().SetBootMode(kvfw::kModeOtherBootLoader);
    device.Firmware().Restart(0, 0);
    MemoryOutputSink output;
    EXPECT_TRUE(ReadFirmwareVersion({}, PString(), output, true, nullptr));
    EXPECT_EQ(Lines(output), (std::vector<std::string>{"Firmware version: Boot loader 1.7 (alternate)",
                                                       "Bootloader version: Boot loader 1.7 (alternate)"}));
    // Afterwards the device must be running its application again.
    EXPECT_EQ(device.Firmware().RunningMode(), kvfw::kModeApplication);
}

TEST_F(SimReflash, ReadFirmwareVersionWithoutADevice) {
    MemoryOutputSink output;
    FirmwareVersionResult result;
    EXPECT_FALSE(ReadFirmwareVersion({}, PString(), output, true, &result));
    // With nothing attached, both the version read and the boot-loader start fail, each with its
    // own line.
    EXPECT_EQ(Lines(output), (std::vector<std::string>{"Failed to get firmware version!", "Failed to init bl!"}));
    EXPECT_FALSE(result.firmwareVersion);
}

}  // namespace
