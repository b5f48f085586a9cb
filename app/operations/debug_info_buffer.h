// The debug info buffer: every line reported while debugging is enabled, as
// UTF-8 text, one line feed per line.  It is what a techlog holds.  The GUI's
// application object owns one for the program's life, `kvhw --techlog` one
// for the run; both switch it through SetTechlogCaptureEnabled.  The sinks
// that fill it may be called from any thread (a data port's worker
// included), so the flag and the text live under one recursive lock, which
// the capture switch also holds while it changes the data-port trace sink.
//
// Growth and bound: the text grows geometrically (the string doubles its
// allocation when full), so hours of short lines cost amortised constant
// time per line instead of one copy of the whole text per fixed step.  It is
// bounded only by the capture's life: Clear empties it (keeping the
// allocation), disabling keeps it, and nothing trims it, because a techlog
// must hold everything since the last clear.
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
