// kvhw install-udev-rules [--dest DIR]: lets the logged-in user open the
// maker's USB devices without root.  --dest writes elsewhere (tests,
// packaging into a staging folder).
#include "app/operations/udev_rules.h"
#include "cli/cli.h"

namespace {

int RunInstallUdevRules(CliContext& ctx, CliArgs& args) {
    std::string directory = kUdevRulesDirectory;
    std::string dest;
    if (args.TakeOption("--dest", &dest)) directory = dest;
    if (!args.Finish(ctx)) return kExitUsage;
    if (directory.empty()) return ctx.UsageError("--dest needs a folder");
    return InstallUdevRules(directory, ctx.Output()) ? kExitOk : kExitFailed;
}

const CliCommandRegistration kInstallUdevRules{
    {"install-udev-rules", "[--dest DIR]",
     "Installs the udev rule that gives the logged-in user access to Korvane USB devices", RunInstallUdevRules}};
const CliCommandHelpRegistration kInstallUdevRulesHelp{
    "install-udev-rules",
    "  --dest DIR   writes the rule into DIR instead of /etc/udev/rules.d (a staging folder)\n"};

}  // namespace
