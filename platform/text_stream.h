// Terminal detection and filtered output streams for the command line.
//
// A filtered stream is an ordinary write-only stdio stream: whatever is
// printed to it (fprintf, fputs, fwrite) is handed to a filter, and what the
// filter returns is written to the target stream at once.  So code that
// prints to a FILE* gets the filtering without knowing about it.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// True when the stream is connected to a terminal.
bool IsTerminal(std::FILE* stream);

// Called with each piece written; `end` is true once, with an empty piece,
// when the stream is closed (for text the filter held back).  Returns what
// goes to the target.
using TextStreamFilter = std::function<std::string(std::string_view piece, bool end)>;

struct FilteredStreamCloser {
    void operator()(std::FILE* stream) const;
};
using FilteredStream = std::unique_ptr<std::FILE, FilteredStreamCloser>;

// A stream whose writes go through `filter` to `target`, unbuffered, and
// `target` is flushed after each, so the two never disagree about order
// with other writes to `target`.  Closing it (the FilteredStream's end)
// leaves `target` open.  Null when the stream cannot be made.
FilteredStream OpenFilteredStream(std::FILE* target, TextStreamFilter filter);
