// kvhw bus-stats: a channel listens on the vehicle bus for a while, then the
// device's statistics for it are printed.
#include <string>

#include "app/operations/vendor_commands.h"
#include "cli/cli.h"
#include "cli/cli_numbers.h"
#include "cli/command_json.h"
#include "cli/progress.h"

namespace {

constexpr uint32_t kDefaultWaitMs = 1000;
// One hour in milliseconds, 3,600,000, which fits in uint32_t.
constexpr uint32_t kMaxWaitMs = 3600 * 1000;

int RunBusStats(CliContext& ctx, CliArgs& args) {
    std::string seconds;
    const bool hasSeconds = args.TakeOption("--seconds", &seconds);
    std::string name;
    if (!args.TakePositional(&name)) return ctx.UsageError("bus-stats needs a protocol: can, vpw or pwm");
    if (!args.Finish(ctx)) return kExitUsage;
    BusProtocol protocol;
    if (name == "can")
        protocol = BusProtocol::Can;
    else if (name == "vpw")
        protocol = BusProtocol::Vpw;
    else if (name == "pwm")
        protocol = BusProtocol::Pwm;
    else
        return ctx.UsageError("unknown protocol '" + name + "' (can, vpw or pwm)");
    uint32_t waitMs = kDefaultWaitMs;
    // "--seconds 0.5" gives 500 ms; "--seconds 0" is allowed; "--seconds 4000" exceeds the cap and
    // is a usage error.
    if (hasSeconds && !ParseCliSeconds(seconds, kMaxWaitMs, &waitMs))
        return ctx.UsageError("--seconds takes a number of seconds from 0 to 3600");

    // The bar goes to a terminal only, and never with --json.
    TerminalProgressBar bar(ctx.Err());
    BusStatisticsResult r;
    const bool ok = ReadBusStatistics(ctx.Sessions(), PString(ctx.options.device), ctx.Output(), protocol, waitMs,
                                      ctx.options.json ? nullptr : &TerminalProgressBar::Callback, &bar, &r);
    bar.Finish();
    JsonObject json;
    json.String("protocol", name);
    // Counters appear only when the statistics were read, so a failed run still carries
    // "protocol"; struct_revision is left out for CAN.
    if (r.read) {
        if (protocol != BusProtocol::Can) json.Number("struct_revision", r.structRevision);
        JsonObject counters;
        for (const auto& [counter, value] : r.counters) counters.Number(counter, value);
        json.Object("counters", counters);
    }
    // The success flag, the failure text and the JSON built so far are handed over together, even
    // when the JSON holds only the protocol.
    return FinishDeviceCommand(ctx, ok, r.failure, json);
}

const CliCommandRegistration kBusStats{
    {"bus-stats", "can|vpw|pwm [--seconds S]", "Listens on a vehicle bus and prints the device's statistics",
     RunBusStats}};
const CliCommandHelpRegistration kBusStatsHelp{
    "bus-stats",
    "Connects a channel (can: CAN with 11- and 29-bit ids at 500000 bit/s; vpw:\n"
    "J1850 VPW at 10400; pwm: J1850 PWM at 41600), waits, reads the channel's\n"
    "statistics and disconnects.\n"
    "  --seconds S   how long the channel listens first (default 1)\n"
    "With --json: protocol, struct_revision (vpw, pwm), counters by field name.\n"};

}  // namespace
