// Facade allocation on the OS path against the C library's malloc: each
// iteration allocates a block, touches it and frees it.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "knl/mem2.h"

namespace {

qzenv g_env{-1, 0, nullptr, nullptr, nullptr, nullptr};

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

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {16, 64, 256, 1024, 4096, 16384, 65536}) b->Arg(n);
}

}  // namespace

BENCHMARK(BM_qz)->Name("malloc/qz")->Apply(sizes);
BENCHMARK(BM_glibc)->Name("malloc/glibc")->Apply(sizes);
BENCHMARK(BM_qz)->Name("malloc_mt/qz")->Apply(sizes)->Threads(8)->UseRealTime();
BENCHMARK(BM_glibc)->Name("malloc_mt/glibc")->Apply(sizes)->Threads(8)->UseRealTime();
