// Powers, exponentials, logarithms and bit aggregates: the documented
// cases, MPFR at 256 bits over the whole argument ranges (the bounds below
// follow from the written constants' errors and half a unit per rounded
// step, carried through each routine's steps), and GMP's
// two's-complement AND, OR and XOR for the aggregates.
// GCC 12 reports false -Wrestrict overlaps inside std::string operations.
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gmp.h>
#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "xdec_test_util.h"

namespace {

std::string pw(const char* b, const char* e) {
  xdec r, bv = D(b), ev = D(e);
  const i32 rc = xdec_power_dec_new(&bv, &ev, &r);
  return rc != 0 ? std::to_string(rc) : S(r);
}

TEST(XdecMath, DocumentedPowers) {
  struct row {
    const char* base;
    const char* exp;
    const char* want;
  };
  const row rows[] = {
      {"0", "0", "1"},          {"0", "-1", "-6102"},      {"0", "2.5", "0"},        {"5", "1", "5"},
      {"-1", "3", "-1"},        {"-1", "4", "1"},          {"-1", "0.5", "-6803"},   {"-1", "1e10", "-6803"},
      {"1", "1e30", "1"},       {"-8", "0.3333333333333333333333333333333333333", "-6803"},
      {"2", "10", "1024"},      {"2", "-2", "0.25"},       {"-2", "3", "-8"},        {"10", "300", "-6102"},
      {"3", "-300", "0"},       {"0.5", "10000000000", "0"}, {"2", "10000000000", "-6803"},
      {"-2", "10000000000", "-6803"}, {"2", "-10000000000", "0"}, {"0.5", "-10000000000", "-6803"},
      {"2.5", "2", "6.25"},
      {"10", "126", "-6102"},   {"0.1", "130", "0"},       {"10", "-130", "0"},      {"0.1", "-130", "-6102"},
      {"100", "1000.5", "-6102"}, {"100", "1000000000.5", "-6803"}, {"100", "-1000000000.5", "0"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(pw(r.base, r.exp), r.want) << r.base << " ^ " << r.exp;
  }
  std::string big = "1";
  big.append(125, '0');
  EXPECT_EQ(pw("10", "125"), big);
  EXPECT_EQ(pw("2", "0.5").substr(0, 20), "1.414213562373095048");
}

TEST(XdecMath, DocumentedExpAndLn) {
  xdec r, x;
  x = D("0");
  ASSERT_EQ(xdec_exp_power_dec(&x, &r), 0);
  EXPECT_EQ(S(r), "1");
  x = D("1");
  ASSERT_EQ(xdec_exp_power_dec(&x, &r), 0);
  EXPECT_EQ(xdec_cmp(&r, &global_xdec_exp), 0);
  // exp(2.5) is e squared times the series value for 0.5
  xdec e2, s, half = D("0.5"), two = D("2");
  ASSERT_EQ(xdec_pow_integer(&global_xdec_exp, &two, &e2), 0);
  ASSERT_EQ(xdec_exp_power_dec_with_taylor(&half, &s), 0);
  xdec want;
  ASSERT_EQ(xdec_mul(&e2, &s, &want), 0);
  x = D("2.5");
  ASSERT_EQ(xdec_exp_power_dec(&x, &r), 0);
  EXPECT_EQ(xdec_cmp(&r, &want), 0) << S(r) << " " << S(want);
  EXPECT_EQ(xdec_exp_power_dec(&(x = D("291")), &r), EC_DATA_OVERFLOW);
  ASSERT_EQ(xdec_exp_power_dec(&(x = D("-300")), &r), 0);
  EXPECT_EQ(S(r), "0");
  EXPECT_EQ(xdec_exp_power_dec(&(x = D("3000000000.5")), &r), EC_INVALID_PARAMETER_VALUE);
  ASSERT_EQ(xdec_exp_power_dec(&(x = D("-3000000000.5")), &r), 0);
  EXPECT_EQ(S(r), "0");

  ASSERT_EQ(xdec_exp_ln_dec(&(x = D("1")), &r), 0);
  EXPECT_EQ(S(r), "0");
  ASSERT_EQ(xdec_exp_ln_dec(&(x = D("2")), &r), 0);
  EXPECT_EQ(xdec_cmp(&r, &global_xdec_ln2), 0);
  EXPECT_EQ(S(global_xdec_ln2), "0.6931471805599453094172321214581765680782");
  ASSERT_EQ(xdec_exp_ln_dec(&global_xdec_exp, &r), 0);
  EXPECT_EQ(S(r), "1");
  EXPECT_EQ(xdec_exp_ln_dec(&(x = D("0")), &r), EC_INVALID_PARAMETER_VALUE);
  EXPECT_EQ(xdec_exp_ln_dec(&(x = D("-1")), &r), EC_INVALID_PARAMETER_VALUE);
  ASSERT_EQ(xdec_exp_ln_dec(&(x = D("8")), &r), 0);
  xdec three = D("3"), l8;
  ASSERT_EQ(xdec_mul(&three, &global_xdec_ln2, &l8), 0);
  EXPECT_EQ(xdec_cmp(&r, &l8), 0) << S(r);
  EXPECT_EQ(global_dec_08000000.len, XDEC_2_POWER_27.len);
  EXPECT_EQ(S(global_dec_08000000), "134217728");
}

// Halving in the logarithm's reduction multiplies by 0.5: the same digits
// as a division by 2.
TEST(XdecMath, HalvingIsDivisionByTwo) {
  std::mt19937_64 rng(5);
  xdec half = D("0.5"), two = D("2");
  for (int i = 0; i < 20000; ++i) {
    char t[64];
    std::snprintf(t, sizeof(t), "%llu%llu%llue%d", static_cast<unsigned long long>(rng() % 10000000000000ull),
                  static_cast<unsigned long long>(rng() % 10000000000000ull),
                  static_cast<unsigned long long>(rng() % 100000000000000ull), static_cast<int>(rng() % 100) - 60);
    xdec x = D(t), a, b;
    ASSERT_EQ(xdec_mul(&x, &half, &a), 0);
    ASSERT_EQ(xdec_div(&x, &two, &b), 0);
    ASSERT_EQ(xdec_cmp(&a, &b), 0) << t;
  }
}

// MPFR helpers at 256 bits.
struct mp {
  mpfr_t v;
  mp() { mpfr_init2(v, 256); }
  explicit mp(const xdec& x) : mp() { mpfr_set_str(v, S(x).c_str(), 10, MPFR_RNDN); }
  ~mp() { mpfr_clear(v); }
  mp(const mp&) = delete;
  mp& operator=(const mp&) = delete;
};

// |got - want| / |want| (absolute when want is 0).
double rel_err(const xdec& got, const mp& want, bool absolute = false) {
  mp g(got), d;
  mpfr_sub(d.v, g.v, want.v, MPFR_RNDN);
  mpfr_abs(d.v, d.v, MPFR_RNDN);
  if (!absolute && mpfr_sgn(want.v) != 0) mpfr_div(d.v, d.v, want.v, MPFR_RNDN);
  return std::fabs(mpfr_get_d(d.v, MPFR_RNDN));
}

std::string rand_digits(std::mt19937_64& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + (i == 0 ? 1 + rng() % 9 : rng() % 10));
  return s;
}

// A value in (lo, hi) with 38 significant digits.
xdec rand_in(std::mt19937_64& rng, double lo, double hi) {
  const double x = lo + (hi - lo) * std::uniform_real_distribution<double>(0, 1)(rng);
  char t[64];
  std::snprintf(t, sizeof(t), "%.16e", x);
  std::string s = t;
  const size_t e = s.find('e');
  s.insert(e, rand_digits(rng, 21));
  return D(s.c_str());
}

// Half a unit in the last place of a working-precision value of magnitude
// v: results keep 20 base-100 digits, so the last place is 100^(w - 19)
// with w the weight of the first digit.
double half_unit(double v) {
  if (v == 0) return 0;
  const double w = std::floor(std::log(std::fabs(v)) / std::log(100.0));
  return 0.5 * std::pow(100.0, w - 19);
}

// Relative half unit at worst (a first base-100 digit below 10 leaves 39
// significant digits): every rounded step of the routines errs by at most
// this, relative to its result.
constexpr double HU = 5e-39;

// The written constants' own errors against the true values.
struct const_errors {
  double e_rel, ln2_abs;
  const_errors() {
    mp e, one, l2;
    mpfr_set_ui(one.v, 1, MPFR_RNDN);
    mpfr_exp(e.v, one.v, MPFR_RNDN);
    mpfr_const_log2(l2.v, MPFR_RNDN);
    e_rel = rel_err(global_xdec_exp, e);
    ln2_abs = rel_err(global_xdec_ln2, l2, true);
  }
};

const const_errors& constants() {
  static const const_errors c;
  return c;
}

// ln x: k halvings or doublings each round once (x's relative error grows
// by HU each, ln's absolute error with it), k ln 2 carries k times the
// constant's error, and the products 2 * sum and k * ln 2 and the last sum
// round once each at their magnitudes.  The series for y = (x-1)/(x+1),
// |y| <= 1/3: y errs by 2 HU relative (x + 1 and the quotient), which
// 2 artanh passes on at most 2.25-fold (2.25 * 2 HU / 3); each of its up to
// 50 sums rounds at the sum's magnitude (below 0.35: at most 5e-41) and
// each term's error shrinks with the term.
double ln_bound(const xdec& x, double result) {
  mp m(x);
  const double k = std::fabs(static_cast<double>(mpfr_get_exp(m.v) - 1));
  const double kl = k * 0.6931471805599453;
  return k * (HU + constants().ln2_abs) + half_unit(kl) + half_unit(result) + 2.25 * 2 * HU / 3 +
         50 * 5e-41 + 2 * half_unit(0.7) + 4 * HU / 3;
}

// e^x = e^n * series(f): e^n carries |n| times e's relative error plus one
// rounding per squaring or multiplication (2 log2 |n| + 2 with the
// reciprocal of a negative n); the series' terms err by 2 HU per step
// relative to terms that fall as f^j / j!, and each of its up to 50 sums
// rounds once at a magnitude below e; the last product rounds once.
double exp_bound(const xdec& x) {
  xdec n = x;
  xdec_trunc_scale(&n);
  i32 ni = 0;
  xdec_get_int(&n, &ni);
  const double an = std::fabs(static_cast<double>(ni));
  const double steps = an < 2 ? 1 : 2 * std::ceil(std::log2(an)) + 2;
  return an * constants().e_rel + steps * HU + 2 * 2.72 * HU + 50 * HU * 2.72 + HU;
}

TEST(XdecMath, ExpAgreesWithMpfr) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 3000; ++i) {
    const xdec x = rand_in(rng, -290, 290);
    xdec r;
    ASSERT_EQ(xdec_exp_power_dec(&x, &r), 0) << S(x);
    if (r.sign == XDEC_SIGN_ZERO) continue;  // below the smallest magnitude
    mp want(x);
    mpfr_exp(want.v, want.v, MPFR_RNDN);
    EXPECT_LE(rel_err(r, want), exp_bound(x)) << "exp(" << S(x) << ") = " << S(r);
  }
}

TEST(XdecMath, LnAgreesWithMpfr) {
  std::mt19937_64 rng(2);
  for (int i = 0; i < 3000; ++i) {
    const double p = std::uniform_real_distribution<double>(-120, 120)(rng);
    xdec x = rand_in(rng, std::pow(10.0, p), std::pow(10.0, p) * 1.0001);
    xdec r;
    ASSERT_EQ(xdec_exp_ln_dec(&x, &r), 0) << S(x);
    mp want(x);
    mpfr_log(want.v, want.v, MPFR_RNDN);
    const double bound = ln_bound(x, mpfr_get_d(want.v, MPFR_RNDN));
    const double err = rel_err(r, want, true);
    EXPECT_LE(err, bound) << "ln(" << S(x) << ") = " << S(r);
  }
}

TEST(XdecMath, PowersAgreeWithMpfr) {
  std::mt19937_64 rng(3);
  // non-integral exponents: exp(y ln b), the logarithm's absolute error
  // times |y| plus the exponential's relative error
  for (int i = 0; i < 2000; ++i) {
    const xdec b = rand_in(rng, 0.5, 100), y = rand_in(rng, -10, 10);
    xdec r;
    ASSERT_EQ(xdec_power_dec_new(&b, &y, &r), 0) << S(b) << " ^ " << S(y);
    mp want(b), ye(y), lb(b);
    mpfr_pow(want.v, want.v, ye.v, MPFR_RNDN);
    mpfr_log(lb.v, lb.v, MPFR_RNDN);
    // p = y * ln b errs by |y| times ln's bound plus its own rounding, and
    // an absolute error in p is a relative one in e^p.
    const double l = mpfr_get_d(lb.v, MPFR_RNDN), yd = std::fabs(mpfr_get_d(ye.v, MPFR_RNDN));
    xdec p, lx;
    ASSERT_EQ(xdec_exp_ln_dec(&b, &lx), 0);
    ASSERT_EQ(xdec_mul(&y, &lx, &p), 0);
    const double bound = yd * ln_bound(b, l) + half_unit(yd * l) + exp_bound(p);
    const double err = rel_err(r, want);
    EXPECT_LE(err, bound) << S(b) << " ^ " << S(y) << " = " << S(r);
  }
  // integral exponents, bases below and above 2^27: one rounding per
  // squaring or multiplication (about 2 log2(n)), and the reciprocal
  for (int i = 0; i < 3000; ++i) {
    xdec b;
    if (i % 3 == 0)
      b = D(std::to_string(2 + rng() % 134217726).c_str());
    else if (i % 3 == 1)
      b = D(std::to_string(134217728 + rng() % 100000000000ull).c_str());
    else
      b = rand_in(rng, 0.001, 1000);
    const int n = static_cast<int>(rng() % 600) - 300;
    xdec e = D(std::to_string(n).c_str()), r;
    const i32 rc = xdec_power_dec_new(&b, &e, &r);
    mp want(b);
    mpfr_pow_si(want.v, want.v, n, MPFR_RNDN);
    const double l10 = std::fabs(mpfr_get_d(want.v, MPFR_RNDN)) == 0 ? -1000 : mpfr_get_exp(want.v) * 0.30103;
    if (l10 > 126.5 || (l10 > 124.5 && rc != 0)) {
      if (l10 > 126.5) {
        EXPECT_EQ(rc, EC_DATA_OVERFLOW) << S(b) << " ^ " << n;
      }
      continue;
    }
    if (l10 < -127.5) {
      EXPECT_TRUE(rc == 0 && r.sign == XDEC_SIGN_ZERO) << S(b) << " ^ " << n;
      continue;
    }
    if (l10 < -125 || (n > 290 || n < -299)) continue;  // near the smallest magnitude or cut off early
    ASSERT_EQ(rc, 0) << S(b) << " ^ " << n;
    if (r.sign == XDEC_SIGN_ZERO) continue;
    // Squaring doubles the relative error of the partial power and each
    // product adds one rounding: E(1) = 0, E(m) = 2 E(m / 2) + 1 (+ 1 when
    // m is odd), about |n| roundings; the reciprocal adds one.
    double steps = n < 0 ? 1 : 0;
    {
      double e = 0;
      const unsigned m = static_cast<unsigned>(std::abs(n));
      for (int bit = 30; bit >= 0; --bit) {
        if ((m >> bit) == 0) continue;
        if ((m >> bit) == 1) continue;  // the top bit: the base itself
        e = 2 * e + 1 + ((m >> bit) & 1);
      }
      steps += e;
    }
    if (steps == 0) steps = 1;  // the conversion of a 64-bit result
    const double err = rel_err(r, want);
    EXPECT_LE(err, steps * HU) << S(b) << " ^ " << n << " = " << S(r);
  }
}

TEST(XdecMath, IntegralPowersOnTheIntegerRoadAreExact) {
  std::mt19937_64 rng(4);
  for (int i = 0; i < 2000; ++i) {
    const u64 b = 2 + rng() % 1000;
    const int n = 1 + static_cast<int>(rng() % 40);
    mpz_t p;
    mpz_init(p);
    mpz_ui_pow_ui(p, b, static_cast<unsigned long>(n));
    char buf[512];
    mpz_get_str(buf, 10, p);
    mpz_clear(p);
    if (std::strlen(buf) > 38) continue;
    xdec r;
    ASSERT_EQ(xdec_pow_int64(static_cast<i64>(b), n, &r), 0);
    EXPECT_EQ(S(r), buf) << b << " ^ " << n;
  }
}

// The exponential's digits are those of its fixed sequence of rounded
// steps (e^n, then the series term by term): a faster evaluation must give
// the same value to the last digit.  A digest of the stored results over
// fixed argument sets (long and short, near zero and over the whole range,
// both working lengths, and exp(y ln b) for powers) was recorded from the
// plain step-by-step evaluation; a single changed digit changes it.
struct digest {
  u64 h = 1469598103934665603ull;
  void byte(u8 b) { h = (h ^ b) * 1099511628211ull; }
  void add(i32 rc, const xdec& r) {
    for (int k = 0; k < 4; ++k) byte(static_cast<u8>(static_cast<u32>(rc) >> (8 * k)));
    if (rc != 0) return;
    byte(r.len);
    for (int k = 0; k < r.len; ++k) byte(r.value[k]);
  }
};

// An argument of 38 significant digits the way the speed measurements
// build theirs (15 digits of a double, then 22 random ones).
xdec long_arg(std::mt19937_64& rng, double lo, double hi) {
  const double x = lo + (hi - lo) * std::uniform_real_distribution<double>(0, 1)(rng);
  char t[64];
  std::snprintf(t, sizeof t, "%.15e", x);
  std::string s = t;
  std::string more;
  for (int i = 0; i < 22; ++i) more += static_cast<char>('0' + rng() % 10);
  s.insert(s.find('e'), more);
  return D(s.c_str());
}

// A short argument: 1..12 digits with up to 8 after the point, either sign.
xdec short_arg(std::mt19937_64& rng) {
  const int n = 1 + static_cast<int>(rng() % 12);
  std::string s = rng() % 2 ? "-" : "";
  s += rand_digits(rng, n);
  s += "e-" + std::to_string(rng() % 9);
  return D(s.c_str());
}

u64 exp_digest() {
  digest d;
  xdec r;
  auto one = [&](const xdec& x) { d.add(xdec_exp_power_dec(&x, &r), r); };
  std::mt19937_64 bench(77);
  for (int i = 0; i < 64; ++i) one(long_arg(bench, -20, 20));
  std::mt19937_64 rng(11);
  for (int i = 0; i < 3000; ++i) one(long_arg(rng, -290, 290));
  for (int i = 0; i < 2000; ++i) one(long_arg(rng, -1, 1));
  for (int i = 0; i < 2000; ++i) one(short_arg(rng));
  std::mt19937_64 pw(79);
  for (int i = 0; i < 64; ++i) {
    const xdec b = long_arg(pw, 0.5, 100), e = long_arg(pw, -10, 10);
    d.add(xdec_power_dec_new(&b, &e, &r), r);
  }
  return d.h;
}

TEST(XdecMath, ExpResultsAreUnchanged) {
  EXPECT_EQ(exp_digest(), 0xc909135b9d2f3fddull);
  WorkLen20 len20;
  EXPECT_EQ(exp_digest(), 0x14554c3b5d707055ull);
}

// ---- bit aggregates ----

std::string agg_of(char op, const std::vector<std::string>& vals, i32* rc_out = nullptr) {
  xdec_bit_agg s;
  xdec_bit_agg_init(&s, op);
  for (const std::string& v : vals) {
    xdec x = D(v.c_str());
    const i32 rc = xdec_bit_calc(&s, &x);
    if (rc != 0) {
      if (rc_out) *rc_out = rc;
      return std::to_string(rc);
    }
  }
  xdec r;
  const i32 rc = xdec_bit_agg_get_res(&s, &r);
  if (rc_out) *rc_out = rc;
  return rc != 0 ? std::to_string(rc) : S(r);
}

TEST(XdecBitAgg, DocumentedCases) {
  EXPECT_EQ(agg_of('|', {"1", "2", "4"}), "7");
  EXPECT_EQ(agg_of('&', {"6", "3"}), "2");
  EXPECT_EQ(agg_of('^', {"-1", "1"}), "-2");
  EXPECT_EQ(agg_of('&', {"0", "-1", "123456789012345678901234567890"}), "0");
  EXPECT_EQ(agg_of('&', {"-1", "0", "-7"}), "0");
  EXPECT_EQ(agg_of('|', {"1e41"}), "-6102");
  EXPECT_EQ(agg_of('|', {"12.9", "1"}), "13");
  EXPECT_EQ(agg_of('^', {"-12.9"}), "-12");
  EXPECT_EQ(agg_of('+', {"1"}), std::to_string(EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION));
  EXPECT_EQ(agg_of('|', {}), "0");
  EXPECT_EQ(agg_of('&', {}), "0");
  // a state moved by memcpy keeps working
  xdec_bit_agg a, b;
  xdec_bit_agg_init(&a, '|');
  xdec x = D("-5");
  ASSERT_EQ(xdec_bit_calc(&a, &x), 0);
  std::memcpy(&b, &a, sizeof(a));
  std::memset(&a, 0x77, sizeof(a));
  x = D("2");
  ASSERT_EQ(xdec_bit_calc(&b, &x), 0);
  xdec r;
  ASSERT_EQ(xdec_bit_agg_get_res(&b, &r), 0);
  EXPECT_EQ(S(r), "-5");
}

TEST(XdecBitAgg, AgreesWithGmp) {
  std::mt19937_64 rng(9);
  mpz_t acc, v, mod, half;
  mpz_inits(acc, v, mod, half, nullptr);
  mpz_ui_pow_ui(mod, 2, 160);
  mpz_ui_pow_ui(half, 2, 159);
  for (int it = 0; it < 3000; ++it) {
    const char op = "&|^"[rng() % 3];
    const int n = 1 + static_cast<int>(rng() % 8);
    std::vector<std::string> vals;
    for (int i = 0; i < n; ++i) {
      std::string s;
      switch (rng() % 5) {
        case 0: s = std::to_string(rng() % 1000); break;
        case 1: s = std::to_string(rng()); break;  // full 64-bit
        case 2: s = rand_digits(rng, 1 + static_cast<int>(rng() % 40)); break;
        case 3: s = std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100); break;
        default: s = rand_digits(rng, 1 + static_cast<int>(rng() % 25)); break;
      }
      if (rng() % 3 == 0) s.insert(0, "-");
      vals.push_back(s);
    }
    for (size_t i = 0; i < vals.size(); ++i) {
      std::string ip = vals[i].substr(0, vals[i].find('.'));
      mpz_set_str(v, ip.c_str(), 10);
      if (i == 0)
        mpz_set(acc, v);
      else if (op == '&')
        mpz_and(acc, acc, v);
      else if (op == '|')
        mpz_ior(acc, acc, v);
      else
        mpz_xor(acc, acc, v);
    }
    // the aggregate holds 160 bits of two's complement
    mpz_mod(acc, acc, mod);
    if (mpz_cmp(acc, half) >= 0) mpz_sub(acc, acc, mod);
    char buf[128];
    mpz_get_str(buf, 10, acc);
    std::string want = buf;
    if (want == "-0") want = "0";
    EXPECT_EQ(agg_of(op, vals), want) << op << " over " << ::testing::PrintToString(vals);
  }
  mpz_clears(acc, v, mod, half, nullptr);
}

}  // namespace
