/*
 * qz/charset.h - code pages and the conversions between them: local code
 * pages, UTF-8 and UTF-16 (16-bit units in the machine's byte order), and
 * GBK to and from GB18030.
 *
 * Conventions of this family:
 *
 *  - Code pages are named by a code-page id (qz_char_code, PG_UTF8 ..
 *    PG_UTF16 below).
 *  - Results.  0; EC_WARN_STRING_TRUNCATED (101) when the destination has
 *    no room for the next character (nothing of that character is written
 *    and the source count stops at its first byte, so a caller can go on
 *    from there); EC_STRING_NOT_INTEGRATED (-6819) for text that ends
 *    inside a character (strict forms only) or, for UTF-16, invalid input;
 *    EC_CHAR_CODE_ERROR (-2011) for an id a conversion does not handle.
 *    The character after a full destination is read before the room is
 *    judged: a character cut off by the end of the source, or input a
 *    conversion refuses, gives its own result (EC_STRING_NOT_INTEGRATED;
 *    0 for a cut character in the _ex forms) in every room that holds the
 *    output of all that comes before it, an exactly full one included,
 *    and a smaller room gives EC_WARN_STRING_TRUNCATED at the first
 *    character that does not fit.
 *  - Converters take: source, source length in bytes, (the id of the local
 *    side,) destination, destination room in bytes, and three optional
 *    outputs: characters converted (replaced ones included), source bytes
 *    used, destination bytes written.  No terminator is written.  A NULL
 *    source converts nothing; a NULL destination has no room.
 *  - Byte-count pre-passes give exactly what the matching converter writes
 *    for the same input, so that a caller can size the destination first:
 *    a destination of that size takes the converter's whole result.
 *  - Memory and threads.  Every call is re-entrant; nothing halts.  The
 *    first conversion through a mapping table builds that table's lookup
 *    index (one allocation of a few hundred KB, kept for the process,
 *    thread-safe); when memory is short the conversion still gives the
 *    same result by binary search of the table, only slower.
 */
#ifndef QZ_CHARSET_H
#define QZ_CHARSET_H

#include "qz/base.h"
#include "qz/errcodes.h"

QZ_BEGIN_DECLS

/* ------------------------------------------------------------------------
 * Code-page ids and character widths
 * ------------------------------------------------------------------------ */

typedef i32 qz_char_code;

#define PG_UTF8 1
#define PG_GBK 2         /* Windows code page 936: 0x80 is the euro sign */
#define PG_BIG5 3        /* Big5 with the Hong Kong supplement */
#define PG_ISO_8859_9 4
#define PG_EUC_JP 5      /* with the JIS X 0212 three-byte codes */
#define PG_EUC_KR 6      /* Windows code page 949 */
#define PG_KOI8R 7
#define PG_ISO_8859_1 8
#define PG_SQL_ASCII 9   /* bytes taken as they are */
#define PG_GB18030 10    /* 2022 edition */
#define PG_ISO_8859_11 11 /* TIS-620 in the Windows code page 874 form */
#define PG_UTF16 12      /* UTF-16 in the machine's byte order */

/* 1 where every character of the code page is one byte (ids 4, 7, 8, 9,
 * 11), 0 where the width is computed per character (ids 0, 1, 2, 3, 5, 6,
 * 10).  Indexed by id 0 to 11 only: there is no entry for PG_UTF16. */
QZ_API_DATA const i32 pg_mblen_arr[12];

/* Returns 1 when id is a code-page id (1 to 12), else 0. */
QZ_API i32 pg_check_encoding(i32 id);

/* Returns the constant name of the id ("PG_UTF8" .. "PG_UTF16"), or
 * "UNKNOWN" for any other value.  The caller must not free it. */
QZ_API const char* qz_get_code_str_by_id(i32 id);

/* Returns the byte length (1 to 4) of the character that begins at
 * text[pos], from its lead byte and, for GB18030, the byte after it (a
 * second byte 0x40-0xFE other than 0x7F makes a two-byte code, anything
 * else a four-byte code); 0 for an id outside 1-12.  Requires text[pos]
 * (and for a GB18030 lead text[pos + 1]) to be readable; whether the text
 * holds the whole character is the caller's check. */
QZ_API i32 encoding_mblen(i32 id, const u8* text, u32 pos);

/* Counts the whole characters of text[0..len) and their bytes, read as the
 * converters read them (an invalid sequence is one character); chars and
 * bytes are optional and are set to 0 first.  Returns 0, or
 * EC_STRING_NOT_INTEGRATED when the last character runs past len (the
 * counts then cover the characters before it).  Never reads at or past
 * len.  A NULL text, or an id outside 1-12, counts nothing and returns 0. */
QZ_API i32 qz_get_valid_chars(const u8* text, u32 len, i32 id, u32* chars, u32* bytes);

/* Judges text[0..len) in code page id (1 to 11) as the converters do,
 * without converting it: valid is UTF-8 in its shortest forms with no
 * surrogate and nothing above U+10FFFF; for a local code page, characters
 * that its mapping table holds (GBK's single byte 0x80, the euro sign,
 * included; GB18030 four-byte codes of the planes above the BMP by the
 * standard's linear rule; every byte of PG_ISO_8859_1 and PG_SQL_ASCII);
 * and no character cut off by the end.  Returns 1 when the whole text is
 * valid, 0 when it is not, EC_CHAR_CODE_ERROR for another id; *valid (when
 * not NULL) gets the byte length of the valid characters before the first
 * that is not (len when all are, 0 for another id).  Never reads at or
 * past len; a NULL text counts as empty.  Never halts. */
QZ_API i32 qz_text_is_valid(const void* text, u64 len, i32 id, u64* valid);

/* Returns 1 when the text begins with the code page's full-width space
 * (E3 80 80 for PG_UTF8, A1 A1 for PG_GBK, PG_EUC_KR and PG_GB18030), else
 * 0.  When len holds the space's width, *width is set to it (3 or 2)
 * whether or not the bytes match; when len is shorter, or for any other id,
 * the result is 0 and *width is left alone. */
QZ_API i32 qz_is_space_SBC_case(const u8* text, u32 len, i32* width, i32 id);

/* ------------------------------------------------------------------------
 * Mapping tables
 * ------------------------------------------------------------------------ */

/* One character of a mapping table: key and value each hold the bytes of
 * one character packed big-endian into the low end (GBK B0 A1 is 0xB0A1,
 * UTF-8 E5 95 8A is 0xE5958A); the UTF-16 tables hold the code point on
 * their Unicode side.  Tables are sorted by key, unsigned; keys are
 * unique. */
typedef struct qz_map_row {
  u32 key;
  u32 val;
} qz_map_row;

/* Binary search of key in table[0..count): returns the index of the row
 * with that key, or, when there is none, of the last row probed (the
 * caller compares that row's key with its own); -1 for a NULL or empty
 * table. */
QZ_API i32 bin_search2(u32 key, const qz_map_row* table, u32 count);

/* Returns the read-only table for a pair of ids, and its row count in
 * *count (optional): from PG_UTF8 to a local id that id's UTF-8-to-local
 * table, from a local id to PG_UTF8 its local-to-UTF-8 table, (PG_GBK,
 * PG_GB18030) and (PG_GB18030, PG_GBK) the tables of the codes where the
 * two differ.  NULL with *count 0 for any other pair (ids 8 and 9 have no
 * table). */
QZ_API const qz_map_row* choose_map(i32 from, i32 to, u32* count);

/* Returns the local-to-code-point table of PG_GBK, PG_ISO_8859_9,
 * PG_EUC_KR or PG_GB18030 and its row count in *count (optional); NULL
 * with *count 0 for any other id. */
QZ_API const qz_map_row* choose_map2(i32 id, u32* count);

/* ------------------------------------------------------------------------
 * Local code pages to and from UTF-8
 *
 * The local side is id 2-11 (8 by arithmetic, the others by table); for an
 * id outside 1-11 the calls convert nothing and return 0 without touching
 * the outputs.  Unmapped characters become U+FF1F (GBK, GB18030) or "?".
 * So does an invalid sequence, as one character: a byte that begins no
 * character, or a lead byte with the bytes that could follow it, reading
 * going on at the first byte that could not (UTF-8 in its shortest forms,
 * without surrogates; GB18030 four-byte codes below U+10000 that its table
 * lacks are invalid).  A byte below 0x30 (NUL, a space, a quote, a
 * parenthesis) is never taken into another character.  ISO 8859-1 from
 * UTF-8 writes "?" for a character above U+00FF.  PG_SQL_ASCII bytes are
 * copied as they are both ways: to UTF-8 byte by byte (a byte is a
 * character of that code page), from UTF-8 by its sequences (a character,
 * or an invalid sequence, copied whole).
 * PG_BIG5 has four codes of a letter and a combining mark (88 62, 88 64,
 * 88 A3, 88 A5: U+00CA or U+00EA followed by U+0304 or U+030C): each is one
 * character of two code points to UTF-8, and the letter followed by its
 * mark is that one code (one character) back to PG_BIG5; a letter with
 * nothing after it is its own code (88 66, 88 A7).
 * The strict forms return EC_STRING_NOT_INTEGRATED for a character cut off
 * by the end of the source; the _ex forms stop quietly before it (for
 * PG_ISO_8859_1 the UTF-8 side is strict either way).  A PG_BIG5 letter
 * followed by a cut character that may be its mark (the byte CC) is cut
 * with it, whatever the room.  Each call converts its source as a whole
 * text: a letter at the very end of the source is its own code, and a mark
 * at its start, which has no code of its own, becomes "?".  So text
 * converted in chunks, each going on from the source bytes the last one
 * used, gives what the whole text gives when a chunk ends inside the mark,
 * but a chunk that ends right after the letter, the next beginning with
 * the mark, gives 88 66 3F (88 A7 3F) where the whole text gives the
 * pair's code: a caller that converts in chunks ends each chunk but the
 * last before such a letter (C3 8A or C3 AA) and passes it again at the
 * head of the next.  The outputs are set on every other return.
 * ------------------------------------------------------------------------ */

QZ_API i32 qz_LocalToUtf(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars, u64* used,
                         u64* written);
QZ_API i32 qz_LocalToUtf_ex(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars, u64* used,
                            u64* written);
QZ_API i32 qz_UtfToLocal(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars, u64* used,
                         u64* written);
QZ_API i32 qz_UtfToLocal_ex(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars, u64* used,
                            u64* written);

/* The two paths behind those: PG_ISO_8859_1 by arithmetic (always strict),
 * the code pages with a table by table (strict 1 as the plain forms, 0 as
 * the _ex forms; ids outside 1-11 convert nothing and return 0). */
QZ_API i32 iso8859_1_to_utf8(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                             u64* written);
QZ_API i32 utf8_to_iso8859_1(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                             u64* written);
QZ_API i32 LocalToUtf_convert_code_with_map(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room,
                                            u64* chars, u64* used, u64* written, i32 strict);
QZ_API i32 UtfToLocal_convert_with_map(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars,
                                       u64* used, u64* written, i32 strict);

/* Byte-count pre-passes: *bytes (optional) = the bytes the matching
 * converter writes for the whole characters of text[0..len), and *used
 * (optional, _ex forms) = the source bytes they take.  The plain and _ex
 * forms return EC_STRING_NOT_INTEGRATED for a cut last character, the _ex2
 * forms 0.  A NULL text or len 0 gives 0 bytes and result 0. */
QZ_API i32 qz_get_local_to_utf8_byte_num(const void* text, u64 len, i32 id, u64* bytes);
QZ_API i32 qz_get_local_to_utf8_byte_num_ex(const void* text, u64 len, i32 id, u64* bytes, u64* used);
QZ_API i32 qz_get_local_to_utf8_byte_num_ex2(const void* text, u64 len, i32 id, u64* bytes);
QZ_API i32 qz_get_utf8_to_local_byte_num(const void* text, u64 len, i32 id, u64* bytes);
QZ_API i32 qz_get_utf8_to_local_byte_num_ex(const void* text, u64 len, i32 id, u64* bytes, u64* used);
QZ_API i32 qz_get_utf8_to_local_byte_num_ex2(const void* text, u64 len, i32 id, u64* bytes);

/* GB18030 four-byte codes and UTF-8 characters, packed big-endian into a
 * u32.  Pure functions; nothing fails. */

/* Returns the code point of a four-byte GB18030 code by the linear rule:
 * b0 * 12600 + b1 * 1260 + b2 * 10 + b3 - 1810682 (90 30 81 30 gives
 * U+10000); 32-bit arithmetic, no range check. */
QZ_API u32 qz_gb18030_to_unicode(u32 code);

/* Returns the UTF-8 bytes of a code point (1 to 4 bytes); any value beyond
 * U+10FFFF gives EF BC 9F, the full-width question mark U+FF1F. */
QZ_API u32 qz_unicode2utf8(u32 cp);

/* Returns qz_unicode2utf8(qz_gb18030_to_unicode(code)). */
QZ_API u32 qz_gb18030_utf8_ex(u32 code);

/* Returns the code point of a four-byte UTF-8 sequence (continuation
 * bytes not checked). */
QZ_API u32 qz_utf82unicode(u32 utf8);

/* Returns the four-byte GB18030 code of the character of a four-byte UTF-8
 * sequence (U+10000 and above) by the linear rule. */
QZ_API u32 qz_utf8_gb18030_ex(u32 utf8);

/* Walks UTF-8 by lead bytes.  Returns 0 with *bytes = len when the text
 * ends on a character boundary, else EC_STRING_NOT_INTEGRATED with *bytes
 * = the offset of the cut character.  *index = the 0-based index of the
 * last character reached (the count of whole characters when the last one
 * is cut).  Both outputs are optional; an empty or NULL text gives 0 and
 * 0. */
QZ_API i32 qz_utf8_char_number(const void* text, u64 len, u64* index, u64* bytes);

/* ------------------------------------------------------------------------
 * UTF-16
 *
 * Ids handled: 1 to 11.  PG_UTF8 and PG_ISO_8859_1 by arithmetic;
 * PG_SQL_ASCII as PG_UTF8 (below); the others by table: PG_GBK, PG_BIG5,
 * PG_ISO_8859_9, PG_EUC_KR and PG_GB18030 by their UTF-16 tables (Big5's
 * serves these converters only: choose_map2 gives none), PG_EUC_JP,
 * PG_KOI8R and PG_ISO_8859_11 by their UTF-8 tables.  Any other id returns
 * EC_CHAR_CODE_ERROR before anything is read or written (outputs
 * untouched).  PG_SQL_ASCII converts here exactly as PG_UTF8 does, its
 * text read as UTF-8 (invalid UTF-8 returns EC_STRING_NOT_INTEGRATED) and
 * UTF-16 written as UTF-8, whereas its UTF-8 converters copy every byte as
 * it is (the byte E9 goes through qz_LocalToUtf unchanged but is refused
 * by qz_LocalToUtf16).  Each other code page converts as its UTF-8
 * converters (qz_LocalToUtf, qz_UtfToLocal) do, with their characters,
 * counts and replacements: local text is read in the same sequences (an
 * unmapped character or invalid sequence becomes U+FF1F for GBK and
 * GB18030, "?" for the others; a character is never split by a full
 * destination, and a Big5 code whose value is a letter and a combining
 * mark is one character of two units, which come back as that code; as
 * on the UTF-8 path, a letter unit (0x00CA, 0x00EA) followed by a lone
 * byte that may begin its mark is cut with it, a letter unit at the end
 * of a source is its own code and a mark unit at the start of one "?", so
 * a caller converting in chunks ends none but the last after such a
 * letter),
 * and characters a code page lacks become A3 BF or "?" on the way back.  The unit 0 is a character, the
 * byte 0.  A surrogate pair is one character (characters above U+FFFF
 * travel as pairs); a surrogate unit without its other half is one
 * character no code page has: U+FFFD in UTF-8, A3 BF or "?" in the
 * others, except that a high surrogate not followed by a low one stops a
 * conversion to PG_GB18030 there with EC_STRING_NOT_INTEGRATED (a low one
 * alone is A3 BF there too).  Valid UTF-8 holds no surrogate: its
 * three-byte form (ED A0-BF xx) is invalid UTF-8, as on the UTF-8 path.
 * Invalid UTF-8, cut input or an odd byte after the last whole unit
 * returns EC_STRING_NOT_INTEGRATED.  There are no lenient forms.
 * ------------------------------------------------------------------------ */

QZ_API i32 qz_LocalToUtf16(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars, u64* used,
                           u64* written);
QZ_API i32 qz_Utf16ToLocal(const void* src, u64 src_len, i32 id, void* dst, u64 dst_room, u64* chars, u64* used,
                           u64* written);

/* Byte-count pre-passes of the two: *bytes (optional) = what the converter
 * writes; 0, EC_STRING_NOT_INTEGRATED (with the count so far) or
 * EC_CHAR_CODE_ERROR (nothing stored).  A NULL text or len 0 gives 0. */
QZ_API i32 qz_get_local_to_utf16_byte_num(const void* text, u64 len, i32 id, u64* bytes);
QZ_API i32 qz_get_utf16_to_local_byte_num(const void* units, u64 len, i32 id, u64* bytes);

/* Stores one code point per character of text[0..len) into vals, which
 * must hold one value per source byte; *count (optional) = the values
 * stored.  PG_UTF8, PG_GBK, PG_EUC_KR and PG_GB18030 by the converters'
 * sequences, the last three by table (U+FF1F, or "?" for EUC-KR, for a
 * code without a row or an invalid sequence; U+FFFD for invalid UTF-8);
 * any other id gives each byte as itself.
 * Returns 0, or EC_STRING_NOT_INTEGRATED for a cut last character (the
 * values before it are stored).  vals may be NULL to count only. */
QZ_API i32 qz_get_char_unicode_vals(const void* text, u64 len, i32 id, i32* vals, u64* count);

/* Returns the code point of one UTF-8 character packed big-endian (1 to 4
 * bytes; continuation bytes not checked). */
QZ_API u32 utf8_to_unicode_value(u32 packed);

/* The paths behind qz_LocalToUtf16 and qz_Utf16ToLocal, with their
 * results: UTF-8 and ISO 8859-1 by arithmetic, the others (TIS-620 in the
 * Windows code page 874 form of PG_ISO_8859_11) by table (the _with_map
 * forms return EC_CHAR_CODE_ERROR for an id choose_map2 gives no table,
 * every id but 2, 4, 6 and 10). */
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

/* Decodes one UTF-8 character of src[0..src_len) with full validation
 * (shortest forms only; surrogates, five- and six-byte sequences and values
 * above U+10FFFF refused).  Returns 0 with *cp and *width set, or
 * EC_STRING_NOT_INTEGRATED for an invalid, cut or empty sequence (outputs
 * untouched). */
QZ_API i32 utf8_to_utf16_low(const void* src, u64 src_len, u32* cp, u32* width);

/* Writes a code point of up to 31 bits as 1 to 6 UTF-8 bytes into
 * dst[0..room).  *needed (optional) = the sequence's length either way.
 * Returns 0, or EC_WARN_STRING_TRUNCATED when room is smaller than the
 * sequence (nothing written). */
QZ_API i32 utf16_to_utf8_low(u32 cp, void* dst, u64 room, u32* needed);

/* ------------------------------------------------------------------------
 * GBK to and from GB18030
 *
 * Only the euro sign (GBK 80, GB18030 A2 E3) and the GBK codes FE50-FEA0
 * differ; every other character is copied byte for byte, but an invalid
 * sequence (read as the UTF-8 converters read it) and a character the
 * target lacks (one of GBK's table lacks, a GB18030 four-byte code outside
 * the difference table) become A3 BF.  Results 0 or
 * EC_WARN_STRING_TRUNCATED; the outputs are set on every return.  A
 * character cut off by the end of the source is copied as it is (and
 * counted) by the plain forms and left out by the _ex forms; neither
 * returns EC_STRING_NOT_INTEGRATED.
 * ------------------------------------------------------------------------ */

QZ_API i32 qz_GbkToGb18030(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                           u64* written);
QZ_API i32 qz_GbkToGb18030_ex(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                              u64* written);
QZ_API i32 qz_Gb18030ToGbk(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                           u64* written);
QZ_API i32 qz_Gb18030ToGbk_ex(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                              u64* written);
/* The converters behind them: lenient 0 as the plain forms, 1 as _ex. */
QZ_API i32 GbkToGb18030_inner(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                              u64* written, i32 lenient);
QZ_API i32 Gb18030ToGbk_inner(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                              u64* written, i32 lenient);

/* *bytes (optional) = what the matching converter writes for the whole
 * text (the plain forms count a cut last character, the _ex forms not).
 * Always return 0. */
QZ_API i32 qz_get_gbk_to_gb18030_byte_num(const void* text, u64 len, u64* bytes);
QZ_API i32 qz_get_gbk_to_gb18030_byte_num_ex(const void* text, u64 len, u64* bytes);
QZ_API i32 qz_get_gb18030_to_gbk_byte_num(const void* text, u64 len, u64* bytes);
QZ_API i32 qz_get_gb18030_to_gbk_byte_num_ex(const void* text, u64 len, u64* bytes);

QZ_END_DECLS

#endif /* QZ_CHARSET_H */
