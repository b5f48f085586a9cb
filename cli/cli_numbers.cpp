/*
 * Turns one whole command-line argument into a number: either an unsigned 32-bit value in decimal
 * or 0x-hex, or non-negative seconds rounded to milliseconds under a caller's cap. Both functions
 * write their output only on success and return false for anything else.
 */
#include "cli/cli_numbers.h"

#include <charconv>
#include <cmath>

bool ParseCliU32(const std::string& text, uint32_t* value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    if (first == last || *first == '+' || *first == '-') return false;
    uint32_t parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed, hex ? 16 : 10);
    if (error != std::errc() || end != last) return false;
    *value = parsed;
    return true;
}

bool ParseCliSeconds(const std::string& text, uint32_t maxMs, uint32_t* milliseconds) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds)) return false;
    // Rounds to the nearest millisecond: "2.5" gives 2500 and "0.0004" gives 0; the cap is
    // compared before the cast, so a huge value cannot wrap.
    const double ms = std::round(seconds * 1000.0);
    if (ms < 0 || ms > maxMs) return false;
    *milliseconds = static_cast<uint32_t>(ms);
    return true;
}
