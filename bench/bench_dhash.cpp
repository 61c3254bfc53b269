// Growable hash table against std::unordered_map (no reserve) and
// absl::flat_hash_map: building a map of 1,000,000 u64 keys from empty
// (the table's extensions and the caller's split of each cell timed), and
// looking every key up in random order.  Entries are the caller's records
// in one block, as callers of the table keep them.
#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "pub/dhash.h"

namespace {

struct entry {
  u64 key;
  u64 value;
  entry* next;
};

std::vector<u64> make_keys(size_t n) {
  std::mt19937_64 rng(42);
  std::vector<u64> keys(n);
  for (auto& k : keys) k = rng();
  return keys;
}

inline u32 fold_of(u64 key) {
  return static_cast<u32>(key ^ (key >> 32));
}

// The cell rule, (fold ^ HASH_CELL_XOR) mod cells; the cell count is a
// power of two, so the modulo is a mask.
inline u32 index_of(const dhash* t, u64 key) {
  return (fold_of(key) ^ HASH_CELL_XOR) & (t->n_cells - 1);
}

// Segment 0 has 2^level0 cells; segment s >= 1 starts at 2^(level0 + s - 1).
// This caller splits a new segment completely right after extending, so
// every directory pointer is its own cell and lookups index the cell arrays
// directly (one dependent load fewer); a caller that splits lazily goes
// through t->ptrs instead.
inline hash_cell* cell_at(const dhash* t, u32 idx) {
  u32 level0 = static_cast<u32>(t->level - t->last_seg);
  u32 high = idx >> level0;
  if (high == 0) return &t->cells[0][idx];
  u32 s = 32 - static_cast<u32>(__builtin_clz(high));
  return &t->cells[s][idx - (1u << (level0 + s - 1))];
}

void split(dhash* t) {
  u32 s = t->last_seg;
  u32 half = static_cast<u32>(t->bounds[s]);
  for (u32 j = 0; j < half; ++j) t->ptrs[s][j] = &t->cells[s][j];
  for (u32 i = 0; i < half; ++i) {
    hash_cell* c = cell_at(t, i);
    entry** pp = reinterpret_cast<entry**>(&c->head);
    while (*pp) {
      entry* e = *pp;
      if (index_of(t, e->key) != i) {
        *pp = e->next;
        hash_cell* nc = &t->cells[s][i];  // i + half lands in the new segment
        e->next = static_cast<entry*>(nc->head);
        nc->head = e;
        nc->data = e->key;
      } else {
        pp = &e->next;
      }
    }
    if (c->head) c->data = static_cast<entry*>(c->head)->key;
  }
}

dhash* build(const std::vector<u64>& keys, std::vector<entry>& store) {
  dhash* t = dhash_create(nullptr, 0, 0);
  u32 n = 0;
  for (u64 k : keys) {
    if (n >= t->n_cells) {
      dhash_extend_low(nullptr, t);
      split(t);
    }
    entry* e = &store[n++];
    e->key = k;
    e->value = k;
    hash_cell* c = cell_at(t, index_of(t, k));
    e->next = static_cast<entry*>(c->head);
    c->head = e;
    c->data = k;
  }
  return t;
}

// The cell's caller word holds the key of its first entry, so a hit on
// the chain head costs no load of the entry.
inline entry* lookup(const dhash* t, u64 key) {
  const hash_cell* c = cell_at(t, index_of(t, key));
  auto* e = static_cast<entry*>(c->head);
  if (e == nullptr || c->data == key) return e;
  for (e = e->next; e && e->key != key;) e = e->next;
  return e;
}

void dhash_build_qz(benchmark::State& st) {
  auto keys = make_keys(static_cast<size_t>(st.range(0)));
  std::vector<entry> store(keys.size());
  for (auto _ : st) {
    dhash* t = build(keys, store);
    benchmark::DoNotOptimize(t->n_cells);
    dhash_table_free(nullptr, t);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

template <class Map>
void dhash_build_peer(benchmark::State& st) {
  auto keys = make_keys(static_cast<size_t>(st.range(0)));
  for (auto _ : st) {
    Map m;
    for (u64 k : keys) m.emplace(k, k);
    benchmark::DoNotOptimize(m.size());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void dhash_lookup_qz(benchmark::State& st) {
  auto keys = make_keys(static_cast<size_t>(st.range(0)));
  std::vector<entry> store(keys.size());
  dhash* t = build(keys, store);
  auto probe = keys;
  std::shuffle(probe.begin(), probe.end(), std::mt19937(7));
  for (auto _ : st) {
    for (u64 k : probe) benchmark::DoNotOptimize(lookup(t, k));
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
  dhash_table_free(nullptr, t);
}

template <class Map>
void dhash_lookup_peer(benchmark::State& st) {
  auto keys = make_keys(static_cast<size_t>(st.range(0)));
  Map m;
  for (u64 k : keys) m.emplace(k, k);
  auto probe = keys;
  std::shuffle(probe.begin(), probe.end(), std::mt19937(7));
  for (auto _ : st) {
    for (u64 k : probe) benchmark::DoNotOptimize(m.find(k));
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

using std_map = std::unordered_map<u64, u64>;
using absl_map = absl::flat_hash_map<u64, u64>;

}  // namespace

BENCHMARK(dhash_build_qz)->Name("dhash_build/qz")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(dhash_build_peer<std_map>)->Name("dhash_build/unordered_map")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(dhash_build_peer<absl_map>)->Name("dhash_build/absl")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(dhash_lookup_qz)->Name("dhash_lookup/qz")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(dhash_lookup_peer<std_map>)->Name("dhash_lookup/unordered_map")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(dhash_lookup_peer<absl_map>)->Name("dhash_lookup/absl")->Arg(1000000)->Unit(benchmark::kMillisecond);
