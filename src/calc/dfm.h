// Date formats: internals behind qz/datefmt.h shared by the name tables,
// the model compiler, the writer and the readers.
//
// Invariant: a compiled model and its nodes are never written after
// compilation; every reader and the writer take them const.  Literal texts
// hold at most DFM_TEXT_MAX bytes, segments tile `sep` from offset 0, and a
// parse state holds at most DFM_SPLIT_MAX split records.
#pragma once

#include <cstddef>
#include <cstring>

#include "calc/qztime.h"
#include "os/os_types.h"
#include "qz/datefmt.h"
#include "qz/errcodes.h"

static_assert(sizeof(dfm_seg) == 4, "a segment is four bytes");
static_assert(sizeof(qztime_parse_info) == 176, "the parse state is copied whole for the year trial");
static_assert(offsetof(dfm_literal, sep) == DFM_TEXT_MAX + 2, "literal layout");

// Element ids, in the numbering every part of the format code shares.
enum dfm_elem : u16 {
  E_NONE = 0,
  E_AD = 1,
  E_AD_DOT = 2,
  E_BC = 3,
  E_BC_DOT = 4,
  E_CC = 5,
  E_SCC = 6,
  E_D = 7,
  E_DAY = 8,
  E_DD = 9,
  E_DDD = 10,
  E_DY = 11,
  E_FF1 = 12,
  E_FF3 = 14,
  E_FF6 = 17,
  E_FF9 = 20,
  E_HH = 21,
  E_HH24 = 22,
  E_HH12 = 23,
  E_IW = 24,
  E_I = 25,
  E_IY = 26,
  E_IYY = 27,
  E_IYYY = 28,
  E_MI = 29,
  E_MM = 30,
  E_MONTH = 31,
  E_MON = 32,
  E_AM = 33,
  E_AM_DOT = 34,
  E_PM = 35,
  E_PM_DOT = 36,
  E_Q = 37,
  E_RR = 38,
  E_RRRR = 39,
  E_SS = 40,
  E_SSSSS = 41,
  E_WW = 42,
  E_W = 43,
  E_Y_YYY = 44,
  E_YEAR = 45,
  E_SYEAR = 46,
  E_YYYY = 47,
  E_SYYYY = 48,
  E_YYY = 49,
  E_YY = 50,
  E_Y = 51,
  E_DS = 52,
  E_DL = 53,
  E_STAR = 54,
  E_TZH = 55,
  E_TZM = 56,
  E_FF0 = 57,
  E_FF = 58,
  E_DDTH = 59,
  E_FM = 60,
  E_J = 61,
  E_FX = 62,
  E_W1 = 63,
  E_W2 = 64,
  E_D2 = 65,
  E_MM2 = 66,
  E_DD3 = 67,
  E_HHK = 68,
  E_HHL = 69,
  E_DD4 = 70,
  E_Y2 = 71,
  E_Y3 = 72,
  E_W3 = 73,
  E_W4 = 74,
  E_JSP_LOWER = 75,
  E_JSP_CAP = 76,
  E_JSP_UPPER = 77,
  E_MON2 = 78,
  E_MONTH2 = 79,
  E_DY2 = 80,
  E_DAY2 = 81,
};

inline bool dfm_is_ffn(u16 id) { return id >= E_FF1 && id <= E_FF9; }
inline bool dfm_is_meridian(u16 id) { return id >= E_AM && id <= E_PM_DOT; }
inline bool dfm_is_blank(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool dfm_is_digit(u8 c) { return c >= '0' && c <= '9'; }

// Up to max digits of text at *pos into *v (moving *pos past them); returns
// how many were taken.
inline i32 dfm_take_digits(const char* text, u32 len, u32* pos, i32 max, i32* v) {
  i32 n = 0;
  *v = 0;
  while (n < max && *pos < len && dfm_is_digit(static_cast<u8>(text[*pos]))) {
    *v = *v * 10 + (text[*pos] - '0');
    (*pos)++;
    n++;
  }
  return n;
}
inline bool dfm_is_alpha(u8 c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
// Printable ASCII other than digits and letters (SPACE included).
inline bool dfm_is_punct(u8 c) { return c >= 32 && c <= 126 && !dfm_is_digit(c) && !dfm_is_alpha(c); }
inline u8 dfm_upper(u8 c) { return (c >= 'a' && c <= 'z') ? static_cast<u8>(c - 32) : c; }
// Case-insensitive (ASCII) equality of n bytes.
bool dfm_caseeq(const char* a, const char* b, u32 n);

// ---- Names --------------------------------------------------------------------------------

// The national table of a name charset (other values: table 0).
const u8* dfm_names_table(i32 name_charset);
// Byte length entry k (0..15) of a national table.
i32 dfm_names_len(const u8* tab, i32 k);
// Slot offsets of a national table.
#define DFM_NAT_AM 120
#define DFM_NAT_PM 127
#define DFM_NAT_BC 134
#define DFM_NAT_AD 144
#define DFM_NAT_DAY 154
#define DFM_NAT_MARK 224
#define DFM_NAT_LENS 236
#define DFM_NAT_LEN_MERIDIEM 12
#define DFM_NAT_LEN_BC 13
#define DFM_NAT_LEN_AD 14
#define DFM_NAT_LEN_DAY 15

// ---- Compiler ---------------------------------------------------------------------------

// Conflict table: row n lists the ids that element n may not meet.
extern const i32 global_dfm_conflict_elem_arr[DFM_ELEM_MAX + 1][11];
// Error-stack level of the format code.
#define DFM_ERR_LEVEL 5
void dfm_push(qzenv* session, i32 code, const char* func);
// True when the literal after an element (or the lead) is "empty", "blank",
// or a "quoted-digit" literal.
inline bool dfm_lit_empty(const dfm_literal* l) { return l->sep_len == 0; }
bool dfm_lit_blank(const dfm_literal* l);
bool dfm_lit_quoted_digit(const dfm_literal* l);

// ---- Separator rules --------------------------------------------------------------------

// dfm_date_check_split for every literal.
i32 dfm_check_split_general(const qztime_info* info, qztime_parse_info* pi, const dfm_literal* lit, i32 fx,
                            const char* text, u32 len, const dfm_node* next, u32* pos, i32* sign);

// dfm_date_check_split, with the two literals most models have inline: an
// empty one (every family skips the input blanks) and one plain punctuation
// character or blank outside mode 7 (the Oracle rule: blanks, at most one
// blank or punctuation character, blanks).  The sign rule runs only where
// it can act: a sign at the position, or a '-' just consumed.
inline i32 dfm_check_split(const qztime_info* info, qztime_parse_info* pi, const dfm_literal* lit, i32 fx,
                           const char* text, u32 len, const dfm_node* next, u32* pos, i32* sign) {
  const dfm* m = pi->model;
  if (fx) return dfm_check_split_general(info, pi, lit, fx, text, len, next, pos, sign);
  const u32 start = *pos;
  u32 p = start;
  if (lit->sep_len == 0) {
    while (p < len && dfm_is_blank(static_cast<u8>(text[p]))) p++;
    *pos = p;
    if (m->kind == DFM_KIND_PCT_FROM_TEXT) return 0;
  } else {
    const bool simple = lit->sep_len == 1 && lit->seg_count == 1 && lit->segs[0].kind == DFM_SEG_PLAIN &&
                        !lit->dot_ff && !lit->radix_ff && m->kind != DFM_KIND_PCT_FROM_TEXT &&
                        info->comp_mode != 7 && !(m->kind == DFM_KIND_DATE && lit->quoted);
    if (!simple) return dfm_check_split_general(info, pi, lit, fx, text, len, next, pos, sign);
    while (p < len && dfm_is_blank(static_cast<u8>(text[p]))) p++;
    if (p < len && dfm_is_punct(static_cast<u8>(text[p]))) p++;
    while (p < len && dfm_is_blank(static_cast<u8>(text[p]))) p++;
    *pos = p;
  }
  if (next == nullptr) return 0;
  if ((p < len && (text[p] == '+' || text[p] == '-')) || (p > start && text[p - 1] == '-'))
    return dfm_date_check_split_before_next_node(info, pi, lit, fx, text, len, next, start, pos, sign);
  return 0;
}

// ---- Writer ---------------------------------------------------------------------------

// Bounded writer: writes at most cap bytes (terminator included); -6124
// when the text would not fit.
i32 dfm_char_get_bounded(qzenv* session, const qztime_info* info, const qztime* v, const dfm* model, i32 adjust,
                         char* buf, u32 cap);
// Widest text of a compiled model (every element, percent forms included).
u32 dfm_model_text_max(const dfm* model);
// Widest text of one element of a model: a table by id, the model's
// settings for FF and DL.
struct width_table {
  u8 w[DFM_ELEM_MAX + 1];
};
extern const width_table DFM_ELEM_WIDTHS;
u32 dfm_node_text_max_slow(const dfm* model, const dfm_node* node);
inline u32 dfm_node_text_max(const dfm* model, const dfm_node* node) {
  const u16 id = node->id;
  if (id == E_FF || id == E_DL) return dfm_node_text_max_slow(model, node);
  return id <= DFM_ELEM_MAX ? DFM_ELEM_WIDTHS.w[id] : 0;
}
// dfm_char_get_bounded's capacity meaning "the model's widest text and the
// terminator" (the exported writers' contract).
#define DFM_CAP_BY_MODEL 0xFFFFFFFFu
// Width of one element in the length rule (percent forms 0 unless `all`).
i32 dfm_elem_width(u16 id, i32 name_charset, i32 frac_prec, bool all);

// ---- Readers ---------------------------------------------------------------------------

// Current year of the conversion (cached in info->cur_year).
i32 dfm_cur_year(qztime_info* info);
// Defaults without reading the clock: year and month stay DFM_YEAR_PENDING
// and 0 until dfm_fill_pending fills them (modes other than 3 and 7).
#define DFM_YEAR_PENDING (-2147483647 - 1)
i32 dfm_default_lazy(dfm_date_fields* f, const qztime_info* info);
void dfm_fill_pending(qzenv* session, dfm_date_fields* f);
// Number reading of the year, zone and day readers: look-ahead family,
// then up to n digits.  L, Lp digit counts; e the missing-digit code.
// *fx_applied reports whether FX applied; *count the digits read.
i32 dfm_read_number(const qztime_info* info, const qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                    i32 l, i32 lp, i32 e, i32* value, i32* count, bool* fx_applied);
// Short-number check after a one-digit reading (zone and day readers, and
// the interpreter's number reader).
i32 dfm_short_number_check(const qztime_info* info, const qztime_parse_info* pi, u32 len, u32 pos);
// The year trial: the digit count decided for YYYY (elements t), or 0.
struct dfm_trial_out {
  i32 digits;
  i32 first_type;  // type of the trial's first split record (0 none)
};
bool dfm_year_trial(const qztime_info* info, const qztime_parse_info* pi, const char* text, u32 len, u32 pos,
                    i32 y0, i32 t, bool yy, dfm_trial_out* out);
// Element count of a YYYY trial in the interpreter.
i32 dfm_yyyy_trial_count(const qztime_parse_info* pi, const dfm_date_fields* f);
// Completion of a year value by the YYYY, Y,YYY or Y/YY/YYY column.
enum dfm_year_col { DFM_COL_YYYY, DFM_COL_YGYYY, DFM_COL_Y, DFM_COL_YY, DFM_COL_YYY };
i32 dfm_complete_year(qztime_info* info, dfm_year_col col, i32 v, i32 c, i32* year);
// Completion after the elements: pending fields filled, era and year,
// meridian hour, day of month, day of year, week dates, weekday and
// seconds of the day resolved and checked, then the values and the zone
// written out.
i32 dfm_complete(qzenv* session, qztime_info* info, const dfm* model, dfm_date_fields* f, i32* year, i32* month,
                 i32* day, i32* hour, i32* minute, i32* second, i32* nanosec, i16* tz);
// Fraction value of FFn read in the interpreter and the fast path.
i32 dfm_frac_of_ffn(const qztime_info* info, i32 value, u32 count, i32 n, i32* ns);

// ---- Lanes ------------------------------------------------------------------------------------

// Straight-line readers of the common texts (dfm_lanes.cpp): true when the
// lane read the text, with exactly the general reader's result; false,
// nothing changed, when the general reader must run.  Tests switch them
// off to compare.
extern bool dfm_lanes_enabled;
// The lanes a compiled model allows (dfm.lanes), computed by the compiler.
#define DFM_LANE_INTERPRETER 1
#define DFM_LANE_FAST 2
u8 dfm_lanes_of(const dfm* model);
// The interpreter lane: v gets year, month, day, hour, minute, second by
// slot, *seen the bit (1 << slot) of each element read;
// dfm_lane_apply stores them in the field record as the readers do.
bool dfm_lane_interpreter(qztime_info* info, const dfm* model, const char* text, u32 len, i32* v, u32* seen);
void dfm_lane_apply(const i32* v, u32 seen, dfm_date_fields* f);
// Shapes 1 and 9: out gets year, month, day, hour, minute, second; pi (may
// be NULL) is left as the fast members leave it.
bool dfm_lane_fast(qztime_info* info, const dfm* model, qztime_parse_info* pi, const char* text, u32 len, i32* out);

// ---- Fast parsers ----------------------------------------------------------------------------

// The next element of a fast reading becomes current (NULL past the last).
const dfm_node* dfm_fast_next_node(qztime_parse_info* pi);
// The separator step after an element: the literal checked and one split
// record appended (nothing at the end of the text but the FX rule).
i32 dfm_fast_separator(const qztime_info* info, qztime_parse_info* pi, const dfm_node* node, i32 fx,
                       const char* text, u32 len, u32* pos);
// A two-digit element (DD, MI, SS) by the fast element reading, with its
// separator step; no_digit is its missing-digit code.
i32 dfm_fast_number(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos, i32* out,
                    i32 no_digit);
// The fast month and year readers with their separator steps.
i32 dfm_fast_month(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos, i32* out);
i32 dfm_fast_year(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos, i32* out);
