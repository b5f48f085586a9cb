// Points $TMPDIR at a private folder for the life of a test, so the driver's
// settings file is never the real one in the shared temporary folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scratch_dir.h"

class PrivateTempDir {
public:
    PrivateTempDir() : m_Old(Current()), m_Dir("kvhw-dd") { ::setenv("TMPDIR", m_Dir.Path().c_str(), 1); }
    ~PrivateTempDir() {
        if (m_Old) ::setenv("TMPDIR", m_Old->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    const std::filesystem::path& Path() const { return m_Dir.Path(); }
    // Makes the temporary folder somewhere else (the private folder is still removed).
    void PointAt(const std::filesystem::path& dir) const { ::setenv("TMPDIR", dir.c_str(), 1); }

private:
    static std::optional<std::string> Current() {
        const char* value = ::getenv("TMPDIR");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

    std::optional<std::string> m_Old;
    ScratchDir m_Dir;  // made under the TMPDIR of before, removed after it is restored
};
