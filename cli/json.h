// Small helpers for the machine-readable results of --json.
#pragma once

#include <string>
#include <string_view>

#include "foundation/pstring.h"

// A JSON string literal (quotes included) of UTF-8 text; control characters
// are escaped, other bytes pass through.
std::string JsonString(std::string_view utf8);
std::string JsonString(const PString& text);

// The one object a --json run prints: `result` (what the command printed, a
// JSON object or nothing) with "ok" and, when failed, "error" put first.
// Text that is not one object passes through unchanged, and so does an
// object that carries "ok" itself.
std::string JsonResultWithOutcome(std::string_view result, bool ok, std::string_view error);
