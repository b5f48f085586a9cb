// A seekable in-memory PFile for container tests, with an optional limit
// after which writes fail, to show how the containers report a full disk.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/pfile.h"

// Holds the whole file in m_Bytes with one cursor shared by Read, Write, Seek and Tell. Open and
// Close only flip the flag that IsOpen reports. They never reset the bytes or the cursor.
class MemoryStream : public PFile {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes) : m_Bytes(std::move(bytes)) {}

    std::vector<uint8_t>& Bytes() { return m_Bytes; }
    void FailWritesAfter(size_t total) { m_WriteLimit = total; }
    void SetSeekable(bool seekable) { m_Seekable = seekable; }
    // Counts every Close call. Open does not reset it, so a test can see how often a container
    // closed its stream.
    int closeCalls = 0;

    PFileStatus Open(const PString&, int, int) override {
        m_Open = true;
        return PFILE_OK;
    }
    PFileStatus Close() override {
        ++closeCalls;
        m_Open = false;
        return PFILE_OK;
    }
    PFileStatus Read(void* buffer, uint32_t length, uint32_t* read) override {
        // The inner min clamps a cursor that was sought past the end, so n becomes 0 and the read
        // answers PFILE_EOF instead of copying from outside the vector. A zero-length read still
        // answers PFILE_OK.
        const size_t n = std::min<size_t>(length, m_Bytes.size() - std::min(m_Pos, m_Bytes.size()));
        if (n) std::memcpy(buffer, m_Bytes.data() + m_Pos, n);
        m_Pos += n;
        *read = uint32_t(n);
        return n == 0 && length > 0 ? PFILE_EOF : PFILE_OK;
    }
    PFileStatus Write(const void* data, uint32_t length, uint32_t* written) override {
        size_t n = length;
        // The limit caps the cursor position, not the total written. With a limit of 10 and the
        // cursor at 8, a 5-byte write stores 2 bytes and returns PFILE_OK, and the next write
        // stores nothing and returns PFILE_ERR_WRITE. A zero-length write also returns
        // PFILE_ERR_WRITE.
        if (m_Pos + n > m_WriteLimit) n = m_WriteLimit > m_Pos ? m_WriteLimit - m_Pos : 0;
        // After a seek beyond the end, resize fills the gap with zero bytes before the copy.
        if (m_Pos + n > m_Bytes.size()) m_Bytes.resize(m_Pos + n);
        if (n) std::memcpy(m_Bytes.data() + m_Pos, data, n);
        m_Pos += n;
        *written = uint32_t(n);
        return n == 0 ? PFILE_ERR_WRITE : PFILE_OK;
    }
    PFileStatus Seek(int64_t offset, int origin) override {
        // With SetSeekable(false) every seek fails, whatever its offset or origin, while reads and
        // writes keep working.
        if (!m_Seekable) return PFILE_ERR_NOT_SUPPORTED;
        // Any origin other than PFILE_SEEK_SET or PFILE_SEEK_CUR counts from the end. A target
        // before 0 is refused and leaves the cursor unchanged, while a target past the end is
        // accepted.
        const int64_t base = origin == PFILE_SEEK_SET ? 0 : origin == PFILE_SEEK_CUR ? int64_t(m_Pos) : int64_t(m_Bytes.size());
        if (base + offset < 0) return PFILE_ERR_SEEK;
        m_Pos = size_t(base + offset);
        return PFILE_OK;
    }
    PFileStatus Tell(int64_t* position) override {
        *position = int64_t(m_Pos);
        return PFILE_OK;
    }
    PFileStatus SetSize(int64_t) override { return PFILE_ERR_NOT_SUPPORTED; }
    bool IsEOF() override { return m_Pos >= m_Bytes.size(); }
    bool IsOpen() const override { return m_Open; }
    PFileStatus Flush() override { return PFILE_OK; }

private:
    std::vector<uint8_t> m_Bytes;
    size_t m_Pos = 0;
    size_t m_WriteLimit = SIZE_MAX;
    bool m_Seekable = true;
    bool m_Open = true;
};
