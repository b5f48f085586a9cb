// A read-only, seekable PFile over the fuzzer's input, for harnesses of
// readers that take a stream.
#pragma once

#include <algorithm>
#include <cstring>

#include "foundation/pfile.h"

// Serves the bytes it was constructed with as a read-only stream; the data is not copied or owned,
// so the buffer must outlive the object.
class FuzzMemoryFile : public PFile {
public:
    FuzzMemoryFile(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}

    PFileStatus Open(const PString&, int, int) override { return PFILE_ERR_NOT_SUPPORTED; }
    PFileStatus Close() override { return PFILE_OK; }
    PFileStatus Read(void* buffer, uint32_t length, uint32_t* read) override {
        // Clamps to the bytes left; Read and Seek keep m_Pos within 0..m_Size, so the subtraction
        // cannot wrap. With size 10, position 8 and length 4, two bytes are copied.
        const size_t n = std::min<size_t>(length, m_Size - m_Pos);
        if (n) std::memcpy(buffer, m_Data + m_Pos, n);
        m_Pos += n;
        *read = uint32_t(n);
        // A zero-length request at the end returns PFILE_OK, not PFILE_EOF.
        return n == 0 && length > 0 ? PFILE_EOF : PFILE_OK;
    }
    PFileStatus Write(const void*, uint32_t, uint32_t* written) override {
        *written = 0;
        return PFILE_ERR_ACCESS;
    }
    PFileStatus Seek(int64_t offset, int origin) override {
        // Any origin other than set or current counts from the end.
        const int64_t base = origin == PFILE_SEEK_SET ? 0 : origin == PFILE_SEEK_CUR ? int64_t(m_Pos) : int64_t(m_Size);
        // Seeking exactly to the end is allowed; anything outside leaves the position unchanged.
        if (base + offset < 0 || base + offset > int64_t(m_Size)) return PFILE_ERR_SEEK;
        m_Pos = size_t(base + offset);
        return PFILE_OK;
    }
    PFileStatus Tell(int64_t* position) override {
        *position = int64_t(m_Pos);
        return PFILE_OK;
    }
    PFileStatus SetSize(int64_t) override { return PFILE_ERR_NOT_SUPPORTED; }
    bool IsEOF() override { return m_Pos >= m_Size; }
    bool IsOpen() const override { return true; }
    PFileStatus Flush() override { return PFILE_OK; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Pos = 0;
};
