// The fleet logger's PID definitions and its data streaming.
#include "app/operations/fleet_logger_commands.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/operations/translate.h"
#include "device/fleet_logger_answers.h"
#include "device/qrxj2534.h"
#include "device/vendor_ioctl_structs.h"

using namespace j2534;
using namespace kvvendor;

namespace {

// Longest wait for one sample: how often the progress is redrawn and a
// Ctrl+C is seen while the device is quiet.
constexpr uint32_t kSampleWaitSliceMs = 100;

// "Sample %u: " and the data bytes as "%02X" joined by blanks.
PString SampleLine(size_t number, const std::vector<uint8_t>& data) {
    // Each byte becomes two uppercase hex digits from the lookup, with a blank before every byte
    // but the first, so data {0x0A, 0xFF} as sample 3 gives "Sample 3: 0A FF".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(3 * data.size());
    for (uint8_t b : data) {
        if (!hex.empty()) hex += ' ';
        hex += kHex[b >> 4];
        hex += kHex[b & 0x0F];
    }
    return PString::Printf(Tr("Sample %u: %s"), static_cast<uint32_t>(number), hex);
}

// Takes one out-of-band packet, waiting up to timeoutMs; the status of the query.
Status TakeSample(QRXJ2534Class& session, uint32_t deviceID, uint32_t timeoutMs, std::vector<uint8_t>* data) {
    // The revision is set before the query. The timeout goes in by pointer as the IOCTL's input,
    // and the packet comes back as its output.
    KV_OUT_OF_BAND_COMMAND packet;
    packet.StructRevision = kOutOfBandCommandRevision;
    const Status status = session.PassThruIoctl(deviceID, KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, &timeoutMs, &packet);
    // Data is copied only on success. The length is clamped to kMaxOutOfBandDataSize, so a
    // DataLength larger than the packet's array never reads past packet.Data.
    if (status == STATUS_NOERROR)
        data->assign(packet.Data, packet.Data + std::min(packet.DataLength, kMaxOutOfBandDataSize));
    return status;
}

}  // namespace

// The count comes first, then the key list, and each is reported as it arrives. haveCount and
// haveKeys record how far the run got, so after a failure the caller still has the parts that were
// read.
bool ListFleetPids(const SessionFactory& sessions, const PString& device, OutputSink& out, FleetPidsResult* result) {
    FleetPidsResult local;
    // With no caller result, a local one is used, so the lambda can always write through r.
    FleetPidsResult& r = result ? *result : local;
    J2534Command command(sessions, device, out);
    return WithOpenDevice(command, &r.failure, [&] {
        if (!command.Ioctl(command.DeviceID(), KV_IOCTL_FLEETLOGGER_GET_PID_COUNT, nullptr, &r.count)) return false;
        r.haveCount = true;
        command.Report(FleetPidCountFieldLines(r.count));
        auto list = std::make_unique<KV_FLEETLOGGER_PID_KEY_LIST>();
        if (!command.Ioctl(command.DeviceID(), KV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST, nullptr, list.get()))
            return false;
        r.haveKeys = true;
        // The key count the device gives is clamped to kMaxFleetPidKeys, so the copy stays inside
        // PidKeys.
        r.keys.assign(list->PidKeys, list->PidKeys + std::min(list->PidKeyCount, kMaxFleetPidKeys));
        command.Report(FleetPidKeyListFieldLines(*list));
        // If the count is 5 but only 3 keys were copied, the line is "Only 3 of the 5 PID keys
        // could be listed." The call returns false, but r.keys keeps the 3 keys.
        if (r.count > r.keys.size()) {
            command.Fail(PString::Printf(Tr("Only %u of the %u PID keys could be listed."),
                                         static_cast<uint32_t>(r.keys.size()), r.count));
            return false;
        }
        return true;
    });
}

bool AddFleetPid(const SessionFactory& sessions, const PString& device, OutputSink& out,
                 const FleetPidDefinition& definition, J2534CommandFailure* failure) {
    // The structure with its text after it, in u32 storage for the words'
    // alignment; the text ends at its first zero.
    const std::string text(definition.text.c_str());
    // The text is taken through c_str(), so it stops at its first zero. One more byte holds the
    // terminator. The buffer is never smaller than the structure itself, and grows when the text
    // runs past it.
    const size_t bytes = std::max(sizeof(KV_FLEETLOGGER_PID_DEFINITION), kFleetPidTextOffset + text.size() + 1);
    // The size is rounded up to whole 4-byte words: 61 bytes become 16 words, or 64 bytes. The
    // storage is zero-filled, so the terminator and the padding need no writes.
    std::vector<uint32_t> storage((bytes + 3) / 4, 0);
    auto* pid = reinterpret_cast<KV_FLEETLOGGER_PID_DEFINITION*>(storage.data());
    pid->StructRevision = kFleetPidDefinitionRevision;
    std::copy(definition.words.begin(), definition.words.end(), pid->Words);
    // Only the text's own bytes are copied; the zero after them is already in storage.
    std::memcpy(reinterpret_cast<char*>(storage.data()) + kFleetPidTextOffset, text.data(), text.size());

    J2534Command command(sessions, device, out);
    return WithOpenDevice(command, failure, [&] {
        if (!command.Ioctl(command.DeviceID(), KV_IOCTL_FLEETLOGGER_ADD_PID, pid, nullptr)) return false;
        out.AppendOutput(Tr(kFleetPidAdded));
        return true;
    });
}

bool DeleteFleetPids(const SessionFactory& sessions, const PString& device, OutputSink& out,
                     std::optional<uint32_t> key, J2534CommandFailure* failure) {
    J2534Command command(sessions, device, out);
    return WithOpenDevice(command, failure, [&] {
        // An empty key deletes every PID. Otherwise the key is copied into a local, because the
        // IOCTL takes a non-const input pointer.
        if (!key) {
            if (!command.Ioctl(command.DeviceID(), KV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS, nullptr, nullptr)) return false;
            out.AppendOutput(Tr(kFleetAllPidsDeleted));
            return true;
        }
        uint32_t value = *key;
        if (!command.Ioctl(command.DeviceID(), KV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID, &value, nullptr)) return false;
        command.Report(FleetPidKeyFieldLines(value));
        return true;
    });
}

bool StreamFleetSamples(const SessionFactory& sessions, const PString& device, OutputSink& out, uint32_t durationMs,
                        FleetProgressFn progress, void* progressContext, FleetStreamResult* result) {
    FleetStreamResult local;
    FleetStreamResult& r = result ? *result : local;
    J2534Command command(sessions, device, out);
    // If the open fails, nothing has been registered or started yet, so the call returns at once
    // with the open's failure.
    if (!command.Open()) {
        r.failure = command.Failure();
        return false;
    }
    QRXJ2534Class& session = command.Session();
    const uint32_t id = command.DeviceID();
    // The same variable is the input for both register and unregister.
    uint32_t sampleCommand = kvbp::FLEET_LOGGER_PID_VALUE;
    bool ok = command.Ioctl(id, KV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, &sampleCommand, nullptr);
    // ok is overwritten later, so registered remembers whether an unregister is owed.
    const bool registered = ok;
    // The session's drop counter is cumulative. Subtracting this starting value leaves only this
    // run's drops.
    const uint64_t droppedBefore = session.GetDroppedOutOfBandPacketCount();
    // Each sample taken is stored and printed at once, numbered from 1 in arrival order.
    auto take = [&](uint32_t timeoutMs) {
        std::vector<uint8_t> data;
        const Status status = TakeSample(session, id, timeoutMs, &data);
        if (status == STATUS_NOERROR) {
            r.samples.push_back(std::move(data));
            out.AppendOutput(SampleLine(r.samples.size(), r.samples.back()));
        }
        return status;
    };

    // The run's length on the monotonic clock: a wall clock set while it runs
    // must not end it early or keep it going.
    using Clock = std::chrono::steady_clock;
    Clock::time_point started;
    auto elapsedMs = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        // The clamp keeps a very long run from wrapping in the cast to 32 bits.
        return static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX));
    };
    bool interrupted = false;
    if (ok) {
        r.started = ok = command.Ioctl(id, KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING, nullptr, nullptr);
        // Timing starts after START's answer. ok and r.started both come from that one call.
        started = Clock::now();
    }
    // When durationMs is 0, the first check breaks the loop, so the progress division never
    // divides by zero.
    while (ok && r.started) {
        const uint32_t elapsed = elapsedMs();
        if (elapsed >= durationMs) break;
        if (progress && !progress(static_cast<double>(elapsed) / durationMs, progressContext)) {
            interrupted = true;
            break;
        }
        // Each wait is at most the time left, capped at kSampleWaitSliceMs: with durationMs 250
        // and 180 elapsed, it waits 70 ms. A timeout only means the device was quiet. Any other
        // error is recorded through Check and ends the loop.
        const Status status = take(std::min(durationMs - elapsed, kSampleWaitSliceMs));
        if (status != STATUS_NOERROR && status != ERR_TIMEOUT) ok = command.Check("KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND", status);
    }

    // Stop and unregister whatever happened above.  After a failure they are
    // only tidying up: theirs would not be the failure worth reporting.
    if (r.started) {
        // After an earlier failure, the raw call is used, so a stop error cannot replace the
        // failure already recorded.
        const bool stopped = ok ? command.Ioctl(id, KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING, nullptr, nullptr)
                                : session.PassThruIoctl(id, KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING, nullptr,
                                                        nullptr) == STATUS_NOERROR;
        // The time is read after STOP's answer. The loop after it uses zero waits to drain the
        // packets already stored.
        r.seconds = elapsedMs() / 1000.0;
        // What came in before the stop's answer is in the storage now.
        while (stopped && session.GetStoredOutOfBandPacketCount() != 0 && take(0) == STATUS_NOERROR) {
        }
        // A stop that failed makes the run fail, even when collecting went well.
        ok = ok && stopped;
        // The final 1.0 is skipped after an interrupt, so a callback that asked to stop is not
        // told the run completed.
        if (progress && !interrupted) progress(1.0, progressContext);
    }
    // Drops are counted after the drain, even when START failed.
    r.dropped = session.GetDroppedOutOfBandPacketCount() - droppedBefore;
    if (registered) {
        if (ok)
            ok = command.Ioctl(id, KV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND, &sampleCommand, nullptr);
        else
            session.PassThruIoctl(id, KV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND, &sampleCommand, nullptr);
    }
    // The rate is guarded: a zero-length run reports 0.0 per second.
    if (r.started) {
        const uint32_t count = static_cast<uint32_t>(r.samples.size());
        out.AppendOutput(PString::Printf(Tr("Received %u samples in %.1f s (%.1f per second), %u dropped."), count,
                                         r.seconds, r.seconds > 0 ? count / r.seconds : 0.0,
                                         static_cast<uint32_t>(std::min<uint64_t>(r.dropped, UINT32_MAX))));
    }
    // An interrupt or drops become the failure only when nothing failed earlier, so the first
    // failure's line is the one recorded.
    if (ok && interrupted) {
        command.Fail(Tr("Streaming was stopped before its time (interrupted)."));
        ok = false;
    }
    if (ok && r.dropped != 0) {
        command.Fail(PString::Printf(Tr("%u samples were dropped: they came faster than they were collected."),
                                     static_cast<uint32_t>(std::min<uint64_t>(r.dropped, UINT32_MAX))));
        ok = false;
    }
    // Close runs whatever ok is. Its result is combined after it, so a close error also fails the
    // command.
    ok = command.Close() && ok;
    r.failure = command.Failure();
    return ok;
}
