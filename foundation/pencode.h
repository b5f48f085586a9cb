// Buffer encodings of the packed containers: compression, the keyed stream,
// IDEA-CFB and the RFC 4648 text encodings, alone or in the fixed chains the
// container chunks use.  The type codes are stored in every chunk header.
#pragma once

#include <cstdint>
#include <vector>

enum : int {
    ENCODING_NONE = 0,  // 1 copies as well
    ENCODING_SHA1LE_STREAM = 2,
    ENCODING_BZIP2 = 3,
    ENCODING_IDEA_CFB = 5,
    ENCODING_ZLIB = 6,
    ENCODING_SHA1_STREAM = 7,
    ENCODING_BASE16 = 8,
    ENCODING_BASE32 = 9,
    ENCODING_BASE64 = 10,
    ENCODING_BZIP2_SHA1LE_IDEA = 100,
    ENCODING_ZLIB_SHA1LE_IDEA = 101,
    ENCODING_BZIP2_SHA1_IDEA = 102,
    ENCODING_ZLIB_SHA1_IDEA = 103,  // techlogs and the default of every container
    ENCODING_ZLIB_BASE64 = 104,
};

// Results of EncodeBuffer and DecodeBuffer.
enum : int {
    ENCODE_OK = 0,
    ENCODE_FAILED = 1,
    ENCODE_BAD_TYPE = 13,
};

// Every type code the encoders accept, for tables of tests and tools.
const std::vector<int>& GetEncodingTypes();
bool IsKnownEncodingType(int type);

// Without an explicit limit a decoder stops at this many output bytes, so a
// small hostile input cannot inflate into gigabytes.
inline constexpr uint32_t kDecodeBufferDefaultLimit = 256u * 1024u * 1024u;

// The Part-style interface: *out is allocated with std::malloc by the
// function and released by the caller with FreeEncodedBuffer; on failure
// nothing is returned (*out null, *outLength 0).
int EncodeBuffer(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength, int type);
int DecodeBuffer(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength, int type);
void FreeEncodedBuffer(uint8_t* buffer);

// The same into a vector (cleared first; left empty on failure).  A decoder
// whose output would exceed maxOutLength fails instead.
int EncodeBufferTo(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out, int type);
int DecodeBufferTo(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out, int type,
                   uint32_t maxOutLength = kDecodeBufferDefaultLimit);
