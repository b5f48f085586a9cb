// Numbers on the command line: identifiers and counts in decimal or 0x-hex,
// durations in seconds.  Whole arguments only: "12abc" is refused.
#pragma once

#include <cstdint>
#include <string>

// "42", "0x2A", "0X2a"; false for anything else or a value above 0xFFFFFFFF.
bool ParseCliU32(const std::string& text, uint32_t* value);
// "1", "0.25", "2.5": seconds as whole milliseconds, at most maxMs.
bool ParseCliSeconds(const std::string& text, uint32_t maxMs, uint32_t* milliseconds);
