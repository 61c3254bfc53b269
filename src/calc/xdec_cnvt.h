// Decimal conversions with machine integers, floating point, the 160-bit
// nibble form, binary column forms, the extended sequence form and
// intervals.
#pragma once

#include "calc/qztime_interval.h"
#include "calc/xdec.h"

// Nibbles of the two's-complement hex form, least significant first.
#define XDEC_HEX_NIBBLES 40
// Type words of the intervals built from numbers.
#define XDEC_IVDT_TYPE 1686u  // DAY TO SECOND, leading 9, fraction 6
#define XDEC_IVYM_TYPE 406u   // YEAR TO MONTH, leading 9, fraction 6

QZ_API i32 xdec_get_int64(const xdec* v, i64* out);
QZ_API i32 xdec_get_int(const xdec* v, i32* out);
QZ_API i32 xdec_get_ulint64(const xdec* v, u64* out);
QZ_API i32 xdec_get_int64_directly(const xdec* v, i64* out, char* sign_char);
QZ_API i32 xdec_get_dec_int64(const xdec* v, i32 prec, i32 scale, i64* out);
QZ_API i32 xdec_get_dec_int(const xdec* v, i32 prec, i32 scale, i32* out);
QZ_API i32 xdec_from_int64(xdec* r, i64 v, i32 max_int_digits);
QZ_API i32 xdec_from_ulint64(xdec* r, u64 v);
QZ_API i32 xdec_from_dec_int64(xdec* r, i64 v, i32 scale);
QZ_API i32 xdec_from_dec_int(xdec* r, i32 v, i32 scale);
QZ_API i32 xdec_from_int64_with_len_prec(i64 v, i32 prec, i32 scale, xdec* r);

QZ_API double xdec_get_double(qzenv* env, const xdec* v, i32* code, i32 check);
QZ_API i32 xdec_from_double(qzenv* env, xdec* r, double x);
QZ_API i32 xdec_from_float(qzenv* env, xdec* r, float x);
QZ_API i32 xdec_from_double_with_len_prec(qzenv* env, i32 prec, i32 scale, xdec* r, double x);
QZ_API i32 xdec_from_float_with_len_prec(qzenv* env, i32 prec, i32 scale, xdec* r, float x);

QZ_API i32 xdec_in_ulint64(const xdec* v);
// Writes XDEC_HEX_NIBBLES nibbles.
QZ_API i32 xdec_ulint64_get_hex(u8* nibbles, i32 unused, u64 v);
QZ_API i32 xdec_get_hex(const xdec* v, u8* nibbles);
QZ_API i32 xdec_from_hex(const u8* nibbles, i32 unused, xdec* r);

QZ_API i32 xdec_from_binary_old(const u8* bytes, i32 len, i32 prec, i32 scale, xdec* r);
QZ_API i32 xdec_from_binary_new(qzenv* env, const u8* bytes, i32 len, i32 prec, i32 scale, xdec* r);

// out[0] the high word (sign in bit 63, magnitude over 10^18 in bits 0..59),
// out[1] the low word (below 10^18).
QZ_API i32 xdec_to_extd_seq(const xdec* v, i64* out);
QZ_API i32 xdec_from_extd_seq(i64 high, i64 low, xdec* r);

QZ_API i32 xdec_to_ivdt(qzenv* env, const xdec* v, const char* unit, i32 unit_len, interval_dt* r);
QZ_API i32 xdec_to_ivym(qzenv* env, const xdec* v, const char* unit, i32 unit_len, interval_ym* r);
