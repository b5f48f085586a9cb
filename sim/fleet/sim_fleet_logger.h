// The simulated device's fleet logger: the PASS_THRU_IOCTL requests with the
// fleet-logger identifiers and the data stream they switch on.  Installed
// after the vendor IOCTLs: it takes over the PASS_THRU_IOCTL entry, answers
// its own identifiers and passes every other request on.
//
// Requests start with the target (the DeviceID) and the IOCTL identifier,
// answers with the J2534 status; all u32 big-endian:
//
//   GET_PID_COUNT                          -> count
//   DELETE_ALL_PIDS
//   DELETE_SINGLE_PID     key
//   GET_PID_KEY           index            -> key
//   GET_PID_KEY_LIST                       -> count key...
//   ADD_PID               revision (1), 13 words, text\0   (the first word is the key,
//                                          the third the ProtocolID)
//   START_DATA_STREAMING / STOP_DATA_STREAMING
//
// While streaming the device sends one FLEET_LOGGER_PID_VALUE packet of its
// own accord per sample: PID key, sample counter (from 0 at each start),
// device time in ms, value (u32 each), the PIDs taken in turn, at
// SimDeviceConfig::fleetSamplesPerSecond on the core's clock.  Samples that
// fall behind (a slow link, a late tick) go out in a burst later; a counter
// is never skipped.  The stream ends with STOP, PASS_THRU_CLOSE, a new host
// session and the end of the link.
#pragma once

#include "sim/sim_device_core.h"

namespace kvsim {

void InstallSimFleetLogger(SimDeviceCore& device);

}  // namespace kvsim
