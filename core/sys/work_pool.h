// A process-wide pool of worker threads for short parallel loops (the ledger's
// folder walk and file parsing), so that a build every few seconds does not
// start and stop threads each time.
//
// Workers are started on first use, up to one per usable CPU less the caller, and
// then wait for work for the life of the process; they never keep it alive.
// Several threads may call parallel_for() at once: the loops share the workers.
#pragma once

#include <cstddef>
#include <functional>

namespace zib {

// Calls fn(i) once for every i in [0, n), on up to `threads` threads (the
// calling thread included; 0 = one per usable CPU), and returns when all calls have
// returned. `fn` must not throw and must not call parallel_for() itself.
void parallel_for(size_t n, int threads, const std::function<void(size_t)>& fn);

// Threads per core-count request: `threads`, or usable_cpus() when 0.
int resolve_threads(int threads);

// How many CPUs the calling thread may run on: its affinity mask (Linux's
// sched_getaffinity, the process's mask on Windows), so that a process pinned
// with taskset or a container's cpuset starts no more threads than it can
// run; std::thread::hardware_concurrency() where there is no mask. At least 1.
int usable_cpus();

}  // namespace zib
