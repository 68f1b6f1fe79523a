// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks share: clocks read in seconds, medians and percentiles.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace bench {

// The clock `id` (monotonic, or the CPU time of this process or thread) in seconds.
inline double seconds(clockid_t id = CLOCK_MONOTONIC) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The CPU time of all threads of process `pid`, those that ended included, in
// seconds (the scheduler's nanoseconds); negative when it cannot be read.
inline double process_cpu(pid_t pid) {
    clockid_t id{};
    timespec ts{};
    if (clock_getcpuclockid(pid, &id) != 0 || clock_gettime(id, &ts) != 0) return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The value at fraction `p` of the sorted values, p * (n - 1) down: 0 the least, 1 the most.
inline double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// The value with as many above it as below it, the upper one of the middle two for an even count.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench
