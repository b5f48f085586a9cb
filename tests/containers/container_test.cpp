// Packed container files: layout, both revisions, errors and hostile input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/pfile_crypto.h"
#include "tests/containers/memory_stream.h"
#include "tests/support/scratch_dir.h"

namespace {

// Same seeded generator as in the codec tests, so a given seed gives the same bytes on every run.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Revision 2 fields are little-endian. The last byte is widened to uint32_t before the shift by
// 24, because an int shifted into bit 31 would overflow.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
// Revision 1 fields are big-endian, as the checks on the revision 1 file read them. Here the first
// byte is the one that gets widened.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
// Low 32-bit word first, then the high word shifted up; Be64 takes the words in the opposite
// order.
uint64_t Le64(const uint8_t* p) { return Le32(p) | uint64_t(Le32(p + 4)) << 32; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
// Stores v lowest byte first, the inverse of Le32.
void PutLe32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> 8 * i); }

// Writes `plain` through a container of class C into memory.
template <typename C>
std::vector<uint8_t> WriteContainer(const std::vector<uint8_t>& plain, int type = ENCODING_ZLIB_SHA1_IDEA) {
    MemoryStream stream;
    C container;
    // Each step is checked with EXPECT, so a failure is reported but the bytes written so far are
    // still returned.
    EXPECT_EQ(container.Attach(&stream, false, false, type), PFILE_OK);
    uint32_t written = 0;
    EXPECT_EQ(container.Write(plain.data(), uint32_t(plain.size()), &written), PFILE_OK);
    EXPECT_EQ(written, plain.size());
    // Close finishes the file: the trailer is written here, and for revision 1 the total size as
    // well.
    EXPECT_EQ(container.Close(), PFILE_OK);
    return stream.Bytes();
}

// Reads everything a container holds, in reads of `piece` bytes, until IsEOF.
PFileStatus ReadAll(PFile& container, std::vector<uint8_t>& out, uint32_t piece = 10000) {
    out.clear();
    std::vector<uint8_t> buffer(piece);
    // IsEOF is checked before each read, so a container that already reports end of data yields
    // nothing.
    while (!container.IsEOF()) {
        uint32_t got = 0;
        const PFileStatus status = container.Read(buffer.data(), piece, &got);
        // The first failing status ends the loop, and out keeps the bytes read before it.
        if (status != PFILE_OK) return status;
        // got can be smaller than piece, so only got bytes are kept.
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return PFILE_OK;
}

// Fields of one revision 2 chunk header as ParseChunks reads them: the type from byte 5, then the
// plain length, encoded length and index from bytes 8, 12 and 16.
struct ChunkInfo {
    uint8_t type;
    uint32_t plain, encoded, index;
};

// Walks a revision 2 file by its records.
std::vector<ChunkInfo> ParseChunks(const std::vector<uint8_t>& file) {
    std::vector<ChunkInfo> chunks;
    // The 64-byte file header comes first. Each record after it is a 64-byte header plus its
    // encoded payload, and the file ends with a 64-byte trailer.
    size_t pos = 64;
    // Keeps going while a whole record header fits before the trailer.
    while (pos + 64 <= file.size() - 64) {
        const uint8_t* h = file.data() + pos;
        EXPECT_EQ(std::memcmp(h, "QRXC", 4), 0);
        chunks.push_back({h[5], Le32(h + 8), Le32(h + 12), Le32(h + 16)});
        // Skips the header and the encoded payload to reach the next record.
        pos += 64 + Le32(h + 12);
    }
    // The records must end exactly where the trailer starts; otherwise the encoded lengths are
    // inconsistent.
    EXPECT_EQ(pos, file.size() - 64);
    return chunks;
}

class TempDir : public ::testing::Test {
protected:
    // If the scratch directory could not be made, the test stops before any file work.
    void SetUp() override { ASSERT_TRUE(m_Scratch.Made()); }
    PString Path(const char* name) const { return PString((m_Dir / name).string()); }
    // Reads the whole file as bytes; a missing file gives an empty vector.
    std::vector<uint8_t> ReadFile(const char* name) const {
        std::ifstream in(m_Dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    ScratchDir m_Scratch{"kvhw-containers"};
    // Bound from m_Scratch, which is declared above it and so is constructed first. Swapping the
    // two declarations would bind to an unconstructed member.
    const std::filesystem::path& m_Dir = m_Scratch.Path();
};

TEST(Container, SeventyThousandBytesMakeThreeChunks) {
    const auto plain = RandomBytes(70000, 1);
    const auto file = WriteContainer<PFileCrypto>(plain);
    ASSERT_GE(file.size(), 128u);
    // Bytes 0 to 7 hold the signature and revision 2; the rest of the 64-byte header is zero.
    EXPECT_EQ(std::memcmp(file.data(), "QRXF\x02\x00\x00\x00", 8), 0);
    EXPECT_TRUE(std::all_of(file.begin() + 8, file.begin() + 64, [](uint8_t b) { return b == 0; }));
    const auto chunks = ParseChunks(file);
    ASSERT_EQ(chunks.size(), 3u);
    // 70000 = 32768 + 32768 + 4464: full chunks of 32768 plain bytes, then the remainder.
    const uint32_t plainLengths[] = {32768, 32768, 4464};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chunks[i].type, ENCODING_ZLIB_SHA1_IDEA);
        EXPECT_EQ(chunks[i].plain, plainLengths[i]);
        EXPECT_EQ(chunks[i].index, i);
    }
    const uint8_t* trailer = file.data() + file.size() - 64;
    // Trailer bytes 48 to 55 hold the total plain size, 56 to 59 the chunk count and 60 to 63 the
    // trailer signature.
    EXPECT_EQ(Le64(trailer + 48), 70000u);
    EXPECT_EQ(Le32(trailer + 56), 3u);
    EXPECT_EQ(std::memcmp(trailer + 60, "QRXZ", 4), 0);

    MemoryStream stream(file);
    PFileCrypto reader;
    ASSERT_EQ(reader.Attach(&stream, false, true, ENCODING_ZLIB_SHA1_IDEA), PFILE_OK);
    int64_t size = 0;
    EXPECT_EQ(reader.GetSize(&size), PFILE_OK);
    EXPECT_EQ(size, 70000);
    std::vector<uint8_t> back;
    // Reads of 4999 bytes do not line up with 32768, so many reads span a chunk boundary.
    EXPECT_EQ(ReadAll(reader, back, 4999), PFILE_OK);
    EXPECT_EQ(back, plain);
}

TEST(Container, EmptyContainerIsHeaderAndTrailer) {
    const auto file = WriteContainer<PFileCrypto>({});
    // With no data, Close writes no chunk, only the 64-byte header and the 64-byte trailer.
    ASSERT_EQ(file.size(), 128u);
    // The chunk count at trailer offset 56 is zero.
    EXPECT_EQ(Le32(file.data() + 64 + 56), 0u);
    MemoryStream stream(file);
    PFileCrypto reader;
    ASSERT_EQ(reader.Attach(&stream, false, true, 0), PFILE_OK);
    int64_t size = -1;
    EXPECT_EQ(reader.GetSize(&size), PFILE_OK);
    EXPECT_EQ(size, 0);
    // End of data is known at once from the trailer total.
    EXPECT_TRUE(reader.IsEOF());
    uint8_t b;
    uint32_t got = 7;
    EXPECT_EQ(reader.Read(&b, 1, &got), PFILE_ERR_BAD_CHUNK);  // the trailer is met
    // got is reset from 7 to 0 along with the error.
    EXPECT_EQ(got, 0u);
}

TEST(Container, EveryEncodingTypeRoundTrips) {
    // 40000 bytes make two chunks, so each type is also checked across a chunk boundary.
    const auto plain = RandomBytes(40000, 2);
    for (int type : GetEncodingTypes()) {
        const auto file = WriteContainer<PFileCrypto>(plain, type);
        // Every chunk records the type it was written with.
        for (const auto& c : ParseChunks(file)) EXPECT_EQ(c.type, type);
        MemoryStream stream(file);
        PFileCrypto reader;
        ASSERT_EQ(reader.Attach(&stream, false, true, ENCODING_ZLIB), PFILE_OK);  // the chunks name their type
        std::vector<uint8_t> back;
        EXPECT_EQ(ReadAll(reader, back), PFILE_OK) << type;
        EXPECT_EQ(back, plain) << type;
    }
}

TEST(Container, RevisionOneFileReadThroughPFileCrypto) {
    const auto plain = RandomBytes(33000, 3);
    const auto file = WriteContainer<PFileCryptoV1>(plain, ENCODING_BZIP2_SHA1LE_IDEA);
    // The revision byte is 1 instead of 2.
    EXPECT_EQ(file[4], 1);
    EXPECT_EQ(Be64(file.data() + 8), 33000u);  // rewritten on Close
    // The first chunk header's plain length, at offset 8 within it, is also big-endian: 32768.
    EXPECT_EQ(Be32(file.data() + 64 + 8), 32768u);
    // The 4 bytes before the last 4 hold the chunk count; 33000 = 32768 + 232 gives 2.
    EXPECT_EQ(Be32(file.data() + file.size() - 8), 2u);
    for (bool viaV1 : {false, true}) {
        MemoryStream stream(file);
        PFileCrypto crypto;
        PFileCryptoV1 v1;
        // PFileCrypto binds to a PFileCryptoV1 reference, so the same interface drives both
        // classes, and each must read revision 1.
        PFileCryptoV1& reader = viaV1 ? v1 : crypto;
        ASSERT_EQ(reader.Attach(&stream, false, true, 0), PFILE_OK);
        EXPECT_EQ(reader.GetRevision(), 1);
        int64_t size = 0;
        EXPECT_EQ(reader.GetSize(&size), PFILE_OK);
        EXPECT_EQ(size, 33000);
        std::vector<uint8_t> back;
        EXPECT_EQ(ReadAll(reader, back), PFILE_OK);
        EXPECT_EQ(back, plain);
    }
    // Revision 1 needs a stream it can seek back on to record the size.
    MemoryStream unseekable;
    unseekable.SetSeekable(false);
    PFileCryptoV1 writer;
    // Attach on the unseekable stream succeeds; the failure shows only when Close needs to go back
    // and record the total.
    ASSERT_EQ(writer.Attach(&unseekable, false, false, ENCODING_ZLIB), PFILE_OK);
    EXPECT_EQ(writer.Close(), PFILE_ERR_NOT_SUPPORTED);
}

TEST(Container, MalformedFilesAreRefused) {
    const auto good = WriteContainer<PFileCrypto>(RandomBytes(1000, 4));
    const auto goodV1 = WriteContainer<PFileCryptoV1>(RandomBytes(1000, 4));
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool useV1Class;
        PFileStatus attach;
    };
    // Copies the file and changes one byte, so good and goodV1 stay intact for the other cases.
    auto with = [](std::vector<uint8_t> f, size_t at, uint8_t v) { f[at] = v; return f; };
    // Revision bytes, the signature and the revision 1 trailer signature are all checked on
    // Attach. A 40-byte file fails as a read error, not as a bad header.
    const Case cases[] = {
        {"revision byte 3", with(good, 4, 3), false, PFILE_ERR_VERSION},
        {"revision 1 with a non-zero byte after it", with(goodV1, 5, 1), false, PFILE_ERR_VERSION},
        {"revision 2 file given to the revision 1 class", good, true, PFILE_ERR_VERSION},
        {"not QRXF", with(good, 0, 'X'), false, PFILE_ERR_BAD_HEADER},
        {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 40), false, PFILE_ERR_READ},
        {"revision 1 without its trailer signature", with(goodV1, goodV1.size() - 1, 'Y'), false, PFILE_ERR_BAD_TRAILER},
    };
    for (const auto& c : cases) {
        MemoryStream stream(c.file);
        PFileCrypto crypto;
        PFileCryptoV1 v1;
        PFileCryptoV1& reader = c.useV1Class ? v1 : crypto;
        EXPECT_EQ(reader.Attach(&stream, false, true, 0), c.attach) << c.what;
        // A refused Attach leaves the container closed.
        EXPECT_FALSE(reader.IsOpen()) << c.what;
    }
}

TEST(Container, DamageFoundWhileReading) {
    // 50000 bytes make a full first chunk of 32768 and a second chunk of 17232.
    const auto plain = RandomBytes(50000, 5);
    const auto good = WriteContainer<PFileCrypto>(plain);
    const auto chunks = ParseChunks(good);
    // Second chunk offset = 64-byte file header + the first chunk's 64-byte header + its encoded
    // payload.
    const size_t secondChunk = 64 + 64 + chunks[0].encoded;
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        PFileStatus read;
    };
    // XOR with any non-zero value changes the byte. The cases hit the chunk signature, a byte
    // inside the encoded payload and the type byte at offset 5.
    const Case cases[] = {
        {"chunk signature", secondChunk + 3, 'D', PFILE_ERR_BAD_CHUNK},
        {"payload byte", secondChunk + 64 + 100, 0x5A, PFILE_ERR_DECODE},
        {"unknown chunk type", secondChunk + 5, 42, PFILE_ERR_DECODE},
    };
    for (const auto& c : cases) {
        auto file = good;
        file[c.offset] ^= c.value;
        MemoryStream stream(file);
        PFileCrypto reader;
        ASSERT_EQ(reader.Attach(&stream, false, true, 0), PFILE_OK) << c.what;
        std::vector<uint8_t> buffer(40000);
        uint32_t got = 0;
        // The first chunk is intact: its bytes come with success, then the error.
        EXPECT_EQ(reader.Read(buffer.data(), 40000, &got), PFILE_OK) << c.what;
        // A read of 40000 stops at the end of the intact chunk with 32768 bytes instead of failing
        // as a whole.
        EXPECT_EQ(got, 32768u) << c.what;
        // The next read reports the damage in the second chunk and delivers nothing.
        EXPECT_EQ(reader.Read(buffer.data(), 40000, &got), c.read) << c.what;
        EXPECT_EQ(got, 0u);
        // The error sticks: even a 1-byte read fails the same way.
        EXPECT_EQ(reader.Read(buffer.data(), 1, &got), c.read) << c.what << " (stays failed)";
    }
    // A damaged trailer signature of a revision 2 file shows only in the size.
    auto file = good;
    // Offset size - 2 lies inside the trailer signature at bytes 60 to 63.
    file[file.size() - 2] = 'z';
    MemoryStream stream(file);
    PFileCrypto reader;
    ASSERT_EQ(reader.Attach(&stream, false, true, 0), PFILE_OK);
    int64_t size = 0;
    // Attach still succeeded, and GetSize reports the bad trailer with a size of -1.
    EXPECT_EQ(reader.GetSize(&size), PFILE_ERR_BAD_TRAILER);
    EXPECT_EQ(size, -1);
    // With the size unknown, IsEOF already reports true, so ReadAll would return nothing here; a
    // direct Read still delivers the data.
    EXPECT_TRUE(reader.IsEOF());
    std::vector<uint8_t> back(plain.size() + 100);
    uint32_t got = 0;
    // The buffer is 100 bytes larger than the data; the read ends at the trailer with all 50000
    // bytes and success.
    EXPECT_EQ(reader.Read(back.data(), uint32_t(back.size()), &got), PFILE_OK);
    EXPECT_EQ(got, plain.size());  // stopped by the trailer, with what was there
}

// Sizes in the file never size an allocation beyond one chunk.
TEST(Container, HostileSizesAreRefused) {
    // Builds a revision 2 file with one ZLIB chunk whose declared encoded length, chunk count and
    // total may disagree with the real payload.
    auto craft = [](std::vector<uint8_t> payload, uint32_t encodedLength, uint32_t count, uint64_t total) {
        std::vector<uint8_t> f(64, 0);
        std::memcpy(f.data(), "QRXF\x02", 5);
        // Chunk signature, a zero byte 4 and the type in byte 5; ENCODING_ZLIB must fit in a byte
        // for this brace initializer.
        uint8_t h[64] = {'Q', 'R', 'X', 'C', 0, ENCODING_ZLIB};
        // Declares a full chunk of 32768 plain bytes; the index at offset 16 stays zero.
        PutLe32(h + 8, 32768);
        PutLe32(h + 12, encodedLength);
        f.insert(f.end(), h, h + 64);
        f.insert(f.end(), payload.begin(), payload.end());
        uint8_t t[64] = {};
        // Total size at trailer offset 48, lowest byte first.
        for (int i = 0; i < 8; ++i) t[48 + i] = uint8_t(total >> 8 * i);
        PutLe32(t + 56, count);
        std::memcpy(t + 60, "QRXZ", 4);
        f.insert(f.end(), t, t + 64);
        return f;
    };
    std::vector<uint8_t> bomb;  // 40000 zero bytes: more than a chunk can hold
    ASSERT_EQ(EncodeBufferTo(std::vector<uint8_t>(40000).data(), 40000, bomb, ENCODING_ZLIB), ENCODE_OK);
    std::vector<uint8_t> full;  // exactly one chunk is fine
    ASSERT_EQ(EncodeBufferTo(std::vector<uint8_t>(32768).data(), 32768, full, ENCODING_ZLIB), ENCODE_OK);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        PFileStatus read;
        PFileStatus size;
    };
    // A chunk that inflates past 32768 or claims an encoded length near 4 GiB fails as a decode
    // error, and a length past the file's end as a read error. A total above count × 32768 makes
    // GetSize fail while the chunk still reads; with one chunk, 32769 is already one byte too
    // many.
    const Case cases[] = {
        {"inflates past a chunk", craft(bomb, uint32_t(bomb.size()), 1, 32768), PFILE_ERR_DECODE, PFILE_OK},
        {"encoded length of 4 GiB", craft(full, 0xFFFFFFF0u, 1, 32768), PFILE_ERR_DECODE, PFILE_OK},
        {"encoded length past the end", craft(full, uint32_t(full.size()) + 5000, 1, 32768), PFILE_ERR_READ, PFILE_OK},
        {"huge total in the trailer", craft(full, uint32_t(full.size()), 1, uint64_t(1) << 60), PFILE_OK, PFILE_ERR_READ},
        {"total beyond the chunk count", craft(full, uint32_t(full.size()), 1, 32769), PFILE_OK, PFILE_ERR_READ},
    };
    for (const auto& c : cases) {
        MemoryStream stream(c.file);
        PFileCrypto reader;
        // Attach accepts every crafted file; the damage is found only by GetSize or Read.
        ASSERT_EQ(reader.Attach(&stream, false, true, 0), PFILE_OK) << c.what;
        int64_t size = 0;
        EXPECT_EQ(reader.GetSize(&size), c.size) << c.what;
        std::vector<uint8_t> buffer(32768);
        uint32_t got = 0;
        EXPECT_EQ(reader.Read(buffer.data(), 32768, &got), c.read) << c.what;
    }
}

TEST(Container, WriteFailuresAreReported) {
    const auto plain = RandomBytes(70000, 6);
    // The stream takes the header and part of the first chunk only.
    MemoryStream stream;
    // 64-byte header + 64-byte chunk header + 100 bytes. With ENCODING_NONE the payload stays
    // 32768 bytes, so the first chunk can never be stored.
    stream.FailWritesAfter(64 + 64 + 100);
    PFileCrypto writer;
    ASSERT_EQ(writer.Attach(&stream, false, false, ENCODING_NONE), PFILE_OK);
    uint32_t written = 0;
    // Writing 70000 bytes fills the first chunk, and the write stops when storing that chunk
    // fails.
    EXPECT_EQ(writer.Write(plain.data(), 70000, &written), PFILE_ERR_WRITE);
    EXPECT_EQ(written, 32768u);  // accepted up to the chunk that could not be stored
    // After a failed store, every later Write fails too.
    EXPECT_EQ(writer.Write(plain.data(), 10, &written), PFILE_ERR_WRITE);
    // Close reports the write error and still leaves the container closed.
    EXPECT_EQ(writer.Close(), PFILE_ERR_WRITE);
    EXPECT_FALSE(writer.IsOpen());

    // The pending chunk and the trailer are written by Close.
    MemoryStream late;
    // Leaves room for the header, a chunk header and 500 bytes, which is less than the 64 + 1000
    // the pending chunk needs.
    late.FailWritesAfter(64 + 64 + 500);
    PFileCrypto writer2;
    ASSERT_EQ(writer2.Attach(&late, false, false, ENCODING_NONE), PFILE_OK);
    // 1000 bytes stay below 32768 and are only held in memory, so Write succeeds.
    EXPECT_EQ(writer2.Write(plain.data(), 1000, &written), PFILE_OK);
    EXPECT_EQ(writer2.Close(), PFILE_ERR_WRITE);

    // A header that cannot be written leaves the container closed and an
    // owned stream deleted.
    auto owned = std::make_unique<MemoryStream>();
    // The stream fails before the 64-byte header is complete.
    owned->FailWritesAfter(10);
    PFileCrypto writer3;
    // This Attach overload takes ownership of the stream.
    EXPECT_EQ(writer3.Attach(std::move(owned), false, ENCODING_ZLIB), PFILE_ERR_WRITE);
    EXPECT_FALSE(writer3.IsOpen());
}

TEST(Container, ModeAndOperationErrors) {
    MemoryStream out;
    PFileCrypto writer;
    ASSERT_EQ(writer.Attach(&out, false, false, ENCODING_ZLIB), PFILE_OK);
    uint8_t b[4] = {1, 2, 3, 4};
    uint32_t n = 0;
    // A container attached for writing refuses Read and has no position, so Seek, Tell and SetSize
    // are not supported.
    EXPECT_EQ(writer.Read(b, 4, &n), PFILE_ERR_ACCESS);
    EXPECT_EQ(writer.Seek(0, PFILE_SEEK_SET), PFILE_ERR_NOT_SUPPORTED);
    int64_t pos = 0;
    EXPECT_EQ(writer.Tell(&pos), PFILE_ERR_NOT_SUPPORTED);
    EXPECT_EQ(writer.SetSize(0), PFILE_ERR_NOT_SUPPORTED);
    EXPECT_EQ(writer.GetType(), PFILE_TYPE_CRYPTO);
    // A writer always reports end of data.
    EXPECT_TRUE(writer.IsEOF());
    EXPECT_EQ(writer.Write(b, 4, &n), PFILE_OK);
    int64_t size = 0;
    EXPECT_EQ(writer.GetSize(&size), PFILE_OK);
    // During writing, GetSize returns the count of bytes accepted so far.
    EXPECT_EQ(size, 4);
    // Flush writes the pending chunk: a short one in the middle of the file.
    EXPECT_EQ(writer.Flush(), PFILE_OK);
    EXPECT_EQ(writer.Write(b, 4, &n), PFILE_OK);
    EXPECT_EQ(writer.Close(), PFILE_OK);
    EXPECT_EQ(out.closeCalls, 0);  // a stream that is not owned stays open
    // A second Close reports that nothing is open.
    EXPECT_EQ(writer.Close(), PFILE_ERR_NOT_OPEN);
    // The flushed 4 bytes and the final 4 bytes each form one chunk.
    EXPECT_EQ(ParseChunks(out.Bytes()).size(), 2u);

    MemoryStream in(out.Bytes());
    PFileCrypto reader;
    ASSERT_EQ(reader.Attach(&in, false, true, 0), PFILE_OK);
    EXPECT_EQ(reader.Write(b, 4, &n), PFILE_ERR_ACCESS);
    // A reader refuses both Write and Flush.
    EXPECT_EQ(reader.Flush(), PFILE_ERR_ACCESS);
    std::vector<uint8_t> back;
    // Reads of 3 bytes split both 4-byte chunks, and all 8 bytes must come back in order.
    EXPECT_EQ(ReadAll(reader, back, 3), PFILE_OK);
    EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}));
}

TEST_F(TempDir, OpenChecksAccessAndDisposition) {
    const auto plain = RandomBytes(100, 7);
    {
        PFileCrypto c;
        // CREATE_NEW makes a new file for writing.
        ASSERT_EQ(c.Open(Path("a.tr"), PFILE_ACCESS_WRITE, PFILE_CREATE_NEW), PFILE_OK);
        uint32_t n = 0;
        EXPECT_EQ(c.Write(plain.data(), 100, &n), PFILE_OK);
        // Open on a container that is already open is refused, and the first file stays in use.
        EXPECT_EQ(c.Open(Path("b.tr"), PFILE_ACCESS_WRITE, PFILE_CREATE_NEW), PFILE_ERR_ALREADY_OPEN);
    }  // the destructor finishes the file
    struct Case {
        const char* name;
        int access;
        int disposition;
        PFileStatus result;
    };
    // Read needs OPEN_EXISTING. Write accepts CREATE_NEW, CREATE_ALWAYS and TRUNCATE_EXISTING but
    // not OPEN_EXISTING or OPEN_ALWAYS. Mixed, appending or empty access is refused.
    const Case cases[] = {
        {"a.tr", PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_OPEN_EXISTING, PFILE_ERR_ACCESS},
        {"a.tr", PFILE_ACCESS_WRITE | PFILE_ACCESS_APPEND, PFILE_CREATE_ALWAYS, PFILE_ERR_ACCESS},
        {"a.tr", 0, PFILE_OPEN_EXISTING, PFILE_ERR_ACCESS},
        {"a.tr", PFILE_ACCESS_READ, PFILE_CREATE_ALWAYS, PFILE_ERR_DISPOSITION},
        {"a.tr", PFILE_ACCESS_READ, PFILE_OPEN_ALWAYS, PFILE_ERR_DISPOSITION},
        {"a.tr", PFILE_ACCESS_WRITE, PFILE_OPEN_EXISTING, PFILE_ERR_DISPOSITION},
        {"a.tr", PFILE_ACCESS_WRITE, PFILE_OPEN_ALWAYS, PFILE_ERR_DISPOSITION},
        {"a.tr", PFILE_ACCESS_WRITE, PFILE_CREATE_NEW, PFILE_ERR_EXISTS},  // from the file layer
        {"missing.tr", PFILE_ACCESS_READ, PFILE_OPEN_EXISTING, PFILE_ERR_NOT_FOUND},
        {"missing.tr", PFILE_ACCESS_WRITE, PFILE_TRUNCATE_EXISTING, PFILE_ERR_NOT_FOUND},
    };
    for (const auto& c : cases) {
        PFileCrypto container;
        EXPECT_EQ(container.Open(Path(c.name), c.access, c.disposition), c.result) << c.access << "/" << c.disposition;
        // Every refused Open leaves the container closed. a.tr still reads back below, so none of
        // these opens altered it.
        EXPECT_FALSE(container.IsOpen());
    }
    PFileCrypto reader;
    ASSERT_EQ(reader.Open(Path("a.tr"), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING), PFILE_OK);
    std::vector<uint8_t> back;
    EXPECT_EQ(ReadAll(reader, back), PFILE_OK);
    EXPECT_EQ(back, plain);
    EXPECT_EQ(reader.Close(), PFILE_OK);
    // Closed, then opened again on another file.
    EXPECT_EQ(reader.Open(Path("c.tr"), PFILE_ACCESS_WRITE, PFILE_TRUNCATE_EXISTING), PFILE_ERR_NOT_FOUND);
    EXPECT_EQ(reader.Open(Path("c.tr"), PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS), PFILE_OK);
    EXPECT_EQ(reader.Close(), PFILE_OK);
    // Closing an empty writer leaves only the header and trailer: 128 bytes.
    EXPECT_EQ(ReadFile("c.tr").size(), 128u);
}

TEST_F(TempDir, WriteBufferToFile) {
    // Made static so the lambda below can reach it without capturing anything.
    static std::vector<float> progress;
    progress.clear();
    const auto plain = RandomBytes(10000, 8);
    const auto plainPath = Path("plain.bin");
    // Type 0 writes the bytes unchanged, as the byte comparison below shows.
    EXPECT_EQ(WriteBufferToFile(plainPath.c_str(), plain.data(), 10000, 0, [](float p) { progress.push_back(p); }),
              WRITE_BUFFER_OK);
    EXPECT_EQ(ReadFile("plain.bin"), plain);
    // 10000 bytes go out in 4096-byte pieces. The callback gets 0, then 4096/10000 and 8192/10000,
    // then 100 at the end.
    EXPECT_EQ(progress, (std::vector<float>{0.0f, 4096.0f / 10000, 8192.0f / 10000, 100.0f}));

    const auto trPath = Path("log.tr");
    // A non-zero type writes a container that PFileCrypto reads back.
    EXPECT_EQ(WriteBufferToFile(trPath.c_str(), plain.data(), 10000, ENCODING_ZLIB_SHA1_IDEA, nullptr), WRITE_BUFFER_OK);
    PFileCrypto reader;
    ASSERT_EQ(reader.Open(trPath, PFILE_ACCESS_READ, PFILE_OPEN_EXISTING), PFILE_OK);
    std::vector<uint8_t> back;
    EXPECT_EQ(ReadAll(reader, back), PFILE_OK);
    EXPECT_EQ(back, plain);

    const auto badPath = Path("no/such/folder.tr");
    // A missing directory fails at open time, for containers and plain files alike.
    EXPECT_EQ(WriteBufferToFile(badPath.c_str(), plain.data(), 10000, ENCODING_ZLIB_SHA1_IDEA, nullptr),
              WRITE_BUFFER_ERR_OPEN);
    EXPECT_EQ(WriteBufferToFile(badPath.c_str(), plain.data(), 10000, 0, nullptr), WRITE_BUFFER_ERR_OPEN);
}

TEST(Container, StatusNames) {
    // Each name is the exact spelling of its enum constant.
    EXPECT_STREQ(GetPFileStatusName(PFILE_ERR_BAD_HEADER), "PFILE_ERR_BAD_HEADER");
    EXPECT_STREQ(GetPFileStatusName(PFILE_ERR_ENCODE), "PFILE_ERR_ENCODE");
    EXPECT_STREQ(GetPFileStatusName(PFILE_ERR_DECODE), "PFILE_ERR_DECODE");
}

}  // namespace
