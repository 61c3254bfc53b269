// Datetime text with a type change and zones: readings whose final type
// follows the text (a zone makes a DATETIME zoned, nine fraction digits
// make it the nanosecond form), readings into the zone types that take the
// record's zone when the text has none, the PG move into the session's
// zone, and DATETIME WITH LOCAL TIME ZONE.
#include "calc/calc_var.h"
#include "calc/qztime.h"
#include "qz/errcodes.h"

namespace {

bool is_zone_type(u16 t) { return t == QZ_DT_TIME_TZ || t == QZ_DT_DATETIME_TZ || t == QZ_DT_DATETIME2_TZ; }
bool is_datetime_family(u16 t) {
  return t == QZ_DT_DATETIME || t == QZ_DT_DATETIME_TZ || t == QZ_DT_DATETIME2 || t == QZ_DT_DATETIME2_TZ;
}
bool tz_in_range(i16 tz) { return tz >= QZTIME_TZ_MIN && tz <= QZTIME_TZ_MAX; }

// Moves v by (tz - v's zone) minutes so that it shows the same instant at tz.
i32 shift_to_zone(qzenv* session, qztime* v, i16 tz) {
  // With v at zone +480 and tz 0 the amount is -480 minutes, so 10:00 becomes 02:00. This helper
  // does not assign v->tz itself; a caller that keeps the zone stores it afterwards.
  return qztime_add_by_fmt(session, v, 5, static_cast<i64>(tz) - v->tz, v);
}

}  // namespace

// Rewrites *dtype and *prec in place from what the reader found. The choice works in both
// directions: a DATETIME2 request falls back to DATETIME with precision 6 when ifun_mode is not 1,
// and a zoned request loses its zone type when the text had none.
i32 qztime_from_char_adjust_dtype_prec(qztime_info* info, i32 kind, qztime* v, u16* dtype, u32* prec) {
  const bool zone = (kind & QZ_DT_KIND_ZONE) != 0;
  if (is_datetime_family(*dtype)) {
    const bool nine = info->ifun_mode == 1;
    // Cuts the digits below the sixth instead of rounding them: 123456789 becomes 123456000.
    if (*prec > 6 && !nine) qztime_frac_set(v, qztime_frac_get(v) / 1000 * 1000);
    if (nine) {
      *dtype = zone ? QZ_DT_DATETIME2_TZ : QZ_DT_DATETIME2;
      *prec = 9;
    } else {
      *dtype = zone ? QZ_DT_DATETIME_TZ : QZ_DT_DATETIME;
      *prec = 6;
    }
  } else if (*dtype == QZ_DT_TIME || *dtype == QZ_DT_TIME_TZ) {
    *dtype = zone ? QZ_DT_TIME_TZ : QZ_DT_TIME;
    *prec = 6;
  } else if (*prec > 9) {
    *prec = 9;
  }
  // Has to follow the branches above, because the reset works from the final *dtype.
  qztime_reset_low(info->comp_mode, v, static_cast<i16>(*dtype), 0);
  return 0;
}

// Shared body of the two entry points below: read the text, settle empty text, reject readings
// that do not suit the type, then let the adjust step pick the final type and precision.
i32 qztime_from_char_with_chg_dtype_low(qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v,
                                        u16* dtype, u32* prec, i32 adjust) {
  *dtype = info->dtype;
  i32 kind = 0;
  const bool time_rules =
      (*dtype == QZ_DT_TIME || *dtype == QZ_DT_TIME_TZ) && calc_var_get_time_mode(session) == 1;
  // Set before the read because kind is passed by pointer and carries this hint into the reader.
  if (time_rules && (info->comp_mode == 2 || info->comp_mode == 4)) kind = QZ_DT_KIND_TIME_ONLY;
  u32 final_state = 0;
  if (!qztime_from_char_ex_new2(session, text, len, info, v, &kind, prec, &final_state))
    return EC_INVALID_DATETIME_VALUE;
  if (kind & QZ_DT_KIND_EMPTY) {
    // Empty text succeeds only with adjust 1, comp_mode 3 and a type other than TIME_TZ. It then
    // returns without the adjust step, so *dtype remains info->dtype.
    if (adjust != 1 || info->comp_mode != 3 || info->dtype == QZ_DT_TIME_TZ) return EC_TRY_CONVERT_EMPTY_STRING;
    if (info->dtype == QZ_DT_DATETIME_TZ || info->dtype == QZ_DT_DATETIME2_TZ) v->tz = 0;
    return 0;
  }
  if (time_rules && info->comp_mode == 7 && final_state <= 5) return EC_INVALID_DATETIME_VALUE;
  // A DATE needs a date part and a plain TIME needs a time part, so a reading that holds only the
  // other half is refused.
  if (*dtype == QZ_DT_DATE && (kind & QZ_DT_KIND_TIME_ONLY)) return EC_INVALID_DATETIME_VALUE;
  if (*dtype == QZ_DT_TIME && (kind & QZ_DT_KIND_DATE_ONLY)) return EC_INVALID_DATETIME_VALUE;
  return qztime_from_char_adjust_dtype_prec(info, kind, v, dtype, prec);
}

// With adjust 0, empty text ends in EC_TRY_CONVERT_EMPTY_STRING whatever the compatibility mode.
i32 qztime_from_char_with_chg_dtype(qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v,
                                    u16* dtype, u32* prec) {
  return qztime_from_char_with_chg_dtype_low(session, text, len, info, v, dtype, prec, 0);
}

i32 qztime_from_char_with_chg_dtype_with_adjust(qzenv* session, const char* text, u32 len, qztime_info* info,
                                                qztime* v, u16* dtype, u32* prec) {
  return qztime_from_char_with_chg_dtype_low(session, text, len, info, v, dtype, prec, 1);
}

i32 qztime_from_char_with_tz2(qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v) {
  i32 kind = 0;
  u32 prec = 0;
  if (!qztime_from_char_ex_new2(session, text, len, info, v, &kind, &prec, nullptr)) return EC_INVALID_DATETIME_VALUE;
  if (kind & QZ_DT_KIND_EMPTY) return EC_TRY_CONVERT_EMPTY_STRING;
  // Checked even when the text names its own zone, so a bad info->tz fails the call either way.
  if (!tz_in_range(info->tz)) return EC_TIME_ZONE_OUT_OF_RANGE;
  if (!(kind & QZ_DT_KIND_ZONE)) v->tz = info->tz;
  return 0;
}

// Does nothing unless comp_mode is 7 and the requested type, not the type chosen from the text, is
// a zone type.
i32 qztime_adjust_tz_for_pg(qzenv* session, qztime_info* info, qztime* v) {
  if (info->comp_mode != 7 || !is_zone_type(info->dtype)) return 0;
  const i32 rc = shift_to_zone(session, v, info->tz);
  if (rc != 0) return rc;
  // Stored only after the shift, which needs the old zone to work out the distance.
  v->tz = info->tz;
  return 0;
}

// Reads with a free choice of type, then brings the result back to the type that info asks for. v
// ends up with a zone on both branches.
i32 qztime_tz_from_char_with_dtype_adjust(qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v,
                                          u32* prec) {
  u16 chosen = 0;
  i32 rc = qztime_from_char_with_chg_dtype_with_adjust(session, text, len, info, v, &chosen, prec);
  if (rc != 0) return rc;
  if (is_zone_type(chosen)) {
    rc = qztime_adjust_tz_for_pg(session, info, v);
    if (rc != 0) return rc;
  } else {
    // Text without a zone is taken as local time at info->tz, so only the zone is filled in and
    // the clock fields do not move.
    v->tz = info->tz;
  }
  // The reading may have settled on another type, such as DATETIME for a DATETIME_TZ request, so v
  // is reset to the requested one.
  if (info->dtype != chosen) qztime_reset(session, v, static_cast<i16>(info->dtype));
  return 0;
}

// Returns 1 for success and 0 for failure, the reverse of the error-code functions around it.
i32 qztime_from_char_with_tz_info(qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v) {
  i32 kind = 0;
  u32 prec = 0;
  if (!qztime_from_char_ex_new2(session, text, len, info, v, &kind, &prec, nullptr)) return 0;
  if (!tz_in_range(info->tz)) return 0;
  if (kind & QZ_DT_KIND_ZONE) return qztime_adjust_tz_for_pg(session, info, v) == 0 ? 1 : 0;
  v->tz = info->tz;
  return 1;
}

i32 qztime_from_char_with_tz(qzenv* session, const char* text, u32 len, i16 tz, qztime* v) {
  qztime_info info;
  qztime_info_set_with_tz(session, &info, QZ_DT_ANY, tz);
  return qztime_from_char_with_tz_info(session, text, len, &info, v);
}

// The value is first moved to info->tz and only then rounded to the target precision. Text without
// a zone is already taken as local and is not shifted.
i32 qztime_ltz_from_char(qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v, u32 target_prec) {
  u16 chosen = 0;
  u32 prec = 0;
  i32 rc = qztime_from_char_with_chg_dtype(session, text, len, info, v, &chosen, &prec);
  if (rc != 0) return rc;
  if (is_zone_type(chosen)) {
    rc = shift_to_zone(session, v, info->tz);
    if (rc != 0) return rc;
  }
  // Compares the low 12 bits only. Rounding is needed just when the target keeps fewer digits than
  // were read: target 3 against 6 rounds, 6 against 6 returns here.
  if ((target_prec & 0xFFF) >= (prec & 0xFFF)) return 0;
  rc = qztime_round_by_dtype_prec(session, v, static_cast<i16>(chosen), static_cast<i32>(target_prec & ~0x1000u), v);
  // Only a negative result is an error; a positive one is reported as 0.
  return rc < 0 ? rc : 0;
}
