// Numbers of the maker's vendor IOCTLs that both ends of PASS_THRU_IOCTL
// agree on: sizes of the user data store, the revisions of the statistics
// answers and the counter counts that fix their lengths.  Layouts themselves
// are written out separately on each side (device/vendor_ioctl_structs.h and
// the simulator's vendor unit), so a mistake made once cannot hide.
#pragma once

#include <cstdint>

namespace kvvendor {

// Largest user data item, in bytes (the application structure's buffer).
inline constexpr uint32_t kMaxUserDataItemSize = 1024;
// Largest data an out-of-band command structure carries to the application.
inline constexpr uint32_t kMaxOutOfBandDataSize = 1024;
// Command identifiers the out-of-band registration accepts are below this.
inline constexpr uint32_t kOutOfBandCommandLimit = 0x10000;

// Revisions of the statistics and waveform answers.
inline constexpr uint32_t kVpwStatsRevision1 = 1;  // 26 counters
inline constexpr uint32_t kVpwStatsRevision2 = 2;  // plus numHardwareVoltageFaults
inline constexpr uint32_t kPwmStatsRevision = 1;
inline constexpr uint32_t kWaveformInfoRevision = 1;
inline constexpr uint32_t kOutOfBandCommandRevision = 1;

inline constexpr uint32_t kCanStatsCounterCount = 9;
inline constexpr uint32_t kVpwStatsRevision1CounterCount = 26;
inline constexpr uint32_t kPwmStatsCounterCount = 30;

// ---- Fleet logger ------------------------------------------------------------
// KV_FLEETLOGGER_PID_KEY_LIST as the host fills it, and the revision an
// application gives KV_FLEETLOGGER_PID_DEFINITION.
inline constexpr uint32_t kFleetPidKeyListRevision = 1;
inline constexpr uint32_t kFleetPidDefinitionRevision = 1;
// Keys one key list structure holds.
inline constexpr uint32_t kMaxFleetPidKeys = 1024;
// A PID definition on the wire: StructRevision and thirteen words (u32 each,
// big-endian), then the zero-terminated text.  The first word is the PID's
// key, the third its J2534 ProtocolID.
inline constexpr uint32_t kFleetPidDefinitionWords = 13;
inline constexpr uint32_t kFleetPidKeyWord = 0;
inline constexpr uint32_t kFleetPidProtocolIdWord = 2;
inline constexpr uint32_t kFleetPidTextOffset = 4 + 4 * kFleetPidDefinitionWords;  // 56
// The data of one FLEET_LOGGER_PID_VALUE packet as the firmware sends it:
// PID key, sample counter (from 0 at each start of streaming), device time in
// ms, value; u32 each, big-endian.  The host library passes it on unread.
inline constexpr uint32_t kFleetSampleSize = 16;

}  // namespace kvvendor
