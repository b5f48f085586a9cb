// The context a subcommand runs with.
#include "cli/cli.h"

CliContext::CliContext(std::FILE* out, std::FILE* err, std::FILE* in)
    : m_Out(out), m_Err(err), m_In(in), m_Output(out), m_Prompter(AnswerPolicy::Interactive, err, in) {}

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
    std::fprintf(m_Err, "kvhw: %s\n", message.c_str());
    std::fflush(m_Err);
}

int CliContext::UsageError(const std::string& message) {
    std::fprintf(m_Err, "kvhw: %s\n%s\n", message.c_str(), KvhwUsageLine().c_str());
    std::fflush(m_Err);
    return kExitUsage;
}
