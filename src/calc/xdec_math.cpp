// Powers, the natural exponential and the natural logarithm of decimals,
// built from the module's arithmetic: integral powers by squaring (on
// 64-bit integers while the factors allow), e^x by the integral power of e
// and a bounded series for the fraction, ln x by halving into [1, 2) and
// the series of artanh((x - 1) / (x + 1)).  Every step rounds to the
// working precision exactly as the public operations do.
#include <cstring>

#include "calc/xdec_low.h"

namespace {

constexpr i64 INT64_SQUARE_BOUND = 134217727;  // 2^27 - 1: a square stays below 2^54

bool is_zero(const xdec* v) { return v->sign == XDEC_SIGN_ZERO; }

bool is_one(const xdec* v) {
  xdec one;
  xdec_fill_one(&one);
  return xdec_cmp(v, &one) == 0;
}

i32 abs_of(const xdec* v, xdec* r) {
  if (v->sign == XDEC_SIGN_NEG) return xdec_abs(v, r);
  std::memcpy(r, v, sizeof(xdec));
  return 0;
}

// Compares the magnitude of v with c, so c itself must not be negative for the result to be
// meaningful.
i32 mag_cmp_const(const xdec* v, const xdec* c) {
  xdec a;
  abs_of(v, &a);
  return xdec_cmp(&a, c);
}

void from_small(xdec* r, i64 n) { xdec_from_int64(r, n, 255); }

}  // namespace

// Decides what a power that cannot be computed means. A magnitude above 1 with a negative
// exponent, or below 1 with a positive one, tends to zero and succeeds as 0; otherwise the given
// error is returned.
i32 xdec_power_check_code_overflow(const xdec* base, i32 exp_sign, i32 error, xdec* out) {
  xdec one;
  xdec_fill_one(&one);
  const i32 c = mag_cmp_const(base, &one);
  if ((c > 0 && exp_sign < 0) || (c < 0 && exp_sign > 0)) {
    xdec_fill_zero(out);
    return 0;
  }
  return error;
}

// Settles the powers that need no multiplication. done is 1 on each exit but the last, so a caller
// must check both the return code and done before going on.
i32 xdec_power_prepare_check_args_01(const xdec* base, const xdec* exponent, xdec* out, i32* done) {
  *done = 1;
  // Tested before the base, so zero to the power zero is 1.
  if (is_zero(exponent)) {
    xdec_fill_one(out);
    return 0;
  }
  if (is_zero(base)) {
    if (exponent->sign == XDEC_SIGN_NEG) return EC_DATA_OVERFLOW;
    xdec_fill_zero(out);
    return 0;
  }
  if (is_one(exponent)) {
    std::memcpy(out, base, sizeof(xdec));
    return 0;
  }
  xdec one;
  xdec_fill_one(&one);
  if (mag_cmp_const(base, &one) == 0) {
    xdec_fill_one(out);
    if (base->sign == XDEC_SIGN_NEG) {
      // A base of -1 needs the exponent's parity, hence an integer that fits 32 bits. The bit test
      // also holds for negative odd exponents such as -3.
      i32 n = 0;
      if (!xdec_is_integer(exponent) || xdec_get_int(exponent, &n) != 0) return EC_INVALID_PARAMETER_VALUE;
      if (n & 1) return xdec_neg(&one, out);
    }
    return 0;
  }
  *done = 0;
  return 0;
}

// Computes x^(n/2), squares it and multiplies by x once more when n is odd: for n = 5 that is x^2,
// x^4, x^5. n must be at least 1, because anything below 2 returns x itself.
i32 xdec_pow_abs_recursive(const xdec* x, i32 n, xdec* out) {
  if (n < 2) {
    std::memcpy(out, x, sizeof(xdec));
    return 0;
  }
  xdec y;
  i32 rc = xdec_pow_abs_recursive(x, n / 2, &y);
  if (rc == 0) rc = xdec_mul_abs(&y, &y, out);
  if (rc == 0 && (n & 1)) rc = xdec_mul_abs(out, x, out);
  return rc;
}

// Squares the base on the way down and multiplies by it on the way back for odd n. 3^5 becomes
// 9^2, then 81^1, and 81 * 3 = 243. The result is in int_out while is_int is 1 and in dec_out once
// it is 0. The base must not be negative.
i32 xdec_pow_int64_recursive(i64 a, i32 n, i32* is_int, i64* int_out, xdec* dec_out) {
  if (n < 2) {
    *is_int = 1;
    *int_out = a;
    return 0;
  }
  i32 rc;
  if (a <= INT64_SQUARE_BOUND) {
    rc = xdec_pow_int64_recursive(a * a, n / 2, is_int, int_out, dec_out);
  } else {
    // the square may pass 64 bits: this branch goes on in decimal
    xdec x, sq;
    from_small(&x, a);
    rc = xdec_mul_abs(&x, &x, &sq);
    if (rc == 0) rc = xdec_pow_abs_recursive(&sq, n / 2, dec_out);
    *is_int = 0;
  }
  if (rc != 0 || !(n & 1)) return rc;
  if (*is_int) {
    i64 p;
    // The product goes to a separate p, so int_out still holds the last exact value when it
    // overflows and can be carried over to decimal.
    if (!__builtin_mul_overflow(*int_out, a, &p)) {
      *int_out = p;
      return 0;
    }
    from_small(dec_out, *int_out);
    *is_int = 0;
  }
  xdec xa;
  from_small(&xa, a);
  return xdec_mul_abs(dec_out, &xa, dec_out);
}

i32 xdec_pow_int64(i64 a, i32 n, xdec* out) {
  if (a == 1) {
    xdec_fill_one(out);
    return 0;
  }
  i32 is_int = 0;
  i64 iv = 0;
  i32 rc = xdec_pow_int64_recursive(a, n, &is_int, &iv, out);
  if (rc == 0 && is_int) from_small(out, iv);
  return rc;
}

// Takes a magnitude: small integers go through exact 64-bit products for as long as these fit, and
// the rest is multiplied in decimal with rounding at each step.
i32 xdec_pow_abs(const xdec* x, i32 n, xdec* out) {
  if (xdec_is_integer(x) && xdec_cmp(x, &XDEC_2_POWER_27) < 0) {
    i64 a = 0;
    xdec_get_int64(x, &a);
    return xdec_pow_int64(a, n, out);
  }
  return xdec_pow_abs_recursive(x, n, out);
}

i32 xdec_pow_integer(const xdec* base, const xdec* exponent, xdec* out) {
  i32 done = 0;
  i32 rc = xdec_power_prepare_check_args_01(base, exponent, out, &done);
  if (rc != 0 || done) return rc;
  i32 n = 0;
  // An exponent outside 32 bits has no parity to read here, so a negative base is refused; for a
  // positive one the result is either zero or the error.
  if (xdec_get_int(exponent, &n) != 0) {
    if (base->sign == XDEC_SIGN_NEG) return EC_INVALID_PARAMETER_VALUE;
    return xdec_power_check_code_overflow(base, exponent->sign == XDEC_SIGN_NEG ? -1 : 1, EC_INVALID_PARAMETER_VALUE,
                                          out);
  }
  if (n == 0) {
    xdec_fill_one(out);
    return 0;
  }
  if (mag_cmp_const(base, &global_xdec_exp) >= 0) {
    // e^290 is about 10^125.9 and still below 10^126, the end of the positive range at weight 62,
    // while e^291 is about 10^126.4. Larger bases only grow faster.
    if (n > 290) return EC_DATA_OVERFLOW;
    if (n < -299) {
      xdec_fill_zero(out);
      return 0;
    }
  }
  xdec mag;
  abs_of(base, &mag);
  // |n| fits: n < -299 never reaches here for bases of magnitude at least
  // e, and smaller bases take any 32-bit exponent but the smallest.
  const i64 un = n < 0 ? -static_cast<i64>(n) : n;
  if (un > 0x7FFFFFFF) return xdec_power_check_code_overflow(base, -1, EC_DATA_OVERFLOW, out);
  rc = xdec_pow_abs(&mag, static_cast<i32>(un), out);
  // The same code can stand for a magnitude that is too large or too small, so the base and the
  // exponent's sign decide whether the true result is zero.
  if (rc == EC_DATA_OVERFLOW) return xdec_power_check_code_overflow(base, n < 0 ? -1 : 1, EC_DATA_OVERFLOW, out);
  if (rc != 0) return rc;
  if (n < 0) {
    // The magnitude's power vanished, so its reciprocal is out of range; this also keeps zero out
    // of the division below.
    if (is_zero(out)) return EC_DATA_OVERFLOW;
    xdec one;
    xdec_fill_one(&one);
    rc = xdec_div(&one, out, out);
    if (rc != 0) return rc;
  }
  if (base->sign == XDEC_SIGN_NEG && (n & 1)) rc = xdec_neg(out, out);
  return rc;
}

// Sums 1 + x + x^2/2! + ..., getting each term from the previous one by a factor x / (i + 1). For
// x = 0.5 the sum goes 1.5, then 1.5 + 0.5 * 0.25 = 1.625. Meant for a magnitude below 1, where
// the terms shrink quickly.
i32 xdec_exp_power_dec_with_taylor(const xdec* x, xdec* out) {
  xdec one, sum, term, k, q, next;
  xdec_fill_one(&one);
  i32 rc = xdec_add(&one, x, &sum);
  if (rc != 0) return rc;
  std::memcpy(&term, x, sizeof(xdec));
  for (i32 i = 1; i <= 48; ++i) {
    xdec_fill_1_to_99(&k, i + 1);
    rc = xdec_div(x, &k, &q);
    if (rc == 0 && is_zero(&q)) break;
    if (rc == 0) rc = xdec_mul(&term, &q, &term);
    if (rc == 0 && is_zero(&term)) break;
    if (rc == 0) rc = xdec_add(&sum, &term, &next);
    if (rc == EC_DATA_OVERFLOW) break;  // the series ends with what it has
    if (rc != 0) return rc;
    // The term no longer changes the sum at the working precision, so later, smaller ones cannot
    // either.
    if (xdec_cmp(&next, &sum) == 0) break;
    std::memcpy(&sum, &next, sizeof(xdec));
  }
  std::memcpy(out, &sum, sizeof(xdec));
  return 0;
}

// Splits x so that the series sees just a fraction: e^2.5 is e^2 by integral power times e^0.5 by
// the series.
i32 xdec_exp_power_dec(const xdec* x, xdec* out) {
  if (xdec_is_integer(x)) return xdec_pow_integer(&global_xdec_exp, x, out);
  if (xdec_low::int_digits(x) == 0) return xdec_exp_power_dec_with_taylor(x, out);
  xdec n, f, en, ef;
  std::memcpy(&n, x, sizeof(xdec));
  xdec_trunc_scale(&n);
  i32 rc = xdec_sub(x, &n, &f);
  if (rc == 0) rc = xdec_pow_integer(&global_xdec_exp, &n, &en);
  if (rc == 0) rc = xdec_exp_power_dec_with_taylor(&f, &ef);
  if (rc == 0) rc = xdec_mul(&en, &ef, out);
  return rc;
}

// Scales x into [1, 2) while counting the halvings in k, then adds k * ln 2 back. For 10 the steps
// are 5, 2.5, 1.25 with k = 3, giving 0.2231 + 3 * 0.6931 = 2.3026.
i32 xdec_exp_ln_dec(const xdec* x_in, xdec* out) {
  if (x_in->sign != XDEC_SIGN_POS) return EC_INVALID_PARAMETER_VALUE;
  xdec one, two, half;
  xdec_fill_one(&one);
  xdec_fill_1_to_99(&two, 2);
  if (xdec_cmp(x_in, &one) == 0) {
    xdec_fill_zero(out);
    return 0;
  }
  if (xdec_cmp(x_in, &global_xdec_exp) == 0) {
    xdec_fill_one(out);
    return 0;
  }
  if (xdec_cmp(x_in, &two) == 0) {
    std::memcpy(out, &global_xdec_ln2, sizeof(xdec));
    return 0;
  }
  i32 rc = xdec_div(&one, &two, &half);
  if (rc != 0) return rc;
  xdec x;
  std::memcpy(&x, x_in, sizeof(xdec));
  i32 k = 0;
  // Halving is a product by 0.5: the exact quotient is the exact product,
  // and both are rounded the same way.
  while (xdec_cmp(&x, &two) >= 0) {
    if ((rc = xdec_mul(&x, &half, &x)) != 0) return rc;
    ++k;
  }
  while (xdec_cmp(&x, &one) < 0) {
    if ((rc = xdec_mul(&x, &two, &x)) != 0) return rc;
    --k;
  }
  xdec num, den, y, y2, sum, t, d, term, next;
  if ((rc = xdec_sub(&x, &one, &num)) != 0 || (rc = xdec_add(&x, &one, &den)) != 0 ||
      (rc = xdec_div(&num, &den, &y)) != 0 || (rc = xdec_mul(&y, &y, &y2)) != 0)
    return rc;
  xdec_fill_zero(&sum);
  std::memcpy(&t, &y, sizeof(xdec));
  xdec_fill_one(&d);
  // Adds y + y^3/3 + y^5/5 + ..., with t as the odd power and d as the odd divisor. As x is below
  // 2, y is below 1/3 and each term is less than a ninth of the one before.
  for (i32 i = 0; i < 50; ++i) {
    if ((rc = xdec_div(&t, &d, &term)) != 0) return rc;
    // Happens at once when scaling ended at exactly 1, as for 8; the sum stays zero and the result
    // is k * ln 2.
    if (is_zero(&term)) break;
    if ((rc = xdec_add(&sum, &term, &next)) != 0) return rc;
    if (xdec_cmp(&next, &sum) == 0) break;
    std::memcpy(&sum, &next, sizeof(xdec));
    if ((rc = xdec_add(&d, &two, &d)) != 0 || (rc = xdec_mul(&t, &y2, &t)) != 0) return rc;
  }
  xdec kd, kl;
  from_small(&kd, k);
  if ((rc = xdec_mul(&sum, &two, &sum)) != 0 || (rc = xdec_mul(&kd, &global_xdec_ln2, &kl)) != 0) return rc;
  return xdec_add(&sum, &kl, out);
}

// Integral exponents go by multiplication, which also allows negative bases. Others use
// e^(exponent * ln base), so a negative base is refused before the logarithm.
i32 xdec_power_dec_new(const xdec* base, const xdec* exponent, xdec* out) {
  if (xdec_is_integer(exponent)) return xdec_pow_integer(base, exponent, out);
  if (base->sign == XDEC_SIGN_NEG) return EC_INVALID_PARAMETER_VALUE;
  i32 done = 0;
  i32 rc = xdec_power_prepare_check_args_01(base, exponent, out, &done);
  if (rc != 0 || done) return rc;
  xdec l, p;
  if ((rc = xdec_exp_ln_dec(base, &l)) != 0 || (rc = xdec_mul(exponent, &l, &p)) != 0) return rc;
  return xdec_exp_power_dec(&p, out);
}

// ---------------------------------------------------------------------------
// Bitwise aggregates
// ---------------------------------------------------------------------------

namespace {

// The digit area, reached through the record's own address so that a record
// moved by memcpy keeps working (the stored pointer is kept for the layout).
u8* area_of(xdec_bit_agg* s) {
  uintptr_t p = reinterpret_cast<uintptr_t>(s->area);
  // Rounds up to a multiple of eight: an address ending in 3 becomes 3 + 7 = 10, masked to 8.
  p = (p + 7) & ~static_cast<uintptr_t>(7);
  return reinterpret_cast<u8*>(p);
}

i32 count_sig(const u8* d) {
  for (i32 i = XDEC_HEX_NIBBLES - 1; i >= 0; --i)
    if (d[i] != 0) return i + 1;
  return 0;
}

bool valid_op(i32 op) { return op == '&' || op == '|' || op == '^'; }

u64 combine64(i32 op, u64 a, u64 b) { return op == '&' ? (a & b) : op == '|' ? (a | b) : (a ^ b); }

}  // namespace

// state is 0 before the first value, 1 while the result is held in value, and 2 while it is held
// as nibbles in the area, lowest nibble first.
void xdec_bit_agg_init(xdec_bit_agg* s, i32 op) {
  s->op = op;
  s->state = 0;
  s->value = 0;
  std::memset(s->area, 0, sizeof(s->area));
  s->digits = area_of(s);
  s->capacity = XDEC_BIT_AGG_CAPACITY;
  s->nsig = 0;
}

i32 xdec_bit_calc(xdec_bit_agg* s, const xdec* value) {
  if (!valid_op(s->op)) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  // A decimal digit needs less than four bits, so a number with no more digits than there are
  // nibbles fits the area.
  if (xdec_low::int_digits(value) > XDEC_HEX_NIBBLES) return EC_DATA_OVERFLOW;
  xdec v;
  std::memcpy(&v, value, sizeof(xdec));
  xdec_trunc_scale(&v);
  u8* d = area_of(s);
  // Under AND a zero on either side fixes the result at zero, so the value need not be converted.
  if (s->op == '&' && (is_zero(&v) || (s->state == 1 && s->value == 0) || (s->state == 2 && s->nsig == 0))) {
    s->state = 1;
    s->value = 0;
    return 0;
  }
  u8 nib[XDEC_HEX_NIBBLES];
  if (xdec_in_ulint64(&v)) {
    u64 x = 0;
    i32 rc = xdec_get_ulint64(&v, &x);
    if (rc != 0) return rc;
    if (s->state == 0) {
      s->value = x;
      s->state = 1;
      return 0;
    }
    if (s->state == 1) {
      s->value = combine64(s->op, s->value, x);
      return 0;
    }
    // Up to 16 significant nibbles fit 64 bits, so the state returns to the cheaper integer form.
    if (s->nsig <= 16) {
      u64 cur = 0;
      for (i32 i = 15; i >= 0; --i) cur = (cur << 4) | d[i];
      s->value = combine64(s->op, cur, x);
      s->state = 1;
      return 0;
    }
    xdec_ulint64_get_hex(nib, 0, x);
  } else {
    i32 rc = xdec_get_hex(&v, nib);
    if (rc != 0) return rc;
    if (s->state == 0) {
      std::memcpy(d, nib, XDEC_HEX_NIBBLES);
      s->state = 2;
      s->nsig = count_sig(d);
      return 0;
    }
    if (s->state == 1) xdec_ulint64_get_hex(d, 0, s->value);
  }
  for (i32 i = 0; i < XDEC_HEX_NIBBLES; ++i)
    d[i] = static_cast<u8>(combine64(s->op, d[i], nib[i]) & 15);
  s->state = 2;
  // AND and XOR can clear the top nibbles, so the count is taken again; the shortcuts above depend
  // on it.
  s->nsig = count_sig(d);
  return 0;
}

// With no value added, this reads the area as xdec_bit_agg_init zeroed it.
i32 xdec_bit_agg_get_res(xdec_bit_agg* s, xdec* out) {
  if (s->state == 1) return xdec_from_ulint64(out, s->value);
  return xdec_from_hex(area_of(s), 0, out);
}
