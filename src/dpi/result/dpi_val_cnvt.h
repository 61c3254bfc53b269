// One value converted for a statement or a result: the conversion context
// filled from the connection, the server the value goes to or came from,
// the application record's code page, text rule and own formats, and the
// connection's date formats lent around the one conversion.  The
// application's UTF-16 text (DSQL_C_WCHAR) and text without a terminator
// (DSQL_C_CHAR) are bound as DSQL_C_NCHAR with the record's code page and
// character flag, and converted as such here.
#pragma once

#include "dpi/conv/conv.h"
#include "dpi/conv/dpi_ad_rec.h"

struct dpi_con;

// Fills ctx for a value of record rec (may be NULL: the client's code page,
// NUL-terminated text) exchanged with server svr (-1: none); wchar forces
// UTF-16 text.  No formats are lent.
void dpi_val_ctx_init(dpi_cnvt_ctx* ctx, const dpi_con* con, const dpi_ad_rec* rec, i32 svr, bool wchar);

// Application value to database value (dpi_ctype2dtype with the formats
// lent): 70000, a warning or a negative code; *out_len the bytes written.
i32 dpi_val_c2d(dpi_con* con, const dpi_ad_rec* rec, i32 svr, const void* src, i64 len, i16 ctype, u8* dst, u64 cap,
                const dpi_dtype* type, u32* out_len);

// Database value to application value (dpi_dtype2ctype with the formats
// lent); DSQL_C_WCHAR and DSQL_C_CHAR give NCHAR text in UTF-16 or without
// the NUL.  70000, a warning or a negative code; *copied the bytes
// written, *full the whole converted length.
// *used (when given) the source bytes consumed.
i32 dpi_val_d2c(dpi_con* con, const dpi_ad_rec* rec, i32 svr, const dpi_dtype* type, const u8* src, u32 len, i16 ctype,
                void* dst, i64 cap, i64* copied, i64* full, i32* used = nullptr);
