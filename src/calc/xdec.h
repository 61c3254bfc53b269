// Exact decimal numbers: the in-memory value `xdec`, its order-preserving
// stored form, arithmetic, conversions with machine numbers and plain text.
//
// Stored form (1..21 bytes): zero is 0x80.  Otherwise an exponent byte,
// 0xC1 + weight for a positive value or its complement 0x3E - weight for a
// negative one, then the base-100 digits most significant first (positive
// digit d as d + 1, negative digit d as 101 - d), and for a negative value
// shorter than 21 bytes a terminator byte 102.  memcmp of two stored forms
// (a prefix counting as smaller) orders them like the numbers.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"

struct xdec {
  u8 sign;       // XDEC_SIGN_ZERO, XDEC_SIGN_POS or XDEC_SIGN_NEG
  u8 ndigits;    // integer digits + rscale
  u8 rscale;     // decimal digits after the point, trailing zeros excluded
  i16 weight;    // base-100 exponent of the first digit
  u8 len;        // length of the stored form, 1..21
  u8 value[23];  // the stored form followed by one 0 byte
};

static_assert(sizeof(xdec) == 30, "xdec is a 30-byte value");

#define XDEC_SIGN_ZERO 0x80
#define XDEC_SIGN_POS 0xC1
#define XDEC_SIGN_NEG 0x3E
#define XDEC_NEG_END 102        // terminator of a negative stored form
#define XDEC_MAX_STORED_LEN 21  // longest stored form
#define XDEC_FLOAT_SCALE 129    // scale word of FLOAT(p)

// Result codes used by the decimal routines.
#define XDEC_EC_OVERFLOW (-6102)
#define XDEC_EC_DIVIDE_ZERO (-6103)
#define XDEC_EC_STR_TRUNC (-6108)
#define XDEC_EC_CAST_STR (-6111)
#define XDEC_EC_INTERVAL_OVERFLOW (-6117)
#define XDEC_EC_PREC_LEN (-6122)
#define XDEC_EC_INVALID_NUMBER (-6128)
#define XDEC_EC_DATA_LOSE (-6149)
#define XDEC_EC_INVALID_DEC (-6151)
#define XDEC_EC_POS_OVERFLOW (-6164)
#define XDEC_EC_NEG_OVERFLOW (-6165)
#define XDEC_EC_INVALID_PARA (-6803)
#define XDEC_WARN_EMPTY 109
#define XDEC_WARN_SCALE_TRUNC 114

// Size callers give to the dump writers; the longest dump is shorter.
#define XDEC_DUMP_BUF_SIZE 200

// Formatting information of decimal text.
struct xdec_info {
  i32 compatible_mode;
  i32 zero_flag;       // 1 keep the zero before the point, 2 omit it, 3 by DEC_CAST_FORMAT
  i32 decimal_char;
  i32 end_with_dot;    // 1: a value without a fraction ends with the decimal character
  i32 pure_with_zero;  // computed: 1 writes "0" before the point of a value below one
};

// ---- Constants ----------------------------------------------------------
QZ_API const xdec xdec_zero;
QZ_API const xdec xdec_2_power_63_val;  // 9223372036854775808
QZ_API const xdec xdec_min_int64_val;   // -9223372036854775808
QZ_API const xdec xdec_max_ulint64_val;  // 18446744073709551615
QZ_API const xdec xdec_2_power_27_val;
QZ_API const xdec global_xdec_16_power_8;
QZ_API const xdec global_xdec_16_power_16;
QZ_API const xdec global_xdec_16_power_24;
QZ_API const xdec global_xdec_16_power_32;
QZ_API const xdec global_xdec_exp;  // e, 39 significant digits
QZ_API const xdec global_xdec_ln2;  // ln 2, 40 significant digits

// Local currency symbol for the number-format models (empty until set).
QZ_API char local_currency[4];

// Two-digit tables of the text routines.
QZ_API const u8 xdec_char_to_digit_arr[100];
QZ_API const char* const xdec_to_char_arr[100];
QZ_API const char xdec_to_div_arr[101];
QZ_API const i32 xdec_low_zero_arr[101];

// ---- Value and stored form ----------------------------------------------
QZ_API void xdec_fill_zero(xdec* v);
QZ_API void xdec_fill_one(xdec* v);
QZ_API void xdec_fill_1_to_99(xdec* v, i32 n);
QZ_API void xdec_fill_max_with_len_prec(xdec* v, i32 prec, i32 scale);
QZ_API void xdec_copy(xdec* dst, const xdec* src);
QZ_API i32 xdec_neg(const xdec* src, xdec* dst);
QZ_API i32 xdec_abs(const xdec* src, xdec* dst);
QZ_API i32 xdec_cmp(const xdec* a, const xdec* b);
QZ_API i32 xdec_is_integer(const xdec* v);
QZ_API i32 xdec_is_overflow(u8 sign, i32 weight);
QZ_API i32 xdec_is_8000000000000000(const xdec* v);
QZ_API i32 xdec_validate(const u8* bytes, i32 len);
QZ_API void xdec_set_len_prec(xdec* v);
QZ_API void xdec_remove_zero(xdec* v);
QZ_API i32 xdec_move_from_nrec(qzenv* env, xdec* v, const u8* bytes, i32 len);
// Writes at most XDEC_MAX_STORED_LEN bytes.
QZ_API i32 xdec_write_to_rec(qzenv* env, const xdec* v, u8* dst, i32* out_len);
// Copy stored bytes; lengths outside 1..21 give -6122 and write nothing.
QZ_API i32 xdec_compress(const u8* bytes, i32 len, u8* dst, i32* out_len);
QZ_API i32 xdec_decompress(void* unused1, void* unused2, const u8* bytes, i32 len, u8* dst, i32* out_len);
QZ_API void xdec_validate_for_calc(qzenv* env, xdec* v, const char* caller);
// Diagnostic texts, cut to the buffer size (NUL included).
QZ_API void xdec_dump(const xdec* v, char* buf, i32 size);
QZ_API void xdec_value_dump(const u8* bytes, i32 len, char* buf, i32 size);
QZ_API void xdec_init_rmb_flag();
QZ_API i32 xdec_get_max_def_len();

// ---- Arithmetic -----------------------------------------------------------
QZ_API i32 xdec_add(const xdec* a, const xdec* b, xdec* r);
QZ_API i32 xdec_sub(const xdec* a, const xdec* b, xdec* r);
QZ_API i32 xdec_mul(const xdec* a, const xdec* b, xdec* r);
QZ_API i32 xdec_div(const xdec* a, const xdec* b, xdec* r);
QZ_API i32 xdec_mod(const xdec* a, const xdec* b, xdec* r);
QZ_API i32 xdec_add_abs(const xdec* a, const xdec* b, xdec* r);
QZ_API i32 xdec_sub_abs(const xdec* a, const xdec* b, xdec* r);
QZ_API i32 xdec_mul_abs(const xdec* a, const xdec* b, xdec* r);
QZ_API i32 xdec_div_abs(const xdec* a, const xdec* b, xdec* r);
QZ_API i32 xdec_round(const xdec* v, i32 prec, i32 scale, xdec* r);
QZ_API void xdec_trunc_scale(xdec* v);
QZ_API i32 xdec_trunc_scale_with_pos(const xdec* v, i32 pos, xdec* r);
QZ_API i32 xdec_check_format(qzenv* env, xdec* v, i32 prec, i32 scale, i32* err);
QZ_API i32 xdec_check_float_format(const xdec* v, i32 prec);
QZ_API i32 xdec_format(qzenv* env, xdec* v, i32 prec, i32 scale);
QZ_API i32 xdec_to_float_xdec(const xdec* v, i32 prec, xdec* r);
QZ_API i32 xdec_from_xdec_with_len_prec(qzenv* env, const xdec* v, i32 prec, i32 scale, xdec* r);
// Writes at most XDEC_MAX_STORED_LEN bytes.
QZ_API i32 xdec_move_to_nrec_fld(qzenv* env, u8* dst, const xdec* v, i32 prec, i32 scale, i32* out_len);
QZ_API i32 xdec_add_one_to_lowest_digit(const xdec* v, i32 unused, i32 a, u8 sign, xdec* r);
// Digit buffer: positions 1..count hold digit bytes (d + 1) of a magnitude
// whose first position has the weight of `v`; index 0 is not used.
QZ_API i32 xdec_abs_calc_over(xdec* v, u8* buf);
QZ_API i32 xdec_set_result(xdec* v, const u8* digits, i32 count, i32 leading_zeros);
QZ_API i32 xdec_div_get_quotient_int_by_16(const xdec* v, xdec* r, i32* rem);
QZ_API i32 xdec_div_get_quotient_int64_by_2_power_56(const xdec* v, xdec* r, i64* rem);

// ---- Text -----------------------------------------------------------------
QZ_API i32 xdec_from_char_with_nls_low(xdec* r, const char* text, i32 len, char dec_char, i32 mode);
QZ_API i32 xdec_from_char(xdec* r, const char* text, i32 len);
QZ_API i32 xdec_from_char_with_check(xdec* r, const char* text, i32 len);
QZ_API i32 xdec_from_char_with_nls(xdec* r, const char* text, i32 len, char dec_char);
QZ_API i32 xdec_from_char_with_nls_direct(xdec* r, const char* text, i32 len, char dec_char);
QZ_API i32 xdec_from_char_with_len_prec(qzenv* env, const char* text, i32 len, i32 prec, i32 scale,
                                        char dec_char, xdec* r);
QZ_API i32 xdec_from_char_with_len_prec2(qzenv* env, const char* text, i32 len, i32 prec, i32 scale,
                                         char dec_char, xdec* r);
QZ_API i32 xdec_from_char_with_len_prec3(qzenv* env, const char* text, i32 len, i32 prec, i32 scale,
                                         char dec_char, xdec* r);
QZ_API i32 xdec_from_char_get_eeee(u8 sign, char dec_char, i32 mode, const char* start, i32* len,
                                   const char** end, const char* marker, i32* exponent);
QZ_API i32 num_str_replace_decimal_char(char* text, char dec_char);

QZ_API void xdec_info_set_with_flag(qzenv* env, xdec_info* info, char dec_char, i32 request, const xdec* v);
QZ_API void xdec_info_set_with_compatible_mode(qzenv* env, xdec_info* info, i32 compatible_mode, char dec_char,
                                              i32 request);
QZ_API i32 xdec_info_calc_pure_with_zero(qzenv* env, i32 compatible_mode, i32 request);
// Text writers: `size` is the largest number of characters written; the
// buffer holds size + 1 bytes for the terminating NUL.
QZ_API i32 xdec_to_char_len(const xdec_info* info, const xdec* v);
QZ_API i32 xdec_to_char2_low(const xdec_info* info, const xdec* v, char* out, i32 size, i32* out_len,
                             i32* out_frac);
QZ_API i32 xdec_to_char2(const xdec* v, char* out, i32 size, i32* out_len);
QZ_API i32 xdec_to_char3(const xdec* v, char* out, i32 size, i32* out_len);
QZ_API i32 xdec_to_char2_with_nls(const xdec* v, char* out, i32 size, char dec_char, i32* out_len);
QZ_API i32 xdec_to_char_with_zero_info(qzenv* env, const xdec_info* info, const xdec* v, char* out, i32 size,
                                       i32 prec, i32 scale, i32* out_len);
QZ_API i32 xdec_to_char_with_zero(qzenv* env, const xdec* v, char* out, i32 size, i32 prec, i32 scale,
                                  char dec_char, i32* out_len);
// Exponent form ("1.234E3"); at most 48 characters.
#define XDEC_EXP_TEXT_MAX 48
QZ_API i32 xdec_to_char(const xdec* v, char* out, i32 size, i32* out_len);
