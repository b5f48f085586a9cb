// PInterruptGuard on POSIX signals.
#include "platform/interrupt.h"

#include <signal.h>

#include <atomic>

namespace {

std::atomic<bool> g_Interrupted{false};
// Guards nest (the run's own and a command's): only the outermost installs
// and restores, and an interrupt already asked for stays asked for.
int g_Depth = 0;
struct sigaction g_PreviousInt;
struct sigaction g_PreviousTerm;

extern "C" void OnInterruptSignal(int) { g_Interrupted.store(true, std::memory_order_relaxed); }

}  // namespace

PInterruptGuard::PInterruptGuard() {
    if (g_Depth++ > 0) return;
    g_Interrupted.store(false, std::memory_order_relaxed);
    struct sigaction action{};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    // One-shot: the second signal finds the default action again and ends
    // the process.  No SA_RESTART: a blocking wait returns and looks.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &g_PreviousInt);
    sigaction(SIGTERM, &action, &g_PreviousTerm);
}

PInterruptGuard::~PInterruptGuard() {
    if (--g_Depth > 0) return;
    sigaction(SIGINT, &g_PreviousInt, nullptr);
    sigaction(SIGTERM, &g_PreviousTerm, nullptr);
}

bool IsInterruptRequested() { return g_Interrupted.load(std::memory_order_relaxed); }

void RequestInterrupt() { g_Interrupted.store(true, std::memory_order_relaxed); }
