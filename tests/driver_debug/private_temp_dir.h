// Points $TMPDIR at a private folder for the life of a test, so the driver's
// settings file is never the real one in the shared temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

class PrivateTempDir {
public:
    PrivateTempDir() {
        if (const char* old = std::getenv("TMPDIR")) m_Old = old;
        std::string tmpl = (std::filesystem::temp_directory_path() / "kvhw-dd-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) m_Dir = tmpl;
        ::setenv("TMPDIR", m_Dir.c_str(), 1);
    }
    ~PrivateTempDir() {
        if (m_Old) ::setenv("TMPDIR", m_Old->c_str(), 1);
        else ::unsetenv("TMPDIR");
        std::error_code ec;
        std::filesystem::remove_all(m_Dir, ec);
    }
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    const std::filesystem::path& Path() const { return m_Dir; }
    // Makes the temporary folder somewhere else (the private folder is still removed).
    void PointAt(const std::filesystem::path& dir) const { ::setenv("TMPDIR", dir.c_str(), 1); }

private:
    std::filesystem::path m_Dir;
    std::optional<std::string> m_Old;
};
