// Shared rules of the application-to-database converters (c2d_*.cpp).
// The converters themselves are qz/c2d.h.
#pragma once

#include "dpi/conv/conv.h"
#include "qz/c2d.h"

// Application text made ready for a parser: UTF-16 text (context code page
// 12) converted into the client code page in buf (DPI_PARSE_MAX + 1
// bytes), other text taken as it is.  Text over DPI_PARSE_MAX bytes (after
// conversion; `limit` false skips the test for narrow text) and UTF-16
// text that does not convert give `fail_code`.  *chars gets the characters
// converted (UTF-16) or the source length.
struct dpi_c2d_text {
  const char* text;
  u32 len;
  u64 chars;
};
i32 dpi_c2d_prep_text(const void* src, i64 src_len, const dpi_cnvt_ctx* ctx, char* buf, bool limit, i32 fail_code,
                      dpi_c2d_text* out);

// Sets the three outputs of a converter (src_used = src_used2 = src_len).
inline i32 dpi_c2d_done(u64 n, i64 src_len, u64* dst_len, u64* src_used, u64* src_used2, i32 rc = DPI_SUCCESS) {
  *dst_len = n;
  *src_used = *src_used2 = static_cast<u64>(src_len);
  return rc;
}

// Precision and scale a DEC column fits values to: the declared precision
// and the low byte of the scale word (129: FLOAT), or precision 0 with
// scale 0 (scale word 129) or the scale word.
inline void dpi_dec_prec_scale(const dpi_dtype* t, i32* p, i32* s) {
  *p = t->prec & 0xFF;
  if (t->prec != 0)
    *s = t->scale & 0xFF;
  else
    *s = t->scale == XDEC_FLOAT_SCALE ? 0 : t->scale;
}

// Writes a decimal's stored form at dst: the length written.
inline u64 dpi_put_dec(const xdec* d, u8* dst) {
  i32 n = 0;
  xdec_write_to_rec(nullptr, d, dst, &n);
  return static_cast<u64>(n);
}

// The field of a single-field interval structure read from src (copied
// first) that application type `ctype` names (YEAR, MONTH, DAY, HOUR,
// MINUTE, else SECOND), negative when the structure's sign is 1.
i64 dpi_civ_single_field(i32 ctype, const void* src);

// The text of a NUMERIC structure read from src (copied first; text must
// hold 48 bytes): 70000, -70006 or -70007.
i32 dpi_numeric_text(const void* src, char* text);

// A class value blob into a class stored as BLOB (c2d_obj.cpp).
i32 dpi_cbin2dblob_cls(const void* src, i64 src_len, u8* dst, u64 dst_cap, const dpi_dtype* dtype, dpi_cnvt_ctx* ctx,
                       u64* dst_len, u64* src_used, u64* src_used2);
