// An out-of-row LOB value of a result delivered into an application buffer
// in GET_DATA pieces, what did not fit kept in the column's LOB information
// for the next call on the same value.
#pragma once

#include "dpi/result/dpi_lob.h"
#include "qzdpi.h"

struct dpi_ad_rec;
struct dpi_lob_rs_elmt;

// The next part of the out-of-row value whose row form is rf (rf_len
// bytes; decoded into info on the first call, while info is not valid),
// converted to ctype into buf (buf_len bytes) with the record rec's
// formats (may be NULL).  row and col (0-based row, -1 for none) go into
// diagnostics as row + 1 and col.  *consumed gets the source bytes this
// call used.  Returns 0 (the rest of the value fitted: *ind and *len the
// bytes written), 1 (cut or no buffer: warning 70004, *ind and *len the
// value's length, doubled for UTF-16 text from a CLOB), 100 (nothing left:
// no lengths written) or -1 (diagnostic on the statement).  *copied the
// bytes written.  ind, len and copied may be NULL.
i32 dpi_fill_lob_data(dpi_stmt* stmt, u8 ext, dpi_lob_info* info, i64 row, i32 col, i16 ctype, const dpi_dtype* type,
                      const dpi_ad_rec* rec, const u8* rf, u32 rf_len, void* buf, i64 buf_len, i64* ind, i64* len,
                      i64* consumed, i64* copied);
// The whole out-of-row value of info (decoded) read from the server in
// GET_DATA pieces and converted in one step into the object C type ctype
// (an object is built from its complete bytes) into buf.  row and col as
// for dpi_fill_lob_data.  0, 1 (a conversion warning) or -1 after a
// diagnostic: -70017 when the area for the value cannot be had, -70101
// when the server sends more than the value's length or nothing without
// ending it, the conversion's code.
i32 dpi_fill_lob_data_to_obj(dpi_stmt* stmt, dpi_lob_info* info, i64 row, i32 col, i16 ctype, const dpi_dtype* type,
                             const dpi_ad_rec* rec, void* buf, i64 buf_len);

// The value of an out-of-row row form rf (rf_len bytes) that the cursor's
// LOB value cache holds as element e, converted like dpi_fill_lob_data
// from the cached bytes: on the first call (info not valid: the form is
// decoded, the element's length becomes the value's) every byte, on later
// calls the info->data_len bytes the last one left.  An object C type
// takes the whole element.  info->data_len gets the bytes still not
// converted.  0 (the rest fitted, or the value is empty), 1 (cut, or no
// buffer: warning 70004), 100 (nothing left) or -1 after a diagnostic;
// *ind and *len the value's (remaining) length in the C type, *copied
// the bytes written (8 and 8 for an object).  ind, len and copied may be
// NULL.
i32 dpi_fill_lob_data_with_local_rs(dpi_stmt* stmt, u8 ext, dpi_lob_info* info, const dpi_lob_rs_elmt* e, i64 row,
                                    i32 col, i16 ctype, const dpi_dtype* type, const dpi_ad_rec* rec, const u8* rf,
                                    u32 rf_len, void* buf, i64 buf_len, i64* ind, i64* len, i64* copied);
// The whole cached element e converted into the object C type ctype into
// buf: 0, 1 (a conversion warning) or -1 after a diagnostic naming col
// and row + 1.
i32 dpi_fill_lob_data_to_obj_with_local_rs(dpi_stmt* stmt, const dpi_lob_rs_elmt* e, i64 row, i32 col, i16 ctype,
                                           const dpi_dtype* type, const dpi_ad_rec* rec, void* buf, i64 buf_len);

// The whole out-of-row value of the row form rf (rf_len bytes; lob_ext the
// server's LOB id flag) as the server keeps it, its bytes read in GET_DATA
// pieces into dst (cap bytes): an encrypted column's ciphertext, which
// decrypts only whole.  0 with *n, or -1 after a diagnostic on the
// statement naming col and row + 1: the exchange's code, -70101 for a
// form that does not fit or a server that sends nothing without ending
// the value, -70110 for a value longer than cap (no ciphertext is).
i32 dpi_lob_read_whole(dpi_stmt* stmt, u8 lob_ext, const u8* rf, u32 rf_len, i64 row, i32 col, u8* dst, u32 cap,
                       u32* n);
