// Decimal values: constants, stored-form validation, negation, comparison,
// digit counts, record-field moves and the diagnostic dumps.
#include <cstdio>
#include <cstring>

#include "calc/calc_var.h"
#include "calc/xdec_low.h"
#include "elog/elog.h"
#include "elog/halt.h"

namespace xdec_low {
// Each value is one exponent byte followed by base-100 digit bytes, arranged so that plain byte
// comparison gives numeric order. Positive forms start at 0xC1 plus the weight and store each
// digit plus 1; negative forms start at 0x3E minus the weight, store 101 minus the digit and end
// in a terminator when there is room. The sign, weight and decimal counts beside the bytes repeat
// what the bytes say, so a change to one must be carried to the others. Records hold the bytes
// alone: reading one rebuilds the fields, writing one copies the bytes.
i32 g_work_len = 21;
i32 g_max_prec = 40;
}  // namespace xdec_low

using namespace xdec_low;

namespace {

// Builds a constant positive value from its decimal digits and the number of
// them before the point.
constexpr xdec make_const(const char* digits, i32 int_digits, bool negative = false) {
  // For "134217728" with 9 integer digits the base-100 digits are 1, 34, 21, 77, 28 and the weight
  // is 4, so the stored bytes are 0xC5, 2, 35, 22, 78, 29 and len is 6.
  xdec v{};
  i32 nd = 0;
  while (digits[nd] != 0) nd++;
  u8 d[24] = {};
  i32 n = 0;
  i32 i = 0;
  // An odd number of integer digits leaves the first one alone in its base-100 digit, so that the
  // pairs meet at the decimal point.
  if (int_digits % 2 != 0) {
    d[n++] = static_cast<u8>(digits[0] - '0');
    i = 1;
  }
  for (; i < nd; i += 2) {
    i32 hi = digits[i] - '0';
    i32 lo = i + 1 < nd ? digits[i + 1] - '0' : 0;
    d[n++] = static_cast<u8>(hi * 10 + lo);
  }
  while (n > 0 && d[n - 1] == 0) n--;
  i32 w = (int_digits + 1) / 2 - 1;
  // With no integer digits the first pair sits just after the point, which is weight -1.
  if (int_digits <= 0) w = -1;
  v.weight = static_cast<i16>(w);
  if (!negative) {
    v.sign = XDEC_SIGN_POS;
    v.value[0] = static_cast<u8>(0xC1 + w);
    for (i32 k = 0; k < n; k++) v.value[k + 1] = static_cast<u8>(d[k] + 1);
    v.len = static_cast<u8>(n + 1);
  } else {
    v.sign = XDEC_SIGN_NEG;
    v.value[0] = static_cast<u8>(0x3E - w);
    for (i32 k = 0; k < n; k++) v.value[k + 1] = static_cast<u8>(101 - d[k]);
    // The terminator is left out when the digits already fill the form; xdec_validate accepts a
    // negative form without it only at that full length.
    if (n + 1 < XDEC_MAX_STORED_LEN) {
      v.value[n + 1] = XDEC_NEG_END;
      v.len = static_cast<u8>(n + 2);
    } else {
      v.len = static_cast<u8>(n + 1);
    }
  }
  // A leading base-100 digit below 10 counts as one decimal digit, and a last fraction digit that
  // is a multiple of 10 gives up its trailing zero.
  i32 idig = w >= 0 ? 2 * w + 1 + (d[0] >= 10 ? 1 : 0) : 0;
  i32 rs = n > w + 1 ? 2 * (n - w - 1) - (d[n - 1] % 10 == 0 ? 1 : 0) : 0;
  v.ndigits = static_cast<u8>(idig + rs);
  v.rscale = static_cast<u8>(rs);
  return v;
}

// Zero is the single byte 0x80, which lies above the exponent byte of any negative form and below
// that of any positive one.
constexpr xdec make_zero() {
  xdec v{};
  v.sign = XDEC_SIGN_ZERO;
  v.len = 1;
  v.value[0] = 0x80;
  return v;
}

}  // namespace

// The constants are built from constant expressions, so they are ready before any dynamic
// initializer runs.
const xdec xdec_zero = make_zero();
const xdec XDEC_2_POWER_63 = make_const("9223372036854775808", 19);
const xdec xdec_min_int64_val = make_const("9223372036854775808", 19, true);
const xdec xdec_max_ulint64_val = make_const("18446744073709551615", 20);
const xdec XDEC_2_POWER_27 = make_const("134217728", 9);
const xdec global_dec_08000000 = make_const("134217728", 9);
const xdec global_xdec_16_power_8 = make_const("4294967296", 10);
const xdec global_xdec_16_power_16 = make_const("18446744073709551616", 20);
const xdec global_xdec_16_power_24 = make_const("79228162514264337593543950336", 29);
const xdec global_xdec_16_power_32 = make_const("340282366920938463463374607431768211456", 39);
const xdec global_xdec_exp = make_const("271828182845904523536028747135266249776", 1);
// Zero integer digits put the first pair, 69, at weight -1, so this reads as 0.6931 and so on.
const xdec global_xdec_ln2 = make_const("6931471805599453094172321214581765680782", 0);

// Holds up to three bytes and a terminator; it is an empty string until xdec_init_rmb_flag has
// run.
char local_currency[4] = {0, 0, 0, 0};

void xdec_fill_zero(xdec* v) { set_zero(v); }

void xdec_fill_one(xdec* v) { xdec_fill_1_to_99(v, 1); }

// Accepts 1 to 99 only: 0 would store the byte 1, a leading zero digit that xdec_validate rejects.
// Clearing the whole struct also leaves the 0 byte after the form that xdec_cmp reads.
void xdec_fill_1_to_99(xdec* v, i32 n) {
  std::memset(v, 0, sizeof(xdec));
  v->sign = XDEC_SIGN_POS;
  v->ndigits = n < 10 ? 1 : 2;
  v->rscale = 0;
  v->weight = 0;
  v->len = 2;
  v->value[0] = 0xC1;
  v->value[1] = static_cast<u8>(n + 1);
}

void xdec_fill_max_with_len_prec(xdec* v, i32 prec, i32 scale) {
  // A scale above the precision has no meaning for a column; it is taken as
  // a value without integer digits (precision raised to the scale).
  if (scale < 0) scale = 0;
  if (prec < scale) prec = scale;
  if (prec > 2 * (XDEC_MAX_STORED_LEN - 1)) prec = 2 * (XDEC_MAX_STORED_LEN - 1);
  if (scale > prec) scale = prec;
  // The integer digits that remain; precision 5 and scale 2 leave 3, so w is 1, n is 3 and the
  // digits 9, 99, 99 make 999.99.
  i32 a = prec - scale;
  if (prec == 0) {
    set_zero(v);
    return;
  }
  i32 w = a == 0 ? -1 : (a % 2 != 0 ? (a - 1) / 2 : a / 2 - 1);
  i32 n = (scale + 1) / 2 + w + 1;
  if (n > XDEC_MAX_STORED_LEN - 1) n = XDEC_MAX_STORED_LEN - 1;
  u8 d[MAG_CAP];
  for (i32 i = 0; i < n; i++) d[i] = 99;
  if (a % 2 != 0) d[0] = 9;
  // An odd scale uses only the tens half of the last fraction pair: precision 5 and scale 3 give
  // 99, 99, 90, which is 99.999.
  if (scale % 2 != 0) d[n - 1] = 90;
  store_mag(v, XDEC_SIGN_POS, w, d, n);
  v->ndigits = static_cast<u8>(prec);
  v->rscale = static_cast<u8>(scale);
}

void xdec_copy(xdec* dst, const xdec* src) { std::memcpy(dst, src, sizeof(xdec)); }

// Works in place when dst equals src. On an error dst already holds the copied or partly converted
// value, so the caller must not use it.
i32 xdec_neg(const xdec* src, xdec* dst) {
  if (dst != src) std::memcpy(dst, src, sizeof(xdec));
  if (src->sign == XDEC_SIGN_ZERO) return 0;
  // Weight 62 exists only for positive values; its exponent byte 0xFF would turn into 0x00, which
  // no valid form uses.
  if (dst->sign == XDEC_SIGN_POS && dst->value[0] == 0xFF) return EC_DATA_OVERFLOW;
  i32 len = dst->len;
  if (QZ_UNLIKELY(len < 1 || len > XDEC_MAX_STORED_LEN)) return EC_INVALID_DECIMAL;
  u8* p = dst->value;
  bool was_pos = dst->sign == XDEC_SIGN_POS;
  dst->sign = static_cast<u8>(~dst->sign);
  // The complement maps 0xC1 + w to 0x3E - w and back, because the two add up to 255.
  p[0] = static_cast<u8>(~p[0]);
  // Taking a byte from 102 swaps the two digit codings: digit 34 is stored as 35 when positive and
  // as 67 when negative.
  for (i32 i = 1; i < len; i++) p[i] = static_cast<u8>(102 - p[i]);
  if (was_pos) {
    if (len < XDEC_MAX_STORED_LEN) {
      p[len] = XDEC_NEG_END;
      len++;
    }
  } else if (p[len - 1] == 0) {
    len--;  // the terminator became 0
  }
  dst->len = static_cast<u8>(len);
  // Restores the 0 byte after the form that xdec_cmp depends on, so value needs room for one byte
  // more than the longest form.
  p[len] = 0;
  if (QZ_UNLIKELY(global_calc_hook.xdec_neg_check != 0)) {
    if (xdec_validate(p, len) != 0 || xdec_is_overflow(dst->sign, dst->weight)) return EC_INVALID_DECIMAL;
  }
  return 0;
}

i32 xdec_abs(const xdec* src, xdec* dst) {
  if (src->sign == XDEC_SIGN_NEG) return xdec_neg(src, dst);
  if (dst != src) std::memcpy(dst, src, sizeof(xdec));
  return 0;
}

i32 xdec_cmp(const xdec* a, const xdec* b) {
  // Digit bytes are never 0, so the forms compare as 0-terminated strings;
  // the byte after each form is 0.
  // Forms mostly differ in their first bytes: a plain loop beats a call.
  const i32 n = a->len < b->len ? a->len : b->len;
  // The bound includes the byte after the shorter form. A positive prefix meets 0 there and sorts
  // lower. A negative one has its terminator first, which exceeds any digit byte: -1 is 0x3E, 100,
  // 102 and -1.5 is 0x3E, 100, 51, 102, so -1 sorts higher.
  for (i32 i = 0; i <= n; ++i)
    if (a->value[i] != b->value[i]) return a->value[i] < b->value[i] ? -1 : 1;
  return 0;
}

// Relies on rscale, so the counts must be current; run xdec_set_len_prec first after changing the
// bytes by hand.
i32 xdec_is_integer(const xdec* v) { return v->sign == XDEC_SIGN_ZERO || v->rscale == 0 ? 1 : 0; }

// The limits come from the exponent byte. Positive weights -64 to 62 give 0x81 to 0xFF; negative
// weights -64 to 61 give 0x7E down to 0x01. That leaves 0x80 for zero, while 0x00 and 0x7F stay
// unused.
i32 xdec_is_overflow(u8 sign, i32 weight) {
  if (sign == XDEC_SIGN_POS) return weight < -64 || weight > 62 ? 1 : 0;
  if (sign == XDEC_SIGN_NEG) return weight < -64 || weight > 61 ? 1 : 0;
  return 0;
}

// Tests for +2^63, the magnitude that a signed 64-bit integer can hold only as a negative number.
i32 xdec_is_8000000000000000(const xdec* v) {
  return v->sign == XDEC_SIGN_POS && v->ndigits == 19 && v->rscale == 0 && v->weight == 9 &&
                 v->len == XDEC_2_POWER_63.len &&
                 std::memcmp(v->value, XDEC_2_POWER_63.value, XDEC_2_POWER_63.len) == 0
             ? 1
             : 0;
}

i32 xdec_validate(const u8* b, i32 len) {
  if (len < 1 || len > XDEC_MAX_STORED_LEN) return EC_INVALID_DECIMAL;
  u8 e = b[0];
  if (e == 0x80) return len == 1 ? 0 : EC_INVALID_DECIMAL;
  if (len == 1 || e == 0x7F || e == 0x00) return EC_INVALID_DECIMAL;
  // The first and last digits may not be zero (byte 1), so one value has one form and byte
  // comparison can find equality; zeros in between are allowed.
  if (e > 0x80) {
    if (b[1] == 1 || b[len - 1] == 1) return EC_INVALID_DECIMAL;
    for (i32 i = 1; i < len; i++)
      if (b[i] < 1 || b[i] > 100) return EC_INVALID_DECIMAL;
    return 0;
  }
  // Negative: digits 2..101 and the terminator, except a full-length form.
  if (b[1] == 101 || b[len - 1] == 101) return EC_INVALID_DECIMAL;
  // The last byte is left out here because it may be either the terminator or, at full length, a
  // digit.
  for (i32 i = 1; i <= len - 2; i++)
    if (b[i] < 2 || b[i] > 101) return EC_INVALID_DECIMAL;
  u8 last = b[len - 1];
  if (last == XDEC_NEG_END) {
    // A terminator needs a digit in front of it, and not a zero digit.
    return len >= 3 && b[len - 2] != 101 ? 0 : EC_INVALID_DECIMAL;
  }
  if (len == XDEC_MAX_STORED_LEN && last >= 2 && last <= 101) return 0;
  return EC_INVALID_DECIMAL;
}

// Needs sign, weight, len and the bytes to be set already. Only the first and last base-100 digits
// are decoded, since they alone decide whether a decimal digit is missing at either end.
void xdec_set_len_prec(xdec* v) {
  if (v->sign == XDEC_SIGN_ZERO) {
    v->ndigits = 0;
    v->rscale = 0;
    return;
  }
  i32 n = digit_count(v);
  if (n <= 0) {
    v->ndigits = 0;
    v->rscale = 0;
    return;
  }
  u8 first = v->value[1];
  u8 last = v->value[n];
  u8 d0, dl;
  if (v->sign == XDEC_SIGN_POS) {
    d0 = static_cast<u8>(first - 1);
    dl = static_cast<u8>(last - 1);
  } else {
    d0 = static_cast<u8>(101 - first);
    dl = static_cast<u8>(101 - last);
  }
  counts_from(v->weight, n, d0, dl, &v->ndigits, &v->rscale);
}

// Drops leading and trailing zero digits and keeps the value: exponent 0xC2 with bytes 1, 6
// becomes 0xC1 with byte 6, both meaning 5. ndigits and rscale are not updated.
void xdec_remove_zero(xdec* v) {
  if (v->sign == XDEC_SIGN_ZERO) return;
  bool pos = v->sign == XDEC_SIGN_POS;
  u8 zero_byte = pos ? 1 : 101;
  i32 len = v->len;
  bool has_end = !pos && v->value[len - 1] == XDEC_NEG_END;
  i32 first = 1;
  i32 last = has_end ? len - 2 : len - 1;  // last digit position
  while (first <= last && v->value[first] == zero_byte) first++;
  // Every digit was zero, so the result must be the one-byte zero form.
  if (first > last) {
    set_zero(v);
    return;
  }
  i32 lead = first - 1;
  if (lead > 0) {
    v->weight = static_cast<i16>(v->weight - lead);
    // Each leading zero removed lowers the weight by one; in a negative form the exponent byte
    // rises as the weight falls.
    v->value[0] = static_cast<u8>(pos ? v->value[0] - lead : v->value[0] + lead);
  }
  // Trailing zero digits (a negative form keeps those before its terminator).
  if (!has_end)
    while (last > first && v->value[last] == zero_byte) last--;
  i32 nd = last - first + 1;
  // Source and target overlap when leading zeros were dropped, hence memmove.
  std::memmove(v->value + 1, v->value + first, static_cast<size_t>(nd));
  len = nd + 1;
  if (has_end) v->value[len++] = XDEC_NEG_END;
  v->len = static_cast<u8>(len);
  v->value[len] = 0;
}

// Checks only the length, not the bytes; a caller with unchecked bytes runs xdec_validate first,
// as xdec_from_binary_new does. On a bad length v becomes zero and an error is returned, unless
// validation mode 2 halts the system.
i32 xdec_move_from_nrec(qzenv* env, xdec* v, const u8* bytes, i32 len) {
  if (QZ_UNLIKELY(len < 1 || len > XDEC_MAX_STORED_LEN)) {
    char buf[XDEC_DUMP_BUF_SIZE];
    xdec_value_dump_low(bytes, len < 0 ? 0 : len, buf, sizeof(buf));
    elog_report_ex(EL_ERROR, "xdec_move_from_nrec error. %s", buf);
    if (calc_var_get_data_validate(env) == 2) qz_sys_halt("xdec_move_from_nrec error", -1);
    set_zero(v);
    return EC_DECIMAL_PRECISION_OUT_OF_LENGTH;
  }
  std::memcpy(v->value, bytes, static_cast<size_t>(len));
  v->value[len] = 0;
  v->len = static_cast<u8>(len);
  u8 e = bytes[0];
  if (e == 0x80) {
    v->sign = XDEC_SIGN_ZERO;
    v->weight = 0;
  } else if (e > 0x80) {
    v->sign = XDEC_SIGN_POS;
    // 193 is 0xC1, so 0xC5 gives weight 4; the negative branch mirrors it, with 0x35 (53) giving
    // 9.
    v->weight = static_cast<i16>(e - 193);
  } else {
    v->sign = XDEC_SIGN_NEG;
    v->weight = static_cast<i16>(62 - e);
  }
  xdec_set_len_prec(v);
  return 0;
}

// A bad length is logged and written as a stored zero, yet the call still returns 0. dst needs
// room for XDEC_MAX_STORED_LEN bytes, and out_len may be null.
i32 xdec_write_to_rec(qzenv* env, const xdec* v, u8* dst, i32* out_len) {
  i32 len = v->len;
  if (QZ_LIKELY(len >= 1 && len <= XDEC_MAX_STORED_LEN)) {
    std::memcpy(dst, v->value, static_cast<size_t>(len));
    if (out_len) *out_len = len;
    return 0;
  }
  char buf[XDEC_DUMP_BUF_SIZE];
  xdec_dump_low(v, buf, sizeof(buf));
  elog_report_ex(EL_ERROR, "xdec_write_to_rec error. %s", buf);
  if (calc_var_get_data_validate(env) == 2) qz_sys_halt("xdec_check_format error", -1);
  dst[0] = 0x80;
  if (out_len) *out_len = 1;
  return 0;
}

// The stored form is already compact, so the bytes are copied as they are; the buffers must not
// overlap.
i32 xdec_compress(const u8* bytes, i32 len, u8* dst, i32* out_len) {
  if (len < 1 || len > XDEC_MAX_STORED_LEN) return EC_DECIMAL_PRECISION_OUT_OF_LENGTH;
  std::memcpy(dst, bytes, static_cast<size_t>(len));
  *out_len = len;
  return 0;
}

i32 xdec_decompress(void* /*reserved1*/, void* /*reserved2*/, const u8* bytes, i32 len, u8* dst, i32* out_len) {
  return xdec_compress(bytes, len, dst, out_len);
}

// Looks at the length only. Mode 0 leaves a bad value in place, mode 2 halts, and other modes log
// it and set it to zero so that the calculation can go on.
void xdec_validate_for_calc(qzenv* env, xdec* v, const char* caller) {
  if (QZ_LIKELY(v->len >= 1 && v->len <= XDEC_MAX_STORED_LEN)) return;
  i32 mode = calc_var_get_data_validate(env);
  if (mode == 0) return;
  char buf[XDEC_DUMP_BUF_SIZE];
  xdec_dump_low(v, buf, sizeof(buf));
  elog_report_ex(EL_ERROR, "%s error. %s", caller, buf);
  if (mode == 2) qz_sys_halt(caller, -1);
  set_zero(v);
}

namespace {

// Appends the bytes of a form and the closing text, within the buffer.
void dump_bytes(char* buf, i32 size, i32 pos, const u8* bytes, i32 len) {
  // A damaged length may be far too large, so reading stops at the longest valid form.
  i32 n = len < XDEC_MAX_STORED_LEN ? len : XDEC_MAX_STORED_LEN;
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, so pos can pass size after a cut; the loop test then
  // stops before size - pos goes negative. The value 1 prints as "193, 2, 0}".
  for (i32 i = 0; i < n && pos < size; i++) pos += std::snprintf(buf + pos, static_cast<size_t>(size - pos), "%d, ", bytes[i]);
  if (pos < size) std::snprintf(buf + pos, static_cast<size_t>(size - pos), "%s", len <= XDEC_MAX_STORED_LEN ? "0}" : "...}");
}

}  // namespace

void xdec_dump_low(const xdec* v, char* buf, i32 size) {
  if (buf == nullptr || size <= 0) return;
  i32 pos = std::snprintf(buf, static_cast<size_t>(size), "sign:%d, ndigits:%d, rscale:%d, weight:%d, len:%d, value:{",
                          v->sign, v->ndigits, v->rscale, v->weight, v->len);
  if (pos >= size) return;
  dump_bytes(buf, size, pos, v->value, v->len);
}

void xdec_value_dump_low(const u8* bytes, i32 len, char* buf, i32 size) {
  if (buf == nullptr || size <= 0) return;
  i32 pos = std::snprintf(buf, static_cast<size_t>(size), "len:%d, value:{", len);
  if (pos >= size) return;
  // A null pointer prints no bytes but still shows the given length.
  dump_bytes(buf, size, pos, bytes, bytes ? len : 0);
}

// The buffer must hold at least XDEC_DUMP_BUF_SIZE bytes, as no size is passed.
void xdec_dump(const xdec* v, char* buf) { xdec_dump_low(v, buf, XDEC_DUMP_BUF_SIZE); }

void xdec_value_dump(const u8* bytes, i32 len, char* buf) { xdec_value_dump_low(bytes, len, buf, XDEC_DUMP_BUF_SIZE); }

// Must run after char_code has been set. Each copy takes four bytes, so the shorter symbols carry
// an extra zero to fill the array and stay terminated.
void xdec_init_rmb_flag() {
  switch (global_calc_var.char_code) {
    case 1:
      std::memcpy(local_currency, "\xEF\xBF\xA5", 4);
      break;
    case 0:
      std::memcpy(local_currency, "\xA3\xA4\0", 4);
      break;
    default:
      std::memcpy(local_currency, "\xA3\xDC\0", 4);
      break;
  }
}

i32 xdec_get_max_def_len() { return g_max_prec; }
