// What PassThruOpen's pName asks for: the first device found, the built-in
// simulated device ("simulate", "simulate:MODEL"), or a J2534 data-port
// identifier, which goes to the device session unchanged so that it is read
// exactly as `kvhw --device` reads it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/pstring.h"

namespace kvj2534 {

// Longer names are refused; none of the identifiers comes near this.
inline constexpr size_t kMaxDeviceNameLength = 1024;
// The environment variable an empty name defers to.
inline constexpr const char* kDeviceEnvironmentVariable = "KORVANE_J2534_DEVICE";

struct DeviceName {
    enum class Kind { FirstFound, Simulated, DataPort, Invalid };
    Kind kind = Kind::Invalid;
    std::string model;   // Simulated: empty for the default model
    PString identifier;  // DataPort: the J2534 identifier
    std::string error;   // Invalid: why, for the last-error text
};

// Parses the name's bytes (UTF-8, no terminator needed).
DeviceName ParseDeviceName(std::string_view name);

// The name an application passed: pName read as a C string of at most
// kMaxDeviceNameLength bytes, NULL or "" replaced by the environment
// variable's value when it is set.  Invalid when longer.
DeviceName DeviceNameFromArgument(const void* pName);

}  // namespace kvj2534
