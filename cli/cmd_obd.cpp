// kvhw obd: the vehicle's OBD-II identification (VIN, calibration IDs, CVNs).
#include <string>

#include "app/operations/obd_dump.h"
#include "cli/cli.h"
#include "cli/json.h"

namespace {

std::string JsonList(const std::vector<PString>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + JsonString(items[i]);
    return out + "]";
}

// {"vin": "the device closed the connection", ...} for the items a module
// did not deliver because their read failed.
std::string JsonItemErrors(const ObdModuleData& module) {
    std::string out = "{";
    for (size_t i = 0; i < module.errors.size(); ++i)
        out += (i ? ", " : "") + JsonString(std::string_view(ObdItemKey(module.errors[i].first))) + ": " +
               JsonString(module.errors[i].second);
    return out + "}";
}

int RunObd(CliContext& ctx, CliArgs& args) {
    if (!args.Finish(ctx)) return kExitUsage;
    ObdDumpResult result;
    const bool complete = DumpObdInfo(ctx.Sessions(), ctx.Output(), PString(ctx.options.device), &result);
    if (!complete && !result.errors.empty()) ctx.SetFailure(WideToUtf8(result.errors.front().view()).str());
    if (ctx.options.json) {
        std::string json = std::string("{\"complete\": ") + (complete ? "true" : "false") + ", \"modules\": [";
        for (size_t i = 0; i < result.modules.size(); ++i) {
            const ObdModuleData& m = result.modules[i];
            json += (i ? ", " : "") + std::string("{\"module\": ") +
                    JsonString(PString::Printf("%X", m.module)) + ", \"vin\": " + JsonList(m.vins) +
                    ", \"cal_ids\": " + JsonList(m.calIds) + ", \"cvns\": " + JsonList(m.cvns) +
                    ", \"errors\": " + JsonItemErrors(m) + "}";
        }
        json += "], \"errors\": " + JsonList(result.errors) + "}\n";
        std::fputs(json.c_str(), ctx.Out());
    }
    // Success means every item asked for was read; a lost device or an item
    // nobody answered is a failure, whatever was printed before it.
    return complete ? kExitOk : kExitFailed;
}

const CliCommandRegistration kObd{
    {"obd", "", "Reads the vehicle's OBD-II identification (VIN, calibration IDs, CVNs)", RunObd}};

}  // namespace
