// The peripheral operations against the simulator: the five boot-loader
// operations through a device on loopback TCP and through a KV302 adapter on
// a pty, with the module damaging about one frame in twenty; the port
// voltages and the Bluetooth task through the device on the simulated USB
// bus, in process and through kvhw.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "app/operations/bluetooth_task.h"
#include "app/operations/port_voltages.h"
#include "app/operations/simulated_device.h"
#include "dataports/serial_port.h"
#include "device/qrxj2534.h"
#include "platform/usb/simbus/sim_usb_bus.h"
#include "sim/peripherals/sim_serial_adapter.h"
#include "sim/sim_server.h"
#include "sim/transport_usb.h"
#include "tests/device/scripted_port.h"
#include "tests/support/json_value.h"
#include "tests/support/kvsim_process.h"
#include "tests/support/run_kvhw.h"
#include "tests/support/scratch_dir.h"
#include "wire/peripheral_constants.h"

namespace {

// About one frame in twenty damaged, from a fixed seed.
constexpr const char* kDamagingModule = "seed=15,kvtp8-corrupt=5%";
constexpr size_t kChunk = 250;

kvsim::SimDeviceConfig DamagingConfig(std::shared_ptr<kvsim::SimStateStore> state) {
    kvsim::SimDeviceConfig config;
    std::string error;
    EXPECT_TRUE(kvsim::ParseSimFaultSpec(kDamagingModule, config.faults, error)) << error;
    config.state = std::move(state);
    return config;
}

Bytes Image(size_t size) {
    Bytes image(size);
    // The i >> 8 term shifts each 256-byte block by one, so the pattern is not the same in every
    // block: byte 0 is 0 and byte 256 is (7936 + 1) mod 256 = 1. Byte 9 is 279 mod 256 = 23.
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    return image;
}

// The reflash's order of operations; every one must end answered (the seed
// is fixed, and each has retries enough for a damaged frame or two).
void Reflash(QRXJ2534Class& session, const Bytes& image) {
    // EnterBootLoaderMode comes first and ExitBootLoaderMode last; the image goes in between,
    // framed by Begin and End, with ASSERT stopping the reflash at the first step left unanswered.
    ASSERT_TRUE(session.PeripheralKvtp8_EnterBootLoaderMode(0));
    ASSERT_TRUE(session.PeripheralKvtp8_BeginFirmwareReflash());
    // The image goes in pieces of at most kChunk bytes, and the last piece takes what is left:
    // 3017 bytes gives twelve pieces of 250 and one of 17.
    for (size_t at = 0; at < image.size(); at += kChunk) {
        const uint32_t n = static_cast<uint32_t>(std::min(kChunk, image.size() - at));
        // The offset in the message tells which piece was left unanswered when the run fails part
        // way.
        ASSERT_TRUE(session.PeripheralKvtp8_DownloadFirmwareFlashHex(image.data() + at, n)) << "chunk at " << at;
    }
    ASSERT_TRUE(session.PeripheralKvtp8_EndFirmwareReflash());
    ASSERT_TRUE(session.PeripheralKvtp8_ExitBootLoaderMode());
}

Bytes StoredImage(const kvsim::SimStateStore& state) {
    // An image that was never stored reads as empty Bytes, so the comparison with the sent image
    // fails instead of the lookup throwing.
    const std::string stored = state.Get(kvsim::SimKvtp8Module::kStateKey).value_or("");
    return Bytes(stored.begin(), stored.end());
}

TEST(PeripheralsEndToEnd, ReflashThroughTheDeviceOnTcp) {
    auto state = std::make_shared<kvsim::SimStateStore>();
    kvsim::SimServerOptions options;
    // The server's device shares state with the test, which reads the stored image back from it
    // after the reflash.
    options.device = DamagingConfig(state);
    options.endpoints = {kvsim::SimEndpoint::Tcp("127.0.15.1", kvbp::kJ2534NetworkPort)};
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    ASSERT_TRUE(server) << error;

    TestSession session;
    uint32_t deviceID = 0;
    // The client connects to the same loopback address the server listens on, and the session log
    // is printed if the open fails.
    ASSERT_EQ(session.PassThruOpen("tcp://127.0.15.1", &deviceID, 0, 0), j2534::STATUS_NOERROR) << session.log.All();
    // The reflash is addressed to the Bluetooth peripheral through the device, where the pty test
    // below hands the session a direct port instead.
    session.m_PeripheralAddress = kvperiph::kBluetoothPeripheralId;
    // The 17 spare bytes make the last piece a short one.
    const Bytes image = Image(12 * kChunk + 17);
    Reflash(session, image);
    EXPECT_EQ(StoredImage(*state), image);
    // At least one logged success of PeripheralKvtp8_SendCommand shows that the operations went
    // out through it.
    EXPECT_GT(session.log.Count(" * PeripheralKvtp8_SendCommand() Successful!"), 0);
    EXPECT_EQ(session.PassThruClose(deviceID), j2534::STATUS_NOERROR);
}

TEST(PeripheralsEndToEnd, ReflashThroughAnAdapterOnAPty) {
    ScratchDir dir("kvhw-kv302");
    ASSERT_TRUE(dir.Made());
    auto state = std::make_shared<kvsim::SimStateStore>();
    std::string error;
    // The adapter model and the damaging module are served on a pty linked at the scratch path,
    // which the test then opens as a serial port.
    auto served = kvsim::SimAdapterOnPty::Start((dir / "kv302").string(), *kvsim::FindSimAdapterModel("kv302-bt"),
                                                DamagingConfig(state), error);
    ASSERT_TRUE(served) << error;

    PDataPortRs232Native port(0);
    ASSERT_TRUE(port.OpenPort(PString((dir / "kv302").string())));
    TestSession session;
    // The session talks to the adapter through this local port and not through a device; the
    // pointer is cleared again at the end of the test.
    session.m_DirectPeripheralPort = &port;
    ASSERT_TRUE(session.PeripheralKvtp8_SuspendBtTask());
    // WithLock runs the lambda against the adapter and hands back its result, here whether the
    // Bluetooth task is suspended.
    EXPECT_TRUE(served->Adapter().WithLock([](kvsim::SimSerialAdapter& a) { return a.BtTaskSuspended(); }));
    // 1600 bytes: six pieces of 250 and one of 100.
    const Bytes image = Image(6 * kChunk + 100);
    Reflash(session, image);
    EXPECT_EQ(StoredImage(*state), image);
    EXPECT_FALSE(served->Adapter().WithLock([](kvsim::SimSerialAdapter& a) { return a.BtTaskSuspended(); }))
        << "the end of the reflash resumed the task";
    const uint64_t damaged = served->Adapter().WithLock([](kvsim::SimSerialAdapter& a) {
        // The fault counters are indexed by the SimFault value, so this reads how many frames the
        // module damaged during the run.
        return a.Module().Stats().faults[static_cast<size_t>(kvsim::SimFault::kKvtp8Corrupt)];
    });
    // A count above zero shows that the retries were exercised, not only the undamaged path.
    EXPECT_GT(damaged, 0u) << "the run saw damaged frames";
    session.m_DirectPeripheralPort = nullptr;
}

// ---- the simulated USB bus ------------------------------------------------

class OnTheUsbBus : public ::testing::Test {
protected:
    // An empty spec plugs a device with no faults; a spec that does not parse ends the calling
    // test through ASSERT.
    void Plug(const char* faults = "") {
        kvsim::SimDeviceConfig config;
        std::string error;
        ASSERT_TRUE(kvsim::ParseSimFaultSpec(faults, config.faults, error)) << error;
        // The old attachment is destroyed before the new one is made; without the reset,
        // make_unique would build the new one while the old still sat on the bus.
        device.reset();
        // 0x0002 is passed through as it stands.
        device = std::make_unique<kvsim::SimUsbDeviceAttachment>(bus, config, kvsim::SimUsbMode::kBulk, 0x0002);
    }
    SessionFactory Sessions() {
        // Each call of the factory makes a fresh session, so every operation opens its own.
        return [] { return std::make_unique<QRXJ2534Class>(); };
    }

    kvusb::SimUsbBus bus;
    // Members are built in declaration order: the bus exists before the backends are limited to
    // it, and the device is destroyed first, before the limit is lifted and the bus goes.
    kvusb::ScopedUsbBackends only{{&bus.Backend()}};
    std::unique_ptr<kvsim::SimUsbDeviceAttachment> device;
};

TEST_F(OnTheUsbBus, PortVoltagesShowAFailedReadingInItsPlace) {
    struct Case {
        const char* faults;
        const char* line;
    } cases[] = {
        {"", "Port voltage readings: 12.48  5.02  3.30  -4.98  0.00"},
        {"calibration-fault=1:error", "Port voltage readings: 12.48  -1.00  3.30  -4.98  0.00"},
        {"calibration-fault=3:short", "Port voltage readings: 12.48  5.02  3.30  -1.00  0.00"},
        {"calibration-fault=4:echo", "Port voltage readings: 12.48  5.02  3.30  -4.98  -1.00"},
    };
    for (const Case& c : cases) {
        // Each case replugs, so a fault from the previous case does not carry over.
        Plug(c.faults);
        // The clock always gives 0, so each line starts with [00:00:00.000] and the text can be
        // compared exactly.
        MemoryOutputSink output([] { return int64_t{0}; });
        PortVoltageReadings readings;
        EXPECT_TRUE(ReadPortVoltages(Sessions(), output, PString(), &readings)) << c.faults;
        EXPECT_EQ(output.GetText().ToStdString(), std::string("[00:00:00.000] ") + c.line + "\n");
        // A failed reading is an empty optional; *c.faults is the spec's first character, so only
        // the fault-free case expects none.
        EXPECT_EQ(std::count(readings.volts.begin(), readings.volts.end(), std::nullopt), *c.faults ? 1 : 0);
    }
}

TEST_F(OnTheUsbBus, PortVoltagesWithoutADeviceOrVbatt) {
    MemoryOutputSink output([] { return int64_t{0}; });
    PortVoltageReadings readings;
    // Nothing is plugged yet, so the open finds no device.
    EXPECT_FALSE(ReadPortVoltages(Sessions(), output, PString(), &readings));
    // The failure line says why, and the result repeats it.
    const std::string noDevice = "Failed to open device! Status: 8 [ERR_DEVICE_NOT_CONNECTED] ";
    EXPECT_EQ(output.GetText().ToStdString().rfind("[00:00:00.000] " + noDevice, 0), 0u) << output.GetText().ToStdString();
    EXPECT_NE(output.GetText().ToStdString().find("No device was found"), std::string::npos);
    // The timestamp prefix "[00:00:00.000] " is 15 characters, so the rest of the line must equal
    // the failure text plus a newline.
    EXPECT_EQ(readings.failure.ToStdString() + "\n", output.GetText().ToStdString().substr(15));

    Plug();
    device->Device().WithCore([](kvsim::SimDeviceCore& core) {
        // Every PASS_THRU_IOCTL now answers ERR_FAILED, so the device opens but the VBATT read
        // fails.
        core.ForceJ2534Status(kvbp::PASS_THRU_IOCTL, j2534::ERR_FAILED);
        return 0;
    });
    MemoryOutputSink vbatt([] { return int64_t{0}; });
    EXPECT_FALSE(ReadPortVoltages(Sessions(), vbatt));
    EXPECT_EQ(vbatt.GetText().ToStdString(), "[00:00:00.000] Failed to read VBATT!\n");
}

TEST_F(OnTheUsbBus, BluetoothTaskThroughTheDevice) {
    Plug();
    // Suspend and then resume on the same plugged device, each through a fresh session, each
    // checked by the line it reports.
    for (auto [action, line] : {std::pair{BluetoothTaskAction::Suspend, "Bluetooth task suspended."},
                                std::pair{BluetoothTaskAction::Resume, "Bluetooth task resumed."}}) {
        MemoryOutputSink output([] { return int64_t{0}; });
        PString said;
        EXPECT_TRUE(SetBluetoothTask(Sessions(), output, action, PString(), PString(), &said));
        EXPECT_EQ(said.ToStdString(), line);
    }
}

TEST(PeripheralsCli, PortVoltagesAndBluetoothTaskOnTheSimulatedDevice) {
    // For the runs below, USB goes only through the default simulated bus.
    kvusb::ScopedUsbBackends only({&kvusb::SimUsbBus::Default().Backend()});
    KvhwRun run = RunKvhw({"--simulate", "port-voltages"});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_NE(run.out.find("] Port voltage readings: 12.48  5.02  3.30  -4.98  0.00\n"), std::string::npos) << run.out;

    // With --json the result alone goes to stdout, with three decimals, and the log line goes to
    // stderr with two.
    run = RunKvhw({"--simulate=rennic", "--json", "port-voltages"});
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.out, "{\"ok\": true, \"voltages\": [13.710, 4.980, 3.310, -12.050, 0.870]}\n");
    EXPECT_NE(run.err.find("] Port voltage readings: 13.71  4.98  3.31  -12.05  0.87\n"), std::string::npos);

    // Without --simulate no device is found, and the run still writes one JSON object.
    run = RunKvhw({"--json", "port-voltages"});
    EXPECT_EQ(run.status, kExitFailed);
    // The run's one object: the outcome first, the reason in words.
    std::optional<JsonValue> json = JsonReader::Parse(run.out);
    ASSERT_TRUE(json) << run.out;
    EXPECT_FALSE((*json)["ok"].boolean);
    EXPECT_EQ((*json)["voltages"].kind, JsonValue::Kind::Null);
    EXPECT_EQ((*json)["error"].text.rfind("Failed to open device! Status: 8 [ERR_DEVICE_NOT_CONNECTED] ", 0), 0u);

    run = RunKvhw({"--simulate", "bt-task", "suspend"});
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_NE(run.out.find("] Bluetooth task suspended.\n"), std::string::npos) << run.out;
    // The resume runs without --simulate, so it finds no device even though the run before
    // suspended the task.
    run = RunKvhw({"--json", "bt-task", "resume"});
    EXPECT_EQ(run.status, kExitFailed);
    json = JsonReader::Parse(run.out);
    ASSERT_TRUE(json) << run.out;
    EXPECT_FALSE((*json)["ok"].boolean);
    EXPECT_NE((*json)["error"].text.find("No device was found"), std::string::npos) << run.out;
}

TEST(PeripheralsCli, BluetoothTaskUsageAndPorts) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    } cases[] = {
        {{"bt-task"}, kExitUsage, "bt-task needs suspend or resume"},
        {{"bt-task", "pause"}, kExitUsage, "bt-task takes suspend or resume, not 'pause'"},
        {{"bt-task", "resume", "--port"}, kExitUsage, "--port"},
        {{"bt-task", "resume", "--port", "/nonexistent/kv302"}, kExitFailed,
         "] Failed to open port /nonexistent/kv302!\n"},
        {{"port-voltages", "extra"}, kExitUsage, "extra"},
    };
    for (const Case& c : cases) {
        const KvhwRun run = RunKvhw(c.args);
        EXPECT_EQ(run.status, c.status) << c.args.back();
        // Messages may go to either stream, so the text is looked for in both together.
        EXPECT_NE((run.out + run.err).find(c.text), std::string::npos) << run.out << run.err;
    }
    const KvhwRun help = RunKvhw({"bt-task", "--help"});
    EXPECT_EQ(help.status, kExitOk);
    EXPECT_EQ(help.out.rfind("usage: kvhw [global options] bt-task suspend|resume [--port NAME]\n", 0), 0u) << help.out;
    // The help for port-voltages mentions -1.00, the value printed in place of a failed reading.
    EXPECT_NE(RunKvhw({"port-voltages", "--help"}).out.find("-1.00"), std::string::npos);
}

#ifdef KVSIM_PATH
// kvsim serving the adapter on a pty, and kvhw taking the port.
TEST(PeripheralsCli, BluetoothTaskThroughAnAdapterServedByKvsim) {
    ScratchDir dir("kvhw-kvsim-kv302");
    ASSERT_TRUE(dir.Made());
    const std::string link = (dir / "kv302").string();
    // kvsim serves the adapter model on a pty linked at the given path.
    KvsimProcess kvsim(KVSIM_PATH, {"--pty", link, "--model", "kv302-bt"});
    // The first line kvsim prints is shown when it never becomes ready.
    ASSERT_TRUE(kvsim.Ready()) << kvsim.FirstLine();
    EXPECT_NE(kvsim.FirstLine().find("(model kv302-bt)"), std::string::npos) << kvsim.FirstLine();

    KvhwRun run = RunKvhw({"--json", "bt-task", "suspend", "--port", link});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    // In JSON mode stdout holds only the outcome, and the log line goes to stderr.
    EXPECT_EQ(run.out, "{\"ok\": true}\n");
    EXPECT_NE(run.err.find("] Bluetooth task suspended.\n"), std::string::npos) << run.err;
    run = RunKvhw({"bt-task", "resume", "--port", link});
    EXPECT_EQ(run.status, kExitOk);

    // Stop gives kvsim's exit status, which must be zero.
    EXPECT_EQ(kvsim.Stop(), 0);
}
#endif

}  // namespace
