// Number and text formatting: bounded printf-style formatting, integers
// with a width limit, zero-padded numbers, digit counts, hexadecimal text,
// bracketed lists for messages, clock texts and boolean words.
#pragma once

#include <cstdarg>

#include "os/os_types.h"

#define EC_DATA_LOSE (-6149)  // "Data lose"

#define UTL_SECONDS_TEXT_SIZE 16  // "hhhhhhh:mm:ss" and the terminator
#define UTL_LOCAL_TIME_TEXT_SIZE 20  // "yyyy-mm-dd hh:mm:ss" and the terminator

// Bounded formatting; the text is always terminated when size > 0.  Returns
// the characters stored: the formatted length, or size - 1 when cut; size 0
// writes nothing and returns 0.
QZ_API i32 qz_snprintf(char* buf, u32 size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
QZ_API i32 qz_vsnprintf(char* buf, u32 size, const char* fmt, va_list ap) __attribute__((format(printf, 3, 0)));

// Decimal text of v into dst (no terminator) within `width` characters
// (capped at 11); -6149 when it does not fit.
QZ_API i32 str_from_int(i32 v, u32 width, char* dst, u32* out_len);
// Exactly width (1 to 5) digits with leading zeros and a terminator; other
// widths write nothing.  Digits above the width are dropped.
QZ_API void qz_itoa_with_len(char* dst, u32 value, u32 width);
QZ_API u32 utl_get_lint64_len(i64 v);
QZ_API u32 utl_get_ulint64_len(u64 v);
// Two upper-case hexadecimal digits per byte and a terminator; out holds
// 2 x len + 1 bytes.  Returns 0.
QZ_API i32 utl_bin_to_char(const u8* bytes, u32 len, char* out);
// "%02u:%02u:%02u" into buf of UTL_SECONDS_TEXT_SIZE bytes; the length.
QZ_API u32 utl_format_seconds(u32 seconds, char* buf);
// The current local time into buf of UTL_LOCAL_TIME_TEXT_SIZE bytes.
QZ_API char* qz_local_time_str(char* buf);

// "[a, b, c]" of the values into buf of `size` bytes (cut to fit, always
// terminated); "(NULL)" for count 0.  Return buf.
QZ_API char* utl_get_int_arr_str(char* buf, u32 size, u32 count, const i32* vals);
QZ_API char* utl_get_int64_arr_str(char* buf, u32 size, u32 count, const i64* vals);
QZ_API char* utl_get_byte_arr_str(char* buf, u32 size, u32 count, const u8* vals);
// u16 values when elem_width is 2, else i32 values.
QZ_API char* utl_get_num_arr_str(char* buf, u32 size, u32 count, const void* vals, u32 elem_width);
// Names in 129-byte slots.
QZ_API char* utl_get_name_arr_str(char* buf, u32 size, u32 count, const char (*names)[129]);

// 1 true, 0 false, 2 not a boolean; compatibility mode 4 reads "1" (after
// leading zeros) as true and anything else as false.
QZ_API i32 utl_string_to_bool(i32 compat_mode, const char* text, u32 len);
// "1"/"0" in mode 4, else "TRUE"/"FALSE"; a constant text.
QZ_API const char* utl_bool_to_string(i32 compat_mode, i32 value, u32* out_len);
