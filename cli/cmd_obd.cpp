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

int RunObd(CliContext& ctx, CliArgs& args) {
    if (!args.Finish(ctx)) return kExitUsage;
    ObdDumpResult result;
    DumpObdInfo(ctx.Sessions(), ctx.Output(), PString(ctx.options.device), &result);
    if (ctx.options.json) {
        std::string json = "{\"modules\": [";
        for (size_t i = 0; i < result.modules.size(); ++i) {
            const ObdModuleData& m = result.modules[i];
            json += (i ? ", " : "") + std::string("{\"module\": ") +
                    JsonString(PString::Printf("%X", m.module)) + ", \"vin\": " + JsonList(m.vins) +
                    ", \"cal_ids\": " + JsonList(m.calIds) + ", \"cvns\": " + JsonList(m.cvns) + "}";
        }
        json += "]}\n";
        std::fputs(json.c_str(), ctx.Out());
    }
    // Success means the vehicle answered at least once.
    return result.modules.empty() ? kExitFailed : kExitOk;
}

const CliCommandRegistration kObd{
    {"obd", "", "Reads the vehicle's OBD-II identification (VIN, calibration IDs, CVNs)", RunObd}};

}  // namespace
