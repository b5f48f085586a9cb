// kvhw flash FILE: writes an ".ehx" firmware file into the device through its
// boot loader, with a progress bar on stderr; Ctrl+C cancels.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/operations/firmware.h"
#include "cli/cli.h"
#include "platform/interrupt.h"
#include "cli/json.h"
#include "cli/progress.h"

namespace {

// Ends the progress bar's line before each output line, so the two do not
// share a line on a terminal.
class LinesAfterProgress : public OutputSink {
public:
    LinesAfterProgress(OutputSink& lines, TerminalProgressBar& bar) : m_Lines(lines), m_Bar(bar) {}
    void AppendOutput(const PString& message) override {
        m_Bar.Finish();
        m_Lines.AppendOutput(message);
    }

private:
    OutputSink& m_Lines;
    TerminalProgressBar& m_Bar;
};

int RunFlash(CliContext& ctx, CliArgs& args) {
    std::string path;
    if (!args.TakePositional(&path)) return ctx.UsageError("flash needs the FILE to write");
    if (!args.Finish(ctx)) return kExitUsage;

    // With --json stderr carries the output lines; a bar would garble them.
    TerminalProgressBar bar(ctx.Err(), !ctx.options.json && isatty(fileno(ctx.Err())) == 1);
    LinesAfterProgress output(ctx.Output(), bar);
    const ProgressFn progress = [&bar](double fraction) {
        bar.Update(fraction);
        return !IsInterruptRequested();
    };
    const FlashFirmwareResult result =
        FlashFirmware(ctx.Sessions(), PString(ctx.options.device), PString(path), output, ctx.Prompts(), progress);
    bar.Finish();
    if (ctx.options.json) {
        std::fprintf(ctx.Out(), "{\"result\": %s, \"seconds\": %.3f}\n", JsonString(result.result).c_str(),
                     result.seconds);
    }
    if (!result.ok) ctx.SetFailure(WideToUtf8(result.result.view()).str());
    return result.ok ? kExitOk : kExitFailed;
}

const CliCommandRegistration kFlash{
    {"flash", "FILE", "Writes a firmware file (.ehx) into the device through its boot loader", RunFlash}};
const CliCommandHelpRegistration kFlashHelp{
    "flash",
    "The device restarts into its boot loader, receives the firmware in chunks and\n"
    "restarts into it.  A progress bar runs on stderr when it is a terminal (not with\n"
    "--json).  The first Ctrl+C cancels the reflash cleanly (\"User cancelled.\"); a\n"
    "second one ends kvhw at once.  Exit status 0 only when the reflash succeeded.\n"
    "With --json: {\"ok\": BOOL, \"result\": TEXT, \"seconds\": NUMBER}, and \"error\"\n"
    "(the result) when it failed.\n"};

}  // namespace
