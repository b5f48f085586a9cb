// Fault injection of the simulated device: which faults, how often, and the
// text form used by `kvsim --faults SPEC`.  Every decision comes from one
// seeded generator, so a run with the same seed and the same host traffic
// injects the same faults.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/miniflashdb/sim_mfdb_faults.h"
#include "sim/fleet/sim_fleet_faults.h"

namespace kvsim {

enum class SimFault : int {
    kDrop,           // an answer is not sent
    kCorruptIn,      // a received packet is damaged (one byte flipped) before the checksum test
    kCorruptOut,     // one byte of an answer is flipped
    kJunk,           // 1 to 8 junk bytes (never 0xA5) go before an answer
    kDuplicate,      // an answer is sent twice
    kWrongSequence,  // an answer carries another sequence number
    kEscape,         // an answer goes out in the escaped (unknown-length) form
    kDelay,          // an answer is held back delayMs
    kPending,        // pendingCount response-pending answers precede the answer
    kHostMessage,    // a HOST_MESSAGE text goes out before the answer
    kNoReturn,       // after ENTER_BOOTLOADER_MODE the device never comes back
    kOtherBootLoader,  // ENTER_BOOTLOADER_MODE starts the 0x81 boot loader whatever was asked
    // The KVTP8 module behind the Bluetooth peripheral, per frame it sends:
    kKvtp8Corrupt,     // one byte of the frame damaged
    kKvtp8Drop,        // an answer not sent
    kKvtp8ErrorRetry,  // a retryable error report instead of doing the request
    kKvtp8ErrorFinal,  // a final error report instead of doing the request
    kKvtp8ErrorNoSeq,  // an error report with sequence number 0 instead of doing the request
    // The older devices' serial boot loader (sim/legacy/), per request or text command:
    kSilent,         // nothing at all answered
    kShort,          // the reply cut short
    kNak,            // the reply carries the failure bit
    kCount
};

const char* SimFaultName(SimFault fault);

enum class SimCalibrationFault : uint8_t { kNone, kError, kShort, kWrongEcho };

struct SimFaultConfig {
    uint64_t seed = 1;
    // Probability (0..1) per answer (per received packet for kCorruptIn).
    std::array<double, static_cast<size_t>(SimFault::kCount)> rate{};
    uint32_t delayMs = 0;
    uint32_t pendingCount = 1;
    uint32_t pendingIntervalMs = 200;  // below the host's 500 ms pending grace
    uint32_t pendingFormat = 2;        // 1: sequence, command, status; 2: plus progress, time left
    uint32_t closeAfterPackets = 0;    // 0: never close the connection
    uint32_t resetAfterPackets = 0;    // restart once after this many received packets; 0: never
    // READ_CALIBRATION_DATA of one signal of channel 0 fails this way.
    SimCalibrationFault calibrationFault = SimCalibrationFault::kNone;
    uint32_t calibrationFaultSignal = 0;
    SimMiniFlashDBFaults miniFlashDB;  // the mfdb-* keys
    // Vendor IOCTL answers (sim/vendor/): the J1850 VPW statistics revision
    // (0: the firmware's own), bytes cut off the end of each answer, and how
    // often a text goes without its zero or a user data READ claims 1025 bytes.
    uint32_t vpwStatsRevision = 0;
    uint32_t vendorAnswerCutBytes = 0;
    double textWithoutZeroRate = 0;
    double read1025Rate = 0;
    SimFleetFaults fleet;  // the fleet-* keys
    // The sensor module finds this failure code on every circuit whose
    // diagnostics switch is on (sim/sensor_module/); none: its circuits are sound.
    std::optional<uint32_t> sensorReport;

    double& Rate(SimFault f) { return rate[static_cast<size_t>(f)]; }
    double Rate(SimFault f) const { return rate[static_cast<size_t>(f)]; }
};

// Parses SPEC (see SimFaultSpecHelp) into config, leaving unnamed settings as
// they are.  On failure returns false with a one-line reason.
bool ParseSimFaultSpec(std::string_view spec, SimFaultConfig& config, std::string& error);
// The SPEC syntax, for --help.
const char* SimFaultSpecHelp();

// Deterministic generator (splitmix64): the same on every platform, unlike the
// standard distributions.
class SimRandom {
public:
    explicit SimRandom(uint64_t seed = 1) : m_State(seed) {}
    uint64_t Next();
    // Uniform in [0, 1).
    double NextUnit();
    // Uniform in [0, bound); 0 when bound is 0.
    uint32_t Below(uint32_t bound);

private:
    uint64_t m_State;
};

}  // namespace kvsim
