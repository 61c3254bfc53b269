// Arithmetic on typed value nodes (in-place addition and subtraction, the
// integer quotient) and the conversion of predicate bounds into bounds of
// integer and REAL columns.
#include <cmath>
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/dop.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/time.h"
#include "qz/xdec.h"

namespace {

using i128 = __int128;

// Codes whose value is read as a 32-bit dop_int. BIGINT is kept apart because its value is a
// 64-bit field with its own node layout.
bool int_held(u16 c) { return c == 3 || c == 5 || c == 6 || c == 7 || c == 13; }
bool is_dec(u16 c) { return c == 9 || c == 24 || c == 25; }
// Zoned codes are left out; arith lets NTYPE_DATETIME2_TZ in separately, for subtraction only.
bool is_dt(u16 c) { return c == 14 || c == 15 || c == 16 || c == 26; }

i32 iv32(const dop_data* d) { return reinterpret_cast<const dop_int*>(d)->value; }
i64 iv64(const dop_data* d) { return reinterpret_cast<const dop_int64*>(d)->value; }
// Widens to 64 bits. The code must already be known as an integer one, since anything but BIGINT
// is read as a 32-bit value.
i64 int_of(const dop_data* d, u16 code) { return code == NTYPE_BIGINT ? iv64(d) : iv32(d); }
// A BIGINT beyond 2^53 may lose its low digits on the way to double.
double flt_of(const dop_data* d, u16 code) {
  if (code == NTYPE_REAL) return reinterpret_cast<const dop_float*>(d)->value;
  if (code == NTYPE_DOUBLE) return reinterpret_cast<const dop_double*>(d)->value;
  return static_cast<double>(int_of(d, code));
}
const xdec* dec_of(const dop_data* d) { return reinterpret_cast<const xdec*>(reinterpret_cast<const dop_dec*>(d)->value); }
xdec* dec_of(dop_data* d) { return reinterpret_cast<xdec*>(reinterpret_cast<dop_dec*>(d)->value); }
qztime* time_of(dop_data* d) { return reinterpret_cast<qztime*>(reinterpret_cast<dop_datetime*>(d)->value); }
const interval_ym* ym_of(const dop_data* d) {
  return reinterpret_cast<const interval_ym*>(reinterpret_cast<const dop_ivym*>(d)->value);
}
const interval_dt* dt_of(const dop_data* d) {
  return reinterpret_cast<const interval_dt*>(reinterpret_cast<const dop_ivdt*>(d)->value);
}

// When this is on, the overflow tests in float_op and dop_data_div_float are skipped, so addition
// and subtraction can store an infinity or NaN.
bool float_mode_on(qzenv* env) { return ini_get_value2(env, INI_FLOAT_MODE) != 0; }

enum op_kind { ADD, SUB };

// Integers: the exact result must fit, else a is left as it was.
i32 int_op(dop_data* a, u16 ac, const dop_data* b, u16 bc, op_kind op, u32 state) {
  i64 x = int_of(a, ac), y = int_of(b, bc), r;
  if (ac == NTYPE_BIGINT) {
    // The builtin reports a wrapped 64-bit result, which is then discarded before a is touched.
    bool ovf = op == ADD ? __builtin_add_overflow(x, y, &r) : __builtin_sub_overflow(x, y, &r);
    if (ovf) return EC_DATA_OVERFLOW;
    reinterpret_cast<dop_int64*>(a)->value = r;
  } else {
    r = op == ADD ? x + y : x - y;  // both within 32 bits (or a BIGINT b: checked below)
    if (ac == NTYPE_INT || ac == NTYPE_BOOLEAN || ac == NTYPE_BIT) {
      // The cast back to 32 bits changes any value that does not fit: 2147483647 + 1 becomes
      // negative, differs from r and is refused.
      if (r != static_cast<i32>(r)) return EC_DATA_OVERFLOW;
    } else if (ac == NTYPE_SMALLINT ? ntype_is_sint_overflow(r) : ntype_is_tint_overflow(r)) {
      return EC_DATA_OVERFLOW;
    }
    reinterpret_cast<dop_int*>(a)->value = static_cast<i32>(r);
  }
  a->state = state;
  return 0;
}

i32 float_op(qzenv* env, dop_data* a, u16 ac, const dop_data* b, u16 bc, op_kind op, u32 state) {
  if (ac == NTYPE_REAL) {
    // b is narrowed first, so the sum is a single-precision one even when b is DOUBLE or BIGINT.
    // For example, 16777216 + 1 stays 16777216.
    float x = reinterpret_cast<dop_float*>(a)->value, y = static_cast<float>(flt_of(b, bc));
    float r = op == ADD ? x + y : x - y;
    if (!float_mode_on(env) && (std::isinf(r) || ntype_is_float_overflow(r))) return EC_DATA_OVERFLOW;
    reinterpret_cast<dop_float*>(a)->value = r;
  } else {
    double x = reinterpret_cast<dop_double*>(a)->value, y = flt_of(b, bc);
    double r = op == ADD ? x + y : x - y;
    if (!float_mode_on(env) && ntype_is_double_overflow(r)) return EC_DATA_OVERFLOW;
    reinterpret_cast<dop_double*>(a)->value = r;
  }
  a->state = state;
  return 0;
}

// a's text, its blanks written out, then b's bytes; b's blank count kept.
i32 add_str(dop_data* a, const dop_data* b) {
  nstr* sa = reinterpret_cast<nstr*>(a);
  const nstr* sb = reinterpret_cast<const nstr*>(b);
  // A NULL on either side makes the result NULL; a's text is left in place but no longer counts.
  if (DOP_IS_NULL(sa->state) || DOP_IS_NULL(sb->state)) {
    sa->state = 0;
    return 0;
  }
  u64 bytes = static_cast<u64>(sa->len) + sa->n_blank + sb->len;
  // The joined text has to fit a's inline buffer, as nothing is allocated here. This test must
  // come before the writes below, and b's blanks count only toward the second limit.
  if (bytes > NSTR_INLINE_MAX || bytes + sb->n_blank > 32767) return EC_STRING_TRUNCATED;
  const u8* from = sb->len <= NSTR_INLINE_MAX ? sb->buf : sb->data;
  u32 at = sa->len;
  // Blanks inside the result must become real bytes, because n_blank can describe trailing ones
  // only. "ab" with 2 blanks plus "cd" with 3 gives 6 bytes, "ab  cd", and n_blank 3.
  std::memset(sa->buf + at, ' ', sa->n_blank);
  at += sa->n_blank;
  std::memmove(sa->buf + at, from, sb->len);
  sa->len = static_cast<u32>(bytes);
  sa->n_blank = sb->n_blank;
  // The text now lies in the node itself, so data has to point there.
  sa->data = sa->buf;
  sa->state = 1;
  return 0;
}

// b's code picks the routine: a year-month interval, a day-time interval or a DOUBLE number. The
// result goes to a local first, so a keeps its value and state when the routine fails.
i32 datetime_op(qzenv* env, dop_data* a, u16 ac, const dop_data* b, u16 bc, op_kind op, u32 state) {
  qztime out;
  i32 rc;
  if (bc == NTYPE_INTERVAL_YM)
    rc = op == ADD ? datetime_add_interval_ym(env, time_of(a), ym_of(b), &out)
                   : datetime_sub_interval_ym(env, time_of(a), ym_of(b), &out);
  else if (bc == NTYPE_INTERVAL_DT)
    rc = op == ADD ? qztime_add_interval_dt(env, time_of(a), dt_of(b), &out, static_cast<i16>(ac))
                   : qztime_sub_interval_dt(env, time_of(a), dt_of(b), &out, static_cast<i16>(ac));
  else if (bc == NTYPE_DOUBLE)
    rc = op == ADD ? datetime_add_number(env, time_of(a), &out, flt_of(b, bc))
                   : datetime_sub_number(env, time_of(a), &out, flt_of(b, bc));
  else
    return EC_UNSUPPORTED_SQL_TYPE;
  if (rc < 0) return rc;
  *time_of(a) = out;
  a->state = state;
  return 0;
}

// Expects b to have a's code, which interval_arith checks; any code but year-month is handled as
// day-time.
i32 interval_op(dop_data* a, u16 ac, const dop_data* b, op_kind op, u32 state) {
  if (ac == NTYPE_INTERVAL_YM) {
    interval_ym o;
    i32 rc = op == ADD ? interval_ym_add(ym_of(a), ym_of(b), &o) : interval_ym_sub(ym_of(a), ym_of(b), &o);
    if (rc < 0) return rc;
    // Copied only after success, so an overflow leaves a intact.
    std::memcpy(reinterpret_cast<dop_ivym*>(a)->value, &o, sizeof o);
  } else {
    interval_dt o;
    i32 rc = op == ADD ? interval_dt_add(dt_of(a), dt_of(b), &o) : interval_dt_sub(dt_of(a), dt_of(b), &o);
    if (rc < 0) return rc;
    std::memcpy(reinterpret_cast<dop_ivdt*>(a)->value, &o, sizeof o);
  }
  a->state = state;
  return 0;
}

// The state of a result whose operands are not both present: a becomes
// NULL (state 0).
i32 null_result(dop_data* a) {
  a->state = 0;
  return 0;
}

bool int_kind(u16 c) { return int_held(c) || c == NTYPE_BIGINT; }
// Decimals are not included, so a REAL or DOUBLE combined with a decimal is refused rather than
// converted.
bool numeric_kind(u16 c) { return int_kind(c) || c == NTYPE_REAL || c == NTYPE_DOUBLE; }

// a of an integer code (TINYINT, SMALLINT, INT, BOOLEAN, BIGINT) with an
// integer b.
i32 int_arith(dop_data* a, const ntype* at, const dop_data* b, const ntype* bt, op_kind op) {
  const u16 ac = at->code, bc = bt->code;
  // BIT is accepted as b but not as the target a. Types are checked before states, so a wrong pair
  // is an error even when one operand is NULL.
  if (!int_kind(ac) || ac == NTYPE_BIT || !int_kind(bc)) return EC_UNSUPPORTED_SQL_TYPE;
  // The bitwise AND is 0 as soon as one operand is NULL (state 0), and 1 when both states are 1.
  const u32 state = a->state & b->state;
  return state ? int_op(a, ac, b, bc, op, state) : null_result(a);
}

// a REAL or DOUBLE with any numeric b.
i32 float_arith(qzenv* env, dop_data* a, const ntype* at, const dop_data* b, const ntype* bt, op_kind op) {
  const u16 ac = at->code, bc = bt->code;
  if ((ac != NTYPE_REAL && ac != NTYPE_DOUBLE) || !numeric_kind(bc)) return EC_UNSUPPORTED_SQL_TYPE;
  const u32 state = a->state & b->state;
  return state ? float_op(env, a, ac, b, bc, op, state) : null_result(a);
}

// A decimal a with a decimal b.
i32 dec_arith(dop_data* a, const ntype* at, const dop_data* b, const ntype* bt, op_kind op) {
  if (!is_dec(at->code) || !is_dec(bt->code)) return EC_UNSUPPORTED_SQL_TYPE;
  const u32 state = a->state & b->state;
  if (!state) return null_result(a);
  // The result is built in w and copied over on success. It is not fitted to the precision and
  // scale in at.
  xdec w;
  const i32 rc = op == ADD ? xdec_add(dec_of(a), dec_of(b), &w) : xdec_sub(dec_of(a), dec_of(b), &w);
  if (rc < 0) return rc;
  *dec_of(a) = w;
  a->state = state;
  return 0;
}

// An interval a with an interval b of its own code.
i32 interval_arith(dop_data* a, const ntype* at, const dop_data* b, const ntype* bt, op_kind op) {
  const u16 ac = at->code;
  if (!ntype_is_interval(ac) || bt->code != ac) return EC_UNSUPPORTED_SQL_TYPE;
  const u32 state = a->state & b->state;
  return state ? interval_op(a, ac, b, op, state) : null_result(a);
}

// Picks the operation by a's type and leaves the check of b's type to the chosen helper, except
// for strings and date-times. On success the result replaces a.
i32 arith(qzenv* env, dop_data* a, const ntype* at, const dop_data* b, const ntype* bt, op_kind op) {
  u16 ac = at->code, bc = bt->code;
  u32 state = a->state & b->state;
  // Strings are joined without looking at bt, so b must be a string node too.
  if (op == ADD && (ac <= NTYPE_VARCHAR || ac == NTYPE_CLOB)) return add_str(a, b);
  if (op == SUB && ac == NTYPE_NULL) return null_result(a);
  if (int_kind(ac) && ac != NTYPE_BIT) return int_arith(a, at, b, bt, op);
  if (ac == NTYPE_REAL || ac == NTYPE_DOUBLE) return float_arith(env, a, at, b, bt, op);
  if (is_dec(ac)) return dec_arith(a, at, b, bt, op);
  if (is_dt(ac) || (op == SUB && ac == NTYPE_DATETIME2_TZ)) {
    // Tested before the state, so an unsupported b is reported even if an operand is NULL.
    if (bc != NTYPE_INTERVAL_YM && bc != NTYPE_INTERVAL_DT && bc != NTYPE_DOUBLE) return EC_UNSUPPORTED_SQL_TYPE;
    if (!state) return null_result(a);
    return datetime_op(env, a, ac, b, bc, op, state);
  }
  if (ntype_is_interval(ac)) {
    if (bc == ac) return interval_arith(a, at, b, bt, op);
    // Handles interval plus date-time, for addition only. The result has b's type, so a needs room
    // for a dop_datetime and the caller must read it as bt from then on.
    if (op == ADD && is_dt(bc)) {
      // The date-time plus the interval replaces a.
      if (!state) return null_result(a);
      dop_datetime t;
      // b is const, so the sum is computed in a copy of it, with the interval a as second operand.
      // a is overwritten only at the end, since it is still being read.
      std::memcpy(&t, b, sizeof t);
      i32 rc = datetime_op(env, reinterpret_cast<dop_data*>(&t), bc, a, ac, ADD, state);
      if (rc < 0) return rc;
      std::memcpy(a, &t, sizeof t);
      return 0;
    }
  }
  return EC_UNSUPPORTED_SQL_TYPE;
}

// A 32-bit floor of a double: EC_DATA_OVERFLOW beyond 32 bits or for NaN.
i32 floor32(double q, i32* out) {
  // Rounds toward minus infinity: -1.5 gives -2. The range is tested after the floor, so
  // 2147483647.9 still passes, and the negated test also catches NaN, for which both comparisons
  // are false.
  double f = std::floor(q);
  if (!(f >= -2147483648.0 && f <= 2147483647.0)) return EC_DATA_OVERFLOW;
  *out = static_cast<i32>(f);
  return 0;
}

}  // namespace

QZ_API i32 dop_data_add(qzenv* env, dop_data* a, const ntype* at, const dop_data* b, const ntype* bt) {
  return arith(env, a, at, b, bt, ADD);
}

QZ_API i32 dop_data_sub(qzenv* env, dop_data* a, const ntype* at, const dop_data* b, const ntype* bt) {
  return arith(env, a, at, b, bt, SUB);
}

// Neither reads nor writes a state, so the caller must have dealt with NULL operands. On overflow
// a keeps its value.
QZ_API i32 dop_data_add_int64_int(dop_int64* a, const dop_int* b) {
  i64 r;
  if (__builtin_add_overflow(a->value, static_cast<i64>(b->value), &r)) return EC_DATA_OVERFLOW;
  a->value = r;
  return 0;
}

// Only a's type is checked; b is read as a string node whatever its declared type.
QZ_API i32 dop_data_add_str(qzenv*, dop_data* a, const ntype* at, const dop_data* b, const ntype*) {
  const u16 ac = at->code;
  if (ac > NTYPE_VARCHAR && ac != NTYPE_CLOB) return EC_UNSUPPORTED_SQL_TYPE;
  return add_str(a, b);
}

// Takes the same integer codes as dop_data_add_int64; the width of the result follows at, not the
// method called.
QZ_API i32 dop_data_add_int(qzenv*, dop_data* a, const ntype* at, const dop_data* b, const ntype* bt) {
  return int_arith(a, at, b, bt, ADD);
}

QZ_API i32 dop_data_add_int64(qzenv*, dop_data* a, const ntype* at, const dop_data* b, const ntype* bt) {
  return int_arith(a, at, b, bt, ADD);
}

QZ_API i32 dop_data_add_dec(qzenv*, dop_data* a, const ntype* at, const dop_data* b, const ntype* bt) {
  return dec_arith(a, at, b, bt, ADD);
}

// Shares float_arith with dop_data_add_double, so at->code decides between single and double
// precision.
QZ_API i32 dop_data_add_float(qzenv* env, dop_data* a, const ntype* at, const dop_data* b, const ntype* bt) {
  return float_arith(env, a, at, b, bt, ADD);
}

QZ_API i32 dop_data_add_double(qzenv* env, dop_data* a, const ntype* at, const dop_data* b, const ntype* bt) {
  return float_arith(env, a, at, b, bt, ADD);
}

// interval_arith would accept either interval kind, so the code is narrowed to year-month first.
QZ_API i32 dop_data_add_ivym(qzenv*, dop_data* a, const ntype* at, const dop_data* b, const ntype* bt) {
  return at->code == NTYPE_INTERVAL_YM ? interval_arith(a, at, b, bt, ADD) : EC_UNSUPPORTED_SQL_TYPE;
}

QZ_API i32 dop_data_add_ivdt(qzenv*, dop_data* a, const ntype* at, const dop_data* b, const ntype* bt) {
  return at->code == NTYPE_INTERVAL_DT ? interval_arith(a, at, b, bt, ADD) : EC_UNSUPPORTED_SQL_TYPE;
}

namespace {

// The quotient's state: an operand that is not present makes it NULL.
i32 null_quotient(dop_int* out) {
  out->state = 0;
  return 0;
}

i32 put_quotient(dop_int* out, i32 q, u32 state) {
  out->value = q;
  out->state = state;
  return 0;
}

// Two intervals of the given code (year-month or day-time).
i32 interval_quotient(const dop_data* a, const ntype* at, const dop_data* b, const ntype* bt, u16 code,
                      dop_int* out) {
  // Both sides must have exactly the requested kind; year-month and day-time intervals are not
  // mixed.
  if (at->code != code || bt->code != code) return EC_UNSUPPORTED_SQL_TYPE;
  const u32 state = a->state & b->state;
  if (!state) return null_quotient(out);
  i32 q = 0;
  const i32 rc = code == NTYPE_INTERVAL_YM ? interval_ym_division(ym_of(a), ym_of(b), &q)
                                           : interval_dt_division(dt_of(a), dt_of(b), &q);
  return rc < 0 ? rc : put_quotient(out, q, state);
}

}  // namespace

// Integer quotient cut toward zero, so -7 / 2 gives -3, while the floating and decimal versions
// floor. On an error out is not written.
QZ_API i32 dop_data_div_int(qzenv*, const dop_data* a, const ntype* at, const dop_data* b, const ntype* bt,
                            dop_int* out) {
  const u16 ac = at->code, bc = bt->code;
  if (!int_kind(ac) || !int_kind(bc)) return EC_UNSUPPORTED_SQL_TYPE;
  const u32 state = a->state & b->state;
  if (!state) return null_quotient(out);
  const i64 x = int_of(a, ac), y = int_of(b, bc);
  if (y == 0) return EC_DIVIDE_ZERO;
  // This quotient would be 2^63, one more than an i64 holds, and the division itself would be
  // undefined, so the test has to come first.
  if (x == INT64_MIN && y == -1) return EC_DATA_OVERFLOW;
  const i64 r = x / y;
  // The operands may be 64-bit but the result is 32-bit: 10^12 / 1000 fits, 10^12 / 10 is refused.
  if (ntype_is_lint_overflow(r)) return EC_DATA_OVERFLOW;
  return put_quotient(out, static_cast<i32>(r), state);
}

QZ_API i32 dop_data_div_int64(qzenv* env, const dop_data* a, const ntype* at, const dop_data* b, const ntype* bt,
                              dop_int* out) {
  return dop_data_div_int(env, a, at, b, bt, out);
}

QZ_API i32 dop_data_div_float(qzenv* env, const dop_data* a, const ntype* at, const dop_data* b, const ntype* bt,
                              dop_int* out) {
  const u16 ac = at->code, bc = bt->code;
  if ((ac != NTYPE_REAL && ac != NTYPE_DOUBLE) || !numeric_kind(bc)) return EC_UNSUPPORTED_SQL_TYPE;
  const u32 state = a->state & b->state;
  if (!state) return null_quotient(out);
  const double y = flt_of(b, bc);
  // A NaN divisor gets the same error as zero.
  if (y == 0 || std::isnan(y)) return EC_DIVIDE_ZERO;
  double r;
  if (ac == NTYPE_REAL) {
    // A REAL dividend is divided in single precision, with the divisor narrowed as well.
    const float rf = static_cast<float>(flt_of(a, ac)) / static_cast<float>(y);
    if (!float_mode_on(env) && (std::isinf(rf) || ntype_is_float_overflow(rf))) return EC_DATA_OVERFLOW;
    r = rf;
  } else {
    r = flt_of(a, ac) / y;
    if (!float_mode_on(env) && ntype_is_double_overflow(r)) return EC_DATA_OVERFLOW;
  }
  i32 q = 0;
  // Floors the quotient, so -7.0 / 2 gives -4. An infinity or NaN let through by the float mode
  // still ends here as EC_DATA_OVERFLOW.
  const i32 rc = floor32(r, &q);
  return rc != 0 ? rc : put_quotient(out, q, state);
}

QZ_API i32 dop_data_div_double(qzenv* env, const dop_data* a, const ntype* at, const dop_data* b, const ntype* bt,
                               dop_int* out) {
  return dop_data_div_float(env, a, at, b, bt, out);
}

// Divides as decimals, converts the quotient to double and floors it: 7 / 2 is 3.5 and gives 3. A
// failure at any of these steps returns before out is written.
QZ_API i32 dop_data_div_dec(qzenv* env, const dop_data* a, const ntype* at, const dop_data* b, const ntype* bt,
                            dop_int* out) {
  if (!is_dec(at->code) || !is_dec(bt->code)) return EC_UNSUPPORTED_SQL_TYPE;
  const u32 state = a->state & b->state;
  if (!state) return null_quotient(out);
  xdec w;
  i32 rc = xdec_div(dec_of(a), dec_of(b), &w);
  if (rc < 0) return rc;
  i32 code = 0;
  const double d = xdec_get_double(env, &w, &code, 0);
  if (code < 0) return code;
  i32 q = 0;
  rc = floor32(d, &q);
  return rc != 0 ? rc : put_quotient(out, q, state);
}

QZ_API i32 dop_data_div_ivym(qzenv*, const dop_data* a, const ntype* at, const dop_data* b, const ntype* bt,
                             dop_int* out) {
  return interval_quotient(a, at, b, bt, NTYPE_INTERVAL_YM, out);
}

QZ_API i32 dop_data_div_ivdt(qzenv*, const dop_data* a, const ntype* at, const dop_data* b, const ntype* bt,
                             dop_int* out) {
  return interval_quotient(a, at, b, bt, NTYPE_INTERVAL_DT, out);
}

// Dispatches on a's type alone; the chosen method checks b. A dividend of type NTYPE_NULL gives
// NULL without looking at b.
QZ_API i32 dop_data_div(qzenv* env, const dop_data* a, const ntype* at, const dop_data* b, const ntype* bt,
                        dop_int* out) {
  const u16 ac = at->code;
  if (ac == NTYPE_NULL) return null_quotient(out);
  if (int_kind(ac)) return dop_data_div_int(env, a, at, b, bt, out);
  if (ac == NTYPE_REAL || ac == NTYPE_DOUBLE) return dop_data_div_float(env, a, at, b, bt, out);
  if (is_dec(ac)) return dop_data_div_dec(env, a, at, b, bt, out);
  if (ac == NTYPE_INTERVAL_YM) return dop_data_div_ivym(env, a, at, b, bt, out);
  if (ac == NTYPE_INTERVAL_DT) return dop_data_div_ivdt(env, a, at, b, bt, out);
  return EC_UNSUPPORTED_SQL_TYPE;
}

// ---- Predicate bounds ---------------------------------------------------------------

namespace {

// Floor and ceiling of a decimal, exact, in 128 bits (values beyond 64
// bits come out as +-2^64, beyond every bound).
i32 dec_floor_ceil(const xdec* d, i128* fl, i128* ce) {
  i64 r = 0;
  i32 rc = xdec_get_int64(d, &r);
  if (rc == EC_DATA_OVERFLOW) {
    // 2^64 lies outside the 64-bit range, even after the plus or minus one in dec_bound, so
    // clamp_bound sees it as beyond either end.
    i128 big = static_cast<i128>(1) << 64;
    *fl = *ce = xdec_cmp(d, &xdec_zero) < 0 ? -big : big;
    return 0;
  }
  if (rc) return rc;
  xdec xr;
  rc = xdec_from_int64(&xr, r, 255);
  if (rc) return rc;
  // Comparing r with d shows which side the conversion landed on, so it may cut or round. For 2.7,
  // r = 2 is too small and raises the ceiling to 3; r = 3 is too large and lowers the floor to 2.
  i32 c = xdec_cmp(&xr, d);
  *fl = *ce = r;
  if (c > 0) *fl = static_cast<i128>(r) - 1;
  if (c < 0) *ce = static_cast<i128>(r) + 1;
  return 0;
}

// B for a "<=" bound (le) or a ">=" bound (!le) within [lo, hi].
bool clamp_bound(i128 b, i128 lo, i128 hi, bool le, i64* out) {
  if (le) {
    // A limit above the column range is weakened to hi, since each column value meets it. One
    // below lo is met by none and yields false: for 32 bits, 5000000000 becomes 2147483647 and
    // -5000000000 fails.
    if (b > hi) b = hi;
    if (b < lo) return false;
  } else {
    // The mirror case: a lower limit under the range becomes lo, and one above hi cannot be met.
    if (b < lo) b = lo;
    if (b > hi) return false;
  }
  *out = static_cast<i64>(b);
  return true;
}

// The comparison the predicate had: less, less or equal, greater, greater or equal.
enum bound_kind { L, LE, G, GE };

// Turns a decimal limit into an integer one that accepts the same column values. State 0 with
// return code 0 means no value in the range can satisfy the predicate.
i32 dec_bound(const dop_dec* src, bound_kind k, bool wide, u32* state, i64* value) {
  i128 fl, ce;
  i32 rc = dec_floor_ceil(reinterpret_cast<const xdec*>(src->value), &fl, &ce);
  if (rc) {
    *state = 0;
    return rc;
  }
  // For 2.5, "<" and "<=" both give 2, while ">" and ">=" give 3. For 2 they give 1, 2, 3 and 2.
  // The 128-bit type keeps the steps of one from overflowing at the 64-bit ends.
  i128 b = k == L ? ce - 1 : k == LE ? fl : k == G ? fl + 1 : ce;
  i128 lo = wide ? static_cast<i128>(INT64_MIN) : static_cast<i128>(INT32_MIN);
  i128 hi = wide ? static_cast<i128>(INT64_MAX) : static_cast<i128>(INT32_MAX);
  *state = clamp_bound(b, lo, hi, k == L || k == LE, value) ? 1 : 0;
  return 0;
}

i32 bound32(const dop_dec* src, bound_kind k, dop_int* out) {
  i64 v = 0;
  u32 state = 0;
  i32 rc = dec_bound(src, k, false, &state, &v);
  out->state = state;
  // The value is written only when a bound exists; otherwise out keeps its old one, so state must
  // be read first. The cast loses nothing because dec_bound clamped to 32 bits.
  if (state) out->value = static_cast<i32>(v);
  return rc;
}

i32 bound64(const dop_dec* src, bound_kind k, dop_int64* out) {
  i64 v = 0;
  u32 state = 0;
  i32 rc = dec_bound(src, k, true, &state, &v);
  out->state = state;
  if (state) out->value = v;
  return rc;
}

// Converting an out-of-range double to i32 is undefined, so the ends are handled first. NaN passes
// both comparisons and has to be excluded by the caller.
i32 trunc_sat32(double v) {
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<i32>(v);
}

}  // namespace

// Prepares an equality test against an integer column: the value is converted and compared back.
// 2.5 becomes 2, which differs, so state is 0. NaN is replaced by 0, which does not equal NaN. The
// source's state is not read, so NULL must be handled beforehand.
QZ_API i32 dop_cvt_for_e_float_to_e_int(const dop_float* src, dop_int* out) {
  float f = src->value;
  i32 v = std::isnan(f) ? 0 : trunc_sat32(f);
  out->value = v;
  out->state = static_cast<float>(v) == f;
  return 0;
}

// A double holds each 32-bit integer exactly, so a saturated value shows up as different:
// 3000000000 becomes 2147483647 and gets state 0.
QZ_API i32 dop_cvt_for_e_double_to_e_int(const dop_double* src, dop_int* out) {
  double d = src->value;
  i32 v = std::isnan(d) ? 0 : trunc_sat32(d);
  out->value = v;
  out->state = static_cast<double>(v) == d;
  return 0;
}

QZ_API i32 dop_cvt_for_e_dec_to_e_int(const dop_dec* src, dop_int* out) {
  const xdec* d = reinterpret_cast<const xdec*>(src->value);
  // Cleared first, so the early returns below leave no value. A fraction returns 0, as no integer
  // can equal it, while a failed conversion returns its code.
  out->state = 0;
  if (!xdec_is_integer(d)) return 0;
  i32 v = 0;
  i32 rc = xdec_get_int(d, &v);
  if (rc) return rc;
  out->value = v;
  out->state = 1;
  return 0;
}

// Follows the same steps as the 32-bit version, with the 64-bit conversion setting the limit.
QZ_API i32 dop_cvt_for_e_dec_to_e_int64(const dop_dec* src, dop_int64* out) {
  const xdec* d = reinterpret_cast<const xdec*>(src->value);
  out->state = 0;
  if (!xdec_is_integer(d)) return 0;
  i64 v = 0;
  i32 rc = xdec_get_int64(d, &v);
  if (rc) return rc;
  out->value = v;
  out->state = 1;
  return 0;
}

// Here a value out of range is reported as an error along with state 0, unlike the conversion from
// double, which only clears the state.
QZ_API i32 dop_cvt_for_e_int64_to_e_int(const dop_int64* src, dop_int* out) {
  if (ntype_is_lint_overflow(src->value)) {
    out->state = 0;
    return EC_DATA_OVERFLOW;
  }
  out->value = static_cast<i32>(src->value);
  out->state = 1;
  return 0;
}

QZ_API i32 dop_cvt_for_e_dec_to_e_float(qzenv* env, const dop_dec* src, dop_float* out) {
  i32 code = 0;
  double d = xdec_get_double(env, reinterpret_cast<const xdec*>(src->value), &code, 1);
  // A failed conversion is not passed on as an error; it just leaves no value to compare with.
  if (code < 0) {
    out->state = 0;
    return 0;
  }
  float f = static_cast<float>(d);
  out->value = f;
  // Compares with the double image of the decimal: 0.5 survives the narrowing and gets state 1,
  // while 0.1 changes and gets 0.
  out->state = static_cast<double>(f) == d;
  return 0;
}

QZ_API i32 dop_cvt_for_e_double_to_e_float(const dop_double* src, dop_float* out) {
  float f = static_cast<float>(src->value);
  out->value = f;
  // State is 1 only when narrowing kept the value. NaN gets 0, because it is unequal to itself.
  out->state = static_cast<double>(f) == src->value;
  return 0;
}

// A strict "<" becomes "<=" on the integer below: x < 2 turns into x <= 1, and x < 2.5 into x <=
// 2.
QZ_API i32 dop_cvt_for_l_dec_to_le_int(const dop_dec* s, dop_int* o) { return bound32(s, L, o); }
QZ_API i32 dop_cvt_for_l_dec_to_le_int64(const dop_dec* s, dop_int64* o) { return bound64(s, L, o); }
QZ_API i32 dop_cvt_for_le_dec_to_le_int(const dop_dec* s, dop_int* o) { return bound32(s, LE, o); }
QZ_API i32 dop_cvt_for_le_dec_to_le_int64(const dop_dec* s, dop_int64* o) { return bound64(s, LE, o); }
// A strict ">" becomes ">=" on the next integer up: both x > 2 and x > 2.5 turn into x >= 3.
QZ_API i32 dop_cvt_for_g_dec_to_ge_int(const dop_dec* s, dop_int* o) { return bound32(s, G, o); }
QZ_API i32 dop_cvt_for_g_dec_to_ge_int64(const dop_dec* s, dop_int64* o) { return bound64(s, G, o); }
QZ_API i32 dop_cvt_for_ge_dec_to_ge_int(const dop_dec* s, dop_int* o) { return bound32(s, GE, o); }
QZ_API i32 dop_cvt_for_ge_dec_to_ge_int64(const dop_dec* s, dop_int64* o) { return bound64(s, GE, o); }
