#include "platform/temp_dir.h"

#include <cstdlib>

PString GetTempDirectory(bool withSeparator) {
    const char* env = std::getenv("TMPDIR");
    PString dir = (env && *env) ? PString(env) : PString("/tmp");
    while (dir.Length() > 1 && dir.EndsWithChar(kPathSeparator)) dir.RemoveRight(1);
    if (withSeparator && !dir.EndsWithChar(kPathSeparator)) dir += kPathSeparator;
    return dir;
}
