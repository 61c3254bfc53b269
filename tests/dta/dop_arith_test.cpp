// Arithmetic on value nodes against the compiler's overflow builtins and
// the C library's floor and ceil, string concatenation, and predicate
// bounds on integer and REAL columns over a grid of decimal values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/dop.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/time.h"
#include "qz/xdec.h"
#include "support/qzenv.h"

namespace {

qzenv g_env = qz_test::make_env();

ntype T(u16 code, u16 len = 0, u16 scale = 0) {
  ntype t{};
  t.code = code;
  t.len = len;
  t.scale = scale;
  return t;
}

dop_int I(i32 v, u32 state = 1) { return dop_int{state, v}; }
dop_int64 L(i64 v, u32 state = 1) { return dop_int64{state, 0, v}; }
dop_double D(double v, u32 state = 1) { return dop_double{state, 0, v}; }
dop_dec X(const char* text) {
  dop_dec d{};
  d.state = 1;
  EXPECT_EQ(xdec_from_char_with_len_prec(nullptr, text, static_cast<i32>(std::strlen(text)), 0, 0, '.',
                                         reinterpret_cast<xdec*>(d.value)),
            0)
      << text;
  return d;
}
dop_data* N(void* p) { return static_cast<dop_data*>(p); }

TEST(DopArith, IntegersAgainstOverflowBuiltins) {
  std::mt19937_64 rng(125);
  ntype it = T(7, 4), lt = T(8, 8);
  const i32 edge32[] = {0, 1, -1, INT32_MAX, INT32_MIN, 2, -2};
  const i64 edge64[] = {0, 1, -1, INT64_MAX, INT64_MIN, 2, -2};
  for (int k = 0; k < 2000; ++k) {
    i32 x = k < 49 ? edge32[k % 7] : static_cast<i32>(rng()), y = k < 49 ? edge32[k / 7] : static_cast<i32>(rng());
    for (int op = 0; op < 2; ++op) {
      dop_int a = I(x), b = I(y);
      i32 want;
      bool ovf = op == 0 ? __builtin_add_overflow(x, y, &want) : __builtin_sub_overflow(x, y, &want);
      i32 rc = op == 0 ? dop_data_add(&g_env, N(&a), &it, N(&b), &it) : dop_data_sub(&g_env, N(&a), &it, N(&b), &it);
      if (ovf) {
        EXPECT_EQ(rc, EC_DATA_OVERFLOW);
        EXPECT_EQ(a.value, x);  // left as it was
      } else {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(a.value, want);
      }
    }
    i64 p = k < 49 ? edge64[k % 7] : static_cast<i64>(rng()), q = k < 49 ? edge64[k / 7] : static_cast<i64>(rng());
    for (int op = 0; op < 2; ++op) {
      dop_int64 a = L(p), b = L(q);
      i64 want;
      bool ovf = op == 0 ? __builtin_add_overflow(p, q, &want) : __builtin_sub_overflow(p, q, &want);
      i32 rc = op == 0 ? dop_data_add(&g_env, N(&a), &lt, N(&b), &lt) : dop_data_sub(&g_env, N(&a), &lt, N(&b), &lt);
      if (ovf) {
        EXPECT_EQ(rc, EC_DATA_OVERFLOW);
        EXPECT_EQ(a.value, p);
      } else {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(a.value, want);
      }
    }
    // Division truncates toward zero; a quotient beyond 32 bits overflows.
    dop_int out{};
    dop_int a = I(x), b = I(y);
    i32 rc = dop_data_div(&g_env, N(&a), &it, N(&b), &it, &out);
    if (y == 0) {
      EXPECT_EQ(rc, EC_DIVIDE_ZERO);
    } else if (x == INT32_MIN && y == -1) {
      EXPECT_EQ(rc, EC_DATA_OVERFLOW);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(out.value, x / y);
    }
    dop_int64 la = L(p), lb = L(q);
    rc = dop_data_div(&g_env, N(&la), &lt, N(&lb), &lt, &out);
    if (q == 0) {
      EXPECT_EQ(rc, EC_DIVIDE_ZERO);
    } else if ((p == INT64_MIN && q == -1) || p / q != static_cast<i32>(p / q)) {
      EXPECT_EQ(rc, EC_DATA_OVERFLOW);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(out.value, p / q);
    }
  }
  dop_int64 a = L(INT64_MIN);
  dop_int one = I(1);
  ntype i4 = T(7, 4);
  EXPECT_EQ(dop_data_sub(&g_env, N(&a), &lt, N(&one), &i4), EC_DATA_OVERFLOW);
  EXPECT_EQ(dop_data_add_int64_int(&a, &one), 0);
  EXPECT_EQ(a.value, INT64_MIN + 1);
  a.value = INT64_MAX;
  EXPECT_EQ(dop_data_add_int64_int(&a, &one), EC_DATA_OVERFLOW);
}

TEST(DopArith, NullsAndSmallKinds) {
  ntype it = T(7, 4), st = T(6, 2), tt = T(5, 1);
  dop_int a = I(3, 8), b = I(5);
  ASSERT_EQ(dop_data_add(&g_env, N(&a), &it, N(&b), &it), 0);
  EXPECT_EQ(a.state, 0u);
  a = I(3, 0);
  ASSERT_EQ(dop_data_add(&g_env, N(&a), &it, N(&b), &it), 0);
  EXPECT_EQ(a.state, 0u);
  dop_int s = I(32767), one = I(1);
  EXPECT_EQ(dop_data_add(&g_env, N(&s), &st, N(&one), &st), EC_DATA_OVERFLOW);
  dop_int t = I(-128);
  EXPECT_EQ(dop_data_sub(&g_env, N(&t), &tt, N(&one), &tt), EC_DATA_OVERFLOW);
  dop_int out{};
  dop_int n = I(7), z = I(0);
  ntype nul = T(29);
  ASSERT_EQ(dop_data_div(&g_env, N(&n), &nul, N(&z), &it, &out), 0);
  EXPECT_EQ(out.state, 0u);
  EXPECT_EQ(dop_data_div(&g_env, N(&n), &it, N(&z), &it, &out), EC_DIVIDE_ZERO);
  dop_int m7 = I(-7), two = I(2);
  ASSERT_EQ(dop_data_div(&g_env, N(&m7), &it, N(&two), &it, &out), 0);
  EXPECT_EQ(out.value, -3);
  ntype vt = T(2, 10);
  EXPECT_EQ(dop_data_add(&g_env, N(&n), &it, N(&n), &vt), EC_UNSUPPORTED_SQL_TYPE);
}

TEST(DopArith, FloatingAgainstFloorAndFloatMode) {
  ntype dt = T(11, 8);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1e6, 1e6);
  for (int k = 0; k < 1000; ++k) {
    double x = u(rng), y = u(rng);
    dop_double a = D(x), b = D(y);
    dop_int out{};
    ASSERT_EQ(dop_data_div(&g_env, N(&a), &dt, N(&b), &dt, &out), 0);
    EXPECT_EQ(out.value, static_cast<i32>(std::floor(x / y)));
    ASSERT_EQ(dop_data_add(&g_env, N(&a), &dt, N(&b), &dt), 0);
    EXPECT_EQ(a.value, x + y);
  }
  dop_double m7 = D(-7), two = D(2), zero = D(0), nan = D(std::nan(""));
  dop_int out{};
  ASSERT_EQ(dop_data_div(&g_env, N(&m7), &dt, N(&two), &dt, &out), 0);
  EXPECT_EQ(out.value, -4);
  EXPECT_EQ(dop_data_div(&g_env, N(&m7), &dt, N(&zero), &dt, &out), EC_DIVIDE_ZERO);
  EXPECT_EQ(dop_data_div(&g_env, N(&m7), &dt, N(&nan), &dt, &out), EC_DIVIDE_ZERO);
  dop_double big = D(1.7e308);
  EXPECT_EQ(dop_data_add(&g_env, N(&big), &dt, N(&big), &dt), EC_DATA_OVERFLOW);
  EXPECT_EQ(big.value, 1.7e308);
  ini_set_value(INI_FLOAT_MODE, 1);
  ASSERT_EQ(dop_data_add(&g_env, N(&big), &dt, N(&big), &dt), 0);
  EXPECT_TRUE(std::isinf(big.value));
  ini_set_value(INI_FLOAT_MODE, 0);
  ntype rt = T(10, 4);
  dop_float f{1, 3e38f};
  EXPECT_EQ(dop_data_add(&g_env, N(&f), &rt, N(&f), &rt), EC_DATA_OVERFLOW);
}

TEST(DopArith, DecimalsAndDates) {
  ntype xt = T(9, 0);
  dop_dec a = X("1.25"), b = X("-3.5");
  ASSERT_EQ(dop_data_add(&g_env, N(&a), &xt, N(&b), &xt), 0);
  char text[64];
  i32 n = 0;
  ASSERT_EQ(xdec_to_char2(reinterpret_cast<const xdec*>(a.value), text, 60, &n), 0);
  EXPECT_STREQ(text, "-2.25");
  dop_dec p = X("-7"), q = X("2");
  dop_int out{};
  ASSERT_EQ(dop_data_div(&g_env, N(&p), &xt, N(&q), &xt, &out), 0);
  EXPECT_EQ(out.value, -4);
  dop_dec z = X("0");
  EXPECT_EQ(dop_data_div(&g_env, N(&p), &xt, N(&z), &xt, &out), EC_DIVIDE_ZERO);

  // DATE + 1.5 days.
  ntype date = T(14, 3), dt = T(11, 8), vt = T(2, 10);
  dop_datetime d{};
  d.state = 1;
  u32 prec = 0;
  ASSERT_EQ(qztime_from_char_ex2(&g_env, "2024-02-28 00:00:00", 19, NTYPE_DATETIME,
                                 reinterpret_cast<qztime*>(d.value), &prec),
            0);
  dop_datetime want{};
  ASSERT_EQ(qztime_from_char_ex2(&g_env, "2024-02-29 12:00:00", 19, NTYPE_DATETIME,
                                 reinterpret_cast<qztime*>(want.value), &prec),
            0);
  dop_double days = D(1.5);
  ntype ts = T(16, 8, 6);
  ASSERT_EQ(dop_data_add(&g_env, N(&d), &ts, N(&days), &dt), 0);
  EXPECT_EQ(std::memcmp(d.value, want.value, 13), 0);
  EXPECT_EQ(dop_data_add(&g_env, N(&d), &date, N(&days), &vt), EC_UNSUPPORTED_SQL_TYPE);
}

TEST(DopArith, StringConcatenation) {
  nstr a{}, b{};
  a.state = b.state = 1;
  a.data = a.buf;
  b.data = b.buf;
  std::memcpy(a.buf, "ab", 2);
  a.len = 2;
  a.n_blank = 1;
  std::memcpy(b.buf, "cd", 2);
  b.len = 2;
  b.n_blank = 2;
  ntype vt = T(2, 20);
  ASSERT_EQ(dop_data_add(&g_env, N(&a), &vt, N(&b), &vt), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.buf), a.len), "ab cd");
  EXPECT_EQ(a.n_blank, 2u);
  nstr x{}, y{};
  x.state = y.state = 1;
  x.data = x.buf;
  y.data = y.buf;
  x.len = 30;
  y.len = 20;
  std::memset(x.buf, 'x', 30);
  std::memset(y.buf, 'y', 20);
  EXPECT_EQ(dop_data_add(&g_env, N(&x), &vt, N(&y), &vt), EC_STRING_TRUNCATED);
  EXPECT_EQ(x.len, 30u);
  y.state = 0;
  ASSERT_EQ(dop_data_add(&g_env, N(&x), &vt, N(&y), &vt), 0);
  EXPECT_EQ(x.state, 0u);
}

// The members by their own names: each does its class's arithmetic, makes
// a NULL operand's result NULL, and refuses an a of another class or a b
// that does not go with it (the dispatchers choose them by a's code).
TEST(DopArith, MembersByName) {
  ntype it = T(7, 4), st = T(6, 2), lt = T(8, 8), rt = T(10, 4), dt = T(11, 8), xt = T(9, 0), vt = T(2, 20);
  ntype ymt = T(20, 12, static_cast<u16>(QZ_IV_TYPE(QZ_IV_YEAR_TO_MONTH, 9, 0)));
  ntype dst = T(21, 24, static_cast<u16>(QZ_IV_TYPE(QZ_IV_DAY_TO_SECOND, 9, 6)));
  const auto ym = [](i32 y, i32 m) {
    dop_ivym v{1, {}};
    const interval_ym iv{y, m, QZ_IV_TYPE(QZ_IV_YEAR_TO_MONTH, 9, 0)};
    std::memcpy(v.value, &iv, sizeof iv);
    return v;
  };
  const auto ds = [](i32 d, i32 h) {
    dop_ivdt v{1, {}};
    const interval_dt iv{d, h, 0, 0, 0, QZ_IV_TYPE(QZ_IV_DAY_TO_SECOND, 9, 6)};
    std::memcpy(v.value, &iv, sizeof iv);
    return v;
  };
  dop_int a = I(40), two = I(2);
  ASSERT_EQ(dop_data_add_int(&g_env, N(&a), &it, N(&two), &st), 0);
  EXPECT_EQ(a.value, 42);
  dop_int64 l = L(INT64_MAX - 1);
  ASSERT_EQ(dop_data_add_int64(&g_env, N(&l), &lt, N(&two), &it), EC_DATA_OVERFLOW);
  dop_int one = I(1);
  ASSERT_EQ(dop_data_add_int64(&g_env, N(&l), &lt, N(&one), &it), 0);
  EXPECT_EQ(l.value, INT64_MAX);
  dop_dec x = X("1.25"), y = X("-3.5");
  ASSERT_EQ(dop_data_add_dec(&g_env, N(&x), &xt, N(&y), &xt), 0);
  char text[64];
  i32 n = 0;
  ASSERT_EQ(xdec_to_char2(reinterpret_cast<const xdec*>(x.value), text, 60, &n), 0);
  EXPECT_STREQ(text, "-2.25");
  dop_float f{1, 1.5f};
  ASSERT_EQ(dop_data_add_float(&g_env, N(&f), &rt, N(&two), &it), 0);
  EXPECT_EQ(f.value, 3.5f);
  dop_double d = D(1.5), e = D(2.25);
  ASSERT_EQ(dop_data_add_double(&g_env, N(&d), &dt, N(&e), &dt), 0);
  EXPECT_EQ(d.value, 3.75);
  nstr sa{}, sb{};
  sa.state = sb.state = 1;
  sa.data = sa.buf;
  sb.data = sb.buf;
  std::memcpy(sa.buf, "ab", 2);
  std::memcpy(sb.buf, "cd", 2);
  sa.len = sb.len = 2;
  ASSERT_EQ(dop_data_add_str(&g_env, N(&sa), &vt, N(&sb), &vt), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sa.buf), sa.len), "abcd");
  dop_ivym m = ym(1, 6), m2 = ym(0, 7);
  ASSERT_EQ(dop_data_add_ivym(&g_env, N(&m), &ymt, N(&m2), &ymt), 0);
  interval_ym got_ym;
  std::memcpy(&got_ym, m.value, sizeof got_ym);
  EXPECT_EQ(got_ym.year * 12 + got_ym.month, 25);
  dop_ivdt t = ds(1, 20), t2 = ds(0, 5);
  ASSERT_EQ(dop_data_add_ivdt(&g_env, N(&t), &dst, N(&t2), &dst), 0);
  interval_dt got_dt;
  std::memcpy(&got_dt, t.value, sizeof got_dt);
  EXPECT_EQ(got_dt.day * 24 + got_dt.hour, 49);

  dop_int q{};
  dop_int seven = I(-7);
  ASSERT_EQ(dop_data_div_int(&g_env, N(&seven), &it, N(&two), &it, &q), 0);
  EXPECT_EQ(q.value, -3);  // integers truncate
  dop_int64 big = L(int64_t{3} << 33);
  ASSERT_EQ(dop_data_div_int64(&g_env, N(&big), &lt, N(&two), &it, &q), EC_DATA_OVERFLOW);
  dop_dec p7 = X("-7"), p2 = X("2");
  ASSERT_EQ(dop_data_div_dec(&g_env, N(&p7), &xt, N(&p2), &xt, &q), 0);
  EXPECT_EQ(q.value, -4);  // the rest take the floor
  dop_float r7{1, 7.5f};
  ASSERT_EQ(dop_data_div_float(&g_env, N(&r7), &rt, N(&two), &it, &q), 0);
  EXPECT_EQ(q.value, 3);
  dop_double d7 = D(-7);
  ASSERT_EQ(dop_data_div_double(&g_env, N(&d7), &dt, N(&two), &it, &q), 0);
  EXPECT_EQ(q.value, -4);
  dop_ivym y3 = ym(3, 0), y1 = ym(1, 6);
  ASSERT_EQ(dop_data_div_ivym(&g_env, N(&y3), &ymt, N(&y1), &ymt, &q), 0);
  EXPECT_EQ(q.value, 2);
  dop_ivdt d10 = ds(10, 0), d2 = ds(2, 0);
  ASSERT_EQ(dop_data_div_ivdt(&g_env, N(&d10), &dst, N(&d2), &dst, &q), 0);
  EXPECT_EQ(q.value, 5);

  // A NULL operand: a NULL result.
  dop_int none = I(0, 0);
  a = I(1);
  ASSERT_EQ(dop_data_add_int(&g_env, N(&a), &it, N(&none), &it), 0);
  EXPECT_EQ(a.state, 0u);
  q.state = 1;
  ASSERT_EQ(dop_data_div_double(&g_env, N(&d7), &dt, N(&none), &it, &q), 0);
  EXPECT_EQ(q.state, 0u);
  // Refusals: an a of another class, a b that does not go with a.
  EXPECT_EQ(dop_data_add_int(&g_env, N(&d), &dt, N(&two), &it), EC_UNSUPPORTED_SQL_TYPE);
  EXPECT_EQ(dop_data_add_int64(&g_env, N(&l), &lt, N(&d), &dt), EC_UNSUPPORTED_SQL_TYPE);
  EXPECT_EQ(dop_data_add_dec(&g_env, N(&x), &xt, N(&two), &it), EC_UNSUPPORTED_SQL_TYPE);
  EXPECT_EQ(dop_data_add_float(&g_env, N(&f), &rt, N(&x), &xt), EC_UNSUPPORTED_SQL_TYPE);
  EXPECT_EQ(dop_data_add_double(&g_env, N(&a), &it, N(&d), &dt), EC_UNSUPPORTED_SQL_TYPE);
  EXPECT_EQ(dop_data_add_str(&g_env, N(&a), &it, N(&sb), &vt), EC_UNSUPPORTED_SQL_TYPE);
  EXPECT_EQ(dop_data_add_ivym(&g_env, N(&m), &ymt, N(&t), &dst), EC_UNSUPPORTED_SQL_TYPE);
  EXPECT_EQ(dop_data_add_ivdt(&g_env, N(&m), &ymt, N(&m2), &ymt), EC_UNSUPPORTED_SQL_TYPE);
  EXPECT_EQ(dop_data_div_int(&g_env, N(&seven), &it, N(&d), &dt, &q), EC_UNSUPPORTED_SQL_TYPE);
  EXPECT_EQ(dop_data_div_dec(&g_env, N(&p7), &xt, N(&two), &it, &q), EC_UNSUPPORTED_SQL_TYPE);
  EXPECT_EQ(dop_data_div_float(&g_env, N(&p7), &xt, N(&two), &it, &q), EC_UNSUPPORTED_SQL_TYPE);
  EXPECT_EQ(dop_data_div_ivym(&g_env, N(&y3), &ymt, N(&d2), &dst, &q), EC_UNSUPPORTED_SQL_TYPE);
  EXPECT_EQ(dop_data_div_ivdt(&g_env, N(&y3), &ymt, N(&y1), &ymt, &q), EC_UNSUPPORTED_SQL_TYPE);
}

// Bounds on an INT and a BIGINT column: the smallest or largest integer
// that keeps the predicate, restated with floor and ceil of the decimal.
TEST(DopArith, PredicateBoundsOverAGrid) {
  const char* values[] = {"2.6", "-2.6", "2", "-2", "2.1", "-0.5", "0", "0.5", "1e30", "-1e30", "2147483647.5",
                          "-2147483648.5", "2147483648", "-2147483649", "9223372036854775808", "-9223372036854775809", "-4611686018427387904.5"};
  for (const char* v : values) {
    dop_dec d = X(v);
    long double x = std::strtold(v, nullptr);
    struct {
      i32 (*f32)(const dop_dec*, dop_int*);
      i32 (*f64)(const dop_dec*, dop_int64*);
      long double b;
      bool le;
    } forms[] = {
        {dop_cvt_for_l_dec_to_le_int, dop_cvt_for_l_dec_to_le_int64, std::ceil(x) - 1, true},
        {dop_cvt_for_le_dec_to_le_int, dop_cvt_for_le_dec_to_le_int64, std::floor(x), true},
        {dop_cvt_for_g_dec_to_ge_int, dop_cvt_for_g_dec_to_ge_int64, std::floor(x) + 1, false},
        {dop_cvt_for_ge_dec_to_ge_int, dop_cvt_for_ge_dec_to_ge_int64, std::ceil(x), false},
    };
    for (const auto& f : forms) {
      dop_int o32{};
      ASSERT_EQ(f.f32(&d, &o32), 0) << v;
      long double lo = INT32_MIN, hi = INT32_MAX;
      long double b = f.b;
      bool exists = f.le ? b >= lo : b <= hi;
      EXPECT_EQ(o32.state, exists ? 1u : 0u) << v;
      if (exists) {
        EXPECT_EQ(o32.value, static_cast<i32>(f.le ? std::min(b, hi) : std::max(b, lo))) << v;
      }
      dop_int64 o64{};
      ASSERT_EQ(f.f64(&d, &o64), 0) << v;
      long double lo64 = static_cast<long double>(INT64_MIN), hi64 = static_cast<long double>(INT64_MAX);
      exists = f.le ? b >= lo64 : b <= hi64;
      EXPECT_EQ(o64.state, exists ? 1u : 0u) << v;
      if (exists) {
        EXPECT_EQ(o64.value, static_cast<i64>(f.le ? std::min(b, hi64) : std::max(b, lo64))) << v;
      }
    }
  }
  dop_int o{};
  dop_dec d = X("2.6");
  dop_cvt_for_l_dec_to_le_int(&d, &o);
  EXPECT_EQ(o.value, 2);
  d = X("-2.6");
  dop_cvt_for_l_dec_to_le_int(&d, &o);
  EXPECT_EQ(o.value, -3);
  dop_cvt_for_g_dec_to_ge_int(&d, &o);
  EXPECT_EQ(o.value, -2);
  d = X("1e30");
  dop_cvt_for_l_dec_to_le_int(&d, &o);
  EXPECT_EQ(o.state, 1u);
  EXPECT_EQ(o.value, INT32_MAX);
}

TEST(DopArith, EqualityBounds) {
  dop_int o{};
  dop_double d3 = D(3.0), d35 = D(3.5), big = D(1e10);
  dop_cvt_for_e_double_to_e_int(&d3, &o);
  EXPECT_EQ(o.state, 1u);
  EXPECT_EQ(o.value, 3);
  dop_cvt_for_e_double_to_e_int(&d35, &o);
  EXPECT_EQ(o.state, 0u);
  dop_cvt_for_e_double_to_e_int(&big, &o);
  EXPECT_EQ(o.state, 0u);
  dop_float f{1, -4.0f};
  dop_cvt_for_e_float_to_e_int(&f, &o);
  EXPECT_EQ(o.state, 1u);
  EXPECT_EQ(o.value, -4);
  dop_dec x = X("42"), frac = X("4.2"), huge = X("1e20");
  ASSERT_EQ(dop_cvt_for_e_dec_to_e_int(&x, &o), 0);
  EXPECT_EQ(o.state, 1u);
  EXPECT_EQ(o.value, 42);
  ASSERT_EQ(dop_cvt_for_e_dec_to_e_int(&frac, &o), 0);
  EXPECT_EQ(o.state, 0u);
  EXPECT_EQ(dop_cvt_for_e_dec_to_e_int(&huge, &o), EC_DATA_OVERFLOW);
  EXPECT_EQ(o.state, 0u);
  dop_int64 o64{};
  ASSERT_EQ(dop_cvt_for_e_dec_to_e_int64(&huge, &o64), EC_DATA_OVERFLOW);
  dop_int64 l = L(1LL << 40);
  EXPECT_EQ(dop_cvt_for_e_int64_to_e_int(&l, &o), EC_DATA_OVERFLOW);
  EXPECT_EQ(o.state, 0u);
  dop_float of{};
  dop_double half = D(0.5), tenth = D(0.1);
  dop_cvt_for_e_double_to_e_float(&half, &of);
  EXPECT_EQ(of.state, 1u);
  dop_cvt_for_e_double_to_e_float(&tenth, &of);
  EXPECT_EQ(of.state, 0u);
  dop_dec xh = X("0.5"), xt = X("0.1");
  dop_cvt_for_e_dec_to_e_float(&g_env, &xh, &of);
  EXPECT_EQ(of.state, 1u);
  EXPECT_EQ(of.value, 0.5f);
  dop_cvt_for_e_dec_to_e_float(&g_env, &xt, &of);
  EXPECT_EQ(of.state, 0u);
}

}  // namespace
