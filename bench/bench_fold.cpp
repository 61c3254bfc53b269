// Batch column folds against XXH3 (64 bits cut to 32) and std::hash of the
// same value bytes: 1,000,000 values as 100 batches of 10,000 rows, every
// fold written to an output array of the batch.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "qz/fold.h"
#include "support/qzenv.h"

namespace {

constexpr u32 ROWS = 10000;
constexpr u32 BATCHES = 100;
constexpr i64 TOTAL = static_cast<i64>(ROWS) * BATCHES;

struct Column {
  bdta3_coldata data{};
  bdta3_col col{};
  std::vector<u8> flags;
  std::vector<u8> vals;
};

struct Data {
  std::vector<Column> cols;
  std::vector<std::string> text;  // backing bytes of string cells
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
  static Data d(3, sizeof(xdec), [](u8* p, u32) {
    xdec x{};
    x.len = static_cast<u8>(2 + rng()() % 9);
    x.value[0] = 0xC3;
    for (u32 i = 1; i < x.len; ++i) x.value[i] = static_cast<u8>(2 + rng()() % 99);
    std::memcpy(p, &x, sizeof x);
  });
  return d;
}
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
  static Data d(2, 16, [](u8* p, u32 k) {
    std::string& s = strings()[k];
    bdta3_str_cell c{static_cast<u32>(s.size()), 0, reinterpret_cast<u8*>(s.data())};
    std::memcpy(p, &c, sizeof c);
  });
  return d;
}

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

struct Span {
  const void* p;
  size_t n;
};
Span fixed4(const u8* c) { return {c, 4}; }
Span fixed8(const u8* c) { return {c, 8}; }
Span dec_form(const u8* c) {
  const xdec* x = reinterpret_cast<const xdec*>(c);
  return {x->value, x->len};
}
Span str_bytes(const u8* c) {
  const bdta3_str_cell* s = reinterpret_cast<const bdta3_str_cell*>(c);
  return {s->data, s->len};
}

bfd_fold_fn second(u16 type) {
  qzenv env = qz_test::make_env();
  return bfd_get_fold_fun2(&env, type, 0);
}

#define QZ_FOLD_BENCH(topic, data, fn, span)                                                        \
  void topic##_qz(benchmark::State& st) { run_qz(st, data(), fn); }                                 \
  void topic##_xxh3(benchmark::State& st) { run_peer(st, data(), true, span); }                     \
  void topic##_std(benchmark::State& st) { run_peer(st, data(), false, span); }                     \
  BENCHMARK(topic##_qz)->Name(#topic "/qz/1000000")->Unit(benchmark::kMillisecond);                 \
  BENCHMARK(topic##_xxh3)->Name(#topic "/xxh3/1000000")->Unit(benchmark::kMillisecond);             \
  BENCHMARK(topic##_std)->Name(#topic "/std_hash/1000000")->Unit(benchmark::kMillisecond);

QZ_FOLD_BENCH(fold_int, ints, bfd_ge4, fixed4)
QZ_FOLD_BENCH(fold_int_fnv1a, ints, second(NTYPE_INT), fixed4)
QZ_FOLD_BENCH(fold_bigint, bigints, bfd_int64, fixed8)
QZ_FOLD_BENCH(fold_bigint_fnv1a, bigints, second(NTYPE_BIGINT), fixed8)
QZ_FOLD_BENCH(fold_dec, decs, bfd_dec, dec_form)
QZ_FOLD_BENCH(fold_varchar, varchars, bfd_varlen_cs, str_bytes)
QZ_FOLD_BENCH(fold_varchar_fnv1a, varchars, bfd_varlen_cs_fnv1a, str_bytes)

}  // namespace
