// The error-message catalogue: one row per error (negative) or warning
// (positive) code with its message in simplified Chinese, traditional
// Chinese (both stored in GB18030) and English, every placeholder "%s".
// A host loads it once (qzerr_sys_init); until then lookups find nothing
// and descriptions are empty.  A second table maps some codes to another
// database's error numbers.  The module also converts text between a local
// code page and UTF-8 through a replaceable converter pair (g_ucvt).
#pragma once

#include <cstdarg>

#include "os/os_types.h"
#include "os/qzenv.h"

#define QZERR_DESC_SIZE 512  // a description is cut to 511 bytes and a NUL
#define QZERR_INT_SLOT 21    // bytes of a number written as a "%s" argument

#define EC_UNDEFINED_EXCEPTION (-2)
#define EC_OUT_OF_MEMORY (-503)
#define EC_STR_TRUNCATED (-6108)
#define EC_CVT_MISSING (-7124)

// One catalogue row; the last four fields are filled at load.
struct qzerr_inf {
  i32 code;
  i16 n_args;          // "%s" placeholders of its texts: 0, 1, 2, 3 or 5
  i16 reserved;
  const char* cn;      // simplified Chinese as shown
  const char* tw;      // traditional Chinese as shown
  const char* en;
  const char* cn_stored;  // the texts of the static table, kept while cn
  const char* tw_stored;  // and tw point to converted forms
  const char* tw_utf8;
  qzerr_inf* next;     // hash chain
};

#define QZERR_ARRAY_0_COUNT 1349
#define QZERR_ARRAY_1_COUNT 2695
QZ_API qzerr_inf qzerr_inf_array_0[QZERR_ARRAY_0_COUNT];
QZ_API qzerr_inf qzerr_inf_array_1[QZERR_ARRAY_1_COUNT];

// Map row: a code and the other database's error number.
struct qzerr_cvt {
  i32 code;
  i32 ora_code;
  qzerr_cvt* next;
};
#define QZERR_CVT_COUNT 129
QZ_API qzerr_cvt qzerr_cvt_array[QZERR_CVT_COUNT];

// Converter pair: entry 1 local code page -> UTF-8, entry 2 the reverse.
// Arguments: source, source length, code-page id, destination, destination
// room, and the characters, source bytes and destination bytes done.
typedef i32 (*qzerr_ucvt_fn)(const void* src, u64 src_len, i32 code, void* dst, u64 dst_room, u64* chars, u64* used,
                             u64* written);
struct qzerr_ucvt {
  qzerr_ucvt_fn local_to_utf;
  qzerr_ucvt_fn utf_to_local;
};
QZ_API qzerr_ucvt g_ucvt_space;  // starts with the library's own converters
QZ_API qzerr_ucvt* g_ucvt;       // null: every conversion gives -7124

// ---- loading ------------------------------------------------------------------------
// Loads once (a second call returns 0).  Chinese texts are shown in UTF-8
// when mode is 1 and unicode is set, or, for another mode, when the local
// code page is UTF-8; otherwise simplified stays GB18030 and traditional is
// shown in BIG5.  A failure stops the process.
QZ_API i32 qzerr_sys_init(i32 mode, i32 unicode);
QZ_API void qzerr_sys_deinit(void);
QZ_API i32 qzerr_sys_is_inited(void);
QZ_API i32 qzerr_get_unicode_flag(void);

// ---- lookups --------------------------------------------------------------------------
// The row of the code, else the row of -2; null before loading.
QZ_API qzerr_inf* qzerr_lookup(i32 code);
// Formats the code's text in the process language with the "%s" arguments
// into buf (at most 511 bytes and a NUL); len gets its length.  Returns the
// code.  Nothing is done without buf; before loading the text is empty.
QZ_API i32 qzerr_get_err_desc(i32 code, u32* len, char* buf, i32 argc, ...);
// The same in language 0, 1 or 2 (any other value: English).
QZ_API i32 qzerr_get_err_desc_with_langage(i32 code, i32 lang, u32* len, char* buf, i32 argc, ...);
QZ_API i32 qzerr_get_err_desc_with_langage_v(i32 code, i32 lang, u32* len, char* buf, va_list args);
// The other database's number of the code, or the code itself.
QZ_API i32 qzerr_cvt_lookup(i32 code);
QZ_API u32 qzerr_get_code_count(void);
QZ_API void qzerr_get_code_array_info(qzerr_inf** arr0, u32* n0, qzerr_inf** arr1, u32* n1);
// 1 for the codes of the procedural language's predefined exceptions.
QZ_API i32 qzerr_is_dft_ecpt(i32 code);
// -3887 ("try again") becomes -3969; other codes are returned unchanged.
QZ_API i32 qzerr_adjsut_retry_errcode(i32 code);
// Numbers as decimal ("%d", "%u", "%llu") or hexadecimal ("%x") text in
// QZERR_INT_SLOT bytes; return buf.
QZ_API char* qzerr_set_int(char* buf, i32 value);
QZ_API char* qzerr_set_ulint(char* buf, u32 value);
QZ_API char* qzerr_set_ulint64(char* buf, u64 value);
QZ_API char* qzerr_set_x(char* buf, u32 value);

// ---- text conversions ------------------------------------------------------------------
// text in code page `code` to UTF-8, NUL-terminated; dst must hold 4 x the
// text's length + 1 bytes.  A null text gives an empty one.
QZ_API i32 local_to_ucvt(const char* text, char* dst, i32 code);
// The same with a capacity: the result and its length when it has fewer
// than cap bytes, else -6108 and len = its length + 1.
QZ_API i32 other_to_ucvt(const char* text, i32 code, char* dst, u32 cap, u32* len);
// UTF-8 to code page `code` under the same rule; code 1 copies.
QZ_API i32 ucvt_to_other(const char* text, i32 code, char* dst, u32 cap, u32* len);
// UTF-8 to code page `code`; dst must hold the result (twice the text's
// length and a NUL always do).  Work space beyond 1023 bytes comes from the
// context's memory.
QZ_API i32 ucvt_to_local(qzenv* env, const char* text, char* dst, i32 code);
