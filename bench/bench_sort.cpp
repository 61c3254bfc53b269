// The multi-key batch sort over one batch of 1,000,000 rows without NULLs
// (mode 0, the bucket sort allowed by SORT_FLAG 0x4, a 1024 MB sort
// buffer), against std::sort of {key, row} records made from the same
// values, the copy and the write-back timed too.  Every timed run's output
// is checked (untimed) to be the rows in key order, on both sides.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#if __has_include(<boost/sort/pdqsort/pdqsort.hpp>)
#include <boost/sort/pdqsort/pdqsort.hpp>
// Enables both the sorter and its benchmark further down; without the Boost header neither is
// compiled.
#define QZ_HAVE_PDQSORT 1
#endif

#include "qz/mem.h"
#include "qz/sort.h"
#include "qz/xdec.h"
#include "support/qzenv.h"

namespace {

// Sorts the row numbers of a generated batch, once with bdta3_sort and once by copying keys into
// records for a comparison sort. cached builds one batch per key kind and key count on first use
// and keeps it for the life of the process, so both sides read the same cells. run_qz and run_peer
// each do warm-up runs, then time their sort and pass the resulting row list to check, which
// reports an error unless it is ordered. Random data comes from one shared generator, so a batch's
// contents depend on which batches were built before it.
constexpr u32 ROWS = 1000000;

rt_memobj* malloc_mem() {
  static rt_memobj m = [] {
    rt_memobj o{};
    // malloc(0) may return null, which would look like a failed allocation, so a zero request
    // takes one byte.
    o.alloc = [](qzenv*, void*, u64 n, const char*, i32) { return std::malloc(n == 0 ? 1 : n); };
    o.free = [](qzenv*, void*, void* p) {
      std::free(p);
      return 0;
    };
    o.ctx = &o;
    return o;
  }();
  // The initializer set ctx to the address of its own local object; this points it at the static
  // object that callers receive.
  m.ctx = &m;
  return &m;
}

// A batch of the given column types filled by `fill(col, row, cell)`.
template <typename Fill>
bdta3* make_batch(std::vector<u16> types, Fill fill) {
  qzenv env = qz_test::make_env();
  bdta3* b = bdta3_create_with_col_data_ex(&env, malloc_mem(), static_cast<u16>(types.size()), types.data(), ROWS,
                                           "bench", 1);
  for (u16 c = 0; c < types.size(); ++c) {
    bdta3_coldata* d = b->cols[c].data;
    // A flag of 1 marks a present value. The per-row flags and all_present have to agree that the
    // column has no NULLs.
    std::memset(d->null_flags, 1, ROWS);
    b->cols[c].all_present = 1;
    // Widening r before the multiplication keeps the byte offset out of 32-bit arithmetic. Columns
    // are filled one after the other, so column 0 takes all its random values before column 1.
    for (u32 r = 0; r < ROWS; ++r) fill(c, r, static_cast<u8*>(d->values) + static_cast<size_t>(r) * d->cls->elem_size);
  }
  b->n_rows = ROWS;
  return b;
}

std::mt19937_64& rng() {
  static std::mt19937_64 r(17);
  return r;
}

std::vector<std::string>& words() {
  static std::vector<std::string> w = [] {
    std::vector<std::string> v(ROWS);
    for (auto& s : v) {
      // Lengths run from 1 to 20. String cells point into these buffers, so the words must stay
      // unchanged once a batch refers to them.
      s.resize(1 + rng()() % 20);
      for (char& ch : s) ch = static_cast<char>('a' + rng()() % 26);
    }
    return v;
  }();
  return w;
}

void fill_int(u8* p, bool lead) {
  // A leading key has only 1,000 distinct values, about 1,000 rows each, so the second key has
  // real ties to settle. Otherwise the whole i32 range is used, negatives included.
  const i32 v = lead ? static_cast<i32>(rng()() % 1000) : static_cast<i32>(rng()());
  std::memcpy(p, &v, 4);
}
void fill_bigint(u8* p, bool lead) {
  const i64 v = lead ? static_cast<i64>(rng()() % 1000) : static_cast<i64>(rng()());
  std::memcpy(p, &v, 8);
}
void fill_dec(u8* p, bool lead) {
  // The whole struct is copied into the cell, so zeroing it first gives a defined value to any
  // byte the conversion leaves alone.
  xdec x{};
  // The non-leading range is -10^18 to 10^18 - 1. The remainder stays below 2 * 10^18, which fits
  // i64, so the subtraction is done on signed values.
  const i64 v = lead ? static_cast<i64>(rng()() % 1000) : static_cast<i64>(rng()() % 2000000000000000000ull) -
                                                               1000000000000000000ll;
  xdec_from_int64_with_len_prec(v, 18, 4, &x);
  std::memcpy(p, &x, sizeof x);
}
void fill_str(u8* p, u32 r, bool lead) {
  // As a leading key the first 1,000 words repeat, so row 2500 takes word 500; otherwise each row
  // has its own entry. The cell holds a pointer and a length, not the text.
  std::string& s = words()[lead ? r % 1000 : r];
  bdta3_str_cell c{static_cast<u32>(s.size()), 0, reinterpret_cast<u8*>(s.data())};
  std::memcpy(p, &c, sizeof c);
}

// The numeric values index cache in cached, so a new kind needs a larger array there, as well as a
// type code and filler in batch_of and a case in key_cmp.
enum class kind { i32k, i64k, strk, deck };

bdta3* batch_of(kind k, bool two) {
  // The type code must match the cell layout its filler writes: 4 bytes, 8 bytes, a bdta3_str_cell
  // or an xdec.
  const u16 t = k == kind::i32k ? 7 : k == kind::i64k ? 8 : k == kind::strk ? 2 : 9;
  std::vector<u16> types(two ? 2 : 1, t);
  return make_batch(types, [&](u16 c, u32 r, u8* p) {
    const bool lead = two && c == 0;
    switch (k) {
      case kind::i32k: fill_int(p, lead); break;
      case kind::i64k: fill_bigint(p, lead); break;
      case kind::strk: fill_str(p, r, lead); break;
      case kind::deck: fill_dec(p, lead); break;
    }
  });
}

constexpr int WARM_RUNS = 2;

bdta3* cached(kind k, bool two) {
  static bdta3* cache[4][2] = {};
  // A reference to the slot, so the assignment below is what fills the cache.
  bdta3*& b = cache[static_cast<int>(k)][two ? 1 : 0];
  if (b == nullptr) b = batch_of(k, two);
  return b;
}

// The sorted row list is checked after every timed run, on both sides: a
// permutation of the rows, in key order (the first key, then the second).
int dec_cmp(const u8* a, u8 la, const u8* b, u8 lb) {
  // Compares the common prefix as unsigned bytes and lets the shorter value come first on a tie:
  // lengths 2 and 3 with two equal bytes give -1. The check thus expects decimals in the order of
  // their stored bytes.
  const int c = std::memcmp(a, b, std::min(la, lb));
  return c != 0 ? c : static_cast<int>(la) - static_cast<int>(lb);
}

int key_cmp(const bdta3* b, kind k, u16 c, u32 x, u32 y) {
  // Reads the values without looking at null_flags, which holds only because make_batch writes no
  // NULLs.
  const bdta3_coldata* d = b->cols[c].data;
  const u8* p = static_cast<const u8*>(d->values) + static_cast<size_t>(x) * d->cls->elem_size;
  const u8* q = static_cast<const u8*>(d->values) + static_cast<size_t>(y) * d->cls->elem_size;
  switch (k) {
    case kind::i32k: {
      i32 a, e;
      std::memcpy(&a, p, 4);
      std::memcpy(&e, q, 4);
      return a < e ? -1 : a > e ? 1 : 0;
    }
    case kind::i64k: {
      i64 a, e;
      std::memcpy(&a, p, 8);
      std::memcpy(&e, q, 8);
      return a < e ? -1 : a > e ? 1 : 0;
    }
    case kind::strk: {
      const auto* s = reinterpret_cast<const bdta3_str_cell*>(p);
      const auto* t = reinterpret_cast<const bdta3_str_cell*>(q);
      const std::string_view a(reinterpret_cast<const char*>(s->data), s->len);
      const std::string_view e(reinterpret_cast<const char*>(t->data), t->len);
      return a.compare(e);
    }
    case kind::deck: {
      const auto* a = reinterpret_cast<const xdec*>(p);
      const auto* e = reinterpret_cast<const xdec*>(q);
      return dec_cmp(a->value, a->len, e->value, e->len);
    }
  }
  return 0;
}

bool sorted(const bdta3* b, kind k, bool two, const std::vector<u32>& rows) {
  std::vector<bool> seen(ROWS);
  for (u32 i = 0; i < ROWS; ++i) {
    // The range test must come first, as it guards the index into seen. ROWS entries that are all
    // in range and all different make a permutation, so no row can be missing.
    if (rows[i] >= ROWS || seen[rows[i]]) return false;
    seen[rows[i]] = true;
    if (i == 0) continue;
    // Comparing neighbours is enough, because the order is transitive. Rows with equal keys pass
    // in either order, so stability is not required.
    int c = key_cmp(b, k, 0, rows[i - 1], rows[i]);
    if (c == 0 && two) c = key_cmp(b, k, 1, rows[i - 1], rows[i]);
    if (c > 0) return false;
  }
  return true;
}

void check(benchmark::State& st, const bdta3* b, kind k, bool two, const std::vector<u32>& rows) {
  // The check walks all rows, so its cost must stay off the clock.
  st.PauseTiming();
  if (!sorted(b, k, two, rows)) st.SkipWithError("output not in order");
  st.ResumeTiming();
}

void run_qz(benchmark::State& st, kind k, bool two) {
  bdta3* b = cached(k, two);
  qzenv env = qz_test::make_env();
  bdta3_sess_para para{&env, 0, 0, 0x4, 0, nullptr};
  // env keeps a pointer to this local, so para has to live as long as env is used for sorting.
  env.sort_para = &para;
  // Set up once, ahead of the warm-up runs, and paired with the deinit at the end, so neither is
  // timed.
  sort_init_global_sort_buf(1024);
  const u16 keys[2] = {0, 1};
  // Both keys ascend; sorted accepts no other direction.
  const i8 orders[2] = {'A', 'A'};
  const u16 flags[2] = {0x100, 0x100};
  std::vector<u32> rows(ROWS);
  auto once = [&] {
    u32 out = 0;
    return bdta3_sort(&env, malloc_mem(), b, ROWS, rows.data(), ROWS, two ? 2 : 1, keys, orders, nullptr, flags, 0,
                      nullptr, &out, 0);
  };
  // Untimed runs first, as for the peer: the first touches of fresh work
  // memory (page faults, the allocator's thresholds) are not the sort's.
  for (int i = 0; i < WARM_RUNS; ++i) {
    for (u32 r = 0; r < ROWS; ++r) rows[r] = r;
    (void)once();
  }
  for (auto _ : st) {
    st.PauseTiming();
    // The sort writes its result over rows, so without this reset the next run would start from an
    // already sorted list.
    for (u32 i = 0; i < ROWS; ++i) rows[i] = i;
    st.ResumeTiming();
    if (once() != 0) st.SkipWithError("sort failed");
    benchmark::DoNotOptimize(rows.data());
    check(st, b, k, two, rows);
  }
  sort_deinit_global_sort_buf();
}

// The peer's records: the key as the comparison needs it and the row.
struct rec_i64 {
  // INT keys are widened to i64 so both integer kinds share this record. With one key k1 is 0 in
  // every record, and the tie-break then finds them equal.
  i64 k0, k1;
  u32 row;
};
struct rec_str {
  // Views of the original text, so sorting moves pointers and lengths rather than characters.
  std::string_view k0, k1;
  u32 row;
};
struct rec_dec {
  // Points into the batch's own cells, which must stay in place during the sort.
  const u8* k0;
  u8 l0;
  const u8* k1;
  u8 l1;
  u32 row;
};

template <typename Sort>
void run_peer(benchmark::State& st, kind k, bool two, Sort sort) {
  bdta3* b = cached(k, two);
  std::vector<u32> rows(ROWS);
  auto cell = [&](u16 c, u32 r) {
    const bdta3_coldata* d = b->cols[c].data;
    return static_cast<const u8*>(d->values) + static_cast<size_t>(r) * d->cls->elem_size;
  };
  auto once = [&] {
    if (k == kind::i32k || k == kind::i64k) {
      // Allocated anew in every run, so the peer's time includes allocation and first touch.
      // Records are refilled in row order each time, which is why rows needs no reset on this
      // side.
      std::vector<rec_i64> v(ROWS);
      for (u32 r = 0; r < ROWS; ++r) {
        i64 a = 0, c = 0;
        if (k == kind::i32k) {
          i32 x;
          std::memcpy(&x, cell(0, r), 4);
          a = x;
          if (two) {
            std::memcpy(&x, cell(1, r), 4);
            c = x;
          }
        } else {
          std::memcpy(&a, cell(0, r), 8);
          if (two) std::memcpy(&c, cell(1, r), 8);
        }
        v[r] = rec_i64{a, c, r};
      }
      sort(v.begin(), v.end(), [](const rec_i64& x, const rec_i64& y) { return x.k0 != y.k0 ? x.k0 < y.k0 : x.k1 < y.k1; });
      for (u32 r = 0; r < ROWS; ++r) rows[r] = v[r].row;
    } else if (k == kind::strk) {
      std::vector<rec_str> v(ROWS);
      for (u32 r = 0; r < ROWS; ++r) {
        auto sv = [&](u16 c) {
          const auto* s = reinterpret_cast<const bdta3_str_cell*>(cell(c, r));
          return std::string_view(reinterpret_cast<const char*>(s->data), s->len);
        };
        v[r] = rec_str{sv(0), two ? sv(1) : std::string_view(), r};
      }
      sort(v.begin(), v.end(), [](const rec_str& x, const rec_str& y) { return x.k0 != y.k0 ? x.k0 < y.k0 : x.k1 < y.k1; });
      for (u32 r = 0; r < ROWS; ++r) rows[r] = v[r].row;
    } else {
      std::vector<rec_dec> v(ROWS);
      for (u32 r = 0; r < ROWS; ++r) {
        const auto* a = reinterpret_cast<const xdec*>(cell(0, r));
        // With a single key the second one aliases the first, so a tie compares equal again
        // instead of reading a column that does not exist.
        const auto* c = two ? reinterpret_cast<const xdec*>(cell(1, r)) : a;
        v[r] = rec_dec{a->value, a->len, c->value, c->len, r};
      }
      sort(v.begin(), v.end(), [](const rec_dec& x, const rec_dec& y) {
        const int c = dec_cmp(x.k0, x.l0, y.k0, y.l0);
        return c != 0 ? c < 0 : dec_cmp(x.k1, x.l1, y.k1, y.l1) < 0;
      });
      for (u32 r = 0; r < ROWS; ++r) rows[r] = v[r].row;
    }
  };
  for (int i = 0; i < WARM_RUNS; ++i) once();
  for (auto _ : st) {
    once();
    benchmark::DoNotOptimize(rows.data());
    check(st, b, k, two, rows);
  }
}

// A function object is needed because std::sort is a template and cannot be passed by name alone;
// the templated operator() accepts all three record types and their lambdas.
struct std_sorter {
  template <typename It, typename Less>
  void operator()(It a, It b, Less l) const {
    std::sort(a, b, l);
  }
};
#ifdef QZ_HAVE_PDQSORT
struct pdq_sorter {
  template <typename It, typename Less>
  void operator()(It a, It b, Less l) const {
    boost::sort::pdqsort(a, b, l);
  }
};
#endif

// Defines and registers the two sides of one topic: sort_int yields sort_int_qz, shown as
// sort_int/qz/1000000. The row count in the name is literal text and does not follow ROWS.
#define QZ_SORT_BENCH(topic, k, two)                                                                               \
  void topic##_qz(benchmark::State& st) { run_qz(st, k, two); }                                                   \
  void topic##_std(benchmark::State& st) { run_peer(st, k, two, std_sorter{}); }                                  \
  BENCHMARK(topic##_qz)->Name(#topic "/qz/1000000")->Unit(benchmark::kMillisecond);                          \
  BENCHMARK(topic##_std)->Name(#topic "/std_sort/1000000")->Unit(benchmark::kMillisecond);

QZ_SORT_BENCH(sort_int, kind::i32k, false)
QZ_SORT_BENCH(sort_bigint, kind::i64k, false)
QZ_SORT_BENCH(sort_varchar, kind::strk, false)
QZ_SORT_BENCH(sort_dec, kind::deck, false)
QZ_SORT_BENCH(sort_int_2keys, kind::i32k, true)
QZ_SORT_BENCH(sort_bigint_2keys, kind::i64k, true)
QZ_SORT_BENCH(sort_varchar_2keys, kind::strk, true)
QZ_SORT_BENCH(sort_dec_2keys, kind::deck, true)

#ifdef QZ_HAVE_PDQSORT
void sort_int_pdq(benchmark::State& st) { run_peer(st, kind::i32k, false, pdq_sorter{}); }
// Uses the same cached batch as the sort_int pair, so the three results compare directly.
BENCHMARK(sort_int_pdq)->Name("sort_int/pdqsort/1000000")->Unit(benchmark::kMillisecond);
#endif

}  // namespace
