// The application descriptor record (ARD, APD and user descriptors): the
// application's buffers of one column or parameter, its descriptor view,
// its own timestamp formats and its conversion context.  The descriptor
// layer creates, sets and frees the records; the value conversions read
// them (row addressing and the record's formats).
#pragma once

#include "dpi/conv/conv.h"
#include "dpi/con/dpi_con.h"

struct dpi_ad_rec {
  u8 bound;              // 1 once any field was set
  char dt_fmt_text[79];  // own timestamp format (at most 75 characters)
  dpi_dtfmt dt_fmt;      // compiled as format kind 2
  char tz_fmt_text[80];  // own timestamp-with-time-zone format
  dpi_dtfmt tz_fmt;      // compiled as format kind 3
  void* data;            // data buffer or array
  i64* ind;              // indicator array
  i64* len;              // octet-length array (the indicator when one pointer serves both)
  i64* len2;             // copied-length array (dpi_bind_col2; dpi_bind_param2's second length)
  dpi_desc_view view;    // concise type = the dpi_ctype; octet length = element length
  dpi_cnvt_ctx ctx;      // the record's conversion context
  // The C type and element length as bound (the binders keep the view's
  // concise type and octet length equal to them); row addressing steps
  // column-wise by buf_len.
  i16 ctype;
  i64 buf_len;
  // What a parameter binding keeps besides: a third length pointer, the
  // growth step of an object value's buffer, direction, SQL type,
  // precision and scale as bound, TYPE and CONCISE_TYPE, the datetime or
  // interval code and precision, the data's code page and character flag
  // (0: text without a terminator), the object descriptor of an object
  // parameter, and the connection's compatibility mode.
  i64* oct_len;
  i64 growth;
  i16 param_type;
  i16 sql_type;
  u64 prec;
  i16 scale;
  i16 desc_type;
  i16 concise_type;
  i16 dt_code;
  i32 dt_prec;
  i32 char_set;
  u8 char_flag;
  void* obj_desc;
  u8 compat_mode;
};
