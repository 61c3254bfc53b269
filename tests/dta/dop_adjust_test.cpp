// Fitting values to their declared types and the sameness of two values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "dta/dop_data.h"
#include "op/nstr.h"
#include "qz/dop.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"
#include "qz/time.h"
#include "support/counting_mem.h"
#include "support/qzenv.h"

namespace {

qzenv g_env = qz_test::make_env();

struct Settings {
  dta_var saved = global_dta_var;
  ~Settings() { global_dta_var = saved; }
};

ntype T(u16 code, u16 len = 0, u16 scale = 0) {
  ntype t{};
  t.code = code;
  t.len = len;
  t.scale = scale;
  return t;
}

struct Str {
  nstr s{};
  Str(TestMem& m, const std::string& text, u32 blanks = 0, bool binary = false) {
    s.data = s.buf;
    if (binary)
      binary_assign_const_ex_fl(&g_env, m.m(), &s, reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()), "t", 1);
    else
      nstr_assign_const_ex2_no_clear_fl(&g_env, m.m(), &s, reinterpret_cast<const u8*>(text.data()),
                                        static_cast<u32>(text.size()), blanks, "t", 1);
  }
  dop_data* d() { return reinterpret_cast<dop_data*>(&s); }
  std::string text() const {
    std::string out(nstr_text_len(&s), '?');
    nstr_copy_out(&s, reinterpret_cast<u8*>(out.data()), static_cast<u32>(out.size()));
    return out;
  }
};

}  // namespace

TEST(DopAdjust, Strings) {
  Settings guard;
  TestMem mem;
  struct Case {
    ntype type;
    const char* in;
    u32 blanks, mode, tolerant;
    i32 rc;
    const char* out;
  } cases[] = {
      {T(2, 3), "abcd", 0, 0, 0, EC_STRING_TRUNCATED, "abcd"},
      {T(2, 3), "abcd", 0, 0, 1, 0, "abc"},
      {T(2, 5), "abc", 4, 0, 0, 0, "abc  "},
      {T(2, 5), "abc", 4, 2, 0, EC_STRING_TRUNCATED, "abc    "},
      {T(0, 6), "ab", 0, 0, 0, 0, "ab    "},
  };
  for (const Case& c : cases) {
    global_dta_var.compatible_mode = static_cast<i32>(c.mode);
    global_dta_var.my_fault_tolerant = static_cast<i32>(c.tolerant);
    Str v(mem, c.in, c.blanks);
    EXPECT_EQ(dop_adjust_value(&g_env, mem.m(), &c.type, v.d()), c.rc) << c.in;
    EXPECT_EQ(v.text(), c.out) << c.in;
  }
  global_dta_var.my_fault_tolerant = 0;
  Str bin(mem, "\xAB", 0, true);
  const ntype b4 = T(17, 4);
  ASSERT_EQ(dop_adjust_value(&g_env, mem.m(), &b4, bin.d()), 0);
  EXPECT_EQ(bin.text(), std::string("\xAB\0\0\0", 4));
  const std::string long_bin(60, '\x01');
  Str big(mem, "\x02", 0, true);
  const ntype b60 = T(17, 60);
  ASSERT_EQ(dop_adjust_value(&g_env, mem.m(), &b60, big.d()), 0);
  EXPECT_EQ(big.s.len, 60u);
  EXPECT_EQ(nstr_bytes(&big.s)[59], 0);
  nstr_clear(&g_env, mem.m(), &big.s);
  Str vb(mem, "abcdef", 0, true);
  const ntype vb3 = T(18, 3);
  EXPECT_EQ(dop_adjust_value(&g_env, mem.m(), &vb3, vb.d()), EC_STRING_TRUNCATED);
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(DopAdjust, NumbersAndTimes) {
  dop_int small{1, 70000}, big{1, 70000}, bit{1, 5};
  const ntype si = T(NTYPE_SMALLINT), in = T(NTYPE_INT), bt = T(NTYPE_BIT);
  EXPECT_EQ(dop_adjust_value(&g_env, nullptr, &si, reinterpret_cast<dop_data*>(&small)), EC_DATA_OVERFLOW);
  EXPECT_EQ(dop_adjust_value(&g_env, nullptr, &in, reinterpret_cast<dop_data*>(&big)), 0);
  EXPECT_EQ(big.value, 70000);
  EXPECT_EQ(dop_adjust_value(&g_env, nullptr, &bt, reinterpret_cast<dop_data*>(&bit)), 0);
  EXPECT_EQ(bit.value, 1);
  dop_int nul{DOP_STATE_NULL2, 70000};
  EXPECT_EQ(dop_adjust_value(&g_env, nullptr, &si, reinterpret_cast<dop_data*>(&nul)), 0);
  dop_datetime ts{};
  ts.state = 1;
  qztime v;
  ASSERT_EQ(qztime_encode(&g_env, &v, 2024, 5, 6, 12, 0, 0, 123456000, 1000), 0);
  std::memcpy(ts.value, &v, DOP_DATETIME_LEN);
  dop_datetime ts2 = ts;
  const ntype ts3 = T(NTYPE_DATETIME, 8, 3), ns9 = T(NTYPE_DATETIME2, 9, 9);
  ASSERT_EQ(dop_adjust_value(&g_env, nullptr, &ts3, reinterpret_cast<dop_data*>(&ts)), 0);
  i32 y, mo, d, h, mi, s, ns;
  i16 tz;
  qztime got;
  std::memcpy(&got, ts.value, DOP_DATETIME_LEN);
  qztime_decode(&got, &y, &mo, &d, &h, &mi, &s, &ns, &tz);
  EXPECT_EQ(ns, 123000000);
  ASSERT_EQ(dop_adjust_value(&g_env, nullptr, &ns9, reinterpret_cast<dop_data*>(&ts2)), 0);
  std::memcpy(&got, ts2.value, DOP_DATETIME_LEN);
  qztime_decode(&got, &y, &mo, &d, &h, &mi, &s, &ns, &tz);
  EXPECT_EQ(ns, 123456000);
  EXPECT_TRUE(dop_should_adjust_value_for_fbtr(&ts3));
  EXPECT_FALSE(dop_should_adjust_value_for_fbtr(&ns9));
  const ntype dec00 = T(NTYPE_DEC);
  EXPECT_FALSE(dop_should_adjust_value_for_fbtr(&dec00));
}

TEST(DopIsSame, Table) {
  TestMem mem;
  dop_double nan1{1, 0, NAN}, nan2{1, 0, NAN}, pz{1, 0, 0.0}, nz{1, 0, -0.0}, one{1, 0, 1.0};
  auto D = [](auto& x) { return reinterpret_cast<const dop_data*>(&x); };
  EXPECT_EQ(dop_is_same(&g_env, NTYPE_DOUBLE, D(nan1), D(nan2)), 1);
  EXPECT_EQ(dop_is_same(&g_env, NTYPE_DOUBLE, D(pz), D(nz)), 1);
  EXPECT_EQ(dop_is_same(&g_env, NTYPE_DOUBLE, D(nan1), D(one)), 0);
  Str b1(mem, "blob", 0, true), b2(mem, "blob", 0, true);
  EXPECT_EQ(dop_is_same(&g_env, NTYPE_BLOB, b1.d(), b2.d()), 0);
  EXPECT_EQ(dop_is_same(&g_env, NTYPE_VARBINARY, b1.d(), b2.d()), 1);
  dop_int n0{0, 1}, n8{8, 2}, v{1, 2};
  EXPECT_EQ(dop_is_same(&g_env, NTYPE_INT, D(n0), D(n8)), 1);
  EXPECT_EQ(dop_is_same(&g_env, NTYPE_INT, D(v), D(n8)), 0);
  EXPECT_EQ(dop_is_same(&g_env, NTYPE_INT, D(n8), D(v)), 0);
  Str c1(mem, "ab", 1), c2(mem, "ab", 2);
  EXPECT_EQ(dop_is_same(&g_env, NTYPE_CHAR, c1.d(), c2.d()), 0);  // blank counts matter for CHAR
  EXPECT_EQ(dop_is_same(&g_env, NTYPE_VARCHAR, c1.d(), c2.d()), 1);
}
