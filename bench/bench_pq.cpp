// Bounded priority queue against std::priority_queue: keeping the top 1,000
// of 1,000,000 random u64 values, and filling then sorting 100,000 values.
// std_pq calls the same compare through a function pointer, as the queue's
// callers supply it; std_pq_inline uses a lambda the compiler can inline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <queue>
#include <random>
#include <vector>

#include "util/utl_pq.h"

namespace {

// Measures a bounded queue that works in caller-supplied storage against std::priority_queue on
// identical input, since the fixed seed makes each call return the same sequence for a given
// length. Each benchmark takes its value count from st.range(0), builds the input before the timed
// loop and starts every iteration with an empty queue. The top-N pair shares topn_peer and the
// sorting pair shares sort_peer, so within a pair the two peers differ only in their comparator.
std::vector<u64> make_values(size_t n) {
  std::mt19937_64 rng(42);
  std::vector<u64> v(n);
  for (auto& x : v) x = rng();
  return v;
}

i32 cmp_u64(const void* a, const void* b) {
  // Copying out of the untyped pointers avoids any alignment demand. The result is built by
  // comparison because a u64 difference does not fit the i32 return value.
  u64 x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x > y ? 1 : (x < y ? -1 : 0);
}

// Min-heap order through the function pointer: "a after b" when a > b.
struct ptr_greater {
  // A "greater" order turns std::priority_queue into a min-heap, so top() is the smallest value
  // held, the one to evict next.
  utl_pq_cmp_fn fn;
  bool operator()(const u64& a, const u64& b) const { return fn(&a, &b) > 0; }
};

template <class Queue>
void topn_peer(Queue& q, const std::vector<u64>& values, size_t keep) {
  for (u64 v : values) {
    // Fills the queue first, then lets a value in only if it beats the smallest one kept. With
    // keep 3 and 5, 1, 9, 7 the heap holds 1, 5, 9; 7 beats 1 and leaves 5, 7, 9. A value equal to
    // top() is dropped.
    if (q.size() < keep) {
      q.push(v);
    } else if (q.comp_greater(v, q.top())) {
      q.pop();
      q.push(v);
    }
  }
}

// std::priority_queue with a visible comparator for the peers.
template <class Cmp>
struct peer_queue : std::priority_queue<u64, std::vector<u64>, Cmp> {
  using std::priority_queue<u64, std::vector<u64>, Cmp>::priority_queue;
  // comp is a protected member of the base, so admission uses the very comparator that orders the
  // heap.
  bool comp_greater(u64 a, u64 b) const { return this->comp(a, b); }
};

constexpr size_t KEEP = 1000;

void pq_topn_qz(benchmark::State& st) {
  auto values = make_values(static_cast<size_t>(st.range(0)));
  std::vector<u64> cells(KEEP + 1);
  for (auto _ : st) {
    utl_pq pq;
    utl_pq_init(&pq, KEEP, sizeof(u64), cmp_u64, cells.data());
    for (u64 v : values) utl_pq_enqueue_inline(&pq, &v);
    benchmark::DoNotOptimize(cells.data());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void pq_topn_std_pq(benchmark::State& st) {
  auto values = make_values(static_cast<size_t>(st.range(0)));
  for (auto _ : st) {
    // This queue's vector starts empty, so its growth is timed, while cells above is allocated
    // once outside the loop.
    peer_queue<ptr_greater> q(ptr_greater{cmp_u64});
    topn_peer(q, values, KEEP);
    benchmark::DoNotOptimize(q.top());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void pq_topn_std_pq_inline(benchmark::State& st) {
  auto values = make_values(static_cast<size_t>(st.range(0)));
  auto gt = [](const u64& a, const u64& b) { return a > b; };
  for (auto _ : st) {
    peer_queue<decltype(gt)> q(gt);
    topn_peer(q, values, KEEP);
    benchmark::DoNotOptimize(q.top());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void pq_sort_qz(benchmark::State& st) {
  auto values = make_values(static_cast<size_t>(st.range(0)));
  std::vector<u64> cells(values.size() + 1);
  for (auto _ : st) {
    utl_pq pq;
    utl_pq_init(&pq, static_cast<i32>(values.size()), sizeof(u64), cmp_u64, cells.data());
    for (u64 v : values) utl_pq_enqueue(&pq, &v);
    utl_pq_sort(&pq);
    benchmark::DoNotOptimize(cells.data());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

template <class Cmp>
void sort_peer(benchmark::State& st, Cmp cmp) {
  auto values = make_values(static_cast<size_t>(st.range(0)));
  std::vector<u64> out(values.size());
  for (auto _ : st) {
    peer_queue<Cmp> q(cmp);
    for (u64 v : values) q.push(v);
    // The smallest value comes out first and goes to the highest index, leaving out in descending
    // order: 3, 1, 2 gives 3, 2, 1. Testing before decrementing lets the unsigned index stop at 0.
    for (size_t i = values.size(); i-- > 0;) {
      out[i] = q.top();
      q.pop();
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void pq_sort_std_pq(benchmark::State& st) {
  sort_peer(st, ptr_greater{cmp_u64});
}
void pq_sort_std_pq_inline(benchmark::State& st) {
  sort_peer(st, [](const u64& a, const u64& b) { return a > b; });
}

}  // namespace

BENCHMARK(pq_topn_qz)->Name("pq_topn/qz")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(pq_topn_std_pq)->Name("pq_topn/std_pq")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(pq_topn_std_pq_inline)->Name("pq_topn/std_pq_inline")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(pq_sort_qz)->Name("pq_sort/qz")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(pq_sort_std_pq)->Name("pq_sort/std_pq")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(pq_sort_std_pq_inline)->Name("pq_sort/std_pq_inline")->Arg(100000)->Unit(benchmark::kMillisecond);
