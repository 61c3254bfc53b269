// Display text of a bind-parameter form (the bind-data view of a host):
// every length is checked against its code before a byte is read, and
// date-times, intervals and decimals are validated.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calc/qztime.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/time.h"
#include "qz/util.h"
#include "qz/xdec.h"

namespace {

constexpr char FN[] = "dop_data_unpack_for_bp";

// The byte length a date-time value of each code must have; 16, for instance, needs 8 bytes. Zero
// doubles as the answer "not a date-time code", which the dispatcher below relies on to choose its
// branch.
u32 dt_len(u16 c) {
  switch (c) {
    case 14: return 3;
    case 15: return 5;
    case 16: return 8;
    case 22: return 7;
    case 23: return 10;
    case 26: return 9;
    case 27: return 11;
    default: return 0;
  }
}

i32 fail(qzenv* env, i32 rc) {
  qzerr_stk_push(env, rc, FN, 0);
  return rc;
}

// Joins the three low bytes, least significant first, with the high byte on top: low bytes 1, 2, 0
// and high byte 0 give 1 + 2 * 256 = 513.
u32 frac_of(const qztime& t) {
  return static_cast<u32>(t.frac_lo[0]) | static_cast<u32>(t.frac_lo[1]) << 8 | static_cast<u32>(t.frac_lo[2]) << 16 |
         static_cast<u32>(t.frac_hi) << 24;
}

// Decodes the record, validates the parts its code carries, and formats into a local buffer, so
// text is written only on success. Each failure is already on the error stack when this returns.
i32 datetime_text(qzenv* env, const u8* b, u16 c, u32 len, char* text, u32* n) {
  if (len != dt_len(c)) return fail(env, EC_INVALID_DATETIME_VALUE);
  qztime t;
  i32 rc = qztime_from_rec4_bounded(env, b, len, static_cast<i16>(c), 0, 0, &t);
  if (rc < 0) return fail(env, EC_INVALID_DATETIME_VALUE);
  if (c == NTYPE_DATE)
    rc = qztime_date_validate(env, t.year, t.month, t.day);
  else if (c == NTYPE_TIME || c == NTYPE_TIME_TZ)
    rc = qztime_time_validate(t.hour, t.minute, t.second, static_cast<i32>(frac_of(t)));
  else
    rc = qztime_datetime_validate(env, t);
  bool zone = c == NTYPE_TIME_TZ || c == NTYPE_DATETIME_TZ || c == NTYPE_DATETIME2_TZ;
  // The offset is looked at only when the earlier validation passed, so the first error found is
  // the one kept. Besides -779 to 840, the single value 1000 is accepted.
  if (rc == 0 && zone && !((t.tz >= -779 && t.tz <= 840) || t.tz == 1000)) rc = EC_TIME_ZONE_OUT_OF_RANGE;
  // Two entries are pushed: the exact reason first, then the general code that the caller
  // receives.
  if (rc < 0) {
    qzerr_stk_push(env, rc, FN, 0);
    return fail(env, EC_INVALID_DATETIME_VALUE);
  }
  char buf[QZ_DT_TEXT_SIZE] = {0};
  rc = qztime_to_char(env, &t, c, zone ? -1 : 6, buf);
  if (rc < 0 || !buf[0]) return fail(env, c == NTYPE_DATE ? EC_INVALID_DATE : EC_INVALID_DATETIME_VALUE);
  *n = static_cast<u32>(std::strlen(buf));
  std::memcpy(text, buf, *n + 1);
  return 0;
}

}  // namespace

// A null b returns 0 and leaves all outputs untouched. Otherwise text must hold 2 * len + 131
// bytes, and *text_len stays 0 on failure. A code that no branch takes yields empty text and 0.
QZ_API i32 dop_data_unpack_for_bp(qzenv* env, void*, const u8* b, u16 c, u32 len, char* text, u32* text_len,
                                  u32* blanks) {
  if (!b) return 0;
  *text_len = 0;
  if (blanks) *blanks = 0;
  text[0] = '\0';
  // Binary needs two digits for each byte; the fixed part covers short values with long text, such
  // as a decimal written with a limit of 128. A len of 4 gives 139.
  const u32 cap = 2 * len + 131;
  i32 rc = 0;
  u32 n = 0;
  if (c <= NTYPE_VARCHAR || c == 100) {
    // Two bytes of blank count, low byte first, precede the characters, so at least one character
    // is required. A len of 7 starting with 2, 0 means 5 characters and 2 blanks.
    if (len < 3) return fail(env, EC_FAIL_TO_CAST_STRING);
    if (blanks) *blanks = static_cast<u32>(b[0] | b[1] << 8);
    n = len - 2;
    std::memcpy(text, b + 2, n);
    text[n] = '\0';
  } else if (c == 3 || c == 5 || c == 6 || c == 7 || c == 13) {
    if (len != 4) return fail(env, EC_INVALID_NUMBER);
    i32 v;
    std::memcpy(&v, b, 4);
    // Code 6 also arrives in four bytes, but only the first two count. Going through i16 keeps the
    // sign: FF FF 00 00 becomes -1 on a little-endian host.
    if (c == 6) {
      i16 h;
      std::memcpy(&h, b, 2);
      v = h;
    }
    if (((c == 3 || c == 5) && ntype_is_tint_overflow(v)) || (c == 13 && v != 0 && v != 1))
      return fail(env, EC_DATA_OVERFLOW);
    rc = str_from_int(v, 11, text, &n);
    if (rc < 0) return fail(env, rc);
    text[n] = '\0';
  } else if (c == 8) {
    if (len != 8) return fail(env, EC_INVALID_NUMBER);
    i64 v;
    std::memcpy(&v, b, 8);
    n = static_cast<u32>(std::snprintf(text, cap, "%lld", static_cast<long long>(v)));
  } else if (c == 9 || c == 24 || c == 25) {
    if (len > 22) return fail(env, EC_FAIL_TO_CAST_STRING);
    xdec x;
    // The bytes are validated before they are moved into x, because the conversion takes them as a
    // well-formed decimal.
    rc = xdec_validate(b, static_cast<i32>(len));
    if (rc == 0) rc = xdec_move_from_nrec(env, &x, b, static_cast<i32>(len));
    i32 out = 0;
    if (rc == 0) rc = xdec_to_char_with_zero(env, &x, text, 128, 0, 0, '.', &out);
    if (rc < 0) return fail(env, rc);
    n = static_cast<u32>(out);
  } else if (c == 10 || c == 11) {
    double v;
    if (c == 10) {
      if (len != 4) return fail(env, EC_INVALID_NUMBER);
      float f;
      std::memcpy(&f, b, 4);
      v = f;
      if (std::isnan(v) || ntype_is_float_overflow(v)) return fail(env, EC_DATA_OVERFLOW);
    } else {
      if (len != 8) return fail(env, EC_INVALID_NUMBER);
      std::memcpy(&v, b, 8);
      if (std::isnan(v) || ntype_is_double_overflow(v)) return fail(env, EC_DATA_OVERFLOW);
    }
    char buf[QZ_DOU2CHAR_BUF_LEN];
    qz_dou2char(c == 11, buf, v);
    n = static_cast<u32>(std::snprintf(text, cap, "%s", buf));
  } else if (dt_len(c)) {
    rc = datetime_text(env, b, c, len, text, &n);
    // No push here, since datetime_text has already recorded its errors.
    if (rc < 0) return rc;
  } else if (c == NTYPE_BINARY || c == NTYPE_VARBINARY) {
    if (len == 0) return fail(env, EC_FAIL_TO_CAST_STRING);
    rc = nbin_to_char(b, len, text, cap);
    if (rc < 0) return fail(env, rc);
    n = static_cast<u32>(std::strlen(text));
  } else if (c == NTYPE_ROWID) {
    if (len != 12 || qzrd_base64_from_qzrd_bin(b, len, text, cap) != 18) return fail(env, EC_INVALID_ROWID);
    n = 18;
    text[n] = '\0';
  } else if (c >= 101 && c <= 113) {
    char buf[QZ_IV_TEXT_SIZE] = {0};
    if (c <= 110) {
      interval_dt iv;
      if (len != 24) return fail(env, EC_INVALID_INTERVAL_DATA);
      std::memcpy(&iv, b, 24);
      // The high part of type selects the kind of interval: this layout takes 3 to 12, while the
      // year-month branch below takes values up to 2. A type of 0x0300 gives 3 and passes this
      // test.
      if ((iv.type >> 8) <= 2 || (iv.type >> 8) > 12 || interval_dt_validate(&iv, QZ_IV_OWN_TYPE) < 0)
        return fail(env, EC_INVALID_INTERVAL_DATA);
      qz_interval_dt_to_char(&iv, buf, 0);
    } else {
      interval_ym iv;
      if (len != 12) return fail(env, EC_INVALID_INTERVAL_DATA);
      std::memcpy(&iv, b, 12);
      if ((iv.type >> 8) > 2 || interval_ym_validate(&iv, QZ_IV_OWN_TYPE) < 0)
        return fail(env, EC_INVALID_INTERVAL_DATA);
      qz_interval_ym_to_char(&iv, buf, 0);
    }
    n = static_cast<u32>(std::snprintf(text, cap, "%s", buf));
  }
  *text_len = n;
  return 0;
}
