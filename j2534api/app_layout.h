// The boundary between the application's structures (unsigned long fields,
// 64 bits on Linux x86-64) and the device session's (32 bits).  A number
// that does not fit is refused, never cut: a protocol id of 0x100000005
// must not become CAN.
#pragma once

#include <cstdint>
#include <vector>

#include "device/j2534_messages.h"
#include "j2534api/passthru_api.h"

namespace kvj2534 {

inline bool FitsU32(unsigned long value) { return value <= UINT32_MAX; }

// Copies the header and the DataSize data bytes of an application message.
// False, with the reason in *why, when a field does not fit 32 bits or
// DataSize exceeds the 4128 bytes the structure holds.
bool ToSessionMsg(const AppMsg& in, PASSTHRU_MSG* out, const char** why);
// The other way; DataSize is at most 4128 in every message the session gives.
void ToAppMsg(const PASSTHRU_MSG& in, AppMsg* out);

// Largest SCONFIG_LIST the library converts: far more than the parameters
// any protocol has, and the bound on what a wild NumOfParams can allocate.
inline constexpr unsigned long kMaxConfigParams = 256;

// An application SCONFIG_LIST converted for the session; the entries are
// owned here.  Refused (false, *why) when NumOfParams exceeds
// kMaxConfigParams or, with checkValues, a Parameter or Value does not fit.
// A null ConfigPtr with entries is passed on as null for the session to
// report.
struct SessionConfigList {
    std::vector<SCONFIG> entries;
    SCONFIG_LIST list{};
};
bool ToSessionConfigList(const AppConfigList& in, bool checkValues, SessionConfigList* out, const char** why);
// Writes the session's entries back into the application's list.
void CopyConfigListBack(const SessionConfigList& from, AppConfigList* to);

// SBYTE_ARRAY: the bytes stay where the application keeps them.
bool ToSessionByteArray(const AppByteArray& in, SBYTE_ARRAY* out, const char** why);

}  // namespace kvj2534
