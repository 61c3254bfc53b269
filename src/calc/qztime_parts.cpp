// SQL date functions over evaluated values: EXTRACT by field code (from
// values, intervals and text), the PG field names, English day and month
// names, the ISO date text, month ends, MONTHS_BETWEEN and the PG AGE text
// with its reader.
#include <cstdio>
#include <cstring>

#include "calc/calc_var.h"
#include "calc/qztime.h"
#include "qz/datefmt.h"
#include "qz/errcodes.h"
#include "qz/types.h"
#include "qz/xdec.h"

namespace {

// Reads single fields out of decoded date values, intervals and text, and formats names, dates and
// ages as text. A field name is first turned into a small numeric code, and the extract functions
// switch on that code, refusing the ones their value type lacks. The compatibility mode of the
// session decides whether week and microsecond fields are available. Text is tried as a datetime
// first and then as age text, in the same layout that the age writer at the end produces. Results
// go out through pointers, and the return value is mostly a status, with 0 for success.
inline i32 mode_of(qzenv* session) { return calc_var_get_compatible_mode(session); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* const DAY_NAMES[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const MONTH_NAMES[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

// Copies the terminator too, so buf needs one byte more than the reported length: "Wednesday"
// takes 10 bytes and sets len to 9.
i32 put_name(const char* name, char* buf, i32* len) {
  const size_t n = std::strlen(name);
  std::memcpy(buf, name, n + 1);
  *len = static_cast<i32>(n);
  return 0;
}

i32 week_of(qzenv* session, qztime* v, i32 week_mode) {
  return static_cast<i16>(qztime_get_week_mysql(session, v, week_mode));
}

}  // namespace

// Matches without regard to case and returns 0 for a null, empty or unknown name. A lone M means
// minute (5), not month; the month has to be spelled out.
i32 qztime_parse_date_part_field_for_pg(const nstr* name) {
  static const struct {
    const char* text;
    i32 code;
  } names[] = {{"Y", 1},      {"YEAR", 1},        {"MONTH", 2},   {"D", 3},   {"DAY", 3},
               {"HOUR", 4},   {"M", 5},           {"MM", 5},      {"MINUTE", 5}, {"S", 6},
               {"SECOND", 6}, {"MS", 7},          {"MILLISECOND", 7}, {"QUARTER", 8}, {"DOY", 9},
               {"W", 10},     {"WEEK", 10},       {"DOW", 11},    {"US", 14}, {"MICROSECOND", 14}};
  if (name == nullptr) return 0;
  const u32 len = name->len;
  // Must run before the copy: the longest names in the table have 11 characters, which with the
  // terminator fill buf exactly. Lengths 8 to 10 match no entry and are dropped early.
  if (len > NSTR_INLINE_MAX || len == 0 || (len > 7 && len != 11)) return 0;
  char buf[12];
  for (u32 i = 0; i < len; i++) buf[i] = upper(static_cast<char>(name->buf[i]));
  buf[len] = '\0';
  for (const auto& n : names)
    if (std::strcmp(n.text, buf) == 0) return n.code;
  return 0;
}

// Serves the date fields only, with the week (10) limited to mode 4. On a refused code, out is
// left untouched.
i32 qztime_parse_extract_date(qzenv* session, i32 part, qztime* v, i32 week_mode, i32* out) {
  switch (part) {
    case 1: *out = v->year; return 0;
    case 2: *out = v->month; return 0;
    case 3: *out = v->day; return 0;
    case 10:
      if (mode_of(session) != 4) return EC_INVALID_PARAMETER_VALUE;
      *out = week_of(session, v, week_mode);
      return 0;
    default: return EC_INVALID_PARAMETER_VALUE;
  }
}

i32 qztime_parse_extract_time(qzenv* session, i32 part, qztime* v, i32 week_mode, i32* out) {
  switch (part) {
    case 4: *out = v->hour; return 0;
    case 5: *out = v->minute; return 0;
    case 10: {
      if (mode_of(session) != 4) return EC_INVALID_PARAMETER_VALUE;
      // A time value has no date of its own, so the week is taken from a copy that the reset gives
      // today's local date, or the empty date if the clock can't be read. The caller's value keeps
      // its date and zone.
      qztime t = *v;
      qztime_reset_ex(session, &t, QZ_DT_TIME);
      *out = week_of(session, &t, week_mode);
      return 0;
    }
    default: return EC_INVALID_PARAMETER_VALUE;
  }
}

// Seconds (6) are refused here because they may carry a fraction; qztime_parse_extract_msec
// returns them as a double.
i32 qztime_parse_extract_datetime(qzenv* session, i32 part, qztime* v, i32 week_mode, i32* out) {
  switch (part) {
    case 1:
    case 2:
    case 3:
    case 10: return qztime_parse_extract_date(session, part, v, week_mode, out);
    case 4: *out = v->hour; return 0;
    case 5: *out = v->minute; return 0;
    // Gives the fraction alone in microseconds, without the whole seconds: 250,000,000 ns yields
    // 250000.
    case 14:
      if (mode_of(session) != 4) return EC_INVALID_PARAMETER_VALUE;
      *out = static_cast<i32>(qztime_frac_get(v) / 1000);
      return 0;
    default: return EC_INVALID_PARAMETER_VALUE;
  }
}

// Joins seconds and nanoseconds into one number: 5 s and 250,000,000 ns give 5.25.
i32 qztime_parse_extract_msec(i32 part, const qztime* v, double* out) {
  if (part != 6) return EC_INVALID_PARAMETER_VALUE;
  *out = v->second + qztime_frac_get(v) / 1e9;
  return 0;
}

i32 qztime_parse_extract_iv_ym(i32 part, const interval_ym* iv, i32* out) {
  if (part == 1) *out = iv->year;
  else if (part == 2) *out = iv->month;
  else return EC_INVALID_PARAMETER_VALUE;
  return 0;
}

i32 qztime_parse_extract_iv_dt(i32 part, const interval_dt* iv, i32* out) {
  switch (part) {
    case 3: *out = iv->day; return 0;
    case 4: *out = iv->hour; return 0;
    case 5: *out = iv->minute; return 0;
    case 6: *out = iv->second; return 0;
    case 7: *out = iv->fraction; return 0;
    default: return EC_INVALID_PARAMETER_VALUE;
  }
}

// The interval fraction is scaled as millionths of a second, unlike the billionths of a qztime,
// hence the different divisor.
i32 qztime_parse_extract_ivdt_msec(i32 part, const interval_dt* iv, double* out) {
  if (part != 6) return EC_INVALID_PARAMETER_VALUE;
  *out = iv->second + iv->fraction / 1e6;
  return 0;
}

i32 qztime_parse_extract_str(qzenv* session, i32 part, const char* text, u32 len, i32 week_mode, i32* out) {
  qztime v;
  i32 rc = qztime_from_char_ex(session, text, len, &v);
  // A negative result means the text is no datetime, so it is read as age text instead. No double
  // pointer is passed, which makes part 6 come back as an invalid parameter on this path.
  if (rc < 0) return qztime_parse_extract_age_str(part, text, len, 0, out, nullptr);
  if (rc == EC_TRY_CONVERT_EMPTY_STRING) return rc;
  // In mode 2 a value with a zone is moved to UTC before year to minute are read, so a shift
  // across midnight can change the day as well as the hour.
  if (v.tz != QZ_TZ_NONE && mode_of(session) == 2 && part >= 1 && part <= 5) {
    if ((rc = qztime_to_utc(session, &v)) != 0) return rc;
  }
  return qztime_parse_extract_datetime(session, part, &v, week_mode, out);
}

namespace {

// Checked after every digit, so the running number stays below 200,000 and can't overflow i32.
constexpr i32 AGE_NUMBER_MAX = 19999;

struct age_fields {
  // Each group carries its own sign, while the four time fields below share one.
  i32 group[3];  // years, months, days
  bool seen[3];
  i32 h, mi, s, us;
  bool time;
};

// Case-insensitive match of word at text[pos..len).
bool word_at(const char* text, u32 len, u32 pos, const char* word) {
  const size_t n = std::strlen(word);
  // Callers pass a pos no greater than len, so the unsigned subtraction can't wrap.
  if (len - pos < n) return false;
  for (size_t i = 0; i < n; i++)
    if (upper(text[pos + i]) != upper(word[i])) return false;
  return true;
}

// Needs two digits inside the text and leaves v unwritten otherwise, so "4:5:06" is refused at its
// minutes.
bool two_digits(const char* text, u32 len, u32 pos, i32* v) {
  if (pos + 2 > len || !is_digit(text[pos]) || !is_digit(text[pos + 1])) return false;
  *v = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
  return true;
}

// Reads optional date groups followed by an optional time, which must end the text. "1 year 2 mons
// -3 days 04:05:06.5" gives groups 1, 2 and -3, then 4 h, 5 min, 6 s and 500000 us. The order of
// the groups isn't checked. Empty text fails, since neither a group nor a time was found.
bool read_age(const char* text, u32 len, age_fields* f) {
  *f = {};
  u32 pos = 0;
  bool any = false;
  while (pos < len) {
    bool neg = false;
    if (text[pos] == '-') {
      neg = true;
      pos++;
    }
    i32 n = 0;
    const u32 start = pos;
    while (pos < len && is_digit(text[pos])) {
      n = n * 10 + (text[pos] - '0');
      if (n > AGE_NUMBER_MAX) return false;
      pos++;
    }
    if (pos == start || pos >= len) return false;  // no digits, or the text ends inside a group
    // A colon after the number makes it the hours; a space makes it the count of a date group.
    if (text[pos] == ':') {
      pos++;
      if (!two_digits(text, len, pos, &f->mi) || pos + 2 >= len || text[pos + 2] != ':') return false;
      pos += 3;
      if (!two_digits(text, len, pos, &f->s)) return false;
      pos += 2;
      f->h = n;
      if (pos < len && text[pos] == '.') {
        pos++;
        i32 us = 0;
        // Scales the fraction to microseconds by filling absent digits with zeros: ".5" becomes
        // 500000. A seventh digit is left over and fails the end check below.
        for (u32 i = 0; i < 6; i++) {
          const u32 p = pos + i;
          us = us * 10 + ((p < len && is_digit(text[p])) ? text[p] - '0' : 0);
        }
        f->us = us;
        pos = pos + 6 < len ? pos + 6 : len;
      }
      if (pos != len) return false;
      // The minus stands once, before the hours, but applies to the whole time. Negating each
      // field keeps it even when the hours are 0: "-00:00:05" gives s = -5.
      if (neg) {
        f->h = -f->h;
        f->mi = -f->mi;
        f->s = -f->s;
        f->us = -f->us;
      }
      f->time = true;
      return true;
    }
    if (text[pos] != ' ') return false;
    pos++;
    i32 g;
    u32 wlen;
    // Only the start of the word is matched here, with a plural s taken afterwards. What follows
    // must be a space or the end, so "mons" passes but "months" fails at its t.
    if (word_at(text, len, pos, "day")) g = 2, wlen = 3;
    else if (word_at(text, len, pos, "mon")) g = 1, wlen = 3;
    else if (word_at(text, len, pos, "year")) g = 0, wlen = 4;
    else return false;
    pos += wlen;
    if (pos < len && (text[pos] == 's' || text[pos] == 'S')) pos++;
    if (pos < len) {
      if (text[pos] != ' ') return false;
      pos++;
    }
    // A repeated unit or a zero count is refused; the age writer leaves zero groups out, so its
    // own text doesn't run into this.
    if (f->seen[g] || n == 0) return false;
    f->seen[g] = true;
    f->group[g] = neg ? -n : n;
    any = true;
  }
  return any;
}

}  // namespace

i32 qztime_parse_extract_age_str(i32 part, const char* text, u32 len, i32 reserved, i32* out, double* dout) {
  (void)reserved;
  const bool int_part = (part >= 1 && part <= 5) || part == 14;
  // Part 6 is returned through dout and the integer parts through out, so only the pointer that
  // the part uses has to be non-null.
  if ((int_part && out == nullptr) || (part == 6 && dout == nullptr) || (!int_part && part != 6))
    return EC_INVALID_PARAMETER_VALUE;
  age_fields f;
  if (text == nullptr || !read_age(text, len, &f)) return EC_INVALID_DATETIME_VALUE;
  switch (part) {
    case 1: *out = f.group[0]; break;
    case 2: *out = f.group[1]; break;
    case 3: *out = f.group[2]; break;
    case 4: *out = f.h; break;
    case 5: *out = f.mi; break;
    // Unlike the datetime form, this includes the whole seconds: 6.5 s gives 6500000. Seconds have
    // at most two digits, so the product fits i32.
    case 14: *out = f.s * 1000000 + f.us; break;
    default: *dout = f.s + f.us / 1e6; break;
  }
  return 0;
}

i32 qztime_parse_dayname(qzenv* session, const qztime* v, char* buf, i32* len) {
  const i32 wd = qztime_day_of_week(session, v);
  // The double remainder brings any weekday number into 0..6, negative ones included: 7 maps to
  // Sunday and -1 to Saturday.
  return put_name(DAY_NAMES[(wd % 7 + 7) % 7], buf, len);
}

i32 qztime_parse_monthname(const qztime* v, char* buf, i32* len) {
  // A month outside 1..12 falls back to January, which keeps the index inside the table.
  const i32 m = v->month >= 1 && v->month <= 12 ? v->month : 1;
  return put_name(MONTH_NAMES[m - 1], buf, len);
}

// Returns the text length rather than a status, and buf must have room for 16 bytes.
i32 qztime_parse_date_to_char(const qztime* v, char* buf, i32* len) {
  const i32 n = std::snprintf(buf, 16, "%04d-%02d-%02d", static_cast<i32>(v->year), v->month, v->day);
  *len = n;
  return n;
}

// Changes a copy and stores it only on success, so out keeps its old value when setting the day
// fails.
i32 qztime_parse_last_day(qzenv* session, const qztime* v, qztime* out) {
  qztime c;
  qztime_assign(&c, *v);
  const i32 rc = qztime_set_day(session, &c, qztime_month_end_day(session, c.year, c.month));
  if (rc == 0) *out = c;
  return rc;
}

i32 qztime_is_month_end_day(qzenv* session, const qztime* v) {
  return v->day == qztime_month_end_day(session, v->year, v->month) ? 1 : 0;
}

i32 qztime_set_month_end_day(qzenv* session, qztime* v) {
  return qztime_encode(session, v, v->year, v->month, qztime_month_end_day(session, v->year, v->month), v->hour,
                       v->minute, v->second, static_cast<i32>(qztime_frac_get(v)), v->tz);
}

// Counts whole months and adds the day difference as a fraction of a 31-day month; the time of day
// plays no part. March 15 against February 10 gives 1 + 5/31, about 1.161.
i32 qztime_parse_months_between(qzenv* session, const qztime* a, const qztime* b, xdec* out) {
  double m = (static_cast<double>(a->year) - b->year) * 12 + a->month - b->month;
  // Equal days or two month ends count as whole months: 2024-03-31 against 2024-02-29 is exactly
  // 1.
  if (a->day != b->day && !(qztime_is_month_end_day(session, a) && qztime_is_month_end_day(session, b)))
    m += (a->day - b->day) / 31.0;
  return xdec_from_double(session, out, m);
}

// Writes a - b as calendar units, leaving out zero groups. 2024-03-01 against 2024-01-31 starts as
// 2 months and -30 days, borrows the 31 days of January and ends as "1 mon 1 day".
i32 qztime_get_age_str_pg(qzenv* session, const qztime* a, const qztime* b, char* buf, void* reserved, i32* len) {
  (void)reserved;
  *len = 0;
  const i32 c = qztime_cmp(a, b);
  if (c == 0) {
    std::memcpy(buf, "00:00:00", 9);
    *len = 8;
    return 0;
  }
  // Subtracting the earlier from the later value lets the borrows below work on a non-negative
  // span; the sign is put back afterwards.
  const bool neg = c < 0;
  const qztime* l = neg ? b : a;
  const qztime* e = neg ? a : b;
  i64 y = static_cast<i64>(l->year) - e->year;
  // The calendar is counted without a year 0: from year -1 to year 1 the plain difference is 2,
  // reduced here to 1.
  if (l->year > 0 && e->year < 0) y--;
  i64 mo = static_cast<i64>(l->month) - e->month, d = static_cast<i64>(l->day) - e->day,
      h = static_cast<i64>(l->hour) - e->hour, mi = static_cast<i64>(l->minute) - e->minute,
      s = static_cast<i64>(l->second) - e->second,
      ns = static_cast<i64>(qztime_frac_get(l)) - static_cast<i64>(qztime_frac_get(e));
  // Borrows run from the smallest unit up, since each one may push the next unit below zero.
  if (ns < 0) ns += 1000000000, s--;
  if (s < 0) s += 60, mi--;
  if (mi < 0) mi += 60, h--;
  if (h < 0) h += 24, d--;
  // Uses the length of the earlier value's month. For a valid day one borrow is enough: 1 - 31,
  // less a day lent to the hours, is -31, and adding 31 gives 0.
  if (d < 0) d += qztime_month_end_day(session, e->year, e->month), mo--;
  if (mo < 0) mo += 12, y--;
  // Each date group gets its own sign, but the time keeps positive fields and one leading minus,
  // as read_age expects.
  if (neg) y = -y, mo = -mo, d = -d;
  char* p = buf;
  auto group = [&p](i64 n, const char* one, const char* many) {
    // Only exactly 1 takes the singular, so a negative month prints as "-1 mons".
    if (n != 0) p += std::sprintf(p, "%lld %s ", static_cast<long long>(n), n == 1 ? one : many);
  };
  group(y, "year", "years");
  group(mo, "mon", "mons");
  group(d, "day", "days");
  if (h != 0 || mi != 0 || s != 0 || ns != 0) {
    p += std::sprintf(p, "%s%02lld:%02lld:%02lld", neg ? "-" : "", static_cast<long long>(h),
                      static_cast<long long>(mi), static_cast<long long>(s));
    // Anything below a microsecond is dropped. The test also guarantees a non-zero digit, so
    // stripping the zeros stops before the point: 250000 becomes ".25".
    if (ns / 1000 != 0) {
      p += std::sprintf(p, ".%06lld", static_cast<long long>(ns / 1000));
      while (p[-1] == '0') *--p = '\0';
    }
  }
  // Every group ends in a space, which is left over when no time follows.
  if (p > buf && p[-1] == ' ') p--;
  *p = '\0';
  *len = static_cast<i32>(p - buf);
  return 0;
}
