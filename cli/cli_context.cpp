// The context a subcommand runs with.
#include <memory>

#include "app/operations/terminal_text.h"
#include "cli/cli.h"

namespace {

// A filtered stream in front of `stream` when it is a terminal, else null.
FilteredStream TerminalFilterFor(std::FILE* stream) {
    if (!IsTerminal(stream)) return nullptr;
    auto filter = std::make_shared<TerminalTextFilter>();
    return OpenFilteredStream(stream, [filter](std::string_view piece, bool end) {
        return end ? filter->Finish() : filter->Filter(piece);
    });
}

}  // namespace

CliContext::CliContext(std::FILE* out, std::FILE* err, std::FILE* in)
    : m_Err(err),
      m_In(in),
      m_OutFilter(TerminalFilterFor(out)),
      m_ErrFilter(TerminalFilterFor(err)),
      m_Out(m_OutFilter ? m_OutFilter.get() : out),
      m_Messages(m_ErrFilter ? m_ErrFilter.get() : err),
      m_Output(m_Out),
      m_Prompter(AnswerPolicy::Interactive, m_Messages, in) {}

const std::string* CliContext::Extra(const std::string& name) const {
    auto it = options.extra.find(name);
    return it == options.extra.end() ? nullptr : &it->second;
}

void CliContext::AtExit(std::function<void(CliContext&, int&)> action) { m_AtExit.push_back(std::move(action)); }

void CliContext::RunAtExit(int& status) {
    // Taken out first so an action that registers another cannot loop.
    auto actions = std::move(m_AtExit);
    m_AtExit.clear();
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) (*it)(*this, status);
}

void CliContext::Error(const std::string& message) {
    std::fprintf(m_Messages, "kvhw: %s\n", message.c_str());
    std::fflush(m_Messages);
}

int CliContext::UsageError(const std::string& message) {
    std::fprintf(m_Messages, "kvhw: %s\n%s\n", message.c_str(), KvhwUsageLine().c_str());
    std::fflush(m_Messages);
    return kExitUsage;
}
