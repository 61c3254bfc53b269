// The sort toolkit: comparator tables and lookups, LOB routing through a
// recording host, row comparisons with NULLs and high markers, binary
// searches, heap sorts against std::sort, and the sort memory budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bdta3_fixture.h"
#include "qz/err.h"
#include "qz/sort.h"

namespace {

// Calls each comparator, lookup, search and heap routine on small hand-built data and checks the
// exact answers. Ordering functions answer negative, 0 or positive, while equality functions
// answer 1 for equal, so 0 means opposite things in the two families. String cells come from
// scell, rows from IntBatch, and LOB calls end in LobHost, which notes the slots called. The
// lookup and LOB tests change process-wide settings and hooks, so they hold a SettingsGuard first,
// and install() must run before the LOB records are read. The budget test starts and shuts down
// its own global state.
bdta3_str_cell scell(const char* s, u32 blanks = 0) {
  return bdta3_str_cell{static_cast<u32>(std::strlen(s)), blanks, reinterpret_cast<u8*>(const_cast<char*>(s))};
}

// Copies both globals when it is created and writes them back when the scope ends, even if an
// ASSERT leaves the test early. It has to be declared before the test changes anything, or it
// would save the changed values. Without it, a hook pointing at LobHost or a changed blank setting
// would carry over into later tests.
struct SettingsGuard {
  dta_var saved = global_dta_var;
  dta_hook hooks = global_dta_hook;
  ~SettingsGuard() {
    global_dta_var = saved;
    global_dta_hook = hooks;
  }
};

TEST(Sort2Tables, EverySlot) {
  struct Row {
    u16 code;
    sort2_cmp_fn order;
    sort2_equ_fn equ;
    sort2_equ_fn equ2;
  };
  // The two equality columns differ for codes 0 to 2 alone, where the second table counts trailing
  // blanks. Codes 4 and 29 have null entries in all three tables, so a caller must not call
  // through them unchecked.
  const Row rows[] = {
      {0, sort2_cmp_simple_str, sort2_equ_str_cmp, sort2_equ_str_cmp_with_blank},
      {1, sort2_cmp_simple_str, sort2_equ_str_cmp, sort2_equ_str_cmp_with_blank},
      {2, sort2_cmp_simple_str, sort2_equ_str_cmp, sort2_equ_str_cmp_with_blank},
      {3, sort2_cmp_simple_int, sort2_equ_normal_cmp, sort2_equ_normal_cmp},
      {4, nullptr, nullptr, nullptr},
      {5, sort2_cmp_simple_int, sort2_equ_normal_cmp, sort2_equ_normal_cmp},
      {6, sort2_cmp_simple_int, sort2_equ_normal_cmp, sort2_equ_normal_cmp},
      {7, sort2_cmp_simple_int, sort2_equ_normal_cmp, sort2_equ_normal_cmp},
      {8, sort2_cmp_simple_int64, sort2_equ_normal_cmp, sort2_equ_normal_cmp},
      {9, sort2_cmp_simple_dec, sort2_equ_xdec_cmp, sort2_equ_xdec_cmp},
      {10, sort2_cmp_simple_float, sort2_equ_normal_cmp, sort2_equ_normal_cmp},
      {11, sort2_cmp_simple_double, sort2_equ_normal_cmp, sort2_equ_normal_cmp},
      {12, sort2_cmp_blob, sort2_equ_blob_cmp, sort2_equ_blob_cmp},
      {13, sort2_cmp_simple_int, sort2_equ_normal_cmp, sort2_equ_normal_cmp},
      {14, sort2_cmp_simple_date, sort2_equ_date_cmp, sort2_equ_date_cmp},
      {15, sort2_cmp_simple_time, sort2_equ_time_cmp, sort2_equ_time_cmp},
      {16, sort2_cmp_simple_datetime, sort2_equ_datetime_cmp, sort2_equ_datetime_cmp},
      {17, sort2_cmp_binary, sort2_equ_binary_cmp, sort2_equ_binary_cmp},
      {18, sort2_cmp_binary, sort2_equ_binary_cmp, sort2_equ_binary_cmp},
      {19, sort2_cmp_clob, sort2_equ_clob_cmp, sort2_equ_clob_cmp},
      {20, sort2_cmp_simple_ivym, sort2_equ_normal_cmp, sort2_equ_normal_cmp},
      {21, sort2_cmp_simple_ivdt, sort2_equ_normal_cmp, sort2_equ_normal_cmp},
      {22, sort2_cmp_simple_time_tz, sort2_equ_time_tz_cmp, sort2_equ_time_tz_cmp},
      {23, sort2_cmp_simple_datetime_tz, sort2_equ_datetime_tz_cmp, sort2_equ_datetime_tz_cmp},
      {24, sort2_cmp_simple_dec, sort2_equ_xdec_cmp, sort2_equ_xdec_cmp},
      {25, sort2_cmp_simple_dec, sort2_equ_xdec_cmp, sort2_equ_xdec_cmp},
      {26, sort2_cmp_simple_datetime, sort2_equ_datetime_cmp, sort2_equ_datetime_cmp},
      {27, sort2_cmp_simple_datetime_tz, sort2_equ_datetime_tz_cmp, sort2_equ_datetime_tz_cmp},
      {28, sort2_cmp_simple_rowid, sort2_equ_rowid_cmp, sort2_equ_rowid_cmp},
      {29, nullptr, nullptr, nullptr},
  };
  // A code added to the toolkit without a row here fails at this point. It is an ASSERT because
  // the loop uses each row's code as an index into the tables.
  ASSERT_EQ(std::size(rows), static_cast<size_t>(SORT2_N_CODES));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(sort2_cmp_fun_cluster[r.code], r.order);
    EXPECT_EQ(sort2_equ_cmp_fun_cluster[r.code], r.equ);
    EXPECT_EQ(sort2_equ_cmp_fun_cluster_2[r.code], r.equ2);
  }
}

// NaN sorts after ordinary numbers and ties with itself, which gives a sort a consistent order
// even though the language's own comparisons with NaN are all false.
TEST(Sort2Cmp, RealsNanLastAndSignedZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double one = 1.0, pz = 0.0, nz = -0.0;
  EXPECT_EQ(sort2_cmp_simple_double(nullptr, &one, &nan, 0), -1);
  EXPECT_EQ(sort2_cmp_simple_double(nullptr, &nan, &one, 0), 1);
  EXPECT_EQ(sort2_cmp_simple_double(nullptr, &nan, &nan, 0), 0);
  EXPECT_EQ(sort2_cmp_simple_double(nullptr, &nz, &pz, 0), 0);
  EXPECT_EQ(sort_cmp_double_simple(nullptr, &one, &nan, 0), -1);
  // The ordering comparator calls -0.0 and 0.0 equal, but this equality works on the raw bytes,
  // and the sign bit differs. The two families therefore disagree on signed zero, and code that
  // swaps one for the other changes its results.
  EXPECT_EQ(sort2_equ_normal_cmp(nullptr, &nz, &pz, 8), 0);
  EXPECT_EQ(sort2_equ_normal_cmp(nullptr, &pz, &pz, 8), 1);
  const float fn = std::numeric_limits<float>::quiet_NaN(), f1 = 1.0f, fpz = 0.0f, fnz = -0.0f;
  const float finf = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(sort2_cmp_simple_float(nullptr, &f1, &fn, 0), -1);
  EXPECT_EQ(sort2_cmp_simple_float(nullptr, &fn, &fn, 0), 0);
  EXPECT_EQ(sort2_cmp_simple_float(nullptr, &fnz, &fpz, 0), 0);
  EXPECT_EQ(sort2_cmp_simple_float(nullptr, &finf, &fnz, 0), -1);
  EXPECT_EQ(sort2_equ_normal_cmp(nullptr, &fnz, &fpz, 4), 0);
  // Only the first len bytes (as 16 bits) count.
  const u8 x[4] = {1, 2, 3, 4}, y[4] = {1, 2, 9, 9};
  EXPECT_EQ(sort2_equ_normal_cmp(nullptr, x, y, 2), 1);
  // 0x10002 cut to 16 bits is 2, so just {1, 2} is compared and the cells match. A length of 3
  // reaches the third byte, 3 against 9, and they differ.
  EXPECT_EQ(sort2_equ_normal_cmp(nullptr, x, y, 0x10002), 1);
  EXPECT_EQ(sort2_equ_normal_cmp(nullptr, x, y, 3), 0);
}

TEST(Sort2Cmp, IntegersSignedAndUnsigned) {
  const i32 m1 = -1, p1 = 1;
  EXPECT_EQ(sort2_cmp_simple_int(nullptr, &m1, &p1, 0), -1);
  EXPECT_EQ(sort_cmp_int_simple(nullptr, &p1, &m1, 0), 1);
  // The same four bytes that sort below 1 as a signed integer are 4294967295 here and sort above
  // it.
  EXPECT_EQ(sort2_cmp_simple_ulint(nullptr, &m1, &p1, 0), 1);  // 0xFFFFFFFF
  // The two ends of the range catch a comparator that subtracts: INT64_MIN - INT64_MAX does not
  // fit in 64 bits, so the sign of the difference could not be relied on.
  const i64 a = INT64_MIN, b = INT64_MAX;
  EXPECT_EQ(sort2_cmp_simple_int64(nullptr, &a, &b, 0), -1);
  EXPECT_EQ(sort2_cmp_simple_int64(nullptr, &b, &b, 0), 0);
}

// Each equality function looks at its own part of the time value, so every copy below changes a
// single field and shows which functions notice it.
TEST(Sort2Cmp, TimeEqualityByteRanges) {
  qztime a{};
  a.year = 2024;
  a.month = 5;
  a.day = 6;
  a.hour = 7;
  a.frac_lo[0] = 1;
  a.tz = 480;
  a.frac_hi = 3;
  // With 480 against -60 in tz and all else equal, the plain datetime equality still says equal,
  // while both zone-aware ones say different.
  qztime b = a;
  b.tz = -60;  // zone only
  EXPECT_EQ(sort2_equ_datetime_cmp(nullptr, &a, &b, 0), 1);
  EXPECT_EQ(sort2_equ_datetime_tz_cmp(nullptr, &a, &b, 0), 0);
  EXPECT_EQ(sort2_equ_time_tz_cmp(nullptr, &a, &b, 0), 0);
  // The time-with-zone equality does not see frac_hi, but the plain time equality does, so 3
  // against 9 is equal to one and different to the other.
  qztime c = a;
  c.frac_hi = 9;  // the fraction's high byte only
  EXPECT_EQ(sort2_equ_time_tz_cmp(nullptr, &a, &c, 0), 1);
  EXPECT_EQ(sort2_equ_time_cmp(nullptr, &a, &c, 0), 0);
  EXPECT_EQ(sort2_equ_date_cmp(nullptr, &a, &c, 0), 1);
  // A changed day matters to the date equality and not to the time equality, which ignores the
  // date part.
  qztime d = a;
  d.day = 7;
  EXPECT_EQ(sort2_equ_date_cmp(nullptr, &a, &d, 0), 0);
  EXPECT_EQ(sort2_equ_time_cmp(nullptr, &a, &d, 0), 1);
}

TEST(Sort2Lookup, TrailingBlanksThroughTheThreeLookups) {
  SettingsGuard g;
  qzenv env = qz_test::make_env();
  const bdta3_str_cell ab = scell("ab"), ab2 = scell("ab", 2);
  // sw and scm are the two settings; plain, ex and two are the answers expected from the three
  // lookups when "ab" is compared with "ab" plus two blanks. 0 means the blanks are ignored, -1
  // that the shorter text sorts first.
  struct Case {
    i32 sw, scm;
    i32 plain, ex, two;
  };
  // For VARCHAR the plain lookup counts blanks as soon as either setting is 1, the _ex lookup
  // follows blank_significant alone, and the _2 lookup counts them in all four combinations.
  // Settings 0 and 1 tell them apart best: -1, 0 and -1.
  const Case cases[] = {{0, 0, 0, 0, -1}, {1, 0, -1, -1, -1}, {0, 1, -1, 0, -1}, {1, 1, -1, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sw * 10 + c.scm);
    global_dta_var.blank_significant = c.sw;
    global_dta_var.space_compare_mode = c.scm;
    EXPECT_EQ(sort2_simple_fun_search(&env, NTYPE_VARCHAR)(&env, &ab, &ab2, 0), c.plain);
    EXPECT_EQ(sort2_simple_fun_search_ex(NTYPE_VARCHAR)(&env, &ab, &ab2, 0), c.ex);
    EXPECT_EQ(sort2_simple_fun_search_2(&env, NTYPE_VARCHAR)(&env, &ab, &ab2, 0), c.two);
    // CHAR through the plain lookup ignores trailing blanks whatever the settings, while the _2
    // lookup counts them here too.
    EXPECT_EQ(sort2_simple_fun_search(&env, NTYPE_CHAR)(&env, &ab, &ab2, 0), 0);
    EXPECT_EQ(sort2_simple_fun_search_2(&env, NTYPE_CHAR)(&env, &ab, &ab2, 0), -1);
    // The equality lookups have to agree with the ordering ones: where the order is 0 the equality
    // is 1, and where it is -1 the equality is 0.
    EXPECT_EQ(sort2_equ_fun_search(&env, NTYPE_VARCHAR)(&env, &ab, &ab2, 0), c.plain == 0 ? 1 : 0);
    EXPECT_EQ(sort2_equ_fun_search_ex(NTYPE_VARCHAR)(&env, &ab, &ab2, 0), c.ex == 0 ? 1 : 0);
    EXPECT_EQ(sort2_equ_fun_search_2(&env, NTYPE_VARCHAR)(&env, &ab, &ab2, 0), 0);
    EXPECT_EQ(sort2_equ_fun_search(&env, NTYPE_CHAR)(&env, &ab, &ab2, 0), 1);
  }
  // Both settings are still 1 from the last case, and codes 7 and 17 nevertheless get the same
  // comparators as in the table above.
  EXPECT_EQ(sort2_simple_fun_search(&env, 7), sort2_cmp_simple_int);
  EXPECT_EQ(sort2_simple_fun_search_2(&env, 17), sort2_cmp_binary);
  EXPECT_EQ(sort2_get_sort2_cmp_simple_str_with_blank(), sort2_cmp_simple_str_with_blank);
}

// ---- LOB routing through a recording host --------------------------------------------

struct LobHost {
  // The record is static because a hook slot holds a plain function pointer, with no room for an
  // object. Tests therefore share it, and calls lists the slot numbers in the order they were
  // reached.
  static inline std::vector<int> calls;
  static inline i32 rc = 0;
  // Slot 40 has its own return code so that it can fail while the slot 15 call that follows it
  // succeeds.
  static inline i32 rc40 = 0;
  static inline i32 out = 1;
  static inline u32 last_kind = 99;
  static inline u16 last_flags = 0;

  static i32 s15(qzenv*, void*, const nstr* a, const nstr*, i32 kind, i32* o) {
    calls.push_back(15);
    last_kind = static_cast<u32>(kind);
    // Checks that the cell's length survives the change from a string cell to the nstr the host is
    // given; the LOB tests all pass three-byte texts.
    EXPECT_EQ(a->len, 3u);
    *o = out;
    return rc;
  }
  static i32 s25(qzenv*, const nstr*, const nstr*, i32* o) {
    calls.push_back(25);
    *o = out;
    return rc;
  }
  static i32 s40(qzenv*, const nstr*, const nstr*, u16 f, i32* o) {
    calls.push_back(40);
    last_flags = f;
    *o = out;
    return rc40;
  }
  static i32 s44(qzenv*, u32, const nstr*, const nstr*, i32* o) {
    calls.push_back(44);
    *o = out;
    return rc;
  }
  // Clears the call list, both return codes and the answer, but leaves last_kind and last_flags as
  // the previous test left them. The caller must already hold a SettingsGuard, since the four
  // slots are overwritten.
  static void install() {
    calls.clear();
    rc = rc40 = 0;
    out = 1;
    // The functions have different signatures, so each is cast to the common slot type. Such a
    // call is valid only if the pointer is cast back to the exact signature first, so these
    // signatures must match what the toolkit expects of each slot.
    global_dta_hook.slot[15] = reinterpret_cast<dta_hook_fn>(s15);
    global_dta_hook.slot[25] = reinterpret_cast<dta_hook_fn>(s25);
    global_dta_hook.slot[40] = reinterpret_cast<dta_hook_fn>(s40);
    global_dta_hook.slot[44] = reinterpret_cast<dta_hook_fn>(s44);
  }
};

TEST(Sort2Lob, WithoutContextEverythingIsEqual) {
  SettingsGuard g;
  LobHost::install();
  qzenv env = qz_test::make_env();  // no session: no LOB-access context
  const bdta3_str_cell a = scell("abc"), b = scell("xyz");
  EXPECT_EQ(sort2_cmp_blob(&env, &a, &b, 0), 0);
  EXPECT_EQ(sort2_cmp_clob(&env, &a, &b, 0), 0);
  EXPECT_EQ(sort2_cmp_blob(nullptr, &a, &b, 0), 0);
  EXPECT_EQ(sort2_equ_clob_cmp(&env, &a, &b, 0), 1);
  // The texts differ and the host would have answered 1, so the empty list confirms that the zeros
  // above came without asking it.
  EXPECT_TRUE(LobHost::calls.empty());
}

TEST(Sort2Lob, RoutingByFlags) {
  SettingsGuard g;
  LobHost::install();
  // Its address merely gives the environment a session that is not null; the recording functions
  // do not read the context they receive.
  int ctx = 0;
  qzenv env = qz_test::make_env();
  env.session = &ctx;
  const bdta3_str_cell a = scell("abc"), b = scell("xyz");
  struct Case {
    u32 flags;
    i32 rc40;
    std::vector<int> calls;
  };
  // Bit 0x400 wins over 0x1000, and 0x1000 wins over 0x800: 0x1400 goes to slot 25 and 0x1800 to
  // slot 40. Bit 0x2000 also leads to slot 40, and flags with none of these bits go to slot 15.
  // When slot 40 fails, slot 15 is asked next, which gives the list {40, 15}.
  const Case cases[] = {
      {0x400, 0, {25}},         {0x1400, 0, {25}},     {0x1000, 0, {40}},   {0x2000, 0, {40}},
      {0x1000, -1, {40, 15}},   {0x800, 0, {44}},      {0x1800, 0, {40}},   {0, 0, {15}},
      {0x10400, 0, {25}},       {0x0100, 0, {15}},     {0x4000, 0, {15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    LobHost::calls.clear();
    LobHost::rc40 = c.rc40;
    // The 1 is LobHost::out passed through, also in the case where slot 40 fails and slot 15
    // supplies the answer.
    EXPECT_EQ(sort2_cmp_blob(&env, &a, &b, c.flags), 1);
    EXPECT_EQ(LobHost::calls, c.calls);
  }
  LobHost::calls.clear();
  // The CLOB comparator does not follow bit 0x400: it goes to slot 15 with kind 1, where the BLOB
  // comparison below passes kind 0.
  EXPECT_EQ(sort2_cmp_clob(&env, &a, &b, 0x400), 1);
  EXPECT_EQ(LobHost::calls, std::vector<int>{15});
  EXPECT_EQ(LobHost::last_kind, 1u);
  LobHost::out = 0;
  EXPECT_EQ(sort2_equ_blob_cmp(&env, &a, &b, 0), 1);
  EXPECT_EQ(LobHost::last_kind, 0u);
}

TEST(Sort2Lob, FailingHostGivesZeroAndOneEntry) {
  SettingsGuard g;
  LobHost::install();
  LobHost::rc = -7001;
  int ctx = 0;
  qzenv env = qz_test::make_env();
  env.session = &ctx;
  ASSERT_EQ(qzerr_sys_init(0, 0), 0);
  static qzerr_stk stk;
  qzerr_stk_init_ex(&env, &stk, 1);
  const bdta3_str_cell a = scell("abc"), b = scell("xyz");
  // The host stores 1 in its output before it returns -7001, so the 0 shows that the output of a
  // failed call is thrown away.
  EXPECT_EQ(sort2_cmp_blob(&env, &a, &b, 0), 0);
  ASSERT_EQ(stk.n, 1);
  EXPECT_EQ(stk.entries[0].code, -7001);
  EXPECT_STREQ(stk.entries[0].func, "sort2_cmp_blob");
  // The code is the same as in the top entry but the function name differs, so this failure gets
  // an entry of its own.
  EXPECT_EQ(sort2_cmp_clob(&env, &a, &b, 0), 0);
  ASSERT_EQ(stk.n, 2);
  EXPECT_STREQ(stk.entries[1].func, "sort2_cmp_clob");
  // An empty slot is never called: -543, pushed, values equal.
  global_dta_hook.slot[15] = nullptr;
  global_dta_hook.slot[44] = nullptr;
  EXPECT_EQ(sort2_cmp_blob(&env, &a, &b, 0), 0);
  EXPECT_EQ(sort2_cmp_blob(&env, &a, &b, 0x800), 0);
  ASSERT_EQ(stk.n, 3);  // the stack drops a repeat of its top entry
  EXPECT_EQ(stk.entries[2].code, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
}

// ---- Rows ------------------------------------------------------------------------------

struct IntBatch {
  // The batch belongs to this object: it is created from mem in the constructor and freed with the
  // same mem and env in the destructor, so pointers into it must not outlive the object.
  CountingMem mem;
  qzenv env = qz_test::make_env();
  bdta3* b = nullptr;
  // Columns of INT; cells[c][r]: value, or INT32_MIN for NULL, INT32_MAX for the high marker.
  explicit IntBatch(const std::vector<std::vector<i32>>& cells) {
    std::vector<u16> types(cells.size(), NTYPE_INT);
    // The row count comes from the first column, so there must be at least one column and all of
    // them must be equally long.
    const u32 n = static_cast<u32>(cells[0].size());
    b = bdta3_create_with_col_data_ex(&env, mem.m(), static_cast<u16>(types.size()), types.data(), n, __FILE__,
                                      __LINE__);
    for (size_t c = 0; c < cells.size(); ++c) {
      bdta3_coldata* d = b->cols[c].data;
      // Cleared because the flags written below may mark rows as NULL or as a marker, which a
      // column claimed to be fully present could not hold.
      b->cols[c].all_present = 0;
      for (u32 r = 0; r < n; ++r) {
        const i32 v = cells[c][r];
        // Flag 0 is NULL, 1 a present value and 2 the high marker. The two extreme integers are
        // used up as signals, so a batch built here cannot hold them as ordinary values.
        d->null_flags[r] = v == INT32_MIN ? 0 : (v == INT32_MAX ? 2 : 1);
        static_cast<i32*>(d->values)[r] = v;
      }
    }
    b->n_rows = n;
  }
  ~IntBatch() { bdta3_free2(&env, mem.m(), b); }
};

constexpr i32 N = INT32_MIN;
constexpr i32 H = INT32_MAX;

TEST(Sort2Row, NullsOrderAndMarkers) {
  // The lists are columns, so rows are read downwards: row 0 is (1, 9), row 2 is (NULL, 1), row 4
  // is (marker, 3) and row 6 is (5, 5).
  IntBatch t({{1, 2, N, N, H, H, 5}, {9, 9, 1, 2, 3, 4, 5}});
  const u16 cols[2] = {0, 1};
  const sort2_cmp_fn cmps[2] = {sort2_cmp_simple_int, sort2_cmp_simple_int};
  const i8 asc[2] = {'A', 'A'}, desc[2] = {'D', 'D'};
  qzenv* e = &t.env;
  EXPECT_EQ(sort2_col_cmp(e, t.b, 0, t.b, 1, cols, cmps, asc, 2), -1);
  EXPECT_EQ(sort2_col_cmp(e, t.b, 0, t.b, 1, cols, cmps, desc, 2), 1);
  EXPECT_EQ(sort2_col_cmp(e, t.b, 2, t.b, 0, cols, cmps, asc, 1), -1);  // NULL first ascending
  EXPECT_EQ(sort2_col_cmp(e, t.b, 2, t.b, 0, cols, cmps, desc, 1), 1);  // after under 'D'
  EXPECT_EQ(sort2_col_cmp(e, t.b, 2, t.b, 3, cols, cmps, asc, 1), 0);   // two NULLs
  // The two NULLs tie on the first key, so the second key decides, 1 against 2. With a key count
  // of 1, as in the check above, the tie is the final answer.
  EXPECT_EQ(sort2_col_cmp(e, t.b, 2, t.b, 3, cols, cmps, asc, 2), -1);
  EXPECT_EQ(sort2_col_cmp(e, t.b, 0, t.b, 1, cols, cmps, asc, 0), 0);
  // The marker counts as NULL in the column comparison.
  EXPECT_EQ(sort2_col_cmp(e, t.b, 4, t.b, 2, cols, cmps, asc, 1), 0);
  // sort2_row_cmp: the marker above every value, whatever the order.
  EXPECT_EQ(sort2_row_cmp(e, t.b, 4, t.b, 6, cols, cmps, asc, 2), 1);
  // Descending order does not turn the marker round: row 6 still sorts before row 4, where an
  // ordinary larger value would have come first.
  EXPECT_EQ(sort2_row_cmp(e, t.b, 6, t.b, 4, cols, cmps, desc, 2), -1);
  // The second key holds 3 and 4 and would have given -1, so the 0 shows that two markers on the
  // first key end the comparison.
  EXPECT_EQ(sort2_row_cmp(e, t.b, 4, t.b, 5, cols, cmps, asc, 2), 0);  // both on the first key
  EXPECT_EQ(sort2_row_cmp(e, t.b, 0, t.b, 1, cols, cmps, asc, 2), -1);
}

TEST(Sort2Row, MarkersOnALaterKeyJumpToTheLast) {
  IntBatch t({{1, 1}, {H, H}, {7, 7}, {3, 4}});
  const u16 cols[4] = {0, 1, 2, 3};
  const sort2_cmp_fn cmps[4] = {sort2_cmp_simple_int, sort2_cmp_simple_int, sort2_cmp_simple_int,
                                sort2_cmp_simple_int};
  const i8 ord[4] = {'A', 'A', 'A', 'D'};
  // Key 0 ties at 1 and key 1 holds two markers, so the comparison moves on to the last key, 3
  // against 4, which gives 1 under 'D'.
  EXPECT_EQ(sort2_row_cmp(&t.env, t.b, 0, t.b, 1, cols, cmps, ord, 4), 1);
  // With two keys the marker key is itself the last, so nothing is left to compare and the rows
  // are equal.
  EXPECT_EQ(sort2_row_cmp(&t.env, t.b, 0, t.b, 1, cols, cmps, ord, 2), 0);
  IntBatch u({{1, 1}, {H, H}, {7, 8}, {3, 3}});  // key 2 differs but is skipped
  // Going through the keys in turn would give -1 at 7 against 8; the last key, 3 against 3, gives
  // 0 instead.
  EXPECT_EQ(sort2_row_cmp(&u.env, u.b, 0, u.b, 1, cols, cmps, ord, 4), 0);
}

// ---- Searches and heaps ------------------------------------------------------------------

TEST(Sort2Search, BisectionBothForms) {
  // The same three keys are laid out as a plain array, as an array of pointers and inside larger
  // elements, and all must give the same answers.
  const i32 v[3] = {10, 20, 30};
  const void* ptrs[3] = {&v[0], &v[1], &v[2]};
  struct Elem {
    i64 pad;
    i32 key;
  };
  const Elem el[3] = {{0, 10}, {0, 20}, {0, 30}};
  const sort2_search_desc d{sort2_cmp_simple_int, 4, 0};
  // The step is the size of the whole element and the offset leads to the key within it, so
  // padding before or after the key does not matter.
  const sort2_search_desc de{sort2_cmp_simple_int, static_cast<i32>(sizeof(Elem)), offsetof(Elem, key)};
  struct Case {
    i32 key;
    i64 pos;
    i32 found;
  };
  // The position is that of the match or, without one, the place where the key would be inserted:
  // 25 belongs at 2, between 20 and 30, and 35 at 3, one past the end. The position alone cannot
  // tell the two apart, so found must be read too.
  for (const Case& c : {Case{20, 1, 1}, Case{25, 2, 0}, Case{5, 0, 0}, Case{35, 3, 0}, Case{10, 0, 1}}) {
    SCOPED_TRACE(c.key);
    // -1 is neither of the valid answers, so a search that forgets to set the flag is noticed.
    i32 f = -1;
    EXPECT_EQ(search_binary_generic(nullptr, v, &c.key, 3, &f, &d), c.pos);
    EXPECT_EQ(f, c.found);
    f = -1;
    EXPECT_EQ(search_binary_generic_pnt_arr(nullptr, ptrs, &c.key, 3, &f, &d), c.pos);
    EXPECT_EQ(f, c.found);
    f = -1;
    EXPECT_EQ(search_binary_generic(nullptr, el, &c.key, 3, &f, &de), c.pos);
    EXPECT_EQ(f, c.found);
  }
  i32 f = -1;
  EXPECT_EQ(search_binary_generic(nullptr, v, &v[0], 0, &f, &d), 0);
  EXPECT_EQ(f, 0);
  // A comparator answering 2 ("after") ends the loop.
  const sort2_search_desc two{[](qzenv*, const void*, const void*, u32) -> i32 { return 2; }, 4, 0};
  EXPECT_EQ(search_binary_generic(nullptr, v, &v[0], 3, &f, &two), 0);
  EXPECT_EQ(f, 0);
}

// The directions differ: the i64 heap sorts from high to low, the unsigned ones from low to high.
// Key 0xFFFFFFFF therefore ends up after 1, where a signed comparison would put it first as -1.
TEST(Sort2Heap, EdgeExamples) {
  i64 v[3] = {3, -1, 7};
  sort2_heap_lint64(3, v);
  EXPECT_EQ(std::vector<i64>(v, v + 3), (std::vector<i64>{7, 3, -1}));
  sort2_ulint_item e[2] = {{5, 0xFFFFFFFFu}, {6, 1}};
  sort2_heap_ulint(2, e);
  EXPECT_EQ(e[0].key, 1u);
  EXPECT_EQ(e[0].payload, 6);
  u16 one[1] = {4};
  sort2_heap_usint(1, one);
  // An empty array may come with a null pointer, so the count has to be tested before the array is
  // touched.
  sort2_heap_usint(0, nullptr);
  EXPECT_EQ(one[0], 4);
}

TEST(Sort2Heap, AgainstStdSortWithPayloads) {
  std::mt19937 rng(40);
  for (u32 n : {2u, 3u, 17u, 256u, 1001u}) {
    // The small range fills the array with duplicates; the full one includes keys with the top bit
    // set, which a signed comparison would misplace.
    for (u32 range : {3u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(n * 10 + (range == 3u));
      std::vector<u32> keys(n);
      for (auto& k : keys) k = range == 3u ? rng() % 3u : rng();
      std::vector<u32> want = keys;
      std::sort(want.begin(), want.end());
      // Payloads encode the key, so they must travel with it.
      std::vector<u32> k2 = keys, k3 = keys, k5 = keys;
      std::vector<i32> p2(n), p3(n), q3(n);
      std::vector<u16> p5(n);
      std::vector<sort2_ulint_item> items(n);
      for (u32 i = 0; i < n; ++i) {
        // Each payload can be computed again from its sorted key, so no record of the original
        // positions is needed. Equal keys carry equal payloads, so the checks hold although a heap
        // sort may reorder duplicates.
        p2[i] = p3[i] = static_cast<i32>(keys[i] ^ 0x5A5A5A5A);
        q3[i] = static_cast<i32>(~keys[i]);
        p5[i] = static_cast<u16>(keys[i]);
        items[i] = {static_cast<i32>(keys[i] ^ 1u), keys[i]};
      }
      sort2_heap_ulint_ex2(n, k2.data(), p2.data());
      sort2_heap_ulint_ex3(n, k3.data(), p3.data(), q3.data());
      sort2_heap_ulint_ex5(n, k5.data(), p5.data());
      sort2_heap_ulint(n, items.data());
      EXPECT_EQ(k2, want);
      EXPECT_EQ(k3, want);
      EXPECT_EQ(k5, want);
      for (u32 i = 0; i < n; ++i) {
        ASSERT_EQ(static_cast<u32>(p2[i]), want[i] ^ 0x5A5A5A5A);
        ASSERT_EQ(static_cast<u32>(q3[i]), ~want[i]);
        ASSERT_EQ(p5[i], static_cast<u16>(want[i]));
        ASSERT_EQ(items[i].key, want[i]);
        ASSERT_EQ(static_cast<u32>(items[i].payload), want[i] ^ 1u);
      }
      std::vector<i64> l(n);
      std::vector<u16> s(n);
      for (u32 i = 0; i < n; ++i) {
        // Moves the unsigned range to -2147483648 up to 2147483647, so the full range brings in
        // values of both signs.
        l[i] = static_cast<i64>(keys[i]) - 0x80000000ll;
        // Takes 16 bits from the middle of the key. Keys from the small range all become 0, which
        // also covers an array of identical values.
        s[i] = static_cast<u16>(keys[i] >> 7);
      }
      std::vector<i64> lw = l;
      std::vector<u16> sw = s;
      std::sort(lw.begin(), lw.end(), std::greater<>());
      std::sort(sw.begin(), sw.end());
      sort2_heap_lint64(n, l.data());
      sort2_heap_usint(n, s.data());
      EXPECT_EQ(l, lw);
      EXPECT_EQ(s, sw);
    }
  }
}

TEST(Sort2Heap, BuildHeapIsAMinHeap) {
  std::vector<i64> v = {9, 4, 7, 1, 8, 2, 2, -5};
  sort2_build_heap(static_cast<u32>(v.size()), v.data());
  // (i - 1) / 2 is the parent of element i, so no child may be smaller than its parent, and the
  // smallest value, -5, ends up at index 0.
  for (size_t i = 1; i < v.size(); ++i) EXPECT_LE(v[(i - 1) / 2], v[i]);
  sort2_heap_down_lint64(v.data(), 3, 3);  // start at the last index: nothing
  EXPECT_EQ(v[0], -5);
}

TEST(Sort2Buf, BudgetInMegabytes) {
  sort_init_global_sort_buf(2);
  i32 max = -1, used = -1;
  EXPECT_EQ(sort_get_global_sort_buf_used_info(&max, &used), 0);
  EXPECT_EQ(max, 2);
  EXPECT_EQ(used, 0);
  // The answer is 1 when the request fits the budget of 2 and 0 when it does not. The request
  // reserves nothing, since the free size below is still 2; it is the registration of 1572864
  // bytes that raises the use.
  EXPECT_EQ(sort_alloc_global_sort_buf(1.5), 1);
  EXPECT_EQ(sort_alloc_global_sort_buf(3.0), 0);
  EXPECT_EQ(sort_get_global_sort_buf_free_size(), 2u);
  ASSERT_EQ(mem2_extend_limit_reg(3, 1572864, 0), 1);  // 1.5 MiB in use
  EXPECT_EQ(sort_get_global_sort_buf_used_info(&max, &used), 1);
  // Use is reported in whole megabytes rounded down, so 1.5 appears as 1, although the info call's
  // return value already shows that something is in use.
  EXPECT_EQ(used, 1);
  EXPECT_EQ(sort_get_global_sort_buf_free_size(), 0u);  // 0.5 MiB >> 20
  sort_update_global_sort_buf(10);
  // Changing the limit keeps the recorded use, so the return is still 1. The pointer for the used
  // size may be null when the caller does not want it.
  EXPECT_EQ(sort_get_global_sort_buf_used_info(&max, nullptr), 1);
  EXPECT_EQ(max, 10);
  sort_deinit_global_sort_buf();
  EXPECT_EQ(sort_get_global_sort_buf_used_info(&max, &used), 0);
  EXPECT_EQ(max, 0);
}

}  // namespace
