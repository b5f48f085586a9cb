// SHA-1 and its little-endian-word variant (see psha1.h).
#include "foundation/psha1.h"

#include <algorithm>
#include <cstring>

namespace {

// Only called with n of 1, 5 or 30, so neither shift reaches 32.
inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t LoadBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// For example, bytes 01 02 03 04 read as 0x04030201 here and as 0x01020304 through LoadBe32.
inline uint32_t LoadLe32(const uint8_t* p) {
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}

// The compression function on sixteen message words, with the schedule kept
// in a rolling window of sixteen.
void Compress(uint32_t state[5], uint32_t w[16]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    auto schedule = [&](int i) {
        // The indices (i+13), (i+8), (i+2) and i, each masked with 15, are i-3, i-8, i-14 and i-16
        // modulo 16. The new word overwrites the slot of word i-16, which is no longer needed, so
        // the caller's w is changed.
        const uint32_t v = Rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
        w[i & 15] = v;
        return v;
    };
    auto step = [&](uint32_t f, uint32_t k, uint32_t wi) {
        const uint32_t t = Rotl(a, 5) + f + e + k + wi;
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    };
    // Steps 0 to 15 use the message words as loaded. From step 16 on, each word comes from the
    // rolling schedule. The four groups of twenty use the choice, parity, majority and parity
    // functions.
    for (int i = 0; i < 16; ++i) step(d ^ (b & (c ^ d)), 0x5A827999u, w[i]);
    for (int i = 16; i < 20; ++i) step(d ^ (b & (c ^ d)), 0x5A827999u, schedule(i));
    for (int i = 20; i < 40; ++i) step(b ^ c ^ d, 0x6ED9EBA1u, schedule(i));
    for (int i = 40; i < 60; ++i) step((b & c) | (d & (b | c)), 0x8F1BBCDCu, schedule(i));
    for (int i = 60; i < 80; ++i) step(b ^ c ^ d, 0xCA62C1D6u, schedule(i));
    // The compressed result is added to the state, not put in its place.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

constexpr uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// The digest bytes are big-endian for both variants. Only the reading of message words differs.
void StoreDigest(const uint32_t state[5], uint8_t* digest) {
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = uint8_t(state[i] >> 24);
        digest[4 * i + 1] = uint8_t(state[i] >> 16);
        digest[4 * i + 2] = uint8_t(state[i] >> 8);
        digest[4 * i + 3] = uint8_t(state[i]);
    }
}

}  // namespace

void PSha1::Reset() {
    std::memcpy(m_State, kInitialState, sizeof(m_State));
    m_TotalBytes = 0;
    m_BlockFill = 0;
}

void PSha1::ProcessBlock(const uint8_t* block) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = m_LittleEndianWords ? LoadLe32(block + 4 * i) : LoadBe32(block + 4 * i);
    Compress(m_State, w);
}

void PSha1::Digest20(const uint8_t data[20], uint8_t digest[kSha1DigestLength], bool littleEndianWords) {
    // A 20-byte message fills one block: five data words, the 0x80 marker
    // byte, zeros and the bit length 160, all read in the variant's order.
    uint32_t w[16] = {};
    // This matches Update plus Final on the same 20 bytes: byte 20 holds 0x80, and byte 63 holds
    // 160 (0xA0). Read as words, these bytes give the constants below.
    for (int i = 0; i < 5; ++i) w[i] = littleEndianWords ? LoadLe32(data + 4 * i) : LoadBe32(data + 4 * i);
    w[5] = littleEndianWords ? 0x00000080u : 0x80000000u;
    w[15] = littleEndianWords ? 0xA0000000u : 0x000000A0u;
    uint32_t state[5];
    std::memcpy(state, kInitialState, sizeof(state));
    Compress(state, w);
    StoreDigest(state, digest);
}

void PSha1::Update(const uint8_t* data, size_t length) {
    // The count is in bytes and covers everything given so far. Final turns it into bits.
    m_TotalBytes += length;
    if (m_BlockFill > 0) {
        // Worked example: with 60 bytes buffered and 10 given, 4 complete the block, which is
        // processed, and the other 6 are buffered.
        size_t take = std::min(length, sizeof(m_Block) - m_BlockFill);
        std::memcpy(m_Block + m_BlockFill, data, take);
        m_BlockFill += take;
        data += take;
        length -= take;
        if (m_BlockFill < sizeof(m_Block)) return;
        ProcessBlock(m_Block);
        m_BlockFill = 0;
    }
    // Whole blocks are hashed straight from the caller's data without copying.
    for (; length >= sizeof(m_Block); data += sizeof(m_Block), length -= sizeof(m_Block)) ProcessBlock(data);
    if (length > 0) {
        std::memcpy(m_Block, data, length);
        m_BlockFill = length;
    }
}

void PSha1::Final(uint8_t digest[kSha1DigestLength]) {
    // The padding and the bit length are byte strings, the same for both
    // variants; only the word order inside ProcessBlock differs.
    const uint64_t bits = m_TotalBytes * 8;
    m_Block[m_BlockFill++] = 0x80;
    // If the 0x80 marker leaves no room for the 8-byte length, an extra block is processed. A fill
    // of 55 becomes 56 and fits; a fill of 56 becomes 57 and does not.
    if (m_BlockFill > 56) {
        std::memset(m_Block + m_BlockFill, 0, sizeof(m_Block) - m_BlockFill);
        ProcessBlock(m_Block);
        m_BlockFill = 0;
    }
    std::memset(m_Block + m_BlockFill, 0, 56 - m_BlockFill);
    // The bit length goes big-endian into bytes 56 to 63.
    for (int i = 0; i < 8; ++i) m_Block[56 + i] = uint8_t(bits >> (56 - 8 * i));
    ProcessBlock(m_Block);
    m_BlockFill = 0;
    // m_State now holds the finished hash, so a new message needs Reset first.
    StoreDigest(m_State, digest);
}

void PSha1::Digest(const uint8_t* data, size_t length, uint8_t digest[kSha1DigestLength], bool littleEndianWords) {
    PSha1 sha(littleEndianWords);
    sha.Update(data, length);
    sha.Final(digest);
}
