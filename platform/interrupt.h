// Ctrl-C for command-line runs.  While a PInterruptGuard lives, the first
// SIGINT or SIGTERM only sets a flag that long work polls (through a device
// session's wait callback), so the run can stop, save what it captured and
// exit; a second one ends the process the ordinary way, for work that does
// not look.  The handler does nothing else, so it is safe at any moment.
// Guards nest; the outermost one owns the handlers.  The main thread's only.
#pragma once

class PInterruptGuard {
public:
    PInterruptGuard();   // installs the handlers and clears the flag
    ~PInterruptGuard();  // restores the handlers that were there
    PInterruptGuard(const PInterruptGuard&) = delete;
    PInterruptGuard& operator=(const PInterruptGuard&) = delete;
};

// True once an interrupt arrived (since the outermost guard was made).
bool IsInterruptRequested();
// What the handler does, for tests.
void RequestInterrupt();
