// Named shared memory on POSIX shm_open.
//
// A Windows named mapping disappears with its last handle; a POSIX object
// lives until unlinked.  The object is therefore unlinked when the process
// that created it closes it, so a crashed or finished session does not leave
// a stale block for the next reader.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

PSharedMemoryInterface::~PSharedMemoryInterface() { Close(); }

PNarrowString PSharedMemoryInterface::MakePosixName(const PString& name) {
    std::string utf8 = name.ToStdString();
    std::string out = "/";
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back((c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c);
        if (out.size() >= 250) break;
    }
    return PNarrowString(std::move(out));
}

bool PSharedMemoryInterface::Open(const PString& name, uint32_t size, uint32_t flags) {
    Close();
    if (size == 0) return false;
    const PNarrowString posixName = MakePosixName(name);
    const bool readWrite = (flags & kReadWrite) != 0;
    const int access = readWrite ? O_RDWR : O_RDONLY;

    int fd = -1;
    bool created = false;
    if (flags & (kOpenExisting | kOpenOrCreate)) fd = shm_open(posixName.c_str(), access, 0);
    if (fd < 0) {
        if (!(flags & (kCreate | kOpenOrCreate))) return false;
        // Creating a block whose name exists yields the existing block.
        fd = shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            created = true;
            if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
                ::close(fd);
                shm_unlink(posixName.c_str());
                return false;
            }
            if (!readWrite) {
                ::close(fd);
                fd = shm_open(posixName.c_str(), O_RDONLY, 0);
            }
        } else if (errno == EEXIST) {
            fd = shm_open(posixName.c_str(), access, 0);
        }
        if (fd < 0) {
            if (created) shm_unlink(posixName.c_str());
            return false;
        }
    }

    // Never map past the object's end: a smaller existing block would fault.
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(size)) {
        ::close(fd);
        if (created) shm_unlink(posixName.c_str());
        return false;
    }
    void* view = mmap(nullptr, size, readWrite ? (PROT_READ | PROT_WRITE) : PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        ::close(fd);
        if (created) shm_unlink(posixName.c_str());
        return false;
    }
    m_View = view;
    m_Size = size;
    m_Mapping = fd;
    m_PosixName = posixName;
    m_Created = created;
    return true;
}

void PSharedMemoryInterface::Close() {
    if (m_View) munmap(m_View, m_Size);
    if (m_Mapping >= 0) ::close(m_Mapping);
    if (m_Created) shm_unlink(m_PosixName.c_str());
    m_View = nullptr;
    m_Size = 0;
    m_Mapping = -1;
    m_Created = false;
    m_PosixName.Clear();
}
