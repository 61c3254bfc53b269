/*
 * qz/fold.h - 32-bit hash folds of values and of whole batch columns, in
 * two families: the engine family (a shift-and-multiply byte fold with a
 * sampled form for values over 64 bytes, bit-field folds of fixed-width
 * types) and the FNV-1a family (basis 0, prime 16777619, over a byte image
 * of the value, trailing 0x20 bytes trimmed).
 *
 * Conventions of this family:
 *  - Folds are u32 modulo 2^32 and bit-exact on every platform: hash
 *    partitions of peers depend on them.  No fold fails or reports.
 *  - A signed byte is read from -128 to 127 (int8_t), others 0 to 255.
 *  - NULL folds: 0 in the engine family, BFD_FNV1A_NULL_FOLD (the bits of
 *    -5901) in the FNV-1a family of the fixed-width members.
 *  - The session (may be NULL) only reaches the upper-casing of the
 *    case-insensitive folds and the settings the members read.
 */
#ifndef QZ_FOLD_H
#define QZ_FOLD_H

#include "qz/base.h"
#include "qz/batch.h"
#include "qz/dta_cmp.h"
#include "qz/os.h"
#include "qz/types.h"
#include "qz/xdec.h"

QZ_BEGIN_DECLS

struct qzenv;
struct rt_memobj;
struct mem_heap;

#define BFD_FNV1A_NULL_FOLD 0xFFFFE8F3u
#define BFD_FNV1A_PRIME 16777619u

/* ---- Value folds ------------------------------------------------------------------ */

/* Engine byte fold: length 0 gives 1, 2 the u16 (b0 + 256 b1), above 64
 * the sampled form; else (5 b0 + 256) XOR 1 then one mixing step a byte,
 * all bytes signed. */
QZ_API u32 hc_get_varlen_fold_cs_low(const u8* bytes, u32 len);
/* The sampled form (len above 64 required): 2 + 2m bytes from the middle
 * outwards by the stride len / 64; signed or unsigned bytes. */
QZ_API u32 bfd_varlen_low_cs_max(const u8* bytes, u32 len);
QZ_API u32 bfd_varlen_low_ncs_max(const u8* bytes, u32 len);
/* Case-insensitive engine fold of an upper-cased copy (unsigned bytes; one
 * byte folds to itself).  Short values are copied on the stack, long ones
 * into an os_malloc block: when that fails the fold is 1, unreported. */
QZ_API u32 hc_get_varlen_fold_ncs_low(struct qzenv* env, const u8* bytes, u32 len);
/* FNV-1a string fold: 0 bytes 0, one byte itself (before trimming), then
 * trailing 0x20 dropped: nothing left 0, two bytes their u16, else FNV-1a
 * from 0.  The _for_qzhash2 form takes a NULL pointer as length 0. */
QZ_API u32 hc_get_varlen_cs_fold_fnv1a_low(const u8* bytes, u32 len);
QZ_API u32 bfd_varlen_low_cs_for_qzhash2(const u8* bytes, u32 len);
/* Case-insensitive FNV-1a fold of an upper-cased copy, nothing trimmed:
 * one byte itself, two their u16, else FNV-1a (a failed copy: 0). */
QZ_API u32 hc_get_varlen_fold_ncs_low_fnv1a(struct qzenv* env, const u8* bytes, u32 len);
/* Sum of the digit bytes of the stored form (after the exponent byte) read
 * as little-endian u32 groups of 4, the last padded with zeros. */
QZ_API u32 bfd_calc_dec_fold_single(const xdec* value);
/* The low 32 bits of the row number. */
QZ_API u32 bfd_calc_rowid_fold_single(const qzrd* value);

/* ---- Batch column folds ------------------------------------------------------------ */

/* Batch fold routine: out[i] = the fold of row i of the column (the row
 * through the selector), or the member's NULL fold; n 0 writes nothing.
 * `out` holds at least n entries; selected rows must lie below the
 * column's capacity.  The column is only read.  Returns 0. */
typedef i32 (*bfd_fold_fn)(struct qzenv* env, bdta3_col* col, u32 n, u32* out);

/* Engine members.  _l4: the 32-bit word; _ge4 and _int64: the first 4
 * bytes of the cell, stepping by the class's element size; _double: 0 for
 * +-0.0, else low + high word (_lpq: high word + bits 16-31); _char1: the
 * first byte, 32 when empty; _dec, _rowid: the single folds; _date, _time,
 * _datetime: bit fields of the qztime cell; _with_tz: the time-zone folds
 * (datetime under COMPATIBLE_MODE); _ivym, _ivdt: bit fields. */
QZ_API i32 bfd_l4(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_ge4(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_int64(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_double(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_double_lpq(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_char1(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_dec(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_date(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_time(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_datetime(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_time_with_tz(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_datetime_with_tz(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_ivym(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_ivdt(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_rowid(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
/* Strings: p absent or L 0 gives 0, one byte itself, else trailing 0x20
 * dropped and the engine byte fold (blanks only: 1).  The SQL Server binary
 * form drops trailing 0x00 and 0x20.  A selector naming one row n >= 2
 * times folds it once. */
QZ_API i32 bfd_varlen_cs(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_get_binary_fold_in_sqlserver_mode(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
/* FNV-1a members (NULL fold BFD_FNV1A_NULL_FOLD but the string member, 0):
 * the FNV-1a string fold of the cell's bytes (_l4 4, _int64 8, _double 8
 * with -0.0 as +0.0, _dec the stored form, _date bytes 0-3, _time and
 * _datetime bytes 4-9 and 0-9 of the portable form, _ivym 12, _ivdt 24,
 * _rowid the 12-byte big-endian image); _ge4: _l4 for 4-byte cells, else
 * _double. */
QZ_API i32 bfd_varlen_cs_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_l4_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_ge4_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_int64_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_double_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_dec_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_date_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_time_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_datetime_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_time_with_tz_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_datetime_with_tz_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_ivym_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_ivdt_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_rowid_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);

/* Case-insensitive and with-blank string members.  _ncs, _ncs_fnv1a: NULL
 * 0; p absent or L 0 gives 0, else trailing 0x20 trimmed and the
 * case-insensitive fold (blanks only: 1 and 0).  The four with-blank
 * members (NULL fold BFD_FNV1A_NULL_FOLD): a cell without counted blanks as
 * its blank-insensitive partner; with them, the bytes and the blanks
 * written out folded whole (engine, FNV-1a with the two-byte rule, or the
 * case-insensitive folds); counted blanks only: 0, or with
 * BFD_SESS_FLAG_BLANKS in the session flag word 32 for one blank and 8224
 * for more.  A value over 2048 bytes takes a block of the session's memory:
 * when none can be had (or the length passes 32 bits) the row's fold is 0,
 * EC_OUT_OF_MEMORY is pushed under the member's name and returned, later
 * rows unwritten.  The case-sensitive pair folds a selector naming one row
 * n >= 2 times once. */
#define BFD_SESS_FLAG_BLANKS 0x20000u
QZ_API i32 bfd_varlen_ncs(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_varlen_ncs_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_varlen_with_blank_cs(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_varlen_cs_with_blank_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_varlen_with_blank_ncs(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_varlen_ncs_with_blank_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
/* The with-blank twin of bfd_varlen_cs, _ncs, _cs_fnv1a, _ncs_fnv1a; any
 * other routine comes back unchanged. */
QZ_API bfd_fold_fn bfd_varlen_adjust_with_blank(bfd_fold_fn fold);
/* p absent or len 0 gives 0; else trailing 0x20 trimmed and
 * hc_get_varlen_fold_ncs_low_fnv1a (blanks only: 0). */
QZ_API u32 bfd_varlen_low_ncs_for_qzhash2(struct qzenv* env, const u8* bytes, u32 len);

/* ---- LOB and vector column folds ---------------------------------------------- */

/* Host hooks (slots of global_dta_hook).  Open: a reader handle for the
 * value's descriptor bytes, *status negative on failure; the memory object
 * lives for the call.  Read: up to `len` bytes from `offset` into buf
 * (count in *got), negative on failure.  Vector read: a pointer to the
 * value's data (two u16 header words first) and its element kind; convert:
 * replaces *data by the data in form `form`; length: the bytes to fold. */
typedef void* (*bfd_lob_open_fn)(struct qzenv* env, struct rt_memobj* mem, const u8* descriptor, void* ctx,
                                  i32* status);
typedef i32 (*bfd_lob_read_fn)(struct qzenv* env, const nstr* value, u8* buf, i32 cap, i32 offset, i32 len, u32* got,
                               void* handle);
typedef i32 (*bfd_vector_read_fn)(struct qzenv* env, struct rt_memobj* mem, const nstr* value, u8** data, u16* kind,
                                  u8* buf, i32 cap);
typedef i32 (*bfd_vector_convert_fn)(struct qzenv* env, struct rt_memobj* mem, u8* data, u16 header, u16 form,
                                     u8** out, i32 flag);
typedef i32 (*bfd_vector_len_fn)(struct qzenv* env, const u8* data, u16 kind, u32* len);
#define BFD_HOOK_BLOB_READ 16
#define BFD_HOOK_LOB_OPEN 17
#define BFD_HOOK_CLOB_READ 35
#define BFD_HOOK_VECTOR_LEN 41
#define BFD_HOOK_VECTOR_READ 42
#define BFD_HOOK_VECTOR_CONVERT 43

/* LOB columns by contents: one open (at the first present row) and one
 * read of at most the first 32,767 bytes a present row, through the BLOB
 * read hook (clob low byte 0) or the CLOB one; NULL rows (flag not 1 when
 * not all-present) fold to 0 with no hook call.  The bytes read: 0 bytes
 * 0, one byte itself (the cs forms), else trailing 0x20 trimmed and the
 * engine, case-insensitive or FNV-1a fold as the string members.  The
 * call's buffer and memory are released before return.  0 or the last
 * hook status; a negative hook status (or -543 for an empty slot, or
 * EC_OUT_OF_MEMORY) ends the walk, is pushed under the member's name and
 * returned (outputs then unusable).  The cs forms fold a selector naming
 * one row n >= 2 times once.  The wrappers pass clob 0 (blob) or 1. */
QZ_API i32 bfd_lob_cs(struct qzenv* env, u32 clob, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_lob_ncs(struct qzenv* env, u32 clob, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_lob_cs_fnv1a(struct qzenv* env, u32 clob, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_lob_ncs_fnv1a(struct qzenv* env, u32 clob, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_blob_cs(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_clob_cs(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_blob_ncs(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_clob_ncs(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_blob_cs_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_clob_cs_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_blob_ncs_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_clob_ncs_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
/* Vector columns: a null byte of 0 is NULL (fold 0, or BFD_FNV1A_NULL_FOLD
 * with fnv 1) and clears col->all_present; present rows open once, read
 * the vector, convert it when its second header word is not kind x 256 +
 * 4, ask the fold length and fold the data case-sensitively (engine, or
 * FNV-1a with fnv 1).  Results and failures as the LOB members, name
 * "bfd_vector_low".  bfd_vector and _fnv1a pass fnv 0 and 1. */
QZ_API i32 bfd_vector_low(struct qzenv* env, bdta3_col* col, u32 n, u32* out, i32 fnv);
QZ_API i32 bfd_vector(struct qzenv* env, bdta3_col* col, u32 n, u32* out);
QZ_API i32 bfd_vector_fnv1a(struct qzenv* env, bdta3_col* col, u32 n, u32* out);

/* ---- Fold selectors ------------------------------------------------------------- */

/* Flags of the selectors (other bits ignored): force the case-sensitive
 * string member (wins), force the case-insensitive one, a BLOB column of
 * vectors (bfd_get_fold_fun only). */
#define BFD_SEL_FORCE_CS 0x100u
#define BFD_SEL_FORCE_NCS 0x200u
#define BFD_SEL_VECTOR 0x800u

/* The batch fold routine of a column, or NULL when the type has none (4,
 * 30 and above).  Strings and LOBs take the FNV-1a family when the switch
 * of global_dta_var is 1, the case-insensitive member by its case flag
 * and the forcing flags (LOBs by the flag alone); DOUBLE the lpq form
 * under DOUBLE_MODE; BINARY the SQL Server member under COMPATIBLE_MODE 3;
 * fixed-width types always their engine member.  _with_len reads the
 * descriptor: CHAR(1) bfd_char1, DOUBLE always bfd_double, the VECTOR form
 * of BLOB (scale low byte 21), DATE bfd_ge4, the zone types their local
 * members.  fun2: the other family for every type (fixed-width types their
 * FNV-1a member), VARCHAR with blanks when the blank switch or
 * SPACE_COMPARE_MODE is 1.  fun3: as fun2 with every string and binary
 * member counting trailing blanks.  Nothing is reported. */
QZ_API bfd_fold_fn bfd_get_fold_fun(struct qzenv* env, u16 type, u16 flags);
QZ_API bfd_fold_fn bfd_get_fold_fun_with_len(struct qzenv* env, const ntype* type, u16 flags);
QZ_API bfd_fold_fn bfd_get_fold_fun2(struct qzenv* env, u16 type, u16 flags);
QZ_API bfd_fold_fn bfd_get_fold_fun3(struct qzenv* env, u16 type, u16 flags);
/* out[i] = out[i] x 4^k + ... : for j in 0..k-1, h = h x 4 + folds[i][j]
 * (mod 2^32).  folds holds n pointers of k folds each; k 0: no change. */
QZ_API void bfd_makeup_folds(const u32* const* folds, u16 k, u32* out, u32 n);

/* ---- Hash item comparison and hash buffer budgets ------------------------------ */

/* A stored hash item: flag word (bits 4-7 all set: probed) and the value
 * area holding its key nodes (dop_data) at the offsets of an offset list. */
typedef struct hc_item {
  u32 flags;
  u32 reserved;
  u8* values;
} hc_item;

/* The dta_cmp_ comparator of a key type (low 16 bits): strings 0, 1, 17,
 * 18, 52 dta_cmp_str; VARCHAR with blanks under the blank switch or
 * SPACE_COMPARE_MODE 1; other codes by kind; `dflt` for a code without
 * one (4, 29-51, above 52). */
QZ_API dta_cmp_fn hc_get_cmp_fun(struct qzenv* env, u32 type, dta_cmp_fn dflt);
/* Equality of two keys of n_keys value nodes, by cmps[k] with flag 0: 0
 * equal, 2 a NULL (state 0 or 8) on either side, else the first non-zero
 * comparator result.  _null_equ: two NULLs count as equal.  The item
 * forms read item values at offsets[start + k] of the value area;
 * hc_item_mini_cmp_mini at offsets[k] without a NULL test of its own. */
QZ_API i32 hc_data_cmp(struct qzenv* env, u16 n_keys, const void* const* a, const void* const* b,
                       const dta_cmp_fn* cmps);
QZ_API i32 hc_data_cmp_null_equ(struct qzenv* env, u16 n_keys, const void* const* a, const void* const* b,
                                const dta_cmp_fn* cmps);
QZ_API i32 hc_mini_item_cmp_for_key(struct qzenv* env, const hc_item* item, u16 start, u16 n_keys,
                                    const u16* offsets, const void* const* key, const dta_cmp_fn* cmps);
QZ_API i32 hc_item_item_cmp_for_key(struct qzenv* env, const hc_item* a, const hc_item* b, u16 n_keys, u16 start,
                                    const u16* offsets, const dta_cmp_fn* cmps);
QZ_API i32 hc_item_mini_cmp_mini(struct qzenv* env, const hc_item* a, const hc_item* b, u16 n_keys,
                                 const u16* offsets, const dta_cmp_fn* cmps);
/* 1 when bits 4-7 of the item's flag word are all set, else 0. */
QZ_API i32 hc_item_is_probed(const hc_item* item);
/* Key value copies between nodes of one kind (state and value; the first
 * argument is not read); hc_int_put_int64 widens an INT into a BIGINT node
 * with state 1. */
QZ_API void hc_put_int(void* reserved, void* dst, const void* src);
QZ_API void hc_put_float(void* reserved, void* dst, const void* src);
QZ_API void hc_put_int64(void* reserved, void* dst, const void* src);
QZ_API void hc_put_double(void* reserved, void* dst, const void* src);
QZ_API void hc_put_dec(void* reserved, void* dst, const void* src);
QZ_API void hc_put_rowid(void* reserved, void* dst, const void* src);
QZ_API void hc_int_put_int64(void* reserved, void* dst, const void* src);
/* Bits 0 (1), 2 (4) and 3 (8) of the static-hash-table option word. */
QZ_API i32 hc_cmp_is_opt_for_grp_disintct(u32 flags);
QZ_API i32 hc_cmp_is_opt_for_grp(u32 flags);
QZ_API i32 hc_cmp_is_opt_for_disintct(u32 flags);
/* Process-wide budgets in MiB: hash joins (limit item 1), hash
 * aggregations (item 2).  init: used 0, maximum mb; update: the maximum;
 * destroy: cleared.  alloc: 1 when mb more fit, else 0 (nothing reserved);
 * the hash-table forms ask cells x 16, x 8 (hj) and x 4 (hagr) bytes.
 * info: maximum and used >> 20 (either pointer may be NULL). */
QZ_API void hc_init_hj_buf(u32 mb);
QZ_API void hc_update_hj_buf(u32 mb);
QZ_API void hc_destroy_hj_buf(void);
QZ_API i32 hc_alloc_global_hj_buf(double mb);
QZ_API i32 hc_alloc_global_hj_buf_for_hash_table(u32 cells);
QZ_API i32 hc_alloc_global_hj_buf_for_hash_table5(u32 cells);
QZ_API void hc_get_global_hj_info(i32* max_mb, i32* used_mb);
QZ_API u32 hc_get_global_hj_buf_free_size(void);
QZ_API void hc_init_hagr_buf(u32 mb);
QZ_API void hc_update_hagr_buf(u32 mb);
QZ_API void hc_destroy_hagr_buf(void);
QZ_API i32 hc_alloc_global_hagr_buf(double mb);
QZ_API i32 hc_alloc_global_hagr_buf_for_hash_table6(u32 cells);
QZ_API void hc_get_global_hagr_info(i32* max_mb, i32* used_mb);

/* ---- Single-value fold getters --------------------------------------------------- */

/* Getter: the fold of one value node (dop_data, or nstr for the string and
 * LOB kinds); writes 0 to *err first.  NULL (states 0, 8) folds to 0, or
 * to BFD_FNV1A_NULL_FOLD in the fixed-width FNV-1a getters; the MIN/MAX
 * markers count as NULL in the l4, int, int64, dec and datetime getters
 * (both families) and as values elsewhere.  Folds as the batch members,
 * with the differences the single-value path keeps: DATE takes the
 * TIMESTAMP fold; FNV-1a DATE/TIMESTAMP fold qztime bytes 0-9, TIME bytes
 * 4-9, INTERVAL YEAR TO MONTH month, type word, year; FNV-1a ROWID folds
 * the 12-byte image with plain FNV-1a; DOUBLE has no lpq form.  LOB
 * getters read min(descriptor length, 32767) bytes (length 0: fold 0, no
 * hook; unknown, or a descriptor too short to hold it: 32767) through the
 * open and read hooks, nothing trimmed (engine: 0 bytes give 1); a failing
 * hook leaves its code in *err and the fold 0, an empty slot -543, memory
 * shortage EC_OUT_OF_MEMORY; buffer and memory are released before
 * return.  The ninv forms fold a descriptor that is not in-row by its
 * bytes.  The lob and ninv_lob workers take the clob flag (low byte). */
typedef u32 (*hc_fold_fn)(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_l4_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_int_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_int64_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_dec_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_double_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_datetime_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_time_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_time_with_tz_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_datetime_with_tz_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_ivym_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_ivdt_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_rowid_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_varlen_cs_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_binary_fold_in_sqlserver_mode(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_varlen_ncs_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_varlen_cs_fold_fnv1a(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_varlen_ncs_fold_fnv1a(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_int_fnv1_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_int64_fnv1_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_dec_fnv1_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_double_fnv1_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_datetime_fnv1_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_time_fnv1_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_ivym_fnv1_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_ivdt_fnv1_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_time_with_tz_fnv1_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_datetime_with_tz_fnv1_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_rowid_fnv1_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_blob_cs_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_clob_cs_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_blob_ncs_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_clob_ncs_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_blob_cs_fold_fnv1a(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_clob_cs_fold_fnv1a(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_blob_ncs_fold_fnv1a(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_clob_ncs_fold_fnv1a(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_ninv_blob_cs_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_ninv_clob_cs_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_ninv_blob_ncs_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_ninv_clob_ncs_fold(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_ninv_blob_cs_fold_fnv1a(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_ninv_clob_cs_fold_fnv1a(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_ninv_blob_ncs_fold_fnv1a(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_ninv_clob_ncs_fold_fnv1a(struct qzenv* env, const void* value, i32* err);
QZ_API u32 hc_get_lob_cs_fold(struct qzenv* env, const void* value, u32 clob, i32* err);
QZ_API u32 hc_get_lob_ncs_fold(struct qzenv* env, const void* value, u32 clob, i32* err);
QZ_API u32 hc_get_lob_cs_fold_fnv1a(struct qzenv* env, const void* value, u32 clob, i32* err);
QZ_API u32 hc_get_lob_ncs_fold_fnv1a(struct qzenv* env, const void* value, u32 clob, i32* err);
QZ_API u32 hc_get_ninv_lob_cs_fold(struct qzenv* env, const void* value, u32 clob, i32* err);
QZ_API u32 hc_get_ninv_lob_ncs_fold(struct qzenv* env, const void* value, u32 clob, i32* err);
QZ_API u32 hc_get_ninv_lob_cs_fold_fnv1a(struct qzenv* env, const void* value, u32 clob, i32* err);
QZ_API u32 hc_get_ninv_lob_ncs_fold_fnv1a(struct qzenv* env, const void* value, u32 clob, i32* err);
/* FNV-1a string fold of the 4 or 8 little-endian bytes of the value. */
QZ_API u32 hc_get_int_fnv1_fold_low(i32 value);
QZ_API u32 hc_get_int64_fnv1_fold_low(i64 value);
/* The getter of a type code (low 16 bits), NULL for 4 and above 29: plain
 * family (strings and LOBs FNV-1a when the switch of global_dta_var is 1,
 * case-insensitive when its case flag is 0; BINARY the SQL Server getter
 * under COMPATIBLE_MODE 3); ninv: LOBs by descriptor when not in-row;
 * fnv1: the FNV-1a family for every type. */
QZ_API hc_fold_fn hc_get_fold_fun(struct qzenv* env, u32 type);
QZ_API hc_fold_fn hc_get_ninv_fold_fun(struct qzenv* env, u32 type);
QZ_API hc_fold_fn hc_get_fold_fnv1_fun(struct qzenv* env, u32 type);

/* ---- Row hashes of batches: plan-node records ------------------------------------ */

/* One key column of a side: source 0 reads column `col` of the side's
 * batch, non-zero that of the node's own key batch. */
typedef struct hc_key_desc {
  i16 source;
  u16 col;
  u64 reserved;
} hc_key_desc;

/* The executor context of a plan node: the session, the memory object of
 * the node's work memory and the session's copies of BDTA_SIZE (rows a
 * batch), HJ_BUF_SIZE and HJ_BLK_SIZE (MB). */
typedef struct hc_exec_ctx {
  struct qzenv* env;
  struct rt_memobj* mem;
  u32 bdta_size;
  u32 hj_buf_size;
  u32 hj_blk_size;
} hc_exec_ctx;

/* A bloom filter of a node: the key column it belongs to and the two
 * identifiers by which hook slot 32 finds the filter object. */
typedef struct hc_bf_entry {
  u16 col;
  u32 id1;
  u32 id2;
} hc_bf_entry;

/* The filter object slot 32 returns: the handle passed to slot 31, the
 * active word (0: skipped) and the mutex guarding additions. */
typedef struct hc_bloom_filter {
  u64 handle;
  u32 active;
  os_mutex2 mutex;
} hc_bloom_filter;

#define HC_HOOK_BF_ADD 31  /* void (u64 handle, u32 fold) */
#define HC_HOOK_BF_FIND 32 /* hc_bloom_filter* (hc_exec_ctx*, u32 id1, u32 id2) */
#define HC_HOOK_BF_ADDED 33 /* void (hc_bloom_filter*, i64 start tick) */
#define HC_HOOK_BF_FOLD_TIME 34 /* void (hc_bloom_filter*, i64 elapsed microseconds) */
typedef void (*hc_bf_add_fn)(u64 handle, u32 fold);
typedef hc_bloom_filter* (*hc_bf_find_fn)(struct hc_exec_ctx* ctx, u32 id1, u32 id2);
typedef void (*hc_bf_added_fn)(hc_bloom_filter* filter, i64 start);
typedef void (*hc_bf_fold_time_fn)(hc_bloom_filter* filter, i64 elapsed);

/* Node codes the row-hash and key routines know. */
#define HC_NODE_SHT_JOIN 199 /* hash join with the static hash table variant */
#define HC_NODE_SWAPPED 230  /* hash join whose children are swapped */
#define HC_NODE_SPREAD 251   /* option bit HC_OPT_NULL_SPREAD spreads NULL keys */
#define HC_NODE_LEFT_BATCH 252
#define HC_OPT_NULL_SPREAD 0x2000u
#define HC_KEY_NULL_FLAGS 10000 /* key null flag bytes: the largest batch */

/* The node-private block as these routines read it.  lists[0] is the left
 * key list and lists[1] the right one, except for node 223, which keeps
 * them the other way round; nodes of one list (251, 266, 271, 299, 701)
 * use lists[0] for both sides.  types[] are the key type codes of each
 * list.  null_equ: a flag per key (non-zero: NULL keys are equal, never
 * marked).  kind and sub: the sizing special case (kind 46 or 48 with
 * *sub 53: a block holds the left child's count + 1 rows).  Output
 * mapping: output column i takes child column out_cols[i] of side
 * out_sides[i] ('L' or 'R'). */
typedef struct hc_node_priv {
  u32 kind;
  const u32* sub;
  u32 count;
  u16 n_keys;
  hc_key_desc* lists[2];
  u16* types[2];
  bfd_fold_fn* folds;
  u16* null_equ;
  hc_bf_entry* bfs;
  u32 n_bfs;
  u32 options;
  u32 alt_right; /* node 252: non-zero, the right side is the node's alternative batch */
  u16 n_out;
  const u16* out_cols;
  const char* out_sides;
} hc_node_priv;

/* A plan node as these routines read it.  left_side and alt_right: node
 * 252's own batches; sht_keys and sht_types: node 199's static hash table
 * key pair.  A side's batch is its child's output batch. */
typedef struct hc_plan_node {
  u16 code;
  hc_exec_ctx* ctx;
  hc_node_priv* priv;
  bdta3* out;
  bdta3* own_keys;
  struct hc_plan_node* left;
  struct hc_plan_node* right;
  bdta3* left_side;
  bdta3* alt_right;
  hc_key_desc sht_keys[2];
  u16 sht_types[2];
} hc_plan_node;

/* ---- Row hashes of batches ------------------------------------------------------ */

/* Combinations of key folds, in 32 bits, no seed (one key: its fold):
 * multiply h = h x 16777619 XOR f(i); XOR h = h XOR f(i) XOR i; FNV-1a
 * over the four bytes of f(i), low first; value rows h = 4h + f(i).
 * Folds of keys after the first use a 1000-entry stack array, allocated
 * from the memory object (row count x 4 bytes) for larger batches. */

/* The key columns `cols` (NULL: every column in order, n_keys then the
 * column count) of a batch folded with folds[i] and combined by multiply
 * (_xor: XOR) into hash[] (batch->n_rows entries).  *err ends 0, the first
 * negative fold result (later keys not combined), or EC_OUT_OF_MEMORY when
 * the temporary array cannot be had (nothing written).  Returns hash. */
QZ_API u32* hc_batch_calc_fold(struct qzenv* env, struct rt_memobj* mem, bdta3* batch, u16 n_keys, const u16* cols,
                               const bfd_fold_fn* folds, u32* hash, i32* err);
QZ_API u32* hc_batch_calc_fold_xor(struct qzenv* env, struct rt_memobj* mem, bdta3* batch, u16 n_keys,
                                   const u16* cols, const bfd_fold_fn* folds, u32* hash, i32* err);
/* The partition fold of one row of n typed values: h = 4h + getters[i].
 * n 0 gives 0.  A MIN or MAX marker sets *err EC_NOT_FIND_PARTITION_TO_OPERATE
 * and gives 0; a getter's negative *err gives 0. */
QZ_API u32 hc_calc_fold_value(struct qzenv* env, u16 n, void* const* values, const hc_fold_fn* getters, i32* err);
/* The row hashes of one side of a plan node ('L'/'l' left, else right) by
 * the node's key list, batch and fold array, multiply combination, into
 * hash[] (the side batch's row count).  Node 251 with HC_OPT_NULL_SPREAD
 * spreads the NULL rows of the first key column that may hold NULLs.
 * Returns 0, EC_OUT_OF_MEMORY (temporary array) or a fold's negative code
 * (pushed on the session's error stack). */
QZ_API i32 hc_batch_calc_child_fold(hc_plan_node* node, u32* hash, char side);
/* As hc_batch_calc_child_fold for nodes 199 and 227 (the left key list
 * whatever the side), feeding each key column's own folds, timed, into the
 * node's active bloom filters of that column (slots 34 twice, then per row
 * 31 under the filter's mutex, then 33).  A filter of a key column while
 * one of the slots 31-34 is empty: EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION,
 * pushed. */
QZ_API i32 hc_batch_calc_child_fold_and_bf(hc_plan_node* node, u32* hash, char side);
/* As hc_batch_calc_child_fold, also setting flags[j] (HC_KEY_NULL_FLAGS
 * entries, cleared first) for rows whose key holds a NULL under a key that
 * does not take NULLs as equal, and *any_null 1 when one is.  flags NULL:
 * hc_batch_calc_child_fold.  A side of more rows than the flags hold:
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, pushed.  Not for nodes 251,
 * 701 (0, nothing written). */
QZ_API i32 hc_batch_calc_child_fold_and_mark_key_null_flag(hc_plan_node* node, u32* hash, char side, i32* any_null,
                                                           u8* flags);
/* FNV-1a row hashes of a side; with `rows`, the positions of the rows
 * whose key holds no NULL (null-equal keys count as present) go there
 * and their count to *n_rows. */
QZ_API i32 hc_batch_calc_child_fnv1a_fold(hc_plan_node* node, u32* hash, char side, u32* rows, u32* n_rows);
/* NULL spreading: folds[j] 0 with a null flag byte 0 (at selector[j], or
 * j) becomes j. */
QZ_API void hc_batch_calc_child_fold_for_null_random_opt(const u16* selector, const bdta3_coldata* data, u32* folds,
                                                         u32 n);
/* The rows j < n whose flag byte (at selector[j], or j) is non-zero; and
 * every row 0..n-1. */
QZ_API void hc_set_all_not_null_selector(u32 n, const u8* flags, const u16* selector, u32* rows, u32* count);
QZ_API void hc_set_all_selector(u32 n, u32* rows, u32* count);

/* ---- Key batches and hash buffer sizing ------------------------------------------- */

/* Sizing of one hash buffer. */
typedef struct hc_hash_buf_info {
  u32 rows_per_blk;
  u32 row_size;  /* bytes a buffered row */
  u64 in_use;    /* rows in use (0 after sizing) */
  u64 max_rows;  /* rows the whole buffer may hold */
  double blk_mb; /* block size in MB */
} hc_hash_buf_info;

/* The key count, list and type codes of the stored side (hc_get_key_info)
 * or of the probing side (hc_get_r_key_info) of nodes 199, 221, 223,
 * 227-230 and 252; any other code: *n 0, nothing else written. */
QZ_API void hc_get_key_info(const hc_plan_node* node, u16* n, hc_key_desc** keys, u16** types);
QZ_API void hc_get_r_key_info(const hc_plan_node* node, u16* n, hc_key_desc** keys, u16** types);
/* The static hash table key: *n 2, types 7 and 7, keys (0, a) and (0, a + 1). */
QZ_API void hc_get_key_info_for_opt(u16 a, u16* n, hc_key_desc* keys, u16* types);
/* A new key batch of node 199 or 252 attached to a side ('L' or 'R'
 * exactly; other values: the left list on the right child's batch), own
 * key columns from the node's key batch.  NULL for another code or when
 * memory is short. */
QZ_API bdta3* hc_create_key(hc_plan_node* node, char side);
/* A new key batch of node 199 read from `batch`, whose computed key
 * columns follow the child's columns.  NULL when memory is short. */
QZ_API bdta3* hc_create_key_with_dhhj(hc_plan_node* node, char side, bdta3* batch);
/* Re-point an existing key batch (node 199): source-0 keys at the right
 * child's current batch; the _with_bdta form as hc_create_key_with_dhhj. */
QZ_API void hc_right_key_reattach_right_child(hc_plan_node* node, bdta3* keys);
QZ_API void hc_right_key_reattach_right_child_with_bdta(hc_plan_node* node, char side, bdta3* keys, bdta3* batch);
/* Re-point the node's output columns of side 'R' (or 'L') at the right
 * child's current batch (or `batch`); the k-th column attached takes the
 * selector at sel + k x BDTA_SIZE. */
QZ_API void hc_bdta_reattach_right_child(hc_plan_node* node, u16* sel);
QZ_API void hc_bdta_reattach_right_child_with_rbdta(hc_plan_node* node, u16* sel, bdta3* batch);
QZ_API void hc_bdta_reattach_left_child(hc_plan_node* node, u16* sel, bdta3* batch);
/* The hash buffer's key batch: a new one (*keys NULL) attached to `batch`
 * with own key columns copied (capacity rows), or the own key rows of the
 * stored side appended to an existing one.  0, EC_OUT_OF_MEMORY, or a
 * column routine's code (pushed).  Appends beyond the capacity are
 * EC_OUT_OF_MEMORY. */
QZ_API i32 hc_create_blk_key(struct rt_memobj* mem, hc_plan_node* node, u32 capacity, bdta3* batch, bdta3** keys);
/* The static hash table variant (capacity not read). */
QZ_API i32 hc_create_blk_key_for_opt(struct rt_memobj* mem, hc_plan_node* node, u32 capacity, bdta3* batch,
                                     bdta3** keys);
/* Appends the source rows to the buffer batch (NULL: a new one of
 * `capacity` rows).  Returns the buffer, or NULL on a failure or when the
 * rows would pass the capacity or a column's values were given back. */
QZ_API bdta3* hc_left_bdta_get(struct qzenv* env, struct rt_memobj* mem, u32 capacity, bdta3* src, bdta3* buf);
/* As hc_left_bdta_get with the two extra INT columns: the rows of `rows`
 * (all in order when n equals the source's row count), the extra values
 * from v1 and v2 (by position, or picked by the row list). */
QZ_API bdta3* hc_left_bdta_get_for_opt(struct qzenv* env, struct rt_memobj* mem, u32 capacity, bdta3* src,
                                       bdta3* buf, const i32* v1, const i32* v2, const u32* rows, u32 n);
/* A new batch attached to the child's columns plus the two extra INT
 * columns (capacity rows, all present); NULL when memory is short or the
 * child has more than 4094 columns. */
QZ_API bdta3* hc_envelop_child_bdta_for_opt(struct qzenv* env, struct rt_memobj* mem, bdta3* child, u32 capacity);
/* Sizes a hash buffer from the stored side's batch and the node's
 * settings; cap non-zero (or node 252) caps a block at 65534 rows. */
QZ_API void hc_hash_buf_info_init(const hc_plan_node* node, const bdta3* batch, hc_hash_buf_info* info, u32 cap);
/* 1 when the buffer cannot take the batch's rows, else 0. */
QZ_API i32 hc_left_buf_is_full(const hc_hash_buf_info* info, const bdta3* batch);
/* 1 when a block of `capacity` rows holding blk's rows can take batch's. */
QZ_API i32 hc_blk_is_not_full(u32 capacity, const bdta3* blk, const bdta3* batch);
/* Pool memory objects only: gives back the value arrays of buffered
 * columns whose rows are all NULL and lets the buffer hold the rows the
 * bytes saved pay for.  Returns 0. */
QZ_API i32 hc_free_null_coldata_if_necessary(struct qzenv* env, struct rt_memobj* mem, hc_hash_buf_info* info,
                                             bdta3* buf);
/* A heap copy of n null-equal flags (*any 1 when one is non-zero); n 0 or
 * no flags: *copy NULL, *any 0.  0 or EC_OUT_OF_MEMORY. */
QZ_API i32 hc_set_key_null_equ_flag(struct qzenv* env, struct mem_heap* heap, const u16* flags, u16 n, u16** copy,
                                    i16* any);

QZ_END_DECLS

#endif /* QZ_FOLD_H */
