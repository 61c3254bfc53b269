/*
 * qz/mbs.h - the multi-byte string library: character lengths, counting
 * and stepping, comparison and case mapping, search, padding and trimming,
 * copying, substrings and reversal, for text in the one character set that
 * the computation settings name (0 GB18030, 1 UTF-8, any other value the
 * Korean double-byte set).  It does not use the code-page ids of
 * qz/charset.h.
 *
 * Conventions of this family:
 *
 *  - The dispatch.  Every operation that needs a character's length goes
 *    through the process-wide function pointers below.  They are filled
 *    when the library is loaded (with the settings' defaults: GB18030,
 *    case-insensitive) and again by qz_init_mb_char_fun and
 *    qz_init_mb_char_fun_ex, which the computation settings' start calls;
 *    after changing the settings a host calls the two again.  The fill
 *    writes the pointers without a lock: it runs before other threads use
 *    the library.
 *  - Texts are byte arrays with a 32-bit byte length unless a declaration
 *    says "terminated".  An operation given a length never reads at or past
 *    it; a character that would run past it is "cut".  On a terminated
 *    text a character that a zero byte cuts short ends at that byte.
 *  - Results.  0, or a negative code of qz/errcodes.h: EC_OUT_OF_MEMORY
 *    (-503), EC_STRING_TRUNCATED (-6108), EC_STRING_NOT_INTEGRATED (-6819),
 *    EC_OUT_OF_THE_MAX_LENGTH_OF_CLOB_IN (-6181),
 *    EC_THE_GOOD_SUFFIX_OR_BAD_CHARACTER_ERROR (-6865); counts and
 *    positions where a declaration says so.  Positions reported by the
 *    searches are 1-based byte offsets.
 *  - Memory.  Work space is on the stack for typical sizes and otherwise
 *    taken from the memory object (or the execution context) the caller
 *    passes, and given back before return.  Nothing halts.
 *  - Threads.  All operations but the two fill operations are re-entrant.
 *  - env is the caller's execution context (it may be NULL): it carries
 *    the session's flags and settings and its error stack.
 */
#ifndef QZ_MBS_H
#define QZ_MBS_H

#include "qz/base.h"
#include "qz/errcodes.h"

QZ_BEGIN_DECLS

struct qzenv;
struct rt_memobj;
struct qzstr_builder;

/* Compare flag word of qz_mbsncmp_with_flag_f (low 16 bits used); with
 * neither, the comparison of the dispatch is used. */
#define QZ_MBS_CMP_BINARY 0x100u /* byte comparison */
#define QZ_MBS_CMP_NCS 0x200u    /* case-insensitive comparison */
/* Bit of the execution context's flags word that makes every comparison
 * made with that context binary. */
#define QZ_ENV_FLAG_BINARY_CMP 0x400u

/* ------------------------------------------------------------------------
 * Dispatch
 * ------------------------------------------------------------------------ */

typedef u32 (*qz_mb_char_len_fun)(const char* text);
typedef i32 (*qz_mb_char_len_ex_fun)(const char* text, u32 room);
typedef u32 (*qz_mbstrlen_end_fun)(const char* text, u32 len, u32* cut);
typedef u32 (*qz_mbstrlen_ex_fun)(const char* text, u32 len);
typedef u32 (*char_get_alen_reverse_fun)(const char* text, u32 end);
typedef u32 (*char_get_alen_reverse2_fun)(const char* text, u32 end, const u32* starts, u32 n);
typedef i32 (*qz_mbsncmp_fun_type)(struct qzenv* env, const char* a, const char* b, u32 n);

/* The slots, each holding the function of its name for the charset in
 * force (qz_gb18030_*, qz_utf8_*, qz_korean_*, char_*_get_alen_reverse*).
 * A host may install functions of its own; the library treats a length
 * outside 1..room from them as a cut character. */
QZ_API_DATA qz_mb_char_len_fun qz_mb_char_len_f;
QZ_API_DATA qz_mb_char_len_ex_fun qz_mb_char_len_f_ex;
QZ_API_DATA qz_mbstrlen_end_fun qz_mbstrlen_end_f;
QZ_API_DATA qz_mbstrlen_ex_fun qz_mbstrlen_ex_f;
QZ_API_DATA char_get_alen_reverse_fun char_get_alen_reverse_f;
QZ_API_DATA char_get_alen_reverse2_fun char_get_alen_reverse2_f;
QZ_API_DATA char_get_alen_reverse2_fun char_get_alen_reverse3_f;
/* The comparison of qz_mbsncmp_f: qz_mbs_memcmp when the settings' case
 * flag is set; else qz_mbsncmp_ncs for GB18030 or with the enhanced case
 * conversion (CASE_CONVERSION_ENHANCED = 1), and an ASCII
 * case-insensitive comparison of n bytes (stopping at a zero byte in both)
 * otherwise. */
QZ_API_DATA qz_mbsncmp_fun_type qz_mbsncmp_fun;

/* Fills every slot but qz_mb_char_len_f_ex from the charset setting,
 * chooses qz_mbsncmp_fun (reading the enhanced setting through env) and
 * builds the case tables (qz_mbs_ncs_map_init).  Not thread-safe; see the
 * conventions. */
QZ_API void qz_init_mb_char_fun(struct qzenv* env);

/* Fills qz_mb_char_len_f_ex from the charset setting.  Not thread-safe. */
QZ_API void qz_init_mb_char_fun_ex(void);

/* ------------------------------------------------------------------------
 * Character lengths and counting
 * ------------------------------------------------------------------------ */

/* Length of the character at text: GB18030 1 for a byte outside 0x81-0xFE,
 * else 2 when the second byte is 0x40-0xFE but not 0x7F, else 4; UTF-8 by
 * the lead byte (a stray byte is 1); Korean 2 for a byte from 0x81, else 1.
 * Reads the lead byte and, for a GB18030 lead, the byte after it. */
QZ_API u32 qz_gb18030_char_len(const char* text);
QZ_API u32 qz_utf8_char_len(const char* text);
QZ_API u32 qz_korean_char_len(const char* text);

/* The same within room bytes: -1 when room is 0 or the character is longer
 * than room.  Reads only bytes inside room. */
QZ_API i32 qz_gb18030_char_len_ex(const char* text, u32 room);
QZ_API i32 qz_utf8_char_len_ex(const char* text, u32 room);
QZ_API i32 qz_korean_char_len_ex(const char* text, u32 room);

/* Number of whole characters in text[0..len) (a cut last one is not
 * counted); the _end forms also store in *cut (optional) the bytes left
 * after the last whole character.  Per charset, and through the dispatch
 * (qz_mbstrlen_end, qz_mbstrlen_ex).  A NULL text counts 0. */
QZ_API u32 qz_gb18030_mbstrlen_ex(const char* text, u32 len);
QZ_API u32 qz_utf8_mbstrlen_ex(const char* text, u32 len);
QZ_API u32 qz_korean_mbstrlen_ex(const char* text, u32 len);
QZ_API u32 qz_gb18030_mbstrlen_end(const char* text, u32 len, u32* cut);
QZ_API u32 qz_utf8_mbstrlen_end(const char* text, u32 len, u32* cut);
QZ_API u32 qz_korean_mbstrlen_end(const char* text, u32 len, u32* cut);
QZ_API u32 qz_mbstrlen_end(const char* text, u32 len, u32* cut);
QZ_API u32 qz_mbstrlen_ex(const char* text, u32 len);

/* Number of characters of a terminated text (0 for NULL). */
QZ_API u32 qz_mbstrlen(const char* text);

/* Counts the whole characters of text[0..len) and their bytes (outputs
 * optional).  Returns 0, or EC_STRING_NOT_INTEGRATED when the last
 * character is cut.  Before the dispatch is filled every byte counts as a
 * character.  An empty or NULL text gives 0 and zero counts. */
QZ_API i32 qz_mbget_valid_chars(const char* text, u32 len, u32* chars, u32* bytes);

/* Number of characters that begin in the first len bytes, stopping at a
 * zero byte; a character that begins before len counts even when cut. */
QZ_API u32 qz_mbsnccnt(const char* text, u32 len);

/* Bytes that the first count characters of text[0..len) take; -1 when
 * len < count, when the text holds fewer characters or one of them is cut;
 * 0 for count 0 or len 0. */
QZ_API i32 qz_mbget_byte_offset(const char* text, u32 len, u32 count);

/* Bytes that the first count characters take; 0 when they run past len,
 * for count <= 0 or a NULL text. */
QZ_API u32 qz_mbget_bytelen(const char* text, u32 len, i32 count);

/* Stores the 1-based start of every character that begins before len (a
 * cut last one included) into starts, which must hold len entries; *n
 * (optional) = their number, which is also returned.  The _ex2 form takes
 * 64-bit lengths. */
QZ_API u32 qz_mbstrlen_cposition_ex(const char* text, u32 len, u32* starts, u32* n);
QZ_API u64 qz_mbstrlen_cposition_ex2(const char* text, u64 len, u64* starts, u64* n);

/* Sets flags[i] (len bytes) to 1 where a character starts and 0 elsewhere;
 * returns the number of characters.  Before the dispatch is filled every
 * byte is flagged and len is returned. */
QZ_API u32 qz_mbstrlen_cflag_arr(const char* text, u32 len, u8* flags);

/* ------------------------------------------------------------------------
 * Stepping
 * ------------------------------------------------------------------------ */

/* Length of the character at text by qz_mb_char_len_f (1 before the
 * dispatch is filled); nlike_get_movelen is the same. */
QZ_API u32 qz_mb_char_get_len(const char* text);
QZ_API u32 nlike_get_movelen(const char* text);

/* Length of the character at text within room bytes, or -1 (as the
 * qz_*_char_len_ex functions). */
QZ_API i32 qz_mb_char_get_len_ex(const char* text, u32 room);

/* Position of the next character of a terminated text; the text itself
 * when it points at the terminating zero. */
QZ_API char* qz_mbsinc(const char* text);

/* Position of the next character when the one at text is shorter than
 * room, else NULL. */
QZ_API char* qz_mbsinc_ex(const char* text, u32 room);

/* Position after count characters of a terminated text, stopping at the
 * terminator; the text for count <= 0; NULL for a NULL text. */
QZ_API char* qz_mbsninc(const char* text, i32 count);

/* Position after count characters of text[0..len), and *rest (optional) =
 * the bytes after it; a cut character ends at len.  NULL with *rest 0 when
 * the text holds fewer characters; the text with *rest = len for count <=
 * 0; for len 0 the text when count is 1, else NULL. */
QZ_API char* qz_mbsninc_ex(const char* text, u32 len, i32 count, u32* rest);

/* Skips skip characters of text[0..len), then measures count more: returns
 * the position after the skipped ones with *bytes (optional) = the
 * measured characters' bytes (a cut character counts as walked and ends at
 * len).  NULL with *bytes 0 when the bytes end first or skip < 0; NULL
 * with *bytes untouched for a NULL text. */
QZ_API char* qz_mbsninc_count_ex(const char* text, u32 len, i32 skip, i32 count, u32* bytes);

/* Returns 1 when a character of text[0..len) begins at byte offset;
 * otherwise 0, and *acc grows by the offset of the next character start
 * after it (by len when none begins before the end, or a character is
 * cut).  The _with_n_ch form also adds to *index the characters before
 * offset on a hit, and on a miss those that begin at or before it (nothing
 * when no character begins after offset within len). */
QZ_API i32 qz_char_start(const char* text, u32 len, u32 offset, u32* acc);
QZ_API i32 qz_char_start_with_n_ch(const char* text, u32 len, u32 offset, u32* acc, u32* index);

/* Returns 1 when a character of text[0..len) ends exactly at offset (*end
 * = offset); else 0 with *end = the end of the character that covers
 * offset, or len.  Offset 0 is never a hit. */
QZ_API i32 qz_next_char_start_ex(const char* text, u32 len, u32 offset, u32* end);

/* Returns 1 when text[0..len) holds a character longer than one byte (a cut
 * one included), else 0 (also for len 0 or a NULL text). */
QZ_API i32 qz_translate_from_str_has_mb(const char* text, u32 len);

/* Length of the character that ends at byte end (it occupies bytes end -
 * length .. end - 1); end 0 or 1 gives end.  UTF-8 steps back over
 * continuation bytes (at most 6; starts and n are not used); the others
 * walk from the start of the text (char_none_unicode_get_alen_reverse) or
 * take the last of the n 1-based starts from qz_mbstrlen_cposition_ex
 * (the 2 and 3 forms: end - starts[n - 1] + 1, 0 when starts is NULL, n is
 * 0 or the start lies past end; text is not used).  char_get_alen_reverse
 * and its 2 and 3 forms call the dispatch slot of the same name. */
QZ_API u32 char_utf8_get_alen_reverse(const char* text, u32 end);
QZ_API u32 char_utf8_get_alen_reverse2(const char* text, u32 end, const u32* starts, u32 n);
QZ_API u32 char_utf8_get_alen_reverse3(const char* text, u32 end, const u32* starts, u32 n);
QZ_API u32 char_none_unicode_get_alen_reverse(const char* text, u32 end);
QZ_API u32 char_none_unicode_get_alen_reverse2(const char* text, u32 end, const u32* starts, u32 n);
QZ_API u32 char_none_unicode_get_alen_reverse3(const char* text, u32 end, const u32* starts, u32 n);
QZ_API u32 char_get_alen_reverse(const char* text, u32 end);
QZ_API u32 char_get_alen_reverse2(const char* text, u32 end, const u32* starts, u32 n);
QZ_API u32 char_get_alen_reverse3(const char* text, u32 end, const u32* starts, u32 n);

/* ------------------------------------------------------------------------
 * Comparison and case mapping
 *
 * Every comparison returns the difference of the first differing unsigned
 * bytes (after folding where it folds), 0 when equal.  ASCII letters always
 * fold; with the enhanced case conversion (read through env) the
 * full-width Latin letters, Greek, Cyrillic and Roman numerals of GB18030
 * and UTF-8 fold too.  Case mapping works in place and keeps every
 * character's length.
 * ------------------------------------------------------------------------ */

/* Case tables, built by qz_mbs_ncs_map_init and read-only afterwards:
 * the ASCII fold map ('A'-'Z' to 'a'-'z'), and the lead bytes whose
 * two-byte characters the GB18030 rules and the UTF-8 upper- and
 * lower-casing rules change. */
QZ_API_DATA u8 mbs_ncs_map[256];
QZ_API_DATA u8 mbs_ul_mark_gb18030[256];
QZ_API_DATA u8 mbs_upper_mark_utf8[256];
QZ_API_DATA u8 mbs_lower_mark_utf8[256];

/* Builds the four case tables.  Not thread-safe (called by
 * qz_init_mb_char_fun). */
QZ_API void qz_mbs_ncs_map_init(void);

/* Byte comparison of n bytes (env is not used). */
QZ_API i32 qz_mbs_memcmp(struct qzenv* env, const char* a, const char* b, u32 n);

/* Compares n characters (lengths from a) byte by byte, stopping at a zero
 * byte both share; the _ex form also stops (with 0) when either length
 * runs out, and gives 0 for n 0. */
QZ_API i32 qz_mbsncmp(const char* a, const char* b, u32 n);
QZ_API i32 qz_mbsncmp_ex(const char* a, u32 a_len, const char* b, u32 b_len, u32 n);

/* Case-insensitive comparison of n bytes.  qz_mbsncmp_ncs folds one-byte
 * characters and, when a character that the enhanced rules fold is met,
 * compares as qz_mbsncmp_ncs_ex, which compares both texts upper-cased (a
 * character at a time, without copies, so it allocates nothing). */
QZ_API i32 qz_mbsncmp_ncs(struct qzenv* env, const char* a, const char* b, u32 n);
QZ_API i32 qz_mbsncmp_ncs_ex(struct qzenv* env, const char* a, const char* b, u32 n);

/* Calls qz_mbsncmp_fun. */
QZ_API i32 qz_mbsncmp_f(struct qzenv* env, const char* a, const char* b, u32 n);

/* Binary when flags has QZ_MBS_CMP_BINARY or env's flags have
 * QZ_ENV_FLAG_BINARY_CMP; else the dispatch when flags lacks
 * QZ_MBS_CMP_NCS; else qz_mbsncmp_ncs for GB18030 or with the enhanced
 * setting, an ASCII case-insensitive comparison otherwise. */
QZ_API i32 qz_mbsncmp_with_flag_f(struct qzenv* env, const char* a, const char* b, u32 n, u32 flags);

/* Compares b with the last n bytes of a (a_len bytes); non-zero when a
 * holds fewer than n bytes. */
QZ_API i32 qz_memrcmp(const char* a, const char* b, u32 n, u32 a_len);

/* Upper- / lower-cases text[0..len) in place, stopping before a cut
 * character; the _low forms store the bytes walked in *done (optional).
 * qz_mbsupr and qz_mbslwr take a terminated text and return it (NULL stays
 * NULL). */
QZ_API void qz_mbsupper_ex(struct qzenv* env, char* text, u32 len);
QZ_API void qz_mbsupper_low(struct qzenv* env, char* text, u32 len, u32* done);
QZ_API char* qz_mbsupr(struct qzenv* env, char* text);
QZ_API void qz_mbslower_ex(struct qzenv* env, char* text, u32 len);
QZ_API void qz_mbslower_low(struct qzenv* env, char* text, u32 len, u32* done);
QZ_API char* qz_mbslwr(struct qzenv* env, char* text);

/* Returns 1 when upper-casing would change the character ch of len bytes
 * (for one byte: 'a'-'z' and also '0'-'9'; longer ones by the enhanced
 * rules of the charset, with the setting on), else 0. */
QZ_API i32 qz_is_mbsupper_charactor(struct qzenv* env, const char* ch, u32 len);

/* ------------------------------------------------------------------------
 * Search
 *
 * A match counts only where it begins at a character start.  case_flag 0
 * searches upper-cased copies of text and pattern (made only when both are
 * non-empty); any other value searches as given.  Allocations go through
 * obj (tagged "pub/mbs") and are given back before return.
 * ------------------------------------------------------------------------ */

/* A node of the result list: 32 bytes, appended at the end. */
typedef struct qz_mbs_pos_node {
  i64 pos;       /* 1-based byte position of the match */
  i64 reserved;  /* always 0 here */
  struct qz_mbs_pos_node* prev;
  struct qz_mbs_pos_node* next;
} qz_mbs_pos_node;

/* The result list: the caller zeroes it first; nodes come from obj. */
typedef struct qz_mbs_pos_lst {
  i32 count;
  qz_mbs_pos_node* first;
  qz_mbs_pos_node* last;
} qz_mbs_pos_lst;

/* Boyer-Moore bad-character table (256 entries) of the pattern's m bytes. */
QZ_API void preprocess_bmbc(const char* pattern, i32 m, i32* table);
/* suff[i] (m entries) = the longest common suffix of pattern[0..i] and the
 * whole pattern. */
QZ_API void preprocess_bm_suffix(const char* pattern, i32 m, i32* suff);
/* Good-suffix table (m entries).  Returns 0, or EC_OUT_OF_MEMORY when the
 * suffix array (from obj above 256 entries) cannot be had. */
QZ_API i32 preprocess_bmgs(struct qzenv* env, struct rt_memobj* obj, const char* pattern, i32 m, i32* table);
/* Shift-or masks (256 entries) of a pattern of at most 32 bytes; returns
 * the limit below which the state marks an occurrence. */
QZ_API u32 preshiftorprocess(const char* pattern, i32 m, u32* masks);

/* The k-th occurrence (k >= 1) of the pattern in text[0..n): 1 with *pos,
 * else 0 (also when memory is short).  qz_strbmncmp searches by
 * Boyer-Moore, qz_mbshiftor_ncmp by shift-or (a pattern of more than 32
 * bytes goes to qz_strbmncmp). */
QZ_API i32 qz_strbmncmp(struct qzenv* env, struct rt_memobj* obj, const char* text, u32 n, const char* pattern,
                        u32 m, i32* pos, i32 k, i32 case_flag);
QZ_API i32 qz_mbshiftor_ncmp(struct qzenv* env, struct rt_memobj* obj, const char* text, u32 n, const char* pattern,
                             u32 m, i32* pos, i32 k, i32 case_flag);

/* The k-th occurrence with the caller's tables: 1 with *pos, else 0; a
 * table value outside 1..m that the search reads sets *err (optional) to
 * EC_THE_GOOD_SUFFIX_OR_BAD_CHARACTER_ERROR and returns 0. */
QZ_API i32 qz_strbmncmp_arr_ex(const char* text, u32 n, const char* pattern, u32 m, i32 k, i32* pos,
                               const i32* bc, const i32* gs, i32* err);

/* Every occurrence (overlapping ones included) into positions, at most room
 * of them, then a 0 entry when room is left.  Returns the number found, or
 * EC_OUT_OF_MEMORY. */
QZ_API i32 qz_strbmncmp_arrex(struct qzenv* env, struct rt_memobj* obj, const char* text, u32 n,
                              const char* pattern, u32 m, i32* positions, i32 room, i32 case_flag);

/* Every occurrence with the caller's tables into positions (n - m + 1
 * entries) and *count.  Returns 0, EC_OUT_OF_MEMORY or
 * EC_THE_GOOD_SUFFIX_OR_BAD_CHARACTER_ERROR. */
QZ_API i32 qz_strbmncmp_arrex2(struct qzenv* env, struct rt_memobj* obj, const char* text, u32 n,
                               const char* pattern, u32 m, i32* positions, i32* count, const i32* bc,
                               const i32* gs);

/* Appends up to max occurrences (max <= 0: all) whose start is in the
 * ascending valid list of n_valid 1-based starts (NULL: any start) to lst.
 * Without overlap an occurrence resumes the search after its end.  Returns
 * 0, or EC_OUT_OF_MEMORY (the nodes appended so far stay).  The shift-or
 * form takes a pattern of more than 32 bytes to the Boyer-Moore one. */
QZ_API i32 qz_strbmncmp_arr_ret_lst(struct qzenv* env, struct rt_memobj* obj, const char* text, u32 n,
                                    const char* pattern, u32 m, const i32* valid, i32 n_valid, i32 max,
                                    i32 case_flag, i32 overlap, qz_mbs_pos_lst* lst);
QZ_API i32 qz_mbshiftor_ncmp_arr_ret_lst(struct qzenv* env, struct rt_memobj* obj, const char* text, u32 n,
                                         const char* pattern, u32 m, const i32* valid, i32 n_valid, i32 max,
                                         i32 case_flag, i32 overlap, qz_mbs_pos_lst* lst);

/* Shift-or with the caller's masks and limit: 1 with *pos = the 1-based
 * start of the k-th occurrence of an m-byte pattern whose start + base is
 * in the valid list, else 0.  The pattern bytes are not read (the masks
 * hold them). */
QZ_API i32 qz_mbshiftor_ncmp_arr_ex(const char* text, u32 n, const char* reserved, u32 m, const i32* valid,
                                    i32 n_valid, i32 k, i32* pos, const u32* masks, u32 limit, i32 base);

/* 1 when value is in the ascending list of count entries, else 0. */
QZ_API i32 qz_findnumber(i32 value, const i32* list, i32 count);

/* Number of occurrences, overlapping ones included, case-insensitive when
 * the settings' case flag is 0; 0 for a NULL text or pattern, n 0 or
 * m > n; EC_OUT_OF_MEMORY when work space cannot be had. */
QZ_API i32 qz_get_occur_num(struct qzenv* env, struct rt_memobj* obj, const char* text, u32 n, const char* pattern,
                            u32 m);

/* First character position of text (terminated, or of text_chars
 * characters) where the pattern's characters match, as a pointer into
 * text; the text for an empty pattern; NULL when none or when memory for
 * the case-folded copies is short.  Case-insensitive when the settings'
 * case flag is 0. */
QZ_API char* qz_mbsstr(struct qzenv* env, struct rt_memobj* obj, const char* text, const char* pattern);
QZ_API char* qz_mbsstr_low(struct qzenv* env, struct rt_memobj* obj, const char* text, u32 text_chars,
                           const char* pattern, u32 pattern_chars);

/* Last character position where the pattern's characters match (byte
 * comparison); NULL when none or the pattern is longer; text +
 * text_chars - 1 for an empty pattern. */
QZ_API char* qz_mbsrstr_low(const char* text, u32 text_chars, const char* pattern, u32 pattern_chars);

/* First occurrence of pattern[0..m) in text[0..n) that begins at a
 * character start; the text for m 0; NULL when none or for a NULL text. */
QZ_API char* qz_strstr_mbs(const char* text, u32 n, const char* pattern, u32 m);

/* ------------------------------------------------------------------------
 * Padding, trimming, blanks and NLS checks
 *
 * Display width: a one-byte character takes one column, a longer one two
 * (mode 1: every character one).  strict 2 turns a dropped cut character
 * into EC_STRING_NOT_INTEGRATED.
 * ------------------------------------------------------------------------ */

/* Measures how much of text[0..len) fits into width columns: *cols,
 * *bytes, and *half = 1 when a two-column character would end one column
 * beyond width (it is not taken).  Returns 0, or EC_STRING_NOT_INTEGRATED
 * for a cut character (in compatibility mode 2 it ends the measure). */
QZ_API i32 qz_lpad_calc_str_display_len(struct qzenv* env, const char* text, u32 len, i32 mode, u32 width,
                                        u32* cols, u32* bytes, i32* half);

/* Pads the text on the left (left 1) or right to width columns with
 * repetitions of pad (a space fills a half column) and appends the result
 * to sb, allocating from heap.  trunc_flag cuts the padding to max_bytes;
 * otherwise a result above max_bytes fails with EC_STRING_TRUNCATED, or
 * with EC_OUT_OF_THE_MAX_LENGTH_OF_CLOB_IN when lob_flag is set.  Returns
 * 0, such an error (also pushed on env's error stack under the name
 * "qz_get_lpad_str_low"), or the string builder's error as it is.
 * qz_get_lpad_str and qz_get_rpad_str are the left and right forms. */
QZ_API i32 qz_get_lpad_str_low(struct qzenv* env, struct rt_memobj* heap, const char* text, u32 len, u32 width,
                               i32 mode, i32 trunc_flag, const char* pad, u32 pad_len, i32 lob_flag, u32 max_bytes,
                               struct qzstr_builder* sb, i32 left);
QZ_API i32 qz_get_lpad_str(struct qzenv* env, struct rt_memobj* heap, const char* text, u32 len, u32 width,
                           i32 mode, i32 trunc_flag, const char* pad, u32 pad_len, i32 lob_flag, u32 max_bytes,
                           struct qzstr_builder* sb);
QZ_API i32 qz_get_rpad_str(struct qzenv* env, struct rt_memobj* heap, const char* text, u32 len, u32 width,
                           i32 mode, i32 trunc_flag, const char* pad, u32 pad_len, i32 lob_flag, u32 max_bytes,
                           struct qzstr_builder* sb);

/* Skips leading / drops trailing 0x20 bytes of *text / text, updating *len;
 * trim_right_space returns the text. */
QZ_API void trim_left_space(const char** text, u32* len);
QZ_API char* trim_right_space(const char* text, u32* len);

/* Skips the leading characters of *text (*len bytes) that equal a
 * character of set[0..set_len), updating both; compared binary when the
 * case sensitivity in force (env's own when non-zero, else the settings')
 * is 1, else case-insensitively.  Returns 0. */
QZ_API i32 trim_left(struct qzenv* env, const char* set, u32 set_len, const char** text, u32* len);

/* Blanks (0x20) that would complete the cut last character tail[0..n)
 * (n <= 10). */
QZ_API i32 qz_mbstr_get_pad_blank(const char* tail, u32 n);

/* Values of len stored bytes followed by blanks unstored trailing blanks.
 * Counts the whole characters; a cut last character is completed when the
 * blanks suffice (one more character, *bytes = len + the completing
 * blanks, *blanks_left = the rest), else dropped (*bytes = len minus its
 * bytes, *blanks_left 0, and strict 2 gives EC_STRING_NOT_INTEGRATED).
 * Outputs optional; the _ex form also stores the 0-based start of every
 * character (a completed one included) into starts when given. */
QZ_API i32 qz_mbstr_get_valid_chars_with_blank(const char* text, u32 len, i32 blanks, u32* bytes, i32* blanks_left,
                                               u32* chars, i32 strict);
QZ_API i32 qz_mbstr_get_valid_chars_with_blank_ex(const char* text, u32 len, i32 blanks, u32* bytes,
                                                  i32* blanks_left, u32* chars, u32* starts, i32 strict);

/* (*bytes, *blanks_out) = (valid, 0) when valid < len, else (len, blanks). */
QZ_API void qz_mbstr_calc_integrated_alen_blank(u32 valid, u32 len, i32 blanks, u32* bytes, i32* blanks_out);

/* *bytes = len and *blanks_out = blanks unless a cut last character is
 * dropped (then len minus its bytes and 0; strict 2 gives
 * EC_STRING_NOT_INTEGRATED). */
QZ_API i32 qz_mbstr_get_valid_bytes_with_blank(const char* text, u32 len, i32 blanks, u32* bytes, i32* blanks_out,
                                               i32 strict);

/* As qz_mbstr_get_valid_chars_with_blank; when a completed character makes
 * the value longer than len, the text followed by the completing spaces is
 * copied into buffer (len + 3 bytes) and buffer is returned, else the
 * text.  *err (optional) = EC_STRING_NOT_INTEGRATED when strict 2 dropped a
 * cut character, else 0. */
QZ_API const char* qz_mbstr_get_valid_chars_with_blank_copy(const char* text, u32 len, i32 blanks, u32* bytes,
                                                            i32* blanks_left, u32* chars, char* buffer,
                                                            u32 reserved, i32 strict, i32* err);

/* When the value is whole (no cut character, or one the blanks complete)
 * and blanks > 0, the text followed by all its blanks is copied into buffer
 * (len + blanks bytes) and buffer is returned with *bytes = len + blanks
 * and *chars counting each blank; otherwise the text is returned (*bytes =
 * len, or len minus a dropped cut character).  *err as above. */
QZ_API const char* qz_mbstr_get_valid_chars_with_blank_copy_all(const char* text, u32 len, i32 blanks, u32* bytes,
                                                                u32* chars, char* buffer, u32 reserved, i32 strict,
                                                                i32* err);

/* Upper- / lower-cases the stored bytes of such a value in place.  When a
 * cut character remains that the blanks cannot complete: strict 2 gives
 * EC_STRING_NOT_INTEGRATED, otherwise the cut bytes and all blanks are
 * dropped (*out_len = the bytes walked, *out_blanks 0); else len and blanks
 * come back unchanged.  The _ex and _low forms also store the bytes walked
 * in *walked (optional). */
QZ_API i32 qz_mbsupper_with_blank(struct qzenv* env, i32 strict, char* text, u32 len, i32 blanks, u32* out_len,
                                  i32* out_blanks);
QZ_API i32 qz_mbslower_with_blank(struct qzenv* env, i32 strict, char* text, u32 len, i32 blanks, u32* out_len,
                                  i32* out_blanks);
QZ_API i32 qz_mbslower_with_blank_ex(struct qzenv* env, i32 strict, char* text, u32 len, i32 blanks,
                                     u32* out_len, i32* out_blanks, u32* walked);
QZ_API i32 qz_mbslower_with_blank_low(struct qzenv* env, i32 strict, char* text, u32 len, i32 blanks,
                                      u32* out_len, i32* out_blanks, u32* walked);

/* 0 for '0'-'9', '+', '-', '<', '>'; 1 for any other byte. */
QZ_API i32 nls_str_char_is_valid(u8 byte);

/* Checks an NLS currency symbol of *len bytes (only the first 10 count).
 * Returns 1 and stores the accepted length in *len, or 0 when invalid (a
 * cut first character, without any a one-byte character that fails
 * nls_str_char_is_valid or the single letter E or e).  Works before the
 * dispatch is filled, by the charset setting. */
QZ_API i32 nls_get_l_currency_with_check(const char* text, i32* len, i32 any);

/* 1 when the NLS numeric characters text[0..len) (2 to 75 bytes) are
 * valid: the first two bytes differ and each passes
 * nls_numeric_character_is_valid_low; else 0. */
QZ_API i32 nls_numeric_character_is_valid(const char* text, i32 len, i32 any);

/* 1 when byte is a one-byte character of the charset and, without any,
 * not E or e and passes nls_str_char_is_valid; else 0.  Works before the
 * dispatch is filled. */
QZ_API i32 nls_numeric_character_is_valid_low(u8 byte, i32 any);

/* 0 when the terminated name holds ',' or ':' at a character start, else 1
 * (also for NULL). */
QZ_API i32 label_check_compose_name_valid(const char* name);

/* ------------------------------------------------------------------------
 * Copying, substrings and reversal (no multi-byte character is split)
 * ------------------------------------------------------------------------ */

/* Copies the terminated src (as strcpy); returns dst. */
QZ_API char* qz_mbscpy(char* dst, const char* src);

/* Copies whole characters of src while fewer than n bytes are copied (the
 * last may take the copy up to 3 bytes past n), then a zero byte; dst must
 * hold n + 4 bytes.  Returns dst. */
QZ_API char* qz_mbsncpy(char* dst, const char* src, u32 n);

/* Copies at most count whole characters of src[0..src_len) (count < 0: no
 * limit) and at most room bytes into dst (NULL: counts only); *bytes and
 * *chars (optional) say what was taken.  Returns 1 when count characters
 * were taken (count 0 included), else 0. */
QZ_API i32 qz_mbcpy_chars(const char* src, u32 src_len, i32 count, char* dst, u32 room, u32* bytes, u32* chars);

/* Copies up to count whole characters of text[0..len) into dst; returns the
 * number copied, with *bytes their length and *cut the bytes left when a
 * character runs past len (0 otherwise). */
QZ_API u32 qz_mbgetstr_end(const char* text, u32 len, u32 count, char* dst, u32* bytes, u32* cut);

/* Skips start characters, then copies up to count characters into buf;
 * returns the number copied with *out_len their bytes.  *cut = 1 when a
 * character runs past len (the operation then ends; 0 characters when it
 * happens while skipping), else 0. */
QZ_API u32 qz_mbsubstr_end(const char* text, u32 len, u32 start, u32 count, char* buf, u32* out_len, u32* cut);

/* Reverses the order of the characters of a terminated text in place, each
 * keeping its byte order; returns the text. */
QZ_API char* qz_mbsrev(char* text);

/* The same for text[0..len); NULL when a character runs past len (the
 * characters before it are then already changed). */
QZ_API char* qz_mbsrev_ex(char* text, u32 len);

/* In compatibility mode 2 with ORA_REVERSE_MODE off reverses the bytes;
 * otherwise reverses by characters.  Returns 0, or EC_STRING_TRUNCATED
 * when a character runs past len (the text is then lost). */
QZ_API i32 qz_mbsrev_with_compatible_mode(struct qzenv* env, char* text, u32 len);

QZ_END_DECLS

#endif /* QZ_MBS_H */
