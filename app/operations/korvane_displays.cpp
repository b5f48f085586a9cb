// The Korvane dashboard descriptions: the device's summary, one display and
// one of its default pages, and the PID list.
#include <algorithm>

#include "app/operations/translate.h"
#include "app/operations/vendor_commands.h"
#include "device/qrxj2534.h"
#include "device/vendor_ioctl_fields.h"

using namespace j2534;

// Each step runs only while every earlier one succeeded. The have flags mark which parts of r are
// filled, so a caller still has the results read before the first failure.
bool ReadKorvaneDisplays(const SessionFactory& sessions, const PString& device, OutputSink& out,
                         const KorvaneDisplaysRequest& request, KorvaneDisplaysResult* result) {
    KorvaneDisplaysResult local;
    KorvaneDisplaysResult& r = result ? *result : local;
    J2534Command command(sessions, device, out);
    // The info is always read first, because the PID listing takes its count from it.
    bool ok = command.Open() && command.Ioctl(command.DeviceID(), QRX_IOCTL_GET_KORVANE_INFO, nullptr, &r.info);
    if (ok) {
        r.haveInfo = true;
        command.Report(KorvaneInfoFieldLines(r.info));
    }
    if (ok && request.display) {
        r.display.VehicleDisplay = request.displayNumber;
        // The display structure goes in as the IOCTL's input, with no separate output, and is
        // reported afterwards.
        ok = command.Ioctl(command.DeviceID(), QRX_IOCTL_GET_KORVANE_DISPLAY_INFO, &r.display, nullptr);
        if (ok) {
            r.haveDisplay = true;
            command.Report(KorvaneDisplayInfoFieldLines(r.display));
        }
    }
    // A page is read only together with a display, whose number it reuses.
    if (ok && request.display && request.page) {
        r.page.VehicleDisplay = request.displayNumber;
        r.page.PageNumber = request.pageNumber;
        ok = command.Ioctl(command.DeviceID(), QRX_IOCTL_GET_KORVANE_DEFAULT_PAGE_DEFINITION, &r.page, nullptr);
        if (ok) {
            r.havePage = true;
            command.Report(KorvanePageDefinitionFieldLines(r.page));
        }
    }
    if (ok && request.pids) {
        // The count is the device's word: the list stops at a fixed bound.
        const uint32_t count = std::min(r.info.VehiclePidCount, kMaxListedKorvanePids);
        for (uint32_t index = 0; ok && index < count; ++index) {
            // A fresh zeroed structure is used for each index, so no field carries over from the
            // previous PID.
            QRX_KORVANE_PID_INFO pid{};
            pid.PidIndex = index;
            ok = command.Ioctl(command.DeviceID(), QRX_IOCTL_GET_KORVANE_PID_INFO, &pid, nullptr);
            if (ok) {
                r.pids.push_back(pid);
                command.Report(KorvanePidInfoFieldLines(pid));
            }
        }
        if (ok && r.info.VehiclePidCount > count)
            out.AppendOutput(PString::Printf(Tr("Listed the first %u of %u PIDs."), count, r.info.VehiclePidCount));
    }
    // Close runs even after a failure. The first failure recorded is the one copied to r.failure.
    ok = command.Close() && ok;
    r.failure = command.Failure();
    return ok;
}
