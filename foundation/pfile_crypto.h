// Packed container files: a PFile whose content is stored as independently
// encoded chunks of at most 32 KiB between a 64-byte header and a 64-byte
// trailer.  Techlogs (".tr") are containers with encoding 103.
//
// Layout (numbers big-endian in revision 1 files, little-endian in revision 2):
//   header   "QRXF", revision, 0, 0 0, [rev 1: total plain size (8)], zeros to 64
//   chunk    "QRXC", 0, encoding type, 0 0, plain length (4), encoded length (4),
//            chunk index (4), zeros to 64; then the encoded payload
//   trailer  zeros, [rev 2: total plain size (8) at 48], chunk count (4) at 56,
//            "QRXZ" at 60
// Every chunk but the last holds exactly 32768 plain bytes; an empty file has
// no chunks.
//
// Reading trusts nothing in the file: a payload longer than any encoding of a
// full chunk, a payload that decodes to more than a chunk, and a recorded size
// that the chunk count cannot hold are refused, so memory use stays at one
// chunk whatever the file claims.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/pencode.h"
#include "foundation/pfile.h"

enum : PFileStatus {
    PFILE_ERR_BAD_HEADER = 50,   // header signature is not "QRXF"
    PFILE_ERR_BAD_TRAILER = 51,  // trailer signature is not "QRXZ"
    PFILE_ERR_BAD_CHUNK = 52,    // chunk header signature is not "QRXC"
    PFILE_ERR_VERSION = 53,      // revision byte (or the byte after it) not supported
    PFILE_ERR_DECODE = 54,       // a chunk payload could not be decoded
    PFILE_ERR_ENCODE = 55,       // a chunk could not be encoded
};

// GetPFileStatusName (foundation/pfile.h) names these as well.

inline constexpr uint32_t kContainerChunkSize = 32768;
inline constexpr uint32_t kContainerRecordSize = 64;
// The longest encoding of a full chunk is base16, twice its size; anything
// longer is not a chunk this format can hold.
inline constexpr uint32_t kContainerMaxPayload = 2 * kContainerChunkSize + 1024;

// Reads and writes revision 1 files.  Writing revision 1 seeks back to the
// header on Close, so it needs a seekable stream.
class PFileCryptoV1 : public PFile {
public:
    PFileCryptoV1() = default;
    ~PFileCryptoV1() override;
    PFileCryptoV1(const PFileCryptoV1&) = delete;
    PFileCryptoV1& operator=(const PFileCryptoV1&) = delete;

    int GetType() const override { return PFILE_TYPE_CRYPTO; }
    // Encoding ENCODING_ZLIB_SHA1_IDEA.
    PFileStatus Open(const PString& path, int access, int disposition) override;
    // Access must be exactly PFILE_ACCESS_READ (with PFILE_OPEN_EXISTING) or
    // exactly PFILE_ACCESS_WRITE (with PFILE_CREATE_NEW, PFILE_CREATE_ALWAYS or
    // PFILE_TRUNCATE_EXISTING).  Opens a PFileStdio and attaches it, owned.
    virtual PFileStatus Open(const PString& path, int access, int disposition, int encodingType);
    // Closes any previous use, then writes the header (write mode) or reads
    // and checks it (read mode).  On failure the stream is released (deleted
    // when owned) and the container stays closed.  A stream that is not owned
    // is left open by Close.
    virtual PFileStatus Attach(PFile* stream, bool ownsStream, bool readMode, int encodingType);
    PFileStatus Attach(std::unique_ptr<PFile> stream, bool readMode, int encodingType);

    // Write mode: writes the pending chunk and the trailer (revision 1 then
    // rewrites the header with the total size); closes an owned stream.  The
    // first error met is returned and the container is closed either way.
    PFileStatus Close() override;
    // Read mode only.  Past the last chunk the trailer is met: PFILE_ERR_BAD_CHUNK
    // when nothing was delivered in this call, otherwise success with what was
    // delivered.  Once a chunk fails, every later Read returns that error.
    PFileStatus Read(void* buffer, uint32_t length, uint32_t* read) override;
    // Write mode only.  *written counts the bytes accepted even on an error.
    PFileStatus Write(const void* data, uint32_t length, uint32_t* written) override;
    PFileStatus Seek(int64_t, int) override { return PFILE_ERR_NOT_SUPPORTED; }
    PFileStatus Tell(int64_t*) override { return PFILE_ERR_NOT_SUPPORTED; }
    PFileStatus SetSize(int64_t) override { return PFILE_ERR_NOT_SUPPORTED; }
    // Write mode: plain bytes written so far.  Read mode: the recorded total
    // (revision 1 from the header, revision 2 from the trailer); a wrong
    // trailer signature gives PFILE_ERR_BAD_TRAILER, a total larger than the
    // chunks can hold PFILE_ERR_READ, both with an all-ones size.
    PFileStatus GetSize(int64_t* size) override;
    bool IsEOF() override;
    bool IsOpen() const override { return m_Stream != nullptr; }
    // Write mode: writes the pending chunk, if any, then flushes the stream.
    PFileStatus Flush() override;

    // The revision of the file being read or written (0 when closed).
    int GetRevision() const { return m_Revision; }

protected:
    // Sets up the state for a fresh attachment.
    void BeginAttach(PFile* stream, bool ownsStream, bool readMode, int encodingType);
    PFileStatus WriteHeader(int revision);
    // Reads and checks a revision 1 file from the stream's current position (0).
    PFileStatus AttachReadRevision1();
    PFileStatus ReadRecord(uint8_t record[kContainerRecordSize]);
    // Releases the stream (closing and deleting it when owned) and resets the state.
    PFileStatus Release();

    PFile* m_Stream = nullptr;
    std::unique_ptr<PFile> m_OwnedStream;
    bool m_ReadMode = false;
    int m_Revision = 0;
    int m_EncodingType = ENCODING_ZLIB_SHA1_IDEA;
    uint8_t m_Header[kContainerRecordSize] = {};
    uint8_t m_Trailer[kContainerRecordSize] = {};
    bool m_TrailerRead = false;

private:
    PFileStatus WriteChunk();
    PFileStatus LoadNextChunk();
    PFileStatus WriteAll(const void* data, uint32_t length);
    uint64_t RecordedSize() const;
    uint32_t RecordedChunkCount() const;

    std::vector<uint8_t> m_Chunk;    // plain bytes of the current chunk
    std::vector<uint8_t> m_Payload;  // encoded bytes of one chunk
    size_t m_ChunkPos = 0;           // read mode: next byte of m_Chunk to deliver
    uint64_t m_PlainTotal = 0;       // plain bytes written or delivered so far
    uint32_t m_ChunkCount = 0;
    PFileStatus m_StickyError = PFILE_OK;
};

// Writes revision 2 files and reads both revisions; a revision 1 file is
// handed to the revision 1 layer for as long as it stays open.
class PFileCryptoV2 : public PFileCryptoV1 {
public:
    using PFileCryptoV1::Attach;
    PFileStatus Attach(PFile* stream, bool ownsStream, bool readMode, int encodingType) override;
};

// The container class the program uses: exactly PFileCryptoV2.
class PFileCrypto : public PFileCryptoV2 {};

// Progress of WriteBufferToFile: the fraction written before each 4096-byte
// block (0 to 1), then 100 once the file is closed.
using PWriteProgressCallback = void (*)(float progress);

enum : int {
    WRITE_BUFFER_OK = 0,
    WRITE_BUFFER_ERR_OPEN = 2,
    WRITE_BUFFER_ERR_WRITE = 4,
};

// Writes a memory block to a PFileCrypto of that encoding type, or to a plain
// file when encodingType is 0, replacing any existing file.  Returns
// WRITE_BUFFER_ERR_OPEN when the file cannot be opened and
// WRITE_BUFFER_ERR_WRITE when a write or the final close fails.
int WriteBufferToFile(const PChar* path, const uint8_t* data, uint32_t length, int encodingType,
                      PWriteProgressCallback progress);
