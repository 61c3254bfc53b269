// Multi-byte string library: character lengths, counting and stepping,
// comparison and case mapping, search, padding and trimming, copying,
// substrings and reversal, for text in the one character set that the
// computation settings name (0 GB18030, 1 UTF-8, any other value the Korean
// double-byte set).
//
// Every operation that needs a character length goes through the dispatch
// below, filled once from the settings (qz_init_mb_char_fun, then
// qz_init_mb_char_fun_ex) and at library load with the settings' defaults.
// Texts are byte arrays; a length is a 32-bit byte count.  Operations given
// a text and a length never read past that length, and a character that
// would run past it counts as cut.  Operations on terminated texts take a
// character that a zero byte cuts short as ending at that zero byte.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"

struct rt_memobj;
struct qzstr_builder;

// Result codes.
#define QZ_MBS_OUT_OF_MEMORY (-503)  // "Server is out of memory"
#define QZ_MBS_TRUNCATED (-6108)     // "String truncated"
#define QZ_MBS_CLOB_TOO_LONG (-6181) // "Out of the max length of clob in calculation, ..."
#define QZ_MBS_NOT_INTEGRATED (-6819)  // "String not integrated"
#define QZ_MBS_BM_TABLE_ERROR (-6865)  // "The good suffix or bad character error of the BM algorithm"

// Compare flag word of qz_mbsncmp_with_flag_f, and the session flag that
// forces binary comparison.
#define QZ_MBS_CMP_BINARY 0x100u
#define QZ_MBS_CMP_NCS 0x200u
#define QZ_ENV_FLAG_BINARY_CMP 0x400u

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------
typedef u32 (*qz_mb_char_len_fun)(const char* text);
typedef i32 (*qz_mb_char_len_ex_fun)(const char* text, u32 room);
typedef u32 (*qz_mbstrlen_end_fun)(const char* text, u32 len, u32* cut);
typedef u32 (*qz_mbstrlen_ex_fun)(const char* text, u32 len);
typedef u32 (*char_get_alen_reverse_fun)(const char* text, u32 end);
typedef u32 (*char_get_alen_reverse2_fun)(const char* text, u32 end, const u32* starts, u32 n);
typedef i32 (*qz_mbsncmp_fun_type)(qzenv* env, const char* a, const char* b, u32 n);

QZ_API qz_mb_char_len_fun qz_mb_char_len_f;
QZ_API qz_mb_char_len_ex_fun qz_mb_char_len_f_ex;
QZ_API qz_mbstrlen_end_fun qz_mbstrlen_end_f;
QZ_API qz_mbstrlen_ex_fun qz_mbstrlen_ex_f;
QZ_API char_get_alen_reverse_fun char_get_alen_reverse_f;
QZ_API char_get_alen_reverse2_fun char_get_alen_reverse2_f;
QZ_API char_get_alen_reverse2_fun char_get_alen_reverse3_f;
QZ_API qz_mbsncmp_fun_type qz_mbsncmp_fun;

// Fills every slot but qz_mb_char_len_f_ex from the charset setting, picks
// the comparison and builds the case tables.
QZ_API void qz_init_mb_char_fun(qzenv* env);
// Fills qz_mb_char_len_f_ex from the charset setting.
QZ_API void qz_init_mb_char_fun_ex();

// ---------------------------------------------------------------------------
// Character lengths and counting
// ---------------------------------------------------------------------------
// Length of the character at text (reads the lead byte, and the second byte
// of a GB18030 lead); the caller guarantees the bytes are there.
QZ_API u32 qz_gb18030_char_len(const char* text);
QZ_API u32 qz_utf8_char_len(const char* text);
QZ_API u32 qz_korean_char_len(const char* text);
// The same within room bytes: -1 when room is 0 or the character is longer.
QZ_API i32 qz_gb18030_char_len_ex(const char* text, u32 room);
QZ_API i32 qz_utf8_char_len_ex(const char* text, u32 room);
QZ_API i32 qz_korean_char_len_ex(const char* text, u32 room);

// Whole characters in len bytes.
QZ_API u32 qz_gb18030_mbstrlen_ex(const char* text, u32 len);
QZ_API u32 qz_utf8_mbstrlen_ex(const char* text, u32 len);
QZ_API u32 qz_korean_mbstrlen_ex(const char* text, u32 len);
// Whole characters in len bytes; cut = bytes left after the last one.
QZ_API u32 qz_gb18030_mbstrlen_end(const char* text, u32 len, u32* cut);
QZ_API u32 qz_utf8_mbstrlen_end(const char* text, u32 len, u32* cut);
QZ_API u32 qz_korean_mbstrlen_end(const char* text, u32 len, u32* cut);
QZ_API u32 qz_mbstrlen_end(const char* text, u32 len, u32* cut);
QZ_API u32 qz_mbstrlen_ex(const char* text, u32 len);
// Characters before the terminating zero byte.
QZ_API u32 qz_mbstrlen(const char* text);
// 0 with the whole characters and their bytes, or -6819 when the last
// character is cut.  Outputs may be null.  With an empty dispatch every
// byte is a character.
QZ_API i32 qz_mbget_valid_chars(const char* text, u32 len, u32* chars, u32* bytes);
// Characters beginning in the first len bytes, stopping at a zero byte.
QZ_API u32 qz_mbsnccnt(const char* text, u32 len);
// Bytes of the first count characters; -1 when there are fewer or the last
// is cut; 0 for count 0 or len 0.
QZ_API i32 qz_mbget_byte_offset(const char* text, u32 len, u32 count);
// Bytes of the first count characters; 0 when they run past len or for
// count <= 0.
QZ_API u32 qz_mbget_bytelen(const char* text, u32 len, i32 count);
// 1-based start of every character beginning before len; starts holds len
// entries.  Returns the number of characters.
QZ_API u32 qz_mbstrlen_cposition_ex(const char* text, u32 len, u32* starts, u32* n);
QZ_API u64 qz_mbstrlen_cposition_ex2(const char* text, u64 len, u64* starts, u64* n);
// flags (len bytes): 1 where a character starts, else 0.  Returns the
// number of characters; with an empty dispatch every byte is flagged.
QZ_API u32 qz_mbstrlen_cflag_arr(const char* text, u32 len, u8* flags);

// ---------------------------------------------------------------------------
// Stepping
// ---------------------------------------------------------------------------
QZ_API u32 qz_mb_char_get_len(const char* text);
QZ_API u32 nlike_get_movelen(const char* text);
QZ_API i32 qz_mb_char_get_len_ex(const char* text, u32 room);
// Next character of a terminated text; the text itself at its terminator.
QZ_API char* qz_mbsinc(const char* text);
// Next character when the current one is shorter than room, else null.
QZ_API char* qz_mbsinc_ex(const char* text, u32 room);
// Position after count characters of a terminated text (stops at the
// terminator); null for a null text.
QZ_API char* qz_mbsninc(const char* text, i32 count);
// Position after count characters of len bytes, rest = bytes after it; null
// and rest 0 when the text holds fewer characters.
QZ_API char* qz_mbsninc_ex(const char* text, u32 len, i32 count, u32* rest);
// Skips skip characters and measures the next count: returns the position
// after the skipped ones and bytes = the measured length; null and 0 when
// the text ends first.
QZ_API char* qz_mbsninc_count_ex(const char* text, u32 len, i32 skip, i32 count, u32* bytes);
// 1 when byte offset begins a character; else 0 and acc grows by the offset
// of the next character start (or by len).
QZ_API i32 qz_char_start(const char* text, u32 len, u32 offset, u32* acc);
// As qz_char_start, also advancing the running character number index.
QZ_API i32 qz_char_start_with_n_ch(const char* text, u32 len, u32 offset, u32* acc, u32* index);
// 1 when a character ends exactly at offset; else 0 with end = the end of
// the character that covers offset, or len.
QZ_API i32 qz_next_char_start_ex(const char* text, u32 len, u32 offset, u32* end);
// 1 when the text holds a multi-byte (or cut) character.
QZ_API i32 qz_translate_from_str_has_mb(const char* text, u32 len);

// Length of the character that ends before byte end.
QZ_API u32 char_utf8_get_alen_reverse(const char* text, u32 end);
QZ_API u32 char_utf8_get_alen_reverse2(const char* text, u32 end, const u32* starts, u32 n);
QZ_API u32 char_utf8_get_alen_reverse3(const char* text, u32 end, const u32* starts, u32 n);
QZ_API u32 char_none_unicode_get_alen_reverse(const char* text, u32 end);
QZ_API u32 char_none_unicode_get_alen_reverse2(const char* text, u32 end, const u32* starts, u32 n);
QZ_API u32 char_none_unicode_get_alen_reverse3(const char* text, u32 end, const u32* starts, u32 n);
QZ_API u32 char_get_alen_reverse(const char* text, u32 end);
QZ_API u32 char_get_alen_reverse2(const char* text, u32 end, const u32* starts, u32 n);
QZ_API u32 char_get_alen_reverse3(const char* text, u32 end, const u32* starts, u32 n);

// ---------------------------------------------------------------------------
// Comparison and case mapping
// ---------------------------------------------------------------------------
// Case tables, built by qz_mbs_ncs_map_init.
QZ_API u8 mbs_ncs_map[256];
QZ_API u8 mbs_ul_mark_gb18030[256];
QZ_API u8 mbs_upper_mark_utf8[256];
QZ_API u8 mbs_lower_mark_utf8[256];
QZ_API void qz_mbs_ncs_map_init();

// Each comparison returns the difference of the first differing unsigned
// bytes (after folding where it folds), 0 when equal.
QZ_API i32 qz_mbs_memcmp(qzenv* env, const char* a, const char* b, u32 n);
// n characters (lengths from a), stopping at a terminator both share.
QZ_API i32 qz_mbsncmp(const char* a, const char* b, u32 n);
QZ_API i32 qz_mbsncmp_ex(const char* a, u32 a_len, const char* b, u32 b_len, u32 n);
// Case-insensitive over n bytes.
QZ_API i32 qz_mbsncmp_ncs(qzenv* env, const char* a, const char* b, u32 n);
QZ_API i32 qz_mbsncmp_ncs_ex(qzenv* env, const char* a, const char* b, u32 n);
QZ_API i32 qz_mbsncmp_f(qzenv* env, const char* a, const char* b, u32 n);
QZ_API i32 qz_mbsncmp_with_flag_f(qzenv* env, const char* a, const char* b, u32 n, u32 flags);
// b against the last n bytes of a (a_len bytes).
QZ_API i32 qz_memrcmp(const char* a, const char* b, u32 n, u32 a_len);

QZ_API void qz_mbsupper_ex(qzenv* env, char* text, u32 len);
QZ_API void qz_mbsupper_low(qzenv* env, char* text, u32 len, u32* done);
QZ_API char* qz_mbsupr(qzenv* env, char* text);
QZ_API void qz_mbslower_ex(qzenv* env, char* text, u32 len);
QZ_API void qz_mbslower_low(qzenv* env, char* text, u32 len, u32* done);
QZ_API char* qz_mbslwr(qzenv* env, char* text);
QZ_API i32 qz_is_mbsupper_charactor(qzenv* env, const char* ch, u32 len);

// ---------------------------------------------------------------------------
// Search.  Positions are 1-based byte offsets in the text searched; a match
// counts only where it begins at a character start.  case_flag 0 searches
// upper-cased copies.
// ---------------------------------------------------------------------------
struct qz_mbs_pos_node {
  i64 pos;
  i64 reserved;  // always 0 here
  qz_mbs_pos_node* prev;
  qz_mbs_pos_node* next;
};

struct qz_mbs_pos_lst {
  i32 count;
  qz_mbs_pos_node* first;
  qz_mbs_pos_node* last;
};

QZ_API void preprocess_bmbc(const char* pattern, i32 m, i32* table);
QZ_API void preprocess_bm_suffix(const char* pattern, i32 m, i32* suff);
// 0, or -503 when the suffix array cannot be had (m above 256).
QZ_API i32 preprocess_bmgs(qzenv* env, rt_memobj* obj, const char* pattern, i32 m, i32* table);
QZ_API u32 preshiftorprocess(const char* pattern, i32 m, u32* masks);

QZ_API i32 qz_strbmncmp(qzenv* env, rt_memobj* obj, const char* text, u32 n, const char* pattern, u32 m,
                        i32* pos, i32 k, i32 case_flag);
QZ_API i32 qz_strbmncmp_arr_ex(const char* text, u32 n, const char* pattern, u32 m, i32 k, i32* pos,
                               const i32* bc, const i32* gs, i32* err);
// Every occurrence into positions (at most room), then a 0 entry when room
// is left.  Returns the number found, or -503.
QZ_API i32 qz_strbmncmp_arrex(qzenv* env, rt_memobj* obj, const char* text, u32 n, const char* pattern, u32 m,
                              i32* positions, i32 room, i32 case_flag);
// Every occurrence; positions holds n - m + 1 entries.  0, -503 or -6865.
QZ_API i32 qz_strbmncmp_arrex2(qzenv* env, rt_memobj* obj, const char* text, u32 n, const char* pattern, u32 m,
                               i32* positions, i32* count, const i32* bc, const i32* gs);
// Up to max occurrences (max <= 0: all) whose start is in the valid list
// (null: any) appended to lst; 0 or -503.
QZ_API i32 qz_strbmncmp_arr_ret_lst(qzenv* env, rt_memobj* obj, const char* text, u32 n, const char* pattern,
                                    u32 m, const i32* valid, i32 n_valid, i32 max, i32 case_flag, i32 overlap,
                                    qz_mbs_pos_lst* lst);
QZ_API i32 qz_mbshiftor_ncmp(qzenv* env, rt_memobj* obj, const char* text, u32 n, const char* pattern, u32 m,
                             i32* pos, i32 k, i32 case_flag);
QZ_API i32 qz_mbshiftor_ncmp_arr_ex(const char* text, u32 n, const char* pattern, u32 m, const i32* valid,
                                    i32 n_valid, i32 k, i32* pos, const u32* masks, u32 limit, i32 base);
QZ_API i32 qz_mbshiftor_ncmp_arr_ret_lst(qzenv* env, rt_memobj* obj, const char* text, u32 n,
                                         const char* pattern, u32 m, const i32* valid, i32 n_valid, i32 max,
                                         i32 case_flag, i32 overlap, qz_mbs_pos_lst* lst);
QZ_API i32 qz_findnumber(i32 value, const i32* list, i32 count);
// Occurrences, overlapping ones included; -503 when memory is short.
QZ_API i32 qz_get_occur_num(qzenv* env, rt_memobj* obj, const char* text, u32 n, const char* pattern, u32 m);
QZ_API char* qz_mbsstr(qzenv* env, rt_memobj* obj, const char* text, const char* pattern);
QZ_API char* qz_mbsstr_low(qzenv* env, rt_memobj* obj, const char* text, u32 text_chars, const char* pattern,
                           u32 pattern_chars);
QZ_API char* qz_mbsrstr_low(const char* text, u32 text_chars, const char* pattern, u32 pattern_chars);
QZ_API char* qz_strstr_mbs(const char* text, u32 n, const char* pattern, u32 m);

// ---------------------------------------------------------------------------
// Padding, trimming, blanks and NLS checks
// ---------------------------------------------------------------------------
QZ_API i32 qz_lpad_calc_str_display_len(qzenv* env, const char* text, u32 len, i32 mode, u32 width, u32* cols,
                                        u32* bytes, i32* half);
QZ_API i32 qz_get_lpad_str_low(qzenv* env, rt_memobj* heap, const char* text, u32 len, u32 width, i32 mode,
                               i32 trunc_flag, const char* pad, u32 pad_len, i32 lob_flag, u32 max_bytes,
                               qzstr_builder* sb, i32 left);
QZ_API i32 qz_get_lpad_str(qzenv* env, rt_memobj* heap, const char* text, u32 len, u32 width, i32 mode,
                           i32 trunc_flag, const char* pad, u32 pad_len, i32 lob_flag, u32 max_bytes,
                           qzstr_builder* sb);
QZ_API i32 qz_get_rpad_str(qzenv* env, rt_memobj* heap, const char* text, u32 len, u32 width, i32 mode,
                           i32 trunc_flag, const char* pad, u32 pad_len, i32 lob_flag, u32 max_bytes,
                           qzstr_builder* sb);

QZ_API void trim_left_space(const char** text, u32* len);
QZ_API char* trim_right_space(const char* text, u32* len);
QZ_API i32 trim_left(qzenv* env, const char* set, u32 set_len, const char** text, u32* len);

// Values whose trailing blanks are counted but not stored.  strict 2 turns
// a dropped cut character into -6819.
QZ_API i32 qz_mbstr_get_pad_blank(const char* tail, u32 n);
QZ_API i32 qz_mbstr_get_valid_chars_with_blank(const char* text, u32 len, i32 blanks, u32* bytes, i32* blanks_left,
                                               u32* chars, i32 strict);
QZ_API i32 qz_mbstr_get_valid_chars_with_blank_ex(const char* text, u32 len, i32 blanks, u32* bytes,
                                                  i32* blanks_left, u32* chars, u32* starts, i32 strict);
QZ_API void qz_mbstr_calc_integrated_alen_blank(u32 valid, u32 len, i32 blanks, u32* bytes, i32* blanks_out);
QZ_API i32 qz_mbstr_get_valid_bytes_with_blank(const char* text, u32 len, i32 blanks, u32* bytes, i32* blanks_out,
                                               i32 strict);
// buffer holds len + 3 bytes.
QZ_API const char* qz_mbstr_get_valid_chars_with_blank_copy(const char* text, u32 len, i32 blanks, u32* bytes,
                                                            i32* blanks_left, u32* chars, char* buffer,
                                                            u32 unused, i32 strict, i32* err);
// buffer holds len + blanks bytes.
QZ_API const char* qz_mbstr_get_valid_chars_with_blank_copy_all(const char* text, u32 len, i32 blanks, u32* bytes,
                                                                u32* chars, char* buffer, u32 unused, i32 strict,
                                                                i32* err);
QZ_API i32 qz_mbsupper_with_blank(qzenv* env, i32 strict, char* text, u32 len, i32 blanks, u32* out_len,
                                  i32* out_blanks);
QZ_API i32 qz_mbslower_with_blank(qzenv* env, i32 strict, char* text, u32 len, i32 blanks, u32* out_len,
                                  i32* out_blanks);
QZ_API i32 qz_mbslower_with_blank_ex(qzenv* env, i32 strict, char* text, u32 len, i32 blanks, u32* out_len,
                                     i32* out_blanks, u32* walked);
QZ_API i32 qz_mbslower_with_blank_low(qzenv* env, i32 strict, char* text, u32 len, i32 blanks, u32* out_len,
                                      i32* out_blanks, u32* walked);

QZ_API i32 nls_str_char_is_valid(u8 byte);
QZ_API i32 nls_get_l_currency_with_check(const char* text, i32* len, i32 any);
QZ_API i32 nls_numeric_character_is_valid(const char* text, i32 len, i32 any);
QZ_API i32 nls_numeric_character_is_valid_low(u8 byte, i32 any);
QZ_API i32 label_check_compose_name_valid(const char* name);

// ---------------------------------------------------------------------------
// Copying, substrings and reversal
// ---------------------------------------------------------------------------
QZ_API char* qz_mbscpy(char* dst, const char* src);
// Whole characters while fewer than n bytes are copied, then a terminator:
// dst holds n + 4 bytes.
QZ_API char* qz_mbsncpy(char* dst, const char* src, u32 n);
// At most count characters (count < 0: no limit) and room bytes; 1 when
// count characters were copied.  dst may be null.
QZ_API i32 qz_mbcpy_chars(const char* src, u32 src_len, i32 count, char* dst, u32 room, u32* bytes, u32* chars);
QZ_API u32 qz_mbgetstr_end(const char* text, u32 len, u32 count, char* dst, u32* bytes, u32* cut);
QZ_API u32 qz_mbsubstr_end(const char* text, u32 len, u32 start, u32 count, char* buf, u32* out_len, u32* cut);
QZ_API char* qz_mbsrev(char* text);
QZ_API char* qz_mbsrev_ex(char* text, u32 len);
QZ_API i32 qz_mbsrev_with_compatible_mode(qzenv* env, char* text, u32 len);
