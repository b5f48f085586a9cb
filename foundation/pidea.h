// The IDEA block cipher (64-bit block, 128-bit key, 8.5 rounds, 16-bit words
// big-endian) and the 64-bit cipher feedback mode the containers use.
//
// Only encipherment is needed: in CFB mode both directions encipher the
// feedback register.  Key schedules are wiped when the object goes away.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kIdeaKeyLength = 16;
inline constexpr size_t kIdeaBlockLength = 8;

class PIdea {
public:
    explicit PIdea(const uint8_t key[kIdeaKeyLength]);
    ~PIdea();
    PIdea(const PIdea&) = delete;
    PIdea& operator=(const PIdea&) = delete;

    void EncryptBlock(const uint8_t in[kIdeaBlockLength], uint8_t out[kIdeaBlockLength]) const;

private:
    uint16_t m_SubKeys[52];
};

// 64-bit cipher feedback with full-block feedback and an all-zero starting
// register: the register is enciphered whenever its 8 keystream bytes are used
// up, and each ciphertext byte replaces its keystream byte.  Works in place.
void IdeaCfbEncrypt(const uint8_t key[kIdeaKeyLength], uint8_t* data, size_t length);
void IdeaCfbDecrypt(const uint8_t key[kIdeaKeyLength], uint8_t* data, size_t length);
