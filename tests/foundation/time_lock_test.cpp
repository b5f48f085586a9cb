/*
 * Checks the time and locking primitives: the wall clocks, stopwatch arithmetic, sliced sleeps
 * with an abort callback, the recursive mutex, the temporary-folder lookup, and named shared
 * memory across fork. Tests on the live clock can only assert ranges. The clock-step test compares
 * exact values while a SteppingClocks object is alive. The shared-memory test has a child process
 * open by name what the parent created and write back through it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/pmutex.h"
#include "foundation/ptime.h"
#include "platform/shared_memory.h"
#include "platform/temp_dir.h"
#include "tests/support/stepping_clock.h"

namespace {

// A live clock allows only sanity bounds: UTC must be past a fixed lower bound, and local time
// must lie within fifteen hours of it, wider than any zone offset.
TEST(Clock, LocalAndUtcDifferByTheZoneOffset) {
    const int64_t utc = GetUtcTimeMs();
    const int64_t local = GetLocalTimeMs();
    EXPECT_GT(utc, int64_t{1600000000000});
    EXPECT_LE(std::llabs(local - utc), int64_t{15} * 3600 * 1000);
}

// A stopwatch that was never started reports zero elapsed and the whole budget remaining. Once the
// elapsed time passes the budget, RemainingMs returns 0 instead of wrapping to a huge unsigned
// value, while a budget of UINT32_MAX still has time left.
TEST(Stopwatch, RemainingNeverWraps) {
    PStopwatch idle;
    EXPECT_EQ(idle.ElapsedMs(), 0u);
    EXPECT_EQ(idle.RemainingMs(100), 100u);
    PStopwatch sw;
    sw.Start();
    SleepMs(120);
    EXPECT_EQ(sw.RemainingMs(100), 0u);
    EXPECT_GE(sw.ElapsedMs(), 120u);
    EXPECT_GT(sw.RemainingMs(UINT32_MAX), 0u);
    sw.Stop();
    // Restart after Stop begins a new measurement from zero.
    sw.Restart();
    EXPECT_EQ(sw.ElapsedMs(), 0u);
}

// Passed to CountingCallback through the control's context pointer. abortOn is the call number
// that asks for an abort, and 0 never matches because calls starts counting at 1.
struct Counter {
    int calls = 0;
    int abortOn = 0;
};

// Returns 7 on the abortOn-th call and 0 otherwise, and checks that the reason given to
// SleepWithCallback arrives unchanged.
int CountingCallback(int reason, PWaitControl* control) {
    auto* c = static_cast<Counter*>(control->context);
    EXPECT_EQ(reason, 42);
    ++c->calls;
    return c->calls == c->abortOn ? 7 : 0;
}

TEST(SleepWithCallback, SlicesAndAborts) {
    Counter sliced;
    // The first field is the 50 ms slice the call counts below assume, followed by the callback
    // and its context.
    PWaitControl control{50, CountingCallback, &sliced};
    EXPECT_EQ(SleepWithCallback(300, 42, &control), 0);
    // Unsliced would ask twice; slices of 50 ms ask about seven times (fewer
    // only if the machine oversleeps badly).
    EXPECT_GE(sliced.calls, 3);
    EXPECT_LE(sliced.calls, 8);

    Counter aborting;
    aborting.abortOn = 3;
    PWaitControl abortControl{50, CountingCallback, &aborting};
    // The third callback returns 7, so the ten-second sleep ends early with exactly that value and
    // no further calls.
    EXPECT_EQ(SleepWithCallback(10000, 42, &abortControl), 7);
    EXPECT_EQ(aborting.calls, 3);

    // A null control is accepted, and a zero wait then returns 0.
    EXPECT_EQ(SleepWithCallback(0, 0, nullptr), 0);
}

// Durations do not move with the wall clock: an hour's step forward or back
// in the middle of a wait neither ends it at once nor stretches it.
TEST(ClockSteps, WaitsAndStopwatchesIgnoreTheWallClock) {
    SteppingClocks clocks;
    const int64_t wall = GetUtcTimeMs();
    EXPECT_NE(GetUtcTimeMs(), wall);  // the wall clock really is stepping

    PStopwatch sw;
    sw.Start();
    // These wall-clock readings give the clock a chance to step between Start and ElapsedMs, yet
    // the stopwatch must still show exactly the 30 ms slept.
    GetLocalTimeMs();
    SleepMs(30);
    GetUtcTimeMs();
    EXPECT_EQ(sw.ElapsedMs(), 30u);
    EXPECT_EQ(sw.RemainingMs(100), 70u);

    Counter counted;
    PWaitControl control{50, CountingCallback, &counted};
    // Monotonic time across the wait must be exactly the 1000 ms asked for, even though the wall
    // clock was read during it.
    const int64_t before = clocks.MonotonicMs();
    EXPECT_EQ(SleepWithCallback(1000, 42, &control), 0);
    EXPECT_EQ(clocks.MonotonicMs() - before, 1000);
    EXPECT_EQ(counted.calls, 21);  // before each of the twenty slices, and once at the end
    EXPECT_GT(clocks.WallReadings(), 2);
}

// Two Lock calls by one thread both succeed, and both must be undone. After the first Unlock the
// other thread still waits, and only the second lets it in.
TEST(PMutexTest, RecursiveOwnerMustUnlockTwice) {
    PMutex m;
    std::atomic<bool> otherHasIt{false};
    ASSERT_EQ(m.Lock(), 0);
    ASSERT_EQ(m.Lock(), 0);
    std::thread other([&] {
        PMutexLocker guard(m);
        EXPECT_TRUE(guard.IsLocked());
        otherHasIt = true;
    });
    m.Unlock();
    // Gives the other thread time to take the lock, had the first Unlock released it.
    SleepMs(50);
    EXPECT_FALSE(otherHasIt.load());
    m.Unlock();
    other.join();
    EXPECT_TRUE(otherHasIt.load());
}

// TMPDIR is used with its trailing slashes collapsed, and the flag decides whether exactly one
// separator is appended. With TMPDIR unset the result is /tmp. The earlier value is copied because
// setenv may invalidate the pointer getenv returned.
TEST(TempDirectory, SeparatorRules) {
    const char* saved = getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    setenv("TMPDIR", "/var/tmp//", 1);
    EXPECT_EQ(GetTempDirectory(false), PString("/var/tmp"));
    EXPECT_EQ(GetTempDirectory(true), PString("/var/tmp/"));
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTempDirectory(true), PString("/tmp/"));
    if (saved) setenv("TMPDIR", keep.c_str(), 1);
}

TEST(SharedMemory, VisibleFromASecondProcess) {
    // The process id in the name keeps concurrent test runs from sharing one block.
    const PString name = PString::Printf("Korvane-J2534: test %d", getpid());
    PSharedMemoryInterface block;
    // kCreate makes the block. The child must find it with kOpenExisting, which fails for a name
    // nobody created.
    ASSERT_TRUE(block.Open(name, 512, PSharedMemoryInterface::kCreate | PSharedMemoryInterface::kReadWrite));
    std::strcpy(static_cast<char*>(block.GetView()), "from parent");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    // Assertions in the child would not reach the parent's results, so the outcome travels back
    // only as the exit status and the text written into the block.
    if (child == 0) {
        PSharedMemoryInterface view;
        bool ok = view.Open(name, 512, PSharedMemoryInterface::kOpenExisting | PSharedMemoryInterface::kReadWrite) &&
                  std::strcmp(static_cast<char*>(view.GetView()), "from parent") == 0;
        if (ok) std::strcpy(static_cast<char*>(view.GetView()), "from child");
        // _exit skips exit handlers, so the child does not run the cleanup it inherited from the
        // parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent reads the child's write through its own view, so both processes map the same
    // memory.
    EXPECT_STREQ(static_cast<char*>(block.GetView()), "from child");

    PSharedMemoryInterface missing;
    EXPECT_FALSE(missing.Open("Korvane-J2534: nobody", 512, PSharedMemoryInterface::kOpenExisting));
    // Both kinds of slash become underscores, and one leading slash is added, the form POSIX
    // shared-memory names take.
    EXPECT_EQ(PSharedMemoryInterface::MakePosixName("a/b\\c").str(), "/a_b_c");
    block.Close();
    PSharedMemoryInterface after;
    // Once the creator has closed the block, the name no longer opens.
    EXPECT_FALSE(after.Open(name, 512, PSharedMemoryInterface::kOpenExisting));
}

}  // namespace
