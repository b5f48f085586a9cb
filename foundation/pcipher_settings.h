// The key and the keyed stream's starting state used by the enciphered
// container encodings.
//
// Both are built-in defaults that the environment can override, so that a
// site can use its own values without a rebuild:
//   KORVANE_TECHLOG_KEY    32 hexadecimal digits, the 128-bit IDEA key
//   KORVANE_TECHLOG_STATE  40 hexadecimal digits, the 20-byte starting state
// A variable that is set but is not exactly that many hexadecimal digits is
// an error; it is never replaced by the default behind the user's back, since
// files written with another key cannot be read again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/pstring.h"

inline constexpr size_t kCipherKeyLength = 16;
inline constexpr size_t kKeyedStreamStateLength = 20;

inline constexpr const char* kTechlogKeyVariable = "KORVANE_TECHLOG_KEY";
inline constexpr const char* kTechlogStateVariable = "KORVANE_TECHLOG_STATE";

// false (and a message naming the variable) when the setting is malformed.
bool GetContainerCipherKey(uint8_t key[kCipherKeyLength], PString* error = nullptr);
bool GetKeyedStreamInitialState(uint8_t state[kKeyedStreamStateLength], PString* error = nullptr);

// Checks both settings; for front ends that want to refuse a malformed
// setting up front with a clear message instead of a failed write later.
bool CheckContainerCipherSettings(PString* error);
