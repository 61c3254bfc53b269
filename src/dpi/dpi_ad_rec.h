// The application descriptor record (ARD, APD and user descriptors): the
// application's buffers of one column or parameter, its descriptor view,
// its own timestamp formats and its conversion context.  The descriptor
// layer creates, sets and frees the records; the value conversions read
// them (row addressing and the record's formats).
#pragma once

#include "dpi/conv.h"
#include "dpi/dpi_con.h"

struct dpi_ad_rec {
  u8 bound;              // 1 once any field was set
  char dt_fmt_text[79];  // own timestamp format (at most 75 characters)
  dpi_dtfmt dt_fmt;      // compiled as format kind 2
  char tz_fmt_text[80];  // own timestamp-with-time-zone format
  dpi_dtfmt tz_fmt;      // compiled as format kind 3
  void* data_ptr;        // data buffer or array
  i64* ind_ptr;          // indicator array
  i64* octet_len_ptr;    // octet-length array
  i64* copied_len_ptr;   // copied-length array
  dpi_desc_view view;    // concise type = the dpi_ctype; octet length = element length
  dpi_cnvt_ctx ctx;      // the record's conversion context
};

// Row n of a bound array: the data address (data + offset + n x (bind type,
// or the buffer length when binding column-wise); NULL without data) and
// the length value of the row:
// the shared indicator/length element, -1 for a NULL indicator, the
// octet-length element, or without both arrays the NUL-terminated length
// of DSQL_C_BINARY and DSQL_C_NCHAR data (UTF-16 with code page 12), else 0.
void dpi_get_nth_row_ad_data(const dpi_ad_rec* rec, i64 bind_type, i64 ind_bind_type, i64 n, i64 bind_offset,
                             void** data, i64* length);
// The same addressing, giving the element addresses (NULL for an absent
// array) and the record's buffer length (0 without data).
void dpi_get_nth_row_ad_data_ptr(const dpi_ad_rec* rec, i64 bind_type, i64 ind_bind_type, i64 n, i64 bind_offset,
                                 void** data, i64* buf_len, i64** ind, i64** octet_len, i64** copied_len);
