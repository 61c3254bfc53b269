/*
 * qz/time.h - date, time and interval values.
 *
 * Conventions of this family (beyond those of qz/base.h):
 *
 *  - qztime is a 13-byte record with a binding byte order (see below); it is
 *    copied as a unit and compared by byte ranges.  Values pass by address
 *    unless a declaration says "by value"; results that are values return
 *    by value.
 *  - Compatibility mode (i32): 0 none, 1 SQL92, 2 Oracle, 3 MS SQL Server,
 *    4 MySQL, 5 QZ6, 6 Teradata, 7 PG, 8 DB2.  Modes 3, 4 and 7 ("Gregorian
 *    modes") use proleptic Gregorian leap years from year 1 on (mode 4 also
 *    makes year 0 a common year); every other mode ("switch modes") uses
 *    Julian leap years through 1582, Gregorian after, and skips
 *    1582-10-05..14 in arithmetic and weekdays.  Year -4712 is never leap.
 *    A declaration that takes a session reads the mode through
 *    calc_var_get_compatible_mode(session); the session may be NULL.
 *  - Day number (i32): 0000-01-01 is day 1 under the mode's leap rule.
 *  - Zone (i16): minutes east of UTC, -779..840; 1000 means "no zone" and
 *    counts as 480 wherever instants are compared, hashed or shifted.
 *  - Codes: 0, a negative catalogue code (qz/errcodes.h) or 109
 *    EC_TRY_CONVERT_EMPTY_STRING.  An output value is not written on
 *    failure unless the declaration says otherwise.
 *  - Texts given to the datetime readers carry a byte length and need no
 *    terminator; the interval readers take NUL-terminated text.
 *  - Everything here is thread-safe (pure functions over caller memory and
 *    read-only settings) except where a declaration says otherwise.
 */
#ifndef QZ_TIME_H
#define QZ_TIME_H

#include "qz/base.h"

#include <time.h> /* time_t */

QZ_BEGIN_DECLS

struct qzenv;     /* session environment (qz/os.h); may be NULL */
struct xdec;      /* exact decimal (qz/xdec.h), 30 bytes */
struct mem_heap;  /* mark/release heap (qz/mem.h) */

/* ---- Values ------------------------------------------------------------- */

/* The datetime value.  Bytes: 0-1 year (i16 LE, -4712..9999), 2 month,
 * 3 day, 4 hour, 5 minute, 6 second, 7-9 fraction bits 0-23, 10-11 zone
 * (i16 LE), 12 fraction bits 24-31.  The fraction is a u32 count of
 * nanoseconds, 0..999,999,999.  Read and write it through the accessors. */
typedef struct __attribute__((packed)) qztime {
  i16 year;
  u8 month;
  u8 day;
  u8 hour;
  u8 minute;
  u8 second;
  u8 frac_lo[3];
  i16 tz;
  u8 frac_hi;
} qztime;

/* Year-month interval: 12 bytes, native byte order. */
typedef struct interval_ym {
  i32 year;
  i32 month;
  u32 type; /* interval type word */
} interval_ym;

/* Day-time interval: 24 bytes, native byte order. */
typedef struct interval_dt {
  i32 day;
  i32 hour;
  i32 minute;
  i32 second;
  i32 fraction; /* microseconds */
  u32 type;     /* interval type word */
} interval_dt;

/* Interval type word: bits 8-15 subtype (QZ_IV_*), bits 4-7 leading
 * precision 0..9, bits 0-3 fractional-second precision 0..9.  Words built
 * here are subtype * 256 + leading * 16 + fractional. */
#define QZ_IV_YEAR 0
#define QZ_IV_YEAR_TO_MONTH 1
#define QZ_IV_MONTH 2
#define QZ_IV_DAY 3
#define QZ_IV_DAY_TO_HOUR 4
#define QZ_IV_DAY_TO_MINUTE 5
#define QZ_IV_DAY_TO_SECOND 6
#define QZ_IV_HOUR 7
#define QZ_IV_HOUR_TO_MINUTE 8
#define QZ_IV_HOUR_TO_SECOND 9
#define QZ_IV_MINUTE 10
#define QZ_IV_MINUTE_TO_SECOND 11
#define QZ_IV_SECOND 12
#define QZ_IV_TYPE(subtype, lead, frac) ((u32)(subtype) * 256u + (u32)(lead) * 16u + (u32)(frac))
/* Type word meaning "the value's own type" in validation. */
#define QZ_IV_OWN_TYPE 0xFFFFu

/* Datetime type codes. */
#define QZ_DT_DATE 14
#define QZ_DT_TIME 15
#define QZ_DT_DATETIME 16
#define QZ_DT_TIME_TZ 22
#define QZ_DT_DATETIME_TZ 23
#define QZ_DT_DATETIME2 26    /* DATETIME with nanoseconds */
#define QZ_DT_DATETIME2_TZ 27 /* DATETIME WITH TIME ZONE with nanoseconds */
#define QZ_DT_ANY 54          /* type-free reading and rounding */
/* Scale-word flags: local time zone (codes 16, 26), and "clear fraction". */
#define QZ_DT_LTZ_FLAG 0x1000
#define QZ_DT_NO_FRAC_FLAG 0x2000

#define QZ_TZ_NONE 1000
#define QZ_TZ_DEFAULT 480

/* Longest texts written by the default writers, terminator included. */
#define QZ_DT_TEXT_SIZE 38
#define QZ_DT_LITERAL_SIZE 42
/* Longest interval text, terminator included. */
#define QZ_IV_TEXT_SIZE 128
/* Portable form length. */
#define QZ_DT_ORG_LEN 12
/* Longest stored form. */
#define QZ_DT_REC_MAX 11

/* Parse-info record of one text-to-datetime conversion; fill it with
 * qztime_info_set or qztime_info_set_with_tz. */
typedef struct qztime_info {
  i32 comp_mode;     /* compatibility mode */
  i32 fast_restrict; /* DATETIME_FAST_RESTRICT */
  i32 ifun_mode;     /* IFUN_DATETIME_MODE: 0 six fraction digits, 1 nine */
  i32 ora_date_fmt;  /* ORA_DATE_FMT */
  i32 strict_flag;   /* DATETIME_STRICT_FLAG (1 strict) */
  u16 dtype;         /* target type code (QZ_DT_*) */
  i16 tz;            /* zone of the conversion; 1000 none */
  u8 op;             /* operation code, 1 unless set */
  i16 inv;           /* companion of op, -1 unless set */
  i32 cur_year;      /* current-year cache; 0x7FFFFFFF not read yet */
} qztime_info;

/* Text kind flags reported by the no-format reader. */
#define QZ_DT_KIND_TIME_ONLY 1
#define QZ_DT_KIND_DATE_ONLY 2
#define QZ_DT_KIND_EMPTY 4
#define QZ_DT_KIND_ZONE 8

/* ---- Calendar tables ---------------------------------------------------- */

/* Days of month 1..12 (entry 0 is 0; February 28). */
QZ_API_DATA const i32 day_of_manth_array[13];
/* Largest leading-field magnitude by leading precision 0..9 (entry 0 is 1). */
QZ_API_DATA const i32 max_lead[10];
/* Result subtype of an operation on two intervals, [first][second]; 0 for
 * a mix of the two families. */
QZ_API_DATA const i32 qztime_interval_op_map[13][13];

/* ---- Construction and checks -------------------------------------------- */

/* Builds a value.  Checks in order: year -4712..9999 (-6132), month 1..12
 * (-6133), day 1..month end (-6134); when that date check fails and year,
 * month and day are all 0, today's local date is taken instead (not
 * checked); then hour (-6135), minute (-6136), second (-6137), nanoseconds
 * (-6138) and zone (-6146, qztime_tz_validate).  Returns 0 and writes
 * *out, or the first failing code and writes nothing.  Halts ("Invalid
 * local time") when the zero date is given and the clock reads negative. */
QZ_API i32 qztime_encode(struct qzenv* session, qztime* out, i32 year, i32 month, i32 day, i32 hour, i32 minute,
                         i32 second, i32 nanosec, i16 tz);
/* Stores the fields as given, without a check.  Cannot fail. */
QZ_API void qztime_encode_without_check(qztime* out, i32 year, i32 month, i32 day, i32 hour, i32 minute, i32 second,
                                        i32 nanosec, i16 tz);
/* Date check as in qztime_encode (no zero-date rule): 0, -6132, -6133 or
 * -6134. */
QZ_API i32 qztime_date_validate(struct qzenv* session, i32 year, i32 month, i32 day);
/* 0 when tz is 1000 or lies in -779..840, else -6146. */
QZ_API i32 qztime_tz_validate(i16 tz);
/* Time check, bounds compared unsigned: 0, -6135, -6136, -6137 or -6138. */
QZ_API i32 qztime_time_validate(i32 hour, i32 minute, i32 second, i32 nanosec);
/* Date check, then time check, of a value passed by value; the zone is
 * not checked.  Use it (with qztime_tz_validate) on values read from
 * stored forms before trusting them. */
QZ_API i32 qztime_datetime_validate(struct qzenv* session, qztime value);
/* 1 when the year is a leap year under the session's mode, else 0. */
QZ_API i32 qztime_is_leap_year(struct qzenv* session, i32 year);
/* 28 or 29: February's length in that year under the given mode. */
QZ_API i32 qztime_get_february_days_by_year(i32 mode, i32 year);
/* Length of the month (February by the session's leap rule); 0 for a
 * month outside 0..12 (month 0 reads as December, 31). */
QZ_API i32 qztime_month_end_day(struct qzenv* session, i32 year, i32 month);
/* 0, or -6131 when the day exceeds the month's length under the mode
 * (month outside 1..12 also gives -6131). */
QZ_API i32 dfm_day_check_by_month(i32 mode, i32 year, i32 month, i32 day);

/* ---- Accessors ----------------------------------------------------------- */

/* Getters: the year sign-extended, the unsigned bytes of month .. second,
 * the u32 nanoseconds, the zone, and the zone split into hours (truncated
 * toward zero) and the signed remaining minutes (1000 gives 16 and 40). */
QZ_API i32 qztime_get_year(const qztime* v);
QZ_API i32 qztime_get_month(const qztime* v);
QZ_API i32 qztime_get_day(const qztime* v);
QZ_API i32 qztime_get_hour(const qztime* v);
QZ_API i32 qztime_get_min(const qztime* v);
QZ_API i32 qztime_get_sec(const qztime* v);
QZ_API u32 qztime_get_msec(const qztime* v);
QZ_API i16 qztime_get_tz(const qztime* v);
QZ_API i32 qztime_get_zone_hour(const qztime* v);
QZ_API i32 qztime_get_zone_min(const qztime* v);
/* Split a value into fields; every out pointer must be valid. */
QZ_API void qztime_decode(const qztime* v, i32* year, i32* month, i32* day, i32* hour, i32* minute, i32* second,
                          i32* nanosec, i16* tz);
QZ_API void qztime_decode_date(const qztime* v, i32* year, i32* month, i32* day);
QZ_API void qztime_decode_time(const qztime* v, i32* hour, i32* minute, i32* second, i32* nanosec);
/* Setters: 0, or the field's code with the value unchanged: year outside
 * -4712..9999 -6132; month outside 1..12 -6133; hour above 23 -6135;
 * minute above 59 -6136; second above 59 -6137; nanoseconds above
 * 999,999,999 -6138 (bounds compared unsigned, so negatives fail). */
QZ_API i32 qztime_set_year(qztime* v, i32 year);
QZ_API i32 qztime_set_month(qztime* v, i32 month);
QZ_API i32 qztime_set_hour(qztime* v, i32 hour);
QZ_API i32 qztime_set_min(qztime* v, i32 minute);
QZ_API i32 qztime_set_sec(qztime* v, i32 second);
QZ_API i32 qztime_set_msec(qztime* v, i32 nanosec);
/* 0, or -6134 (value unchanged) when the value's own year or month is
 * invalid or the day does not fit them under the session's mode. */
QZ_API i32 qztime_set_day(struct qzenv* session, qztime* v, i32 day);
/* Store without a check. */
QZ_API void qztime_set_tz(qztime* v, i16 tz);
QZ_API void qztime_set_day_fast(qztime* v, i32 day);

/* ---- Calendar ------------------------------------------------------------ */

/* -1 before 1582-10-05, 0 for 1582-10-05..14, 1 from 1582-10-15. */
QZ_API i32 qztime_cmp_with_glgl(i32 year, i32 month, i32 day);
/* Switch modes: a day of 1582-10-05..14 becomes 15 and the result is 1;
 * otherwise nothing changes and the result is 0. */
QZ_API i32 qztime_glgl_adjust_day(i32 mode, i32 year, i32 month, i32* day);
/* qztime_glgl_adjust_day on the value's own date, in place. */
QZ_API i32 qztime_glgl_adjust_ignore(i32 mode, qztime* v);
/* Moves a gap day to the 15th whatever the mode; 1 when moved, else 0. */
QZ_API i32 qztime_glgl_adjust(qztime* v);
/* Signed count of leap years in 0..year (year >= 0) or minus the count in
 * year..-1 (year < 0) under the mode. */
QZ_API i32 qztime_calc_leap_days(i32 mode, i32 year);
/* Day number of the date under the mode; 0 for a month outside 1..12 or a
 * day outside 1..31 (no month-end check). */
QZ_API i32 qztime_calc_n_days_from_zero(i32 mode, i32 year, i32 month, i32 day);
/* Inverse of the day number for n in -1721058..3652437 (every mode; the
 * ends give years -4713 and 10000, which qztime_encode rejects).  Outside
 * those bounds writes 99 into year, month and day and returns -6112. */
QZ_API i32 qztime_get_date_by_ndays_from_zero_by_comp_mode(i32 mode, i32 n, i32* year, i32* month, i32* day);
QZ_API i32 qztime_get_date_by_ndays_from_zero(struct qzenv* session, i32 n, i32* year, i32* month, i32* day);
/* Weekday 0 Sunday .. 6 Saturday (switch modes read gap days as the 15th). */
QZ_API i32 qztime_day_of_week_by_comp_mode(i32 mode, const qztime* v);
QZ_API i32 qztime_day_of_week(struct qzenv* session, const qztime* v);
/* Weekdays of the first and last day of the previous year, and the leap
 * flags of this and the previous year.  For 0001-01-01 and 0001-01-02 it
 * writes 3, 4 and this-year flag 0 and leaves *last_leap untouched. */
QZ_API void qztime_calc_begin_end_weekday_lastyear(struct qzenv* session, const qztime* v, i32* first_wday,
                                                   i32* last_wday, i32* this_leap, i32* last_leap);
/* Seconds since 1970-01-01 UTC.  Halts ("Invalid local time", -1) when the
 * system clock reads negative. */
QZ_API i64 qz_local_time(void);

/* ---- Day and unit arithmetic --------------------------------------------- */

/* Floor-carries nanoseconds into seconds, seconds into minutes, minutes
 * into hours and hours into the returned day carry (hour -1 gives 23 and
 * carry -1).  Cannot fail. */
QZ_API i32 format_time(i32* hour, i32* minute, i32* second, i32* nanosec);
/* Adds days to a date (switch modes skip 1582-10-05..14 and first move a
 * gap day to the 15th).  0; -6112 for |days| > 5373483 (date unchanged) or
 * a day number out of bounds (99 written into the three fields).  The year
 * may come out as -4713 or 10000: re-encode the result. */
QZ_API i32 qztime_date_add(struct qzenv* session, i32* year, i32* month, i32* day, i32 days);
/* Adds an amount of a unit to split fields: 1 year, 2 month, 3/9/11 day,
 * 4 hour, 5 minute, 6 second, 7 millisecond, 8 quarter, 10 week, 14
 * microsecond; other units only check and gap-adjust.  Computes in 64
 * bits.  0 and all fields written; or -6112, -6132 (year amount beyond
 * i32 or a year outside -4712..9999), -6133 (month amount beyond i32),
 * -6134 (day amount beyond i32), -6118 (week amount beyond i32 days) with
 * nothing written.  Amount 0 writes nothing and returns 0. */
QZ_API i32 qztime_add_by_fmt_inl(struct qzenv* session, i32* year, i32* month, i32* day, i32* hour, i32* minute,
                                 i32* second, i32* nanosec, i32 unit, i64 amount);
/* qztime_add_by_fmt_inl on a value, re-encoded with the value's zone; out
 * may be v.  Amount 0 copies v.  0 or a code, *out unchanged on failure. */
QZ_API i32 qztime_add_by_fmt(struct qzenv* session, const qztime* v, i32 unit, i64 amount, qztime* out);

/* ---- Stored and portable forms -------------------------------------------- */

/* Writes the stored form of dtype into out (3, 5, 8, 7, 10, 9 or 11 bytes for
 * 14, 15, 16, 22, 23, 26, 27).
 * Codes 16 and 26 with shift_flag set and minutes != 0 are first moved by
 * that many minutes; when that shift fails nothing is written and 0 is
 * returned.  Returns the length written, 0 for an unknown code.  The
 * value is trusted to be valid. */
QZ_API i32 qztime_write_to_rec4(struct qzenv* session, const qztime* v, i16 dtype, u8* out, i32 shift_flag,
                                i16 minutes);
/* Reads the stored form of dtype (the length of its code, trusted;
 * validate the result with qztime_datetime_validate and qztime_tz_validate
 * when the bytes come from outside).  Codes 16 and 26 with shift_flag set
 * and minutes != 0 are moved by that many minutes; *code gets 0 or the
 * shift's failure code.  An unknown code gives a zero value. */
QZ_API qztime qztime_from_rec4(struct qzenv* session, const u8* rec, i16 dtype, i32 shift_flag, i16 minutes,
                               i32* code);
/* Stored-form writers of codes 14, 15, 22, 16, 23, 26, 27; no checks.
 * out must hold 3, 5, 7, 8, 10, 9 and 11 bytes respectively. */
QZ_API void qzdt_date_encode_fast(const qztime* v, u8* out);
QZ_API void qzdt_time_encode_fast(const qztime* v, u8* out);
QZ_API void qzdt_time_tz_encode_fast(const qztime* v, u8* out);
QZ_API void qzdt_encode_fast(const qztime* v, u8* out);
QZ_API void qzdt_tz_encode_fast(const qztime* v, u8* out);
QZ_API void qzdt2_encode_fast(const qztime* v, u8* out);
QZ_API void qzdt2_tz_encode_fast(const qztime* v, u8* out);
/* Stored-form readers of the same codes and lengths; no checks.  Forms
 * without a zone give zone 1000; TIME forms take the empty value's date. */
QZ_API void qz_date_decode_fast(const u8* rec, qztime* out);
QZ_API void qz_time_decode_fast(const u8* rec, qztime* out);
QZ_API void qz_time_tz_decode_fast(const u8* rec, qztime* out);
QZ_API void qzdt_decode_fast(const u8* rec, qztime* out);
QZ_API void qzdt_tz_decode_fast(const u8* rec, qztime* out);
QZ_API void qzdt2_decode_fast(const u8* rec, qztime* out);
QZ_API void qzdt2_tz_decode_fast(const u8* rec, qztime* out);
/* Copies the 13 bytes of a value passed by value. */
QZ_API void qztime_assign(qztime* dst, qztime v);
/* Portable form, 12 bytes: the value's bytes 0-11 with bytes 7-9 holding
 * the microseconds (u24 LE) instead of the low nanosecond bytes.  Both
 * return 12.  qztime_from_org_fmt trusts the microseconds to be at most
 * 999,999. */
QZ_API i32 qztime_to_org_fmt(const qztime* v, u8* org);
QZ_API i32 qztime_from_org_fmt(const u8* org, qztime* out);
/* Fill and split the portable form field by field; no checks. */
QZ_API void qztime_org_construct(u8* org, i32 year, i32 month, i32 day, i32 hour, i32 minute, i32 second,
                                 i32 microsec, i16 tz);
QZ_API void qztime_org_deconstruct(const u8* org, i32* year, i32* month, i32* day, i32* hour, i32* minute,
                                   i32* second, i32* microsec, i16* tz);
/* Local time of a packed time (seconds since 1970 above bit 19,
 * microseconds in bits 0-19), zone 1000; the empty value when the fields
 * fail the checks. */
QZ_API qztime qztime_cvt_rrec_time(struct qzenv* session, i64 packed);
/* The empty value 1900-01-01 00:00:00, fraction 0, zone 1000. */
QZ_API void qztime_fill_empty(struct qzenv* session, qztime* out);
/* 1 when v equals the empty value field by field, else 0. */
QZ_API i32 qztime_is_empty(const qztime* v);
/* Clear what a type does not hold: 14 drops time, fraction and zone; 15
 * drops the zone and takes the empty value's date; 22 takes that date and
 * keeps the zone; 16, 26 drop the zone; others nothing.  With flag 1
 * (qztime_reset_ex) in modes 2 and 4 a time type takes today's local date
 * instead (the empty value's date when the clock fails the checks).
 * Return 0. */
QZ_API i32 qztime_reset(struct qzenv* session, qztime* v, i16 dtype);
QZ_API i32 qztime_reset_ex(struct qzenv* session, qztime* v, i16 dtype);
QZ_API i32 qztime_reset_low(i32 mode, qztime* v, i16 dtype, i32 flag);
/* Sets only the date part of a time-only value (rules as above); 0. */
QZ_API i32 qztime_reset_time_ymd_by_comp_mode(i32 mode, qztime* v, i32 flag);
/* 1 when the bytes the type holds are equal (zones compared as stored),
 * 0 when not; 1 for an unknown code. */
QZ_API i32 qztime_is_equ_low(const qztime* a, const qztime* b, i16 dtype);
/* The nanoseconds rounded half up to `digits` fraction digits (may reach
 * exactly 1,000,000,000); digits >= 9 returns ns unchanged. */
QZ_API u32 qztime_trunc_msec(u32 ns, i32 digits);
/* The nanoseconds truncated to `digits` fraction digits. */
QZ_API u32 qztime_trunc_msec_rm(u32 ns, i32 digits);
/* Fits the fraction to the precision word (bits 0-11 digits, 0x2000 clears
 * it) with round-half-up and a carry into the seconds (mode 3 keeps
 * 23:59:59 of a time, or of 9999-12-31, truncated instead), then builds
 * the value for dtype (qztime_encode_with_dtype; 54 keeps the zone through
 * qztime_encode).  0 and *out written, or the carry's or the build's code
 * (-6112, -6132 .. -6138, -6146, -6119) with *out unchanged.  out may be v. */
QZ_API i32 qztime_round_by_dtype_prec(struct qzenv* session, const qztime* v, i16 dtype, i32 prec_word,
                                      qztime* out);
QZ_API i32 qztime_round_by_prec(struct qzenv* session, const qztime* v, i32 prec_word, qztime* out);
/* Builds a value for one type code: 14 gap-adjusts and checks the date
 * and zeroes the time; 15 and 22 take the empty value's date and check
 * the time; 16, 26 check both with zone 1000; 22, 23, 27 check the zone
 * argument.  Date checks keep the zero-date rule of qztime_encode.  0 and
 * *out written, or the first failing code (-6119 for an unknown code). */
QZ_API i32 qztime_encode_with_dtype(struct qzenv* session, qztime* out, i32 year, i32 month, i32 day, i32 hour,
                                    i32 minute, i32 second, i32 nanosec, i16 tz, i16 dtype);

/* ---- Default text ---------------------------------------------------------- */

/* Writes the default text of v for dtype into buf and returns 0: DATE
 * "Y-MM-DD", TIME "HH:MI:SS[.f]", DATETIME "Y-MM-DD HH:MI:SS[.f]", the
 * zone types 22, 23, 27 with " +HH:MI" (none for zone 1000); mode 4 pads
 * the year to four digits.  prec: -1 all significant digits, 0..9 fixed
 * digits (truncated); only its low 12 bits count and values above 9 write
 * 9 digits.  adjust 1 writes a gap day as the 15th in the switch modes.
 * buf must hold QZ_DT_TEXT_SIZE bytes; an unknown code writes nothing.
 * Field bytes out of range (month 15, fraction 4e9) still write at most
 * QZ_DT_TEXT_SIZE bytes. */
QZ_API i32 qztime_to_char_low(struct qzenv* session, const qztime* v, u16 dtype, i32 prec, i32 adjust,
                              char dec_char, char* buf);
QZ_API i32 qztime_to_char(struct qzenv* session, const qztime* v, u16 dtype, i32 prec, char* buf);
QZ_API i32 qztime_to_char_without_adjust(struct qzenv* session, const qztime* v, u16 dtype, i32 prec, char* buf);
QZ_API i32 qztime_to_char_with_nls(struct qzenv* session, const qztime* v, u16 dtype, i32 prec, char dec_char,
                                   char* buf);
/* Writes "DATETIME '<type-16 text, precision -1>'" into buf, which must
 * hold QZ_DT_LITERAL_SIZE bytes; returns 1. */
QZ_API i32 datetime_to_char(struct qzenv* session, const qztime* v, char* buf);

/* ---- Text without a format --------------------------------------------------- */

/* Fill the parse-info record from the settings for a target type; tz is
 * 1000, except for the zone types 22, 23, 27, which take the settings'
 * session zone (1000 read as 480).  _with_tz takes the given zone (1000
 * replaced as above for the zone types only). */
QZ_API void qztime_info_set(struct qzenv* session, qztime_info* info, u16 dtype);
QZ_API void qztime_info_set_with_tz(struct qzenv* session, qztime_info* info, u16 dtype, i16 tz);
QZ_API void qztime_info_adjust_comp_mode(qztime_info* info, i32 mode);
QZ_API void qztime_info_set_op_inv(qztime_info* info, u8 op, i16 inv);

/* Reads datetime text without a format: optional DATE/TIME/DATETIME/
 * TIMESTAMP 'literal', digit groups year, month, day, hour, minute,
 * second, fraction, zone.  *kind is read (1 starts at the hour, 2 skips
 * the colon check) and written (QZ_DT_KIND_*); *prec gets 0, 6 or 9;
 * *final_state (may be NULL) the field state reached.  Returns 1 when the
 * text was read, 0 when not (then *v is partly written and must not be
 * used).  Reads at most len bytes of text; more than 127 characters after
 * blank trimming are refused. */
QZ_API i32 qztime_from_char_ex_new2_with_nls(struct qzenv* session, const char* text, u32 len, qztime_info* info,
                                             qztime* v, i32* kind, char dec_char, u32* prec, u32* final_state);
QZ_API i32 qztime_from_char_ex_new2(struct qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v,
                                    i32* kind, u32* prec, u32* final_state);
/* Building blocks of the reader, on its NUL-terminated work buffer:
 * qztime_cut_prefix removes a keyword of keyword_len characters and the
 * quotes of the literal after it in place (1, or 0 for another shape);
 * qztime_from_char_skip_end_z cuts a final Z and the blanks before it
 * (1 when cut, *len updated); qztime_from_char_jump_separator reads the
 * separator that starts at *pos for the field `state` (1, *pos at the next
 * digit or len; 0 refused; *t_seen and *zone_sign updated);
 * qztime_check_hour_valid_by_colon applies the time-only and strict-hour
 * rules for the colon at colon_pos (0 refuses the text);
 * qztime_from_char_ex_new2_low reads one digit group of group_len bytes
 * (group[group_len] must be readable unless `last`) through the field
 * machine (1 read, 0 refused). */
QZ_API i32 qztime_cut_prefix(char* buf, i32 keyword_len);
QZ_API i32 qztime_from_char_skip_end_z(const char* text, u32* len);
QZ_API i32 qztime_from_char_jump_separator(const char* text, u32 len, u32* pos, char dec_char, u32 state,
                                           i32* t_seen, char* zone_sign);
QZ_API i32 qztime_check_hour_valid_by_colon(struct qzenv* session, const char* text, u32 len, u32 colon_pos,
                                            i32* kind);
QZ_API i32 qztime_from_char_ex_new2_low(struct qzenv* session, qztime_info* info, const char* group, qztime* v,
                                        u32 group_len, u32* state, u32* prec, char zone_sign, char dec_char,
                                        i16* zone_acc, i32* kind, i32 last);
/* Entries: 0 and *v written; 109 for empty or blank text; -6118 for text
 * that cannot be read (*v partly written).  _low (adjust 0 or 1) is the
 * common core of _with_info and _with_adjust.  _with_info applies the type
 * rules of info->dtype (time-only text for DATE and date-only text for
 * TIME refused, zone 480 when the text has none, qztime_reset); _with_adjust
 * also turns empty text into the empty value in the session's mode 3
 * (zone 0 for 23, 27; not for 22); _ex2 fills the record for dtype;
 * _ex3 leaves a missing zone at 1000 and always gives 109 for empty text.
 * *prec gets 0, 6 or 9. */
QZ_API i32 qztime_from_char_ex2_low(struct qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v,
                                    u32* prec, i32 adjust);
QZ_API i32 qztime_from_char_ex2_with_info(struct qzenv* session, const char* text, u32 len, qztime_info* info,
                                          qztime* v, u32* prec);
QZ_API i32 qztime_from_char_ex2_with_adjust(struct qzenv* session, const char* text, u32 len, qztime_info* info,
                                            qztime* v, u32* prec);
QZ_API i32 qztime_from_char_ex2(struct qzenv* session, const char* text, u32 len, u16 dtype, qztime* v, u32* prec);
QZ_API i32 qztime_from_char_ex3(struct qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v,
                                u32* prec);
/* The value exactly as read (no type rules): 0; 109 with the empty value
 * for NULL text, length 0 or blank text; -6118. */
QZ_API i32 qztime_from_char_ex_info(struct qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v);
QZ_API i32 qztime_from_char_ex(struct qzenv* session, const char* text, u32 len, qztime* v);
/* The reader with a type-free record: 1 read, 0 not. */
QZ_API i32 qztime_from_char(struct qzenv* session, const char* text, u32 len, qztime* v);

/* ---- Text with type change and zones -------------------------------------------- */

/* Reads text and picks the type that fits it (*dtype starts as
 * info->dtype): a zone makes 16/26 into 23/27, nine fraction digits
 * (ifun_mode 1) make 26/27; the value is cleared for the chosen type.
 * 0, 109 or -6118.  adjust 1 is the mode-3 empty-text rule (record mode). */
QZ_API i32 qztime_from_char_with_chg_dtype_low(struct qzenv* session, const char* text, u32 len, qztime_info* info,
                                               qztime* v, u16* dtype, u32* prec, i32 adjust);
QZ_API i32 qztime_from_char_with_chg_dtype(struct qzenv* session, const char* text, u32 len, qztime_info* info,
                                           qztime* v, u16* dtype, u32* prec);
QZ_API i32 qztime_from_char_with_chg_dtype_with_adjust(struct qzenv* session, const char* text, u32 len,
                                                       qztime_info* info, qztime* v, u16* dtype, u32* prec);
/* Picks the final type and precision from the kind flags and clears the
 * value for it; returns 0. */
QZ_API i32 qztime_from_char_adjust_dtype_prec(qztime_info* info, i32 kind, qztime* v, u16* dtype, u32* prec);
/* Reads text for a zone type: a text without zone takes info->tz.  0, 109,
 * -6118, or -6146 when info->tz lies outside -779..840. */
QZ_API i32 qztime_from_char_with_tz2(struct qzenv* session, const char* text, u32 len, qztime_info* info,
                                     qztime* v);
/* Mode 7 with dtype 22, 23, 27: moves v to info->tz (same instant) and
 * sets its zone; 0 or the shift's code.  Other cases: 0, v unchanged. */
QZ_API i32 qztime_adjust_tz_for_pg(struct qzenv* session, qztime_info* info, qztime* v);
/* qztime_from_char_with_chg_dtype_with_adjust, then the PG zone move or
 * info->tz, then a reset for info->dtype.  0, 109, -6118 or the shift's
 * code. */
QZ_API i32 qztime_tz_from_char_with_dtype_adjust(struct qzenv* session, const char* text, u32 len,
                                                 qztime_info* info, qztime* v, u32* prec);
/* 1 read (zone from the text with the PG move, or info->tz), 0 not read
 * or info->tz outside -779..840.  _with_tz fills a type-free record with
 * tz first. */
QZ_API i32 qztime_from_char_with_tz_info(struct qzenv* session, const char* text, u32 len, qztime_info* info,
                                         qztime* v);
QZ_API i32 qztime_from_char_with_tz(struct qzenv* session, const char* text, u32 len, i16 tz, qztime* v);
/* DATETIME WITH LOCAL TIME ZONE: a text with a zone is moved to the local
 * time of info->tz (zone field kept); the fraction is rounded to the low
 * 12 bits of target_prec when they are below the digits read.  0, 109,
 * -6118 or the shift's or the rounding's code. */
QZ_API i32 qztime_ltz_from_char(struct qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v,
                                u32 target_prec);

/* ---- Clock and current-time cache ------------------------------------------------- */

/* The current local time (zone 1000) with prec fraction digits (0..5
 * truncate the microseconds, other values keep all six).  A clock
 * reading that fails the checks gives the empty value with zone 1000.
 * Halts like qztime_encode on a negative clock. */
QZ_API qztime qztime_now(struct qzenv* session, i32 prec);
/* qztime_now carrying the system's current offset from UTC. */
QZ_API qztime qztime_now_os_tz(struct qzenv* session, i32 prec);
/* The current wall time at offset tz (prec clamped to 0..9), carrying tz;
 * the empty value with zone tz when the fields fail the checks. */
QZ_API qztime qztime_now_ltz(struct qzenv* session, i32 prec, i16 tz);
/* The instant sec.microsec as local time, zone 1000; the empty value when
 * the fields fail the checks. */
QZ_API qztime qztime_from_unix_time_2(struct qzenv* session, i64 sec, u32 microsec, i32 prec);
/* Nanoseconds from microseconds (prec 0..5 truncates, else all) and from
 * milliseconds (prec 0..2 truncates, else all).  Inputs below one second. */
QZ_API u32 qztime_get_prec_nanosec2(i32 prec, u32 microsec);
QZ_API u32 qztime_get_prec_nanosec1(i32 prec, u32 millisec);
/* Splits Unix seconds shifted by tz minutes into six i32: second, minute,
 * hour, day of month, month 0..11, year - 1900 (the order of struct tm),
 * proleptic Gregorian, without a platform call; floors negative times. */
QZ_API void qztime_fast_second_to_date(i64 sec, i32* fields, i16 tz);
/* Refreshes the process-wide current-time cache with the local time in
 * whole seconds, its default text and the host word; returns the new
 * value.  Writers are serialised; thread-safe. */
QZ_API qztime qz_set_current_time(struct qzenv* session, i64 host_word);
/* Address of the cached value, read without a consistency check (a copy
 * may mix two refreshes); zeros before the first refresh. */
QZ_API const qztime* qz_get_current_time(void);
/* A consistent copy of the cached value; lock-free, thread-safe. */
QZ_API qztime qz_get_current_time_with_check(void);
/* The host word of the last completed refresh; thread-safe. */
QZ_API i64 qz_get_current_local_time(void);

/* ---- Comparison and hash folds ---------------------------------------------------- */

/* -1, 0, 1 over date, time and fraction; zones ignored. */
QZ_API i32 qztime_cmp(const qztime* a, const qztime* b);
/* -1, 0, 1 over year, month, day. */
QZ_API i32 qztime_date_cmp(const qztime* a, const qztime* b);
/* -1, 0, 1 over hour, minute, second, fraction. */
QZ_API i32 qztime_time_cmp(const qztime* a, const qztime* b);
/* TIME WITH TIME ZONE order as minute counts from UTC (not wrapped);
 * a missing zone counts as missing_tz (480 when that is 1000). */
QZ_API i32 qztime_time_tz_cmp(const qztime* a, const qztime* b, i16 missing_tz);
/* DATETIME WITH TIME ZONE order as instants; a missing zone counts as 480;
 * mode -1 reads the settings' mode (for day numbers). */
QZ_API i32 qztime_datetime_tz_cmp(const qztime* a, const qztime* b, i32 mode);
/* From field (2 month .. 7 fraction) down: 1 when b is later, -1 when
 * earlier, 0 when equal or for another field code. */
QZ_API i32 qztime_compare(const qztime* a, const qztime* b, i32 field);
/* Folds of zone values to their UTC day, minute, second and microsecond:
 * equal instants fold alike.  Hash partitions depend on the exact
 * values; do not change them. */
QZ_API u32 qztime_datetime_tz_get_hash_fold(const qztime* v, i32 mode);
QZ_API u32 qztime_datetime_tz_get_hash_fold_fnv1a(const qztime* v, i32 mode);
QZ_API u32 qztime_time_tz_get_hash_fold(const qztime* v);
QZ_API u32 qztime_time_tz_get_hash_fold_fnv1a(const qztime* v);

/* ---- Datetime arithmetic ------------------------------------------------------------- */

/* Add (sub: subtract) a number of days with its day fraction as hours,
 * minutes, seconds and nanoseconds; qztime_date_add_number drops the
 * fraction.  0, -6112 (|days| > 5373483, NaN or infinite) or the codes of
 * the addition and the final qztime_encode; *out unchanged on failure. */
QZ_API i32 qztime_date_add_number(struct qzenv* session, const qztime* v, qztime* out, double days);
QZ_API i32 datetime_add_number(struct qzenv* session, const qztime* v, qztime* out, double days);
QZ_API i32 datetime_sub_number(struct qzenv* session, const qztime* v, qztime* out, double days);
/* Add or subtract a year-month interval; a day past the new month's end
 * becomes that end.  0 or the encode's code. */
QZ_API i32 datetime_add_interval_ym(struct qzenv* session, const qztime* v, const interval_ym* iv, qztime* out);
QZ_API i32 datetime_sub_interval_ym(struct qzenv* session, const qztime* v, const interval_ym* iv, qztime* out);
/* Add a year-month interval keeping month ends at month ends. */
QZ_API i32 qztime_date_add_iv_ym(struct qzenv* session, const qztime* v, const interval_ym* iv, qztime* out);
/* Add or subtract a day-time interval; codes 15 and 22 wrap around the
 * clock (the result takes the empty value's date).  0 or a code. */
QZ_API i32 qztime_add_interval_dt(struct qzenv* session, const qztime* v, const interval_dt* iv, qztime* out,
                                  i16 dtype);
QZ_API i32 qztime_sub_interval_dt(struct qzenv* session, const qztime* v, const interval_dt* iv, qztime* out,
                                  i16 dtype);
QZ_API i32 datetime_add_interval_dt(struct qzenv* session, const qztime* v, const interval_dt* iv, qztime* out);
QZ_API i32 datetime_sub_interval_dt(struct qzenv* session, const qztime* v, const interval_dt* iv, qztime* out);
/* Moves v to UTC in place (zone 0); a missing zone counts as 480.  0 or
 * the shift's code (v unchanged). */
QZ_API i32 qztime_to_utc(struct qzenv* session, qztime* v);
/* 1900-01-01 plus n days at 00:00:00.  0; -6120 in mode 3; -6102 for n
 * outside i32; -6112 or -6132 from the addition. */
QZ_API i32 date_from_long(struct qzenv* session, i64 n, qztime* out);
/* The empty value plus n seconds (mode 3: n days).  0, -6102 for n outside
 * i32, or the addition's code (then *out holds the empty value). */
QZ_API i32 datetime_from_long(struct qzenv* session, i64 n, qztime* out);
/* datetime_from_long, but -6120 in mode 3. */
QZ_API i32 time_from_long(struct qzenv* session, i64 n, qztime* out);
/* Moves *diff toward zero by one when the fields from `field` down do not
 * complete its last unit (qztime_compare); returns 0. */
QZ_API i32 qztime_datediff_adjust(const qztime* a, const qztime* b, i32 field, i64* diff);
/* Days from b to a under the mode, counting the 1582 gap as absent in the
 * switch modes; gap days of a and b are moved to the 15th in place. */
QZ_API i32 qztime_diff_day_low(i32 mode, qztime* a, qztime* b);
QZ_API i32 qztime_diff_day(struct qzenv* session, qztime* a, qztime* b);
/* Days from b to a without moving gap days. */
QZ_API i32 qztime_diff_day_without_glgl_adjust(struct qzenv* session, const qztime* a, const qztime* b);
/* The session's zone, or the settings' zone (1000 read as 480). */
QZ_API i16 qztime_get_timezone(struct qzenv* session);

/* ---- Interval values and arithmetic ---------------------------------------------------- */

/* Leading-field subtype of a subtype (0, 0, 2, 3, 3, 3, 3, 7, 7, 7, 10, 10,
 * 12), or 13 for a subtype above 12. */
QZ_API u32 get_lead_qua(u32 subtype);
/* Result type word of an operation on intervals of types a and b. */
QZ_API void get_interval_op_prec(u32 type_a, u32 type_b, u32* out);
/* Raises the leading precision to 9 (bits 16-31 cleared). */
QZ_API void interval_expand_prec(u32* type);
/* 0, or -6117 when the target word (QZ_IV_OWN_TYPE: the value's own)
 * changes the subtype, narrows a precision, or the leading field is not
 * within -10^p < field < 10^p. */
QZ_API i32 interval_ym_validate(const interval_ym* v, u32 type);
QZ_API i32 interval_dt_validate(const interval_dt* v, u32 type);
/* Total months (32-bit arithmetic) and total whole seconds (64-bit). */
QZ_API i32 qztime_iv_ym_sum(const interval_ym* v);
QZ_API i64 qztime_iv_dt_sum(const interval_dt* v);
/* Gives year and month the sign of their total when they differ. */
QZ_API void qztime_format_date_sign(i32* year, i32* month);
/* Carries months into years: mode 0 calendar months 1..12, mode 1
 * interval months -11..11 with the sign of the total. */
QZ_API void qztime_format_date(i32* year, i32* month, i32 mode);
/* Gives every field the sign of the total, split by the subtype. */
QZ_API void qztime_format_time_sign(interval_dt* v);
/* Carries trailing fields into the leading one by subtype. */
QZ_API void qztime_format_time_ex(interval_dt* v);
/* o = a + b or a - b in the combined type (leading precision 9); sums are
 * wide and validated before and after the carry.  0, or -6117 (then *o
 * holds the unnormalised sums, or zeros when a sum leaves i32).  o must
 * differ from a and b. */
QZ_API i32 interval_ym_add(const interval_ym* a, const interval_ym* b, interval_ym* o);
QZ_API i32 interval_ym_sub(const interval_ym* a, const interval_ym* b, interval_ym* o);
QZ_API i32 interval_dt_add(const interval_dt* a, const interval_dt* b, interval_dt* o);
QZ_API i32 interval_dt_sub(const interval_dt* a, const interval_dt* b, interval_dt* o);
/* -1, 0, 1 field by field (type words ignored). */
QZ_API i32 interval_ym_cmp(const interval_ym* a, const interval_ym* b);
QZ_API i32 interval_dt_cmp(const interval_dt* a, const interval_dt* b);
/* Quotient of the totals truncated toward zero (day-time: whole seconds,
 * in 64 bits).  0; -6103 for a zero divisor total; -6102 when the
 * quotient leaves i32.  *q unchanged on failure. */
QZ_API i32 interval_ym_division(const interval_ym* a, const interval_ym* b, i32* q);
QZ_API i32 interval_dt_division(const interval_dt* a, const interval_dt* b, i32* q);
/* Zeroes the fields the subtype does not hold; rec is an interval_ym for
 * subtypes 0..2 and an interval_dt for 3..12; other subtypes do nothing. */
QZ_API void interval_set_useless_field_zero(u32 subtype, void* rec);
/* All fields and the type word set to 0. */
QZ_API void qzdt_clear_interval_ym_info(interval_ym* v);
QZ_API void qzdt_clear_interval_dt_info(interval_dt* v);
/* Stored forms: the 12 or 24 bytes in native order, copied unchecked. */
QZ_API void qz_interval_ym_write_to_rec(const interval_ym* v, u8* rec);
QZ_API void qz_interval_dt_write_to_rec(const interval_dt* v, u8* rec);
QZ_API interval_ym qz_interval_ym_read_from_rec(const u8* rec);
QZ_API interval_dt qz_interval_dt_read_from_rec(const u8* rec);

/* ---- Interval casts, rounding and scaling --------------------------------------------- */

/* Casts src to the type word already set in *target (day-time: subtype 0
 * means src's type), with rounding of dropped fields when round is 1.
 * 0; -6117 (a field beyond i32 or the final validation); -6126 (a rounded
 * fraction pushes the leading field past its bound).  target must differ
 * from src. */
QZ_API i32 cast_interval_ym(interval_ym* target, const interval_ym* src, i32 round);
QZ_API i32 cast_interval_dt(interval_dt* target, const interval_dt* src, i32 round);
/* Rounds a fraction read with src_prec digits (next_digit the digit after
 * them) to target_prec digits, carrying a full second.  0, or -6126 with
 * the fields unchanged. */
QZ_API i32 qz_interval_round(i32* day, i32* hour, i32* minute, i32* second, i32* fraction, u32 src_prec,
                             i32 next_digit, u32 target_prec, i32 lead_bound, u32 subtype);
/* Adds amount of unit (3 day, 4 hour, 5 minute, 6 second, 7 millisecond)
 * with floor carries up to the subtype's leading field (bounded by
 * +-lead_bound).  0; -6126 (leading bound); -6134 (day amount beyond
 * i32); fields written only on success. */
QZ_API i32 qz_interval_add_by_fmt_inl(i32* day, i32* hour, i32* minute, i32* second, i32* fraction, u32 unit,
                                      i64 amount, i32 lead_bound, i32 subtype);
/* Multiply or divide by a number, truncated to whole months / microseconds
 * and cast to the source's subtype with leading precision 9.  0; -6117
 * (NaN, a product beyond +-2^63 or a field beyond i32, or validation);
 * -6102 (whole years beyond i32). */
QZ_API i32 interval_ym_mul(const interval_ym* src, interval_ym* out, double factor);
QZ_API i32 interval_ym_div(const interval_ym* src, interval_ym* out, double divisor);
QZ_API i32 interval_dt_mul(const interval_dt* src, interval_dt* out, double factor);
QZ_API i32 interval_dt_div(const interval_dt* src, interval_dt* out, double divisor);
/* Year-month values with a fractional month beside them (a decimal of the
 * value's sign).  0, -6117, -6102 or a decimal code; outputs must differ
 * from the inputs. */
QZ_API i32 interval_ym_add_with_pointpart(const interval_ym* a, const struct xdec* a_frac, const interval_ym* b,
                                          const struct xdec* b_frac, interval_ym* o, struct xdec* o_frac);
QZ_API i32 interval_ym_sub_with_pointpart(const interval_ym* a, const struct xdec* a_frac, const interval_ym* b,
                                          const struct xdec* b_frac, interval_ym* o, struct xdec* o_frac);
QZ_API i32 interval_ym_mul_with_pointpart(struct qzenv* session, const interval_ym* src, const struct xdec* src_frac,
                                          interval_ym* out, struct xdec* out_frac, double factor);
QZ_API i32 interval_ym_div_with_pointpart(struct qzenv* session, const interval_ym* src, const struct xdec* src_frac,
                                          interval_ym* out, struct xdec* out_frac, double divisor);

/* ---- Interval text -------------------------------------------------------------------------- */

/* Reads NUL-terminated text for the requested type word: an INTERVAL
 * literal (cast with rounding) or a plain value.  0 and *out written, or a
 * code (-6115, -6171, -6135, -6136, -6137, -6126, -6117) also pushed on
 * the session's error stack under the function's name. */
QZ_API i32 qz_interval_ym_from_char(struct qzenv* session, const char* text, interval_ym* out, u32 type);
QZ_API i32 qz_interval_dt_from_char(struct qzenv* session, const char* text, interval_dt* out, u32 type);
/* 1 when text is a complete INTERVAL literal of the output's family and
 * its cast to `type` succeeded (the output written), else 0.  hour_only
 * admits only HOUR and HOUR TO MINUTE literals (day-time). */
QZ_API i32 qz_interval_cast_string(struct qzenv* session, const char* text, u32 type, interval_ym* ym_out,
                                   interval_dt* dt_out, i32 hour_only);
/* Read an INTERVAL literal in its own type: 1 and *lit_type, *out
 * written, or 0.  Work buffers come from heap. */
QZ_API i32 qz_interval_cast_ym_string(struct qzenv* session, const char* text, u32* lit_type, interval_ym* out,
                                      struct mem_heap* heap);
QZ_API i32 qz_interval_cast_dt_string(struct qzenv* session, const char* text, u32* lit_type, interval_dt* out,
                                      struct mem_heap* heap);
/* Literal frame: upper-cased copy (*copy), quoted value (*value_text),
 * *pos at the qualifier in *copy, *end its length, *sign from the signs
 * before the quote.  1 when a qualifier follows, else 0 (also when heap
 * memory runs out). */
QZ_API i32 qz_interval_cast_str_low(struct qzenv* session, const char* text, char** copy, char** value_text,
                                    u32* pos, u32* end, i32* sign, struct mem_heap* heap);
/* Keyword rule: 1 and *after past the keyword when its first occurrence
 * is preceded only by blanks and followed by '(', a quote, a blank or the
 * end; else 0. */
QZ_API i32 qz_process_sub_cast_string(const char* pos, const char* keyword, const char** after);
/* Precision group "(p)" searched in the whole rest of the text: 1 with *prec
 * (default when absent) and *after, or 0.  A default of 9 refuses 0. */
QZ_API i32 qz_process_precison_cast_string(struct qzenv* session, const char* pos, const char** after, u32* prec,
                                           u32 def, u32 max, struct mem_heap* heap);
/* Group "(p)" or "(p, f)" of SECOND: 1 with both precisions, or 0. */
QZ_API i32 qz_process_precison_second_cast_string(struct qzenv* session, const char* pos, const char** after,
                                                  u32* lead, u32 lead_def, u32 lead_max, u32* frac, u32 frac_def,
                                                  u32 frac_max, struct mem_heap* heap);
/* Plain value of the type word *type with *sign (in/out): 0 and *out
 * written, or -6115, -6171, -6135, -6136, -6137, -6126.  Another family's
 * subtype gives a zero value and 0; subtype 13 gives -6115. */
QZ_API i32 qz_get_ym_from_str(const char* text, u32* type, interval_ym* out, i32* sign);
QZ_API i32 qz_get_dt_from_str(const char* text, u32* type, interval_dt* out, i32* sign);
/* As above with their own sign; another family's subtype gives -6115, and
 * a minute above 59 in HOUR TO SECOND gives -6115. */
QZ_API i32 qz_ym_from_char_ex(const char* text, interval_ym* out, u32 type);
QZ_API i32 qz_dt_from_char_ex(const char* text, interval_dt* out, u32 type);
/* Index of the first character that is neither blank nor sign; each '-'
 * flips *sign. */
QZ_API i32 optok(const char* text, i32* sign);
/* One decimal number up to separator c (values above 2147483647 read as
 * 2147483647): the index where reading stopped, or -1. */
QZ_API i32 separate_one_from_dtstr(const char* text, i32* value, char c);
/* Up to six fraction digits as microseconds, *next_digit the seventh:
 * the number of digits read, or -1. */
QZ_API i32 separate_fraction_from_dtstr(const char* text, i32* microsec, char c, i32* next_digit);
/* Writes the type name ("INTERVAL DAY(2) TO SECOND(3)") into buf (at least
 * 40 bytes) and returns its length; another subtype writes nothing and
 * returns the type word. */
QZ_API i32 interval_ntype_to_name(u32 type, char* buf);
/* Writers (type 0: the value's own): INTERVAL -'1-2' YEAR(2) TO MONTH
 * (sign before the quote), INTERVAL '-1-2' YEAR(2) TO MONTH (_ora_fmt,
 * sign inside) and +01 02:03:04.500 (_oracle, bare).  buf must hold
 * QZ_IV_TEXT_SIZE bytes; return 1. */
QZ_API i32 qz_interval_ym_to_char(const interval_ym* v, char* buf, u32 type);
QZ_API i32 qz_interval_dt_to_char(const interval_dt* v, char* buf, u32 type);
QZ_API i32 qz_interval_ym_to_char_ora_fmt(const interval_ym* v, char* buf, u32 type);
QZ_API i32 qz_interval_dt_to_char_ora_fmt(const interval_dt* v, char* buf, u32 type);
QZ_API i32 qz_interval_dt_to_char_oracle(const interval_dt* v, char* buf, u32 type);

/* ---- Differences and subtraction ---------------------------------------------------------- */
/* Every difference below first moves gap days (1582-10-05..14) of both
 * inputs to the 15th in place in the switch modes (qztime_diff_day_low). */

/* Days from b to a with the time of day as a fraction, in double
 * arithmetic. */
QZ_API double qztime_diff_day_double_low(i32 mode, qztime* a, qztime* b);
QZ_API double qztime_diff_day_double(struct qzenv* session, qztime* a, qztime* b);
/* The same as an exact decimal (the day count plus seconds / 86400 plus
 * nanoseconds / 86400e9).  0 and *out written, or the first decimal code. */
QZ_API i32 qztime_diff_day_dec(i32 mode, qztime* a, qztime* b, struct xdec* out);
/* Units from a to b (b minus a), each rounded at half of the next smaller
 * field: 1 year (months > 5), 2 month (days > 14), 3 day (hours > 11),
 * 4 hour, 5 minute (at 30 of the next field), 6 second (with round_frac:
 * nanoseconds > 499,999,999), 7 microsecond (nanosecond remainder > 499),
 * 10 week (rounded days / 7); the downward rule is the mirror (<= -6,
 * <= -15, <= -12, <= -30, < -499,999,999, <= -500).  Any other unit gives
 * 4294967295.  qztime_datediff rounds the fraction (flag 1). */
QZ_API i64 qztime_datediff_low(struct qzenv* session, i32 unit, qztime* a, qztime* b, i32 round_frac);
QZ_API i64 qztime_datediff(struct qzenv* session, i32 unit, qztime* a, qztime* b);
/* DATEDIFF: date-part boundaries crossed from s to e (1 year, 2 month, 3/9/11
 * day, 4 hour, 5 minute, 6 second, 7 millisecond, 8 quarter, 10 Sunday
 * week, 14 microsecond); with `whole` (codes 1..6, 8, 10) whole units
 * elapsed instead.  0 and *out written; -6803 for another code.
 * qztime_parse_datediff: without `whole`, -6102 beyond i32. */
QZ_API i32 qztime_parse_bigdatediff(struct qzenv* session, i32 mode, i32 part, qztime* s, qztime* e, i32 whole,
                                    i64* out);
QZ_API i32 qztime_parse_datediff(struct qzenv* session, i32 mode, i32 part, qztime* s, qztime* e, i32* out);
/* a - b as a year-month interval of `type` (YEAR: rounded years; YEAR TO
 * MONTH, MONTH: rounded months, fields truncated toward zero).  0, or
 * -6115 for a day-time subtype (only the type word written).  The result
 * is not validated against type. */
QZ_API i32 datetime_sub_datetime_into_interval_ym(struct qzenv* session, qztime* a, qztime* b, interval_ym* out,
                                                  u32 type);
/* a - b as a day-time interval of `type`: rounded unit counts split
 * toward zero; at fractional precision 0 a half second or more rounds
 * into the seconds (carried up to the leading field).  0; -6115 for a
 * year-month subtype; -6117 when a minute or second count leaves i32 or
 * the result fails interval_dt_validate (*out may be partly written). */
QZ_API i32 datetime_sub_datetime_into_interval_dt(struct qzenv* session, qztime* a, qztime* b, interval_dt* out,
                                                  u32 type);
/* DAY TO SECOND fields of a - b into *iv, rounded by iv->type; returns 0. */
QZ_API i32 datetime_sub_datetime_into_ivdt(struct qzenv* session, qztime* a, qztime* b, interval_dt* iv);
/* As datetime_sub_datetime_into_interval_dt after moving zoned values to
 * UTC (a value without a zone takes the session's zone; two values
 * without zones subtract as they stand).  time_sub_time_: time-of-day
 * values, a move before midnight wrapping forward by a day.  0 or a code
 * (also of the move). */
QZ_API i32 datetime_sub_datetime_into_interval_dttz(struct qzenv* session, qztime* a, qztime* b, interval_dt* out,
                                                    u32 type);
QZ_API i32 time_sub_time_into_interval_dttz(struct qzenv* session, qztime* a, qztime* b, interval_dt* out,
                                            u32 type);
/* 1 when the date lies in 1582-10-05..14, else 0. */
QZ_API i32 qztime_glgl_need_adjust_by_zero(const qztime* v);
/* 1 when a and b lie on different sides of the gap (before / in / after),
 * else 0; *side 1 when a is before it, 2 when b is, else 0. */
QZ_API i32 qztime_glgl_need_adjust_for_diff(const qztime* a, const qztime* b, i32* side);

/* ---- Date parts, names, month ends and ages ------------------------------------------------- */
/* Field codes: 1 year, 2 month, 3 day, 4 hour, 5 minute, 6 second, 7
 * millisecond, 8 quarter, 9 day of year, 10 week, 11 day of week, 14
 * microsecond.  A function given a code it does not handle returns -6803
 * and writes nothing. */

struct nstr; /* qz/types.h */

/* PG DATE_PART field name (case-insensitive: Y, YEAR, MONTH, D, DAY, HOUR,
 * M, MM, MINUTE, S, SECOND, MS, MILLISECOND, QUARTER, DOY, W, WEEK, DOW,
 * US, MICROSECOND) read from the inline bytes of the string: its code, or
 * 0 for another name (or a length above 48). */
QZ_API i32 qztime_parse_date_part_field_for_pg(const struct nstr* name);
/* EXTRACT into *out: date 1..3, time 4..5, datetime 1..5; week 10 only in
 * mode 4 (the MySQL week of week_mode; a time takes today's date in that
 * mode); datetime 14 (microseconds) only in mode 4.  0 or -6803. */
QZ_API i32 qztime_parse_extract_date(struct qzenv* session, i32 part, qztime* v, i32 week_mode, i32* out);
QZ_API i32 qztime_parse_extract_time(struct qzenv* session, i32 part, qztime* v, i32 week_mode, i32* out);
QZ_API i32 qztime_parse_extract_datetime(struct qzenv* session, i32 part, qztime* v, i32 week_mode, i32* out);
/* EXTRACT from text: read as a datetime (a zoned value in mode 2 moves to
 * UTC for fields 1..5), else as an age text.  0, 109 for empty text, or
 * the codes of the readers and of the extraction. */
QZ_API i32 qztime_parse_extract_str(struct qzenv* session, i32 part, const char* text, u32 len, i32 week_mode,
                                    i32* out);
/* Reads an age text ("1 year 2 mons 3 days 10:00:00.25", groups optional,
 * at most 19999 each, time optional with a leading '-').  Fields 1..5 and
 * 14 (seconds * 10^6 + microseconds) go to *out, field 6 (seconds with
 * the fraction) to *dout.  0; -6118 for text that does not read; -6803
 * for another field or a missing out.  reserved is not read. */
QZ_API i32 qztime_parse_extract_age_str(i32 part, const char* text, u32 len, i32 reserved, i32* out,
                                        double* dout);
/* Seconds with the fraction (field 6 only), into *out; 0 or -6803. */
QZ_API i32 qztime_parse_extract_msec(i32 part, const qztime* v, double* out);
/* Interval fields: year-month 1, 2; day-time 3..6 and 7 (the fraction in
 * microseconds); _ivdt_msec field 6 as seconds with the fraction. */
QZ_API i32 qztime_parse_extract_iv_ym(i32 part, const interval_ym* iv, i32* out);
QZ_API i32 qztime_parse_extract_iv_dt(i32 part, const interval_dt* iv, i32* out);
QZ_API i32 qztime_parse_extract_ivdt_msec(i32 part, const interval_dt* iv, double* out);
/* English weekday and month names ("Sunday", "January"), NUL-terminated
 * into buf (at least 10 bytes), length in *len; return 0.  A month
 * outside 1..12 is read as January. */
QZ_API i32 qztime_parse_dayname(struct qzenv* session, const qztime* v, char* buf, i32* len);
QZ_API i32 qztime_parse_monthname(const qztime* v, char* buf, i32* len);
/* "YYYY-MM-DD" into buf (at least 16 bytes); returns the length, also in
 * *len. */
QZ_API i32 qztime_parse_date_to_char(const qztime* v, char* buf, i32* len);
/* LAST_DAY: v with the day set to its month's last (time and zone kept)
 * into *out; 0 or the code of qztime_set_day (*out unchanged). */
QZ_API i32 qztime_parse_last_day(struct qzenv* session, const qztime* v, qztime* out);
/* 1 when v's day is the last of its month, else 0. */
QZ_API i32 qztime_is_month_end_day(struct qzenv* session, const qztime* v);
/* Moves v's day to its month's last in place (qztime_encode; its code). */
QZ_API i32 qztime_set_month_end_day(struct qzenv* session, qztime* v);
/* MONTHS_BETWEEN a and b: whole months plus (day difference) / 31 unless
 * both days are month ends; time of day ignored.  0 or the code of
 * xdec_from_double. */
QZ_API i32 qztime_parse_months_between(struct qzenv* session, const qztime* a, const qztime* b, struct xdec* out);
/* PG AGE text of a - b ("1 year 2 mons 3 days 10:00:00.5", negative ages
 * with negative groups and "-HH:MI:SS"; equal values "00:00:00") into buf
 * (at least 64 bytes), length in *len; returns 0.  reserved is not read. */
QZ_API i32 qztime_get_age_str_pg(struct qzenv* session, const qztime* a, const qztime* b, char* buf, void* reserved,
                                 i32* len);

/* ---- Packed forms -------------------------------------------------------------------------------- */
/* Field access directly on stored bytes (the stored forms of codes 14, 15,
 * 16 and 26): DATE 3 bytes (year bits 0-14 as a 15-bit two's complement,
 * month 15-18, day 19-23), TIME 5 bytes (hour 0-4, minute 5-10, second
 * 11-16, microseconds 17-36), DATETIME 8 bytes (DATE then TIME), the
 * nanosecond DATETIME 9 bytes (a 6-byte time part with nanoseconds in bits
 * 17-46).  Bits count from the least significant bit of the first byte.
 * Getters return what the bits hold and setters and encoders cut values
 * to the field width without a check; the _low forms and qzdt2_ twins take
 * or imply the nanosecond layout (nano 1).  Session arguments may be NULL
 * and serve only the mode's leap rule.  No allocation; thread-safe on
 * caller memory (the time_t conversions follow the process's TZ). */

/* An 8-byte DATETIME returned by value. */
typedef struct qzdt_val {
  u8 bytes[8];
} qzdt_val;

/* The count (1..32) bits from bit `first`, spanning at most 4 bytes. */
QZ_API u32 qzdt_getbit(const u8* bytes, u32 first, u32 count);
/* Writes value's low count bits there; every other bit is kept. */
QZ_API void qzdt_setbit(u8* bytes, u32 first, u32 count, u32 value);
QZ_API i16 qzdt_getyear(const u8* date);
QZ_API i16 qz_date_get_year(const u8* date);
QZ_API i32 qz_date_get_month(const u8* date);
QZ_API i32 qz_date_get_day(const u8* date);
/* Date setters return 0. */
QZ_API i32 qz_date_set_year(u8* date, i32 year);
QZ_API i32 qz_date_set_month(u8* date, i32 month);
QZ_API i32 qz_date_set_day(u8* date, i32 day);
QZ_API i32 qz_time_get_hour(const u8* t);
QZ_API i32 qz_time_get_min(const u8* t);
QZ_API i32 qz_time_get_sec(const u8* t);
QZ_API i32 qz_time_get_msec_low(const u8* t, i32 nano);
QZ_API i32 qz_time_get_msec(const u8* t);
QZ_API void qz_time_set_hour(u8* t, i32 hour);
QZ_API void qz_time_set_min(u8* t, i32 minute);
QZ_API void qz_time_set_sec(u8* t, i32 second);
QZ_API void qz_time_set_msec_low(u8* t, i32 frac, i32 nano);
QZ_API void qz_time_set_msec(u8* t, i32 microsec);
/* The DATE part (the same address) and the TIME part (3 bytes on). */
QZ_API u8* qzdt_get_date_from_datetime(u8* dt);
QZ_API u8* qzdt_get_time_from_datetime(u8* dt);
QZ_API i16 qzdt_get_year(struct qzenv* session, const u8* dt);
QZ_API i32 qzdt_get_month(struct qzenv* session, const u8* dt);
QZ_API i32 qzdt_get_day(struct qzenv* session, const u8* dt);
QZ_API i32 qzdt_get_hour(struct qzenv* session, const u8* dt);
QZ_API i32 qzdt_get_min(struct qzenv* session, const u8* dt);
QZ_API i32 qzdt_get_sec(struct qzenv* session, const u8* dt);
QZ_API i32 qzdt_get_msec(struct qzenv* session, const u8* dt);
QZ_API i16 qzdt2_get_year(struct qzenv* session, const u8* dt);
QZ_API i32 qzdt2_get_month(struct qzenv* session, const u8* dt);
QZ_API i32 qzdt2_get_day(struct qzenv* session, const u8* dt);
QZ_API i32 qzdt2_get_hour(struct qzenv* session, const u8* dt);
QZ_API i32 qzdt2_get_min(struct qzenv* session, const u8* dt);
QZ_API i32 qzdt2_get_sec(struct qzenv* session, const u8* dt);
QZ_API i32 qzdt2_get_msec(struct qzenv* session, const u8* dt);
QZ_API i16 qzdt_get_year_low(const u8* dt);
QZ_API i32 qzdt_get_month_low(const u8* dt);
QZ_API i32 qzdt_get_day_low(const u8* dt);
QZ_API i32 qzdt_get_hour_low(const u8* dt);
QZ_API i32 qzdt_get_min_low(const u8* dt);
QZ_API i32 qzdt_get_sec_low(const u8* dt);
QZ_API i32 qzdt_get_msec_low(const u8* dt, i32 nano);
QZ_API void qzdt_set_year(u8* dt, i32 year);
QZ_API void qzdt_set_month(u8* dt, i32 month);
QZ_API void qzdt_set_day(u8* dt, i32 day);
QZ_API void qzdt_set_hour(u8* dt, i32 hour);
QZ_API void qzdt_set_min(u8* dt, i32 minute);
QZ_API void qzdt_set_sec(u8* dt, i32 second);
QZ_API void qzdt_set_msec(u8* dt, i32 microsec);
QZ_API void qzdt2_set_msec(u8* dt, i32 nanosec);
QZ_API void qzdt_set_msec_low(u8* dt, i32 frac, i32 nano);
/* 0 or -6123: a cleared DATE (all fields 0) is valid; otherwise year
 * -4712..9999, month 1..12 and the day within the month (February by the
 * session's leap rule).  Times: hour <= 23, minute and second <= 59,
 * fraction <= 999,999 (999,999,999 with nano).  Datetimes: date, then
 * time. */
QZ_API i32 qzdt_date_validate(struct qzenv* session, const u8* date);
QZ_API i32 qzdt_time_validate(const u8* t);
QZ_API i32 qzdt2_time_validate(const u8* t);
QZ_API i32 qzdt_time_validate_low(const u8* t, i32 nano);
QZ_API i32 qzdt_datetime_validate(struct qzenv* session, const u8* dt);
QZ_API i32 qzdt2_datetime_validate(struct qzenv* session, const u8* dt);
QZ_API i32 qzdt_datetime_validate_low(struct qzenv* session, const u8* dt, i32 nano);
/* Zero 3 bytes; 8 bytes (9 with nano). */
QZ_API void qzdt_clear_date_info(u8* date);
QZ_API void qzdt_clear_dt_info(u8* dt, i32 nano);
/* Clear and write every field, unchecked; return 0.  The fraction is in
 * microseconds (nanoseconds for qzdt2_ and nano 1). */
QZ_API i32 qzdt_date_encode(u8* date, i32 year, i32 month, i32 day);
QZ_API i32 qzdt_encode(struct qzenv* session, u8* dt, i32 year, i32 month, i32 day, i32 hour, i32 minute,
                       i32 second, i32 frac);
QZ_API i32 qzdt2_encode(struct qzenv* session, u8* dt, i32 year, i32 month, i32 day, i32 hour, i32 minute,
                        i32 second, i32 frac);
QZ_API i32 qzdt_encode_low(struct qzenv* session, u8* dt, i32 year, i32 month, i32 day, i32 hour, i32 minute,
                           i32 second, i32 frac, i32 nano);
/* Split into fields (every out pointer valid). */
QZ_API void qz_date_decode(struct qzenv* session, const u8* date, i32* year, i32* month, i32* day);
QZ_API void qz_time_decode(const u8* t, i32* hour, i32* minute, i32* second, i32* frac);
QZ_API void qz_time_decode_low(const u8* t, i32 nano, i32* hour, i32* minute, i32* second, i32* frac);
QZ_API void qzdt_decode(struct qzenv* session, const u8* dt, i32* year, i32* month, i32* day, i32* hour,
                        i32* minute, i32* second, i32* frac);
QZ_API void qzdt2_decode(struct qzenv* session, const u8* dt, i32* year, i32* month, i32* day, i32* hour,
                         i32* minute, i32* second, i32* frac);
/* The current local DATETIME: fraction 0; _ex with the microseconds. */
QZ_API qzdt_val qzdt_now(struct qzenv* session);
QZ_API qzdt_val qzdt_now_ex(struct qzenv* session);
/* Local time of t (fraction 0, or usec) written into dt; returns dt. */
QZ_API u8* qzdt_from_time(struct qzenv* session, time_t t, u8* dt);
QZ_API u8* qzdt_from_time_ex(struct qzenv* session, time_t t, i32 usec, u8* dt);
/* time_t of the local time in dt (mktime, summer time decided by the
 * system; the fraction dropped); -1 when the system cannot represent it. */
QZ_API time_t qzdt_to_time(struct qzenv* session, const u8* dt);
/* The current milliseconds (microseconds) within the second; the seconds
 * since 1970 go to *secs. */
QZ_API i32 qz_get_millisec(i64* secs);
QZ_API i32 qz_get_micro_sec(i64* secs);
/* The current time packed as seconds << 20 | microseconds, and its split. */
QZ_API u64 qz_get_time_with_micro(void);
QZ_API void qz_time_with_micro_split(u64 packed, i64* secs, i32* usec);
/* hour * 3600 + minute * 60 + second. */
QZ_API i32 qz_time_nsecs_from_midnight(const u8* t);
/* -1, 0, 1: dates by year (signed), month, day; times by hour, minute,
 * second, fraction; datetimes date first, then time. */
QZ_API i32 qzdt_date_cmp(struct qzenv* session, const u8* a, const u8* b);
QZ_API i32 qzdt_time_cmp(const u8* a, const u8* b);
QZ_API i32 qzdt2_time_cmp(const u8* a, const u8* b);
QZ_API i32 qzdt_time_cmp_low(const u8* a, const u8* b, i32 nano);
QZ_API i32 qzdt_cmp(struct qzenv* session, const u8* a, const u8* b);
/* Days from January 1 of base to the date (-1 before it), by the
 * session's leap rule. */
QZ_API i32 qz_date_n_days_from_year(struct qzenv* session, const u8* date, i32 base);
/* a - b in days (DATE or DATETIME bytes) and in seconds (TIME: fractions
 * ignored; DATETIME: saturated to the i32 range). */
QZ_API i32 qz_date_diff_day(struct qzenv* session, const u8* a, const u8* b);
QZ_API i32 qzdt_diff_day(struct qzenv* session, const u8* a, const u8* b);
QZ_API i32 qz_time_diff_sec(const u8* a, const u8* b);
QZ_API i32 qzdt_diff_sec(struct qzenv* session, const u8* a, const u8* b);
/* 0 Sunday .. 6 Saturday (Gregorian weekday sum, February by the mode;
 * years before 1 are not meaningful). */
QZ_API i32 qz_date_day_of_week(struct qzenv* session, const u8* date);
QZ_API i32 qzdt_day_of_week(struct qzenv* session, const u8* dt);
/* Reads NUL-terminated text without a format into an 8-byte DATETIME:
 * 0, 109 (empty text; 1900-01-01 written) or -6118 (dt untouched). */
QZ_API i32 qzdt_from_char(struct qzenv* session, const char* text, u8* dt);
/* "Y-MM-DD HH:MI:SS[.ffffff]" (trailing fraction zeros removed; nine
 * digits for qzdt2_) into out (at least 31 bytes; longer texts of
 * unchecked bytes are cut at 30 characters); return 1. */
QZ_API i32 qzdt_to_char(struct qzenv* session, const u8* dt, char* out);
QZ_API i32 qzdt2_to_char(struct qzenv* session, const u8* dt, char* out);
/* "Y-MM-DD" / "HH:MI:SS[.ffffff]" into out (at least 16 bytes): 1, or 0
 * with nothing written when the bytes fail validation. */
QZ_API i32 qz_date_to_char(struct qzenv* session, const u8* date, char* out);
QZ_API i32 qz_time_to_char(const u8* t, char* out);
/* Text to a packed local time (time_t << 20 | microseconds): the code of
 * qzdt_from_char, *out written when it is not negative. */
QZ_API i32 char_to_time(struct qzenv* session, const char* text, u64* out);
/* A packed local time as qzdt_to_char text; returns 1. */
QZ_API i32 time_to_char(struct qzenv* session, u64 packed, char* out);
/* Date-format model text of a numeric style (kind 3: the variant with
 * zone elements where there is one), or NULL for a style not in the
 * table. */
QZ_API const char* qzdt_fmt_str_by_style(u32 style, i32 kind);

/* ---- Unix time, change numbers, day counts and clock text ---------------------------------- */

/* The local current time "YYYY-MM-DD HH:MI:SS.mmm" (_sec: without the
 * milliseconds) into buf (at least 32 bytes); returns the length. */
QZ_API i32 time_now_to_str(char* buf);
QZ_API i32 time_now_to_str_sec(char* buf);
/* Local time of t as "Y-MM-DD HH:MI:SS" into buf (at least 32 bytes);
 * returns the length. */
QZ_API i32 qztime_ltime_to_char(time_t t, char* buf);
/* A file's time stamp as a local datetime into *out: which 0 the status
 * change time (an ASM file, path beginning with '+': its creation time),
 * 1 the modification time.  0; -2405 when the file cannot be examined;
 * -6803 for another selector (nothing written). */
QZ_API i32 qztime_get_file_create_time(struct qzenv* session, const char* path, qztime* out, i32 which);
/* Change numbers: seconds * 1024 + milliseconds.  qztime_get_orascn counts
 * the seconds from 1970; the other two from 2018-07-18 00:00:00 UTC (the
 * decoder gives seconds since 1970). */
QZ_API i64 qztime_get_orascn(void);
QZ_API void qztime_orascn_decode(i64 scn, i64* secs, i32* msec);
QZ_API i64 qztime_get_orascn_by_unix_msec(i64 msec);
/* Digit forms into v's fields: YYMMDD / YYYYMMDD (two-digit years below 70
 * are 20YY, below 100 19YY) and HHMMSS.  0 or the setter's code (-6132 ..
 * -6137). */
QZ_API i32 get_ymd_by_digit(struct qzenv* session, i32 digits, qztime* v);
QZ_API i32 get_hms_by_digit(i32 digits, qztime* v);
/* A digit form of up to 8 digits (a date) or 9..14 (a date and HHMMSS)
 * into *out, cleared first (zone 0).  0; -4702 beyond 14 digits; a
 * setter's code. */
QZ_API i32 qztime_unix_timestamp_low(struct qzenv* session, i64 digits, qztime* out);
/* 1970-01-01 00:00:00 with the zone; returns 0. */
QZ_API i32 qztime_unix_build_begin_dt(struct qzenv* session, qztime* out, i16 tz);
/* Seconds from 1970-01-01 to v's fields as they stand (zone not applied);
 * with round_frac a half second or more rounds up.  Returns 0. */
QZ_API i32 qztime_unix_timestamp(struct qzenv* session, qztime* v, i64* secs, i32 round_frac);
/* secs plus v's fraction fitted to six decimal places; 0 or a decimal
 * code. */
QZ_API i32 qztime_unix_timestamp_num_to_dec(struct qzenv* session, const qztime* v, i64 secs, struct xdec* out);
/* 1970-01-01 (zone 0) plus secs seconds and tz minutes into *out, zone 0;
 * 0 or the addition's code. */
QZ_API i32 qztime_from_unix_time(struct qzenv* session, i16 tz, i32 secs, qztime* out);
/* The same for decimal seconds: the fraction fitted to six places (one
 * that rounds to a whole second carries, a negative one borrows, so -1.5
 * is 23:59:58.5 of 1969-12-31).  0; -6149 when the seconds leave i32; a
 * decimal code. */
QZ_API i32 qztime_from_unix_time_dec_to_dt(struct qzenv* session, const struct xdec* secs, i16 tz, qztime* out);
/* TO_DAYS: v's zone and time are cleared in place (and a gap day moved to
 * the 15th); *days the day count with 0000-01-01 as day 1 (a date before
 * it counts from 0 down), *not_null 1.  Returns 0. */
QZ_API i32 qztime_to_days(i32 mode, qztime* v, i64* days, u8* not_null);
/* The 8-byte packed DATETIME of v (microseconds truncated). */
QZ_API qzdt_val qztime_to_qzdt(struct qzenv* session, const qztime* v);

/* ---- Time zones --------------------------------------------------------------------------- */

/* One named region: its name and its fixed offset text ("+08:00"). */
typedef struct qztime_zone_row {
  const char* name;
  const char* offset;
} qztime_zone_row;

#define QZ_TZ_REGION_COUNT 533

/* The region table: names unique regardless of case, offsets fixed (the
 * northern-hemisphere summer offset where a region keeps daylight saving
 * time).  Row order carries no meaning. */
QZ_API_DATA const qztime_zone_row global_time_zone[QZ_TZ_REGION_COUNT];

/* Node of the lookup set (40 bytes). */
typedef struct qztime_tz_node {
  const qztime_zone_row* row;
  u32 fold;                    /* utl_hash_get_bkdr_fold of the upper-cased name */
  struct qztime_tz_node* prev; /* insertion order */
  struct qztime_tz_node* next;
  struct qztime_tz_node* chain; /* next node of the same cell */
} qztime_tz_node;

struct hash_table; /* qz/container.h */

/* The hashed lookup set over global_time_zone (zero at load). */
typedef struct qztime_tz_set {
  i32 state; /* 0 not built, 1 built */
  i32 count;
  qztime_tz_node* first;
  qztime_tz_node* last;
  struct hash_table* table; /* made by the host's alloc hook */
} qztime_tz_set;

QZ_API_DATA qztime_tz_set global_time_zone_info;

/* Writes "+HH:MI" / "-HH:MI" into out (at least 7 bytes) and returns 0;
 * 1000 writes the empty text; another offset outside -779..840 gives
 * -6146 with nothing written. */
QZ_API i32 qztime_tz_to_str(i16 tz, char* out);
/* Reads NUL-terminated offset text (an HOUR TO MINUTE value: blanks,
 * signs, hours, then ':' or a blank and minutes 0..59) into minutes.  0
 * and *out written, or -6146 (unreadable, or outside -779..840) with *out
 * untouched. */
QZ_API i32 qztime_check_time_zone(const char* text, i16* out);
/* 1 and the row's offset text copied into offset_out (at least 7 bytes)
 * when the region name is known regardless of case, else 0 (also for
 * names longer than 128 bytes).  Uses the lookup set when it is built,
 * otherwise scans the table.  Thread-safe against other lookups. */
QZ_API i32 qztime_time_zone_is_valid(const char* name, char* offset_out);
/* Builds the lookup set: the table comes from global_calc_hook.alloc
 * (context session, 1000 entries) and must be a hash_table of at least
 * one cell; without it nothing is built.  An allocation failure releases
 * what was built and leaves the set unbuilt.  Not thread-safe: call before
 * lookups start. */
QZ_API void qztime_time_zone_init(struct qzenv* session);
/* Releases a built set (nodes freed, table handed to global_calc_hook.free)
 * and marks it unbuilt; _low does it whatever the state.  Not thread-safe:
 * call after lookups end. */
QZ_API void qztime_time_zone_deinit(struct qzenv* session);
QZ_API void qztime_time_zone_deinit_low(struct qzenv* session);

/* ---- Library start ---------------------------------------------------------------------- */

/* Builds the empty value into the process-wide cache; call once at
 * library start before other threads use this family. */
QZ_API void qztime_init_date_str(void);

QZ_END_DECLS

#endif /* QZ_TIME_H */
