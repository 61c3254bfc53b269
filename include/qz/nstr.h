/*
 * qz/nstr.h - string, binary and LOB values (the nstr of qz/types.h):
 * assignment from bytes, text and other values, reading back, clearing,
 * fitting to a declared type, and the LOB locator routines.
 *
 * Conventions of this family:
 *  - `env` is the caller's environment (NULL: no session, nothing is
 *    recorded); `mo` the memory object buffers come from and go back to.
 *  - Values of at most 48 bytes live in the inline buffer and never touch
 *    the allocator; longer ones get a buffer from `mo`.
 *  - Routines returning i32 give 0 or a negative catalogue code.  A failed
 *    allocation leaves the target in state 0, pushes EC_OUT_OF_MEMORY under
 *    the routine's name and returns it.
 *  - `_fl` forms take the caller's source file and line for the allocation;
 *    `_no_clear` forms overwrite the target without releasing its previous
 *    buffer; `by_self` forms allocate from the target's own memory object;
 *    the fast forms lend the caller's bytes (above 48 bytes the value points
 *    at them, and they must outlive it; such a value is dropped without
 *    nstr_clear).
 *  - Blank split: trailing 0x20 bytes of a source are kept as the value's
 *    blank count instead of being stored (a tab is an ordinary byte).
 *  - Nothing halts.
 */
#ifndef QZ_NSTR_H
#define QZ_NSTR_H

#include "qz/types.h"

QZ_BEGIN_DECLS

/* ---- Building a value from bytes or text (state 1, own memory object 0) ---- */

/* NUL-terminated text (NULL or "" gives an empty value); blank split. */
QZ_API i32 nstr_assign_const_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst, const char* text,
                                const char* file, i32 line);
/* Bytes with a length; blank split.  The _no_clear form keeps the old buffer. */
QZ_API i32 nstr_assign_const_ex_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst, const u8* bytes, u32 len,
                                   const char* file, i32 line);
QZ_API i32 nstr_assign_const_ex_no_clear_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst, const u8* bytes,
                                            u32 len, const char* file, i32 line);
/* Blank split, the count being n_blank plus the split blanks; not cleared. */
QZ_API i32 nstr_assign_const_ex2_no_clear_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst, const u8* bytes,
                                             u32 len, u32 n_blank, const char* file, i32 line);
/* Cleared first; blank split, the count (n_blank plus the split blanks)
 * kept to 16 bits. */
QZ_API i32 nstr_assign_const_ex_no_blank_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst, const u8* bytes,
                                            u32 len, u16 n_blank, const char* file, i32 line);
/* Bytes taken as they are, blank count 0. */
QZ_API i32 binary_assign_const_ex_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst, const u8* bytes, u32 len,
                                     const char* file, i32 line);
QZ_API i32 binary_assign_const_ex_no_clear_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst, const u8* bytes,
                                              u32 len, const char* file, i32 line);
/* The bytes followed by n stored blanks, count 0; not cleared.  The two
 * names are one routine. */
QZ_API i32 nstr_assign_const_with_blank_no_clear_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst,
                                                    const u8* bytes, u32 len, u32 n, const char* file, i32 line);
QZ_API i32 nstr_assign_with_blank_no_clear_ex_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst,
                                                 const u8* bytes, u32 len, u32 n, const char* file, i32 line);
/* Fast forms: never allocate, return 0.  Count 0; the given count; blank
 * split. */
QZ_API i32 nstr_assign_fast(nstr* dst, const u8* bytes, u32 len);
QZ_API i32 nstr_assign_fast_with_blank(nstr* dst, const u8* bytes, u32 len, u32 n_blank);
QZ_API i32 nstr_assign_fast_fill_blank(nstr* dst, const u8* bytes, u32 len);
/* Room for len bytes without content: state 1, length len, count 0.  The
 * skeleton clears the target first; the pre-assign form does not. */
QZ_API i32 nstr_skeleton_create(struct qzenv* env, struct rt_memobj* mo, nstr* dst, u32 len);
QZ_API i32 nstr_pre_assign_space_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst, u32 len, const char* file,
                                    i32 line);

/* ---- Copying a value into another ------------------------------------------ */

/* Deep copies; the source is not changed and a target that is the source
 * is left alone.  States 0, 3, 5, 6 and 8 are copied as the state alone
 * (data pointer NULL).  A target that already shares the source's data
 * pointer is left as it is unless it is NULL.  The blank count is copied. */
QZ_API i32 nstr_assign_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst, const nstr* src, const char* file,
                          i32 line);
QZ_API i32 nstr_assign_no_clear_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst, const nstr* src,
                                   const char* file, i32 line);
/* With the target's own memory object (dst->memobj, kept). */
QZ_API i32 nstr_assign_by_self_fl(struct qzenv* env, nstr* dst, const nstr* src, const char* file, i32 line);
/* As the copies above with the blanks written out (count 0); states 0, 5
 * and 6 are copied as the state alone (by-self: 0, 3, 5, 6, 8). */
QZ_API i32 nstr_assign_with_blank_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst, const nstr* src,
                                     const char* file, i32 line);
QZ_API i32 nstr_assign_with_blank_no_clear_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst, const nstr* src,
                                              const char* file, i32 line);
QZ_API i32 nstr_assign_with_blank_by_self_fl(struct qzenv* env, nstr* dst, const nstr* src, const char* file,
                                             i32 line);
/* The record copied as it is (every state); a data pointer at the source's
 * inline buffer is re-aimed at the target's, a buffer is shared. */
QZ_API void nstr_assign_without_alloc(nstr* dst, const nstr* src);

/* A blob object: two header words before the value. */
typedef struct nblob_obj {
  u32 hdr[2];
  nstr value;
} nblob_obj;
/* The header words, then nstr_assign_fl of the value. */
QZ_API i32 nblob_obj_assign(struct qzenv* env, struct rt_memobj* mo, nblob_obj* dst, const nblob_obj* src);

/* ---- Reading a value ---------------------------------------------------------- */

/* Bytes, blanks and a NUL into buf, which needs length + blanks + 1 bytes;
 * a NULL value gives "".  Returns the text length. */
QZ_API u32 nstr_set_str_value(const nstr* s, char* buf);
/* The same into buf of `size` bytes; when length + blanks is not below
 * size a buffer of length + blanks + 1 bytes is taken from mo instead
 * (on failure NULL and *out_len 0).  Returns the buffer used; *out_len
 * (optional) the text length. */
QZ_API char* nstr_set_str_value_ex_with_retlen(struct qzenv* env, struct rt_memobj* mo, const nstr* s, char* buf,
                                               u32 size, u32* out_len);
QZ_API char* nstr_set_str_value_ex(struct qzenv* env, struct rt_memobj* mo, const nstr* s, char* buf, u32 size);
/* As nstr_set_str_value, the bytes read through the data pointer. */
QZ_API u32 nstr_get_const_value_fun(const nstr* s, char* buf);
/* Bytes and blanks without a NUL (buf needs length + blanks bytes); NULL
 * gives 0.  Returns the length written. */
QZ_API u32 nstr_get_nstr_value_without_zero(const nstr* s, u8* buf);
/* Appends bytes and blanks to the NUL-terminated text and terminates it;
 * text needs strlen(text) + length + blanks + 1 bytes. */
QZ_API void nstr_append_to_str(const nstr* s, char* text);

/* ---- Clearing and memory ------------------------------------------------------ */

/* mo's allocate entry; NULL on failure. */
QZ_API void* nstr_data_alloc_ex(struct qzenv* env, struct rt_memobj* mo, u64 size, const char* file, i32 line);
/* mo's free entry; nothing for a NULL buffer, a NULL mo or one without
 * context or free entry. */
QZ_API void nstr_data_free(struct qzenv* env, struct rt_memobj* mo, void* data);
/* Frees the buffer of a state-1 value above 48 bytes, then state 0,
 * length 0, data at the inline buffer (the blank count stays). */
QZ_API void nstr_clear(struct qzenv* env, struct rt_memobj* mo, nstr* s);
/* Frees the buffer of any non-NULL value above 48 bytes, then state 0 and
 * data at the inline buffer; length and count stay. */
QZ_API void nstr_non_reserved_clear(struct qzenv* env, struct rt_memobj* mo, nstr* s);
/* In mode 2 a non-NULL value must end on a whole character of the session
 * character set (EC_STRING_NOT_INTEGRATED, pushed, value kept); then
 * nstr_non_reserved_clear. */
QZ_API i32 nstr_non_reserved_clear_check_integrated(struct qzenv* env, struct rt_memobj* mo, nstr* s, i32 mode);

/* ---- Fitting ---------------------------------------------------------------------- */

/* Keeps the first n stored bytes (at most the length) and splits their
 * trailing blanks into a new count; a buffered value whose kept bytes fit
 * inline moves there and its buffer is freed. */
QZ_API void nstr_trunc_value(struct qzenv* env, struct rt_memobj* mo, nstr* s, u32 n);
/* Length n (at most the length), count 0; moves inline as above. */
QZ_API void nstr_trunc_value_for_binary(struct qzenv* env, struct rt_memobj* mo, nstr* s, u32 n);
/* Pads a CHAR value to its declared byte length with the blank count.
 * Character-length types go to nstr_adjust_char_clen; VARCHAR and NULL are
 * left alone.  A longer value is cut under the MySQL tolerance, else
 * EC_STRING_TRUNCATED (pushed); a blank count above the padding is
 * EC_STRING_TRUNCATED in COMPATIBLE_MODE 2 (pushed). */
QZ_API i32 nstr_adjust_n_blanks(struct qzenv* env, struct rt_memobj* mo, nstr* s, const ntype* type);
/* The same in characters of the session character set against the
 * declared character count (clen, or len when clen is 0); the codes are
 * returned without a push. */
QZ_API i32 nstr_adjust_char_clen(struct qzenv* env, struct rt_memobj* mo, nstr* s, const ntype* type);

/* ---- LOB locators --------------------------------------------------------------- */

/* In-row locator of n bytes and `blanks` blanks: kind 1, no blob id, the
 * u32 total at byte 9, the absent extension, data from byte 47.  Value
 * length total + 47. */
QZ_API i32 nblob_assign_const_with_blank_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst, const u8* bytes,
                                            u32 n, u32 blanks, const char* file, i32 line);
QZ_API i32 nblob_assign_const(struct qzenv* env, struct rt_memobj* mo, nstr* dst, const u8* bytes, u32 n);
/* A locator from its record form of len bytes: the LOB check hook (slot
 * 24, flag 1; its negative answer pushed and returned), the memory size
 * (-1 when the record is not a locator), the memory form, the end-point
 * sequence added to the blob id. */
QZ_API i32 nstr_lob_assign_const_ex_fl(struct qzenv* env, struct rt_memobj* mo, nstr* dst, const u8* rec, u32 len,
                                       const char* file, i32 line);
/* Record size of an in-memory locator (dop_lob_size_calc_to_rec). */
QZ_API u32 nstr_lob_calc_rec_len(const u8* locator);
/* Writes the record form of a LOB value's locator to dest (room for
 * nstr_lob_calc_rec_len bytes) and removes the end-point sequence from the
 * written blob id.  Returns the length (at most 65534) with *code 0; a
 * refusal of the LOB check hook (slot 24, flag 0) gives its code and
 * 65535; a record longer than 65534 bytes gives EC_TOO_LONG_STRING and
 * 65534; a locator shorter than its own header or in-row length gives
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION and 65535, nothing written.
 * The codes are pushed. */
QZ_API u32 nstr_lob_to_rec_fld(struct qzenv* env, const nstr* value, u8* dest, i32* code);
/* The record header alone (13 bytes for in-row locators); its length. */
QZ_API u32 nstr_lob_hdr_to_rec_fld(const u8* locator, u8* dest);
/* The end-point sequence (hook slot 19 in a multi-processing system) ORed
 * into the top 16 bits of the blob id; nothing without one.  Remove clears
 * those bits. */
QZ_API void nblob_blobid_append_ep_seq(u8* locator);
QZ_API void nblob_blobid_remove_ep_seq(u8* locator);

QZ_END_DECLS

#endif /* QZ_NSTR_H */
