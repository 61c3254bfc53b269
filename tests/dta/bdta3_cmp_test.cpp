// Cell comparison: string cells against an oracle that restates the rules
// (byte order under the binary flag, blanks as counts, the second phase of
// unequal lengths), the comparator chooser, binary cells in each
// compatibility mode, the cipher comparison without its plug-in, and the
// equality of whole rows.
#include <gtest/gtest.h>

#include <random>

#include "bdta3_fixture.h"
#include "qz/dta_cmp.h"
#include "qz/mbs.h"
#include "qz/time.h"
#include "qz/xdec.h"

namespace {

qzenv g_env = qz_test::make_env();

struct Cell {
  std::string bytes;
  u32 blanks = 0;
  bdta3_str_cell c() const {
    return bdta3_str_cell{static_cast<u32>(bytes.size()), blanks,
                          reinterpret_cast<u8*>(const_cast<char*>(bytes.data()))};
  }
};

i32 cmp(bdta3_cmp_fn f, const Cell& a, const Cell& b, u32 flags = QZ_MBS_CMP_BINARY) {
  const bdta3_str_cell x = a.c();
  const bdta3_str_cell y = b.c();
  return f(&g_env, &x, &y, flags);
}

// Settings of the data layer for one test, restored after it.
struct Settings {
  dta_var saved = global_dta_var;
  Settings(i32 blank, i32 space, i32 compat) {
    global_dta_var.blank_significant = blank;
    global_dta_var.space_compare_mode = space;
    global_dta_var.compatible_mode = compat;
  }
  ~Settings() { global_dta_var = saved; }
};

// The rules written again: the value is the bytes followed by the counted
// blanks.  Equal stored parts: equal (or by blank count with blanks
// significant).  A shorter stored part that is a prefix: shorter first
// unless blanks count, in which case its blanks meet the longer one's
// remaining bytes (a control byte sorts below a blank, others above).
i32 oracle(const Cell& a, const Cell& b, bool with_blank, bool blanks_count) {
  const size_t n = std::min(a.bytes.size(), b.bytes.size());
  for (size_t i = 0; i < n; ++i) {
    const u8 x = static_cast<u8>(a.bytes[i]);
    const u8 y = static_cast<u8>(b.bytes[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.bytes.size() == b.bytes.size()) {
    if (!with_blank || a.blanks == b.blanks) return 0;
    return a.blanks < b.blanks ? -1 : 1;
  }
  const bool a_short = a.bytes.size() < b.bytes.size();
  const i32 short_first = a_short ? -1 : 1;
  if (!blanks_count) return short_first;
  const std::string& longer = a_short ? b.bytes : a.bytes;
  const u32 blanks = a_short ? a.blanks : b.blanks;
  for (size_t i = n; i < longer.size() && i - n < blanks; ++i) {
    const u8 ch = static_cast<u8>(longer[i]);
    if (ch == ' ') continue;
    return ch <= 31 ? -short_first : short_first;
  }
  return short_first;
}

}  // namespace

TEST(Bdta3Cmp, StringCellsAgainstTheRules) {
  std::mt19937 rng(38);
  const char alphabet[] = {'a', 'b', ' ', '\x01', '\x1f', '\x7f', '\xff', 'B'};
  auto random_cell = [&] {
    Cell c;
    const u32 len = rng() % 6;
    for (u32 i = 0; i < len; ++i) c.bytes.push_back(alphabet[rng() % sizeof alphabet]);
    if (!c.bytes.empty() && c.bytes.back() == ' ') c.bytes.back() = 'a';  // blanks are counts
    c.blanks = rng() % 4;
    return c;
  };
  for (i32 blank_switch : {0, 1}) {
    Settings s(blank_switch, 0, 0);
    for (int i = 0; i < 20000; ++i) {
      const Cell a = random_cell();
      const Cell b = random_cell();
      ASSERT_EQ(cmp(bdta3_colstr_cmp, a, b), oracle(a, b, false, blank_switch == 1))
          << a.bytes << "|" << a.blanks << " " << b.bytes << "|" << b.blanks;
      ASSERT_EQ(cmp(bdta3_colstr_cmp_with_blank, a, b), oracle(a, b, true, blank_switch == 1));
      const bdta3_str_cell x = a.c();
      const bdta3_str_cell y = b.c();
      const i32 equal = a.bytes == b.bytes ? 1 : 0;
      ASSERT_EQ(bdta3_colstr_is_equ_cs(&g_env, &x, &y), equal);
      ASSERT_EQ(bdta3_colstr_is_equ(&g_env, &x, &y, QZ_MBS_CMP_BINARY), equal);
    }
  }
}

TEST(Bdta3Cmp, TrailingBlanksAndCaseFlags) {
  const Cell ab2{"ab", 2};
  const Cell ab{"ab", 0};
  EXPECT_EQ(cmp(bdta3_colstr_cmp, ab2, ab), 0);
  EXPECT_EQ(cmp(bdta3_colstr_cmp_with_blank, ab2, ab), 1);
  EXPECT_EQ(cmp(bdta3_colstr_cmp_with_blank, ab, ab2), -1);
  const bdta3_str_cell x = ab2.c();
  const bdta3_str_cell y = ab.c();
  EXPECT_EQ(bdta3_colstr_is_equ(&g_env, &x, &y, 0), 1);
  EXPECT_EQ(bdta3_colstr_is_equ_cs(&g_env, &x, &y), 1);
  // The flags reach the multi-byte compare: case-insensitive finds AB = ab.
  const Cell upper{"AB", 0};
  EXPECT_EQ(cmp(bdta3_colstr_cmp, upper, ab, QZ_MBS_CMP_NCS), 0);
  EXPECT_EQ(cmp(bdta3_colstr_cmp, upper, ab, QZ_MBS_CMP_BINARY), -1);
  const bdta3_str_cell u = upper.c();
  EXPECT_EQ(bdta3_colstr_is_equ(&g_env, &u, &y, QZ_MBS_CMP_NCS), 1);
  EXPECT_EQ(bdta3_colstr_is_equ_cs(&g_env, &u, &y), 0);
}

TEST(Bdta3Cmp, ChooserOfTheStringComparator) {
  struct Case {
    i32 blank, space;
    u16 a, b;
    bdta3_cmp_fn want;
  } cases[] = {
      {0, 0, NTYPE_VARCHAR, NTYPE_CHAR, bdta3_colstr_cmp},
      {0, 1, NTYPE_VARCHAR, NTYPE_CHAR, bdta3_colstr_cmp_with_blank},
      {0, 1, NTYPE_CHAR, NTYPE_VARCHAR, bdta3_colstr_cmp_with_blank},
      {1, 0, NTYPE_CHAR, NTYPE_VARCHAR, bdta3_colstr_cmp_with_blank},
      {1, 0, NTYPE_CHAR, NTYPE_CHAR, bdta3_colstr_cmp},
      {0, 1, NTYPE_CHAR, NTYPE_CHAR, bdta3_colstr_cmp},
      {0, 0, NTYPE_CHAR, NTYPE_VARBINARY, bdta3_colstr_cmp},  // the first type decides
      {0, 0, NTYPE_VARBINARY, NTYPE_CHAR, bdta3_colbin_cmp},
      {0, 0, NTYPE_BINARY, NTYPE_BINARY, bdta3_colbin_cmp},
      {1, 0, NTYPE_VARBINARY, NTYPE_VARCHAR, bdta3_colstr_cmp_with_blank},
  };
  for (const Case& c : cases) {
    Settings s(c.blank, c.space, 0);
    EXPECT_EQ(bdta3_get_cmp_str_fun(&g_env, c.a, c.b), c.want) << c.blank << c.space << " " << c.a << " " << c.b;
  }
}

TEST(Bdta3Cmp, BinaryCellsInEachMode) {
  const std::string x41_00_00("\x41\0\0", 3);
  const std::string x00("\0", 1);
  const std::string x00_00("\0\0", 2);
  struct Case {
    std::string a, b;
    i32 mode3, other;
  } cases[] = {
      {x41_00_00, "\x41", 0, 1},
      {x00, x00_00, 0, -1},
      {x00, "", 1, 1},
      {"", x00, -1, -1},
      {"", "", 0, 0},
      {x00, "\x01", -1, -1},
      {"\x80", "\x7f", 1, 1},  // unsigned bytes
      {"ab", "abc", -1, -1},
  };
  for (i32 mode : {0, 2, 3}) {
    Settings s(0, 0, mode);
    for (const Case& c : cases) {
      const bdta3_str_cell a{static_cast<u32>(c.a.size()), 0, reinterpret_cast<u8*>(const_cast<char*>(c.a.data()))};
      const bdta3_str_cell b{static_cast<u32>(c.b.size()), 0, reinterpret_cast<u8*>(const_cast<char*>(c.b.data()))};
      const i32 want = mode == 3 ? c.mode3 : c.other;
      EXPECT_EQ(bdta3_colbin_cmp(&g_env, &a, &b, 0), want) << mode << " " << c.a.size() << " " << c.b.size();
      EXPECT_EQ(bdta3_col_bin_cmp(&g_env, &a, &b), want);
    }
  }
}

TEST(Bdta3Cmp, BinaryLengthsBeyondSixteenBits) {
  // 65537 bytes against 1 equal byte: the 16-bit lengths of bdta3_colbin_cmp
  // see two one-byte values; bdta3_col_bin_cmp keeps the full lengths.
  std::string big(65537, 'k');
  const bdta3_str_cell a{65537, 0, reinterpret_cast<u8*>(big.data())};
  const bdta3_str_cell b{1, 0, reinterpret_cast<u8*>(big.data())};
  EXPECT_EQ(bdta3_colbin_cmp(&g_env, &a, &b, 0), 0);
  EXPECT_EQ(bdta3_col_bin_cmp(&g_env, &a, &b), 1);
}

TEST(Bdta3Cmp, CipherComparisonWithoutItsPlugIn) {
  u8 x = 0x41;
  const bdta3_str_cell a{1, 0, &x};
  const bdta3_str_cell empty{0, 0, &x};
  EXPECT_EQ(bdta3_col_bin_cmp_fe(&g_env, &a, &a), 2);
  EXPECT_EQ(bdta3_col_bin_cmp_fe(&g_env, &empty, &a), -1);  // the empty tests come first
  EXPECT_EQ(bdta3_col_bin_cmp_fe(&g_env, &a, &empty), 1);
  EXPECT_EQ(bdta3_col_bin_cmp_fe(&g_env, &empty, &empty), 0);
}

namespace {

// Two batches of the same row: INT, VARCHAR, DEC, DATE, ROWID, DOUBLE, CLOB.
struct RowPair {
  CountingMem mem;
  bdta3* a = nullptr;
  bdta3* b = nullptr;
  std::vector<u16> types{NTYPE_INT, NTYPE_VARCHAR, NTYPE_DEC, NTYPE_DATE, NTYPE_ROWID, NTYPE_DOUBLE};
  RowPair() {
    a = make();
    b = make();
  }
  ~RowPair() {
    bdta3_free2(&g_env, mem.m(), a);
    bdta3_free2(&g_env, mem.m(), b);
  }
  bdta3* make() {
    bdta3* x = bdta3_create_with_col_data_ex(&g_env, mem.m(), static_cast<u16>(types.size()), types.data(), 4,
                                             __FILE__, __LINE__);
    for (u32 r = 0; r < 4; ++r) fill(x, r, static_cast<i32>(r));
    return x;
  }
  void fill(bdta3* x, u32 r, i32 v) {
    rt_memobj* m = mem.m();
    const dop_int i = int_node(1, v);
    bdta3_set_int(&g_env, m, &x->cols[0], r, &i);
    x->cols[1].data->null_flags[r] = 1;
    const std::string s = "row" + std::to_string(v);
    bdta3_col_assign_str(&g_env, m, &x->cols[1], r, reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size()),
                         0);
    dop_dec d{};
    d.state = 1;
    xdec_from_int64(dop_xdec(&d), v, 38);
    bdta3_set_dec(&g_env, m, &x->cols[2], r, &d);
    dop_datetime t{};
    t.state = 2;  // the empty datetime
    bdta3_set_datetime(&g_env, m, &x->cols[3], r, &t);
    x->cols[3].data->null_flags[r] = 1;
    dop_rowid id{};
    id.state = 2;
    bdta3_set_rowid(&g_env, m, &x->cols[4], r, &id);
    x->cols[4].data->null_flags[r] = 1;
    const dop_double f{1, 0, v * 0.5};
    bdta3_set_double(&g_env, m, &x->cols[5], r, &f);
  }
};

}  // namespace

TEST(Bdta3Cmp, RowsOfTwoBatches) {
  RowPair p;
  EXPECT_EQ(bdat3_row_is_equ(&g_env, p.a, 2, p.b, 2, nullptr), 1);
  EXPECT_EQ(bdat3_row_is_equ(&g_env, p.a, 2, p.b, 3, nullptr), 0);
  // Only the double differs.
  const dop_double other{1, 0, 7.25};
  bdta3_set_double(&g_env, p.mem.m(), &p.b->cols[5], 0, &other);
  EXPECT_EQ(bdat3_row_is_equ(&g_env, p.a, 0, p.b, 0, nullptr), 0);
  const dop_double same{1, 0, 0.0};
  bdta3_set_double(&g_env, p.mem.m(), &p.b->cols[5], 0, &same);
  // Selectors map each side's row.
  u16 sel[] = {3, 2, 1, 0};
  for (u16 i = 0; i < p.b->n_cols; ++i) p.b->cols[i].selector = sel;
  EXPECT_EQ(bdat3_row_is_equ(&g_env, p.a, 1, p.b, 2, nullptr), 1);
  for (u16 i = 0; i < p.b->n_cols; ++i) p.b->cols[i].selector = nullptr;
  // One column differing is enough; per-column flags reach the string compare.
  const u16 bin[] = {0, QZ_MBS_CMP_BINARY, 0, 0, 0, 0};
  const u16 ncs[] = {0, QZ_MBS_CMP_NCS, 0, 0, 0, 0};
  p.b->cols[1].data->null_flags[1] = 1;
  const std::string upper = "ROW1";
  bdta3_col_assign_str(&g_env, p.mem.m(), &p.b->cols[1], 1, reinterpret_cast<const u8*>(upper.data()), 4, 0);
  EXPECT_EQ(bdat3_row_is_equ(&g_env, p.a, 1, p.b, 1, bin), 0);
  EXPECT_EQ(bdat3_row_is_equ(&g_env, p.a, 1, p.b, 1, ncs), 1);
  // A NULL (or a marker, or flag 2) on either side, in any column: not equal,
  // also when both sides hold it; the all-present flag is not consulted.
  for (u16 col = 0; col < p.a->n_cols; ++col) {
    for (u8 flag : {0, 2, 5, 8}) {
      const u8 keep_a = p.a->cols[col].data->null_flags[0];
      const u8 keep_b = p.b->cols[col].data->null_flags[0];
      p.a->cols[col].data->null_flags[0] = flag;
      p.b->cols[col].data->null_flags[0] = flag;
      p.a->cols[col].all_present = 1;
      EXPECT_EQ(bdat3_row_is_equ(&g_env, p.a, 0, p.b, 0, nullptr), 0) << col << " " << int(flag);
      p.a->cols[col].data->null_flags[0] = keep_a;
      p.b->cols[col].data->null_flags[0] = keep_b;
      p.a->cols[col].all_present = 0;
    }
  }
  EXPECT_EQ(bdat3_row_is_equ(&g_env, p.a, 0, p.b, 0, nullptr), 1);
  // A batch without columns: equal.
  p.a->n_cols = 0;
  EXPECT_EQ(bdat3_row_is_equ(&g_env, p.a, 0, p.b, 3, nullptr), 1);
  p.a->n_cols = static_cast<u16>(p.types.size());
}

TEST(Bdta3Cmp, LobRowsWithoutTheRowLayerAreNotEqual) {
  CountingMem mem;
  const u16 types[] = {NTYPE_CLOB};
  bdta3* a = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, types, 2, __FILE__, __LINE__);
  a->cols[0].data->null_flags[0] = 1;
  bdta3_col_assign_str(&g_env, mem.m(), &a->cols[0], 0, reinterpret_cast<const u8*>("lob"), 3, 0);
  EXPECT_EQ(bdat3_row_is_equ(&g_env, a, 0, a, 0, nullptr), 0);
  bdta3_free2(&g_env, mem.m(), a);
}

namespace {

// A host's LOB comparison: the cells' bytes, equal or not; a failure when
// asked to compare "fail".
struct LobCall {
  void* stmt = nullptr;
  i32 kind = -1;
  int calls = 0;
} g_lob;

i32 fake_lob_cmp(qzenv*, void* stmt, const nstr* a, const nstr* b, i32 kind, i32* out) {
  ++g_lob.calls;
  g_lob.stmt = stmt;
  g_lob.kind = kind;
  const std::string x(reinterpret_cast<const char*>(a->data), a->len);
  const std::string y(reinterpret_cast<const char*>(b->data), b->len);
  if (x == "fail" || y == "fail") return -1;
  *out = x == y ? 0 : (x < y ? -1 : 1);
  return 0;
}

}  // namespace

TEST(Bdta3Cmp, LobRowsThroughTheHost) {
  CountingMem mem;
  const dta_hook_fn keep = global_dta_hook.slot[DTA_HOOK_LOB_CMP];
  global_dta_hook.slot[DTA_HOOK_LOB_CMP] = reinterpret_cast<dta_hook_fn>(&fake_lob_cmp);
  int host_session = 0;
  qzenv env = g_env;
  env.session = &host_session;
  for (u16 type : {NTYPE_CLOB, NTYPE_BLOB}) {
    const u16 types[] = {NTYPE_INT, type};
    bdta3* a = bdta3_create_with_col_data_ex(&env, mem.m(), 2, types, 4, __FILE__, __LINE__);
    const char* texts[] = {"lob one", "lob one", "lob two", "fail"};
    for (u32 r = 0; r < 4; ++r) {
      const dop_int v = int_node(1, 5);
      bdta3_set_int(&env, mem.m(), &a->cols[0], r, &v);
      a->cols[1].data->null_flags[r] = 1;
      bdta3_col_assign_bin(&env, mem.m(), &a->cols[1], r, reinterpret_cast<const u8*>(texts[r]),
                           static_cast<u32>(std::strlen(texts[r])));
    }
    g_lob = LobCall{};
    EXPECT_EQ(bdat3_row_is_equ(&env, a, 0, a, 1, nullptr), 1) << type;
    EXPECT_EQ(g_lob.stmt, &host_session);
    EXPECT_EQ(g_lob.kind, type == NTYPE_CLOB ? 1 : 0);
    EXPECT_EQ(bdat3_row_is_equ(&env, a, 0, a, 2, nullptr), 0) << type;
    EXPECT_EQ(bdat3_row_is_equ(&env, a, 0, a, 3, nullptr), 0) << type;  // the host failed
    EXPECT_EQ(g_lob.calls, 3);
    // Without a host session the host is not asked.
    EXPECT_EQ(bdat3_row_is_equ(&g_env, a, 0, a, 1, nullptr), 0) << type;
    EXPECT_EQ(g_lob.calls, 3);
    bdta3_free2(&env, mem.m(), a);
  }
  global_dta_hook.slot[DTA_HOOK_LOB_CMP] = keep;
}

TEST(Bdta3Cmp, ByteOrderAtEveryPositionAndLength) {
  // The byte compare goes a word at a time for short values and through
  // memcmp for long ones: a single differing byte at every position of
  // values up to 40 bytes (high bytes included) against memcmp's sign.
  for (u32 len = 1; len <= 40; ++len) {
    for (u32 pos = 0; pos < len; ++pos) {
      for (u8 hi : {u8{0x01}, u8{0x80}, u8{0xFF}}) {
        std::string a(len, 'k'), b(len, 'k');
        b[pos] = static_cast<char>(hi);
        const bdta3_str_cell x{len, 0, reinterpret_cast<u8*>(a.data())};
        const bdta3_str_cell y{len, 0, reinterpret_cast<u8*>(b.data())};
        const int want = std::memcmp(a.data(), b.data(), len) < 0 ? -1 : 1;
        ASSERT_EQ(bdta3_colstr_cmp(&g_env, &x, &y, QZ_MBS_CMP_BINARY), want) << len << " " << pos;
        ASSERT_EQ(bdta3_colstr_cmp(&g_env, &y, &x, QZ_MBS_CMP_BINARY), -want) << len << " " << pos;
        ASSERT_EQ(bdta3_colstr_cmp(&g_env, &x, &x, QZ_MBS_CMP_BINARY), 0);
      }
    }
  }
}
