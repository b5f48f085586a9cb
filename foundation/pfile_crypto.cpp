// Packed container files (see pfile_crypto.h).
#include "foundation/pfile_crypto.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// These signatures start the header and each chunk header, and end the trailer (at offset 60);
// HasSignature compares records against them.
constexpr uint8_t kHeaderSignature[4] = {'Q', 'R', 'X', 'F'};
constexpr uint8_t kChunkSignature[4] = {'Q', 'R', 'X', 'C'};
constexpr uint8_t kTrailerSignature[4] = {'Q', 'R', 'X', 'Z'};
// Byte offsets inside a 64-byte record. The chunk offsets apply to a chunk header and the trailer
// offsets to the trailer. The encoding type sits at byte 5, after the signature and one zero byte.
constexpr size_t kRevisionOffset = 4;
constexpr size_t kHeaderSizeOffset = 8;
constexpr size_t kChunkTypeOffset = 5;
constexpr size_t kChunkPlainOffset = 8;
constexpr size_t kChunkEncodedOffset = 12;
constexpr size_t kChunkIndexOffset = 16;
constexpr size_t kTrailerSizeOffset = 48;
constexpr size_t kTrailerCountOffset = 56;
constexpr size_t kTrailerSignatureOffset = 60;
// WriteBufferToFile writes in blocks of this size and reports progress before each block.
constexpr uint32_t kWriteFileBlock = 4096;

// Stores v as 4 bytes, with the most significant byte first when bigEndian is set. Example: 32768
// (0x00008000) gives 00 00 80 00 big-endian and 00 80 00 00 little-endian.
void Put32(uint8_t* p, uint32_t v, bool bigEndian) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (bigEndian ? 24 - 8 * i : 8 * i));
}
// Shifts each byte back into place for the chosen order, so Get32 undoes Put32 in either byte
// order.
uint32_t Get32(const uint8_t* p, bool bigEndian) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (bigEndian ? 24 - 8 * i : 8 * i);
    return v;
}
// The 64-bit form carries the total plain size. Revision 1 stores it big-endian in the header;
// revision 2 stores it little-endian in the trailer.
void Put64(uint8_t* p, uint64_t v, bool bigEndian) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (bigEndian ? 56 - 8 * i : 8 * i));
}
uint64_t Get64(const uint8_t* p, bool bigEndian) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (bigEndian ? 56 - 8 * i : 8 * i);
    return v;
}
// The record must hold at least offset + 4 bytes; the trailer check passes offset 60 of a 64-byte
// record.
bool HasSignature(const uint8_t* record, const uint8_t (&signature)[4], size_t offset = 0) {
    return std::memcmp(record + offset, signature, 4) == 0;
}

}  // namespace

// ---------------------------------------------------------------- PFileCryptoV1

PFileCryptoV1::~PFileCryptoV1() {
    // Close writes a pending chunk and the trailer when the container is in write mode, so
    // destroying an open writer still completes the file, though its status is lost.
    if (IsOpen()) Close();
}

PFileStatus PFileCryptoV1::Open(const PString& path, int access, int disposition) {
    return Open(path, access, disposition, ENCODING_ZLIB_SHA1_IDEA);
}

PFileStatus PFileCryptoV1::Open(const PString& path, int access, int disposition, int encodingType) {
    // Access and disposition are checked before anything is opened, so a refused combination
    // touches no file.
    if (IsOpen()) return PFILE_ERR_ALREADY_OPEN;
    bool readMode;
    // This is an equality test, not a bit test: combining read access with PFILE_ACCESS_TEXT is
    // refused with PFILE_ERR_ACCESS.
    if (access == PFILE_ACCESS_READ) {
        if (disposition != PFILE_OPEN_EXISTING) return PFILE_ERR_DISPOSITION;
        readMode = true;
    } else if (access == PFILE_ACCESS_WRITE) {
        // Only the create and truncate dispositions are accepted for writing.
        if (disposition != PFILE_CREATE_NEW && disposition != PFILE_CREATE_ALWAYS &&
            disposition != PFILE_TRUNCATE_EXISTING)
            return PFILE_ERR_DISPOSITION;
        readMode = false;
    } else {
        return PFILE_ERR_ACCESS;
    }
    auto file = std::make_unique<PFileStdio>();
    // The stdio file gets the same access and disposition, and any failing status it returns is
    // passed back unchanged.
    const PFileStatus status = file->Open(path, access, disposition);
    if (status != PFILE_OK) return status;
    // From here on the container owns the file, so a failed header read or write deletes it.
    return Attach(std::move(file), readMode, encodingType);
}

PFileStatus PFileCryptoV1::Attach(std::unique_ptr<PFile> stream, bool readMode, int encodingType) {
    // Ownership passes to the container, which deletes the stream on failure too.
    return Attach(stream.release(), true, readMode, encodingType);
}

void PFileCryptoV1::BeginAttach(PFile* stream, bool ownsStream, bool readMode, int encodingType) {
    // A previous attachment is closed rather than dropped, so a writer gets its last chunk and
    // trailer before its stream is replaced.
    if (IsOpen()) Close();
    m_Stream = stream;
    // Only an owned stream is held by m_OwnedStream; m_Stream is the pointer every operation uses
    // in both cases.
    if (ownsStream) m_OwnedStream.reset(stream);
    m_ReadMode = readMode;
    m_EncodingType = encodingType;
    m_Revision = 0;
    std::memset(m_Header, 0, sizeof(m_Header));
    std::memset(m_Trailer, 0, sizeof(m_Trailer));
    m_TrailerRead = false;
    m_Chunk.clear();
    m_ChunkPos = 0;
    m_PlainTotal = 0;
    m_ChunkCount = 0;
    // Every buffer, counter and the sticky error are reset, so one object can be attached again
    // after Close or after a failed attach.
    m_StickyError = PFILE_OK;
}

PFileStatus PFileCryptoV1::Attach(PFile* stream, bool ownsStream, bool readMode, int encodingType) {
    BeginAttach(stream, ownsStream, readMode, encodingType);
    // A null stream leaves the container closed, because IsOpen tests m_Stream.
    if (m_Stream == nullptr) return PFILE_ERR_NOT_OPEN;
    // The base class handles only revision 1, in both directions; PFileCryptoV2 overrides this
    // method.
    const PFileStatus status = readMode ? AttachReadRevision1() : WriteHeader(1);
    // Release deletes an owned stream and clears m_Stream, so after a failure IsOpen is false and
    // the caller is left with only the status.
    if (status != PFILE_OK) Release();
    return status;
}

PFileStatus PFileCryptoV1::WriteHeader(int revision) {
    // m_Revision selects the byte order of later chunk headers and the trailer layout that Close
    // writes.
    m_Revision = revision;
    std::memset(m_Header, 0, sizeof(m_Header));
    std::memcpy(m_Header, kHeaderSignature, 4);
    m_Header[kRevisionOffset] = uint8_t(revision);
    // The size written now is m_PlainTotal, which is 0 after BeginAttach; Close later overwrites
    // the header with the real total.
    if (revision == 1) Put64(m_Header + kHeaderSizeOffset, m_PlainTotal, true);
    const PFileStatus status = WriteAll(m_Header, kContainerRecordSize);
    if (status != PFILE_OK) return status;
    try {
        // Reserving a whole chunk up front lets Write's inserts into m_Chunk fill it without
        // reallocating; a failure here is turned into a status instead of an exception.
        m_Chunk.reserve(kContainerChunkSize);
    } catch (const std::bad_alloc&) {
        return PFILE_ERR_NO_MEMORY;
    }
    return PFILE_OK;
}

PFileStatus PFileCryptoV1::ReadRecord(uint8_t record[kContainerRecordSize]) {
    uint32_t got = 0;
    const PFileStatus status = m_Stream->Read(record, kContainerRecordSize, &got);
    // A short read counts the same as an error status, so a truncated record is always
    // PFILE_ERR_READ.
    if (status != PFILE_OK || got != kContainerRecordSize) return PFILE_ERR_READ;
    return PFILE_OK;
}

PFileStatus PFileCryptoV1::AttachReadRevision1() {
    PFileStatus status = ReadRecord(m_Header);
    if (status != PFILE_OK) return status;
    if (!HasSignature(m_Header, kHeaderSignature)) return PFILE_ERR_BAD_HEADER;
    // The byte after the revision must be 0; revision 1 followed by a nonzero byte is refused as
    // PFILE_ERR_VERSION.
    if (m_Header[kRevisionOffset] != 1 || m_Header[kRevisionOffset + 1] != 0) return PFILE_ERR_VERSION;
    m_Revision = 1;
    // The trailer is the last 64 bytes of the stream; a stream shorter than that fails at this
    // seek or at the read.
    if ((status = m_Stream->Seek(-int64_t(kContainerRecordSize), PFILE_SEEK_END)) != PFILE_OK) return status;
    if ((status = ReadRecord(m_Trailer)) != PFILE_OK) return status;
    // Reading resumes right after the header, where the first chunk header starts.
    if ((status = m_Stream->Seek(kContainerRecordSize, PFILE_SEEK_SET)) != PFILE_OK) return status;
    if (!HasSignature(m_Trailer, kTrailerSignature, kTrailerSignatureOffset)) return PFILE_ERR_BAD_TRAILER;
    // GetSize will not report a size in read mode until this flag is set.
    m_TrailerRead = true;
    return PFILE_OK;
}

PFileStatus PFileCryptoV1::WriteAll(const void* data, uint32_t length) {
    uint32_t written = 0;
    const PFileStatus status = m_Stream->Write(data, length, &written);
    if (status != PFILE_OK) return status;
    // A short write becomes PFILE_ERR_WRITE even when the stream returned PFILE_OK.
    return written == length ? PFILE_OK : PFILE_ERR_WRITE;
}

PFileStatus PFileCryptoV1::WriteChunk() {
    // The whole of m_Chunk, whether a full chunk or the last partial one, is encoded into
    // m_Payload with the container's encoding type.
    if (EncodeBufferTo(m_Chunk.data(), uint32_t(m_Chunk.size()), m_Payload, m_EncodingType) != ENCODE_OK)
        return PFILE_ERR_ENCODE;
    const bool bigEndian = m_Revision == 1;
    uint8_t header[kContainerRecordSize] = {};
    std::memcpy(header, kChunkSignature, 4);
    header[kChunkTypeOffset] = uint8_t(m_EncodingType);
    Put32(header + kChunkPlainOffset, uint32_t(m_Chunk.size()), bigEndian);
    Put32(header + kChunkEncodedOffset, uint32_t(m_Payload.size()), bigEndian);
    // The index is the number of chunks already written, so chunks are numbered 0, 1, 2 and so on.
    Put32(header + kChunkIndexOffset, m_ChunkCount, bigEndian);
    PFileStatus status = WriteAll(header, kContainerRecordSize);
    if (status == PFILE_OK && !m_Payload.empty()) status = WriteAll(m_Payload.data(), uint32_t(m_Payload.size()));
    if (status != PFILE_OK) return status;
    // The count and the buffer change only after both writes succeed, so a failed chunk is not
    // counted in the trailer.
    ++m_ChunkCount;
    m_Chunk.clear();
    return PFILE_OK;
}

PFileStatus PFileCryptoV1::Write(const void* data, uint32_t length, uint32_t* written) {
    uint32_t accepted = 0;
    if (written) *written = 0;
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    if (m_ReadMode) return PFILE_ERR_ACCESS;
    if (m_StickyError != PFILE_OK) return m_StickyError;
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (accepted < length) {
        // take is limited by the room left in the current chunk. Example: with 30000 bytes
        // buffered and length 10000, the first pass takes 2768, fills and writes the chunk, and
        // the second pass takes the remaining 7232.
        const uint32_t take = std::min<uint32_t>(length - accepted, kContainerChunkSize - uint32_t(m_Chunk.size()));
        m_Chunk.insert(m_Chunk.end(), bytes + accepted, bytes + accepted + take);
        accepted += take;
        m_PlainTotal += take;
        // This is updated on each pass, so after a failed chunk write *written already includes
        // the bytes of that lost chunk.
        if (written) *written = accepted;
        if (m_Chunk.size() == kContainerChunkSize) {
            const PFileStatus status = WriteChunk();
            if (status != PFILE_OK) {
                // The chunk is lost from the file: later writes would leave a
                // hole in the data, so they fail as well.
                m_StickyError = status;
                return status;
            }
        }
    }
    // Bytes that do not fill a chunk stay in m_Chunk until a later Write, Flush or Close writes
    // them.
    return PFILE_OK;
}

PFileStatus PFileCryptoV1::Flush() {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    if (m_ReadMode) return PFILE_ERR_ACCESS;
    if (m_StickyError != PFILE_OK) return m_StickyError;
    // Buffered bytes are written as a chunk of their own before the stream is flushed; the next
    // Write starts a new chunk.
    if (!m_Chunk.empty()) {
        const PFileStatus status = WriteChunk();
        if (status != PFILE_OK) {
            m_StickyError = status;
            return status;
        }
    }
    return m_Stream->Flush();
}

PFileStatus PFileCryptoV1::Close() {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    // A sticky error from Write or Flush skips every closing write and is returned, but the stream
    // is still released.
    PFileStatus status = m_StickyError;
    if (!m_ReadMode && status == PFILE_OK) {
        if (!m_Chunk.empty()) status = WriteChunk();
        if (status == PFILE_OK) {
            const bool bigEndian = m_Revision == 1;
            std::memset(m_Trailer, 0, sizeof(m_Trailer));
            // Only revision 2 stores the total in the trailer; revision 1 keeps it in the header,
            // which is rewritten below.
            if (m_Revision == 2) Put64(m_Trailer + kTrailerSizeOffset, m_PlainTotal, false);
            Put32(m_Trailer + kTrailerCountOffset, m_ChunkCount, bigEndian);
            std::memcpy(m_Trailer + kTrailerSignatureOffset, kTrailerSignature, 4);
            status = WriteAll(m_Trailer, kContainerRecordSize);
        }
        // Revision 1 seeks to offset 0 and overwrites the first 64 bytes with the final size.
        if (status == PFILE_OK && m_Revision == 1) {
            status = m_Stream->Seek(0, PFILE_SEEK_SET);
            if (status == PFILE_OK) {
                Put64(m_Header + kHeaderSizeOffset, m_PlainTotal, true);
                status = WriteAll(m_Header, kContainerRecordSize);
            }
        }
    } else if (m_ReadMode) {
        // A sticky read or decode error is not returned again here, so in read mode Close returns
        // only Release's status.
        status = PFILE_OK;  // a read error was reported by Read already
    }
    // Release runs on every path, so the container closes even when a closing write failed; an
    // earlier error takes precedence over the stream's close status.
    const PFileStatus releaseStatus = Release();
    return status != PFILE_OK ? status : releaseStatus;
}

PFileStatus PFileCryptoV1::Release() {
    PFileStatus status = PFILE_OK;
    // A stream that is not owned is left open and is only forgotten.
    if (m_OwnedStream) {
        // Closing explicitly, not just deleting, so that a failing final
        // flush of a written file is reported.
        if (m_OwnedStream->IsOpen()) status = m_OwnedStream->Close();
        m_OwnedStream.reset();
    }
    m_Stream = nullptr;
    m_Revision = 0;
    m_Chunk.clear();
    // shrink_to_fit asks to free the chunk and payload memory while the container is closed.
    m_Chunk.shrink_to_fit();
    m_Payload.clear();
    m_Payload.shrink_to_fit();
    m_ChunkPos = 0;
    return status;
}

PFileStatus PFileCryptoV1::LoadNextChunk() {
    const bool bigEndian = m_Revision == 1;
    m_Chunk.clear();
    m_ChunkPos = 0;
    uint8_t header[kContainerRecordSize];
    PFileStatus status = ReadRecord(header);
    if (status != PFILE_OK) return status;
    if (!HasSignature(header, kChunkSignature)) return PFILE_ERR_BAD_CHUNK;
    // The encoding type is taken from each chunk header, not from m_EncodingType, so a reader
    // decodes every chunk with the type it was written with.
    const int type = header[kChunkTypeOffset];
    const uint32_t encodedLength = Get32(header + kChunkEncodedOffset, bigEndian);
    // The length comes from the file: refuse what no chunk can need before
    // allocating anything for it.
    if (encodedLength > kContainerMaxPayload) return PFILE_ERR_DECODE;
    try {
        // Because encodedLength is at most kContainerMaxPayload (66560 bytes), this resize never
        // asks for more than that.
        m_Payload.resize(encodedLength);
    } catch (const std::bad_alloc&) {
        return PFILE_ERR_NO_MEMORY;
    }
    if (encodedLength > 0) {
        uint32_t got = 0;
        status = m_Stream->Read(m_Payload.data(), encodedLength, &got);
        // A truncated payload is reported as a read error, not as a decode error.
        if (status != PFILE_OK || got != encodedLength) return PFILE_ERR_READ;
    }
    // The decoder empties m_Chunk first, so the position must restart with it.
    m_ChunkPos = 0;
    // The last argument caps the decoded size at one chunk, so a payload that would expand further
    // fails instead of growing m_Chunk.
    if (DecodeBufferTo(m_Payload.data(), encodedLength, m_Chunk, type, kContainerChunkSize) != ENCODE_OK)
        return PFILE_ERR_DECODE;
    return PFILE_OK;
}

PFileStatus PFileCryptoV1::Read(void* buffer, uint32_t length, uint32_t* read) {
    if (read) *read = 0;
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    if (!m_ReadMode) return PFILE_ERR_ACCESS;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t delivered = 0;
    while (delivered < length) {
        if (m_ChunkPos >= m_Chunk.size()) {
            // The error is stored. When the next record is the trailer, it fails the chunk
            // signature check, so this and every later call gets PFILE_ERR_BAD_CHUNK.
            if (m_StickyError == PFILE_OK) m_StickyError = LoadNextChunk();
            if (m_StickyError != PFILE_OK) {
                // Bytes already copied in this call are returned with success; the stored error
                // comes back on the next call.
                if (delivered > 0) break;
                return m_StickyError;
            }
            continue;  // an empty chunk delivers nothing; go on to the next
        }
        // Example: a 40000-byte read on a fresh file copies 32768 bytes from the first chunk, then
        // loads the second chunk and copies the remaining 7232.
        const uint32_t take = uint32_t(std::min<size_t>(length - delivered, m_Chunk.size() - m_ChunkPos));
        std::memcpy(out + delivered, m_Chunk.data() + m_ChunkPos, take);
        m_ChunkPos += take;
        delivered += take;
        // In read mode m_PlainTotal counts the bytes delivered, which IsEOF compares with the
        // recorded size.
        m_PlainTotal += take;
        if (read) *read = delivered;
    }
    if (read) *read = delivered;
    return PFILE_OK;
}

uint64_t PFileCryptoV1::RecordedSize() const {
    return m_Revision == 1 ? Get64(m_Header + kHeaderSizeOffset, true)
                           : Get64(m_Trailer + kTrailerSizeOffset, false);
}

// The chunk count sits at trailer offset 56 in both revisions; only its byte order depends on the
// revision.
uint32_t PFileCryptoV1::RecordedChunkCount() const { return Get32(m_Trailer + kTrailerCountOffset, m_Revision == 1); }

PFileStatus PFileCryptoV1::GetSize(int64_t* size) {
    // -1 is stored before any check, so every failure path leaves an all-ones size.
    if (size) *size = -1;
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    if (!m_ReadMode) {
        // Write mode reports every accepted byte, including bytes still buffered in m_Chunk.
        if (size) *size = int64_t(m_PlainTotal);
        return PFILE_OK;
    }
    if (!m_TrailerRead) return PFILE_ERR_READ;
    if (!HasSignature(m_Trailer, kTrailerSignature, kTrailerSignatureOffset)) return PFILE_ERR_BAD_TRAILER;
    // A total the chunks cannot hold is a lie that a caller might size a
    // buffer from.
    const uint64_t recorded = RecordedSize();
    // The product is computed in 64 bits. Example: 2 chunks hold at most 65536 bytes, so a
    // recorded total of 70000 with a count of 2 is refused.
    if (recorded > uint64_t(RecordedChunkCount()) * kContainerChunkSize) return PFILE_ERR_READ;
    if (size) *size = int64_t(recorded);
    return PFILE_OK;
}

bool PFileCryptoV1::IsEOF() {
    if (!IsOpen() || !m_ReadMode) return true;
    int64_t size = -1;
    // When the size cannot be read, for example for a revision 2 file without a trailer, the
    // stream counts as ended even if chunks remain.
    if (GetSize(&size) != PFILE_OK) return true;
    return m_PlainTotal >= uint64_t(size);
}

// ---------------------------------------------------------------- PFileCryptoV2

PFileStatus PFileCryptoV2::Attach(PFile* stream, bool ownsStream, bool readMode, int encodingType) {
    // This override differs from the base only in mode choice: it writes revision 2, and when
    // reading it picks the revision from the header.
    BeginAttach(stream, ownsStream, readMode, encodingType);
    if (m_Stream == nullptr) return PFILE_ERR_NOT_OPEN;
    PFileStatus status = PFILE_OK;
    if (!readMode) {
        status = WriteHeader(2);
    } else if ((status = ReadRecord(m_Header)) == PFILE_OK) {
        if (!HasSignature(m_Header, kHeaderSignature)) {
            status = PFILE_ERR_BAD_HEADER;
        } else if (m_Header[kRevisionOffset] == 2) {
            m_Revision = 2;
            // Without a trailer the file still reads; only its size is unknown.
            if (m_Stream->Seek(-int64_t(kContainerRecordSize), PFILE_SEEK_END) == PFILE_OK) {
                // A failed trailer read leaves m_TrailerRead false, and only the seek back to the
                // first chunk sets the status.
                m_TrailerRead = ReadRecord(m_Trailer) == PFILE_OK;
                status = m_Stream->Seek(kContainerRecordSize, PFILE_SEEK_SET);
            }
        } else {
            // Any other revision byte rewinds the stream to offset 0 and goes to
            // AttachReadRevision1, which rereads the header and refuses everything except revision
            // 1 with PFILE_ERR_VERSION.
            status = m_Stream->Seek(0, PFILE_SEEK_SET);
            if (status == PFILE_OK) status = AttachReadRevision1();
        }
    }
    if (status != PFILE_OK) Release();
    return status;
}

// ---------------------------------------------------------------- WriteBufferToFile

int WriteBufferToFile(const PChar* path, const uint8_t* data, uint32_t length, int encodingType,
                      PWriteProgressCallback progress) {
    std::unique_ptr<PFile> file;
    PFileStatus status;
    // Encoding type 0 writes the bytes straight to a plain file, with no container records.
    if (encodingType != 0) {
        auto crypto = std::make_unique<PFileCrypto>();
        // The four-argument Open is reached through the PFileCrypto pointer because PFile declares
        // only the three-argument form.
        status = crypto->Open(PString(path), PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS, encodingType);
        file = std::move(crypto);
    } else {
        file = std::make_unique<PFileStdio>();
        status = file->Open(PString(path), PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS);
    }
    // Open failures of both kinds map to the same code.
    if (status != PFILE_OK) return WRITE_BUFFER_ERR_OPEN;
    for (uint32_t done = 0; done < length;) {
        // Progress is reported before each block. For length 8192 the values are 0 then 0.5; for
        // length 0 the loop never runs, so nothing is divided by zero.
        if (progress) progress(float(done) / float(length));
        const uint32_t block = std::min(kWriteFileBlock, length - done);
        uint32_t written = 0;
        // A partial write counts as a failure. The file is still closed so an owned stream is
        // released, and the close status is ignored.
        if (file->Write(data + done, block, &written) != PFILE_OK || written != block) {
            file->Close();
            return WRITE_BUFFER_ERR_WRITE;
        }
        done += block;
    }
    // The trailer and the last chunk are written by Close: a failure there
    // loses data just like a failed Write.
    if (file->Close() != PFILE_OK) return WRITE_BUFFER_ERR_WRITE;
    if (progress) progress(100.0f);
    return WRITE_BUFFER_OK;
}
