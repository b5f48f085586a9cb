// The debug info buffer (see debug_info_buffer.h).
#include "app/operations/debug_info_buffer.h"

#include "foundation/ptime.h"

PString DebugInfoBuffer::TimestampPrefix(int64_t t) {
    // Times before 1970 do not occur on a running machine; clamp rather than
    // print a negative hour.
    const uint64_t ms = t < 0 ? 0 : uint64_t(t);
    return PString::Printf("[%02u:%02u:%02u.%03u] ", unsigned(ms / 3600000 % 24), unsigned(ms / 60000 % 60),
                           unsigned(ms / 1000 % 60), unsigned(ms % 1000));
}

void DebugInfoBuffer::TrimLineEnd(PString& line) {
    for (int i = 0; i < 3; ++i) {
        if (line.EndsWithChar(u'\n')) line.RemoveRight(1);
        if (line.EndsWithChar(u'\r')) line.RemoveRight(1);
    }
}

void DebugInfoBuffer::Append(const PString& text, bool addTimestamp) {
    PString line = addTimestamp ? TimestampPrefix(GetLocalTimeMs()) + text : text;
    TrimLineEnd(line);
    line += u'\n';
    PMutexLocker lock(m_Lock);
    if (!m_Enabled) return;
    // The string grows geometrically: hours of debugging append many short
    // lines, and growing by a fixed step would copy the text once per step.
    m_Text += WideToUtf8(line.view());
}

bool DebugInfoBuffer::IsEnabled() {
    PMutexLocker lock(m_Lock);
    return m_Enabled;
}

void DebugInfoBuffer::SetEnabled(bool enabled) {
    PMutexLocker lock(m_Lock);
    m_Enabled = enabled;
}

void DebugInfoBuffer::Clear() {
    PMutexLocker lock(m_Lock);
    m_Text.str().clear();
}

PNarrowString DebugInfoBuffer::Get() {
    PMutexLocker lock(m_Lock);
    return m_Text;
}
