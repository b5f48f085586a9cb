// The system temporary folder: $TMPDIR, else /tmp.
#pragma once

#include "foundation/pstring.h"

inline constexpr PChar kPathSeparator = u'/';

// Without a trailing separator, or with exactly one when withSeparator is true.
PString GetTempDirectory(bool withSeparator);
