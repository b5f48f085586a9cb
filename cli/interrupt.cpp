#include "cli/interrupt.h"

namespace {

volatile std::sig_atomic_t g_Requested = 0;

void OnInterrupt(int) { g_Requested = 1; }

}  // namespace

CliInterruptGuard::CliInterruptGuard() {
    g_Requested = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The handler runs once: the default action is back for the second press.
    action.sa_flags = SA_RESETHAND;
    m_Installed = sigaction(SIGINT, &action, &m_Previous) == 0;
}

CliInterruptGuard::~CliInterruptGuard() {
    if (m_Installed) sigaction(SIGINT, &m_Previous, nullptr);
}

bool CliInterruptGuard::Requested() { return g_Requested != 0; }
