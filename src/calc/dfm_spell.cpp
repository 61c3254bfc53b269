// Numbers the date-format writer spells or counts: decimal text, the Julian
// day number (J) and its spelled form (JSP), and spelled years (YEAR,
// SYEAR) in English capitals.
//
// The Julian day is the standard one in every mode: the switch modes count
// from their own day numbers with the October 1582 offsets, the Gregorian
// modes (3, 4, 7) from theirs with one constant, so 2000-01-01 is 2451545
// everywhere.  The longest spelled year is 35 bytes with its sign
// (" SEVEN THOUSAND SEVEN HUNDRED SEVEN"), the longest spelled Julian day
// of a valid date 78 bytes.
#include <cstdio>
#include <cstring>

#include "calc/calc_var.h"
#include "calc/dfm.h"

namespace {

const char global_year_str[20][10] = {"ONE",      "TWO",      "THREE",     "FOUR",     "FIVE",
                                      "SIX",      "SEVEN",    "EIGHT",     "NINE",     "TEN",
                                      "ELEVEN",   "TWELVE",   "THIRTEEN",  "FOURTEEN", "FIFTEEN",
                                      "SIXTEEN",  "SEVENTEEN", "EIGHTEEN", "NINETEEN", "TWENTY"};
const char global_year_ex_str[9][10] = {"TEN",   "TWENTY",  "THIRTY",  "FORTY", "FIFTY",
                                        "SIXTY", "SEVENTY", "EIGHTY",  "NINETY"};

// Appends s at *p (the callers' buffers are sized for the longest forms).
void cat(char** p, const char* s) {
  const size_t n = std::strlen(s);
  std::memcpy(*p, s, n);
  *p += n;
  **p = '\0';
}

char* num99(i32 n, char* p) {
  if (n <= 0 || n > 99) return p;
  if (n <= 20) {
    cat(&p, global_year_str[n - 1]);
  } else {
    cat(&p, global_year_ex_str[n / 10 - 1]);
    if (n % 10 != 0) {
      cat(&p, "-");
      cat(&p, global_year_str[n % 10 - 1]);
    }
  }
  return p;
}

char* num999(i32 n, char* p) {
  if (n <= 0 || n > 999) return p;
  if (n < 100) return num99(n, p);
  cat(&p, global_year_str[n / 100 - 1]);
  cat(&p, " HUNDRED");
  if (n % 100 != 0) {
    cat(&p, " ");
    p = num99(n % 100, p);
  }
  return p;
}

char* thousands_hundreds(i32 n, char* p) {
  if (n <= 0 || n > 99) return p;
  const i32 t = n / 10, h = n % 10;
  if (t != 0) {
    cat(&p, global_year_str[t - 1]);
    cat(&p, " THOUSAND");
    if (h != 0) cat(&p, " ");
  }
  if (h != 0) {
    cat(&p, global_year_str[h - 1]);
    cat(&p, " HUNDRED");
  }
  return p;
}

// Julian day offset of the Gregorian modes: 2000-01-01 is 2451545.
i32 greg_offset(i32 mode) { return 2451545 - qztime_calc_n_days_from_zero(mode, 2000, 1, 1); }

}  // namespace

char* qztime_year_num_to_str(i16 n, char* buf) {
  buf[0] = '\0';
  num99(n, buf);
  return buf;
}

char* qztime_year_num_to_str_ex(i16 n, char* buf) {
  buf[0] = '\0';
  thousands_hundreds(n, buf);
  return buf;
}

char* qztime_year_num_to_str_hundred(i16 n, char* buf) {
  buf[0] = '\0';
  num999(n, buf);
  return buf;
}

void qztime_syear_to_str(i32 year, char* buf, i32* pos, i32 signed_flag) {
  char* p = buf;
  *p = '\0';
  if (year < 0) cat(&p, "-");
  else if (signed_flag) cat(&p, " ");
  const i32 a = year < 0 ? -year : year;
  const i32 lo = a % 100, hi = a / 100 % 100;
  if (hi == 0) {
    p = num99(lo, p);
  } else if (lo > 9) {
    p = num99(hi, p);
    cat(&p, " ");
    p = num99(lo, p);
  } else {
    p = thousands_hundreds(hi, p);
    if (lo != 0) {
      cat(&p, " ");
      p = num99(lo, p);
    }
  }
  *pos += static_cast<i32>(p - buf);
}

i32 qztime_itoa(char* buf, i32 n) {
  char tmp[12];
  u32 u = n < 0 ? 0u - static_cast<u32>(n) : static_cast<u32>(n);
  i32 k = 0;
  do {
    tmp[k++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  i32 out = 0;
  if (n < 0) buf[out++] = '-';
  while (k > 0) buf[out++] = tmp[--k];
  buf[out] = '\0';
  return out;
}

i32 qztime_calc_JDI(i32 year, i32 month, i32 day, i32 mode) {
  const i32 n = qztime_calc_n_days_from_zero(mode, year, month, day);
  if (qztime_is_greg_mode(mode)) return n + greg_offset(mode);
  const i32 side = qztime_cmp_with_glgl(year, month, day);
  if (side < 0) return n_days_of_JD + n + 1;
  if (side > 0) return n_days_of_JD + n - 9;
  return 0;
}

i32 dfm_dt2JDI(char* buf, i32 year, i32 month, i32 day, i32 mode) {
  return std::snprintf(buf, 12, "%07d", qztime_calc_JDI(year, month, day, mode));
}

i32 qztime_jsp_to_str(qzenv* session, i32 year, i32 month, i32 day, u16 id, char* buf, i32* pos) {
  const i32 j = qztime_calc_JDI(year, month, day, calc_var_get_compatible_mode(session));
  char* p = buf;
  *p = '\0';
  const i32 parts[3] = {j / 1000000, j / 1000 % 1000, j % 1000};
  static const char* const SCALE[3] = {" MILLION", " THOUSAND", ""};
  for (i32 i = 0; i < 3; i++) {
    if (parts[i] <= 0) continue;
    if (p != buf) cat(&p, " ");
    p = num999(parts[i], p);
    cat(&p, SCALE[i]);
  }
  if (id == E_JSP_LOWER || id == E_JSP_CAP) {
    bool start = true;
    for (char* q = buf; q < p; q++) {
      const u8 c = static_cast<u8>(*q);
      const bool alnum = dfm_is_alpha(c) || dfm_is_digit(c);
      if (dfm_is_alpha(c)) *q = static_cast<char>((id == E_JSP_CAP && start) ? dfm_upper(c) : (c | 0x20));
      start = !alnum;
    }
  }
  *pos += static_cast<i32>(p - buf);
  return 0;
}
