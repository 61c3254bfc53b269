// Text editing: ASCII case mapping, trimming, blank collapsing, quote
// doubling and escaping, list splitting, and the small set of routines that
// work on 8-bit or UTF-16 text (UTF-16: 16-bit units in machine order ended
// by one zero unit; lengths in bytes).
//
// Blank means 0x20 only; white space means blank, tab, CR and LF.
#pragma once

#include "os/os_types.h"

#define UTL_NAME_SLOT_SIZE 129  // 128 characters and a terminator

#define EC_INVALID_OBJ_NAME_LEN (-2253)  // "Invalid length of object's name"
#define EC_TOO_MANY_OBJECTS (-3524)      // "Too many objects"

// Case mapping and comparison.
QZ_API char qzupper(char c);
QZ_API char qzlower(char c);
QZ_API char* qz_strupr(char* text);
QZ_API i32 qz_strncmp_ncs(const void* unused, const char* s1, const char* s2, u32 len);
QZ_API u32 qz_mb_len(const void* text, i32 utf16);
// Writes the terminator at byte `len` (two zero bytes for UTF-16); the
// buffer holds len + 1 (len + 2) bytes.
QZ_API void qz_mb_set_end(void* buf, u32 len, i32 utf16);
// dst holds qz_mb_len(src) plus the terminator.
QZ_API void* qz_mb_strcpy(void* dst, const void* src, i32 utf16);
QZ_API i32 qz_mb_strcmp(const void* s1, const void* s2, i32 utf16);
QZ_API i32 qz_mb_stricmp(const void* s1, const void* s2, i32 utf16);
QZ_API i32 qz_mb_strnicmp(const void* s1, const void* s2, u32 byte_len, i32 utf16);

// Trimming.  The outputs of utl_trunc_str(_ex) hold the input length + 1.
QZ_API void utl_trunc_str(const char* text, char* out, u32* out_len);
QZ_API void utl_trunc_str_ex(const char* text, char* out, u32 len, u32* out_len);
QZ_API void utl_trim_space_right(char* start, char* last);
QZ_API char* utl_trim_space_left(char* text, u32 len);
QZ_API char* utl_trim_space_left_2(char* text);
QZ_API void utl_trim_lr_space(char** text);
QZ_API i32 utl_trim_username(char* text);
QZ_API void utl_process_space(char* text);

// Quote doubling and escaping.  The output holds 2 x the input length + 1.
QZ_API u32 dup_chr(const char* text, char* out, char ch);
QZ_API u32 dup_chr2(const char* text, char* out, u32 unused, char ch);
QZ_API u32 dup_chr_ex(const char* text, char* out, u32 unused, char ch, char esc);
QZ_API u32 dup_chr_with_length(const char* buf, u32 len, char* out, u32 unused, char ch);
// In place: every occurrence of quote is doubled; the buffer holds twice
// the text length + 1.
QZ_API void utl_process_string_using_quote(char* text, char quote);
QZ_API void utl_process_string_with_single_quotes(char* text);
QZ_API void utl_process_string_with_double_quotes(char* text);

// Splitting; the separators of the text become terminators.
QZ_API u32 utl_str_to_num_arr(char* text, u32 max_count, i32* arr);
QZ_API u32 utl_str_to_name_arr(char* text, u32 max_count, char (*names)[UTL_NAME_SLOT_SIZE]);
QZ_API i32 utl_str_split_with_pos_arr(char* text, char sep, u32 max_len, u32 max_count, u32* pos, u32* out_count);
