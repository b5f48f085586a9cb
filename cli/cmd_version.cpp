// kvhw version: the product and version line, the same as kvhw --version
// (the output window's first line, without its time stamp).
#include "app/operations/version.h"
#include "cli/cli.h"
#include "cli/json.h"

namespace {

int RunVersion(CliContext& ctx, CliArgs& args) {
    if (!args.Finish(ctx)) return kExitUsage;
    if (ctx.options.json) {
        std::fprintf(ctx.Out(), "{\"product\": %s, \"version\": %s}\n", JsonString(std::string_view(kProductName)).c_str(),
                     JsonString(VersionString()).c_str());
    } else {
        std::fprintf(ctx.Out(), "%s\n", WideToUtf8(VersionLine().view()).c_str());
    }
    return kExitOk;
}

const CliCommandRegistration kVersion{{"version", "", "Prints the product and version line", RunVersion}};

}  // namespace
