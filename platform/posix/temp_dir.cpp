/*
 * Finds the temporary directory from TMPDIR, falling back to /tmp. PPrivateTempDir creates a
 * uniquely named folder under it and, when destroyed, unlinks the entries directly inside it and
 * removes the folder. m_Path stays empty when mkdtemp fails, and destruction then does nothing.
 */
#include "platform/temp_dir.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

PString GetTempDirectory(bool withSeparator) {
    const char* env = std::getenv("TMPDIR");
    PString dir = (env && *env) ? PString(env) : PString("/tmp");
    while (dir.Length() > 1 && dir.EndsWithChar(kPathSeparator)) dir.RemoveRight(1);
    if (withSeparator && !dir.EndsWithChar(kPathSeparator)) dir += kPathSeparator;
    return dir;
}

PPrivateTempDir::PPrivateTempDir(const char* prefix) {
    std::string pattern = GetTempDirectory(true).ToUtf8().str() + prefix + "XXXXXX";
    // mkdtemp makes the folder with mode 0700, so nothing planted can be in it.
    if (::mkdtemp(pattern.data())) m_Path = pattern;
}

PPrivateTempDir::~PPrivateTempDir() {
    if (m_Path.empty()) return;
    if (DIR* dir = ::opendir(m_Path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") ::unlink((m_Path + "/" + name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(m_Path.c_str());
}
