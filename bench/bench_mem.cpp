// Facade allocation on the OS path against the C library's malloc: each
// iteration allocates a block, touches it and frees it.  The malloc_mt
// forms run the same pairs on 8 threads at once; one iteration is 20,000
// pairs on every thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

#include "knl/mem2.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

qzenv g_env = make_env();

void BM_qz(benchmark::State& state) {
  u32 n = static_cast<u32>(state.range(0));
  for (auto _ : state) {
    void* p = mem_malloc_ex(&g_env, n, __FILE__, __LINE__);
    static_cast<char*>(p)[0] = 1;
    benchmark::DoNotOptimize(p);
    mem_free(&g_env, p);
  }
}

void BM_glibc(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(n);
    static_cast<char*>(p)[0] = 1;
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

struct qz_impl {
  static void pair(u32 n) {
    void* p = mem_malloc_ex(&g_env, n, __FILE__, __LINE__);
    static_cast<char*>(p)[0] = 1;
    benchmark::DoNotOptimize(p);
    mem_free(&g_env, p);
  }
};

struct glibc_impl {
  static void pair(u32 n) {
    void* p = std::malloc(n);
    static_cast<char*>(p)[0] = 1;
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
};

template <class Impl>
void BM_mt(benchmark::State& state) {
  constexpr int kThreads = 8, kPairs = 20000;
  u32 n = static_cast<u32>(state.range(0));
  // The timing thread is one of the eight, so its processor time paces the
  // run like the others'.
  std::barrier sync(kThreads);
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 1; t < kThreads; t++) {
    workers.emplace_back([&] {
      for (;;) {
        sync.arrive_and_wait();
        if (stop.load()) return;
        for (int i = 0; i < kPairs; i++) Impl::pair(n);
        sync.arrive_and_wait();
      }
    });
  }
  for (auto _ : state) {
    sync.arrive_and_wait();  // start
    for (int i = 0; i < kPairs; i++) Impl::pair(n);
    sync.arrive_and_wait();  // all done
  }
  stop = true;
  sync.arrive_and_wait();
  for (auto& w : workers) w.join();
  state.SetItemsProcessed(state.iterations() * kThreads * kPairs);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {16, 64, 256, 1024, 4096, 16384, 65536}) b->Arg(n);
}

}  // namespace

BENCHMARK(BM_qz)->Name("malloc/qz")->Apply(sizes);
BENCHMARK(BM_glibc)->Name("malloc/glibc")->Apply(sizes);
BENCHMARK(BM_mt<qz_impl>)->Name("malloc_mt/qz")->Apply(sizes);
BENCHMARK(BM_mt<glibc_impl>)->Name("malloc_mt/glibc")->Apply(sizes);
