// Packed datetime forms: field access, validation, encode and decode,
// comparison, day and second differences, weekdays and plain text directly
// on the stored bytes of DATE (3 bytes), TIME (5), DATETIME (8) and the
// nanosecond DATETIME (9), plus the current time, time_t conversions and
// the table of numeric date styles.
//
// Bits count from the least significant bit of the first byte.  DATE: year
// 0-14 (15-bit two's complement), month 15-18, day 19-23.  TIME: hour 0-4,
// minute 5-10, second 11-16, fraction from bit 17 (20 bits of microseconds,
// or 30 bits of nanoseconds in the 6-byte time part of the nanosecond
// form).  In a DATETIME the time part starts at byte 3.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "calc/calc_var.h"
#include "calc/qztime.h"
#include "qz/errcodes.h"

namespace {

// The widths are the smallest that hold the largest fractions: 2^20 is 1048576, above 999999, and
// 2^30 is 1073741824, above 999999999. The spare values at the top of each field are stored
// without complaint and are caught by qzdt_time_validate_low.
constexpr u32 FRAC_BITS_US = 20;
constexpr u32 FRAC_BITS_NS = 30;
// A nanosecond value with a four-digit year takes 29 characters, and a minus sign before the year
// makes 30. With the terminator, an output buffer needs 31 bytes.
constexpr i32 TEXT_MAX = 30;  // longest text of a valid value

inline u32 frac_bits(i32 nano) { return nano ? FRAC_BITS_NS : FRAC_BITS_US; }

inline i32 mode_of(qzenv* session) { return calc_var_get_compatible_mode(session); }

// Works byte by byte, so p needs no alignment and the host byte order does not matter. n must not
// exceed 8, or the shift would reach the width of the word.
u64 load_le(const u8* p, u32 n) {
  u64 v = 0;
  for (u32 i = 0; i < n; i++) v |= static_cast<u64>(p[i]) << (8 * i);
  return v;
}

void store_le(u8* p, u64 v, u32 n) {
  for (u32 i = 0; i < n; i++) p[i] = static_cast<u8>(v >> (8 * i));
}

// Eight bytes as one little-endian word (one load or store on the usual
// little-endian hosts).
u64 load_le64(const u8* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // memcpy rather than a pointer cast, because dt may sit at any address inside a row or buffer.
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
#else
  return load_le(p, 8);
#endif
}

void store_le64(u8* p, u64 v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(p, &v, 8);
#else
  store_le(p, v, 8);
#endif
}

// Stored patterns above 9999 are read as negative years. Year -4712 is stored as 28056, and 28056
// - 32768 gives -4712 again. The cut is at 9999, not at the sign bit, so patterns from 10000 to
// 16383 also come out negative.
inline i16 year_of_bits(u32 bits) {
  const u32 y = bits & 0x7FFF;
  return static_cast<i16>(y > 9999 ? static_cast<i32>(y) - 32768 : static_cast<i32>(y));
}

// Each field is masked to its width, so an oversized value loses its high bits but cannot spill
// into its neighbour. 2024-03-15 becomes 0x7E8 | 0x18000 | 0x780000 = 0x7987E8, stored as the
// bytes E8 87 79.
inline u64 date_word(i32 y, i32 m, i32 d) {
  return (static_cast<u64>(static_cast<u32>(y)) & 0x7FFF) | (static_cast<u64>(static_cast<u32>(m)) & 0xF) << 15 |
         (static_cast<u64>(static_cast<u32>(d)) & 0x1F) << 19;
}

// The result has 37 used bits for microseconds and 47 for nanoseconds, which is why the time part
// takes 5 or 6 bytes. As in date_word, values too large for their field are cut, not reported.
inline u64 time_word(i32 h, i32 mi, i32 s, i32 frac, i32 nano) {
  const u64 fmask = (1ull << frac_bits(nano)) - 1;
  return (static_cast<u64>(static_cast<u32>(h)) & 0x1F) | (static_cast<u64>(static_cast<u32>(mi)) & 0x3F) << 5 |
         (static_cast<u64>(static_cast<u32>(s)) & 0x3F) << 11 | (static_cast<u64>(static_cast<u32>(frac)) & fmask) << 17;
}

// Cuts a text to the promised length (a terminator at TEXT_MAX).
void put_text(char* out, const char* text) {
  size_t n = std::strlen(text);
  if (n > TEXT_MAX) n = TEXT_MAX;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Call this only on text that ends in a nonzero fraction. A nonzero digit then stops the loop
// before it reaches the point; on a plain "10:00:00" it would eat the seconds.
void strip_zeros(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == '0') text[--n] = '\0';
}

qzdt_val packed_of_tm(const struct tm& tm, i32 usec) {
  qzdt_val r;
  // struct tm counts years from 1900 and months from 0, while the packed form holds the real year
  // and months from 1.
  qzdt_encode(nullptr, r.bytes, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, usec);
  return r;
}

}  // namespace

// ---- Bit fields --------------------------------------------------------------------------------

u32 qzdt_getbit(const u8* bytes, u32 first, u32 count) {
  // Touches only the bytes that hold the field, so it can be used at the end of a 3-byte DATE. For
  // the month (first 15, count 4) it loads bytes 1 and 2 and shifts by 7: with 87 79 that is
  // 0x7987 >> 7 = 0xF3, and the low 4 bits give 3. count must be from 1 to 32.
  const u32 lo = first / 8, hi = (first + count - 1) / 8;
  const u64 w = load_le(bytes + lo, hi - lo + 1) >> (first % 8);
  return static_cast<u32>(w & ((1ull << count) - 1));
}

void qzdt_setbit(u8* bytes, u32 first, u32 count, u32 value) {
  const u32 lo = first / 8, hi = (first + count - 1) / 8, n = hi - lo + 1;
  // Read, change and write back: bits outside the mask return to the bytes as they were, so
  // neighbouring fields sharing a byte survive. Bits of value beyond count are dropped.
  const u64 mask = ((1ull << count) - 1) << (first % 8);
  const u64 w = load_le(bytes + lo, n);
  store_le(bytes + lo, (w & ~mask) | ((static_cast<u64>(value) << (first % 8)) & mask), n);
}

// ---- DATE and TIME fields ----------------------------------------------------------------------

i16 qzdt_getyear(const u8* date) { return year_of_bits(static_cast<u32>(load_le(date, 2))); }
i16 qz_date_get_year(const u8* date) { return qzdt_getyear(date); }
i32 qz_date_get_month(const u8* date) { return static_cast<i32>(qzdt_getbit(date, 15, 4)); }
i32 qz_date_get_day(const u8* date) { return static_cast<i32>(qzdt_getbit(date, 19, 5)); }
// The setters store the low bits and check nothing, and the date ones return 0 whatever they are
// given. Changing one field can leave an impossible date for a while, such as month 2 set on a
// 31st, so validate after the last field is set.
i32 qz_date_set_year(u8* date, i32 year) {
  qzdt_setbit(date, 0, 15, static_cast<u32>(year));
  return 0;
}
i32 qz_date_set_month(u8* date, i32 month) {
  qzdt_setbit(date, 15, 4, static_cast<u32>(month));
  return 0;
}
i32 qz_date_set_day(u8* date, i32 day) {
  qzdt_setbit(date, 19, 5, static_cast<u32>(day));
  return 0;
}

// The hour lies wholly in the low five bits of the first byte, so no multi-byte load is needed.
i32 qz_time_get_hour(const u8* t) { return static_cast<i32>(t[0] & 0x1F); }
i32 qz_time_get_min(const u8* t) { return static_cast<i32>(qzdt_getbit(t, 5, 6)); }
i32 qz_time_get_sec(const u8* t) { return static_cast<i32>(qzdt_getbit(t, 11, 6)); }
// nano must match the form that was stored. Reading a nanosecond value with nano = 0 returns just
// the low 20 of its 30 fraction bits.
i32 qz_time_get_msec_low(const u8* t, i32 nano) { return static_cast<i32>(qzdt_getbit(t, 17, frac_bits(nano))); }
i32 qz_time_get_msec(const u8* t) { return qz_time_get_msec_low(t, 0); }
void qz_time_set_hour(u8* t, i32 v) { qzdt_setbit(t, 0, 5, static_cast<u32>(v)); }
void qz_time_set_min(u8* t, i32 v) { qzdt_setbit(t, 5, 6, static_cast<u32>(v)); }
void qz_time_set_sec(u8* t, i32 v) { qzdt_setbit(t, 11, 6, static_cast<u32>(v)); }
void qz_time_set_msec_low(u8* t, i32 v, i32 nano) { qzdt_setbit(t, 17, frac_bits(nano), static_cast<u32>(v)); }
void qz_time_set_msec(u8* t, i32 v) { qz_time_set_msec_low(t, v, 0); }

// ---- DATETIME fields ---------------------------------------------------------------------------

u8* qzdt_get_date_from_datetime(u8* dt) { return dt; }
// Returns a pointer into dt, not a copy, so the qz_time_ setters used on it change the DATETIME
// itself. The date part needs no offset because it starts at byte 0.
u8* qzdt_get_time_from_datetime(u8* dt) { return dt + 3; }

i16 qzdt_get_year_low(const u8* dt) { return qzdt_getyear(dt); }
i32 qzdt_get_month_low(const u8* dt) { return qz_date_get_month(dt); }
i32 qzdt_get_day_low(const u8* dt) { return qz_date_get_day(dt); }
i32 qzdt_get_hour_low(const u8* dt) { return qz_time_get_hour(dt + 3); }
i32 qzdt_get_min_low(const u8* dt) { return qz_time_get_min(dt + 3); }
i32 qzdt_get_sec_low(const u8* dt) { return qz_time_get_sec(dt + 3); }
i32 qzdt_get_msec_low(const u8* dt, i32 nano) { return qz_time_get_msec_low(dt + 3, nano); }

// These wrappers ignore the session. The qzdt_ and qzdt2_ readers share the same field positions
// and differ only in the width of the fraction.
i16 qzdt_get_year(qzenv*, const u8* dt) { return qzdt_get_year_low(dt); }
i32 qzdt_get_month(qzenv*, const u8* dt) { return qzdt_get_month_low(dt); }
i32 qzdt_get_day(qzenv*, const u8* dt) { return qzdt_get_day_low(dt); }
i32 qzdt_get_hour(qzenv*, const u8* dt) { return qzdt_get_hour_low(dt); }
i32 qzdt_get_min(qzenv*, const u8* dt) { return qzdt_get_min_low(dt); }
i32 qzdt_get_sec(qzenv*, const u8* dt) { return qzdt_get_sec_low(dt); }
i32 qzdt_get_msec(qzenv*, const u8* dt) { return qzdt_get_msec_low(dt, 0); }
i16 qzdt2_get_year(qzenv*, const u8* dt) { return qzdt_get_year_low(dt); }
i32 qzdt2_get_month(qzenv*, const u8* dt) { return qzdt_get_month_low(dt); }
i32 qzdt2_get_day(qzenv*, const u8* dt) { return qzdt_get_day_low(dt); }
i32 qzdt2_get_hour(qzenv*, const u8* dt) { return qzdt_get_hour_low(dt); }
i32 qzdt2_get_min(qzenv*, const u8* dt) { return qzdt_get_min_low(dt); }
i32 qzdt2_get_sec(qzenv*, const u8* dt) { return qzdt_get_sec_low(dt); }
i32 qzdt2_get_msec(qzenv*, const u8* dt) { return qzdt_get_msec_low(dt, 1); }

void qzdt_set_year(u8* dt, i32 v) { qz_date_set_year(dt, v); }
void qzdt_set_month(u8* dt, i32 v) { qz_date_set_month(dt, v); }
void qzdt_set_day(u8* dt, i32 v) { qz_date_set_day(dt, v); }
void qzdt_set_hour(u8* dt, i32 v) { qz_time_set_hour(dt + 3, v); }
void qzdt_set_min(u8* dt, i32 v) { qz_time_set_min(dt + 3, v); }
void qzdt_set_sec(u8* dt, i32 v) { qz_time_set_sec(dt + 3, v); }
void qzdt_set_msec_low(u8* dt, i32 v, i32 nano) { qz_time_set_msec_low(dt + 3, v, nano); }
void qzdt_set_msec(u8* dt, i32 v) { qzdt_set_msec_low(dt, v, 0); }
void qzdt2_set_msec(u8* dt, i32 v) { qzdt_set_msec_low(dt, v, 1); }

// ---- Validation, clearing, encode and decode ----------------------------------------------------

i32 qzdt_date_validate(qzenv* session, const u8* date) {
  const i32 y = qzdt_getyear(date), m = qz_date_get_month(date), d = qz_date_get_day(date);
  // The all-zero date is accepted as a special value, before the range checks that would refuse
  // its month and day.
  if (y == 0 && m == 0 && d == 0) return 0;
  // The month field can hold 0 to 15, so this check must come before the table lookup below, which
  // uses it as an index.
  if (y < QZTIME_YEAR_MIN || y > QZTIME_YEAR_MAX || m < 1 || m > 12 || d < 1) return EC_INVALID_DATE;
  i32 end = global_day_by_month[m];
  // February does not come from the table: whether a year is a leap year is asked with the
  // session, so the same bytes may be valid in one session and not in another.
  if (m == 2) end = qztime_is_leap_year(session, y) ? 29 : 28;
  return d > end ? EC_INVALID_DATE : 0;
}

i32 qzdt_time_validate_low(const u8* t, i32 nano) {
  const u32 fmax = nano ? 999999999u : 999999u;
  // The bit fields are wider than the legal ranges: five bits reach hour 31, six bits reach 63 and
  // a 20-bit fraction reaches 1048575. Bytes from elsewhere can therefore hold a time that does
  // not exist.
  if (qz_time_get_hour(t) > 23 || qz_time_get_min(t) > 59 || qz_time_get_sec(t) > 59 ||
      static_cast<u32>(qz_time_get_msec_low(t, nano)) > fmax)
    return EC_INVALID_DATE;
  return 0;
}
i32 qzdt_time_validate(const u8* t) { return qzdt_time_validate_low(t, 0); }
i32 qzdt2_time_validate(const u8* t) { return qzdt_time_validate_low(t, 1); }

i32 qzdt_datetime_validate_low(qzenv* session, const u8* dt, i32 nano) {
  // The date is judged first, and its error is returned without looking at the time part.
  const i32 rc = qzdt_date_validate(session, dt);
  return rc != 0 ? rc : qzdt_time_validate_low(dt + 3, nano);
}
i32 qzdt_datetime_validate(qzenv* session, const u8* dt) { return qzdt_datetime_validate_low(session, dt, 0); }
i32 qzdt2_datetime_validate(qzenv* session, const u8* dt) { return qzdt_datetime_validate_low(session, dt, 1); }

void qzdt_clear_date_info(u8* date) { std::memset(date, 0, 3); }
// The nanosecond form has one byte more, so nano decides how far the clearing goes; the wrong flag
// would miss byte 8 or write past an 8-byte value.
void qzdt_clear_dt_info(u8* dt, i32 nano) { std::memset(dt, 0, nano ? 9 : 8); }

i32 qzdt_date_encode(u8* date, i32 y, i32 m, i32 d) {
  // Writes exactly three bytes, so the date of a DATETIME can be replaced without touching its
  // time part. The fields are not validated.
  store_le(date, date_word(y, m, d), 3);
  return 0;
}

namespace {

// The encoders share this body; exported functions are not inlined into
// each other, so each entry calls it directly.
inline void encode_fields(u8* dt, i32 y, i32 m, i32 d, i32 h, i32 mi, i32 s, i32 frac, i32 nano) {
  const u64 t = time_word(h, mi, s, frac, nano);
  // The time word moves up by the 24 bits of the date. A microsecond time then ends at bit 60 and
  // fits. A nanosecond time has 47 bits, so its top 7 are shifted out of the word here and are
  // written to byte 8 below.
  store_le64(dt, date_word(y, m, d) | t << 24);
  if (nano) dt[8] = static_cast<u8>(t >> 40);
}

}  // namespace

i32 qzdt_encode_low(qzenv*, u8* dt, i32 y, i32 m, i32 d, i32 h, i32 mi, i32 s, i32 frac, i32 nano) {
  encode_fields(dt, y, m, d, h, mi, s, frac, nano);
  return 0;
}
i32 qzdt_encode(qzenv*, u8* dt, i32 y, i32 m, i32 d, i32 h, i32 mi, i32 s, i32 frac) {
  encode_fields(dt, y, m, d, h, mi, s, frac, 0);
  return 0;
}
i32 qzdt2_encode(qzenv*, u8* dt, i32 y, i32 m, i32 d, i32 h, i32 mi, i32 s, i32 frac) {
  encode_fields(dt, y, m, d, h, mi, s, frac, 1);
  return 0;
}

void qz_date_decode(qzenv*, const u8* date, i32* y, i32* m, i32* d) {
  // Loads three bytes, not four, because a plain DATE has nothing after them. The parts are
  // returned unchecked: month may be 0 or 13 to 15, and callers that index tables with it must
  // guard for that.
  const u32 w = static_cast<u32>(load_le(date, 3));
  *y = year_of_bits(w);
  *m = static_cast<i32>((w >> 15) & 0xF);
  *d = static_cast<i32>((w >> 19) & 0x1F);
}

void qz_time_decode_low(const u8* t, i32 nano, i32* h, i32* mi, i32* s, i32* frac) {
  // The length follows the form, so a 5-byte TIME is not read past its end.
  const u64 w = load_le(t, nano ? 6 : 5);
  *h = static_cast<i32>(w & 0x1F);
  *mi = static_cast<i32>((w >> 5) & 0x3F);
  *s = static_cast<i32>((w >> 11) & 0x3F);
  *frac = static_cast<i32>((w >> 17) & ((1ull << frac_bits(nano)) - 1));
}
void qz_time_decode(const u8* t, i32* h, i32* mi, i32* s, i32* frac) { qz_time_decode_low(t, 0, h, mi, s, frac); }

void qzdt_decode(qzenv*, const u8* dt, i32* y, i32* m, i32* d, i32* h, i32* mi, i32* s, i32* frac) {
  // One load covers the whole microsecond form. The time shifts are those of the 5-byte TIME plus
  // 24: 5 becomes 29, 11 becomes 35 and 17 becomes 41.
  const u64 w = load_le64(dt);
  *y = year_of_bits(static_cast<u32>(w));
  *m = static_cast<i32>((w >> 15) & 0xF);
  *d = static_cast<i32>((w >> 19) & 0x1F);
  *h = static_cast<i32>((w >> 24) & 0x1F);
  *mi = static_cast<i32>((w >> 29) & 0x3F);
  *s = static_cast<i32>((w >> 35) & 0x3F);
  *frac = static_cast<i32>((w >> 41) & 0xFFFFF);
}
void qzdt2_decode(qzenv* session, const u8* dt, i32* y, i32* m, i32* d, i32* h, i32* mi, i32* s, i32* frac) {
  // Nine bytes do not fit one 64-bit word, so the date and the time part are decoded separately.
  qz_date_decode(session, dt, y, m, d);
  qz_time_decode_low(dt + 3, 1, h, mi, s, frac);
}

// ---- Clock and time_t ---------------------------------------------------------------------------

i32 qz_get_micro_sec(i64* secs) {
  struct timeval tv {};
  qztime_clock.timeofday(&tv, nullptr);
  *secs = tv.tv_sec;
  // The microseconds are the return value and the whole seconds go out through secs; both come
  // from the same clock reading.
  return static_cast<i32>(tv.tv_usec);
}

i32 qz_get_millisec(i64* secs) { return qz_get_micro_sec(secs) / 1000; }

u64 qz_get_time_with_micro(void) {
  i64 secs = 0;
  const i32 us = qz_get_micro_sec(&secs);
  // Microseconds stay below 2^20, so they never overlap the seconds, and for times since 1970
  // comparing two packed values as numbers compares the times. 1 second and 500000 microseconds
  // give 1048576 + 500000 = 1548576, which qz_time_with_micro_split takes apart again. The low
  // part is a count of microseconds, not a binary fraction of a second.
  return static_cast<u64>(secs) << 20 | static_cast<u64>(us);
}

void qz_time_with_micro_split(u64 packed, i64* secs, i32* usec) {
  *secs = static_cast<i64>(packed >> 20);
  *usec = static_cast<i32>(packed & 0xFFFFF);
}

namespace {

// The common end of qzdt_now and qzdt_now_ex: turns seconds since 1970 into local calendar fields
// through qztime_clock and packs them in the 8-byte form.
qzdt_val local_packed(time_t t, i32 usec) {
  struct tm tm {};
  qztime_clock.localtime(&t, &tm);
  return packed_of_tm(tm, usec);
}

}  // namespace

// Whole seconds: the fraction is stored as zero. qzdt_now_ex keeps the microseconds.
qzdt_val qzdt_now(qzenv*) { return local_packed(qztime_clock.time_now(nullptr), 0); }

qzdt_val qzdt_now_ex(qzenv*) {
  i64 secs = 0;
  // Seconds and microseconds must come from a single reading. Two readings could fall on either
  // side of a second boundary and give a time almost a second off.
  const i32 us = qz_get_micro_sec(&secs);
  return local_packed(static_cast<time_t>(secs), us);
}

// Converts to local time and writes 8 bytes into the caller's buffer. The return value is that
// same dt, for use inside an expression. usec is stored as given, cut to 20 bits.
u8* qzdt_from_time_ex(qzenv*, time_t t, i32 usec, u8* dt) {
  struct tm tm {};
  localtime_r(&t, &tm);
  qzdt_encode(nullptr, dt, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, usec);
  return dt;
}

u8* qzdt_from_time(qzenv* session, time_t t, u8* dt) { return qzdt_from_time_ex(session, t, 0, dt); }

// Reads the fields as local time, the reverse of qzdt_from_time_ex. The fraction is not part of
// the result; char_to_time fetches it separately. mktime brings out-of-range fields into range
// instead of refusing them, so validate first if that matters.
time_t qzdt_to_time(qzenv*, const u8* dt) {
  struct tm tm {};
  tm.tm_year = qzdt_get_year_low(dt) - 1900;
  tm.tm_mon = qzdt_get_month_low(dt) - 1;
  tm.tm_mday = qzdt_get_day_low(dt);
  tm.tm_hour = qzdt_get_hour_low(dt);
  tm.tm_min = qzdt_get_min_low(dt);
  tm.tm_sec = qzdt_get_sec_low(dt);
  tm.tm_isdst = -1;  // let the system decide whether summer time is in force
  return mktime(&tm);
}

// Counts whole seconds since midnight and ignores the fraction: 01:02:03 gives 3600 + 120 + 3 =
// 3723. A valid time gives 0 to 86399.
i32 qz_time_nsecs_from_midnight(const u8* t) {
  return qz_time_get_hour(t) * 3600 + qz_time_get_min(t) * 60 + qz_time_get_sec(t);
}

// ---- Comparison and differences ---------------------------------------------------------------

namespace {

inline i32 sgn(i64 v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The stored word cannot be compared as one number, since the year is in the lowest bits and the
// day in the highest. The year is compared first and signed, because a negative year has a large
// bit pattern. After the shift by 15, the month is in bits 0-3 and the day in bits 4-8.
i32 date_key_cmp(const u8* a, const u8* b) {
  const i32 ya = qzdt_getyear(a), yb = qzdt_getyear(b);
  if (ya != yb) return sgn(ya - yb);
  const u32 wa = static_cast<u32>(load_le(a, 3)) >> 15, wb = static_cast<u32>(load_le(b, 3)) >> 15;
  const u32 ma = wa & 0xF, mb = wb & 0xF;
  if (ma != mb) return ma > mb ? 1 : -1;
  const u32 da = (wa >> 4) & 0x1F, db = (wb >> 4) & 0x1F;
  return da == db ? 0 : da > db ? 1 : -1;
}

// Days before the month (Gregorian weekday sum with the mode's February).
i32 days_before_month(i32 feb, i32 m) {
  // Entry m - 3 holds the days before month m without February. April has 62 (January and March),
  // so in a leap year 29 + 62 = 91 days come before it.
  static const i32 after_feb[10] = {31, 62, 92, 123, 153, 184, 215, 245, 276, 306};
  if (m <= 1) return 0;
  if (m == 2) return 31;
  // The month field can hold 13 to 15. Those count as a full year, 337 days plus February, which
  // also keeps the index below inside the table.
  if (m > 12) return feb + 337;
  return feb + after_feb[m - 3];
}

i32 leap_count(i32 mode, i32 from, i32 to) {  // leap years in from..to
  // An empty range is a normal case: qz_date_n_days_from_year asks for base..y - 1, which is empty
  // when the date lies in the base year.
  if (from > to) return 0;
  // From year 1 on, the count is the difference of two running totals. Ranges that start at year 0
  // or earlier are counted year by year below. Both ways use the leap rule of the mode.
  if (from >= 1) return qztime_calc_leap_days(mode, to) - qztime_calc_leap_days(mode, from - 1);
  i32 n = 0;
  for (i32 y = from; y <= to; y++) n += qztime_leap(mode, y) ? 1 : 0;
  return n;
}

}  // namespace

i32 qzdt_date_cmp(qzenv*, const u8* a, const u8* b) { return date_key_cmp(a, b); }

i32 qzdt_time_cmp_low(const u8* a, const u8* b, i32 nano) {
  i32 ha, ma, sa, fa, hb, mb, sb, fb;
  // The hour is in the lowest bits, so the raw words do not sort by time; the fields are compared
  // from hour to fraction instead. Both operands must be in the form that nano names.
  qz_time_decode_low(a, nano, &ha, &ma, &sa, &fa);
  qz_time_decode_low(b, nano, &hb, &mb, &sb, &fb);
  if (ha != hb) return sgn(ha - hb);
  if (ma != mb) return sgn(ma - mb);
  if (sa != sb) return sgn(sa - sb);
  return sgn(static_cast<i64>(fa) - fb);
}
i32 qzdt_time_cmp(const u8* a, const u8* b) { return qzdt_time_cmp_low(a, b, 0); }
i32 qzdt2_time_cmp(const u8* a, const u8* b) { return qzdt_time_cmp_low(a, b, 1); }

i32 qzdt_cmp(qzenv*, const u8* a, const u8* b) {
  const i32 c = date_key_cmp(a, b);
  // The time decides only between equal dates. Both values must be in the 8-byte microsecond form.
  return c != 0 ? c : qzdt_time_cmp_low(a + 3, b + 3, 0);
}

// Counts days from 1 January of the base year, which is day 0. With base 2023, 2024-01-01 gives 1
// * 365 + 0 leap days + 0 = 365.
i32 qz_date_n_days_from_year(qzenv* session, const u8* date, i32 base) {
  i32 y, m, d;
  qz_date_decode(session, date, &y, &m, &d);
  // -1 marks a date before the base year. qz_date_diff_day takes the smaller of its two years as
  // base, so it does not meet this case.
  if (y < base) return -1;
  const i32 mode = mode_of(session);
  // Keeps the month loop inside its table for field values 13 to 15.
  const i32 mi = m >= 0 && m <= 12 ? m : 0;
  i32 n = (y - base) * 365 + leap_count(mode, base, y - 1);
  for (i32 k = 1; k < mi; k++) n += day_of_manth_array[k];
  n += d - 1;
  // The leap day of the date's own year counts only once February is over; earlier years were
  // covered by leap_count.
  if (m > 2 && qztime_leap(mode, y)) n++;
  return n;
}

// Positive when a is the later date. Both dates are measured from the same base year, so the base
// cancels out: 2024-01-01 less 2023-01-01 is 365 - 0.
i32 qz_date_diff_day(qzenv* session, const u8* a, const u8* b) {
  const i32 ya = qzdt_getyear(a), yb = qzdt_getyear(b);
  const i32 base = ya < yb ? ya : yb;
  return qz_date_n_days_from_year(session, a, base) - qz_date_n_days_from_year(session, b, base);
}

i32 qzdt_diff_day(qzenv* session, const u8* a, const u8* b) { return qz_date_diff_day(session, a, b); }

i32 qz_time_diff_sec(const u8* a, const u8* b) { return qz_time_nsecs_from_midnight(a) - qz_time_nsecs_from_midnight(b); }

i32 qzdt_diff_sec(qzenv* session, const u8* a, const u8* b) {
  const i32 d = qzdt_diff_day(session, a, b);
  // The result saturates at the ends of the 32-bit range instead of wrapping. 24855 days are
  // 2147472000 seconds, 11647 short of INT32_MAX, so at that count the time of day decides and the
  // sum is made in 64 bits.
  if (d > 24855) return INT32_MAX;
  if (d < -24855) return INT32_MIN;
  const i64 sum = static_cast<i64>(d) * 86400 + qz_time_diff_sec(a + 3, b + 3);
  if (sum > INT32_MAX) return INT32_MAX;
  if (sum < INT32_MIN) return INT32_MIN;
  return static_cast<i32>(sum);
}

i32 qz_date_day_of_week(qzenv* session, const u8* date) {
  i32 y, m, d;
  qz_date_decode(session, date, &y, &m, &d);
  const i32 feb = qztime_is_leap_year(session, y) ? 29 : 28;
  const i32 f = y - 1;
  // The days of all earlier years, modulo 7, plus the day of the year. The result is 0 for Sunday
  // to 6 for Saturday: 2024-01-01 gives 2023 + 505 - 20 + 5 + 1 + 0 = 2514, and 2514 % 7 = 1, a
  // Monday.
  const i32 sum = f + f / 4 - f / 100 + f / 400 + d + days_before_month(feb, m);
  return static_cast<i32>(static_cast<u32>(sum) % 7);
}

i32 qzdt_day_of_week(qzenv* session, const u8* dt) { return qz_date_day_of_week(session, dt); }

// ---- Text -----------------------------------------------------------------------------------------

i32 qzdt_from_char(qzenv* session, const char* text, u8* dt) {
  qztime v;
  // A null text is passed on with length 0, so strlen is not called on it.
  const i32 rc = qztime_from_char_ex(session, text, text ? static_cast<u32>(std::strlen(text)) : 0, &v);
  // Any non-negative code counts as success. On a negative one dt is left as it was, so callers
  // must check the result before they read it.
  if (rc >= 0) qzdt_encode_fast(&v, dt);
  return rc;
}

namespace {

void datetime_text(const u8* dt, i32 nano, char* out) {
  i32 y, m, d, h, mi, s, f;
  qz_date_decode(nullptr, dt, &y, &m, &d);
  qz_time_decode_low(dt + 3, nano, &h, &mi, &s, &f);
  // The fields are printed unchecked, and a bad one can be wider than in a valid value, such as
  // the ten-digit fraction 1073741823. The text is built with room to spare and put_text cuts it
  // to the promised length.
  char buf[64];
  // The fraction is printed at full width with leading zeros and then loses its trailing ones:
  // 500000 microseconds become ".5", 50 become ".00005". A zero fraction leaves out the point as
  // well.
  if (f != 0) {
    std::snprintf(buf, sizeof buf, nano ? "%d-%02d-%02d %02d:%02d:%02d.%09d" : "%d-%02d-%02d %02d:%02d:%02d.%06d", y,
                  m, d, h, mi, s, f);
    strip_zeros(buf);
  } else {
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d", y, m, d, h, mi, s);
  }
  put_text(out, buf);
}

}  // namespace

// out needs 31 bytes. Unlike qz_date_to_char and qz_time_to_char, this does not validate and
// returns 1 for whatever bytes it gets.
i32 qzdt_to_char(qzenv*, const u8* dt, char* out) {
  datetime_text(dt, 0, out);
  return 1;
}

i32 qzdt2_to_char(qzenv*, const u8* dt, char* out) {
  datetime_text(dt, 1, out);
  return 1;
}

i32 qz_date_to_char(qzenv* session, const u8* date, char* out) {
  // Returns 0 and leaves out untouched for an invalid date. The all-zero date passes validation
  // and prints as "0-00-00", since the year is not padded.
  if (qzdt_date_validate(session, date) != 0) return 0;
  i32 y, m, d;
  qz_date_decode(session, date, &y, &m, &d);
  std::snprintf(out, 16, "%d-%02d-%02d", y, m, d);
  return 1;
}

i32 qz_time_to_char(const u8* t, char* out) {
  if (qzdt_time_validate(t) != 0) return 0;
  i32 h, mi, s, f;
  qz_time_decode(t, &h, &mi, &s, &f);
  if (f != 0) {
    // The 16 bytes are used in full here: "hh:mm:ss.ffffff" is 15 characters plus the terminator.
    // The validation above keeps each field within its width.
    std::snprintf(out, 16, "%02d:%02d:%02d.%06d", h, mi, s, f);
    strip_zeros(out);
  } else {
    std::snprintf(out, 16, "%02d:%02d:%02d", h, mi, s);
  }
  return 1;
}

i32 char_to_time(qzenv* session, const char* text, u64* out) {
  u8 dt[8];
  // The text is read as local time and goes through the packed form. out receives the layout of
  // qz_get_time_with_micro, and is not written when parsing fails.
  const i32 rc = qzdt_from_char(session, text, dt);
  if (rc >= 0)
    *out = static_cast<u64>(qzdt_to_time(session, dt)) << 20 | static_cast<u64>(qzdt_get_msec_low(dt, 0));
  return rc;
}

i32 time_to_char(qzenv* session, u64 packed, char* out) {
  u8 dt[8];
  // Undoes the packing of char_to_time, seconds above bit 20 and microseconds below, and converts
  // back to local time.
  qzdt_from_time_ex(session, static_cast<time_t>(packed >> 20), static_cast<i32>(packed & 0xFFFFF), dt);
  return qzdt_to_char(session, dt, out);
}

// ---- Date styles ------------------------------------------------------------------------------------

const char* qzdt_fmt_str_by_style(u32 style, i32 kind) {
  // zoned is null for the styles that show a date without a time. Several numbers share one
  // format, for example 8, 24 and 108.
  struct row {
    u32 style;
    const char* plain;
    const char* zoned;
  };
  static const row rows[] = {
      {0, "mon dd yyyy hh:mi AM", "mon dd yyyy hh:mi AM TZH:TZM"},
      {100, "mon dd yyyy hh:mi AM", "mon dd yyyy hh:mi AM TZH:TZM"},
      {1, "mm/dd/yy", nullptr},
      {2, "yy.mm.dd", nullptr},
      {3, "dd/mm/yy", nullptr},
      {4, "dd.mm.yy", nullptr},
      {5, "dd-mm-yy", nullptr},
      {6, "dd mon yy", nullptr},
      {7, "Mon dd, yy", nullptr},
      {8, "hh24:mi:ss", "hh24:mi:ss TZH:TZM"},
      {24, "hh24:mi:ss", "hh24:mi:ss TZH:TZM"},
      {108, "hh24:mi:ss", "hh24:mi:ss TZH:TZM"},
      {9, "mon dd yyyy hh:mi:ss.ms AM", "mon dd yyyy hh:mi:ss.ms AM TZH:TZM"},
      {109, "mon dd yyyy hh:mi:ss.ms AM", "mon dd yyyy hh:mi:ss.ms AM TZH:TZM"},
      {10, "mm-dd-yy", nullptr},
      {11, "yy/mm/dd", nullptr},
      {12, "yymmdd", nullptr},
      {13, "dd mon yyyy hh24:mi:ss.ms", "dd mon yyyy hh24:mi:ss.ms TZH:TZM"},
      {113, "dd mon yyyy hh24:mi:ss.ms", "dd mon yyyy hh24:mi:ss.ms TZH:TZM"},
      {14, "hh24:mi:ss.ms", "hh24:mi:ss.ms TZH:TZM"},
      {114, "hh24:mi:ss.ms", "hh24:mi:ss.ms TZH:TZM"},
      {20, "yyyy-mm-dd hh24:mi:ss", "yyyy-mm-dd hh24:mi:ss TZH:TZM"},
      {120, "yyyy-mm-dd hh24:mi:ss", "yyyy-mm-dd hh24:mi:ss TZH:TZM"},
      {21, "yyyy-mm-dd hh24:mi:ss.ms", "yyyy-mm-dd hh24:mi:ss.ms TZH:TZM"},
      {25, "yyyy-mm-dd hh24:mi:ss.ms", "yyyy-mm-dd hh24:mi:ss.ms TZH:TZM"},
      {121, "yyyy-mm-dd hh24:mi:ss.ms", "yyyy-mm-dd hh24:mi:ss.ms TZH:TZM"},
      {22, "mm/dd/yy hh:mi:ss AM", "mm/dd/yy hh:mi:ss AM TZH:TZM"},
      {23, "yyyy-mm-dd", nullptr},
      {101, "mm/dd/yyyy", nullptr},
      {102, "yyyy.mm.dd", nullptr},
      {103, "dd/mm/yyyy", nullptr},
      {104, "dd.mm.yyyy", nullptr},
      {105, "dd-mm-yyyy", nullptr},
      {106, "dd mon yyyy", nullptr},
      {107, "Mon dd, yyyy", nullptr},
      {110, "mm-dd-yyyy", nullptr},
      {111, "yyyy/mm/dd", nullptr},
      {112, "yyyymmdd", nullptr},
      {126, "yyyy-mm-dd\"T\"hh24:mi:ss.fftzh:tzm", "yyyy-mm-dd\"T\"hh24:mi:ss.ff\"tzh:tzm\""},
      {127, "yyyy-mm-dd\"T\"hh24:mi:ss.ff", "yyyy-mm-dd\"T\"hh24:mi:ss.ff\"Z\""},
      {130, "dd mon yyyy hh:mi:ss.ms AM", "dd mon yyyy hh:mi:ss.ms AM TZH:TZM"},
      {131, "dd/mm/yyyy hh:mi:ss.ms AM", "dd/mm/yyyy hh:mi:ss.ms AM TZH:TZM"},
  };
  // The rows are not sorted by number, so the search is linear. Kind 3 asks for the format with a
  // zone and falls back to the plain one where the row has none.
  for (const row& r : rows)
    if (r.style == style) return kind == 3 && r.zoned != nullptr ? r.zoned : r.plain;
  // An unknown style gives null, which the caller must test. Other results point to constant text
  // that must not be freed.
  return nullptr;
}
