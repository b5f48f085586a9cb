// Whole-file reads and writes for files kept in a folder other users can
// write to, such as the shared temporary folder: a link planted at the path is
// never followed, and a reader never sees a half-written file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/pfile.h"
#include "foundation/pstring.h"

// Reads the regular file at path into contents.  A symbolic link at the path
// is refused rather than followed, and so is anything but a regular file (a
// FIFO would block the caller forever).  PFILE_ERR_NOT_FOUND when nothing is
// there, PFILE_ERR_OPEN when the path cannot be opened or is refused,
// PFILE_ERR_SIZE_TOO_LARGE when it holds more than maxBytes (a huge file
// planted in a shared folder must not exhaust memory), PFILE_ERR_READ when
// reading fails.
// When ownerId is given it receives the owner of the file read (taken from
// the open file itself, so it is the owner of exactly what was read).
PFileStatus ReadRegularFileNoFollow(const PString& path, size_t maxBytes, PNarrowString* contents,
                                    uint32_t* ownerId = nullptr);

// True when anything, a dangling link included, is at path.
bool PathExistsNoFollow(const PString& path);

// The owner of whatever is at path, a link itself rather than its target;
// false when nothing is there.
bool GetPathOwnerNoFollow(const PString& path, uint32_t* ownerId);
// Whether a file of this owner can be trusted in a folder other users can
// write to: it belongs to the user running the program, or to the
// administrator (root).  Anyone else could have put it there first.
bool IsTrustedFileOwner(uint32_t ownerId);
// The account name of an owner, or "uid N" when it has none.
PString GetOwnerName(uint32_t ownerId);
// Claims a new, empty file at path: created only if nothing (not even a
// dangling link) is there, so two writers never pick the same name and a
// planted link is never followed.  PFILE_ERR_EXISTS when something is at the
// path, PFILE_ERR_CREATE when the file cannot be made for another reason.
PFileStatus CreateNewFileExclusive(const PString& path, uint32_t permissions = 0600);

// Replaces the file at path with data: the bytes go to a new file created
// exclusively beside it (mode 0600, unique name), which is flushed to disk and
// renamed over path.  A symbolic link at path is replaced itself and its
// target left alone; on failure the new file is removed and path is
// untouched.  PFILE_ERR_CREATE, PFILE_ERR_WRITE or PFILE_ERR_FLUSH on failure,
// with the operating system's reason in *osError when given.  The writing is
// PFileReplacing's (platform/replacing_file.h); this is its whole-buffer form.
PFileStatus ReplaceFileContents(const PString& path, const void* data, size_t size, uint32_t permissions = 0600,
                                int* osError = nullptr);
