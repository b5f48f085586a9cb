#include "app/operations/output_sink.h"

#include "foundation/ptime.h"

namespace {

constexpr int64_t kMsPerDay = 24LL * 60 * 60 * 1000;
constexpr int kMaxTrimmedLineEnds = 3;

}  // namespace

PString FormatTimeStampPrefix(int64_t localMs) {
    // Only the time of day matters; a floor modulo keeps the fields in range
    // for a clock set before 1970.
    int64_t ms = localMs % kMsPerDay;
    if (ms < 0) ms += kMsPerDay;
    const auto t = static_cast<uint64_t>(ms);
    return PString::Printf("[%02u:%02u:%02u.%03u] ", (t / 3600000) % 24, (t / 60000) % 60,
                           (t / 1000) % 60, t % 1000);
}

void TrimLineEnd(PString& line) {
    for (int i = 0; i < kMaxTrimmedLineEnds; ++i) {
        if (line.EndsWithChar(u'\n')) line.RemoveRight(1);
        if (line.EndsWithChar(u'\r')) line.RemoveRight(1);
    }
}

PString FormatOutputLine(const PString& message, int64_t localMs) {
    PString line = FormatTimeStampPrefix(localMs);
    line += message;
    TrimLineEnd(line);
    line += u'\n';
    return line;
}

MemoryOutputSink::MemoryOutputSink(LocalClockFn clock) : m_Clock(std::move(clock)) {
    if (!m_Clock) m_Clock = [] { return GetLocalTimeMs(); };
}

void MemoryOutputSink::AppendOutput(const PString& message) {
    m_Text += FormatOutputLine(message, m_Clock());
}
