// PFile base behaviour, PFileStdio and PFileMemoryBuffer.
#include "foundation/pfile.h"

#include "foundation/pfile_crypto.h"  // the container codes share the name table

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

namespace {

// CopyTo moves data through a buffer of this many bytes, so a 10,000-byte file takes reads of
// 4096, 4096 and 1808.
constexpr uint32_t kCopyBlockSize = 4096;
// Memory buffer capacities are rounded up to a multiple of this, so a first write of 10 bytes
// reserves 65536 and one needing 70000 reserves 131072.
constexpr uint64_t kFifoGranularity = 65536;
// 2^31 bytes; string writes and SetSize refuse sizes at or above it, which also keeps the uint32_t
// casts of string lengths exact.
constexpr int64_t kMaxFileSize = int64_t{1} << 31;

struct StatusName {
    PFileStatus code;
    const char* name;
};

// GetPFileStatusName searches this table in order; a code not listed gets a fixed fallback name.
constexpr StatusName kStatusNames[] = {
    {PFILE_OK, "PFILE_OK"},
    {PFILE_ERR_CREATE, "PFILE_ERR_CREATE"},
    {PFILE_ERR_NO_MEMORY, "PFILE_ERR_NO_MEMORY"},
    {PFILE_ERR_NOT_SUPPORTED, "PFILE_ERR_NOT_SUPPORTED"},
    {PFILE_ERR_OPEN, "PFILE_ERR_OPEN"},
    {PFILE_ERR_READ, "PFILE_ERR_READ"},
    {PFILE_ERR_WRITE, "PFILE_ERR_WRITE"},
    {PFILE_ERR_SEEK, "PFILE_ERR_SEEK"},
    {PFILE_ERR_TELL, "PFILE_ERR_TELL"},
    {PFILE_ERR_NOT_OPEN, "PFILE_ERR_NOT_OPEN"},
    {PFILE_ERR_ALREADY_OPEN, "PFILE_ERR_ALREADY_OPEN"},
    {PFILE_ERR_ACCESS, "PFILE_ERR_ACCESS"},
    {PFILE_ERR_DISPOSITION, "PFILE_ERR_DISPOSITION"},
    {PFILE_ERR_NOT_FOUND, "PFILE_ERR_NOT_FOUND"},
    {PFILE_ERR_EXISTS, "PFILE_ERR_EXISTS"},
    {PFILE_ERR_FLUSH, "PFILE_ERR_FLUSH"},
    {PFILE_EOF, "PFILE_EOF"},
    {PFILE_ERR_SIZE_TOO_LARGE, "PFILE_ERR_SIZE_TOO_LARGE"},
    {PFILE_ERR_NEGATIVE_SIZE, "PFILE_ERR_NEGATIVE_SIZE"},
    {PFILE_ERR_SET_SIZE, "PFILE_ERR_SET_SIZE"},
    {PFILE_ERR_BAD_HEADER, "PFILE_ERR_BAD_HEADER"},
    {PFILE_ERR_BAD_TRAILER, "PFILE_ERR_BAD_TRAILER"},
    {PFILE_ERR_BAD_CHUNK, "PFILE_ERR_BAD_CHUNK"},
    {PFILE_ERR_VERSION, "PFILE_ERR_VERSION"},
    {PFILE_ERR_DECODE, "PFILE_ERR_DECODE"},
    {PFILE_ERR_ENCODE, "PFILE_ERR_ENCODE"},
};

}  // namespace

// The result is always a static string and never null, so callers may keep the pointer.
const char* GetPFileStatusName(PFileStatus status) {
    for (const auto& entry : kStatusNames)
        if (entry.code == status) return entry.name;
    return "PFILE_UNKNOWN_STATUS";
}

// ---------------------------------------------------------------- PFile base

PFileStatus PFile::GetSize(int64_t* size) {
    // The size is found by seeking to the end and reading the position, then seeking back to the
    // saved position; if a later step fails, the position may be left at the end.
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    int64_t saved = 0;
    PFileStatus st = Tell(&saved);
    if (st != PFILE_OK) return st;
    if ((st = Seek(0, PFILE_SEEK_END)) != PFILE_OK) return st;
    int64_t end = 0;
    if ((st = Tell(&end)) != PFILE_OK) return st;
    if ((st = Seek(saved, PFILE_SEEK_SET)) != PFILE_OK) return st;
    if (size) *size = end;
    return PFILE_OK;
}

// A short read counts as PFILE_EOF only when IsEOF agrees the position is at the end; any other
// status from Read except PFILE_ERR_NOT_OPEN becomes PFILE_ERR_READ.
PFileStatus PFile::ReadChar(char* c) {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    uint32_t got = 0;
    PFileStatus st = Read(c, 1, &got);
    if (got == 1) return PFILE_OK;
    if (st == PFILE_ERR_NOT_OPEN) return st;
    return IsEOF() ? PFILE_EOF : PFILE_ERR_READ;
}

// The two bytes are copied into the PChar in memory order, matching WriteWChar; a lone final byte
// is consumed and then reported as PFILE_EOF or a read error.
PFileStatus PFile::ReadWChar(PChar* c) {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    uint8_t bytes[2];
    uint32_t got = 0;
    PFileStatus st = Read(bytes, 2, &got);
    if (got == 2) {
        std::memcpy(c, bytes, 2);
        return PFILE_OK;
    }
    if (st == PFILE_ERR_NOT_OPEN) return st;
    return IsEOF() ? PFILE_EOF : PFILE_ERR_READ;
}

// The '\n' stays in the line and '\r' is not stripped, so "ab\ncd" yields "ab\n", then "cd" with
// PFILE_OK, and only the next call returns PFILE_EOF.
PFileStatus PFile::ReadLineA(PNarrowString& line) {
    line.Clear();
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    bool any = false;
    char c = 0;
    while (ReadChar(&c) == PFILE_OK) {
        any = true;
        line += c;
        if (c == '\n') break;
    }
    if (any) return PFILE_OK;
    return IsEOF() ? PFILE_EOF : PFILE_ERR_READ;
}

// Same contract as ReadLineA, counted in 2-byte units and stopping after the unit u'\n'.
PFileStatus PFile::ReadLineW(PString& line) {
    line.Clear();
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    bool any = false;
    PChar c = 0;
    while (ReadWChar(&c) == PFILE_OK) {
        any = true;
        line += c;
        if (c == u'\n') break;
    }
    if (any) return PFILE_OK;
    return IsEOF() ? PFILE_EOF : PFILE_ERR_READ;
}

// Writing nothing is not an error, even on streams that report a zero-byte
// write as one.
PFileStatus PFile::WriteStringA(const char* s) {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    // A null pointer is treated as an empty string.
    const size_t n = s ? std::strlen(s) : 0;
    if (n == 0) return PFILE_OK;
    if (n >= static_cast<size_t>(kMaxFileSize)) return PFILE_ERR_SIZE_TOO_LARGE;
    uint32_t written = 0;
    PFileStatus st = Write(s, static_cast<uint32_t>(n), &written);
    // A write that reports success but writes fewer bytes is turned into PFILE_ERR_WRITE.
    if (st == PFILE_OK && written != n) return PFILE_ERR_WRITE;
    return st;
}

PFileStatus PFile::WriteStringW(const PChar* s) {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    const size_t n = s ? std::char_traits<PChar>::length(s) : 0;
    if (n == 0) return PFILE_OK;
    // The limit is on bytes, not characters: 2^30 characters make 2^31 bytes and are refused.
    if (n * 2 >= static_cast<size_t>(kMaxFileSize)) return PFILE_ERR_SIZE_TOO_LARGE;
    uint32_t written = 0;
    PFileStatus st = Write(s, static_cast<uint32_t>(n * 2), &written);
    if (st == PFILE_OK && written != n * 2) return PFILE_ERR_WRITE;
    return st;
}

PFileStatus PFile::WriteChar(char c) {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    uint32_t written = 0;
    PFileStatus st = Write(&c, 1, &written);
    if (st == PFILE_OK && written != 1) return PFILE_ERR_WRITE;
    return st;
}

PFileStatus PFile::WriteWChar(PChar c) {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    uint32_t written = 0;
    PFileStatus st = Write(&c, 2, &written);
    if (st == PFILE_OK && written != 2) return PFILE_ERR_WRITE;
    return st;
}

// The whole source is copied from offset 0 whatever its current position, leaving it at the end;
// the target receives the bytes at its own current position.
PFileStatus PFile::CopyTo(PFile* target) {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    if (!target || !target->IsOpen()) return PFILE_ERR_NOT_OPEN;
    int64_t size = 0;
    PFileStatus st = GetSize(&size);
    if (st != PFILE_OK) return st;
    if ((st = Seek(0, PFILE_SEEK_SET)) != PFILE_OK) return st;
    // Allocated without exceptions so that running out of memory comes back as a status.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kCopyBlockSize]);
    if (!block) return PFILE_ERR_NO_MEMORY;
    int64_t copied = 0;
    // The size is measured once up front; bytes appended to the source during the copy are not
    // copied.
    while (copied < size) {
        const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(kCopyBlockSize, size - copied));
        uint32_t got = 0;
        st = Read(block.get(), want, &got);
        // A zero-byte read before the measured size is reached means the source shrank or failed;
        // OK and EOF are reported as PFILE_ERR_READ because the copy is incomplete.
        if (got == 0) return (st == PFILE_OK || st == PFILE_EOF) ? PFILE_ERR_READ : st;
        uint32_t written = 0;
        st = target->Write(block.get(), got, &written);
        if (st != PFILE_OK) return st;
        if (written != got) return PFILE_ERR_WRITE;
        copied += got;
    }
    return PFILE_OK;
}

PFileStatus PFile::CopyTo(const PString& path) {
    // These resource prefixes are refused before anything is opened.
    if (path.StartsWith("pfileandroidresource://") || path.StartsWith("pfileandroidasset://"))
        return PFILE_ERR_NOT_SUPPORTED;
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    PFileStdio target;
    // PFILE_CREATE_ALWAYS truncates an existing target.
    PFileStatus st = target.Open(path, PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS);
    if (st != PFILE_OK) return st;
    st = CopyTo(&target);
    // The target is closed even after a failed copy; a copy error takes precedence over a close
    // error.
    PFileStatus closed = target.Close();
    return st != PFILE_OK ? st : closed;
}

// ---------------------------------------------------------------- PFileStdio

PFileStdio::~PFileStdio() {
    // The fclose result is lost here; call Close to learn about a failed final flush.
    if (m_File) std::fclose(m_File);
}

// Opening happens in two steps: the disposition switch creates, truncates or checks the file
// through short-lived handles, then the file is reopened in a mode chosen by access alone.
PFileStatus PFileStdio::Open(const PString& path, int access, int disposition) {
    if (m_File) return PFILE_ERR_ALREADY_OPEN;
    const bool writeBit = (access & PFILE_ACCESS_WRITE) != 0;
    const std::string name = path.ToStdString();

    auto exists = [&]() {
        std::error_code ec;
        (void)std::filesystem::status(name, ec);
        // Only a missing file counts as absent; other failures (permissions)
        // mean something is there.
        return !(ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory);
    };
    // "wb" truncates an existing file, while "ab" creates a missing one and leaves existing
    // content alone.
    auto createEmpty = [&](const char* mode) -> bool {
        std::FILE* f = std::fopen(name.c_str(), mode);
        if (!f) return false;
        return std::fclose(f) == 0;
    };

    switch (disposition) {
        case PFILE_CREATE_NEW: {
            if (!writeBit) return PFILE_ERR_ACCESS;
            // Exclusive creation ("x", O_EXCL): anything already at the path,
            // a link planted there included, is refused instead of followed,
            // and two creators cannot both succeed.
            std::FILE* f = std::fopen(name.c_str(), "wbx");
            // Only EEXIST maps to PFILE_ERR_EXISTS; any other failure becomes PFILE_ERR_CREATE.
            if (!f) return errno == EEXIST ? PFILE_ERR_EXISTS : PFILE_ERR_CREATE;
            if (std::fclose(f) != 0) return PFILE_ERR_CREATE;
            break;
        }
        case PFILE_CREATE_ALWAYS:
            if (!writeBit) return PFILE_ERR_ACCESS;
            if (!createEmpty("wb")) return PFILE_ERR_CREATE;
            break;
        // The only disposition accepted without the write bit.
        case PFILE_OPEN_EXISTING:
            if (!exists()) return PFILE_ERR_NOT_FOUND;
            break;
        case PFILE_OPEN_ALWAYS:
            if (!writeBit) return PFILE_ERR_ACCESS;
            if (!exists() && !createEmpty("ab")) return PFILE_ERR_CREATE;
            break;
        case PFILE_TRUNCATE_EXISTING:
            if (!writeBit) return PFILE_ERR_ACCESS;
            if (!exists()) return PFILE_ERR_NOT_FOUND;
            if (!createEmpty("wb")) return PFILE_ERR_CREATE;
            break;
        default:
            return PFILE_ERR_DISPOSITION;
    }

    // POSIX has no text mode: line ends pass unchanged either way.
    const char* mode = nullptr;
    // Append wins over write, and "a+b" sends every write to the end whatever Seek did; "r+b"
    // requires the file to exist, which the switch above ensures, and it also allows reading.
    if (access & PFILE_ACCESS_APPEND)
        mode = "a+b";
    else if (writeBit)
        mode = "r+b";
    else if (access & PFILE_ACCESS_READ)
        mode = "rb";
    else
        return PFILE_ERR_ACCESS;
    // The file can still vanish between the two steps; fopen then fails and PFILE_ERR_OPEN is
    // returned.
    m_File = std::fopen(name.c_str(), mode);
    return m_File ? PFILE_OK : PFILE_ERR_OPEN;
}

PFileStatus PFileStdio::Close() {
    if (!m_File) return PFILE_ERR_NOT_OPEN;
    // The handle is cleared before fclose, so the object counts as closed even when fclose reports
    // an error.
    std::FILE* f = m_File;
    m_File = nullptr;
    return std::fclose(f) == 0 ? PFILE_OK : PFILE_ERR_FLUSH;
}

PFileStatus PFileStdio::Read(void* buffer, uint32_t length, uint32_t* read) {
    if (read) *read = 0;
    if (!m_File) return PFILE_ERR_NOT_OPEN;
    if (length == 0) return PFILE_OK;
    const size_t got = std::fread(buffer, 1, length, m_File);
    // The partial count is still reported, and the error flag is cleared so later calls do not
    // inherit it.
    if (std::ferror(m_File)) {
        std::clearerr(m_File);
        if (read) *read = static_cast<uint32_t>(got);
        return PFILE_ERR_READ;
    }
    if (read) *read = static_cast<uint32_t>(got);
    // A short but non-empty read returns PFILE_OK; only a read of nothing distinguishes end of
    // file from failure.
    if (got == 0) return std::feof(m_File) ? PFILE_EOF : PFILE_ERR_READ;
    return PFILE_OK;
}

PFileStatus PFileStdio::Write(const void* data, uint32_t length, uint32_t* written) {
    if (written) *written = 0;
    if (!m_File) return PFILE_ERR_NOT_OPEN;
    // A zero-length write returns PFILE_ERR_WRITE below, which is why the PFile string writers
    // return early on empty input.
    const size_t put = length ? std::fwrite(data, 1, length, m_File) : 0;
    if (written) *written = static_cast<uint32_t>(put);
    if (std::ferror(m_File)) {
        std::clearerr(m_File);
        return PFILE_ERR_WRITE;
    }
    return put == 0 ? PFILE_ERR_WRITE : PFILE_OK;
}

PFileStatus PFileStdio::Seek(int64_t offset, int origin) {
    if (!m_File) return PFILE_ERR_NOT_OPEN;
    int whence = origin == PFILE_SEEK_SET ? SEEK_SET : origin == PFILE_SEEK_CUR ? SEEK_CUR : origin == PFILE_SEEK_END ? SEEK_END : -1;
    // Any origin other than the three PFILE_SEEK values fails without touching the stream.
    if (whence < 0) return PFILE_ERR_SEEK;
    return fseeko(m_File, static_cast<off_t>(offset), whence) == 0 ? PFILE_OK : PFILE_ERR_SEEK;
}

PFileStatus PFileStdio::Tell(int64_t* position) {
    if (!m_File) return PFILE_ERR_NOT_OPEN;
    const off_t pos = ftello(m_File);
    if (pos < 0) return PFILE_ERR_TELL;
    if (position) *position = pos;
    return PFILE_OK;
}

PFileStatus PFileStdio::SetSize(int64_t size) {
    if (!m_File) return PFILE_ERR_NOT_OPEN;
    if (size < 0) return PFILE_ERR_NEGATIVE_SIZE;
    if (size >= kMaxFileSize) return PFILE_ERR_SIZE_TOO_LARGE;
    // Buffered writes must reach the descriptor first, or they could land after ftruncate and
    // extend the file again.
    if (std::fflush(m_File) != 0) return PFILE_ERR_SET_SIZE;
    return ftruncate(fileno(m_File), static_cast<off_t>(size)) == 0 ? PFILE_OK : PFILE_ERR_SET_SIZE;
}

bool PFileStdio::IsEOF() {
    if (!m_File) return true;
    int64_t size = 0, pos = 0;
    // GetSize seeks to the end and back, so this check moves the position temporarily; any failure
    // is treated as end of file.
    if (Tell(&pos) != PFILE_OK || GetSize(&size) != PFILE_OK) return true;
    return pos >= size;
}

PFileStatus PFileStdio::Flush() {
    if (!m_File) return PFILE_ERR_NOT_OPEN;
    return std::fflush(m_File) == 0 ? PFILE_OK : PFILE_ERR_FLUSH;
}

// ---------------------------------------------------------- PFileMemoryBuffer

PFileMemoryBuffer::~PFileMemoryBuffer() = default;

PFileStatus PFileMemoryBuffer::Open(const PString&, int access, int disposition) {
    // The path is ignored; both read and write access are required, text mode is refused, and each
    // successful open starts with empty state.
    if (m_State) return PFILE_ERR_ALREADY_OPEN;
    if ((access & (PFILE_ACCESS_READ | PFILE_ACCESS_WRITE)) != (PFILE_ACCESS_READ | PFILE_ACCESS_WRITE) ||
        (access & PFILE_ACCESS_TEXT))
        return PFILE_ERR_ACCESS;
    // There is never an existing buffer to open, so PFILE_OPEN_EXISTING and a zero disposition are
    // refused.
    if (disposition == 0 || disposition == PFILE_OPEN_EXISTING) return PFILE_ERR_DISPOSITION;
    m_State.reset(new (std::nothrow) State());
    if (!m_State) return PFILE_ERR_NO_MEMORY;
    m_Fifo = false;
    return PFILE_OK;
}

PFileStatus PFileMemoryBuffer::OpenFifo() {
    PFileStatus st = Open(PString(), PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_CREATE_NEW);
    // Only Consume checks the fifo flag; Read and Write behave the same in both modes.
    if (st == PFILE_OK) m_Fifo = true;
    return st;
}

PFileStatus PFileMemoryBuffer::Close() {
    if (!m_State) return PFILE_ERR_NOT_OPEN;
    // All queued bytes are discarded.
    m_State.reset();
    m_Fifo = false;
    return PFILE_OK;
}

// Live data sits at [position, position + size) inside a block of capacity bytes; a write either
// fits after it, fits once the front is compacted, or needs a new block.
PFileStatus PFileMemoryBuffer::Write(const void* data, uint32_t length, uint32_t* written) {
    if (written) *written = 0;
    if (!m_State) return PFILE_ERR_NOT_OPEN;
    State& s = *m_State;
    if (length == 0) return PFILE_OK;
    const uint64_t needed = s.size + length;
    // With capacity 65536, position 60000, size 5000 and length 2000, needed is 7000 and 67000
    // exceeds the capacity, but 7000 fits, so the data is moved to the front.
    if (s.position + needed > s.capacity) {
        if (needed <= s.capacity) {
            // Enough room once the consumed front is reclaimed.
            std::memmove(s.data.get(), s.data.get() + s.position, s.size);
            s.position = 0;
        } else {
            // At least double the old block, so a queue grown a piece at a
            // time copies its bytes a bounded number of times in all; the
            // 64 KiB rounding keeps the sizes a small queue has always had.
            const uint64_t rounded = (needed + kFifoGranularity - 1) / kFifoGranularity * kFifoGranularity;
            // With capacity 65536 and needed 70000, rounded is 131072 and doubling gives 131072,
            // so the new block is 131072 bytes.
            uint64_t capacity = std::max(rounded, 2 * s.capacity);
            std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[capacity]);
            if (!block && capacity > rounded) {
                capacity = rounded;  // no room to double: just what is needed
                block.reset(new (std::nothrow) uint8_t[capacity]);
            }
            if (!block) return PFILE_ERR_NO_MEMORY;
            // Only the live bytes move to the new block; the consumed front is dropped.
            if (s.size) std::memcpy(block.get(), s.data.get() + s.position, s.size);
            s.data = std::move(block);
            s.capacity = capacity;
            s.position = 0;
        }
    }
    std::memcpy(s.data.get() + s.position + s.size, data, length);
    s.size += length;
    if (written) *written = length;
    return PFILE_OK;
}

PFileStatus PFileMemoryBuffer::Read(void* buffer, uint32_t length, uint32_t* read) {
    if (read) *read = 0;
    if (!m_State) return PFILE_ERR_NOT_OPEN;
    State& s = *m_State;
    // An empty buffer gives PFILE_EOF for a non-zero request, and a zero-length read of an empty
    // buffer is PFILE_OK.
    if (s.size == 0) return length ? PFILE_EOF : PFILE_OK;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, s.size));
    std::memcpy(buffer, s.data.get() + s.position, n);
    if (read) *read = n;
    // Reading removes the bytes, so the buffer is a queue rather than a seekable file.
    DropFront(n);
    return PFILE_OK;
}

PFileStatus PFileMemoryBuffer::Consume(uint32_t count) {
    if (!m_State) return PFILE_ERR_NOT_OPEN;
    if (!m_Fifo) return PFILE_ERR_NOT_SUPPORTED;
    // A count larger than the queued size drops everything, with no error.
    DropFront(count);
    return PFILE_OK;
}

// Callers must check m_State first; this helper dereferences it unconditionally.
void PFileMemoryBuffer::DropFront(uint64_t count) {
    State& s = *m_State;
    const uint64_t n = std::min<uint64_t>(count, s.size);
    s.position += n;
    s.size -= n;
    if (s.size == 0) {
        // With nothing left, the next write can use the block from its start without a memmove.
        s.position = 0;
    } else if (s.position >= s.size && s.position >= 4096) {
        // Compact only when the dead front outgrows the live data, so that
        // taking bytes one by one costs linear time overall.
        std::memmove(s.data.get(), s.data.get() + s.position, s.size);
        s.position = 0;
    }
}

PFileStatus PFileMemoryBuffer::Clear() {
    if (!m_State) return PFILE_ERR_NOT_OPEN;
    // The block and its capacity are kept for reuse.
    m_State->size = 0;
    m_State->position = 0;
    return PFILE_OK;
}

// These report PFILE_ERR_NOT_SUPPORTED when open, so PFile::GetSize's seek path is never used for
// this type.
PFileStatus PFileMemoryBuffer::Seek(int64_t, int) { return m_State ? PFILE_ERR_NOT_SUPPORTED : PFILE_ERR_NOT_OPEN; }
PFileStatus PFileMemoryBuffer::Tell(int64_t*) { return m_State ? PFILE_ERR_NOT_SUPPORTED : PFILE_ERR_NOT_OPEN; }
PFileStatus PFileMemoryBuffer::SetSize(int64_t) { return m_State ? PFILE_ERR_NOT_SUPPORTED : PFILE_ERR_NOT_OPEN; }

PFileStatus PFileMemoryBuffer::GetSize(int64_t* size) {
    if (!m_State) return PFILE_ERR_NOT_OPEN;
    // Reports the queued bytes, not the capacity.
    if (size) *size = static_cast<int64_t>(m_State->size);
    return PFILE_OK;
}

// Empty counts as end of file, so ReadChar on an empty buffer returns PFILE_EOF.
bool PFileMemoryBuffer::IsEOF() { return !m_State || m_State->size == 0; }

PFileStatus PFileMemoryBuffer::Flush() { return m_State ? PFILE_OK : PFILE_ERR_NOT_OPEN; }

// Points at the first unread byte; any Write that compacts or grows, and any compacting read or
// Consume, moves the data and makes the pointer stale.
uint8_t* PFileMemoryBuffer::GetBuffer() { return m_State && m_State->data ? m_State->data.get() + m_State->position : nullptr; }

const uint8_t* PFileMemoryBuffer::GetBuffer() const {
    return m_State && m_State->data ? m_State->data.get() + m_State->position : nullptr;
}

// The queued size is narrowed to 32 bits.
uint32_t PFileMemoryBuffer::GetQueuedSize() const { return m_State ? static_cast<uint32_t>(m_State->size) : 0; }
uint64_t PFileMemoryBuffer::GetCapacity() const { return m_State ? m_State->capacity : 0; }
