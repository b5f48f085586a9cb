// kvhw port-voltages: the calibrated voltages of the device's five ports.
#include <string>

#include "app/operations/port_voltages.h"
#include "cli/cli.h"
#include "cli/json.h"

namespace {

// Builds a JSON array with one element per reading, in index order. A present value becomes a
// number with three decimals and an absent one becomes null, so readings {1.5, none, 12.0} give
// "[1.500, null, 12.000]".
std::string JsonVolts(const PortVoltageReadings& readings) {
    std::string json = "[";
    for (size_t i = 0; i < readings.volts.size(); ++i) {
        if (i) json += ", ";
        if (const std::optional<float>& v = readings.volts[i]) {
            char number[32];
            std::snprintf(number, sizeof number, "%.3f", static_cast<double>(*v));
            json += number;
        } else {
            json += "null";
        }
    }
    return json + "]";
}

int RunPortVoltages(CliContext& ctx, CliArgs& args) {
    if (!args.Finish(ctx)) return kExitUsage;
    PortVoltageReadings readings;
    // Whether the read succeeded decides three things: whether a failure is recorded, whether
    // "voltages" holds the array or null, and the exit status.
    const bool read = ReadPortVoltages(ctx.Sessions(), ctx.Output(), PString(ctx.options.device), &readings);
    // The failure text is converted to UTF-8 and recorded before any JSON is printed.
    if (!read) ctx.SetFailure(WideToUtf8(readings.failure.view()).str());
    // The run puts "ok" (and "error") in front of the readings.
    if (ctx.options.json)
        std::fprintf(ctx.Out(), "{\"voltages\": %s}\n", read ? JsonVolts(readings).c_str() : "null");
    return read ? kExitOk : kExitFailed;
}

const CliCommandRegistration kPortVoltages{
    {"port-voltages", "", "Reads the voltages on the device's five ports", RunPortVoltages}};
const CliCommandHelpRegistration kPortVoltagesHelp{
    "port-voltages",
    "Opens the device (--device, else the first one found), reads VBATT, then\n"
    "the calibrated reading of each port (channel 0, signals 0 to 4) and prints\n"
    "them in volts; a reading that fails shows as -1.00 (null with --json).\n"
    "Exit status 0 when the readings line was printed.\n"};

}  // namespace
