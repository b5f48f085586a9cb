/*
 * Tests the PFile layer's two implementations: PFileStdio over real files in a per-test scratch
 * folder, and PFileMemoryBuffer as an in-memory byte queue. For PFileStdio, the access bits and
 * disposition given to Open decide both the returned PFileStatus and what the file holds
 * afterward. On an object that was never opened, each call in the checked set reports
 * PFILE_ERR_NOT_OPEN. The queue tests read and Consume from the front while appending at the back,
 * check that bytes keep their order across compaction, and check that capacity at least doubles as
 * it grows.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/pfile.h"
#include "tests/support/scratch_dir.h"

namespace {

// Each test gets its own scratch folder; SetUp asserts it was made, so no case writes outside it.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.Made()); }
    std::string Path(const char* name) const { return (scratch_ / name).string(); }
    void WriteRaw(const std::string& path, const std::string& bytes) {
        // The temporary stream is flushed and closed at the end of this statement, so the bytes
        // are on disk before the code under test opens the path.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string ReadRaw(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file as bytes; a missing file reads as an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    ScratchDir scratch_{"kvhw-pfile"};
};

// One row of the Open table: whether "old" is written first, the access bits and disposition
// passed, the status expected and the content expected afterward.
struct DispositionCase {
    const char* name;
    bool fileExists;
    int access;
    int disposition;
    PFileStatus expected;
    const char* contentAfter;  // nullptr: the file must not exist
};

TEST_F(TempFolder, StdioDispositionsAndStatusCodes) {
    // Access flags are bit values combined with |, so R | W asks for both.
    const int R = PFILE_ACCESS_READ, W = PFILE_ACCESS_WRITE;
    // On an existing file CREATE_NEW fails and keeps "old"; CREATE_ALWAYS with read-only access is
    // refused before anything is truncated; 3 is passed as a disposition that Open rejects; zero
    // access bits are refused.
    const DispositionCase cases[] = {
        {"create new on existing", true, R | W, PFILE_CREATE_NEW, PFILE_ERR_EXISTS, "old"},
        {"create new", false, W, PFILE_CREATE_NEW, PFILE_OK, ""},
        {"create always read-only", true, R, PFILE_CREATE_ALWAYS, PFILE_ERR_ACCESS, "old"},
        {"create always empties", true, W, PFILE_CREATE_ALWAYS, PFILE_OK, ""},
        {"open existing missing", false, R, PFILE_OPEN_EXISTING, PFILE_ERR_NOT_FOUND, nullptr},
        {"open existing", true, R, PFILE_OPEN_EXISTING, PFILE_OK, "old"},
        {"open always creates", false, R | W, PFILE_OPEN_ALWAYS, PFILE_OK, ""},
        {"open always keeps", true, R | W, PFILE_OPEN_ALWAYS, PFILE_OK, "old"},
        {"truncate missing", false, W, PFILE_TRUNCATE_EXISTING, PFILE_ERR_NOT_FOUND, nullptr},
        {"truncate existing", true, W, PFILE_TRUNCATE_EXISTING, PFILE_OK, ""},
        {"bad disposition", true, R, 3, PFILE_ERR_DISPOSITION, "old"},
        {"no access bits", true, 0, PFILE_OPEN_EXISTING, PFILE_ERR_ACCESS, "old"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses a fresh file (f0, f1, ...), so no case sees another's leftovers.
        const std::string path = Path(("f" + std::to_string(n++)).c_str());
        if (c.fileExists) WriteRaw(path, "old");
        PFileStdio f;
        EXPECT_EQ(f.Open(PString(path), c.access, c.disposition), c.expected);
        // IsOpen must be true exactly when Open returned PFILE_OK.
        EXPECT_EQ(f.IsOpen(), c.expected == PFILE_OK);
        // Close runs whatever the outcome; its status is not checked, since on a failed Open
        // nothing is open.
        f.Close();
        if (c.contentAfter) {
            EXPECT_EQ(ReadRaw(path), c.contentAfter);
        } else {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}

// A new file is created exclusively: a link someone planted at the path (a
// dangling one, which a "does it exist" check would miss) is refused, not
// followed to create or overwrite its target.
TEST_F(TempFolder, CreateNewRefusesAPlantedLink) {
    const std::string target = Path("victim");
    const std::string planted = Path("new.tr");
    // The target is never created, so the link dangles.
    std::filesystem::create_symlink(target, planted);
    PFileStdio f;
    EXPECT_EQ(f.Open(PString(planted), PFILE_ACCESS_WRITE, PFILE_CREATE_NEW), PFILE_ERR_EXISTS);
    EXPECT_FALSE(f.IsOpen());
    // The target still not existing shows the link was not followed.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::is_symlink(planted));
}

TEST_F(TempFolder, StdioReadsPartialThenEof) {
    const std::string path = Path("ten");
    WriteRaw(path, "0123456789");
    PFileStdio f;
    ASSERT_EQ(f.Open(PString(path), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING), PFILE_OK);
    // A second Open on an open object is refused, and the first open stays usable for the reads
    // below.
    EXPECT_EQ(f.Open(PString(path), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING), PFILE_ERR_ALREADY_OPEN);
    int64_t size = 0;
    EXPECT_EQ(f.GetSize(&size), PFILE_OK);
    EXPECT_EQ(size, 10);
    char buf[16];
    uint32_t got = 0;
    // Asking for 16 bytes with 10 left returns PFILE_OK with 10 and sets EOF; only the next Read
    // returns PFILE_EOF with 0 bytes.
    EXPECT_EQ(f.Read(buf, 16, &got), PFILE_OK);
    EXPECT_EQ(got, 10u);
    EXPECT_TRUE(f.IsEOF());
    EXPECT_EQ(f.Read(buf, 16, &got), PFILE_EOF);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(f.Close(), PFILE_OK);
}

TEST_F(TempFolder, ReadLineAKeepsLineFeedsAndReturnsFinalLine) {
    const std::string path = Path("lines");
    WriteRaw(path, "one\ntwo");
    PFileStdio f;
    ASSERT_EQ(f.Open(PString(path), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING), PFILE_OK);
    PNarrowString line;
    // Each line keeps its '\n'; the last line "two" has none and still comes back with PFILE_OK,
    // after which PFILE_EOF leaves the line empty.
    EXPECT_EQ(f.ReadLineA(line), PFILE_OK);
    EXPECT_EQ(line, "one\n");
    EXPECT_EQ(f.ReadLineA(line), PFILE_OK);
    EXPECT_EQ(line, "two");
    EXPECT_EQ(f.ReadLineA(line), PFILE_EOF);
    EXPECT_TRUE(line.IsEmpty());
}

TEST_F(TempFolder, SizesAndClosedStreams) {
    PFileStdio f;
    ASSERT_EQ(f.Open(PString(Path("s")), PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS), PFILE_OK);
    EXPECT_EQ(f.SetSize(-1), PFILE_ERR_NEGATIVE_SIZE);
    // 2^31 = 2147483648 bytes is refused as too large, while 100 grows the empty file to 100
    // bytes.
    EXPECT_EQ(f.SetSize(int64_t{1} << 31), PFILE_ERR_SIZE_TOO_LARGE);
    EXPECT_EQ(f.SetSize(100), PFILE_OK);
    int64_t size = 0;
    EXPECT_EQ(f.GetSize(&size), PFILE_OK);
    EXPECT_EQ(size, 100);
    EXPECT_EQ(f.Close(), PFILE_OK);

    PFileStdio closedFile;
    PFileMemoryBuffer closedFifo;
    // Both types are checked through the PFile base, and on a never-opened object IsEOF reports
    // true.
    for (PFile* c : std::vector<PFile*>{&closedFile, &closedFifo}) {
        char b = 0;
        uint32_t n = 0;
        int64_t v = 0;
        PNarrowString line;
        EXPECT_EQ(c->Read(&b, 1, &n), PFILE_ERR_NOT_OPEN);
        EXPECT_EQ(c->Write(&b, 1, &n), PFILE_ERR_NOT_OPEN);
        EXPECT_EQ(c->Seek(0, 0), PFILE_ERR_NOT_OPEN);
        EXPECT_EQ(c->Tell(&v), PFILE_ERR_NOT_OPEN);
        EXPECT_EQ(c->GetSize(&v), PFILE_ERR_NOT_OPEN);
        EXPECT_EQ(c->SetSize(1), PFILE_ERR_NOT_OPEN);
        EXPECT_EQ(c->Flush(), PFILE_ERR_NOT_OPEN);
        EXPECT_EQ(c->Close(), PFILE_ERR_NOT_OPEN);
        EXPECT_EQ(c->ReadLineA(line), PFILE_ERR_NOT_OPEN);
        EXPECT_EQ(c->WriteStringA("x"), PFILE_ERR_NOT_OPEN);
        EXPECT_TRUE(c->IsEOF());
    }
    // The queue-only calls refuse too, and GetBuffer gives a null pointer.
    EXPECT_EQ(closedFifo.Consume(1), PFILE_ERR_NOT_OPEN);
    EXPECT_EQ(closedFifo.GetBuffer(), nullptr);
}

TEST_F(TempFolder, CopyToFileAndStream) {
    const std::string src = Path("src");
    std::string content(10000, '\0');
    // i * 7 cut to a byte gives a varied pattern that includes zero bytes, so a text-mode or
    // string-terminated copy would show.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    WriteRaw(src, content);
    PFileStdio f;
    ASSERT_EQ(f.Open(PString(src), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING), PFILE_OK);
    char skip[5];
    uint32_t n = 0;
    f.Read(skip, 5, &n);  // CopyTo starts from the beginning regardless
    EXPECT_EQ(f.CopyTo(PString(Path("dst"))), PFILE_OK);
    EXPECT_EQ(ReadRaw(Path("dst")), content);

    PFileMemoryBuffer fifo;
    ASSERT_EQ(fifo.OpenFifo(), PFILE_OK);
    // Copying into an open queue adds all 10000 bytes to it.
    EXPECT_EQ(f.CopyTo(&fifo), PFILE_OK);
    EXPECT_EQ(fifo.GetQueuedSize(), content.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fifo.GetBuffer()), fifo.GetQueuedSize()), content);
    // A destination with this scheme prefix is refused as not supported.
    EXPECT_EQ(f.CopyTo(PString("pfileandroidasset://x")), PFILE_ERR_NOT_SUPPORTED);

    const std::string empty = Path("empty");
    WriteRaw(empty, "");
    PFileStdio e;
    ASSERT_EQ(e.Open(PString(empty), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING), PFILE_OK);
    // An empty source still creates the destination file.
    EXPECT_EQ(e.CopyTo(PString(Path("empty-copy"))), PFILE_OK);
    EXPECT_TRUE(std::filesystem::exists(Path("empty-copy")));
}

TEST(PFileMemoryBufferTest, FifoSemantics) {
    PFileMemoryBuffer fifo;
    // A memory buffer opened through Open needs both read and write and no text flag;
    // OPEN_EXISTING is rejected as a disposition.
    EXPECT_EQ(fifo.Open(PString(), PFILE_ACCESS_READ, PFILE_CREATE_NEW), PFILE_ERR_ACCESS);
    EXPECT_EQ(fifo.Open(PString(), PFILE_ACCESS_READ | PFILE_ACCESS_WRITE | PFILE_ACCESS_TEXT, PFILE_CREATE_NEW),
              PFILE_ERR_ACCESS);
    EXPECT_EQ(fifo.Open(PString(), PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_OPEN_EXISTING), PFILE_ERR_DISPOSITION);
    ASSERT_EQ(fifo.OpenFifo(), PFILE_OK);
    EXPECT_EQ(fifo.OpenFifo(), PFILE_ERR_ALREADY_OPEN);
    uint32_t n = 0;
    ASSERT_EQ(fifo.Write("abcde", 5, &n), PFILE_OK);
    char buf[10] = {};
    // Reads take from the front: 3 bytes, then the remaining 2 although 10 were asked, then
    // PFILE_EOF with 0.
    EXPECT_EQ(fifo.Read(buf, 3, &n), PFILE_OK);
    EXPECT_EQ(std::string(buf, n), "abc");
    EXPECT_EQ(fifo.Read(buf, 10, &n), PFILE_OK);
    EXPECT_EQ(std::string(buf, n), "de");
    EXPECT_EQ(fifo.Read(buf, 10, &n), PFILE_EOF);
    EXPECT_EQ(n, 0u);
    // The queue has no positions, so Seek and Tell are not supported.
    EXPECT_EQ(fifo.Seek(0, 0), PFILE_ERR_NOT_SUPPORTED);
    int64_t pos = 0;
    EXPECT_EQ(fifo.Tell(&pos), PFILE_ERR_NOT_SUPPORTED);

    fifo.Write("xyz", 3, &n);
    // Consuming 100 with 3 queued empties the queue without an error.
    EXPECT_EQ(fifo.Consume(100), PFILE_OK);
    EXPECT_TRUE(fifo.IsEOF());
    EXPECT_EQ(fifo.Close(), PFILE_OK);

    PFileMemoryBuffer plain;
    ASSERT_EQ(plain.Open(PString(), PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS), PFILE_OK);
    // A buffer opened with Open is not a queue, so Consume is not supported on it.
    EXPECT_EQ(plain.Consume(1), PFILE_ERR_NOT_SUPPORTED);
}

TEST(PFileMemoryBufferTest, GrowthKeepsOrderAcrossCompaction) {
    PFileMemoryBuffer fifo;
    ASSERT_EQ(fifo.OpenFifo(), PFILE_OK);
    std::vector<uint8_t> big(70000);
    // 251 is prime, so the pattern does not line up with power-of-two block sizes and a shifted or
    // duplicated span shows as a wrong byte.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 251);
    uint32_t n = 0;
    ASSERT_EQ(fifo.Write(big.data(), static_cast<uint32_t>(big.size()), &n), PFILE_OK);
    // 70000 bytes exceed 65536, and capacity is 131072, twice that.
    EXPECT_EQ(fifo.GetCapacity(), 131072u);

    // Take from the front in odd pieces while appending; the bytes must come
    // out in order whatever compaction does underneath.
    uint32_t expectNext = 0;
    uint32_t written = 70000;
    std::vector<uint8_t> piece(4099);
    // Each round removes 977 + 13 = 990 bytes and appends 4099, a net gain of 3109; after 200
    // rounds 889800 bytes were written, 198000 removed and 691800 remain queued.
    for (int round = 0; round < 200; ++round) {
        uint32_t got = 0;
        ASSERT_EQ(fifo.Read(piece.data(), 977, &got), PFILE_OK);
        for (uint32_t i = 0; i < got; ++i) ASSERT_EQ(piece[i], (expectNext + i) % 251);
        expectNext += got;
        ASSERT_EQ(fifo.Consume(13), PFILE_OK);
        expectNext += 13;
        for (uint32_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>((written + i) % 251);
        ASSERT_EQ(fifo.Write(piece.data(), static_cast<uint32_t>(piece.size()), &n), PFILE_OK);
        written += static_cast<uint32_t>(piece.size());
        ASSERT_EQ(fifo.GetQueuedSize(), written - expectNext);
        // The front byte must be the next expected one, whatever compaction moved.
        ASSERT_EQ(fifo.GetBuffer()[0], expectNext % 251);
    }
    EXPECT_EQ(fifo.Clear(), PFILE_OK);
    EXPECT_EQ(fifo.GetQueuedSize(), 0u);
    // Clear empties the queue but keeps its allocation.
    EXPECT_GT(fifo.GetCapacity(), 0u);
}

// Growth is geometric: a queue filled a piece at a time is copied a
// logarithmic number of times, not once per 64 KiB.
TEST(PFileMemoryBufferTest, GrowthDoublesTheBlock) {
    PFileMemoryBuffer fifo;
    ASSERT_EQ(fifo.OpenFifo(), PFILE_OK);
    std::vector<uint8_t> piece(64 * 1024, 0x5A);
    std::vector<uint64_t> capacities;
    // 128 pieces of 64 KiB make 8 MiB.
    for (int i = 0; i < 128; ++i) {  // 8 MiB
        uint32_t n = 0;
        ASSERT_EQ(fifo.Write(piece.data(), static_cast<uint32_t>(piece.size()), &n), PFILE_OK);
        if (capacities.empty() || capacities.back() != fifo.GetCapacity()) capacities.push_back(fifo.GetCapacity());
    }
    EXPECT_EQ(fifo.GetQueuedSize(), 128u * piece.size());
    EXPECT_EQ(capacities.front(), 65536u);
    // 8 MiB is 65536 × 2^7, so doubling from 64 KiB passes through at most 8 distinct capacities.
    EXPECT_LE(capacities.size(), 8u);
    for (size_t i = 1; i < capacities.size(); ++i) EXPECT_GE(capacities[i], 2 * capacities[i - 1]);
}

TEST(PFileMemoryBufferTest, StringAndCharHelpers) {
    PFileMemoryBuffer fifo;
    ASSERT_EQ(fifo.OpenFifo(), PFILE_OK);
    EXPECT_EQ(fifo.WriteStringA("ab\n"), PFILE_OK);
    EXPECT_EQ(fifo.WriteStringA(""), PFILE_OK);
    EXPECT_EQ(fifo.WriteStringW(u"c\n"), PFILE_OK);
    // "ab\n" is 3 bytes, the empty string adds none, and u"c\n" is two 16-bit units, 4 bytes.
    EXPECT_EQ(fifo.GetQueuedSize(), 3u + 4u);
    PNarrowString a;
    EXPECT_EQ(fifo.ReadLineA(a), PFILE_OK);
    EXPECT_EQ(a, "ab\n");
    PString w;
    EXPECT_EQ(fifo.ReadLineW(w), PFILE_OK);
    EXPECT_EQ(w, PString(u"c\n"));
    EXPECT_EQ(fifo.ReadLineW(w), PFILE_EOF);
    EXPECT_EQ(fifo.WriteChar('q'), PFILE_OK);
    PChar wc = 0;
    EXPECT_EQ(fifo.ReadWChar(&wc), PFILE_EOF);  // one byte is not a wide character
    EXPECT_STREQ(GetPFileStatusName(PFILE_ERR_SET_SIZE), "PFILE_ERR_SET_SIZE");
    // A status number with no name, such as 99, maps to PFILE_UNKNOWN_STATUS.
    EXPECT_STREQ(GetPFileStatusName(99), "PFILE_UNKNOWN_STATUS");
}

}  // namespace
