#pragma once
// Pins the calling thread to the first core it may run on, so a benchmark
// measures the cost on one core whatever else the machine is doing.
// QUILLMERE_BENCH_UNPINNED=1 leaves the thread to the scheduler: on a shared
// machine the first core is often the busiest one.
#include <sched.h>

#include <cstdlib>

namespace benchsupport {

inline void pinToOneCore() {
    if (const char* unpinned = std::getenv("QUILLMERE_BENCH_UNPINNED"); unpinned && *unpinned && *unpinned != '0')
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof(set), &set);
        return;
    }
}

}  // namespace benchsupport
