// Text and date-time structures into DATE, TIME, DATETIME, TIME WITH TIME
// ZONE and DATETIME WITH TIME ZONE columns, in the datetime stored forms.
// Text goes through the connection's date models when they are lent and
// through the format-free readers otherwise; the escapes {d ...}, {t ...}
// and {ts ...} are accepted for DATE, TIME and DATETIME.  Structures are
// checked field by field; fractions are rounded to the column's precision.
#include <strings.h>

#include <algorithm>

#include "qz/calc.h"

#include "calc/qztime.h"
#include "dpi/conv/c2d.h"
#include "dpi/conv/conv_dfm.h"

namespace {

constexpr u64 ESCAPE_GROWTH = 5;  // "{ts" becomes "timestamp"

u64 stored(const qztime& v, i32 type, u8* dst) {
  return static_cast<u64>(qztime_write_to_rec4(nullptr, &v, static_cast<i16>(type), dst, 0, 0));
}

bool low12_at_most_8(i32 w) {
  return (w & 0xFFF) <= 8;
}

// The precision word w of a column of type code `type` with its precision
// cut to the fraction digits the type's stored form holds: nine for the
// nanosecond forms (26, 27), six for the others.  A digit the column
// cannot hold is rounded away as for a column of that precision, never
// dropped when the value is written.
i32 kept_prec(i32 type, i32 w) {
  const i32 most = type == QZ_DT_DATETIME2 || type == QZ_DT_DATETIME2_TZ ? 9 : 6;
  return (w & 0xFFF) > most ? (w & ~0xFFF) | most : w;
}

template <u32 UNIT>
bool whole(u32 ns) {
  return ns % UNIT == 0;
}

// 1 when a fraction of ns nanoseconds has no digits beyond the first
// `digits` (constant divisors, so no division instruction).
bool no_digits_beyond(u32 ns, i32 digits) {
  switch (digits) {
    case 0:
      return whole<1000000000>(ns);
    case 1:
      return whole<100000000>(ns);
    case 2:
      return whole<10000000>(ns);
    case 3:
      return whole<1000000>(ns);
    case 4:
      return whole<100000>(ns);
    case 5:
      return whole<10000>(ns);
    case 6:
      return whole<1000>(ns);
    case 7:
      return whole<100>(ns);
    case 8:
      return whole<10>(ns);
    default:
      return true;
  }
}

// Rounds a value read from text to the fraction digits of precision word
// w.  A fraction with no digits beyond them (no flag bits in w, a year
// set) is already what the rounding would rebuild, so it is kept as read.
i32 round_read(qztime* v, i32 w) {
  if ((w & ~0xFFF) == 0 && w <= 9 && v->year != 0 && no_digits_beyond(qztime_get_msec(v), w)) return 0;
  return qztime_round_by_prec(nullptr, v, w, v);
}

}  // namespace

QZ_API u32 dpi_str_copy_escape(const char* text, u32 len, char* out) {
  while (len > 0 && text[len - 1] == '\0') --len;
  if (len < 2 || text[0] != '{' || text[len - 1] != '}') {
    std::memcpy(out, text, len);
    return len;
  }
  u32 k = 1;
  while (k < len - 1 && text[k] != ' ' && k - 1 < 5) ++k;
  const u32 kw = k - 1;  // keyword length
  const char* word = nullptr;
  if (kw == 1 && (text[1] == 'd' || text[1] == 'D'))
    word = "date";
  else if (kw == 1 && (text[1] == 't' || text[1] == 'T'))
    word = "time";
  else if (kw == 2 && strncasecmp(text + 1, "ts", 2) == 0)
    word = "timestamp";
  if (word == nullptr) {
    std::memcpy(out, text, len);
    return len;
  }
  const u32 wl = static_cast<u32>(std::strlen(word));
  const u32 rest = len - 2 - kw;  // after the keyword, before the brace
  std::copy_n(word, wl, out);  // a counted text: no terminator is written
  std::memcpy(out + wl, text + 1 + kw, rest);
  return wl + rest;
}

namespace {

// Parse information for a type, with the context's compatible mode.
qztime_info info_for(i32 type, const dpi_cnvt_ctx* ctx, bool zone) {
  qztime_info info;
  if (zone)
    qztime_info_set_with_tz(nullptr, &info, static_cast<u16>(type), ctx->session_tz);
  else
    qztime_info_set(nullptr, &info, static_cast<u16>(type));
  qztime_info_adjust_comp_mode(&info, ctx->compat_mode);
  return info;
}

// Parses under the lent model of kind, or without a model.
i32 parse(dpi_cnvt_ctx* ctx, i32 kind, const char* t, u32 n, qztime_info* info, i32 frac, qztime* v) {
  if (kind >= 0 && ctx->fmt[kind].present)
    return dpi_ctx_fmt_parse(ctx, kind, t, n, info, ctx->code->local_code, frac, v);
  u32 prec = 0;
  return qztime_from_char_ex2_with_info(nullptr, t, n, info, v, &prec);
}

bool failed(i32 rc) {
  return rc < 0 || rc == EC_TRY_CONVERT_EMPTY_STRING;
}

inline u64 load_le64(const u8* p) {
  u64 x;
  std::memcpy(&x, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  return x;
}

inline void store_le64(u8* p, u64 x) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  std::memcpy(p, &x, 8);
}

// An 8-byte piece of the fixed text: 0x0F in the lanes that must hold a
// digit, and the separator expected in each other lane.
struct fixed_bytes {
  u64 digit;
  u64 sep_mask;
  u64 sep;
};

constexpr fixed_bytes fixed(const char (&pattern)[9]) {
  fixed_bytes f{0, 0, 0};
  for (u32 i = 0; i < 8; ++i) {
    const u64 c = static_cast<u8>(pattern[i]);
    if (pattern[i] == '9') {
      f.digit |= 0x0Full << (8 * i);
    } else {
      f.sep_mask |= 0xFFull << (8 * i);
      f.sep |= c << (8 * i);
    }
  }
  return f;
}
constexpr fixed_bytes FIELDS_A = fixed("9999-99-"), FIELDS_B = fixed("99 99:99"), FIELDS_C = fixed("99:99:99");

// Digit lanes hold '0'..'9' (high nibble 3, low nibble at most 9: adding 6
// does not reach bit 4) and the other lanes their separators.
inline bool fixed_bytes_match(u64 w, const fixed_bytes& f) {
  const u64 high = f.digit << 4;
  const u64 wrong = ((w & high) ^ (0x3030303030303030ull & high)) | ((w & f.sep_mask) ^ f.sep) |
                    (((w & f.digit) + (0x0606060606060606ull & f.digit)) & high & 0x1010101010101010ull);
  return wrong == 0;
}

inline u64 pair_lanes(u64 v) { return v * 10 + (v >> 8); }

// Eight digit values (0..9, first in the lowest lane) as a number.
inline u32 eight_digits(u64 v) {
  v = (v * 10) + (v >> 8);
  v = ((v & 0x000000FF000000FFull) * 100 + ((v >> 16) & 0x000000FF000000FFull));
  return static_cast<u32>((v & 0xFFFFFFFFull) * 10000 + (v >> 32));
}

// The fields of a datetime text, and the number of fraction digits it had.
struct plain_datetime {
  i32 y, m, d, h, mi, s;
  u32 ns;
  u32 digits;
};

// The common text "YYYY-MM-DD HH:MI:SS[.f]" (one to nine fraction digits,
// blanks around it) of a year after the 1582 calendar change, read into
// *out as the format-free reader reads it for a DATETIME column in
// compatible mode `mode`; false for any other text, which then goes the
// general way (and gets its verdict there).
bool read_plain_datetime(const char* text, u32 len, i32 mode, plain_datetime* out) {
  u32 lead = 0, n = len;
  while (lead < n && text[lead] == ' ') ++lead;
  while (n > lead && text[n - 1] == ' ') --n;
  const u8* p = reinterpret_cast<const u8*>(text + lead);
  n -= lead;
  if (n < 19 || n > 29 || n == 20 || (n > 19 && p[19] != '.')) return false;
  // The 19 fixed bytes as three overlapping 8-byte words: "YYYY-MM-",
  // "DD HH:MI" and "HH:MI:SS" (byte i of the text in bits 8i..8i+7).
  const u64 wa = load_le64(p), wb = load_le64(p + 8), wc = load_le64(p + 11);
  if (!fixed_bytes_match(wa, FIELDS_A) || !fixed_bytes_match(wb, FIELDS_B) || !fixed_bytes_match(wc, FIELDS_C))
    return false;
  // Each digit lane times 10 plus the next lane: two-digit fields in the
  // lane of their first digit.
  const u64 ta = pair_lanes(wa & FIELDS_A.digit), tb = pair_lanes(wb & FIELDS_B.digit);
  const u64 tc = pair_lanes(wc & FIELDS_C.digit);
  const i32 y = static_cast<i32>((ta & 0xFF) * 100 + ((ta >> 16) & 0xFF));
  const i32 m = static_cast<i32>((ta >> 40) & 0xFF), d = static_cast<i32>(tb & 0xFF);
  const i32 h = static_cast<i32>((tb >> 24) & 0xFF), mi = static_cast<i32>((tb >> 48) & 0xFF);
  const i32 s = static_cast<i32>((tc >> 48) & 0xFF);
  // The fraction: the last eight bytes of the text hold its last (up to
  // eight) digits in their top lanes; moved down to the bottom lanes they
  // read as an eight-digit number already scaled to 10^-8.
  const u32 digits = n > 19 ? n - 20 : 0;
  u32 ns = 0;
  if (digits > 0) {
    const u32 low = digits > 8 ? 8 : digits;
    const u64 keep = ~0ull << (8 * (8 - low));
    const u64 wf = load_le64(p + n - 8);
    if (((wf ^ 0x3030303030303030ull) & 0xF0F0F0F0F0F0F0F0ull & keep) != 0 ||
        (((wf & 0x0F0F0F0F0F0F0F0Full & keep) + (0x0606060606060606ull & keep)) & 0x1010101010101010ull) != 0)
      return false;
    ns = eight_digits((wf & 0x0F0F0F0F0F0F0F0Full & keep) >> (8 * (8 - low))) * 10;
    if (digits == 9) {
      const u32 first = static_cast<u32>(p[20] - '0');
      if (first > 9) return false;
      ns = first * 100000000u + ns / 10;
    }
  }
  if ((mode == 4 || mode == 7) && digits > 6) return false;
  if (y <= 1582 || m < 1 || m > 12 || h > 23 || mi > 59 || s > 59) return false;
  static constexpr i32 DAYS[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const u32 uy = static_cast<u32>(y);
  const bool leap = (uy & 3) == 0 && (uy % 100 != 0 || uy % 400 == 0);
  if (d < 1 || d > DAYS[m] + (m == 2 && leap ? 1 : 0)) return false;
  if (digits > 0 && (mode == 4 || mode == 7 || calc_var_get_ifun_datetime_mode(nullptr) == 0)) ns -= ns % 1000;
  *out = {y, m, d, h, mi, s, ns, digits};
  return true;
}

// The stored DATETIME (16, 8 bytes) or DATETIME with nanoseconds (26,
// 9 bytes) form of a read text, written as the date module writes a value
// without zone, in one or two stores.
u64 put_plain_datetime(const plain_datetime& f, i32 type, u8* dst) {
  const bool nano = type != QZ_DT_DATETIME;
  const u64 t = qztime_time_word(f.h, f.mi, f.s, f.ns, nano);  // 40 or 48 bits
  store_le64(dst, qztime_date_word(f.y, f.m, f.d) | t << 24);
  if (!nano) return 8;
  dst[8] = static_cast<u8>(t >> 40);
  return 9;
}

struct date_text {
  char buf[DPI_PARSE_MAX + 1 + ESCAPE_GROWTH];
  const char* text;
  u32 len;
};

// Prepared text, with the escapes rewritten when `escape`: text in a code
// page other than UTF-16.
inline i32 prep_local(const void* src, i64 src_len, bool escape, date_text* d) {
  const u64 len = src_len > 0 ? static_cast<u64>(src_len) : 0;
  if (len > DPI_PARSE_MAX) return DPI_ERR_INVALID_CVT_STR;
  const char* t = static_cast<const char*>(src);
  u32 n = static_cast<u32>(len);
  if (escape && n > 0 && t[0] == '{') {
    d->len = dpi_str_copy_escape(t, n, d->buf);
    d->text = d->buf;
    return 0;
  }
  // Not an escape: read in place (trailing NULs are not part of the text).
  if (escape)
    while (n > 0 && t[n - 1] == '\0') --n;
  d->text = t;
  d->len = n;
  return 0;
}

// The same for UTF-16 text, converted into the buffer first.
__attribute__((noinline)) i32 prep_wide(const void* src, i64 src_len, const dpi_cnvt_ctx* ctx, bool escape,
                                         date_text* d) {
  char conv[DPI_PARSE_MAX + 1];
  dpi_c2d_text t{};
  if (dpi_c2d_prep_text(src, src_len, ctx, conv, true, DPI_ERR_INVALID_CVT_STR, &t) != 0)
    return DPI_ERR_INVALID_CVT_STR;
  if (escape && t.len > 0 && t.text[0] == '{') {
    d->len = dpi_str_copy_escape(t.text, t.len, d->buf);
    d->text = d->buf;
    return 0;
  }
  // Not an escape: read in place (trailing NULs are not part of the text).
  u32 n = t.len;
  if (escape)
    while (n > 0 && t.text[n - 1] == '\0') --n;
  if (t.text != conv) {
    d->text = t.text;
    d->len = n;
    return 0;
  }
  std::memcpy(d->buf, t.text, n);
  d->text = d->buf;
  d->len = n;
  return 0;
}

inline i32 prep(const void* src, i64 src_len, const dpi_cnvt_ctx* ctx, bool escape, date_text* d) {
  return dpi_ctx_utf16(ctx) ? prep_wide(src, src_len, ctx, escape, d) : prep_local(src, src_len, escape, d);
}

}  // namespace

QZ_API i32 dpi_cchr2ddate(DPI_C2D_ARGS) {
  (void)dst_cap, (void)dtype;
  date_text d;
  if (prep(src, src_len, ctx, true, &d) != 0) return DPI_ERR_INVALID_CVT_STR;
  qztime_info info = info_for(14, ctx, false);
  qztime v;
  if (failed(parse(ctx, DPI_FMT_DATE, d.text, d.len, &info, -1, &v))) return DPI_ERR_INVALID_DATE_STR;
  return dpi_c2d_done(stored(v, 14, dst), src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cchr2dtm(DPI_C2D_ARGS) {
  (void)dst_cap;
  date_text d;
  if (prep(src, src_len, ctx, true, &d) != 0) return DPI_ERR_INVALID_CVT_STR;
  qztime_info info = info_for(15, ctx, false);
  qztime v;
  if (failed(parse(ctx, DPI_FMT_TIME, d.text, d.len, &info, dtype->scale, &v)) ||
      round_read(&v, kept_prec(15, dtype->scale)) != 0) {
    return DPI_ERR_INVALID_DATE_STR;
  }
  return dpi_c2d_done(stored(v, 15, dst), src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cchr2ddt(DPI_C2D_ARGS) {
  (void)dst_cap;
  date_text d;
  if (prep(src, src_len, ctx, true, &d) != 0) return DPI_ERR_INVALID_CVT_STR;
  const i32 type = dtype->type, w = dtype->scale, keep = kept_prec(type, w);
  const bool dt = type == 16 || type == 26;
  qztime v;
  i32 rc;
  plain_datetime f;
  f.digits = 10;  // fraction digits of a text read by the plain reader
  if (dt && (w & DPI_SCALE_LTZ) != 0) {
    qztime_info info = info_for(23, ctx, true);
    const u32 prec = static_cast<u32>(w & ~DPI_SCALE_LTZ);
    rc = ctx->fmt[DPI_FMT_TIMESTAMP].present
             ? dpi_ctx_fmt_parse_ltz(ctx, d.text, d.len, &info, ctx->code->local_code, prec, &v)
             : qztime_ltz_from_char(nullptr, d.text, d.len, &info, &v, prec);
  } else if (dt && (w & DPI_SCALE_AS_DATE) != 0) {
    qztime_info info = info_for(16, ctx, false);
    rc = parse(ctx, DPI_FMT_DATE, d.text, d.len, &info, -1, &v);
  } else if (!ctx->fmt[DPI_FMT_TIMESTAMP].present && read_plain_datetime(d.text, d.len, ctx->compat_mode, &f)) {
    // A plain text with no more fraction digits than the column keeps needs
    // no rounding: written straight into the stored form.
    const bool exact = (keep & ~0xFFF) == 0 && f.digits <= static_cast<u32>(keep);
    if (exact && dt) return dpi_c2d_done(put_plain_datetime(f, type, dst), src_len, dst_len, src_used, src_used2);
    // Fitted to a DATETIME type, the value has no zone.
    qztime_encode_without_check(&v, f.y, f.m, f.d, f.h, f.mi, f.s, static_cast<i32>(f.ns), QZ_TZ_NONE);
    rc = 0;
  } else {
    qztime_info info = info_for(type, ctx, false);
    rc = parse(ctx, DPI_FMT_TIMESTAMP, d.text, d.len, &info, w, &v);
  }
  if (failed(rc)) return DPI_ERR_INVALID_DATE_STR;
  const bool exact = (keep & ~0xFFF) == 0 && f.digits <= static_cast<u32>(keep);
  if (low12_at_most_8(keep) && !exact && round_read(&v, keep) != 0) return DPI_ERR_INVALID_DATE_STR;
  return dpi_c2d_done(stored(v, type, dst), src_len, dst_len, src_used, src_used2);
}

namespace {

// Zoned text: a text without a zone takes the session zone; errors -70011.
i32 zoned_text(i32 type, i32 kind, bool always_round, DPI_C2D_ARGS) {
  (void)dst_cap;
  date_text d;
  if (prep(src, src_len, ctx, false, &d) != 0) return DPI_ERR_INVALID_CVT_STR;
  qztime_info info = info_for(type, ctx, true);
  qztime v;
  const i32 rc = ctx->fmt[kind].present
                     ? dpi_ctx_fmt_parse(ctx, kind, d.text, d.len, &info, ctx->code->local_code, dtype->scale, &v)
                     : qztime_from_char_with_tz2(nullptr, d.text, d.len, &info, &v);
  if (failed(rc)) return DPI_ERR_INVALID_CVT_STR;
  const i32 keep = kept_prec(type, dtype->scale);
  if ((always_round || low12_at_most_8(keep)) && qztime_round_by_prec(nullptr, &v, keep, &v) != 0)
    return DPI_ERR_INVALID_CVT_STR;
  return dpi_c2d_done(stored(v, type, dst), src_len, dst_len, src_used, src_used2);
}

}  // namespace

QZ_API i32 dpi_cchr2dtmtz(DPI_C2D_ARGS) {
  return zoned_text(22, DPI_FMT_TIME_TZ, true, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cchr2dtstz(DPI_C2D_ARGS) {
  return zoned_text(dtype->type, DPI_FMT_TIMESTAMP_TZ, false, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used,
                    src_used2);
}

// ---- Structures --------------------------------------------------------------------

namespace {

// A structure's date as the text parser takes it, in the calendar of the
// connection's compatible mode: a day of the October 1582 gap is
// 1582-10-15 outside the Gregorian modes, any other day must exist.
i32 set_date(i32 mode, qztime* v, i32 y, i32 m, i32 d) {
  qztime_glgl_adjust_day(mode, y, m, &d);
  if (qztime_date_check(mode, y, m, d) != 0) return DPI_ERR_DATE_OVERFLOW;
  v->year = static_cast<i16>(y);
  v->month = static_cast<u8>(m);
  v->day = static_cast<u8>(d);
  return 0;
}

i32 set_time(qztime* v, i32 h, i32 mi, i32 s) {
  return qztime_set_hour(v, h) != 0 || qztime_set_min(v, mi) != 0 || qztime_set_sec(v, s) != 0 ? DPI_ERR_DATE_OVERFLOW
                                                                                               : 0;
}

qztime empty_value() {
  qztime v;
  qztime_fill_empty(nullptr, &v);
  return v;
}

i32 round_to(qztime* v, i32 w) {
  return qztime_round_by_prec(nullptr, v, w, v) != 0 ? DPI_ERR_DATE_OVERFLOW : 0;
}

i32 date_struct(const dpi_date_t& s, i32 type, const dpi_cnvt_ctx* ctx, u8* dst, i64 src_len, u64* dst_len, u64* used,
                u64* used2) {
  qztime v = empty_value();
  if (set_date(ctx->compat_mode, &v, s.year, s.month, s.day) != 0) return DPI_ERR_DATE_OVERFLOW;
  return dpi_c2d_done(stored(v, type, dst), src_len, dst_len, used, used2);
}

// A time of day on 1900-01-01 with the zone given.
i32 time_struct(const dpi_time_t& s, i32 type, i16 tz, u8* dst, i64 src_len, u64* dst_len, u64* used, u64* used2) {
  qztime v = empty_value();
  if (set_time(&v, s.hour, s.minute, s.second) != 0) return DPI_ERR_DATE_OVERFLOW;
  qztime_set_tz(&v, tz);
  return dpi_c2d_done(stored(v, type, dst), src_len, dst_len, used, used2);
}

// A timestamp: with_date false keeps 1900-01-01 (the date fields are not
// read); rounding always, or only for precisions up to 8 (of those the
// column keeps).
i32 ts_struct(const dpi_timestamp_t& s, i32 type, i32 w, bool with_date, bool always_round, i16 tz,
              const dpi_cnvt_ctx* ctx, u8* dst, i64 src_len, u64* dst_len, u64* used, u64* used2) {
  qztime v = empty_value();
  w = kept_prec(type, w);
  if (with_date && set_date(ctx->compat_mode, &v, s.year, s.month, s.day) != 0) return DPI_ERR_DATE_OVERFLOW;
  if (set_time(&v, s.hour, s.minute, s.second) != 0 || s.fraction > 999999999u ||
      qztime_set_msec(&v, static_cast<i32>(s.fraction)) != 0) {
    return DPI_ERR_DATE_OVERFLOW;
  }
  qztime_set_tz(&v, tz);
  if ((always_round || low12_at_most_8(w)) && round_to(&v, w) != 0) return DPI_ERR_DATE_OVERFLOW;
  return dpi_c2d_done(stored(v, type, dst), src_len, dst_len, used, used2);
}

template <typename T>
T load_struct(const void* src) {
  T v;
  std::memcpy(&v, src, sizeof v);
  return v;
}

}  // namespace

QZ_API i32 dpi_cdate2ddate(DPI_C2D_ARGS) {
  (void)dst_cap, (void)dtype;
  return date_struct(load_struct<dpi_date_t>(src), 14, ctx, dst, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cdate2ddt(DPI_C2D_ARGS) {
  (void)dst_cap;
  return date_struct(load_struct<dpi_date_t>(src), dtype->type, ctx, dst, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_ctm2dtm(DPI_C2D_ARGS) {
  (void)dst_cap, (void)dtype, (void)ctx;
  return time_struct(load_struct<dpi_time_t>(src), 15, QZ_TZ_NONE, dst, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_ctm2ddt(DPI_C2D_ARGS) {
  (void)dst_cap, (void)ctx;
  return time_struct(load_struct<dpi_time_t>(src), dtype->type, QZ_TZ_NONE, dst, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_ctm2dtmtz(DPI_C2D_ARGS) {
  (void)dst_cap, (void)dtype;
  return time_struct(load_struct<dpi_time_t>(src), 22, ctx->session_tz, dst, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_ctm2dtstz(DPI_C2D_ARGS) {
  (void)dst_cap;
  return time_struct(load_struct<dpi_time_t>(src), dtype->type, ctx->session_tz, dst, src_len, dst_len, src_used,
                     src_used2);
}

QZ_API i32 dpi_ctmsp2ddate(DPI_C2D_ARGS) {
  (void)dst_cap, (void)dtype;
  const auto s = load_struct<dpi_timestamp_t>(src);
  return date_struct(dpi_date_t{s.year, s.month, s.day}, 14, ctx, dst, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_ctmsp2dtm(DPI_C2D_ARGS) {
  (void)dst_cap;
  return ts_struct(load_struct<dpi_timestamp_t>(src), 15, dtype->scale, false, true, QZ_TZ_NONE, ctx, dst, src_len,
                   dst_len, src_used, src_used2);
}

QZ_API i32 dpi_ctmsp2ddt(DPI_C2D_ARGS) {
  (void)dst_cap;
  return ts_struct(load_struct<dpi_timestamp_t>(src), dtype->type, dtype->scale, true, false, QZ_TZ_NONE, ctx, dst,
                   src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_ctmsp2dtmtz(DPI_C2D_ARGS) {
  (void)dst_cap;
  return ts_struct(load_struct<dpi_timestamp_t>(src), 22, dtype->scale, false, true, ctx->session_tz, ctx, dst, src_len,
                   dst_len, src_used, src_used2);
}

QZ_API i32 dpi_ctmsp2dtstz(DPI_C2D_ARGS) {
  (void)dst_cap;
  return ts_struct(load_struct<dpi_timestamp_t>(src), dtype->type, dtype->scale, true, false, ctx->session_tz, ctx, dst,
                   src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cbin2ddate(DPI_C2D_ARGS) {
  if (src_len != static_cast<i64>(sizeof(dpi_date_t))) return DPI_ERR_OUT_OF_RANGE;
  return dpi_cdate2ddate(src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cbin2dtm(DPI_C2D_ARGS) {
  if (src_len != static_cast<i64>(sizeof(dpi_time_t))) return DPI_ERR_OUT_OF_RANGE;
  return dpi_ctm2dtm(src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cbin2ddt(DPI_C2D_ARGS) {
  if (src_len != static_cast<i64>(sizeof(dpi_timestamp_t))) return DPI_ERR_OUT_OF_RANGE;
  return dpi_ctmsp2ddt(src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}
