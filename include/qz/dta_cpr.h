/*
 * qz/dta_cpr.h - light per-value compression of stored-record fields:
 * short text in 6-bit codes (and the decoder of the dictionary text form
 * over a fixed vocabulary), doubles and dates in shorter forms, binary
 * values and 2048-byte bitmaps through zlib or as set-bit lists.
 *
 * Conventions of this family:
 *  - Compressors never fail: "not compressible" is a result and the caller
 *    stores the value as it is.  The one refusal is a bitmap set-bit list
 *    its decoder would not read (dta_compress_bmj_bitmap_info).
 *  - The exported decoders take lengths as the record gives them and
 *    trust their output room as stated; the library and its fuzz targets
 *    use the bounded *_low forms, which answer malformed bytes or a full
 *    output with EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION.
 *  - Nothing halts.  The codecs are re-entrant; the vocabulary is built
 *    once by a host (dta_cpr_words_create) before any dictionary decoding.
 */
#ifndef QZ_DTA_CPR_H
#define QZ_DTA_CPR_H

#include "qz/types.h"

QZ_BEGIN_DECLS

struct mem_heap;

#define DTA_CPR_FORM_6BIT 1   /* form of dta_compress */
#define DTA_CPR_BITMAP_LEN 2048
#define DTA_CPR_BITMAP_RAW 0  /* bitmap information types */
#define DTA_CPR_BITMAP_ZLIB 1
#define DTA_CPR_BITMAP_LIST 2
#define DTA_CPR_WORD_SLOTS 5000
#define DTA_CPR_N_WORDS 597

/* Packs text into 6-bit codes (letters, digits and blank 6 bits, other
 * printable ASCII and control bytes 12, any other byte 20).  out needs
 * 2.5 bytes a character rounded up, (len * 5 + 1) / 2, and nothing is
 * written past them.  *out_len and the result are the packed length (an
 * empty text gives *out_len 0 and returns 1); *form DTA_CPR_FORM_6BIT.
 * Not compressible (0 with *out_len 0; out may hold scratch bytes): a
 * packed length above 32767, which *out_len cannot tell, and a text of
 * more than 32767 bytes, whose length dta_decompress cannot tell. */
QZ_API i32 dta_compress(const u8* text, u16 len, u8* out, i16* out_len, u8* form);
/* Unpacks form 1 (6-bit) or any other form (dictionary text); out needs
 * the text's length: at most len * 4 / 3 + 1 bytes for form 1, and for the
 * dictionary form len bytes plus the longest word and a blank per code.
 * *out_len the text length (0 on malformed input). */
QZ_API void dta_decompress(const u8* packed, u16 len, u8* out, i16* out_len, u8 form);
/* Bounded: at most cap bytes written.  0, or
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION for a full output, a
 * truncated dictionary code or a code naming no built word. */
QZ_API i32 dta_decompress_low(const u8* packed, u32 len, u8* out, u32 cap, u32* out_len, u8 form);

/* Double as 1 byte (0..127, or hundredths 0..1.27 with bit 7) or 3 bytes
 * (hundredths up to 16777215): 1, 2, or 0 when not compressible; *width
 * 1, 3 or 8, and out (3 bytes) is written only when compressed.  Only a
 * value that dta_decompress_float gives back bit for bit is compressed:
 * not -0.0, NaN, infinities, negatives, nor a value whose hundredfold is
 * an integer only after rounding (0.049999999999999996). */
QZ_API i32 dta_compress_float(double value, u8* out, i32* width);
QZ_API void dta_decompress_float(const u8* in, double* out, i32 width);
/* Record DATE (3 bytes) as 2 bytes for years 1970..2097: 1, else 0. */
QZ_API i32 dta_compress_date(const u8* date, u8* out);
QZ_API void dta_decompress_date(const u8* in, u8* date);
/* Decimals are not compressed: 0. */
QZ_API i32 dta_compress_dec(void);
/* L = (digits + 3) / 2 bytes: the first byte, L - 1 - n zero bytes, the n
 * stored bytes (out needs L bytes).  0, or
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION (nothing written) when n is
 * above L - 1. */
QZ_API i32 dta_decompress_dec(u8 first, u32 digits, const u8* stored, u32 n, u8* out, u32* out_len);

/* The bitmap flag sends the value to dta_compress_bmj_bitmap_info, else
 * dta_compress_binary_normal (declared length ignored); out and the
 * result as theirs. */
QZ_API i32 dta_compress_binary(const u8* bytes, u16 len, u8* out, u16* out_len, u32 declared, i32 bitmap);
/* zlib image within len bytes (out needs len bytes): 1 with *out_len, or
 * 0 when not compressible, which includes every value of more than 8000
 * bytes (dta_decompress_binary_normal gives back at most 8000). */
QZ_API i32 dta_compress_binary_normal(const u8* bytes, u16 len, u8* out, u16* out_len);
/* Form 1: dta_decompress_binary_normal; other forms do nothing (0). */
QZ_API i32 dta_decompress_binary(const u8* image, u16 len, u8* out, u32 cap, u32* out_len, u8 form);
/* zlib image into at most min(cap, 8000) bytes; 0, or cpr_uncompress's
 * code. */
QZ_API i32 dta_decompress_binary_normal(const u8* image, u16 len, u8* out, u32 cap, u32* out_len);
/* 2048 bytes: type 1 and the zlib image, or type 0 and the bytes; other
 * lengths: type 2 and the payload, a set-bit list of 16-bit little-endian
 * bit numbers that dta_decompress_bmj_bitmap_info turns into the bitmap.
 * out needs len + 1 bytes; *out_len includes the type byte.  0, or
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION (nothing written) for a list
 * the decoder refuses: an odd length or a bit number from 16384. */
QZ_API i32 dta_compress_bmj_bitmap_info(const u8* payload, u16 len, u8* out, u16* out_len);
/* Type 1: zlib image into out; type 2: a zeroed 2048-byte bitmap with the
 * listed bits set (out needs 2048 bytes; bits from 16384 and an odd list
 * give EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION); type 0 and others:
 * *result points at the payload with *out_len len - 1.  *result is out
 * otherwise.  0 or a negative code. */
QZ_API i32 dta_decompress_bmj_bitmap_info(const u8* info, u16 len, u8* out, u32 cap, u32* out_len, const u8** result);
QZ_API void dta_bmj_set_compress_type(u8* info, u8 type);
QZ_API u8 dta_bmj_get_compress_type(const u8* info);
/* Sets bit n (most significant first) of a 2048-byte bitmap: 0, or
 * EC_VIOLATE_UNIQUE_CONSTRAINT_IN_DIMENSIONAL when it was set; bits from
 * 16384 are EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION. */
QZ_API i32 dta_bitmap_info_set_nth_bit_in_str(u8* bitmap, u32 n);

/* One word of the vocabulary. */
typedef struct dta_cpr_word {
  const char* text;
  u16 len;
  u32 code;
  struct dta_cpr_word* next; /* same hash cell */
} dta_cpr_word;

/* Words by code (NULL for codes not built) and the next code to give. */
QZ_API_DATA dta_cpr_word* dta_cpr_words_array[DTA_CPR_WORD_SLOTS];
QZ_API_DATA u32 dta_cpr_next_word_code;
QZ_API_DATA const char* const dta_cpr_tpch_strs[DTA_CPR_N_WORDS];
/* Builds the vocabulary in a new heap with a hash table of `cells` cells
 * (codes 1..239 then 256..; the counter is not reset, so a second build
 * adds codes and keeps the first).  The heaps are the library's until
 * dta_cpr_words_free.  0, or EC_OUT_OF_MEMORY (nothing built). */
QZ_API i32 dta_cpr_words_create(struct qzenv* env, u32 cells);
/* Frees the heap of every build and clears dta_cpr_words_array, whose
 * records lived there (the counter is left as it is). */
QZ_API void dta_cpr_words_free(struct qzenv* env);

QZ_END_DECLS

#endif /* QZ_DTA_CPR_H */
