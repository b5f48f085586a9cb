// Time-stamped traffic log of the simulator.
#include "sim/sim_traffic_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/time.h>

namespace kvsim {

std::shared_ptr<SimTrafficLog> SimTrafficLog::Open(const std::string& path, std::string& error)
{
    std::shared_ptr<SimTrafficLog> log(new SimTrafficLog());
    if (path == "-") {
        log->m_File = stderr;
        return log;
    }
    log->m_File = std::fopen(path.c_str(), "a");
    if (!log->m_File) {
        error = "cannot open log file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    log->m_Owned = true;
    return log;
}

SimTrafficLog::~SimTrafficLog()
{
    if (m_Owned && m_File) {
        std::fclose(m_File);
    }
}

void SimTrafficLog::Write(const std::string& line)
{
    // The clock is read and converted to local time before the lock is taken, so the mutex covers
    // only the print and the flush; localtime_r fills the caller's own struct.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmv;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tmv);
    std::lock_guard lock(m_Mutex);
    // With a time of 14:03:07 and tv_usec 250999 the line starts "14:03:07.250 ", since the
    // microseconds are cut down to whole milliseconds.
    std::fprintf(m_File, "%02d:%02d:%02d.%03d %s\n", tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                 static_cast<int>(tv.tv_usec / 1000), line.c_str());
    // Each line is flushed at once, so it reaches the file even if the log is never destroyed.
    std::fflush(m_File);
}

SimLogFn SimTrafficLog::Sink(std::shared_ptr<SimTrafficLog> log, std::string tag)
{
    // A null log yields an empty SimLogFn.
    if (!log) {
        return {};
    }
    // The lambda holds a copy of the shared_ptr, so the log outlives any device still using a
    // sink; an empty tag leaves lines unprefixed.
    return [log, tag](const std::string& line) { log->Write(tag.empty() ? line : tag + " " + line); };
}

}  // namespace kvsim
