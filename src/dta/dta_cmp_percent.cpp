// Selectivity estimators: where a value lies between two bounds of its
// type, as a fraction, one routine per type family.
#include <cmath>
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/dta_cmp.h"
#include "qz/ini.h"
#include "qz/time.h"
#include "qz/util.h"
#include "qz/xdec.h"

namespace {

// Estimates where v lies between lo and hi as (v - lo) / (hi - lo), each type supplying its own
// subtraction. When the bounds coincide or the arithmetic fails, the usual answer is 1.0, so
// callers get a number instead of an error. Apart from the upper cap for strings, results are not
// clamped: a v outside the bounds can give less than 0 or more than 1. Node states are not
// checked, so all three nodes must hold values. The table at the end maps type codes to
// estimators.
constexpr u32 IV_HOUR_TO_SECOND = 2448;
constexpr u32 IV_DAY_TO_SECOND = 1680;
constexpr u32 MAX_POS = 20;

i32 i32_of(const dop_data* d) { return reinterpret_cast<const dop_int*>(d)->value; }
i64 i64_of(const dop_data* d) { return reinterpret_cast<const dop_int64*>(d)->value; }
const nstr* str_of(const dop_data* d) { return reinterpret_cast<const nstr*>(d); }
// Short values live in the struct's own buffer, so the length decides which pointer to follow.
const u8* bytes_of(const nstr* s) { return s->len <= NSTR_INLINE_MAX ? s->buf : s->data; }
qztime time_of(const dop_data* d) {
  qztime t;
  std::memcpy(&t, reinterpret_cast<const dop_datetime*>(d)->value, sizeof t);
  return t;
}
const xdec* dec_of(const dop_data* d) { return reinterpret_cast<const xdec*>(reinterpret_cast<const dop_dec*>(d)->value); }

// With lo 10, v 15 and hi 30 this is 5 / 20 = 0.25. A zero span gives 1.0 instead of a division by
// zero.
double ratio(double d, double span) { return span == 0 ? 1.0 : d / span; }

// The byte-string estimator; `fold` lower-cases, `cap` limits to 1.
double bytes_percent(const nstr* lo, const nstr* v, const nstr* hi, bool fold, bool cap) {
  const u8* l = bytes_of(lo);
  const u8* x = bytes_of(v);
  const u8* h = bytes_of(hi);
  auto at = [fold](const u8* p, u32 i) -> u32 {
    u8 c = p[i];
    return fold ? static_cast<u8>(qzlower(static_cast<char>(c))) : c;
  };
  // n becomes the shortest of the three lengths, at most MAX_POS, so the first loop never reads
  // past the end of a value.
  u32 n = lo->len < v->len ? lo->len : v->len;
  if (hi->len < n) n = hi->len;
  if (n > MAX_POS) n = MAX_POS;
  double span = 0, d = 0;
  // The prefix is read as a number in base 256, built from byte differences that may be negative.
  // For lo "az" and hi "ba" the span is 1 * 256 + (97 - 122) = 231.
  for (u32 j = 0; j < n; ++j) {
    span = span * 256 + (static_cast<double>(at(h, j)) - at(l, j));
    d = d * 256 + (static_cast<double>(at(x, j)) - at(l, j));
  }
  if (span != 0) {
    // The cap works on the upper side only; a v below lo still gives a negative fraction.
    double r = d / span;
    return cap && r > 1 ? 1.0 : r;
  }
  if (hi->len == v->len) return 1.0;
  // Reached when lo and hi share the first n bytes. m counts the further bytes that both v and hi
  // have; it cannot wrap, because n is no larger than either length.
  u32 m = (v->len < hi->len ? v->len : hi->len) - n;
  if (m == 0) return 0.0;
  if (m > MAX_POS) m = MAX_POS;
  // From here lo is no longer subtracted. For lo "a", v "ab" and hi "adx", n is 1 and m is 1, so
  // the result is 98 / 100 = 0.98.
  for (u32 i = n; i < n + m; ++i) {
    span = span * 256 + at(h, i);
    d = d * 256 + at(x, i);
  }
  // Happens when hi's remaining bytes are all zero.
  if (span == 0) return 1.0;
  double r = d / span;
  return cap && r > 1 ? 1.0 : r;
}

// Seconds of a - b as an interval of `type` (zone-aware when a has a zone).
bool seconds_between(qzenv* env, const qztime& a0, const qztime& b0, u32 type, bool time_only, i64* out) {
  qztime a = a0, b = b0;
  interval_dt iv{};
  i32 rc;
  // Only a's zone is tested, so a alone picks the routine for both operands, and time_only has no
  // effect when a.tz is 1000.
  if (a.tz == 1000)
    rc = datetime_sub_datetime_into_interval_dt(env, &a, &b, &iv, type);
  else if (time_only)
    rc = time_sub_time_into_interval_dttz(env, &a, &b, &iv, type);
  else
    rc = datetime_sub_datetime_into_interval_dttz(env, &a, &b, &iv, type);
  if (rc < 0) return false;
  *out = qztime_iv_dt_sum(&iv);
  return true;
}

double time_percent(qzenv* env, const dop_data* lo, const dop_data* v, const dop_data* hi, u32 type, bool time_only) {
  i64 d = 0, span = 0;
  // d is v - lo and span is hi - lo in seconds; if either subtraction fails the estimate is 1.0.
  if (!seconds_between(env, time_of(v), time_of(lo), type, time_only, &d) ||
      !seconds_between(env, time_of(hi), time_of(lo), type, time_only, &span))
    return 1.0;
  return ratio(static_cast<double>(d), static_cast<double>(span));
}

}  // namespace

QZ_API double dta_cmp_percent_int(qzenv*, const dop_data* lo, const dop_data* v, const dop_data* hi) {
  // Converting before subtracting keeps a wide range from overflowing: 2147483647 minus -1 does
  // not fit an i32.
  return ratio(static_cast<double>(i32_of(v)) - i32_of(lo), static_cast<double>(i32_of(hi)) - i32_of(lo));
}

QZ_API double dta_cmp_percent_int64(qzenv*, const dop_data* lo, const dop_data* v, const dop_data* hi) {
  // Above 2 to the 53rd a double cannot hold every integer, so close bounds may become equal and
  // give 1.0.
  return ratio(static_cast<double>(i64_of(v)) - static_cast<double>(i64_of(lo)),
               static_cast<double>(i64_of(hi)) - static_cast<double>(i64_of(lo)));
}

QZ_API double dta_cmp_percent_double(qzenv*, const dop_data* lo, const dop_data* v, const dop_data* hi) {
  double l = reinterpret_cast<const dop_double*>(lo)->value, x = reinterpret_cast<const dop_double*>(v)->value,
         h = reinterpret_cast<const dop_double*>(hi)->value;
  double span = h - l;
  if (span == 0) return 1.0;
  double d = x - l;
  // Infinite bounds end up here: infinity minus infinity is NaN, which must not reach the
  // division.
  if (std::isnan(d) || std::isnan(span) || ntype_is_double_overflow(d) || ntype_is_double_overflow(span)) return 1.0;
  return d / span;
}

QZ_API double dta_cmp_percent_float(qzenv*, const dop_data* lo, const dop_data* v, const dop_data* hi) {
  // The floats are widened first, so the differences are taken in double precision, yet they are
  // still held to the float overflow test.
  double l = reinterpret_cast<const dop_float*>(lo)->value, x = reinterpret_cast<const dop_float*>(v)->value,
         h = reinterpret_cast<const dop_float*>(hi)->value;
  double span = h - l;
  if (span == 0) return 1.0;
  double d = x - l;
  if (std::isnan(d) || std::isnan(span) || ntype_is_float_overflow(d) || ntype_is_float_overflow(span)) return 1.0;
  return d / span;
}

QZ_API double dta_cmp_percent_dec(qzenv* env, const dop_data* lo, const dop_data* v, const dop_data* hi) {
  xdec d, span, q;
  // The subtraction and division stay in decimal and only the quotient becomes a double, so close
  // bounds keep the digits that an early conversion could lose.
  if (xdec_sub(dec_of(v), dec_of(lo), &d) < 0 || xdec_sub(dec_of(hi), dec_of(lo), &span) < 0) return 1.0;
  if (xdec_cmp(&span, &xdec_zero) == 0) return 1.0;
  if (xdec_div(&d, &span, &q) < 0) return 1.0;
  i32 code = 0;
  double r = xdec_get_double(env, &q, &code, 0);
  return code < 0 ? 1.0 : r;
}

QZ_API double dta_cmp_percent_date(qzenv* env, const dop_data* lo, const dop_data* v, const dop_data* hi) {
  // The mode is read once so that all three dates are counted by the same calendar rule. Only
  // year, month and day matter: days 100, 103 and 110 give 3 / 10 = 0.3.
  i32 mode = ini_get_value2(env, INI_COMPATIBLE_MODE);
  auto days = [mode](const dop_data* n) {
    qztime t = time_of(n);
    return static_cast<double>(qztime_calc_n_days_from_zero(mode, t.year, t.month, t.day));
  };
  return ratio(days(v) - days(lo), days(hi) - days(lo));
}

QZ_API double dta_cmp_percent_time(qzenv* env, const dop_data* lo, const dop_data* v, const dop_data* hi) {
  return time_percent(env, lo, v, hi, IV_HOUR_TO_SECOND, true);
}

QZ_API double dta_cmp_percent_timestamp(qzenv* env, const dop_data* lo, const dop_data* v, const dop_data* hi) {
  return time_percent(env, lo, v, hi, IV_DAY_TO_SECOND, false);
}

QZ_API double dta_cmp_percent_ivdt(qzenv*, const dop_data* lo, const dop_data* v, const dop_data* hi) {
  auto iv = [](const dop_data* n) {
    return reinterpret_cast<const interval_dt*>(reinterpret_cast<const dop_ivdt*>(n)->value);
  };
  interval_dt d{}, span{};
  if (interval_dt_sub(iv(v), iv(lo), &d) < 0 || interval_dt_sub(iv(hi), iv(lo), &span) < 0) return 1.0;
  // Each difference is reduced to a single count first, so the fields of the interval need no
  // separate weighing.
  return ratio(static_cast<double>(qztime_iv_dt_sum(&d)), static_cast<double>(qztime_iv_dt_sum(&span)));
}

QZ_API double dta_cmp_percent_ivym(qzenv*, const dop_data* lo, const dop_data* v, const dop_data* hi) {
  auto iv = [](const dop_data* n) {
    return reinterpret_cast<const interval_ym*>(reinterpret_cast<const dop_ivym*>(n)->value);
  };
  interval_ym d{}, span{};
  if (interval_ym_sub(iv(v), iv(lo), &d) < 0 || interval_ym_sub(iv(hi), iv(lo), &span) < 0) return 1.0;
  return ratio(static_cast<double>(qztime_iv_ym_sum(&d)), static_cast<double>(qztime_iv_ym_sum(&span)));
}

QZ_API double dta_cmp_percent_str(qzenv* env, const dop_data* lo, const dop_data* v, const dop_data* hi) {
  // A setting of 0 lower-cases the bytes of all three values, so "B" and "b" land on the same
  // spot.
  bool fold = ini_get_value2(env, INI_GLOBAL_STR_CASE_SENSITIVE) == 0;
  return bytes_percent(str_of(lo), str_of(v), str_of(hi), fold, true);
}

// Bytes are taken as they are and the result is not capped: lo "a", v "e" and hi "c" give 4 / 2 =
// 2.0, where the string form gives 1.0.
QZ_API double dta_cmp_percent_bin(qzenv*, const dop_data* lo, const dop_data* v, const dop_data* hi) {
  return bytes_percent(str_of(lo), str_of(v), str_of(hi), false, false);
}

// The position is the type code, so entries must not be moved. Codes 24 and 25 use the decimal
// routine because their stored integers are decoded into decimal nodes.
dta_cmp_percent_fn const dta_cmp_percent_fun_cluster[30] = {
    dta_cmp_percent_str,       dta_cmp_percent_str,       dta_cmp_percent_str,    dta_cmp_percent_int,
    nullptr,                   dta_cmp_percent_int,       dta_cmp_percent_int,    dta_cmp_percent_int,
    dta_cmp_percent_int64,     dta_cmp_percent_dec,       dta_cmp_percent_float,  dta_cmp_percent_double,
    nullptr,                   dta_cmp_percent_int,       dta_cmp_percent_date,   dta_cmp_percent_time,
    dta_cmp_percent_timestamp, dta_cmp_percent_bin,       dta_cmp_percent_bin,    nullptr,
    dta_cmp_percent_ivym,      dta_cmp_percent_ivdt,      dta_cmp_percent_time,   dta_cmp_percent_timestamp,
    dta_cmp_percent_dec,       dta_cmp_percent_dec,       dta_cmp_percent_timestamp, dta_cmp_percent_timestamp,
    nullptr,                   nullptr,
};

QZ_API dta_cmp_percent_fn dta_cmp_percent_fun_search(u16 code) {
  // The limit must match the table's size. Null comes back both for a code beyond it and for a
  // type with no estimator, so callers must test the result.
  return code < 30 ? dta_cmp_percent_fun_cluster[code] : nullptr;
}
