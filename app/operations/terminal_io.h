// The command line's OutputSink and Prompter: stamped lines on a stream, and
// questions answered by the --yes/--no options or, on a terminal, by the user.
#pragma once

#include <cstdio>
#include <functional>
#include <vector>

#include "app/operations/output_sink.h"

// Writes every message as the output window shows it (time stamp, one line
// feed) in UTF-8 to `stream`, flushing each line so it interleaves correctly
// with stderr.  Observers see each stamped line too: that is how a capture
// such as a techlog gets the same lines as the GUI's debug info buffer.
class TerminalOutputSink : public OutputSink {
public:
    using LineObserver = std::function<void(const PString& stampedLine)>;

    explicit TerminalOutputSink(std::FILE* stream, LocalClockFn clock = {});
    void AppendOutput(const PString& message) override;

    void SetStream(std::FILE* stream) { m_Stream = stream; }
    void AddLineObserver(LineObserver observer) { m_Observers.push_back(std::move(observer)); }
    // The last message written, without its time stamp and line end: what
    // a failed command last said, for its machine-readable result.
    const PString& LastMessage() const { return m_LastMessage; }

private:
    std::FILE* m_Stream;
    PString m_LastMessage;
    LocalClockFn m_Clock;
    std::vector<LineObserver> m_Observers;
};

// How questions are answered when nobody can click a button.
enum class AnswerPolicy {
    Yes,          // --yes
    No,           // --no
    Interactive,  // ask on the input stream (a terminal); end of input answers No
};

// Shows questions and message boxes on `messages` (stderr in kvhw) and takes
// answers from the policy.  It never waits on an input that is not a terminal:
// the caller chooses Interactive only when the input is one, and even then an
// end of input is taken as No.
class TerminalPrompter : public Prompter {
public:
    TerminalPrompter(AnswerPolicy policy, std::FILE* messages, std::FILE* input = nullptr);
    bool AskYesNo(const PString& message, const PString& caption, PromptIcon icon) override;
    void ShowMessage(const PString& message, const PString& caption, PromptIcon icon) override;

    void SetPolicy(AnswerPolicy policy) { m_Policy = policy; }
    AnswerPolicy GetPolicy() const { return m_Policy; }
    // nullptr: nobody can answer, so Interactive questions are answered No.
    void SetInput(std::FILE* input) { m_Input = input; }

private:
    AnswerPolicy m_Policy;
    std::FILE* m_Messages;
    std::FILE* m_Input;
};
