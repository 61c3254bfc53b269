// The number of cores this process may run on: its affinity mask, which a
// pinned run (taskset) or a container's CPU limit narrows, unlike
// std::thread::hardware_concurrency(), which counts the machine's cores.
// A test that checks a race took place checks it only where two threads can
// run at once; on one core a thread usually runs its calls to the end of
// its time slice before another gets to run.
#pragma once

#include <sched.h>

#include <thread>

inline int usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}
