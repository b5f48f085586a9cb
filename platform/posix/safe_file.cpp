// Whole-file reads and writes that neither follow planted links nor leave
// half-written files (POSIX).
#include "platform/safe_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor when the scope ends.
class FdGuard {
public:
    explicit FdGuard(int fd) : m_Fd(fd) {}
    ~FdGuard() { if (m_Fd >= 0) ::close(m_Fd); }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return m_Fd; }
    int release() { int fd = m_Fd; m_Fd = -1; return fd; }

private:
    int m_Fd;
};

constexpr size_t kReadChunk = 4096;

}  // namespace

PFileStatus ReadRegularFileNoFollow(const PString& path, size_t maxBytes, PNarrowString* contents) {
    const std::string native = path.ToStdString();
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it
    // is then refused as not being a regular file.
    FdGuard fd(::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT ? PFILE_ERR_NOT_FOUND : PFILE_ERR_OPEN;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return PFILE_ERR_OPEN;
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
    if (contents) *contents = PNarrowString(std::move(data));
    return PFILE_OK;
}

bool PathExistsNoFollow(const PString& path) {
    struct stat st {};
    return ::lstat(path.ToStdString().c_str(), &st) == 0;
}

PFileStatus ReplaceFileContents(const PString& path, const void* data, size_t size) {
    const std::string target = path.ToStdString();
    // Beside the target, so the rename stays within one file system.
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";

    // mkstemp creates with O_CREAT | O_EXCL: it never opens an existing
    // file or link, and the new file is readable by its owner only.
    FdGuard fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return PFILE_ERR_CREATE;

    auto fail = [&](PFileStatus status) {
        ::close(fd.release());
        ::unlink(temp.c_str());
        return status;
    };
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(PFILE_ERR_WRITE);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail(PFILE_ERR_FLUSH);
    if (::close(fd.release()) != 0) {
        ::unlink(temp.c_str());
        return PFILE_ERR_WRITE;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return PFILE_ERR_CREATE;
    }
    return PFILE_OK;
}
