// Completion of a reading by a model: after the last element the record of
// parsed fields is completed and cross-checked in a fixed order (era, the
// 12-hour clock, the day against its month, the day of the year, week
// dates, the weekday, the seconds of the day, the full date of percent
// formats, the zone); the first failing step decides.
#include "calc/dfm.h"

namespace {

bool leap(i32 mode, i32 y) { return qztime_leap(mode, y); }

i32 year_len(i32 mode, i32 y) { return leap(mode, y) ? 366 : 365; }

// The table holds the days before each month in a common year, so a leap year adds one from March
// on: 1 March gives 59 + 1 + 1 = 61. The month has to be 1 to 12.
i32 day_of_year(i32 mode, i32 y, i32 m, i32 d) {
  return global_days_befor_month[m - 1] + d + ((m > 2 && leap(mode, y)) ? 1 : 0);
}

// With comp_mode 7 and op 2, a missing year or a year 0 becomes -1. Otherwise a missing year is
// left alone, and era 3 negates the year unless E_SYYYY read it, since that form has its own sign.
i32 era_and_year(const qztime_info* info, dfm_date_fields* f) {
  const bool pg_op2 = info->comp_mode == 7 && info->op == 2;
  if (f->year_elem == 0) {
    if (pg_op2) {
      f->year = -1;
      f->year_elem = E_SYYYY;
    }
    return 0;
  }
  if (pg_op2 && f->year == 0) {
    f->year = -1;
    f->year_elem = E_SYYYY;
  } else if (f->year_elem != E_SYYYY && f->era == 3) {
    if (f->year < -9999 || f->year > 4712) return EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND;
    f->year = -f->year;
  }
  return 0;
}

// Turns the hour into the 24-hour clock, which the later comparison with the seconds of the day
// relies on. Under E_HH12, 12 with AM becomes 0, 1 to 11 with PM gain 12, and 12 with PM stays.
// Hour 0 is accepted when strict_flag is 0.
i32 meridian_hour(const qztime_info* info, u16 kind, dfm_date_fields* f) {
  const i32 low = info->strict_flag != 0 ? 1 : 0;
  const bool reading_kind = kind == DFM_KIND_DATE || (kind >= DFM_KIND_DATETIME && kind <= DFM_KIND_TIME_TZ);
  if (f->hour_elem == E_HH12) {
    if (f->hour < low || f->hour > 12) return EC_HOUR_MUST_BE_BETWEEN_1_12;
    if (f->meridian == E_AM && f->hour == 12) f->hour = 0;
    else if (f->meridian == E_PM && f->hour >= 1 && f->hour <= 11) f->hour += 12;
    else if (f->meridian == 0 && kind == DFM_KIND_PCT_FROM_TEXT && f->hour == 12) f->hour = 0;
  } else if (f->hour_elem == E_HH24 && !reading_kind) {
    if (f->meridian != 0) {
      if (f->hour < low || f->hour > 12) return EC_HOUR_MUST_BE_BETWEEN_1_12;
      if (f->meridian == E_PM && f->hour >= 1 && f->hour <= 11) f->hour += 12;
    } else if (f->hour > 23) {
      return EC_HOUR_MUST_BE_BETWEEN_0_23;
    }
  }
  return 0;
}

}  // namespace

i32 qztime_info_from_day_of_year(i32 mode, u16 kind, u32 yday, dfm_date_fields* f, i32* month, i32* day) {
  i32 d = static_cast<i32>(yday);
  if (d < 1) return EC_DAY_OF_YEAR_MUST_BE_BETWEEN_1_AND_365;
  // Percent formats let the day run over into later years and move f->year along: day 400 of 2023
  // becomes day 35 of 2024, which is 4 February. Other kinds refuse a day past the end of the
  // year.
  if (kind == DFM_KIND_PCT_FROM_TEXT) {
    while (d > year_len(mode, f->year)) {
      d -= year_len(mode, f->year);
      f->year++;
    }
  } else if (d > year_len(mode, f->year)) {
    return EC_DAY_OF_YEAR_MUST_BE_BETWEEN_1_AND_365;
  }
  const i32 shift = leap(mode, f->year) ? 1 : 0;
  i32 m = 1;
  // January and February are settled directly; the loop then walks down from December to the month
  // whose preceding days number fewer than d. Day 60 is 1 March in a common year (60 - 59) and 29
  // February in a leap year (60 - 31).
  if (d <= 31) m = 1;
  else if (d <= 59 + shift) m = 2;
  else
    for (m = 12; global_days_befor_month[m - 1] + shift >= d; m--) {
    }
  *month = m;
  *day = d - global_days_befor_month[m - 1] - (m > 2 ? shift : 0);
  return 0;
}

i32 dfm_day_of_year_adjust_month_day(i32 mode, dfm_date_fields* f, u16 kind) {
  i32 m = 0, d = 0, rc = 0;
  // With both month and day read, the date is only compared with the day of the year and stays as
  // it is. Percent formats take the other path, because their day of the year may move the year.
  if (kind != DFM_KIND_PCT_FROM_TEXT && f->month_set && f->day_set) {
    qztime v;
    rc = qztime_encode_mode(mode, &v, f->year, f->month, f->day, f->hour, f->minute, f->second, f->frac, QZ_TZ_NONE);
    if (rc != 0) return rc;
    i32 day = v.day;
    qztime_glgl_adjust_day(mode, v.year, v.month, &day);
    return day_of_year(mode, v.year, v.month, day) == f->yday ? 0 : EC_DATETIME_PARAMETER_CHECK_FAILED;
  }
  rc = qztime_info_from_day_of_year(mode, kind, static_cast<u32>(f->yday), f, &m, &d);
  if (rc != 0) return rc;
  // A field that was read has to agree with the derived one, and a missing field is filled in. Day
  // 60 of a common year with month 3 sets the day to 1; with month 2 it fails.
  if (f->month_set && f->month != m) return EC_DATETIME_PARAMETER_CHECK_FAILED;
  f->month = m;
  f->month_set = 1;
  if (f->day_set && f->day != d) return EC_DATETIME_PARAMETER_CHECK_FAILED;
  f->day = d;
  f->day_set = 1;
  return 0;
}

// Builds the date from a week number and a weekday; without a weekday the fields stay unchanged. A
// nonzero week_kind uses the Sunday-based week fields, zero the Monday-based ones.
i32 dfm_get_date_by_vx(dfm_date_fields* f, const qztime_info* info, i32 week_kind) {
  if (!f->wday_set) return 0;
  i32 y = week_kind ? f->week_year_sun : f->week_year_mon;
  qztime jan1;
  qztime_encode_without_check(&jan1, y, 1, 1, 0, 0, 0, 0, QZ_TZ_NONE);
  const i32 w1 = qztime_day_of_week_by_comp_mode(4, &jan1);
  auto len_of = [](i32 year) { return 365 + qztime_is_leap_year(nullptr, year); };
  i32 d;
  if (week_kind) {
    // The term (7 - w1) % 7 counts the days before the first Sunday. With w1 = 3, week 2 and wday
    // 1 the result is 14 + 4 + 1 - 7 = 12.
    d = 7 * f->week_sun + (7 - w1) % 7 + f->wday - 7;
    if (d > len_of(y)) {
      d -= len_of(y);
      y++;
    }
  } else {
    const i32 e = (w1 >= 2 && w1 <= 4) ? 8 - w1 : (w1 == 1 ? 7 : (8 - w1) % 7 + 7);
    // Here wday 1 closes the week instead of opening it, hence its own formula. With w1 = 1, week
    // 1 runs from day 1 (wday 2) to day 7 (wday 1).
    d = f->wday == 1 ? 7 * f->week_mon + e - 7 : 7 * f->week_mon + e + f->wday - 15;
    if (d > 0) {
      if (d > len_of(y)) {
        d -= len_of(y);
        y++;
      }
    } else {
      // The first week may begin in the previous year, and the year has to step back before its
      // length is added. With w1 = 4, week 1 and wday 2, d is -2 and becomes day 363 of a 365-day
      // year.
      y--;
      d += len_of(y);
    }
  }
  // Has to be stored before the conversion, which reads f->year.
  f->year = y;
  i32 m = 0, day = 0;
  const i32 rc = qztime_info_from_day_of_year(info->comp_mode, DFM_KIND_PCT_FROM_TEXT, static_cast<u32>(d), f, &m, &day);
  if (rc != 0) return rc;
  f->month = m;
  f->day = day;
  f->year_elem = E_SYYYY;
  f->month_set = 1;
  f->day_set = 1;
  return 0;
}

// Runs after the date has been completed, since it encodes the whole date. The library's weekday
// is one lower than wday, hence the + 1.
i32 dfm_day_of_week_check(i32 mode, dfm_date_fields* f) {
  qztime v;
  const i32 rc =
      qztime_encode_mode(mode, &v, f->year, f->month, f->day, f->hour, f->minute, f->second, f->frac, QZ_TZ_NONE);
  if (rc != 0) return rc;
  return qztime_day_of_week_by_comp_mode(mode, &v) + 1 == f->wday ? 0 : EC_INVALID_DAY_OF_THE_WEEK;
}

i32 qztime_dfm_calc_sec_of_day(const dfm_date_fields* f) { return 3600 * f->hour + 60 * f->minute + f->second; }

void qztime_dfm_calc_time_by_sec_of_day(u32 seconds, i32* hour, i32* minute, i32* second) {
  *hour = static_cast<i32>(seconds / 3600);
  *minute = static_cast<i32>(seconds % 3600 / 60);
  *second = static_cast<i32>(seconds % 60);
}

// When hour, minute and second were all read, they are only compared with the seconds of the day.
// Otherwise each missing part is filled in and each part that was read has to match: 3661 gives 1,
// 1 and 1.
i32 dfm_sec_of_day_adjust_time(dfm_date_fields* f) {
  if (f->hour_elem != 0 && f->minute_set && f->second_set)
    return qztime_dfm_calc_sec_of_day(f) == f->day_secs ? 0 : EC_DATETIME_PARAMETER_CHECK_FAILED;
  i32 h = 0, m = 0, s = 0;
  qztime_dfm_calc_time_by_sec_of_day(static_cast<u32>(f->day_secs), &h, &m, &s);
  if (f->hour_elem != 0 && f->hour != h) return EC_DATETIME_PARAMETER_CHECK_FAILED;
  if (f->hour_elem == 0) {
    f->hour = h;
    // The hour has no flag of its own; a nonzero hour_elem marks it as present.
    f->hour_elem = E_HH24;
  }
  if (f->minute_set && f->minute != m) return EC_DATETIME_PARAMETER_CHECK_FAILED;
  f->minute = m;
  f->minute_set = 1;
  if (f->second_set && f->second != s) return EC_DATETIME_PARAMETER_CHECK_FAILED;
  f->second = s;
  f->second_set = 1;
  return 0;
}

// On entry *tz holds a default, with info->tz taking over for QZ_TZ_NONE. tz_sign 2 without a
// minute keeps that default.
i32 dfm_date_set_tz(const qztime_info* info, i16* tz, const dfm_date_fields* f) {
  i32 z = *tz;
  if (f->tz_sign == 2 && !f->tz_minute_set) {
    if (z == QZ_TZ_NONE) *tz = info->tz;
    return 0;
  }
  if (z == QZ_TZ_NONE) z = info->tz;
  i32 r;
  if (f->tz_sign == 2) {
    // With just a minute, the whole hours and the sign come from the default: -330 with minute 15
    // gives 300 + 15, then -315.
    r = f->tz_minute + (z < 0 ? -z : z) / 60 * 60;
    if (z < 0) r = -r;
  } else {
    // Without a minute, the default's minutes are kept: hour 8 over a default of 330 gives 480 +
    // 30 = 510.
    r = f->tz_hour * 60 + (f->tz_minute_set ? f->tz_minute : z % 60);
    if (f->tz_sign == 1) r = -r;
  }
  if (r < QZTIME_TZ_MIN || r > QZTIME_TZ_MAX) return EC_TIME_ZONE_OUT_OF_RANGE;
  *tz = static_cast<i16>(r);
  return 0;
}

// The order matters: the hour is converted before the seconds of the day are compared, and the
// steps that derive a date run before the weekday check and the completeness test. The steps
// change f even when a later one fails, but the outputs are stored only after all of them pass.
i32 dfm_complete(qzenv* session, qztime_info* info, const dfm* model, dfm_date_fields* f, i32* year, i32* month,
                 i32* day, i32* hour, i32* minute, i32* second, i32* nanosec, i16* tz) {
  dfm_fill_pending(session, f);
  const i32 mode = info->comp_mode;
  const u16 dtype = info->dtype;
  const bool time_type = dtype == QZ_DT_TIME || dtype == QZ_DT_TIME_TZ;
  i32 rc = era_and_year(info, f);
  if (rc == 0) rc = meridian_hour(info, model->kind, f);
  if (rc == 0 && !time_type && dtype != QZ_DT_ANY) rc = dfm_day_check_by_month(mode, f->year, f->month, f->day);
  if (rc == 0 && f->yday_set) rc = dfm_day_of_year_adjust_month_day(mode, f, model->kind);
  // If both week forms are complete, the Sunday-based one is used and the other is skipped.
  if (rc == 0 && f->week_year_sun != 0 && f->week_sun != 0) rc = dfm_get_date_by_vx(f, info, 1);
  else if (rc == 0 && f->week_year_mon != 0 && f->week_mon != 0) rc = dfm_get_date_by_vx(f, info, 0);
  if (rc == 0 && f->wday_set) rc = dfm_day_of_week_check(mode, f);
  if (rc == 0 && f->day_secs_set) rc = dfm_sec_of_day_adjust_time(f);
  if (rc == 0 && model->kind == DFM_KIND_PCT_FROM_TEXT && !time_type &&
      (f->year_elem == 0 || !f->month_set || !f->day_set))
    rc = EC_INVALID_DATETIME_VALUE;
  if (rc != 0) return rc;
  *year = f->year;
  *month = f->month;
  *day = f->day;
  *hour = f->hour;
  *minute = f->minute;
  *second = f->second;
  *nanosec = f->frac;
  // Runs after the date and time outputs are stored, so a zone error leaves those already written.
  // Types without a zone leave *tz as it was.
  if (dtype == QZ_DT_TIME_TZ || dtype == QZ_DT_DATETIME_TZ || dtype == QZ_DT_DATETIME2_TZ)
    return dfm_date_set_tz(info, tz, f);
  return 0;
}
