/*
 * Draws a 40-column text bar, rewritten in place after a carriage return and redrawn only when the
 * whole percentage changes; Finish closes its line with a newline. CliLongOperation links a bar on
 * ctx.Err() to an output sink that ends the bar's line before each message. It also gives a
 * progress function that redraws the bar and returns false once an interrupt was requested.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <string>

#include "platform/interrupt.h"

namespace {
constexpr int kBarWidth = 40;
}

TerminalProgressBar::TerminalProgressBar(std::FILE* stream)
    : TerminalProgressBar(stream, stream && isatty(fileno(stream)) == 1) {}

TerminalProgressBar::TerminalProgressBar(std::FILE* stream, bool draw) : m_Stream(stream), m_Draw(draw && stream) {}

TerminalProgressBar::~TerminalProgressBar() { Finish(); }

bool TerminalProgressBar::Update(double fraction) {
    if (!(fraction >= 0)) fraction = 0;  // NaN too
    if (fraction > 1) fraction = 1;
    const int percent = static_cast<int>(fraction * 100);
    if (!m_Draw || percent == m_Shown) return true;
    m_Shown = percent;
    // At 0.5, filled is 20: twenty '#' and twenty spaces, then " 50%".
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar = "\r[" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "] ";
    std::fprintf(m_Stream, "%s%3d%%", bar.c_str(), percent);
    std::fflush(m_Stream);
    return true;
}

void TerminalProgressBar::Finish() {
    if (m_Draw && m_Shown >= 0) {
        std::fputc('\n', m_Stream);
        std::fflush(m_Stream);
    }
    m_Shown = -1;
}

bool TerminalProgressBar::Callback(double fraction, void* context) {
    return static_cast<TerminalProgressBar*>(context)->Update(fraction);
}

// With --json stderr carries the output lines; a bar would garble them.
CliLongOperation::CliLongOperation(CliContext& ctx)
    : m_Bar(ctx.Err(), !ctx.options.json && isatty(fileno(ctx.Err())) == 1),
      m_Output(ctx.Output(), m_Bar),
      m_Progress([this](double fraction) {
          m_Bar.Update(fraction);
          return !IsInterruptRequested();
      }) {}
