// Predicates over texts and small arrays: digit and integer tests, range
// tests of unsigned integers in decimal or hexadecimal, name tests,
// membership, substring and suffix tests.  All results are 1 true, 0 false
// unless said otherwise.
#pragma once

#include "os/os_types.h"

QZ_API i32 utl_str_is_digit(const char* buf, u32 len);
QZ_API i32 utl_str_is_digit_ex(const char* text);
// Digits with at most one '.'.
QZ_API i32 utl_str_is_digit_include(const char* text);
// An optional leading '+' or '-', then digits with at most one '.'.
QZ_API i32 utl_str_is_digit_include_and_sign(const char* text);
// 0 when the buffer holds a newline.
QZ_API i32 utl_check_line_break(const char* buf, u32 len);

// An optionally signed decimal or "0x"-prefixed hexadecimal integer text.
// Trailing blanks are cut from the text in place.
QZ_API i32 utl_is_integer(char* text);
// Unsigned integer texts of at most 65534, 4294967294 and
// 9223372036854775807 ("0xFFFE", "0xFFFFFFFE", "0x7FFFFFFFFFFFFFFF").
// They cut trailing blanks like utl_is_integer.
QZ_API i32 utl_is_valid_usint(char* text);
QZ_API i32 utl_is_valid_ulint(char* text);
QZ_API i32 utl_is_valid_ulint64(char* text);
// The value of a text that passes utl_is_valid_ulint64 (hexadecimal after
// "0x"), ok = 1; otherwise 0 with ok = 0.  ok may be null.
QZ_API u64 utl_str_to_ulint64(char* text, i32* ok);

// First character an ASCII letter, '_' or '$'; the rest letters, digits,
// '_' or '$'.
QZ_API i32 utl_is_valid_db_or_ins_name(const char* name);

QZ_API i32 utl_is_id_in(u16 count, const i16* ids, i16 id);
QZ_API i32 utl_is_id_in_ulint(u16 count, const i32* ids, i32 id);
QZ_API i32 utl_is_id_in_ex(u16 count, const i32* ids, i32 id);
// Index of the first entry equal to id, or 0xFFFF.
QZ_API u16 utl_get_seq_in_arr(u16 count, const i16* ids, i16 id);
// Case-insensitive match among the first count names; stops at a null entry.
QZ_API i32 utl_is_str_in_arr(const char* text, const char* const* names, u32 count);
// Where part first occurs in text, or null (also for an empty text or part).
QZ_API const char* utl_string_is_sub_string(const char* text, const char* part);
QZ_API u32 utl_get_chr_count(const char* buf, u32 len, char ch);
// Both non-empty, at most 256 characters each, and text ends with suffix.
QZ_API i32 utl_check_string_suffix(const char* text, const char* suffix);
// name ends with suffix; an empty suffix always matches.
QZ_API i32 utl_judge_file_postfix_name(const char* name, const char* suffix);
