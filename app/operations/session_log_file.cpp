/*
 * Writes stamped log and trace lines to one file that only Open creates. WriteLine formats outside
 * the lock, then writes and flushes under m_Mutex, so lines from different threads never
 * interleave. The two static sinks cast their context back to the SessionLogFile and forward to
 * WriteLine. Destruction removes the trace callback if this object installed it.
 */
#include "app/operations/session_log_file.h"

#include <cerrno>
#include <cstring>

#include "app/operations/output_sink.h"
#include "dataports/dataport.h"
#include "foundation/ptime.h"

std::shared_ptr<SessionLogFile> SessionLogFile::Open(const std::string& path, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        if (error) *error = "cannot write the log file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // Key is private, so only this function can call the public constructor; from here on
    // FileCloser owns and closes the file.
    return std::make_shared<SessionLogFile>(Key{}, file);
}

SessionLogFile::~SessionLogFile() { StopDataPortTrace(); }

void SessionLogFile::WriteLine(const PString& text) {
    PNarrowString line = PString(FormatOutputLine(text, GetLocalTimeMs())).ToUtf8();
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Flushing after every line keeps the file complete up to its last line if the process ends
    // abruptly.
    std::fwrite(line.c_str(), 1, line.Length(), m_File.get());
    std::fflush(m_File.get());
}

void SessionLogFile::SessionLogSink(void* context, const PChar* line) {
    static_cast<SessionLogFile*>(context)->WriteLine(PString(line));
}

void SessionLogFile::TraceSink(void* context, const PChar* text) {
    static_cast<SessionLogFile*>(context)->WriteLine(PString(text));
}

void SessionLogFile::StartDataPortTrace() {
    SetDataPortTraceCallback(&SessionLogFile::TraceSink, this);
    m_Tracing = true;
}

void SessionLogFile::StopDataPortTrace() {
    // Only clears the callback when this object installed it, so an object that never traced
    // leaves another trace sink in place.
    if (!m_Tracing) return;
    SetDataPortTraceCallback(nullptr, nullptr);
    m_Tracing = false;
}
