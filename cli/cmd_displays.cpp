// kvhw displays: the Korvane dashboard displays and PIDs the device knows.
#include <string>

#include "app/operations/vendor_commands.h"
#include "cli/cli.h"
#include "cli/cli_numbers.h"
#include "cli/command_json.h"
#include "device/vendor_ioctl_fields.h"

namespace {

// All options are taken before Finish; number parsing and the check that --page depends on
// --display come after it, so stray arguments are reported first.
int RunDisplays(CliContext& ctx, CliArgs& args) {
    KorvaneDisplaysRequest request;
    std::string display, page;
    request.display = args.TakeOption("--display", &display);
    request.page = args.TakeOption("--page", &page);
    request.pids = args.TakeFlag("--pids");
    if (!args.Finish(ctx)) return kExitUsage;
    // "--display 0x10" sets displayNumber to 16; "0x" alone or "-1" is refused.
    if (request.display && !ParseCliU32(display, &request.displayNumber))
        return ctx.UsageError("--display takes a display number (decimal or 0x-hex)");
    // The dependency is checked before the page is parsed, so "--page x" without --display reports
    // the missing --display.
    if (request.page && !request.display) return ctx.UsageError("--page needs --display");
    if (request.page && !ParseCliU32(page, &request.pageNumber))
        return ctx.UsageError("--page takes a page number (decimal or 0x-hex)");

    KorvaneDisplaysResult r;
    const bool ok = ReadKorvaneDisplays(ctx.Sessions(), PString(ctx.options.device), ctx.Output(), request, &r);
    JsonObject json;
    // Each section is added only when its have-flag is set, so a failure part way still prints
    // what was read.
    if (r.haveInfo) json.Number("supported_displays", r.info.SupportedVehicleDisplays).Number("pid_count", r.info.VehiclePidCount);
    if (r.haveDisplay) {
        json.Object("display", JsonObject()
                                   .Number("vehicle_display", r.display.VehicleDisplay)
                                   .Number("default_page_count", r.display.DefaultPageCount)
                                   .Number("number_of_lines", r.display.NumberOfLines)
                                   .Number("line_character_count", r.display.LineCharacterCount));
    }
    if (r.havePage) {
        json.Object("page", JsonObject()
                                .Number("vehicle_display", r.page.VehicleDisplay)
                                .Number("page_number", r.page.PageNumber)
                                .String("definition",
                                        VendorFieldText(r.page.PageDefinition, sizeof r.page.PageDefinition)));
    }
    // The "pids" array is added whenever --pids was given, even when r.pids is empty.
    if (request.pids) {
        std::vector<JsonObject> pids;
        // One JSON object is built per PID entry returned, in the order received.
        for (const QRX_KORVANE_PID_INFO& p : r.pids) {
            pids.push_back(JsonObject()
                               .Number("index", p.PidIndex)
                               .Number("number", p.PidNumber)
                               .Number("precision", p.DefaultPrecision)
                               .String("acronym", VendorFieldText(p.Acronym, sizeof p.Acronym))
                               .String("units", VendorFieldText(p.Units, sizeof p.Units))
                               .String("name", VendorFieldText(p.Name, sizeof p.Name)));
        }
        json.Array("pids", pids);
    }
    return FinishDeviceCommand(ctx, ok, r.failure, json);
}

const CliCommandRegistration kDisplays{
    {"displays", "[--display N [--page P]] [--pids]", "Prints the Korvane displays and PIDs the device knows",
     RunDisplays}};
const CliCommandHelpRegistration kDisplaysHelp{
    "displays",
    "Prints the supported displays and the PID count, then what is asked for:\n"
    "  --display N   display N's page count, lines and characters per line\n"
    "  --page P      with --display: the definition of its default page P\n"
    "  --pids        every PID's number, precision, acronym, units and name\n"
    "                (stops at the first failure; at most 4096)\n"
    "N and P are decimal or 0x-hex.  With --json: supported_displays, pid_count,\n"
    "display {vehicle_display, default_page_count, number_of_lines,\n"
    "line_character_count}, page {vehicle_display, page_number, definition},\n"
    "pids [{index, number, precision, acronym, units, name}].\n"};

}  // namespace
