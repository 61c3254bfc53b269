// Result types of operators: the operand families as tables of
// (a, op, b) -> result, the decimal precision rules against a direct
// restatement of the digit arithmetic, and the vector rule with a fake
// element-size hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/ntype.h"

namespace {

// Member order matters: index and old are initialised before the constructor body runs, so old
// holds the value in force before ini_set_value replaces it. The destructor also runs when a
// failed ASSERT returns early from a test, so the changed parameter does not leak into the next
// one.
struct ini_guard {
  u32 index;
  i32 old;
  ini_guard(u32 i, i32 v) : index(i), old(ini_get_value2(nullptr, i)) { ini_set_value(i, v); }
  ~ini_guard() { ini_set_value(index, old); }
};

// The data layer's compatibility mode for one scope.
struct mode_guard {
  // This writes the field in global_dta_var directly and does not go through ini_set_value, so it
  // is a different switch from setting INI_COMPATIBLE_MODE with an ini_guard.
  i32 old;
  explicit mode_guard(i32 m) : old(global_dta_var.compatible_mode) { global_dta_var.compatible_mode = m; }
  ~mode_guard() { global_dta_var.compatible_mode = old; }
};

// A descriptor cut down to the three fields the operand table compares. Character lengths have no
// place here, so tests that need clen fill in an ntype by hand.
struct T {
  u16 code, len, scale;
};

// The empty braces zero the fields that T does not carry, such as clen, so an operand holds no
// stray values that could steer the rule chosen.
ntype mk(T t) {
  ntype d{};
  d.code = t.code;
  d.len = t.len;
  d.scale = t.scale;
  return d;
}

// Code, length and scale as the type layer stores them. For the intervals the high byte of scale
// is the qualifier and the two low nibbles are precisions: 0x0623 is qualifier 6 with 2 and 3.
// IDAY and IHOUR share code 21 and differ in qualifier, 3 against 7, which decides whether a date
// or a time accepts them. OPEN is a decimal with length 0, meaning no fixed precision.
const T NUL{29, 4, 0}, INT{7, 4, 0}, SINT{6, 2, 0}, BIG{8, 8, 0}, BIT{3, 1, 0}, BOOL{13, 1, 0}, ROWID{28, 12, 0},
    DBL{11, 8, 0}, REAL{10, 4, 0}, DATE{14, 3, 0}, TS{16, 8, 6}, TIME{15, 5, 0},
    TZ{23, 10, 6}, TTZ{22, 7, 0}, VC3{2, 3, 0}, VC10{2, 10, 0}, CH5{0, 5, 0}, TEXT{19, 0, 0}, BLOB{12, 0, 0},
    VB10{18, 10, 0}, VB20{18, 20, 0}, IYM{20, 12, 0x0120}, IDS{21, 24, 0x0623}, IDAY{21, 24, 0x0320},
    IHOUR{21, 24, 0x0720}, OPEN{9, 0, 0}, U54{54, 0, 0};
// Precision goes into len and scale into scale, so for code 9 the length counts digits and not
// bytes.
constexpr T DEC(u16 p, u16 s) { return T{9, p, s}; }

struct match_case {
  T a;
  i32 op;
  T b;
  // A nonzero value is the error the pair must give. The result fields of such a row are left as
  // {} because the loop does not compare them.
  i32 rc;
  T res;
  // Passed on as the last argument of ntype_match. INT + DEC(10, 2) stands in the table twice to
  // show its effect: 0 gives the open decimal, 1 gives DEC(13, 2).
  i32 exact;
};

// Operand order is part of the rule, so mirrored pairs are separate rows: INT + REAL widens to DBL
// while REAL + INT stays REAL, and DATE accepts an INT on its right for + but INT - DATE is
// refused. When a rule changes, check both orders.
TEST(NtypeMatch, OperandPairs) {
  // With exact set, INT counts as ten digits in a sum: INT + DEC(10, 2) needs max(10, 8) + 1 = 11
  // integer digits and two decimals, hence DEC(13, 2). DEC(10, 2) / DEC(5, 1) gets scale 2 + 5 + 1
  // = 8 and precision 8 + 1 + 8 = 17. DEC(30, 10) * DEC(20, 10) has 20 + 10 = 30 integer digits,
  // which leaves a scale of 38 - 30 = 8.
  const match_case cases[] = {
      // NULL with another operand.
      {NUL, '+', INT, 0, INT, 0},
      {NUL, '+', BOOL, 0, INT, 0},
      {NUL, '+', ROWID, EC_DATA_TYPE_MISMATCH, {}, 0},
      {NUL, '+', NUL, EC_DATA_TYPE_MISMATCH, {}, 0},
      {NUL, 1000, NUL, 0, {2, 0, 0}, 0},
      {NUL, 1000, INT, 0, {2, 11, 0}, 0},
      {TEXT, 1000, NUL, 0, {2, 0x7FFF, 0}, 0},
      {NUL, '+', VC10, 0, OPEN, 0},
      {DATE, '-', NUL, 0, DATE, 0},
      {NUL, '*', DATE, EC_DATA_TYPE_MISMATCH, {}, 0},
      // Bits, rowids, unknown types.
      {BIT, '&', BIT, 0, {3, 1, 0}, 0},
      {BIT, '+', BIT, EC_DATA_TYPE_MISMATCH, {}, 0},
      {INT, '|', BIT, 0, {3, 1, 0}, 0},
      {ROWID, '+', INT, EC_DATA_TYPE_MISMATCH, {}, 0},
      {U54, '+', DATE, 0, {54, 0, 0}, 0},
      // Numbers.
      {INT, '+', DEC(10, 2), 0, DEC(13, 2), 1},
      {INT, '+', DEC(10, 2), 0, OPEN, 0},
      {DEC(10, 2), '+', DEC(5, 4), 0, DEC(13, 4), 1},
      {DEC(38, 0), '+', DEC(38, 10), 0, DEC(38, 0), 1},
      {DEC(10, 2), '*', DEC(10, 2), 0, DEC(20, 4), 1},
      {DEC(30, 2), '*', DEC(20, 2), 0, DEC(38, 4), 1},
      {DEC(30, 10), '*', DEC(20, 10), 0, DEC(38, 8), 1},
      {DEC(10, 2), '/', DEC(5, 1), 0, DEC(17, 8), 1},
      {DEC(10, 2), '%', DEC(5, 4), 0, DEC(13, 4), 1},
      {DEC(10, 2), '+', OPEN, 0, OPEN, 1},
      {DEC(10, 2), '&', DEC(10, 0), EC_DATA_TYPE_MISMATCH, {}, 1},
      {DEC(10, 0), '&', DEC(10, 0), 0, BIG, 1},
      {INT, '/', DEC(10, 2), 0, DEC(23, 11), 1},
      {DEC(10, 2), '/', INT, 0, DEC(14, 6), 1},
      {BIG, '+', DEC(10, 2), 0, DEC(22, 2), 1},
      {INT, '*', DEC(10, 2), 0, DEC(20, 2), 1},
      {INT, '%', DEC(10, 2), 0, DEC(10, 2), 1},
      {INT, '~', DEC(10, 0), EC_DATA_TYPE_MISMATCH, {}, 1},
      {INT, '&', DEC(10, 0), 0, BIG, 1},
      {INT, 1011, DBL, EC_DATA_TYPE_MISMATCH, {}, 0},
      {INT, 1011, DEC(5, 2), 0, BIG, 0},
      {INT, '+', SINT, 0, INT, 0},
      {SINT, '*', BIG, 0, BIG, 0},
      {INT, '%', REAL, 0, REAL, 0},
      {INT, '+', REAL, 0, DBL, 0},
      {INT, '&', REAL, EC_DATA_TYPE_MISMATCH, {}, 0},
      {REAL, '+', DBL, 0, DBL, 0},
      {REAL, '+', INT, 0, REAL, 0},
      {DBL, '-', DEC(5, 1), 0, DBL, 0},
      {DEC(5, 1), '-', DBL, 0, DBL, 0},
      {{9, 53, 129}, '-', DBL, 0, OPEN, 0},
      // Dates.
      {DATE, '-', DATE, 0, INT, 0},
      {DATE, '+', DATE, EC_DATA_TYPE_MISMATCH, {}, 0},
      {INT, '+', DATE, 0, DATE, 0},
      {INT, '-', DATE, EC_DATA_TYPE_MISMATCH, {}, 0},
      {IYM, '+', DATE, 0, DATE, 0},
      {DATE, '+', IDAY, 0, DATE, 0},
      {DATE, '+', IHOUR, EC_DATA_TYPE_MISMATCH, {}, 0},
      {DATE, '-', TS, 0, DBL, 0},
      {DATE, '-', TZ, 0, {21, 24, 0x696}, 0},
      {DATE, '*', INT, EC_DATA_TYPE_MISMATCH, {}, 0},
      {TIME, '-', TIME, 0, {21, 24, 0x696}, 0},
      {TIME, '+', IHOUR, 0, TIME, 0},
      {TIME, '+', IDAY, EC_DATA_TYPE_MISMATCH, {}, 0},
      {TTZ, '-', IDAY, 0, TTZ, 0},
      {TTZ, '+', IDAY, EC_DATA_TYPE_MISMATCH, {}, 0},
      {TS, '-', DATE, 0, DBL, 0},
      {TS, '+', VC10, 0, TS, 0},
      {TS, '-', TZ, 0, {21, 24, 0x696}, 0},
      {TZ, '-', TS, 0, {21, 24, 0x696}, 0},
      {TZ, '+', INT, 0, TZ, 0},
      {TS, '+', TS, EC_DATA_TYPE_MISMATCH, {}, 0},
      // Intervals.
      {IDS, '*', INT, 0, {21, 24, 0x696}, 0},
      {INT, '*', IYM, 0, {20, 12, 0x196}, 0},
      {INT, '/', IYM, EC_DATA_TYPE_MISMATCH, {}, 0},
      {IYM, '+', IDS, EC_DATA_TYPE_MISMATCH, {}, 0},
      {IDAY, '+', IHOUR, 0, {21, 24, 0x496}, 0},
      {IDS, '%', INT, EC_DATA_TYPE_MISMATCH, {}, 0},
      // Strings, binaries, booleans.
      {VC3, '+', VC3, 0, OPEN, 0},
      {VC3, '-', CH5, 0, OPEN, 0},
      {VC3, '&', VC3, EC_DATA_TYPE_MISMATCH, {}, 0},
      {TEXT, '+', VC3, 0, {19, 32630, 0}, 0},
      {VC3, '+', TEXT, 0, {19, 32630, 0}, 0},
      {VB10, '+', VB20, 0, {18, 30, 0}, 0},
      {VB10, '-', VB20, EC_DATA_TYPE_MISMATCH, {}, 0},
      {BOOL, '+', BOOL, 0, INT, 0},
      {INT, '+', TEXT, EC_DATA_TYPE_MISMATCH, {}, 0},
      {INT, '%', VC3, 0, BIG, 0},
      {INT, '+', VC3, 0, INT, 0},
      {SINT, '+', {2, 12, 0}, 0, BIG, 0},
      {VC3, '*', SINT, 0, SINT, 0},
      {DEC(10, 2), '+', VC3, 0, OPEN, 0},
      {DEC(10, 2), '+', VB10, 0, DEC(22, 2), 0},
      {DEC(10, 2), '*', {17, 2, 0}, 0, DEC(15, 2), 0},
      {{17, 2, 0}, '*', DEC(10, 2), 0, DEC(10, 2), 0},
      {INT, '&', VC3, 0, INT, 0},
      {{12, 0, 0x4000}, '+', VC3, 0, DBL, 0},
      {{12, 0, 0x2000}, '+', VC3, EC_DATA_TYPE_MISMATCH, {}, 0},
      // Concatenation.
      {VC3, 1000, VC10, 0, {2, 13, 0}, 0},
      {CH5, 1000, INT, 0, {2, 16, 0}, 0},
      {{0, 0, 0}, 1000, VC10, 0, {2, 0x7FFF, 0}, 0},
      {VC3, 1000, BLOB, 0, {2, 0x7FFF, 0}, 0},
      {TEXT, 1000, INT, 0, {19, 32630, 0}, 0},
      {VB10, 1000, VB20, 0, {2, 64, 0}, 0},
      {{119, 0, 0}, 1000, VC3, EC_DATA_TYPE_MISMATCH, {}, 0},
  };
  for (const auto& c : cases) {
    ntype a = mk(c.a), b = mk(c.b), r, second;
    // The fill makes a field that ntype_match forgets to set stand out: an unwritten length would
    // read 0x5A5A, which no row expects, whereas a zeroed result could pass for a correct 0.
    std::memset(&r, 0x5A, sizeof r);
    i32 rc = ntype_match(nullptr, &a, &b, c.op, &r, &second, nullptr, 0, c.exact);
    // The operator is an i32, so it prints as a number: DEC(10, 2) + INT appears as "9(10,2) op 43
    // 7(4,0)".
    std::string what = std::to_string(c.a.code) + "(" + std::to_string(c.a.len) + "," + std::to_string(c.a.scale) +
                       ") op " + std::to_string(c.op) + " " + std::to_string(c.b.code) + "(" +
                       std::to_string(c.b.len) + "," + std::to_string(c.b.scale) + ")";
    // A wrong return code ends the whole table, since the result fields would then mean nothing.
    // Wrong fields use EXPECT, so later rows still run.
    ASSERT_EQ(rc, c.rc) << what;
    if (rc) continue;
    EXPECT_EQ(r.code, c.res.code) << what;
    EXPECT_EQ(r.len, c.res.len) << what;
    EXPECT_EQ(r.scale, c.res.scale) << what;
  }
}

// The second output descriptor concerns the operand that is added to the date. A plain number
// needs no entry, while an interval is handed back with its code and its qualifier and precisions,
// even when it stands on the left.
TEST(NtypeMatch, SecondOperandType) {
  ntype r, second;
  ntype date = mk(DATE), iym = mk(IYM), i = mk(INT);
  ASSERT_EQ(ntype_match(nullptr, &i, &date, '+', &r, &second, nullptr, 0, 0), 0);
  EXPECT_EQ(r.code, NTYPE_DATE);
  EXPECT_EQ(second.code, 0);  // cleared, nothing to convert
  ASSERT_EQ(ntype_match(nullptr, &iym, &date, '+', &r, &second, nullptr, 0, 0), 0);
  EXPECT_EQ(r.code, NTYPE_DATE);
  EXPECT_EQ(second.code, NTYPE_INTERVAL_YM);
  EXPECT_EQ(second.scale, IYM.scale);
  // The second output is optional: a caller that does not need it passes null.
  ASSERT_EQ(ntype_match(nullptr, &date, &iym, '-', &r, nullptr, nullptr, 0, 0), 0);
}

// Each block changes one setting and lets its guard restore it at the closing brace, so the calls
// between the blocks see the settings the test started with. The operand table holds the results
// for those settings.
TEST(NtypeMatch, ModesChangeStringAndDateRules) {
  ntype r;
  ntype v3 = mk(VC3), c5 = mk(CH5), ts = mk(TS), date = mk(DATE);
  // In these modes + on two strings joins them, so the lengths add up: 3 + 3 = 6. The operand
  // table expects an open decimal for the same pair.
  for (i32 mode : {1, 3}) {
    mode_guard g(mode);
    ASSERT_EQ(ntype_match(nullptr, &v3, &v3, '+', &r, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(r.code, NTYPE_VARCHAR);
    EXPECT_EQ(r.len, 6);
  }
  // The string-plus flag concatenates in mode 0 too.
  ASSERT_EQ(ntype_match(nullptr, &v3, &c5, '+', &r, nullptr, nullptr, 1, 0), 0);
  EXPECT_EQ(r.code, NTYPE_VARCHAR);
  EXPECT_EQ(r.len, 8);
  {
    // In mode 4 a bit operator on two strings is accepted and works on BIGINT. The operand table
    // has the same pair refused for & outside this mode.
    mode_guard g(4);
    ASSERT_EQ(ntype_match(nullptr, &v3, &v3, '|', &r, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(r.code, NTYPE_BIGINT);
  }
  {
    // The date difference, DBL in the operand table, turns into a decimal of open precision, hence
    // the length of 0.
    ini_guard g(INI_CALC_AS_DECIMAL, 2);
    ASSERT_EQ(ntype_match(nullptr, &date, &ts, '-', &r, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(r.code, NTYPE_DEC);
    EXPECT_EQ(r.len, 0);
  }
  {
    // Both sides blank-padded CHAR: CHAR of the summed length.
    ini_guard g(INI_BLANK_PAD_MODE, 1);
    ASSERT_EQ(ntype_match(nullptr, &c5, &c5, 1000, &r, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(r.code, NTYPE_VARCHAR2);
    EXPECT_EQ(r.len, 10);
  }
}

// Scales 7 and 8 on code 2 mark strings declared in characters, with the count in clen. The sum is
// taken in characters, 10 + 5 = 15, and the byte length is derived from it again instead of adding
// 40 and 20. Asking ntype_length_char2byte for the expected value keeps the test valid under any
// character set setting.
TEST(NtypeMatch, CharacterLengthConcatenation) {
  ntype r;
  ntype a{}, b{};
  a.code = 2, a.len = 40, a.scale = 7, a.clen = 10;
  b.code = 2, b.len = 20, b.scale = 8, b.clen = 5;
  ASSERT_EQ(ntype_match(nullptr, &a, &b, 1000, &r, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(r.code, NTYPE_VARCHAR);
  EXPECT_EQ(r.scale, 7);
  EXPECT_EQ(r.clen, 15);
  EXPECT_EQ(r.len, ntype_length_char2byte(nullptr, 15));
  // Scale 8 survives only when both sides have it; above, 7 with 8 gave 7.
  a.scale = 8;
  ASSERT_EQ(ntype_match(nullptr, &a, &b, 1000, &r, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(r.scale, 8);
  ntype i = mk(INT);
  ASSERT_EQ(ntype_match(nullptr, &i, &a, 1000, &r, nullptr, nullptr, 0, 0), 0);
  // Joining with a number drops the 8 to 7, although a still carries 8. INT counts as 11
  // characters, the length of "-2147483648".
  EXPECT_EQ(r.scale, 7);
  EXPECT_EQ(r.clen, 10 + 11);
}

// Decimal results of + and * follow digit arithmetic: restated here from
// the digit counts of the operands over a grid of precisions and scales.
TEST(NtypeMatch, DecimalGridAgainstDigitArithmetic) {
  // The uneven steps keep the grid small yet still reach both sides of the 38-digit limit. Both
  // scale loops stop at the precision, so the integer digit counts p - s used below cannot go
  // negative.
  for (u16 p1 = 1; p1 <= 38; p1 += 3)
    for (u16 s1 = 0; s1 <= p1; s1 += 2)
      for (u16 p2 = 1; p2 <= 38; p2 += 5)
        for (u16 s2 = 0; s2 <= p2; s2 += 3) {
          ntype a = mk(DEC(p1, s1)), b = mk(DEC(p2, s2)), r;
          ASSERT_EQ(ntype_match(nullptr, &a, &b, '+', &r, nullptr, nullptr, 0, 1), 0);
          // The sum needs the larger scale and the larger integer part, plus one digit for a
          // carry. For DEC(37, 0) + DEC(36, 9) that is rs = 9 and d = 38, 47 digits in all, so the
          // length is capped at 38 and the scale falls to 39 - 38 = 1.
          i32 rs = std::max(s1, s2), d = std::max(p1 - s1, p2 - s2) + 1;
          if (rs + d <= 38) {
            EXPECT_EQ(r.len, rs + d);
            EXPECT_EQ(r.scale, rs);
          } else {
            EXPECT_EQ(r.len, 38);
            EXPECT_EQ(r.scale, 39 - d);
          }
          ASSERT_EQ(ntype_match(nullptr, &a, &b, '*', &r, nullptr, nullptr, 0, 1), 0);
          // Integer digits and scales add up separately. DEC(31, 10) * DEC(21, 12) gives id = 21 +
          // 9 = 30 and sc = 22, 52 digits in all, so the scale shrinks to 38 - 30 = 8. Where id
          // alone passes 38 the grid checks just the length; the operand table pins one such case,
          // DEC(30, 2) * DEC(20, 2), at DEC(38, 4).
          i32 id = (p1 - s1) + (p2 - s2), sc = s1 + s2;
          // The product never claims more than 38 digits and keeps all
          // integer digits while they fit.
          EXPECT_LE(r.len, 38);
          if (id + sc <= 38) {
            EXPECT_EQ(r.len, id + sc);
            EXPECT_EQ(r.scale, sc);
          } else if (id <= 38) {
            EXPECT_EQ(r.scale, 38 - id);
          }
        }
}

// It is installed through a cast to dta_hook_fn, so the compiler cannot compare this signature
// with the real call; a change to the hook's parameters has to be repeated here by hand. Kind 9
// fails without touching size.
i32 fake_elem_size(qzenv*, u32 kind, i32* size) {
  if (kind == 9) return -6119;
  *size = kind == 1 ? 4 : kind == 2 ? 8 : kind == 3 ? 2 : 1;
  return 0;
}

TEST(NtypeMatch, VectorsWithElementSizeHook) {
  ntype r, second;
  ntype v1{}, v2{}, v3{}, v9{}, vk0{};
  v1.code = v2.code = v3.code = v9.code = vk0.code = 12;
  // The low byte 0x15 marks code 12 as a vector and the next byte is the element kind, so 0x215 is
  // a vector of kind 2. In vk0 the kind is 0.
  v1.scale = 0x115, v2.scale = 0x215, v3.scale = 0x315, v9.scale = 0x915, vk0.scale = 0x15;
  ntype i = mk(INT);
  // Without the hook the left vector is kept.
  ASSERT_EQ(ntype_match(nullptr, &v1, &v2, '+', &r, &second, nullptr, 0, 0), 0);
  EXPECT_EQ(r.scale, 0x115);
  // The slot is global state, so the old pointer is kept and put back before the number cases
  // further down.
  dta_hook_fn saved = global_dta_hook.slot[DTA_HOOK_VECTOR_ELEM];
  global_dta_hook.slot[DTA_HOOK_VECTOR_ELEM] = reinterpret_cast<dta_hook_fn>(&fake_elem_size);
  ASSERT_EQ(ntype_match(nullptr, &v1, &v2, '+', &r, &second, nullptr, 0, 0), 0);
  // Kind 2 has 8-byte elements against 4 for kind 1, so the wider kind wins and both operands are
  // to use it. The swapped call below shows that size decides, not position.
  EXPECT_EQ(r.scale, 0x215);
  EXPECT_EQ(second.scale, 0x215);
  ASSERT_EQ(ntype_match(nullptr, &v2, &v1, '-', &r, &second, nullptr, 0, 0), 0);
  EXPECT_EQ(r.scale, 0x215);
  // The hook's error code comes back to the caller unchanged.
  EXPECT_EQ(ntype_match(nullptr, &v1, &v9, '*', &r, &second, nullptr, 0, 0), -6119);
  ASSERT_EQ(ntype_match(nullptr, &vk0, &v1, '+', &r, &second, nullptr, 0, 0), 0);
  EXPECT_EQ(r.scale, 0x115);
  global_dta_hook.slot[DTA_HOOK_VECTOR_ELEM] = saved;
  // A vector with a number: element kind 3 becomes kind 1.
  ASSERT_EQ(ntype_match(nullptr, &v3, &i, '*', &r, &second, nullptr, 0, 0), 0);
  EXPECT_EQ(r.scale, 0x115);
  EXPECT_EQ(second.code, NTYPE_INT);
  ASSERT_EQ(ntype_match(nullptr, &i, &v3, '+', &r, &second, nullptr, 0, 0), 0);
  EXPECT_EQ(r.scale, 0x115);
  // A number on the left works for + but not for -. With the vector on the left, / is accepted and
  // keeps kind 3, where * changed it to kind 1.
  EXPECT_EQ(ntype_match(nullptr, &i, &v3, '-', &r, &second, nullptr, 0, 0), EC_DATA_TYPE_MISMATCH);
  ASSERT_EQ(ntype_match(nullptr, &v3, &i, '/', &r, &second, nullptr, 0, 0), 0);
  EXPECT_EQ(r.scale, 0x315);
  EXPECT_EQ(ntype_match(nullptr, &v3, &i, '%', &r, &second, nullptr, 0, 0), EC_DATA_TYPE_MISMATCH);
}

TEST(NtypeMatch, SmallHelpers) {
  // The middle nibble is the leading precision: 2 is raised to 9, while 0xA, already above that,
  // stays.
  EXPECT_EQ(ntype_interval_expand_prec(0x623), 0x693u);
  EXPECT_EQ(ntype_interval_expand_prec(0x6A3), 0x6A3u);
  ntype a = mk(DEC(10, 2)), b = mk(DEC(5, 4)), r;
  // Despite its name the function returns the larger scale here, 4, and not the larger precision,
  // 10.
  EXPECT_EQ(ntype_get_max_prec(&a, &b), 4);
  ntype n = mk(INT), s{};
  s.code = 2;
  // The length of the string stands for its digits. Nine digits fit an INT and eighteen fit a
  // BIGINT whatever they are; 9999999999 no longer fits the first, and nineteen nines no longer
  // fit the second, so the result turns into an open decimal.
  struct {
    u16 len, code, rlen;
  } cases[] = {{2, 7, 4}, {4, 7, 4}, {9, 7, 4}, {10, 8, 8}, {18, 8, 8}, {19, 9, 0}};
  for (const auto& c : cases) {
    s.len = c.len;
    ntype_get_calc_result_for_int_chr(nullptr, &n, &s, &r);
    EXPECT_EQ(r.code, c.code) << c.len;
    EXPECT_EQ(r.len, c.rlen) << c.len;
  }
  ntype tiny = mk(T{5, 1, 0});
  s.len = 1;
  ntype_get_calc_result_for_int_chr(nullptr, &tiny, &s, &r);
  EXPECT_EQ(r.code, 5);
  ntype d25 = mk(T{25, 10, 0});
  ntype_get_calc_result_for_int_chr(nullptr, &d25, &s, &r);
  EXPECT_EQ(r.code, 9);
  EXPECT_EQ(r.len, 0);
  // The first argument counts integer digits, not total precision: 35 with scale 10 makes 45, so
  // 38 - 35 = 3 decimals are left. With the last argument at 1 the scale does not fall below 6. At
  // 40 integer digits nothing is left over, and without that floor the requested scale of 3 is
  // kept.
  ntype_adjust_dec_define(40, 3, &r, 0);
  EXPECT_EQ(r.len, 38);
  EXPECT_EQ(r.scale, 3);
  ntype_adjust_dec_define(40, 3, &r, 1);
  EXPECT_EQ(r.scale, 6);
  ntype_adjust_dec_define(35, 10, &r, 1);
  EXPECT_EQ(r.scale, 6);
  ntype_adjust_dec_define(35, 10, &r, 0);
  EXPECT_EQ(r.scale, 3);
}

}  // namespace
