// base16, base32 and base64 (see ptext_codecs.h).
#include "foundation/ptext_codecs.h"

namespace {

// The encoders index these tables by value, while the decoders map characters back with range
// tests.
constexpr char kBase16Digits[] = "0123456789ABCDEF";
constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kPad = '=';

// Both cases are accepted, even though the encoder writes upper case only.
int Base16Value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Base32 accepts upper-case letters only.
int Base32Value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

int Base64Value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Pad characters at the end of a quantum of `quantum` characters.
size_t CountPad(const uint8_t* q, size_t quantum) {
    size_t n = 0;
    while (n < quantum && q[quantum - 1 - n] == kPad) ++n;
    return n;
}

}  // namespace

void Base16Encode(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    // Output is resized rather than appended, and each byte writes its high nibble first; for
    // example, 0x3F gives "3F".
    out.resize(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = uint8_t(kBase16Digits[data[i] >> 4]);
        out[2 * i + 1] = uint8_t(kBase16Digits[data[i] & 0x0F]);
    }
}

bool Base16Decode(const uint8_t* text, size_t length, std::vector<uint8_t>& out) {
    out.clear();
    // An odd length returns true with empty output, while a bad digit clears the output and fails.
    if (length % 2 != 0) return true;
    out.resize(length / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = Base16Value(text[2 * i]);
        const int lo = Base16Value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            out.clear();
            return false;
        }
        out[i] = uint8_t((hi << 4) | lo);
    }
    return true;
}

void Base32Encode(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve((length + 4) / 5 * 8);
    for (size_t i = 0; i < length; i += 5) {
        const size_t n = length - i < 5 ? length - i : 5;
        uint64_t bits = 0;
        // Up to five bytes are packed big-endian into 40 bits, with zero fill; for example, 'f'
        // (0x66) gives characters 12 and 24, that is "MY======".
        for (size_t j = 0; j < 5; ++j) bits = (bits << 8) | (j < n ? data[i + j] : 0);
        // 1..5 input bytes fill 2, 4, 5, 7 or 8 output characters.
        static constexpr size_t kChars[6] = {0, 2, 4, 5, 7, 8};
        for (size_t j = 0; j < 8; ++j)
            out.push_back(j < kChars[n] ? uint8_t(kBase32Alphabet[(bits >> (35 - 5 * j)) & 0x1F]) : kPad);
    }
}

bool Base32Decode(const uint8_t* text, size_t length, std::vector<uint8_t>& out) {
    out.clear();
    if (length % 8 != 0) return true;
    out.reserve(length / 8 * 5);
    for (size_t i = 0; i < length; i += 8) {
        const uint8_t* q = text + i;
        const size_t pad = CountPad(q, 8);
        // Only these pad counts end a quantum on a whole byte.
        static constexpr int kBytesForPad[9] = {5, 4, -1, 3, 2, -1, 1, -1, -1};
        const int bytes = kBytesForPad[pad];
        if (bytes < 0 || (pad > 0 && i + 8 != length)) {
            out.clear();
            return false;
        }
        uint64_t bits = 0;
        for (size_t j = 0; j < 8; ++j) {
            int v = 0;
            // Pad positions contribute zero bits, so every quantum still fills 40 bits.
            if (j < 8 - pad) {
                v = Base32Value(q[j]);
                if (v < 0) {
                    out.clear();
                    return false;
                }
            }
            bits = (bits << 5) | uint64_t(v);
        }
        // Byte j holds bits 39-8j down to 32-8j, and the uint8_t cast drops the higher bits.
        for (int j = 0; j < bytes; ++j) out.push_back(uint8_t(bits >> (32 - 8 * j)));
    }
    return true;
}

void Base64Encode(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        const size_t n = length - i < 3 ? length - i : 3;
        // Missing bytes stay zero; for example, 'M' (0x4D) gives characters 19 and 16, that is
        // "TQ==".
        uint32_t bits = uint32_t(data[i]) << 16;
        if (n > 1) bits |= uint32_t(data[i + 1]) << 8;
        if (n > 2) bits |= data[i + 2];
        out.push_back(uint8_t(kBase64Alphabet[(bits >> 18) & 0x3F]));
        out.push_back(uint8_t(kBase64Alphabet[(bits >> 12) & 0x3F]));
        out.push_back(n > 1 ? uint8_t(kBase64Alphabet[(bits >> 6) & 0x3F]) : kPad);
        out.push_back(n > 2 ? uint8_t(kBase64Alphabet[bits & 0x3F]) : kPad);
    }
}

bool Base64Decode(const uint8_t* text, size_t length, std::vector<uint8_t>& out) {
    out.clear();
    // Unlike base16 and base32, base64 text of a wrong length fails.
    if (length % 4 != 0) return false;
    out.reserve(length / 4 * 3);
    for (size_t i = 0; i < length; i += 4) {
        const uint8_t* q = text + i;
        const size_t pad = CountPad(q, 4);
        if (pad > 2 || (pad > 0 && i + 4 != length)) {
            out.clear();
            return false;
        }
        uint32_t bits = 0;
        for (size_t j = 0; j < 4; ++j) {
            int v = 0;
            if (j < 4 - pad) {
                v = Base64Value(q[j]);
                if (v < 0) {
                    out.clear();
                    return false;
                }
            }
            bits = (bits << 6) | uint32_t(v);
        }
        // One pad character drops the last byte, and two pad characters drop the last two.
        out.push_back(uint8_t(bits >> 16));
        if (pad < 2) out.push_back(uint8_t(bits >> 8));
        if (pad < 1) out.push_back(uint8_t(bits));
    }
    return true;
}
