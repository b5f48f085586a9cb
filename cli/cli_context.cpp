// The context a subcommand runs with.
#include <memory>

#include "app/operations/terminal_text.h"
#include "cli/cli.h"
#include "cli/json.h"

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

CliContext::~CliContext() {
    if (m_RealOut) std::fclose(m_Out);  // a result that was never written out
}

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
    m_LastError = message;
    std::fprintf(m_Messages, "kvhw: %s\n", message.c_str());
    std::fflush(m_Messages);
}

int CliContext::UsageError(const std::string& message) {
    m_LastError = message;
    std::fprintf(m_Messages, "kvhw: %s\n%s\n", message.c_str(), KvhwUsageLine().c_str());
    std::fflush(m_Messages);
    return kExitUsage;
}

std::string CliContext::FailureMessage() const {
    if (!m_Failure.empty()) return m_Failure;
    if (!m_LastError.empty()) return m_LastError;
    const PString& last = m_Output.LastMessage();
    if (!last.IsEmpty()) return WideToUtf8(last.view()).str();
    return "failed";
}

void CliContext::BeginJsonResult() {
    if (m_RealOut) return;
    // A temporary file rather than memory: ISO C, and a result of any size.
    std::FILE* collect = std::tmpfile();
    if (!collect) return;  // then the command writes straight through
    m_RealOut = m_Out;
    m_Out = collect;
}

void CliContext::EndJsonResult(int status) {
    std::string result;
    std::FILE* collect = m_RealOut ? m_Out : nullptr;
    if (collect) {
        std::fflush(collect);
        std::rewind(collect);
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, collect)) > 0;) result.append(chunk, n);
        std::fclose(collect);
        m_Out = m_RealOut;
        m_RealOut = nullptr;
    } else if (status == kExitOk) {
        return;  // written through already
    }
    const std::string object = JsonResultWithOutcome(result, status == kExitOk, FailureMessage());
    std::fwrite(object.data(), 1, object.size(), m_Out);
    std::fflush(m_Out);
}
