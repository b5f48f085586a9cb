// libFuzzer harness: DecodeBuffer of every encoding type.  The first byte
// picks the type, the rest is the encoded text.
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/pencode.h"

namespace {
// The harness keeps outputs small so that a run stays fast; the limit itself
// is what is under test.
constexpr uint32_t kFuzzDecodeLimit = 1u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto& types = GetEncodingTypes();
    const int type = types[data[0] % types.size()];
    // An exact-size copy, so a one-byte over-read trips AddressSanitizer.
    std::vector<uint8_t> encoded(data + 1, data + size);
    std::vector<uint8_t> out;
    const int rc = DecodeBufferTo(encoded.data(), uint32_t(encoded.size()), out, type, kFuzzDecodeLimit);
    if (rc != ENCODE_OK && !out.empty()) __builtin_trap();
    if (out.size() > kFuzzDecodeLimit) __builtin_trap();
    // The raw interface on the same input, limited to a chunk's size.
    if (rc == ENCODE_OK && out.size() <= 32768) {
        uint8_t* raw = nullptr;
        uint32_t rawLength = 0;
        if (DecodeBuffer(encoded.data(), uint32_t(encoded.size()), &raw, &rawLength, type) != ENCODE_OK) __builtin_trap();
        if (rawLength != out.size() || (rawLength && std::memcmp(raw, out.data(), rawLength) != 0)) __builtin_trap();
        FreeEncodedBuffer(raw);
    }
    return 0;
}
