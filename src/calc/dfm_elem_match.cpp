// The element recogniser of the date-format compiler and the element tables
// the compiler and readers share: the conflict table, the elements read as
// digits, the percent-only elements, and the format-slot kinds.
//
// The recogniser takes the longest element text that fits in the bytes
// left, branch by first letter; a text that starts like a longer element
// but does not complete it falls back to the branch's short form ('Y,YY'
// is Y, 'DA' is D) or to nothing ('SYEA', 'MO').
#include "calc/dfm.h"

namespace {

inline char up(const char* t, i32 i) { return static_cast<char>(dfm_upper(static_cast<u8>(t[i]))); }

// Case-insensitive match of word at t, needing rest >= its length.
bool word(const char* t, i32 rest, const char* w) {
  i32 i = 0;
  for (; w[i] != '\0'; i++)
    if (i >= rest || up(t, i) != w[i]) return false;
  return true;
}

u16 take(i32* consumed, i32 n, u16 id) {
  *consumed = n;
  return id;
}

u16 match_a(const char* t, i32 rest, i32* c) {
  if (rest >= 4 && t[1] == '.' && t[3] == '.') {
    if (up(t, 2) == 'D') return take(c, 4, E_AD_DOT);
    if (up(t, 2) == 'M') return take(c, 4, E_AM_DOT);
  }
  if (word(t, rest, "AD")) return take(c, 2, E_AD);
  if (word(t, rest, "AM")) return take(c, 2, E_AM);
  return 0;
}

u16 match_d(const char* t, i32 rest, i32* c) {
  if (rest >= 2 && t[1] == '2') return take(c, 2, E_D2);
  if (word(t, rest, "DAY")) return rest >= 4 && t[3] == '2' ? take(c, 4, E_DAY2) : take(c, 3, E_DAY);
  if (word(t, rest, "DD")) {
    if (word(t, rest, "DDD")) return take(c, 3, E_DDD);
    if (rest >= 3 && t[2] == '3') return take(c, 3, E_DD3);
    if (rest >= 3 && t[2] == '4') return take(c, 3, E_DD4);
    if (word(t, rest, "DDTH")) return take(c, 4, E_DDTH);
    return take(c, 2, E_DD);
  }
  if (word(t, rest, "DL")) return take(c, 2, E_DL);
  if (word(t, rest, "DS")) return take(c, 2, E_DS);
  if (word(t, rest, "DY")) return rest >= 3 && t[2] == '2' ? take(c, 3, E_DY2) : take(c, 2, E_DY);
  return take(c, 1, E_D);
}

u16 match_f(const char* t, i32 rest, i32* c) {
  if (word(t, rest, "FM")) return take(c, 2, E_FM);
  if (word(t, rest, "FX")) return take(c, 2, E_FX);
  if (word(t, rest, "FF")) {
    if (rest >= 3 && t[2] >= '1' && t[2] <= '9') return take(c, 3, static_cast<u16>(11 + (t[2] - '0')));
    return take(c, 2, E_FF);
  }
  return 0;
}

u16 match_h(const char* t, i32 rest, i32* c) {
  if (!word(t, rest, "HH")) return 0;
  if (rest >= 3 && t[2] == 'K') return take(c, 3, E_HHK);
  if (rest >= 3 && t[2] == 'L') return take(c, 3, E_HHL);
  if (word(t, rest, "HH24")) return take(c, 4, E_HH24);
  if (word(t, rest, "HH12")) return take(c, 4, E_HH12);
  return take(c, 2, E_HH);
}

u16 match_i(const char* t, i32 rest, i32* c) {
  if (word(t, rest, "IW")) return take(c, 2, E_IW);
  if (word(t, rest, "IYYY")) return take(c, 4, E_IYYY);
  if (word(t, rest, "IYY")) return take(c, 3, E_IYY);
  if (word(t, rest, "IY")) return take(c, 2, E_IY);
  return take(c, 1, E_I);
}

u16 match_j(const char* t, i32 rest, i32* c) {
  if (word(t, rest, "JSP")) {
    if (t[0] == 'j') return take(c, 3, E_JSP_LOWER);
    return take(c, 3, t[1] == 's' ? E_JSP_CAP : E_JSP_UPPER);
  }
  return take(c, 1, E_J);
}

u16 match_m(const char* t, i32 rest, i32* c) {
  if (word(t, rest, "MI")) return take(c, 2, E_MI);
  if (word(t, rest, "MM")) return rest >= 3 && t[2] == '2' ? take(c, 3, E_MM2) : take(c, 2, E_MM);
  if (word(t, rest, "MON")) {
    if (rest >= 4 && t[3] == '2') return take(c, 4, E_MON2);
    if (word(t, rest, "MONTH")) return rest >= 6 && t[5] == '2' ? take(c, 6, E_MONTH2) : take(c, 5, E_MONTH);
    return take(c, 3, E_MON);
  }
  if (word(t, rest, "MS")) return take(c, 2, E_FF3);
  return 0;
}

u16 match_s(const char* t, i32 rest, i32* c) {
  if (word(t, rest, "SCC")) return take(c, 3, E_SCC);
  if (word(t, rest, "SS")) return word(t, rest, "SSSSS") ? take(c, 5, E_SSSSS) : take(c, 2, E_SS);
  if (word(t, rest, "SYEAR")) return take(c, 5, E_SYEAR);
  if (word(t, rest, "SYYYY")) return take(c, 5, E_SYYYY);
  return 0;
}

u16 match_w(const char* t, i32 rest, i32* c) {
  if (word(t, rest, "WW")) return take(c, 2, E_WW);
  if (rest >= 2 && t[1] >= '1' && t[1] <= '4') {
    static const u16 IDS[4] = {E_W1, E_W2, E_W3, E_W4};
    return take(c, 2, IDS[t[1] - '1']);
  }
  return take(c, 1, E_W);
}

u16 match_y(const char* t, i32 rest, i32* c) {
  if (rest >= 5 && t[1] == ',' && word(t + 2, rest - 2, "YYY")) return take(c, 5, E_Y_YYY);
  if (rest >= 2 && t[1] == '2') return take(c, 2, E_Y2);
  if (rest >= 2 && t[1] == '3') return take(c, 2, E_Y3);
  if (word(t, rest, "YEAR")) return take(c, 4, E_YEAR);
  if (word(t, rest, "YYYY")) return take(c, 4, E_YYYY);
  if (word(t, rest, "YYY")) return take(c, 3, E_YYY);
  if (word(t, rest, "YY")) return take(c, 2, E_YY);
  return take(c, 1, E_Y);
}

u16 match_any(const char* t, i32 rest, i32* c) {
  switch (up(t, 0)) {
    case '*': return take(c, 1, E_STAR);
    case 'A': return match_a(t, rest, c);
    case 'B':
      if (rest >= 4 && t[1] == '.' && up(t, 2) == 'C' && t[3] == '.') return take(c, 4, E_BC_DOT);
      return word(t, rest, "BC") ? take(c, 2, E_BC) : 0;
    case 'C': return word(t, rest, "CC") ? take(c, 2, E_CC) : 0;
    case 'D': return match_d(t, rest, c);
    case 'F': return match_f(t, rest, c);
    case 'H': return match_h(t, rest, c);
    case 'I': return match_i(t, rest, c);
    case 'J': return match_j(t, rest, c);
    case 'M': return match_m(t, rest, c);
    case 'P':
      if (rest >= 4 && t[1] == '.' && up(t, 2) == 'M' && t[3] == '.') return take(c, 4, E_PM_DOT);
      return word(t, rest, "PM") ? take(c, 2, E_PM) : 0;
    case 'Q': return take(c, 1, E_Q);
    case 'R': return word(t, rest, "RRRR") ? take(c, 4, E_RRRR) : word(t, rest, "RR") ? take(c, 2, E_RR) : 0;
    case 'S': return match_s(t, rest, c);
    case 'T': return word(t, rest, "TZH") ? take(c, 3, E_TZH) : word(t, rest, "TZM") ? take(c, 3, E_TZM) : 0;
    case 'W': return match_w(t, rest, c);
    case 'Y': return match_y(t, rest, c);
    default: return 0;
  }
}

}  // namespace

u16 dfm_elem_match_low(const char* text, i32 rest, i32* consumed) {
  *consumed = 1;
  if (rest <= 0) return 0;
  const u16 id = match_any(text, rest, consumed);
  if (id == 0) *consumed = 1;
  return id;
}

// ---- Tables ---------------------------------------------------------------------------

// Row n: the ids element n conflicts with, up to the first 0.  A row that
// holds its own id marks an element a reading model may not hold at all.
const i32 global_dfm_conflict_elem_arr[DFM_ELEM_MAX + 1][11] = {
    /* 0 */ {0},
    /* 1 AD */ {2, 3, 4, 48},
    /* 2 A.D. */ {1, 3, 4, 48},
    /* 3 BC */ {1, 2, 4, 48},
    /* 4 B.C. */ {1, 2, 3, 48},
    /* 5 CC */ {5},
    /* 6 SCC */ {6},
    /* 7 D */ {8, 11, 53},
    /* 8 DAY */ {7, 11},
    /* 9 DD */ {0},
    /* 10 DDD */ {0},
    /* 11 DY */ {7, 8, 53},
    /* 12 FF1 */ {57, 13, 14, 15, 16, 17, 18, 19, 20, 54},
    /* 13 FF2 */ {57, 12, 14, 15, 16, 17, 18, 19, 20, 54},
    /* 14 FF3 */ {57, 12, 13, 15, 16, 17, 18, 19, 20, 54},
    /* 15 FF4 */ {57, 12, 13, 14, 16, 17, 18, 19, 20, 54},
    /* 16 FF5 */ {57, 12, 13, 14, 15, 17, 18, 19, 20, 54},
    /* 17 FF6 */ {57, 12, 13, 14, 15, 16, 18, 19, 20, 54},
    /* 18 FF7 */ {57, 12, 13, 14, 15, 16, 17, 19, 20, 54},
    /* 19 FF8 */ {57, 12, 13, 14, 15, 16, 17, 18, 20, 54},
    /* 20 FF9 */ {57, 12, 13, 14, 15, 16, 17, 18, 19, 54},
    /* 21 HH */ {22, 23},
    /* 22 HH24 */ {21, 23, 33, 34, 35, 36},
    /* 23 HH12 */ {22, 21},
    /* 24 IW */ {24},
    /* 25 I */ {25},
    /* 26 IY */ {26},
    /* 27 IYY */ {27},
    /* 28 IYYY */ {28},
    /* 29 MI */ {0},
    /* 30 MM */ {31, 32},
    /* 31 MONTH */ {30, 32},
    /* 32 MON */ {30, 31},
    /* 33 AM */ {34, 35, 36, 22},
    /* 34 A.M. */ {33, 35, 36, 22},
    /* 35 PM */ {33, 34, 36, 22},
    /* 36 P.M. */ {33, 34, 35, 22},
    /* 37 Q */ {37},
    /* 38 RR */ {39, 48, 49, 50, 51},
    /* 39 RRRR */ {38, 48, 49, 50, 51},
    /* 40 SS */ {0},
    /* 41 SSSSS */ {0},
    /* 42 WW */ {42},
    /* 43 W */ {43},
    /* 44 Y,YYY */ {48, 47, 49, 50, 51, 38, 39, 53},
    /* 45 YEAR */ {45},
    /* 46 SYEAR */ {46},
    /* 47 YYYY */ {48, 49, 50, 51, 38, 39},
    /* 48 SYYYY */ {47, 49, 50, 51, 38, 39, 1, 2, 3, 4, 53},
    /* 49 YYY */ {47, 48, 50, 51, 38, 39, 53},
    /* 50 YY */ {47, 48, 49, 51, 38, 39, 53},
    /* 51 Y */ {47, 48, 49, 50, 38, 39, 53},
    /* 52 DS */ {9, 31, 32, 30, 39, 53},
    /* 53 DL */ {8, 9, 31, 32, 30, 47, 52},
    /* 54 * */ {57, 12, 13, 14, 15, 16, 17, 18, 19, 20},
    /* 55 TZH */ {0},
    /* 56 TZM */ {0},
    /* 57 FF0 */ {12, 13, 14, 15, 16, 17, 18, 19, 20, 54},
    /* 58 FF */ {57, 12, 13, 14, 15, 16, 17, 18, 19, 20, 54},
    /* 59 DDTH */ {0},
    /* 60 FM */ {0},
    /* 61 J */ {0},
    /* 62 FX */ {0},
    /* 63 W1 */ {63},
    /* 64 W2 */ {64},
    /* 65 D2 */ {65},
    /* 66 MM2 */ {66},
    /* 67 DD3 */ {67},
    /* 68 HHK */ {68},
    /* 69 HHL */ {69},
    /* 70 DD4 */ {70},
    /* 71 Y2 */ {71},
    /* 72 Y3 */ {72},
    /* 73 W3 */ {73},
    /* 74 W4 */ {74},
    /* 75 jsp */ {75, 76, 77},
    /* 76 Jsp */ {76, 75, 77},
    /* 77 JSP */ {77, 75, 76},
    /* 78 MON2 */ {78},
    /* 79 MONTH2 */ {79},
    /* 80 DY2 */ {80},
    /* 81 DAY2 */ {81},
};

i32 dfm_semantic_conflict(u16 id_a, u16 id_b) {
  const u16 lo = id_a < id_b ? id_a : id_b, hi = id_a < id_b ? id_b : id_a;
  return (lo == E_HH24 && dfm_is_meridian(hi)) ? EC_HH24_PRECLUDES_USE_OF_MERIDIAN_INDICATOR
                                                : EC_INVALID_DATE_FORMAT;
}

i32 dfm_elem_is_need_digit_param(u16 id) {
  switch (id) {
    case E_D: case E_DD: case E_DDD: case E_MI: case E_MM: case E_RR: case E_RRRR: case E_SS: case E_SSSSS:
    case E_Y_YYY: case E_YYYY: case E_SYYYY: case E_YYY: case E_YY: case E_Y: case E_DL: case E_TZH: case E_TZM:
    case E_FF0: case E_FF: case E_DDTH: case E_J:
      return 1;
    default:
      return (id >= E_FF1 && id <= E_HH12) ? 1 : 0;
  }
}

i32 qztime_is_mysql_fmt(u16 id) { return ((id >= E_W1 && id <= E_W4) || (id >= E_MON2 && id <= E_DAY2)) ? 1 : 0; }

u16 qztime_get_fun_type_by_idx(i32 idx) {
  static const u16 KINDS[5] = {DFM_KIND_DATE, DFM_KIND_TIME, DFM_KIND_DATETIME, DFM_KIND_DATETIME_TZ,
                               DFM_KIND_TIME_TZ};
  return (idx >= 0 && idx < 5) ? KINDS[idx] : DFM_KIND_DATE;
}

i32 qztime_dt_fmt_is_for_xdec_and_date(const qztime_sql_fmt_desc* desc) {
  return (desc != nullptr && (desc->fmt_class == 1 || desc->fmt_class == 2)) ? 1 : 0;
}

i32 dfm_to_date_support(u16 id) {
  switch (id) {
    case E_CC: case E_SCC: case E_IW: case E_I: case E_IY: case E_IYY: case E_IYYY: case E_Q: case E_WW: case E_W:
    case E_YEAR: case E_SYEAR:
      return 0;
    default:
      return 1;
  }
}
