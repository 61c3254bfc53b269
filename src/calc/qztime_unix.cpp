// Unix time and related numbers: UNIX_TIMESTAMP and FROM_UNIXTIME (whole
// and decimal seconds), digit forms of dates (YYMMDD, YYYYMMDDHHMMSS), day
// counts from year 0 (TO_DAYS), change numbers built from the clock, the
// packed DATETIME of a value, and short clock texts (now, a time_t, a
// file's time stamps).
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "calc/qztime.h"
#include "qz/errcodes.h"
#include "qz/os.h"
#include "qz/xdec.h"

namespace {

constexpr i64 SCN_EPOCH = 1531872000;  // 2018-07-18 00:00:00 UTC
// The largest 14-digit and 8-digit numbers; anything above the second is read as a date followed
// by six time digits.
constexpr i64 DIGITS_MAX = 99999999999999LL;
constexpr i64 DATE_DIGITS_MAX = 99999999LL;

// Returns the text length, as sprintf does. Microseconds are cut to milliseconds, not rounded, so
// 999999 prints as .999 and never reaches a fourth digit.
i32 clock_text(char* buf, bool with_ms) {
  struct timeval tv {};
  qztime_clock.timeofday(&tv, nullptr);
  const time_t secs = tv.tv_sec;
  struct tm tm {};
  qztime_clock.localtime(&secs, &tm);
  if (with_ms)
    return std::sprintf(buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<i32>(tv.tv_usec / 1000));
  return std::sprintf(buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
}

}  // namespace

i32 time_now_to_str(char* buf) { return clock_text(buf, true); }
i32 time_now_to_str_sec(char* buf) { return clock_text(buf, false); }

// Calls localtime_r directly, so replacing the functions in qztime_clock does not affect this
// text.
i32 qztime_ltime_to_char(time_t t, char* buf) {
  struct tm tm {};
  localtime_r(&t, &tm);
  return std::sprintf(buf, "%d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
}

// The stamp goes through local-time text and is parsed back, so the result is local time in whole
// seconds. A which of 0 selects the first stamp and 1 the second.
i32 qztime_get_file_create_time(qzenv* session, const char* path, qztime* out, i32 which) {
  if (which != 0 && which != 1) return EC_INVALID_PARAMETER_VALUE;
  if (path == nullptr) return EC_FILE_OR_DIRECTORY_DOES_NOT_EXIST;
  i64 stamps[2] = {0, 0};
  if (os_file_path_is_asm(path)) {
    if (os_asm_get_file_create_time(path, &stamps[0], &stamps[1]) != 1) return EC_FILE_OR_DIRECTORY_DOES_NOT_EXIST;
  } else {
    struct stat st;
    if (stat(path, &st) != 0) return EC_FILE_OR_DIRECTORY_DOES_NOT_EXIST;
    // On POSIX systems st_ctime is the time of the last inode status change.
    stamps[0] = st.st_ctime;
    stamps[1] = st.st_mtime;
  }
  char text[64];
  const i32 n = qztime_ltime_to_char(static_cast<time_t>(stamps[which]), text);
  qztime_from_char_ex(session, text, static_cast<u32>(n), out);
  return 0;
}

// Milliseconds stay below 1000 and so fit the low 10 bits, with the seconds above them; later
// times therefore compare greater.
i64 qztime_get_orascn(void) {
  i64 secs = 0;
  const i32 ms = qz_get_millisec(&secs);
  return secs * 1024 + ms;
}

void qztime_orascn_decode(i64 scn, i64* secs, i32* msec) {
  *secs = (scn >> 10) + SCN_EPOCH;
  *msec = static_cast<i32>(scn & 0x3FF);
}

// Counts seconds from SCN_EPOCH, which qztime_orascn_decode adds back: 1531872001500 gives 1 *
// 1024 + 500 = 1524, decoded as second 1531872001 and 500 ms.
i64 qztime_get_orascn_by_unix_msec(i64 msec) { return (msec / 1000 - SCN_EPOCH) * 1024 + msec % 1000; }

i32 get_ymd_by_digit(qzenv* session, i32 digits, qztime* v) {
  i32 y = digits / 10000;
  // Two-digit years pivot at 70: 691231 is 2069-12-31 and 700101 is 1970-01-01. Years of 100 and
  // above are taken as written.
  if (y < 70) y += 2000;
  else if (y < 100) y += 1900;
  i32 rc = qztime_set_year(v, y);
  if (rc == 0) rc = qztime_set_month(v, (digits / 100) % 100);
  // The day goes last because qztime_set_day checks it against the year and month already stored
  // in v. A failure leaves the earlier parts set.
  if (rc == 0) rc = qztime_set_day(session, v, digits % 100);
  return rc;
}

i32 get_hms_by_digit(i32 digits, qztime* v) {
  i32 rc = qztime_set_hour(v, digits / 10000);
  if (rc == 0) rc = qztime_set_min(v, (digits / 100) % 100);
  if (rc == 0) rc = qztime_set_sec(v, digits % 100);
  return rc;
}

i32 qztime_unix_timestamp_low(qzenv* session, i64 digits, qztime* out) {
  // Clearing first gives a date-only number the time 00:00:00 and zone 0.
  std::memset(out, 0, sizeof *out);
  if (digits > DIGITS_MAX) return EC_INVALID_ARGUMENT_VALUE;
  if (digits <= DATE_DIGITS_MAX) return get_ymd_by_digit(session, static_cast<i32>(digits), out);
  // 20240229123456 splits into 20240229 and 123456. The DIGITS_MAX check keeps the date part
  // within eight digits, so it fits an i32.
  const i32 rc = get_ymd_by_digit(session, static_cast<i32>(digits / 1000000), out);
  return rc != 0 ? rc : get_hms_by_digit(static_cast<i32>(digits % 1000000), out);
}

i32 qztime_unix_build_begin_dt(qzenv*, qztime* out, i16 tz) {
  qztime_encode_without_check(out, 1970, 1, 1, 0, 0, 0, 0, tz);
  return 0;
}

i32 qztime_unix_timestamp(qzenv* session, qztime* v, i64* secs, i32 round_frac) {
  qztime epoch;
  qztime_unix_build_begin_dt(session, &epoch, QZ_TZ_NONE);
  *secs = qztime_datediff_low(session, 6, &epoch, v, round_frac);
  return 0;
}

// secs must be rounded down and exclude the fraction, which is added here: -1 with 500000000 ns
// gives -0.5. out is written only on success.
i32 qztime_unix_timestamp_num_to_dec(qzenv* session, const qztime* v, i64 secs, xdec* out) {
  xdec r;
  i32 rc = xdec_from_int64(&r, secs, 255);
  if (rc != 0) return rc;
  const u32 ns = qztime_frac_get(v);
  if (ns != 0) {
    xdec f, scale;
    if ((rc = xdec_from_int64(&f, ns, 255)) != 0) return rc;
    if ((rc = xdec_from_int64(&scale, 1000000000, 255)) != 0) return rc;
    if ((rc = xdec_div(&f, &scale, &f)) != 0) return rc;
    // Six decimals with one digit before the point leave room for a fraction that rounds up to
    // 1.000000.
    if ((rc = xdec_format(session, &f, 7, 6)) != 0) return rc;
    if ((rc = xdec_add(&r, &f, &r)) != 0) return rc;
  }
  xdec_copy(out, &r);
  return 0;
}

i32 qztime_from_unix_time(qzenv* session, i16 tz, i32 secs, qztime* out) {
  qztime epoch, moved;
  qztime_unix_build_begin_dt(session, &epoch, 0);
  const i32 s = secs;
  // Division truncates toward zero, so the parts share one sign: 90061 gives 1 day, 1 hour, 1
  // minute, 1 second, and -90061 gives -1 for each.
  interval_dt iv = {s / 86400, s / 3600 - (s / 86400) * 24, s / 60 - (s / 3600) * 60, s % 60, 0,
                    QZ_IV_TYPE(QZ_IV_DAY_TO_SECOND, 9, 6)};
  i32 rc = datetime_add_interval_dt(session, &epoch, &iv, &moved);
  if (rc != 0) return rc;
  if (tz != 0) {
    // tz is in minutes and moves the clock reading itself: 480 turns 00:00 into 08:00.
    const interval_dt z = {0, 0, tz, 0, 0, QZ_IV_TYPE(QZ_IV_MINUTE, 9, 6)};
    if ((rc = datetime_add_interval_dt(session, &moved, &z, &moved)) != 0) return rc;
  }
  *out = moved;
  return 0;
}

i32 qztime_from_unix_time_dec_to_dt(qzenv* session, const xdec* secs, i16 tz, qztime* out) {
  xdec whole, frac, scale;
  xdec_copy(&whole, secs);
  xdec_trunc_scale(&whole);
  i64 i = 0, ns = 0;
  if (xdec_get_int64(&whole, &i) != 0) return EC_DATA_LOSE;
  i32 rc = xdec_sub(secs, &whole, &frac);
  if (rc != 0) return rc;
  if ((rc = xdec_format(session, &frac, 7, 6)) != 0) return rc;
  if ((rc = xdec_from_int64(&scale, 1000000000, 255)) != 0) return rc;
  if ((rc = xdec_mul(&frac, &scale, &frac)) != 0) return rc;
  if (xdec_get_int64(&frac, &ns) != 0) return EC_DATA_LOSE;
  // A fraction that rounds to a whole second carries; a negative one borrows.
  if (ns >= 1000000000) ns -= 1000000000, i++;
  // For -1.25 the whole part is -1 and ns is -250000000; borrowing gives second -2 with 750000000
  // ns.
  if (ns < 0) ns += 1000000000, i--;
  // Tested after the carry, which can push 2147483647 past the i32 range.
  if (i < INT32_MIN || i > INT32_MAX) return EC_DATA_LOSE;
  qztime_from_unix_time(session, tz, static_cast<i32>(i), out);
  // Takes nanoseconds despite its name, and must follow the call above, which overwrites the whole
  // of *out.
  qztime_set_msec(out, static_cast<i32>(ns));
  return 0;
}

// Clears the time and zone of *v in place, so the caller's value changes.
i32 qztime_to_days(i32 mode, qztime* v, i64* days, u8* not_null) {
  v->tz = QZ_TZ_NONE;
  v->hour = v->minute = v->second = 0;
  qztime_frac_set(v, 0);
  qztime zero;
  qztime_encode_without_check(&zero, 0, 1, 1, 0, 0, 0, 0, QZ_TZ_NONE);
  const i64 d = qztime_diff_day_low(mode, v, &zero);
  *not_null = 1;
  // Numbering skips 0: 0000-01-01 is 1 and the day before is -1. A result of 2^31 does not fit an
  // i32 and is reported as null, with 0 in days.
  if (d < 0) {
    *days = d;
  } else if (d + 1 == (1LL << 31)) {
    *days = 0;
    *not_null = 0;
  } else {
    *days = d + 1;
  }
  return 0;
}

qzdt_val qztime_to_qzdt(qzenv* session, const qztime* v) {
  qzdt_val r;
  // The zone is not passed on, and nanoseconds are cut to microseconds: 123456789 becomes 123456.
  qzdt_encode(session, r.bytes, v->year, v->month, v->day, v->hour, v->minute, v->second,
              static_cast<i32>(qztime_frac_get(v) / 1000));
  return r;
}
