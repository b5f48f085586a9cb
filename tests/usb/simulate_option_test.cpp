// kvhw --simulate[=MODEL]: a simulated device is on the process's USB bus
// while the command runs, and gone afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "dataports/winusb_port.h"
#include "platform/usb/simbus/sim_usb_bus.h"

namespace {

// What a command sees of the bus.
size_t g_DevicesSeen = 0;
size_t g_IdentifiersSeen = 0;
int RunProbeBus(CliContext& ctx, CliArgs& args) {
    if (!args.Finish(ctx)) return kExitUsage;
    g_DevicesSeen = kvusb::SimUsbBus::Default().DeviceCount();
    PStringArray ids;
    DetectWinUsbDataPorts(-1, -1, kKorvaneWinUsbInterfaceGuid, true, ids);
    g_IdentifiersSeen = ids.Count();
    return kExitOk;
}
const CliCommandRegistration kProbe{{"test-probe-usb-bus", "", "test only", RunProbeBus}};

int RunKvhw(std::vector<const char*> args, std::string* err = nullptr) {
    args.insert(args.begin(), "kvhw");
    std::FILE* out = std::tmpfile();
    std::FILE* errFile = std::tmpfile();
    std::FILE* in = std::tmpfile();
    const int status = KvhwMain(static_cast<int>(args.size()), args.data(), out, errFile, in);
    if (err) {
        std::rewind(errFile);
        int c;
        while ((c = std::fgetc(errFile)) != EOF) *err += static_cast<char>(c);
    }
    std::fclose(out);
    std::fclose(errFile);
    std::fclose(in);
    return status;
}

TEST(SimulateOption, PlugsADeviceInForTheCommandOnly) {
    kvusb::ScopedUsbBackends only({&kvusb::SimUsbBus::Default().Backend()});
    ASSERT_EQ(RunKvhw({"--simulate", "test-probe-usb-bus"}), kExitOk);
    EXPECT_EQ(g_DevicesSeen, 1u);
    EXPECT_EQ(g_IdentifiersSeen, 1u) << "found through its bulk interface like a real device";
    EXPECT_EQ(kvusb::SimUsbBus::Default().DeviceCount(), 0u);

    ASSERT_EQ(RunKvhw({"test-probe-usb-bus"}), kExitOk);
    EXPECT_EQ(g_DevicesSeen, 0u);

    std::string err;
    EXPECT_EQ(RunKvhw({"--simulate=no-such-model", "test-probe-usb-bus"}, &err), kExitUsage);
    EXPECT_NE(err.find("unknown simulated device model \"no-such-model\""), std::string::npos) << err;
}

}  // namespace
