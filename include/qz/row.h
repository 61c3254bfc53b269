/*
 * qz/row.h - the row layer: the records a host builds to describe a table
 * or index (row descriptor, column entries, key columns, column encryption
 * information), the row tuple and the fill-info (a partial row) with their
 * value cells and cipher cells, and the size routines of the stored row
 * record (nrec).
 *
 * Conventions of this family:
 *  - `env` is the caller's session context (NULL: no session); `mem` the
 *    memory object every tuple, fill-info and cell comes from.  Memory is
 *    given back only when `mem` has both a free entry and a context.
 *  - Row descriptors and everything they point at belong to the host and
 *    are only read here.
 *  - Field numbers from TUPLE4_PSEUDO_MIN up name system values instead of
 *    columns (TUPLE4_FLD_*).
 *  - In u16 length words 0xFFFE means NULL and 0xFFFF no value.
 *  - Nothing here halts; creators return NULL when memory is short.
 */
#ifndef QZ_ROW_H
#define QZ_ROW_H

#include "qz/base.h"
#include "qz/types.h"

QZ_BEGIN_DECLS

struct qzenv;
struct rt_memobj;
struct mem_heap;
struct qzrd;
struct bdta3;

/* ---- Host records ---------------------------------------------------------------------- */

/* Encryption information of one encrypted column (host-owned). */
typedef struct cyt_col_info {
  u32 cipher_id;      /* cipher (algorithm and mode bits; 5000 and above a plug-in) */
  u8 kind;            /* 'M' session key and trailing key id; 'U' key-opened only; else this key */
  u8 key[257];
  u16 key_len;        /* 0: this record holds no key */
  u32 digest_id;      /* keyed digest appended to each value; 0xFFFFFFFF none */
  u16 digest_len;     /* stored digest bytes */
  u32 key_id;         /* id of this record's key (kind 'M') */
  void* enc_keys;     /* prepared encryption key set, or NULL */
  void* dec_keys;     /* prepared decryption key set, or NULL */
  u8 key_opened;      /* kind 'U': non-zero when the key may be used */
} cyt_col_info;

/* Column entry of a row descriptor. */
typedef struct tuple4_col {
  u16 fixed_off;       /* offset in the record's data area; 0xFFFF variable */
  u16 rec_pos;         /* record position of the column */
  u8 compressed;       /* batch writer: compressed forms allowed */
  u8 encrypted;
  u8 outtext;          /* the field may hold an out-of-row text reference */
  cyt_col_info* cyt;   /* encryption information, or NULL */
  ntype type;
  u16 default_len;     /* record-form length of the default; 0xFFFE none */
  const u8* default_rec;
  u64 cell_off;        /* offset of the home cell within a tuple block */
} tuple4_col;

/* Key column of an index descriptor: order 'A', 'a' or 'L' ascending,
 * anything else descending. */
typedef struct tuple4_key_col {
  u8 order;
  u8 reserved;
  u16 col_no;
} tuple4_key_col;

/* Marker word of a descriptor whose tuples hold no per-field contents. */
#define TUPLE4_DESC_NO_CONTENTS 0x899932u

/* Row descriptor of a table or index (host-owned, shared read-only).
 * Invariants: pos_map is a permutation of 0..n_cols-1 fixing every
 * appended position; cols[c].rec_pos and pos_map are inverse; no_row_no
 * and extra_trx only with rollptr_trailer. */
typedef struct tuple4_row_desc {
  u16 n_cols;              /* user columns n */
  u16 first_var_pos;       /* positions below hold fixed-width fields */
  u16 n_normal;            /* positions covered by the flag area (m) */
  tuple4_col* cols;        /* n entries by column number */
  const u16* pos_map;      /* n column numbers by record position */
  u16 n_keys;
  const tuple4_key_col* keys;
  u16 max_rec_len;         /* 0: no bound */
  u8 rollptr_trailer;      /* records end with the roll-pointer trailer */
  u8 inner_rec;            /* describes inner records */
  u8 no_row_no;            /* roll-pointer trailer without the row number */
  u8 extra_trx;            /* roll-pointer trailer with an extra transaction id */
  u8 placeholder_rollptr;  /* plain trailer with the absent roll pointer */
  u8 bigint_sys;           /* BIGINT system cell, 8 bytes in the plain trailer */
  u32 cell_area_size;      /* sum of the rounded node sizes of all cells */
  u32 key_data_size;       /* value areas of one key */
  u32 working_cells;       /* tuples carry working cells */
  u32 cyt_manual;          /* 1: fill-infos get cipher cells */
  u32 extra_int_value;     /* value of pseudo field 0xFFF3 without the flag */
  u32 extra_int_flag;      /* 1: keys and inner records carry an extra INT */
  u8 obj_table;            /* with rollptr_trailer: OID and row-info cells */
  u8 oid_absent;           /* with obj_table: no OID cell, OID type VARBINARY(1024) */
  u64 tuple_size;          /* precomputed tuple block bytes */
  u64 home_off;            /* home-cell array offset in the block */
  u64 working_off;         /* working-cell array offset; 0 none */
  const u8* str_flags;     /* one byte per tuple field (see tuple4_space_create_with_str_flag) */
  /* Read by the key routines and the lifecycle. */
  u32 key_not_null;        /* 1: key columns may skip the NULL tests */
  u32 marker;              /* TUPLE4_DESC_NO_CONTENTS or 0 */
} tuple4_row_desc;

/* ---- Tuples and fill-infos ------------------------------------------------------------- */

/* Pseudo field numbers. */
#define TUPLE4_PSEUDO_MIN 0xFFE5u
#define TUPLE4_FLD_BIGINT_SYS 0xFFE5u
#define TUPLE4_FLD_INT_PSEUDO_LO 0xFFE6u /* ..0xFFF0: INT pseudo columns */
#define TUPLE4_FLD_INT_PSEUDO_HI 0xFFF0u
#define TUPLE4_FLD_ROWINFO 0xFFF1u
#define TUPLE4_FLD_OID 0xFFF2u
#define TUPLE4_FLD_EXTRA_INT 0xFFF3u
#define TUPLE4_FLD_HOST_BIGINT 0xFFF4u
#define TUPLE4_FLD_FBACK_LO 0xFFF6u      /* ..0xFFFC: flashback pseudo columns */
#define TUPLE4_FLD_FBACK_HI 0xFFFCu
#define TUPLE4_FLD_EXTRA_TRX 0xFFFDu
#define TUPLE4_FLD_TRX 0xFFFEu
#define TUPLE4_FLD_ROWID 0xFFFFu

/* The mvcc system cell (type code 53, 32 bytes, no state word). */
typedef struct tuple4_mvcc {
  i64 trx1;    /* first transaction id */
  i64 trx2;    /* second transaction id */
  u16 roll1;   /* roll pointer part 1 (low 8 bits) */
  u32 roll2;   /* part 2 (31 bits) */
  u16 roll3;   /* part 3 */
} tuple4_mvcc;

/* A row: one block holding this header, the cell arrays and the cells.
 * Fields are the user columns, then OID and row info (object tables), the
 * BIGINT cell (bigint_sys), the mvcc cell and the ROWID. */
typedef struct tuple4 {
  u32 status;          /* 1: cells belong to the block; 0: no value storage */
  u16 n_flds;
  dop_data** home;
  dop_data** working;  /* NULL unless the descriptor asks for working cells */
  dop_data** cipher;   /* NULL until tuple4_cyt_manual_create */
} tuple4;

/* A partial row: one cell for each listed field number. */
typedef struct tuple4_fillinfo {
  i16 n_flds;
  u8 caller_array;     /* non-zero: fld_nos is the caller's array */
  u16* fld_nos;
  u8* str_flags;
  dop_data** home;
  dop_data** working;
  dop_data** cipher;
  u32 extra_int_flag;
  u32 extra_int_value; /* 0xFFFFFFFF at creation */
} tuple4_fillinfo;

/* Creates an empty tuple (user fields NULL, the undefined ROWID) in the
 * descriptor's precomputed layout (_org: a layout computed from the cell
 * area size, cells in field order).  NULL when memory is short.  Requires
 * at least one user column. */
QZ_API tuple4* tuple4_space_create(struct qzenv* env, struct rt_memobj* mem, const tuple4_row_desc* desc);
QZ_API tuple4* tuple4_space_create_org(struct qzenv* env, struct rt_memobj* mem, const tuple4_row_desc* desc);
/* tuple4_space_create; when made and flags is given, *flags receives the
 * descriptor's string flag array. */
QZ_API tuple4* tuple4_space_create_with_str_flag(struct qzenv* env, struct rt_memobj* mem,
                                                 const tuple4_row_desc* desc, const u8** flags);
/* Type of field n: the system descriptor for 0xFFF1, 0xFFF2 (by the
 * OID-absent flag) and 0xFFFF (NULL before ntype_oid_rowinfo_type_init),
 * else column n's type.  No range check: n must be one of those. */
QZ_API const ntype* tuple4_get_nth_fld_ntype(const tuple4_row_desc* desc, u16 n);
/* Copy 16 OID bytes into the OID cell (field count - 4), 47 row-info bytes
 * into the row-info cell (field count - 3).  0.  Only for descriptors of
 * object tables without the BIGINT system cell. */
QZ_API i32 tuple4_set_oid_val(tuple4* tuple, const u8* oid);
QZ_API i32 tuple4_set_rowinfo_val(tuple4* tuple, const u8* info);
/* Estimated bytes of a fill-info for these field numbers; sets
 * *long_string to 1 (never to 0) when a listed string-kind column is
 * declared longer than 48. */
QZ_API u32 tuple4_fillinfo_space_calc(const tuple4_row_desc* desc, const u16* numbers, u16 count, u8* long_string);
/* A fill-info of fresh cells for the field numbers (the caller's array
 * used in place when use_caller_array is non-zero, else copied).  NULL
 * when an allocation or the cipher-cell set-up fails (the pieces taken
 * stay with mem). */
QZ_API tuple4_fillinfo* tuple4_fillinfo_space_create_low(struct qzenv* env, struct rt_memobj* mem,
                                                         const tuple4_row_desc* desc, u16* numbers, u16 count,
                                                         u8 use_caller_array);
/* Gives entry i a fresh NULL home cell of its column's type, keeps *node
 * as entry i's cipher cell and returns the fresh cell through *node.  0,
 * or EC_OUT_OF_MEMORY (pushed) with *node unchanged. */
QZ_API i32 tuple4_fillinfo_set_cyt_manual(struct qzenv* env, struct rt_memobj* mem, const tuple4_row_desc* desc,
                                          u16 i, tuple4_fillinfo* fillinfo, dop_data** node);

/* ---- Lifecycle ------------------------------------------------------------------------- */

/* Empties the user fields for the next row (redirected working cells
 * freed and pointed home; a tuple without value storage keeps the string
 * buffers it points at).  Nothing for a descriptor marked
 * TUPLE4_DESC_NO_CONTENTS. */
QZ_API void tuple4_clear_data(struct qzenv* env, struct rt_memobj* mem, tuple4* tuple, const tuple4_row_desc* desc);
/* Resets redirected working cells only. */
QZ_API void tuple4_clear_cpr_fld_data(struct qzenv* env, struct rt_memobj* mem, tuple4* tuple,
                                      const tuple4_row_desc* desc);
/* Releases a tuple with its cipher cells and string buffers; a NULL
 * descriptor does nothing; a marked descriptor or a tuple without value
 * storage gives back the block only. */
QZ_API void tuple4_free(struct qzenv* env, struct rt_memobj* mem, tuple4* tuple, const tuple4_row_desc* desc);
/* The same without the descriptor: tag TUPLE4_DESC_NO_CONTENTS gives back
 * the block only; string_flags (one byte per field) selects the string
 * fields. */
QZ_API void tuple4_free_no_desc(struct qzenv* env, struct rt_memobj* mem, tuple4* tuple, u32 tag,
                                const u8* string_flags);
/* A new tuple holding deep copies of src's user and system fields; NULL
 * (failure pushed as "tuple4_duplicate") when memory is short. */
QZ_API tuple4* tuple4_duplicate(struct qzenv* env, struct rt_memobj* mem, const tuple4_row_desc* desc,
                                const tuple4* src);
/* tuple4_space_create; when *string_flags is NULL also a string flag
 * array of the tuple's fields from mem stored there.  NULL when memory is
 * short (nothing kept). */
QZ_API tuple4* tuple4_space_create_with_str_flag_org(struct qzenv* env, struct rt_memobj* mem,
                                                     const tuple4_row_desc* desc, u8** string_flags);
/* Empties every field of a fill-info for the next row. */
QZ_API void tuple4_fillinfo_clear_data(struct qzenv* env, struct rt_memobj* mem, tuple4_fillinfo* fillinfo,
                                       const tuple4_row_desc* desc);
/* Release everything of a fill-info (_no_desc: string flags choose
 * between VARCHAR and INT cells). */
QZ_API void tuple4_fillinfo_free(struct qzenv* env, struct rt_memobj* mem, tuple4_fillinfo* fillinfo,
                                 const tuple4_row_desc* desc);
QZ_API void tuple4_fillinfo_free_no_desc(struct qzenv* env, struct rt_memobj* mem, tuple4_fillinfo* fillinfo);
/* Release redirected nodes and long string buffers; the fill-info stays. */
QZ_API void tuple4_fillinfo_free_ex(struct qzenv* env, struct rt_memobj* mem, tuple4_fillinfo* fillinfo,
                                    const tuple4_row_desc* desc);
QZ_API void tuple4_fillinfo_free_ex_no_desc(struct qzenv* env, struct rt_memobj* mem, tuple4_fillinfo* fillinfo);
/* Home cell of the first field with that number, or NULL. */
QZ_API dop_data* tuple4_fillinfo_get_nth_fld(const tuple4_fillinfo* fillinfo, u16 number);
/* 1 with *position of the first field with that number, or 0 (position
 * untouched). */
QZ_API i32 tuple4_colid_is_in_fillinfo(const tuple4_fillinfo* fillinfo, u16 number, i16* position);
/* 1 when b holds a's values (a value differing only in trailing blanks
 * differs; BLOB and CLOB skipped; with a's extra INT flag also the extra
 * INT values), else 0.  The session's blank-difference bit is kept. */
QZ_API i32 tuple4_fillinfo_is_same_for_assert(struct qzenv* env, const tuple4_row_desc* desc,
                                              const tuple4_fillinfo* a, const tuple4_fillinfo* b);

/* ---- Cells ----------------------------------------------------------------------------- */

/* A node of the code's node size (codes 0-3, 5-28, 52, 53; others NULL):
 * string kinds empty, decimals and intervals state 0, others unset.  NULL
 * when memory is short. */
QZ_API dop_data* tuple4_fld_data_alloc_low(struct qzenv* env, struct rt_memobj* mem, u16 code);
QZ_API dop_data* tuple4_fld_data_alloc(struct qzenv* env, struct rt_memobj* mem, const ntype* type);
/* Cell sizes of the flashback pseudo columns 0xFFFC down to 0xFFF6. */
QZ_API const u16* fback_get_pseudo_col_len_arr(void);
/* 1 with a new flashback cell in *cell (0xFFF6 holds the text "N"); 0 for
 * another id or when memory is short (then *cell is NULL for a flashback
 * id, untouched otherwise). */
QZ_API i32 tuple4_fld_fback_data_alloc(struct qzenv* env, struct rt_memobj* mem, u16 id, dop_data** cell);
/* 1 when id is a flashback id (the cell, if any, given back), else 0. */
QZ_API i32 tuple4_fld_fback_data_free(struct qzenv* env, struct rt_memobj* mem, u16 id, dop_data* cell);
/* An uninitialised ROWID node, or NULL. */
QZ_API dop_data* tuple4_fld_rowid_data_alloc(struct qzenv* env, struct rt_memobj* mem);
/* A bare tuple header from a mark/release heap (cipher pointer cleared) or
 * from mem (not initialised); NULL when memory is short. */
QZ_API tuple4* tuple4_heap_alloc(struct qzenv* env, struct mem_heap* heap);
QZ_API tuple4* tuple4_memobj_alloc(struct qzenv* env, struct rt_memobj* mem);
/* dop_data_free with the descriptor's code; the ROWID node back to mem. */
QZ_API void tuple4_fld_data_free(struct qzenv* env, struct rt_memobj* mem, dop_data* node, const ntype* type);
QZ_API void tuple4_fld_rowid_data_free(struct qzenv* env, struct rt_memobj* mem, dop_data* node);

/* ---- Cipher cells ---------------------------------------------------------------------- */

/* out set to VARBINARY(32767); returns out. */
QZ_API ntype* tuple4_fillinfo_get_cyt_manual_ntype(ntype* out);
/* A zeroed cipher-cell array (field count / count entries): 0 (also when
 * the tuple has one already) or EC_OUT_OF_MEMORY (pushed). */
QZ_API i32 tuple4_cyt_manual_create(struct qzenv* env, struct rt_memobj* mem, tuple4* tuple);
QZ_API i32 tuple4_fillinfo_cyt_manual_create(struct qzenv* env, struct rt_memobj* mem, u16 count,
                                             tuple4_fillinfo* fillinfo);
/* A fill-info whose numbers and cells the caller fills (working and cipher
 * arrays by the switches); NULL when memory is short. */
QZ_API tuple4_fillinfo* tuple4_fillinfo_space_without_data_create(struct qzenv* env, struct rt_memobj* mem,
                                                                  u16 count, i32 working, i32 cipher);
/* Host slot 11 of global_dta_hook: locates a field of a stored record.
 * Returns its bytes (in the record or built in scratch) and writes its
 * length (0xFFFE NULL), its offset in the record (left at 0xFFFF when not
 * known), the cipher length of a manual column and whether the value lies
 * out of row. */
typedef const u8* (*tuple4_fld_locate_fn)(struct qzenv* env, const tuple4_row_desc* desc, const u8* rec, u16 field,
                                          u8* scratch, u16* offset, u16* len, u16* second, i32* out_of_row,
                                          i32 mode);
#define TUPLE4_HOOK_FLD_LOCATE 11
/* Locates field `field` of the record through host slot 11; for a column
 * of kind 'M' also its cipher bytes (*cipher, *cipher_len; 0xFFFE NULL),
 * else *cipher NULL and *cipher_len 0xFFFF.  Returns the field's bytes, or
 * NULL with EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION pushed (and
 * *cipher NULL, *cipher_len 0xFFFF) when no host serves slot 11. */
QZ_API const u8* tuple4_nrec_get_nth_fld_cyt_manual(struct qzenv* env, const tuple4_row_desc* desc, const u8* rec,
                                                    u16 field, u8* scratch, u16* len, i32* out_of_row,
                                                    const u8** cipher, u16* cipher_len);
/* Decodes cipher bytes into cell `index` (made when missing); 0xFFFE
 * leaves it NULL.  0, EC_OUT_OF_MEMORY or the decoder's code. */
QZ_API i32 tuple4_fill_from_nrec_cyt_manual(struct qzenv* env, struct rt_memobj* mem, u16 index, const u8* cipher,
                                            u16 cipher_len, dop_data** cells);
/* Writes a cipher cell as record bytes: 0 or the encoder's code. */
QZ_API i32 tuple4_set_cyt_manual_data_to_rec(struct qzenv* env, u8* out, const dop_data* cell, u16* out_len);
QZ_API u32 tuple4_get_cyt_manual_len(const dop_data* cell);
/* 1 when the field carries manual cipher bytes to be written, else 0. */
QZ_API i32 tuple4_cyt_manual_check(const tuple4_row_desc* desc, const tuple4* tuple, u16 field);
QZ_API i32 tuple4_fillinfo_cyt_manual_check(const tuple4_row_desc* desc, const tuple4_fillinfo* fillinfo, u16 entry);
/* Set every existing cipher cell NULL (cells kept); 0. */
QZ_API i32 tuple4_cyt_manual_clear(struct qzenv* env, struct rt_memobj* mem, void* reserved, tuple4* tuple);
QZ_API i32 tuple4_fillinfo_cyt_manual_clear(struct qzenv* env, struct rt_memobj* mem, void* reserved,
                                            tuple4_fillinfo* fillinfo);
/* Release the cipher cells (and, unless keep_array, the array). */
QZ_API void tuple4_cyt_manual_free(struct qzenv* env, struct rt_memobj* mem, void* reserved, tuple4* tuple,
                                   i32 keep_array);
QZ_API void tuple4_fillinfo_cyt_manual_free(struct qzenv* env, struct rt_memobj* mem, void* reserved,
                                            tuple4_fillinfo* fillinfo);
QZ_API void tuple4_fld_cyt_manual_free(struct qzenv* env, struct rt_memobj* mem, void* reserved, tuple4* tuple,
                                       u16 field);

/* ---- Column encryption of record fields ------------------------------------------------ */

/* A session's manual key, as host slot 6 of global_dta_hook answers it for
 * a session id (NULL: the session has none). */
typedef struct cyt_session_key {
  const u8* key;
  u16 key_len;
  u32 key_id;
} cyt_session_key;
typedef const cyt_session_key* (*cyt_session_key_fn)(struct qzenv* env, i64 sess_id);
#define CYT_HOOK_SESSION_KEY 6
/* Room a writer gives nrec_encrypt_it beyond the plain length. */
#define NREC_CIPHER_EXTRA 324

/* Writes the record-field form of n plain stored bytes into out (room for
 * n + NREC_CIPHER_EXTRA): the cipher text (LOB kinds: the locator header
 * kept), the keyed digest when a digest id is set, the key id for kind
 * 'M'.  *out_len the length, or 0xFFFF on any failure (no key, a key
 * length of 0 without a prepared key set, cipher failure, a digest whose
 * length is not the record's digest_len, which the readers take it to
 * be).  Nothing is pushed, nothing is printed. */
QZ_API void nrec_encrypt_it(struct qzenv* env, const cyt_col_info* info, const ntype* type, const u8* plain, u16 n,
                            u8* out, u16* out_len);

/* ---- Writing tuples as records --------------------------------------------------------- */

/* The record of a tuple in the caller's buffer (large enough for it; the
 * size routines tell): flag area, normal fields, the appended fields up to
 * the last one that carries information, the trailer and the length
 * prefix.  Returns record, or NULL with the code pushed (as
 * "tuple4_convert_to_nrec" above the field routine's own entry) and in
 * *code (optional; 0 on success): a field's conversion code,
 * EC_FAIL_TO_ENCRYPT, EC_OUT_OF_MEMORY, or
 * EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE when the record reaches the
 * descriptor's maximum before the trailer, passes it with the trailer, or
 * passes 0x7FFF bytes.  The tuple is not changed. */
QZ_API u8* tuple4_convert_to_nrec(struct qzenv* env, struct rt_memobj* mem, const tuple4* tuple,
                                  const tuple4_row_desc* desc, u8* record, i32* code);
/* The normal field at a record position, written at *write_pos (advanced)
 * with its flag bits set in the zeroed flag area.  0 or a negative code
 * (pushed as "tuple4_write_data_to_nrec_low"). */
QZ_API i32 tuple4_write_data_to_nrec(struct qzenv* env, struct rt_memobj* mem, const tuple4* tuple,
                                     const tuple4_row_desc* desc, u8* record, u32* write_pos, u16 position);
/* One appended field with its header (0xE0 for NULL); a field above 8191
 * bytes gives EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE.  Pushed as
 * "tuple4_write_app_data_to_nrec". */
QZ_API i32 tuple4_write_app_data_to_nrec(struct qzenv* env, struct rt_memobj* mem, const tuple4* tuple,
                                         const tuple4_row_desc* desc, u8* record, u32* write_pos, u16 position);
/* Appended positions first..end-1; after each the bytes from record_start
 * to *write_pos are checked against the maximum record length.  0 or a
 * negative code pushed as "tuple4_convert_app_data_to_nrec". */
QZ_API i32 tuple4_convert_app_data_to_nrec(struct qzenv* env, struct rt_memobj* mem, const tuple4* tuple,
                                           const tuple4_row_desc* desc, u8* record, u32 record_start,
                                           u32* write_pos, u16 first, u16 end);
/* Roll-pointer trailer form only: lowers *last past trailing appended
 * fields that are NULL without a default or equal their default.  0 or a
 * conversion code pushed as "tuple4_adjust_last_nnull_app_data_pos". */
QZ_API i32 tuple4_adjust_last_nnull_app_data_pos(struct qzenv* env, const tuple4* tuple, const tuple4_row_desc* desc,
                                                 u16* last);
/* Fill-info entry as a normal field at its column's record position (the
 * caller provides the flag area, order, trailer and prefix).  0 or a
 * negative code pushed as "tuple4_write_data_to_nrec_low". */
QZ_API i32 tuple4_fillinfo_write_data_to_nrec(struct qzenv* env, struct rt_memobj* mem,
                                              const tuple4_fillinfo* fillinfo, u16 entry,
                                              const tuple4_row_desc* desc, u8* record, u32* write_pos);
/* The inner record of an index entry: the key columns as normal fields,
 * the extra INT value (extra INT flag), the first transaction id and the
 * row number.  Returns record.  Halts ("tuple4_convert_to_inner_nrec
 * failed.") when a field cannot be written or the record passes 0x7FFF
 * bytes. */
QZ_API u8* tuple4_convert_to_inner_nrec(struct qzenv* env, struct rt_memobj* mem, const tuple4* tuple,
                                        const tuple4_row_desc* desc, u8* record);

/* Decrypts a stored record field of m bytes into out; *len holds the
 * capacity of out on entry and the plain length on return.  Kind 'M'
 * checks the trailing key id against the key first; 'U' needs the
 * key-opened flag; digests are checked; LOB locators stored out of row
 * come back unchanged (21 or 29 bytes).  0, or EC_MESSAGE_DECRYPT_ERROR
 * (pushed as "nrec_decrypt_it_with_length") with *len 0xFFFE: also for a
 * value too short for its key id, digest or locator header, and for a
 * capacity of 0 unless the stored value is empty without digest or key id
 * (then an empty value).  Never halts. */
QZ_API i32 nrec_decrypt_it_with_length(struct qzenv* env, const cyt_col_info* info, const ntype* type,
                                       const u8* stored, u16 m, u16* len, u8* out);
/* The same with a capacity of m; returns out, the caller reads *len. */
QZ_API u8* nrec_decrypt_it(struct qzenv* env, const cyt_col_info* info, const ntype* type, const u8* stored, u16 m,
                           u16* len, u8* out);
/* 1 when the stored bytes are a valid value of the type (decimals by their
 * stored form, DATE 3, TIME 5, TIMESTAMP 8 or 9, intervals 12 or 24, ROWID
 * 12 bytes; other codes always), else 0.  A wrong length pushes nothing; a
 * validator's code (EC_INVALID_DECIMAL for decimals) is pushed as
 * "cyt_data_validate".  When valid and out is given it receives the value. */
QZ_API i32 cyt_data_validate(struct qzenv* env, const ntype* type, const u8* bytes, u16 length, dop_data* out);
/* Column-data form into out (room for cyt_get_cipher_text_size(cipher,
 * n) + digest_len + 8 bytes): cipher text, digest (when set), the u32 fold
 * of the plain bytes, the session key id (kind 'M': always the session
 * key).  *out_len its length or -1 (also for a digest whose length is not
 * the record's digest_len).  Nothing is pushed. */
QZ_API void cyt_col_data_encrypt_it(struct qzenv* env, const cyt_col_info* info, void* reserved, const u8* plain,
                                    u32 n, u8* out, i32* out_len);
/* Its inverse into out (room for m - 4 bytes): *out_len the plain length;
 * -1 for a wrong key id, digest or fold (the fold refuses a wrong key) or
 * any cipher failure; 0xFFFE for kind 'U' whose key is not opened. */
QZ_API void cyt_col_data_decrypt_it(struct qzenv* env, const cyt_col_info* info, void* reserved, const u8* stored,
                                    u32 m, i32* out_len, u8* out);

/* ---- Reading records into tuples ------------------------------------------------------- */

/* The host's record navigation (slots of global_dta_hook).  Locators get
 * a scratch buffer of TUPLE4_SCRATCH bytes and *len = TUPLE4_SCRATCH, and
 * answer the field's bytes with *len (0xFFFE NULL) and *out_of_row (1: the
 * bytes are a reference to a value kept out of row).  Every slot is
 * checked: an empty one gives EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION
 * pushed under the reader's name (slot 9 is called only when installed);
 * a locator answering NULL with a length other than 0xFFFE gives
 * EC_DATA_TYPE_MISMATCH, pushed. */
#define TUPLE4_SCRATCH 0x80FF
#define TUPLE4_HOOK_OID 0           /* tuple4_oid_fn */
#define TUPLE4_HOOK_ROW_NO 2        /* tuple4_rec_i64_fn */
#define TUPLE4_HOOK_BIGINT_ROLL 3   /* tuple4_rec_i64_fn */
#define TUPLE4_HOOK_BIGINT_PLAIN 4  /* tuple4_rec_i64_fn */
#define TUPLE4_HOOK_FBACK 7         /* tuple4_fback_fn */
#define TUPLE4_HOOK_LOB_READ 9      /* tuple4_lob_read_fn */
#define TUPLE4_HOOK_LOB_NOTICE 27   /* tuple4_lob_notice_fn */
#define TUPLE4_HOOK_FLD 10          /* tuple4_fld_fn */
#define TUPLE4_HOOK_FLD_NEXT 12     /* tuple4_fld_next_fn */
#define TUPLE4_HOOK_OUTTEXT 13      /* tuple4_outtext_fn */
#define TUPLE4_HOOK_EXTRA_INT 18    /* tuple4_rec_u32_fn */
#define TUPLE4_HOOK_FLD_AT 28       /* tuple4_fld_at_fn */
#define TUPLE4_HOOK_OID_OFF 29      /* tuple4_rec_u32_fn */
#define TUPLE4_HOOK_ROWINFO_OFF 30  /* tuple4_rec_u32_fn */
typedef const u8* (*tuple4_oid_fn)(struct qzenv* env, const tuple4_row_desc* desc, const u8* rec, u16 zero,
                                   u8* scratch, u16* len);
typedef i64 (*tuple4_rec_i64_fn)(const u8* rec);
typedef u32 (*tuple4_rec_u32_fn)(const tuple4_row_desc* desc, const u8* rec);
typedef i32 (*tuple4_fback_fn)(struct qzenv* env, i32 minus_one, struct rt_memobj* mem, u16 id, const u8* rec,
                               dop_data* cell);
typedef void (*tuple4_lob_read_fn)(const u8* lob, u16 field, const tuple4_row_desc* desc, const u8* rec,
                                   const void* rowid);
/* Slot 27: the second notice of a LOB value the whole-row reader decoded
 * (tuple4_from_nrec), given when the session carries its host record
 * (env->session) and that record's LOB-notice mode is 2. */
typedef void (*tuple4_lob_notice_fn)(struct qzenv* env, dop_data* cell);
typedef const u8* (*tuple4_fld_fn)(struct qzenv* env, const tuple4_row_desc* desc, const u8* rec, u16 field,
                                   u8* scratch, u16* len, i32* out_of_row);
typedef const u8* (*tuple4_fld_next_fn)(struct qzenv* env, const tuple4_row_desc* desc, const u8* rec, u16 field,
                                        u8* scratch, u16* len, u16 prev_field, u16 prev_offset, u16 prev_second,
                                        u16* offset, u16* second, i32* out_of_row, i32 mode);
typedef i32 (*tuple4_outtext_fn)(struct qzenv* env, u8* scratch, u32 cap, const u8* stored, u16 stored_len,
                                 u16* value_len, const cyt_col_info* info);
typedef const u8* (*tuple4_fld_at_fn)(struct qzenv* env, const tuple4_row_desc* desc, const u8* rec, u16 field,
                                      u16 var_offset, u8* scratch, u16* len, i32* out_of_row);

/* A new tuple holding the record's row (*rc 0, or the code; NULL on
 * failure, EC_OUT_OF_MEMORY not pushed).  Trailer positions are checked
 * against the record's length first (EC_DATA_TYPE_MISMATCH, pushed). */
QZ_API tuple4* tuple4_from_nrec(struct qzenv* env, struct rt_memobj* mem, const u8* rec, const tuple4_row_desc* desc,
                                i32* rc);
/* The same through the previous-offset reader, cipher cells by the
 * descriptor, the ROWID taking row_id; NULL on failure (pushed). */
QZ_API tuple4* tuple4_from_nrec_with_rowid(struct qzenv* env, struct rt_memobj* mem, const u8* rec,
                                           const tuple4_row_desc* desc, i64 row_id);
/* Fill an existing tuple (manual 1: with cipher cells).  0 or a code. */
QZ_API i32 tuple4_from_nrec_with_space_low(struct qzenv* env, struct rt_memobj* mem, const u8* rec,
                                           const tuple4_row_desc* desc, tuple4* tuple, i32 manual);
QZ_API i32 tuple4_from_nrec_with_space(struct qzenv* env, struct rt_memobj* mem, const u8* rec,
                                       const tuple4_row_desc* desc, tuple4* tuple);
/* The listed columns of an existing tuple, then its system cells. */
QZ_API i32 tuple4_part_from_nrec_with_space(struct qzenv* env, struct rt_memobj* mem, const u8* rec,
                                            const tuple4_row_desc* desc, tuple4* tuple, u16 count, const u16* ids);
/* Fill a fill-info (its previous values cleared first); _by_slct skips
 * the ids in the selection.  0 or the first failure's code. */
QZ_API i32 tuple4_fill_data_low(struct qzenv* env, tuple4_fillinfo* fillinfo, const u8* rec, const u8* rec_ref,
                                struct rt_memobj* mem, const tuple4_row_desc* desc, i32 manual);
QZ_API i32 tuple4_fill_data(struct qzenv* env, tuple4_fillinfo* fillinfo, const u8* rec, const u8* rec_ref,
                            struct rt_memobj* mem, const tuple4_row_desc* desc);
QZ_API i32 tuple4_fill_data_low_by_slct(struct qzenv* env, tuple4_fillinfo* fillinfo, const u8* rec,
                                        const u8* rec_ref, struct rt_memobj* mem, const tuple4_row_desc* desc,
                                        i32 manual, const u16* selection, u16 n_selection);
QZ_API i32 tuple4_fill_data_by_slct(struct qzenv* env, tuple4_fillinfo* fillinfo, const u8* rec, const u8* rec_ref,
                                    struct rt_memobj* mem, const tuple4_row_desc* desc, const u16* selection,
                                    u16 n_selection);
/* One field (a column or a pseudo field number) into cell `index`. */
QZ_API i32 tuple4_fill_fld_data(struct qzenv* env, u16 field, u16 index, dop_data** home, dop_data** working,
                                dop_data** cipher, u16 locate, const u8* rec, const u8* rec_ref,
                                struct rt_memobj* mem, const tuple4_row_desc* desc, i64 row_id, i32 manual);
/* As tuple4_fill_fld_data; a variable-length column is located from the
 * previous one (*kind 'V', its position in *offset and *second), any
 * other field leaves *kind 'F'. */
QZ_API i32 tuple4_fill_fld_data_with_prev_offset(struct qzenv* env, u16 field, u16 index, dop_data** home,
                                                 dop_data** working, dop_data** cipher, u16 locate, const u8* rec,
                                                 const u8* rec_ref, struct rt_memobj* mem,
                                                 const tuple4_row_desc* desc, i64 row_id, i32 manual,
                                                 u16 prev_field, u16 prev_offset, u16 prev_second, u16* offset,
                                                 u16* second, char* kind);
/* One variable-length field located from the previous one (or the start). */
QZ_API i32 tuple4_fill_app_fld_data(struct qzenv* env, u16 field, u16 index, dop_data** home, dop_data** working,
                                    u16 locate, const u8* rec, const u8* rec_ref, struct rt_memobj* mem,
                                    const tuple4_row_desc* desc, i64 row_id, u16 prev_field, u16 prev_offset,
                                    u16 prev_second, u16* offset, u16* second);
/* One field at a known variable-data offset (host slot 28). */
QZ_API i32 tuple4_fill_fld_data_by_rec_var_offset(struct qzenv* env, u16 field, u16 index, dop_data** home,
                                                  dop_data** working, u16 locate, const u8* rec, const u8* rec_ref,
                                                  struct rt_memobj* mem, const tuple4_row_desc* desc, i64 row_id,
                                                  u16 var_offset);
/* Decodes located bytes into cell (out-of-row values fetched through slot
 * 13; with working cells the reference kept in a node of its own, without
 * them -1, not pushed).  0 or a negative code. */
QZ_API i32 tuple4_fill_fld_data_low(struct qzenv* env, u16 field, u16 index, dop_data** home, dop_data** working,
                                    const u8* rec, struct rt_memobj* mem, const tuple4_row_desc* desc, i64 row_id,
                                    dop_data* cell, const u8* bytes, u16 len, i32 out_of_row);
/* The locator's answer for field n (cursor: {last variable field, offset,
 * second word}, started at 0xFFFE); NULL when no host locates (pushed). */
QZ_API const u8* tuple4_get_rec_nth_fld(struct qzenv* env, const tuple4_row_desc* desc, const u8* rec, u16 n,
                                        u8* scratch, u16* len, i32* out_of_row, u16* cursor);
/* 1 when id is among the first count ids, else 0. */
QZ_API i32 tuple4_exec_colid_exist_slct(const u16* ids, u16 count, u16 id);

/* ---- Index keys ------------------------------------------------------------------------ */

/* Comparator of a key item: -1, 0 or 1 (flags 0 from the row layer). */
typedef i32 (*tuple4_key_cmp_fn)(struct qzenv* env, const void* a, const void* b, u32 flags);
typedef struct tuple4_keyitem {
  dop_data* value;
  tuple4_key_cmp_fn cmp; /* NULL: the field takes no part in comparisons */
} tuple4_keyitem;
/* An index key: the key columns, the extra INT field (extra_fld), the
 * ROWID last; main items and a scratch key of temporary items. */
typedef struct tuple4_key {
  u8 data_owned;   /* 1: every item has its value area in the block */
  u8 blank_diff;   /* set by comparisons equal up to trailing blanks */
  u8 extra_fld;
  u16 n_flds;
  u8* str_flags;   /* 0 not a string kind, 1 up to 48 bytes, 2 longer */
  tuple4_keyitem* items;
  tuple4_keyitem* tmp_items;
} tuple4_key;

/* Binds item to area with the comparator of (code, order): 'A', 'a' and
 * 'L' ascending, others descending; not_null picks the comparators that
 * skip NULL tests, row_no the row-number-only ROWID compare, encrypted the
 * encrypted-binary ones; VARCHAR follows the data layer's trailing-blank
 * switch.  String kinds get an empty string in the area; 53 no
 * comparator; codes 4, 19 and those outside 0-28, 52, 53 leave the item. */
QZ_API void tuple4_key_data_and_func_asgn_low(u16 code, u8 order, tuple4_keyitem* item, void* area, i32 not_null,
                                              i32 row_no, i32 encrypted);
/* The comparator only (value NULL; 12 and 53 no comparator), the encrypted
 * switch from the type (VARBINARY with scale 0x1000). */
QZ_API void tuple4_key_func_asgn_low(const ntype* type, u8 order, tuple4_keyitem* item, i32 not_null, i32 row_no);
QZ_API void tuple4_key_data_and_func_asgn(const ntype* type, u8 order, tuple4_keyitem* item, void* area, i32 row_no);
QZ_API void tuple4_key_data_and_func_asgn_not_null(const ntype* type, u8 order, tuple4_keyitem* item, void* area,
                                                   i32 row_no);
/* An empty key with storage for the index (file and line name the
 * allocation); NULL when memory is short. */
QZ_API tuple4_key* tuple4_key_space_create_with_flinfo(struct qzenv* env, struct rt_memobj* mem,
                                                       const tuple4_row_desc* desc, const char* file, i32 line);
/* 2 x (key data size + 20 + 16 n); *long_string set to 1 (never 0) when a
 * key column is a string kind longer than 48. */
QZ_API u32 tuple4_key_space_calc(const tuple4_row_desc* desc, u8* long_string);
/* A key holding the first count values (the rest NULL; MIN and MAX copied
 * as markers) and the row number; NULL when memory is short. */
QZ_API tuple4_key* tuple4_key_create2(struct qzenv* env, struct rt_memobj* mem, const tuple4_row_desc* desc, u64 row,
                                      dop_data** values, u16 count);
/* Empties the key's values (main items only when data-owned). */
QZ_API void tuple4_key_clear_data(struct qzenv* env, struct rt_memobj* mem, tuple4_key* key,
                                  const tuple4_row_desc* desc);
/* String buffers and the block back (NULL descriptor: nothing); _no_desc
 * by the string flags. */
QZ_API void tuple4_key_free(struct qzenv* env, struct rt_memobj* mem, tuple4_key* key, const tuple4_row_desc* desc);
QZ_API void tuple4_key_free_no_desc(struct qzenv* env, struct rt_memobj* mem, tuple4_key* key);
/* Long string buffers only; the key stays. */
QZ_API void tuple4_key_free_ex(struct qzenv* env, struct rt_memobj* mem, tuple4_key* key, const tuple4_row_desc* desc);
QZ_API void tuple4_key_free_ex_no_desc(struct qzenv* env, struct rt_memobj* mem, tuple4_key* key);

/* Comparator codes that a caller substitutes for the key columns' own
 * (tuple4_key_space_create_for_csek2_ex); code 54 keeps the column's own. */
typedef struct tuple4_key_override {
  u16 total;         /* entries of codes */
  u16 leading;       /* leading count */
  const u16* codes;
} tuple4_key_override;

/* One key column of a host index object: a table column number (0xFFF2
 * the OID) and the next node, NULL at the end. */
typedef struct tuple4_index_col {
  u16 col_no;
  struct tuple4_index_col* next;
} tuple4_index_col;

/* The host's index object as the row layer reads it (host-owned). */
typedef struct tuple4_index_obj {
  tuple4_index_col* cols;  /* key columns in index order */
  u32 extra_int_value;     /* value of the extra INT key field */
  u32 flags;               /* bits 0x4 and 0x8: secondary tuples carry the extra INT */
} tuple4_index_obj;

/* An empty key with storage named after this module: string flags only
 * when string_flags is non-zero; with the descriptor's not-null flag the
 * first not_null_count key columns compare without NULL tests.  NULL when
 * memory is short. */
QZ_API tuple4_key* tuple4_key_space_create_for_csek2(struct qzenv* env, struct rt_memobj* mem,
                                                     const tuple4_row_desc* desc, u16 not_null_count,
                                                     u8 string_flags);
/* Without the data layer's trailing-blank switch: the form above with the
 * override's leading count.  With it: comparators chosen for the override
 * codes (direct: codes[i]; else codes[i] below the leading count and
 * codes[i + (total - leading) / 2] from it on; an index outside the array
 * keeps the own code), string flags always, value areas large enough for
 * both the column's and the override's value.  NULL when memory is short. */
QZ_API tuple4_key* tuple4_key_space_create_for_csek2_ex(struct qzenv* env, struct rt_memobj* mem,
                                                        const tuple4_row_desc* desc, const tuple4_key_override* ovr,
                                                        u32 direct, u8 string_flags);
/* A key whose main key-column items get comparators but no value (the
 * caller points them at its own nodes); temporary items, the extra INT and
 * the ROWID have storage.  NULL when memory is short. */
QZ_API tuple4_key* tuple4_key_space_without_data_create(struct qzenv* env, struct rt_memobj* mem,
                                                        const tuple4_row_desc* desc);
/* A filled key: the ROWID {0, 0, row} and one dop_data* per key column
 * after `line` (create) or rowid (create_with_qzrd); a NULL pointer leaves
 * its column NULL.  NULL when memory is short (the key released). */
QZ_API tuple4_key* tuple4_key_create(struct qzenv* env, struct rt_memobj* mem, const tuple4_row_desc* desc, u64 row,
                                     const char* file, i32 line, ...);
QZ_API tuple4_key* tuple4_key_create_with_qzrd(struct qzenv* env, struct rt_memobj* mem, const tuple4_row_desc* desc,
                                               const struct qzrd* rowid, ...);
/* A tuple of n_user caller-set home cells and storage for its system cells
 * (BIGINT, set NULL, when bigint is non-zero; mvcc; ROWID); no working or
 * cipher cells; freeing gives back the block only.  NULL when memory is
 * short. */
QZ_API tuple4* tuple4_space_without_data_create(struct qzenv* env, struct rt_memobj* mem, u16 n_user, u8 bigint);
/* Releases a key whose main value nodes and main item array were allocated
 * apart from the block (each node freed with its column's type). */
QZ_API void tuple4_key_free_for_stat(struct qzenv* env, struct rt_memobj* mem, tuple4_key* key,
                                     const tuple4_row_desc* desc);

/* ---- Keys built from tuples ------------------------------------------------------------ */

/* Host slots of global_dta_hook asked about an index object: slot 1 gives
 * the index's row descriptor, slot 22 answers whether the flag word asks
 * for the extra INT field in secondary-index tuples. */
#define TUPLE4_HOOK_INDEX_DESC 1
#define TUPLE4_HOOK_INDEX_FLAG 22
typedef const tuple4_row_desc* (*tuple4_index_desc_fn)(const tuple4_index_obj* idx);
typedef i32 (*tuple4_index_flag_fn)(u32 flags);

/* A key without data whose key-column items are the tuple's own cells (of
 * the key columns' numbers; _inner: the first fields in key order); the
 * extra INT value (the field before the system cells, one earlier with the
 * BIGINT system cell) and the ROWID are copied.  NULL when memory is
 * short.  _fast refills an existing key without data. */
QZ_API tuple4_key* tuple4_key_from_tuple(struct qzenv* env, struct rt_memobj* mem, const tuple4* tuple,
                                         const tuple4_row_desc* desc);
QZ_API tuple4_key* tuple4_key_from_inner_tuple(struct qzenv* env, struct rt_memobj* mem, const tuple4* tuple,
                                               const tuple4_row_desc* desc);
QZ_API void tuple4_key_from_tuple_fast(const tuple4* tuple, const tuple4_row_desc* desc, tuple4_key* key);
/* Copies the index object's columns (0xFFF2: the OID cell, field count -
 * 4) into a key with storage, the descriptor's extra INT value and the
 * ROWID.  0, or a copy's code pushed as "tuple4_key_sec_from_tuple" (items
 * copied before it stay). */
QZ_API i32 tuple4_key_sec_from_tuple(struct qzenv* env, struct rt_memobj* mem, const tuple4* tuple,
                                     const tuple4_row_desc* desc, const tuple4_index_obj* idx, tuple4_key* key);
/* Points the key's items at the tuple's cells of the index object's
 * columns (the OID: field *oid_field, or field count - 4 without it; _fast2:
 * the table's user column count with the roll-pointer trailer, else field
 * count - 4).  The extra INT item points at `extra` (fast: set to the index
 * object's value); the ROWID is copied. */
QZ_API void tuple4_key_sec_from_tuple_fast(const tuple4* tuple, const u16* oid_field, const tuple4_index_obj* idx,
                                           tuple4_key* key, dop_data* extra);
QZ_API void tuple4_key_sec_from_tuple_fast2(const tuple4* tuple, const tuple4_row_desc* table,
                                            const tuple4_index_obj* idx, tuple4_key* key, dop_data* extra);
/* Fills the home cells of a secondary-index tuple (tuple4_space_without_data_create):
 * the index object's columns, then the table's key columns, then `extra`
 * with the index object's value when bits 0x4/0x8 or slot 22 ask for it and
 * the index's descriptor (slot 1) has the extra INT flag; the ROWID is
 * copied.  Cells beyond the target's user fields are not written.  0, or
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION (not pushed: no session)
 * when a needed slot is empty. */
QZ_API i32 tuple4_tuple_sec_from_tuple_fast(const tuple4* src, const tuple4_row_desc* table,
                                            const tuple4_index_obj* idx, tuple4* target, dop_data* extra);
/* Copies the index object's columns found in the fill-info into the key
 * (a missing main node allocated: EC_OUT_OF_MEMORY, not pushed), sets
 * *changed to 1 when one was copied, and the ROWID to {0, 0, row}.  0, or
 * a copy's code pushed as "tuple4_key_sec_from_fillinfo". */
QZ_API i32 tuple4_key_sec_from_fillinfo(struct qzenv* env, struct rt_memobj* mem, const tuple4_index_obj* idx,
                                        const tuple4_row_desc* desc, tuple4_key* key,
                                        const tuple4_fillinfo* fillinfo, u64 row, i32* changed);
/* A fill-info of copies of the key's values under the index object's
 * column numbers (0xFFF2 as VARBINARY).  NULL when memory is short or the
 * list has fewer nodes than the key has fields (nothing kept). */
QZ_API tuple4_fillinfo* tuple4_fillinfo_from_sec_key(struct qzenv* env, struct rt_memobj* mem,
                                                     const tuple4_key* key, const tuple4_index_obj* idx,
                                                     const tuple4_row_desc* desc);
/* Fits each key column's value to its column type.  0, or the first code
 * pushed as "tuple4_key_adjust_fbi". */
QZ_API i32 tuple4_key_adjust_fbi(struct qzenv* env, struct rt_memobj* mem, tuple4_key* key,
                                 const tuple4_row_desc* desc);
/* 1 when every field is NULL (states 0, 8, 3); 1 when any field is NULL or
 * a marker; 1 when a key column is a string, binary or LOB kind. */
QZ_API i32 tuple4_key_is_null(const tuple4_key* key);
QZ_API i32 tuple4_key_has_null_or_maxmin(const tuple4_key* key);
QZ_API i32 tuple4_key_has_nstr_type(const tuple4_row_desc* desc);
/* Fills the key from batch row `row`: key column i from batch column i,
 * the extra INT from column n_keys, the ROWID from the last column.  0, or
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION (pushed) when the batch has
 * too few columns or rows. */
QZ_API i32 tuple4_key_from_bdta(struct qzenv* env, struct rt_memobj* mem, tuple4_key* key,
                                const tuple4_row_desc* desc, void* ignored, struct bdta3* batch, u32 row);
/* 1: the out-of-row text check always passes. */
QZ_API i32 tuple4_check_outtext(void);
/* Home cell n = value; with a working array, working cell n = working (or
 * value when NULL).  No bound or type check. */
QZ_API void tuple4_set_nth_fld(tuple4* tuple, void* unused, u16 n, dop_data* value, dop_data* working);
QZ_API void tuple4_set_nth_fld_without_check(tuple4* tuple, void* unused, u16 n, dop_data* value, dop_data* working);

/* ---- Keys read from records ------------------------------------------------------------ */

/* Fill the main items (_with_space) or the given items (tmp) with the
 * record's key columns (located through the host's navigation, values kept
 * out of row fetched through slot 13, BLOB and CLOB announced to slot 9
 * under the key position), the extra INT value (slot 18) and the ROWID
 * {0, 0, row number at L - 6 for inner records, L - 19 with the
 * roll-pointer trailer, else L - 12}.  0, or the first failure's code,
 * pushed (a field's twice: "tuple4_key_fill_one_fld_from_nrec", then
 * "tuple4_keyitem_fill_from_nrec"); a record too short for its row number
 * gives EC_DATA_TYPE_MISMATCH.  Items filled before a failure keep their
 * values. */
QZ_API i32 tuple4_key_from_nrec_with_space(struct qzenv* env, struct rt_memobj* mem, const u8* rec, tuple4_key* key,
                                           const tuple4_row_desc* desc);
QZ_API i32 tuple4_tmp_key_from_nrec(struct qzenv* env, struct rt_memobj* mem, const u8* rec,
                                    const tuple4_row_desc* desc, tuple4_keyitem* items);
/* A new key filled as above, or NULL (the key released). */
QZ_API tuple4_key* tuple4_key_from_nrec(struct qzenv* env, struct rt_memobj* mem, const u8* rec,
                                        const tuple4_row_desc* desc);
/* The key of key_desc's index from a secondary-index record: record field
 * rec_desc->n_keys + i decoded with key column i's type (no out-of-row
 * fetch, no LOB notice); the ROWID from L - 12.  0 or the code, pushed as
 * "tuple4_key_from_sec_nrec". */
QZ_API i32 tuple4_key_from_sec_nrec(struct qzenv* env, struct rt_memobj* mem, tuple4_key* key, const u8* rec,
                                    const tuple4_row_desc* rec_desc, const tuple4_row_desc* key_desc);
/* The index object's key columns from a table record (0xFFF2: the OID as
 * VARBINARY), its extra INT value, and the ROWID (row: given; else slot 2
 * without a stored row number, L - 19 with the roll-pointer trailer, L -
 * 12).  No result: a failure is pushed as "tuple4_key_sec_from_nrec" and
 * ends the filling. */
QZ_API void tuple4_key_sec_from_nrec(struct qzenv* env, struct rt_memobj* mem, tuple4_key* key, const u8* rec,
                                     const tuple4_row_desc* desc, const tuple4_index_obj* idx);
QZ_API void tuple4_key_sec_from_nrec_with_rowid(struct qzenv* env, struct rt_memobj* mem, tuple4_key* key,
                                                const u8* rec, const tuple4_row_desc* desc,
                                                const tuple4_index_obj* idx, i64 row);
/* Estimated length of the inner record of the record's key: fixed key
 * columns by width, variable ones 2 plus the larger of length and second
 * position word (2 when NULL; counted at 2 + TUPLE4_SCRATCH when they
 * cannot be located), plus ceil(keys / 4) + 24. */
QZ_API u32 tuple4_inner_rec_len_by_nrec(struct qzenv* env, const u8* rec, const tuple4_row_desc* desc);
/* A tuple of n + 1 fields sharing the key's values (key columns, extra
 * INT, a new type-52 cell of its own, ROWID); NULL when memory is short. */
QZ_API tuple4* tuple4_inner_from_key(struct qzenv* env, const tuple4_key* key, struct rt_memobj* mem);
/* Gives back the own cell, the cell array and the header (only when mem
 * can free); the key's values stay. */
QZ_API void tuple4_free_inner_from_key(struct qzenv* env, struct rt_memobj* mem, tuple4* tuple);

/* ---- Key comparison -------------------------------------------------------------------- */

/* Key comparisons return 0 for equal or the first non-zero field result
 * (-1 or 1; 2 from a not-null string comparator meeting a NULL).  Unless
 * stated otherwise: fields where both values are NULL or the comparator is
 * absent are skipped; markers decide before the comparator (left MIN -1;
 * left MAX or right MIN 1; right MAX -1).  They clear the session's
 * blank-difference state and the named keys' blank_diff first, and when
 * every field is equal but a string differed in trailing blanks only they
 * set blank_diff of those keys to 1. */
QZ_API i32 tuple4_key_cmp(struct qzenv* env, tuple4_key* left, tuple4_key* right);
/* Right's comparators when the trailing-blank switch is 1. */
QZ_API i32 tuple4_key_cmp_ex(struct qzenv* env, tuple4_key* left, tuple4_key* right);
/* 1 when equal without a blank-only difference, else 0. */
QZ_API i32 tuple4_key_full_same(struct qzenv* env, tuple4_key* left, tuple4_key* right);
/* Always 1; the session state and both blank flags are left as found. */
QZ_API i32 tuple4_key_cmp_for_assert(struct qzenv* env, tuple4_key* left, tuple4_key* right);
/* Key columns only (no extra INT, no ROWID). */
QZ_API i32 tuple4_key_cmp_without_rowid(struct qzenv* env, tuple4_key* left, tuple4_key* right);
QZ_API i32 tuple4_key_cmp_without_rowid_ex(struct qzenv* env, tuple4_key* left, tuple4_key* right);
/* Main items against the same key's temporary items (_fast: no NULL or
 * marker tests). */
QZ_API i32 tuple4_key_cmp_tmp_key(struct qzenv* env, tuple4_key* key);
QZ_API i32 tuple4_key_cmp_tmp_key_without_rowid(struct qzenv* env, tuple4_key* key);
QZ_API i32 tuple4_key_cmp_tmp_key_fast(struct qzenv* env, tuple4_key* key);
/* Fields 0..prefix-1. */
QZ_API i32 tuple4_prefix_key_cmp(struct qzenv* env, tuple4_key* left, tuple4_key* right, u16 prefix);
/* Fields first..end-1 without markers: a NULL left value matches; a NULL
 * right value with null_match given is skipped when null_match[i] is 2,
 * else the result is 1. */
QZ_API i32 tuple4_n_key_cmp(struct qzenv* env, tuple4_key* left, tuple4_key* right, u16 first, u16 end,
                            const u8* null_match);
/* Fields 0..count-1 but `skipped`, without markers, NULLs passed over; a
 * difference after a NULL gives -1, otherwise *position is the deciding
 * field. */
QZ_API i32 tuple4_n_key_cmp_ex(struct qzenv* env, tuple4_key* left, tuple4_key* right, u16 count, u16 skipped,
                               i16* position);
/* All fields but the ROWID, without markers; *equal_prefix the index of
 * the last leading field that compared equal (-1: none). */
QZ_API i32 tuple4_key_cmp_for_stat(struct qzenv* env, tuple4_key* left, tuple4_key* right, i16* equal_prefix);
/* The key against a stored record: key columns from `first` are decoded
 * into the temporary items and compared (main MIN -1, MAX 1; _fast no NULL
 * or marker tests); *position the deciding column or the key column count.
 * When all are equal, ignore_row_id 1 gives *result 0; otherwise the extra
 * INT and the ROWID read from the record decide.  Returns 0 (*result -1,
 * 0 or 1) or a failure's code, pushed ("tuple4_key_fill_one_fld_from_nrec"
 * then "tuple4_key_cmp_rec_with_prefix"; a record too short for its row
 * number gives EC_DATA_TYPE_MISMATCH), *result then 3. */
QZ_API i32 tuple4_key_cmp_rec_with_prefix(struct qzenv* env, struct rt_memobj* mem, const u8* rec,
                                          const tuple4_row_desc* desc, tuple4_key* key, u16 first,
                                          i32 ignore_row_id, i32* result, u16* position);
QZ_API i32 tuple4_key_cmp_rec_with_prefix_fast(struct qzenv* env, struct rt_memobj* mem, const u8* rec,
                                               const tuple4_row_desc* desc, tuple4_key* key, u16 first,
                                               i32 ignore_row_id, i32* result, u16* position);
/* tuple4_key_cmp_rec_with_prefix from the first column with the ROWID. */
QZ_API i32 tuple4_key_cmp_with_rec(struct qzenv* env, struct rt_memobj* mem, const u8* rec,
                                   const tuple4_row_desc* desc, tuple4_key* key, i32* result);

/* ---- Partition targets ----------------------------------------------------------------- */

/* A partition-bound table is a batch of m columns sorted by bound: the k =
 * m - 2 partitioning columns (null flag 0 a NULL bound, 2 a catch-all
 * bound above every value), the 16-bit EP sequence number and the 32-bit
 * inclusive flag (1: a value equal to the bound belongs to the row).  Search
 * values are k value nodes (NULL, MIN and MAX states honoured).  Kinds 1, 7,
 * 8, 9, 10 resolve a value equal to a bound (0xFFFF: 1); list_mode 1 compares
 * the first column only; edge 6 / 5 put a NULL value above / below every
 * bound.  EC_NOT_FIND_PARTITION_TO_OPERATE when no row holds the values,
 * also for an empty table. */
/* Resolves a tie (code 1-4) for the kind: *hit set, *row advanced by one,
 * or EC_NOT_FIND_PARTITION_TO_OPERATE.  Not pushed. */
QZ_API i32 tuple4_cmp_with_bdta_low(i16* hit, i32* row, u16 tie, u16 kind);
/* Compares the values with bound row *row: *result -1, 0 or 1, *hit 1 when
 * *row (possibly advanced) is the answer.  0 or a negative code (a row
 * outside the table gives EC_NOT_FIND_PARTITION_TO_OPERATE), not pushed. */
QZ_API i32 tuple4_cmp_with_bdta(struct qzenv* env, dop_data** values, struct bdta3* table, i32* row, i32* result,
                                i16* hit, u16 kind, i32 list_mode, i32 edge);
/* EP sequence number of the values' row (*ep -1 when none).  0 or a
 * negative code, pushed as "tuple4_calc_list_and_range_ep_seqno". */
QZ_API i32 tuple4_calc_list_and_range_ep_seqno(struct qzenv* env, void* unused, dop_data** values,
                                               struct bdta3* table, i16* ep, i32 list_mode, u16 kind);
/* Row index of the values' row (*row 0xFFFF when none).  0 or a negative
 * code, pushed as "tuple4_calc_sub_r_l_tab". */
QZ_API i32 tuple4_calc_sub_r_l_tab(struct qzenv* env, dop_data** values, struct bdta3* table, i32 list_mode, u32* row,
                                   u16 kind, i32 edge);
/* Row index in a list-partitioned table (*row 0xFFFF when none): kind 1 an
 * exact match; 8 and 9 the first row above the values (8: the one before
 * it); 7 and 10 the last row below (7: the one after it).  With several
 * partitioning columns kinds 7-10 answer without comparing.  0 or a
 * negative code (a comparison failure pushed as
 * "tuple4_calc_sub_r_l_tab_for_list_partition"). */
QZ_API i32 tuple4_calc_sub_r_l_tab_for_list_partition(struct qzenv* env, dop_data** values, struct bdta3* table,
                                                      i32* row, u16 kind);

/* ---- Printing and unload-tool output --------------------------------------------------- */

/* One value on the console (only when console output is enabled): "NULL ",
 * "NULL2 ", "SQL_MIN ", "SQL_MAX " by state, else its text and two blanks
 * ("- " for an empty string; date-times without blanks; "--  " for a code
 * without a text form). */
QZ_API void tuple4_dop_data_print(const dop_data* value, u16 code);
/* The tuple's fields but the mvcc cell, the ROWID and the BIGINT system
 * cell; the key's key columns. */
QZ_API void tuple4_print_simple(const tuple4* tuple, const tuple4_row_desc* desc);
QZ_API void tuple4_key_print_simple(const tuple4_key* key, const tuple4_row_desc* desc);
/* A field-by-field dump to the console (to_file 0) or appended to the file
 * at path (created when missing; nothing when it cannot be opened). */
QZ_API void tuple4_print(struct qzenv* env, const tuple4* tuple, const tuple4_row_desc* desc, i32 to_file,
                         const char* path);
/* The unload tool's reader: a new tuple of the record's user columns (out
 * of row LOBs and empty fields left NULL, no system cells read), adding to
 * *used the bytes the fields occupy.  NULL with *rc: EC_DATA_TYPE_MISMATCH
 * for a record longer than the descriptor's maximum (0 included) or a
 * variable field the host cannot place, EC_OUT_OF_MEMORY, or a decoding
 * failure (pushed as "tuple4_from_nrec_for_qzdul"). */
QZ_API tuple4* tuple4_from_nrec_for_qzdul(struct qzenv* env, struct rt_memobj* mem, const u8* rec,
                                          const tuple4_row_desc* desc, u16* used, i32* rc);
/* Host slots of the unload line writer: slot 17 opens an in-row LOB for
 * reading (a handle, *status negative on failure), slot 16 reads its bytes
 * (count in *got, at most len; negative on failure). */
#define TUPLE4_HOOK_LOB_BYTES 16
#define TUPLE4_HOOK_LOB_OPEN 17
typedef void* (*tuple4_lob_open_fn)(struct qzenv* env, struct rt_memobj* mem, const u8* locator,
                                    const cyt_col_info* info, i32* status);
typedef i32 (*tuple4_lob_bytes_fn)(struct qzenv* env, const nstr* value, u8* buf, i32 cap, i32 offset, i32 len,
                                   u32* got, void* handle);
/* Appends the tuple's unload line at line + *line_len: each user column's
 * text and "|" ("null|" for NULL, "OUT_BLOB|" for an out-of-row LOB, an
 * in-row LOB as lob_file:offset:count with its bytes appended to lob_buf
 * and the counts advanced), the last "|" turned into "\n", then a NUL
 * (not counted).  The caller's buffers must hold the line (each value's
 * text, up to TUPLE4_SCRATCH bytes, plus 1025 for a LOB reference) and the
 * LOB bytes (up to TUPLE4_SCRATCH a LOB).  Texts are not escaped.  0; -1
 * for an INTERVAL DAY TO SECOND value of a year-month kind (the line so far
 * kept, no newline); EC_OUT_OF_MEMORY, or a LOB hook's failure pushed as
 * "tuple4_print_qzdul_file". */
QZ_API i32 tuple4_print_qzdul_file(struct qzenv* env, struct rt_memobj* mem, const tuple4* tuple,
                                   const tuple4_row_desc* desc, char* line, u32* line_len, const char* lob_file,
                                   u8* lob_buf, u32* lob_buf_len, i64* lob_file_offset);

/* ---- Writing batch rows as records ----------------------------------------------------- */

/* Batch cells are read in their storage class (qz/batch.h); a NULL cell
 * pointer is a NULL value.  Field states: 3 NULL, 1 a value from the
 * out-text value arrays, 0 any other; on a compressed column the
 * compressed form (0, 1 or 2).  A column is written compressed when its
 * entry's compressed flag is set, or with the bitmap flag when it is the
 * last user column; compressed fields are never encrypted.  Failures are
 * pushed under the routine's name and returned: EC_STRING_TRUNCATED (a
 * string longer than declared where it may not be cut), EC_DATA_OVERFLOW,
 * EC_INTERVAL_DATA_OVERFLOW, EC_FAIL_TO_ENCRYPT, EC_OUT_OF_MEMORY,
 * EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE (a record above half the page size,
 * a prefixed field of 32768 bytes or more, an appended field above 8191
 * bytes), a conversion's own code.  Nothing halts. */

/* Room a record buffer needs beyond half the page size. */
#define BDTA3_NREC_ROOM 64

/* The host's table object as the batch length routines read it. */
typedef struct tuple4_table_obj {
  const tuple4_row_desc* desc;
} tuple4_table_obj;

/* The record of batch row `row`: record position p takes the cell of
 * batch column pos_map[p] + col_offset, or, from the first variable
 * position on, outtext[p - first_var_pos][row] when that array and entry
 * are given (state 1).  Every appended field is written (NULL as 0xE0).
 * The trailer: with the roll-pointer form the OID (16 bytes of the
 * VARBINARY cell of batch column n + col_offset, unless OID-absent) and
 * the row info (the BLOB cell after it) for object tables, the extra
 * transaction id when the descriptor has one, row_no unless omitted, the
 * absent roll pointer FF FF FF FF 7F FF FF and trx; in the plain form the
 * BIGINT cell of the batch's third-last column (bigint_sys), the absent
 * roll pointer (placeholder_rollptr), the row number of the last column's
 * ROWID and the first transaction id of the second-last column (an mvcc
 * cell, or a BIGINT) (NULL cells as 0).  fixed_flags: one word per column, non-zero for
 * a column stored at a fixed width (NULL: by type).  record: room for
 * ini_get_global_page_size() / 2 + BDTA3_NREC_ROOM bytes.  Returns record,
 * or NULL with the code pushed (as "bdta3_convert_to_nrec") and in *code
 * (optional; 0 on success); a missing batch column or one of another
 * storage class, or a row beyond its data, gives
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION.  A non-strict write of a
 * string longer than declared lowers the cell's length to it. */
QZ_API u8* bdta3_convert_to_nrec(struct qzenv* env, struct rt_memobj* mem, struct bdta3* batch, u32 row,
                                 u16 col_offset, const tuple4_row_desc* desc, u8* record, const u32* fixed_flags,
                                 i64 row_no, i32* code, i64 trx, i64 extra_trx, i32 strict, i32 bitmap,
                                 void* const* const* outtext);
/* The field at record position `position` (an appended one when its
 * column is not normal) written at record + *write_pos (advanced), its
 * flag bits set in the zeroed flag area.  The record must hold the field
 * (bdta3_calc_data_len tells its length) plus 3 bytes.  0 or a negative
 * code. */
QZ_API i32 bdta3_write_data_to_nrec(struct qzenv* env, struct rt_memobj* mem, void* value,
                                    const tuple4_row_desc* desc, u8* record, u32* write_pos, u16 position,
                                    const u32* fixed_flags, i32 strict, i32 bitmap, i32 from_outtext);
/* One appended field of column `column` with its header at *write_pos
 * (advanced).  0 or a negative code. */
QZ_API i32 bdta3_write_app_data_to_nrec(struct qzenv* env, struct rt_memobj* mem, void* value,
                                        const tuple4_row_desc* desc, u8** write_pos, u16 column, i32 strict,
                                        i32 from_outtext);
/* The cell's plain stored bytes at out with a length prefix for
 * variable-length types (out: room for them plus 2); *length the bytes
 * written (a NULL writes nothing: the fixed width, CHAR and BINARY the
 * declared length, else 0), *state its field state.  A non-strict string
 * longer than declared is cut and the cell's length lowered.  A SMALLINT
 * overflow is returned without an error-stack entry. */
QZ_API i32 bdta3_to_rec_fld_with_len(struct qzenv* env, u8* out, void* value, const ntype* type, u32* length,
                                     u8* state, i32 strict, i32 from_outtext);
/* The plain stored bytes without prefix (NULL: nothing): over-long
 * strings always fail, REAL and DOUBLE always range-checked, TIMESTAMP
 * kinds without the zone shift. */
QZ_API i32 bdta3_to_rec_fld(struct qzenv* env, u8* out, void* value, const ntype* type, u32* length);
/* The plain stored bytes of an appended field without prefix (NULL:
 * length 0, state 3); a non-strict over-long string is cut, the cell kept.
 * `maximum` is not consulted. */
QZ_API i32 bdta3_to_rec_app_fld_with_len(struct qzenv* env, void* value, const ntype* type, i32 strict,
                                         i32 from_outtext, u8* out, u32 maximum, u32* length, u8* state);
/* Record bytes the field of column `column` will take (0 for a NULL
 * variable-length normal field): compressed columns by their compressed
 * form (the compression is run; large values use the thread's temporary
 * memory), other normal fields with prefix or cipher size, appended ones
 * (column at or above the normal count) with their header.  0 or a
 * negative code (an over-long string EC_STRING_TRUNCATED). */
QZ_API i32 bdta3_calc_data_len(struct qzenv* env, const void* value, const tuple4_row_desc* desc, u16 column,
                               u32* length, i32 bitmap);
QZ_API i32 bdta3_calc_packed_data_len(struct qzenv* env, const void* value, const tuple4_row_desc* desc,
                                      u16 column, u32* length, i32 bitmap);
QZ_API i32 bdta3_calc_unpacked_data_len(struct qzenv* env, const void* value, const tuple4_row_desc* desc,
                                        u16 column, u32* length);
QZ_API i32 bdta3_calc_app_data_len(struct qzenv* env, const void* value, const tuple4_row_desc* desc, u16 column,
                                   u32* length);
/* Bytes the value takes in an index entry: NULL 0, DECIMAL its stored
 * length + 1, VARCHAR length + blanks + 2, LOBs the locator's record size
 * + 2, others length + 2.  0. */
QZ_API i32 bdta3_calc_var_data_inner_len(struct qzenv* env, const void* value, const tuple4_row_desc* desc,
                                         u16 column, u32* length);
/* For rows first_row..end_row-1 (arrays indexed by row): the field
 * length of column `column` (cells of batch column batch_col) added to
 * rec_lens and stored in lens; offs the base offset (first variable
 * column) or the previous column's offset plus its length; inner_lens
 * (optional) grows by the index-entry bytes.  0 or a negative code. */
QZ_API i32 bdta3_calc_1st_var_col_len_for_rec(struct qzenv* env, struct bdta3* batch, u32 first_row, u32 end_row,
                                              u16 batch_col, u16 column, const tuple4_row_desc* desc,
                                              u32* rec_lens, u32* inner_lens, u32 base_offset, u32* lens, u32* offs,
                                              i32 bitmap);
QZ_API i32 bdta3_calc_col_len_for_rec(struct qzenv* env, struct bdta3* batch, u32 first_row, u32 end_row,
                                      u16 batch_col, u16 column, const tuple4_row_desc* desc, u32* rec_lens,
                                      u32* inner_lens, const u32* prev_lens, const u32* prev_offs, u32* lens,
                                      u32* offs, i32 bitmap);
/* Adds the variable fields (positions first_var_pos..n-1, batch column =
 * column number) to the caller's per-row record lengths, with lens[k] and
 * offs[k] for position first_var_pos + k and inner lengths for the
 * columns inner_col_flags marks; then checks every row: the record length
 * against ini_get_max_rec_len(), the data length (record length - 2 -
 * floor((n + 2) / 4)) against the in-row limit of global_dta_var and,
 * with the plain trailer, MAX_SEC_INDEX_SIZE, and kept inner lengths
 * against ini_get_max_innr_data_len().  0, or the first failure
 * (EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE) pushed as
 * "bdta3_calc_rec_len_arr". */
QZ_API i32 bdta3_calc_rec_len_arr(struct qzenv* env, struct bdta3* batch, u32 first_row, u32 end_row,
                                  const tuple4_table_obj* table, u32* rec_lens, u32* inner_lens,
                                  const u8* inner_col_flags, u32* const* lens, u32* const* offs, u32 base_offset,
                                  i32 bitmap);

/* ---- Field order and trailing NULL appended fields -------------------------------------- */

typedef struct tuple4_fill_sort_ent {
  u16 col_id;
  u16 index;  /* position of col_id in the fill-info's list */
} tuple4_fill_sort_ent;

/* Fixed-width entries first in list order, then variable-width ones by
 * ascending column id. */
typedef struct tuple4_fill_sort {
  u16 n;
  u16 n_fixed;
  tuple4_fill_sort_ent* ents;
} tuple4_fill_sort;

/* One block from mem, or NULL with EC_OUT_OF_MEMORY pushed. */
QZ_API tuple4_fill_sort* tuple4_fill_sort_create(struct qzenv* env, struct rt_memobj* mem,
                                                 const tuple4_row_desc* desc, const tuple4_fillinfo* fillinfo);
/* Left column id minus right (u16 each). */
QZ_API i32 tuple4_fill_sort_cmp(const u16* left, const u16* right);
/* p such that fields p..end-1 are NULL appended fields without a default
 * (p >= first_app; end when the last one does not qualify). */
QZ_API u16 tuple4_get_last_nnull_app_data_pos(dop_data* const* home, u16 end, u16 first_app,
                                               const tuple4_col* cols);

/* ---- Record sizes ---------------------------------------------------------------------- */

/* 2 + ceil(m / 4): the length prefix and the flag area of a record of m
 * normal fields; bdta3_get_header_size_for_nrec_cluster is the same size
 * for the batch record writer. */
QZ_API u16 tuple4_get_header_size_for_nrec(u16 m);
QZ_API u16 bdta3_get_header_size_for_nrec_cluster(u16 m);
/* Bytes of the normal and appended fields plus the object-table system
 * items (row info counted at its real locator size); *code 0. */
QZ_API u32 tuple4_get_data_size_for_nrec(const tuple4* tuple, const tuple4_row_desc* desc, i32* code);
/* Predicted record length (never below what the writer produces).
 * 0xFFFF when a step fails (*code negative) or the length passes 0x7FFF
 * (*code EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE); *code 0 otherwise.
 * Nothing is pushed. */
QZ_API u16 tuple4_get_size_for_nrec(const tuple4* tuple, const tuple4_row_desc* desc, i32* code);
/* Record bytes of one normal variable-length field, prefix included (0
 * when NULL). */
QZ_API u32 tuple4_get_napp_unfixed_data_size_for_nrec_ex(void* reserved, const tuple4_col* col, const dop_data* node,
                                                        i32 cipher_cell);
/* Record bytes, prefixes included, of the variable-length entries of a
 * fill sort of the fill-info (entries n_fixed..n-1). */
QZ_API u32 tuple4_fillinfo_get_unfixed_size_for_nrec(const tuple4_fillinfo* fillinfo, const tuple4_fill_sort* list,
                                                     const tuple4_row_desc* desc);
/* Stored bytes of an encrypted value (LOB kinds by their locator). */
QZ_API u32 tuple4_get_fld_cipher_hash_size(const cyt_col_info* info, const ntype* type, u32 plain_len,
                                           const dop_data* node);

QZ_END_DECLS

#endif /* QZ_ROW_H */
