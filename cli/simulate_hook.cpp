// --simulate[=MODEL]: plugs a simulated device into the process's simulated
// USB bus before the command runs, so the command's ordinary device search
// finds it; it is unplugged when the command has finished.  A serial model
// (kv301, kv302, kv302-bt), and a KV301 beside the default device, is served
// on a pty that joins the serial port listing.
#include "app/operations/simulated_device.h"
#include "cli/cli.h"

namespace {

int AttachSimulatedDeviceHook(CliContext& ctx) {
    if (!ctx.options.simulate) return kExitOk;
    std::string error;
    auto devices = std::make_shared<SimulatedDevices>();
    if (!AttachSimulatedDevices(ctx.options.simulateModel, SimulatedUsbTransport::Bulk, devices.get(), &error)) {
        if (!ctx.options.simulateModel.empty() && !IsSimulatedSerialModel(ctx.options.simulateModel) && !devices->usb)
            return ctx.UsageError(error);
        ctx.Error(error);
        return kExitFailed;
    }
    if (devices->serial)
        ctx.SerialPorts() = SerialPortsWith(ctx.SerialPorts(), PStringArray{PString(devices->serial->Path())});
    ctx.AtExit([devices](CliContext&, int&) mutable { devices.reset(); });
    return kExitOk;
}

// Before the hooks that install the session factory, so nothing can search
// for a device before it is plugged in.
const CliHookRegistration kSimulateHook{{"simulate", -10, AttachSimulatedDeviceHook}};

}  // namespace
