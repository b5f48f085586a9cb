// The output line format shared by the output window and the terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/operations/output_sink.h"
#include "app/operations/terminal_io.h"
#include "app/operations/version.h"

namespace {

// 86,400,000 milliseconds.
constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
// 2026-12-12 00:00 local, as GetLocalTimeMs counts (any whole day works).
constexpr int64_t kMidnight = 20434LL * kDayMs;

// Compares as UTF-8 std::string, so expected values and failure output are plain bytes.
std::string Utf8(const PString& s) { return WideToUtf8(s.view()).str(); }

// The stamp is the time of day of the millisecond count. kMidnight - 1 and -1 both give
// 23:59:59.999, and -kDayMs - 61000 is 61 seconds before a midnight, which gives 23:58:59.000. 13
// h 7 min 5 s 42 ms is 47,225,042 ms past midnight.
TEST(TimeStampPrefix, FieldsOfTheTimeOfDay) {
    struct Case {
        int64_t ms;
        const char* expected;
    } cases[] = {
        {kMidnight - 1, "[23:59:59.999] "},
        {kMidnight, "[00:00:00.000] "},
        {kMidnight + 1, "[00:00:00.001] "},
        {kMidnight + 13 * 3600000LL + 7 * 60000 + 5 * 1000 + 42, "[13:07:05.042] "},
        {0, "[00:00:00.000] "},
        // A clock set before 1970 still gives a time of day, not negative fields.
        {-1, "[23:59:59.999] "},
        {-kDayMs - 61000, "[23:58:59.000] "},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8(FormatTimeStampPrefix(c.ms)), c.expected) << c.ms;
}

// Each round removes one line end from the tail: a CRLF, a lone LF or a lone CR. With three rounds
// at most, four LFs leave one and four CRLFs leave one CRLF. Line ends inside the text are never
// touched.
TEST(TrimLineEnd, RemovesAtMostThreeLineEnds) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc", "abc"},
        {"abc\n", "abc"},
        {"abc\r\n", "abc"},
        {"abc\r", "abc"},
        {"abc\n\n\n", "abc"},
        {"abc\n\n\n\n", "abc\n"},
        {"abc\r\n\r\n\r\n\r\n", "abc\r\n"},
        {"a\nb\r\nc", "a\nb\r\nc"},
        {"abc\n\r", "abc"},  // a lone CR goes in the first round, the LF in the second
        {"", ""},
        {"\n", ""},
    };
    for (const Case& c : cases) {
        PString s(c.in);
        TrimLineEnd(s);
        EXPECT_EQ(Utf8(s), c.out) << "input: " << ::testing::PrintToString(std::string(c.in));
    }
}

// The line is trimmed and exactly one LF is added. Four LFs lose three and get one back, so the
// result ends in two; an empty message gives the stamp and an LF.
TEST(FormatOutputLine, StampsTrimsAndEndsWithOneLineFeed) {
    const int64_t t = kMidnight - 1;
    EXPECT_EQ(Utf8(FormatOutputLine("Hello\r\n", t)), "[23:59:59.999] Hello\n");
    EXPECT_EQ(Utf8(FormatOutputLine("Hello\n\n\n\n", t)), "[23:59:59.999] Hello\n\n");
    EXPECT_EQ(Utf8(FormatOutputLine("", t)), "[23:59:59.999] \n");
    EXPECT_EQ(Utf8(FormatOutputLine("two\nlines", t)), "[23:59:59.999] two\nlines\n");
    // The trim works on the whole line, so a message of only line ends keeps
    // the stamp's space.
    EXPECT_EQ(Utf8(FormatOutputLine("\r\n", t)), "[23:59:59.999] \n");
}

// Pins the exact version and build text, so it has to change whenever they do.
TEST(VersionTexts, ReadAsTheProductShowsThem) {
    EXPECT_EQ(Utf8(VersionString()), "Version 1.6.11 (Build 7160)");
    EXPECT_EQ(Utf8(VersionLine()), "Korvane Hardware Utility Version 1.6.11 (Build 7160)");
}

// A temporary stream and what was written to it.
class Capture {
public:
    // std::tmpfile opens an anonymous file opened for update that is removed when it is closed.
    Capture() : m_File(std::tmpfile()) {}
    ~Capture() {
        if (m_File) std::fclose(m_File);
    }
    std::FILE* get() const { return m_File; }
    // Flushes, then rewinds, so everything written so far is read back from the start.
    std::string Text() const {
        std::fflush(m_File);
        std::rewind(m_File);
        std::string text;
        int c;
        while ((c = std::fgetc(m_File)) != EOF) text += static_cast<char>(c);
        return text;
    }

private:
    std::FILE* m_File;
};

// The clock lambda reads now by reference, so each line carries the value now had when it was
// written: 23:59:59.999 for the version line and 00:00:00.000 for the next. The UTF-8 bytes pass
// through unchanged, and the observer receives the same text as the stream.
TEST(TerminalOutputSink, PrintsExactlyTheOutputWindowLinesAndFeedsObservers) {
    Capture out;
    int64_t now = kMidnight - 1;
    TerminalOutputSink sink(out.get(), [&] { return now; });
    std::string observed;
    sink.AddLineObserver([&](const PString& line) { observed += Utf8(line); });

    ReportVersion(sink);
    now = kMidnight;
    sink.AppendOutput("Caf\xc3\xa9 \xe2\x82\xac\r\n");

    const std::string expected =
        "[23:59:59.999] Korvane Hardware Utility Version 1.6.11 (Build 7160)\n"
        "[00:00:00.000] Caf\xc3\xa9 \xe2\x82\xac\n";
    EXPECT_EQ(out.Text(), expected);
    EXPECT_EQ(observed, expected);
}

// The Yes and No policies answer with no input stream at all. With Interactive, a missing or empty
// input counts as No with a note. "y" and "yes" (CRLF included) count as yes, and anything else
// counts as no. The Exclamation icon is shown as "(Warning)".
TEST(TerminalPrompter, AnswersFromThePolicyWithoutReadingInput) {
    struct Case {
        AnswerPolicy policy;
        const char* input;  // nullptr: no input stream at all
        bool expected;
        const char* note;   // expected in the messages
    } cases[] = {
        {AnswerPolicy::Yes, nullptr, true, "Answered Yes (--yes)."},
        {AnswerPolicy::No, nullptr, false, "Answered No (--no)."},
        {AnswerPolicy::Interactive, nullptr, false, "No answer: taken as No (use --yes or --no)."},
        {AnswerPolicy::Interactive, "", false, "No answer: taken as No"},
        {AnswerPolicy::Interactive, "y\n", true, "[y/N]"},
        {AnswerPolicy::Interactive, "yes\r\n", true, "[y/N]"},
        {AnswerPolicy::Interactive, "n\n", false, "[y/N]"},
        {AnswerPolicy::Interactive, "maybe", false, "[y/N]"},
    };
    // The input is written and then rewound, so the prompter reads it from the start.
    for (const Case& c : cases) {
        Capture messages;
        Capture input;
        if (c.input) {
            std::fputs(c.input, input.get());
            std::rewind(input.get());
        }
        TerminalPrompter prompter(c.policy, messages.get(), c.input ? input.get() : nullptr);
        EXPECT_EQ(prompter.AskYesNo("Disable it?", "J2534 Debugging Warning", PromptIcon::Exclamation), c.expected)
            << (c.input ? c.input : "(none)");
        const std::string text = messages.Text();
        EXPECT_NE(text.find("J2534 Debugging Warning (Warning): Disable it?\n"), std::string::npos) << text;
        EXPECT_NE(text.find(c.note), std::string::npos) << text;
    }
}

// Written as "title (icon): text" with the text as given, so its own trailing LF is the only one.
TEST(TerminalPrompter, MessageBoxesGoToTheMessageStream) {
    Capture messages;
    TerminalPrompter prompter(AnswerPolicy::No, messages.get());
    prompter.ShowMessage("Failed to open firmware file!\nError: 2\n", "Error", PromptIcon::Error);
    EXPECT_EQ(messages.Text(), "Error (Error): Failed to open firmware file!\nError: 2\n");
}

// Both lines use the same fixed clock. The line without an LF gets one, and the line that has one
// keeps a single LF.
TEST(MemoryOutputSink, KeepsStampedLines) {
    MemoryOutputSink sink([] { return kMidnight + 1000; });
    sink.AppendOutput("one");
    sink.AppendOutput("two\n");
    EXPECT_EQ(Utf8(sink.GetText()), "[00:00:01.000] one\n[00:00:01.000] two\n");
}

}  // namespace
