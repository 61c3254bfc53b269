// Batch column folds against XXH3 (64 bits cut to 32) and std::hash of the
// same value bytes: 1,000,000 values as 100 batches of 10,000 rows, every
// fold written to an output array of the batch.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qz/fold.h"
#include "qz/mem.h"
#include "support/qzenv.h"

namespace {

// Times fold functions over random columns laid out as those functions expect, next to peers that
// hash the same cells. Each kind of data is built once, on first use and before the timed loop,
// then shared by the benchmarks that need it. A timed pass walks the batches in order and
// overwrites one output array, so the figures cover hashing and not generation. The row hash and
// filter benchmarks reuse the integer and string columns through batch descriptors; the filter one
// also swaps entries of the global hook table and puts them back.
constexpr u32 ROWS = 10000;
constexpr u32 BATCHES = 100;
// The cast widens the product to 64 bits, the type wanted for the item counts below.
constexpr i64 TOTAL = static_cast<i64>(ROWS) * BATCHES;

// Self-referencing: col points to data, and data points into flags and vals. A copied Column would
// still point into the one it came from, so these stay where they were wired.
struct Column {
  bdta3_coldata data{};
  bdta3_col col{};
  std::vector<u8> flags;
  std::vector<u8> vals;
};

struct Data {
  std::vector<Column> cols;
  std::vector<std::string> text;  // backing bytes of string cells
  // Packs each cell at a stride of elem bytes and hands fill a row number that runs on across
  // batches: row 5 of batch 3 gets k = 30005. The vector has its full size before any address is
  // taken, so the pointers set here stay valid.
  Data(u32 cls, u32 elem, const std::function<void(u8*, u32)>& fill) : cols(BATCHES) {
    u32 k = 0;
    for (Column& c : cols) {
      c.flags.assign(ROWS, 1);
      c.vals.resize(static_cast<size_t>(ROWS) * elem);
      for (u32 r = 0; r < ROWS; ++r) fill(c.vals.data() + static_cast<size_t>(r) * elem, k++);
      c.data.cls = &g_coldata_funs[cls];
      c.data.null_flags = c.flags.data();
      c.data.values = c.vals.data();
      c.col.data = &c.data;
      c.col.all_present = 1;
    }
  }
};

std::mt19937_64& rng() {
  // The fixed seed makes runs repeatable, but the data sets draw from one sequence, so their
  // contents depend on which of them is built first.
  static std::mt19937_64 r(40);
  return r;
}

Data& ints() {
  static Data d(0, 4, [](u8* p, u32) {
    const u32 v = static_cast<u32>(rng()());
    std::memcpy(p, &v, 4);
  });
  return d;
}
Data& bigints() {
  static Data d(1, 8, [](u8* p, u32) {
    const u64 v = rng()();
    std::memcpy(p, &v, 8);
  });
  return d;
}
Data& decs() {
  // Lengths run from 2 to 10 and the bytes after the first from 2 to 100. A draw with remainder 3
  // gives len 5: the lead byte and four drawn ones. Bytes past len stay zero.
  static Data d(3, sizeof(xdec), [](u8* p, u32) {
    xdec x{};
    x.len = static_cast<u8>(2 + rng()() % 9);
    x.value[0] = 0xC3;
    for (u32 i = 1; i < x.len; ++i) x.value[i] = static_cast<u8>(2 + rng()() % 99);
    std::memcpy(p, &x, sizeof x);
  });
  return d;
}
// Owns the characters that the string cells point to. It must keep its size and contents once
// varchars() is built, because a short string may hold its characters inside the string object
// itself.
std::vector<std::string>& strings() {
  static std::vector<std::string> s = [] {
    std::vector<std::string> v(TOTAL);
    for (auto& x : v) {
      x.resize(1 + rng()() % 20);
      for (char& c : x) c = static_cast<char>('a' + rng()() % 26);
    }
    return v;
  }();
  return s;
}
Data& varchars() {
  // k runs from 0 to TOTAL - 1, so each cell gets a string of its own. The size of 16 has to match
  // the cell struct copied here.
  static Data d(2, 16, [](u8* p, u32 k) {
    std::string& s = strings()[k];
    bdta3_str_cell c{static_cast<u32>(s.size()), 0, reinterpret_cast<u8*>(s.data())};
    std::memcpy(p, &c, sizeof c);
  });
  return d;
}

// Each batch overwrites out from the start. Letting the pointer escape and clobbering memory after
// the pass keeps the compiler from dropping those writes.
void run_qz(benchmark::State& st, Data& d, bfd_fold_fn fn) {
  qzenv env = qz_test::make_env();
  std::vector<u32> out(ROWS);
  for (auto _ : st) {
    for (Column& c : d.cols) fn(&env, &c.col, ROWS, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * TOTAL);
}

// The peers: the same bytes of every cell (a decimal's stored form, a
// string's bytes), into the same output array.
template <typename Bytes>
void run_peer(benchmark::State& st, Data& d, bool xxh, Bytes bytes) {
  std::vector<u32> out(ROWS);
  // This is the stride through vals, so the class chosen for the Data must have the same element
  // size its cells were packed with.
  const u32 elem = d.cols[0].data.cls->elem_size;
  for (auto _ : st) {
    for (Column& c : d.cols) {
      const u8* v = c.vals.data();
      for (u32 r = 0; r < ROWS; ++r) {
        const auto [p, n] = bytes(v + static_cast<size_t>(r) * elem);
        out[r] = xxh ? static_cast<u32>(XXH3_64bits(p, n))
                     : static_cast<u32>(std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(p), n)));
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * TOTAL);
}

// Borrows the bytes of a cell. Member order matters: the helpers fill it by position, and run_peer
// unpacks it as pointer, then length.
struct Span {
  const void* p;
  size_t n;
};
Span fixed4(const u8* c) { return {c, 4}; }
Span fixed8(const u8* c) { return {c, 8}; }
// Covers just the first len bytes of value, leaving out the length field and the unused tail.
Span dec_form(const u8* c) {
  const xdec* x = reinterpret_cast<const xdec*>(c);
  return {x->value, x->len};
}
// Follows the pointer in the cell; hashing the cell itself would mix in an address rather than the
// text.
Span str_bytes(const u8* c) {
  const bdta3_str_cell* s = reinterpret_cast<const bdta3_str_cell*>(c);
  return {s->data, s->len};
}

// The macro places this call among the arguments of run_qz, so the look-up happens once per
// benchmark call, ahead of the timed loop.
bfd_fold_fn second(u16 type) {
  qzenv env = qz_test::make_env();
  return bfd_get_fold_fun2(&env, type, 0);
}

// Makes and registers three benchmarks per topic. The 1000000 in the names is plain text and has
// to be changed by hand along with ROWS or BATCHES.
#define QZ_FOLD_BENCH(topic, data, fn, span)                                                        \
  void topic##_qz(benchmark::State& st) { run_qz(st, data(), fn); }                                 \
  void topic##_xxh3(benchmark::State& st) { run_peer(st, data(), true, span); }                     \
  void topic##_std(benchmark::State& st) { run_peer(st, data(), false, span); }                     \
  BENCHMARK(topic##_qz)->Name(#topic "/qz/1000000")->Unit(benchmark::kMillisecond);                 \
  BENCHMARK(topic##_xxh3)->Name(#topic "/xxh3/1000000")->Unit(benchmark::kMillisecond);             \
  BENCHMARK(topic##_std)->Name(#topic "/std_hash/1000000")->Unit(benchmark::kMillisecond);

// Topics with the same data and span differ only in the fold; their peer entries repeat the same
// work under another name.
QZ_FOLD_BENCH(fold_int, ints, bfd_ge4, fixed4)
QZ_FOLD_BENCH(fold_int_fnv1a, ints, second(NTYPE_INT), fixed4)
QZ_FOLD_BENCH(fold_bigint, bigints, bfd_int64, fixed8)
QZ_FOLD_BENCH(fold_bigint_fnv1a, bigints, second(NTYPE_BIGINT), fixed8)
QZ_FOLD_BENCH(fold_dec, decs, bfd_dec, dec_form)
QZ_FOLD_BENCH(fold_varchar, varchars, bfd_varlen_cs, str_bytes)
QZ_FOLD_BENCH(fold_varchar_fnv1a, varchars, bfd_varlen_cs_fnv1a, str_bytes)

// Row hashes of INT and VARCHAR(20) key pairs: the two folds combined by
// hc_batch_calc_fold; the peer hashes the string seeded with the integer.
void rowhash_qz(benchmark::State& st) {
  qzenv env = qz_test::make_env();
  Data& a = ints();
  Data& b = varchars();
  u16 types[2] = {NTYPE_INT, NTYPE_VARCHAR};
  std::vector<bdta3_col> cols(2 * BATCHES);
  std::vector<bdta3> batches(BATCHES);
  for (u32 i = 0; i < BATCHES; ++i) {
    // Batch i owns two neighbouring entries, so batch 3 uses cols[6] and cols[7]. The copies are
    // shallow and still refer to the shared data sets.
    cols[2 * i] = a.cols[i].col;
    cols[2 * i + 1] = b.cols[i].col;
    batches[i] = bdta3{0, 2, ROWS, types, &cols[2 * i]};
  }
  // Same order as types and the columns: integer first, then string.
  const bfd_fold_fn folds[2] = {bfd_ge4, bfd_varlen_cs};
  rt_memobj mem{};
  mem.alloc = [](qzenv*, void*, u64 n, const char*, i32) { return std::malloc(n); };
  mem.free = [](qzenv*, void*, void* p) {
    std::free(p);
    return 0;
  };
  mem.ctx = &mem;
  std::vector<u32> out(ROWS);
  i32 err = 0;
  for (auto _ : st) {
    for (bdta3& bt : batches) hc_batch_calc_fold(&env, &mem, &bt, 0, nullptr, folds, out.data(), &err);
    if (err != 0) st.SkipWithError("fold failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * TOTAL);
}

void rowhash_xxh3(benchmark::State& st) {
  Data& a = ints();
  Data& b = varchars();
  std::vector<u32> out(ROWS);
  for (auto _ : st) {
    for (u32 i = 0; i < BATCHES; ++i) {
      const u8* iv = a.cols[i].vals.data();
      const u8* sv = b.cols[i].vals.data();
      for (u32 r = 0; r < ROWS; ++r) {
        u32 seed;
        // The integer's 32 bits become the seed, so both key parts affect the result in one hash
        // call. The strides 4 and 16 are the cell sizes given to ints() and varchars().
        std::memcpy(&seed, iv + static_cast<size_t>(r) * 4, 4);
        const Span sp = str_bytes(sv + static_cast<size_t>(r) * 16);
        out[r] = static_cast<u32>(XXH3_64bits_withSeed(sp.p, sp.n, seed));
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * TOTAL);
}

// Bloom filter feed of one INT key (node 227): a 2^24-bit filter behind
// the addition hook; the peer puts the same folds into a reserved set.
struct BenchFilter {
  hc_bloom_filter f{};
  // 2^24 bits in 64-bit words make 262,144 words, or 2 MiB.
  std::vector<u64> bits = std::vector<u64>((1u << 24) / 64);
};
// The hooks are plain function pointers and cannot capture, so they reach the running benchmark's
// filter through this pointer.
BenchFilter* g_filter = nullptr;

void bf_feed_qz(benchmark::State& st) {
  qzenv env = qz_test::make_env();
  BenchFilter bf;
  g_filter = &bf;
  os_mutex2_create(&bf.f.mutex);
  bf.f.active = 1;
  // Kept so that the whole table can be restored once the loop ends.
  const dta_hook saved = global_dta_hook;
  global_dta_hook.slot[HC_HOOK_BF_FIND] =
      reinterpret_cast<dta_hook_fn>(+[](hc_exec_ctx*, u32, u32) { return &g_filter->f; });
  global_dta_hook.slot[HC_HOOK_BF_ADDED] = reinterpret_cast<dta_hook_fn>(+[](hc_bloom_filter*, i64) {});
  global_dta_hook.slot[HC_HOOK_BF_FOLD_TIME] = reinterpret_cast<dta_hook_fn>(+[](hc_bloom_filter*, i64) {});
  // The low 24 bits of the fold pick the bit. Fold 0x12345678 is cut to 0x345678, which is bit 56
  // of word 0xD159; the mask keeps the index inside bits.
  global_dta_hook.slot[HC_HOOK_BF_ADD] = reinterpret_cast<dta_hook_fn>(+[](u64, u32 fold) {
    const u32 b = fold & ((1u << 24) - 1);
    g_filter->bits[b >> 6] |= 1ull << (b & 63);
  });
  Data& a = ints();
  u16 type = NTYPE_INT;
  hc_key_desc key{0, 0, 0};
  u16 key_type = NTYPE_INT;
  bfd_fold_fn fold = bfd_ge4;
  hc_bf_entry entry{0, 1, 2};
  hc_exec_ctx ctx{&env, nullptr, ROWS, 100, 1};
  hc_node_priv priv{};
  priv.n_keys = 1;
  // Both sides share one key description, and below both child links name the same node.
  priv.lists[0] = &key;
  priv.lists[1] = &key;
  priv.types[0] = &key_type;
  priv.types[1] = &key_type;
  priv.folds = &fold;
  priv.bfs = &entry;
  priv.n_bfs = 1;
  std::vector<bdta3_col> cols(BATCHES);
  std::vector<bdta3> batches(BATCHES);
  hc_plan_node child{};
  hc_plan_node node{};
  node.code = 227;
  node.ctx = &ctx;
  node.priv = &priv;
  node.left = &child;
  node.right = &child;
  for (u32 i = 0; i < BATCHES; ++i) {
    cols[i] = a.cols[i].col;
    batches[i] = bdta3{0, 1, ROWS, &type, &cols[i]};
  }
  std::vector<u32> out(ROWS);
  for (auto _ : st) {
    for (bdta3& bt : batches) {
      // The stand-alone child only carries the current batch, so each call gets its input by
      // changing this pointer.
      child.out = &bt;
      if (hc_batch_calc_child_fold_and_bf(&node, out.data(), 'L') != 0) st.SkipWithError("feed failed");
    }
    // The bits are not cleared between iterations, so later passes set bits that are already on.
    benchmark::DoNotOptimize(bf.bits.data());
    benchmark::ClobberMemory();
  }
  // The hooks are put back before the mutex is freed and g_filter is reset, as they refer to both
  // the filter and that pointer.
  global_dta_hook = saved;
  os_mutex2_free(&bf.f.mutex);
  g_filter = nullptr;
  st.SetItemsProcessed(st.iterations() * TOTAL);
}

void bf_feed_unordered_set(benchmark::State& st) {
  qzenv env = qz_test::make_env();
  Data& a = ints();
  std::vector<u32> out(ROWS);
  for (auto _ : st) {
    // Building and destroying the set is part of the timed work. Reserving first avoids rehashing,
    // and equal folds collapse into one element.
    std::unordered_set<u32> set;
    set.reserve(TOTAL);
    for (Column& c : a.cols) {
      bfd_ge4(&env, &c.col, ROWS, out.data());
      for (u32 r = 0; r < ROWS; ++r) set.insert(out[r]);
    }
    benchmark::DoNotOptimize(set.size());
  }
  st.SetItemsProcessed(st.iterations() * TOTAL);
}

BENCHMARK(rowhash_qz)->Name("rowhash/qz/1000000")->Unit(benchmark::kMillisecond);
BENCHMARK(rowhash_xxh3)->Name("rowhash/xxh3/1000000")->Unit(benchmark::kMillisecond);
BENCHMARK(bf_feed_qz)->Name("bf_feed/qz/1000000")->Unit(benchmark::kMillisecond);
BENCHMARK(bf_feed_unordered_set)->Name("bf_feed/unordered_set/1000000")->Unit(benchmark::kMillisecond);

}  // namespace
