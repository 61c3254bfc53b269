/*
 * qz/batch.h - column batches: the batch (bdta3) with its column entries
 * and column data in twelve storage classes, the cell routines of each
 * class, string cell assignment, and the reader of the batch package that
 * fetch replies carry.
 *
 * Conventions of this family:
 *  - Every operation takes the environment record first (owner of the
 *    error stack; may be NULL) and, where it allocates or frees, the memory
 *    object of the batch.  Memory comes from that object and goes back
 *    through its free routine; an object without one (the heap kinds)
 *    keeps everything until it is destroyed.
 *  - Out of memory is EC_OUT_OF_MEMORY or NULL.  Writing a cell at or past
 *    its column's capacity halts (event 46, "bdta coldata access row
 *    beyond size"); nothing else here halts except an attach of column
 *    data of the wrong class.
 *  - Null flags: 0 NULL, 1 value, 2 a value replaced by the class's zero,
 *    5 and 6 the minimum and maximum markers, 8 NULL (DOP_STATE_*).
 *  - A batch and its memory object are used by one thread at a time.
 */
#ifndef QZ_BATCH_H
#define QZ_BATCH_H

#include <stdio.h>

#include "qz/base.h"
#include "qz/types.h"
#include "qz/os.h"
#include "qz/xdec.h"

QZ_BEGIN_DECLS

struct qzenv;
struct rt_memobj;
struct bdta3_coldata;

/* ---- Structures --------------------------------------------------------------- */

/* One column of a batch. */
typedef struct bdta3_col {
  u32 all_present;  /* 1: every row holds a value */
  u32 attached;     /* 1: the data belongs to another batch */
  u16* selector;    /* row r reads row selector[r] of the data; NULL: identity */
  struct bdta3_coldata* data;
} bdta3_col;

/* The batch: header, type codes and column entries in one allocation. */
typedef struct bdta3 {
  u32 n_appended; /* rows added by package appends */
  u16 n_cols;
  u32 n_rows;     /* rows in use */
  u16* types;     /* type code of each column */
  bdta3_col* cols;
} bdta3;

/* A string cell: stored bytes without trailing blanks, their count, and
 * the bytes (in the column's byte space or a block of the memory object). */
typedef struct bdta3_str_cell {
  u32 len;
  u32 n_blank;
  u8* data;
} bdta3_str_cell;

/* Routines of a storage class (row r of g_coldata_funs).  `value` is a
 * typed value node (dop_data) of the column's type; the BTR_POINTER and
 * MVCC classes take raw 6- and 32-byte buffers. */
typedef i32 (*bdta3_get_fn)(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, void* value);
typedef i32 (*bdta3_set_fn)(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const void* value);
typedef i32 (*bdta3_cpy_fn)(struct qzenv* env, struct rt_memobj* mem, bdta3_col* src, u32 src_start, bdta3_col* dst,
                            u32 dst_start, const u32* index, u32 n);
typedef void* (*bdta3_ptr_fn)(bdta3_col* col, u32 row);

typedef struct bdta3_coldata_funs {
  bdta3_get_fn get;
  bdta3_set_fn set;
  bdta3_cpy_fn cpy;
  bdta3_ptr_fn ptr;
  u32 elem_size;
} bdta3_coldata_funs;

/* Column data: this header, then `capacity` null-flag bytes in the same
 * block; the values in a second block. */
typedef struct bdta3_coldata {
  const bdta3_coldata_funs* cls; /* storage class; NULL for a code without one */
  u32 capacity;
  u32 used;      /* string class: next free byte of the byte space (offset in `values`) */
  u32 size;      /* string class: end of the byte space */
  u32 released;  /* string class: bytes given back while the space was not full */
  u32 start;     /* string class: start of the byte space */
  u8* null_flags;
  void* values;
  u8 recreated;
} bdta3_coldata;

/* Storage classes in order: int, int64, str, dec, float, double, datetime,
 * ivym, ivdt, rowid, bt_p, mvcc (element sizes 4, 8, 16, 30, 4, 8, 13, 12,
 * 24, 16, 6, 32). */
#define BDTA3_N_CLASSES 12
QZ_API_DATA const bdta3_coldata_funs g_coldata_funs[BDTA3_N_CLASSES];

/* Stream context of the stream-form writer and reader; zero-filled before
 * the first call of a series.  The reader uses the buffer fields. */
typedef struct bdta3_stream_ctx {
  u16 n_calls;
  u8 ratio;
  u8 flags;
  u32 buf_size;
  u8* buf;        /* from the memory object of the call that made it */
  u8* col_bitmap;
} bdta3_stream_ctx;

/* ---- Batches and column data --------------------------------------------------- */

/* A batch of n columns with a copy of the type codes, no rows, column
 * entries cleared and no column data; the allocation is tagged with file
 * and line.  NULL when memory is short. */
QZ_API bdta3* bdta3_create_ex(struct qzenv* env, struct rt_memobj* mem, u16 n, const u16* types, const char* file,
                              i32 line);
/* The same batch, every column entry written field by field. */
QZ_API bdta3* bdta3_create_without_zero_cols(struct qzenv* env, struct rt_memobj* mem, u16 n, const u16* types);
/* bdta3_create_ex, then column data of `capacity` rows for every column.
 * NULL when any allocation fails (what was made stays with the memory
 * object; bdta3_free2 may release it). */
QZ_API bdta3* bdta3_create_with_col_data_ex(struct qzenv* env, struct rt_memobj* mem, u16 n, const u16* types,
                                            u32 capacity, const char* file, i32 line);
/* 1 when the batch has no rows, else 0. */
QZ_API i32 bdta3_is_empty(const bdta3* batch);
/* 1 when some column's data belongs to another batch, else 0. */
QZ_API i32 bdta3_has_attach_col(const bdta3* batch);
/* Empties the batch for reuse: no rows, every all-present flag 0, the byte
 * space of owned string columns given back; column data kept.  NULL: no-op. */
QZ_API void bdta3_clear(struct qzenv* env, struct rt_memobj* mem, bdta3* batch);
/* Releases the owned column data (up to the first column without data) and
 * the batch.  NULL: no-op. */
QZ_API void bdta3_free2(struct qzenv* env, struct rt_memobj* mem, bdta3* batch);
/* Releases one block through the memory object (NULL: no-op). */
QZ_API void bdta3_free(struct qzenv* env, struct rt_memobj* mem, void* p);

/* Column data of `capacity` rows for a type code into the column entry.
 * 0; EC_OUT_OF_MEMORY (also when 64 x capacity exceeds 32 bits);
 * EC_CLASS_IS_FORBIDDEN_FOR_SELECT_ITEM for CLASS (119), pushed.  A code
 * without a storage class gives data without class or values. */
QZ_API i32 bdta3_col_data_create_low_ex(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u16 type,
                                        u32 capacity, const char* file, i32 line);
/* The same, tagged with this module's source and leaving a string column's
 * null flags as the memory comes. */
QZ_API i32 bdta3_col_data_create_low2(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u16 type,
                                      u32 capacity);
/* String data of any type code for the bulk loader: all rows present (the
 * all-present mark set and every row's flag 1, so routines that look at
 * the flags, the release walk among them, see the values the loader
 * writes, and rows a failed read makes NULL leave the others values), a
 * byte space of 1024 bytes.  0 or EC_OUT_OF_MEMORY. */
QZ_API i32 bdta3_col_data_create_for_fldr(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u16 type,
                                          u32 capacity);
/* Column data whose values come from elsewhere: value blocks only for the
 * string class (cells without byte space) and codes 24, 25 and 28.
 * 0 or EC_OUT_OF_MEMORY. */
QZ_API i32 bdta3_col_data_shell_create(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u16 type,
                                       u32 capacity);
/* Makes column i use the data of src_col (of another batch) through
 * `selector` (NULL: identity) and returns the entry.  Halts when the data's
 * class does not fit the column's type code (CLASS is not checked). */
QZ_API bdta3_col* bdta3_col_attach(bdta3* batch, u16 i, bdta3_col* src_col, u16* selector);
/* Gives back the string bytes of rows start .. start + n - 1 (row 0: the
 * whole byte space up to row n), the rows made NULL as the routines below
 * say; the column is then not all present.  Other classes: nothing. */
QZ_API void bdta3_col_clear_ex(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 start, u32 n);

/* Room for n bytes: from the byte space while n bytes fit before its end,
 * else (the space then counts as full) a block of the memory object.  NULL
 * only when memory is short. */
QZ_API u8* bdta3_col_space_alloc(struct qzenv* env, struct rt_memobj* mem, bdta3_coldata* data, u32 n);
/* Gives back one cell's bytes and makes the row NULL; a row already NULL
 * gives back only a block of its own its cell still holds.  Only the data
 * is given, so the column's all-present mark is the caller's to clear
 * (bdta3_row_space_free and bdta3_col_clear_ex, given the column, do). */
QZ_API void bdta3_col_space_free(struct qzenv* env, struct rt_memobj* mem, bdta3_coldata* data, u32 row);
/* bdta3_col_space_free of the row on every string column; a column whose
 * row became NULL is then not all present. */
QZ_API void bdta3_row_space_free(struct qzenv* env, struct rt_memobj* mem, bdta3* batch, u32 row);
/* Gives back the whole byte space; n rows in use (0: up to the capacity).
 * Cells outside the space (blocks of their own, whatever their length) are
 * released whatever the order their rows were filled in and whatever their
 * flags (a NULL row may still hold one, see bdta3_colstr_trim_with_blank),
 * and their rows made NULL; the mark is the caller's, as above. */
QZ_API void bdta3_coldata_str_free(struct qzenv* env, struct rt_memobj* mem, bdta3_coldata* data, u32 n);
/* The byte space, the value block and the data block. */
QZ_API void bdta3_coldata_free(struct qzenv* env, struct rt_memobj* mem, bdta3_coldata* data, u32 n);

/* Null information of rows start .. start + n - 1 (through the selector)
 * appended at buf + *pos: mode bit 0 nothing; else bit 1 a bitmap of
 * ceil(n / 8) bytes, least significant bit first, 1 for a row that is not
 * NULL; else the n flag bytes.  *pos advances.  The caller sizes buf. */
QZ_API void bdta3_pack_colnull(u8* buf, u32* pos, const bdta3_col* col, u32 start, u32 n, i32 mode);
/* Reads the null information of n rows at buf + *pos into rows 0 .. n - 1
 * (bit 1 of mode: a bitmap, giving flags 1 and 0; else flag bytes).
 * Requires the bytes to be there; the package reader uses a bounded form.
 * Only the data is given: the column's all-present mark is the caller's. */
QZ_API void bdta3_unpack_colnull(const u8* buf, u32* pos, bdta3_coldata* data, u32 n, i32 mode);

/* ---- Cell routines ----------------------------------------------------------------- */

/* The class routines, one of each per class (see bdta3_get_fn and its
 * siblings): get reads a cell (through the selector) into a value; set
 * writes a value into a row (halts at or past the capacity; BTR_POINTER and
 * MVCC cells are not tested and keep no flag); cpy copies n cells (source
 * rows through `index` when given and the selector; no capacity test); ptr
 * gives the address of a row's value, or NULL when the row holds no value
 * and the column is not all present.  Return 0; the string class may
 * return EC_OUT_OF_MEMORY (pushed by get only).  The string class's set
 * and cpy give back the block of its own a written cell's old value held
 * (after the copy when the new bytes lie in it).  A row set NULL (state 0
 * or 8) makes the column not all present; so does a NULL row cpy copies
 * (the string class: any flag but 1 and 2; the other classes look only when
 * the source column is not all present itself). */
QZ_API i32 bdta3_get_int(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, void* value);
QZ_API i32 bdta3_set_int(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const void* value);
QZ_API i32 bdta3_cpy_int(struct qzenv* env, struct rt_memobj* mem, bdta3_col* src, u32 src_start, bdta3_col* dst,
                         u32 dst_start, const u32* index, u32 n);
QZ_API void* bdta3_ptr_int(bdta3_col* col, u32 row);
QZ_API i32 bdta3_get_int64(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, void* value);
QZ_API i32 bdta3_set_int64(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const void* value);
QZ_API i32 bdta3_cpy_int64(struct qzenv* env, struct rt_memobj* mem, bdta3_col* src, u32 src_start, bdta3_col* dst,
                           u32 dst_start, const u32* index, u32 n);
QZ_API void* bdta3_ptr_int64(bdta3_col* col, u32 row);
QZ_API i32 bdta3_get_str(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, void* value);
QZ_API i32 bdta3_set_str(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const void* value);
QZ_API i32 bdta3_cpy_str(struct qzenv* env, struct rt_memobj* mem, bdta3_col* src, u32 src_start, bdta3_col* dst,
                         u32 dst_start, const u32* index, u32 n);
QZ_API void* bdta3_ptr_str(bdta3_col* col, u32 row);
QZ_API i32 bdta3_get_dec(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, void* value);
QZ_API i32 bdta3_set_dec(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const void* value);
QZ_API i32 bdta3_cpy_dec(struct qzenv* env, struct rt_memobj* mem, bdta3_col* src, u32 src_start, bdta3_col* dst,
                         u32 dst_start, const u32* index, u32 n);
QZ_API void* bdta3_ptr_dec(bdta3_col* col, u32 row);
QZ_API i32 bdta3_get_float(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, void* value);
QZ_API i32 bdta3_set_float(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const void* value);
QZ_API i32 bdta3_cpy_float(struct qzenv* env, struct rt_memobj* mem, bdta3_col* src, u32 src_start, bdta3_col* dst,
                           u32 dst_start, const u32* index, u32 n);
QZ_API void* bdta3_ptr_float(bdta3_col* col, u32 row);
QZ_API i32 bdta3_get_double(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, void* value);
QZ_API i32 bdta3_set_double(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const void* value);
QZ_API i32 bdta3_cpy_double(struct qzenv* env, struct rt_memobj* mem, bdta3_col* src, u32 src_start, bdta3_col* dst,
                            u32 dst_start, const u32* index, u32 n);
QZ_API void* bdta3_ptr_double(bdta3_col* col, u32 row);
QZ_API i32 bdta3_get_datetime(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, void* value);
QZ_API i32 bdta3_set_datetime(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const void* value);
QZ_API i32 bdta3_cpy_datetime(struct qzenv* env, struct rt_memobj* mem, bdta3_col* src, u32 src_start,
                              bdta3_col* dst, u32 dst_start, const u32* index, u32 n);
QZ_API void* bdta3_ptr_datetime(bdta3_col* col, u32 row);
QZ_API i32 bdta3_get_ivym(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, void* value);
QZ_API i32 bdta3_set_ivym(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const void* value);
QZ_API i32 bdta3_cpy_ivym(struct qzenv* env, struct rt_memobj* mem, bdta3_col* src, u32 src_start, bdta3_col* dst,
                          u32 dst_start, const u32* index, u32 n);
QZ_API void* bdta3_ptr_ivym(bdta3_col* col, u32 row);
QZ_API i32 bdta3_get_ivdt(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, void* value);
QZ_API i32 bdta3_set_ivdt(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const void* value);
QZ_API i32 bdta3_cpy_ivdt(struct qzenv* env, struct rt_memobj* mem, bdta3_col* src, u32 src_start, bdta3_col* dst,
                          u32 dst_start, const u32* index, u32 n);
QZ_API void* bdta3_ptr_ivdt(bdta3_col* col, u32 row);
QZ_API i32 bdta3_get_rowid(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, void* value);
QZ_API i32 bdta3_set_rowid(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const void* value);
QZ_API i32 bdta3_cpy_rowid(struct qzenv* env, struct rt_memobj* mem, bdta3_col* src, u32 src_start, bdta3_col* dst,
                           u32 dst_start, const u32* index, u32 n);
QZ_API void* bdta3_ptr_rowid(bdta3_col* col, u32 row);
QZ_API i32 bdta3_get_bt_p(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, void* value);
QZ_API i32 bdta3_set_bt_p(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const void* value);
QZ_API i32 bdta3_cpy_bt_p(struct qzenv* env, struct rt_memobj* mem, bdta3_col* src, u32 src_start, bdta3_col* dst,
                          u32 dst_start, const u32* index, u32 n);
QZ_API void* bdta3_ptr_bt_p(bdta3_col* col, u32 row);
QZ_API i32 bdta3_get_mvcc(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, void* value);
QZ_API i32 bdta3_set_mvcc(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const void* value);
QZ_API i32 bdta3_cpy_mvcc(struct qzenv* env, struct rt_memobj* mem, bdta3_col* src, u32 src_start, bdta3_col* dst,
                          u32 dst_start, const u32* index, u32 n);
QZ_API void* bdta3_ptr_mvcc(bdta3_col* col, u32 row);

/* Field access by batch and column number (or by column entry): the set,
 * get, copy and pointer routines of the column's class.  Requires column
 * data with a class. */
QZ_API i32 bdta3_put_fld_data(struct qzenv* env, bdta3* batch, const void* value, struct rt_memobj* mem, u32 row,
                              u16 col);
QZ_API i32 bdta3_col_put_fld_data(struct qzenv* env, bdta3_col* col, const void* value, struct rt_memobj* mem,
                                  u32 row);
/* EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION (logged and pushed) for a
 * column number not below the column count. */
QZ_API i32 bdta3_get_fld_data(struct qzenv* env, bdta3* batch, struct rt_memobj* mem, void* value, u32 row, u16 col);
/* Without the column test; a string value of 49 or more bytes points at the
 * cell's bytes instead of a copy.  Return the value. */
QZ_API void* bdta3_get_fld_data2(struct qzenv* env, bdta3* batch, struct rt_memobj* mem, void* value, u32 row,
                                 u16 col);
QZ_API void* bdta3_col_get_fld_data2(struct qzenv* env, bdta3_col* col, void* value, u32 row);
QZ_API i32 bdta3_cpy_fld_data(struct qzenv* env, struct rt_memobj* mem, bdta3_col* src, u32 src_row, bdta3* batch,
                              u32 dst_row, u16 col);
QZ_API void* bdta3_get_fld_ptr(bdta3* batch, u32 row, u16 col);
QZ_API void* bdta3_col_get_fld_ptr(bdta3_col* col, u32 row);
/* A string cell into `out`: NULL state when the row holds no value; bytes
 * beyond 48 copied into a block of the cell's length (CLOB, BLOB) or of
 * 32767 bytes (other string types).  Returns out, or NULL when that block
 * cannot be had. */
QZ_API nstr* bdta3_get_str_data_with_max_len(struct qzenv* env, bdta3* batch, struct rt_memobj* mem, nstr* out,
                                             u32 row, u16 col);
/* Int class only, no capacity test: rows row0 .. row0 + n - 1 (or base +
 * index[k]) get flag 1 and src[index[k]]. */
QZ_API void bdta3_set_int_with_arr(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row0,
                                   const u32* index, u32 n, const i32* src);
QZ_API void bdta3_scatter_set_int_with_arr(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 base,
                                           const u32* index, u32 n, const i32* src);

/* The string cell of a row as bdta3_get_str, but a value of 49 bytes or
 * more points at the cell's bytes (valid while the cell is); no memory
 * object is used and nothing fails: returns 0. */
QZ_API i32 bdta3_get_str2(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, void* value);

/* ---- Column copy and append ------------------------------------------------------ */

/* Rows 0 .. n - 1 of src into the same rows of dst (same storage class),
 * the all-present flag with them.  String bytes get room of dst's byte
 * space (cells whose bytes overflowed the source's space, blocks of their
 * own).  0 or EC_OUT_OF_MEMORY (the rows from the failing one on are then
 * NULL; pushed on the block-copy path).  No capacity test. */
QZ_API i32 bdta3_col_copy(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, bdta3_col* src, u32 n);
/* Source rows 0 .. n - 1 (from s on; source row k = index[s + k]) into
 * destination rows d .. d + n - 1 through dst's copy routine.  The
 * all-present flag becomes src's at d = 0, the AND of both behind rows.
 * 0 or the copy routine's EC_OUT_OF_MEMORY.  No capacity test. */
QZ_API i32 bdta3_col_append(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, bdta3_col* src, u32 n, u32 d);
QZ_API i32 bdta3_col_append_ex(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, bdta3_col* src, u32 n,
                               u32 s, u32 d);
QZ_API i32 bdta3_col_append_with_seqarr(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, bdta3_col* src,
                                        const u32* index, u32 n, u32 s, u32 d);
/* Source row s into destination rows d .. d + n - 1; the first error is
 * pushed and returned. */
QZ_API i32 bdta3_col_append_from_one_row(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, bdta3_col* src,
                                         u32 n, u32 s, u32 d);
/* Appends k = min(capacity - dst rows, n, src rows - s) rows of src from
 * row s on behind dst's rows; column i takes src column col_map[i] (NULL:
 * i).  *out_count = k.  s at or past src's rows: 0, nothing written.  The
 * first error of a column is pushed and returned, the row count kept. */
QZ_API i32 bdta3_append_low(struct qzenv* env, struct rt_memobj* mem, bdta3* dst, u32 capacity, bdta3* src,
                            const u16* col_map, u32 s, u32 n, u32* out_count);
QZ_API i32 bdta3_append(struct qzenv* env, struct rt_memobj* mem, bdta3* dst, u32 capacity, bdta3* src, u32 s, u32 n,
                        u32* out_count);
/* Takes the last row off: its string cells become NULL and give back their
 * bytes (assumed the last ones taken from the space), and such a column is
 * no longer all present.  A full space goes back to the row's bytes only
 * while no other cell holds a block of its own (it stays full, so
 * releasing the batch finds those).  No rows: no-op. */
QZ_API void bdta3_delete_last_row(struct qzenv* env, struct rt_memobj* mem, bdta3* batch);

/* ---- Cell comparison ------------------------------------------------------------- */

/* Three-way comparators of two bdta3_str_cell: -1, 0 or 1. */
typedef i32 (*bdta3_cmp_fn)(struct qzenv* env, const void* a, const void* b, u32 flags);
/* Character cells: the common prefix by qz_mbsncmp_with_flag_f with flags;
 * equal stored lengths give 0 (the _with_blank form: more trailing blanks
 * is greater); else dta_str_cmp_phase2. */
QZ_API i32 bdta3_colstr_cmp(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 bdta3_colstr_cmp_with_blank(struct qzenv* env, const void* a, const void* b, u32 flags);
/* Binary cells (flags unused): an empty cell is below a non-empty one;
 * COMPATIBLE_MODE 3 drops trailing zero bytes (after the empty test);
 * bytes unsigned, then the shorter first.  Lengths as 16 bits. */
QZ_API i32 bdta3_colbin_cmp(struct qzenv* env, const void* a, const void* b, u32 flags);
/* The same with full lengths (only the byte compare bounded to 16 bits). */
QZ_API i32 bdta3_col_bin_cmp(struct qzenv* env, const void* a, const void* b);
/* Binary cells of the plug-in cipher DTA_FE_CIPHER_ID, through its
 * "cipher_decrypt" entry; 2 when the cipher is not there. */
QZ_API i32 bdta3_col_bin_cmp_fe(struct qzenv* env, const void* a, const void* b);
/* The comparator for a type_a cell against a type_b cell: the with-blank
 * form when either is VARCHAR and the blank switch or SPACE_COMPARE_MODE
 * is 1; else binary when type_a is BINARY or VARBINARY; else
 * bdta3_colstr_cmp. */
QZ_API bdta3_cmp_fn bdta3_get_cmp_str_fun(struct qzenv* env, u16 type_a, u16 type_b);
/* 1 when the stored parts are equal (blanks not looked at), else 0: bytes
 * as they are (_cs), or by qz_mbsncmp_with_flag_f with flags. */
QZ_API i32 bdta3_colstr_is_equ_cs(struct qzenv* env, const void* a, const void* b);
QZ_API i32 bdta3_colstr_is_equ(struct qzenv* env, const void* a, const void* b, u32 flags);
/* 1 when row row_a of batch_a equals row row_b of batch_b in every column
 * (batch_a's column count; rows through the selectors), else 0.  A row
 * whose flag is not 1 on either side is never equal.  String columns by
 * bdta3_get_cmp_str_fun with flags[i] (NULL: 0); CLOB and BLOB cells
 * through the host's LOB comparison hook (no hook or no session: not
 * equal); decimals, datetimes and ROWIDs by value; other classes by
 * their bytes. */
QZ_API i32 bdat3_row_is_equ(struct qzenv* env, bdta3* batch_a, u32 row_a, bdta3* batch_b, u32 row_b,
                            const u16* flags);

/* ---- String cells from text -------------------------------------------------------- */

/* One cell of a string column from host text (rows addressed directly).
 * All but bdta3_set_clob_from_str halt for a row at or past the capacity.
 * Trailing blanks are counted apart.  NULL text: flag 0; an empty text:
 * flag 0 in COMPATIBLE_MODE 2 (nothing else written), else 1; other text:
 * flag 1.  A row made NULL (flag 0) here or below makes the column not all
 * present; a cell written again gives back the block of its own its old
 * value held.  EC_OUT_OF_MEMORY when a non-empty value gets no room
 * (pushed; the flag stays 1). */
QZ_API i32 bdta3_set_str_from_str(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row,
                                  const char* text);
/* As above with a byte limit: a longer text keeps its longest prefix of
 * whole characters within the limit, the blanks at that prefix's end
 * counted.  Out of memory makes the flag 0 again (pushed). */
QZ_API i32 bdta3_set_str_from_str_ex(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row,
                                     const char* text, u32 limit);
/* Counted bytes (NULL: flag 0); an empty value keeps flag 1.  Out of
 * memory: EC_OUT_OF_MEMORY, not pushed. */
QZ_API i32 bdta3_set_str_from_str_with_len(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row,
                                           const u8* bytes, u32 len);
/* Binary bytes (blanks are data); otherwise as above. */
QZ_API i32 bdta3_set_str_from_binary(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row,
                                     const u8* bytes, u32 len);
/* Text into a CLOB cell as an in-row LOB value (no capacity test): a value
 * above 48 bytes leaves the cell pointing at the value's block of the
 * memory object, and the column's byte space then counts as full (as when
 * it runs out), so releasing the column gives that block back.  The LOB
 * builder's error or EC_OUT_OF_MEMORY, pushed. */
QZ_API i32 bdta3_set_clob_from_str(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row,
                                   const char* text);
/* The cell points at the value's bytes (lives only as long as the value).
 * A column takes bytes outside its byte space for a block of the cell's
 * own once the space has run out: a column's cell lent bytes here is
 * emptied by the caller before the column writes it, reads its range again
 * or is released. */
QZ_API void bdta3_colstr_from_nstr_fast(const nstr* value, bdta3_str_cell* cell);
QZ_API void bdta3_colstr_assign_fast(bdta3_str_cell* cell, u8* bytes, u32 len, u32 n_blank);
/* The cell takes a copy in a new block of the memory object (also for an
 * empty value).  0 or EC_OUT_OF_MEMORY.  The routine is given no column:
 * the cell's old value is not looked at, and no byte space counts the new
 * block, which is the caller's to give back (bdta3_free), also when the
 * cell is a column's: as for the lent form above, the caller empties such
 * a cell before the column writes it, reads its range again or is
 * released.  To give a column's cell a copy that the column owns, use
 * bdta3_colstr_copy with the column data. */
QZ_API i32 bdta3_colstr_from_nstr(struct qzenv* env, struct rt_memobj* mem, const nstr* value,
                                  bdta3_str_cell* cell);
/* State 1, length and blanks; data points at the cell's bytes (a value
 * below 49 bytes is also copied inline).  Nothing is allocated. */
QZ_API void bdta3_colstr_to_nstr_fast(const bdta3_str_cell* cell, nstr* value);
/* The value takes the cell's text (nothing when the cell's bytes are the
 * value's own storage): with its blank count, or (bin) with the blanks
 * written out.  0 or EC_OUT_OF_MEMORY. */
QZ_API i32 bdta3_colstr_to_nstr_for_trv(struct qzenv* env, struct rt_memobj* mem, const bdta3_str_cell* cell,
                                        nstr* value);
QZ_API i32 bdta3_colstr_to_bin_for_trv(struct qzenv* env, struct rt_memobj* mem, const bdta3_str_cell* cell,
                                       nstr* value);
/* Length n less the blanks at the end of the first n bytes, which become
 * the blank count.  The pointer stays: a value cut to length 0 still holds
 * the block of its own it lay in, which the cell's next writer or the
 * column's release gives back.  Returns the cell. */
QZ_API bdta3_str_cell* bdta3_colstr_trim(bdta3_str_cell* cell, u32 n);
/* bdta3_colstr_trim on the row's cell, extra blanks added; COMPATIBLE_MODE
 * 2 makes an empty cell of flag 1 NULL (the column not all present).  No
 * memory object is given: a row made NULL keeps the block its value lay
 * in until the cell is written again, its range is read again or the
 * column is released.  Returns 0. */
QZ_API i32 bdta3_colstr_trim_with_blank(struct qzenv* env, bdta3_col* col, u32 row, u32 n, u32 extra);
/* Fits a cell to max_chars characters: padded with counted blanks, or, when
 * longer, cut to max_chars characters if the session tolerates it, else
 * EC_STRING_TRUNCATED with the cell left. */
QZ_API i32 bdta3_col_adjust_char_clen_for_bldr(struct qzenv* env, bdta3_str_cell* cell, u16 max_chars);

/* ---- String cell assignment ----------------------------------------------------------- */

/* Every assigner below writes a cell that may hold an earlier value: when
 * that value lies in a block of its own (the byte space had run out), the
 * block is given back first, so a row assigned again leaks nothing.  A
 * value inside the byte space stays where it is (the space is given back
 * as a whole).  The new bytes may come from the cell's own value: its
 * block then goes back once they are copied.  A row the empty-value rule
 * makes NULL gives back its block too. */

/* A character string into a row's cell (no selector; the null flag is the
 * caller's): trailing blanks of the bytes join the blank count.  With
 * COMPATIBLE_MODE 2, an empty value (length and blanks 0) of a row whose
 * flag is 1 makes the row NULL and the column not all present instead.
 * 0 or EC_OUT_OF_MEMORY (the cell then has its length and a NULL pointer). */
QZ_API i32 bdta3_col_assign_str(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const u8* bytes,
                                u32 len, u32 n_blank);
/* As bdta3_col_assign_str without the empty-value rule. */
QZ_API i32 bdta3_col_assign_str_for_unpack(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row,
                                           const u8* bytes, u32 len, u32 n_blank);
/* Cuts the bytes to whole characters of the code page in force (mode 2:
 * a cut character is EC_STRING_NOT_INTEGRATED, pushed), then
 * bdta3_col_assign_str. */
QZ_API i32 bdta3_col_assign_str_integrated(struct qzenv* env, struct rt_memobj* mem, i32 mode, bdta3_col* col,
                                           u32 row, const u8* bytes, u32 len, i32 char_len);
/* A binary value (blanks are data); the empty-value rule as above. */
QZ_API i32 bdta3_col_assign_bin(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row, const u8* bytes,
                                u32 len);
QZ_API i32 bdta3_col_assign_bin_for_unpack(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row,
                                           const u8* bytes, u32 len);
/* Text behind a 47-byte in-row LOB header: a cell of len + 47 bytes. */
QZ_API i32 bdta3_col_assign_text(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 row,
                                 const u8* bytes, u32 len);
/* Reserves len bytes of a row's cell and sets its length and blanks; the
 * caller writes the bytes (not from the cell's old value, whose block has
 * gone back).  NULL when memory is short. */
QZ_API u8* bdta3_colstr_assign_without_value(struct qzenv* env, struct rt_memobj* mem, bdta3_coldata* data, u32 row,
                                             u32 len, u32 n_blank);
/* The same string, each row its own copy, into rows start .. start + rows
 * - 1; the empty-value rule applies to all of them (by the start row's
 * flag).  0 or EC_OUT_OF_MEMORY at the first row without room. */
QZ_API i32 bdta3_col_duplicate_str(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 start, u32 rows,
                                   const u8* bytes, u32 len, u32 n_blank);

/* ---- Package reader -------------------------------------------------------------------- */

#define BDTA3_PKG_HDR_LEN 15
#define BDTA3_PKG_FLAG_ZLIB 0x01
#define BDTA3_PKG_FLAG_STREAM 0x02

/* Peeks at a header (15 readable bytes required; no checks): the row count,
 * the stored length (total length), the length once inflated (original
 * length, plus 15 for a compressed package). */
QZ_API u32 bdta3_unpack_n_rows(const u8* pkg);
QZ_API u32 bdta3_unpack_len(const u8* pkg);
QZ_API u32 bdta3_unpack_org_len(const u8* pkg);

/* Decodes the first package of a reply into a new batch of `capacity`
 * rows (0: the package's rows), extended (1) or base (0) variant of the
 * plain body.  Reads no byte beyond the header's total length.  Returns
 * the batch, or NULL with *err 0 (no rows, or capacity below them) or
 * with *err a negative code: EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION
 * for a malformed package (a stream package included), EC_OUT_OF_MEMORY,
 * the inflate's failure (-1 zlib not loaded, -2), or
 * EC_CLASS_IS_FORBIDDEN_FOR_SELECT_ITEM; pushed under the reader's name. */
QZ_API bdta3* bdta3_unpack_low(struct qzenv* env, struct rt_memobj* mem, const u8* pkg, u32 capacity, i32 extended,
                               i32* err);
/* As bdta3_unpack_low (base variant), a stream package decoded with ctx
 * (required for a compressed one: EC_INVALID_PARAMETER_VALUE_838). */
QZ_API bdta3* bdta3_unpack(struct qzenv* env, struct rt_memobj* mem, const u8* pkg, u32 capacity, i32* err,
                           bdta3_stream_ctx* ctx);
/* Appends a package's rows to a batch from start row on; capacity is the
 * batch's.  0, or: EC_BDTA_FLDS_MISMATCH_IN_MPP (column counts differ; halts
 * on a DPC node), EC_BDTA_SIZE_IS_NOT_SAME_BETWEEN_NODES (start + rows
 * beyond capacity), EC_INVALID_PARAMETER_VALUE_838 (a type differs; 9, 24
 * and 25 count as one and the batch's becomes 9), a malformed package,
 * memory or inflate failure.  On failure the row count stays. */
QZ_API i32 bdta3_unpack_with_bdta_low(struct qzenv* env, struct rt_memobj* mem, bdta3* batch, const u8* pkg,
                                      u32 start, void* reserved, u32 capacity, i32 extended);
/* As above in the base variant; a stream package through ctx. */
QZ_API i32 bdta3_unpack_with_bdta(struct qzenv* env, struct rt_memobj* mem, bdta3* batch, const u8* pkg, u32 start,
                                  void* reserved, u32 capacity, bdta3_stream_ctx* ctx);
/* Appends a stream package. */
QZ_API i32 bdta3_unpack_with_bdta_auto_mode(struct qzenv* env, struct rt_memobj* mem, bdta3* batch, const u8* pkg,
                                            u32 start, void* reserved, u32 capacity, bdta3_stream_ctx* ctx);

/* One column of a plain package body into rows start .. start + rows - 1
 * of column `col` of the batch, its null flags already in place: every row
 * takes a value when the column is all present, else the rows of non-zero
 * flag.  The member is chosen by the batch's type code of the column;
 * extended (1) or base (0) variant.  Values are read from body + *pos and
 * never at or beyond body + body_len; *pos moves past them on success and
 * stays on failure.  0 (also for a code without values, nothing read);
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION for a malformed body (a
 * short read, a value that fails its check), a column out of range, rows
 * beyond the column's capacity or column data of another storage class;
 * EC_OUT_OF_MEMORY for string bytes (pushed).  After any failure, a
 * refusal included, the rows of the range (those inside the capacity) are
 * NULL and hold no bytes (string bytes taken for them are given back), and
 * the column is no longer all present (all_present 0), so a caller that
 * trusts the mark and reads the rows again fills none that releasing the
 * batch would skip.
 * Ranges of a string column may be filled in any row order and read
 * again: the blocks earlier values of the range's rows hold go back first
 * (also for rows now NULL, and on failure), and releasing the batch (over
 * its row count) gives back every value's bytes, inside the byte space or
 * in blocks of their own.  Every member below and the stream members keep
 * the same rule, also when they refuse a column of another class. */
QZ_API i32 bdta3_unpack_col(struct qzenv* env, struct rt_memobj* mem, bdta3* batch, u16 col, u32 start, u32 rows,
                            const u8* body, u32* pos, i32 extended, u32 body_len);
/* Members of bdta3_unpack_col over one column entry, with its contract:
 * decimals (codes 9, 24, 25) as 28-byte records (base variant) or as a u32
 * length and the stored form (extended); datetimes as the 12-byte portable
 * form (codes 14, 15, 16, 22, 23: form_len 12) or the 13-byte value (26,
 * 27: form_len 13; any other form_len fails); day-time intervals as six
 * words in package order (base) or the record form (extended).  A member
 * whose memory object is reserved may be given NULL: a string column it
 * then refuses keeps its rows as they are (their blocks stay their cells'). */
QZ_API i32 bdta3_unpack_col_xdec(struct qzenv* reserved_env, struct rt_memobj* reserved_mem, bdta3_col* col,
                                 u32 start, u32 rows, const u8* body, u32* pos, u32 body_len);
QZ_API i32 bdta3_unpack_col_xdec_ex(struct qzenv* reserved_env, struct rt_memobj* reserved_mem, bdta3_col* col,
                                    u32 start, u32 rows, const u8* body, u32* pos, u32 body_len);
QZ_API i32 bdta3_unpack_col_date(struct qzenv* env, struct rt_memobj* reserved_mem, bdta3_col* col, u32 start,
                                 u32 rows, const u8* body, u32* pos, u32 form_len, u32 body_len);
QZ_API i32 bdta3_unpack_col_ivdt(struct qzenv* reserved_env, struct rt_memobj* reserved_mem, bdta3_col* col,
                                 u32 start, u32 rows, const u8* body, u32* pos, u32 body_len);
QZ_API i32 bdta3_unpack_col_ivdt_ex(struct qzenv* reserved_env, struct rt_memobj* reserved_mem, bdta3_col* col,
                                    u32 start, u32 rows, const u8* body, u32* pos, u32 body_len);
/* The other members, one storage class each, bounds and results as
 * bdta3_unpack_col: strings (codes 0, 1, 2: u32 blank count, u32 length,
 * the bytes, trailing blanks counted as blanks) and binary kinds (12, 17,
 * 18, 19: the same fields, the blank count dropped), both needing
 * `env`/`mem` for the byte space; 4-byte integers (3, 5, 6, 7, 13, 29),
 * 8-byte integers (8), floats (10) and doubles (11) as stored; year-month
 * intervals (20: year, month, type word, checked); ROWIDs (28: 12 bytes
 * big-endian); 6-byte pointers (52); 24-byte version records (53). */
QZ_API i32 bdta3_unpack_col_str(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 start, u32 rows,
                                const u8* body, u32* pos, u32 body_len);
QZ_API i32 bdta3_unpack_col_bin(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 start, u32 rows,
                                const u8* body, u32* pos, u32 body_len);
QZ_API i32 bdta3_unpack_col_int(struct qzenv* reserved_env, struct rt_memobj* reserved_mem, bdta3_col* col,
                                u32 start, u32 rows, const u8* body, u32* pos, u32 body_len);
QZ_API i32 bdta3_unpack_col_int64(struct qzenv* reserved_env, struct rt_memobj* reserved_mem, bdta3_col* col,
                                  u32 start, u32 rows, const u8* body, u32* pos, u32 body_len);
QZ_API i32 bdta3_unpack_col_float(struct qzenv* reserved_env, struct rt_memobj* reserved_mem, bdta3_col* col,
                                  u32 start, u32 rows, const u8* body, u32* pos, u32 body_len);
QZ_API i32 bdta3_unpack_col_double(struct qzenv* reserved_env, struct rt_memobj* reserved_mem, bdta3_col* col,
                                   u32 start, u32 rows, const u8* body, u32* pos, u32 body_len);
QZ_API i32 bdta3_unpack_col_ivym(struct qzenv* reserved_env, struct rt_memobj* reserved_mem, bdta3_col* col,
                                 u32 start, u32 rows, const u8* body, u32* pos, u32 body_len);
QZ_API i32 bdta3_unpack_col_rowid(struct qzenv* reserved_env, struct rt_memobj* reserved_mem, bdta3_col* col,
                                  u32 start, u32 rows, const u8* body, u32* pos, u32 body_len);
QZ_API i32 bdta3_unpack_col_ptr(struct qzenv* reserved_env, struct rt_memobj* reserved_mem, bdta3_col* col,
                                u32 start, u32 rows, const u8* body, u32* pos, u32 body_len);
QZ_API i32 bdta3_unpack_col_mvcc(struct qzenv* reserved_env, struct rt_memobj* reserved_mem, bdta3_col* col,
                                 u32 start, u32 rows, const u8* body, u32* pos, u32 body_len);
/* One column of a stream body in a compact value form (flags: the
 * column's flag byte, bits 2..4 non-zero), bounds and results as
 * bdta3_unpack_col: codes 0, 1, 2 one string (blank count, length, bytes)
 * for every row that takes a value (bdta3_unpack_col_str_optimize); int
 * codes (3, 5, 6, 7, 13, 29) and 8 by form (flags >> 2) & 7: 1 one value
 * for every row, 2 a value v and v + k in row start + k, else a base and a
 * u16 offset a row, base + offset (bdta3_unpack_col_int_optimize,
 * bdta3_unpack_col_int64_optimize; every row is written).  Any other code
 * is EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION. */
QZ_API i32 bdta3_unpack_col_optimize(struct qzenv* env, struct rt_memobj* mem, u16 type, bdta3_col* col, u32 start,
                                     u32 rows, const u8* body, u32* pos, u8 flags, u32 body_len);
QZ_API i32 bdta3_unpack_col_str_optimize(struct qzenv* env, struct rt_memobj* mem, bdta3_col* col, u32 start,
                                         u32 rows, const u8* body, u32* pos, u32 body_len);
QZ_API i32 bdta3_unpack_col_int_optimize(struct qzenv* reserved_env, struct rt_memobj* reserved_mem, bdta3_col* col,
                                         u32 start, u32 rows, const u8* body, u32* pos, u8 flags, u32 body_len);
QZ_API i32 bdta3_unpack_col_int64_optimize(struct qzenv* reserved_env, struct rt_memobj* reserved_mem,
                                           bdta3_col* col, u32 start, u32 rows, const u8* body, u32* pos, u8 flags,
                                           u32 body_len);

/* ---- Batches from row descriptors and rows ------------------------------------------ */

/* Rows and descriptors are the row layer's (qz/row.h): a row is a tuple4
 * (its last two fields the mvcc cell and the ROWID), a key row a
 * tuple4_key.  Of a descriptor these routines read the column count, the
 * type of each field (tuple4_get_nth_fld_ntype) and three flags: the
 * roll-pointer trailer flag, the object-table flag and the OID-absent
 * flag; of an index descriptor its key columns (each naming a column of
 * cols) and the extra INT flag. */
struct tuple4;
struct tuple4_key;
struct tuple4_row_desc;

/* Batches (no column data) whose columns are a descriptor's user
 * columns, then: _by_desc_ex: for an object table (object-table flag 1 and
 * the roll-pointer trailer) VARBINARY and BLOB (only BLOB when the OID is
 * absent); _with_trxid_rowid_ex: BIGINT and ROWID; _with_rowid_ex: BIGINT
 * when with_trx, then ROWID; _with_raftid_ex: INT; _key_ex: one column per
 * key column typed as the column it names, INT when the extra INT flag is
 * 1, ROWID.  NULL when memory is short or the columns exceed the creator's
 * limit (8192, 4096 for the transaction and raft forms, 2048 for the ROWID
 * and key forms). */
QZ_API bdta3* bdta3_create_by_desc_ex(struct qzenv* env, struct rt_memobj* mem, const struct tuple4_row_desc* desc,
                                      const char* file, i32 line);
QZ_API bdta3* bdta3_create_by_desc_with_trxid_rowid_ex(struct qzenv* env, struct rt_memobj* mem,
                                                       const struct tuple4_row_desc* desc, const char* file,
                                                       i32 line);
QZ_API bdta3* bdta3_create_by_desc_with_rowid_ex(struct qzenv* env, struct rt_memobj* mem,
                                                 const struct tuple4_row_desc* desc, i32 with_trx, const char* file,
                                                 i32 line);
QZ_API bdta3* bdta3_create_by_desc_with_raftid_ex(struct qzenv* env, struct rt_memobj* mem,
                                                  const struct tuple4_row_desc* desc, const char* file, i32 line);
QZ_API bdta3* bdta3_create_by_desc_key_ex(struct qzenv* env, struct rt_memobj* mem,
                                          const struct tuple4_row_desc* index_desc, const char* file, i32 line);
/* One row (the tuple's home cells) into batch row `row` through the
 * columns' set routines (halts at or past a capacity): fields 0 .. n - 3
 * (the last two fields left out); _with_rowid adds the ROWID of the last
 * field (state 1 whatever the field's state) in column n - 2;
 * _with_trxid_rowid all n fields, each through its column's set routine,
 * so field n - 2 must be a typed BIGINT value (a tuple whose field n - 2
 * is its mvcc cell goes through _ex, which reads the id out of it); _key
 * all key fields.  The row count
 * grows by 1.  _ex writes fields 0 .. n - 3 from column col0 on, then the
 * transaction id of field n - 2 (the 8 bytes at offset 8 of the field
 * with the descriptor's roll-pointer trailer flag, else its first 8
 * bytes) and the ROWID; the row count stays.  0; the first failing field's
 * code, pushed under the function's name (the row count kept);
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION for a row without its two
 * last fields or with more fields than the batch has columns. */
QZ_API i32 bdta3_assign_one_row_by_tuple(struct qzenv* env, struct rt_memobj* mem, const struct tuple4* tuple,
                                         bdta3* batch, u32 row);
QZ_API i32 bdta3_assign_one_row_by_tuple_with_rowid(struct qzenv* env, struct rt_memobj* mem,
                                                    const struct tuple4* tuple, bdta3* batch, u32 row);
QZ_API i32 bdta3_assign_one_row_by_tuple_with_trxid_rowid(struct qzenv* env, struct rt_memobj* mem,
                                                          const struct tuple4* tuple, bdta3* batch, u32 row);
QZ_API i32 bdta3_assign_one_row_by_tuple_key(struct qzenv* env, struct rt_memobj* mem, const struct tuple4_key* key,
                                             bdta3* batch, u32 row);
QZ_API i32 bdta3_assign_one_row_by_tuple_ex(struct qzenv* env, struct rt_memobj* mem, const struct tuple4* tuple,
                                            const struct tuple4_row_desc* desc, bdta3* batch, u32 row, u32 col0);
/* Second names of bdta3_assign_one_row_by_tuple and _ex. */
QZ_API i32 bdta3_fill_from_tuple(struct qzenv* env, struct rt_memobj* mem, const struct tuple4* tuple, bdta3* batch,
                                 u32 row);
QZ_API i32 bdta3_fill_from_tuple_ex(struct qzenv* env, struct rt_memobj* mem, const struct tuple4* tuple,
                                    const struct tuple4_row_desc* desc, bdta3* batch, u32 row, u32 col0);

/* ---- Column-data registry and pool ------------------------------------------------- */

/* A node of the registry's list and of the pool's lists (32 bytes). */
typedef struct bdta3_reg_node {
  void* data; /* bdta3_coldata */
  u64 word;   /* 0 */
  struct bdta3_reg_node* prev;
  struct bdta3_reg_node* next;
} bdta3_reg_node;

#define BDTA3_REG_SLOTS 512
/* Column data made for one owner: the first 512 inline, then a list.  The
 * caller allocates it (from the owner's memory object) zero-filled. */
typedef struct bdta3_reginfo {
  u16 count;
  bdta3_coldata* slots[BDTA3_REG_SLOTS];
  u32 list_count;
  bdta3_reg_node* head;
  bdta3_reg_node* tail;
} bdta3_reginfo;

/* The owner's context as these routines need it. */
typedef struct bdta3_owner {
  struct qzenv* env;
  struct rt_memobj* mem; /* the memory object the data came from */
} bdta3_owner;

typedef struct bdta3_pool_list {
  u32 count;
  bdta3_reg_node* head;
  bdta3_reg_node* tail;
} bdta3_pool_list;

/* The pool record, inside its own memory pool "BDTA COLDATA POOL".  Lists
 * by storage class in the order int, int64, str, dec, float, double,
 * datetime, ivym, ivdt, bt_p, mvcc, rowid.  The mutex is for the pool's
 * users (a host sharing a pool holds it around bdta3_coldata_dealloc_low). */
typedef struct bdta3_coldata_pool {
  struct rt_memobj* mem;
  os_mutex2 mutex;
  u32 mutex_made;
  u32 sized; /* 1: created with an explicit size */
  u32 spare_count;
  bdta3_reg_node* spare_head; /* nodes for reuse, put there by the host */
  bdta3_reg_node* spare_tail;
  bdta3_pool_list lists[BDTA3_N_CLASSES];
} bdta3_coldata_pool;

/* bdta3_col_data_create_low_ex, then the data registered (inline while
 * fewer than 512, else on a list node from mem; without a node it is not
 * registered).  0, or the creation's code pushed. */
QZ_API i32 bdta3_col_data_create(struct qzenv* env, struct rt_memobj* mem, bdta3_reginfo* reg, bdta3_col* col,
                                 u16 type, u32 capacity);
/* New column data for the entry (marked recreated) in place of its old data
 * in the registry (the old data stays with the memory object).  0; -1 when
 * the old data was not registered; the creation's code, the registry
 * untouched, when the new data cannot be made. */
QZ_API i32 bdta3_col_data_recreate(struct qzenv* env, struct rt_memobj* mem, bdta3_reginfo* reg, bdta3_col* col,
                                   u16 type, u32 capacity);
/* The data's value block and data block through the owner's memory object. */
QZ_API void bdta3_coldata_dealloc(const bdta3_owner* owner, bdta3_coldata* data);
/* Every registered data (string byte space first), the list nodes and the
 * registry block itself, through the owner's memory object. */
QZ_API void bdta3_reginfo_free(const bdta3_owner* owner, bdta3_reginfo* reg);
/* A pool of size_mb MiB (0: 8192 bytes, not sized), halved after each
 * failure; NULL when an attempt at or below 1 MiB fails.  no_mutex 0 makes
 * the mutex. */
QZ_API bdta3_coldata_pool* bdta3_coldata_pool_create(struct qzenv* env, i32 no_mutex, u32 size_mb);
/* One attempt of size bytes under parent (NULL: none). */
QZ_API bdta3_coldata_pool* bdta3_coldata_pool_create_low(struct qzenv* env, struct rt_memobj* parent, i32 no_mutex,
                                                         u64 size);
/* The mutex (when made) and the pool's memory pool with everything in it.
 * NULL: nothing. */
QZ_API void bdta3_coldata_pool_free(struct qzenv* env, bdta3_coldata_pool* pool);
/* Gives column data (with a storage class) back: string data first gives
 * back its byte space (n rows in use); while mem may take 1024 bytes the
 * data goes at the head of its class list (on a spare node or a new one
 * from the pool; without a node it is neither listed nor freed), else it
 * is released through the pool's memory object.  Returns 0. */
QZ_API i32 bdta3_coldata_dealloc_low(struct qzenv* env, bdta3_coldata_pool* pool, struct rt_memobj* mem,
                                     bdta3_coldata* data, u32 n);

/* ---- Printing -------------------------------------------------------------------------- */

/* Diagnostic texts (through aq_fprintf_inner: standard output and error
 * only with console output on).  Value texts by type code: the string
 * kinds 0, 1, 2, 17, 18 their stored bytes; integers "%d" / "%lld"; decimals
 * their plain text; REAL "%f"; DOUBLE "%63.52lf" ("%f" in the line form);
 * intervals, datetimes (fraction trimmed) and ROWIDs (18 characters, or
 * "ROWID data error") their text; 4, 12, 19, 29 and above (and columns
 * without a storage class) "-". */
/* "rows: %d, cols: %d\n", then per row "%3d  " (first_no + i), each value
 * and "\t" ("NULL\t" for a cell without value), "\n".  Returns the last
 * write's result. */
QZ_API i32 bdta3_print_ex(FILE* stream, bdta3* batch, i32 first_no);
QZ_API i32 bdta3_print(FILE* stream, bdta3* batch);
/* Row `row` as one line into buf: values ("NULL", strings above 48 bytes
 * "too long to show") joined by "|", then "\n" and a NUL.  buf must hold
 * 331 bytes a column plus 2.  Returns the length without the "\n". */
QZ_API i32 bdta3_print_single_row(struct qzenv* env, char* buf, bdta3* batch, u32 row);
/* A typed value of a type code and one blank; the state is not looked at. */
QZ_API i32 dop_data_print(FILE* stream, u16 type, const void* value);

/* ---- Scatter copy and append ---------------------------------------------------------- */

/* The cell (of the column data) takes the source cell's length and blanks
 * and a copy of its bytes from the column's byte space (or the memory
 * object); a block of its own its old value held is given back.  0 or
 * EC_OUT_OF_MEMORY (the pointer then NULL). */
QZ_API i32 bdta3_colstr_copy(struct qzenv* env, struct rt_memobj* mem, bdta3_coldata* data, bdta3_str_cell* dst,
                             const bdta3_str_cell* src);
/* Output row i (destination row i, or d + i for the appends) takes source
 * row index[i] (less base in the _ex3 forms, then through the source's
 * selector): its flag and, when the flag is non-zero, its value; an
 * all-present source gives flags 1.  No capacity or row test: the caller
 * keeps d + n within the destination's capacity and the indexes within the
 * source.  Strings get their own bytes; a failure is EC_OUT_OF_MEMORY (the
 * copy sets the flags of the failed and later rows to 0, pushed when the
 * source is all present; the appends push it and, for a source not all
 * present, clear the failed row's flag). */
QZ_API i32 bdta3_col_scatter_copy_int(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, const bdta3_col* src,
                                  const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_int(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                    const bdta3_col* src, const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_int_ex3(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                        const bdta3_col* src, const u32* index, u32 base, u32 n);
QZ_API i32 bdta3_col_scatter_copy_int64(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, const bdta3_col* src,
                                  const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_int64(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                    const bdta3_col* src, const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_int64_ex3(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                        const bdta3_col* src, const u32* index, u32 base, u32 n);
QZ_API i32 bdta3_col_scatter_copy_rowid(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, const bdta3_col* src,
                                  const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_rowid(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                    const bdta3_col* src, const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_rowid_ex3(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                        const bdta3_col* src, const u32* index, u32 base, u32 n);
QZ_API i32 bdta3_col_scatter_copy_str(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, const bdta3_col* src,
                                  const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_str(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                    const bdta3_col* src, const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_str_ex3(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                        const bdta3_col* src, const u32* index, u32 base, u32 n);
QZ_API i32 bdta3_col_scatter_copy_dec(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, const bdta3_col* src,
                                  const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_dec(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                    const bdta3_col* src, const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_dec_ex3(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                        const bdta3_col* src, const u32* index, u32 base, u32 n);
QZ_API i32 bdta3_col_scatter_copy_float(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, const bdta3_col* src,
                                  const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_float(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                    const bdta3_col* src, const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_float_ex3(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                        const bdta3_col* src, const u32* index, u32 base, u32 n);
QZ_API i32 bdta3_col_scatter_copy_double(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, const bdta3_col* src,
                                  const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_double(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                    const bdta3_col* src, const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_double_ex3(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                        const bdta3_col* src, const u32* index, u32 base, u32 n);
QZ_API i32 bdta3_col_scatter_copy_datetime(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, const bdta3_col* src,
                                  const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_datetime(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                    const bdta3_col* src, const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_datetime_ex3(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                        const bdta3_col* src, const u32* index, u32 base, u32 n);
QZ_API i32 bdta3_col_scatter_copy_iv_ym(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, const bdta3_col* src,
                                  const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_iv_ym(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                    const bdta3_col* src, const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_iv_ym_ex3(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                        const bdta3_col* src, const u32* index, u32 base, u32 n);
QZ_API i32 bdta3_col_scatter_copy_iv_dt(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, const bdta3_col* src,
                                  const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_iv_dt(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                    const bdta3_col* src, const u32* index, u32 n);
QZ_API i32 bdta3_col_scatter_append_iv_dt_ex3(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                        const bdta3_col* src, const u32* index, u32 base, u32 n);
/* By type code (4, 52, 53 and codes above 29 copy nothing): the copy sets
 * the destination's all-present flag to the source's, the appends to the
 * AND of both.  0 or the string routine's code. */
QZ_API i32 bdta3_col_scatter_copy(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, const bdta3_col* src,
                                  const u32* index, u32 n, u16 type);
QZ_API i32 bdta3_col_scatter_append(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                    const bdta3_col* src, const u32* index, u32 n, u16 type);
QZ_API i32 bdta3_col_scatter_append_ex3(struct qzenv* env, struct rt_memobj* mem, bdta3_col* dst, u32 d,
                                        const bdta3_col* src, const u32* index, u32 base, u32 n, u16 type);
/* Up to count rows named by index[start ..] appended to dst within
 * capacity (scatter copy into an empty destination, else append), every
 * column; *next_start = start + rows taken.  A destination already over
 * its capacity: EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION (logged and
 * pushed).  A column's failure is pushed and returned, the row count kept. */
QZ_API i32 bdta3_append_with_site_ex(struct qzenv* env, struct rt_memobj* mem, bdta3* src, u32 capacity, u32 start,
                                     u32 count, const u32* index, bdta3* dst, u32* next_start);
/* Rows named by index[pos .. n_index) (at most the room left below
 * capacity) appended at destination row d to the listed columns (or every
 * column); *out = rows taken; pos at or past the source's rows: 0, *out
 * untouched.  A destination over its capacity:
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION (logged and pushed).  A
 * column's failure is returned (pushed by bdta3_scatter_append), the row
 * count kept. */
QZ_API i32 bdta3_scatter_append_for_model(struct qzenv* env, struct rt_memobj* mem, bdta3* src, u32 pos, bdta3* dst,
                                          u32 d, u32 capacity, const u32* index, u32 n_index, u32* out, u16 n_list,
                                          const u16* list);
QZ_API i32 bdta3_scatter_append(struct qzenv* env, struct rt_memobj* mem, bdta3* src, u32 pos, bdta3* dst, u32 d,
                                u32 capacity, const u32* index, u32 n_index, u32* out);

/* ---- Package sizes ------------------------------------------------------------------ */

/* Bytes of the package of rows s .. s + n - 1 (through the row index, then
 * the selector), header included: an upper bound of every plain writer of
 * the variant (extended 1) and of the stream form; ROWIDs 12 bytes in
 * rowid_mode 1, else 8.  Sums saturate at 0xFFFFFFFF. */
QZ_API u32 bdta3_get_byte_len_low_ex(const bdta3* batch, u32 s, u32 n, const u32* index, i32 extended,
                                     i32 rowid_mode);
/* The base variant, ROWID mode 1. */
QZ_API u32 bdta3_get_byte_len_low(const bdta3* batch, u32 s, u32 n, const u32* index);
/* All rows of the batch; 0 for NULL. */
QZ_API u32 bdta3_get_byte_len(const bdta3* batch);
/* Per-site estimates (0 for n = 0): rows through the row index and the
 * selector, or the selector only (*rows_out = n). */
QZ_API u32 bdta3_get_byte_len_with_site_ex(const bdta3* batch, u32 s, u32 n, const u32* index);
QZ_API u32 bdta3_get_byte_len_with_site(const bdta3* batch, u32 s, u32 n, u32* rows_out);
/* Sum of the columns' in-batch value sizes (ntype_get_bdta_len_low); times
 * the row count; saturating. */
QZ_API u32 bdta3_calc_single_row_size(const bdta3* batch);
QZ_API u32 bdta3_calc_size(const bdta3* batch);
/* 1 when the row count is at least n, else 0. */
QZ_API i32 bdta3_is_full(const bdta3* batch, u32 n);

/* ---- Package writers ----------------------------------------------------------------- */

/* Every writer checks its buffer before it writes: capacity below
 * bdta3_get_byte_len_low_ex of its variant, a bound beyond 32 bits, more
 * than 10000 rows whose flags are gathered (row index, selectors; always in
 * the _with_buf entries), or a column without data or value block give
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION with nothing written.
 * Compression that fails (zlib not loaded included) stores the body plain:
 * flag 0, total = original = body + 15.  *cap_io: capacity in, package
 * length out. */

/* A new package of rows s .. s + n - 1 from the memory object (base
 * variant, 24 and 25 written as 9; compressed when compress is not 0; a
 * block of twice the bound then).  NULL when memory is short or the checks
 * fail. */
QZ_API u8* bdta3_package(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch, u32* len_out, u32 s, u32 n,
                         i32 compress);
/* Caller's buffer, base variant, codes as held; mode 1 compresses (in the
 * context's buffer when ctx is given); mode 2 with a context writes the
 * stream form (bdta3_package_with_buf_auto_mode).  header_rows must equal
 * n.  0, EC_OUT_OF_MEMORY or the check's code. */
QZ_API i32 bdta3_package_with_buf(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch, u32 s, u32 n,
                                  u8* pkg, u32* cap_io, u32 header_rows, i32 mode, bdta3_stream_ctx* ctx);
/* Caller's buffer, rows through the row index (NULL: s .. s + n - 1), base
 * variant, codes as held; compress 1 compresses.  0, EC_OUT_OF_MEMORY or
 * the check's code. */
QZ_API i32 bdta3_package_with_buf_ex(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch, u32 s, u32 n,
                                     u8* pkg, u32* cap_io, i32 compress, const u32* index);
/* Caller's buffer, row index, base or extended variant (24 and 25 as 9; in
 * the extended variant ROWIDs as the host's 8-byte integers with code 8
 * when hook slot 20 answers 0 and slot 21 is set); flags bit 0 compresses
 * (plain when no work buffer can be had).  Returns pkg (NULL when the
 * checks fail); *err gets 0 or the code (pushed); the length fields are
 * not set after a ROWID conversion failure. */
QZ_API u8* bdta3_package_with_space_low(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch, u32 s, u32 n,
                                        u8* pkg, u32* cap_io, u32 flags, const u32* index, i32 extended, i32* err);
QZ_API u8* bdta3_package_with_space(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch, u32 s, u32 n,
                                    u8* pkg, u32* cap_io, u32 flags, const u32* index);
/* The values of column col at buf + *pos (through the row index and the
 * selector): every row when the column is all present, else the rows of
 * non-zero flag.  EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION when they do
 * not fit capacity - *pos or col is out of range; the host ROWID
 * conversion's code (pushed). */
QZ_API i32 bdta3_pack_coldata(struct qzenv* env, u8* buf, u32 capacity, u32* pos, const bdta3* batch,
                              const u32* index, u16 col, u32 s, u32 n, i32 extended);
/* The all-present word of a column for a package: its flag, except 0 for an
 * all-present int or int64 column holding a MIN or MAX marker in the rows,
 * base variant, CAST_VARCHAR_MODE and CAST_DIGIT_MODE both 1. */
QZ_API u32 bdta3_pack_coldata_get_is_all_not_null(struct qzenv* env, const bdta3_col* col, u32 s, u32 n,
                                                  i32 extended);
/* 1 when a row s .. s + n - 1 (through the selector) has flag 5 or 6. */
QZ_API i32 bdta3_col_has_minmax(const bdta3_col* col, u32 s, u32 n);
/* One ROWID at buf + *pos: mode 1 the 12-byte big-endian form; else the
 * host's 8-byte conversion (hook slot 21; its negative code returned,
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION without the hook).  Requires
 * the room. */
QZ_API i32 bdta3_pack_coldata_rowid_single(struct qzenv* env, qzrd rowid, u8* buf, u32* pos, i32 mode);
/* Members of bdta3_pack_coldata: the values of rows s .. s + n - 1 (through
 * the row index and the column's selector; every row when the column is
 * all present, else the rows of non-zero flag) at buf + *pos, *pos moved
 * past them.  Decimals as 28-byte records (sign, digits, scale, weight,
 * stored length, 22 value bytes) or, extended, as a u32 stored length and
 * the stored form; day-time intervals as the words day, fraction, hour,
 * minute, type, second or, extended, in the record form.  Requires the
 * room (bdta3_get_byte_len_low_ex bounds it). */
QZ_API void bdat3_pack_coldata_xdec(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n);
QZ_API void bdat3_pack_coldata_xdec_ex(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n);
QZ_API void bdat3_pack_coldata_ivdt(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n);
QZ_API void bdat3_pack_coldata_ivdt_ex(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n);
/* The other members, bounds as above: strings and binary kinds (codes 0,
 * 1, 2, 12, 17, 18, 19: u32 blank count, u32 length, the bytes; capacity
 * the bytes of buf, which lets short values move in wider blocks);
 * 4-byte integers (3, 5, 6, 7, 13, 29), 8-byte integers (8), floats (10)
 * and doubles (11) as held; datetimes as the 12-byte portable form
 * (form_len 12) or the 13-byte value (13; any other form_len writes
 * nothing); year-month intervals (20, 12 bytes); ROWIDs (28) as 12 bytes
 * big-endian, or in the extended variant the host's 8-byte form when the
 * host says so (0, or the host's negative code, pushed); 6-byte pointers
 * (52); version records (53) in their 24-byte package order. */
QZ_API void bdat3_pack_coldata_str(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n,
                                   u32 capacity, i32 reserved);
QZ_API void bdat3_pack_coldata_int(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n);
QZ_API void bdat3_pack_coldata_int64(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n);
QZ_API void bdat3_pack_coldata_float(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n);
QZ_API void bdat3_pack_coldata_double(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n);
QZ_API void bdat3_pack_coldata_time(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n,
                                    u32 form_len);
QZ_API void bdat3_pack_coldata_ivym(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n);
QZ_API i32 bdat3_pack_coldata_rowid(struct qzenv* env, u8* buf, u32* pos, const bdta3_col* col, const u32* index,
                                    u32 s, u32 n, i32 extended);
QZ_API void bdat3_pack_coldata_ptr(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n);
QZ_API void bdat3_pack_coldata_mvcc(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n);

/* ---- Stream-form writer --------------------------------------------------------------- */

/* Rows s .. s + n - 1 as a stream package with ctx (zero-filled before the
 * first call of a series): compressed on the first calls of each 256-call
 * cycle and afterwards while those compressed to at most 26 %; integer
 * columns constant, consecutive or within 65533 and character columns of
 * one string in compact forms.  The column bitmap and the work buffer come
 * from mem and live as long as it.  0, EC_OUT_OF_MEMORY, or
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION for a buffer below
 * bdta3_get_byte_len_low, more than 10000 rows or a context of another
 * column count (the context unchanged). */
QZ_API i32 bdta3_package_with_buf_auto_mode(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch, u32 s,
                                            u32 n, u8* pkg, u32* cap_io, bdta3_stream_ctx* ctx);
/* Compact values of one column: codes 0, 1, 2 the string of row s; int and
 * int64 codes: form 1 or 2 (flags & 0x1C 4 or 8) the value of row s, else
 * the base and a u16 offset a row.  Requires the room. */
QZ_API void bdta3_pack_coldata_optimize(u8* buf, u16 type, u32* pos, const bdta3_col* col, u32 s, u32 n, i64 base,
                                        u8 flags);
QZ_API void bdat3_pack_coldata_int_optimize(u8* buf, u32* pos, const bdta3_col* col, u32 s, u32 n, i32 base,
                                            u8 flags);
QZ_API void bdat3_pack_coldata_int64_optimize(u8* buf, u32* pos, const bdta3_col* col, u32 s, u32 n, i64 base,
                                              u8 flags);

/* ---- Fitting values to a declared type ----------------------------------------------- */

/* Every routine fits in place (lengths and blank counts only; string bytes
 * are never moved), looks only at rows with a non-zero flag (positions
 * through the row selector) and stops at the first failing row, the rows
 * before it fitted.  EC_STRING_TRUNCATED (-6108) for over-long values
 * without MySQL fault tolerance and for surplus blanks in COMPATIBLE_MODE 2;
 * pushes as each routine names. */

/* Cuts a cell to its first n bytes (at most its length): the spaces at the
 * end of them become the blank count.  The pointer stays (a value cut to
 * nothing keeps its block, as for bdta3_colstr_trim).  Returns 0. */
QZ_API i32 bdta3_trunc_value(bdta3_str_cell* cell, u16 n);
/* A value of fixed character length: cut after max_chars characters when
 * longer (only with the data layer's MySQL fault tolerance, else -6108),
 * else padded to max_chars characters with counted blanks (-6108 when the
 * blanks held exceed the pad in COMPATIBLE_MODE 2).  No push. */
QZ_API i32 bdta3_adjust_fix_clen_value(struct qzenv* env, bdta3_str_cell* cell, u16 max_chars);
/* A value found longer than max_chars characters (chars whole characters
 * and tail bytes of a cut last one over its bytes): cut at a character
 * boundary or drop tail bytes (fault tolerance), or lower the blank count
 * (not in COMPATIBLE_MODE 2); else -6108 pushed under
 * "bdta3_adjust_clen_value_low". */
QZ_API i32 bdta3_adjust_clen_value_low(struct qzenv* env, bdta3_str_cell* cell, u32 chars, u32 tail,
                                       u32 max_chars);
/* Positions start .. start + count - 1 of a character column fitted to
 * type's bytes, then to its characters (vclen: variable length; clen: fixed
 * when type counts fixed characters, else the variable rule). */
QZ_API i32 bdta3_col_adjust_vclen_values(struct qzenv* env, bdta3_col* col, u32 start, u32 count, const ntype* type);
QZ_API i32 bdta3_col_adjust_clen_values(struct qzenv* env, bdta3_col* col, u32 start, u32 count, const ntype* type);
/* BFILE texts checked (EC_INVALID_BFILE_DATA pushed, the cell unchanged),
 * their id cut off, then fitted to type's bytes. */
QZ_API i32 bdta3_col_adjust_bfile_values(struct qzenv* env, bdta3_col* col, u32 start, u32 count,
                                         const ntype* type);
/* Positions 0 .. n - 1 of a BIT column: non-zero values become 1.  Returns 0. */
QZ_API i32 bdta3_col_adjust_bit_values(bdta3_col* col, u32 n);
/* Positions 0 .. n - 1 fitted to type: CHAR, VARCHAR (BFILE, characters or
 * bytes), BIT, decimals (xdec_format's code) and date-times with a fraction
 * precision up to 8 (qztime_round_by_prec's code); other codes untouched. */
QZ_API i32 bdta3_col_adjust_values(struct qzenv* env, bdta3_col* col, u32 n, const ntype* type);
/* The loader's rules: CHAR padded or cut (server MySQL fault tolerance),
 * VARCHAR as bdta3_col_adjust_values, BINARY and VARBINARY cut when
 * tolerated; other codes untouched. */
QZ_API i32 bdta3_col_adjust_values_for_bldr(struct qzenv* env, bdta3_col* col, u32 n, const ntype* type);

/* ---- Whole batches: copy, clone, window, estimates ----------------------------------- */

/* Clears dst, then copies src's rows into it column by column (the
 * all-present flags with them; dst's columns become owned); dst's row count
 * becomes src's.  dst needs src's column count and storage classes and room
 * for src's rows.  0; EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION when it
 * lacks them (nothing changed); EC_OUT_OF_MEMORY (dst's row count 0).  Codes
 * are pushed under "bdta3_copy". */
QZ_API i32 bdta3_copy(struct qzenv* env, struct rt_memobj* mem, bdta3* src, bdta3* dst);
/* A new batch of src's types with `capacity` rows a column holding a copy
 * of src's rows, into *out.  0; EC_OUT_OF_MEMORY; the column creator's code
 * (EC_CLASS_IS_FORBIDDEN_FOR_SELECT_ITEM for CLASS);
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION when capacity is below src's
 * rows.  Codes are pushed under "bdta3_clone"; on failure nothing is kept
 * and *out is not written. */
QZ_API i32 bdta3_clone(struct qzenv* env, struct rt_memobj* mem, bdta3* src, bdta3** out, u32 capacity);
/* Row n of the column's data becomes its row 0: the flag and value pointers
 * advance, a string column's space offsets follow them.  Capacity and row
 * count are the caller's; the column's data may be released only after the
 * caller has restored its pointers.  Requires n rows of data behind. */
QZ_API void bdta3_col_move_n_rows(bdta3_col* col, u16 n);
/* Average bytes a row of the batch occupies (LOB locators by their stored
 * size, character columns by their byte space, other kinds by their in-batch
 * size), reduced against the longest column data f: the sum below 2f, 2f
 * below 6f, else a third.  0 for NULL or no rows; 0xFFFFFFFE when the LOB
 * sizes pass 32 bits. */
QZ_API u32 bdta3_calc_avg_row_size(const bdta3* batch);
/* Rows of n_cols columns of row_bytes each (4 more for kind 5, 11 and 12)
 * that a budget holds beside the batch's fixed bytes; at least 1, 0 when
 * test or n_cols is 0; saturating at 0xFFFFFFFF. */
QZ_API u32 bdta3_calc_rows_by_size(u32 test, u16 n_cols, u32 row_bytes, u64 budget, u32 kind);

QZ_END_DECLS

#endif /* QZ_BATCH_H */
