// How an operation's cost grows with its input, for tests that must catch
// a quadratic algorithm without depending on how fast the machine is.
//
// The work is timed on the calling thread's CPU clock (time spent waiting
// for a processor under load does not count) at size n and at size 4n, the
// best of a few runs each, and the ratio of the two is returned: about 4 for
// work that grows linearly, about 16 for quadratic work.  Tests compare it
// with a bound between the two.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>

inline constexpr double kLinearGrowthBound = 8.0;  // between linear (4) and quadratic (16)

inline double ThreadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// work(n) does the work for input size n.
template <typename Work>
double CostGrowthOver4x(Work&& work, size_t n, int tries = 3) {
    auto best = [&](size_t size) {
        double fastest = 0;
        for (int i = 0; i < tries; ++i) {
            const double start = ThreadCpuSeconds();
            work(size);
            const double spent = ThreadCpuSeconds() - start;
            fastest = i == 0 ? spent : std::min(fastest, spent);
        }
        return fastest;
    };
    const double small = best(n);
    const double large = best(4 * n);
    return large / std::max(small, 1e-6);
}
