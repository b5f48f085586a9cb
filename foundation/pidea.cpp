// IDEA and its 64-bit CFB mode (see pidea.h).
#include "foundation/pidea.h"

#include <cstring>

namespace {

// Multiplication modulo 2^16 + 1, where the word 0 stands for 2^16.  When
// either factor is 0 (2^16 = -1), the product is 1 - a - b modulo 2^16.
inline uint32_t Mul(uint32_t a, uint32_t b) {
    const uint32_t p = a * b;
    if (p == 0) return (1u - a - b) & 0xFFFFu;
    const uint32_t lo = p & 0xFFFFu;
    const uint32_t hi = p >> 16;
    return (lo - hi + (lo < hi ? 1u : 0u)) & 0xFFFFu;
}

// Overwrites memory in a way the optimiser may not drop.
void SecureZero(void* p, size_t n) {
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n--) *v++ = 0;
}

template <bool Decrypt>
void IdeaCfb(const uint8_t key[kIdeaKeyLength], uint8_t* data, size_t length) {
    PIdea cipher(key);
    uint8_t reg[kIdeaBlockLength] = {};
    uint8_t stream[kIdeaBlockLength];
    size_t i = 0;
    // Whole blocks first: the register becomes the ciphertext block.
    for (; i + kIdeaBlockLength <= length; i += kIdeaBlockLength) {
        cipher.EncryptBlock(reg, stream);
        for (size_t j = 0; j < kIdeaBlockLength; ++j) {
            const uint8_t in = data[i + j];
            const uint8_t out = uint8_t(in ^ stream[j]);
            data[i + j] = out;
            reg[j] = Decrypt ? in : out;
        }
    }
    if (i < length) {
        cipher.EncryptBlock(reg, stream);
        for (size_t j = 0; i + j < length; ++j) data[i + j] ^= stream[j];
    }
    SecureZero(reg, sizeof(reg));
    SecureZero(stream, sizeof(stream));
}

}  // namespace

PIdea::PIdea(const uint8_t key[kIdeaKeyLength]) {
    // The first eight subkeys are the key's words; each further eight come
    // from the 128-bit key rotated left by another 25 bits.
    uint16_t k[8];
    for (int i = 0; i < 8; ++i) k[i] = uint16_t((key[2 * i] << 8) | key[2 * i + 1]);
    for (int i = 0; i < 52; ++i) {
        if (i > 0 && i % 8 == 0) {
            uint16_t r[8];
            // Rotating left by 25 bits: word i takes bits from words i+1 and i+2.
            for (int j = 0; j < 8; ++j)
                r[j] = uint16_t((k[(j + 1) % 8] << 9) | (k[(j + 2) % 8] >> 7));
            std::memcpy(k, r, sizeof(k));
            SecureZero(r, sizeof(r));
        }
        m_SubKeys[i] = k[i % 8];
    }
    SecureZero(k, sizeof(k));
}

PIdea::~PIdea() { SecureZero(m_SubKeys, sizeof(m_SubKeys)); }

void PIdea::EncryptBlock(const uint8_t in[kIdeaBlockLength], uint8_t out[kIdeaBlockLength]) const {
    uint32_t x1 = (uint32_t(in[0]) << 8) | in[1];
    uint32_t x2 = (uint32_t(in[2]) << 8) | in[3];
    uint32_t x3 = (uint32_t(in[4]) << 8) | in[5];
    uint32_t x4 = (uint32_t(in[6]) << 8) | in[7];
    const uint16_t* z = m_SubKeys;
    for (int round = 0; round < 8; ++round, z += 6) {
        x1 = Mul(x1, z[0]);
        x2 = (x2 + z[1]) & 0xFFFFu;
        x3 = (x3 + z[2]) & 0xFFFFu;
        x4 = Mul(x4, z[3]);
        uint32_t t0 = Mul(x1 ^ x3, z[4]);
        uint32_t t1 = Mul(((x2 ^ x4) + t0) & 0xFFFFu, z[5]);
        t0 = (t0 + t1) & 0xFFFFu;
        x1 ^= t1;
        x4 ^= t0;
        const uint32_t swap = x2 ^ t0;
        x2 = x3 ^ t1;
        x3 = swap;
    }
    // The output transformation undoes the last round's swap of x2 and x3.
    const uint32_t y1 = Mul(x1, z[0]);
    const uint32_t y2 = (x3 + z[1]) & 0xFFFFu;
    const uint32_t y3 = (x2 + z[2]) & 0xFFFFu;
    const uint32_t y4 = Mul(x4, z[3]);
    out[0] = uint8_t(y1 >> 8);
    out[1] = uint8_t(y1);
    out[2] = uint8_t(y2 >> 8);
    out[3] = uint8_t(y2);
    out[4] = uint8_t(y3 >> 8);
    out[5] = uint8_t(y3);
    out[6] = uint8_t(y4 >> 8);
    out[7] = uint8_t(y4);
}

void IdeaCfbEncrypt(const uint8_t key[kIdeaKeyLength], uint8_t* data, size_t length) {
    IdeaCfb<false>(key, data, length);
}

void IdeaCfbDecrypt(const uint8_t key[kIdeaKeyLength], uint8_t* data, size_t length) {
    IdeaCfb<true>(key, data, length);
}
