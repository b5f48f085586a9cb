// Known answers and round trips of the container encodings.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/pcipher_settings.h"
#include "foundation/pencode.h"
#include "foundation/pidea.h"
#include "foundation/psha1.h"
#include "foundation/ptext_codecs.h"

namespace {

// Copies the characters of a test string into bytes, so ASCII vectors can go to the byte
// interfaces.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Turns each pair of hex digits into one byte. The i + 1 bound drops a lone trailing digit, so
// "abc" gives only 0xab; every vector here has an even length.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes lower-case hex, high nibble first, so 0x3e becomes "3e". The expected digests and
// ciphertexts below are written in lower case to match.
std::string ToHex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Seeded Mersenne Twister, so a given seed yields the same bytes on every run and a failing case
// can be repeated. Each byte keeps the low 8 bits of one 32-bit draw.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Log-like text: compressible, but not trivially.
std::vector<uint8_t> LogText(size_t n) {
    std::string s;
    // Appends whole lines until at least n characters exist. The timestamp cycles through 50
    // values and the multiplier scatters the sequence number, so the lines repeat in structure but
    // not byte for byte.
    for (unsigned i = 0; s.size() < n; ++i)
        s += "[12:34:" + std::to_string(10 + i % 50) + ".123] ReadDeviceInfo() sequence " + std::to_string(i * 7919 % 65536) + "\n";
    // Cuts the text to exactly n characters, possibly in the middle of a line; n of 0 yields an
    // empty vector.
    s.resize(n);
    return Bytes(s);
}

// Sets an environment variable for one test and restores the previous state.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_Name(name) {
        // The old value is copied into a std::string before setenv runs, because the pointer
        // getenv returned may not survive the change.
        if (const char* old = std::getenv(name)) m_Old = old, m_HadOld = true;
        // A null value removes the variable for the test instead of setting it.
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        // Restores the saved value, or removes the variable if it did not exist before, so no case
        // leaks its setting into later tests.
        if (m_HadOld) setenv(m_Name.c_str(), m_Old.c_str(), 1);
        else unsetenv(m_Name.c_str());
    }

private:
    std::string m_Name, m_Old;
    // Separates a variable that was absent from one that existed, which decides between setenv and
    // unsetenv on destruction.
    bool m_HadOld = false;
};

TEST(Sha1, KnownAnswersOfBothVariants) {
    struct Case {
        std::string message;
        bool littleEndianWords;
        const char* digest;
    };
    // 56 bytes leave no room in one 64-byte block for the 8-byte length (56 + 1 + 8 > 64), so the
    // padding spills into a second block.
    const std::string longVector = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The empty message checks padding alone and the million 'a' case checks many full blocks. The
    // last three repeat the inputs with the little-endian word flag, so both variants are pinned
    // to fixed outputs.
    const Case cases[] = {
        {"abc", false, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {longVector, false, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"", false, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {std::string(1000000, 'a'), false, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // The variant reads message words little-endian; these values come
        // from a separate implementation written for the purpose.
        {"abc", true, "14c20690f653fb16396e4f804c9dafb46e513d4f"},
        {longVector, true, "ad0b4df3e0062d0738713a9f2b1c6a20b26de35e"},
        {"", true, "9844f81e1408f6ecb932137d33bed7cfdcf518a3"},
    };
    for (const auto& c : cases) {
        uint8_t digest[kSha1DigestLength];
        // One-shot form: the last argument selects how message words are read, and the 20-byte
        // result goes into digest.
        PSha1::Digest(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size(), digest, c.littleEndianWords);
        // A failure message shows only the first 20 characters, so the million-byte case stays
        // readable.
        EXPECT_EQ(ToHex(digest, sizeof(digest)), c.digest) << c.message.substr(0, 20) << " le=" << c.littleEndianWords;
    }
    // Fed in uneven pieces, across block boundaries.
    PSha1 sha;
    // Eight Update calls of 7 bytes each; std::min would shorten the last piece if the length were
    // not a multiple of 7.
    for (size_t i = 0; i < longVector.size(); i += 7)
        sha.Update(reinterpret_cast<const uint8_t*>(longVector.data()) + i, std::min<size_t>(7, longVector.size() - i));
    uint8_t digest[kSha1DigestLength];
    // Final must give the same digest as the one-shot big-endian case, so a default-built PSha1
    // uses the standard word order.
    sha.Final(digest);
    EXPECT_EQ(ToHex(digest, sizeof(digest)), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(Idea, PublishedVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        // Lai and Massey's example.
        {"00010002000300040005000600070008", "0000000100020003", "11fbed2b01986de5"},
        {"00112233445566778899aabbccddeeff", "0001020304050607", "ed732271a7b39f47"},
        {"00112233445566778899aabbccddeeff", "08090a0b0c0d0e0f", "5b4b2b6719f194bf"},
        {"00112233445566778899aabbccddeeff", "f0f1f2f3f4f5f6f7", "b8bc6ed5c899265d"},
        {"00112233445566778899aabbccddeeff", "f8f9fafbfcfdfeff", "2bcfad1fc6d4287d"},
    };
    for (const auto& c : cases) {
        const auto key = FromHex(c.key);
        const auto plain = FromHex(c.plain);
        uint8_t out[kIdeaBlockLength];
        // A 16-byte key (32 hex digits) builds a fresh cipher for each case, which then encrypts
        // one 8-byte block.
        PIdea(key.data()).EncryptBlock(plain.data(), out);
        EXPECT_EQ(ToHex(out, sizeof(out)), c.cipher) << c.key << " " << c.plain;
    }
}

TEST(Idea, CfbFeedsCiphertextBackAndHandlesAPartialBlock) {
    const auto key = FromHex("00112233445566778899aabbccddeeff");
    const PIdea idea(key.data());
    const auto plain = RandomBytes(19, 1);  // two whole blocks and three bytes
    // Expected from the definition: C1 = P1 ^ E(0), C2 = P2 ^ E(C1), C3 = P3 ^ E(C2).
    std::vector<uint8_t> expected(plain.size());
    // reg starts at zero, which is the E(0) of the definition above; ks receives each block of
    // keystream.
    uint8_t reg[8] = {}, ks[8];
    for (size_t i = 0; i < plain.size(); i += 8) {
        idea.EncryptBlock(reg, ks);
        // Each ciphertext byte goes both into expected and back into reg, so the next block's
        // keystream is E of the previous ciphertext. For the 3-byte tail only reg[0..2] change,
        // and no further block uses them.
        for (size_t j = 0; j < 8 && i + j < plain.size(); ++j) expected[i + j] = reg[j] = plain[i + j] ^ ks[j];
    }
    auto data = plain;
    // Encrypts in place with only the key, so the zero starting register must be built into
    // IdeaCfbEncrypt.
    IdeaCfbEncrypt(key.data(), data.data(), data.size());
    EXPECT_EQ(data, expected);
    // Decrypting the same buffer in place must restore the plain bytes exactly, the 3-byte tail
    // included.
    IdeaCfbDecrypt(key.data(), data.data(), data.size());
    EXPECT_EQ(data, plain);
}

TEST(TextCodecs, Rfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* base16;
        const char* base32;
        const char* base64;
    };
    // Each plain string is encoded under all three alphabets and each expected text is decoded
    // back. Base16 is upper case, Base32 is padded to a multiple of 8 characters and Base64 to a
    // multiple of 4.
    const Case cases[] = {
        {"", "", "", ""},
        {"f", "66", "MY======", "Zg=="},
        {"fo", "666F", "MZXQ====", "Zm8="},
        {"foo", "666F6F", "MZXW6===", "Zm9v"},
        {"foob", "666F6F62", "MZXW6YQ=", "Zm9vYg=="},
        {"fooba", "666F6F6261", "MZXW6YTB", "Zm9vYmE="},
        {"foobar", "666F6F626172", "MZXW6YTBOI======", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        const auto plain = Bytes(c.plain);
        const std::pair<int, const char*> encodings[] = {
            {ENCODING_BASE16, c.base16}, {ENCODING_BASE32, c.base32}, {ENCODING_BASE64, c.base64}};
        for (const auto& [type, text] : encodings) {
            std::vector<uint8_t> out;
            // ASSERT stops the test at the first bad status, so later checks never compare
            // leftovers.
            ASSERT_EQ(EncodeBufferTo(plain.data(), uint32_t(plain.size()), out, type), ENCODE_OK);
            EXPECT_EQ(std::string(out.begin(), out.end()), text) << "type " << type << " of " << c.plain;
            const auto encoded = Bytes(text);
            // Decoding into the vector that still holds the encoded text must replace its
            // contents, because the next check expects only the plain bytes.
            ASSERT_EQ(DecodeBufferTo(encoded.data(), uint32_t(encoded.size()), out, type), ENCODE_OK) << text;
            EXPECT_EQ(out, plain) << text;
        }
    }
}

TEST(TextCodecs, MalformedText) {
    struct Case {
        int type;
        const char* text;
        int result;
        size_t outLength;
    };
    // Base16 and Base32 return OK with no output when the length is not a whole group, while
    // Base64 fails on it. Lower-case Base16 decodes to 2 bytes.
    const Case cases[] = {
        {ENCODING_BASE64, "Zm9", ENCODE_FAILED, 0},        // length not a multiple of 4
        {ENCODING_BASE64, "Zm9v!A==", ENCODE_FAILED, 0},   // outside the alphabet
        {ENCODING_BASE64, "Zg==Zm9v", ENCODE_FAILED, 0},   // padding in the middle
        {ENCODING_BASE64, "Z===", ENCODE_FAILED, 0},       // three pad characters
        {ENCODING_BASE16, "666", ENCODE_OK, 0},            // odd length decodes to nothing
        {ENCODING_BASE16, "6G", ENCODE_FAILED, 0},
        {ENCODING_BASE16, "666f", ENCODE_OK, 2},           // lower case is accepted
        {ENCODING_BASE32, "MZXW6", ENCODE_OK, 0},          // length not a multiple of 8
        {ENCODING_BASE32, "MZXW61==", ENCODE_FAILED, 0},
        {ENCODING_BASE32, "MZ=====A", ENCODE_FAILED, 0},
        {ENCODING_BASE32, "MZXW6Y==", ENCODE_FAILED, 0},   // two pad characters cannot end a byte
    };
    // Each case gets a fresh output vector, so the size check shows what the decoder left behind,
    // failures included.
    for (const auto& c : cases) {
        const auto text = Bytes(c.text);
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeBufferTo(text.data(), uint32_t(text.size()), out, c.type), c.result) << c.text;
        EXPECT_EQ(out.size(), c.outLength) << c.text;
    }
}

// Every type of the table, on lengths around the keyed stream's 20-byte
// blocks and IDEA's 8-byte blocks, on random and on text data.
TEST(EncodeBuffer, EveryTypeRoundTrips) {
    // 0 and 1 are edge sizes. 7 and 8 straddle an IDEA block, 19 to 21 and 39 to 41 straddle one
    // and two 20-byte stream blocks, and 32767 and 32768 straddle the plain size of one container
    // chunk.
    const size_t lengths[] = {0, 1, 7, 8, 19, 20, 21, 39, 40, 41, 1000, 32767, 32768};
    for (int type : GetEncodingTypes()) {
        for (size_t n : lengths) {
            // Random data does not compress, so compressing types must also handle output larger
            // than their input. The seed n + 7 gives each length its own bytes.
            for (const auto& plain : {RandomBytes(n, unsigned(n) + 7), LogText(n)}) {
                std::vector<uint8_t> encoded, decoded;
                ASSERT_EQ(EncodeBufferTo(plain.data(), uint32_t(n), encoded, type), ENCODE_OK) << type << "/" << n;
                ASSERT_EQ(DecodeBufferTo(encoded.data(), uint32_t(encoded.size()), decoded, type), ENCODE_OK)
                    << type << "/" << n;
                EXPECT_EQ(decoded, plain) << type << "/" << n;
            }
        }
    }
}

TEST(EncodeBuffer, KeyedStreamChainsDigestsOfThePlainBlocks) {
    uint8_t state[kKeyedStreamStateLength];
    // The keyed stream starts from a state taken from the settings, the same state EncodeBufferTo
    // uses.
    ASSERT_TRUE(GetKeyedStreamInitialState(state));
    const auto plain = RandomBytes(45, 3);  // two blocks and a 5-byte tail
    // The same plain data is checked against both the big-endian and the little-endian word
    // variant.
    for (const auto& [type, le] : {std::pair{ENCODING_SHA1_STREAM, false}, std::pair{ENCODING_SHA1LE_STREAM, true}}) {
        std::vector<uint8_t> expected(plain.size());
        uint8_t s[20];
        // The first 20 bytes of the state are the keystream for the first block.
        std::memcpy(s, state, 20);
        for (size_t i = 0; i < plain.size(); i += 20) {
            // For 45 bytes the blocks start at 0, 20 and 40. The last block XORs only its 5 bytes
            // with the current s.
            for (size_t j = 0; j < 20 && i + j < plain.size(); ++j) expected[i + j] = plain[i + j] ^ s[j];
            // The next keystream is the SHA-1 of the plain block just used, not of the ciphertext,
            // written over s. The tail at 40 ends before 60, so no digest follows it.
            if (i + 20 <= plain.size()) PSha1::Digest(plain.data() + i, 20, s, le);
        }
        std::vector<uint8_t> encoded;
        ASSERT_EQ(EncodeBufferTo(plain.data(), uint32_t(plain.size()), encoded, type), ENCODE_OK);
        EXPECT_EQ(encoded, expected) << "type " << type;
    }
}

TEST(EncodeBuffer, ChainsApplyTheirStepsInOrder) {
    // 103 is zlib, then the SHA-1 stream, then IDEA: undoing IDEA and the
    // stream by hand must leave a zlib stream of the plain text.
    const auto plain = LogText(5000);
    std::vector<uint8_t> encoded, step;
    ASSERT_EQ(EncodeBufferTo(plain.data(), uint32_t(plain.size()), encoded, ENCODING_ZLIB_SHA1_IDEA), ENCODE_OK);
    // Decoding with the standalone IDEA type removes the outer layer, so the chain's IDEA step
    // uses the same key and CFB start as that type.
    ASSERT_EQ(DecodeBufferTo(encoded.data(), uint32_t(encoded.size()), step, ENCODING_IDEA_CFB), ENCODE_OK);
    std::vector<uint8_t> compressed;
    // The standalone big-endian stream type undoes the middle step, so the chain uses that
    // variant.
    ASSERT_EQ(DecodeBufferTo(step.data(), uint32_t(step.size()), compressed, ENCODING_SHA1_STREAM), ENCODE_OK);
    std::vector<uint8_t> inflated(plain.size());
    // uncompress takes the buffer capacity in n and writes the real length back. A buffer of
    // exactly the plain size is enough, and success shows the output is a zlib stream with its
    // header.
    uLongf n = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &n, compressed.data(), compressed.size()), Z_OK);
    EXPECT_EQ(inflated, plain);
}

TEST(EncodeBuffer, UnknownTypesAndThePointerInterface) {
    const uint8_t data[3] = {1, 2, 3};
    // Types outside the table, including a negative value and one past a byte, are refused in both
    // directions.
    for (int type : {4, 11, 99, 105, -1, 256}) {
        // out and outLength start as non-null garbage, so the checks show that the bad-type path
        // clears them instead of leaving them.
        uint8_t* out = reinterpret_cast<uint8_t*>(1);
        uint32_t outLength = 7;
        EXPECT_EQ(EncodeBuffer(data, 3, &out, &outLength, type), ENCODE_BAD_TYPE) << type;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outLength, 0u);
        // Only the status is checked here, because the encode call has already cleared out and
        // outLength.
        EXPECT_EQ(DecodeBuffer(data, 3, &out, &outLength, type), ENCODE_BAD_TYPE) << type;
    }
    uint8_t* out = nullptr;
    uint32_t outLength = 0;
    ASSERT_EQ(EncodeBuffer(data, 3, &out, &outLength, ENCODING_BASE16), ENCODE_OK);
    // The encoded text has no terminator, so outLength gives the string length; bytes 1, 2, 3
    // become "010203".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLength), "010203");
    // Buffers returned by EncodeBuffer are released through FreeEncodedBuffer.
    FreeEncodedBuffer(out);
    // A failed decode returns nothing.
    EXPECT_EQ(DecodeBuffer(data, 3, &out, &outLength, ENCODING_ZLIB), ENCODE_FAILED);
    // out still held the address that was just freed; the failed decode overwrites it with null.
    EXPECT_EQ(out, nullptr);
}

TEST(DecodeBuffer, DecompressionStopsAtTheLimit) {
    // 100000 zero bytes compress to a small input whose decoded size is known exactly.
    const std::vector<uint8_t> zeros(100000, 0);
    for (int type : {ENCODING_ZLIB, ENCODING_BZIP2, ENCODING_ZLIB_SHA1_IDEA, ENCODING_BZIP2_SHA1LE_IDEA}) {
        std::vector<uint8_t> encoded, out;
        ASSERT_EQ(EncodeBufferTo(zeros.data(), uint32_t(zeros.size()), encoded, type), ENCODE_OK);
        // The last argument caps the decoded size. One byte under the real 100000 fails and leaves
        // out empty, also when decompression is the inner step of a chain.
        EXPECT_EQ(DecodeBufferTo(encoded.data(), uint32_t(encoded.size()), out, type, 99999), ENCODE_FAILED) << type;
        EXPECT_TRUE(out.empty());
        // A cap equal to the output size is accepted, so the limit is inclusive.
        EXPECT_EQ(DecodeBufferTo(encoded.data(), uint32_t(encoded.size()), out, type, 100000), ENCODE_OK) << type;
        EXPECT_EQ(out, zeros);
    }
}

TEST(DecodeBuffer, TruncatedAndCorruptCompressedData) {
    const auto plain = LogText(20000);
    for (int type : {ENCODING_ZLIB, ENCODING_BZIP2, ENCODING_ZLIB_BASE64}) {
        std::vector<uint8_t> encoded, out;
        ASSERT_EQ(EncodeBufferTo(plain.data(), uint32_t(plain.size()), encoded, type), ENCODE_OK);
        // Takes half the encoded length, rounded down to a multiple of 4: 1002 gives 501, then
        // 500. The Base64 form keeps a valid text length, so the failure comes from the truncated
        // compressed data.
        const uint32_t cut = uint32_t(encoded.size() / 2 / 4 * 4);
        EXPECT_EQ(DecodeBufferTo(encoded.data(), cut, out, type), ENCODE_FAILED) << type;
        // An empty input is refused by every compressed type as well.
        EXPECT_EQ(DecodeBufferTo(encoded.data(), 0, out, type), ENCODE_FAILED) << type;
    }
}

TEST(CipherSettings, OverridesAndMalformedValues) {
    const auto plain = LogText(3000);
    std::vector<uint8_t> withDefaults;
    // Encoded under whatever key and state the environment gives at this point. The broken
    // settings below must fail to decode this data.
    ASSERT_EQ(EncodeBufferTo(plain.data(), uint32_t(plain.size()), withDefaults, ENCODING_ZLIB_SHA1_IDEA), ENCODE_OK);
    {
        // Another valid key and state: a different file that reads back only with them.
        ScopedEnv key(kTechlogKeyVariable, "000102030405060708090a0b0c0d0E0F");
        // 32 hex digits make the 16-byte IDEA key, and the upper-case E shows both letter cases
        // are accepted. 40 hex digits make the 20-byte keyed stream state.
        ScopedEnv state(kTechlogStateVariable, "00112233445566778899AABBCCDDEEFF00112233");
        PString error;
        EXPECT_TRUE(CheckContainerCipherSettings(&error));
        std::vector<uint8_t> encoded, decoded;
        ASSERT_EQ(EncodeBufferTo(plain.data(), uint32_t(plain.size()), encoded, ENCODING_ZLIB_SHA1_IDEA), ENCODE_OK);
        // A different key and state must change the output, and the same settings must read it
        // back.
        EXPECT_NE(encoded, withDefaults);
        ASSERT_EQ(DecodeBufferTo(encoded.data(), uint32_t(encoded.size()), decoded, ENCODING_ZLIB_SHA1_IDEA), ENCODE_OK);
        EXPECT_EQ(decoded, plain);
    }
    struct Case {
        const char* variable;
        const char* value;
        int brokenType;  // a type that needs the setting
    };
    // Each case breaks one variable through a wrong length, a non-hex character or a leading
    // space. brokenType is a type that reads that variable.
    const Case cases[] = {
        {kTechlogKeyVariable, "", ENCODING_IDEA_CFB},
        {kTechlogKeyVariable, "000102030405060708090a0b0c0d0e0", ENCODING_IDEA_CFB},     // 31 digits
        {kTechlogKeyVariable, "000102030405060708090a0b0c0d0e0f0", ENCODING_IDEA_CFB},   // 33 digits
        {kTechlogKeyVariable, "000102030405060708090a0b0c0d0e0g", ENCODING_IDEA_CFB},
        {kTechlogKeyVariable, " 00102030405060708090a0b0c0d0e0f", ENCODING_ZLIB_SHA1_IDEA},
        {kTechlogStateVariable, "00112233", ENCODING_SHA1_STREAM},
        {kTechlogStateVariable, "00112233445566778899AABBCCDDEEFF0011223x", ENCODING_SHA1LE_STREAM},
    };
    for (const auto& c : cases) {
        // Only one variable changes per case; the other keeps its outer value, and env restores
        // the changed one as it goes out of scope.
        ScopedEnv env(c.variable, c.value);
        PString error;
        EXPECT_FALSE(CheckContainerCipherSettings(&error)) << c.value;
        // The error text has to name the offending variable.
        EXPECT_NE(error.ToStdString().find(c.variable), std::string::npos) << error.ToStdString();
        std::vector<uint8_t> out;
        // The same type worked before the change, so the settings are read whenever a keyed type
        // is used, not just once.
        EXPECT_EQ(EncodeBufferTo(plain.data(), uint32_t(plain.size()), out, c.brokenType), ENCODE_FAILED) << c.value;
        EXPECT_EQ(DecodeBufferTo(withDefaults.data(), uint32_t(withDefaults.size()), out, c.brokenType), ENCODE_FAILED);
        // Encodings without a key do not depend on it.
        EXPECT_EQ(EncodeBufferTo(plain.data(), uint32_t(plain.size()), out, ENCODING_ZLIB), ENCODE_OK);
    }
}

}  // namespace
