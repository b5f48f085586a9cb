// The debug info buffer (see debug_info_buffer.h).
#include "app/operations/debug_info_buffer.h"

#include "app/operations/output_sink.h"
#include "foundation/ptime.h"

void DebugInfoBuffer::Append(const PString& text, bool addTimestamp) {
    // The flag is tested before anything is formatted: sessions log through
    // here whether or not debugging is on, and then a line costs the lock.
    PMutexLocker lock(m_Lock);
    if (!m_Enabled) return;
    PString line = addTimestamp ? FormatTimeStampPrefix(GetLocalTimeMs()) + text : text;
    TrimLineEnd(line);
    line += u'\n';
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
