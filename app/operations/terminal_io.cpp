/*
 * Implements the command line's output and questions on C stdio streams. All text goes out through
 * WriteUtf8, which converts to UTF-8 and flushes at once, and writes nothing to a null stream.
 * TerminalOutputSink stamps each message with its clock, writes it and hands the same stamped line
 * to each observer in the order they were added. TerminalPrompter shows questions and message
 * boxes as "Caption (Word): message" and answers either from its fixed policy or from one line
 * read from its input.
 */
#include "app/operations/terminal_io.h"

#include <string>

#include "app/operations/translate.h"
#include "foundation/ptime.h"

namespace {

void WriteUtf8(std::FILE* stream, const PString& text) {
    if (!stream) return;
    const PNarrowString utf8 = WideToUtf8(text.view());
    std::fwrite(utf8.c_str(), 1, utf8.Length(), stream);
    std::fflush(stream);
}

// Information maps to "Information", and so does any value outside the listed ones.
PString IconWord(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::Error: return Tr("Error");
        case PromptIcon::Exclamation: return Tr("Warning");
        case PromptIcon::Question: return Tr("Question");
        case PromptIcon::Information: break;
    }
    return Tr("Information");
}

// "Caption (Word): message" on one line per message line.
PString BoxText(const PString& message, const PString& caption, PromptIcon icon) {
    PString text = PString::Printf("%s (%s): %s", caption, IconWord(icon), message);
    // Trailing line ends of the message are removed before the single line feed is added, so a
    // message ending in a newline leaves no blank line.
    TrimLineEnd(text);
    text += u'\n';
    return text;
}

// Reads one answer line into *yes; false at an end of input before any answer.
bool ReadAnswer(std::FILE* input, bool* yes) {
    std::string line;
    int c;
    // Reads to the line end or the end of input and keeps only the first 16 characters; the rest
    // of a long line is still consumed, so the next answer starts on a fresh line.
    while ((c = std::fgetc(input)) != EOF && c != '\n') {
        // An answer is a word; a longer line is not kept whole.
        if (line.size() < 16) line += static_cast<char>(c);
    }
    // An end of input after some characters still counts as an answer. After trailing CRs and
    // spaces are trimmed, only the exact words y, Y, yes, Yes and YES mean yes; anything else, an
    // empty line included, means no.
    if (c == EOF && line.empty()) return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    *yes = line == "y" || line == "Y" || line == "yes" || line == "Yes" || line == "YES";
    return true;
}

}  // namespace

TerminalOutputSink::TerminalOutputSink(std::FILE* stream, LocalClockFn clock)
    : m_Stream(stream), m_Clock(std::move(clock)) {
    // Without a clock, the local time in milliseconds is used.
    if (!m_Clock) m_Clock = [] { return GetLocalTimeMs(); };
}

void TerminalOutputSink::AppendOutput(const PString& message) {
    // The last message is kept without stamp or trailing line ends, while the line that is written
    // carries the stamp.
    m_LastMessage = message;
    TrimLineEnd(m_LastMessage);
    const PString line = FormatOutputLine(message, m_Clock());
    WriteUtf8(m_Stream, line);
    for (const auto& observer : m_Observers) observer(line);
}

TerminalPrompter::TerminalPrompter(AnswerPolicy policy, std::FILE* messages, std::FILE* input)
    : m_Policy(policy), m_Messages(messages), m_Input(input) {}

bool TerminalPrompter::AskYesNo(const PString& message, const PString& caption, PromptIcon icon) {
    PString question = BoxText(message, caption, icon);
    switch (m_Policy) {
        case AnswerPolicy::Yes:
            // With a fixed policy the question and its automatic answer are still written, so the
            // output records what was decided.
            WriteUtf8(m_Messages, question + Tr("Answered Yes (--yes).") + "\n");
            return true;
        case AnswerPolicy::No:
            WriteUtf8(m_Messages, question + Tr("Answered No (--no).") + "\n");
            return false;
        case AnswerPolicy::Interactive:
            break;
    }
    WriteUtf8(m_Messages, question + Tr("Answer yes or no [y/N]: "));
    bool yes = false;
    // No input stream, or an end of input before any answer, is taken as No, with a hint about the
    // options.
    if (!m_Input || !ReadAnswer(m_Input, &yes)) {
        WriteUtf8(m_Messages, PString("\n") + Tr("No answer: taken as No (use --yes or --no).") + "\n");
        return false;
    }
    return yes;
}

void TerminalPrompter::ShowMessage(const PString& message, const PString& caption, PromptIcon icon) {
    WriteUtf8(m_Messages, BoxText(message, caption, icon));
}
