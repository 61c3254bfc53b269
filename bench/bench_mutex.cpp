// Uncontended enter + exit of the OS layer's mutex against std::mutex.
#include <benchmark/benchmark.h>

#include <mutex>

#include "os/os_mutex.h"

static void BM_mutex_qz(benchmark::State& state) {
  // Both sides align their mutex to 64 bytes, so neither gains from its place in memory.
  alignas(64) os_mutex2 m;
  os_mutex2_create(&m);
  for (auto _ : state) {
    os_mutex2_enter(&m);
    // Stands in for the guarded work: the compiler must assume memory changes here.
    benchmark::ClobberMemory();
    os_mutex2_exit(&m);
  }
  os_mutex2_free(&m);
}
BENCHMARK(BM_mutex_qz)->Name("mutex/qz/0");

static void BM_mutex_std(benchmark::State& state) {
  alignas(64) std::mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
}
BENCHMARK(BM_mutex_std)->Name("mutex/std/0");
