// Key comparison and keys read from records: random keys over INT, BIGINT
// and VARCHAR (trailing blanks) with NULLs, markers and both orders against
// a comparator written from the ordering rules; the record comparison and
// the record key reader against the same rules on written records; the
// row-number positions by record form; the special forms (ranges with NULL
// matching, a skipped field, the equal prefix, the assert form).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../support/counting_mem.h"
#include "../support/nrec_host.h"
#include "../support/qzenv.h"
#include "../support/row_desc.h"
#include "qz/dop.h"
#include "qz/dta_cmp.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"
#include "qz/row.h"
#include "qz/xdec.h"

using qz_test::ColSpec;
using qz_test::RowDesc;

namespace {

using Bytes = std::vector<u8>;

// One key value as the reference sees it.
struct Val {
  u32 state = 0;  // 0 NULL, 1 value, 5 MIN, 6 MAX
  i64 num = 0;
  std::string text;
};

int sgn(i64 v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

std::string strip(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// The ordering rules: both NULL equal; left MIN below, left MAX or right
// MIN above, right MAX below; NULL lowest in both orders; 'D' reverses the
// values only; trailing blanks do not count.
int ref_field(const Val& a, const Val& b, bool asc, bool text) {
  const bool an = a.state == 0, bn = b.state == 0;
  if (an && bn) return 0;
  if (a.state == 5) return -1;
  if (a.state == 6 || b.state == 5) return 1;
  if (b.state == 6) return -1;
  if (an) return -1;
  if (bn) return 1;
  const int c = text ? sgn(strip(a.text).compare(strip(b.text))) : sgn(a.num > b.num ? 1 : a.num < b.num ? -1 : 0);
  return asc ? c : -c;
}

struct Fixture {
  qzenv env = qz_test::make_env();
  int ctx = 0;
  qzerr_stk stk{};
  TestMem mem;
  // Table: INT, BIGINT, VARCHAR(20), INT; index on (VARCHAR 'A', INT 'D', BIGINT 'A').
  RowDesc d{std::vector<ColSpec>{{7}, {8}, {2, 20}, {7}}};
  const tuple4_key_col keys[3] = {{'A', 0, 2}, {'D', 0, 0}, {'A', 0, 1}};
  static constexpr u16 key_codes[3] = {2, 7, 8};
  Fixture() {
    EXPECT_EQ(qzerr_sys_init(0, 0), 0);
    env.session = &ctx;
    qzerr_stk_init_ex(&env, &stk, 1);
    d->keys = keys;
    d->n_keys = 3;
  }
  ~Fixture() { env.cmp_state = 0; }

  // A value node of the key column's type holding v (caller frees).
  dop_data* node(u16 code, const Val& v) {
    dop_data* n = dop_null_data_create(&env, mem.m(), code);
    if (v.state == 5 || v.state == 6) {
      n->state = v.state;
    } else if (v.state == 1) {
      if (code == 2) {
        EXPECT_EQ(nstr_assign_const_ex_fl(&env, mem.m(), reinterpret_cast<nstr*>(n),
                                          reinterpret_cast<const u8*>(v.text.data()), static_cast<u32>(v.text.size()),
                                          "t", 1),
                  0);
      } else if (code == 8) {
        reinterpret_cast<dop_int64*>(n)->state = 1;
        reinterpret_cast<dop_int64*>(n)->value = v.num;
      } else {
        reinterpret_cast<dop_int*>(n)->state = 1;
        reinterpret_cast<dop_int*>(n)->value = static_cast<i32>(v.num);
      }
    }
    return n;
  }

  tuple4_key* key(const std::vector<Val>& vals, u64 row) {
    dop_data* nodes[3];
    for (int i = 0; i < 3; ++i) nodes[i] = node(key_codes[i], vals[i]);
    tuple4_key* k = tuple4_key_create2(&env, mem.m(), d.get(), row, nodes, 3);
    for (int i = 0; i < 3; ++i) dop_data_free(&env, mem.m(), nodes[i], key_codes[i]);
    return k;
  }

  // The table record of a row whose key columns hold vals (no markers).
  Bytes record(const std::vector<Val>& vals, u64 row) {
    tuple4* t = tuple4_space_create(&env, mem.m(), d.get());
    const u16 cols[3] = {2, 0, 1};
    for (int i = 0; i < 3; ++i) {
      dop_data* n = node(key_codes[i], vals[i]);
      EXPECT_EQ(dop_assign(&env, mem.m(), n, t->home[cols[i]], &d.col(cols[i]).type), 0);
      dop_data_free(&env, mem.m(), n, key_codes[i]);
    }
    reinterpret_cast<dop_int*>(t->home[3])->state = 1;
    reinterpret_cast<dop_int*>(t->home[3])->value = 99;
    const qzrd r{0, 0, static_cast<i64>(row)};
    std::memcpy(reinterpret_cast<dop_rowid*>(t->home[t->n_flds - 1])->value, &r, sizeof r);
    Bytes buf(4096);
    i32 rc = 0;
    EXPECT_NE(tuple4_convert_to_nrec(&env, mem.m(), t, d.get(), buf.data(), &rc), nullptr) << rc;
    buf.resize((u32{buf[0] & 0x7Fu} << 8) | buf[1]);
    tuple4_free(&env, mem.m(), t, d.get());
    return buf;
  }
};

struct RefKey {
  std::vector<Val> vals;
  u64 row;
};

int ref_key(const RefKey& a, const RefKey& b) {
  static const bool asc[3] = {true, false, true};
  for (int i = 0; i < 3; ++i)
    if (int c = ref_field(a.vals[i], b.vals[i], asc[i], i == 0)) return c;
  return a.row < b.row ? -1 : a.row > b.row ? 1 : 0;
}

RefKey random_key(std::mt19937& rng, bool markers) {
  static const char* texts[] = {"ab", "ab ", "ab  ", "abc", "b", "", " a", "zz"};
  RefKey k;
  for (int i = 0; i < 3; ++i) {
    Val v;
    const u32 pick = rng() % 10;
    v.state = pick < 2 ? 0 : 1;
    if (markers && pick == 9) v.state = rng() % 2 ? 5 : 6;
    if (i == 0)
      v.text = texts[rng() % 8];
    else
      v.num = static_cast<i64>(rng() % 5) - 2 + (i == 2 ? (i64{1} << 40) : 0);
    k.vals.push_back(v);
  }
  k.row = rng() % 3;
  return k;
}

struct BlankSwitch {
  i32 saved = global_dta_var.blank_significant;
  explicit BlankSwitch(i32 v) { global_dta_var.blank_significant = v; }
  ~BlankSwitch() { global_dta_var.blank_significant = saved; }
};

}  // namespace

TEST(Tuple4KeyCmp, RandomKeysFollowTheOrderingRules) {
  BlankSwitch off(0);
  Fixture fx;
  std::mt19937 rng(39);
  std::vector<RefKey> ref;
  std::vector<tuple4_key*> keys;
  for (int i = 0; i < 70; ++i) {
    ref.push_back(random_key(rng, true));
    keys.push_back(fx.key(ref.back().vals, ref.back().row));
    ASSERT_NE(keys.back(), nullptr);
  }
  for (size_t i = 0; i < keys.size(); ++i)
    for (size_t j = 0; j < keys.size(); ++j) {
      const int want = ref_key(ref[i], ref[j]);
      ASSERT_EQ(sgn(tuple4_key_cmp(&fx.env, keys[i], keys[j])), want) << i << " " << j;
      if (want == 0) {
        // Equal keys report a blank-only difference of their strings.
        const bool blank = ref[i].vals[0].state == 1 && ref[i].vals[0].text != ref[j].vals[0].text;
        EXPECT_EQ(keys[i]->blank_diff, blank ? 1 : 0);
        EXPECT_EQ(keys[j]->blank_diff, blank ? 1 : 0);
        EXPECT_EQ(tuple4_key_full_same(&fx.env, keys[i], keys[j]), blank ? 0 : 1);
        EXPECT_EQ(fx.env.cmp_state & DTA_CMP_STATE_BLANK_DIFF, 0u);
      }
      // The key columns alone: the ROWID left out.
      RefKey a = ref[i], b = ref[j];
      a.row = b.row = 0;
      ASSERT_EQ(sgn(tuple4_key_cmp_without_rowid(&fx.env, keys[i], keys[j])), ref_key(a, b)) << i << " " << j;
    }
  for (tuple4_key* k : keys) tuple4_key_free(&fx.env, fx.mem.m(), k, fx.d.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

TEST(Tuple4KeyCmp, RecordComparisonAndReaderAgreeWithTheRules) {
  BlankSwitch off(0);
  Fixture fx;
  qz_test::NrecHost host;
  std::mt19937 rng(3939);
  std::vector<RefKey> rows;
  std::vector<Bytes> recs;
  for (int i = 0; i < 25; ++i) {
    rows.push_back(random_key(rng, false));
    recs.push_back(fx.record(rows.back().vals, rows.back().row));
    // The reader gives the key of the row back.
    tuple4_key* back = tuple4_key_from_nrec(&fx.env, fx.mem.m(), recs.back().data(), fx.d.get());
    ASSERT_NE(back, nullptr);
    tuple4_key* want = fx.key(rows.back().vals, rows.back().row);
    EXPECT_EQ(tuple4_key_cmp(&fx.env, back, want), 0) << i;
    tuple4_key_free(&fx.env, fx.mem.m(), back, fx.d.get());
    tuple4_key_free(&fx.env, fx.mem.m(), want, fx.d.get());
  }
  for (int i = 0; i < 40; ++i) {
    const RefKey k = random_key(rng, true);
    tuple4_key* key = fx.key(k.vals, k.row);
    for (size_t j = 0; j < recs.size(); ++j) {
      const int want = ref_key(k, rows[j]);
      i32 result = 7;
      ASSERT_EQ(tuple4_key_cmp_with_rec(&fx.env, fx.mem.m(), recs[j].data(), fx.d.get(), key, &result), 0);
      ASSERT_EQ(sgn(result), want) << i << " " << j;
      // From the second column, the ROWID ignored: the position tells where
      // the decision fell.
      RefKey a = k, b = rows[j];
      a.vals[0] = b.vals[0] = Val{};
      a.row = b.row = 0;
      u16 pos = 9;
      ASSERT_EQ(tuple4_key_cmp_rec_with_prefix(&fx.env, fx.mem.m(), recs[j].data(), fx.d.get(), key, 1, 1, &result,
                                               &pos),
                0);
      ASSERT_EQ(sgn(result), ref_key(a, b));
      if (result == 0) {
        EXPECT_EQ(pos, 3);
      } else {
        EXPECT_TRUE(pos == 1 || pos == 2);
      }
    }
    tuple4_key_free(&fx.env, fx.mem.m(), key, fx.d.get());
  }
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

TEST(Tuple4KeyCmp, RowNumberPositionsAndShortRecords) {
  Fixture fx;
  RowDesc d(std::vector<ColSpec>{{7}});
  d->n_keys = 0;  // the ROWID alone: no field is located
  Bytes rec(40, 0);
  rec[1] = 40;
  const struct {
    u32 back;
    u8 tag;
  } at[] = {{6, 0x16}, {19, 0x19}, {12, 0x12}};
  for (const auto& a : at) rec[40 - a.back] = a.tag;
  const struct {
    u8 inner, rollptr, want;
  } rows[] = {{1, 1, 0x16}, {1, 0, 0x16}, {0, 1, 0x19}, {0, 0, 0x12}};
  for (const auto& r : rows) {
    d->inner_rec = r.inner;
    d->rollptr_trailer = r.rollptr;
    tuple4_key* k = tuple4_key_from_nrec(&fx.env, fx.mem.m(), rec.data(), d.get());
    ASSERT_NE(k, nullptr);
    qzrd got;
    std::memcpy(&got, reinterpret_cast<dop_rowid*>(k->items[0].value)->value, sizeof got);
    EXPECT_EQ(got.row, r.want);
    EXPECT_EQ(got.node, 0);
    tuple4_key_free(&fx.env, fx.mem.m(), k, d.get());
  }
  // Too short for the roll-pointer trailer's row number: refused, pushed.
  d->inner_rec = 0;
  d->rollptr_trailer = 1;
  Bytes shorty{0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  tuple4_key* k = tuple4_key_space_create_with_flinfo(&fx.env, fx.mem.m(), d.get(), "t", 1);
  fx.stk.n = 0;
  EXPECT_EQ(tuple4_key_from_nrec_with_space(&fx.env, fx.mem.m(), shorty.data(), k, d.get()), EC_DATA_TYPE_MISMATCH);
  EXPECT_GE(fx.stk.n, 1);
  i32 result = 7;
  u16 pos = 9;
  EXPECT_EQ(tuple4_key_cmp_rec_with_prefix(&fx.env, fx.mem.m(), shorty.data(), d.get(), k, 0, 0, &result, &pos),
            EC_DATA_TYPE_MISMATCH);
  // With the ROWID ignored the trailer is never read.
  EXPECT_EQ(tuple4_key_cmp_rec_with_prefix(&fx.env, fx.mem.m(), shorty.data(), d.get(), k, 0, 1, &result, &pos), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(pos, 0);
  tuple4_key_free(&fx.env, fx.mem.m(), k, d.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

TEST(Tuple4KeyCmp, FieldsThatCannotBeReadArePushedTwice) {
  Fixture fx;  // no host: the locator slots are empty
  Bytes rec(40, 0);
  rec[1] = 40;
  tuple4_key* k = fx.key({Val{1, 0, "a"}, Val{1, 1, ""}, Val{1, 2, ""}}, 1);
  fx.stk.n = 0;
  i32 result = 7;
  u16 pos = 9;
  EXPECT_EQ(tuple4_key_cmp_rec_with_prefix(&fx.env, fx.mem.m(), rec.data(), fx.d.get(), k, 0, 0, &result, &pos),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(result, 3);
  ASSERT_EQ(fx.stk.n, 2);
  EXPECT_STREQ(fx.stk.entries[0].func, "tuple4_key_fill_one_fld_from_nrec");
  EXPECT_STREQ(fx.stk.entries[1].func, "tuple4_key_cmp_rec_with_prefix");
  EXPECT_EQ(tuple4_key_from_nrec(&fx.env, fx.mem.m(), rec.data(), fx.d.get()), nullptr);
  tuple4_key_free(&fx.env, fx.mem.m(), k, fx.d.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

TEST(Tuple4KeyCmp, RangesSkippedFieldsPrefixesAndTheAssertForm) {
  BlankSwitch off(0);
  Fixture fx;
  const Val null{};
  auto I = [](i64 v) { return Val{1, v, ""}; };
  auto T = [](const char* s) { return Val{1, 0, s}; };
  tuple4_key* a = fx.key({T("ab"), I(1), I(5)}, 1);
  tuple4_key* b = fx.key({T("ab  "), I(1), I(6)}, 1);
  tuple4_key* nl = fx.key({null, I(1), I(5)}, 1);
  tuple4_key* nr = fx.key({T("ab"), null, I(5)}, 1);
  tuple4_key* lo = fx.key({Val{5, 0, ""}, I(1), I(5)}, 1);
  tuple4_key* hi = fx.key({Val{6, 0, ""}, I(1), I(5)}, 1);
  // Markers: MIN against MIN below, MAX against MAX above, NULL above MIN.
  EXPECT_EQ(tuple4_key_cmp(&fx.env, lo, lo), -1);
  EXPECT_EQ(tuple4_key_cmp(&fx.env, hi, hi), 1);
  EXPECT_EQ(tuple4_key_cmp(&fx.env, nl, lo), 1);
  // Prefixes: length 0 compares nothing; the blank-only difference is reported.
  EXPECT_EQ(tuple4_prefix_key_cmp(&fx.env, a, b, 0), 0);
  EXPECT_EQ(a->blank_diff, 0);
  EXPECT_EQ(tuple4_prefix_key_cmp(&fx.env, a, b, 2), 0);
  EXPECT_EQ(a->blank_diff, 1);
  EXPECT_EQ(b->blank_diff, 1);
  EXPECT_EQ(tuple4_prefix_key_cmp(&fx.env, a, b, 3), -1);
  // Ranges: a NULL left matches; a NULL right by the null-match byte.
  const u8 match[4] = {2, 2, 0, 0};
  EXPECT_EQ(tuple4_n_key_cmp(&fx.env, nl, a, 0, 2, nullptr), 0);
  EXPECT_EQ(tuple4_n_key_cmp(&fx.env, a, nr, 0, 2, match), 0);
  const u8 strict[4] = {0, 0, 0, 0};
  EXPECT_EQ(tuple4_n_key_cmp(&fx.env, a, nr, 0, 2, strict), 1);
  EXPECT_EQ(tuple4_n_key_cmp(&fx.env, a, b, 2, 2, nullptr), 0);
  EXPECT_EQ(tuple4_n_key_cmp(&fx.env, a, b, 1, 3, nullptr), -1);
  // One field skipped: a NULL before the difference gives -1 unpositioned.
  i16 pos = 77;
  EXPECT_EQ(tuple4_n_key_cmp_ex(&fx.env, nl, b, 3, 1, &pos), -1);
  EXPECT_EQ(pos, 77);
  EXPECT_EQ(tuple4_n_key_cmp_ex(&fx.env, b, a, 3, 0, &pos), 1);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(tuple4_n_key_cmp_ex(&fx.env, a, b, 3, 2, &pos), 0);
  // Equal prefix for statistics.
  i16 eq = 9;
  EXPECT_EQ(tuple4_key_cmp_for_stat(&fx.env, a, b, &eq), -1);
  EXPECT_EQ(eq, 1);
  EXPECT_EQ(tuple4_key_cmp_for_stat(&fx.env, nr, a, &eq), -1);
  EXPECT_EQ(eq, 0);
  tuple4_key* c = fx.key({T("b"), I(1), I(5)}, 1);
  EXPECT_EQ(tuple4_key_cmp_for_stat(&fx.env, c, a, &eq), 1);
  EXPECT_EQ(eq, -1);
  // The assert form: 1 always, every flag as it was.
  a->blank_diff = 1;
  b->blank_diff = 0;
  fx.env.cmp_state = DTA_CMP_STATE_BLANK_DIFF;
  EXPECT_EQ(tuple4_key_cmp_for_assert(&fx.env, a, c), 1);
  EXPECT_EQ(tuple4_key_cmp_for_assert(&fx.env, b, b), 1);
  EXPECT_EQ(a->blank_diff, 1);
  EXPECT_EQ(b->blank_diff, 0);
  EXPECT_EQ(fx.env.cmp_state, u64{DTA_CMP_STATE_BLANK_DIFF});
  fx.env.cmp_state = 0;
  // The temporary items: a copy of the main values compares equal.
  for (u16 i = 0; i < a->n_flds; ++i) {
    const u16 code = i == 0 ? 2 : i == 1 ? 7 : i == 2 ? 8 : 28;
    ASSERT_EQ(dop_data_duplicate(&fx.env, fx.mem.m(), a->tmp_items[i].value, b->items[i].value, code), 0);
  }
  EXPECT_EQ(tuple4_key_cmp_tmp_key_without_rowid(&fx.env, a), -1);
  EXPECT_EQ(tuple4_key_cmp_tmp_key_fast(&fx.env, a), -1);
  reinterpret_cast<dop_int64*>(a->tmp_items[2].value)->value = 5;
  EXPECT_EQ(tuple4_key_cmp_tmp_key(&fx.env, a), 0);
  EXPECT_EQ(a->blank_diff, 1);
  for (tuple4_key* k : {a, b, nl, nr, lo, hi, c}) tuple4_key_free(&fx.env, fx.mem.m(), k, fx.d.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

TEST(Tuple4KeyCmp, ExFormsTakeTheRightKeysComparatorsUnderTheBlankSwitch) {
  Fixture fx;
  const Val null{};
  tuple4_key* left = nullptr;
  {
    BlankSwitch off(0);
    left = fx.key({Val{1, 0, "ab"}, Val{1, 1, ""}, null}, 1);  // trailing blanks do not count
  }
  BlankSwitch on(1);
  tuple4_key* right = fx.key({Val{1, 0, "ab "}, Val{1, 1, ""}, null}, 1);  // fewer blanks first
  EXPECT_EQ(tuple4_key_cmp(&fx.env, left, right), 0);
  EXPECT_EQ(left->blank_diff, 1);
  EXPECT_EQ(tuple4_key_cmp_ex(&fx.env, left, right), -1);
  EXPECT_EQ(tuple4_key_cmp_without_rowid_ex(&fx.env, left, right), -1);
  {
    BlankSwitch off(0);
    EXPECT_EQ(tuple4_key_cmp_ex(&fx.env, left, right), 0);
  }
  tuple4_key_free(&fx.env, fx.mem.m(), left, fx.d.get());
  tuple4_key_free(&fx.env, fx.mem.m(), right, fx.d.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
}
