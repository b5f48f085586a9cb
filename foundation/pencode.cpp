// The container encodings and their chains (see pencode.h).
//
// Compression is zlib and bzip2; the keyed stream hashes each 20-byte plain
// block to key the next one; IDEA runs in 64-bit CFB.  Every call starts from
// fresh cipher states, so each container chunk decodes on its own.
#include "foundation/pencode.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/pcipher_settings.h"
#include "foundation/pidea.h"
#include "foundation/psha1.h"
#include "foundation/ptext_codecs.h"

namespace {

// bzip2 block size setting 1 (100 kB) and work factor 30: small and
// predictable memory, as the chunks are only 32 KiB.
constexpr int kBzip2BlockSize = 1;
constexpr int kBzip2WorkFactor = 30;
// Decoders start with six times the input and grow by at least this much.
constexpr size_t kDecodeGrowMin = 262144;

void SecureZero(void* p, size_t n) {
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n--) *v++ = 0;
}

// ---- compression ----

bool ZlibEncode(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out) {
    uLongf size = compressBound(length);
    for (;;) {
        out.resize(size);
        uLongf produced = size;
        const int rc = compress(out.data(), &produced, data, length);
        if (rc == Z_OK) {
            out.resize(produced);
            return true;
        }
        if (rc != Z_BUF_ERROR) return false;
        size += length;
    }
}

// The first output buffer, with room for one byte past the limit so that
// "exactly the limit" and "more than the limit" can be told apart.
size_t FirstDecodeSize(uint32_t length, uint32_t maxOut) {
    return size_t(std::min<uint64_t>(std::max<uint64_t>(uint64_t(length) * 6, 64), uint64_t(maxOut) + 1));
}

// Grows the output for a decoder that ran out of room; false once the
// output would pass the limit.
bool GrowDecodeBuffer(std::vector<uint8_t>& out, uint32_t length, uint32_t maxOut) {
    if (out.size() > maxOut) return false;
    const uint64_t grown = uint64_t(out.size()) + std::max<uint64_t>(length, kDecodeGrowMin);
    out.resize(size_t(std::min<uint64_t>(grown, uint64_t(maxOut) + 1)));
    return true;
}

// Streaming inflate: the same result as one-call uncompress, but a buffer
// that runs full is grown and decoding goes on instead of starting over.
bool ZlibDecode(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out, uint32_t maxOut) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    out.resize(FirstDecodeSize(length, maxOut));
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = length;
    size_t produced = 0;
    bool ok = false;
    for (;;) {
        zs.next_out = out.data() + produced;
        zs.avail_out = uInt(out.size() - produced);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        produced = out.size() - zs.avail_out;
        if (rc == Z_STREAM_END) {
            ok = produced <= maxOut;
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        // Room left but no progress: the input ended before the stream did.
        if (zs.avail_out != 0) break;
        if (!GrowDecodeBuffer(out, length, maxOut)) break;
    }
    inflateEnd(&zs);
    out.resize(ok ? produced : 0);
    return ok;
}

bool Bzip2Encode(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out) {
    static const uint8_t kNoData = 0;
    if (length == 0) data = &kNoData;  // bzip2 refuses a null source even for no bytes
    uint64_t size = uint64_t(length) + length / 100 + 600;
    for (;;) {
        if (size > UINT32_MAX) return false;
        out.resize(size_t(size));
        unsigned int produced = unsigned(size);
        const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &produced,
                                                reinterpret_cast<char*>(const_cast<uint8_t*>(data)), length,
                                                kBzip2BlockSize, 0, kBzip2WorkFactor);
        if (rc == BZ_OK) {
            out.resize(produced);
            return true;
        }
        if (rc != BZ_OUTBUFF_FULL) return false;
        size += length;
    }
}

// Streaming decompression in small-memory mode, for the same reason as
// ZlibDecode: the one-call form starts over on every larger buffer.
bool Bzip2Decode(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out, uint32_t maxOut) {
    bz_stream bs{};
    if (BZ2_bzDecompressInit(&bs, 0, 1) != BZ_OK) return false;
    out.resize(FirstDecodeSize(length, maxOut));
    bs.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
    bs.avail_in = length;
    size_t produced = 0;
    bool ok = false;
    for (;;) {
        bs.next_out = reinterpret_cast<char*>(out.data() + produced);
        bs.avail_out = unsigned(out.size() - produced);
        const int rc = BZ2_bzDecompress(&bs);
        produced = out.size() - bs.avail_out;
        if (rc == BZ_STREAM_END) {
            ok = produced <= maxOut;
            break;
        }
        if (rc != BZ_OK) break;
        if (bs.avail_out != 0) break;  // the input ended before the stream did
        if (!GrowDecodeBuffer(out, length, maxOut)) break;
    }
    BZ2_bzDecompressEnd(&bs);
    out.resize(ok ? produced : 0);
    return ok;
}

// ---- keyed stream ----

// Each 20-byte plain block is XORed with the state, and the state becomes the
// block's digest; the final partial block is XORed with the state's first
// bytes.  In place; the same loop serves both directions.
bool KeyedStream(uint8_t* data, size_t length, bool littleEndianWords, bool decode) {
    uint8_t state[kKeyedStreamStateLength];
    if (!GetKeyedStreamInitialState(state)) return false;
    static_assert(kKeyedStreamStateLength == kSha1DigestLength);
    size_t i = 0;
    uint8_t digest[kSha1DigestLength];
    for (; i + kSha1DigestLength <= length; i += kSha1DigestLength) {
        uint8_t* block = data + i;
        if (!decode) PSha1::Digest20(block, digest, littleEndianWords);
        for (size_t j = 0; j < kSha1DigestLength; ++j) block[j] ^= state[j];
        if (decode) PSha1::Digest20(block, digest, littleEndianWords);
        std::memcpy(state, digest, sizeof(state));
    }
    for (size_t j = 0; i + j < length; ++j) data[i + j] ^= state[j];
    SecureZero(state, sizeof(state));
    SecureZero(digest, sizeof(digest));
    return true;
}

bool Idea(uint8_t* data, size_t length, bool decode) {
    uint8_t key[kCipherKeyLength];
    if (!GetContainerCipherKey(key)) return false;
    static_assert(kCipherKeyLength == kIdeaKeyLength);
    if (decode) IdeaCfbDecrypt(key, data, length);
    else IdeaCfbEncrypt(key, data, length);
    SecureZero(key, sizeof(key));
    return true;
}

// ---- chains ----

enum class Compression { None, Zlib, Bzip2 };
enum class Stream { None, Sha1, Sha1Le };

struct Chain {
    Compression compression = Compression::None;
    Stream stream = Stream::None;
    bool idea = false;
    bool base64 = false;
};

bool LookUpChain(int type, Chain& chain) {
    switch (type) {
        case 0: case 1: chain = {}; return true;
        case ENCODING_SHA1LE_STREAM: chain = {Compression::None, Stream::Sha1Le, false, false}; return true;
        case ENCODING_BZIP2: chain = {Compression::Bzip2, Stream::None, false, false}; return true;
        case ENCODING_IDEA_CFB: chain = {Compression::None, Stream::None, true, false}; return true;
        case ENCODING_ZLIB: chain = {Compression::Zlib, Stream::None, false, false}; return true;
        case ENCODING_SHA1_STREAM: chain = {Compression::None, Stream::Sha1, false, false}; return true;
        case ENCODING_BZIP2_SHA1LE_IDEA: chain = {Compression::Bzip2, Stream::Sha1Le, true, false}; return true;
        case ENCODING_ZLIB_SHA1LE_IDEA: chain = {Compression::Zlib, Stream::Sha1Le, true, false}; return true;
        case ENCODING_BZIP2_SHA1_IDEA: chain = {Compression::Bzip2, Stream::Sha1, true, false}; return true;
        case ENCODING_ZLIB_SHA1_IDEA: chain = {Compression::Zlib, Stream::Sha1, true, false}; return true;
        case ENCODING_ZLIB_BASE64: chain = {Compression::Zlib, Stream::None, false, true}; return true;
        default: return false;
    }
}

bool EncodeChain(const Chain& chain, const uint8_t* data, uint32_t length, std::vector<uint8_t>& out) {
    switch (chain.compression) {
        case Compression::Zlib: if (!ZlibEncode(data, length, out)) return false; break;
        case Compression::Bzip2: if (!Bzip2Encode(data, length, out)) return false; break;
        case Compression::None: out.assign(data, data + length); break;
    }
    if (chain.stream != Stream::None && !KeyedStream(out.data(), out.size(), chain.stream == Stream::Sha1Le, false))
        return false;
    if (chain.idea && !Idea(out.data(), out.size(), false)) return false;
    if (chain.base64) {
        std::vector<uint8_t> text;
        Base64Encode(out.data(), out.size(), text);
        out.swap(text);
    }
    return true;
}

bool DecodeChain(const Chain& chain, const uint8_t* data, uint32_t length, std::vector<uint8_t>& out,
                 uint32_t maxOut) {
    // The steps before decompression keep or shrink the length, so only the
    // input's own size is allocated until the decompressor, which is bounded.
    std::vector<uint8_t> work;
    if (chain.base64) {
        if (!Base64Decode(data, length, work)) return false;
    } else {
        if (chain.compression == Compression::None && length > maxOut) return false;
        work.assign(data, data + length);
    }
    if (chain.idea && !Idea(work.data(), work.size(), true)) return false;
    if (chain.stream != Stream::None && !KeyedStream(work.data(), work.size(), chain.stream == Stream::Sha1Le, true))
        return false;
    switch (chain.compression) {
        case Compression::Zlib: return ZlibDecode(work.data(), uint32_t(work.size()), out, maxOut);
        case Compression::Bzip2: return Bzip2Decode(work.data(), uint32_t(work.size()), out, maxOut);
        case Compression::None: out.swap(work); return true;
    }
    return false;
}

int CopyOut(const std::vector<uint8_t>& result, uint8_t** out, uint32_t* outLength) {
    if (result.size() > UINT32_MAX) return ENCODE_FAILED;
    auto* block = static_cast<uint8_t*>(std::malloc(result.empty() ? 1 : result.size()));
    if (block == nullptr) return ENCODE_FAILED;
    if (!result.empty()) std::memcpy(block, result.data(), result.size());
    *out = block;
    *outLength = uint32_t(result.size());
    return ENCODE_OK;
}

}  // namespace

const std::vector<int>& GetEncodingTypes() {
    static const std::vector<int> types = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 100, 101, 102, 103, 104};
    return types;
}

bool IsKnownEncodingType(int type) {
    Chain chain;
    return LookUpChain(type, chain) || type == ENCODING_BASE16 || type == ENCODING_BASE32 ||
           type == ENCODING_BASE64;
}

int EncodeBufferTo(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out, int type) {
    out.clear();
    if (data == nullptr && length > 0) return ENCODE_FAILED;
    try {
        bool ok = true;
        switch (type) {
            case ENCODING_BASE16:
                if (uint64_t(length) * 2 > UINT32_MAX) return ENCODE_FAILED;
                Base16Encode(data, length, out);
                break;
            case ENCODING_BASE32:
                if ((uint64_t(length) + 4) / 5 * 8 > UINT32_MAX) return ENCODE_FAILED;
                Base32Encode(data, length, out);
                break;
            case ENCODING_BASE64:
                if ((uint64_t(length) + 2) / 3 * 4 > UINT32_MAX) return ENCODE_FAILED;
                Base64Encode(data, length, out);
                break;
            default: {
                Chain chain;
                if (!LookUpChain(type, chain)) return ENCODE_BAD_TYPE;
                ok = EncodeChain(chain, data, length, out);
            }
        }
        if (!ok || out.size() > UINT32_MAX) {
            out.clear();
            return ENCODE_FAILED;
        }
        return ENCODE_OK;
    } catch (const std::bad_alloc&) {
        out.clear();
        return ENCODE_FAILED;
    }
}

int DecodeBufferTo(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out, int type, uint32_t maxOutLength) {
    out.clear();
    if (data == nullptr && length > 0) return ENCODE_FAILED;
    try {
        bool ok = true;
        switch (type) {
            case ENCODING_BASE16: ok = Base16Decode(data, length, out); break;
            case ENCODING_BASE32: ok = Base32Decode(data, length, out); break;
            case ENCODING_BASE64: ok = Base64Decode(data, length, out); break;
            default: {
                Chain chain;
                if (!LookUpChain(type, chain)) return ENCODE_BAD_TYPE;
                ok = DecodeChain(chain, data, length, out, maxOutLength);
            }
        }
        if (!ok || out.size() > maxOutLength) {
            out.clear();
            return ENCODE_FAILED;
        }
        return ENCODE_OK;
    } catch (const std::bad_alloc&) {
        out.clear();
        return ENCODE_FAILED;
    }
}

int EncodeBuffer(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength, int type) {
    if (out == nullptr || outLength == nullptr) return ENCODE_FAILED;
    *out = nullptr;
    *outLength = 0;
    std::vector<uint8_t> result;
    const int rc = EncodeBufferTo(data, length, result, type);
    return rc == ENCODE_OK ? CopyOut(result, out, outLength) : rc;
}

int DecodeBuffer(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength, int type) {
    if (out == nullptr || outLength == nullptr) return ENCODE_FAILED;
    *out = nullptr;
    *outLength = 0;
    std::vector<uint8_t> result;
    const int rc = DecodeBufferTo(data, length, result, type);
    return rc == ENCODE_OK ? CopyOut(result, out, outLength) : rc;
}

void FreeEncodedBuffer(uint8_t* buffer) { std::free(buffer); }
