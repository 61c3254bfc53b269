// Stored and portable datetime forms: the bit-packed little-endian forms
// of type codes 14, 15, 16, 22, 23, 26 and 27, the 12-byte portable form,
// the empty value, resets by type, equality over the bytes a type holds,
// and the fitting of the fraction to a precision with its carries.
//
// Stored forms (fields lowest bit first inside each little-endian part):
//   DATE 3 bytes: year bits 0-14 (15-bit two's complement), month 15-18,
//                 day 19-23
//   TIME 5 bytes: hour 0-4, minute 5-10, second 11-16, microseconds 17-39
//                 (readers take 17-36)
//   TIME 6 bytes: as above with nanoseconds 17-47 (readers take 17-46)
//   zone 2 bytes: i16
#include <cstring>

#include "calc/calc_var.h"
#include "calc/qztime.h"
#include "os/qz_rd.h"
#include "qz/errcodes.h"

namespace {

// Converts the in-memory datetime to and from packed records and the portable form, and normalises
// values to what a type can hold. Small helpers pack the date, time and zone parts; the encoders
// and decoders place them side by side, and a switch on the type code picks the pair. Record
// access can also shift zoneless datetimes by a number of minutes. Resets fill in the parts a type
// lacks, and rounding carries an overflowing fraction into the seconds before the value is checked
// and encoded for its type.
void put_le(u8* out, u64 v, i32 n) {
  for (i32 i = 0; i < n; i++) out[i] = static_cast<u8>(v >> (8 * i));
}

u64 get_le(const u8* in, i32 n) {
  u64 v = 0;
  // Each byte is widened before the shift; as a plain int, shifting bytes 4 and 5 by 32 or more
  // would be undefined.
  for (i32 i = 0; i < n; i++) v |= static_cast<u64>(in[i]) << (8 * i);
  return v;
}

void put_date(const qztime* v, u8* out) { put_le(out, qztime_date_word(v->year, v->month, v->day), 3); }

void put_time(const qztime* v, u8* out, bool nano) {
  put_le(out, qztime_time_word(v->hour, v->minute, v->second, qztime_frac_get(v), nano), nano ? 6 : 5);
}

void put_tz(const qztime* v, u8* out) { put_le(out, static_cast<u16>(v->tz), 2); }

void get_date(const u8* in, qztime* out) {
  const u64 w = get_le(in, 3);
  i32 y = static_cast<i32>(w & 0x7FFF);
  // The 15 bits hold negative years in two's complement, told apart by being above 9999: 32767
  // reads back as -1.
  if (y > 9999) y -= 32768;
  out->year = static_cast<i16>(y);
  out->month = static_cast<u8>((w >> 15) & 0xF);
  out->day = static_cast<u8>((w >> 19) & 0x1F);
}

void get_time(const u8* in, qztime* out, bool nano) {
  const u64 w = get_le(in, nano ? 6 : 5);
  out->hour = static_cast<u8>(w & 0x1F);
  out->minute = static_cast<u8>((w >> 5) & 0x3F);
  out->second = static_cast<u8>((w >> 11) & 0x3F);
  // Both forms end up in nanoseconds. The 20-bit microsecond field times 1000 is at most
  // 1,048,575,000, which fits u32.
  const u32 frac = nano ? static_cast<u32>((w >> 17) & 0x3FFFFFFF) : static_cast<u32>((w >> 17) & 0xFFFFF) * 1000;
  qztime_frac_set(out, frac);
}

void zero_time(qztime* out) {
  out->hour = out->minute = out->second = 0;
  qztime_frac_set(out, 0);
}

// Time records store no date, so decoding and resetting take it from the empty value, which keeps
// equal times equal in their date fields too.
void empty_date(qztime* out) {
  const qztime e = qztime_empty_value();
  out->year = e.year;
  out->month = e.month;
  out->day = e.day;
}

}  // namespace

// ---- Writers and readers -------------------------------------------------------

void qzdt_date_encode_fast(const qztime* v, u8* out) { put_date(v, out); }
void qzdt_time_encode_fast(const qztime* v, u8* out) { put_time(v, out, false); }
void qzdt_time_tz_encode_fast(const qztime* v, u8* out) {
  put_time(v, out, false);
  // The zone follows the five time bytes.
  put_tz(v, out + 5);
}
void qzdt_encode_fast(const qztime* v, u8* out) {
  put_date(v, out);
  put_time(v, out + 3, false);
}
void qzdt_tz_encode_fast(const qztime* v, u8* out) {
  qzdt_encode_fast(v, out);
  // The zone goes after 3 date bytes and 5 time bytes.
  put_tz(v, out + 8);
}
void qzdt2_encode_fast(const qztime* v, u8* out) {
  put_date(v, out);
  put_time(v, out + 3, true);
}
void qzdt2_tz_encode_fast(const qztime* v, u8* out) {
  qzdt2_encode_fast(v, out);
  // The nanosecond time takes 6 bytes, which puts the zone at 9 instead of 8.
  put_tz(v, out + 9);
}

// Sets the time and zone as well, so out needs no prior initialisation.
void qz_date_decode_fast(const u8* rec, qztime* out) {
  get_date(rec, out);
  zero_time(out);
  out->tz = QZ_TZ_NONE;
}
void qz_time_decode_fast(const u8* rec, qztime* out) {
  empty_date(out);
  get_time(rec, out, false);
  out->tz = QZ_TZ_NONE;
}
void qz_time_tz_decode_fast(const u8* rec, qztime* out) {
  empty_date(out);
  get_time(rec, out, false);
  out->tz = static_cast<i16>(get_le(rec + 5, 2));
}
void qzdt_decode_fast(const u8* rec, qztime* out) {
  get_date(rec, out);
  get_time(rec + 3, out, false);
  out->tz = QZ_TZ_NONE;
}
void qzdt_tz_decode_fast(const u8* rec, qztime* out) {
  get_date(rec, out);
  get_time(rec + 3, out, false);
  out->tz = static_cast<i16>(get_le(rec + 8, 2));
}
void qzdt2_decode_fast(const u8* rec, qztime* out) {
  get_date(rec, out);
  get_time(rec + 3, out, true);
  out->tz = QZ_TZ_NONE;
}
void qzdt2_tz_decode_fast(const u8* rec, qztime* out) {
  get_date(rec, out);
  get_time(rec + 3, out, true);
  out->tz = static_cast<i16>(get_le(rec + 9, 2));
}

// The lengths are sums of the parts: 3 for a date, 5 or 6 for a time, 2 for a zone, so
// DATETIME2_TZ is 3 + 6 + 2 = 11. They must agree with the offsets in the encoders. 0 marks a type
// without a stored form, and callers test for it.
i32 qztime_rec_len(i16 dtype) {
  switch (dtype) {
    case QZ_DT_DATE: return 3;
    case QZ_DT_TIME: return 5;
    case QZ_DT_DATETIME: return 8;
    case QZ_DT_TIME_TZ: return 7;
    case QZ_DT_DATETIME_TZ: return 10;
    case QZ_DT_DATETIME2: return 9;
    case QZ_DT_DATETIME2_TZ: return 11;
    default: return 0;
  }
}

namespace {

void write_form(const qztime* v, i16 dtype, u8* out) {
  switch (dtype) {
    case QZ_DT_DATE: qzdt_date_encode_fast(v, out); break;
    case QZ_DT_TIME: qzdt_time_encode_fast(v, out); break;
    case QZ_DT_DATETIME: qzdt_encode_fast(v, out); break;
    case QZ_DT_TIME_TZ: qzdt_time_tz_encode_fast(v, out); break;
    case QZ_DT_DATETIME_TZ: qzdt_tz_encode_fast(v, out); break;
    case QZ_DT_DATETIME2: qzdt2_encode_fast(v, out); break;
    case QZ_DT_DATETIME2_TZ: qzdt2_tz_encode_fast(v, out); break;
    default: break;
  }
}

void read_form(const u8* rec, i16 dtype, qztime* out) {
  switch (dtype) {
    case QZ_DT_DATE: qz_date_decode_fast(rec, out); break;
    case QZ_DT_TIME: qz_time_decode_fast(rec, out); break;
    case QZ_DT_DATETIME: qzdt_decode_fast(rec, out); break;
    case QZ_DT_TIME_TZ: qz_time_tz_decode_fast(rec, out); break;
    case QZ_DT_DATETIME_TZ: qzdt_tz_decode_fast(rec, out); break;
    case QZ_DT_DATETIME2: qzdt2_decode_fast(rec, out); break;
    case QZ_DT_DATETIME2_TZ: qzdt2_tz_decode_fast(rec, out); break;
    // An unknown type yields all zero bytes, with month and day 0, which is not the empty value.
    default: std::memset(out, 0, sizeof *out); break;
  }
}

// Only datetimes without a zone are shifted; dates, times and zoned values pass through unchanged
// whatever the flag says.
inline bool shifts(i16 dtype, i32 flag, i16 minutes) {
  return flag != 0 && minutes != 0 && (dtype == QZ_DT_DATETIME || dtype == QZ_DT_DATETIME2);
}

}  // namespace

// Returns the number of bytes written, or 0 for an unknown type. The caller provides room for
// qztime_rec_len(dtype) bytes.
i32 qztime_write_to_rec4(qzenv* session, const qztime* v, i16 dtype, u8* out, i32 shift_flag, i16 minutes) {
  const i32 len = qztime_rec_len(dtype);
  if (len == 0) return 0;
  // Declared outside the block because v may point to it until write_form has run.
  qztime shifted;
  if (shifts(dtype, shift_flag, minutes)) {
    // A failed shift writes nothing: the caller's length check catches it.
    if (qztime_add_by_fmt(session, v, 5, minutes, &shifted) != 0) return 0;
    v = &shifted;
  }
  write_form(v, dtype, out);
  return len;
}

// Takes no length, so rec must hold the full form of dtype; qztime_from_rec4_bounded checks that
// first. The value is returned even if the shift failed, so look at code before using it.
qztime qztime_from_rec4(qzenv* session, const u8* rec, i16 dtype, i32 shift_flag, i16 minutes, i32* code) {
  qztime v;
  *code = 0;
  read_form(rec, dtype, &v);
  if (shifts(dtype, shift_flag, minutes)) *code = qztime_add_by_fmt(session, &v, 5, minutes, &v);
  return v;
}

// Tells an unknown type from a record that is too short by separate error codes, and writes out
// only when decoding and shift both succeed.
i32 qztime_from_rec4_bounded(qzenv* session, const u8* rec, u32 len, i16 dtype, i32 shift_flag, i16 minutes,
                             qztime* out) {
  qz_rd rd = qz_rd_make(rec, len);
  const u8* form = nullptr;
  const i32 need = qztime_rec_len(dtype);
  if (need == 0) return EC_INVALID_DATA_TYPE;
  if (!qz_rd_view(&rd, static_cast<size_t>(need), &form)) return EC_INVALID_DATETIME_VALUE;
  i32 code = 0;
  const qztime v = qztime_from_rec4(session, form, dtype, shift_flag, minutes, &code);
  if (code == 0) *out = v;
  return code;
}

// ---- Portable form -------------------------------------------------------------------

void qztime_assign(qztime* dst, qztime v) { *dst = v; }

i32 qztime_to_org_fmt(const qztime* v, u8* org) {
  // The first bytes of a qztime share the portable layout, except that bytes 7-9 belong to a
  // nanosecond count. They are overwritten next with microseconds, which stay below 1,000,000 and
  // so fit three bytes.
  std::memcpy(org, v, QZ_DT_ORG_LEN);
  put_le(org + 7, qztime_frac_get(v) / 1000, 3);
  return QZ_DT_ORG_LEN;
}

i32 qztime_from_org_fmt(const u8* org, qztime* out) {
  // The copy brings the microsecond bytes in unconverted, so the fraction has to be set after it.
  std::memcpy(out, org, QZ_DT_ORG_LEN);
  // A count above 999,999 cannot be a fraction: it saturates, so that
  // qztime_datetime_validate refuses the value instead of a wrapped one
  // passing.
  const u64 ns = get_le(org + 7, 3) * 1000;
  // Three bytes can hold up to 16,777,215, and times 1000 that exceeds 32 bits, hence the
  // comparison in u64 before narrowing.
  qztime_frac_set(out, ns > QZTIME_NS_MAX ? UINT32_MAX : static_cast<u32>(ns));
  return QZ_DT_ORG_LEN;
}

// Builds the portable form straight from numbers: year at 0, month to second at 2-6, microseconds
// at 7 and zone at 10. Nothing is range-checked; values are cut to the width of their field.
void qztime_org_construct(u8* org, i32 year, i32 month, i32 day, i32 hour, i32 minute, i32 second, i32 microsec,
                          i16 tz) {
  put_le(org, static_cast<u16>(year), 2);
  org[2] = static_cast<u8>(month);
  org[3] = static_cast<u8>(day);
  org[4] = static_cast<u8>(hour);
  org[5] = static_cast<u8>(minute);
  org[6] = static_cast<u8>(second);
  put_le(org + 7, static_cast<u32>(microsec), 3);
  put_le(org + 10, static_cast<u16>(tz), 2);
}

// Year and zone pass through i16 to regain their sign: year -5 is stored as 0xFFFB and comes back
// as -5.
void qztime_org_deconstruct(const u8* org, i32* year, i32* month, i32* day, i32* hour, i32* minute, i32* second,
                            i32* microsec, i16* tz) {
  *year = static_cast<i16>(get_le(org, 2));
  *month = org[2];
  *day = org[3];
  *hour = org[4];
  *minute = org[5];
  *second = org[6];
  *microsec = static_cast<i32>(get_le(org + 7, 3));
  *tz = static_cast<i16>(get_le(org + 10, 2));
}

// The low 20 bits hold microseconds and the bits above them seconds since the epoch: (10 << 20) |
// 500000 is 10.5 s. The result is in local time and carries no zone.
qztime qztime_cvt_rrec_time(qzenv* session, i64 packed) {
  const time_t secs = static_cast<time_t>(packed >> 20);
  const i32 us = static_cast<i32>(packed & 0xFFFFF);
  struct tm tm {};
  // Starting from the empty value gives a defined result when the local time can't be found.
  qztime v = qztime_empty_value();
  if (qztime_clock.localtime(&secs, &tm) == nullptr) return v;
  qztime_encode(session, &v, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                us * 1000, QZ_TZ_NONE);
  return v;
}

// ---- Empty value and resets ---------------------------------------------------------

void qztime_fill_empty(qzenv*, qztime* out) { *out = qztime_empty_value(); }

i32 qztime_is_empty(const qztime* v) {
  return v->year == 1900 && v->month == 1 && v->day == 1 && v->hour == 0 && v->minute == 0 && v->second == 0 &&
         qztime_frac_get(v) == 0 && v->tz == QZ_TZ_NONE;
}

// Today's date is used only with flag 1 in mode 2 or 4, and only if the clock can be read.
// Otherwise the date becomes the empty one, so the call has no failing case.
i32 qztime_reset_time_ymd_by_comp_mode(i32 mode, qztime* v, i32 flag) {
  i32 y, m, d;
  if (flag == 1 && (mode == 2 || mode == 4) && qztime_local_today(mode, &y, &m, &d)) {
    v->year = static_cast<i16>(y);
    v->month = static_cast<u8>(m);
    v->day = static_cast<u8>(d);
    return 0;
  }
  empty_date(v);
  return 0;
}

// Clears just the parts that dtype doesn't store: the time and zone for a date, the date for a
// time, and the zone for types without one. Zoned datetimes fall to the default and stay as they
// are.
i32 qztime_reset_low(i32 mode, qztime* v, i16 dtype, i32 flag) {
  switch (dtype) {
    case QZ_DT_DATE:
      zero_time(v);
      v->tz = QZ_TZ_NONE;
      break;
    case QZ_DT_TIME:
      v->tz = QZ_TZ_NONE;
      qztime_reset_time_ymd_by_comp_mode(mode, v, flag);
      break;
    case QZ_DT_TIME_TZ:
      qztime_reset_time_ymd_by_comp_mode(mode, v, flag);
      break;
    case QZ_DT_DATETIME:
    case QZ_DT_DATETIME2:
      v->tz = QZ_TZ_NONE;
      break;
    default:
      break;
  }
  return 0;
}

// Flag 0 gives times the empty date in every mode, while qztime_reset_ex allows today's date.
i32 qztime_reset(qzenv* session, qztime* v, i16 dtype) {
  return qztime_reset_low(calc_var_get_compatible_mode(session), v, dtype, 0);
}

i32 qztime_reset_ex(qzenv* session, qztime* v, i16 dtype) {
  return qztime_reset_low(calc_var_get_compatible_mode(session), v, dtype, 1);
}

// Compares raw bytes: date at 0-3, time and fraction at 4-9, zone at 10-11, and a further fraction
// byte at 12 for the nanosecond types. DATETIME2 steps over the zone. Zones are compared as
// stored, so one instant written in two zones is unequal, and unknown types count as equal.
i32 qztime_is_equ_low(const qztime* a, const qztime* b, i16 dtype) {
  const u8* x = reinterpret_cast<const u8*>(a);
  const u8* y = reinterpret_cast<const u8*>(b);
  switch (dtype) {
    case QZ_DT_DATE: return std::memcmp(x, y, 4) == 0;
    case QZ_DT_TIME: return std::memcmp(x + 4, y + 4, 6) == 0;
    case QZ_DT_DATETIME: return std::memcmp(x, y, 10) == 0;
    case QZ_DT_TIME_TZ: return std::memcmp(x + 4, y + 4, 8) == 0;
    case QZ_DT_DATETIME_TZ: return std::memcmp(x, y, 12) == 0;
    case QZ_DT_DATETIME2: return std::memcmp(x, y, 10) == 0 && x[12] == y[12];
    case QZ_DT_DATETIME2_TZ: return std::memcmp(x, y, 13) == 0;
    default: return 1;
  }
}

// ---- Precision ------------------------------------------------------------------------

namespace {

// 10^(9 - digits) for digits 0..8.
u32 unit_of(i32 digits) {
  static const u32 POW10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // Callers must turn away 9 or more digits first, since 10 would index below the table. Negative
  // digits count as 0, a whole second.
  return POW10[9 - (digits < 0 ? 0 : digits)];
}

}  // namespace

// Rounds half up: 123,500,000 at 3 digits has unit 1,000,000 and remainder 500,000, giving
// 124,000,000. The result can reach 1,000,000,000, as 999,999,999 does, so the caller has to carry
// into the seconds.
u32 qztime_trunc_msec(u32 ns, i32 digits) {
  if (digits >= 9) return ns;
  const u32 q = unit_of(digits);
  const u32 r = ns % q;
  const u64 out = static_cast<u64>(ns - r) + (r >= (q / 10) * 5 ? q : 0);
  return out > UINT32_MAX ? UINT32_MAX : static_cast<u32>(out);
}

// Cuts instead of rounding, so unlike qztime_trunc_msec the result is never above the input and
// needs no carry.
u32 qztime_trunc_msec_rm(u32 ns, i32 digits) {
  if (digits >= 9) return ns;
  return ns - ns % unit_of(digits);
}

namespace {

bool is_time_type(i16 t) { return t == QZ_DT_TIME || t == QZ_DT_TIME_TZ; }
bool is_datetime_type(i16 t) {
  return t == QZ_DT_DATETIME || t == QZ_DT_DATETIME_TZ || t == QZ_DT_DATETIME2 || t == QZ_DT_DATETIME2_TZ;
}

i32 encode_with_dtype_mode(i32 mode, qztime* out, i32* f, i16 tz, i16 dtype);

}  // namespace

// Rounds the fraction, carries into the seconds if needed, then encodes for dtype. Working on the
// decoded array f lets the carry run through to the year.
i32 qztime_round_by_dtype_prec(qzenv* session, const qztime* v, i16 dtype, i32 prec_word, qztime* out) {
  const i32 mode = calc_var_get_compatible_mode(session);
  i32 f[7];
  i16 tz;
  qztime_decode(v, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &tz);
  // The low 12 bits are the digit count; the no-fraction flag is tested separately and drops the
  // fraction without rounding.
  const i32 p = prec_word & 0xFFF;
  const u32 ns0 = static_cast<u32>(f[6]);
  u32 ns = (prec_word & QZ_DT_NO_FRAC_FLAG) ? 0 : qztime_trunc_msec(ns0, p);
  if (ns > QZTIME_NS_MAX) {
    const bool last_second = f[3] == 23 && f[4] == 59 && f[5] == 59;
    const bool last_day = f[0] == 9999 && f[1] == 12 && f[2] == 31;
    // In mode 3 a carry that would wrap a time past midnight, or a datetime past 9999-12-31, is
    // avoided by cutting: 23:59:59.9996 at 3 digits stays 23:59:59.999.
    if (mode == 3 && last_second && (is_time_type(dtype) || (is_datetime_type(dtype) && last_day))) {
      ns = qztime_trunc_msec_rm(ns0, p);
    } else {
      // The fraction is cleared before one second is added, so 10:59:59.9996 at 3 digits becomes
      // 11:00:00. If the addition fails, its code is returned and out isn't written.
      f[6] = 0;
      const i32 rc = qztime_add_by_fmt_mode(mode, f, 6, 1);
      if (rc != 0) return rc;
      ns = 0;
    }
  }
  f[6] = static_cast<i32>(ns);
  if (dtype == QZ_DT_ANY) return qztime_encode_mode(mode, out, f[0], f[1], f[2], f[3], f[4], f[5], f[6], tz);
  return encode_with_dtype_mode(mode, out, f, tz, dtype);
}

i32 qztime_round_by_prec(qzenv* session, const qztime* v, i32 prec_word, qztime* out) {
  return qztime_round_by_dtype_prec(session, v, QZ_DT_ANY, prec_word, out);
}

namespace {

// Date part with the gap move and the zero-date rule of qztime_encode.
i32 check_date(i32 mode, i32* f) {
  qztime_glgl_adjust_day(mode, f[0], f[1], &f[2]);
  const i32 rc = qztime_date_check(mode, f[0], f[1], f[2]);
  if (rc == 0) return 0;
  // Of the dates the check refuses, only 0-0-0 is rescued: it becomes today's local date, written
  // into f. If the clock can't be read, the original error stands.
  if (f[0] != 0 || f[1] != 0 || f[2] != 0) return rc;
  const time_t t = static_cast<time_t>(qz_local_time());
  struct tm tm {};
  if (qztime_clock.localtime(&t, &tm) == nullptr) return rc;
  f[0] = tm.tm_year + 1900;
  f[1] = tm.tm_mon + 1;
  f[2] = tm.tm_mday;
  return 0;
}

i32 encode_with_dtype_mode(i32 mode, qztime* out, i32* f, i16 tz, i16 dtype) {
  const bool has_date = dtype == QZ_DT_DATE || is_datetime_type(dtype);
  const bool has_time = dtype != QZ_DT_DATE;
  const bool has_zone = dtype == QZ_DT_TIME_TZ || dtype == QZ_DT_DATETIME_TZ || dtype == QZ_DT_DATETIME2_TZ;
  // has_time is true for every code except DATE, so types that are neither date nor time have to
  // be refused before it is used.
  if (!has_date && !is_time_type(dtype)) return EC_INVALID_DATA_TYPE;
  i32 rc = 0;
  if (has_date) {
    rc = check_date(mode, f);
  } else {
    const qztime e = qztime_empty_value();
    f[0] = e.year;
    f[1] = e.month;
    f[2] = e.day;
  }
  if (rc == 0 && has_time) rc = qztime_time_validate(f[3], f[4], f[5], f[6]);
  // The time of a DATE is discarded without validation, so an hour of 99 does no harm there. A
  // zone given for a type without one is dropped in the same way.
  if (!has_time) f[3] = f[4] = f[5] = f[6] = 0;
  if (!has_zone) tz = QZ_TZ_NONE;
  if (rc == 0 && has_zone) rc = qztime_tz_validate(tz);
  if (rc != 0) return rc;
  // This encoder checks nothing itself and relies on the date, time and zone checks above; out is
  // written only once they have passed.
  qztime_encode_without_check(out, f[0], f[1], f[2], f[3], f[4], f[5], f[6], tz);
  return 0;
}

}  // namespace

i32 qztime_encode_with_dtype(qzenv* session, qztime* out, i32 year, i32 month, i32 day, i32 hour, i32 minute,
                             i32 second, i32 nanosec, i16 tz, i16 dtype) {
  // The fields are copied into an array because check_date may change them in place.
  i32 f[7] = {year, month, day, hour, minute, second, nanosec};
  return encode_with_dtype_mode(calc_var_get_compatible_mode(session), out, f, tz, dtype);
}
