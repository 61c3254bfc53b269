/*
 * qz/datefmt.h - date formats: month, weekday and era names, week
 * numbering, the date-format model compiler, datetime to text by a model,
 * and text to datetime by a model (general interpreter and fast parsers).
 *
 * Map of this header:
 *   1. names (national and English tables, getters, matchers)
 *   2. week numbering and weekday numbers
 *   3. compiled models: records, compiler, literal splitter
 *   4. datetime to text by a model
 *   5. text to datetime by a model: parse state, separator rules, parsed
 *      fields and fractions, element readers, completion, entries
 *   6. fast parsers
 *
 * Conventions of this family (beyond those of qz/time.h):
 *  - A compiled model (`dfm`) lives in the heap given to the compiler and
 *    goes with it; it is immutable once compiled.  Its owner may change
 *    lang, name_charset, frac_prec and decimal_char (dfm_set_lang,
 *    dfm_set_msec) only on a private shallow copy of the `dfm` record (the
 *    nodes are shared and never written): the writer and the readers take
 *    the model as const, so any number of threads may use one model, each
 *    through its own copy when the settings differ.
 *  - Element ids 1..81 name the format elements (AD 1 .. DAY2 81); the
 *    DFM_* constants below give the ones callers meet most.
 *  - Texts read by a model carry a byte length and need no terminator;
 *    readers take an in/out u32 byte position.  Every read is bounded by
 *    the length.
 *  - Codes: 0, or a negative catalogue code (qz/errcodes.h).  Only the
 *    compiling entries (and the entries that compile) push their failure on
 *    the session's error stack, innermost function first; everything else
 *    only returns its code.
 *  - The session may be NULL: settings then come from qz/calc.h's record.
 *  - Nothing here halts.  Compiling allocates from the caller's heap (or a
 *    heap whose first 8096-byte block is on the entry's stack); reading and
 *    writing allocate nothing.
 */
#ifndef QZ_DATEFMT_H
#define QZ_DATEFMT_H

#include "qz/base.h"
#include "qz/time.h"

QZ_BEGIN_DECLS

struct qzenv;
struct mem_heap;

/* ======================================================================
 * 1. Names
 * ====================================================================== */

/* Name languages (a model's lang): 0 national names, 1 English, 2 read as
 * 0, 3 English with the dotted "A.M.", "P.M.", "A.D.", "B.C.". */
#define DFM_LANG_NATIONAL 0
#define DFM_LANG_ENGLISH 1
#define DFM_LANG_ENGLISH_DOTTED 3
/* National name character sets: 0 GB18030, 1 UTF-8, 2 EUC-KR, 1000 Big5;
 * any other value reads table 0. */
#define DFM_NAMES_BIG5 1000
/* Size of a national name table. */
#define DFM_NAMES_TAB_SIZE 300

/* The 300-byte national table of a name charset (1000 Big5, 1 UTF-8,
 * 2 EUC-KR, anything else GB18030): twelve 10-byte month slots, AM and PM
 * in 7-byte slots (offsets 120, 127), BC and AD in 10-byte slots (134,
 * 144), seven 10-byte weekday slots from Sunday (154), the long-date marks
 * after year, month and day in 4-byte slots (224, 228, 232), and sixteen
 * little-endian i32 byte lengths (236: months 1..12, meridiem, BC, AD,
 * weekday).  Names are NUL-terminated in their slots.  Never NULL. */
QZ_API const char* qztime_get_global_dtfmt_chars(i32 name_charset);

/* Name getters: a NUL-terminated name inside a constant table, never NULL.
 * Indexes are 1-based (weekday 1 Sunday .. 7); an index outside its range
 * gives the empty text.  Non-zero lang gives the English upper-case name
 * (DY and MON: the three-letter abbreviation), lang 0 the national name
 * of name_charset (DY as DAY, MON as MONTH). */
QZ_API const char* qztime_dfm_get_day(i32 lang, i32 name_charset, i32 weekday);
QZ_API const char* qztime_dfm_get_dy(i32 lang, i32 name_charset, i32 weekday);
QZ_API const char* qztime_dfm_get_month(i32 lang, i32 name_charset, i32 month);
QZ_API const char* qztime_dfm_get_mon(i32 lang, i32 name_charset, i32 month);
/* Meridian and era names: letter 'A' (year below 1) gives the AM (BC)
 * form, anything else PM (AD); lang 0 the national name, lang 3 with
 * dotted 1 "A.M."/"P.M." ("B.C."/"A.D."), otherwise "AM"/"PM"
 * ("BC"/"AD"). */
QZ_API const char* qztime_dfm_get_am_pm(i32 lang, i32 name_charset, char letter, i32 dotted);
QZ_API const char* qztime_dfm_get_ad_bc(i32 lang, i32 name_charset, i32 year, i32 dotted);

/* Matchers: read a name at the start of `len` bytes of text and return its
 * number (weekday 1..7 from Sunday, month 1..12), or 0 when nothing
 * matches; *matched gets the bytes matched (0 first, except in the two
 * functions that say otherwise).  Letters compare without regard to ASCII
 * case.  qztime_dfm_get_day_no: the full weekday name (English, or the
 * national name over the table's weekday length when lang is 0).
 * qztime_dfm_get_dy_no: English three-letter abbreviation, national full
 * name.  qztime_dfm_get_month_no: English full name or abbreviation (lang
 * 1 or 3 with bit 2 cleared), otherwise the national matcher.
 * qztime_dfm_get_month_no_cn: national month name (writes *matched only on
 * a match).  The _by_prefix forms take a prefix of the English name from
 * its minimum length up to 3 letters, or up to the whole name with `full`
 * ("Jul" 7, "S" September); qztime_dfm_get_day_month_no_by_prefix_low is
 * their rule for one name (index 0-based, month 1 months else weekdays;
 * returns index + 1 or 0; writes *matched only on a match). */
QZ_API i32 qztime_dfm_get_day_no(i32 lang, i32 name_charset, const char* text, u32 len, u32* matched);
QZ_API i32 qztime_dfm_get_dy_no(i32 lang, i32 name_charset, const char* text, u32 len, u32* matched);
QZ_API i32 qztime_dfm_get_month_no(i32 lang, i32 name_charset, const char* text, u32 len, u32* matched);
QZ_API i32 qztime_dfm_get_month_no_cn(i32 name_charset, const char* text, u32 len, u32* matched);
QZ_API i32 qztime_dfm_get_day_no_by_prefix(i32 lang, i32 name_charset, const char* text, u32 len, i32 full,
                                           u32* matched);
QZ_API i32 qztime_dfm_get_month_no_by_prefix(i32 lang, i32 name_charset, const char* text, u32 len, i32 full,
                                             u32* matched);
QZ_API i32 qztime_dfm_get_day_month_no_by_prefix_low(i32 index, u32 min_len, i32 full, const char* text, u32 len,
                                                     i32 month, u32* matched);

/* Language id of an NLS_DATE_LANGUAGE value of `len` bytes (no terminator
 * needed): "AMERICAN" 3 in compatibility mode 2, else 1; "ENGLISH" 1;
 * "SIMPLIFIED CHINESE" 0 (any case, exact length); otherwise 1 when
 * def_flag is 1, else -1. */
QZ_API i32 qztime_get_date_langid_by_nls_val(i32 mode, const char* text, u32 len, i32 def_flag);

/* Weekday 0 (Sunday) .. 6 of a NUL-terminated text: "SUNDAY"/"SUN",
 * "MONDAY"/"MON", "TUESDAY"/"Tues", "WEDNESDAY"/"WED", "THURSDAY"/"Thurs",
 * "FRIDAY"/"FRI", "SATURDAY"/"SAT" or the national name (any case, whole
 * text), or a decimal number 1..7 (leading blanks and a sign allowed,
 * trailing text ignored).  Anything else, a NULL text included, gives 8. */
QZ_API i32 qztime_convert_weekday(i32 name_charset, const char* text);

/* ======================================================================
 * 2. Week numbering and weekday numbers
 *
 * The session's compatibility mode chooses the calendar (qz/time.h)
 * unless a mode is passed in.
 * ====================================================================== */

/* Day of the year 1..366 (a switch-mode gap day counts as the 15th; the
 * gap's ten days are not subtracted). */
QZ_API i32 qztime_day_of_year(struct qzenv* session, const qztime* v);
/* ISO week 1..53 (Monday weeks, week 1 holds the first Thursday); in the
 * switch modes 1582-12-31, 1583-01-01 and 1583-01-02 give 53. */
QZ_API i32 qztime_week(struct qzenv* session, const qztime* v);
/* ISO weeks left in the date's ISO year, its own week counted. */
QZ_API i32 qztime_inverted_week(struct qzenv* session, const qztime* v);
/* The ISO week-numbering year of the date. */
QZ_API i32 qztime_week_year(struct qzenv* session, const qztime* v);
/* Corrects *year (the value's year) to the ISO week-numbering year by the
 * first and last days of the year; returns 0. */
QZ_API i32 qztime_year(struct qzenv* session, const qztime* v, i32* year);
/* Sunday week 1..54, week 1 holding January 1. */
QZ_API i32 qztime_week_for_datepart(struct qzenv* session, const qztime* v);
/* Week of the date in week mode 0..7 (the MySQL week modes) into *week;
 * returns 0, or -3503 for a mode outside 0..7 (*week unchanged).  In the
 * switch modes a gap day of *v is first moved to the 15th in place. */
QZ_API i32 qztime_week_mysql_low(struct qzenv* session, qztime* v, i32 mode, i16* week);
/* The week of qztime_week_mysql_low; 0 for a mode outside 0..7. */
QZ_API u16 qztime_get_week_mysql(struct qzenv* session, qztime* v, i32 mode);
/* Week of mode 0 (flag non-zero) or 1 (flag 0). */
QZ_API i32 qztime_week_U(struct qzenv* session, qztime* v, i32 flag);
/* Week of mode 2 (flag non-zero) or 3 (flag 0). */
QZ_API i32 qztime_week_v(struct qzenv* session, qztime* v, i32 flag);
/* The year that the week of mode 2 (flag non-zero) or 3 (flag 0) belongs
 * to. */
QZ_API i32 qztime_week_x(struct qzenv* session, qztime* v, i32 flag);
/* Weekday of *v (a gap day moved to the 15th in place) in a style: 0 gives
 * 0 Sunday .. 6, 1 gives 1 Sunday .. 7, 2 gives 0 Monday .. 6; other
 * styles as 0.  Returns 0, or the code of building the reference date. */
QZ_API i32 qztime_weekday_in(struct qzenv* session, qztime* v, u8 style, i32* weekday);
/* Weekday 0 Sunday .. 6 after moving a gap day to the 15th in every mode
 * (_old) or under `mode` (the other).  0 or an encoding code. */
QZ_API i32 qztime_weekday_in_for_glgl_special_old(struct qzenv* session, qztime* v, i32* weekday);
QZ_API i32 qztime_weekday_in_for_glgl_special(struct qzenv* session, i32 mode, qztime* v, i32* weekday);
/* Sunday-week boundaries from *b to *a (negative when a is earlier); both
 * values may have a gap day moved to the 15th.  0 or an encoding code. */
QZ_API i32 qztime_parse_weeks_between(struct qzenv* session, qztime* a, qztime* b, i32* weeks);
/* 1 when the date lies in 1582-10-02 .. 1582-10-30, else 0. */
QZ_API i32 qztime_glgl_need_adjust_for_w(const qztime* v);

/* ======================================================================
 * 3. Compiled models
 * ====================================================================== */

/* Element ids (the full table is in calc/dfm.h). */
#define DFM_AD 1
#define DFM_DD 9
#define DFM_FF1 12
#define DFM_FF9 20
#define DFM_HH 21
#define DFM_HH24 22
#define DFM_HH12 23
#define DFM_MI 29
#define DFM_MM 30
#define DFM_AM 33
#define DFM_RR 38
#define DFM_SS 40
#define DFM_YYYY 47
#define DFM_SYYYY 48
#define DFM_YY 50
#define DFM_STAR 54
#define DFM_TZH 55
#define DFM_TZM 56
#define DFM_FF0 57
#define DFM_FF 58
#define DFM_FM 60
#define DFM_J 61
#define DFM_FX 62
#define DFM_ELEM_MAX 81

/* Kinds a model is compiled for. */
#define DFM_KIND_TO_TEXT 0
#define DFM_KIND_DATE 1
#define DFM_KIND_PCT_TO_TEXT 2
#define DFM_KIND_PCT_FROM_TEXT 3
#define DFM_KIND_DATETIME 4
#define DFM_KIND_DATETIME_TZ 5
#define DFM_KIND_TIME 6
#define DFM_KIND_TIME_TZ 7

/* Longest format text (the buffers hold it and a terminator). */
#define DFM_TEXT_MAX 75
/* Fraction-precision word meaning "none". */
#define DFM_NO_PREC 0xFFFFu

/* A segment of a literal's compare text: start and byte length in `sep`,
 * characters, kind 1 plain or 2 exact. */
typedef struct dfm_seg {
  u8 start;
  u8 len;
  u8 chars;
  u8 kind;
} dfm_seg;

#define DFM_SEG_PLAIN 1
#define DFM_SEG_EXACT 2

/* The literal before the first element or after an element. */
typedef struct dfm_literal {
  char text[DFM_TEXT_MAX + 1]; /* written to output, NUL-terminated */
  u8 text_len;
  char sep[DFM_TEXT_MAX + 1]; /* what input must show, NUL-terminated */
  u8 sep_len;
  u8 sep_chars;
  i32 quoted; /* an exact segment was closed (and the cases of the splitter) */
  u8 seg_count;
  dfm_seg segs[DFM_TEXT_MAX];
  i32 dot_ff;    /* mode 2: the last segment is "." and FF follows */
  i32 radix_ff;  /* mode 2: an X here is followed by FF */
  i8 radix_pos;  /* index in text of the decimal character of that X */
} dfm_literal;

/* One element of a model. */
typedef struct dfm_node {
  u16 id;     /* after the compile-time rewriting of FF and JSP */
  u16 raw_id; /* as recognised */
  dfm_literal lit;
  i32 fx_before;   /* the exact-match switch is in force for this element */
  i32 fx_after;    /* ... at the end of this element's literal */
  i32 fm;          /* fill mode */
  i32 rr_followed; /* RR: another element follows */
  i32 rr_no_sep;   /* RR: no separator text follows */
  struct dfm_node* prev;
  struct dfm_node* next;
} dfm_node;

/* A compiled model. */
typedef struct dfm {
  i16 fast_shape; /* -1 none, else 1..12 */
  dfm_literal lead;
  i32 lead_fx;
  i32 lang;         /* DFM_LANG_*; 1 when created */
  i32 name_charset; /* 0 when created */
  i16 frac_prec;    /* precision for FF when writing; -1 none */
  char decimal_char;
  i32 compat_mode; /* the compatibility mode when compiled */
  u16 kind;
  u8 fmt_type; /* 6 client, 5 default models, 3 parameter check, 1 length */
  u8 mb_aware; /* fmt_type 1 or 2: multi-byte characters in quoted literals */
  u8 lanes;    /* set by the compiler: which straight-line readers the model's
                  elements and literals allow (an internal hint; 0 is always
                  correct) */
  i32 radix_seen;
  i32 node_count;
  dfm_node* first;
  dfm_node* last;
} dfm;

/* The compile context of one compilation (allocated from the model's
 * heap). */
typedef struct dfm_ctx {
  struct mem_heap* heap;
  char text[DFM_TEXT_MAX + 1];
  i32 len;
  i32 pos;
  u16 frac_prec; /* DFM_NO_PREC or 0..9 */
  i32 fx;
  u16 kind;
} dfm_ctx;

/* Compile entries.  The text (not NUL-terminated; at most DFM_TEXT_MAX
 * bytes) compiles into *out, allocated with its nodes from heap; returns 0
 * and writes *out, or a code with *out unchanged and the code pushed under
 * the entry's name (innermost function first).  -6127 for an unknown
 * element, a refused element, a text longer than DFM_TEXT_MAX bytes or a
 * fraction-precision word whose low 12 bits exceed 9; -6182 for HH24 with
 * a meridian indicator; -503 when the heap cannot grow.  prec_word:
 * DFM_NO_PREC or a scale word whose low 12 bits are the FF precision. */
QZ_API i32 parse_date_fmt_with_len(struct qzenv* session, const char* text, u32 len, struct mem_heap* heap,
                                   u16 prec_word, char decimal_char, u16 kind, u8 fmt_type, dfm** out);
/* The kind from a type code (14 DATE 1, 15 TIME 6, 22 7, 23 5, 16 4 but 1
 * with a scale word other than DFM_NO_PREC holding 0x2000, others 1),
 * decimal character '.'; a NULL text is empty. */
QZ_API i32 parse_date_fmt(struct qzenv* session, const char* text, struct mem_heap* heap, u16 dtype, u16 scale,
                          u8 fmt_type, dfm** out);
/* parse_date_fmt_with_len with the names' language and character set set
 * first (dfm_set_lang). */
QZ_API i32 parse_date_fmt_lang_with_len(struct qzenv* session, const char* text, u32 len, struct mem_heap* heap,
                                        i32 lang, i32 name_charset, u16 prec_word, char decimal_char, u16 kind,
                                        u8 fmt_type, dfm** out);
/* parse_date_fmt_lang_with_len of a NUL-terminated text (NULL is empty). */
QZ_API i32 parse_date_fmt_prec_lang(struct qzenv* session, const char* text, struct mem_heap* heap, dfm** out,
                                    i32 lang, i32 name_charset, u16 prec_word, char decimal_char, u16 kind,
                                    u8 fmt_type);

/* Settings of a model (apply them to a private copy, see above): the
 * language (2 is stored as 0) and name character set; the fraction
 * precision used by FF when writing (-1 none). */
QZ_API void dfm_set_lang(dfm* model, i32 lang, i32 name_charset);
QZ_API void dfm_set_msec(dfm* model, i16 frac_prec);

/* Inner operations of the compiler.  The creators return a zero-filled
 * record from heap with the stated initial values, or NULL when the heap
 * cannot grow (prec_word: low 12 bits kept; words above 9 are for the
 * entries to refuse).  dfm_parse compiles ctx's text into model;
 * dfm_elem_parse recognises and appends one element; dfm_elem_get creates,
 * fills and links the node; dfm_split_parse reads the literal after the
 * element into node's literal.  Codes as the entries (dfm_parse and the
 * element operations push under their names). */
QZ_API dfm_ctx* dfm_ctx_create(struct qzenv* session, struct mem_heap* heap, u16 prec_word, u16 kind);
QZ_API dfm* dfm_create(struct qzenv* session, struct mem_heap* heap, u16 kind, u8 fmt_type);
QZ_API dfm_node* dfm_node_create(struct qzenv* session, struct mem_heap* heap);
QZ_API i32 dfm_parse(struct qzenv* session, dfm_ctx* ctx, dfm* model);
QZ_API i32 dfm_elem_parse(struct qzenv* session, dfm_ctx* ctx, dfm* model);
QZ_API i32 dfm_elem_get(struct qzenv* session, dfm_ctx* ctx, dfm* model, u16 id, u16 raw_id);
QZ_API i32 dfm_split_parse(dfm_ctx* ctx, dfm* model, dfm_node* node, char decimal_char);
/* The element id at ctx->pos after the FF rewriting by ctx's precision (0
 * when none); *raw_id gets the recognised id; ctx->pos advances. */
QZ_API u16 dfm_elem_match_new(struct qzenv* session, dfm_ctx* ctx, u16* raw_id);
/* The recognised element id at text (rest bytes left), 0 when none;
 * *consumed gets its length (1 when nothing matched). */
QZ_API u16 dfm_elem_match_low(const char* text, i32 rest, i32* consumed);
/* Duplicate and conflict check of kinds 1, 4..7: 0, -6127 or -6182. */
QZ_API i32 dfm_semantic_check(dfm_ctx* reserved, dfm* model);
/* -6182 for HH24 with a meridian indicator (either order), else -6127. */
QZ_API i32 dfm_semantic_conflict(u16 id_a, u16 id_b);
/* 1 for the elements read as digits (D, DD, DDD, FF*, HH*, MI, MM, RR,
 * RRRR, SS, SSSSS, the digit years, DL, TZH, TZM, DDTH, J), else 0. */
QZ_API i32 dfm_elem_is_need_digit_param(u16 id);
/* 1 for the percent-only ids 63..74 and 78..81, else 0. */
QZ_API i32 qztime_is_mysql_fmt(u16 id);
/* Kind of a date-format slot: 0 date 1, 1 time 6, 2 timestamp 4,
 * 3 timestamp with zone 5, 4 time with zone 7; others 1. */
QZ_API u16 qztime_get_fun_type_by_idx(i32 idx);
/* A format descriptor of the SQL layer: its format class is the first
 * field.  1 when the class is 1 or 2, else 0 (NULL gives 0). */
typedef struct qztime_sql_fmt_desc {
  i32 fmt_class;
} qztime_sql_fmt_desc;
QZ_API i32 qztime_dt_fmt_is_for_xdec_and_date(const qztime_sql_fmt_desc* desc);

/* The literal splitter: reads the literal at ctx->pos into lit (fx: the
 * exact-match flag to read and set), leaving ctx->pos on the next
 * element.  0 or -6127 (bad multi-byte character, multi-byte character
 * outside quotes, unclosed quote, X where refused). */
QZ_API i32 dfm_split_parse_low(dfm_ctx* ctx, dfm* model, dfm_literal* lit, i32* fx, char decimal_char);

/* ======================================================================
 * 4. Datetime to text by a model
 *
 * buf must hold the model's widest text plus its terminator: the length
 * dfm_char_get_len gives for the format text and the model's settings (a
 * percent-format model also counts 2 bytes for W1..W4, MM2, DD3, HHK and
 * HHL, 1 for D2, 4 for DD4, 5 for Y2 and Y3, and the MONTH and DAY widths
 * for their percent forms); 78 * DFM_TEXT_MAX + 1 bytes always suffice.
 * No element writes past its width, so the writers never pass that size.
 * ====================================================================== */

/* Writes v by model into buf, NUL-terminated.  adjust 1 reads a
 * switch-mode gap day as the 15th (v itself is never changed).  Returns 0;
 * -6127 for an element the value's type (info->dtype) refuses, or TZH/TZM
 * of a value without a zone; -6132 for an era of year 0; the field's code
 * (-6132 .. -6138, -6146) for a value whose fields lie outside their ranges
 * (nothing written).  On failure buf holds a partial text. */
QZ_API i32 dfm_char_get_low(struct qzenv* session, const qztime_info* info, const qztime* v, const dfm* model,
                            i32 adjust, char* buf);
QZ_API i32 dfm_char_get(struct qzenv* session, const qztime_info* info, const qztime* v, const dfm* model, char* buf);
QZ_API i32 dfm_char_get_without_adjust(struct qzenv* session, const qztime_info* info, const qztime* v,
                                       const dfm* model, char* buf);
/* Compiles fmt (NUL-terminated, NULL empty) in a stack heap and writes v
 * with the day adjustment; frac_prec -1 none.  Failures are pushed under
 * "date_to_char_with_nls".  date_to_char: decimal character '.', kind 0. */
QZ_API i32 date_to_char_with_nls(struct qzenv* session, const qztime_info* info, i32 lang, i32 name_charset,
                                 const qztime* v, const char* fmt, i32 frac_prec, char decimal_char, u16 kind,
                                 u8 fmt_type, char* buf);
QZ_API i32 date_to_char(struct qzenv* session, const qztime_info* info, i32 lang, i32 name_charset, const qztime* v,
                        const char* fmt, i32 frac_prec, u8 fmt_type, char* buf);
/* Widest text of the NUL-terminated format (kind 0, format type 1) into
 * *len (0 first).  0, or the compiler's code pushed under
 * "dfm_char_get_len". */
QZ_API i32 dfm_char_get_len(struct qzenv* session, i32 lang, i32 name_charset, u16 frac_prec, char decimal_char,
                            const char* fmt, i32* len);
/* Adds the node's widest text and its literal to *len; returns 0. */
QZ_API i32 dfm_get_len_by_dfm_elem(i32 lang, i32 name_charset, u16 frac_prec, void* reserved, const dfm_node* node,
                                   i32* len);

/* Writers used by the elements, each usable alone. */
/* Decimal text of n ('-' first when negative) and a terminator into buf
 * (12 bytes); returns the characters written. */
QZ_API i32 qztime_itoa(char* buf, i32 n);
/* Julian day number of the date: the standard Julian day (2000-01-01 is
 * 2451545) in every mode; in the switch modes 0 for a gap day. */
QZ_API i32 qztime_calc_JDI(i32 year, i32 month, i32 day, i32 mode);
/* The Julian day as "%07d" into buf (12 bytes); returns the characters. */
QZ_API i32 dfm_dt2JDI(char* buf, i32 year, i32 month, i32 day, i32 mode);
/* The year spelled in English capitals at buf (36 bytes), '-' before a
 * negative year, a blank before any other when signed_flag is set; adds
 * its length to *pos. */
QZ_API void qztime_syear_to_str(i32 year, char* buf, i32* pos, i32 signed_flag);
/* Spelled numbers into buf (40 bytes), returning buf: 0..99 ("TWENTY-ONE";
 * 0 empty), thousands and hundreds of 1..99 ("NINETEEN HUNDRED" is
 * "ONE THOUSAND NINE HUNDRED"), 0..999 ("ONE HUNDRED TWENTY-ONE").  Out of
 * range gives the empty text. */
QZ_API char* qztime_year_num_to_str(i16 n, char* buf);
QZ_API char* qztime_year_num_to_str_ex(i16 n, char* buf);
QZ_API char* qztime_year_num_to_str_hundred(i16 n, char* buf);
/* The Julian day of the date spelled at buf (79 bytes) in the case of
 * element id 75 (lower), 76 (capitalised) or 77 (upper); adds its length
 * to *pos; returns 0. */
QZ_API i32 qztime_jsp_to_str(struct qzenv* session, i32 year, i32 month, i32 day, u16 id, char* buf, i32* pos);
/* 1 when a fraction element writes nothing and takes back the '.' before
 * it (mode 3, raw FF, zero nanoseconds, a previous literal of one plain
 * '.'), else 0. */
QZ_API i32 dfm_result_need_trunc_ff_for_sqlserver(struct qzenv* session, const dfm_node* node, u16 id,
                                                  const qztime* v);

/* ======================================================================
 * 5. Text to datetime by a model
 * ====================================================================== */

/* Parse state of one reading (176 bytes; copies are made of it). */
#define DFM_SPLIT_MAX 75
typedef struct qztime_parse_info {
  const dfm* model;
  const dfm_node* node; /* element being read; NULL at the lead literal */
  u8 n_split;
  u8 split_check_type[DFM_SPLIT_MAX]; /* 1 literal consumed input, 2 none */
  u8 split_sign[DFM_SPLIT_MAX];       /* 1 a sign was taken before the next */
  u16 year_marker; /* 1 YY, 2 YY after a 4-digit trial, 3 YYYY, 4 YYYY after a 2-digit trial */
  u32 ff_sep_missing;
} qztime_parse_info;

/* Parsed fields of one reading (see qztime_dfm_default for defaults). */
typedef struct dfm_date_fields {
  i32 year;
  i32 month;
  i32 day;
  i32 hour;
  i32 minute;
  i32 second;
  i32 frac; /* nanoseconds */
  u8 tz_hour;
  u8 tz_sign; /* 0 plus, 1 minus, 2 none read */
  u8 tz_minute;
  u8 tz_minute_set;
  u16 year_elem; /* the year element that set the year, 0 none */
  u16 era;       /* 0 none, 1 AD, 3 BC */
  i32 month_set;
  i32 day_set;
  u16 hour_elem; /* 0, 22 HH24, 23 HH/HH12 */
  u16 meridian;  /* 0, 33 AM, 35 PM */
  i32 minute_set;
  i32 second_set;
  i32 wday; /* 1 Sunday .. 7 */
  i32 wday_set;
  i32 yday;
  i32 yday_set;
  i32 day_secs;
  i32 day_secs_set;
  i32 week_year_sun;
  i32 week_year_mon;
  i32 week_sun;
  i32 week_mon;
} dfm_date_fields;

/* Parse state operations: init (model set, node NULL, counters 0), the
 * current node, restart of the split records, and one split record
 * appended (ignored when DFM_SPLIT_MAX records exist). */
QZ_API void qztime_parse_info_init(qztime_parse_info* pi, const dfm* model);
QZ_API void qztime_parse_info_clear_n_split(qztime_parse_info* pi);
QZ_API void qztime_parse_info_set_dfm_node(qztime_parse_info* pi, const dfm_node* node);
QZ_API void qztime_parse_info_set_split_check_type(qztime_parse_info* pi, u8 type, u8 sign);

/* Separator rules.  dfm_date_check_split checks lit at *pos (fx: the
 * model's lead_fx for the lead literal, the node's fx_before otherwise;
 * next: the following node or NULL; sign may be NULL) by the percent-format
 * rule (kind 3), the PG rule (info->comp_mode 7) or the Oracle rule, then
 * the sign rule; *pos moves past what it consumed.  0, -6130 or -6184. */
QZ_API i32 dfm_date_check_split(const qztime_info* info, qztime_parse_info* pi, const dfm_literal* lit, i32 fx,
                                const char* text, u32 len, const dfm_node* next, u32* pos, i32* sign);
/* The first position at or after start whose byte is not CR, LF, TAB or
 * SPACE, or len. */
QZ_API u32 dfm_split_jump_ignore(const char* text, u32 len, u32 start);
/* Elements left when the input has ended: -6184 in compatibility mode 2
 * (op 1 or 2, target other than TIME and TIME WITH TIME ZONE) for the first
 * remaining node that may not remain, else 0. */
QZ_API i32 dfm_date_check_remain_node(const dfm_node* node, const qztime_info* info);
/* 1 when the element may remain unread at the end of the input. */
QZ_API i32 dfm_node_can_ignore(const dfm_node* node);
/* 0 for the elements a text-to-datetime model cannot hold (CC, SCC, IW,
 * I, IY, IYY, IYYY, Q, WW, W, YEAR, SYEAR), else 1. */
QZ_API i32 dfm_to_date_support(u16 id);

/* The named rules the separator check is built from (each returns 0 or
 * -6130 / -6184 and moves *pos, unless it says otherwise).  The predicates
 * return 1 or 0. */
/* Percent-format rule over lit->sep (blanks on either side ignored). */
QZ_API i32 dfm_date_check_split_same_for_mysql(const dfm_literal* lit, const char* text, u32 len, u32* pos);
/* Oracle rule (FX exact match, fraction separators, segments). */
QZ_API i32 dfm_date_check_split_for_ora(const qztime_info* info, qztime_parse_info* pi, const dfm_literal* lit,
                                        i32 fx, const char* text, u32 len, u32* pos);
/* The separator before FF: never fails; a missing separator sets
 * pi->ff_sep_missing. */
QZ_API i32 dfm_date_check_split_jump_ff_for_ora(const qztime_info* info, qztime_parse_info* pi,
                                                const dfm_literal* lit, const char* text, u32 len, u32* pos);
/* Segment seg of lit under the Oracle rule. */
QZ_API i32 dfm_date_check_split_one_seg_for_ora(const qztime_info* info, const dfm* model, const dfm_literal* lit,
                                                u32 seg, const char* text, u32 len, u32* pos);
/* Exact match of seg_len bytes of seg (case-insensitive): -6184 at the end
 * of the input, -6130 when too short or different. */
QZ_API i32 dfm_date_check_split_same_for_ora(const char* seg, u32 seg_len, const char* text, u32 len, u32* pos);
/* Lax match: up to n blanks or punctuation characters (the PG form under
 * the settings its rule names: n characters of any kind but a digit, then
 * SPACEs).  Never fails. */
QZ_API i32 dfm_date_check_split_lax_for_ora(const qztime_info* info, i32 mb_aware, const char* text, u32 len, u32 n,
                                            u32* pos);
QZ_API i32 dfm_date_check_split_lax_for_pg(const qztime_info* info, i32 mb_aware, const char* text, u32 len, u32 n,
                                           u32* pos);
/* 1 when the Oracle rule skips input blanks before the segments (not for a
 * kind-1 model in mode 2 whose text is empty or starts with no blank). */
QZ_API i32 dfm_date_str_split_jump_prefix_ignore_for_ora(const qztime_info* info, const dfm* model,
                                                         const dfm_literal* lit);
/* 1 when blanks are skipped before a segment (not kind 1 with quoted). */
QZ_API i32 dfm_split_one_seg_reg_prefix_ignore_for_ora(const dfm* model, const dfm_literal* lit);
/* 1 when segment seg needs the exact match (kind 1 with quoted, or an
 * exact segment). */
QZ_API i32 dfm_split_one_seg_need_same_for_ora(const dfm* model, const dfm_literal* lit, u32 seg);
/* 0 when segment seg consumes nothing because an exact segment follows it
 * (not kind 1), else 1. */
QZ_API i32 dfm_split_one_seg_normal_need_cmp_for_ora(const dfm* model, const dfm_literal* lit, u32 seg);
/* PG rule and its parts. */
QZ_API i32 dfm_date_check_split_for_pg(const qztime_info* info, qztime_parse_info* pi, const dfm_literal* lit, i32 fx,
                                       const char* text, u32 len, u32* pos);
QZ_API i32 dfm_date_check_split_one_seg_for_pg(const qztime_info* info, const dfm* model, const dfm_literal* lit,
                                               u32 seg, const char* text, u32 len, u32* pos);
/* PG skip over a text of `bytes` bytes and `chars` characters (not
 * compared): -6130 for a multi-byte character cut by the input's end. */
QZ_API i32 dfm_date_check_split_same_for_pg(i32 mb_aware, u32 bytes, u32 chars, const char* text, u32 len,
                                            u32* pos);
/* Sign rule after the literal lit checked from start to *pos in front of
 * next: takes a '+' (or a '-' before TZM) and sets *sign, gives back a
 * '-' that belongs to SYYYY or TZH.  Returns 0. */
QZ_API i32 dfm_date_check_split_before_next_node(const qztime_info* info, const qztime_parse_info* pi,
                                                 const dfm_literal* lit, i32 fx, const char* text, u32 len,
                                                 const dfm_node* next, u32 start, u32* pos, i32* sign);

/* Defaults of the parsed fields for info: the current local year and month
 * (1900-01 in modes 3 and 7), day 1, midnight, no zone elements, the
 * weekday and day of the year of the month's first day.  0, -6132, -6133
 * or -6146. */
QZ_API i32 qztime_dfm_default(struct qzenv* session, dfm_date_fields* f, const qztime_info* info);
/* Fraction digits at *pos by the compatibility mode's rules (limit: the
 * element's digits; *fx may be cleared): *value and *count (count may be
 * NULL) get the digits read.  0, -6138, -6184 or -6185. */
QZ_API i32 dfm_date_not_fast_get_msec_by_comp_mode(const qztime_info* info, const qztime_parse_info* pi,
                                                   const char* text, u32 len, u32* pos, u32 limit, i32* fx,
                                                   i32* value, u32* count);
/* Nanoseconds of `count` fraction digits of value read for element id (FFn
 * cuts to n digits, '*' gives 0); returns 0. */
QZ_API i32 qztime_fractional_seconds(i32 value, u32 count, u16 id, i32* nanosec);

/* Element readers: (info, parse state whose node is the element, text,
 * length, in/out position, fields); 0 or a negative code; info->cur_year
 * may be filled (the clock read once per conversion). */
QZ_API i32 dfm_date_set_year_by_rrrr_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                          u32* pos, dfm_date_fields* f);
QZ_API i32 dfm_date_set_year_by_rr_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                        u32* pos, dfm_date_fields* f);
QZ_API i32 dfm_date_set_year_by_syyyy_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                           u32* pos, dfm_date_fields* f);
QZ_API i32 dfm_date_set_year_by_yyyy_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                          u32* pos, dfm_date_fields* f);
QZ_API i32 dfm_date_get_yyyy_without_node(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                          u32* pos, dfm_date_fields* f);
QZ_API i32 dfm_date_set_year_by_ygyyy_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                           u32* pos, dfm_date_fields* f);
QZ_API i32 dfm_date_set_year_by_yyy_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                         u32* pos, dfm_date_fields* f);
QZ_API i32 dfm_date_set_year_by_yy_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                        u32* pos, dfm_date_fields* f);
QZ_API i32 dfm_date_set_year_by_y_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                       dfm_date_fields* f);
/* Y2 (flag 1) and Y3 (flag 0): week years; W3 (flag 1) and W4 (flag 0):
 * week numbers 1..53 (-6123 otherwise). */
QZ_API i32 dfm_date_set_year_by_x_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                       i32 flag, dfm_date_fields* f);
QZ_API i32 dfm_date_set_by_v_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                  i32 flag, dfm_date_fields* f);
QZ_API i32 dfm_date_set_by_tzh_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                    dfm_date_fields* f);
QZ_API i32 dfm_date_set_by_tzm_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                    dfm_date_fields* f);
/* DD, DDTH, DD3 and DD4 (the node's id tells). */
QZ_API i32 qztime_dfm_get_dd_no(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                dfm_date_fields* f);
/* 1 when YY may take up to four digits (mode 2, no FX, kind 1, or kinds
 * 4 and 5 unless the literal starts with an exact segment). */
QZ_API i32 dfm_check_yy_to_yyyy(const qztime_info* info, const dfm_node* node, u16 kind);
/* Fixed digit count of an element: 2 DD, HH*, MI, MM, SS, TZH, TZM; n for
 * FFn; 5 SSSSS; 9 FF; -1 others. */
QZ_API i32 dfm_type_get_digit_len_for_year(u16 id);
/* -6184 in mode 2 when a node after the current one is under FX, else 0. */
QZ_API i32 dfm_date_str_not_enough_for_digit(const qztime_info* info, const qztime_parse_info* pi);

/* One element and its literal; the Julian day reader. */
QZ_API i32 dfm_date_set(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                        dfm_date_fields* f);
QZ_API i32 dfm_dt_set_JDI(qztime_info* info, const char* text, u32 len, u32* pos, dfm_date_fields* f);

/* Completion and cross-checks. */
/* Month and day from the day of the year (kind 3 rolls into later years,
 * other kinds -6174 beyond the year's length), with the checks against the
 * fields read (-6131). */
QZ_API i32 dfm_day_of_year_adjust_month_day(i32 mode, dfm_date_fields* f, u16 kind);
QZ_API i32 qztime_info_from_day_of_year(i32 mode, u16 kind, u32 yday, dfm_date_fields* f, i32* month, i32* day);
/* Date of a week year, week and weekday (week_kind 1 Sunday-first, 0
 * Monday-first). */
QZ_API i32 dfm_get_date_by_vx(dfm_date_fields* f, const qztime_info* info, i32 week_kind);
/* -6145 when the weekday read differs from the date's. */
QZ_API i32 dfm_day_of_week_check(i32 mode, dfm_date_fields* f);
/* Seconds of the day against or into hour, minute and second: 0 or
 * -6131. */
QZ_API i32 dfm_sec_of_day_adjust_time(dfm_date_fields* f);
QZ_API i32 qztime_dfm_calc_sec_of_day(const dfm_date_fields* f);
QZ_API void qztime_dfm_calc_time_by_sec_of_day(u32 seconds, i32* hour, i32* minute, i32* second);
/* The zone from TZH and TZM and the zone in effect (*tz in/out): 0 or
 * -6146. */
QZ_API i32 dfm_date_set_tz(const qztime_info* info, i16* tz, const dfm_date_fields* f);

/* Entries.  They read `len` bytes of text by model for info's target type
 * and write *out only when every check passed. */
/* Fields by model: the fast parser for a model with a fast shape, else
 * the interpreter; modes 4 and 7 round the fraction to 6 digits. */
QZ_API i32 char_to_date_simple_low(struct qzenv* session, const char* text, u32 len, const dfm* model,
                                   qztime_info* info, i32* year, i32* month, i32* day, i32* hour, i32* minute,
                                   i32* second, i32* nanosec, i16* tz);
/* The general interpreter over a parse state initialised with the model. */
QZ_API i32 char_to_date_not_fast(struct qzenv* session, const char* text, u32 len, qztime_info* info,
                                 qztime_parse_info* pi, i32* year, i32* month, i32* day, i32* hour, i32* minute,
                                 i32* second, i32* nanosec, i16* tz);
/* Value for info->dtype 14, 15, 16 or 26 (other codes: -6119, *out
 * unchanged). */
QZ_API i32 char_to_date_simple_with_alen(struct qzenv* session, const char* text, u32 len, const dfm* model,
                                         qztime_info* info, qztime* out);
/* Value for info->dtype 22, 23 or 27 (zone from the text or info->tz;
 * other codes -6119), then the PG zone move. */
QZ_API i32 char_to_datetime_tz_simple_with_alen(struct qzenv* session, const char* text, u32 len, const dfm* model,
                                                qztime_info* info, qztime* out);
/* char_to_datetime_tz_simple_with_alen moved into info->tz and rounded to
 * the scale word's precision. */
QZ_API i32 qztime_ltz_from_char_with_fmt(struct qzenv* session, const char* text, u32 len, const dfm* model,
                                         qztime_info* info, qztime* out, u16 scale);
/* Entries that compile the format in a stack heap (fraction precision 9)
 * and push their failure under their own names. */
QZ_API i32 char_to_date(struct qzenv* session, const char* text, u32 len, const char* fmt, u16 dtype, qztime* out);
QZ_API i32 char_to_date_with_alen(struct qzenv* session, i32 lang, i32 name_charset, const char* text, u32 len,
                                  const char* fmt, u32 fmt_len, qztime_info* info, char decimal_char, u16 kind,
                                  u8 fmt_type, qztime* out);
QZ_API i32 char_to_datetime_tz_with_alen(struct qzenv* session, i32 lang, i32 name_charset, const char* text,
                                         u32 len, const char* fmt, u32 fmt_len, qztime_info* info,
                                         char decimal_char, u16 kind, u8 fmt_type, qztime* out);

/* ======================================================================
 * 6. Fast parsers (models with a fast shape; the parse state initialised
 *    with the model)
 * ====================================================================== */

/* Reads the text by the model's shape into the seven fields (written only
 * on success, not range-checked beyond the readers' own checks). */
QZ_API i32 char_to_date_fast(struct qzenv* session, const char* text, u32 len, qztime_info* info,
                             qztime_parse_info* pi, i32* year, i32* month, i32* day, i32* hour, i32* minute,
                             i32* second, i32* nanosec);
/* Date members by element order (01 YYYY MM DD, 02 YYYY DD MM, 03 MM DD
 * YYYY, 04 MM YYYY DD, 05 DD MM YYYY, 06 DD YYYY MM); the fields are
 * written as they are read.  Member 01 may return -6124 to its dispatcher
 * (a time tail follows). */
QZ_API i32 char_to_date_fast_01_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                          u32* pos, i32* year, i32* month, i32* day);
QZ_API i32 char_to_date_fast_02_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                          u32* pos, i32* year, i32* month, i32* day);
QZ_API i32 char_to_date_fast_03_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                          u32* pos, i32* year, i32* month, i32* day);
QZ_API i32 char_to_date_fast_04_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                          u32* pos, i32* year, i32* month, i32* day);
QZ_API i32 char_to_date_fast_05_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                          u32* pos, i32* year, i32* month, i32* day);
QZ_API i32 char_to_date_fast_06_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                          u32* pos, i32* year, i32* month, i32* day);
/* Time members: HH MI SS (07), SS MI HH (08). */
QZ_API i32 char_to_date_fast_07_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                          u32* pos, i32* hour, i32* minute, i32* second);
QZ_API i32 char_to_date_fast_08_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                          u32* pos, i32* hour, i32* minute, i32* second);
/* Datetime member of shapes 9, 10 and 12 (nanosec may be NULL). */
QZ_API i32 char_to_date_fast_09_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len,
                                          u32* pos, i32* year, i32* month, i32* day, i32* hour, i32* minute,
                                          i32* second, i32* nanosec);
/* The time tail after a shape-1 date: checks it and moves *pos. */
QZ_API i32 char_to_date_fast_07_with_alen_no_restrict(qztime_info* info, qztime_parse_info* pi, const char* text,
                                                      u32 len, u32* pos);
/* One HH, HH24 or HH12 element with its separator, range checked after. */
QZ_API i32 dfm_date_fast_get_hour(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                  i32* hour);


/* ---- Default models and percent-formats ------------------------------------------------------ */

/* Slot 0: the heap holding the default models; 1..5 the national models
 * of format slots 0..4 (date, time, timestamp, timestamp with zone, time
 * with zone); 6..10 the English ones.  NULL where nothing is installed or
 * a text did not compile. */
#define QZ_DFM_DEFAULT_SLOTS 11
QZ_API_DATA void* global_ora_dfms[QZ_DFM_DEFAULT_SLOTS];
/* Creates the heap and compiles the five slots from the texts (none NULL;
 * an empty text selects the default: "DD-MON-YY", "HH12.MI.SS.FF AM",
 * "DD-MON-YY HH12.MI.SS.FF AM", "DD-MON-YY HH12.MI.SS.FF AM TZH:TZM",
 * "HH12.MI.SS.FF AM TZH:TZM") with the decimal character *decimal_char.
 * Returns 0; a text that does not compile leaves its slots NULL (the
 * compiler pushed the failure).  Not thread-safe: host start only. */
QZ_API i32 qztime_fmts_init(struct qzenv* session, const char* date_text, const char* time_text,
                            const char* ts_text, const char* tstz_text, const char* ttz_text,
                            const char* decimal_char);
/* Recompiles one format slot (0..4) into the heap; the old models stay in
 * the heap until it is released.  Returns 0.  Not thread-safe. */
QZ_API i32 qztime_fmt_init(struct qzenv* session, const char* text, i32 slot, char decimal_char);
/* The English model of a slot for lang 1 or 3, else the national one;
 * NULL for a slot outside 0..4 or when none is installed.  Thread-safe. */
QZ_API const dfm* qztime_fmt_get(i32 slot, i32 lang);
/* Releases the heap and clears all eleven slots.  Not thread-safe. */
QZ_API void qztime_fmts_deinit(struct qzenv* session);
/* Converts a NUL-terminated percent-format (NULL is empty) into model text
 * in dst (76 bytes): directives become elements (%Y YYYY, %m MM, %d DD,
 * %H HH24, %i MI, %s SS, ...; any other letter as itself), literal text is
 * quoted, a final '%' is the quoted literal "%".  Returns the length
 * 0..75, or -1 when the text would be longer (dst then undefined, never
 * written past 76 bytes). */
QZ_API i32 qztime_convert_fmt(const char* src, char* dst);
/* Appends src[start, end) in double quotes at dst + *len and advances
 * *len; dst must have room.  Returns 0. */
QZ_API i32 qztime_copy_split(const char* src, char* dst, i32* len, i32 start, i32 end);

QZ_END_DECLS

#endif /* QZ_DATEFMT_H */
