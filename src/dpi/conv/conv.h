// Value conversions between application types and database values: the
// conversion context every converter receives, the application arrays and
// per-row result record of array conversions, and the small inline rules
// the converter families share; the conv_*.cpp helpers.  The public face is
// qz/conv.h (types, helpers), qz/d2c.h, qz/c2d.h and qz/d2cex.h (the
// converters and matrices of each direction, with the private rules of
// each family in dpi/conv/d2c.h, c2d.h and d2cex.h) and qzdpi.h (the
// application's value structures).
//
// Invariant of every converter: nothing is read past the source length or
// written past the destination length given (fixed-size application
// targets: past their fixed size); a stored value that cannot be decoded is
// -70013, never a read past the source.
#pragma once

#include <cmath>
#include <cstring>

#include "dpi/core/dpi_cnvt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/core/dpi_diag.h"
#include "qz/conv.h"
#include "qz/datefmt.h"
#include "qz/errcodes.h"
#include "qz/time.h"
#include "qz/xdec.h"
#include "qzdpi.h"

// Kinds of the connection's date formats (and of the context's lent
// models): date, time, timestamp, timestamp with time zone, time with
// time zone.
#define DPI_FMT_DATE 0
#define DPI_FMT_TIME 1
#define DPI_FMT_TIMESTAMP 2
#define DPI_FMT_TIMESTAMP_TZ 3
#define DPI_FMT_TIME_TZ 4
#define DPI_FMT_KINDS 5

// Work areas of the converters (stack buffers): formatted values, copied
// text, text handed to the parsers of numbers, dates and intervals.
#define DPI_FMT_BUF 512
#define DPI_COPY_BUF 32768
#define DPI_PARSE_MAX 1024

// A model lent to a context: present while lent; the model is a shallow
// copy whose per-conversion settings (language, name character set,
// fraction precision, decimal character) belong to the context, while its
// compiled nodes stay in the connection's (or the record's) heap and are
// only read.
struct dpi_ctx_fmt {
  u8 present;
  dfm model;
};

struct dpi_cnvt_ctx {
  dpi_ctx_fmt fmt[DPI_FMT_KINDS];  // lent date models, by kind
  char num_chars[3];               // decimal character, group separator, NUL
  i32 client_compat;               // the environment's compatibility value (7, 8: cut text)
  const dpi_cnvt_info* code;       // the connection's code pages, language and modes
  i16 session_tz;                  // minutes, while formats are lent
  i16 db_tz;                       // minutes
  i32 app_code;                    // code page of the application's text; 12 UTF-16
  void* obj_desc;                  // object descriptor of a composite bind
  i32 svr_sel;                     // server a value came from, -1 none
  u8 char_trunc;                   // CHAR_TRUNC
  u8 char_check;                   // CHAR_CHECK
  u8 nul_term;                     // text written to the application ends with a NUL
  u8 space_trunc;                  // DSQL_ATTR_SPACE_TRUNC
  u8 compat_switch;                // DSQL_ATTR_COMPATIBLE_MODE
  u8 fnum2char_mode;               // FNUM2CHAR_MODE
  u8 dec_with_zero;                // DSQL_ATTR_DEC_WITH_ZERO
  i32 proto_level;                 // message protocol level
  u16 obj_adjust;                  // composite values only
  i32 compat_mode;                 // DSQL_ATTR_COMPATIBLE_MODE_INI (the server's mode)
  i32 obj_data_len;                // composite values only
  i32 rowid_max_part;              // legacy ROWID layout: largest partition,
  i16 rowid_max_node;              //   largest node,
  i16 rowid_node_bits;             //   node bit count,
  i16 rowid_part_shift;            //   partition shift (row bits)
};

// The application arrays of one column for a run of an array conversion.
struct dpi_fill_info {
  void* data;   // element 0; NULL without a data buffer
  i64 stride;   // bytes between elements; 0 whenever data is NULL
  i64* ind;     // indicator array or NULL
  i64* len;     // length array or NULL
  i64* copied;  // copied-length array or NULL
};

// The per-row results of one run of an array conversion.
struct dpi_row_err_info {
  dpi_diag* diag;  // where row errors and warnings are recorded
  i64 row_base;    // row numbers in diagnostics count from here
  i64 col;         // column number
  u8* row_flags;   // one byte per row of the run: set when the row failed
  i64 row_flags_cap;
  i16* status;  // row status array (5 error, 6 with information) or NULL
  i32 n_err;
  i32 n_warn;
  i32 lang;
  i32 local_code;
  u8 own_flags;  // row_flags was allocated by the record (dpi_err_info_alloc)
};

// A fixed-size value into DSQL_C_BINARY without a destination: its size as
// the full length, with 70004 (nothing is written; callers that bind no
// buffer report the same).
inline i32 dpi_bin_without_dst(i64 size, i64* full) {
  *full = size;
  return DPI_WARN_STR_TRUNCATE;
}

// The BFILE form of a column type: VARCHAR(512) with scale 6 (low 16 bits
// of each field).
inline bool dpi_dtype_is_bfile(const dpi_dtype* t) {
  return (t->type & 0xFFFF) == 2 && (t->prec & 0xFFFF) == 512 && (t->scale & 0xFFFF) == 6;
}

// The matrix row of a type code (may lie outside 0..28).
inline i32 dpi_client_dtype_of(i32 type) {
  switch (type) {
    case 26:
      return 16;
    case 27:
      return 23;
    case 119:
      return 24;
    case 121:
      return 25;
    case 117:
      return 26;
    case 122:
      return 27;
    default:
      return type;
  }
}

// Class kind of a class's object type node (4: an index table); 0 for no
// node (dpi/conv/dpi_obj_type.cpp).
i32 dpi_obj_type_kind(const void* node);

// The client's code of a text conversion's result (the charset
// converters' 0, EC_WARN_STRING_TRUNCATED, EC_STRING_NOT_INTEGRATED or
// another failure).
inline i32 dpi_text_cnvt_code(i32 rc) {
  if (rc == 0) return DPI_SUCCESS;
  if (rc == EC_WARN_STRING_TRUNCATED) return DPI_WARN_STR_TRUNCATE;
  if (rc == EC_STRING_NOT_INTEGRATED) return DPI_ERR_STR_NOT_INTEGRATED;
  return DPI_ERR_CONVERT;
}

inline bool dpi_is_text_dtype(i32 type) {
  return type == 0 || type == 1 || type == 2 || type == 19;
}

inline char dpi_ctx_dec_char(const dpi_cnvt_ctx* ctx) {
  return ctx->num_chars[0] == '\0' ? '.' : ctx->num_chars[0];
}

inline bool dpi_ctx_utf16(const dpi_cnvt_ctx* ctx) {
  return ctx->app_code == 12;
}

// Unaligned native-order loads and stores.
template <typename T>
inline T dpi_load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void dpi_store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Fields of the legacy ROWID layout of the context.
inline i32 dpi_ctx_rowid_pack(const dpi_cnvt_ctx* ctx, const u8* bin, i64* out) {
  return qzrd_bin_to_old_rowid(static_cast<u32>(ctx->rowid_node_bits), static_cast<u32>(ctx->rowid_part_shift),
                               static_cast<u32>(ctx->rowid_max_part), static_cast<u32>(ctx->rowid_max_node), bin, out);
}

// Stored length of a date-time type code's value, 0 for other codes.
inline u32 dpi_qztime_rec_len(i32 type) {
  switch (type) {
    case 14:
      return 3;
    case 15:
      return 5;
    case 16:
      return 8;
    case 22:
      return 7;
    case 23:
      return 10;
    case 26:
      return 9;
    case 27:
      return 11;
    default:
      return 0;
  }
}
// Width of a BIT, BOOLEAN, integer or floating type code's value (also the
// width of its application form), 0 for other codes.
inline u32 dpi_num_dtype_width(i32 type) {
  switch (type) {
    case 3:
    case 5:
    case 13:
      return 1;
    case 6:
      return 2;
    case 7:
    case 10:
      return 4;
    case 8:
    case 11:
      return 8;
    default:
      return 0;
  }
}
// Adds factor (below 1000) times the decimal digit array src to the digit
// array dst, both n digits (0..9) long, least significant first, carrying
// between digits; a carry out of the last digit is dropped.  The NUMERIC
// magnitude becomes decimal digits through it (conv_numeric.cpp).
void multiply_byte(const u8* src, u32 factor, u8* dst, u32 n);
// Hexadecimal text (n bytes; optional 0x; odd count with a leading 0; at
// most 65534 digits) decoded into dst, cut to dst_len: *decoded bytes
// written, *full the whole value's bytes.  0; -70097 for a character that
// is not a hex digit; -70013 for too many digits.
i32 dpi_hex_text_to_bin(const char* t, i64 n, u8* dst, i64 dst_len, i64* decoded, i64* full);
// Folds parsed interval text (a year-month or a day-time value, signed
// fields) into the cleared structure *out of the interval application
// type ctype: magnitudes in the fields and the sign.
void dpi_iv_fold_ym(const interval_ym* v, i32 ctype, dpi_interval_t* out);
void dpi_iv_fold_dt(const interval_dt* v, i32 ctype, dpi_interval_t* out);

// The range rule of every floating value narrowed into an integer: x (a
// double, or a float widened exactly) lies within the range of the integer
// kind, compared exactly, so 2^31, 2^32, 2^63 and 2^64 are beyond their
// types, not rounded into them.  A NaN lies within no range: it is refused
// like a value beyond the type (BIT alone takes it, as 1).
enum dpi_fp_int_kind : i32 { DPI_FPI_S8, DPI_FPI_U8, DPI_FPI_S16, DPI_FPI_U16, DPI_FPI_S32, DPI_FPI_U32, DPI_FPI_S64, DPI_FPI_U64 };
inline bool dpi_fp_fits_int(double x, i32 kind) {
  switch (kind) {
    case DPI_FPI_S8:
      return x >= -128.0 && x <= 127.0;
    case DPI_FPI_U8:
      return x >= 0.0 && x <= 255.0;
    case DPI_FPI_S16:
      return x >= -32768.0 && x <= 32767.0;
    case DPI_FPI_U16:
      return x >= 0.0 && x <= 65535.0;
    case DPI_FPI_S32:
      return x >= -2147483648.0 && x <= 2147483647.0;
    case DPI_FPI_U32:
      return x >= 0.0 && x <= 4294967295.0;
    case DPI_FPI_S64:
      return x >= -9223372036854775808.0 && x < 9223372036854775808.0;
    default:
      return x >= 0.0 && x < 18446744073709551616.0;
  }
}
// The rule of a double narrowed into a REAL column (or into a float from
// text): a finite x must round to a finite float, so a value up to
// FLT_MAX plus half its last step becomes FLT_MAX and one beyond is out of
// range.  Infinities and NaN stay what they are.
inline bool dpi_fp_fits_real(double x) {
  return !(x >= 3.4028235677973366e38 || x <= -3.4028235677973366e38) || x == HUGE_VAL || x == -HUGE_VAL;
}
// The rule of number text read as a double (text fetched into a float or a
// double, one value or an array, and text bound to a REAL or DOUBLE
// column): the double nearest to the text, read with the decimal character
// dec; text beyond the double's range (1.8e308, 1e309, -1e1000) is out of
// range, never an infinity.  DPI_SUCCESS with *x; -70011 for text that is
// no number; -70012 beyond the range.  A float target then applies
// dpi_fp_fits_real.
inline i32 dpi_text_to_double(const char* text, u32 len, char dec, double* x) {
  const i32 rc = qz_double_from_char_with_nls(text, len, x, 1, dec);
  if (rc == 0) return DPI_SUCCESS;
  return rc == EC_DATA_OVERFLOW ? DPI_ERR_OUT_OF_RANGE : DPI_ERR_INVALID_CVT_STR;
}
