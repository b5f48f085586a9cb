// The progress bar of long operations (reflash, legacy upload) on stderr.
// Drawn only when the stream is a terminal; otherwise it prints nothing, so
// redirected output stays clean.
#pragma once

#include <cstdio>

#include "app/operations/firmware.h"
#include "app/operations/output_sink.h"
#include "cli/cli.h"

class TerminalProgressBar {
public:
    // Draws on `stream` only when it is a terminal.
    explicit TerminalProgressBar(std::FILE* stream);
    TerminalProgressBar(std::FILE* stream, bool draw);
    ~TerminalProgressBar();
    TerminalProgressBar(const TerminalProgressBar&) = delete;
    TerminalProgressBar& operator=(const TerminalProgressBar&) = delete;

    // fraction from 0 to 1 (clamped); redraws when the shown percentage
    // changes.  Always true: the command line has no Cancel button (Ctrl+C
    // ends the program).
    bool Update(double fraction);
    // Ends the bar's line.
    void Finish();

    // For operations taking a `bool (*)(double fraction, void* context)`
    // progress callback; context is the TerminalProgressBar.
    static bool Callback(double fraction, void* context);

private:
    std::FILE* m_Stream;
    bool m_Draw;
    int m_Shown = -1;  // percentage on screen, -1 before the first draw
};

// Ends the progress bar's line before each output line, so the two do not
// share a line on a terminal.
class LinesAfterProgress : public OutputSink {
public:
    LinesAfterProgress(OutputSink& lines, TerminalProgressBar& bar) : m_Lines(lines), m_Bar(bar) {}
    void AppendOutput(const PString& message) override {
        m_Bar.Finish();
        m_Lines.AppendOutput(message);
    }

private:
    OutputSink& m_Lines;
    TerminalProgressBar& m_Bar;
};

// A long device operation of a command (reflash, legacy upload): a bar on
// stderr when it is a terminal and --json is off, output lines that do not
// share its line, and a progress function that asks to stop after Ctrl+C
// (the run's interrupt guard catches it).
class CliLongOperation {
public:
    explicit CliLongOperation(CliContext& ctx);
    OutputSink& Output() { return m_Output; }
    const ProgressFn& Progress() const { return m_Progress; }
    // Ends the bar's line before the result is printed.
    void Finish() { m_Bar.Finish(); }

private:
    TerminalProgressBar m_Bar;
    LinesAfterProgress m_Output;
    ProgressFn m_Progress;
};
