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

}  // namespace kvvendor
