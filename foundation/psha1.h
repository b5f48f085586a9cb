// SHA-1 digests for the container's keyed stream.
//
// Besides SHA-1 as published (FIPS 180-1) there is a variant that reads the
// sixteen 32-bit words of each 64-byte message block in little-endian order;
// its padding, the big-endian bit length and the big-endian digest are those
// of SHA-1.  Techlog files written with encoding type 2 depend on it, so it
// must stay bit-exact.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kSha1DigestLength = 20;

class PSha1 {
public:
    explicit PSha1(bool littleEndianWords = false) : m_LittleEndianWords(littleEndianWords) { Reset(); }

    void Reset();
    void Update(const uint8_t* data, size_t length);
    // Writes the 20-byte digest; the object must be Reset before reuse.
    void Final(uint8_t digest[kSha1DigestLength]);

    // One-call digest of a whole message.
    static void Digest(const uint8_t* data, size_t length, uint8_t digest[kSha1DigestLength],
                       bool littleEndianWords = false);

    // The digest of exactly 20 bytes, the keyed stream's block, in one
    // compression without the general padding path.
    static void Digest20(const uint8_t data[20], uint8_t digest[kSha1DigestLength], bool littleEndianWords);

private:
    void ProcessBlock(const uint8_t* block);

    bool m_LittleEndianWords;
    uint32_t m_State[5];
    uint64_t m_TotalBytes;
    uint8_t m_Block[64];
    size_t m_BlockFill;
};
