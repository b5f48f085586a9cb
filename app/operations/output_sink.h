// The report path every user command writes through, and the question path
// it asks through.  The GUI implements both with its output window and message
// boxes; the command line with stdout and its --yes/--no options.  Nothing
// here knows a toolkit.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/pstring.h"

// Source of the local wall-clock time in milliseconds since 1970-01-01 00:00
// local time (GetLocalTimeMs unless a test injects a fixed value).
using LocalClockFn = std::function<int64_t()>;

// "[hh:mm:ss.mmm] " for the local time of day of localMs (the space after the
// bracket belongs to the prefix).  Times before 1970 wrap to the previous day
// instead of printing negative fields.
PString FormatTimeStampPrefix(int64_t localMs);

// Removes up to three trailing line ends: three times, a line feed and then a
// carriage return.  Line ends inside the text stay.
void TrimLineEnd(PString& line);

// One output line as the output window shows it: the time-stamp prefix, the
// message without its trailing line ends, and exactly one line feed.
PString FormatOutputLine(const PString& message, int64_t localMs);

// Where user commands report, one message per call.  Implementations stamp
// the message (FormatOutputLine) and show it; a message may itself contain
// line feeds.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual void AppendOutput(const PString& message) = 0;
};

// Icon of a message box or question; the terminal shows it as a word.
enum class PromptIcon { Information, Exclamation, Error, Question };

// Questions and message boxes of user commands.
class Prompter {
public:
    virtual ~Prompter() = default;
    // A Yes/No question; true for Yes.
    virtual bool AskYesNo(const PString& message, const PString& caption, PromptIcon icon) = 0;
    // A message the user acknowledges (an error, a final result).
    virtual void ShowMessage(const PString& message, const PString& caption, PromptIcon icon) = 0;
};

// Collects stamped lines in memory: for tests, and for front ends that show
// the output somewhere else later.
class MemoryOutputSink : public OutputSink {
public:
    explicit MemoryOutputSink(LocalClockFn clock = {});
    void AppendOutput(const PString& message) override;
    // Every line so far, each with its time stamp and line feed.
    const PString& GetText() const { return m_Text; }

private:
    LocalClockFn m_Clock;
    PString m_Text;
};
