// Number format models: the compiler's internals shared by the writers and
// the reader (compiling a format together with numeric characters and an
// NLS string, in the order the record's fields are meant to be applied).
#pragma once

#include "calc/xdec.h"
#include "qz/mem.h"

// Error-stack level of the number-format routines.
constexpr i32 NUM_FMT_ERR_LEVEL = 5;

// Pushes a failure on the session's error stack under func (code != 0).
void num_fmt_push(qzenv* env, i32 code, const char* func);

// Creates the record and the context in heap and compiles len bytes of
// text: defaults, then the numeric characters, then the NLS string (when
// nls is not NULL; for_output as num_to_char_nls_str_parse), then the
// format.  *group_before receives the group character in force before the
// format text was compiled.  The format's length must have been checked.
// 0, -6129, -4038 or -503.
i32 num_fmt_compile(qzenv* env, mem_heap* heap, const char* text, i32 len, const char* num_chars,
                    const char* nls, i32 nls_len, i32 for_output, num_fmt** out_fmt, num_fmt_ctx** out_ctx,
                    char* group_before);

// Element count of a group (0 for NULL).
inline i32 num_fmt_grp_count(const num_fmt_grp* g) { return g == nullptr ? 0 : g->count; }

// The per-thread cache of formats compiled without an NLS string
// (num_fmt_cache.cpp).  _get: the record compiled earlier from the same
// text, numeric characters (as num_fmt_compile reads them), direction and
// local currency, with its group_before, or NULL; valid until the next
// _put of this thread.  _put: keeps a copy of a compiled record (formats
// with many groups are not kept).
const num_fmt* num_fmt_cache_get(const char* text, i32 len, const char* num_chars, i32 for_output,
                                 char* group_before);
void num_fmt_cache_put(const char* text, i32 len, const char* num_chars, i32 for_output, const num_fmt* fmt,
                       char group_before);
