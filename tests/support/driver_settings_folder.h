// The J2534 driver's debug settings file, in a private temporary folder that
// the code under test takes for the real one.  Fixtures derive from it.
#pragma once

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/private_temp_dir.h"

class DriverSettingsFolder {
protected:
    // Spelled out here rather than taken from the code, so a wrong name fails.
    std::string SettingsPath() const { return (m_Temp.Path() / "KVJ2534DLL_DEBUG.ini").string(); }
    void WriteSettings(const std::string& bytes) const { std::ofstream(SettingsPath(), std::ios::binary) << bytes; }
    // The settings file as another user would plant it: written, then given
    // to the account "nobody".  False when this process may not give files
    // away (only an administrator may); the caller then skips.
    static constexpr uid_t kOtherUser = 65534;
    bool WriteForeignSettings(const std::string& bytes) const {
        WriteSettings(bytes);
        return ::chown(SettingsPath().c_str(), kOtherUser, static_cast<gid_t>(-1)) == 0;
    }
    std::string ReadSettings() const {
        std::ifstream in(SettingsPath(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    PrivateTempDir m_Temp;
};
