/*
 * qz/xdec.h - exact decimal numbers and number text: the decimal value
 * `xdec` and its order-preserving stored form, arithmetic, conversions with
 * machine numbers, decimal text, floating-point text, binary values as hex
 * text and the ROWID with its binary and text forms.
 *
 * Map of this header:
 *   1. the decimal value and its stored form; module settings; constants
 *   2. arithmetic and fitting to DECIMAL(p, s) / FLOAT(p) columns
 *   3. conversions with integers, floating point, hex nibbles, binary
 *      column forms, the extended sequence form and intervals
 *   4. decimal from text, decimal to text
 *   5. floating-point text
 *   6. binary values as hex text
 *   7. ROWID
 *   8. number format models and NLS parameter strings
 *   9. number to text and text to number by format
 *  10. powers, exponentials, logarithms and bit aggregates
 *
 * Conventions of this family:
 *  - Results: 0 for success, a negative code of the error catalogue for an
 *    error and a positive code for a warning (qz/errcodes.h), unless a
 *    declaration says otherwise.  The codes named most: -6102 data overflow,
 *    -6103 divide zero, -6108 string truncated, -6111 fail to cast string,
 *    -6128 invalid number, -6149 data lose, -6151 invalid decimal, 109 try
 *    convert empty string.
 *  - Values are caller-owned `xdec` records (fixed size, copied whole); a
 *    result may be the same record as an operand unless a declaration says
 *    otherwise.  No call allocates.  A failed call leaves its result value
 *    unspecified.
 *  - Text and byte buffers are the caller's.  A writer either takes the
 *    buffer's size or writes at most the length a constant of this header
 *    names.
 *  - Halts: only the record moves in data-validate mode 2 (a host setting;
 *    never in the client library) end the process, as their declarations
 *    say.
 *  - Threads: every call is reentrant.  The working length and the local
 *    currency symbol are set once by xdec_sys_init, before any computation.
 *  - The `env` argument is the caller's session, or NULL; it is handed to
 *    the settings getters of qz/calc.h and to the error stack.
 */
#ifndef QZ_XDEC_H
#define QZ_XDEC_H

#include "qz/base.h"

QZ_BEGIN_DECLS

struct qzenv;
struct interval_dt;
struct interval_ym;

/* ======================================================================
 * 1. The decimal value and its stored form
 * ====================================================================== */

/* Stored form (1..21 bytes; records, messages, batches): zero is 0x80.
 * Otherwise an exponent byte, 0xC1 + weight for a positive value or
 * 0x3E - weight for a negative one, then the base-100 digits most
 * significant first with no leading or trailing zero digit (positive digit
 * d as d + 1, negative digit d as 101 - d), and for a negative value
 * shorter than 21 bytes the terminator byte 102.  Byte-wise comparison of
 * two stored forms, a prefix counting as smaller, orders them like the
 * numbers. */
typedef struct xdec {
  u8 sign;      /* XDEC_SIGN_ZERO, XDEC_SIGN_POS or XDEC_SIGN_NEG */
  u8 ndigits;   /* integer digits + rscale */
  u8 rscale;    /* decimal digits after the point, trailing zeros excluded */
  i16 weight;   /* base-100 exponent of the first digit */
  u8 len;       /* length of the stored form, 1..21 */
  u8 value[23]; /* the stored form followed by one 0 byte */
} xdec;

#define XDEC_SIGN_ZERO 0x80
#define XDEC_SIGN_POS 0xC1
#define XDEC_SIGN_NEG 0x3E
#define XDEC_NEG_END 102       /* terminator of a negative stored form */
#define XDEC_MAX_STORED_LEN 21 /* longest stored form */
#define XDEC_FLOAT_SCALE 129   /* scale word of FLOAT(p) */

/* Size of the text buffer of xdec_dump and xdec_value_dump: their longest
 * text with its NUL is shorter. */
#define XDEC_DUMP_BUF_SIZE 200

/* Constants: zero, -2^63, 2^64 - 1, 16^8, 16^16, 16^24, 16^32, e to 39
 * and ln 2 to 40 significant digits. */
QZ_API_DATA const xdec xdec_zero;
QZ_API_DATA const xdec xdec_min_int64_val;
QZ_API_DATA const xdec xdec_max_ulint64_val;
QZ_API_DATA const xdec global_xdec_16_power_8;
QZ_API_DATA const xdec global_xdec_16_power_16;
QZ_API_DATA const xdec global_xdec_16_power_24;
QZ_API_DATA const xdec global_xdec_16_power_32;
QZ_API_DATA const xdec global_xdec_exp;
QZ_API_DATA const xdec global_xdec_ln2;

/* Local currency symbol of the number-format models: up to 3 bytes and a
 * 0 byte, empty until xdec_init_rmb_flag sets it. */
QZ_API_DATA char local_currency[4];

/* Digit tables of the text routines: entry 10a + b of xdec_char_to_digit_arr
 * is the stored digit byte of the characters a, b (10a + b + 1);
 * xdec_to_char_arr[d] is the two-character text of digit d ("00".."99");
 * xdec_to_div_arr[d] the tens character of d (entry 100 is 0);
 * xdec_low_zero_arr[b] is 1 when the stored digit byte b (1..100) has a
 * units digit 0 (entry 0 is 0). */
QZ_API_DATA const u8 xdec_char_to_digit_arr[100];
QZ_API_DATA const char* const xdec_to_char_arr[100];
QZ_API_DATA const char xdec_to_div_arr[101];
QZ_API_DATA const i32 xdec_low_zero_arr[101];

/* Set *v to zero, to 1, or to n (1..99). */
QZ_API void xdec_fill_zero(xdec* v);
QZ_API void xdec_fill_one(xdec* v);
QZ_API void xdec_fill_1_to_99(xdec* v, i32 n);

/* Sets *v to the largest value of DECIMAL(prec, scale) (999.99 for (5, 2)).
 * A negative scale counts as 0, a scale above the precision raises the
 * precision to it, a precision above 40 counts as 40; precision 0 gives
 * zero. */
QZ_API void xdec_fill_max_with_len_prec(xdec* v, i32 prec, i32 scale);

/* Copies the whole value. */
QZ_API void xdec_copy(xdec* dst, const xdec* src);

/* *dst = -*src (dst may be src).  0; -6102 when a positive value of weight
 * 62 is negated; -6151 for a value whose len is outside 1..21, or, when the
 * host set global_calc_hook.xdec_neg_check, for a result that fails
 * xdec_validate or xdec_is_overflow. */
QZ_API i32 xdec_neg(const xdec* src, xdec* dst);

/* *dst = |*src|; codes as xdec_neg. */
QZ_API i32 xdec_abs(const xdec* src, xdec* dst);

/* -1, 0 or 1 as a < b, a = b, a > b (by the stored forms). */
QZ_API i32 xdec_cmp(const xdec* a, const xdec* b);

/* 1 for zero or a value without fraction digits, else 0. */
QZ_API i32 xdec_is_integer(const xdec* v);

/* 1 when weight cannot be stored with the sign byte (positive: outside
 * -64..62; negative: outside -64..61), else 0; zero never overflows. */
QZ_API i32 xdec_is_overflow(u8 sign, i32 weight);

/* 1 when *v is exactly +9223372036854775808, else 0. */
QZ_API i32 xdec_is_8000000000000000(const xdec* v);

/* Checks len stored bytes against the rules of the stored form.  0, or
 * -6151 (also for a len outside 1..21).  Reads at most len bytes; call it
 * before xdec_move_from_nrec on bytes from outside. */
QZ_API i32 xdec_validate(const u8* bytes, i32 len);

/* Recomputes ndigits and rscale from the stored form. */
QZ_API void xdec_set_len_prec(xdec* v);

/* Removes zero digits at both ends of the stored form, moving the weight
 * (a value of zero digits only becomes zero); ndigits and rscale are left
 * as they were. */
QZ_API void xdec_remove_zero(xdec* v);

/* Loads *v from a record field of len stored bytes (not validated).  0, or
 * -6122 for a len outside 1..21: the bytes are logged, *v becomes zero, and
 * in data-validate mode 2 the process halts instead. */
QZ_API i32 xdec_move_from_nrec(struct qzenv* env, xdec* v, const u8* bytes, i32 len);

/* Writes the stored form of *v (at most XDEC_MAX_STORED_LEN bytes) and its
 * length to *out_len (out_len may be NULL).  Always 0: a value whose len is
 * outside 1..21 is logged and written as zero (one byte 0x80), and in
 * data-validate mode 2 the process halts instead. */
QZ_API i32 xdec_write_to_rec(struct qzenv* env, const xdec* v, u8* dst, i32* out_len);

/* Copy len stored bytes to dst and len to *out_len; the two leading
 * arguments of xdec_decompress are not used.  0, or -6122 (nothing written)
 * for a len outside 1..21. */
QZ_API i32 xdec_compress(const u8* bytes, i32 len, u8* dst, i32* out_len);
QZ_API i32 xdec_decompress(void* reserved1, void* reserved2, const u8* bytes, i32 len, u8* dst, i32* out_len);

/* Data-validate check of a computed value: with DATA_VALIDATE 0 or a len of
 * 1..21 nothing happens.  Otherwise logs "<caller> error. <dump>"; mode 2
 * halts the process with the caller's name, mode 1 sets *v to zero. */
QZ_API void xdec_validate_for_calc(struct qzenv* env, xdec* v, const char* caller);

/* Diagnostic texts: "sign:%d, ndigits:%d, rscale:%d, weight:%d, len:%d,
 * value:{b0, b1, ..., 0}" of a value, and "len:%d, value:{...}" of len stored
 * bytes (at most 21 of them are read; a longer form ends "...}").  buf must
 * hold XDEC_DUMP_BUF_SIZE bytes; the text is NUL-terminated. */
QZ_API void xdec_dump(const xdec* v, char* buf);
QZ_API void xdec_value_dump(const u8* bytes, i32 len, char* buf);

/* Starts the module from the settings record: sets the local currency
 * symbol, then the working length and the largest precision (21 and 40
 * with DECIMAL_ENHANCED on, the built-in setting; else 20 and 38).  Call
 * once at start, before any computation (calc_dll_var_init does). */
QZ_API void xdec_sys_init(struct qzenv* env);

/* Sets local_currency by the character set of global_calc_var: UTF-8
 * EF BF A5, GB18030 A3 A4, other A3 DC. */
QZ_API void xdec_init_rmb_flag(void);

/* Largest declarable precision: 40, or 38 with DECIMAL_ENHANCED off. */
QZ_API i32 xdec_get_max_def_len(void);

/* ======================================================================
 * 2. Arithmetic
 *
 * Results are rounded to the working precision (20 base-100 digits)
 * half away from zero on the first dropped decimal digit; a result whose
 * weight cannot be stored gives -6102.
 * ====================================================================== */

/* *r = a + b, a - b, a * b; 0 or -6102. */
QZ_API i32 xdec_add(const xdec* a, const xdec* b, xdec* r);
QZ_API i32 xdec_sub(const xdec* a, const xdec* b, xdec* r);
QZ_API i32 xdec_mul(const xdec* a, const xdec* b, xdec* r);

/* *r = a / b; 0, -6103 when b is zero, or -6102. */
QZ_API i32 xdec_div(const xdec* a, const xdec* b, xdec* r);

/* *r = a - b * trunc(a / b), with the sign of a; 0, -6103 or -6102. */
QZ_API i32 xdec_mod(const xdec* a, const xdec* b, xdec* r);

/* The same operations on non-negative operands. */
QZ_API i32 xdec_add_abs(const xdec* a, const xdec* b, xdec* r);
QZ_API i32 xdec_sub_abs(const xdec* a, const xdec* b, xdec* r);
QZ_API i32 xdec_mul_abs(const xdec* a, const xdec* b, xdec* r);
QZ_API i32 xdec_div_abs(const xdec* a, const xdec* b, xdec* r);

/* *r = *v rounded half away from zero at 10^-scale (scale may be
 * negative).  0, or -6102 when prec is not 0 and the result has more than
 * prec - scale integer digits.  A value with at most scale fraction digits
 * is copied unchecked. */
QZ_API i32 xdec_round(const xdec* v, i32 prec, i32 scale, xdec* r);

/* In place: the integer part of *v (truncation toward zero). */
QZ_API void xdec_trunc_scale(xdec* v);

/* *r = *v truncated toward zero at 10^-pos (pos 0: integer part; negative:
 * tens, hundreds, ...).  0, or -6102 for a weight that cannot be stored. */
QZ_API i32 xdec_trunc_scale_with_pos(const xdec* v, i32 pos, xdec* r);

/* Whether *v fits DECIMAL(prec, scale) (scale 129: FLOAT(prec)) as it is:
 * 1 fits, 0 must be rounded; *err is 0, or -6102 when it has too many
 * integer digits.  Runs the data-validate check first (may halt, see
 * xdec_validate_for_calc). */
QZ_API i32 xdec_check_format(struct qzenv* env, xdec* v, i32 prec, i32 scale, i32* err);

/* 1 when *v has at most floor(prec * 0.30103) + 1 significant digits. */
QZ_API i32 xdec_check_float_format(const xdec* v, i32 prec);

/* In place: *v fitted to DECIMAL(prec, scale) or FLOAT(prec) (scale 129).
 * 0 or -6102.  May halt as xdec_check_format. */
QZ_API i32 xdec_format(struct qzenv* env, xdec* v, i32 prec, i32 scale);

/* *r = *v rounded to floor(prec * 0.30103) + 1 significant digits; 0, or
 * -6102 when the rounding carries past the largest weight. */
QZ_API i32 xdec_to_float_xdec(const xdec* v, i32 prec, xdec* r);

/* *r = *v fitted to the column; 0, -6149 when prec and scale are both
 * non-zero and *v has more than prec - scale integer digits, or -6102. */
QZ_API i32 xdec_from_xdec_with_len_prec(struct qzenv* env, const xdec* v, i32 prec, i32 scale, xdec* r);

/* Fits *v to the column and writes its stored form to dst (at most
 * XDEC_MAX_STORED_LEN bytes) and the length to *out_len.  0 or the fitting
 * error (nothing written).  May halt as xdec_check_format. */
QZ_API i32 xdec_move_to_nrec_fld(struct qzenv* env, u8* dst, const xdec* v, i32 prec, i32 scale, i32* out_len);

/* *r = |*v| + one unit of its a-th fraction digit counted from its first
 * base-100 digit (10^(D - a - I); I integer digits, 1 for zero; D digits
 * of the first base-100 digit), given the sign byte sign (XDEC_SIGN_NEG
 * negates it).  0 or -6102. */
QZ_API i32 xdec_add_one_to_lowest_digit(const xdec* v, i32 reserved, i32 a, u8 sign, xdec* r);

/* Rounds a digit buffer to the working precision: buf[1..] hold digit bytes
 * (d + 1) of a magnitude whose first position has the weight of *v (which
 * grows by one on a carry out of it); buf[0] is not used and at least
 * XDEC_MAX_STORED_LEN + 1 bytes are readable and writable.  Returns the
 * stored length (index of the last non-zero digit + 1). */
QZ_API i32 xdec_abs_calc_over(xdec* v, u8* buf);

/* Builds a division result in *v from count quotient digit bytes (d + 1)
 * at digits[1..count] (digits[0] is not used) whose first leading_zeros
 * are zero digits, with the weight already in *v.  0 or -6102. */
QZ_API i32 xdec_set_result(xdec* v, const u8* digits, i32 count, i32 leading_zeros);

/* *r = integer part of *v (non-negative) divided by 16 or by 2^56, and the
 * remainder in *rem.  0 or -6102. */
QZ_API i32 xdec_div_get_quotient_int_by_16(const xdec* v, xdec* r, i32* rem);
QZ_API i32 xdec_div_get_quotient_int64_by_2_power_56(const xdec* v, xdec* r, i64* rem);

/* ======================================================================
 * 3. Conversions
 * ====================================================================== */

/* Integers rounded half away from zero: 0, or -6102 outside the result
 * type's range (any negative value for the unsigned form; callers check
 * xdec_in_ulint64 before it). */
QZ_API i32 xdec_get_int64(const xdec* v, i64* out);
QZ_API i32 xdec_get_int(const xdec* v, i32* out);
QZ_API i32 xdec_get_ulint64(const xdec* v, u64* out);

/* The integer part, truncated, and '+' or '-' in *sign_char.  0; 114 when a
 * non-zero fraction was dropped; -6164 / -6165 when a positive / negative
 * value is beyond the 64-bit range. */
QZ_API i32 xdec_get_int64_directly(const xdec* v, i64* out, char* sign_char);

/* *v * 10^scale rounded half away from zero, for a DECIMAL(prec, scale)
 * column kept as an integer.  0, or -6102 when *v has more than
 * prec - scale integer digits, the rounded result reaches 10^prec, or it is
 * outside the result type's range. */
QZ_API i32 xdec_get_dec_int64(const xdec* v, i32 prec, i32 scale, i64* out);
QZ_API i32 xdec_get_dec_int(const xdec* v, i32 prec, i32 scale, i32* out);

/* *r = value.  0, or -6149 when max_int_digits is not 255 and the value
 * has more integer digits (*r is still set, except for -2^63 with a limit
 * below 19). */
QZ_API i32 xdec_from_int64(xdec* r, i64 value, i32 max_int_digits);
QZ_API i32 xdec_from_ulint64(xdec* r, u64 value);

/* *r = value / 10^scale exactly (scale >= 0).  0. */
QZ_API i32 xdec_from_dec_int64(xdec* r, i64 value, i32 scale);
QZ_API i32 xdec_from_dec_int(xdec* r, i32 value, i32 scale);

/* *r = value fitted to DECIMAL(prec, scale) or FLOAT(prec); 0 or -6149. */
QZ_API i32 xdec_from_int64_with_len_prec(i64 value, i32 prec, i32 scale, xdec* r);

/* *v as a double (through its exponent text).  *code is 0, the error of the
 * text reader, or with check 1 -6102 for a result beyond the double range;
 * the result is then 0.0. */
QZ_API double xdec_get_double(struct qzenv* env, const xdec* v, i32* code, i32 check);

/* *r = the double or float written as text by DOUBLE_TO_DEC_MASK (0
 * "%.15g" / "%.6g"; 1 "%.15e" or "%.15g" / "%.8e"; other: shortest
 * round-trip text) and read back.  0; -6128 for a NaN and -6102 for an
 * infinity (both also pushed on the session's error stack); or the text
 * reader's error. */
QZ_API i32 xdec_from_double(struct qzenv* env, xdec* r, double value);
QZ_API i32 xdec_from_float(struct qzenv* env, xdec* r, float value);

/* The same, fitted to DECIMAL(prec, scale) or FLOAT(prec) (scale 129);
 * -6149 when prec and scale are both non-zero and the value has more than
 * prec - scale integer digits; or the fitting error. */
QZ_API i32 xdec_from_double_with_len_prec(struct qzenv* env, i32 prec, i32 scale, xdec* r, double value);
QZ_API i32 xdec_from_float_with_len_prec(struct qzenv* env, i32 prec, i32 scale, xdec* r, float value);

/* 1 when *v is zero or positive and at most 2^64 - 1, else 0. */
QZ_API i32 xdec_in_ulint64(const xdec* v);

/* Hex nibble form: XDEC_HEX_NIBBLES nibbles (one per byte, 0..15), least
 * significant first, of a 160-bit two's-complement integer (bit 3 of the
 * last nibble is the sign). */
#define XDEC_HEX_NIBBLES 40

/* Writes the XDEC_HEX_NIBBLES nibbles of value; returns the number of
 * significant nibbles (at least 1). */
QZ_API i32 xdec_ulint64_get_hex(u8* nibbles, i32 reserved, u64 value);

/* Writes the XDEC_HEX_NIBBLES nibbles of an integer value (its fraction
 * is ignored).  0, or -6102 for more than 40 integer digits. */
QZ_API i32 xdec_get_hex(const xdec* v, u8* nibbles);

/* *r = the value of XDEC_HEX_NIBBLES nibbles (only their low 4 bits are
 * read; the caller's nibbles are left unchanged).  0 or -6102. */
QZ_API i32 xdec_from_hex(const u8* nibbles, i32 reserved, xdec* r);

/* Binary column forms.  Old: len bytes of a big-endian integer, fitted to
 * DECIMAL(prec, scale); 0, -6102 (more than 8 significant bytes), -6149, or
 * -6151 for a negative len.  New: len stored bytes; 0, or -6151 when they
 * are not a valid stored form or do not fit DECIMAL(prec, scale) as they
 * are. */
QZ_API i32 xdec_from_binary_old(const u8* bytes, i32 len, i32 prec, i32 scale, xdec* r);
QZ_API i32 xdec_from_binary_new(struct qzenv* env, const u8* bytes, i32 len, i32 prec, i32 scale, xdec* r);

/* Extended sequence form: out[0] the high word (sign in bit 63, magnitude
 * over 10^18 in bits 0..59), out[1] the low word (below 10^18).  0, -6164
 * when the high magnitude does not fit 60 bits, or another conversion
 * error. */
QZ_API i32 xdec_to_extd_seq(const xdec* v, i64* out);

/* *r = the value of the two words (a high word of 2^63 - 1: low alone).  0
 * or -6102. */
QZ_API i32 xdec_from_extd_seq(i64 high, i64 low, xdec* r);

/* Type words of the intervals built from numbers. */
#define XDEC_IVDT_TYPE 1686u /* DAY TO SECOND, leading 9, fraction 6 */
#define XDEC_IVYM_TYPE 406u  /* YEAR TO MONTH, leading 9, fraction 6 */

/* NUMTODSINTERVAL and NUMTOYMINTERVAL: *v in the unit of unit_len
 * characters ("DAY", "HOUR", "MINUTE", "SECOND"; "YEAR", "MONTH"; any case).
 * 0; -6803 for any other unit; -6117 when the value is outside the 32-bit
 * range or the interval does not fit its type word. */
QZ_API i32 xdec_to_ivdt(struct qzenv* env, const xdec* v, const char* unit, i32 unit_len, struct interval_dt* r);
QZ_API i32 xdec_to_ivym(struct qzenv* env, const xdec* v, const char* unit, i32 unit_len, struct interval_ym* r);

/* ======================================================================
 * 4. Decimal text
 * ====================================================================== */

/* Parses exactly len bytes (at most 32767) of number text: blanks, a sign,
 * digits with one decimal character dec_char, an exponent "e"/"E" with an
 * optional sign.  mode 0 plain; 1 checking (a value below the smallest
 * magnitude is -6102); 2 direct (overflow gives -6164 / -6165 by sign).
 * 0; 109 for an empty or blank text (*r is zero); -6128 for malformed text;
 * -6102 for a text over 32767 bytes or a value beyond the stored range.
 * The variants: '.' mode 0; '.' mode 1; dec_char mode 0; dec_char mode 2. */
QZ_API i32 xdec_from_char_with_nls_low(xdec* r, const char* text, i32 len, char dec_char, i32 mode);
QZ_API i32 xdec_from_char(xdec* r, const char* text, i32 len);
QZ_API i32 xdec_from_char_with_check(xdec* r, const char* text, i32 len);
QZ_API i32 xdec_from_char_with_nls(xdec* r, const char* text, i32 len, char dec_char);
QZ_API i32 xdec_from_char_with_nls_direct(xdec* r, const char* text, i32 len, char dec_char);

/* Parse and fit to DECIMAL(prec, scale) or FLOAT(prec) (scale 129).  Codes
 * of the parser; then -6108 (first two) when prec and scale are non-zero and
 * the value has more than prec - scale integer digits (the third: -6102
 * below weight 1, else -6164 / -6165), or the fitting error.  An empty text
 * gives zero with 0, or with 109 from the second variant. */
QZ_API i32 xdec_from_char_with_len_prec(struct qzenv* env, const char* text, i32 len, i32 prec, i32 scale,
                                        char dec_char, xdec* r);
QZ_API i32 xdec_from_char_with_len_prec2(struct qzenv* env, const char* text, i32 len, i32 prec, i32 scale,
                                         char dec_char, xdec* r);
QZ_API i32 xdec_from_char_with_len_prec3(struct qzenv* env, const char* text, i32 len, i32 prec, i32 scale,
                                         char dec_char, xdec* r);

/* Reads the exponent of a number text.  start..*end is the text after the
 * sign, marker the exponent character in it; on return *len and *end
 * describe the mantissa before the marker and *exponent holds the exponent.
 * 0; 100 when the value is zero (an empty mantissa, or a negative exponent
 * beyond 32767 outside mode 1); -6128, -6102, -6164 or -6165 as the parser.
 * Reads only start..*end. */
QZ_API i32 xdec_from_char_get_eeee(u8 sign, char dec_char, i32 mode, const char* start, i32* len,
                                   const char** end, const char* marker, i32* exponent);

/* Replaces the first '.' of the NUL-terminated text by dec_char (when it is
 * not '.').  0. */
QZ_API i32 num_str_replace_decimal_char(char* text, char dec_char);

/* Formatting information of decimal text. */
typedef struct xdec_info {
  i32 compatible_mode; /* COMPATIBLE_MODE */
  i32 zero_flag;       /* 1 keep the zero before the point, 2 omit it, 3 by DEC_CAST_FORMAT */
  i32 decimal_char;    /* the decimal character written */
  i32 end_with_dot;    /* 1: a value written without fraction ends with the decimal character */
  i32 pure_with_zero;  /* computed: 1 writes "0" before the point of a value below one */
} xdec_info;

/* Fill *info for a leading-zero request (1, 2 or 3): with the session's
 * compatibility mode, or with the one given; end_with_dot 0 and
 * pure_with_zero computed.  The value argument of the first is not read. */
QZ_API void xdec_info_set_with_flag(struct qzenv* env, xdec_info* info, char dec_char, i32 request, const xdec* v);
QZ_API void xdec_info_set_with_compatible_mode(struct qzenv* env, xdec_info* info, i32 compatible_mode,
                                              char dec_char, i32 request);

/* pure_with_zero for a compatibility mode and request: 0 for mode 2 with
 * request 2, for mode 2 with request 3 when the host's DEC_CAST_FORMAT is 1,
 * and for mode 7 with request 2; else 1. */
QZ_API i32 xdec_info_calc_pure_with_zero(struct qzenv* env, i32 compatible_mode, i32 request);

/* Upper bound of the length of the plain text of *v. */
QZ_API i32 xdec_to_char_len(const xdec_info* info, const xdec* v);

/* Plain text writers.  size is the largest number of characters written;
 * out must hold size + 1 bytes (the text is NUL-terminated).  A value whose
 * text is longer is rounded to the fraction digits that fit.  0, with the
 * length in *out_len (and in *out_frac, when not NULL, the number of
 * characters after the decimal character); -6111 when the integer part
 * does not fit; or the rounding error (-6102).
 * _low: under *info.  2: '.' with the leading zero.  3: as 2, an integer
 * ends with '.'.  2_with_nls: as 2 with dec_char. */
QZ_API i32 xdec_to_char2_low(const xdec_info* info, const xdec* v, char* out, i32 size, i32* out_len,
                             i32* out_frac);
QZ_API i32 xdec_to_char2(const xdec* v, char* out, i32 size, i32* out_len);
QZ_API i32 xdec_to_char3(const xdec* v, char* out, i32 size, i32* out_len);
QZ_API i32 xdec_to_char2_with_nls(const xdec* v, char* out, i32 size, char dec_char, i32* out_len);

/* Text at a declared scale: *v fitted to DECIMAL(prec, scale), written
 * plain, then padded with '0' to scale characters after the decimal
 * character, the text cut at size characters (out holds size + 1 bytes).
 * Zero is "0"; prec and scale both 0, or scale 129, write the plain text.
 * 0 with *out_len; -6102 or another fitting error; -6111 as the plain text.
 * The second fills the information with request 1 and dec_char. */
QZ_API i32 xdec_to_char_with_zero_info(struct qzenv* env, const xdec_info* info, const xdec* v, char* out,
                                       i32 size, i32 prec, i32 scale, i32* out_len);
QZ_API i32 xdec_to_char_with_zero(struct qzenv* env, const xdec* v, char* out, i32 size, i32 prec, i32 scale,
                                  char dec_char, i32* out_len);

/* Longest exponent-form text, without its NUL. */
#define XDEC_EXP_TEXT_MAX 48

/* Exponent form ("1.234E3", "5.0E-1", "0"), NUL-terminated: at most size
 * characters, size + 1 bytes at out (a size of XDEC_EXP_TEXT_MAX always
 * fits).  0 with *out_len (out_len may be NULL), or -6111 when the text is
 * longer than size (nothing written). */
QZ_API i32 xdec_to_char(const xdec* v, char* out, i32 size, i32* out_len);

/* ======================================================================
 * 5. Floating-point text
 * ====================================================================== */

/* A decimal result of the shortest digit generation: value =
 * mantissa * 10^exponent. */
typedef struct qz_fdec64 {
  u64 mantissa; /* at most 17 digits from qz_d2d */
  i32 exponent;
} qz_fdec64;

typedef struct qz_fdec32 {
  u32 mantissa; /* at most 9 digits from qz_f2d */
  i32 exponent;
} qz_fdec32;

/* Buffer of qz_dou2char and qz_dou2char_with_nls: the longest text with its
 * NUL ("-1.234567890123456E-308"). */
#define QZ_DOU2CHAR_BUF_LEN 24

/* Fixed-precision scientific text ("%1.15E" for a double, "%1.7E" when
 * is_double is 0) without trailing mantissa zeros and exponent padding:
 * 1234.5 -> "1.2345E3", zero -> "0E0", with '.' or dec_char.  Writes a
 * NUL-terminated text into buf, which holds QZ_DOU2CHAR_BUF_LEN bytes.
 * Returns the length; 0 for a NaN or an infinity (the platform's "nan",
 * "inf", "-inf" is written). */
QZ_API i32 qz_dou2char(i32 is_double, char* buf, double value);
QZ_API i32 qz_dou2char_with_nls(i32 is_double, char dec_char, char* buf, double value);

/* Parses exactly len bytes of number text (blanks or tabs around it; a NUL
 * ends the text): an optional sign, digits with at most one decimal
 * character, then optionally E or e and an exponent.  The exponent is any
 * run of digits and signs, at least one character, which need not come
 * first: the exponent is negative when a '-' is among them ("1e5-3" is
 * 1e-53, "2e1+2" is 2e12, "1e+" is 1), and its digits may give at most
 * 1000.  *out is the double nearest to the decimal value written (ties to
 * even), subnormals included; a value below half the smallest subnormal
 * is 0 of the text's sign.  0; 109 for an empty or blank text (*out =
 * 0.0); -6128 for malformed text (another character, a blank inside, a
 * second decimal character, E first or last, E after the decimal character
 * alone, an exponent's digits above 1000); -6102 when the mantissa's
 * digits, read as one integer with the point left out, lie beyond the
 * double range.  A value beyond the largest double is -6102 in mode 1 and
 * an infinity of its sign with 0 in mode 0.  *out is written only for 0
 * and 109.  The second reads dec_char as the decimal character. */
QZ_API i32 qz_double_from_char(const char* text, u32 len, double* out, i32 mode);
QZ_API i32 qz_double_from_char_with_nls(const char* text, u32 len, double* out, i32 mode, char dec_char);

/* When enabled is non-zero and the len bytes are "inf", "nan", "-inf",
 * "infinity" or "-infinity" (any case): *out is the value and 0 is
 * returned; else 100. */
QZ_API i32 qz_double_special_from_str(i32 enabled, const char* text, u32 len, double* out);

/* Buffer of qz_double_special_to_str: "-Inf" and its NUL. */
#define QZ_DOUBLE_SPECIAL_BUF_LEN 5

/* When enabled is non-zero and value is an infinity or a NaN: writes "Inf",
 * "-Inf" or "Nan" with a NUL into text (QZ_DOUBLE_SPECIAL_BUF_LEN bytes),
 * its length into *out_len, and returns 0; else 100, nothing written. */
QZ_API i32 qz_double_special_to_str(i32 enabled, char* text, u32* out_len, double value);

/* To a 64-bit integer: mode 1 rounds half away from zero, any other mode
 * truncates toward zero (clamping finite values beyond the range to its
 * limits).  0, or -6102 with *out = 0 for a NaN, an infinity, or, in mode 1,
 * a value out of range. */
QZ_API i32 dou2int64(i32 mode, i64* out, double value);
QZ_API i32 float2int64(i32 mode, i64* out, float value);

/* Buffers of the shortest texts with their NUL: sign, 17 (9) digits, the
 * decimal character, "E", the exponent sign and 3 (2) digits. */
#define QZ_DOUBLE_SHORTEST_BUF_LEN 25
#define QZ_FLOAT_SHORTEST_BUF_LEN 16

/* Shortest text that reads back to the same value, in scientific form
 * ("1.23456E+02", "1E-07", "Nan", "Inf", "-Inf", "0", "-0"), with dec_char,
 * NUL-terminated in buf, which holds QZ_DOUBLE_SHORTEST_BUF_LEN
 * (QZ_FLOAT_SHORTEST_BUF_LEN) bytes.  Returns the length. */
QZ_API i32 qz_double_to_shortest_decimal_buf(char dec_char, char* buf, double value);
QZ_API i32 qz_float_to_shortest_decimal_buf(char dec_char, char* buf, float value);

/* Shortest digit generation from the raw IEEE fields of a finite non-zero
 * value (bits beyond the fields are ignored). */
QZ_API qz_fdec64 qz_d2d(u64 ieee_mantissa, u32 ieee_exponent);
QZ_API qz_fdec32 qz_f2d(u32 ieee_mantissa, u32 ieee_exponent);

/* Longest texts of the scientific writers (no NUL): sign, 20 (10) digits,
 * the decimal character, "E", the exponent sign and 3 digits. */
#define QZ_TO_CHARS_64_MAX_LEN 27
#define QZ_TO_CHARS_32_MAX_LEN 17

/* Scientific text "-d.dddE+xx" of a decimal result (trailing zeros of a
 * result with exponent 0 move into the exponent first), not NUL-terminated,
 * into buf, which holds QZ_TO_CHARS_64_MAX_LEN (QZ_TO_CHARS_32_MAX_LEN)
 * bytes.  Returns the length, or -6803 when the exponent needs more than
 * three digits (nothing written). */
QZ_API i32 qz_to_chars_64(qz_fdec64 v, i32 negative, char dec_char, char* buf);
QZ_API i32 qz_to_chars_32(qz_fdec32 v, i32 negative, char dec_char, char* buf);

/* Longest texts of the fixed-notation writers: "0." with 6 zeros before 20
 * (10) digits. */
#define QZ_TO_CHARS_DF_MAX_LEN 28
#define QZ_TO_CHARS_F_MAX_LEN 18

/* Fixed text of an unsigned decimal result with olength digits ("0.00123",
 * "12300", "12.3"), not NUL-terminated, into buf, which holds
 * QZ_TO_CHARS_DF_MAX_LEN (QZ_TO_CHARS_F_MAX_LEN) bytes.  Returns the length,
 * or -6803 (nothing written) for an olength of 0, above 20 (10) or below
 * the mantissa's digit count, or a text longer than the buffer (a point
 * more than 6 places before the digits, or more than 16 (8) places after
 * the first digit for the plain integer form, stays within it). */
QZ_API i32 qz_to_chars_df(qz_fdec64 v, u32 olength, char dec_char, char* buf);
QZ_API i32 qz_to_chars_f(qz_fdec32 v, u32 olength, char dec_char, char* buf);

/* ======================================================================
 * 6. Binary values as hex text
 *
 * The writers take the capacity of their output (the text grows with the
 * input) and fail with -6108 before writing anything when it does not fit.
 * ====================================================================== */

/* Most hex digits (after a "0x") that the length-prefixed form converts. */
#define NBIN_HEX_MAX_DIGITS 65534

/* The two hex digits of one byte, high nibble first, into out[0], out[1]. */
QZ_API void convert_str(u8 byte, char* out);
QZ_API void convert_str_lower(u8 byte, char* out);

/* The value 0..15 of one hex digit, or -1. */
QZ_API i16 convert_hex(char c);

/* Writes "0x" when prefix is set, two digits per byte, and a NUL when
 * terminate is set.  Returns the characters written without the NUL (2n,
 * or 2n + 2 with the prefix), or -6108.  Upper-case digits; _lower:
 * lower-case. */
QZ_API i32 nbin_to_char_low(const u8* bin, u32 n, char* out, u32 cap, i32 prefix, i32 terminate);
QZ_API i32 nbin_to_char_ex_lower(const u8* bin, u32 n, char* out, u32 cap, i32 prefix, i32 terminate);

/* NUL-terminated upper-case forms: prefix as asked; always "0x"; never. */
QZ_API i32 nbin_to_char_ex(const u8* bin, u32 n, char* out, u32 cap, i32 prefix);
QZ_API i32 nbin_to_char(const u8* bin, u32 n, char* out, u32 cap);
QZ_API i32 nbin_to_char_without_ox(const u8* bin, u32 n, char* out, u32 cap);

/* Converts count hex digits pairwise into count / 2 bytes (a last single
 * digit is ignored); count 0 takes the NUL-terminated text's length, and a
 * NULL text with count 0 gives 0 bytes.  0 with *out_len set; -6147 at the
 * first character that is not a hex digit (the bytes before it are
 * written); -6108 when the bytes exceed cap. */
QZ_API i32 nbin_from_char_low_with_len(const char* text, u32 count, u8* out, u32 cap, u32* out_len);
QZ_API i32 nbin_from_char_low(const char* text, u8* out, u32 cap, u32* out_len);

/* Length-prefixed form: out receives a u32 byte count (native order) and
 * the bytes, 4 + ceil(digits / 2) in all; an odd digit count reads with a
 * leading 0.  With prefix set the first two characters (the caller's
 * "0x") are skipped.  0; 109 with count 0 for no digits; -6124 for more than
 * NBIN_HEX_MAX_DIGITS digits; -6147; -6108. */
QZ_API i32 nbin_from_char_ex(const char* text, u32 len, u8* out, u32 cap, i32 prefix);

/* nbin_from_char_ex over a whole NUL-terminated "0x..." text. */
QZ_API i32 nbin_from_char(const char* text, u8* out, u32 cap);

/* Plain form without length limit: the bytes into out and their count into
 * *out_len (0 unless the conversion succeeds).  0, 109, -6147 or -6108. */
QZ_API i32 nbin_from_char_ex2(const char* text, u32 len, i32 prefix, u8* out, u32 cap, u32* out_len);

/* The big-endian unsigned value of the last min(width, n) bytes; every byte
 * before them must be 0, else -6102.  Widths above 8 count as 8; n = 0
 * gives 0.  nbin_to_lint64 is width 8. */
QZ_API i32 nbin_to_int_by_ntype_len(const u8* bin, u32 n, u32 width, i64* out);
QZ_API i32 nbin_to_lint64(const u8* bin, u32 n, i64* out);

/* ======================================================================
 * 7. ROWID
 * ====================================================================== */

typedef struct qzrd {
  u16 node;      /* node (instance); 0 outside clusters */
  u32 partition; /* partition within the node */
  i64 row;       /* row number; the 12-byte form carries its low 48 bits */
} qzrd;

/* 12 bytes, big-endian: node (2), partition (4), low 48 bits of row (6). */
#define QZRD_BIN_LEN 12
typedef u8 qzrd_bin[QZRD_BIN_LEN];

/* Characters of the text form (18 base64 characters, no padding). */
#define QZRD_TEXT_LEN 18

/* Result of the text routines for a text that is not a ROWID text or a
 * buffer too small for the result (not a code of the error catalogue:
 * callers report their own, for example -2300). */
#define QZRD_FAILED (-1)

/* The undefined ROWID (node 0xFFFF, partition 0xFFFFFFFF, row -1; twelve
 * 0xFF bytes) and the zero ROWID. */
QZ_API qzrd qzrd_undef_create(void);
QZ_API qzrd qzrd_zero_create(void);

/* -1, 0 or 1 by node, then partition, then row, each unsigned. */
QZ_API i32 qzrd_cmp(qzrd a, qzrd b);

/* 1 when node, partition and the low 48 bits of row are equal, else 0. */
QZ_API i32 qzrd_is_equal(qzrd a, qzrd b);

/* 1 for every value. */
QZ_API i32 qzrd_dop_check_valid(qzrd rd);

/* Writes the 18 characters (no NUL) of the 12 bytes at bin (len of them
 * readable) into text.  18, or QZRD_FAILED when len is below 12 or cap
 * below 18. */
QZ_API i32 qzrd_base64_from_qzrd_bin(const u8* bin, u32 len, char* text, u32 cap);

/* Decodes the first 18 of len characters into 12 bytes.  12, or
 * QZRD_FAILED (nothing written) for a text shorter than 18 characters or not
 * a ROWID text, or cap below 12. */
QZ_API i32 qzrd_base64_to_qzrd_bin(const char* text, u32 len, u8* bin, u32 cap);

/* The text of a ROWID (as qzrd_base64_from_qzrd_bin), and a text decoded
 * into a ROWID (twelve 0xFF bytes read as row -1); results as above. */
QZ_API i32 qzrd_base64_from_qzrd(qzrd rd, char* text, u32 cap);
QZ_API i32 qzrd_base64_to_qzrd(const char* text, u32 len, qzrd* out);

/* The 18 characters of the ROWID (node, partition, row) and a NUL.  0, or
 * QZRD_FAILED (nothing written) when cap is below 19. */
QZ_API i32 qzrd_base64_encode(char* text, u32 cap, u16 node, u32 partition, i64 row);

/* 2 when extra is 0, len is 18 and every character is in the alphabet;
 * else 0. */
QZ_API i32 qzrd_base64_is_valid(const char* text, u32 len, u32 extra);

/* Legacy 64-bit ROWID, from the top: node (e bits), partition, row (r
 * bits: 48, or 44 for any other r).  max_part and max_node are the largest
 * partition and node of the layout.
 * Packing: 0, or -2301 (nothing written) when the node or the partition
 * exceeds its largest number or the row does not fit r bits.
 * Unpacking: always 0; a node or partition beyond its largest number gives
 * the zero ROWID. */
QZ_API i32 qzrd_to_old_rowid(u32 e, u32 r, u32 max_part, u32 max_node, qzrd rd, i64* out);
QZ_API i32 qzrd_bin_to_old_rowid(u32 e, u32 r, u32 max_part, u32 max_node, const u8* bin, i64* out);
QZ_API i32 qzrd_from_old_rowid(u32 e, u32 r, u32 max_part, u32 max_node, i64 value, qzrd* out);
QZ_API i32 qzrd_bin_from_old_rowid(u32 e, u32 r, u32 max_part, u32 max_node, i64 value, u8* bin);

/* Standard base64 with "=" padding and a NUL.  Returns the text length, or
 * 0 (nothing written) when cap is below 4 * ceil(n / 3) + 1. */
QZ_API u32 base64_encode(const u8* data, u32 n, char* text, u32 cap);

/* ======================================================================
 * 8. Number format models
 *
 * A format text ("FM$9,999.00MI", "XXXX", "RN", "9.99EEEE") is compiled
 * into a num_fmt that the writers and the reader below walk.  Records,
 * parse contexts and element groups come from the caller's mark/release
 * heap (qz/mem.h) and live until it is released; nothing is freed one by
 * one.  Formats are at most NUM_FMT_TEXT_MAX bytes, NLS parameter strings
 * at most NUM_FMT_NLS_MAX.  Numeric characters are given as a pointer to
 * two bytes, the decimal then the group character; NULL or a first byte
 * of 0 means none.  Failures are also pushed on the session's error stack
 * (level 5); the returned codes are the contract: -6129 invalid number
 * format, -4038 invalid NLS parameter string, -6128 invalid number, -503
 * out of memory.
 * ====================================================================== */

struct mem_heap;

#define NUM_FMT_TEXT_MAX 75  /* longest format text */
#define NUM_FMT_NLS_MAX 128  /* longest NLS parameter string */
#define NUM_FMT_ELEM_MAX 75  /* elements of a group and of a sequence */
#define NUM_FMT_CURRENCY 11  /* currency fields, NUL included */
/* Size of the output buffer of every writer of this section: the longest
 * text any format can produce, with its NUL, is shorter. */
#define NUM_FMT_OUT_SIZE 200
/* Longest text read by format (bytes), and the heap block of one call. */
#define NUM_FMT_IN_MAX 1014
#define NUM_FMT_HEAP_SIZE 8096

/* Element flags. */
#define NUM_FMT_E_0 0x1u
#define NUM_FMT_E_9 0x2u
#define NUM_FMT_E_X 0x4u
#define NUM_FMT_E_V 0x8u
#define NUM_FMT_E_COMMA 0x10u
#define NUM_FMT_E_POINT 0x20u
#define NUM_FMT_E_G 0x40u
#define NUM_FMT_E_D 0x80u
#define NUM_FMT_E_FM 0x100u
#define NUM_FMT_E_DOLLAR 0x200u
#define NUM_FMT_E_B 0x400u
#define NUM_FMT_E_S 0x800u
#define NUM_FMT_E_TM9 0x1000u
#define NUM_FMT_E_TME 0x2000u
#define NUM_FMT_E_EEEE 0x4000u
#define NUM_FMT_E_MI 0x8000u
#define NUM_FMT_E_PR 0x10000u
#define NUM_FMT_E_RN 0x20000u
#define NUM_FMT_E_RN_LOWER 0x40000u
#define NUM_FMT_E_C 0x80000u
#define NUM_FMT_E_L 0x100000u

/* Position classes (a bit set). */
#define NUM_FMT_CLS_PREFIX 1
#define NUM_FMT_CLS_BODY 2
#define NUM_FMT_CLS_POSTFIX 4

/* Format kinds (-1 until an element decides). */
#define NUM_FMT_KIND_NUMBER 1
#define NUM_FMT_KIND_TM 2
#define NUM_FMT_KIND_SCALED 3
#define NUM_FMT_KIND_HEX 4
#define NUM_FMT_KIND_RN 5
#define NUM_FMT_KIND_RN_LOWER 6

/* A group of elements: a digit run or one separator. */
typedef struct num_fmt_grp {
  i32 elements[NUM_FMT_ELEM_MAX]; /* element flags in text order */
  i32 count;
  struct num_fmt_grp* prev;
  struct num_fmt_grp* next;
} num_fmt_grp;

/* A compiled format.  For kind 4 (hexadecimal) the integer-part fields
 * hold instead: int_count 1 when every "X" was upper case (else 0),
 * int_first the group of "0" elements before the first "X" (NULL when
 * none), int_last the group of "X" elements. */
typedef struct num_fmt {
  u32 prefix_flags;  /* prefix elements; "$" and "B" wherever they stand */
  u32 postfix_flags; /* postfix elements but "$" and "B" */
  i32 kind;
  i32 int_count;          /* integer groups, most significant first */
  num_fmt_grp* int_first;
  num_fmt_grp* int_last;
  num_fmt_grp* frac;      /* digits after ".", "D" or "V", or NULL */
  i32 group_state;        /* 0 none, 1 ",", 2 "G" */
  i32 point_state;        /* 0 none, 1 ".", 2 "D" */
  char group_char;
  char decimal_char;
  char local_currency[NUM_FMT_CURRENCY]; /* NUL-terminated */
  char iso_currency[NUM_FMT_CURRENCY];   /* NUL-terminated */
} num_fmt;

/* Parse context of one compilation. */
typedef struct num_fmt_ctx {
  char text[NUM_FMT_TEXT_MAX + 1];
  i32 len;
  i32 pos;        /* read position */
  i32 state;      /* 1 start, 2 prefix, 3 body, 4 postfix, 5 after a hex body */
  char token[5];
  i32 token_len;
  u32 flag;       /* element just recognised */
  i32 cls;
  i32 lst_count;  /* integer-part list being built */
  num_fmt_grp* lst_first;
  num_fmt_grp* lst_last;
  struct mem_heap* heap;
  num_fmt_grp* cur; /* group being filled, or NULL */
  i32 seq[NUM_FMT_ELEM_MAX];
  i32 seq_count;
} num_fmt_ctx;

/* One row of a restriction table: the element and the set of flags that
 * must not be present already. */
typedef struct num_fmt_restrict {
  u32 flag;
  u32 forbidden;
} num_fmt_restrict;

#define NUM_FMT_PREFIX_RESTRICT_N 8
#define NUM_FMT_POSTFIX_PREFIX_RESTRICT_N 10
#define NUM_FMT_POSTFIX_POSTFIX_RESTRICT_N 8
QZ_API_DATA const num_fmt_restrict prefix_fmt_restrict_arr[NUM_FMT_PREFIX_RESTRICT_N];
QZ_API_DATA const num_fmt_restrict postfix_fmt_prefix_restrict_arr[NUM_FMT_POSTFIX_PREFIX_RESTRICT_N];
QZ_API_DATA const num_fmt_restrict postfix_fmt_postfix_restrict_arr[NUM_FMT_POSTFIX_POSTFIX_RESTRICT_N];

/* A new record with the defaults ("," and ".", the module's local currency,
 * "CNY", kind -1), a new zero-filled context in state 1, a new empty group
 * (count 0, no links; only elements[0..count) are meaningful); all from
 * heap.  NULL when the heap cannot serve. */
QZ_API num_fmt* num_to_char_fmt_create(struct qzenv* env, struct mem_heap* heap);
QZ_API num_fmt_ctx* num_to_char_fmt_ctx_create(struct qzenv* env, struct mem_heap* heap);
QZ_API num_fmt_grp* num_to_char_new_fmt_grp(struct qzenv* env, struct mem_heap* heap);

/* Element lookup of a NUL-terminated token of at most 4 characters
 * (without regard to case; "RN" by its first letter).  Writes the flag and
 * the class (both 0 for no element); returns 1 for an element, else 0. */
QZ_API i32 fun_get_fmt_element_flag(const char* token, u32* flag, i32* cls);

/* Compiles ctx->text[0..ctx->len) into *fmt.  0, -6129 or -503; on failure
 * the record is partly built and must not be used. */
QZ_API i32 num_to_char_fmt_str_parse(struct qzenv* env, num_fmt_ctx* ctx, num_fmt* fmt);

/* Dispatch of the element just recognised (ctx->flag, ctx->cls) by parser
 * state, and its compilation as prefix, body or postfix; the after-body
 * step.  0, -6129 or -503. */
QZ_API i32 num_to_char_fmt_str_parse_low(struct qzenv* env, num_fmt_ctx* ctx, num_fmt* fmt);
QZ_API i32 num_to_char_fmt_prefix_parse(struct qzenv* env, num_fmt_ctx* ctx, num_fmt* fmt);
QZ_API i32 num_to_char_fmt_body_parse(struct qzenv* env, num_fmt_ctx* ctx, num_fmt* fmt);
QZ_API i32 num_to_char_fmt_after_body_parse(struct qzenv* env, num_fmt_ctx* ctx, num_fmt* fmt);
QZ_API i32 num_to_char_fmt_postfix_parse(struct qzenv* env, num_fmt_ctx* ctx, num_fmt* fmt);

/* The restriction checks of one element against the flags collected so
 * far; the body check refuses any postfix element in a hexadecimal format.
 * 0 or -6129. */
QZ_API i32 num_to_char_prefix_fmt_restrict_check(u32 flag, u32 prefix_flags);
QZ_API i32 num_to_char_postfix_fmt_prefix_restrict_check(u32 flag, u32 prefix_flags);
QZ_API i32 num_to_char_postfix_fmt_postfix_restrict_check(u32 flag, u32 postfix_flags);
QZ_API i32 num_to_char_postfix_fmt_body_restrict_check(const num_fmt* fmt);

/* The checks of a first "X": the open group holds only "0" elements, and
 * with prefix elements other than "FM" the element before it is "0" or
 * "FM".  0 or -6129. */
QZ_API i32 num_to_char_x_fmt_check_body_and_prefix(const num_fmt_ctx* ctx, const num_fmt* fmt);

/* Creates a context and a record in heap, copies len bytes of text, applies
 * the numeric characters (when given), compiles and requires a kind of 1
 * to 6.  0 with *out_fmt and *out_ctx set; -6129 (also for a len outside
 * 0..NUM_FMT_TEXT_MAX or a NULL text) or -503. */
QZ_API i32 xdec_to_char_fmt_parse(struct qzenv* env, const char* text, i32 len, num_fmt** out_fmt,
                                  num_fmt_ctx** out_ctx, struct mem_heap* heap, const char* num_chars);

/* Applies an NLS parameter string of len bytes (NLS_NUMERIC_CHARACTERS,
 * NLS_CURRENCY, NLS_ISO_CURRENCY, each at most once) to *fmt; for_output
 * is 1 when writing numbers, 0 when reading them (stricter characters).
 * 0, or -4038 (also for a len outside 0..NUM_FMT_NLS_MAX); *fmt may be
 * partly changed on failure. */
QZ_API i32 num_to_char_nls_str_parse(const char* text, i32 len, num_fmt* fmt, i32 for_output);

/* Tokenisers of NLS strings, over text[0..len).  The name: the text
 * before the next "=" without surrounding blanks, shorter than size
 * characters; returns the bytes consumed, "=" included, or -1.  The value:
 * after blanks, a quoted value ("''" is one quote) or a bare one up to a
 * blank, at most size - 1 characters, blanks after it consumed; returns the
 * bytes consumed or -1.  Both write a NUL-terminated token into out (size
 * bytes). */
QZ_API i32 nls_get_name_tok(const char* text, i32 len, char* out, i32 size);
QZ_API i32 nls_get_val_tok(const char* text, i32 len, char* out, i32 size);
QZ_API i32 nls_get_val_tok_with_quote(const char* text, i32 len, char* out, i32 size);
QZ_API i32 nls_get_val_tok_without_quote(const char* text, i32 len, char* out, i32 size);

/* ISO currency code of a territory name of len bytes (any case), or NULL. */
QZ_API const char* ndec_get_currency(const char* territory, i32 len);

/* The NLS string of datetime formatting: NLS_NUMERIC_CHARACTERS (its first
 * character into *dec_char) and NLS_DATE_LANGUAGE (the language id into
 * *lang, by the session's compatibility mode), each allowed more than
 * once.  0 or -4038; the outputs are written only for names present. */
QZ_API i32 to_char_nls_parse(struct qzenv* env, const char* text, i32 len, i32 for_output, i32* lang,
                             char* dec_char);

/* ======================================================================
 * 9. Number to text and text to number by format
 * ====================================================================== */

/* Roman numeral tables: thousands 1..3, hundreds, tens and units 1..9. */
QZ_API_DATA const char* const RN_M_ARR[3];
QZ_API_DATA const char* const RN_C_ARR[9];
QZ_API_DATA const char* const RN_X_ARR[9];
QZ_API_DATA const char* const RN_I_ARR[9];

/* Writes *v as text under a format of fmt_len bytes into out, which holds
 * NUM_FMT_OUT_SIZE bytes (the text is NUL-terminated).  A value that does
 * not fit is written as "#" characters.  *v is not changed.  _info: under
 * the caller's formatting information (only the text-minimum forms read
 * it; its decimal character is replaced by the format's); the plain form
 * uses "." with the leading zero kept.  _nls: with an NLS string of
 * nls_len bytes applied between the numeric characters and the format
 * (nls may be NULL).  0; -6129 (also a format longer than NUM_FMT_TEXT_MAX
 * or NULL); -4038; -6128 for a roman-numeral value outside the 32-bit
 * range; -503; or an error of the decimal arithmetic.  out is unspecified
 * on failure. */
QZ_API i32 xdec_to_char_with_fmt(struct qzenv* env, const xdec* v, char* out, const char* fmt, i32 fmt_len,
                                 const char* num_chars);
QZ_API i32 xdec_to_char_with_fmt_info(struct qzenv* env, const xdec_info* info, const xdec* v, char* out,
                                      const char* fmt, i32 fmt_len, const char* num_chars);
QZ_API i32 xdec_to_char_with_nls(struct qzenv* env, const xdec* v, char* out, const char* fmt, i32 fmt_len,
                                 const char* nls, i32 nls_len, const char* num_chars);
QZ_API i32 xdec_to_char_with_nls_info(struct qzenv* env, const xdec_info* info, const xdec* v, char* out,
                                      const char* fmt, i32 fmt_len, const char* nls, i32 nls_len,
                                      const char* num_chars);

/* The same with a format compiled earlier (ctx is not read): the first
 * fills the information with the format's decimal character and the
 * leading zero kept.  out holds NUM_FMT_OUT_SIZE bytes.  Codes as above. */
QZ_API i32 xdec_to_char_with_fmt_low(struct qzenv* env, const xdec* v, char* out, const num_fmt* fmt,
                                     num_fmt_ctx* ctx);
QZ_API i32 xdec_to_char_with_fmt_info_low(struct qzenv* env, const xdec_info* info, const xdec* v, char* out,
                                          const num_fmt* fmt, num_fmt_ctx* ctx);

/* Text of *v converted to a character type: fitted to DECIMAL(prec, scale)
 * and written with dec_char and leading-zero request 3
 * (xdec_to_char_with_zero_info); codes as that call. */
QZ_API i32 xdec_to_char_with_zero_for_cast(struct qzenv* env, const xdec* v, char* out, i32 size, i32 prec,
                                           i32 scale, char dec_char, i32* out_len);

/* Bodies by kind, before the sign and currency pass: each writes a
 * NUL-terminated text of at most NUM_FMT_OUT_SIZE - 1 bytes into out (which
 * holds NUM_FMT_OUT_SIZE bytes) and its length into *out_len.  Numbers and
 * scaled numbers (scientific when the format has "EEEE"); text minimum
 * (info gives the decimal character and leading zero); hexadecimal;
 * roman numerals (lower non-zero: lower case).  0, -6128 (roman value
 * outside the 32-bit range) or an error of the decimal arithmetic. */
QZ_API i32 xdec_to_char_by_common_fmt(struct qzenv* env, const xdec* v, const num_fmt* fmt, char* out,
                                      i32* out_len);
QZ_API i32 xdec_to_char_eeee_rule_fmt(struct qzenv* env, const xdec* v, const num_fmt* fmt, char* out,
                                      i32* out_len);
QZ_API i32 xdec_to_char_by_tm_fmt(struct qzenv* env, const xdec_info* info, const xdec* v, const num_fmt* fmt,
                                  char* out, i32* out_len);
QZ_API i32 xdec_to_char_by_x_fmt(struct qzenv* env, const xdec* v, const num_fmt* fmt, char* out, i32* out_len);
QZ_API i32 xdec_to_rnu_char(struct qzenv* env, const xdec* v, i32 lower, char* out, i32* out_len);

/* Hex digits (values 0..15, most significant first) of a non-negative
 * integer *v by repeated division by 16, at most max_digits + 1 of them
 * (more means the value does not fit); hex holds max_digits + 1 bytes.
 * 0 or an error of the decimal arithmetic. */
QZ_API i32 xdec_to_char_by_x_fmt_ex(const xdec* v, i32 max_digits, char* hex, i32* n);

/* Decimal exponent of the first digit of *v (0 for zero). */
QZ_API i32 get_xdec_base10_weight(const xdec* v);

/* Digit text of a value: its digits without the point, rounded half away
 * from zero to exactly scale fraction digits (zeros appended), "-" in front
 * of a negative value and "0" in front of a value without integer digits
 * (neither is a digit; no_zero non-zero leaves both out); zero is "0".
 * out holds NUM_FMT_DIGIT_TEXT_SIZE bytes and is NUL-terminated; *last is
 * the index of its last character.  0, -6129 for a scale outside
 * 0..NUM_FMT_DIGIT_SCALE_MAX (every value's own scale is inside), or the
 * rounding error.  With scale 2: 12.345 gives "1235", 0.5 "050", -0.5
 * "-050". */
#define NUM_FMT_DIGIT_TEXT_SIZE 320
#define NUM_FMT_DIGIT_SCALE_MAX 190
QZ_API i32 xdec_to_char2_without_dot(struct qzenv* env, const xdec* v, char* out, i32 scale, i32* last,
                                     i32 no_zero);

/* Rounds *v in place to scale fraction digits and writes its digit text
 * (as above, with the "0").  Codes as above. */
QZ_API i32 xdec_to_char_trunc_with_scale(struct qzenv* env, xdec* v, char* out, i32* last, i32 scale);

/* Writes n "0" characters leftwards before out[*pos] and moves *pos.  0, or
 * -6108 when fewer than n bytes are left. */
QZ_API i32 xdec_to_char_fill_tail_zero(char* out, i32* pos, i32 n);

/* 1 when the digit text digits[0..last] holds no digit 1..9 (a value
 * without integer digits that was cut to zero), else 0. */
QZ_API i32 xdec_to_char_trunc_deal_zero(const char* digits, i32 last);

/* Adjusts a digit text of have fraction digits to want: fewer are padded by
 * writing want - have zeros leftwards at out[*pos]; more are cut (*last
 * moves back) and rounded on the first dropped digit: below "5" the count
 * becomes want, or *turned_zero 1 and count 0 when a value without integer
 * digits (flag 0) kept no digit 1..9; "5" or more raises a last digit below
 * "9" in place, else rounds *v and rewrites the text.  *count receives the
 * fraction digits the text then holds.  _trunc_or_fill: mode 1 adjusts
 * v->rscale digits to *count; mode 0 adjusts *count digits to the fraction
 * group's count (nothing for a zero value without a fraction group).
 * 0, -6108 or a rounding error. */
QZ_API i32 xdec_to_char_trunc_or_fill_low(struct qzenv* env, xdec* v, char* digits, i32* last, i32 have,
                                          i32 want, i32* count, char* out, i32* pos, i32* turned_zero,
                                          i32 flag);
QZ_API i32 xdec_to_char_trunc_or_fill(struct qzenv* env, xdec* v, const num_fmt_grp* frac, char* digits,
                                      i32* last, i32* pos, i32* count, char* out, i32 mode, i32* turned_zero,
                                      i32 flag);

/* The fraction part of a number format, written leftwards before out[*pos]
 * from the digit text of *v (its rscale fraction digits): adjusted to the
 * format's fraction digits, then the decimal character for a kind 1 format
 * with a point.  *last ends at the last integer character of the text;
 * *turned_zero is set when the value became zero by the cut.  0, -6108 or
 * a rounding error. */
QZ_API i32 xdec_to_char_decimal(struct qzenv* env, xdec* v, const num_fmt* fmt, char* out, i32* pos, i32* last,
                                char* digits, i32* turned_zero);

/* 1 when digits[idx] is an integer digit of a digit text (not the "-" nor
 * the "0" of a value without integer digits; idx < 0 has none), else 0. */
QZ_API i32 xdec_to_char_has_valid_digit(const char* digits, i32 idx);

/* 1 when a "0" element stands before the integer element idx (counted from
 * the first integer element), else 0. */
QZ_API i32 xdec_to_char_fmt_has_zero_flag_before(const num_fmt* fmt, i32 idx);

/* The integer part of a number format, written leftwards before out[*pos]
 * from the digit text's integer characters ending at digits[last]; zero
 * non-zero writes the value zero.  *overflow is 1 when integer digits are
 * left over (the caller writes "#").  0, or -6108 when out lacks room. */
QZ_API i32 xdec_to_char_integer(const num_fmt* fmt, const char* digits, i32 last, i32 zero, char* out, i32* pos,
                                i32* overflow);

/* Re-pairs the n base-100 digits d[0..n) one decimal place to the right
 * (a first digit of 10..99 becomes one integer digit) into out, which holds
 * n + 1 digits; *out_n excludes a last digit that came out 0. */
QZ_API void xdec_update_value_str(const u8* d, i32 n, u8* out, i32* out_n);

/* The mantissa of *v with one integer digit (weight 0), sign kept; zero is
 * copied.  When the mantissa needs more than 20 base-100 digits its
 * integer digit goes to *held (*held_flag 1) and *result keeps the
 * fraction only.  0. */
QZ_API i32 xdec_get_eeee_integer_decimal(const xdec* v, i32* held, i32* held_flag, xdec* result);

/* Replaces *v by its mantissa rounded half away from zero to the fraction
 * group's count of digits (0 for fmt NULL), the held digit added back; a
 * mantissa carried to 10 becomes 1.  *exp10 is the decimal exponent (of
 * the first digit, plus one after such a carry); *held and *held_flag end
 * cleared.  0 or an arithmetic error. */
QZ_API i32 get_xdec_base10_weight_after_round(xdec* v, const num_fmt* fmt, i32* held, i32* held_flag,
                                              i32* exp10);

/* What stands around the integer digit of a scientific number: 1 the group
 * character after it (the first separator follows the first digit
 * element), 2 a blank before it (a separator elsewhere), 0 nothing. */
QZ_API i32 xdec_to_char_integer_eeee_group(const num_fmt* fmt);

/* Pieces of the sign and currency pass over text of *len bytes in cap
 * bytes, *ins the insertion point: 1 when text has a digit 1..9; the
 * currency field before (prefix 1) or after (prefix 0) the number; the
 * sign before and the sign after the number (neg 1 for a negative value,
 * blank_form 1 in the blank-on-zero form); the fill-mode trimming of blanks
 * and of the zeros of trailing "9" fraction elements.  0 or -6108. */
QZ_API i32 xdec_to_char_has_digit_not_zero(const char* text, i32 len);
QZ_API i32 xdec_to_char_prefix_postfix_c_l_flag(const num_fmt* fmt, i32 prefix, char* text, i32* len, i32 cap,
                                                i32* ins);
QZ_API i32 xdec_to_char_prefix_sign_flag(const num_fmt* fmt, i32 neg, i32 blank_form, char* text, i32* len,
                                         i32 cap, i32* ins);
QZ_API i32 xdec_to_char_postfix_sign_flag(const num_fmt* fmt, i32 neg, i32 blank_form, char* text, i32* len,
                                          i32 cap, i32* ins);
QZ_API void xdec_to_char_fm_trunc_blank_and_end_zero(const num_fmt* fmt, char* text, i32* len);

/* The sign, currency, blank-on-zero and fill-mode pass over a body text of
 * *len bytes in a buffer of cap bytes, for a value of the given sign byte;
 * *len is updated and the text kept NUL-terminated.  0, or -6108 when the
 * text would not fit cap. */
QZ_API i32 xdec_to_char_process_prefix_postfix(u8 sign, const num_fmt* fmt, char* text, i32* len, i32 cap);

/* Text splicers over a NUL-terminated text of *len bytes in cap bytes:
 * insert n bytes at pos; insert n blanks at *pos and move *pos behind
 * them; append n bytes; append n copies of c.  0, or -6108 (nothing
 * changed) when the result would not leave room for the NUL. */
QZ_API i32 ndec_append_prefix(char* text, i32* len, i32 cap, i32 pos, const char* ins, i32 n);
QZ_API i32 ndec_append_prefix_n_blank(char* text, i32* len, i32 cap, i32* pos, i32 n);
QZ_API i32 ndec_append_postfix(char* text, i32* len, i32 cap, const char* add, i32 n);
QZ_API i32 ndec_append_postfix_n_char(char* text, i32* len, i32 cap, char c, i32 n);

/* Reads text_len bytes of text (at most NUM_FMT_IN_MAX) as a number under
 * a format of fmt_len bytes, which must be a number (kind 1) or
 * hexadecimal (kind 4) format; _nls with an NLS string of nls_len bytes
 * applied for reading (nls may be NULL).  The compatibility mode of the
 * session decides the strictness (2 strict, 7 lenient about separators).
 * *out is cleared first.  0; -6128 for any text that does not match (also
 * one of more than NUM_FMT_IN_MAX bytes or without any digit); -6129 for a
 * format that does not compile, is too long, or is of another kind;
 * -4038; -503; or an error of the decimal parser (-6102).  *out must not
 * be used on failure. */
QZ_API i32 char_to_dec_with_fmt_nls(struct qzenv* env, const char* text, i32 text_len, const char* fmt,
                                    i32 fmt_len, const char* nls, i32 nls_len, const char* num_chars, xdec* out);
QZ_API i32 char_to_dec_with_fmt(struct qzenv* env, const char* text, i32 text_len, const char* fmt, i32 fmt_len,
                                xdec* out, const char* num_chars);

/* The matcher: rewrites the NUL-terminated text of *len bytes (in a buffer
 * of at least *len + 2 bytes) into the clean number text ("-" when
 * negative, the digits, the format's decimal character, "E" and the
 * exponent), reading group_char as the group character.  0 or -6128. */
QZ_API i32 char_to_dec_process_prefix_postfix(struct qzenv* env, char* text, i32* len, const num_fmt* fmt,
                                              char group_char);

/* Checks of the matcher: separator positions of the digits and group
 * characters before the point (by compatibility mode); integer and
 * fraction digit counts of a clean text; hexadecimal digit count; the text
 * after a trailing local currency.  0 or -6128. */
QZ_API i32 char_to_dec_check_common_body_group(const char* grp, i32 n, const num_fmt* fmt, char group_char,
                                               i32 mode);
QZ_API i32 char_to_dec_check_common_body_len(const char* clean, i32 n, const num_fmt* fmt);
QZ_API i32 char_to_dec_x_body_check(i32 digits, const num_fmt* fmt);
QZ_API i32 char_to_dec_check_l_tail(const char* tail, i32 n, const num_fmt* fmt, char group_char);

/* Matching state of one text read under a format, shared by the matcher's
 * steps.  clean receives the clean number text, grp the digits and group
 * characters before the point; only their first nclean / ngrp bytes are
 * meaningful. */
#define CHAR_TO_DEC_TEXT_SIZE 1024
typedef struct char_to_dec_match {
  const num_fmt* fmt;
  i32 mode;          /* compatibility mode of the session */
  i32 hex;           /* 1 for a hexadecimal format */
  char group_char;   /* group character read */
  u32 prefix;        /* prefix elements matched ("$", "L", "C", leading "S") */
  u32 postfix;       /* postfix elements matched ("L", "C", "S", "MI", "PR", "EEEE") */
  i32 sign;          /* 0 unknown, 1 positive, 2 negative */
  i32 started;       /* 1 once a digit, group or decimal character was read */
  i32 point;         /* 1 after the decimal character */
  i32 point_index;   /* index of the decimal character in clean, or -1 */
  i32 exp_index;     /* index of the "E" in clean, or -1 */
  i32 post_currency; /* 1 after a currency text behind the number */
  i32 exp_sign;      /* 1 after the exponent's sign */
  i32 any_digit;
  i32 nclean;
  i32 ngrp;
  char clean[CHAR_TO_DEC_TEXT_SIZE];
  char grp[CHAR_TO_DEC_TEXT_SIZE];
} char_to_dec_match;

/* Matching steps at text[*pos], the text ending at text[*end - 1] (*end >
 * *pos).  Each returns 1 when it matched and consumed its characters
 * (*pos moved, or *end for a trailing sign or ">"), 0 when it does not
 * apply, or -6128 when the element breaks a restriction (mode 2).  The
 * sign: at the start only, once; "<...>" for "PR", a leading "+"/"-", or
 * a trailing one for "S" or "MI".  The dollar: "$" at the start.  The
 * currency texts: "L" or "C" (either case) at the start, or after the
 * number (before an exponent, once; "L" with char_to_dec_check_l_tail).
 * The exponent: "E"/"e" once for "EEEE", then one sign; both go to clean. */
QZ_API i32 char_to_dec_is_nls_sign(char_to_dec_match* m, const char* text, i32* pos, i32* end);
QZ_API i32 char_to_dec_is_nls_dollar(char_to_dec_match* m, const char* text, i32* pos, i32* end);
QZ_API i32 char_to_dec_is_nls_c_l_currency(char_to_dec_match* m, const char* text, i32* pos, i32* end);
QZ_API i32 char_to_dec_is_nls_eeee_sign(char_to_dec_match* m, const char* text, i32* pos, i32* end);

/* 1 for "0".."9", and with hex non-zero also "a".."f" and "A".."F"; else 0. */
QZ_API i32 char_to_dec_is_digit(char c, i32 hex);

/* Records a matched prefix or postfix element; in mode 2 it is first
 * checked against the restriction tables.  0 or -6128. */
QZ_API i32 char_to_dec_string_prefix_parse(char_to_dec_match* m, u32 flag);
QZ_API i32 char_to_dec_string_postfix_parse(char_to_dec_match* m, u32 flag);

/* After the text: every "$", "L", "C" and "EEEE" of the format matched
 * where it stands; in mode 2 also the sign rules of "S", "MI" and "PR".
 * 0 or -6128. */
QZ_API i32 char_to_dec_check_prefix_postfix(const char_to_dec_match* m);

/* The digit group a digit read from the right falls into: *g itself when
 * it is a digit group; in mode 7 a separator group is skipped back to the
 * previous digit group (*rem its count).  0, or -6128 with no group left
 * or a separator group outside mode 7. */
QZ_API i32 char_to_dec_get_digit_group(const num_fmt_grp** g, i32* rem, i32 mode);

/* Conversions of a clean text of len bytes: a number with the format's
 * decimal character (the parser's codes; -6128 for an empty text), and
 * hexadecimal digits (an empty text is 0).  0, -6128 or -6102. */
QZ_API i32 char_to_dec_by_common_fmt(const char* clean, i32 len, const num_fmt* fmt, xdec* out);
QZ_API i32 char_to_dec_by_x_fmt(const char* clean, i32 len, xdec* out);

/* ======================================================================
 * 10. Powers, exponentials, logarithms and bit aggregates
 *
 * Every step rounds to the working precision like the arithmetic above.
 * Codes: -6102 data overflow (after the overflow rule below), -6803
 * invalid parameter value, -6103 and the other arithmetic errors.
 * ====================================================================== */

/* 2^27: integral bases below it are raised on 64-bit integers. */
QZ_API_DATA const xdec global_dec_08000000;

/* base ^ exponent for any exponent: integral exponents as
 * xdec_pow_integer; otherwise exp(exponent * ln(base)), -6803 for a
 * negative base. */
QZ_API i32 xdec_power_dec_new(const xdec* base, const xdec* exponent, xdec* out);

/* base ^ exponent for an integral exponent (rounded half away from zero to
 * 32 bits).  Results too large or too small settle by the overflow rule
 * (xdec_power_check_code_overflow): 0 when the magnitude shrinks toward
 * zero, else the error.  A base of magnitude at least e gives -6102 above
 * exponent 290 and 0 below -299.  -6803 for a negative base with an
 * exponent beyond 32 bits. */
QZ_API i32 xdec_pow_integer(const xdec* base, const xdec* exponent, xdec* out);

/* The special cases of both powers: exponent 0 gives 1; base 0 gives 0
 * (-6102 for a negative exponent); exponent 1 gives the base; base 1 gives
 * 1, base -1 gives +-1 by the parity of an integral 32-bit exponent (else
 * -6803).  *done is 1 when *out is the result (or the code an error). */
QZ_API i32 xdec_power_prepare_check_args_01(const xdec* base, const xdec* exponent, xdec* out, i32* done);

/* magnitude ^ n for n >= 1: integral magnitudes below 2^27 on 64-bit
 * integers (xdec_pow_int64, falling back to decimals per factor on
 * overflow), others by decimal squaring.  The recursive 64-bit form
 * leaves either an integer (*is_int 1, *int_out) or a decimal (*dec_out). */
QZ_API i32 xdec_pow_abs(const xdec* magnitude, i32 n, xdec* out);
QZ_API i32 xdec_pow_abs_recursive(const xdec* x, i32 n, xdec* out);
QZ_API i32 xdec_pow_int64(i64 a, i32 n, xdec* out);
QZ_API i32 xdec_pow_int64_recursive(i64 a, i32 n, i32* is_int, i64* int_out, xdec* dec_out);

/* The overflow rule: 0 with *out = 0 when |base| > 1 with exp_sign < 0,
 * or |base| < 1 with exp_sign > 0; else error. */
QZ_API i32 xdec_power_check_code_overflow(const xdec* base, i32 exp_sign, i32 error, xdec* out);

/* e ^ x (the integral power of global_xdec_exp times the series of the
 * fraction); the series alone for |x| < 1 (at most 48 terms after the first
 * two; an overflow inside it ends it with the sum so far). */
QZ_API i32 xdec_exp_power_dec(const xdec* x, xdec* out);
QZ_API i32 xdec_exp_power_dec_with_taylor(const xdec* x, xdec* out);

/* ln x; -6803 for x <= 0.  ln 2 is global_xdec_ln2 exactly. */
QZ_API i32 xdec_exp_ln_dec(const xdec* x, xdec* out);

/* Running AND, OR or XOR of decimal integers (fractions truncated). */
#define XDEC_BIT_AGG_CAPACITY 120
typedef struct xdec_bit_agg {
  i32 op;        /* '&', '|' or '^' */
  i32 state;     /* 0 nothing yet, 1 the result in value, 2 in the digits */
  u64 value;
  u8 area[128];  /* XDEC_HEX_NIBBLES nibbles, least significant first */
  u8* digits;    /* the first 8-byte boundary in area (not read: the calls
                    find the area from the record's address, so a record
                    may be moved with memcpy) */
  i32 capacity;  /* XDEC_BIT_AGG_CAPACITY */
  i32 nsig;      /* significant nibbles of the digits */
} xdec_bit_agg;

/* Starts an aggregate (the digit area cleared: an aggregate that receives
 * no value gives 0). */
QZ_API void xdec_bit_agg_init(xdec_bit_agg* state, i32 op);

/* Folds one value in.  0; -6102 for more than 40 integer digits; -543 for
 * an operator other than '&', '|', '^'. */
QZ_API i32 xdec_bit_calc(xdec_bit_agg* state, const xdec* value);

/* The result (the digits read as a 160-bit two's-complement integer).  0
 * or -6102. */
QZ_API i32 xdec_bit_agg_get_res(xdec_bit_agg* state, xdec* out);

QZ_END_DECLS

#endif /* QZ_XDEC_H */
