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
    const auto t = static_cast<unsigned>(ms);
    // "[%02u:%02u:%02u.%03u] " written out by hand: every output and debug
    // line gets one, so it is on the hot path of long dumps.
    const unsigned fields[] = {(t / 3600000) % 24, (t / 60000) % 60, (t / 1000) % 60, t % 1000};
    char16_t text[] = u"[00:00:00.000] ";
    auto put = [&](size_t at, unsigned value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) text[at + i] = static_cast<char16_t>(u'0' + value % 10);
    };
    put(1, fields[0], 2);
    put(4, fields[1], 2);
    put(7, fields[2], 2);
    put(10, fields[3], 3);
    return PString(text, sizeof text / sizeof text[0] - 1);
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
