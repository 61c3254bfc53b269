/*
 * qz/err.h - the error-message catalogue, the per-session error stack and
 * the text converters both use.
 *
 * Family conventions (beyond qz/base.h):
 *
 *  - The catalogue has one row per error (negative) or warning (positive)
 *    code with its text in simplified Chinese, traditional Chinese (both
 *    stored in GB18030) and English; every placeholder is "%s".  qz/errcodes.h
 *    names the codes.  A host loads the catalogue once with qzerr_sys_init;
 *    until then lookups find nothing, descriptions are empty and pushes onto
 *    an error stack record nothing (the client library never loads it).
 *  - Languages (qz_lang_id): 0 simplified Chinese, 1 English, 2 traditional
 *    Chinese.  Code pages are the ids of qz/charset.h (1 UTF-8, 3 BIG5,
 *    10 GB18030, ...).
 *  - Threads.  Loading and unloading run at host start and stop, alone;
 *    lookups and descriptions afterwards may run on any thread.  An error
 *    stack belongs to one session thread.
 *  - Nothing in this family halts except qzerr_sys_init.
 */
#ifndef QZ_ERR_H
#define QZ_ERR_H

#include <stdarg.h>

#include "qz/base.h"

QZ_BEGIN_DECLS

struct qzenv; /* the session context of the OS layer */

/* ---- catalogue ---------------------------------------------------------------- */

#define QZERR_DESC_SIZE 512 /* a description: at most 511 bytes and a NUL */
#define QZERR_INT_SLOT 21   /* bytes of a number written as a "%s" argument */
#define QZERR_ARRAY_0_COUNT 1349
#define QZERR_ARRAY_1_COUNT 2695
#define QZERR_CODE_COUNT (QZERR_ARRAY_0_COUNT + QZERR_ARRAY_1_COUNT)
#define QZERR_CVT_COUNT 129

/* One catalogue row.  The last four fields are empty in the static table
 * and filled while the catalogue is loaded. */
typedef struct qzerr_inf qzerr_inf;
struct qzerr_inf {
  i32 code;
  i16 n_args;            /* "%s" placeholders of its texts: 0, 1, 2, 3 or 5 */
  i16 reserved;          /* always 0 */
  const char* cn;        /* simplified Chinese as shown */
  const char* tw;        /* traditional Chinese as shown */
  const char* en;        /* English */
  const char* cn_stored; /* the static table's texts, kept while cn and tw */
  const char* tw_stored; /* point to converted forms */
  const char* tw_utf8;   /* traditional Chinese in UTF-8 */
  qzerr_inf* next;       /* hash chain */
};

/* The catalogue itself: rows from code 100 to -3046 in stored order, then
 * rows from -3101 to -14103.  A later row of a code is the one found. */
QZ_API_DATA qzerr_inf qzerr_inf_array_0[QZERR_ARRAY_0_COUNT];
QZ_API_DATA qzerr_inf qzerr_inf_array_1[QZERR_ARRAY_1_COUNT];

/* One row of the map to another database's error numbers. */
typedef struct qzerr_cvt qzerr_cvt;
struct qzerr_cvt {
  i32 code;
  i32 ora_code;    /* the other database's number (negative) */
  qzerr_cvt* next; /* hash chain, filled at load */
};
QZ_API_DATA qzerr_cvt qzerr_cvt_array[QZERR_CVT_COUNT];

/* Loads the catalogue once: the process language and code page come from
 * mout_get_local_code (qz/util.h); Chinese texts are shown in UTF-8 when
 * mode is 1 and unicode is not 0, or, for another mode, when the local code
 * page is UTF-8; otherwise simplified Chinese stays GB18030 and traditional
 * Chinese is shown in BIG5.  Returns 0, also when already loaded (nothing
 * is done then).  Halts through qz_sys_halt ("qzerr_sys_init failed",
 * EC_OUT_OF_MEMORY) when a table or the text buffer cannot be allocated.
 * Requires that no other call of this family runs at the same time. */
QZ_API i32 qzerr_sys_init(i32 mode, i32 unicode);

/* Unloads a loaded catalogue: rows show their stored texts again and the
 * tables and texts are freed; a later qzerr_sys_init loads again.  Does
 * nothing when not loaded.  Same serialisation as qzerr_sys_init. */
QZ_API void qzerr_sys_deinit(void);

/* 1 while the catalogue is loaded, else 0. */
QZ_API i32 qzerr_sys_is_inited(void);

/* 1 when the loaded catalogue shows its Chinese texts in UTF-8, else 0. */
QZ_API i32 qzerr_get_unicode_flag(void);

/* The row of code; for a code without a row, the row of -2 ("Undefined
 * exception").  NULL before the catalogue is loaded. */
QZ_API qzerr_inf* qzerr_lookup(i32 code);

/* Formats the text of code in the process language with the "%s"
 * arguments that follow (argc is not read; the arguments must match the
 * text's placeholders) into buf, at most QZERR_DESC_SIZE - 1 bytes and a
 * NUL; *len, when len is not NULL, receives its length.  An unknown code is
 * described by the text of -2; before loading the text is empty.  Returns
 * code.  With buf NULL nothing is written.  Requires buf to hold
 * QZERR_DESC_SIZE bytes. */
QZ_API i32 qzerr_get_err_desc(i32 code, u32* len, char* buf, i32 argc, ...);

/* As qzerr_get_err_desc in language lang (0, 1 or 2; any other value is
 * English). */
QZ_API i32 qzerr_get_err_desc_with_langage(i32 code, i32 lang, u32* len, char* buf, i32 argc, ...);

/* As qzerr_get_err_desc_with_langage with the arguments in a va_list,
 * which it consumes. */
QZ_API i32 qzerr_get_err_desc_with_langage_v(i32 code, i32 lang, u32* len, char* buf, va_list args);

/* The other database's number of code, or code itself when the map has
 * none or the catalogue is not loaded. */
QZ_API i32 qzerr_cvt_lookup(i32 code);

/* QZERR_CODE_COUNT, the rows of both arrays. */
QZ_API u32 qzerr_get_code_count(void);

/* Writes both row arrays and their row counts; every pointer is required. */
QZ_API void qzerr_get_code_array_info(qzerr_inf** arr0, u32* n0, qzerr_inf** arr1, u32* n1);

/* 1 for the codes that stand for the procedural language's predefined
 * exceptions, else 0. */
QZ_API i32 qzerr_is_dft_ecpt(i32 code);

/* EC_AN_ERROR_OCCURS_DURING_TABLESPACE_MOVING_3969 for
 * EC_AN_ERROR_OCCURS_DURING_TABLESPACE_MOVING_3887 ("try again"); any
 * other code unchanged. */
QZ_API i32 qzerr_adjsut_retry_errcode(i32 code);

/* A number as the text passed for a "%s" argument: decimal ("%d", "%u",
 * "%llu") or hexadecimal ("%x").  Each writes at most QZERR_INT_SLOT bytes
 * with the NUL into buf (required) and returns buf. */
QZ_API char* qzerr_set_int(char* buf, i32 value);
QZ_API char* qzerr_set_ulint(char* buf, u32 value);
QZ_API char* qzerr_set_ulint64(char* buf, u64 value);
QZ_API char* qzerr_set_x(char* buf, u32 value);

/* ---- text converters ------------------------------------------------------------ */

/* A converter: source, source length, code-page id, destination,
 * destination room, and the characters, source bytes and destination bytes
 * done.  Returns 0 when the whole source was converted, a positive warning
 * when the destination filled up first, a negative code on error. */
typedef i32 (*qzerr_ucvt_fn)(const void* src, u64 src_len, i32 code, void* dst, u64 dst_room, u64* chars, u64* used,
                             u64* written);

/* The replaceable converter pair: local code page to UTF-8, and back. */
typedef struct qzerr_ucvt qzerr_ucvt;
struct qzerr_ucvt {
  qzerr_ucvt_fn local_to_utf;
  qzerr_ucvt_fn utf_to_local;
};

/* The pair the library starts with: the code-page converters of
 * qz/charset.h (qz_LocalToUtf, qz_UtfToLocal). */
QZ_API_DATA qzerr_ucvt g_ucvt_space;

/* The pair in use; starts at &g_ucvt_space.  A host may point it at its own
 * pair before other threads convert.  NULL makes every conversion below
 * return EC_QZCVT_DLL_LIBQZCVT_SO_IS_MISSING (-7124). */
QZ_API_DATA qzerr_ucvt* g_ucvt;

/* text (NUL-terminated, in code page code) to UTF-8, NUL-terminated in
 * dst; a NULL text gives an empty one.  Returns 0, -7124 without a
 * converter, EC_OUT_OF_MEMORY when its work space (4 x the text's length
 * + 1 bytes; up to 1024 on the stack) cannot be had, or the converter's
 * error.  Requires dst to hold the result: 4 x the text's length + 1 bytes
 * always do. */
QZ_API i32 local_to_ucvt(const char* text, char* dst, i32 code);

/* As local_to_ucvt with a capacity: when the result has fewer than cap
 * bytes it is copied with a NUL and *len receives its length; otherwise
 * returns EC_STRING_TRUNCATED (-6108), *len is its length + 1 and dst is
 * left empty (when cap is not 0). */
QZ_API i32 other_to_ucvt(const char* text, i32 code, char* dst, u32 cap, u32* len);

/* UTF-8 text to code page code under the capacity rule of other_to_ucvt;
 * code 1 (UTF-8) copies without conversion. */
QZ_API i32 ucvt_to_other(const char* text, i32 code, char* dst, u32 cap, u32* len);

/* UTF-8 text (its length taken from the lead bytes, up to the NUL) to code
 * page code, NUL-terminated in dst.  Work space over 1024 bytes comes from
 * the context's memory (env may be NULL: the OS allocator).  Returns 0,
 * -7124, EC_OUT_OF_MEMORY or the converter's error.  Requires text not
 * NULL and dst to hold the result: twice the text's length + 1 bytes
 * always do. */
QZ_API i32 ucvt_to_local(struct qzenv* env, const char* text, char* dst, i32 code);

/* ---- error stack ------------------------------------------------------------------ */

/* Source types of an entry. */
#define QZERR_TYPE_SBT 1 /* tape-backup media-manager interface */
#define QZERR_TYPE_MML 2
#define QZERR_TYPE_QZAP 3
#define QZERR_TYPE_RMAN 4
#define QZERR_TYPE_QZ 5 /* the database itself; the common code pushes this */

/* The media-manager error numbers (not catalogue codes): a stacked text of
 * type QZERR_TYPE_SBT also describes any code of this range. */
#define QZERR_SBT_CODE_FIRST (-10035)
#define QZERR_SBT_CODE_LAST (-10000)

#define QZERR_STK_MAX 100         /* entries of a stack */
#define QZERR_STK_TEXT_SIZE 16384 /* text area of a stack */
#define QZERR_STK_TEXT_MAX 2047   /* a formatted entry text */

/* Wire form of a stack (qzerr_stk_encode, qzerr_stk_push_ex), little
 * endian, no alignment, no NULs: u8 number of entries, then per entry i32
 * code, u16 name length n, n name bytes, u8 source type, u16 text length m,
 * m text bytes.  An entry takes QZERR_STK_WIRE_HEAD + n + m bytes, so no
 * form is longer than QZERR_STK_WIRE_MAX bytes. */
#define QZERR_STK_WIRE_HEAD 9
#define QZERR_STK_WIRE_MAX (1u + 255u * (QZERR_STK_WIRE_HEAD + 2u * 65535u))

typedef struct qzerr_stk_entry qzerr_stk_entry;
struct qzerr_stk_entry {
  const char* func; /* referenced, not copied (except entries rebuilt from a wire form) */
  i32 code;
  u8 type;
  const char* text; /* in the stack's text area (UTF-8), or NULL */
};

/* A session's error stack, allocated by the caller and prepared by
 * qzerr_stk_init_ex. */
typedef struct qzerr_stk qzerr_stk;
struct qzerr_stk {
  u8 n; /* entries in use, 0 to QZERR_STK_MAX */
  qzerr_stk_entry entries[QZERR_STK_MAX];
  char text[QZERR_STK_TEXT_SIZE]; /* NUL-terminated texts one after the other */
  u16 text_used;                  /* at most QZERR_STK_TEXT_SIZE - 1 */
  i32 code_page;                  /* 0 after initialisation */
  i32 lang;                       /* 1 (English) after initialisation */
};

/* The word of a source type: "SBT", "MML", "QZAP", "RMAN", "QZ", or
 * "UNKNOWN" for any other value.  A constant text. */
QZ_API const char* qzerr_get_type_str(i32 type);

/* Empties stk (required), sets code page 0 and language 1, and when attach
 * is not 0 and env is not NULL makes it the context's stack. */
QZ_API void qzerr_stk_init_ex(struct qzenv* env, qzerr_stk* stk, i32 attach);

/* Sets the language and code page of the context's stack; nothing without
 * a context or stack. */
QZ_API void qzerr_stk_set_locale(struct qzenv* env, i32 lang, i32 code_page);

/* The language of the context's stack; 1 (English) without one. */
QZ_API i32 qzerr_stk_get_lang(struct qzenv* env);

/* Empties the context's stack, if any. */
QZ_API void qzerr_stk_clear(struct qzenv* env);

/* The common reporting call: records code with the reporting function's
 * name func (a static text: it is referenced, not copied) and the source
 * type.  A repeat of the top entry's code from the same function (names
 * compared without case) is dropped; from another function it is added
 * without text; otherwise the entry carries the catalogue text when that
 * takes no arguments.  A full stack starts over.  Nothing is recorded
 * before the catalogue is loaded or without a stack. */
QZ_API void qzerr_stk_push(struct qzenv* env, i32 code, const char* func, i32 type);

/* Records code with a text: fmt formatted with the arguments, or without
 * fmt the catalogue text formatted with the "%s" arguments (at most
 * QZERR_STK_TEXT_MAX bytes, converted to UTF-8).  Nothing is recorded for
 * EC_BACKUP_OR_RESTORE_SUBPROCESS_IS (610) and
 * EC_NOTIFY_STOP_PROCESS_WHILE_BACKUP_OR (-8067), when an entry of the same
 * non-zero code with a text is already stacked, before the catalogue is
 * loaded or without a stack.  Returns code. */
QZ_API i32 qzerr_report_ex(struct qzenv* env, i32 type, i32 code, const char* func, const char* fmt, ...);

/* As qzerr_report_ex without fmt, the catalogue text's "%s" arguments
 * being the first count (at most 3; fewer are empty texts) of the i32
 * (qzerr_report_int_ex) or u32 (qzerr_report_ulint_ex) arguments in
 * decimal.  Return code. */
QZ_API i32 qzerr_report_int_ex(struct qzenv* env, i32 type, i32 code, const char* func, i32 count, ...);
QZ_API i32 qzerr_report_ulint_ex(struct qzenv* env, i32 type, i32 code, const char* func, i32 count, ...);

/* Appends every entry of the context's stack, in order, to other; nothing
 * when either is missing or both are the same. */
QZ_API void qzerr_stk_push_ex2(struct qzenv* env, qzerr_stk* other);

/* Writes the wire form of as many whole entries of the context's stack as
 * fit in cap bytes into buf and empties the stack.  Returns the bytes
 * written: 0 when cap is 0, 1 (a zero count) without a stack. */
QZ_API u32 qzerr_stk_encode(struct qzenv* env, u8* buf, u32 cap);

/* With flag not 0, pushes the entries of the wire form in buf onto the
 * context's stack (names are copied into its text area; texts are cut to
 * QZERR_STK_TEXT_MAX bytes); stops at the first entry the text area has no
 * room for.  Requires buf to hold a complete wire form, as
 * qzerr_stk_encode writes: the form's own count and lengths are trusted.
 * Nothing happens with flag 0, a NULL buf or without a stack. */
QZ_API void qzerr_stk_push_ex(struct qzenv* env, const u8* buf, i32 flag);

/* The message of code for the session into dst (cap bytes and a NUL, so
 * dst holds cap + 1 bytes): the first stacked text of code (or, for a
 * media-manager number, of an entry of type QZERR_TYPE_SBT), shown in the
 * stack's code page; else the catalogue text of the stack's language
 * without its "%" placeholders.  An empty text before the catalogue is
 * loaded. */
QZ_API void qzerr_stk_get_err_desc(struct qzenv* env, i32 code, char* dst, u32 cap);

/* One line "\t<position># [<code>] <function>" per entry with a function
 * name, into buf of cap bytes, NUL-terminated.  Returns the length. */
QZ_API u32 qzerr_stk_dump(struct qzenv* env, char* buf, u32 cap);

/* The entries with a text between two rule lines ("<type>[<code>]:<text>"
 * a line), into buf of cap bytes, NUL-terminated; entries that do not fit
 * are left out.  An empty text without entries.  Returns the length. */
QZ_API u32 qzerr_stk_format(struct qzenv* env, char* buf, u32 cap);

QZ_END_DECLS

#endif /* QZ_ERR_H */
