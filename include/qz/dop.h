/*
 * qz/dop.h - typed value nodes (dop_data of qz/types.h): creation, copy,
 * assignment, clearing and release for every type code, the bind-parameter
 * copy, the per-column value space of a calculation, and the LOB locator
 * forms a record holds.
 *
 * Conventions of this family:
 *  - A node is read with the type code its holder keeps; the node does not
 *    record it.  States 0 and 8 are NULL, 1 a value, 3, 5 and 6 markers
 *    without a value.
 *  - `env` is the caller's environment (NULL: no session); `mo` the memory
 *    object nodes and string buffers come from.
 *  - Nothing halts.
 */
#ifndef QZ_DOP_H
#define QZ_DOP_H

#include "qz/nstr.h"
#include "qz/types.h"

QZ_BEGIN_DECLS

/* ---- Node life cycle ----------------------------------------------------------------- */

struct mem_heap;

/* Node bytes of a descriptor's code from dop_node_size_array (0 beyond 29). */
QZ_API u32 dop_calc_node_size(const ntype* type);
/* Sum over n descriptors of the node size plus, for string kinds, the
 * declared length. */
QZ_API u32 dop_estimate_row_max_size(const ntype* types, u32 n);
/* A NULL node of the code from mo (room for the state word at least; 32
 * bytes for code 53; string kinds an empty nstr), the caller's to release
 * with dop_data_free.  NULL when the allocation fails. */
QZ_API dop_data* dop_null_data_create(struct qzenv* env, struct rt_memobj* mo, u16 code);
/* A new node from mo holding a copy of src (string kinds deep-copied),
 * the caller's to release with dop_data_free.  NULL when an allocation
 * fails (nothing pushed). */
QZ_API dop_data* dop_data_copy(struct qzenv* env, struct rt_memobj* mo, u16 code, const dop_data* src);
/* Copies src into the existing node dst: string kinds deep (a failure is
 * pushed and returned); fixed kinds the whole node; 117 and 119 one 8-byte
 * cell, 121 and 122 ncells (low 29 bits) cells, a NULL src zero-filling
 * them; other codes nothing.  0 or a negative code. */
QZ_API i32 dop_data_duplicate_low(struct qzenv* env, struct rt_memobj* mo, dop_data* dst, const dop_data* src,
                                  u16 code, u32 ncells);
/* The same for the SQL codes (no cell count). */
QZ_API i32 dop_data_duplicate(struct qzenv* env, struct rt_memobj* mo, dop_data* dst, const dop_data* src, u16 code);
QZ_API i32 dop_data_duplicate_ex(struct qzenv* env, struct rt_memobj* mo, dop_data* dst, const dop_data* src,
                                 u16 code, u32 ncells);
/* Assigns src to dst for the descriptor's code: string kinds deep (failure
 * pushed and returned); otherwise the state word, then the value unless
 * the source state carries none.  0 or a negative code. */
QZ_API i32 dop_assign(struct qzenv* env, struct rt_memobj* mo, const dop_data* src, dop_data* dst, const ntype* type);
/* Makes a value NULL: NULL and state-3 nodes are left alone; string kinds
 * nstr_clear; code 4 and codes from 29 left alone; others state 0. */
QZ_API void dop_data_clear(struct qzenv* env, struct rt_memobj* mo, dop_data* node, const ntype* type);
/* By bare code: 3, 5..11, 13..16, 20..28 state 0; string kinds nstr_clear;
 * 119 (an 88-byte class node) state 0 and its inner nstr cleared. */
QZ_API void dop_data_clear_ex(struct qzenv* env, struct rt_memobj* mo, dop_data* node, u16 code);
/* String kinds nstr_clear, then the node back through mo's free entry (when
 * mo has a context and one).  A NULL node is ignored. */
QZ_API void dop_data_free(struct qzenv* env, struct rt_memobj* mo, dop_data* node, u16 code);
/* Record-form byte length of a value: -1 for NULL; by code otherwise (0 for
 * codes without a field form). */
QZ_API i32 dop_data_get_len(const dop_data* node, const ntype* type);
/* The nstr length of a non-NULL BLOB, VARBINARY or CLOB value, else 0. */
QZ_API u32 dop_data_get_blob_len(const dop_data* node, const ntype* type);
/* 1 for an empty character value (length and blanks 0) or an empty binary
 * value, else 0. */
QZ_API i32 dop_data_without_alen(u16 code, const dop_data* node);
/* 1 when a LOB node is NULL or its locator holds the data in the row. */
QZ_API i32 dop_lob_is_in_row(const dop_data* node);
/* The bind-parameter copy for display, from heap, capped at BP_ITEM_MAXSIZE
 * kilobytes including what the heap already holds: texts and binaries cut
 * to the room left, other codes copied flat (a LOB copy shares the source's
 * out-of-line bytes).  The copy lives in heap and goes with it.  NULL
 * with *out_code EC_OUT_OF_MEMORY (pushed) when not even the node fits or
 * an allocation fails; *out_code 0 otherwise. */
QZ_API dop_data* dop_data_copy_for_bp(struct qzenv* env, struct mem_heap* heap, u16 code, const dop_data* src,
                                      i32* out_code);
QZ_API i32 dop_is_supstore(u16 code);     /* 419, 420 */
QZ_API i32 dop_lea_need_rt_cls(u16 code); /* 441..444 */

/* ---- Calculation space -------------------------------------------------------------- */

#define DOP_CALC_COL_NEEDED 0x8000u /* column number bit: the calculation needs it */
#define DOP_CALC_WITH_PSEUDO 2u     /* plan flag: pseudo columns 0xFFF1, 0xFFF2 count */
#define DOP_CALC_CREATED 2u         /* space flag: a node was created */
#define DOP_CALC_IS_NSTR 1u         /* space flag: ... of a string kind */

/* A column entry of a host plan node (the host's fields follow). */
typedef struct dop_calc_col {
  u16 col_no; /* DOP_CALC_COL_NEEDED | number, or 0xFFF1 / 0xFFF2 */
  u16 code;
  struct dop_calc_col* next;
} dop_calc_col;

typedef struct dop_calc_plan {
  u32 flags;
  dop_calc_col* cols;
} dop_calc_plan;

/* One NULL node from mo per needed entry at its list position (space
 * holds a pointer per entry), released by dop_data_space_free_for_calc.
 * EC_OUT_OF_MEMORY at the first failure (the nodes made stay), else 0. */
QZ_API i32 dop_data_space_create_for_calc(struct qzenv* env, struct rt_memobj* mo, dop_data** space,
                                          const dop_calc_plan* plan);
/* The same, writing a flag byte per position (0, DOP_CALC_CREATED, with
 * DOP_CALC_IS_NSTR for string kinds) and the number of positions. */
QZ_API i32 dop_data_space_create_for_calc_with_free_flag(struct qzenv* env, struct rt_memobj* mo, dop_data** space,
                                                         const dop_calc_plan* plan, u16* count_out, u8* flags);
QZ_API void dop_data_space_free_for_calc_with_free_flag(struct qzenv* env, struct rt_memobj* mo, dop_data** space,
                                                        u16 n, const u8* flags);
QZ_API void dop_data_space_free_for_calc(struct qzenv* env, struct rt_memobj* mo, dop_data** space,
                                         const dop_calc_plan* plan);
QZ_API void dop_data_space_clear_for_calc(struct qzenv* env, struct rt_memobj* mo, dop_data** space,
                                          const dop_calc_plan* plan);

/* ---- Record fields ------------------------------------------------------------------ */

/* A record field length meaning NULL. */
#define DOP_REC_FLD_NULL 0xFFFE

/* Writes a node's value as record-field bytes at out (room for the
 * column's widest field: the declared length of a string column, the
 * value's bytes and blanks under declared length 0; exactly what
 * dop_get_rec_len gives is enough) and its length through out_len
 * (optional).  NULL and marker states write nothing and leave out_len
 * alone.  flag non-zero
 * allows CHAR and VARCHAR columns of declared length 0 (unbounded); flag 1
 * also the host's 8-byte ROWID form.  0, or EC_STRING_TRUNCATED,
 * EC_DATA_OVERFLOW, EC_INTERVAL_DATA_OVERFLOW or a decimal, datetime or
 * LOB code, pushed as "dop_to_rec_fld_inner".  Codes without a field form
 * write nothing with length 0. */
QZ_API i32 dop_to_rec_fld_inner(struct qzenv* env, u8* out, const dop_data* node, const ntype* type, u16* out_len,
                                i32 flag);
/* The same forms without checks for validated values (strings with their
 * blanks written out, ROWID 12 bytes): out needs the value's bytes and
 * blanks (CHAR, VARCHAR), its bytes (code 1, the binaries), its
 * locator's record size (LOBs) or the code's width.  Returns the length,
 * or 0xFFFF for
 * NULL and markers, a failed scaled-integer conversion and unknown codes.
 * Halts ("blob data format invalid") on a LOB locator it cannot write. */
QZ_API u32 dop_to_urec_fld(struct qzenv* env, u8* out, const dop_data* node, const ntype* type);
/* TIMESTAMP (8 bytes) or code 26 (9 bytes); a WITH LOCAL TIME ZONE column
 * moves the value by (database zone - session zone) minutes first.  0 or
 * the move's code (pushed; the bytes are written all the same). */
QZ_API i32 dop_dt_to_rec_fld(struct qzenv* env, u8* out, const dop_data* value, const ntype* type, u16* out_len);
/* A LOB field for codes 12 and 19 (other codes: *out_len = other_len):
 * the memory form copied; unless keep_rowid the extension's ROWID goes
 * through the host's 8-byte conversion (hook slot 21; its failure is
 * returned); *out_len the memory length when keep_memory_form, else the
 * record-form length.  NULL and markers give *out_len 0.  Halts ("Invalid
 * LOB data format") on a locator shorter than 47 bytes. */
QZ_API i32 dop_to_rec_blob_fld(struct qzenv* env, u8* out, const dop_data* node, u16 code, i32 keep_memory_form,
                               i32 keep_rowid, u32* out_len, u32 other_len);
/* Decodes one field of len bytes into a fresh or cleared node of the
 * column's type; len DOP_REC_FLD_NULL (as 16 bits) gives NULL.  0, or a
 * negative code pushed as "dop_from_rec_fld": EC_OUT_OF_MEMORY,
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION for a field shorter than its
 * code's width or a LOB field that is no locator, decimal codes.  Reads no
 * byte past len.  Unknown codes leave the node alone. */
QZ_API i32 dop_from_rec_fld(struct qzenv* env, struct rt_memobj* mo, const u8* bytes, u32 len, dop_data* node,
                            const ntype* type);
/* A binary value from a field held outside the record text: len 0xFFFE
 * NULL, else the bytes. */
QZ_API i32 dop_from_outtext_fld(struct qzenv* env, struct rt_memobj* mo, const u8* bytes, u32 len, dop_data* node,
                                const ntype* type);
/* Field length a value will take (*out_len): 0 for NULL and codes from 29;
 * EC_STRING_TRUNCATED for a string or binary longer than its column. */
QZ_API i32 dop_get_rec_len(const dop_data* node, const ntype* type, u16* out_len);
/* Codes 0..2, 17, 18 of at least L bytes: exactly L bytes and *out_len L;
 * others nothing. */
QZ_API void dop_to_rec_fld_with_truncate(u8* out, const dop_data* node, const ntype* type, u16* out_len);

/* ---- Fitting to a declared type, equality ------------------------------------------------ */

/* Fits a node in place to the descriptor: strings cut or padded (blank
 * counts), BIT and BOOLEAN to 0/1, TINYINT and SMALLINT range-checked,
 * decimals rounded to precision and scale, fractions of seconds rounded,
 * BINARY padded with zero bytes, LOB locators given to the host's check.
 * Over-long VARCHAR, VARBINARY and BINARY values are cut under the MySQL
 * tolerance.  NULL and marker nodes are left alone.  0 or a negative code
 * pushed as "dop_adjust_value" (a cut value may stay cut). */
QZ_API i32 dop_adjust_value(struct qzenv* env, struct rt_memobj* mo, const ntype* type, dop_data* node);
/* The character-length step of a string counted in characters: n whole
 * characters, stray bytes of a cut last one, d declared characters.
 * EC_STRING_TRUNCATED (pushed) where the value cannot be cut or padded. */
QZ_API i32 dop_adjust_clen_value(struct qzenv* env, struct rt_memobj* mo, dop_data* node, u32 chars, u32 stray,
                                 u32 declared_chars);
/* The MySQL tolerance of the session (no statement flags are kept by this
 * library: the switch itself). */
QZ_API i32 dop_adjust_can_my_fault_tolerant(struct qzenv* env);
/* 1 when a value computed for an expression-index key must be fitted. */
QZ_API i32 dop_should_adjust_value_for_fbtr(const ntype* type);
/* 1 when two values of the code are the same (two NULLs are; NULL and a
 * value are not; BLOB, CLOB and code 4 never; two NaNs are), else 0. */
QZ_API i32 dop_is_same(struct qzenv* env, u16 code, const dop_data* a, const dop_data* b);

/* ---- Pack forms ------------------------------------------------------------------------ */

/* General pack form: u16 code (24 and 25 as 9), u32 state, then the value
 * of a value state for codes up to 119 (every state but NULL, 5 and 6;
 * a decimal in another state than 1 that holds no valid decimal is
 * carried as zero).  Returns the bytes written (out needs
 * dop_data_pack_get_len).  The reader gives back the state word; a string
 * kind holds bytes only in state 1 (nstr_clear frees them only then), so
 * in another state it reads back empty. */
QZ_API u32 dop_data_pack(u8* out, void* reserved, const dop_data* node, u16 code);
QZ_API u32 dop_data_pack_get_len(const dop_data* node, u16 code);
/* As dop_data_pack_get_len for codes below 29 (6 for the others). */
QZ_API u32 dop_data_size_calc(const dop_data* node, u16 code);
/* Reads a general pack form into a new node from mo (*node_out, its code
 * in *code_out, 24 and 25 read as 9) with the form's state word.  The
 * node is the caller's: dop_data_free releases it (code 119 after
 * dop_data_clear_ex, which frees its object bytes).  Returns the bytes
 * consumed; 0 with *code_out EC_OUT_OF_MEMORY (pushed) when memory runs
 * out.  Codes above 119 consume 2 bytes and make no node.  The buffer
 * must hold the whole form: bytes from outside go through
 * dop_data_unpack_low. */
QZ_API u32 dop_data_unpack(struct qzenv* env, struct rt_memobj* mo, const u8* buf, dop_data** node_out, i32* code_out);
/* Bounded: reads no byte past len; a form shorter than its header or
 * value, or with a value its kind refuses, gives 0 with *code_out
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION and no node. */
QZ_API u32 dop_data_unpack_low(struct qzenv* env, struct rt_memobj* mo, const u8* buf, u32 len, dop_data** node_out,
                               i32* code_out);
/* Simple form: u16 length (0xFFFE for NULL), then CHAR and code 1 a u16
 * blank count and the bytes, VARCHAR and the binaries the bytes, others
 * the record-field bytes (ROWID 12 bytes).  Returns the bytes written; 0
 * (nothing written, and 0 from the size function) for what the form
 * cannot give back: LOBs and unknown codes, a state other than NULL and
 * 1, a VARCHAR with counted blanks (the reader gives bytes, never a
 * count), a blank count past 16 bits and a value part that the u16 length
 * cannot tell (more than 0xFFFF bytes, or 0xFFFE).  NULL reads back as
 * state 0. */
QZ_API u32 dop_data_pack_simple(struct qzenv* env, u8* out, const dop_data* node, u16 code);
QZ_API u32 dop_data_size_calc_simple(const dop_data* node, u16 code);
/* Reads a simple form into an existing node of the code: returns the bytes
 * consumed, 0 with *code_out set on failure (EC_OUT_OF_MEMORY pushed).
 * The buffer must hold the whole form; outside bytes go through the
 * bounded twin, which also refuses a form shorter than it says
 * (EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION). */
QZ_API u32 dop_data_unpack_simple(struct qzenv* env, struct rt_memobj* mo, const u8* buf, u16 code, dop_data* node,
                                  i32* code_out);
QZ_API u32 dop_data_unpack_simple_low(struct qzenv* env, struct rt_memobj* mo, const u8* buf, u32 len, u16 code,
                                      dop_data* node, i32* code_out);
/* Redo-log form: a header byte (code in bits 0..6, bit 7 for a value) and
 * the compact value.  Returns the bytes written. */
QZ_API u32 dop_data_pack_for_rlog2(struct qzenv* env, u8* out, const dop_data* node, u16 code);
QZ_API u32 dop_data_size_calc_for_rlog2(const dop_data* node, u16 code);
/* Bind-parameter form (no header): texts a u16 blank count and the bytes,
 * numbers raw, decimals their stored form, datetimes their stored forms,
 * binaries the bytes, ROWID 12 bytes, the bind interval kinds 101..113 as
 * 32-bit words.  Returns the bytes written. */
QZ_API u32 dop_data_pack_for_bp(u8* out, const dop_data* node, u16 code);
QZ_API u32 dop_data_pack_calc_size_for_bp(const dop_data* node, u16 code);
/* The abbreviated form of a long text (u16 blank count, head, "...",
 * tail; size at least 5) or binary (head, "...", tail; size at least 3)
 * in exactly size bytes; other codes and smaller sizes write nothing
 * and give 0. */
QZ_API u32 dop_data_pack_tail_for_bp(u8* out, const dop_data* node, u16 code, u32 size);

/* ---- LOB locator forms -------------------------------------------------------- */

/* Locator kinds (byte 0). */
#define DOP_LOB_IN_ROW 1  /* data in the row */
#define DOP_LOB_OUT_ROW 2 /* data out of the row */
#define DOP_LOB_OUT_ROW_EXT 4 /* out of the row with an 8-byte extension value */
#define DOP_LOB_REC_HDR_LEN 13
#define DOP_LOB_REC_OUT_LEN 21
#define DOP_LOB_REC_EXT_LEN 29
#define DOP_LOB_MEM_LEN 47 /* memory form without in-row data */

/* Record size of an in-memory locator: 13 + N for kind 1 (N at bytes
 * 9..12), 21 for kind 2, 29 for kind 4, 0 otherwise.  Requires 13 bytes. */
QZ_API u32 dop_lob_size_calc_to_rec(const u8* locator);
/* Memory size of a record-form locator of rec_len bytes: rec_len + 34 for
 * kind 1, 47 for the others; 0 when the record is too short for its kind
 * (kind 1 below 13 bytes or with an in-row length beyond its bytes, kind 2
 * below 21, kind 4 below 29, an empty record). */
QZ_API u32 dop_lob_size_calc_from_rec(const u8* rec, u32 rec_len);
/* The unload tool's strict check: kind 1 only when rec_len is N + 13 and N
 * is not all ones; kind 2 only for 21 bytes, kind 4 for 29; other kinds 47;
 * else 0. */
QZ_API u32 dop_lob_size_calc_from_rec_for_qzdul(const u8* rec, u32 rec_len);
/* Record form of an in-memory locator into rec: kind 2 21 bytes, kind 4 the
 * 21 bytes and the extension's last 8, kind 1 the 13-byte header and,
 * unless header_only, the N data bytes; other kinds nothing.  Returns the
 * length. */
QZ_API u32 dop_lob_data_to_rec(u8* rec, const u8* locator, i32 header_only);
/* Memory form from a record form checked by dop_lob_size_calc_from_rec
 * (locator needs that many bytes): kind 1 the header, zeros at 13..20, the
 * absent extension and the data from byte 47; kinds 2 and 4 the 21 bytes
 * and the absent extension (kind 4 then its record bytes 21..28 as the
 * extension's last 8); others the extension alone.  Returns the memory
 * length, 0 for a record the size check refuses (nothing written). */
QZ_API u32 dop_lob_data_from_rec(u8* locator, const u8* rec, u32 rec_len);

/* Character length of text under the session character set: the whole
 * characters plus the bytes of a cut last one, each counted as one;
 * *stray_out (optional) gets that byte count. */
QZ_API u32 dop_data_get_clen(const u8* bytes, u32 len, u32* stray_out);

/* ---- Casts between types ---------------------------------------------------------------- */

/* A cast routine: converts `src` of src_type into `dst` of dst_type (the
 * dispatcher has prepared dst); 0 or a negative code. */
typedef i32 (*dop_cast_fn)(struct qzenv* env, struct rt_memobj* mo, const ntype* src_type, const ntype* dst_type,
                           const dop_data* src, dop_data* dst);

/* Host hooks of the casts (slots of global_dta_hook, with the dop_cast_fn
 * signature): the time-zone targets 22, 23, 27 and text to VECTOR.  Empty:
 * the cast is refused with EC_TYPE_CAST_IS_FORBIDDEN. */
#define DTA_HOOK_CAST_TZ 23
#define DTA_HOOK_CAST_VECTOR 38

/* The cast routine of each target code 0..29 (NULL: none). */
QZ_API_DATA dop_cast_fn const dop_data_cast_fun_arr[30];

/* Converts src to dst: dst takes the source's state (a string target is set
 * up empty first: dst must be fresh or cleared); NULL and marker states stop
 * there; assignable types are assigned; otherwise the target's routine
 * runs.  0, or its negative code (EC_TYPE_CAST_IS_FORBIDDEN without one),
 * pushed on env's error stack. */
QZ_API i32 dop_data_cast_ex(struct qzenv* env, struct rt_memobj* mo, const ntype* src_type, const ntype* dst_type,
                            const dop_data* src, dop_data* dst);
/* 1 when the types are the same or the target code has a routine. */
QZ_API i32 dop_data_can_cast(struct qzenv* env, const ntype* src_type, const ntype* dst_type);
/* Casts among the integer, BOOLEAN, REAL and DOUBLE kinds only (same-code
 * and other pairs leave the value alone); EC_UNSUPPORTED_SQL_TYPE for other
 * targets, EC_DATA_OVERFLOW. */
QZ_API i32 dop_data_cast(struct qzenv* env, struct rt_memobj* mo, const ntype* src_type, const ntype* dst_type,
                         const dop_data* src, dop_data* dst);
/* The routines of dop_data_cast_fun_arr (string targets; BIT; TINYINT,
 * SMALLINT, INT, BIGINT; DEC; REAL, DOUBLE; BLOB; BOOLEAN; DATE, TIME,
 * TIMESTAMP; BINARY and VARBINARY; TEXT; the time-zone kinds; ROWID). */
QZ_API i32 dop_data_cast_str(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                             const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_bit(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                             const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_tinyint(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                                 const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_smallint(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                                  const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_int(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                             const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_int64(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                               const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_xdec(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                              const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_float(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                               const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_double(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                                const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_blob(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                              const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_boolean(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                                 const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_date(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                              const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_time(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                              const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_datetime(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                                  const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_binary(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                                const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_clob(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                              const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_datetime_tz(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                                     const dop_data* src, dop_data* dst);
QZ_API i32 dop_data_cast_rowid(struct qzenv* env, struct rt_memobj* mo, const ntype* st, const ntype* dt,
                               const dop_data* src, dop_data* dst);

/* ---- Arithmetic and predicate-bound conversions ------------------------------------------- */

/* a := a + b and a := a - b by a's code (integers, decimals, floating
 * kinds, strings, date-times with intervals or day numbers, intervals);
 * the result state is the AND of the states.  0; EC_DATA_OVERFLOW (a left
 * as it was), EC_STRING_TRUNCATED, EC_UNSUPPORTED_SQL_TYPE for other
 * pairings, or the date and interval library's code.  An interval a plus a
 * date-time b leaves a date-time in a: a's node must hold 20 bytes. */
QZ_API i32 dop_data_add(struct qzenv* env, dop_data* a, const ntype* a_type, const dop_data* b, const ntype* b_type);
QZ_API i32 dop_data_sub(struct qzenv* env, dop_data* a, const ntype* a_type, const dop_data* b, const ntype* b_type);
/* out := the integer quotient of a / b (integers truncate toward zero,
 * decimals and floating kinds take the floor).  0; EC_DIVIDE_ZERO;
 * EC_DATA_OVERFLOW (also for a quotient beyond 32 bits). */
QZ_API i32 dop_data_div(struct qzenv* env, const dop_data* a, const ntype* a_type, const dop_data* b,
                        const ntype* b_type, dop_int* out);
/* The members of the two dispatchers by a's class, results as above;
 * EC_UNSUPPORTED_SQL_TYPE when a is not of the member's class or b does not
 * go with it.  Addition: strings and CLOB (concatenation, any b),
 * integers (TINYINT, SMALLINT, INT, BOOLEAN: dop_data_add_int; BIGINT:
 * dop_data_add_int64; b an integer), decimals (b a decimal), REAL and
 * DOUBLE (b numeric), and year-month or day-time intervals (b of a's
 * code).  Division: integers (b an integer), decimals, REAL and DOUBLE,
 * and intervals (b of a's code). */
QZ_API i32 dop_data_add_str(struct qzenv* reserved_env, dop_data* a, const ntype* a_type, const dop_data* b,
                            const ntype* reserved_b_type);
QZ_API i32 dop_data_add_int(struct qzenv* reserved_env, dop_data* a, const ntype* a_type, const dop_data* b,
                            const ntype* b_type);
QZ_API i32 dop_data_add_int64(struct qzenv* reserved_env, dop_data* a, const ntype* a_type, const dop_data* b,
                              const ntype* b_type);
QZ_API i32 dop_data_add_dec(struct qzenv* reserved_env, dop_data* a, const ntype* a_type, const dop_data* b,
                            const ntype* b_type);
QZ_API i32 dop_data_add_float(struct qzenv* env, dop_data* a, const ntype* a_type, const dop_data* b,
                              const ntype* b_type);
QZ_API i32 dop_data_add_double(struct qzenv* env, dop_data* a, const ntype* a_type, const dop_data* b,
                               const ntype* b_type);
QZ_API i32 dop_data_add_ivym(struct qzenv* reserved_env, dop_data* a, const ntype* a_type, const dop_data* b,
                             const ntype* b_type);
QZ_API i32 dop_data_add_ivdt(struct qzenv* reserved_env, dop_data* a, const ntype* a_type, const dop_data* b,
                             const ntype* b_type);
QZ_API i32 dop_data_div_int(struct qzenv* reserved_env, const dop_data* a, const ntype* a_type, const dop_data* b,
                            const ntype* b_type, dop_int* out);
QZ_API i32 dop_data_div_int64(struct qzenv* reserved_env, const dop_data* a, const ntype* a_type, const dop_data* b,
                              const ntype* b_type, dop_int* out);
QZ_API i32 dop_data_div_dec(struct qzenv* env, const dop_data* a, const ntype* a_type, const dop_data* b,
                            const ntype* b_type, dop_int* out);
QZ_API i32 dop_data_div_float(struct qzenv* env, const dop_data* a, const ntype* a_type, const dop_data* b,
                              const ntype* b_type, dop_int* out);
QZ_API i32 dop_data_div_double(struct qzenv* env, const dop_data* a, const ntype* a_type, const dop_data* b,
                               const ntype* b_type, dop_int* out);
QZ_API i32 dop_data_div_ivym(struct qzenv* reserved_env, const dop_data* a, const ntype* a_type, const dop_data* b,
                             const ntype* b_type, dop_int* out);
QZ_API i32 dop_data_div_ivdt(struct qzenv* reserved_env, const dop_data* a, const ntype* a_type, const dop_data* b,
                             const ntype* b_type, dop_int* out);
/* a's BIGINT value plus b's 32-bit value: 0 or EC_DATA_OVERFLOW. */
QZ_API i32 dop_data_add_int64_int(dop_int64* a, const dop_int* b);

/* Bounds of a predicate on an integer or REAL column from a decimal or
 * floating value: *out gets state 1 and the bound, or state 0 when no value
 * of the column's type qualifies (or, for the equality forms, when the
 * value is not exact in that type).  0, or the decimal conversion's code. */
QZ_API i32 dop_cvt_for_e_float_to_e_int(const dop_float* src, dop_int* out);
QZ_API i32 dop_cvt_for_e_double_to_e_int(const dop_double* src, dop_int* out);
QZ_API i32 dop_cvt_for_e_dec_to_e_int(const dop_dec* src, dop_int* out);
QZ_API i32 dop_cvt_for_e_dec_to_e_int64(const dop_dec* src, dop_int64* out);
QZ_API i32 dop_cvt_for_e_int64_to_e_int(const dop_int64* src, dop_int* out);
QZ_API i32 dop_cvt_for_e_dec_to_e_float(struct qzenv* env, const dop_dec* src, dop_float* out);
QZ_API i32 dop_cvt_for_e_double_to_e_float(const dop_double* src, dop_float* out);
/* < D as <= ceil(D) - 1; <= D as <= floor(D); > D as >= floor(D) + 1;
 * >= D as >= ceil(D). */
QZ_API i32 dop_cvt_for_l_dec_to_le_int(const dop_dec* src, dop_int* out);
QZ_API i32 dop_cvt_for_l_dec_to_le_int64(const dop_dec* src, dop_int64* out);
QZ_API i32 dop_cvt_for_le_dec_to_le_int(const dop_dec* src, dop_int* out);
QZ_API i32 dop_cvt_for_le_dec_to_le_int64(const dop_dec* src, dop_int64* out);
QZ_API i32 dop_cvt_for_g_dec_to_ge_int(const dop_dec* src, dop_int* out);
QZ_API i32 dop_cvt_for_g_dec_to_ge_int64(const dop_dec* src, dop_int64* out);
QZ_API i32 dop_cvt_for_ge_dec_to_ge_int(const dop_dec* src, dop_int* out);
QZ_API i32 dop_cvt_for_ge_dec_to_ge_int64(const dop_dec* src, dop_int64* out);

/* ---- Message, intermediate and text forms ---------------------------------------------------- */

/* Decodes a message field of len bytes (untrusted) into a fresh or cleared
 * node of `type`: len 0xFFFE is NULL; an empty field is NULL for the
 * character kinds when empty_is_null is set.  Strings longer than the
 * declared length give EC_STRING_TRUNCATED; fixed kinds need exactly their
 * width (EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION otherwise); decimals,
 * date-times, zones (EC_TIME_ZONE_OUT_OF_RANGE) and intervals are
 * validated; a NaN or infinite float is EC_DATA_OVERFLOW unless FLOAT_MODE
 * is set; other codes EC_INVALID_DATA_TYPE.  Reads no byte past len. */
QZ_API i32 dop_from_msg(struct qzenv* env, struct rt_memobj* mo, const u8* bytes, u32 len, dop_data* node,
                        const ntype* type, i32 empty_is_null);
/* The intermediate form: the node's value without its state word (a whole
 * nstr for the string kinds, deep-copied; imd must then be a fresh or
 * cleared nstr).  Codes without a form copy nothing. */
QZ_API i32 dop_to_imd(struct qzenv* env, struct rt_memobj* mo, const dop_data* node, u16 code, void* imd);
/* State 1 and the value from the intermediate form (string kinds start
 * empty and are deep-copied); other codes are logged and give
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION. */
QZ_API i32 dop_from_imd(struct qzenv* env, struct rt_memobj* mo, dop_data* node, u16 code, const void* imd);
/* A NULL of the code (empty string, undefined ROWID); other codes as
 * dop_from_imd. */
QZ_API i32 dop_null_from_imd(struct qzenv* env, void* reserved, dop_data* node, u16 code);
/* Short display text into buf of buf_len bytes (NUL-terminated, cut to
 * fit): "NULL", strings up to 128 bytes (longer: 125 bytes and ".."),
 * numbers, decimals, "0x" hexadecimal of up to 48 bytes, intervals, ROWID
 * and date-time texts.  Codes 4 and from 29 leave buf alone. */
QZ_API i32 dop_value_to_str(struct qzenv* env, u16 code, const dop_data* node, char* buf, u32 buf_len);

/* ---- LOB record-form pack variant, redo-log type descriptors, field self-check -------------- */

/* The general pack form with BLOB and TEXT values as their record-form
 * locator (length field the record length, blank field 0).  Sizes:
 * record length + 14 for a LOB value, 14 for a LOB in another value
 * state than 1 (no locator: it reads back empty), else as dop_data_pack.
 * The writer returns the bytes written, or 0 (nothing written) for a LOB
 * value with no record form: a locator shorter than its header or of no
 * known kind, one the host's check refuses, or one past 65534 record
 * bytes. */
QZ_API u32 dop_data_pack_with_lob_phy_rec(u8* out, const dop_data* node, u16 code);
QZ_API u32 dop_data_size_calc_with_lob_phy_rec(const dop_data* node, u16 code);
/* Reads that form (a LOB record form becomes a LOB value); as
 * dop_data_unpack.  The buffer must hold the whole form: outside bytes go
 * through the bounded twin, as dop_data_unpack_low. */
QZ_API u32 dop_data_unpack_with_lob_phy_rec(struct qzenv* env, struct rt_memobj* mo, const u8* buf,
                                            dop_data** node_out, i32* code_out);
QZ_API u32 dop_data_unpack_with_lob_phy_rec_low(struct qzenv* env, struct rt_memobj* mo, const u8* buf, u32 len,
                                                dop_data** node_out, i32* code_out);
/* Redo-log type descriptor: byte 0 the code | bit6 * 64 | bit 7 (bit 0 of
 * *flags when flags is given, else set in marked mode for a VARCHAR of
 * scale 8); then a u16 length for CHAR, code 1, BINARY and the scale-8
 * VARCHAR, or precision and scale bytes for codes 24 and 25.  Returns the
 * size (3 or 1); out needs 3 bytes. */
QZ_API u32 dop_ntype_pack_for_rlog2(u8* out, const u32* flags, const ntype* type, u32 bit6, i32 marked);
/* That size; *flag_out becomes 1 for code 1, 24, 25 and the scale-8
 * VARCHAR (else it is left alone). */
QZ_API u32 dop_calc_ntype_len_for_rlog2(const ntype* type, i32* flag_out);
/* Self-check of a written record field: decodes bytes into a scratch value
 * (a 4096-byte heap) and compares it with node; mode 3 and codes 5..8,
 * 10..13, 17, 19 are skipped.  Bit 0x400 of env's flag word is clear while
 * it runs.  Always 1. */
QZ_API i32 dop_to_rec_fld_validate(struct qzenv* env, const ntype* type, const dop_data* node, const u8* bytes,
                                   u32 len, i32 mode);
QZ_API i32 dop_to_rec_fld_validate_same(struct qzenv* env, const ntype* type, const dop_data* node, const u8* bytes,
                                        u32 len, i32 mode);

/* Display text of a bind-parameter form of len bytes (code 100 a text,
 * 101..110 and 111..113 the day-to-second and year-to-month interval
 * kinds): texts lend their len - 2 bytes with the blank count in *blanks;
 * numbers, decimals, floats, BOOLEAN, date-times (validated), "0x"
 * hexadecimal, ROWID and intervals are written.  text needs 2 x len + 131
 * bytes; *text_len gets the length.  0 (also for a NULL bytes pointer and
 * for other codes, with an empty text), or EC_FAIL_TO_CAST_STRING,
 * EC_INVALID_NUMBER, EC_DATA_OVERFLOW, EC_INVALID_DATETIME_VALUE,
 * EC_INVALID_ROWID, EC_INVALID_INTERVAL_DATA, pushed. */
QZ_API i32 dop_data_unpack_for_bp(struct qzenv* env, void* reserved, const u8* bytes, u16 code, u32 len, char* text,
                                  u32* text_len, u32* blanks);

QZ_END_DECLS

#endif /* QZ_DOP_H */
