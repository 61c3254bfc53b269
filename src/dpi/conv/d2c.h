// The single-value converters from database values to application types
// (d2c_*.cpp): the rules and decoders the families share, also read by the
// array converters and the application-to-database direction.  The
// converters themselves are qz/d2c.h.
#pragma once

#include "dpi/conv/conv.h"
#include "qz/d2c.h"

// Text output rule of the database-to-application converters: text t of
// n bytes (server code page) into the application's buffer as narrow or
// UTF-16 text; -70018 when it does not fit unless the client compatibility
// is 7 or 8.  Sets the three outputs (source-used = src_len).
i32 dpi_d2c_text_out(const char* t, u32 n, void* dst, i64 dst_len, dpi_cnvt_ctx* ctx, u32 src_len, i32* src_used,
                     i64* written, i64* full_len);

// The decimal of a stored DEC value (1..21 bytes, validated): 0 or -70013.
i32 dpi_load_dec(const u8* src, u32 len, struct xdec* out);
// Decodes a stored date-time value of the column's type (length checked,
// fields validated), shifted by session minus database zone when shift is
// set and the column is WITH LOCAL TIME ZONE: 0 or -70013.
i32 dpi_load_qztime(const u8* src, u32 len, const dpi_dtype* dtype, const dpi_cnvt_ctx* ctx, bool shift, qztime* out);
// Stored interval values (12 and 24 bytes): 0 or -70013 for another length.
i32 dpi_load_ivym(const u8* src, u32 len, interval_ym* out);
i32 dpi_load_ivdt(const u8* src, u32 len, interval_dt* out);

// A date-time value's fields as the application's DATE, TIME or TIMESTAMP
// structure at dst (no alignment needed).
void dpi_put_cdate(const qztime& v, void* dst);
void dpi_put_ctime(const qztime& v, void* dst);
void dpi_put_ctimestamp(const qztime& v, void* dst);

// The integer of a stored fixed-size integer of size bytes (1, 2, 4 or
// 8, signed): 0, or -70013 when len is not size.
i32 dpi_load_fixed_int(const u8* src, u32 len, u32 size, i64* v);
// Integer source classes of dpi_d2c_put_int (their range rules differ).
enum dpi_int_src : i32 {
  DPI_INT_BIT,
  DPI_INT_TINT,
  DPI_INT_SINT,
  DPI_INT_INT,
  DPI_INT_BINT,
  DPI_INT_DEC,
  DPI_INT_CHR,
  DPI_INT_ROWID
};
// Stores integer v of a source of class src into numeric application type
// ctype (DSQL_C_SSHORT .. DSQL_C_UBIGINT) after the target's range test:
// 0 or -70012.  ULONG takes TINYINT and INT values as their 32-bit two's
// complement; UBIGINT refuses a negative INT with -70013.
i32 dpi_d2c_put_int(i32 ctype, i32 src, i64 v, void* dst);
// The one field of a single-field interval column value (year-month when
// ym): -70008 for a multi-field kind of the family, -70000 for an unknown
// kind, -70013 for a stored value of the wrong length.
i32 dpi_iv_single_field(const u8* src, u32 len, const dpi_dtype* dtype, bool ym, i32* out);

// Text (len bytes) parsed as a value of date-time type 14, 15 or 16 by the
// context's lent model of that kind (its names read in code page
// name_code), or without a model: 0, or -70015 for text that is not such
// a value, empty text or text over 32,767 bytes.
i32 dpi_parse_date_text(const char* text, u32 len, i32 type, dpi_cnvt_ctx* ctx, i32 name_code, qztime* out);

// A decimal's text by the context (at the column's scale with
// DEC_WITH_ZERO or in compatible mode 4, mode 2's formatting, else plain)
// into buf (DPI_FMT_BUF bytes): 0 with *n, or -70013.
i32 dpi_dec_text(const xdec* d, const dpi_dtype* dtype, const dpi_cnvt_ctx* ctx, char* buf, u32* n);

// Text of the server's code page (len bytes) into UTF-16 at dst (dst_len
// bytes, the last two for the 16-bit terminator, always written when
// dst_len is at least 2): *need the UTF-16 bytes the whole text takes,
// *used the source bytes and *written the bytes converted.  70000, 70004
// when cut or no destination, -70037 for a cut last character, -70013 for
// a code page without UTF-16.
i32 dpi_dchr2utf16(const u8* src, u32 len, void* dst, i64 dst_len, const dpi_cnvt_ctx* ctx, i64* used, i64* written,
                   i64* need);
