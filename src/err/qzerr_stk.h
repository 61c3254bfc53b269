// Per-session error stack: the common code reports each error it meets,
// with the reporting function's name.  Up to 100 entries with their texts
// (UTF-8), which the session can show, log, or carry to a peer in a compact
// byte form.  Pushing records nothing until the error-message catalogue is
// loaded (never, in the client library), nor on a context without a stack.
//
// Wire form (little-endian, no alignment, no NULs): u8 number of entries,
// then per entry i32 code, u16 name length, name bytes, u8 source type,
// u16 text length, text bytes (9 + name + text bytes an entry).
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"

// Source types.
#define QZERR_TYPE_SBT 1
#define QZERR_TYPE_MML 2
#define QZERR_TYPE_QZAP 3
#define QZERR_TYPE_RMAN 4
#define QZERR_TYPE_QZ 5  // the database's own code

#define QZERR_STK_MAX 100
#define QZERR_STK_TEXT_SIZE 16384
#define QZERR_STK_TEXT_MAX 2047  // a formatted entry text

struct qzerr_stk_entry {
  const char* func;  // referenced, not copied (except entries rebuilt from a wire form)
  i32 code;
  u8 type;
  const char* text;  // in the text area, or null
};

struct qzerr_stk {
  u8 n;
  qzerr_stk_entry entries[QZERR_STK_MAX];
  char text[QZERR_STK_TEXT_SIZE];
  u16 text_used;  // at most 16383
  i32 code_page;  // 0 after initialisation
  i32 lang;       // 1 (English) after initialisation
};

QZ_API const char* qzerr_get_type_str(i32 type);

QZ_API void qzerr_stk_init_ex(qzenv* env, qzerr_stk* stk, i32 attach);
QZ_API void qzerr_stk_set_locale(qzenv* env, i32 lang, i32 code_page);
// The stack's language; English without a stack.
QZ_API i32 qzerr_stk_get_lang(qzenv* env);
QZ_API void qzerr_stk_clear(qzenv* env);

// The common reporting call: records the code with the catalogue text when
// that takes no arguments; a repeat of the top entry from the same function
// (names compared without case) is dropped.
QZ_API void qzerr_stk_push(qzenv* env, i32 code, const char* func, i32 type);
// Pushes with a formatted text (without fmt: the catalogue text formatted
// with the "%s" arguments); returns the code.  Codes 610 and -8067 are
// never recorded.
QZ_API i32 qzerr_report_ex(qzenv* env, i32 type, i32 code, const char* func, const char* fmt, ...);
// The first count (1 to 3) integers become the catalogue text's "%s"
// arguments.
QZ_API i32 qzerr_report_int_ex(qzenv* env, i32 type, i32 code, const char* func, i32 count, ...);
QZ_API i32 qzerr_report_ulint_ex(qzenv* env, i32 type, i32 code, const char* func, i32 count, ...);
// Appends every entry of the context's stack to another stack.
QZ_API void qzerr_stk_push_ex2(qzenv* env, qzerr_stk* other);

// Writes the wire form of as many whole entries as fit in cap bytes and
// empties the stack; returns the bytes written.
QZ_API u32 qzerr_stk_encode(qzenv* env, u8* buf, u32 cap);
// With flag set, pushes the entries of the wire form buf[0..len); a count
// or length that runs past the buffer stops at the last whole entry.
QZ_API void qzerr_stk_push_ex(qzenv* env, const u8* buf, u32 len, i32 flag);

// The message of a code for the session into dst (cap bytes and a NUL):
// the stacked text of the code, else the catalogue text without its "%"
// placeholders.
QZ_API void qzerr_stk_get_err_desc(qzenv* env, i32 code, char* dst, u32 cap);
// Text renderings for logs into buf of cap bytes; return the length.
QZ_API u32 qzerr_stk_dump(qzenv* env, char* buf, u32 cap);
QZ_API u32 qzerr_stk_format(qzenv* env, char* buf, u32 cap);
