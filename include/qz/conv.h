/*
 * qz/conv.h - the client's value conversions, their common part: type
 * numberings and classification, per-type sizes, value text helpers,
 * date and time text, day-time interval folds, and the conversion context
 * filled from a connection.  The converters of the three directions and
 * their matrices are qz/d2c.h (database value to application type),
 * qz/c2d.h (application value to database value) and qz/d2cex.h (batch
 * column to application arrays).  These are the library's internals
 * exported for host programs and tools; an application needs only qzdpi.h.
 */
#ifndef QZ_CONV_H
#define QZ_CONV_H

#include "qz/base.h"
#include "qzdpi.h"

QZ_BEGIN_DECLS

/* ==========================================================================
 * Value conversions
 *
 * Map of the sections (this header unless named):
 *   1. type numberings, application value structures, column types
 *   2. type classification, mappings and per-type sizes
 *   3. value text helpers and application-buffer addressing
 *   4. date and time values as text
 *   5. database values to application types, one value (qz/d2c.h)
 *   6. application values to database values (qz/c2d.h)
 *   7. batch columns to application arrays (qz/d2cex.h)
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
 * whole characters of the code page only (in PG_UTF16 a surrogate pair is
 * one, as for dpi_cacl_chars); *status DPI_WARN_STR_TRUNCATE before a
 * character that does not fit, DPI_ERR_STR_NOT_INTEGRATED for a cut last character; *src_end
 * and *chars receive where it stopped and the characters copied. */
QZ_API i64 dpi_strcpy_n(char* dst, i64 cap, const char* src, i64 src_len, i64 limit, i32 nul, i32* status);
QZ_API i64 dpi_strcpy_n_bytes(char* dst, i64 cap, const char* src, i64 len, i32 nul, i32* status);
QZ_API i64 dpi_strcpy_n_chars(char* dst, i64 cap, const char* src, i64 src_len, i64 limit, i32 code, i32 nul,
                              i32* status, const char** src_end, i64* chars);
/* Counts the whole characters of text (len bytes) in the code page and
 * their bytes; an invalid sequence counts as one character, as the
 * code-page converters read it (see qz/charset.h).  DPI_SUCCESS; DPI_ERR_STR_NOT_INTEGRATED for a NULL text or a cut last character.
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

QZ_END_DECLS

#endif /* QZ_CONV_H */
