// Chained hash table against std::unordered_map: lookups of present keys in
// random order, and inserting 100,000 keys into a table made for them.
// Hash-table entries are the caller's records, allocated in one block per
// batch, as callers of the table keep them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "pub/hash_table.h"

namespace {

// Compares an intrusive chained table with the standard map on the same shuffled keys. The table's
// cells hold only chain heads, while the links live in these records, so the vector of entries
// must not reallocate while the table is in use. Keys are made unique first, then inserted and,
// for look-ups, probed in a second random order.
struct entry {
  u64 key;
  u64 value;
  entry* next;
};

// Sorts and removes duplicates, then fills the gap with values above the largest: 3, 7, 7, 9, 9
// becomes 3, 7, 9, 10, 11. The last shuffle hides the sorted order. The fixed seed gives both
// sides the same keys.
std::vector<u64> make_keys(size_t n) {
  std::mt19937_64 rng(42);
  std::vector<u64> keys(n);
  for (auto& k : keys) k = rng() & 0xFFFFFFFFull;  // 32-bit ids, as table keys are
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  while (keys.size() < n) keys.push_back(keys.back() + 1);
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

inline u32 fold_of(u64 key) { return static_cast<u32>(key); }

// Pushes at the head of the chain without looking for an equal key, so it relies on the caller for
// uniqueness.
inline void table_insert(hash_table* t, entry* e) {
  hash_cell* c = hash_cell_of(t, fold_of(e->key));
  e->next = static_cast<entry*>(c->head);
  c->head = e;
}

// Different keys can share a cell, hence the full key comparison along the chain. Returns null for
// an absent key.
inline entry* table_find(hash_table* t, u64 key) {
  for (auto* e = static_cast<entry*>(hash_cell_of(t, fold_of(key))->head); e; e = e->next)
    if (e->key == key) return e;
  return nullptr;
}

// A separate seed keeps probes from following insertion order, which would walk the entries in
// memory order.
std::vector<u64> probe_order(const std::vector<u64>& keys) {
  std::vector<u64> probes = keys;
  std::shuffle(probes.begin(), probes.end(), std::mt19937_64(7));
  return probes;
}

void BM_lookup_qz(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  auto keys = make_keys(n);
  std::vector<entry> entries(n);
  hash_table* t = hash_create_from_os(static_cast<u32>(n));
  for (size_t i = 0; i < n; i++) {
    entries[i] = {keys[i], i, nullptr};
    table_insert(t, &entries[i]);
  }
  auto probes = probe_order(keys);
  size_t i = 0;
  for (auto _ : state) {
    // Used without a null check because each probe is an inserted key.
    entry* e = table_find(t, probes[i]);
    benchmark::DoNotOptimize(e->value);
    if (++i == n) i = 0;
  }
  hash_table_free_from_os(t);
}

void BM_lookup_std(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  auto keys = make_keys(n);
  std::unordered_map<u64, u64> m;
  m.reserve(n);
  for (size_t i = 0; i < n; i++) m.emplace(keys[i], i);
  auto probes = probe_order(keys);
  size_t i = 0;
  for (auto _ : state) {
    auto it = m.find(probes[i]);
    benchmark::DoNotOptimize(it->second);
    if (++i == n) i = 0;
  }
}

void BM_insert_qz(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  auto keys = make_keys(n);
  for (auto _ : state) {
    // Creating and freeing the table and the entries is timed, as construction, reserve and
    // destruction are for the map.
    hash_table* t = hash_create_from_os(static_cast<u32>(n));
    std::vector<entry> entries(n);
    for (size_t i = 0; i < n; i++) {
      entries[i].key = keys[i];
      entries[i].value = i;
      table_insert(t, &entries[i]);
    }
    benchmark::DoNotOptimize(t->cells);
    hash_table_free_from_os(t);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<i64>(n));
}

void BM_insert_std(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  auto keys = make_keys(n);
  for (auto _ : state) {
    std::unordered_map<u64, u64> m;
    m.reserve(n);
    for (size_t i = 0; i < n; i++) m.emplace(keys[i], i);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<i64>(n));
}

}  // namespace

BENCHMARK(BM_lookup_qz)->Name("lookup/qz")->Arg(100000);
BENCHMARK(BM_lookup_std)->Name("lookup/unordered_map")->Arg(100000);
BENCHMARK(BM_insert_qz)->Name("insert/qz")->Arg(100000);
BENCHMARK(BM_insert_std)->Name("insert/unordered_map")->Arg(100000);
