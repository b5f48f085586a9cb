// The user commands over the fleet-logger IOCTLs: the PID definitions kept in
// the device (list, add, delete) and a timed run of its data streaming.  Each
// opens the device the J2534 way (J2534Command), reports through the
// OutputSink, closes the device and returns false when it could not do all
// it was asked, with the reason in the result's failure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/operations/j2534_command.h"
#include "app/operations/output_sink.h"
#include "app/operations/session_factory.h"
#include "foundation/pstring.h"
#include "wire/vendor_ioctl_constants.h"

// ---- PID definitions --------------------------------------------------------

inline constexpr const char* kFleetPidAdded = "PID definition added.";
inline constexpr const char* kFleetAllPidsDeleted = "All PIDs deleted.";

struct FleetPidsResult {
    bool haveCount = false;
    uint32_t count = 0;  // what GET_PID_COUNT said
    bool haveKeys = false;
    std::vector<uint32_t> keys;  // the key list, in order
    J2534CommandFailure failure;
};
// "PidCount = %u", then "PidKey %u = 0x%08X" per key.  A device with more
// PIDs than one key list holds has only the first ones listed, and that fails.
bool ListFleetPids(const SessionFactory& sessions, const PString& device, OutputSink& out, FleetPidsResult* result);

struct FleetPidDefinition {
    // The thirteen words after StructRevision: the PID's key first, its
    // J2534 ProtocolID third; the device gives the others their meaning.
    std::array<uint32_t, kvvendor::kFleetPidDefinitionWords> words{};
    std::string text;  // 8-bit; cut at a zero byte, as the structure ends the text there
};
bool AddFleetPid(const SessionFactory& sessions, const PString& device, OutputSink& out,
                 const FleetPidDefinition& definition, J2534CommandFailure* failure);

// One PID by its key ("PidKey = 0x%08X"), or every PID when key is empty
// ("All PIDs deleted.").
bool DeleteFleetPids(const SessionFactory& sessions, const PString& device, OutputSink& out,
                     std::optional<uint32_t> key, J2534CommandFailure* failure);

// ---- Data streaming ---------------------------------------------------------

// Completed fraction (0 to 1) and the caller's context; false asks the
// stream to end early (Ctrl+C), which then counts as a failure.
using FleetProgressFn = bool (*)(double fraction, void* context);

struct FleetStreamResult {
    bool started = false;  // START succeeded: the summary below is meaningful
    std::vector<std::vector<uint8_t>> samples;  // each sample's data (at most 1024 bytes), in arrival order
    double seconds = 0;    // from START's answer to STOP's
    uint64_t dropped = 0;  // samples the library's out-of-band storage had to let go
    J2534CommandFailure failure;
};
// Registers FLEET_LOGGER_PID_VALUE as an out-of-band command, starts the
// device's streaming, collects samples for durationMs ("Sample %u: %s"),
// stops it, takes the samples that arrived before STOP's answer, and
// unregisters; stop and unregister happen on every way out.  Ends with
// "Received %u samples in %.1f s (%.1f per second), %u dropped." once the
// streaming had started.  Succeeds only when start and stop did and nothing
// was dropped.
bool StreamFleetSamples(const SessionFactory& sessions, const PString& device, OutputSink& out, uint32_t durationMs,
                        FleetProgressFn progress, void* progressContext, FleetStreamResult* result);
