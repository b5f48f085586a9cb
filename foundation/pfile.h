// PFile: the one stream abstraction (operating-system files, memory FIFOs,
// packed containers), with integer status codes and 0 for success.
//
// Sizes, offsets and positions are signed 64-bit.  Every operation on a
// closed stream returns PFILE_ERR_NOT_OPEN.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "foundation/pstring.h"

using PFileStatus = int32_t;

enum : PFileStatus {
    PFILE_OK = 0,
    PFILE_ERR_CREATE = 1,
    PFILE_ERR_NO_MEMORY = 2,
    PFILE_ERR_NOT_SUPPORTED = 3,
    PFILE_ERR_OPEN = 4,
    PFILE_ERR_READ = 6,
    PFILE_ERR_WRITE = 7,
    PFILE_ERR_SEEK = 8,
    PFILE_ERR_TELL = 9,
    PFILE_ERR_NOT_OPEN = 10,
    PFILE_ERR_ALREADY_OPEN = 11,
    PFILE_ERR_ACCESS = 12,
    PFILE_ERR_DISPOSITION = 13,
    PFILE_ERR_NOT_FOUND = 14,
    PFILE_ERR_EXISTS = 15,
    PFILE_ERR_FLUSH = 16,
    PFILE_EOF = 18,
    PFILE_ERR_SIZE_TOO_LARGE = 20,
    PFILE_ERR_NEGATIVE_SIZE = 21,
    PFILE_ERR_SET_SIZE = 22,
    // 50..55 belong to the packed containers (foundation/pfile_crypto.h).
};

// "PFILE_ERR_READ" etc.; "PFILE_UNKNOWN_STATUS" for codes not in the table.
const char* GetPFileStatusName(PFileStatus status);

enum : int {
    PFILE_ACCESS_READ = 1,
    PFILE_ACCESS_WRITE = 2,
    PFILE_ACCESS_APPEND = 4,
    PFILE_ACCESS_TEXT = 8,
};

enum : int {
    PFILE_CREATE_NEW = 1,
    PFILE_CREATE_ALWAYS = 2,
    PFILE_OPEN_EXISTING = 4,
    PFILE_OPEN_ALWAYS = 8,
    PFILE_TRUNCATE_EXISTING = 16,
};

enum : int { PFILE_SEEK_SET = 0, PFILE_SEEK_CUR = 1, PFILE_SEEK_END = 2 };

enum : int {
    PFILE_TYPE_BASE = 0,
    PFILE_TYPE_STDIO = 1,
    PFILE_TYPE_CRYPTO = 2,
    PFILE_TYPE_MEMORY = 3,
};

class PFile {
public:
    virtual ~PFile() = default;
    virtual int GetType() const { return PFILE_TYPE_BASE; }
    virtual PFileStatus Open(const PString& path, int access, int disposition) = 0;
    virtual PFileStatus Close() = 0;
    virtual PFileStatus Read(void* buffer, uint32_t length, uint32_t* read) = 0;
    virtual PFileStatus Write(const void* data, uint32_t length, uint32_t* written) = 0;
    virtual PFileStatus Seek(int64_t offset, int origin) = 0;
    virtual PFileStatus Tell(int64_t* position) = 0;
    // Tell, Seek to the end, Tell for the size, Seek back.
    virtual PFileStatus GetSize(int64_t* size);
    virtual PFileStatus SetSize(int64_t size) = 0;
    virtual bool IsEOF() = 0;
    virtual bool IsOpen() const = 0;
    virtual PFileStatus Flush() = 0;
    virtual PFileStatus ReadLine(PString& line) { return ReadLineW(line); }
    // Appends bytes up to and including a line feed; PFILE_OK once a byte was
    // read, else PFILE_EOF at the end and PFILE_ERR_READ otherwise.
    virtual PFileStatus ReadLineA(PNarrowString& line);
    virtual PFileStatus ReadLineW(PString& line);
    virtual PFileStatus ReadWideChar(PChar* c) { return ReadWChar(c); }
    virtual PFileStatus ReadChar(char* c);
    virtual PFileStatus ReadWChar(PChar* c);
    virtual PFileStatus WriteString(const PChar* s) { return WriteStringW(s); }
    virtual PFileStatus WriteString(const PString& s) { return WriteString(s.c_str()); }
    virtual PFileStatus WriteStringA(const char* s);
    virtual PFileStatus WriteStringA(const PNarrowString& s) { return WriteStringA(s.c_str()); }
    virtual PFileStatus WriteStringW(const PChar* s);
    virtual PFileStatus WriteStringW(const PString& s) { return WriteStringW(s.c_str()); }
    virtual PFileStatus WriteWideChar(PChar c) { return WriteWChar(c); }
    virtual PFileStatus WriteChar(char c);
    virtual PFileStatus WriteWChar(PChar c);
    virtual PFileStatus ReadChar(unsigned char* c) { return ReadChar(reinterpret_cast<char*>(c)); }
    virtual PFileStatus WriteChar(unsigned char c) { return WriteChar(static_cast<char>(c)); }
    // Copies the whole stream from its beginning into a new file at path.
    virtual PFileStatus CopyTo(const PString& path);
    virtual PFileStatus CopyTo(PFile* target);
};

// An operating-system file through the C runtime.
class PFileStdio : public PFile {
public:
    PFileStdio() = default;
    ~PFileStdio() override;
    PFileStdio(const PFileStdio&) = delete;
    PFileStdio& operator=(const PFileStdio&) = delete;

    int GetType() const override { return PFILE_TYPE_STDIO; }
    PFileStatus Open(const PString& path, int access, int disposition) override;
    PFileStatus Close() override;
    PFileStatus Read(void* buffer, uint32_t length, uint32_t* read) override;
    PFileStatus Write(const void* data, uint32_t length, uint32_t* written) override;
    PFileStatus Seek(int64_t offset, int origin) override;
    PFileStatus Tell(int64_t* position) override;
    PFileStatus SetSize(int64_t size) override;
    bool IsEOF() override;
    bool IsOpen() const override { return m_File != nullptr; }
    PFileStatus Flush() override;

private:
    std::FILE* m_File = nullptr;
};

// An in-memory byte queue.  In FIFO mode (OpenFifo) writes append at the end
// and reads take from the front.  Consuming from the front moves an offset;
// the queued bytes are compacted only when the dead space grows as large as
// the live data, so removing one byte at a time stays linear overall.  The
// block grows to the needed size rounded up to 64 KiB, and at least to
// twice its old size, so appending stays linear too.
class PFileMemoryBuffer : public PFile {
public:
    PFileMemoryBuffer() = default;
    ~PFileMemoryBuffer() override;
    PFileMemoryBuffer(const PFileMemoryBuffer&) = delete;
    PFileMemoryBuffer& operator=(const PFileMemoryBuffer&) = delete;

    int GetType() const override { return PFILE_TYPE_MEMORY; }
    PFileStatus Open(const PString& path, int access, int disposition) override;
    PFileStatus Close() override;
    PFileStatus Read(void* buffer, uint32_t length, uint32_t* read) override;
    PFileStatus Write(const void* data, uint32_t length, uint32_t* written) override;
    PFileStatus Seek(int64_t offset, int origin) override;
    PFileStatus Tell(int64_t* position) override;
    PFileStatus GetSize(int64_t* size) override;
    PFileStatus SetSize(int64_t size) override;
    bool IsEOF() override;
    bool IsOpen() const override { return m_State != nullptr; }
    PFileStatus Flush() override;

    PFileStatus OpenFifo();
    PFileStatus Clear();
    PFileStatus Consume(uint32_t count);
    // Start of the queued bytes; null when closed.
    uint8_t* GetBuffer();
    const uint8_t* GetBuffer() const;
    // Queued byte count (0 when closed).
    uint32_t GetQueuedSize() const;
    // Current allocation in bytes (0 when closed).
    uint64_t GetCapacity() const;

private:
    void DropFront(uint64_t count);

    struct State {
        std::unique_ptr<uint8_t[]> data;
        uint64_t capacity = 0;
        uint64_t position = 0;  // offset of the first queued byte
        uint64_t size = 0;      // queued bytes
    };
    std::unique_ptr<State> m_State;
    bool m_Fifo = false;
};
