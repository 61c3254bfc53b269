// The application interval structure as an SQL interval literal, the form
// in which intervals bound to character columns travel to the server.
#include <cstdio>

#include "dpi/conv/conv.h"

namespace {

// Size of the literal buffer callers give: the longest literal (ten-digit
// magnitudes in every field of DAY TO SECOND) and its NUL fit.
constexpr u32 IV_TEXT_SIZE = 96;

}  // namespace

// dst must have room for IV_TEXT_SIZE bytes. Both failures return before anything is written, so
// dst then keeps its content. Apart from the fraction no field is range-checked: an hour of 30 is
// printed as 30.
QZ_API i32 dpi_cinterval_to_char(const dpi_interval_t* iv, char* dst) {
  // The minus goes before the opening quote, not inside it. Any interval_sign other than 1 counts
  // as positive.
  const char* q = iv->interval_sign == 1 ? "-'" : "'";
  const auto& ym = iv->intval.year_month;
  const auto& ds = iv->intval.day_second;
  const i32 t = iv->interval_type;
  // Only the types that print seconds are checked, since the fraction may be unset for the others.
  // The bound keeps us within the six digits of %06u; 1000000000 would give seven.
  if ((t == DPI_IV_SECOND || t == DPI_IV_DAY_TO_SECOND || t == DPI_IV_HOUR_TO_SECOND || t == DPI_IV_MINUTE_TO_SECOND) &&
      ds.fraction > 999999999u) {
    return DPI_ERR_OUT_OF_RANGE;
  }
  // Cuts rather than rounds: 1234567 gives 1234, printed as .001234. Types without seconds compute
  // it too but do not print it.
  const u32 us = ds.fraction / 1000;
  switch (t) {
    case DPI_IV_YEAR:
      (void)std::snprintf(dst, IV_TEXT_SIZE, "interval %s%u' year", q, ym.year);
      break;
    case DPI_IV_MONTH:
      (void)std::snprintf(dst, IV_TEXT_SIZE, "interval %s%u' month", q, ym.month);
      break;
    case DPI_IV_DAY:
      (void)std::snprintf(dst, IV_TEXT_SIZE, "interval %s%u' day", q, ds.day);
      break;
    case DPI_IV_HOUR:
      (void)std::snprintf(dst, IV_TEXT_SIZE, "interval %s%u' hour", q, ds.hour);
      break;
    case DPI_IV_MINUTE:
      (void)std::snprintf(dst, IV_TEXT_SIZE, "interval %s%u' minute", q, ds.minute);
      break;
    case DPI_IV_SECOND:
      (void)std::snprintf(dst, IV_TEXT_SIZE, "interval %s%u.%06u' second", q, ds.second, us);
      break;
    // The month is not padded, so 1 year 2 months reads '1-2'.
    case DPI_IV_YEAR_TO_MONTH:
      (void)std::snprintf(dst, IV_TEXT_SIZE, "interval %s%u-%u' year to month", q, ym.year, ym.month);
      break;
    case DPI_IV_DAY_TO_HOUR:
      (void)std::snprintf(dst, IV_TEXT_SIZE, "interval %s%u %02u' day to hour", q, ds.day, ds.hour);
      break;
    case DPI_IV_DAY_TO_MINUTE:
      (void)std::snprintf(dst, IV_TEXT_SIZE, "interval %s%u %02u:%02u' day to minute", q, ds.day, ds.hour, ds.minute);
      break;
    // Fields after the day are padded to two digits: sign 1, 1 day 2:03:04 and fraction 5000000
    // give interval -'1 02:03:04.005000' day to second.
    case DPI_IV_DAY_TO_SECOND:
      (void)std::snprintf(dst, IV_TEXT_SIZE, "interval %s%u %02u:%02u:%02u.%06u' day to second", q, ds.day, ds.hour,
                    ds.minute, ds.second, us);
      break;
    case DPI_IV_HOUR_TO_MINUTE:
      (void)std::snprintf(dst, IV_TEXT_SIZE, "interval %s%u:%02u' hour to minute", q, ds.hour, ds.minute);
      break;
    // Here the leading hour is padded as well, giving 05:07:09.000000, while hour to minute writes
    // 5:07.
    case DPI_IV_HOUR_TO_SECOND:
      (void)std::snprintf(dst, IV_TEXT_SIZE, "interval %s%02u:%02u:%02u.%06u' hour to second", q, ds.hour, ds.minute,
                    ds.second, us);
      break;
    case DPI_IV_MINUTE_TO_SECOND:
      (void)std::snprintf(dst, IV_TEXT_SIZE, "interval %s%02u:%02u.%06u' minute to second", q, ds.minute, ds.second, us);
      break;
    // An unknown type is refused here, as no literal form exists for it.
    default:
      return DPI_ERR_INVALID_INTERVAL;
  }
  return DPI_SUCCESS;
}
