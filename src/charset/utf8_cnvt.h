// Text of a local code page to and from UTF-8.
//
// Every converter takes: source, source length in bytes, the id of the local
// side, destination, destination room in bytes, and three outputs (all set
// on every return): characters converted, source bytes used, destination
// bytes written.  Results: 0; 101 when the destination has no room for the
// next character (nothing of that character is written, and the source count
// stops at its first byte); -6819 for a character cut off by the end of the
// source (strict forms; the _ex forms stop quietly before it).  No
// terminator is written.  An id outside 1-11 converts nothing and returns 0
// without touching the outputs.
#pragma once

#include "charset/code_page.h"

QZ_API i32 qz_LocalToUtf(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars, u64* used,
                         u64* written);
QZ_API i32 qz_LocalToUtf_ex(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars, u64* used,
                            u64* written);
QZ_API i32 qz_UtfToLocal(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars, u64* used,
                         u64* written);
QZ_API i32 qz_UtfToLocal_ex(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars, u64* used,
                            u64* written);

// The paths behind them: ISO 8859-1 by arithmetic, the other code pages by
// table (strict 1 for the plain forms, 0 for the _ex forms).
QZ_API i32 iso8859_1_to_utf8(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                             u64* written);
QZ_API i32 utf8_to_iso8859_1(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                             u64* written);
QZ_API i32 LocalToUtf_convert_code_with_map(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room,
                                            u64* chars, u64* used, u64* written, i32 strict);
QZ_API i32 UtfToLocal_convert_with_map(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars,
                                       u64* used, u64* written, i32 strict);

// Byte-count pre-passes: exactly the bytes the matching converter writes for
// the whole characters of the text (and the source bytes they use).  The
// plain and _ex forms give -6819 for a cut last character, _ex2 gives 0.
QZ_API i32 qz_get_local_to_utf8_byte_num(const void* text, u64 len, i32 id, u64* bytes);
QZ_API i32 qz_get_local_to_utf8_byte_num_ex(const void* text, u64 len, i32 id, u64* bytes, u64* used);
QZ_API i32 qz_get_local_to_utf8_byte_num_ex2(const void* text, u64 len, i32 id, u64* bytes);
QZ_API i32 qz_get_utf8_to_local_byte_num(const void* text, u64 len, i32 id, u64* bytes);
QZ_API i32 qz_get_utf8_to_local_byte_num_ex(const void* text, u64 len, i32 id, u64* bytes, u64* used);
QZ_API i32 qz_get_utf8_to_local_byte_num_ex2(const void* text, u64 len, i32 id, u64* bytes);

// GB18030 four-byte codes and UTF-8 (values packed big-endian in a u32).
QZ_API u32 qz_gb18030_to_unicode(u32 code);  // b0*12600 + b1*1260 + b2*10 + b3 - 1810682
QZ_API u32 qz_unicode2utf8(u32 cp);          // U+FF1F (EF BC 9F) for a value beyond U+10FFFF
QZ_API u32 qz_gb18030_utf8_ex(u32 code);
QZ_API u32 qz_utf82unicode(u32 utf8);        // of a four-byte sequence
QZ_API u32 qz_utf8_gb18030_ex(u32 utf8);     // four-byte UTF-8 -> four-byte GB18030 code

// Walks UTF-8 by lead bytes: 0 with *bytes = len when the text ends on a
// character boundary, else -6819 with *bytes = the offset of the cut
// character.  *index: 0-based index of the last character reached.
QZ_API i32 qz_utf8_char_number(const void* text, u64 len, u64* index, u64* bytes);
