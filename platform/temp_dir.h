// The system temporary folder: $TMPDIR, else /tmp.
#pragma once

#include <string>

#include "foundation/pstring.h"

inline constexpr PChar kPathSeparator = u'/';

// Without a trailing separator, or with exactly one when withSeparator is true.
PString GetTempDirectory(bool withSeparator);

// A new folder only this user can enter, made in the temporary folder with
// a name starting `prefix`; removed, with the files and links directly in
// it, when the object goes.  Path() is empty when it could not be made.
class PPrivateTempDir {
public:
    explicit PPrivateTempDir(const char* prefix);
    ~PPrivateTempDir();
    PPrivateTempDir(const PPrivateTempDir&) = delete;
    PPrivateTempDir& operator=(const PPrivateTempDir&) = delete;
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};
