// Red-black tree against std::map<std::string, void*>: inserting, finding
// and erasing 12-byte text keys in random order; the tree's nodes and key
// copies come from a heap memory object, its compare is byte-wise.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pub/qzrbt.h"

namespace {

// Compares the tree with std::map on the same shuffled keys, for insertion, lookup and removal.
// Each tree gets a heap object of its own from new_heap, is filled by build, and is released by
// destroying that heap rather than by a call on the tree. Insertion times construction and
// teardown on both sides, whereas lookup and removal keep them out of the measurement. Fixed
// shuffle seeds give both sides the same order.
constexpr int KEY_LEN = 12;

std::vector<std::string> make_keys(size_t n) {
  std::vector<std::string> keys(n);
  for (size_t i = 0; i < n; ++i) {
    char buf[32];
    // The modulus keeps the number within nine digits, so "key" plus the padded number is exactly
    // KEY_LEN characters: i = 2 gives key000015838. At the sizes registered below the product
    // stays under the modulus (99,999 * 7919 = 791,892,081), so the keys are distinct.
    std::snprintf(buf, sizeof buf, "key%09zu", i * 7919 % 999999937);
    keys[i] = buf;
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  return keys;
}

i32 cmp_bytes(const void* node_key, const void* key, i32 len) {
  const char* a = static_cast<const char*>(node_key);
  int c = std::memcmp(a, key, static_cast<size_t>(len));
  if (c != 0) return c;
  // Equal over len bytes, a node key that goes on is the greater one: node "ab1" against key "ab"
  // gives 1. This reads one byte past len, so a node key needs a terminator there.
  return a[len] != '\0' ? 1 : 0;
}

rt_memobj* new_heap() {
  return rt_memobj_heap_create_ex(nullptr, nullptr, 64 * 1024, __FILE__, __LINE__);
}

qzrbt_tree* build(rt_memobj* mem, const std::vector<std::string>& keys) {
  qzrbt_tree* t = qzrbt_create(nullptr, mem, nullptr, cmp_bytes, nullptr);
  // The stored value is a pointer into keys, so keys must outlive the use of the values.
  for (const auto& k : keys) qzrbt_insert(nullptr, t, k.data(), KEY_LEN, const_cast<char*>(k.data()), nullptr);
  return t;
}

void rbt_insert_qz(benchmark::State& st) {
  auto keys = make_keys(static_cast<size_t>(st.range(0)));
  for (auto _ : st) {
    rt_memobj* mem = new_heap();
    qzrbt_tree* t = build(mem, keys);
    benchmark::DoNotOptimize(t->count);
    rt_memobj_destroy(nullptr, mem);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void rbt_insert_std_map(benchmark::State& st) {
  auto keys = make_keys(static_cast<size_t>(st.range(0)));
  for (auto _ : st) {
    std::map<std::string, void*> m;
    // Twelve characters fit the small-string buffer of the common standard libraries, so copying a
    // key needs no allocation beyond the map node.
    for (const auto& k : keys) m.emplace(k, const_cast<char*>(k.data()));
    benchmark::DoNotOptimize(m.size());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void rbt_search_qz(benchmark::State& st) {
  auto keys = make_keys(static_cast<size_t>(st.range(0)));
  rt_memobj* mem = new_heap();
  qzrbt_tree* t = build(mem, keys);
  auto probe = keys;
  // A second seed makes the lookup order differ from the insertion order. Every probe is a key
  // that was inserted, so misses are not measured.
  std::shuffle(probe.begin(), probe.end(), std::mt19937(7));
  for (auto _ : st) {
    for (const auto& k : probe) {
      void** slot = nullptr;
      qzrbt_search(nullptr, t, k.data(), KEY_LEN, &slot);
      benchmark::DoNotOptimize(slot);
    }
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
  rt_memobj_destroy(nullptr, mem);
}

void rbt_search_std_map(benchmark::State& st) {
  auto keys = make_keys(static_cast<size_t>(st.range(0)));
  std::map<std::string, void*> m;
  for (const auto& k : keys) m.emplace(k, nullptr);
  auto probe = keys;
  std::shuffle(probe.begin(), probe.end(), std::mt19937(7));
  for (auto _ : st) {
    for (const auto& k : probe) benchmark::DoNotOptimize(m.find(k));
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void rbt_erase_qz(benchmark::State& st) {
  auto keys = make_keys(static_cast<size_t>(st.range(0)));
  auto order = keys;
  std::shuffle(order.begin(), order.end(), std::mt19937(9));
  for (auto _ : st) {
    // Erasing empties the tree, so each iteration needs a fresh one, built with the clock stopped.
    st.PauseTiming();
    rt_memobj* mem = new_heap();
    qzrbt_tree* t = build(mem, keys);
    st.ResumeTiming();
    for (const auto& k : order) qzrbt_delete1(nullptr, t, nullptr, k.data(), KEY_LEN, 0, 0, 0);
    benchmark::DoNotOptimize(t->count);
    st.PauseTiming();
    rt_memobj_destroy(nullptr, mem);
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void rbt_erase_std_map(benchmark::State& st) {
  auto keys = make_keys(static_cast<size_t>(st.range(0)));
  auto order = keys;
  std::shuffle(order.begin(), order.end(), std::mt19937(9));
  for (auto _ : st) {
    st.PauseTiming();
    // Held by pointer so that delete can run while the clock is stopped; a local map would be
    // destroyed after ResumeTiming.
    auto* m = new std::map<std::string, void*>;
    for (const auto& k : keys) m->emplace(k, nullptr);
    st.ResumeTiming();
    for (const auto& k : order) m->erase(k);
    benchmark::DoNotOptimize(m->size());
    st.PauseTiming();
    delete m;
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

}  // namespace

BENCHMARK(rbt_insert_qz)->Name("rbt_insert/qz")->Arg(1000)->Arg(100000);
BENCHMARK(rbt_insert_std_map)->Name("rbt_insert/std_map")->Arg(1000)->Arg(100000);
BENCHMARK(rbt_search_qz)->Name("rbt_search/qz")->Arg(1000)->Arg(100000);
BENCHMARK(rbt_search_std_map)->Name("rbt_search/std_map")->Arg(1000)->Arg(100000);
BENCHMARK(rbt_erase_qz)->Name("rbt_erase/qz")->Arg(1000)->Arg(100000);
BENCHMARK(rbt_erase_std_map)->Name("rbt_erase/std_map")->Arg(1000)->Arg(100000);
