// A PFile that replaces the file at a path only once it is complete, for
// files the user names that may sit in a folder other users can write to.
//
// Open creates a new file beside the path, exclusively and readable by its
// owner only (O_CREAT | O_EXCL through mkostemp: a link planted there is
// never opened or followed).  Writes go to that file.  Commit flushes it to
// disk and renames it over the path, which replaces a symbolic link at the
// path rather than writing through it.  Close, or destruction, without a
// Commit removes the new file and leaves the path untouched, so a failed
// save never leaves a half-written file behind.
#pragma once

#include <string>

#include "foundation/pfile.h"

class PFileReplacing : public PFile {
public:
    PFileReplacing() = default;
    ~PFileReplacing() override;
    PFileReplacing(const PFileReplacing&) = delete;
    PFileReplacing& operator=(const PFileReplacing&) = delete;

    // Access must be PFILE_ACCESS_WRITE and the disposition
    // PFILE_CREATE_ALWAYS; PFILE_ERR_CREATE when the new file cannot be made.
    PFileStatus Open(const PString& path, int access, int disposition) override;
    // Discards the new file unless Commit succeeded.
    PFileStatus Close() override;
    PFileStatus Read(void* buffer, uint32_t length, uint32_t* read) override;
    PFileStatus Write(const void* data, uint32_t length, uint32_t* written) override;
    PFileStatus Seek(int64_t offset, int origin) override;
    PFileStatus Tell(int64_t* position) override;
    PFileStatus SetSize(int64_t size) override;
    bool IsEOF() override { return true; }
    bool IsOpen() const override { return m_Fd >= 0; }
    PFileStatus Flush() override;

    // Flushes the new file to disk and renames it over the path; the stream
    // is closed afterwards either way.  PFILE_ERR_FLUSH, PFILE_ERR_WRITE or
    // PFILE_ERR_CREATE (rename refused) on failure, with the new file removed.
    PFileStatus Commit();

    // Permission bits the file gets at Commit (0600 until set).
    void SetPermissions(uint32_t mode) { m_Permissions = mode; }
    // errno of the last failed Open, Write or Commit (0: none); callers that
    // tell the user why (permission denied, read-only) read it.
    int GetOsError() const { return m_OsError; }

private:
    void Discard();
    PFileStatus Fail(PFileStatus status);

    int m_Fd = -1;
    uint32_t m_Permissions = 0600;
    int m_OsError = 0;
    std::string m_Target;
    std::string m_TempPath;
};
