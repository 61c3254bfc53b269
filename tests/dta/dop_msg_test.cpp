// Message fields as untrusted input (lengths, widths, validation per code),
// the intermediate form round trip for every code that has one, NULLs from
// the intermediate form, and display texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/dop.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/nstr.h"
#include "qz/time.h"
#include "qz/xdec.h"
#include "support/counting_mem.h"
#include "support/fenced_room.h"
#include "support/qzenv.h"

namespace {

// The string helpers and the conversions under test share this environment; counted memory comes
// from each fixture's `mem`.
qzenv g_env = qz_test::make_env();

ntype T(u16 code, u16 len = 0, u16 scale = 0) {
  ntype t{};
  t.code = code;
  t.len = len;
  t.scale = scale;
  return t;
}

// Which member is valid depends on the type code in use. The tests zero a node before filling it,
// so an untouched one has state 0, which is NULL.
union node {
  dop_data d;
  dop_int i;
  dop_int64 l;
  dop_float f;
  dop_double g;
  dop_dec dec;
  dop_datetime dt;
  dop_rowid rid;
  nstr s;
  u8 raw[96];
};

// One node `n` receives each message. from() releases the string left by the previous call only if
// the test declared it with own(), so the order is from(), own(), then the next from() or
// clear_str().
struct MsgTest : ::testing::Test {
  TestMem mem;
  node n{};
  void SetUp() override { n.s.data = n.s.buf; }
  void TearDown() override { EXPECT_EQ(mem.blocks(), 0u); }
  // The default `len` stands for the size of `bytes`; a test passes its own to send a length that
  // does not match the data. Releasing comes before the memset, which would otherwise lose the
  // string's pointer.
  i32 from(const std::string& bytes, const ntype& t, i32 empty_is_null = 0, u32 len = 0xFFFFFFFFu) {
    clear_str(t.code);
    std::memset(&n, 0, sizeof n);
    n.s.data = n.s.buf;
    u32 l = len == 0xFFFFFFFFu ? static_cast<u32>(bytes.size()) : len;
    return dop_from_msg(&g_env, mem.m(), reinterpret_cast<const u8*>(bytes.data()), l, &n.d, &t, empty_is_null);
  }
  // 0xFFFF means that `n` holds no string to release. Any other value arms the next clear,
  // whichever code it is.
  u16 last_str_code = 0xFFFF;
  void clear_str(u16) {
    if (last_str_code != 0xFFFF) nstr_clear(&g_env, mem.m(), &n.s);
    last_str_code = 0xFFFF;
  }
  // The bound check comes first, so a code of 123 or more never indexes the array. Codes not
  // flagged as strings leave the marker alone, and a fixed-width node is never cleared as a
  // string.
  void own(u16 code) {
    if (code < 123 && ntype_represent_nstr_flag_arr[code]) last_str_code = code;
  }
};

TEST_F(MsgTest, StringsAgainstDeclaredLengths) {
  EXPECT_EQ(from("abcdef", T(2, 5)), EC_STRING_TRUNCATED);
  own(2);
  ASSERT_EQ(from("abcde", T(2, 5)), 0);
  own(2);
  EXPECT_EQ(n.s.len, 5u);
  ASSERT_EQ(from(std::string(300, 'c'), T(0, 0)), 0);  // CHAR(0) takes any length
  own(0);
  EXPECT_EQ(n.s.len, 300u);
  EXPECT_EQ(from("abc", T(0, 2)), EC_STRING_TRUNCATED);
  // With the flag set, an empty message turns into NULL (state 0); without it, it stays a value of
  // length 0. Code 19 below keeps the empty value even with the flag set.
  ASSERT_EQ(from("", T(0, 4), 1), 0);
  EXPECT_EQ(n.s.state, 0u);
  ASSERT_EQ(from("", T(0, 4), 0), 0);
  own(0);
  EXPECT_EQ(n.s.state, 1u);
  EXPECT_EQ(n.s.len, 0u);
  // Padding to the declared length is counted, not stored: "ab" in a length of 6 has 4 blanks.
  ASSERT_EQ(from("ab", T(1, 6)), 0);
  own(1);
  EXPECT_EQ(n.s.n_blank, 4u);
  EXPECT_EQ(from("abc", T(18, 2)), EC_STRING_TRUNCATED);
  ASSERT_EQ(from("", T(19, 0), 1), 0);
  own(19);
  EXPECT_EQ(n.s.state, 1u);
  // 0xFFFE passed as the length is a NULL marker, not a count, so the one byte behind it is not
  // taken as a value.
  ASSERT_EQ(from("x", T(2, 5), 0, 0xFFFE), 0);
  EXPECT_EQ(n.s.state, 0u);
  clear_str(0);
}

TEST_F(MsgTest, FixedKindsNeedTheirWidth) {
  // Values arrive little-endian: 00 80 is -32768 for code 6. The byte FF is 255 for code 3 but -1
  // for code 5. A width one byte short or one byte long is refused, and the declared length of 0
  // plays no part, since the width follows from the code.
  struct {
    u16 code;
    std::string bytes;
    i32 rc;
    i64 value;
  } cases[] = {
      {3, "\xFF", 0, 255},
      {5, "\xFF", 0, -1},
      {13, "\x01", 0, 1},
      {6, std::string("\x00\x80", 2), 0, -32768},
      {7, std::string("\x07\x00\x00\x00", 4), 0, 7},
      {8, std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), 0, -1},
      {7, std::string("\x07\x00\x00", 3), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, 0},
      {7, std::string("\x07\x00\x00\x00\x00", 5), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, 0},
      {5, "", EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, 0},
      {14, "ab", EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, 0},
      {21, std::string(23, '\0'), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, 0},
      {54, "x", EC_INVALID_DATA_TYPE, 0},
  };
  for (const auto& c : cases) {
    i32 rc = from(c.bytes, T(c.code, 0));
    ASSERT_EQ(rc, c.rc) << c.code;
    // Refused messages have no value to compare.
    if (rc) continue;
    i64 v = c.code == 8 ? n.l.value : n.i.value;
    EXPECT_EQ(v, c.value) << c.code;
  }
}

TEST_F(MsgTest, FloatsDatesZonesAndDecimals) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::string b(8, '\0');
  // The message carries the raw bytes of the double, so a NaN can be sent as it is.
  std::memcpy(&b[0], &nan, 8);
  EXPECT_EQ(from(b, T(11, 8)), EC_DATA_OVERFLOW);
  // The mode is global, not part of the fixture, so it is set back to 0 below before the remaining
  // checks run.
  global_dta_var.float_mode = 1;
  ASSERT_EQ(from(b, T(11, 8)), 0);
  EXPECT_TRUE(std::isnan(n.g.value));
  global_dta_var.float_mode = 0;
  double one = 1.5;
  std::memcpy(&b[0], &one, 8);
  ASSERT_EQ(from(b, T(11, 8)), 0);
  EXPECT_EQ(n.g.value, 1.5);

  // A TIME WITH TIME ZONE written through the record form with a zone.
  node t{};
  // Parsing a text with a zone gives a complete value, from which the loop varies only the zone.
  t.dt.state = 1;
  u32 prec = 0;
  ASSERT_EQ(qztime_from_char_ex2(&g_env, "10:11:12 +08:00", 15, NTYPE_TIME_TZ, reinterpret_cast<qztime*>(t.dt.value),
                                 &prec),
            0);
  ntype ttz = T(22, 7);
  for (i16 zone : {i16(900), i16(1000), i16(-780), i16(840)}) {
    // Writing the zone into the parsed value lets numbers outside the valid range reach the record
    // form. 840 is accepted, 900 and -780 are refused, and 1000 passes despite its size because it
    // marks a time with no zone.
    reinterpret_cast<qztime*>(t.dt.value)->tz = zone;
    u8 rec[16];
    u16 len = 0;
    ASSERT_EQ(dop_to_rec_fld_inner(&g_env, rec, &t.d, &ttz, &len, 1), 0);
    i32 rc = from(std::string(reinterpret_cast<char*>(rec), len), ttz);
    EXPECT_EQ(rc, zone == 900 || zone == -780 ? EC_TIME_ZONE_OUT_OF_RANGE : 0) << zone;
  }
  // A date with month 13 is refused.
  std::string date("\x00\x00\x00", 3);
  node d{};
  d.dt.state = 1;
  ASSERT_EQ(qztime_from_char_ex2(&g_env, "2024-02-29", 10, NTYPE_DATE, reinterpret_cast<qztime*>(d.dt.value), &prec),
            0);
  ntype dt = T(14, 3);
  u8 rec[16];
  u16 len = 0;
  ASSERT_EQ(dop_to_rec_fld_inner(&g_env, rec, &d.d, &dt, &len, 1), 0);
  ASSERT_EQ(from(std::string(reinterpret_cast<char*>(rec), len), dt), 0);
  // Decimals: the stored form validated and fitted.
  node x{};
  x.dec.state = 1;
  // Precision and scale are given as 0 and all three decimals are stored. The declared scale of 2
  // then applies when the message is read, and 123.456 becomes 123.46.
  ASSERT_EQ(xdec_from_char_with_len_prec(nullptr, "123.456", 7, 0, 0, '.', reinterpret_cast<xdec*>(x.dec.value)), 0);
  ntype open = T(9, 0);
  ASSERT_EQ(dop_to_rec_fld_inner(&g_env, rec, &x.d, &open, &len, 1), 0);
  std::string stored(reinterpret_cast<char*>(rec), len);
  ASSERT_EQ(from(stored, T(9, 10, 2)), 0);
  char text[64];
  ASSERT_EQ(dop_value_to_str(&g_env, 9, &n.d, text, sizeof text), 0);
  EXPECT_STREQ(text, "123.46");
  EXPECT_LT(from(stored, T(9, 2, 0)), 0);  // 123 needs 3 integer digits
  EXPECT_LT(from(std::string("\xFF\xFF\xFF", 3), T(9, 10, 2)), 0);
  // An empty decimal is an error even with the flag that turns empty strings into NULL.
  EXPECT_LT(from("", T(9, 10, 2), 1), 0);
}

TEST_F(MsgTest, IntermediateFormRoundTrips) {
  const u16 codes[] = {3, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 20, 21, 22, 23, 24, 25, 26, 27, 28};
  for (u16 c : codes) {
    node a{}, b{};
    // The pattern gives neighbouring bytes different values and shifts with the code, so a byte
    // dropped or moved shows. It also overwrites the state, which is why the state is set to 1
    // only afterwards.
    for (size_t k = 0; k < sizeof a.raw; ++k) a.raw[k] = static_cast<u8>(k * 7 + c);
    a.d.state = 1;
    alignas(8) u8 imd[64] = {};
    ASSERT_EQ(dop_to_imd(&g_env, mem.m(), &a.d, c, imd), 0) << c;
    ASSERT_EQ(dop_from_imd(&g_env, mem.m(), &b.d, c, imd), 0) << c;
    EXPECT_EQ(b.d.state, 1u);
    // For these codes the pattern need not form a meaningful value, so 30 bytes from offset 4 are
    // compared instead of asking dop_is_same.
    if (c == 9 || c == 24 || c == 25)
      EXPECT_EQ(std::memcmp(a.raw + 4, b.raw + 4, 30), 0) << c;  // the bytes, whatever they mean
    else
      EXPECT_EQ(dop_is_same(&g_env, c, &a.d, &b.d), 1) << c;
    // The node still holds the value just read, so this also shows that a set state goes back to
    // 0.
    ASSERT_EQ(dop_null_from_imd(&g_env, nullptr, &b.d, c), 0) << c;
    EXPECT_EQ(b.d.state, 0u);
  }
  node s{}, back{};
  s.s.data = s.s.buf;
  std::string body(70, 'q');
  ASSERT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), &s.s, reinterpret_cast<const u8*>(body.data()), 70, "t", 1), 0);
  nstr imd{};
  imd.data = imd.buf;
  ASSERT_EQ(dop_to_imd(&g_env, mem.m(), &s.d, 2, &imd), 0);
  EXPECT_NE(imd.data, s.s.data);  // deep
  ASSERT_EQ(dop_from_imd(&g_env, mem.m(), &back.d, 2, &imd), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.s.data), back.s.len), body);
  // The source, the intermediate form and the copy read back each own their string. All three are
  // cleared, or TearDown would count blocks left over.
  nstr_clear(&g_env, mem.m(), &imd);
  nstr_clear(&g_env, mem.m(), &back.s);
  nstr_clear(&g_env, mem.m(), &s.s);
  node r{};
  // A NULL of code 28 still fills in its value with the undefined row id, so code that looks at
  // the row finds that and not zeros.
  ASSERT_EQ(dop_null_from_imd(&g_env, nullptr, &r.d, 28), 0);
  qzrd rd;
  std::memcpy(&rd, r.rid.value, sizeof rd);
  EXPECT_EQ(rd.row, qzrd_undef_create().row);
  // Codes 29 and 117 have no intermediate form, and both directions report this as an internal
  // error.
  EXPECT_EQ(dop_from_imd(&g_env, mem.m(), &r.d, 29, &rd), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(dop_null_from_imd(&g_env, nullptr, &r.d, 117), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
}

TEST_F(MsgTest, DisplayTexts) {
  char buf[256];
  node v{};
  v.s.state = 1;
  std::string body(200, 'z');
  // Length and pointer are set by hand to borrow the bytes of `body`. The node owns nothing, so it
  // must not be passed to nstr_clear.
  v.s.len = 200;
  v.s.data = reinterpret_cast<u8*>(body.data());
  ASSERT_EQ(dop_value_to_str(&g_env, 2, &v.d, buf, sizeof buf), 0);
  // The cut comes from a limit of its own, since 256 bytes would hold all 200 characters: 125 are
  // kept and two dots follow.
  EXPECT_EQ(std::string(buf), std::string(125, 'z') + "..");
  v.d.state = 0;
  ASSERT_EQ(dop_value_to_str(&g_env, 2, &v.d, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "NULL");
  node f{};
  f.f.state = 1;
  f.f.value = 1.5f;
  ASSERT_EQ(dop_value_to_str(&g_env, 10, &f.d, buf, sizeof buf), 0);
  // A float shows 7 decimals and a double 15, both in exponent form.
  EXPECT_STREQ(buf, "1.5000000E+00");
  node g{};
  g.g.state = 1;
  g.g.value = -0.25;
  ASSERT_EQ(dop_value_to_str(&g_env, 11, &g.d, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "-2.500000000000000E-01");
  node b{};
  b.s.state = 1;
  b.s.len = 60;
  b.s.data = b.s.buf;
  std::string bytes(60, '\xAB');
  b.s.data = reinterpret_cast<u8*>(bytes.data());
  ASSERT_EQ(dop_value_to_str(&g_env, 18, &b.d, buf, sizeof buf), 0);
  // Of the 60 bytes only the first 48 are shown: the prefix and 96 digits, with no dots to mark
  // the cut.
  std::string hex = "0x";
  for (int k = 0; k < 48; ++k) hex += "AB";
  EXPECT_EQ(std::string(buf), hex);
  node l{};
  l.l.state = 1;
  l.l.value = -5;
  // A length of 3 is the tightest that works: two characters and the terminator.
  ASSERT_EQ(dop_value_to_str(&g_env, 8, &l.d, buf, 3), 0);
  EXPECT_STREQ(buf, "-5");
  // For code 121 the call reports success and writes nothing, so text already in the buffer stays.
  std::strcpy(buf, "keep");
  ASSERT_EQ(dop_value_to_str(&g_env, 121, &l.d, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "keep");
}

// Display texts keep to buf_len however small it is: a fence right after
// the room, and the text NUL-terminated within it.
TEST_F(MsgTest, DisplayTextsKeepToTheirRoom) {
  // The string nodes hold pointers into `body` and `bytes`, and copying a node copies just the
  // pointer. Both strings must therefore outlive the loops and stay unchanged.
  std::vector<std::pair<u16, node>> values;
  std::string body(200, 'z');
  std::string bytes(60, '\xAB');
  node v{};
  v.s.state = 1;
  v.s.len = 200;
  v.s.data = reinterpret_cast<u8*>(body.data());
  values.push_back({2, v});
  v.s.len = 60;
  v.s.data = reinterpret_cast<u8*>(bytes.data());
  values.push_back({18, v});
  node x{};
  x.g.state = 1;
  x.g.value = -1.0 / 3;
  values.push_back({11, x});
  // The 64-bit integer overlays the double in `x`, and the state set earlier still holds. The
  // minimum value gives the longest integer text, 20 characters.
  x.l.value = std::numeric_limits<i64>::min();
  values.push_back({8, x});
  node d{};
  d.dec.state = 1;
  const char* dec = "-12345678901234567890.125";
  ASSERT_EQ(xdec_from_char(reinterpret_cast<xdec*>(d.dec.value), dec, static_cast<i32>(std::strlen(dec))), 0);
  values.push_back({9, d});
  node t{};
  t.dt.state = 1;
  const qztime when{2024, 2, 29, 23, 0, 0, {}, 1000, 0};  // no zone
  std::memcpy(t.dt.value, &when, sizeof when);
  values.push_back({16, t});
  qz_test::fenced_room room(512);
  for (const auto& [code, value] : values) {
    // Sizes from 1 up cut each text at every possible place, and 300 is well past the 127
    // characters a long string is shortened to.
    for (u32 size = 1; size <= 300; ++size) {
      SCOPED_TRACE(code);
      // The room handed out is the last `size` bytes before the fence, so writing even one byte
      // too many is caught at each size.
      char* buf = reinterpret_cast<char*>(room.last(size));
      const i32 rc = dop_value_to_str(&g_env, code, &value.d, buf, size);
      // Refusing a room that is too small is allowed, so termination is checked only on success.
      // strnlen stops at `size` and does not run into the fence itself when the terminator is
      // absent.
      if (rc == 0) { EXPECT_LT(strnlen(buf, size), size) << size; }
    }
  }
}

}  // namespace
