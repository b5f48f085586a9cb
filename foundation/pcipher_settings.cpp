// Built-in container key and keyed-stream state, with their overrides.
#include "foundation/pcipher_settings.h"

#include <cstdlib>
#include <cstring>

namespace {

// Fixed values shared by every writer and reader of techlogs.  Changing them
// makes existing files unreadable.
constexpr uint8_t kDefaultKey[kCipherKeyLength] = {
    0x3F, 0x1C, 0x8A, 0x72, 0xD4, 0x09, 0xB6, 0x5E, 0xE1, 0x27, 0x9D, 0x40, 0x6B, 0xC8, 0x13, 0xF5,
};
constexpr uint8_t kDefaultState[kKeyedStreamStateLength] = {
    0x5A, 0xC3, 0x0E, 0x91, 0x27, 0xB8, 0x4D, 0xF6, 0x63, 0x1A,
    0xE9, 0x70, 0xC5, 0x2B, 0x98, 0xD4, 0x07, 0xEE, 0x36, 0x81,
};

// Value of one hex digit in either case, -1 for any other character.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An unset variable yields the built-in fallback and success; a set one must be exactly 2 * length
// hex digits, so a 16-byte value needs 32 digits.
bool LoadSetting(const char* variable, const uint8_t* fallback, uint8_t* out, size_t length, PString* error) {
    const char* text = std::getenv(variable);
    if (text == nullptr) {
        std::memcpy(out, fallback, length);
        return true;
    }
    // The length is checked first so the digit loop never reads past the terminating zero.
    bool ok = std::strlen(text) == 2 * length;
    for (size_t i = 0; ok && i < length; ++i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) ok = false;
        else out[i] = uint8_t((hi << 4) | lo);
    }
    if (!ok) {
        // A partly decoded value is cleared so callers never receive half of it.
        std::memset(out, 0, length);
        if (error)
            *error = PString::Printf("%s must be exactly %u hexadecimal digits", variable, unsigned(2 * length));
    }
    return ok;
}

}  // namespace

bool GetContainerCipherKey(uint8_t key[kCipherKeyLength], PString* error) {
    return LoadSetting(kTechlogKeyVariable, kDefaultKey, key, kCipherKeyLength, error);
}

bool GetKeyedStreamInitialState(uint8_t state[kKeyedStreamStateLength], PString* error) {
    return LoadSetting(kTechlogStateVariable, kDefaultState, state, kKeyedStreamStateLength, error);
}

bool CheckContainerCipherSettings(PString* error) {
    uint8_t key[kCipherKeyLength];
    uint8_t state[kKeyedStreamStateLength];
    // Short-circuits: when the key setting is bad, the state setting is not read and the error
    // names the key variable.
    const bool ok = GetContainerCipherKey(key, error) && GetKeyedStreamInitialState(state, error);
    // The loaded key is cleared from the stack before returning; only the success flag is used.
    std::memset(key, 0, sizeof(key));
    return ok;
}
