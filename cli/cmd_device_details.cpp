// kvhw device-details: the device's identity as the vendor IOCTL
// QRX_IOCTL_GET_DEVICE_INFO reports it.
#include "app/operations/vendor_commands.h"
#include "cli/cli.h"
#include "cli/command_json.h"
#include "device/vendor_ioctl_fields.h"

namespace {

// This command takes no options or arguments, so anything left makes Finish fail with a usage
// error.
int RunDeviceDetails(CliContext& ctx, CliArgs& args) {
    if (!args.Finish(ctx)) return kExitUsage;
    DeviceDetailsResult r;
    const bool ok = ReadDeviceDetails(ctx.Sessions(), PString(ctx.options.device), ctx.Output(), &r);
    JsonObject json;
    // The identity fields are fixed-size character arrays, so each goes to VendorFieldText with
    // its array size instead of being read as a terminated string.
    if (r.read) {
        const QRX_DEVICE_INFO& i = r.info;
        json.Number("signature", i.Signature)
            .Number("api_revision", i.ApiRevision)
            .String("manufacturer", VendorFieldText(i.ManufacturerName, sizeof i.ManufacturerName))
            .String("product", VendorFieldText(i.ProductName, sizeof i.ProductName))
            .String("model", VendorFieldText(i.ModelNumber, sizeof i.ModelNumber))
            .String("serial", VendorFieldText(i.SerialNumber, sizeof i.SerialNumber))
            .String("hardware_id", VendorFieldText(i.HardwareId, sizeof i.HardwareId))
            .Number("device_type", i.DeviceType);
    }
    // When nothing was read the JSON object stays empty and only ok and failure are passed on.
    return FinishDeviceCommand(ctx, ok, r.failure, json);
}

const CliCommandRegistration kDeviceDetails{
    {"device-details", "", "Prints the device's identity (QRX_IOCTL_GET_DEVICE_INFO)", RunDeviceDetails}};
const CliCommandHelpRegistration kDeviceDetailsHelp{
    "device-details",
    "Opens the device, reads its signature, API revision, manufacturer, product,\n"
    "model, serial number, hardware id and device type, and closes it.\n"
    "With --json: signature, api_revision, manufacturer, product, model, serial,\n"
    "hardware_id, device_type.\n"};

}  // namespace
