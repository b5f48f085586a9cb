// The simulated device's vendor IOCTLs: PASS_THRU_IOCTL requests with the
// maker's identifiers (device identity, user data store, bus statistics,
// Korvane displays and PIDs, J1850 break, waveform analysis).  Installed after
// the J2534 engine: it takes over the PASS_THRU_IOCTL entry, answers the
// vendor identifiers and passes every other request to the engine.
//
// Requests start with the target (DeviceID or ChannelID) and the IOCTL
// identifier, answers with the J2534 status; all u32 big-endian:
//
//   GET_DEVICE_INFO                      -> Signature ApiRevision Manufacturer\0 Product\0
//                                           Model\0 Serial\0 HardwareId\0 DeviceType
//   GET_USER_DATA_STORAGE_INFO           -> total free used reserved bad items
//   GET_USER_DATA_ITEM_SIZE  id          -> size
//   READ_USER_DATA_ITEM      id          -> size bytes
//   WRITE_USER_DATA_ITEM     id size bytes
//   ERASE_USER_DATA_ITEM     id
//   REFORMAT_USER_DATA_STORAGE_AREA      (a few seconds, behind response-pending answers)
//   GET_CAN_STATS            (channel)   -> nine counters
//   GET_J1850_VPW_STATS      (channel)   -> revision, 26 counters [, voltage faults]
//   GET_J1850_PWM_STATS      (channel)   -> revision 1, 30 counters
//   GET_KORVANE_INFO                     -> display bit set, PID count
//   GET_KORVANE_DISPLAY_INFO display     -> display pages lines characters
//   GET_KORVANE_PID_INFO     index       -> index number precision acronym\0 units\0 name\0
//   GET_KORVANE_DEFAULT_PAGE_DEFINITION display page -> display page text\0
//   GENERATE_J1850_ACTIVE_BREAK (channel) value
//   ENABLE_PROTOCOL_WAVEFORM_ANALYSIS (channel) value -> [revision 1, accuracy in ns]
//
// Unsolicited packets for the host's out-of-band IOCTLs go out through
// SimDeviceCore::SendOutOfBand; nothing here needs to know them.
#pragma once

#include <memory>

#include "sim/sim_device_core.h"

namespace kvsim {

class SimJ2534Engine;

void InstallSimVendorIoctls(SimDeviceCore& device, std::shared_ptr<SimJ2534Engine> engine);

}  // namespace kvsim
