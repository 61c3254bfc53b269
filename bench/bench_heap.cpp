// Heap allocation followed by release to a mark, against
// std::pmr::monotonic_buffer_resource released after the same allocations.
// Both start from a 16 KiB buffer and grow from the system allocator; the
// request sizes (8 to 128 bytes, 8-aligned) are the same for both.
#include <benchmark/benchmark.h>

#include <memory_resource>
#include <random>
#include <vector>

#include "knl/mem_heap.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

constexpr size_t kBuffer = 16384;

std::vector<u32> make_sizes(size_t n) {
  std::mt19937 rng(11);
  std::vector<u32> sizes(n);
  for (auto& s : sizes) s = 8 + rng() % 121;
  return sizes;
}

void BM_alloc_qz(benchmark::State& state) {
  auto sizes = make_sizes(static_cast<size_t>(state.range(0)));
  alignas(16) static u8 buf[kBuffer];
  qzenv env = make_env();
  mem_heap* heap = mem_heap_create_low2(&env, nullptr, nullptr, kBuffer, buf, __FILE__, __LINE__, 0, 0);
  for (auto _ : state) {
    void* mark = mem_heap_get_heap_top(heap);
    for (u32 s : sizes) benchmark::DoNotOptimize(MEM_HEAP_ALLOC(&env, heap, s));
    mem_heap_free_heap_top(&env, heap, mark);
  }
  mem_heap_free(&env, heap);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}

void BM_alloc_pmr(benchmark::State& state) {
  auto sizes = make_sizes(static_cast<size_t>(state.range(0)));
  alignas(16) static u8 buf[kBuffer];
  std::pmr::monotonic_buffer_resource res(buf, kBuffer);
  for (auto _ : state) {
    for (u32 s : sizes) benchmark::DoNotOptimize(res.allocate(s, 8));
    res.release();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}

}  // namespace

BENCHMARK(BM_alloc_qz)->Name("alloc/qz")->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_alloc_pmr)->Name("alloc/pmr")->Arg(64)->Arg(1024)->Arg(16384);
