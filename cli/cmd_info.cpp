// kvhw info: the device's firmware version and product information.
#include "app/operations/device_information.h"
#include "cli/cli.h"
#include "cli/json.h"

namespace {

// No arguments are accepted. The JSON line is printed only when the read succeeded; on failure
// nothing goes to stdout and the exit status is kExitFailed.
int RunInfo(CliContext& ctx, CliArgs& args) {
    if (!args.Finish(ctx)) return kExitUsage;
    DeviceInformation info;
    bool ok = ReadDeviceInformation(ctx.Sessions(), PString(ctx.options.device), ctx.Output(), &info);
    if (ok && ctx.options.json) {
        // Every text field is escaped and quoted through JsonString, while device_type is written
        // as a bare unsigned number.
        std::fprintf(ctx.Out(),
                     "{\"firmware_version\": %s, \"manufacturer\": %s, \"product\": %s, \"model\": %s, \"serial\": %s, "
                     "\"hardware_id\": %s, \"device_type\": %u}\n",
                     JsonString(std::string_view(info.firmwareVersion)).c_str(), JsonString(std::string_view(info.manufacturer)).c_str(),
                     JsonString(std::string_view(info.product)).c_str(), JsonString(std::string_view(info.model)).c_str(), JsonString(std::string_view(info.serial)).c_str(),
                     JsonString(std::string_view(info.hardwareId)).c_str(), info.deviceType);
    }
    return ok ? kExitOk : kExitFailed;
}

// Registers "info" with no arguments and no extra help text.
const CliCommandRegistration kInfo{
    {"info", "", "Opens the device and prints its firmware version and product information", RunInfo}};

}  // namespace
