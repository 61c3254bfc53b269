/*
 * qz/conv.h - the client's value conversions: type numberings and
 * classification, per-type sizes, value text helpers, the converters of
 * the three directions and their matrices.  These are the library's
 * internals exported for host programs and tools; an application needs
 * only qzdpi.h.
 *
 * The three conversion matrices:
 *  - d2c_map: database value to application type, one value; cell
 *    row * DPI_CTYPE_COUNT + ctype, row the column's dpi_client_dtype.
 *  - c2d_map: application value to database value; cell
 *    ctype * DPI_CLIENT_DTYPE_COUNT + row.
 *  - d2c_map_ex: a run of a batch column to application arrays; cell
 *    row * DPI_CTYPE_COUNT + ctype.
 *
 * An empty cell (NULL) is a pair that cannot be converted.  The tables are
 * constant and may be read from any thread.
 */
#ifndef QZ_CONV_H
#define QZ_CONV_H

#include "qz/base.h"
#include "qzdpi.h"

QZ_BEGIN_DECLS

/* ==========================================================================
 * Value conversions
 *
 * Map of this section:
 *   1. type numberings, application value structures, column types
 *   2. type classification, mappings and per-type sizes
 *   3. value text helpers and application-buffer addressing
 *   4. date and time values as text
 *   5. database values to application types, one value (d2c_map)
 *   6. application values to database values (c2d_map)
 *   7. batch columns to application arrays (d2c_map_ex)
 *   8. day-time intervals to application interval structures
 *
 * Conventions of the conversion functions:
 *  - Results are client codes: DPI_SUCCESS (70000) for success,
 *    70001..70005 warnings, -70000..-70118 errors (the client message
 *    tables give their texts).  Predicates return 1 or 0.
 *  - A converter is a pure function of its arguments and the conversion
 *    context; it allocates nothing (except where its declaration says so),
 *    keeps no state and may run on any thread with a context of its own.
 *    Date models lent to a context are read under the connection's
 *    date-format lock, which the caller holds.
 *  - On a negative result a converter leaves its destination undefined;
 *    nothing is written outside the destination and the lengths given.
 *  - Stored values (the source of the database-to-application direction)
 *    come from the server: a fixed-size source of the wrong length, a
 *    decimal that fails validation or a date that does not decode gives
 *    DPI_ERR_CONVERT; nothing is read past the source length.
 * ========================================================================== */

/* ---- 1. Numberings and value structures ----------------------------------- */

/* Application types (dpi_ctype, the DSQL_C_* codes above).  0..34 index
 * the conversion matrices. */
typedef i16 dpi_ctype;
/* Columns of the conversion matrices and rows of c2d_map. */
#define DPI_CTYPE_COUNT 35

/* API SQL types (dpi_sqltype, the DSQL_* type codes above); 54 is an
 * unknown type, 50 and 51 the verbose datetime and interval types of
 * descriptors. */
typedef i16 dpi_sqltype;
#define DSQL_DATETIME_VERBOSE 50
#define DSQL_INTERVAL_VERBOSE 51
#define DSQL_UNKNOWN_TYPE 54
/* Rows of d2c_map and d2c_map_ex, columns of c2d_map (dpi_client_dtype). */
#define DPI_CLIENT_DTYPE_COUNT 29


/* Type of a column or parameter: an ntype_code with its precision (or byte
 * length) and scale word.  The scale word of an interval is its interval
 * type word; of a TIMESTAMP the fraction precision in bits 0..11 with
 * DPI_SCALE_LTZ (WITH LOCAL TIME ZONE) and DPI_SCALE_AS_DATE (shown as a
 * DATE).  BFILE is type 2, precision 512, scale 6; a class stored as BLOB
 * is type 12 with scale 5; a FLOAT-style DEC is type 9 with scale 129. */
typedef struct dpi_dtype {
  i32 type;
  i32 prec;
  i32 scale;
  void* obj_type; /* object type node of a composite type */
  i32 char_len;   /* declared length in characters (scale 7 or 8) */
} dpi_dtype;
#define DPI_SCALE_LTZ 0x1000
#define DPI_SCALE_AS_DATE 0x2000

/* Descriptor view of a column type. */
typedef struct dpi_desc_view {
  i16 type;     /* verbose type: 50 datetime, 51 interval, else the concise type */
  i16 concise_type;
  i16 prec;
  i16 scale;
  i16 dt_code;  /* datetime-interval code */
  i64 length;   /* column size */
  i64 octet_len;
  i32 iv_lead_prec;
} dpi_desc_view;

/* Conversion context (opaque here; filled from the connection), the
 * application arrays of one column, the per-row result record of array
 * conversions, a batch column (qz/batch.h). */
typedef struct dpi_cnvt_ctx dpi_cnvt_ctx;
/* Bytes of a conversion context: a host gives dpi_init_zone_info storage
 * of this size aligned to 8 bytes (malloc's, or a union with a u64). */
#define DPI_CNVT_CTX_SIZE 2792
/* Fills the conversion context at ctx (DPI_CNVT_CTX_SIZE bytes) from the
 * connection con: its code pages, language, database time zone, protocol
 * level, compatibility mode and value settings; number characters ".,";
 * no date model lent (dates take the default text), session zone 0, no
 * server.  The context refers to the connection, which must outlive its
 * use; it holds nothing to release.  Writes nothing when ctx is NULL or
 * con is not a live connection handle.  Never halts. */
QZ_API void dpi_init_zone_info(dpi_cnvt_ctx* ctx, dhcon con);
typedef struct dpi_fill_info dpi_fill_info;
typedef struct dpi_row_err_info dpi_row_err_info;
struct bdta3_col;
struct qztime;
struct interval_dt;
struct dfm;

/* Converter signatures of the three matrices. */
#define DPI_D2C_ARGS                                                                                         \
  const u8 *src, u32 src_len, const dpi_dtype *dtype, void *dst, i64 dst_len, dpi_cnvt_ctx *ctx, i32 *src_used, \
      i64 *written, i64 *full_len
#define DPI_C2D_ARGS                                                                                     \
  const void *src, i64 src_len, u8 *dst, u64 dst_cap, const dpi_dtype *dtype, dpi_cnvt_ctx *ctx, u64 *dst_len, \
      u64 *src_used, u64 *src_used2
#define DPI_D2C_EX_ARGS                                                                                  \
  struct bdta3_col *col, u32 first_row, u32 n_rows, const dpi_dtype *dtype, dpi_cnvt_ctx *ctx, i32 *src_lens, \
      i64 *copied, dpi_fill_info *fill, dpi_row_err_info *err
typedef i32 (*dpi_d2c_fn)(DPI_D2C_ARGS);
typedef i32 (*dpi_c2d_fn)(DPI_C2D_ARGS);
typedef i32 (*dpi_d2c_ex_fn)(DPI_D2C_EX_ARGS);

/* ---- 2. Classification, mappings and sizes --------------------------------- */

/* 0 for DSQL_C_LOB_HANDLE, DSQL_C_RSET, DSQL_C_WCHAR and DSQL_C_CHAR (the
 * callers convert them), 1 for every other value. */
QZ_API i32 dpi_is_valid_c_type(dpi_ctype ctype);
/* 1 for the fixed-length application types (1..11, 13..29, 31..34, 999,
 * 1000, 1002), else 0. */
QZ_API i32 dpi_ctype_is_fix_len(dpi_ctype ctype);
/* The fixed length in bytes of an application type; 0 for the variable
 * ones and unknown ids. */
QZ_API i32 dpi_get_fix_ctype_len(dpi_ctype ctype);
/* 1 for the fixed-length type codes 3..11, 13..16, 20..23, 26..28, 54 and
 * 120, else 0. */
QZ_API i32 dpi_dtype_is_fix_len(i32 type);
/* 1 for BLOB (12) and CLOB (19). */
QZ_API i32 dpi_dtype_is_lob(i32 type);
/* 1 for the composite codes 117, 119, 121, 122. */
QZ_API i32 dpi_dtype_is_obj_low(i32 type);
/* As dpi_dtype_is_obj_low, and 1 for a class stored as BLOB (type 12,
 * scale 5).  dtype must be valid. */
QZ_API i32 dpi_dtype_is_obj(const dpi_dtype* dtype);
/* 1 for the composite application types 31..34. */
QZ_API i32 dpi_ctype_is_obj(dpi_ctype ctype);
/* 1 for the type codes a column or parameter may have: 0..3, 5..23,
 * 26..28, 54, 117, 119..122. */
QZ_API i32 dpi_is_support_dtype(i32 type);
/* Case sensitivity: 1 for the character codes 0..2. */
QZ_API i32 dpi_is_sensitive_dtype(i32 type);
/* 0 for the numeric codes 5..11, 1 for every other code. */
QZ_API i32 dpi_is_type_unsigned(i32 type);
/* Searchability: 0 BLOB, 1 CLOB (LIKE only), 3 for 0..2, 4, 24, 25 and
 * every code outside 3..28, 2 for the rest. */
QZ_API i32 dpi_dtype_search_type(i32 type);
/* 1 for verbose type 50 with code 1..3 or verbose type 51 with code
 * 1..13, else 0. */
QZ_API i32 dpi_is_valid_datetime_interval_sub_type(i32 verbose_type, i32 code);
/* The matrix row of a type code: 26 gives 16, 27 gives 23, 119 24, 121
 * 25, 117 26, 122 27, every other code itself (callers test the row
 * against DPI_CLIENT_DTYPE_COUNT). */
QZ_API i32 dpi_get_client_dtype(i32 type);
/* The default SQL type of an application type; 54 for 30, 999, 1000,
 * 1001, 1003 and ids outside the table. */
QZ_API i32 dpi_ctype_dtype_mapping(dpi_ctype ctype);
/* The default application type of a type code or SQL type; for the
 * interval codes 20 and 21 the sub-kind in bits 8..15 of scale decides.
 * DSQL_C_NCHAR for anything unlisted. */
QZ_API i32 dpi_dtype_ctype_mapping(i32 type, i32 scale);
/* Datetime-interval codes: of an SQL type (14..16 give 1..3, 100..112 give
 * 1..13) and of an application type (13..15 give 1..3, 17..29 give 1..13);
 * 0 for everything else. */
QZ_API i32 dpi_get_interval_code_from_dtype(i32 sqltype);
QZ_API i32 dpi_get_interval_code_from_ctype(dpi_ctype ctype);
/* The concise type of a verbose type and code: an application type for
 * descriptor kinds 3, 4 and 5, an SQL type for the others; 0 when the pair
 * names no type. */
QZ_API i32 dpi_datetime_interval_2_concise_type(i32 desc_kind, i32 verbose_type, i32 code);
/* Column size and display size of a column type (dec2doub: the
 * connection's DEC2DOUB setting, read for a DEC without precision and
 * scale).  dtype must be valid. */
QZ_API i64 dpi_get_column_size_by_dtype(const dpi_dtype* dtype);
QZ_API i64 dpi_get_column_display_size_by_dtype(const dpi_dtype* dtype, i32 dec2doub);
/* Fills *view, the descriptor view of a column type, with the
 * connection's DEC2DOUB and VARCHAR_MAXSZ_DESC (-1: no cap). */
QZ_API void dpi_dtype_2_desc_type(const dpi_dtype* dtype, i32 dec2doub, i32 varchar_max, dpi_desc_view* view);

/* ---- 3. Value text helpers --------------------------------------------------- */

/* Writes the NUMERIC value as NUL-terminated text into dst, which must
 * hold 42 bytes: "-" for sign 0, at least one integer digit, exactly
 * `scale` fraction digits.  Precision 0 is written back as 38.  DPI_SUCCESS;
 * DPI_ERR_INVALID_PREC for a precision above 38; DPI_ERR_INVALID_SCALE for a scale above it. */
QZ_API i32 dpi_numeric_to_string(dpi_numeric_t* num, char* dst);
/* Parses text (len bytes, -3: NUL-terminated) into num, whose precision
 * and scale the caller set (precision 0 is written back as 53): blanks,
 * a sign, digits with one '.'; fraction digits beyond the scale are cut,
 * and with scale 0 the text after the '.' is not read.  DPI_SUCCESS; DPI_ERR_GENERAL for
 * any failure, also a magnitude that needs more than the 16 bytes of val
 * (nothing is written past val). */
QZ_API i32 dpi_string_to_numeric(const char* text, i16 len, dpi_numeric_t* num);
/* Float and double text by FNUM2CHAR_MODE: 0 fifteen (float eight)
 * significant digits, 1 "%.15E" ("%.7E") with the trailing zeros of the
 * mantissa and a zero exponent removed, other modes the shortest text
 * that reads back to the value; "Nan", "Inf", "-Inf" for the specials;
 * with dec_char for the point.  NUL-terminated in dst (cap bytes, at least
 * 32); returns the length.  The two reserved arguments are not read. */
QZ_API i32 dpi_double_to_char(i32 mode, char* dst, i32 cap, char dec_char, i32 reserved1, i32 reserved2,
                              double value);
QZ_API i32 dpi_float_to_char(i32 mode, char* dst, i32 cap, char dec_char, i32 reserved1, i32 reserved2, float value);
/* The mode-0 and mode-1 forms (with '.'): fifteen (eight) significant
 * digits without a trailing '.', cut to cap - 1 characters; and the
 * reformatting of a "%.15E" text in place. */
QZ_API i32 dpi_double_to_char_org(char* dst, i32 cap, double value);
QZ_API i32 dpi_float_to_char_org(char* dst, i32 cap, float value);
QZ_API i32 dpi_double_char_format(char* text);
/* Bytes (len, -3: NUL-terminated) as upper-case hex text into dst
 * (cap bytes, a NUL after the text when nul is 1): as many whole bytes as
 * fit.  *out_len gets the text length.  DPI_SUCCESS, or DPI_WARN_STR_TRUNCATE when not all
 * fitted (also for cap 0). */
QZ_API i32 dpi_binary_to_char(const u8* bin, i32 len, char* dst, i64 cap, i32 nul, i64* out_len);
/* Hex text (len, -3: NUL-terminated; an optional 0x; an odd count reads
 * with a leading 0) into bytes in dst (cap bytes); *out_len gets the
 * bytes written.  DPI_SUCCESS; DPI_WARN_STR_TRUNCATE when they do not all fit (the first cap
 * bytes are written); DPI_ERR_ILLEGAL_CHAR for a character that is not a hex digit. */
QZ_API i32 dpi_char_to_binary(const char* text, i64 len, u8* dst, i64 cap, i64* out_len);
/* The SQL interval literal of an interval structure (by its own type),
 * NUL-terminated into dst (at least 96 bytes).  DPI_SUCCESS; DPI_ERR_OUT_OF_RANGE for a
 * fraction above 999,999,999; DPI_ERR_INVALID_INTERVAL for an unknown type. */
QZ_API i32 dpi_cinterval_to_char(const dpi_interval_t* iv, char* dst);
/* Bounded copies.  dpi_strcpy_n: src_len -3 is NUL-terminated, limit 0 is
 * none; with nul 1 at most (limit or cap) - 1 bytes and a NUL, else at
 * most that many bytes; returns the bytes copied, *status DPI_SUCCESS or DPI_WARN_STR_TRUNCATE
 * (cut).  dpi_strcpy_n_bytes: cap must be at least 1.  dpi_strcpy_n_chars:
 * whole characters of the code page only; *status DPI_WARN_STR_TRUNCATE before a
 * character that does not fit, DPI_ERR_STR_NOT_INTEGRATED for a cut last character; *src_end
 * and *chars receive where it stopped and the characters copied. */
QZ_API i64 dpi_strcpy_n(char* dst, i64 cap, const char* src, i64 src_len, i64 limit, i32 nul, i32* status);
QZ_API i64 dpi_strcpy_n_bytes(char* dst, i64 cap, const char* src, i64 len, i32 nul, i32* status);
QZ_API i64 dpi_strcpy_n_chars(char* dst, i64 cap, const char* src, i64 src_len, i64 limit, i32 code, i32 nul,
                              i32* status, const char** src_end, i64* chars);
/* Counts the whole characters of text (len bytes) in the code page and
 * their bytes.  DPI_SUCCESS; DPI_ERR_STR_NOT_INTEGRATED for a NULL text or a cut last character.
 * dpi_calc_chars_len returns 0 whatever the count. */
QZ_API i32 dpi_cacl_chars(const char* text, i64 len, i32 code, i64* chars, i64* bytes);
QZ_API i32 dpi_calc_chars_len(const char* text, i64 len, i32 code, i64* chars, i64* bytes);
/* Blanks at buf[from..to). */
QZ_API void dpi_fill_space(char* buf, i64 from, i64 to);
/* Moves the text after its leading whitespace (tab, newline, carriage
 * return, BEL, blank) to its start; len -3: NUL-terminated.  The text is
 * NUL-terminated after the move (len + 1 bytes must be writable). */
QZ_API void dpi_ltrim(char* text, i64 len);
/* Copies src without leading and trailing blanks, with a NUL, into dst
 * (cap bytes); *out_len gets its length.  1, or 0 (nothing written) when
 * it needs cap bytes or more. */
QZ_API i32 dpi_trim(const char* src, i64 len, char* dst, i64 cap, i64* out_len);
/* 1 when len is below 1 (-3: NUL-terminated) or every byte is a blank. */
QZ_API i32 dpi_is_str_empty(const char* text, i64 len);
/* 0 for NULL or empty text, 1 for length 0, else 1 when every byte is a
 * digit. */
QZ_API i32 dpi_is_valid_num_str(const char* text, i64 len);
/* 1 when a '.' of the text is followed by a digit other than 0. */
QZ_API i32 dpi_has_dec_fraction(const char* text, i64 len);
QZ_API i32 dpi_is_char_digit(char c);
/* 1 for the client compatibility values 7 and 8 (text cut instead of
 * refused). */
QZ_API i32 dpi_is_oracle_client(i32 value);
/* Largest and smallest leading field of an interval leading precision
 * 0..9 (10^p - 1 and its negative; 1 for precision 0); 0 outside. */
QZ_API i32 dpi_get_intv_max_lead(i32 prec);
QZ_API i32 dpi_get_intv_min_lead(i32 prec);
/* Nanoseconds cut to `prec` fraction digits (divided by 10^(9 - prec));
 * a precision of 9 or more returns the value. */
QZ_API u32 dpi_trunc_msec(u32 nanosec, i32 prec);
/* Writes the indicator, length and copied-length elements of one value:
 * a value other than -1 with distinct indicator and length elements gives
 * indicator 0 and length value; otherwise the indicator gets the value.
 * Absent elements (NULL) are skipped.  _ex: element `index` of i64
 * arrays. */
QZ_API void dpi_set_ind_oct_len(i64 value, i64 copied, i64* ind, i64* len, i64* copied_len);
QZ_API void dpi_set_ind_oct_len_ex(i64 value, i64 copied, i64* ind, i64* len, i64* copied_len, i64 index);
/* 1 for -2 and values of -100 or less (data at execution). */
QZ_API i32 dpi_is_need_data_len(i64 len);
/* Length reported for a value when no data buffer is bound: the fixed
 * length of a fixed application type, by column type for DSQL_C_BINARY
 * and DSQL_C_DEFAULT, -1 to go on with the conversion. */
QZ_API i64 dpi_get_d2c_val_len(dpi_ctype ctype, i32 type, i64 value_len);

/* ---- 4. Date and time values as text ------------------------------------------ */

/* A datetime value of the column type as text in dst (at least 512
 * bytes): the context's lent model of the type, else the default text.
 * DPI_SUCCESS; DPI_ERR_CONVERT when a model fails. */
QZ_API i32 dpi_ddatetime_to_char(char* dst, const struct qztime* value, dpi_cnvt_ctx* ctx, const dpi_dtype* dtype);
/* Application structures as text in dst (at least 512 bytes) by the
 * lent model, else "%04d-%02d-%02d", "%02d:%02d:%02d" and both with "."
 * and six fraction digits (cut).  DPI_SUCCESS; DPI_ERR_DATE_OVERFLOW for a field out of range;
 * a model's failure code. */
QZ_API i32 dpi_cdate_to_char(const dpi_date_t* value, dpi_cnvt_ctx* ctx, char* dst);
QZ_API i32 dpi_ctime_to_char(const dpi_time_t* value, dpi_cnvt_ctx* ctx, char* dst);
QZ_API i32 dpi_ctimestamp_to_char(const dpi_timestamp_t* value, dpi_cnvt_ctx* ctx, char* dst);
/* Gives a compiled model (a caller's private copy; its nodes are only
 * read) the language, the name character set of the code page, the
 * fraction precision (-1 keeps the model's) and the decimal character. */
QZ_API void dpi_set_dfm_info(struct dfm* model, i32 lang, i32 code, i16 frac_prec, char dec_char);
/* The model paths of dpi_cdate_to_char, dpi_ctime_to_char and
 * dpi_ctimestamp_to_char: the structure encoded (a date at midnight, a
 * time on 1900-01-01, no zone) and written by model under the compatible
 * mode into dst (at least 512 bytes).  DPI_SUCCESS; the encoder's or the
 * writer's negative code; DPI_ERR_CONVERT for a text over 511 bytes. */
QZ_API i32 dpi_dfm_date_char_get(const dpi_date_t* value, const struct dfm* model, i32 compat_mode, char* dst);
QZ_API i32 dpi_dfm_time_char_get(const dpi_time_t* value, const struct dfm* model, i32 compat_mode, char* dst);
QZ_API i32 dpi_dfm_timestamp_char_get(const dpi_timestamp_t* value, const struct dfm* model, i32 compat_mode,
                                      char* dst);
/* The character set of the date-name tables for a code page: 1 for UTF-8,
 * 1000 for BIG5, 2 for EUC-KR, 0 for the others. */
QZ_API i32 dpi_cnvt_charset_to_dbcharset(i32 code);

/* ---- 5. Database values to application types, one value ----------------------- */

/* Converts one stored value (src, src_len bytes, of column type dtype) into
 * the application type ctype at dst (dst_len bytes): DPI_ERR_DTYPE_CNVT for
 * DSQL_C_LOB_HANDLE, DSQL_C_RSET, DSQL_C_WCHAR, DSQL_C_CHAR, a pair
 * without a cell and a type outside 0..34; DPI_ERR_INVALID_STR_LEN for a negative dst_len;
 * BFILE columns first (DSQL_C_NCHAR, DSQL_C_BFILE and DSQL_C_DEFAULT);
 * DPI_ERR_ILLEGAL_CHAR for empty or blank text into a type other than DSQL_C_NCHAR,
 * DSQL_C_BINARY and DSQL_C_DEFAULT; a DEC without precision and scale as
 * DSQL_C_DEFAULT follows the library's DEC2DOUB.  Then the cell of d2c_map
 * with the three outputs cleared.  The eighth argument is not read.
 *
 * Every converter below: *src_used gets the source bytes consumed,
 * *written the bytes placed at dst, *full_len the length the whole value
 * needs in the application type.  Fixed-size targets write exactly their
 * size without reading dst_len (dst must hold it); DSQL_C_BINARY targets
 * of fixed-size values need dst_len of at least that size (DPI_ERR_BUF_NOT_ENOUGH);
 * variable binary values are cut to dst_len with DPI_WARN_STR_TRUNCATE.  Values written
 * as text into DSQL_C_NCHAR (UTF-16 when the context's code page is 12)
 * fail with DPI_ERR_BUF_NOT_ENOUGH when they do not fit, unless the client compatibility
 * is 7 or 8, which cut them with DPI_WARN_STR_TRUNCATE; text columns are always cut with
 * DPI_WARN_STR_TRUNCATE; with no dst the full length is reported with DPI_WARN_STR_TRUNCATE, also for
 * DSQL_C_BINARY targets (dst_len is not read then). */
QZ_API i32 dpi_dtype2ctype(const dpi_dtype* dtype, const u8* src, u32 src_len, dpi_ctype ctype, void* dst,
                           i64 dst_len, dpi_cnvt_ctx* ctx, void* reserved, i32* src_used, i64* written,
                           i64* full_len);

/* Numbers, text, ROWIDs and binary values into the eleven numeric types:
 * DPI_ERR_OUT_OF_RANGE out of the target's range, DPI_WARN_SCALE_LOST for
 * every REAL or DOUBLE into an integer (truncated toward zero),
 * DPI_ERR_INVALID_CVT_STR text that is not a number, DPI_ERR_CONVERT a
 * decimal beyond the 64-bit range or a negative INT into UBIGINT. */
QZ_API i32 dpi_dbit2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbin2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbin2cubint(DPI_D2C_ARGS);
/* Values as text into DSQL_C_NCHAR (rules above); date and time values by
 * the context's lent models; intervals as INTERVAL literals; binary values
 * as hex text (cut at a whole byte with DPI_WARN_STR_TRUNCATE); text columns converted
 * between the server's and the client's code pages (DPI_ERR_STR_NOT_INTEGRATED for a cut last
 * character when checked). */
QZ_API i32 dpi_dbit2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dbool2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dtstz2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_ddate2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dtm2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dtmtz2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dbin2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cnchr(DPI_D2C_ARGS);
/* Into DSQL_C_NUMERIC (precision and scale set, sign and magnitude parsed
 * from the value's text; DPI_ERR_CONVERT when that fails) and into DSQL_C_BINARY
 * (the value's bytes or its structure; text columns as hex text under the
 * compatibility switch 1, DPI_ERR_INVALID_HEX for a bad digit). */
QZ_API i32 dpi_dbit2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dbin2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cbin(DPI_D2C_ARGS);
/* Dates, times and timestamps into dpi_date_t, dpi_time_t and
 * dpi_timestamp_t (also in a DSQL_C_BINARY buffer); WITH LOCAL TIME ZONE
 * values shifted by the session zone; text parsed by the lent model or
 * without one (DPI_ERR_INVALID_DATE_STR when it is not a date). */
QZ_API i32 dpi_ddate2cdate(DPI_D2C_ARGS);
QZ_API i32 dpi_dtm2ctm(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2cdate(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2ctm(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2ctmsp(DPI_D2C_ARGS);
QZ_API i32 dpi_dtstz2ctmsp(DPI_D2C_ARGS);
QZ_API i32 dpi_ddate2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dtm2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cdate(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2ctm(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2ctmsp(DPI_D2C_ARGS);
/* Intervals into numbers (single-field kinds only: DPI_ERR_DTYPE_CNVT for the others,
 * DPI_ERR_GENERAL for an unknown kind), intervals, numbers, decimals and text into
 * dpi_interval_t (28 bytes; text the parser refuses: DPI_ERR_DTYPE_CNVT). */
QZ_API i32 dpi_divYM2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2civYM(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civDH(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civDMI(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civDS(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civHMI(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civHS(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civMIS(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civYM(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civDH(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civDMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civDS(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civHMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civHS(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civMIS(DPI_D2C_ARGS);
/* Object values and BFILEs into application handles: built with the
 * object and BFILE handles; until then they answer DPI_ERR_DTYPE_CNVT. */
QZ_API i32 dpi_dcls2ccls(DPI_D2C_ARGS);
QZ_API i32 dpi_darr2carr(DPI_D2C_ARGS);
QZ_API i32 dpi_drec2crec(DPI_D2C_ARGS);
QZ_API i32 dpi_dsarr2csarr(DPI_D2C_ARGS);
QZ_API i32 dpi_dblob2ccls(DPI_D2C_ARGS);
QZ_API i32 dpi_dcls2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dbfile2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dbfile2cbfile(DPI_D2C_ARGS);

/* ---- 6. Application values to database values ---------------------------------- */

/* Converts one application value (src, src_len bytes, of type ctype) into
 * the stored form of column type dtype at dst (dst_cap bytes): clears the
 * three outputs; DPI_ERR_INVALID_STR_LEN for a positive length without a source; DPI_ERR_DTYPE_CNVT
 * for DSQL_C_LOB_HANDLE, DSQL_C_RSET, DSQL_C_WCHAR, DSQL_C_CHAR; BFILE
 * columns first; DPI_ERR_DTYPE_CNVT for DSQL_C_BFILE elsewhere; for the variable
 * types a length of -3 measured to the first NUL and any other negative
 * length DPI_ERR_INVALID_STR_LEN; an empty variable value gives DPI_WARN_EMPTY_AS_NULL (send NULL) for a
 * fixed-length column, and in the server's compatible mode 2 for every
 * column but the composite ones; then the cell of c2d_map (DPI_ERR_DTYPE_CNVT when
 * there is none).
 *
 * Every converter below writes the stored form at dst and its length in
 * *dst_len, and the source taken in *src_used and *src_used2 (UTF-16
 * sources: characters in *src_used where the family says so).  Fixed-size
 * targets assume room for their stored form; text, LOB and object targets
 * read dst_cap.  Results: DPI_SUCCESS; DPI_WARN_EMPTY_AS_NULL send NULL; DPI_WARN_BUF_NOT_ENOUGH dst full (CLOB:
 * go on with the rest); DPI_WARN_SCALE_LOST a dropped fraction; DPI_ERR_STR_TRUNC too long for the
 * column; DPI_ERR_DTYPE_CNVT; DPI_ERR_INVALID_CVT_STR text that does not parse or exceeds 1024 bytes;
 * DPI_ERR_OUT_OF_RANGE out of range or a binary source of the wrong length; DPI_ERR_CONVERT;
 * DPI_ERR_INVALID_DATE_STR bad date text; DPI_ERR_DATE_OVERFLOW a structure field out of range; DPI_ERR_ROWID_VERSION a
 * ROWID an older server cannot take. */
QZ_API i32 dpi_ctype2dtype(const void* src, i64 src_len, dpi_ctype ctype, u8* dst, u64 dst_cap,
                           const dpi_dtype* dtype, dpi_cnvt_ctx* ctx, u64* dst_len, u64* src_used, u64* src_used2);

/* Rules of the character columns: 1 when text of n bytes is too long for
 * a CHAR column of the declared length (0: no declared length, 32,767
 * bytes); 1 when every byte of text from the limit (the declared length,
 * or 32,767) to n - 1 is a blank (also when n is within the limit). */
QZ_API i32 dpi_should_validate_chr_val(u64 n, u64 declared);
QZ_API i32 dpi_str_excess_chr_is_space(const u8* text, u64 n, u64 declared);
/* The escapes {d '...'}, {t '...'} and {ts '...'} (keyword in any letter
 * case) rewritten as date '...', time '...' and timestamp '...'; other
 * text copied unchanged (trailing NUL bytes dropped).  out must hold len +
 * 5 bytes; returns the length written (no terminator). */
QZ_API u32 dpi_str_copy_escape(const char* text, u32 len, char* out);
/* Rounds a fraction (nanoseconds) half up to frac_prec digits; a full
 * second is carried through minutes, hours and days up to the leading
 * field of the interval kind.  *unit gets the unit of the kept digits in
 * nanoseconds (1 after a carry or for 9 digits).  Returns 0. */
QZ_API i32 dpi_fraction_round(u64* day, u64* hour, u64* minute, u64* second, u64* fraction, u64* unit, i32 frac_prec,
                              i32 kind);
/* Text and bytes into CHAR, VARCHAR and CLOB columns: converted to the
 * server's code page; longer than the declared length only when the excess
 * is blanks and SPACE_TRUNC is on (DPI_ERR_STR_TRUNC otherwise); CHAR padded with
 * blanks; CLOB returns DPI_WARN_BUF_NOT_ENOUGH when dst fills. */
QZ_API i32 dpi_cbin2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_utf16todchr(DPI_C2D_ARGS);
QZ_API i32 dpi_utf16todvchr(DPI_C2D_ARGS);
/* Text into BIT, TINYINT, SMALLINT, INT, BIGINT, DEC, REAL, DOUBLE and
 * BOOLEAN columns with the context's decimal character. */
QZ_API i32 dpi_cchr2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtint(DPI_C2D_ARGS);
/* Numbers, BIT bytes, raw bytes of the target's width, NUMERIC structures
 * and single-field interval structures into integer, float, BIT and
 * BOOLEAN columns; a NaN into an integer column gives DPI_ERR_OUT_OF_RANGE. */
QZ_API i32 dpi_cbin2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dtint(DPI_C2D_ARGS);
/* Numbers into DEC columns fitted to the column's precision and scale
 * (DPI_ERR_CONVERT when they do not fit). */
QZ_API i32 dpi_cbin2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2ddec(DPI_C2D_ARGS);
/* Numbers, BIT bytes, dates and intervals as text into CHAR (padded),
 * VARCHAR and CLOB columns. */
QZ_API i32 dpi_cbit2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cinterval2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cinterval2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cinterval2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cushott2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dvchr(DPI_C2D_ARGS);
/* Text (by the lent date models, escapes {d}, {t}, {ts} accepted) and
 * date-time structures into date and time columns, fractions rounded to
 * the column's precision. */
QZ_API i32 dpi_cbin2ddate(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dtm(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2ddate(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtm(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtmtz(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtstz(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2ddate(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dtm(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dtmtz(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dtstz(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2ddate(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dtm(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dtmtz(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dtstz(DPI_C2D_ARGS);
/* Integers, interval structures and text into interval columns. */
QZ_API i32 dpi_cchr2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civDH2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civDMI2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civDS2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civHMI2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civHS2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civMIS2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_civYM2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2divYM(DPI_C2D_ARGS);
/* Bytes and hex text into BINARY (padded with zeros), VARBINARY and BLOB
 * columns; dst_cap is checked (DPI_ERR_STR_TRUNC). */
QZ_API i32 dpi_cbin2dbin(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dblob(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dvbin(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dbin(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dblob(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dvbin(DPI_C2D_ARGS);
/* ROWIDs from text, bytes and legacy integers, in the form the server's
 * protocol level takes. */
QZ_API i32 dpi_cbin2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2drd(DPI_C2D_ARGS);
/* Object values and BFILEs: built with the object and BFILE handles;
 * until then they answer DPI_ERR_DTYPE_CNVT. */
QZ_API i32 dpi_carr2darr(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dcls(DPI_C2D_ARGS);
QZ_API i32 dpi_ccls2dblob(DPI_C2D_ARGS);
QZ_API i32 dpi_ccls2dcls(DPI_C2D_ARGS);
QZ_API i32 dpi_crec2drec(DPI_C2D_ARGS);
QZ_API i32 dpi_csarr2dsarr(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dbfile(DPI_C2D_ARGS);
QZ_API i32 dpi_cbfile2dbfile(DPI_C2D_ARGS);

/* ---- 7. Batch columns to application arrays ------------------------------------- */

/* Converts rows first_row .. first_row + n_rows - 1 of a batch column of
 * type dtype into element 0 .. n_rows - 1 of the application's
 * column-wise arrays (fill): BFILE columns first; empty or blank text
 * into a type other than DSQL_C_NCHAR, DSQL_C_BINARY and DSQL_C_DEFAULT
 * marks its row DPI_ERR_ILLEGAL_CHAR; a DEC without precision and scale as
 * DSQL_C_DEFAULT follows DEC2DOUB; then the cell of d2c_map_ex (DPI_ERR_DTYPE_CNVT
 * when there is none).  src_lens and copied may be NULL.
 *
 * Every converter below: skips NULL rows (indicator -1; DPI_ERR_INVALID_IND_PTR for the
 * row without an indicator array) and rows already failed; records each
 * row's error or warning in err (diagnostic, row flag, status 5 or 6,
 * counts); writes the full length and the bytes written of each converted
 * row.  A negative result concerns the whole call (rows before it keep
 * what they got, rows after it are untouched): DPI_ERR_DTYPE_CNVT for an interval kind
 * the member does not read, DPI_ERR_BUF_NOT_ENOUGH for an element stride below a fixed
 * width.  Otherwise DPI_SUCCESS, whatever the rows gave. */
QZ_API i32 dpi_dtype2ctype_ex(const dpi_dtype* dtype, struct bdta3_col* col, u32 first_row, u32 n_rows,
                              dpi_ctype ctype, dpi_cnvt_ctx* ctx, i32* src_lens, i64* copied, dpi_fill_info* fill,
                              dpi_row_err_info* err);

/* Text, numbers, dates, binary values and ROWIDs into text, numeric,
 * binary, date, time, timestamp and NUMERIC arrays.  dpi_dtint2cssint_ex
 * forwards to dpi_dsint2cssint_ex. */
QZ_API i32 dpi_dbin2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbin2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbin2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbin2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbit2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cdate_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2ctm_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2ctmsp_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddate2cdate_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddate2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddt2cdt_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dsint2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dsint2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtint2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtint2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtint2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtint2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtm2ctm_ex(DPI_D2C_EX_ARGS);
/* Numbers, intervals and interval text into interval structure arrays,
 * intervals into numbers, and BFILE columns: built with the interval array
 * families and the BFILE handles; until then they answer DPI_ERR_DTYPE_CNVT. */
QZ_API i32 dpi_dbint2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civDH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civDMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civDS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civHMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civHS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civMIS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civYM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civDH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civDMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civDS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civHMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civHS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civMIS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2civYM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbfile2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbfile2cbfile_ex(DPI_D2C_EX_ARGS);
/* Writes the fields of a datetime value into *ts (the zone is not read). */
QZ_API void dpi_ddt_set_cdt_val(const struct qztime* value, dpi_timestamp_t* ts);

/* ---- 8. Day-time intervals to application interval structures ----------------------- */

/* One day-time interval value of kind `kind` (0..12, the kinds the value
 * lacks count as 0) into *out, which the caller cleared: the target's
 * leading field takes the whole interval in its unit, each following
 * field the remainder, the fraction only where both have seconds;
 * magnitudes in the fields, sign 1 when a field of the value is negative
 * and a written field is not zero. */
QZ_API void dpi_divDT2civD_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civH_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civMI_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civS_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civDH_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civDMI_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civDS_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civHMI_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civHS_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civMIS_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
/* The structure of the value's own kind (not cleared first: only the type,
 * the sign and the kind's fields are written). */
QZ_API void dpi_divDT2cbin_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
/* The interval type word of a kind with leading precision 9 and
 * fractional precision 6: kind * 256 + 150. */
QZ_API u32 dpi_ymdt_get_max_prec(u32 kind);

/* ---- The conversion matrices ----------------------------------------------- */

QZ_API_DATA const dpi_d2c_fn d2c_map[DPI_CLIENT_DTYPE_COUNT * DPI_CTYPE_COUNT];
QZ_API_DATA const dpi_c2d_fn c2d_map[DPI_CTYPE_COUNT * DPI_CLIENT_DTYPE_COUNT];
QZ_API_DATA const dpi_d2c_ex_fn d2c_map_ex[DPI_CLIENT_DTYPE_COUNT * DPI_CTYPE_COUNT];

QZ_END_DECLS

#endif /* QZ_CONV_H */
