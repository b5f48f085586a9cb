// A fresh private folder for one test's files, removed with everything in it
// when the test ends, also when an assertion ends it early.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class ScratchDir {
public:
    // The folder is made in the temporary folder as <prefix>-XXXXXX; Path()
    // is empty if that failed, which the test's first file operation shows.
    explicit ScratchDir(const char* prefix = "kvhw-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) m_Dir = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!m_Dir.empty()) std::filesystem::remove_all(m_Dir, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool Made() const { return !m_Dir.empty(); }
    const std::filesystem::path& Path() const { return m_Dir; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return m_Dir / name; }

private:
    std::filesystem::path m_Dir;
};
