// Column operations on an INT column and a VARCHAR(20) column (1-20 bytes
// with trailing blanks, 5 % NULL), n = 1000 and 10000 rows:
//   colcopy/qz/<n>     bdta3_col_copy of both columns into a cleared batch
//   colcopy/vector/<n> std::vectors of int32_t, flags and std::string
//                      copied into fresh vectors
//   scatter/qz/<n>     bdta3_col_scatter_copy of both columns by a random
//                      permutation
//   scatter/vector/<n> the loop dst[i] = src[idx[i]] into preallocated vectors
//   colcmp/qz/<n>      bdta3_colstr_cmp (byte flag) of row i of one string
//                      column against row i of another (rows where both
//                      hold a value)
//   colcmp/vector/<n>  std::string_view::compare of the same values with
//                      their blanks written out
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dta/bdta3.h"
#include "knl/rt_memobj.h"
#include "qz/mbs.h"
#include "qz/mem.h"
#include "support/qzenv.h"

namespace {

// Generated values for both sides of each comparison. A flag of 0 means NULL, but the integer or
// string behind it is filled all the same.
struct Source {
  std::vector<i32> ints;
  std::vector<u8> int_flags, str_flags;
  std::vector<std::string> strs;  // with their trailing blanks
};

// The same n and seed give the same rows, so the two sides of a comparison must pass equal seeds:
// 1 for colcopy, 2 for scatter, 3 and 4 for the two columns of colcmp.
Source make_source(u32 n, u64 seed) {
  std::mt19937_64 rng(seed);
  Source s;
  for (u32 k = 0; k < n; ++k) {
    s.ints.push_back(static_cast<i32>(rng()));
    s.int_flags.push_back(rng() % 20 == 0 ? 0 : 1);
    s.str_flags.push_back(rng() % 20 == 0 ? 0 : 1);
    // Blanks make up at most half of the length, so each string has a letter: length 1 gives none,
    // length 20 at most 10.
    const u32 len = 1 + static_cast<u32>(rng() % 20), blanks = static_cast<u32>(rng() % (len + 1)) / 2;
    std::string t;
    // Only four letters are used, so about a quarter of the compared pairs share their first byte
    // and a comparison often has to look further.
    for (u32 c = 0; c < len; ++c) t += c < len - blanks ? static_cast<char>('a' + rng() % 4) : ' ';
    s.strs.push_back(t);
  }
  return s;
}

struct Pool {
  qzenv env = qz_test::make_env();
  // Takes the address of env, which therefore has to be declared first.
  rt_memobj* mem = rt_memobj_vpool_create_ex(&env, "bench_batch_ops", nullptr, 1 << 22, __FILE__, __LINE__, 0);
  ~Pool() { rt_memobj_destroy(&env, mem); }
};

// Fills a batch of n rows, with column 0 for the integers and column 1 for the strings. Callers
// rely on these positions and on the types array they repeat for their target batches.
bdta3* make_batch(Pool& p, const Source& s) {
  const u16 types[] = {NTYPE_INT, NTYPE_VARCHAR};
  const u32 n = static_cast<u32>(s.ints.size());
  bdta3* b = bdta3_create_with_col_data_ex(&p.env, p.mem, 2, types, n, __FILE__, __LINE__);
  for (u32 r = 0; r < n; ++r) {
    const dop_int v{s.int_flags[r], s.ints[r]};
    bdta3_set_int(&p.env, p.mem, &b->cols[0], r, &v);
    // A null pointer stands for NULL here, while the integer column gets its flag inside dop_int.
    bdta3_set_str_from_str(&p.env, p.mem, &b->cols[1], r, s.str_flags[r] != 0 ? s.strs[r].c_str() : nullptr);
  }
  // The row count is set by hand once all rows are filled.
  b->n_rows = n;
  return b;
}

void colcopy_qz(benchmark::State& st) {
  const u32 n = static_cast<u32>(st.range(0));
  Pool p;
  const Source s = make_source(n, 1);
  bdta3* src = make_batch(p, s);
  const u16 types[] = {NTYPE_INT, NTYPE_VARCHAR};
  bdta3* dst = bdta3_create_with_col_data_ex(&p.env, p.mem, 2, types, n, __FILE__, __LINE__);
  for (auto _ : st) {
    // Clearing is inside the timed loop, because each iteration has to start from an empty target;
    // the batch itself is created once outside.
    bdta3_clear(&p.env, p.mem, dst);
    bdta3_col_copy(&p.env, p.mem, &dst->cols[0], &src->cols[0], n);
    bdta3_col_copy(&p.env, p.mem, &dst->cols[1], &src->cols[1], n);
    // Set after both columns are copied, as make_batch does after filling.
    dst->n_rows = n;
    benchmark::DoNotOptimize(dst->cols[1].data->values);
  }
}

void colcopy_vector(benchmark::State& st) {
  const u32 n = static_cast<u32>(st.range(0));
  const Source s = make_source(n, 1);
  for (auto _ : st) {
    // Fresh vectors are built and destroyed in each iteration, so their allocations and those of
    // longer strings are part of the time.
    std::vector<i32> ints(s.ints);
    std::vector<u8> f1(s.int_flags), f2(s.str_flags);
    std::vector<std::string> strs(s.strs);
    benchmark::DoNotOptimize(strs.data());
    benchmark::DoNotOptimize(ints.data());
  }
}

std::vector<u32> permutation(u32 n) {
  std::vector<u32> idx(n);
  for (u32 k = 0; k < n; ++k) idx[k] = k;
  // The fixed seed gives both scatter runs the same order for the same n. Each index from 0 to n -
  // 1 occurs exactly once, so every source row is read once.
  std::shuffle(idx.begin(), idx.end(), std::mt19937(9));
  return idx;
}

void scatter_qz(benchmark::State& st) {
  const u32 n = static_cast<u32>(st.range(0));
  Pool p;
  const Source s = make_source(n, 2);
  bdta3* src = make_batch(p, s);
  const u16 types[] = {NTYPE_INT, NTYPE_VARCHAR};
  bdta3* dst = bdta3_create_with_col_data_ex(&p.env, p.mem, 2, types, n, __FILE__, __LINE__);
  const std::vector<u32> idx = permutation(n);
  for (auto _ : st) {
    bdta3_clear(&p.env, p.mem, dst);
    // The type passed last has to be that of the column being copied.
    bdta3_col_scatter_copy(&p.env, p.mem, &dst->cols[0], &src->cols[0], idx.data(), n, NTYPE_INT);
    bdta3_col_scatter_copy(&p.env, p.mem, &dst->cols[1], &src->cols[1], idx.data(), n, NTYPE_VARCHAR);
    benchmark::DoNotOptimize(dst->cols[1].data->values);
  }
}

void scatter_vector(benchmark::State& st) {
  const u32 n = static_cast<u32>(st.range(0));
  const Source s = make_source(n, 2);
  const std::vector<u32> idx = permutation(n);
  // Allocated once outside the loop. From the second pass on, the strings are assigned over
  // existing ones and can reuse their storage.
  std::vector<i32> ints(n);
  std::vector<u8> f1(n), f2(n);
  std::vector<std::string> strs(n);
  for (auto _ : st) {
    for (u32 i = 0; i < n; ++i) {
      const u32 r = idx[i];
      ints[i] = s.ints[r];
      f1[i] = s.int_flags[r];
      f2[i] = s.str_flags[r];
      strs[i] = s.strs[r];
    }
    benchmark::DoNotOptimize(strs.data());
  }
}

void colcmp_qz(benchmark::State& st) {
  const u32 n = static_cast<u32>(st.range(0));
  Pool p;
  // Different seeds make the two columns independent, so row i of one is compared with an
  // unrelated value.
  bdta3* a = make_batch(p, make_source(n, 3));
  bdta3* b = make_batch(p, make_source(n, 4));
  const bdta3_str_cell* x = bdta3_str_cells(a->cols[1].data);
  const bdta3_str_cell* y = bdta3_str_cells(b->cols[1].data);
  const u8* fx = a->cols[1].data->null_flags;
  const u8* fy = b->cols[1].data->null_flags;
  for (auto _ : st) {
    // Summing the results keeps the comparisons from being optimised away.
    i32 sum = 0;
    for (u32 i = 0; i < n; ++i)
      if ((fx[i] & fy[i]) != 0) sum += bdta3_colstr_cmp(&p.env, &x[i], &y[i], QZ_MBS_CMP_BINARY);
    benchmark::DoNotOptimize(sum);
  }
}

void colcmp_vector(benchmark::State& st) {
  const u32 n = static_cast<u32>(st.range(0));
  const Source a = make_source(n, 3), b = make_source(n, 4);
  // The views point into the strings of a and b, which must stay alive and unchanged while the
  // loop runs.
  std::vector<std::string_view> x(a.strs.begin(), a.strs.end()), y(b.strs.begin(), b.strs.end());
  for (auto _ : st) {
    i32 sum = 0;
    for (u32 i = 0; i < n; ++i) {
      if ((a.str_flags[i] & b.str_flags[i]) == 0) continue;  // NULL rows are not compared
      const int c = x[i].compare(y[i]);
      // compare promises only the sign of its result, so it is reduced to -1, 0 or 1 before
      // summing.
      sum += c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

// The argument reaches the function as st.range(0) and is appended to the name, giving
// colcopy/qz/1000 and colcopy/qz/10000.
BENCHMARK(colcopy_qz)->Name("colcopy/qz")->Arg(1000)->Arg(10000);
BENCHMARK(colcopy_vector)->Name("colcopy/vector")->Arg(1000)->Arg(10000);
BENCHMARK(scatter_qz)->Name("scatter/qz")->Arg(1000)->Arg(10000);
BENCHMARK(scatter_vector)->Name("scatter/vector")->Arg(1000)->Arg(10000);
BENCHMARK(colcmp_qz)->Name("colcmp/qz")->Arg(1000)->Arg(10000);
BENCHMARK(colcmp_vector)->Name("colcmp/vector")->Arg(1000)->Arg(10000);
