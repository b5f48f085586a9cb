// `--log FILE`: the session log and the data-port trace of a run, each line
// stamped like the output window, written to one file.  The trace may come
// from a port's worker thread, so writing is serialised.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/pstring.h"

class SessionLogFile {
public:
    // Creates or truncates the file; null with a reason in *error on failure.
    static std::shared_ptr<SessionLogFile> Open(const std::string& path, std::string* error);
    ~SessionLogFile();
    SessionLogFile(const SessionLogFile&) = delete;
    SessionLogFile& operator=(const SessionLogFile&) = delete;

    // Stamps the text (trailing line ends dropped, one added) and writes it.
    void WriteLine(const PString& text);

    // Sinks with the SessionLogFile as context: the session log callback and
    // the data-port trace callback.
    static void SessionLogSink(void* context, const PChar* line);
    static void TraceSink(void* context, const PChar* text);

    // Installs this file as the process-wide data-port trace; Stop removes it.
    void StartDataPortTrace();
    void StopDataPortTrace();

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    struct Key {};

public:
    SessionLogFile(Key, std::FILE* file) : m_File(file) {}

private:
    std::mutex m_Mutex;
    std::unique_ptr<std::FILE, FileCloser> m_File;
    bool m_Tracing = false;
};
