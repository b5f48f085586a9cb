// Ctrl+C during a long device operation: the first press asks the operation
// to stop (it finishes cleanly and reports "User cancelled."), a second one
// ends the program at once, as Ctrl+C normally does.
#pragma once

#include <csignal>

class CliInterruptGuard {
public:
    // Catches SIGINT for the guard's lifetime.
    CliInterruptGuard();
    // Puts the earlier SIGINT handling back.
    ~CliInterruptGuard();
    CliInterruptGuard(const CliInterruptGuard&) = delete;
    CliInterruptGuard& operator=(const CliInterruptGuard&) = delete;

    // True once Ctrl+C was pressed while a guard was installed.
    static bool Requested();

private:
    struct sigaction m_Previous {};
    bool m_Installed = false;
};
