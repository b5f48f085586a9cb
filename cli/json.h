// Small helpers for the machine-readable results of --json.
#pragma once

#include <string>
#include <string_view>

#include "foundation/pstring.h"

// A JSON string literal (quotes included) of UTF-8 text; control characters
// are escaped, other bytes pass through.
std::string JsonString(std::string_view utf8);
std::string JsonString(const PString& text);
