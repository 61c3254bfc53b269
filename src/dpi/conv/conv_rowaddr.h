// Row n of an application's bound arrays: element addresses and the
// length value of the row.
#pragma once

#include "dpi/conv/dpi_ad_rec.h"
#include "qz/base.h"

// The length of one element of an application buffer of C type ctype given
// with buffer length buf_len: the type's own size for a fixed-size C type
// (applications may give buffer length 0 for those), else buf_len.
i64 dpi_ctype_elem_len(i16 ctype, i64 buf_len);
// The same for a record: the element length of a column-wise bound array.
i64 dpi_ad_rec_elem_len(const dpi_ad_rec* rec);

// Row n of a bound array: the data address (data + offset + n x (bind type,
// or the element length when binding column-wise); NULL without data) and
// the length value of the row:
// the shared indicator/length element, -1 for a NULL indicator, the
// octet-length element, or without both arrays the NUL-terminated length
// of DSQL_C_BINARY and DSQL_C_NCHAR data (UTF-16 when the record's
// char_set is 12), else 0.
void dpi_get_nth_row_ad_data(const dpi_ad_rec* rec, i64 bind_type, i64 ind_bind_type, i64 n, i64 bind_offset,
                             void** data, i64* length);
// The same addressing, giving the element addresses (NULL for an absent
// array) and the record's buffer length (0 without data).
void dpi_get_nth_row_ad_data_ptr(const dpi_ad_rec* rec, i64 bind_type, i64 ind_bind_type, i64 n, i64 bind_offset,
                                 void** data, i64* buf_len, i64** ind, i64** octet_len, i64** copied_len);
