// Small helpers for the machine-readable results of --json.
//
// Every string value goes through these, so every --json result is valid
// UTF-8 whatever a device or a file sent: a byte sequence that is not UTF-8
// and a lone UTF-16 surrogate each become U+FFFD, and control characters
// (C0, DEL and C1) are written as \u escapes, so no raw control byte reaches
// the reader of a JSON result either.
#pragma once

#include <string>
#include <string_view>

#include "foundation/pstring.h"

// A JSON string literal (quotes included) of UTF-8 text.
std::string JsonString(std::string_view utf8);
// The same of UTF-16 text (a surrogate pair becomes one four-byte sequence).
std::string JsonString(const PString& text);

// The inside of one JSON string value whose UTF-8 text arrives in pieces
// (a file decoded chunk by chunk): a sequence cut between two pieces is
// held back and written whole with the next one.
class JsonStringWriter {
public:
    // The escaped text of the piece, without quotes.
    std::string Append(std::string_view utf8);
    // What was held back at the end (as U+FFFD).
    std::string Finish();

private:
    Utf8PieceDecoder m_Decoder;
    char16_t m_HighSurrogate = 0;  // a high surrogate waiting for its pair
};

// The one object a --json run prints: `result` (what the command printed, a
// JSON object or nothing) with "ok" and, when failed, "error" put first.
// Text that is not one object passes through unchanged, and so does an
// object that carries "ok" itself.
std::string JsonResultWithOutcome(std::string_view result, bool ok, std::string_view error);
