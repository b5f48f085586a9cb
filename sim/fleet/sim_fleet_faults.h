// The fleet logger's faults (the fleet-* keys of `kvsim --faults`, read by
// ParseSimFaultSpec).
#pragma once

#include <cstdint>

namespace kvsim {

struct SimFleetFaults {
    static constexpr uint32_t kNoSample = 0xFFFFFFFFu;
    // The most keys one key list answer can carry: (65521 - 8) / 4.
    static constexpr uint32_t kMaxReportedKeys = 16378;
    // A burst fits the device's output queue (SimDeviceCore::kMaxQueuedOutputs).
    static constexpr uint32_t kMaxBurstSamples = 4000;

    // While streaming, this many samples go out at once ahead of their time
    // before each PASS_THRU_IOCTL answer (fleet-burst=N).
    uint32_t burstSamples = 0;
    // Sample number N of every stream goes out with a bad checksum (fleet-corrupt=N).
    uint32_t corruptSample = kNoSample;
    // The link drops after N samples of a stream (fleet-close=N).
    uint32_t closeAfterSamples = 0;
    // The count and key list claim at least N PIDs, made-up keys after the
    // stored ones (fleet-keys=N).
    uint32_t reportedKeys = 0;
    // Key list answers lose their last N bytes (fleet-cut-list=N).
    uint32_t keyListCutBytes = 0;
};

}  // namespace kvsim
