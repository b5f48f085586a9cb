// Bus statistics: a channel of the protocol listens for a while, then the
// device's counters for it are read.
#include <algorithm>
#include <span>

#include "app/operations/vendor_commands.h"
#include "device/qrxj2534.h"
#include "device/vendor_ioctl_fields.h"
#include "foundation/ptime.h"

using namespace j2534;

namespace {

// Connection speeds in bits per second; ReadBusStatistics picks one according to the protocol.
constexpr uint32_t kCanBaudRate = 500000;
constexpr uint32_t kVpwBaudRate = 10400;
constexpr uint32_t kPwmBaudRate = 41600;
// How often the progress of the wait is redrawn.
constexpr uint32_t kWaitSliceMs = 100;

// Reaches WaitCallback through PWaitControl::context and carries the caller's progress function,
// its context, the total wait and the clock of the wait.
struct WaitProgress {
    VendorProgressFn progress;
    void* context;
    uint32_t waitMs;
    PStopwatch stopwatch;
};

int WaitCallback(int, PWaitControl* control) {
    auto* p = static_cast<WaitProgress*>(control->context);
    if (p->progress && p->waitMs != 0)
        p->progress(std::min(1.0, p->stopwatch.ElapsedMs() / static_cast<double>(p->waitMs)), p->context);
    return 0;
}

// One statistics IOCTL: the structure, its counters by name, its lines.
template <typename Stats>
bool ReadStatistics(J2534Command& command, uint32_t channel, uint32_t ioctl, BusStatisticsResult& r,
                    std::span<const VendorCounterField> (*fields)(const Stats&),
                    std::vector<PString> (*lines)(const Stats&)) {
    Stats stats{};
    if (!command.Ioctl(channel, ioctl, nullptr, &stats)) return false;
    // The requires expression is decided at compile time. A Stats type without StructRevision
    // still compiles and leaves r.structRevision untouched.
    if constexpr (requires { stats.StructRevision; }) r.structRevision = stats.StructRevision;
    // Counters are appended to r.counters rather than replacing it, so counters already in a
    // result passed in are kept.
    for (const VendorCounterField& f : fields(stats)) r.counters.emplace_back(f.name, ReadVendorCounter(&stats, f));
    command.Report(lines(stats));
    return true;
}

}  // namespace

bool ReadBusStatistics(const SessionFactory& sessions, const PString& device, OutputSink& out, BusProtocol protocol,
                       uint32_t waitMs, VendorProgressFn progress, void* progressContext, BusStatisticsResult* result) {
    BusStatisticsResult local;
    BusStatisticsResult& r = result ? *result : local;
    J2534Command command(sessions, device, out);
    bool ok = command.Open();
    uint32_t channel = 0;
    if (ok) {
        // Any protocol other than Can or Vpw is treated as PWM, for both the protocol id and the
        // baud rate.
        const uint32_t protocolId = protocol == BusProtocol::Can ? CAN : protocol == BusProtocol::Vpw ? J1850VPW : J1850PWM;
        const uint32_t flags = protocol == BusProtocol::Can ? CAN_ID_BOTH : 0;
        const uint32_t baud =
            protocol == BusProtocol::Can ? kCanBaudRate : protocol == BusProtocol::Vpw ? kVpwBaudRate : kPwmBaudRate;
        ok = command.Check("PassThruConnect",
                           command.Session().PassThruConnect(command.DeviceID(), protocolId, flags, baud, &channel));
    }
    // Kept separately because ok can turn false after connecting, while the channel still has to
    // be disconnected.
    const bool connected = ok;
    if (ok) {
        // The stopwatch starts just before the sleep, so progress measures only the wait.
        WaitProgress state{progress, progressContext, waitMs, {}};
        state.stopwatch.Start();
        PWaitControl control;
        control.maxSliceMs = kWaitSliceMs;
        control.callback = &WaitCallback;
        control.context = &state;
        SleepWithCallback(waitMs, QRX_WAIT_REASON_RECEIVE, &control);
        // A final call makes the progress reach 1.0 whatever the callback last reported, including
        // when waitMs is zero.
        if (progress) progress(1.0, progressContext);
    }
    if (ok) {
        switch (protocol) {
            case BusProtocol::Can:
                ok = ReadStatistics<QRX_CAN_STATS>(
                    command, channel, QRX_IOCTL_GET_CAN_STATS, r,
                    [](const QRX_CAN_STATS&) { return CanStatsCounterFields(); }, &CanStatsFieldLines);
                break;
            case BusProtocol::Vpw:
                ok = ReadStatistics<QRX_J1850_VPW_STATS>(
                    command, channel, QRX_IOCTL_GET_J1850_VPW_STATS, r,
                    [](const QRX_J1850_VPW_STATS& s) {
                        // Only as many VPW counters are read as the structure revision filled in
                        // by the device defines.
                        return VpwStatsCounterFields().first(VpwStatsCounterCount(s.StructRevision));
                    },
                    &VpwStatsFieldLines);
                break;
            case BusProtocol::Pwm:
                ok = ReadStatistics<QRX_J1850_PWM_STATS>(
                    command, channel, QRX_IOCTL_GET_J1850_PWM_STATS, r,
                    [](const QRX_J1850_PWM_STATS&) { return PwmStatsCounterFields(); }, &PwmStatsFieldLines);
                break;
        }
        // Set only after a successful connect; otherwise r.read keeps whatever value it already
        // had.
        r.read = ok;
    }
    // The channel goes whatever happened to the statistics; the first
    // failure is the one reported.
    if (connected) {
        const Status disconnected = command.Session().PassThruDisconnect(channel);
        // A failed disconnect counts only when everything before it succeeded, so an earlier
        // failure stays the one reported.
        if (ok) ok = command.Check("PassThruDisconnect", disconnected);
    }
    // Close runs even after a failure. It is called before the && so its result cannot be
    // short-circuited away.
    ok = command.Close() && ok;
    r.failure = command.Failure();
    return ok;
}
