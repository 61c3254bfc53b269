// Casts between types: the per-target cases with their edge values, text
// forms against snprintf over random values, round trips through text,
// and the numeric-only cast.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/dop.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/nstr.h"
#include "qz/ntype.h"
#include "qz/xdec.h"
#include "support/counting_mem.h"
#include "support/qzenv.h"

namespace {

// One environment serves the tests here and holds nothing specific to a test; memory is counted
// separately through each fixture's `mem`.
qzenv g_env = qz_test::make_env();

// Value-initialising `t` first leaves any field not named here at zero. T(9, 10, 2) is code 9 with
// length 10 and scale 2, while T(7, 4) has scale 0.
ntype T(u16 code, u16 len = 0, u16 scale = 0) {
  ntype t{};
  t.code = code;
  t.len = len;
  t.scale = scale;
  return t;
}

// Room for a node of any code.
union node {
  // The members overlay the same bytes, so a test must write through the member that fits the
  // source code and read through the one that fits the target code. `raw` keeps the size at 96
  // bytes or more.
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

// Each helper that loads a value resets `src` first, so a test may load sources one after another.
// `dst` has no such tracking: a string result stays owned by `dst` until done() releases it.
struct CastTest : ::testing::Test {
  TestMem mem;
  node src{}, dst{};
  // The union cannot tell which member is live, so this flag tells reset() whether `src.s` may own
  // a block. text() sets it before the assign, which means a failed assign is cleaned up too.
  bool src_is_str = false;
  // Empties the source (its string buffer released when it holds one).
  void reset() {
    // The clear has to precede the memset, which would wipe the data pointer and leave the block
    // counted in `mem`.
    if (src_is_str) nstr_clear(&g_env, mem.m(), &src.s);
    std::memset(&src, 0, sizeof src);
    src_is_str = false;
  }
  void TearDown() override {
    reset();
    // Only the source is released here. A test that leaves out done() after a string result held
    // in a block fails on this count.
    EXPECT_EQ(mem.blocks(), 0u);
  }
  // Runs the dispatcher; string targets are cleared again at the end of
  // the test through `done`.
  i32 cast(const ntype& st, const ntype& dt) {
    // The target is overwritten without being released, so done() must come between two casts with
    // string targets. Starting from zeros also means that whatever a test finds in `dst` was put
    // there by the cast.
    std::memset(&dst, 0, sizeof dst);
    return dop_data_cast_ex(&g_env, mem.m(), &st, &dt, &src.d, &dst.d);
  }
  // `blanks` is the number of trailing blanks, held as a count apart from the bytes: text("abc",
  // 5) stores 3 bytes and 5 blanks. Length comes from strlen, so a source with an embedded zero
  // byte cannot be given. A failed ASSERT leaves this helper only, and the test goes on.
  void text(const char* t, u32 blanks = 0) {
    reset();
    src.s.data = src.s.buf;
    src_is_str = true;
    ASSERT_EQ(nstr_assign_const_ex2_no_clear_fl(&g_env, mem.m(), &src.s, reinterpret_cast<const u8*>(t),
                                                static_cast<u32>(std::strlen(t)), blanks, "t", 1),
              0);
  }
  // Serves the narrower codes as well (3, 5, 6 and 13), whose values the tests also keep in
  // `dop_int`.
  void i32v(i32 v) {
    reset();
    src.i.state = 1;
    src.i.value = v;
  }
  void i64v(i64 v) {
    reset();
    src.l.state = 1;
    src.l.value = v;
  }
  void f64v(double v) {
    reset();
    src.g.state = 1;
    src.g.value = v;
  }
  std::string dst_text() {
    // Short strings are read from the inline buffer and longer ones through the pointer. The
    // counted blanks are then written out, so "abc" with 5 blanks compares as 8 characters.
    const u8* b = dst.s.len <= NSTR_INLINE_MAX ? dst.s.buf : dst.s.data;
    return std::string(reinterpret_cast<const char*>(b), dst.s.len) + std::string(dst.s.n_blank, ' ');
  }
  void done() { nstr_clear(&g_env, mem.m(), &dst.s); }
};

struct ini_guard {
  u32 index;
  i32 old;
  // Members initialise in declaration order, so `old` is read before the body overwrites the
  // setting. The destructor puts it back even when a failed ASSERT returns early.
  ini_guard(u32 i, i32 v) : index(i), old(ini_get_value2(nullptr, i)) { ini_set_value(i, v); }
  ~ini_guard() { ini_set_value(index, old); }
};

// Integers become big-endian bytes, as many as the smaller of the two lengths. 300 is 00 00 01 2C
// in four bytes and a target of 2 keeps the low 01 2C; a 2-byte 0x1234 stays 2 bytes in a target
// of 8.
TEST_F(CastTest, IntegersToBinary) {
  struct {
    ntype st;
    i64 v;
    u16 dlen;
    std::string bytes;
  } cases[] = {
      {T(7, 4), 300, 2, std::string("\x01\x2C", 2)},
      {T(7, 4), -1, 4, std::string("\xFF\xFF\xFF\xFF", 4)},
      {T(8, 8), 1, 8, std::string("\0\0\0\0\0\0\0\x01", 8)},
      {T(6, 2), 0x1234, 8, std::string("\x12\x34", 2)},
  };
  for (const auto& c : cases) {
    if (c.st.code == 8)
      i64v(c.v);
    else
      i32v(static_cast<i32>(c.v));
    ASSERT_EQ(cast(c.st, T(18, c.dlen)), 0);
    EXPECT_EQ(dst_text(), c.bytes);
    done();
  }
  i32v(5);
  EXPECT_EQ(cast(T(7, 9), T(18, 8)), EC_DATA_OVERFLOW);  // a source wider than 8 bytes
  // Text is read as pairs of hex digits in either case: "0a0B" gives the two bytes 0A 0B.
  text("0a0B");
  ASSERT_EQ(cast(T(2, 10), T(18, 2)), 0);
  EXPECT_EQ(dst_text(), std::string("\x0A\x0B", 2));
  done();
  text("0x0a0B0c");
  EXPECT_EQ(cast(T(2, 10), T(18, 2)), EC_FAIL_TO_CAST_STRING);
  done();
  text("zz");
  EXPECT_LT(cast(T(2, 10), T(18, 2)), 0);
  done();
}

// Toward code 3 a nonzero integer becomes 1, negatives included. Code 13 instead takes 1 and
// overflows on 2, and refuses a code 7 source by type before its value matters. The other rows sit
// on the limits: 127 fits code 5 and 128 does not.
TEST_F(CastTest, BitBooleanAndSmallIntegers) {
  struct {
    ntype st, dt;
    i64 v;
    i32 rc;
    i64 out;
  } cases[] = {
      {T(7, 4), T(3, 1), 5, 0, 1},          {T(7, 4), T(3, 1), -3, 0, 1},
      {T(7, 4), T(3, 1), 0, 0, 0},          {T(8, 8), T(3, 1), -7, 0, 1},
      {T(7, 4), T(13, 1), 1, EC_INVALID_DATA_TYPE, 0},
      {T(6, 2), T(13, 1), 1, 0, 1},         {T(6, 2), T(13, 1), 2, EC_DATA_OVERFLOW, 0},
      {T(7, 4), T(5, 1), 127, 0, 127},      {T(7, 4), T(5, 1), 128, EC_DATA_OVERFLOW, 0},
      {T(7, 4), T(5, 1), -128, 0, -128},    {T(5, 1), T(5, 1), 1, 0, 1},
      {T(7, 4), T(6, 2), -32769, EC_DATA_OVERFLOW, 0},
      {T(8, 8), T(7, 4), 2147483648LL, EC_DATA_OVERFLOW, 0},
      {T(8, 8), T(7, 4), -2147483648LL, 0, -2147483648LL},
      {T(6, 2), T(8, 8), -5, 0, -5},        {T(3, 1), T(6, 2), 1, 0, 1},  // assigned
  };
  for (const auto& c : cases) {
    if (c.st.code == 8)
      i64v(c.v);
    else
      i32v(static_cast<i32>(c.v));
    i32 rc = cast(c.st, c.dt);
    ASSERT_EQ(rc, c.rc) << c.st.code << "->" << c.dt.code << " " << c.v;
    if (rc) continue;
    // Only code 8 uses the 64-bit node; the other targets in the table are read as `dop_int`.
    i64 got = c.dt.code == 8 ? dst.l.value : dst.i.value;
    EXPECT_EQ(got, c.out) << c.st.code << "->" << c.dt.code << " " << c.v;
  }
  // The routine itself refuses a BIT source.
  ntype bit = T(3, 1), sint = T(6, 2);
  // The table's last row sends this same pair through the dispatcher and succeeds, so there the
  // value never depends on this routine.
  i32v(1);
  EXPECT_EQ(dop_data_cast_smallint(&g_env, mem.m(), &bit, &sint, &src.d, &dst.d), EC_INVALID_DATA_TYPE);
  // Text that is a number out of range and text that is no number give different errors for code
  // 3. Code 13 also takes words: "yes" is 1, while "maybe" is an overflow. The blanks around " 300
  // " are skipped, so it fails on range, not on form.
  text("2");
  EXPECT_EQ(cast(T(2, 5), T(3, 1)), EC_DATA_OVERFLOW);
  text("1");
  ASSERT_EQ(cast(T(2, 5), T(3, 1)), 0);
  EXPECT_EQ(dst.i.value, 1);
  text("x");
  EXPECT_EQ(cast(T(2, 5), T(3, 1)), EC_UNSUPPORTED_SQL_TYPE);
  text("yes");
  ASSERT_EQ(cast(T(2, 5), T(13, 1)), 0);
  EXPECT_EQ(dst.i.value, 1);
  text("maybe");
  EXPECT_EQ(cast(T(2, 5), T(13, 1)), EC_DATA_OVERFLOW);
  text(" 300 ");
  EXPECT_EQ(cast(T(2, 5), T(5, 1)), EC_DATA_OVERFLOW);
  text("-300");
  ASSERT_EQ(cast(T(2, 5), T(6, 2)), 0);
  EXPECT_EQ(dst.i.value, -300);
}

TEST_F(CastTest, FloatsToIntegersTruncateAndSaturate) {
  // The fraction is dropped toward zero, so -3.9 gives -3. Out of range, the targets differ: code
  // 6 reports overflow for 1e10, while codes 7 and 8 clamp to their nearest limit. NaN has no
  // nearest limit and is an error for both.
  struct {
    double v;
    u16 target;
    i32 rc;
    i64 out;
  } cases[] = {
      {3.9, 6, 0, 3},
      {-3.9, 6, 0, -3},
      {1e10, 6, EC_DATA_OVERFLOW, 0},
      {1e10, 7, 0, 2147483647},
      {-1e10, 7, 0, -2147483648LL},
      {1e30, 8, 0, std::numeric_limits<i64>::max()},
      {-2.5, 8, 0, -2},
      {std::nan(""), 7, EC_DATA_OVERFLOW, 0},
      {std::nan(""), 8, EC_DATA_OVERFLOW, 0},
      {127.99, 5, 0, 127},
      {0.5, 13, 0, 0},
      {1.5, 13, 0, 1},
  };
  for (const auto& c : cases) {
    f64v(c.v);
    i32 rc = cast(T(11, 8), T(c.target, 0));
    ASSERT_EQ(rc, c.rc) << c.v << " -> " << c.target;
    if (rc) continue;
    i64 got = c.target == 8 ? dst.l.value : dst.i.value;
    EXPECT_EQ(got, c.out) << c.v << " -> " << c.target;
  }
}

TEST_F(CastTest, TextToDoubleFollowsFloatMode) {
  // A double could hold 1e39, but outside float mode 1 the text is held to the range of a float,
  // about 3.4028e38. That is why 3.4e38 passes below.
  text("1e39");
  EXPECT_EQ(cast(T(2, 10), T(11, 8)), EC_DATA_OVERFLOW);
  {
    // The inner block bounds the guard's life, so the casts after it run under the previous mode
    // again.
    ini_guard g(INI_FLOAT_MODE, 1);
    ASSERT_EQ(cast(T(2, 10), T(11, 8)), 0);
    EXPECT_EQ(dst.g.value, 1e39);
  }
  text("3.4e38");
  ASSERT_EQ(cast(T(2, 10), T(11, 8)), 0);
  EXPECT_EQ(dst.g.value, 3.4e38);
  text("abc");
  EXPECT_LT(cast(T(2, 10), T(11, 8)), 0);
  f64v(1e39);
  EXPECT_EQ(cast(T(11, 8), T(10, 4)), EC_DATA_OVERFLOW);
  // 2.5 and 2 to the power 40 have exact binary forms, so comparing for equality is sound here.
  f64v(2.5);
  ASSERT_EQ(cast(T(11, 8), T(10, 4)), 0);
  EXPECT_EQ(dst.f.value, 2.5f);
  i64v(1LL << 40);
  ASSERT_EQ(cast(T(8, 8), T(11, 8)), 0);
  EXPECT_EQ(dst.g.value, std::ldexp(1.0, 40));
}

TEST_F(CastTest, StringTargetsKeepBlanksAndLengths) {
  // Counted blanks use up target length: 3 + 5 is 8, too long for 6 and an exact fit for 8.
  text("abc", 5);
  EXPECT_EQ(cast(T(2, 10), T(0, 6)), EC_FAIL_TO_CAST_STRING);
  done();
  ASSERT_EQ(cast(T(2, 10), T(0, 8)), 0);
  EXPECT_EQ(dst.s.len, 3u);
  EXPECT_EQ(dst.s.n_blank, 5u);
  done();
  // "-123456" takes 7 characters with its sign, one more than the target allows.
  i32v(-123456);
  EXPECT_EQ(cast(T(7, 4), T(2, 6)), EC_FAIL_TO_CAST_STRING);
  done();
  // The two characters are raw bytes here because the source code is 18; each becomes two
  // upper-case hex digits.
  text("\x01\xAB");
  ASSERT_EQ(cast(T(18, 2), T(0, 10)), 0);
  EXPECT_EQ(dst_text(), "01AB");
  done();
  // A binary source of more than 16383 bytes has no text.
  std::string big(16384, 'x');
  text(big.c_str());
  EXPECT_EQ(cast(T(18, 16384), T(19, 0)), EC_FAIL_TO_CAST_STRING);
  done();
  text("abc", 2);
  ASSERT_EQ(cast(T(2, 10), T(19, 0)), 0);
  EXPECT_GT(dst.s.len, 47u);  // an in-row locator with the blanks written out
  done();
  i32v(42);
  ASSERT_EQ(cast(T(7, 4), T(19, 0)), 0);
  done();
}

// Number texts are what snprintf writes with the same formats.
TEST_F(CastTest, NumberTextsAgainstSnprintf) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(37);
  char want[400];
  for (int k = 0; k < 300; ++k) {
    i32 iv = static_cast<i32>(rng());
    i32v(iv);
    ASSERT_EQ(cast(T(7, 4), T(2, 100)), 0);
    std::snprintf(want, sizeof want, "%d", iv);
    EXPECT_EQ(dst_text(), want);
    done();
    i64 lv = static_cast<i64>(rng());
    i64v(lv);
    ASSERT_EQ(cast(T(8, 8), T(2, 100)), 0);
    std::snprintf(want, sizeof want, "%lld", static_cast<long long>(lv));
    EXPECT_EQ(dst_text(), want);
    done();
    // A random 32-bit integer is scaled by a power of two from -100 to 99. The values run from
    // fractions that print as 0.000000 up to about 2 to the power 130.
    double d = std::ldexp(static_cast<double>(static_cast<i32>(rng())), static_cast<int>(rng() % 200) - 100);
    f64v(d);
    ASSERT_EQ(cast(T(11, 8), T(2, 400)), 0);
    std::snprintf(want, sizeof want, "%lf", d);
    EXPECT_EQ(dst_text(), want);
    done();
    float f = static_cast<float>(d);
    reset();
    src.f.state = 1;
    src.f.value = f;
    // The largest of those doubles lie beyond the range of a float, so such values are left out of
    // the float comparison.
    if (std::isfinite(f)) {
      ASSERT_EQ(cast(T(10, 4), T(2, 400)), 0);
      std::snprintf(want, sizeof want, "%f", static_cast<double>(f));
      EXPECT_EQ(dst_text(), want);
      done();
    }
  }
  // The lowest double prints as a sign, 309 digits, a point and 6 decimals. Those 317 characters
  // fit in `want`, and the target length of 0x7FFF leaves room for them.
  f64v(-1.7976931348623157e308);
  ASSERT_EQ(cast(T(11, 8), T(2, 0x7FFF)), 0);
  std::snprintf(want, sizeof want, "%lf", -1.7976931348623157e308);
  EXPECT_EQ(dst_text(), want);
  done();
}

TEST_F(CastTest, RoundTripsThroughText) {
  // Decimal text in, decimal text out.
  text("12.345");
  ASSERT_EQ(cast(T(2, 10), T(9, 10, 2)), 0);
  // A plain copy of the node is enough because the decimal lies inside it. reset() runs before the
  // copy goes into `src`, so the text source is released and the new node is not later cleared as
  // a string. At scale 2, 12.345 rounds to 12.35.
  node dec = dst;
  reset();
  src = dec;
  ASSERT_EQ(cast(T(9, 10, 2), T(2, 40)), 0);
  EXPECT_EQ(dst_text(), "12.35");
  done();
  text("2024-02-29");
  ASSERT_EQ(cast(T(2, 20), T(14, 3)), 0);
  node date = dst;
  reset();
  src = date;
  ASSERT_EQ(cast(T(14, 3), T(2, 20)), 0);
  EXPECT_EQ(dst_text(), "2024-02-29");
  done();
  // ROWID text.
  reset();
  src.rid.state = 1;
  // Three different values make a swapped or lost field show up after the trip through 18
  // characters of text.
  qzrd rd{3, 7, 123456789};
  std::memcpy(src.rid.value, &rd, sizeof rd);
  ASSERT_EQ(cast(T(28, 12), T(2, 18)), 0);
  std::string rid_text = dst_text();
  EXPECT_EQ(rid_text.size(), 18u);
  done();
  text(rid_text.c_str());
  ASSERT_EQ(cast(T(2, 18), T(28, 12)), 0);
  qzrd back;
  std::memcpy(&back, dst.rid.value, sizeof back);
  EXPECT_EQ(back.node, 3);
  EXPECT_EQ(back.partition, 7u);
  EXPECT_EQ(back.row, 123456789);
  text("not a rowid");
  EXPECT_EQ(cast(T(2, 18), T(28, 12)), EC_INVALID_ROWID);
  i32v(1);
  EXPECT_EQ(cast(T(7, 4), T(28, 12)), EC_INVALID_ROWID);
  // Integers to decimals and back to integers.
  i64v(-9876543210LL);
  ASSERT_EQ(cast(T(8, 8), T(9, 20, 0)), 0);
  node d2 = dst;
  reset();
  src = d2;
  ASSERT_EQ(cast(T(9, 20, 0), T(8, 8)), 0);
  EXPECT_EQ(dst.l.value, -9876543210LL);
  EXPECT_EQ(cast(T(9, 20, 0), T(7, 4)), EC_DATA_OVERFLOW);
}

// A zeroed source has state 0, which is NULL: the cast succeeds and passes the state on without
// converting. The string target still gets `data` pointed at its own buffer, although cast() had
// zeroed it.
TEST_F(CastTest, DispatcherRules) {
  reset();
  ASSERT_EQ(cast(T(7, 4), T(2, 10)), 0);
  EXPECT_EQ(dst.s.state, 0u);
  EXPECT_EQ(dst.s.data, dst.s.buf);
  reset();
  // States other than 1 are copied to the target as they are, even for pairs with unrelated
  // layouts such as 7 to 14.
  src.i.state = 8;
  ASSERT_EQ(cast(T(7, 4), T(14, 3)), 0);
  EXPECT_EQ(dst.d.state, 8u);
  src.i.state = 5;  // a marker carries no value
  ASSERT_EQ(cast(T(7, 4), T(20, 12)), 0);
  EXPECT_EQ(dst.d.state, 5u);
  i32v(1);
  EXPECT_EQ(cast(T(7, 4), T(20, 12, 0x126)), EC_TYPE_CAST_IS_FORBIDDEN);
  EXPECT_EQ(cast(T(7, 4), T(23, 10)), EC_TYPE_CAST_IS_FORBIDDEN);  // no time-zone hook
  text("[1,2]");
  EXPECT_EQ(cast(T(2, 10), T(12, 0, 0x115)), EC_TYPE_CAST_IS_FORBIDDEN);  // no vector hook
  // The query answers 1 or 0 and agrees with the cast above, which refuses code 7 to this code 20
  // type. It works by direction: the code 21 type may go to code 7.
  ntype iym = T(20, 12, 0x126), iday = T(21, 24, 0x326), in = T(7, 4);
  EXPECT_EQ(dop_data_can_cast(nullptr, &in, &iym), 0);
  EXPECT_EQ(dop_data_can_cast(nullptr, &iym, &iym), 1);
  EXPECT_EQ(dop_data_can_cast(nullptr, &iday, &in), 1);
  // An assignable pair is assigned.
  i32v(77);
  ASSERT_EQ(cast(T(6, 2), T(7, 4)), 0);
  EXPECT_EQ(dst.i.value, 77);
  text("abc");
  ASSERT_EQ(cast(T(2, 10), T(2, 20)), 0);
  EXPECT_EQ(dst_text(), "abc");
  done();
}

// These calls bypass cast(), so `dst` is not zeroed between them and keeps what the previous call
// left.
TEST_F(CastTest, NumericOnlyCast) {
  ntype in = T(7, 4), big = T(8, 8), ti = T(5, 1), dbl = T(11, 8), real = T(10, 4), dec = T(9, 10);
  i32v(300);
  EXPECT_EQ(dop_data_cast(&g_env, mem.m(), &in, &ti, &src.d, &dst.d), EC_DATA_OVERFLOW);
  i32v(-7);
  ASSERT_EQ(dop_data_cast(&g_env, mem.m(), &in, &big, &src.d, &dst.d), 0);
  EXPECT_EQ(dst.l.value, -7);
  ASSERT_EQ(dop_data_cast(&g_env, mem.m(), &in, &dbl, &src.d, &dst.d), 0);
  EXPECT_EQ(dst.g.value, -7.0);
  f64v(1e39);
  EXPECT_EQ(dop_data_cast(&g_env, mem.m(), &dbl, &real, &src.d, &dst.d), EC_DATA_OVERFLOW);
  EXPECT_EQ(dop_data_cast(&g_env, mem.m(), &dbl, &dec, &src.d, &dst.d), EC_UNSUPPORTED_SQL_TYPE);
  // The 99 is planted to show whether equal codes write to the target: success is returned and the
  // 5 in the source never arrives.
  dst.i.value = 99;
  i32v(5);
  ASSERT_EQ(dop_data_cast(&g_env, mem.m(), &in, &in, &src.d, &dst.d), 0);
  EXPECT_EQ(dst.i.value, 99);  // same code: the caller copies
  src.i.state = 0;
  ASSERT_EQ(dop_data_cast(&g_env, mem.m(), &in, &dec, &src.d, &dst.d), 0);
  EXPECT_EQ(dst.d.state, 0u);
}

}  // namespace
