// Floating-point text: IEEE binary32 and binary64 values to and from text.
//
// - fixed-precision scientific text with trimmed zeros (qz_dou2char);
// - the shortest text that reads back to the same value, through the Ryu
//   digit generation (qz_*_to_shortest_decimal_buf, qz_d2d, qz_f2d);
// - a parser of number text into a double (qz_double_from_char);
// - the words for infinities and NaN;
// - conversion of floating-point values to 64-bit integers.
//
// Every writer takes the capacity of the caller's buffer and fails with
// -6108 ("String truncated") without writing when the text does not fit.
#pragma once

#include "os/os_types.h"

// A decimal result of the digit generation: mantissa digits and the decimal
// exponent of the last digit (value = mantissa * 10^exponent).
struct qz_fdec64 {
  u64 mantissa;  // at most 17 digits
  i32 exponent;
};

struct qz_fdec32 {
  u32 mantissa;  // at most 9 digits
  i32 exponent;
};

// Longest shortest-texts with their NUL: sign, 17 (9) digits, decimal
// character, "E", exponent sign, 3 (2) exponent digits.
#define QZ_DOUBLE_SHORTEST_BUF_LEN 25
#define QZ_FLOAT_SHORTEST_BUF_LEN 16
// Longest fixed-precision scientific text with its NUL.
#define QZ_DOU2CHAR_BUF_LEN 24

// Fixed-precision scientific text ("%1.15E" for doubles, "%1.7E" for floats,
// trailing mantissa zeros and exponent padding removed): 1234.5 -> 1.2345E3,
// zero -> 0E0. NUL-terminated. Returns the length; 0 for a NaN or an infinity
// (the platform's text is written); -6108 when cap is too small.
QZ_API i32 qz_dou2char(i32 is_double, char* buf, u32 cap, double value);
QZ_API i32 qz_dou2char_with_nls(i32 is_double, char dec_char, char* buf, u32 cap, double value);

// Parses exactly len bytes of number text. Returns 0, 109 (empty or blank
// text, result 0.0), -6128 (malformed) or -6102 (overflow). In mode 1 a
// result beyond the double range is -6102; in mode 0 it is stored as an
// infinity and 0 is returned. *out is written only on success and for 109.
QZ_API i32 qz_double_from_char(const char* text, u32 len, double* out, i32 mode);
QZ_API i32 qz_double_from_char_with_nls(const char* text, u32 len, double* out, i32 mode, char dec_char);

// "inf", "nan", "-inf", "infinity", "-infinity" (any case). 0 when the text
// is one of them (or 100 when not, or when enabled is 0).
QZ_API i32 qz_double_special_from_str(i32 enabled, const char* text, u32 len, double* out);
// Writes "Inf", "-Inf" or "Nan" with a NUL; 0 when written, 100 for a
// finite value or when enabled is 0, -6108 when cap is too small.
QZ_API i32 qz_double_special_to_str(i32 enabled, char* text, u32 cap, u32* out_len, double value);

// Mode 1 rounds half away from zero, any other mode truncates toward zero.
// 0, or -6102 with *out = 0 (NaN, infinite, or out of range in mode 1).
// Mode 0 clamps finite values beyond the 64-bit range to its limits.
QZ_API i32 dou2int64(i32 mode, i64* out, double value);
QZ_API i32 float2int64(i32 mode, i64* out, float value);

// Shortest round-trip text in scientific form (1.23456E+02, 1E-07, Nan,
// Inf, -Inf, 0, -0), NUL-terminated. Returns the length, or -6108 when cap
// is too small for it. A buffer of QZ_*_SHORTEST_BUF_LEN bytes always fits.
QZ_API i32 qz_double_to_shortest_decimal_buf(char dec_char, char* buf, u32 cap, double value);
QZ_API i32 qz_float_to_shortest_decimal_buf(char dec_char, char* buf, u32 cap, float value);

// Ryu digit generation from the raw IEEE fields (finite, non-zero values;
// bits beyond the fields are ignored).
QZ_API qz_fdec64 qz_d2d(u64 ieee_mantissa, u32 ieee_exponent);
QZ_API qz_fdec32 qz_f2d(u32 ieee_mantissa, u32 ieee_exponent);

// Scientific writers of a decimal result (not NUL-terminated): returns the
// length, -6108, or -6803 when the exponent needs more than three digits. A
// result with exponent 0 has its trailing zeros moved into the exponent
// first.
QZ_API i32 qz_to_chars_64(qz_fdec64 v, i32 negative, char dec_char, char* buf, u32 cap);
QZ_API i32 qz_to_chars_32(qz_fdec32 v, i32 negative, char dec_char, char* buf, u32 cap);

// Fixed-notation writers of an unsigned decimal result with olength digits
// (not NUL-terminated): 0.00123, 12300, 12.3. Returns the length, -6108
// when cap is too small, or -6803 for an olength of 0, above 20 or below the
// mantissa's digit count (a larger one writes leading zeros).
QZ_API i32 qz_to_chars_df(qz_fdec64 v, u32 olength, char dec_char, char* buf, u32 cap);
QZ_API i32 qz_to_chars_f(qz_fdec32 v, u32 olength, char dec_char, char* buf, u32 cap);
