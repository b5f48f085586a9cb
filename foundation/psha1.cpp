// SHA-1 and its little-endian-word variant (see psha1.h).
#include "foundation/psha1.h"

#include <algorithm>
#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t LoadBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint32_t LoadLe32(const uint8_t* p) {
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}

}  // namespace

void PSha1::Reset() {
    m_State[0] = 0x67452301u;
    m_State[1] = 0xEFCDAB89u;
    m_State[2] = 0x98BADCFEu;
    m_State[3] = 0x10325476u;
    m_State[4] = 0xC3D2E1F0u;
    m_TotalBytes = 0;
    m_BlockFill = 0;
}

void PSha1::ProcessBlock(const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = m_LittleEndianWords ? LoadLe32(block + 4 * i) : LoadBe32(block + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = m_State[0], b = m_State[1], c = m_State[2], d = m_State[3], e = m_State[4];
    auto step = [&](uint32_t f, uint32_t k, uint32_t wi) {
        uint32_t t = Rotl(a, 5) + f + e + k + wi;
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    };
    for (int i = 0; i < 20; ++i) step((b & c) | (~b & d), 0x5A827999u, w[i]);
    for (int i = 20; i < 40; ++i) step(b ^ c ^ d, 0x6ED9EBA1u, w[i]);
    for (int i = 40; i < 60; ++i) step((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, w[i]);
    for (int i = 60; i < 80; ++i) step(b ^ c ^ d, 0xCA62C1D6u, w[i]);

    m_State[0] += a;
    m_State[1] += b;
    m_State[2] += c;
    m_State[3] += d;
    m_State[4] += e;
}

void PSha1::Update(const uint8_t* data, size_t length) {
    m_TotalBytes += length;
    if (m_BlockFill > 0) {
        size_t take = std::min(length, sizeof(m_Block) - m_BlockFill);
        std::memcpy(m_Block + m_BlockFill, data, take);
        m_BlockFill += take;
        data += take;
        length -= take;
        if (m_BlockFill < sizeof(m_Block)) return;
        ProcessBlock(m_Block);
        m_BlockFill = 0;
    }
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
    if (m_BlockFill > 56) {
        std::memset(m_Block + m_BlockFill, 0, sizeof(m_Block) - m_BlockFill);
        ProcessBlock(m_Block);
        m_BlockFill = 0;
    }
    std::memset(m_Block + m_BlockFill, 0, 56 - m_BlockFill);
    for (int i = 0; i < 8; ++i) m_Block[56 + i] = uint8_t(bits >> (56 - 8 * i));
    ProcessBlock(m_Block);
    m_BlockFill = 0;
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = uint8_t(m_State[i] >> 24);
        digest[4 * i + 1] = uint8_t(m_State[i] >> 16);
        digest[4 * i + 2] = uint8_t(m_State[i] >> 8);
        digest[4 * i + 3] = uint8_t(m_State[i]);
    }
}

void PSha1::Digest(const uint8_t* data, size_t length, uint8_t digest[kSha1DigestLength], bool littleEndianWords) {
    PSha1 sha(littleEndianWords);
    sha.Update(data, length);
    sha.Final(digest);
}
