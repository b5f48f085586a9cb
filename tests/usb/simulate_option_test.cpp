// kvhw --simulate[=MODEL]: a simulated device is on the process's USB bus
// while the command runs, and gone afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "dataports/winusb_port.h"
#include "platform/usb/simbus/sim_usb_bus.h"
#include "tests/support/run_kvhw.h"

namespace {

// What a command sees of the bus.
size_t g_DevicesSeen = 0;
size_t g_IdentifiersSeen = 0;
// Records how many devices the default simulated bus holds, and how many bulk identifiers
// detection finds, while the command runs. args.Finish turns stray arguments into a usage exit.
int RunProbeBus(CliContext& ctx, CliArgs& args) {
    if (!args.Finish(ctx)) return kExitUsage;
    g_DevicesSeen = kvusb::SimUsbBus::Default().DeviceCount();
    PStringArray ids;
    DetectWinUsbDataPorts(-1, -1, kKorvaneWinUsbInterfaceGuid, true, ids);
    g_IdentifiersSeen = ids.Count();
    return kExitOk;
}
// Registers the probe as a kvhw command so RunKvhw can reach it.
const CliCommandRegistration kProbe{{"test-probe-usb-bus", "", "test only", RunProbeBus}};

TEST(SimulateOption, PlugsADeviceInForTheCommandOnly) {
    kvusb::ScopedUsbBackends only({&kvusb::SimUsbBus::Default().Backend()});
    ASSERT_EQ(RunKvhw({"--simulate", "test-probe-usb-bus"}).status, kExitOk);
    EXPECT_EQ(g_DevicesSeen, 1u);
    EXPECT_EQ(g_IdentifiersSeen, 1u) << "found through its bulk interface like a real device";
    // Once the command returns, the simulated device is gone from the bus.
    EXPECT_EQ(kvusb::SimUsbBus::Default().DeviceCount(), 0u);

    ASSERT_EQ(RunKvhw({"test-probe-usb-bus"}).status, kExitOk);
    EXPECT_EQ(g_DevicesSeen, 0u);

    const KvhwRun unknown = RunKvhw({"--simulate=no-such-model", "test-probe-usb-bus"});
    // An unknown model is a usage error, and the error output names the model.
    EXPECT_EQ(unknown.status, kExitUsage);
    EXPECT_NE(unknown.err.find("unknown simulated device model \"no-such-model\""), std::string::npos) << unknown.err;
}

}  // namespace
