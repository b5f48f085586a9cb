// Whole-file reads and writes that neither follow planted links nor leave
// half-written files (POSIX).
#include "platform/safe_file.h"

#include <algorithm>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/replacing_file.h"

namespace {

// Closes the descriptor when the scope ends.
class FdGuard {
public:
    // Takes ownership of fd. A negative value is kept and ignored by the destructor.
    explicit FdGuard(int fd) : m_Fd(fd) {}
    ~FdGuard() { if (m_Fd >= 0) ::close(m_Fd); }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return m_Fd; }
    // Hands the descriptor back to the caller and leaves the guard owning nothing.
    int release() { int fd = m_Fd; m_Fd = -1; return fd; }

private:
    int m_Fd;
};

constexpr size_t kReadChunk = 4096;
// Room for one account entry (name, home, shell...).
constexpr size_t kPasswdBufferSize = 16384;

}  // namespace

// O_NOFOLLOW makes the open fail when the last path component is a symbolic link. fstat then
// checks the opened descriptor, so the checked object is the one that is read. *ownerId is filled
// before the size check, so it is set even when the result is PFILE_ERR_SIZE_TOO_LARGE.
PFileStatus ReadRegularFileNoFollow(const PString& path, size_t maxBytes, PNarrowString* contents,
                                    uint32_t* ownerId) {
    const std::string native = path.ToStdString();
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it
    // is then refused as not being a regular file.
    FdGuard fd(::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT ? PFILE_ERR_NOT_FOUND : PFILE_ERR_OPEN;
    struct stat st {};
    // Directories, FIFOs, sockets and devices all end here with PFILE_ERR_OPEN.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return PFILE_ERR_OPEN;
    if (ownerId) *ownerId = static_cast<uint32_t>(st.st_uid);
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return PFILE_ERR_SIZE_TOO_LARGE;

    std::string data;
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return PFILE_ERR_READ;
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (static_cast<size_t>(n) > maxBytes - data.size()) return PFILE_ERR_SIZE_TOO_LARGE;
        data.append(buffer, static_cast<size_t>(n));
    }
    // *contents is set only on success; every error return leaves it untouched.
    if (contents) *contents = PNarrowString(std::move(data));
    return PFILE_OK;
}

// lstat reports a symbolic link itself, so a dangling link counts as existing.
bool PathExistsNoFollow(const PString& path) {
    struct stat st {};
    return ::lstat(path.ToStdString().c_str(), &st) == 0;
}

bool GetPathOwnerNoFollow(const PString& path, uint32_t* ownerId) {
    struct stat st {};
    if (::lstat(path.ToStdString().c_str(), &st) != 0) return false;
    if (ownerId) *ownerId = static_cast<uint32_t>(st.st_uid);
    return true;
}

// True only for uid 0 and for the process's effective user id.
bool IsTrustedFileOwner(uint32_t ownerId) { return ownerId == 0 || ownerId == static_cast<uint32_t>(::geteuid()); }

PString GetOwnerName(uint32_t ownerId) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(kPasswdBufferSize);
    // Falls back to "uid N" when the lookup fails, finds no entry, needs a larger buffer or yields
    // an empty name.
    if (::getpwuid_r(static_cast<uid_t>(ownerId), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return PString(found->pw_name);
    return PString::Printf("uid %u", ownerId);
}

// O_EXCL with O_NOFOLLOW fails on any existing name, including a symbolic link; EEXIST becomes
// PFILE_ERR_EXISTS. The new file is left empty, and the guard closes it.
PFileStatus CreateNewFileExclusive(const PString& path, uint32_t permissions) {
    const int fd = ::open(path.ToStdString().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(permissions));
    if (fd < 0) return errno == EEXIST ? PFILE_ERR_EXISTS : PFILE_ERR_CREATE;
    FdGuard guard(fd);
    return PFILE_OK;
}

PFileStatus ReplaceFileContents(const PString& path, const void* data, size_t size, uint32_t permissions,
                                int* osError) {
    PFileReplacing file;
    file.SetPermissions(permissions);
    PFileStatus status = file.Open(path, PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS);
    const auto* p = static_cast<const uint8_t*>(data);
    // Pieces are capped at UINT32_MAX / 2 so each fits Write's uint32_t length. The pointer
    // advances by what was written even when a piece fails.
    while (status == PFILE_OK && size > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX / 2));
        uint32_t written = 0;
        status = file.Write(p, piece, &written);
        p += written;
        size -= written;
    }
    if (status == PFILE_OK) status = file.Commit();
    // GetOsError holds the errno recorded by the failing step.
    if (osError) *osError = status == PFILE_OK ? 0 : file.GetOsError();
    return status;
}
