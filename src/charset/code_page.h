// Code-page ids, their names and the byte width of one character.
#pragma once

#include "os/os_types.h"

typedef i32 qz_char_code;

#define PG_UTF8 1
#define PG_GBK 2
#define PG_BIG5 3
#define PG_ISO_8859_9 4
#define PG_EUC_JP 5
#define PG_EUC_KR 6
#define PG_KOI8R 7
#define PG_ISO_8859_1 8
#define PG_SQL_ASCII 9
#define PG_GB18030 10
#define PG_ISO_8859_11 11
#define PG_UTF16 12

// Results shared by the conversions.
#define QZ_CS_OK 0
#define QZ_CS_TRUNCATED 101         // "String truncated": the destination is full
#define QZ_CS_NOT_INTEGRATED -6819  // "String not integrated": text ends inside a character
#define QZ_CS_CODE_ERROR -2011      // "Char code error": the id is not handled

// 1 where every character of the code page is one byte, 0 where the width is
// computed per character; indexed by id 0 to 11 (no entry for UTF-16).
QZ_API const i32 pg_mblen_arr[12];

// 1 for the ids 1 to 12, else 0.
QZ_API i32 pg_check_encoding(i32 id);

// "PG_UTF8" .. "PG_UTF16", or "UNKNOWN".
QZ_API const char* qz_get_code_str_by_id(i32 id);

// Byte length (1 to 4) of the character that begins at text[pos], from its
// first byte and, for GB18030, the byte after it; 0 for an id outside 1-12.
// Whether the text holds that many bytes is the caller's check.
QZ_API i32 encoding_mblen(i32 id, const u8* text, u32 pos);

// Counts the whole characters of text[0..len) and their bytes (both outputs
// optional).  0, or -6819 when the last character runs past len.
QZ_API i32 qz_get_valid_chars(const u8* text, u32 len, i32 id, u32* chars, u32* bytes);

// 1 when the text begins with the code page's full-width space (E3 80 80 in
// UTF-8, A1 A1 in GBK, EUC-KR and GB18030); *width is set to 3 or 2 whenever
// the text is long enough for that test.
QZ_API i32 qz_is_space_SBC_case(const u8* text, u32 len, i32* width, i32 id);
