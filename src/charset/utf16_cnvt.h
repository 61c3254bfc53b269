// Text of a local code page or UTF-8 to and from UTF-16 (16-bit units in the
// machine's byte order; lengths and room in bytes).
//
// Ids handled: 1 UTF-8, 2 GBK, 4 ISO 8859-9, 6 EUC-KR, 10 GB18030 (tables),
// 8 ISO 8859-1 and 11 TIS-620 (arithmetic); any other id gives -2011 before
// anything is read or written.  Results 0, 101 (destination full: nothing of
// the next character is written; the source count stops at its first byte),
// -6819 (invalid or cut input).  Outputs as for the UTF-8 converters.
// Characters above U+FFFF travel as surrogate pairs; a lone surrogate unit is
// kept as a code point of its own.
#pragma once

#include "charset/code_page.h"

QZ_API i32 qz_LocalToUtf16(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars, u64* used,
                           u64* written);
QZ_API i32 qz_Utf16ToLocal(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars, u64* used,
                           u64* written);
QZ_API i32 qz_get_local_to_utf16_byte_num(const void* text, u64 len, i32 id, u64* bytes);
QZ_API i32 qz_get_utf16_to_local_byte_num(const void* units, u64 len, i32 id, u64* bytes);

// One code point per character of UTF-8, GBK, EUC-KR or GB18030 text; vals
// needs room for one value per source byte.  0 or -6819 (cut character).
QZ_API i32 qz_get_char_unicode_vals(const void* text, u64 len, i32 id, i32* vals, u64* count);

// Code point of one UTF-8 character packed big-endian (continuation bytes not
// checked).
QZ_API u32 utf8_to_unicode_value(u32 packed);

// The paths behind the dispatch.
QZ_API i32 utf8_to_utf16(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                         u64* written);
QZ_API i32 utf16_to_utf8(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                         u64* written);
QZ_API i32 iso8859_1_to_utf16(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                              u64* written);
QZ_API i32 utf16_to_iso8859_1(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                              u64* written);
QZ_API i32 tis620_to_utf16(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                           u64* written);
QZ_API i32 utf16_to_tis620(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                           u64* written);
QZ_API i32 LocalToUtf16_convert_code_with_map(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room,
                                              u64* chars, u64* used, u64* written);
QZ_API i32 Utf16ToLocal_convert_with_map(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars,
                                         u64* used, u64* written);

// Decodes one UTF-8 character with full validation: 0 with the code point and
// its width, or -6819 for an invalid or cut sequence (and for a value beyond
// U+10FFFF, which UTF-16 cannot carry).
QZ_API i32 utf8_to_utf16_low(const void* src, u64 src_len, u32* cp, u32* width);
// Writes a code point of up to 31 bits as 1 to 6 UTF-8 bytes: 0, or 101 when
// room is smaller than the sequence; *needed gets its length either way.
QZ_API i32 utf16_to_utf8_low(u32 cp, void* dst, u64 room, u32* needed);
