// Comparators by type code: each numeric family against the native order
// of random values (NaN above every number), the state order of NULL,
// state 3 and the markers in both directions, antisymmetry and
// transitivity on random triples, the string and LOB forms, and the
// look-ups with their blank switches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "dta/dop_data.h"
#include "qz/dta_cmp.h"
#include "qz/nstr.h"
#include "support/qzenv.h"

namespace {

qzenv g_env = qz_test::make_env();

// Restores the global settings at scope exit, also when a failed ASSERT returns early. It must be
// declared before the first change, because it saves what it finds then.
struct Settings {
  dta_var saved = global_dta_var;
  ~Settings() { global_dta_var = saved; }
};

// A node of 24 bytes: the state word and an i32/float at 4 or an
// i64/double/ROWID at 8.
struct N {
  alignas(8) u8 b[24] = {};
  u32& state() { return *reinterpret_cast<u32*>(b); }
  const void* p() const { return b; }
};

// Sets the state and places v at `off`, leaving the other bytes zero. The offset must suit the
// type, 4 for a four-byte value and 8 for wider ones, and v has to end within the 24 bytes.
template <class T> N make(u32 off, T v, u32 state = 1) {
  N n;
  n.state() = state;
  std::memcpy(n.b + off, &v, sizeof v);
  return n;
}

// The reference order. NaN equals NaN and is above every number, which plain < and > cannot
// express since both are false for it. Results are exactly -1, 0 or 1, so the tests compare for
// equality and not just sign.
template <class T> int native(T x, T y) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y) ? 0 : (std::isnan(x) ? 1 : -1);
  }
  return x < y ? -1 : (x > y ? 1 : 0);
}

struct Family {
  const char* name;
  // The first three take two nodes. `ex` takes a node on the left and the bare value on the right,
  // hence the offset kept beside them.
  dta_cmp_fn asc, desc, value, ex;
  u32 off;
  int kind;  // 0 i32, 1 i64, 2 float, 3 double
};

}  // namespace

TEST(DtaCmp, NumericFamiliesAgainstNativeOrder) {
  const Family fams[] = {
      {"int", dta_cmp_int, dta_cmp_int_desc, dta_cmp_int_without_nullflag, dta_cmp_int_ex, 4, 0},
      {"int64", dta_cmp_int64, dta_cmp_int64_desc, dta_cmp_int64_without_nullflag, dta_cmp_int64_ex, 8, 1},
      {"float", dta_cmp_float, dta_cmp_float_desc, dta_cmp_float_without_nullflag, dta_cmp_float_ex, 4, 2},
      {"double", dta_cmp_double, dta_cmp_double_desc, dta_cmp_double_without_nullflag, dta_cmp_double_ex, 8, 3},
  };
  std::mt19937_64 rng(144);
  for (const Family& f : fams) {
    for (int i = 0; i < 5000; ++i) {
      N n[3];
      double key[3];
      // Values come mainly from small ranges so that ties are frequent. The integer kinds mix in
      // wide values, and the floating kinds mix in NaN.
      for (int k = 0; k < 3; ++k) {
        const u64 r = rng();
        switch (f.kind) {
          case 0: { const i32 v = static_cast<i32>(r % 7) - 3 + (r % 5 == 0 ? static_cast<i32>(r >> 32) : 0); n[k] = make(4, v); key[k] = v; break; }
          case 1: { const i64 v = r % 3 == 0 ? static_cast<i64>(r) : static_cast<i64>(r % 9) - 4; n[k] = make(8, v); key[k] = static_cast<double>(v); break; }
          // Halves from -2.5 to 2.5 are exact in float and in double, so the double key orders
          // them just as the float comparator must.
          case 2: { const float v = r % 6 == 0 ? NAN : static_cast<float>(static_cast<i32>(r % 11) - 5) / 2; n[k] = make(4, v); key[k] = v; break; }
          default: { const double v = r % 6 == 0 ? NAN : r % 7 == 0 ? -INFINITY : static_cast<double>(static_cast<i32>(r % 11) - 5) / 3; n[k] = make(8, v); key[k] = v; break; }
        }
      }
      for (int x = 0; x < 3; ++x) {
        for (int y = 0; y < 3; ++y) {
          // An i64 is compared from the node, not from its key: a double holds 53 bits, so 2^53
          // and 2^53 + 1 would give equal keys. All nine pairs are tried, including each value
          // with itself and both orders of a pair.
          const int want = f.kind == 1 ? native(*reinterpret_cast<i64*>(n[x].b + 8), *reinterpret_cast<i64*>(n[y].b + 8))
                                       : native(key[x], key[y]);
          ASSERT_EQ(f.asc(&g_env, n[x].p(), n[y].p(), 0), want) << f.name << " " << key[x] << " " << key[y];
          // Descending order negates the whole result, so NaN, highest in ascending order, comes
          // first here.
          ASSERT_EQ(f.desc(&g_env, n[x].p(), n[y].p(), 0), -want) << f.name;
          ASSERT_EQ(f.value(&g_env, n[x].p(), n[y].p(), 0), want) << f.name;
          ASSERT_EQ(f.ex(&g_env, n[x].p(), n[y].b + f.off, 0), want) << f.name;
        }
      }
      // Transitivity: a <= b and b <= c give a <= c.
      const int ab = f.asc(&g_env, n[0].p(), n[1].p(), 0), bc = f.asc(&g_env, n[1].p(), n[2].p(), 0);
      if (ab <= 0 && bc <= 0) {
        ASSERT_LE(f.asc(&g_env, n[0].p(), n[2].p(), 0), 0) << f.name;
      }
    }
  }
}

TEST(DtaCmp, StateOrderInBothDirections) {
  const dta_cmp_fn asc[] = {dta_cmp_int, dta_cmp_double, dta_cmp_str, dta_cmp_bin, dta_cmp_date, dta_cmp_rowid,
                            dta_cmp_clob, dta_cmp_jsonb};
  const dta_cmp_fn desc[] = {dta_cmp_int_desc, dta_cmp_double_desc, dta_cmp_str_desc, dta_cmp_bin_desc,
                             dta_cmp_date_desc, dta_cmp_rowid_desc};
  // Rank of each state: NULL forms first, then 3; values and markers after.
  const u32 states[] = {0, 8, 3, 1, 5, 6};
  const int rank[] = {0, 0, 1, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      // Two states of rank 2 are skipped because their result depends on the comparator's kind,
      // not on the state alone.
      if (rank[i] == 2 && rank[j] == 2) continue;  // values: by kind
      // Zeroed and large enough for the string nodes. Just the state is filled in, so the result
      // has to be decided before any value or data pointer is used.
      alignas(8) u8 a[96] = {}, b[96] = {};
      std::memcpy(a, &states[i], 4);
      std::memcpy(b, &states[j], 4);
      const int want = rank[i] < rank[j] ? -1 : (rank[i] > rank[j] ? 1 : 0);
      for (dta_cmp_fn f : asc) EXPECT_EQ(f(&g_env, a, b, 0), want) << states[i] << " " << states[j];
      // The expected result is the same as for ascending: the descending forms reverse values but
      // not states. State 0 against 1 gives -1 in both, so NULL comes first either way.
      for (dta_cmp_fn f : desc) EXPECT_EQ(f(&g_env, a, b, 0), want) << states[i] << " " << states[j];
    }
  }
  N one = make<i32>(4, 1), two = make<i32>(4, 2);
  EXPECT_EQ(dta_cmp_int_desc(&g_env, one.p(), two.p(), 0), 1);
  N nan = make<double>(8, NAN), x = make<double>(8, 1.0);
  EXPECT_EQ(dta_cmp_double(&g_env, nan.p(), x.p(), 0), 1);
  EXPECT_EQ(dta_cmp_double_desc(&g_env, nan.p(), x.p(), 0), -1);
  // The full comparison is decided by the first part, 2 against 1, and gives 1. The other looks at
  // 5 against 9 and gives -1.
  N r1 = make<qzrd>(8, qzrd{2, 0, 5}), r2 = make<qzrd>(8, qzrd{1, 0, 9});
  EXPECT_EQ(dta_cmp_rowid(&g_env, r1.p(), r2.p(), 0), 1);
  EXPECT_EQ(dta_cmp_real_rowid(&g_env, r1.p(), r2.p(), 0), -1);  // the row number alone
}

TEST(DtaCmp, StringsAndLobs) {
  nstr a{}, b{};
  // Both texts are "abc", with 2 and 5 counted blanks. The plain comparator ignores the count; the
  // blank forms put the shorter run first, or last when descending.
  nstr_assign_fast_with_blank(&a, reinterpret_cast<const u8*>("abc"), 3, 2);
  nstr_assign_fast_with_blank(&b, reinterpret_cast<const u8*>("abc"), 3, 5);
  EXPECT_EQ(dta_cmp_str(&g_env, &a, &b, 0), 0);
  EXPECT_EQ(dta_cmp_str_with_blank(&g_env, &a, &b, 0), -1);
  EXPECT_EQ(dta_cmp_str_desc_with_blank(&g_env, &a, &b, 0), 1);
  // The third byte decides, 'c' before 'd', so the string and the binary form agree. The
  // const_cast only satisfies the member's type; the literal must not be written to.
  bdta3_str_cell cell{3, 5, const_cast<u8*>(reinterpret_cast<const u8*>("abd"))};
  EXPECT_EQ(dta_cmp_str_ex(&g_env, &a, &cell, 0), -1);
  EXPECT_EQ(dta_cmp_bin_ex(&g_env, &a, &cell, 0), -1);
  EXPECT_EQ(dta_cmp_clob(&g_env, &a, &b, 0), 0);  // no host: LOBs are equal
  // The result 2 lies outside -1, 0 and 1, so a caller must not read it as "greater". The vector
  // flag gives the same result for a BLOB.
  EXPECT_EQ(dta_cmp_jsonb(&g_env, &a, &b, 0), 2);
  EXPECT_EQ(dta_cmp_blob(&g_env, &a, &b, DTA_CMP_VECTOR), 2);
  // Static because the hook is a plain function pointer, and a lambda converted to one cannot
  // capture.
  static int calls = 0;
  // The hook is global, so it is cleared at the end; EXPECT is used in between because a failing
  // ASSERT would return before that. It answers -1 only when the first operand has 2 blanks and
  // kind is 0, which shows that the arguments arrive in order.
  global_dta_hook.slot[DTA_HOOK_LOB_CMP] = reinterpret_cast<dta_hook_fn>(
      +[](qzenv*, void*, const nstr* x, const nstr*, i32 kind, i32* out) -> i32 {
        ++calls;
        *out = x->n_blank == 2 && kind == 0 ? -1 : 7;
        return 0;
      });
  qzenv with_session = qz_test::make_env();
  int session_marker = 0;
  // Only needs to be non-null here; the marker's content has no meaning. The same call through
  // g_env leaves the count at 1, so the hook is not reached there.
  with_session.session = &session_marker;
  EXPECT_EQ(dta_cmp_blob(&with_session, &a, &b, 0), -1);
  EXPECT_EQ(dta_cmp_blob(&g_env, &a, &b, 0), 0);  // no statement context
  EXPECT_EQ(calls, 1);
  global_dta_hook.slot[DTA_HOOK_LOB_CMP] = nullptr;
}

TEST(DtaCmp, LookUps) {
  Settings guard;
  global_dta_var.blank_significant = 0;
  global_dta_var.space_compare_mode = 0;
  EXPECT_EQ(dta_cmp_fun_search(&g_env, 2), dta_cmp_str);
  global_dta_var.space_compare_mode = 1;
  EXPECT_EQ(dta_cmp_fun_search(&g_env, 2), dta_cmp_str_with_blank);
  // The mode affects code 2 but not code 0, which keeps the plain comparator.
  EXPECT_EQ(dta_cmp_fun_search(&g_env, 0), dta_cmp_str);
  EXPECT_EQ(dta_cmp_fun_search_ex(2), dta_cmp_str);  // no session: the mode is not asked
  EXPECT_EQ(dta_cmp_fun_without_nullflag_search(&g_env, 2), dta_cmp_str_with_blank_without_nullflag);
  EXPECT_EQ(dta_cmp_fun_ex_search(&g_env, 2), dta_cmp_str_ex_with_blank);
  // Codes without a comparator give a null pointer, inside the range as well as past its end, so
  // the result must be tested before it is called.
  EXPECT_EQ(dta_cmp_fun_search(&g_env, 31), nullptr);
  EXPECT_EQ(dta_cmp_fun_search(&g_env, 4), nullptr);
  EXPECT_EQ(dta_cmp_fun_search(&g_env, 29), nullptr);
  EXPECT_EQ(dta_cmp_fun_ex_search2(2), dta_cmp_str_ex_with_blank);
  EXPECT_EQ(dta_cmp_fun_ex_search2(8), dta_cmp_int64_ex);
  global_dta_var.space_compare_mode = 0;
  global_dta_var.blank_significant = 1;
  // With the mode back at 0, blank_significant alone selects the blank form, and this look-up
  // needs no environment for it.
  EXPECT_EQ(dta_cmp_fun_search_ex(2), dta_cmp_str_with_blank);
  struct Row {
    u16 code;
    dta_cmp_fn plain;
  } rows[] = {{3, dta_cmp_int},        {8, dta_cmp_int64},     {24, dta_cmp_dec},         {26, dta_cmp_timestamp},
              {27, dta_cmp_datetime_tz}, {18, dta_cmp_bin},    {30, dta_cmp_str},         {28, dta_cmp_rowid},
              {12, dta_cmp_blob},       {19, dta_cmp_clob},    {22, dta_cmp_time_tz},     {20, dta_cmp_ivym}};
  // The table is indexed directly and holds the plain forms: code 30 gives dta_cmp_str although
  // blank_significant is still 1 here.
  for (const Row& r : rows) EXPECT_EQ(dta_cmp_fun_cluster[r.code], r.plain) << r.code;
  EXPECT_EQ(dta_cmp_with_blank_fun_search(1), dta_cmp_str_with_blank);
}
