// The debug info buffer: every line reported while debugging is enabled, as
// UTF-8 text, one line feed per line.  It is what a techlog holds.  The
// command line keeps one for `--techlog`; the sinks that fill it may be
// called from any thread (a data port's worker included), so the flag and
// the text live under one recursive lock, which callers can also hold to
// switch the data-port trace sink atomically with the flag.
#pragma once

#include <cstdint>

#include "foundation/pmutex.h"
#include "foundation/pstring.h"

class DebugInfoBuffer {
public:
    // Appends the time-stamp prefix (when addTimestamp) and text, with the
    // trailing line ends trimmed (TrimLineEnd) and one line feed added, if
    // debugging is enabled; otherwise the line is dropped.
    void Append(const PString& text, bool addTimestamp);
    bool IsEnabled();
    void SetEnabled(bool enabled);
    // Empties the text; the allocation remains.
    void Clear();
    // A copy of the text.
    PNarrowString Get();
    PMutex& Lock() { return m_Lock; }

private:
    PMutex m_Lock;
    bool m_Enabled = false;
    PNarrowString m_Text;
};
