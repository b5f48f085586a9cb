// Capture switching and sinks (see techlog_capture.h).
#include "app/operations/techlog_capture.h"

#include "dataports/dataport.h"
#include "foundation/pmutex.h"

void SetTechlogCaptureEnabled(DebugInfoBuffer& buffer, bool enabled) {
    // The one-sink form installs DebugInfoTraceSink with the buffer itself as context.
    SetTechlogCaptureEnabled(buffer, enabled, DebugInfoTraceSink, &buffer);
}

void SetTechlogCaptureEnabled(DebugInfoBuffer& buffer, bool enabled, PDataPortTraceCallback traceSink,
                              void* traceContext) {
    // The flag and the callback change under one lock, so anyone taking the same lock sees both in
    // their new state.
    PMutexLocker lock(buffer.Lock());
    buffer.SetEnabled(enabled);
    // Disabling clears whatever trace callback is installed, not only one that this call put
    // there.
    if (enabled) SetDataPortTraceCallback(traceSink, traceContext);
    else SetDataPortTraceCallback(nullptr, nullptr);
}

void DebugInfoTraceSink(void* buffer, const PChar* text) {
    // A null context is ignored instead of being dereferenced.
    if (buffer == nullptr) return;
    static_cast<DebugInfoBuffer*>(buffer)->Append(PString(text), true);
}

void DebugInfoHostMessageSink(void* buffer, uint32_t, const uint8_t* bytes, uint32_t length) {
    if (buffer == nullptr || bytes == nullptr) return;
    std::string latin1;
    latin1.reserve(length);
    // Zero bytes are skipped rather than ending the text, e.g. bytes 'A', 0, 'B' give "AB"; each
    // remaining byte becomes one Latin-1 character.
    for (uint32_t i = 0; i < length; ++i)
        if (bytes[i] != 0) latin1 += char(bytes[i]);
    static_cast<DebugInfoBuffer*>(buffer)->Append(Latin1ToWide(latin1), true);
}
