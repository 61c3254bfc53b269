// The context's lent date models, as the converters use them: writing a
// value as text and reading text into a value under the model of a kind
// (DPI_FMT_*).  Each call first gives the context's copy of the model its
// per-conversion settings (message language, name character set of the
// code page, fraction precision, decimal character); the compiled nodes
// are shared and only read.
#pragma once

#include "dpi/conv/conv.h"

// Writes value under the model of kind: 0, or a negative code.
i32 dpi_ctx_fmt_to_char(dpi_cnvt_ctx* ctx, i32 kind, const qztime_info* info, const qztime* value, i32 name_code,
                        i32 frac_prec, char* dst);
// Reads text (len bytes) under the model of kind into *out: 0, 109 for
// empty text, or a negative code.
i32 dpi_ctx_fmt_parse(dpi_cnvt_ctx* ctx, i32 kind, const char* text, u32 len, qztime_info* info, i32 name_code,
                      i32 frac_prec, qztime* out);
// An application date, time or timestamp structure (kind DPI_FMT_DATE,
// _TIME or _TIMESTAMP) as text by the context's lent model of that kind,
// its names in the server's code page: 70000 or the failing code.
i32 dpi_ctx_struct_to_char(dpi_cnvt_ctx* ctx, i32 kind, const void* value, char* dst);
// Reads text for a DATETIME WITH LOCAL TIME ZONE column under the
// timestamp model: a value with a zone is moved into the session zone of
// info, then its fraction rounded to prec.  0, 109 or a negative code.
i32 dpi_ctx_fmt_parse_ltz(dpi_cnvt_ctx* ctx, const char* text, u32 len, qztime_info* info, i32 name_code, u32 prec,
                          qztime* out);

struct dpi_dtfmt;
// 1 when a connection's or record's format holder holds a compiled model.
bool dpi_dtfmt_has_model(const dpi_dtfmt* holder);
// Lends the holder's model to ctx as kind (a shallow copy; present set)
// when it holds one.
void dpi_ctx_lend(dpi_cnvt_ctx* ctx, i32 kind, const dpi_dtfmt* holder);
