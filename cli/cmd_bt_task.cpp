// kvhw bt-task suspend|resume: the Bluetooth task of the device's Bluetooth
// peripheral, or of a KV301/KV302 adapter on a serial port.
#include <string>

#include "app/operations/bluetooth_task.h"
#include "cli/cli.h"
#include "cli/json.h"

namespace {

// The option is taken before the positional, so in "--port ttyUSB0 suspend" the port name is never
// mistaken for the action.
int RunBtTask(CliContext& ctx, CliArgs& args) {
    std::string port;
    const bool hasPort = args.TakeOption("--port", &port);
    std::string action;
    if (!args.TakePositional(&action)) return ctx.UsageError("bt-task needs suspend or resume");
    if (!args.Finish(ctx)) return kExitUsage;
    // The action is checked only after Finish, so leftover arguments are reported first.
    if (action != "suspend" && action != "resume")
        return ctx.UsageError("bt-task takes suspend or resume, not '" + action + "'");
    // "--port=" sets hasPort but leaves port empty, so it is refused here instead of falling back
    // to opening a device.
    if (hasPort && port.empty()) return ctx.UsageError("--port needs a serial port name or path");
    PString line;
    // Without --port an empty PString is passed; line receives the text that becomes the JSON
    // "error".
    const bool ok = SetBluetoothTask(ctx.Sessions(), ctx.Output(),
                                     action == "suspend" ? BluetoothTaskAction::Suspend : BluetoothTaskAction::Resume,
                                     PString(ctx.options.device), PString(port), &line);
    // This prints JSON only; without --json nothing is printed here.
    if (ctx.options.json) {
        if (ok)
            std::fputs("{\"ok\": true}\n", ctx.Out());
        else
            std::fprintf(ctx.Out(), "{\"ok\": false, \"error\": %s}\n", JsonString(line).c_str());
    }
    return ok ? kExitOk : kExitFailed;
}

const CliCommandRegistration kBtTask{
    {"bt-task", "suspend|resume [--port NAME]",
     "Suspends or resumes the Bluetooth task of the device's Bluetooth peripheral", RunBtTask}};
const CliCommandHelpRegistration kBtTaskHelp{
    "bt-task",
    "  suspend|resume   what to do with the task; while it is suspended the\n"
    "                   peripheral's serial line belongs to the KVTP8 link, and a\n"
    "                   peripheral reflash that failed half way leaves it so\n"
    "  --port NAME      a serial port (ttyUSB0, or an absolute path) to a KV301/KV302\n"
    "                   adapter: the task is set through it and no device is opened;\n"
    "                   without it the device is opened (--device, else the first\n"
    "                   one found) and its peripheral 0x11001 is addressed\n"};

}  // namespace
