// Randomised checks of decimals against exact rational arithmetic (GMP):
// byte order of stored forms, parsing, and the four operations with their
// rounding to 20 base-100 digits, half away from zero.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "calc/xdec.h"
#include "xdec_test_util.h"

namespace {

// Exact rational of a decimal text ("-12.5e-3").
struct Q {
  mpq_t q;
  Q() { mpq_init(q); }
  ~Q() { mpq_clear(q); }
  Q(const Q&) = delete;
  Q& operator=(const Q&) = delete;
};

void pow10q(mpq_t out, long e) {
  mpz_t p;
  mpz_init(p);
  mpz_ui_pow_ui(p, 10, static_cast<unsigned long>(e < 0 ? -e : e));
  mpq_set_z(out, p);
  if (e < 0) mpq_inv(out, out);
  mpz_clear(p);
}

void pow100q(mpq_t out, long e) { pow10q(out, 2 * e); }

void text_to_q(const std::string& t, mpq_t out) {
  std::string digits;
  long exp10 = 0;
  bool neg = false;
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  bool frac = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; i++) {
    if (t[i] == '.') {
      frac = true;
      continue;
    }
    digits += t[i];
    if (frac) exp10--;
  }
  if (i < t.size()) exp10 += std::stol(t.substr(i + 1));
  mpz_t m;
  mpz_init_set_str(m, digits.empty() ? "0" : digits.c_str(), 10);
  Q scale;
  pow10q(scale.q, exp10);
  mpq_set_z(out, m);
  mpq_mul(out, out, scale.q);
  if (neg) mpq_neg(out, out);
  mpz_clear(m);
}

void xdec_to_q(const xdec& v, mpq_t out) { text_to_q(S(v), out); }

// Base-100 weight of a non-zero rational: 100^w <= |v| < 100^(w+1).
long weight_of(const mpq_t v) {
  Q a, p;
  mpq_abs(a.q, v);
  double d = std::fabs(mpq_get_d(v));
  long w = static_cast<long>(std::floor(std::log10(d) / 2));
  for (;;) {
    pow100q(p.q, w);
    if (mpq_cmp(a.q, p.q) < 0) {
      w--;
      continue;
    }
    pow100q(p.q, w + 1);
    if (mpq_cmp(a.q, p.q) >= 0) {
      w++;
      continue;
    }
    return w;
  }
}

// |v| cut (truncated or rounded half up) to a multiple of 100^unit_w.
void cut_q(const mpq_t v, long unit_w, bool round, mpq_t out) {
  if (mpq_sgn(v) == 0) {
    mpq_set_ui(out, 0, 1);
    return;
  }
  Q a, u, half;
  mpq_abs(a.q, v);
  pow100q(u.q, unit_w);
  mpq_div(a.q, a.q, u.q);
  if (round) {
    mpq_set_ui(half.q, 1, 2);
    mpq_add(a.q, a.q, half.q);
  }
  mpz_t f;
  mpz_init(f);
  mpz_fdiv_q(f, mpq_numref(a.q), mpq_denref(a.q));
  mpq_set_z(out, f);
  mpq_mul(out, out, u.q);
  if (mpq_sgn(v) < 0) mpq_neg(out, out);
  mpz_clear(f);
}

// Rounds to 20 base-100 digits.
void round20(const mpq_t v, mpq_t out) {
  if (mpq_sgn(v) == 0) {
    mpq_set_ui(out, 0, 1);
    return;
  }
  cut_q(v, weight_of(v) - 19, true, out);
}

class XdecReference : public ::testing::Test {
 protected:
  std::mt19937_64 rng{20240607};

  // A random value d.ddd...e<x>: up to 40 digits, x in [-lo, hi].
  xdec random_value(int lo = 60, int hi = 60) {
    std::uniform_int_distribution<int> nd(1, 40), dig(0, 9), ex(-lo, hi), coin(0, 3);
    int n = nd(rng);
    std::string t = coin(rng) == 0 ? "-" : "";
    t += static_cast<char>('1' + dig(rng) % 9);
    t += '.';
    for (int i = 1; i < n; i++) t += static_cast<char>('0' + (coin(rng) == 0 ? 9 * (dig(rng) & 1) : dig(rng)));
    t += 'e';
    t += std::to_string(ex(rng));
    xdec v;
    EXPECT_EQ(xdec_from_char(&v, t.data(), static_cast<i32>(t.size())), 0) << t;
    return v;
  }

  // A value of n base-100 digits (first and last non-zero, runs of 99 and 0
  // inside) with a weight anywhere, near the range's ends or near 0; or zero.
  xdec row_value(int n) {
    std::uniform_int_distribution<int> pick(0, 7), dig(0, 99);
    auto weight = [&]() {
      switch (pick(rng)) {
        case 0:
          return static_cast<int>(rng() % 127) - 64;  // anywhere
        case 1:
          return 30 + static_cast<int>(rng() % 3);  // products at the top
        case 2:
          return -33 + static_cast<int>(rng() % 3);  // products at the bottom
        case 3:
          return 59 + static_cast<int>(rng() % 4);  // sums at the top
        default:
          return static_cast<int>(rng() % 13) - 6;
      }
    };
    xdec v;
    if (pick(rng) == 0) {
      xdec_fill_zero(&v);
      return v;
    }
    const bool neg = pick(rng) < 3;
    int w = weight();
    if (neg && w > 61) w = 61;
    std::string t = neg ? "-" : "";
    for (int k = 0; k < n; k++) {
      const int p = pick(rng);
      int d = p == 0 ? 99 : p == 1 ? 0 : dig(rng);
      if ((k == 0 || k == n - 1) && d == 0) d = 1 + dig(rng) % 99;
      char two[3] = {static_cast<char>('0' + d / 10), static_cast<char>('0' + d % 10), 0};
      t += two;
    }
    t += 'e' + std::to_string(2 * (w - n + 1));
    EXPECT_EQ(xdec_from_char(&v, t.data(), static_cast<i32>(t.size())), 0) << t;
    return v;
  }

  void expect_equal(const xdec& r, const mpq_t ref, const std::string& what) {
    ASSERT_EQ(xdec_validate(r.value, r.len), 0) << what;
    Q got;
    xdec_to_q(r, got.q);
    EXPECT_TRUE(mpq_equal(got.q, ref)) << what << " got " << S(r);
  }
};

TEST_F(XdecReference, StoredFormOrderIsNumericOrder) {
  for (int i = 0; i < 20000; i++) {
    xdec a = random_value(), b;
    // Half of the pairs share a long prefix: b is a cut or a neighbour of a.
    if (i % 2 == 0) {
      b = random_value();
    } else if (i % 4 == 1) {
      ASSERT_EQ(xdec_trunc_scale_with_pos(&a, static_cast<i32>(rng() % 40) - 20, &b), 0);
    } else {
      xdec tiny = random_value(), t2;
      ASSERT_EQ(xdec_trunc_scale_with_pos(&a, 0, &t2), 0);
      ASSERT_EQ(xdec_add(&a, &tiny, &b), 0);
    }
    Q qa, qb;
    xdec_to_q(a, qa.q);
    xdec_to_q(b, qb.q);
    int ref = mpq_cmp(qa.q, qb.q);
    ref = ref < 0 ? -1 : (ref > 0 ? 1 : 0);
    // Byte order of the stored forms, a prefix counting as smaller.
    int n = a.len < b.len ? a.len : b.len;
    int m = std::memcmp(a.value, b.value, static_cast<size_t>(n));
    if (m == 0) m = a.len - b.len;
    m = m < 0 ? -1 : (m > 0 ? 1 : 0);
    ASSERT_EQ(m, ref) << S(a) << " vs " << S(b);
    ASSERT_EQ(xdec_cmp(&a, &b), ref) << S(a) << " vs " << S(b);
  }
}

TEST_F(XdecReference, ParsingRoundsExactly) {
  std::uniform_int_distribution<int> nd(1, 60), dig(0, 9), ex(-70, 60);
  for (int i = 0; i < 5000; i++) {
    std::string digits;
    int n = nd(rng);
    for (int k = 0; k < n; k++) digits += static_cast<char>('0' + (k == 0 ? 1 + dig(rng) % 9 : dig(rng)));
    int point = static_cast<int>(rng() % (n + 1));
    std::string t;
    if (i % 3 == 0) t += '-';
    t.append(digits, 0, static_cast<size_t>(point));
    t += '.';
    t.append(digits, static_cast<size_t>(point));
    t += 'E';
    t += std::to_string(ex(rng));
    xdec v;
    ASSERT_EQ(xdec_from_char(&v, t.data(), static_cast<i32>(t.size())), 0) << t;
    Q exact, ref;
    text_to_q(t, exact.q);
    round20(exact.q, ref.q);
    expect_equal(v, ref.q, t);
    // The plain and exponent texts read back to the same stored form.
    xdec back;
    std::string s = S(v);
    ASSERT_EQ(xdec_from_char(&back, s.data(), static_cast<i32>(s.size())), 0);
    ASSERT_EQ(B(back), B(v)) << s;
    char e[XDEC_EXP_TEXT_MAX + 1];
    i32 len = 0;
    ASSERT_EQ(xdec_to_char(&v, e, XDEC_EXP_TEXT_MAX, &len), 0);
    ASSERT_EQ(xdec_from_char(&back, e, len), 0);
    ASSERT_EQ(B(back), B(v)) << e;
  }
}

TEST_F(XdecReference, OperationsRoundExactly) {
  for (int i = 0; i < 20000; i++) {
    xdec a = random_value(), b = random_value(), r;
    if (i % 5 == 0) {
      // Close operands: cancellation and carries through long runs.
      xdec eps = random_value(80, -10);
      ASSERT_EQ(xdec_add(&a, &eps, &b), 0);
    }
    Q qa, qb, exact, ref;
    xdec_to_q(a, qa.q);
    xdec_to_q(b, qb.q);
    int op = i % 5;
    std::string what = S(a) + " op" + std::to_string(op) + " " + S(b);
    switch (op) {
      case 0:
      case 1: {
        // The operand of smaller weight is cut at 20 positions below the other.
        Q cb, ca;
        mpq_set(ca.q, qa.q);
        if (op == 1) mpq_neg(qb.q, qb.q);
        mpq_set(cb.q, qb.q);
        long wa = weight_of(qa.q), wb = weight_of(qb.q);
        if (wa > wb) cut_q(qb.q, wa - 20, false, cb.q);
        if (wb > wa) cut_q(qa.q, wb - 20, false, ca.q);
        mpq_add(exact.q, ca.q, cb.q);
        ASSERT_EQ(op == 0 ? xdec_add(&a, &b, &r) : xdec_sub(&a, &b, &r), 0) << what;
        break;
      }
      case 2:
        mpq_mul(exact.q, qa.q, qb.q);
        ASSERT_EQ(xdec_mul(&a, &b, &r), 0) << what;
        break;
      case 3:
        mpq_div(exact.q, qa.q, qb.q);
        ASSERT_EQ(xdec_div(&a, &b, &r), 0) << what;
        break;
      default: {
        // Remainder with the sign of the dividend: a - b * trunc(a / b).
        Q quot;
        mpq_div(quot.q, qa.q, qb.q);
        mpz_t t;
        mpz_init(t);
        mpz_tdiv_q(t, mpq_numref(quot.q), mpq_denref(quot.q));
        mpq_set_z(quot.q, t);
        mpq_mul(quot.q, quot.q, qb.q);
        mpq_sub(exact.q, qa.q, quot.q);
        mpz_clear(t);
        ASSERT_EQ(xdec_mod(&a, &b, &r), 0) << what;
        break;
      }
    }
    round20(exact.q, ref.q);
    expect_equal(r, ref.q, what);
    if (::testing::Test::HasFailure()) return;
  }
}

// Operands of up to 30 significant digits and close weights, where the
// sums and products of short rows take their own paths: every sign, carries
// out of the first digit, cancellation down to a single digit.  Besides the
// value, the digit counts and the 0 byte after the stored form must be
// those of the value.
TEST_F(XdecReference, ShortOperandsExactlyWithTheirCounts) {
  std::uniform_int_distribution<int> nd(1, 30), ex(-8, 8), pick(0, 3);
  auto value = [&](int digits, int exp10) {
    std::string t = pick(rng) == 0 ? "-" : "";
    // Runs of 9s and 0s make carries and borrows travel.
    for (int k = 0; k < digits; k++) {
      const int p = pick(rng);
      t += static_cast<char>(k == 0 ? '1' + static_cast<int>(rng() % 9) : p == 0 ? '9' : p == 1 ? '0' : '0' + static_cast<int>(rng() % 10));
    }
    t += 'e' + std::to_string(exp10);
    xdec v;
    EXPECT_EQ(xdec_from_char(&v, t.data(), static_cast<i32>(t.size())), 0) << t;
    return v;
  };
  for (int i = 0; i < 30000; i++) {
    xdec a = value(nd(rng), ex(rng)), b = value(nd(rng), ex(rng)), r;
    if (i % 4 == 0) {
      // b = -(a + tiny): the difference of a and -b cancels to few digits.
      xdec tiny = value(1 + static_cast<int>(rng() % 3), ex(rng) - 20), t;
      ASSERT_EQ(xdec_add(&a, &tiny, &t), 0);
      ASSERT_EQ(xdec_neg(&t, &b), 0);
    }
    Q qa, qb, exact, ref;
    xdec_to_q(a, qa.q);
    xdec_to_q(b, qb.q);
    const int op = i % 3;
    std::string what = S(a) + " op" + std::to_string(op) + " " + S(b);
    if (op == 2) {
      mpq_mul(exact.q, qa.q, qb.q);
      ASSERT_EQ(xdec_mul(&a, &b, &r), 0) << what;
    } else {
      if (op == 1) mpq_neg(qb.q, qb.q);
      Q ca, cb;
      mpq_set(ca.q, qa.q);
      mpq_set(cb.q, qb.q);
      const long wa = mpq_sgn(qa.q) ? weight_of(qa.q) : 0, wb = mpq_sgn(qb.q) ? weight_of(qb.q) : 0;
      if (wa > wb) cut_q(qb.q, wa - 20, false, cb.q);
      if (wb > wa) cut_q(qa.q, wb - 20, false, ca.q);
      mpq_add(exact.q, ca.q, cb.q);
      ASSERT_EQ(op == 0 ? xdec_add(&a, &b, &r) : xdec_sub(&a, &b, &r), 0) << what;
    }
    round20(exact.q, ref.q);
    expect_equal(r, ref.q, what);
    xdec counted = r;
    xdec_set_len_prec(&counted);
    ASSERT_EQ(r.ndigits, counted.ndigits) << what;
    ASSERT_EQ(r.rscale, counted.rscale) << what;
    ASSERT_EQ(r.value[r.len], 0) << what;
    if (r.sign != XDEC_SIGN_ZERO) {
      ASSERT_EQ(r.weight, r.sign == XDEC_SIGN_POS ? r.value[0] - 0xC1 : 0x3E - r.value[0]) << what;
    }
  }
}

}  // namespace

namespace {

// Rounds to the working precision L: 20 base-100 digits with L = 21; 38
// significant decimal digits with L = 20.
void round_work_ref(const mpq_t v, int L, mpq_t out) {
  if (mpq_sgn(v) == 0 || L == 21) {
    round20(v, out);
    return;
  }
  const long w = weight_of(v);
  Q a, ten;
  mpq_abs(a.q, v);
  pow100q(ten.q, w);
  mpq_set_ui(out, 10, 1);
  mpq_mul(ten.q, ten.q, out);
  const long e10 = 2 * w + (mpq_cmp(a.q, ten.q) >= 0 ? 1 : 0);
  Q unit, half;
  pow10q(unit.q, e10 - 37);
  mpq_div(a.q, a.q, unit.q);
  mpq_set_ui(half.q, 1, 2);
  mpq_add(a.q, a.q, half.q);
  mpz_t f;
  mpz_init(f);
  mpz_fdiv_q(f, mpq_numref(a.q), mpq_denref(a.q));
  mpq_set_z(out, f);
  mpq_mul(out, out, unit.q);
  if (mpq_sgn(v) < 0) mpq_neg(out, out);
  mpz_clear(f);
}

bool weight_storable(const mpq_t v) {
  if (mpq_sgn(v) == 0) return true;
  const long w = weight_of(v);
  return w >= -64 && w <= (mpq_sgn(v) < 0 ? 61 : 62);
}

}  // namespace

// Sums, differences and products over operands of every length from 1 to
// 20 digits, both signs and zero, weights from the bottom to the top of the
// range, under both working lengths: the value rounded once, the digit
// counts, the 0 byte after the stored form, and -6102 exactly when the
// product's starting weight or the rounded result's weight cannot be stored.
TEST_F(XdecReference, SumsAndProductsOfEveryLengthAgainstExactValues) {
  for (const int L : {21, 20}) {
    std::unique_ptr<WorkLen20> narrow;
    if (L == 20) narrow = std::make_unique<WorkLen20>();
    for (int i = 0; i < 30000; i++) {
      const xdec a = row_value(1 + i % 20), b = row_value(1 + (i / 20) % 20);
      xdec r;
      Q qa, qb, exact, ref;
      xdec_to_q(a, qa.q);
      xdec_to_q(b, qb.q);
      const int op = i % 3;
      std::string what = S(a);
      what += " op" + std::to_string(op) + " " + S(b) + " L" + std::to_string(L);
      bool overflow = false;
      i32 rc;
      if (op == 2) {
        mpq_mul(exact.q, qa.q, qb.q);
        overflow = a.sign != XDEC_SIGN_ZERO && b.sign != XDEC_SIGN_ZERO &&
                   xdec_is_overflow(XDEC_SIGN_POS, a.weight + b.weight) != 0;
        rc = xdec_mul(&a, &b, &r);
      } else {
        if (op == 1) mpq_neg(qb.q, qb.q);
        // The operand of smaller weight is cut to the positions within L of the other.
        Q ca, cb;
        mpq_set(ca.q, qa.q);
        mpq_set(cb.q, qb.q);
        const long wa = mpq_sgn(qa.q) ? weight_of(qa.q) : 0, wb = mpq_sgn(qb.q) ? weight_of(qb.q) : 0;
        if (mpq_sgn(qa.q) && mpq_sgn(qb.q)) {
          if (wa > wb) cut_q(qb.q, wa - (L - 1), false, cb.q);
          if (wb > wa) cut_q(qa.q, wb - (L - 1), false, ca.q);
        }
        mpq_add(exact.q, ca.q, cb.q);
        rc = op == 0 ? xdec_add(&a, &b, &r) : xdec_sub(&a, &b, &r);
      }
      round_work_ref(exact.q, L, ref.q);
      if (overflow || !weight_storable(ref.q)) {
        ASSERT_EQ(rc, EC_DATA_OVERFLOW) << what;
        continue;
      }
      ASSERT_EQ(rc, 0) << what;
      expect_equal(r, ref.q, what);
      xdec counted = r;
      xdec_set_len_prec(&counted);
      ASSERT_EQ(r.ndigits, counted.ndigits) << what;
      ASSERT_EQ(r.rscale, counted.rscale) << what;
      ASSERT_EQ(r.value[r.len], 0) << what;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Quotients over dividends and divisors of every length from 1 to 20
// digits, at both working lengths, and divisors whose first digits are
// followed by long runs of 99 (a quotient estimated from leading digits
// comes out one too big); runs of 0 make quotients exact after a few digits.
TEST_F(XdecReference, QuotientsOfEveryLengthAgainstExactValues) {
  auto check = [&](const xdec& a, const xdec& b, int L) {
    xdec r;
    Q qa, qb, exact, ref;
    xdec_to_q(a, qa.q);
    xdec_to_q(b, qb.q);
    const std::string what = S(a) + " / " + S(b) + " L" + std::to_string(L);
    mpq_div(exact.q, qa.q, qb.q);
    round_work_ref(exact.q, L, ref.q);
    const i32 rc = xdec_div(&a, &b, &r);
    if (!weight_storable(ref.q)) {
      EXPECT_EQ(rc, EC_DATA_OVERFLOW) << what;
      return;
    }
    ASSERT_EQ(rc, 0) << what;
    expect_equal(r, ref.q, what);
  };
  const char* nines = "1.00000000000000999999999999999999999999";
  const char* dividends[] = {"2", "1", "1.99999999999999999999", "3.0000000000000299999999999999999999997",
                             "-7", "9.99e100"};
  for (const int L : {21, 20}) {
    std::unique_ptr<WorkLen20> narrow;
    if (L == 20) narrow = std::make_unique<WorkLen20>();
    for (const char* a : dividends) {
      check(D(a), D(nines), L);
      check(D(a), D("99.999999999999999999999999999999999999"), L);
    }
    for (int i = 0; i < 16000; i++) {
      const xdec a = row_value(1 + i % 20), b = row_value(1 + (i / 20) % 20);
      if (b.sign == XDEC_SIGN_ZERO) continue;
      check(a, b, L);
      if (::testing::Test::HasFailure()) return;
    }
  }
}
