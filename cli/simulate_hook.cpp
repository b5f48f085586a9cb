// --simulate[=MODEL]: plugs a simulated device into the process's simulated
// USB bus before the command runs, so the command's ordinary device search
// finds it; it is unplugged when the command has finished.
#include "app/operations/simulated_device.h"
#include "cli/cli.h"

namespace {

int AttachSimulatedDeviceHook(CliContext& ctx) {
    if (!ctx.options.simulate) return kExitOk;
    std::string error;
    std::shared_ptr<SimulatedDevice> device =
        AttachSimulatedDevice(ctx.options.simulateModel, SimulatedUsbTransport::Bulk, &error);
    if (!device) return ctx.UsageError(error);
    ctx.AtExit([device](CliContext&, int&) mutable { device.reset(); });
    return kExitOk;
}

// Before the hooks that install the session factory, so nothing can search
// for a device before it is plugged in.
const CliHookRegistration kSimulateHook{{"simulate", -10, AttachSimulatedDeviceHook}};

}  // namespace
