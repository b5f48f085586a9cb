// PFileReplacing on POSIX descriptors (see platform/replacing_file.h).
#include "platform/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// Destroying an object that was never committed closes the descriptor and deletes the temporary
// file, so the target keeps its old contents.
PFileReplacing::~PFileReplacing() { Discard(); }

// Only write access with create-always is accepted. The target itself is not touched until Commit
// renames the temporary file over it.
PFileStatus PFileReplacing::Open(const PString& path, int access, int disposition) {
    if (IsOpen()) return PFILE_ERR_ALREADY_OPEN;
    if (access != PFILE_ACCESS_WRITE) return PFILE_ERR_ACCESS;
    if (disposition != PFILE_CREATE_ALWAYS) return PFILE_ERR_DISPOSITION;
    m_Target = path.ToStdString();
    // An empty path, or one ending in '/', names no file to replace.
    if (m_Target.empty() || m_Target.back() == '/') return PFILE_ERR_CREATE;
    // Beside the target, so that the rename stays within one file system.
    const size_t slash = m_Target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : m_Target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? m_Target : m_Target.substr(slash + 1);
    // For "data/cfg.ini" the pattern is "data/.cfg.ini.XXXXXX"; a bare "cfg.ini" gives
    // ".cfg.ini.XXXXXX" in the current directory. mkostemp rewrites the six X in place with a
    // unique suffix.
    m_TempPath = dir + "." + base + ".XXXXXX";
    m_OsError = 0;
    m_Fd = ::mkostemp(m_TempPath.data(), O_CLOEXEC);
    if (m_Fd < 0) {
        m_OsError = errno;
        // Clearing the path keeps Discard from unlinking a name that was never created.
        m_TempPath.clear();
        return PFILE_ERR_CREATE;
    }
    return PFILE_OK;
}

// errno is saved before Discard, because its close and unlink calls may overwrite it.
PFileStatus PFileReplacing::Fail(PFileStatus status) {
    m_OsError = errno;
    Discard();
    return status;
}

void PFileReplacing::Discard() {
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
    if (!m_TempPath.empty()) {
        ::unlink(m_TempPath.c_str());
        m_TempPath.clear();
    }
}

PFileStatus PFileReplacing::Close() {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    Discard();
    return PFILE_OK;
}

// The object is write-only, so an open object refuses reads with an access error.
PFileStatus PFileReplacing::Read(void*, uint32_t, uint32_t* read) {
    if (read) *read = 0;
    return IsOpen() ? PFILE_ERR_ACCESS : PFILE_ERR_NOT_OPEN;
}

PFileStatus PFileReplacing::Write(const void* data, uint32_t length, uint32_t* written) {
    if (written) *written = 0;
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    // Partial writes are resumed and EINTR is retried. A zero-byte write ends the loop so it
    // cannot spin, and *written reports how far it got.
    while (done < length) {
        const ssize_t n = ::write(m_Fd, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            m_OsError = errno;
            break;
        }
        if (n == 0) break;
        done += uint32_t(n);
    }
    if (written) *written = done;
    return done == length ? PFILE_OK : PFILE_ERR_WRITE;
}

PFileStatus PFileReplacing::Seek(int64_t offset, int origin) {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    const int whence = origin == PFILE_SEEK_SET ? SEEK_SET : origin == PFILE_SEEK_CUR ? SEEK_CUR : SEEK_END;
    // Any origin outside PFILE_SEEK_SET..PFILE_SEEK_END is refused here, before lseek is called.
    if (origin < PFILE_SEEK_SET || origin > PFILE_SEEK_END) return PFILE_ERR_SEEK;
    return ::lseek(m_Fd, off_t(offset), whence) < 0 ? PFILE_ERR_SEEK : PFILE_OK;
}

PFileStatus PFileReplacing::Tell(int64_t* position) {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    const off_t pos = ::lseek(m_Fd, 0, SEEK_CUR);
    if (pos < 0) return PFILE_ERR_TELL;
    if (position) *position = int64_t(pos);
    return PFILE_OK;
}

PFileStatus PFileReplacing::SetSize(int64_t size) {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    if (size < 0) return PFILE_ERR_NEGATIVE_SIZE;
    return ::ftruncate(m_Fd, off_t(size)) == 0 ? PFILE_OK : PFILE_ERR_SET_SIZE;
}

PFileStatus PFileReplacing::Flush() {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    return PFILE_OK;  // writes go straight to the descriptor
}

// The steps run in order: set permissions, force the data to disk, close, then rename. The target
// therefore holds either its old contents or the complete new file, never a partial one.
PFileStatus PFileReplacing::Commit() {
    if (!IsOpen()) return PFILE_ERR_NOT_OPEN;
    if (::fchmod(m_Fd, static_cast<mode_t>(m_Permissions)) != 0) return Fail(PFILE_ERR_WRITE);
    if (::fsync(m_Fd) != 0) return Fail(PFILE_ERR_FLUSH);
    const int fd = m_Fd;
    // m_Fd is cleared before close, so a failing close does not make Discard close it a second
    // time; Discard still unlinks the temporary file.
    m_Fd = -1;
    if (::close(fd) != 0) return Fail(PFILE_ERR_WRITE);
    if (::rename(m_TempPath.c_str(), m_Target.c_str()) != 0) return Fail(PFILE_ERR_CREATE);
    // After the rename the temporary name is the target, so clearing it stops Discard and the
    // destructor from deleting the new file.
    m_TempPath.clear();
    return PFILE_OK;
}
