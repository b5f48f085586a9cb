// Reading PassThruOpen's device name.
#include "j2534api/device_name.h"

#include <cstdlib>
#include <cstring>

namespace kvj2534 {

namespace {

constexpr std::string_view kSimulate = "simulate";

// Only A–Z are folded; every other byte, including UTF-8 sequences, must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

DeviceName Invalid(std::string error) {
    DeviceName name;
    name.error = std::move(error);
    return name;
}

}  // namespace

DeviceName ParseDeviceName(std::string_view text) {
    // These checks come first, so they apply to every kind. Bytes 0x00–0x1F and 0x7F are refused,
    // while bytes from 0x80 up pass for UTF-8.
    if (text.size() > kMaxDeviceNameLength) return Invalid("Device name is too long.");
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return Invalid("Device name holds control characters.");
    }
    DeviceName name;
    if (text.empty()) {
        name.kind = DeviceName::Kind::FirstFound;
        return name;
    }
    if (EqualsNoCase(text, kSimulate)) {
        name.kind = DeviceName::Kind::Simulated;
        return name;
    }
    // "SIMULATE:vexa" matches and gives model "vexa" as written; "simulate:" gives an empty model,
    // the default.
    if (text.size() > kSimulate.size() && text[kSimulate.size()] == ':' &&
        EqualsNoCase(text.substr(0, kSimulate.size()), kSimulate)) {
        name.kind = DeviceName::Kind::Simulated;
        name.model = std::string(text.substr(kSimulate.size() + 1));
        return name;
    }
    name.kind = DeviceName::Kind::DataPort;
    name.identifier = Utf8ToWide(text);
    return name;
}

DeviceName DeviceNameFromArgument(const void* pName) {
    std::string_view text;
    if (pName) {
        const char* p = static_cast<const char*>(pName);
        // At most 1025 bytes are read; a length of 1025 means the name is too long.
        const size_t n = ::strnlen(p, kMaxDeviceNameLength + 1);
        if (n > kMaxDeviceNameLength) return Invalid("Device name is too long.");
        text = std::string_view(p, n);
    }
    if (text.empty()) {
        // An overlong environment value is cut to 1025 bytes here and then refused by
        // ParseDeviceName's length check; a set but empty value gives FirstFound.
        if (const char* env = std::getenv(kDeviceEnvironmentVariable)) {
            const size_t n = ::strnlen(env, kMaxDeviceNameLength + 1);
            return ParseDeviceName(std::string_view(env, n));
        }
    }
    return ParseDeviceName(text);
}

}  // namespace kvj2534
