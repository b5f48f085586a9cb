// Capture into a DebugInfoBuffer: the switch that also routes the
// process-wide data-port trace into it, and the sinks the device sessions
// and data ports write through.  The only capture switch: the GUI's Enable
// Debugging and `kvhw --techlog` both go through it.
#pragma once

#include <cstdint>

#include "app/operations/debug_info_buffer.h"
#include "dataports/dataport.h"
#include "foundation/pstring.h"

// Under the buffer's lock: stores the flag and installs the data-port trace
// sink (DebugInfoTraceSink with the buffer as context) when enabling, or
// removes it when disabling.  A trace line arriving on another thread during
// the switch waits for it.
void SetTechlogCaptureEnabled(DebugInfoBuffer& buffer, bool enabled);
// The same with another trace sink installed while enabled: one that feeds
// the buffer through DebugInfoTraceSink and also writes elsewhere (the
// command line's `--log` file), since the data-port trace has one sink.
void SetTechlogCaptureEnabled(DebugInfoBuffer& buffer, bool enabled, PDataPortTraceCallback traceSink,
                              void* traceContext);

// Time-stamped line into the DebugInfoBuffer given as context: the session
// log sink and the data-port trace sink.
void DebugInfoTraceSink(void* buffer, const PChar* text);
// A device's host message: its bytes without the zero bytes, read as
// Latin-1, time-stamped.  The kind is not examined.
void DebugInfoHostMessageSink(void* buffer, uint32_t kind, const uint8_t* bytes, uint32_t length);
