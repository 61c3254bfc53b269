// Selectivity estimators: each family against a direct computation of the
// fraction (doubles, day numbers, seconds, months), the string rule
// restated over random byte strings, and the table look-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/dta_cmp.h"
#include "qz/ini.h"
#include "qz/time.h"
#include "qz/util.h"
#include "qz/xdec.h"
#include "support/qzenv.h"

namespace {

qzenv g_env = qz_test::make_env();

// Copies at most 48 bytes but keeps the full length. The longest text below has 58 bytes, while
// the rule in model() reads no further than 40, 20 in each of its two loops.
nstr S(const std::string& text) {
  nstr s{};
  s.state = 1;
  s.len = static_cast<u32>(text.size());
  std::memcpy(s.buf, text.data(), text.size() < 48 ? text.size() : 48);
  s.data = s.buf;
  return s;
}
const dop_data* N(const void* p) { return static_cast<const dop_data*>(p); }

// The string rule written again: the first differing positions as base-256
// numbers over at most 20 bytes, then the continuation.
double model(const std::string& lo, const std::string& v, const std::string& hi, bool fold, bool cap) {
  auto b = [fold](const std::string& s, size_t i) -> double {
    // Unsigned, so bytes from 0x80 up count as 128 to 255 and not as negative digits.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (fold && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    return c;
  };
  size_t n = std::min({lo.size(), v.size(), hi.size(), size_t(20)});
  double span = 0, d = 0;
  for (size_t j = 0; j < n; ++j) {
    span = span * 256 + (b(hi, j) - b(lo, j));
    d = d * 256 + (b(v, j) - b(lo, j));
  }
  // Once lo and hi differ in the common part, the bytes after it no longer matter.
  if (span != 0) return cap ? std::min(1.0, d / span) : d / span;
  if (hi.size() == v.size()) return 1;
  // Cannot wrap, since n is at most either size. With lo "", v "b" and hi "dd", n is 0 and m is 1,
  // so the result is 98/100.
  size_t m = std::min(v.size(), hi.size()) - n;
  if (m == 0) return 0;
  m = std::min(m, size_t(20));
  for (size_t i = n; i < n + m; ++i) {
    span = span * 256 + b(hi, i);
    // d carries on from the first loop, where v may already differ. For "a", "bcd", "ab" it is 1,
    // then 256 + 99 = 355 against a span of 98, which the cap turns into 1.
    d = d * 256 + b(v, i);
  }
  if (span == 0) return 1;
  return cap ? std::min(1.0, d / span) : d / span;
}

TEST(DtaCmpPercent, StringsAndBinaries) {
  nstr lo = S("aa"), v = S("am"), hi = S("az"), up = S("AM");
  EXPECT_DOUBLE_EQ(dta_cmp_percent_str(&g_env, N(&lo), N(&v), N(&hi)), 12.0 / 25);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_str(&g_env, N(&lo), N(&up), N(&hi)), 12.0 / 25);
  std::mt19937 rng(145);
  for (int k = 0; k < 3000; ++k) {
    auto gen = [&] {
      std::string s(rng() % 30, '\0');
      // Odd rounds use six letters so that equal leading bytes are common; even rounds use any
      // byte, including zeros.
      for (char& c : s) c = static_cast<char>(k % 2 ? 'A' + rng() % 6 : rng() % 256);
      return s;
    };
    std::string a = gen(), x = gen(), z = gen();
    // Every third round hi starts with a prefix of lo, because two independent texts would rarely
    // reach the continuation part of the rule.
    if (k % 3 == 0 && !a.empty()) z = a.substr(0, rng() % (a.size() + 1)) + gen();
    nstr na = S(a), nx = S(x), nz = S(z);
    double got = dta_cmp_percent_str(&g_env, N(&na), N(&nx), N(&nz));
    double want = model(a, x, z, true, true);
    EXPECT_DOUBLE_EQ(got, want);
    EXPECT_LE(got, 1.0);
    EXPECT_DOUBLE_EQ(dta_cmp_percent_bin(&g_env, N(&na), N(&nx), N(&nz)), model(a, x, z, false, false));
  }
  // The setting is global and changes whether case is folded. Without folding, "AM" lies below
  // "aa" and the quotient is negative: -8212/25. It is set back to 0 for the tests that follow.
  ini_set_value(INI_GLOBAL_STR_CASE_SENSITIVE, 1);
  EXPECT_NE(dta_cmp_percent_str(&g_env, N(&lo), N(&up), N(&hi)), 12.0 / 25);
  ini_set_value(INI_GLOBAL_STR_CASE_SENSITIVE, 0);
  nstr b1 = S("\x01"), b2 = S("\x05"), b3 = S("\x03");
  EXPECT_DOUBLE_EQ(dta_cmp_percent_bin(&g_env, N(&b1), N(&b2), N(&b3)), 2.0);  // not capped
}

TEST(DtaCmpPercent, Numbers) {
  dop_int lo{1, 10}, v{1, 15}, hi{1, 20}, out{1, 30};
  EXPECT_DOUBLE_EQ(dta_cmp_percent_int(&g_env, N(&lo), N(&v), N(&hi)), 0.5);
  // Equal bounds give a span of zero; the answer is 1 and no division by zero takes place.
  EXPECT_DOUBLE_EQ(dta_cmp_percent_int(&g_env, N(&lo), N(&v), N(&lo)), 1.0);
  // (30 - 10) / (20 - 10) is 2: a value past the upper bound is not capped here, unlike for
  // strings.
  EXPECT_GT(dta_cmp_percent_int(&g_env, N(&lo), N(&out), N(&hi)), 1.0);
  // The span is 2^64 - 1, which an i64 cannot hold, so the differences must not be taken in 64-bit
  // signed integers.
  dop_int64 l{1, 0, INT64_MIN}, x{1, 0, 0}, h{1, 0, INT64_MAX};
  EXPECT_NEAR(dta_cmp_percent_int64(&g_env, N(&l), N(&x), N(&h)), 0.5, 1e-12);
  // The span of 2e308 exceeds the largest double, about 1.8e308, and becomes infinite. The result
  // is then 1, although dx lies halfway.
  dop_double dl{1, 0, -1e308}, dx{1, 0, 0}, dh{1, 0, 1e308}, d1{1, 0, 1}, d3{1, 0, 3}, d2{1, 0, 2};
  EXPECT_DOUBLE_EQ(dta_cmp_percent_double(&g_env, N(&dl), N(&dx), N(&dh)), 1.0);  // span beyond the range
  EXPECT_DOUBLE_EQ(dta_cmp_percent_double(&g_env, N(&d1), N(&d2), N(&d3)), 0.5);
  dop_float fl{1, 0.0f}, fx{1, 1.0f}, fh{1, 4.0f};
  EXPECT_DOUBLE_EQ(dta_cmp_percent_float(&g_env, N(&fl), N(&fx), N(&fh)), 0.25);
  dop_dec a{}, b{}, c{};
  a.state = b.state = c.state = 1;
  xdec_from_char_with_len_prec(nullptr, "1.5", 3, 0, 0, '.', reinterpret_cast<xdec*>(a.value));
  xdec_from_char_with_len_prec(nullptr, "2.25", 4, 0, 0, '.', reinterpret_cast<xdec*>(b.value));
  xdec_from_char_with_len_prec(nullptr, "4.5", 3, 0, 0, '.', reinterpret_cast<xdec*>(c.value));
  // (2.25 - 1.5) / (4.5 - 1.5) = 0.75 / 3.
  EXPECT_DOUBLE_EQ(dta_cmp_percent_dec(&g_env, N(&a), N(&b), N(&c)), 0.25);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_dec(&g_env, N(&a), N(&b), N(&a)), 1.0);
}

dop_datetime DT(const char* text, u16 code) {
  dop_datetime d{};
  d.state = 1;
  u32 prec = 0;
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
  // function that returns one. After a failure the test goes on with what was parsed.
  EXPECT_EQ(qztime_from_char_ex2(&g_env, text, static_cast<u32>(std::strlen(text)), code,
                                 reinterpret_cast<qztime*>(d.value), &prec),
            0)
      << text;
  return d;
}

TEST(DtaCmpPercent, DatesTimesIntervals) {
  dop_datetime a = DT("2024-01-01", 14), b = DT("2024-01-11", 14), c = DT("2024-01-21", 14);
  // Counted in days: 10 of 20. The timestamps below give 6 hours of 24, and the times 1 hour of 4.
  EXPECT_DOUBLE_EQ(dta_cmp_percent_date(&g_env, N(&a), N(&b), N(&c)), 0.5);
  dop_datetime t1 = DT("2024-01-01 00:00:00", 16), t2 = DT("2024-01-01 06:00:00", 16),
               t3 = DT("2024-01-02 00:00:00", 16);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_timestamp(&g_env, N(&t1), N(&t2), N(&t3)), 0.25);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_timestamp(&g_env, N(&t1), N(&t2), N(&t1)), 1.0);
  dop_datetime h1 = DT("10:00:00", 15), h2 = DT("11:00:00", 15), h3 = DT("14:00:00", 15);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_time(&g_env, N(&h1), N(&h2), N(&h3)), 0.25);
  dop_ivym y1{}, y15{}, y2{};
  y1.state = y15.state = y2.state = 1;
  // In months the three values are 12, 18 and 24, so the share is (18 - 12) / (24 - 12).
  interval_ym v1{}, v15{}, v2{};
  v1.year = 1;
  v15.year = 1;
  v15.month = 6;
  v2.year = 2;
  v1.type = v15.type = v2.type = (1u << 8) | (9u << 4);
  std::memcpy(y1.value, &v1, 12);
  std::memcpy(y15.value, &v15, 12);
  std::memcpy(y2.value, &v2, 12);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_ivym(&g_env, N(&y1), N(&y15), N(&y2)), 0.5);
  // Some codes have no estimator and give a null pointer, so a caller must test before calling.
  // Others share one: 13 uses the integer form and 27 the timestamp form.
  EXPECT_EQ(dta_cmp_percent_fun_search(12), nullptr);
  EXPECT_EQ(dta_cmp_percent_fun_search(19), nullptr);
  EXPECT_EQ(dta_cmp_percent_fun_search(28), nullptr);
  EXPECT_EQ(dta_cmp_percent_fun_search(30), nullptr);
  EXPECT_EQ(dta_cmp_percent_fun_search(13), &dta_cmp_percent_int);
  EXPECT_EQ(dta_cmp_percent_fun_search(27), &dta_cmp_percent_timestamp);
}

}  // namespace
