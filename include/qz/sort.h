/*
 * qz/sort.h - the toolkit of the batch sorts: comparators of batch cells by
 * type code and the three tables that hold them, the lookups that pick a
 * comparator for a column, multi-key comparisons of batch rows, binary
 * searches over sorted arrays, heap sorts of integer arrays, the
 * process-wide sort memory budget (limit item 3 of qz/mem.h), and the
 * single-column sort kernels over arrays of sort items.
 *
 * Conventions of this family:
 *  - A cell is what the storage class's cell-pointer routine returns for a
 *    present cell (qz/batch.h): i32, i64, float, double, xdec, qztime,
 *    interval_ym, interval_dt, qzrd, or a bdta3_str_cell for the character,
 *    binary and LOB types.
 *  - Order comparators answer -1, 0 or 1; equality comparators 1 (equal)
 *    or 0.  Both take the environment first (may be NULL: no session).
 *  - Nothing here keeps state or halts; everything may run on any number
 *    of threads at once.  Only the counting sorts allocate, from the
 *    caller's memory object, and free before they return.
 */
#ifndef QZ_SORT_H
#define QZ_SORT_H

#include "qz/base.h"
#include "qz/batch.h"
#include "qz/dta_cmp.h"
#include "qz/types.h"

QZ_BEGIN_DECLS

struct qzenv;

/* Order comparator: -1 when a sorts before b, 0 equal, 1 after.  `flags`
 * is the key's sort flag word or 0; only the string members, the binary
 * member (SORT2_FLAG_FE) and the BLOB member look at it. */
typedef i32 (*sort2_cmp_fn)(struct qzenv* env, const void* a, const void* b, u32 flags);
/* Equality comparator: 1 equal, 0 not; `len` is read (as u16) by
 * sort2_equ_normal_cmp alone. */
typedef i32 (*sort2_equ_fn)(struct qzenv* env, const void* a, const void* b, u32 len);

/* Sort flag bits read by the comparators. */
#define SORT2_FLAG_LOB_HOOK25 0x400u   /* BLOB: host compare of slot 25 */
#define SORT2_FLAG_LOB_SETTING 0x800u  /* BLOB: host compare of slot 44 */
#define SORT2_FLAG_LOB_HOOK40A 0x1000u /* BLOB: host compare of slot 40 */
#define SORT2_FLAG_LOB_HOOK40B 0x2000u /* BLOB: host compare of slot 40 */
#define SORT2_FLAG_FE 0x4000u          /* binary cells of the fully encrypting cipher */

/* Host hooks of the BLOB compare forms (slots of global_dta_hook).  Slot
 * 15, the general LOB compare, has the dta_lob_cmp_fn shape of
 * qz/dta_cmp.h; slot 25 the dta_json_cmp_fn shape.  Each answers a
 * negative code on failure, else writes -1, 0 or 1 to *out.  Slot 40
 * answers a negative value when it does not handle the pair. */
typedef i32 (*sort2_lob_cmp_flags_fn)(struct qzenv* env, const nstr* a, const nstr* b, u16 flags, i32* out);
typedef i32 (*sort2_lob_cmp_word_fn)(struct qzenv* env, u32 word, const nstr* a, const nstr* b, i32* out);
#define SORT2_HOOK_LOB_CMP_FLAGS 40
#define SORT2_HOOK_LOB_CMP_WORD 44

/* ---- Order comparators ------------------------------------------------------------ */

/* Signed 32-bit and 64-bit integers; unsigned 32-bit (not in the tables). */
QZ_API i32 sort2_cmp_simple_int(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 sort2_cmp_simple_int64(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 sort2_cmp_simple_ulint(struct qzenv* env, const void* a, const void* b, u32 flags);
/* Floats and doubles: a NaN after every number, two NaNs equal; otherwise
 * numeric order (-0.0 equals 0.0). */
QZ_API i32 sort2_cmp_simple_float(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 sort2_cmp_simple_double(struct qzenv* env, const void* a, const void* b, u32 flags);
/* xdec_cmp. */
QZ_API i32 sort2_cmp_simple_dec(struct qzenv* env, const void* a, const void* b, u32 flags);
/* bdta3_colstr_cmp / bdta3_colstr_cmp_with_blank with the caller's flags. */
QZ_API i32 sort2_cmp_simple_str(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 sort2_cmp_simple_str_with_blank(struct qzenv* env, const void* a, const void* b, u32 flags);
/* Binary cells: bdta3_col_bin_cmp_fe with SORT2_FLAG_FE (2 passed on for
 * an unregistered cipher), else bdta3_col_bin_cmp. */
QZ_API i32 sort2_cmp_binary(struct qzenv* env, const void* a, const void* b, u32 flags);
/* qztime_date_cmp, qztime_time_cmp, qztime_cmp; qztime_time_tz_cmp with 480
 * for a missing zone; qztime_datetime_tz_cmp under COMPATIBLE_MODE. */
QZ_API i32 sort2_cmp_simple_date(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 sort2_cmp_simple_time(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 sort2_cmp_simple_datetime(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 sort2_cmp_simple_time_tz(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 sort2_cmp_simple_datetime_tz(struct qzenv* env, const void* a, const void* b, u32 flags);
/* interval_ym_cmp, interval_dt_cmp, qzrd_cmp. */
QZ_API i32 sort2_cmp_simple_ivym(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 sort2_cmp_simple_ivdt(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 sort2_cmp_simple_rowid(struct qzenv* env, const void* a, const void* b, u32 flags);
/* LOB cells through the host.  Without a session (env or env->session
 * NULL: the LOB-access context) 0: the values count as equal.  BLOB picks
 * by the low 16 flag bits: 0x400 slot 25; else 0x1000/0x2000 slot 40 (a
 * negative answer falls through); else 0x800 slot 44 (with the word 0:
 * the client keeps no settings record); else the general compare, slot 15,
 * kind 0 (CLOB: always slot 15, kind 1, flags ignored).  While the general
 * compare runs, a thread in running state 'S' is lifted to running and put
 * back after.  A failing compare, or an empty slot (-543), is pushed once
 * under the comparator's name and the answer is 0. */
QZ_API i32 sort2_cmp_blob(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 sort2_cmp_clob(struct qzenv* env, const void* a, const void* b, u32 flags);
/* Signed 32-bit integers and the double rule, outside the tables. */
QZ_API i32 sort_cmp_int_simple(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 sort_cmp_double_simple(struct qzenv* env, const void* a, const void* b, u32 flags);

/* ---- Equality comparators ------------------------------------------------------------ */

/* Character cells: bdta3_colstr_cmp (blanks not significant) or the
 * _with_blank form, flags 0, answers 0. */
QZ_API i32 sort2_equ_str_cmp(struct qzenv* env, const void* a, const void* b, u32 len);
QZ_API i32 sort2_equ_str_cmp_with_blank(struct qzenv* env, const void* a, const void* b, u32 len);
QZ_API i32 sort2_equ_binary_cmp(struct qzenv* env, const void* a, const void* b, u32 len);
QZ_API i32 sort2_equ_xdec_cmp(struct qzenv* env, const void* a, const void* b, u32 len);
QZ_API i32 sort2_equ_rowid_cmp(struct qzenv* env, const void* a, const void* b, u32 len);
/* sort2_cmp_blob / sort2_cmp_clob with flags 0 answer 0. */
QZ_API i32 sort2_equ_blob_cmp(struct qzenv* env, const void* a, const void* b, u32 len);
QZ_API i32 sort2_equ_clob_cmp(struct qzenv* env, const void* a, const void* b, u32 len);
/* The first (u16) len bytes are identical: floats equal only bit for bit. */
QZ_API i32 sort2_equ_normal_cmp(struct qzenv* env, const void* a, const void* b, u32 len);
/* qztime bytes: 0-3 (date); 4-9 and 12 (time); 0-9 and 12 (datetime, zone
 * not compared); 4-11 (time with zone, fraction high byte not compared);
 * all 13 (datetime with zone). */
QZ_API i32 sort2_equ_date_cmp(struct qzenv* env, const void* a, const void* b, u32 len);
QZ_API i32 sort2_equ_time_cmp(struct qzenv* env, const void* a, const void* b, u32 len);
QZ_API i32 sort2_equ_datetime_cmp(struct qzenv* env, const void* a, const void* b, u32 len);
QZ_API i32 sort2_equ_time_tz_cmp(struct qzenv* env, const void* a, const void* b, u32 len);
QZ_API i32 sort2_equ_datetime_tz_cmp(struct qzenv* env, const void* a, const void* b, u32 len);

/* ---- Tables and lookups ------------------------------------------------------------ */

/* By type code 0..29 (slots 4 and 29 empty; never index past 29): order,
 * equality with blanks not significant, equality with blanks significant
 * for the character types. */
#define SORT2_N_CODES 30
QZ_API_DATA const sort2_cmp_fn sort2_cmp_fun_cluster[SORT2_N_CODES];
QZ_API_DATA const sort2_equ_fn sort2_equ_cmp_fun_cluster[SORT2_N_CODES];
QZ_API_DATA const sort2_equ_fn sort2_equ_cmp_fun_cluster_2[SORT2_N_CODES];

/* The order comparator of a type code (0..29): VARCHAR takes the with-blank
 * form when the blank switch of global_dta_var is 1 or (the switch not 1)
 * SPACE_COMPARE_MODE of the session is 1; else the table's entry.  The _ex
 * form reads only the switch.  _2: CHAR, CHAR form and VARCHAR always the
 * with-blank form, otherwise as the first. */
QZ_API sort2_cmp_fn sort2_simple_fun_search(struct qzenv* env, u16 type);
QZ_API sort2_cmp_fn sort2_simple_fun_search_ex(u16 type);
QZ_API sort2_cmp_fn sort2_simple_fun_search_2(struct qzenv* env, u16 type);
QZ_API sort2_cmp_fn sort2_get_sort2_cmp_simple_str_with_blank(void);
/* The equality comparator, as the order lookups (VARCHAR's exception is
 * sort2_equ_str_cmp_with_blank); _2: the entry of the second table. */
QZ_API sort2_equ_fn sort2_equ_fun_search(struct qzenv* env, u16 type);
QZ_API sort2_equ_fn sort2_equ_fun_search_ex(u16 type);
QZ_API sort2_equ_fn sort2_equ_fun_search_2(struct qzenv* env, u16 type);

/* ---- Rows, searches, heaps ------------------------------------------------------------ */

/* Row row_a of batch_a against row row_b of batch_b on n_keys columns:
 * column key_cols[i] by cmps[i] (flags 0), order[i] 'D' descending; a NULL
 * cell (flag not 1, markers included) sorts below a value on that key (so
 * above under 'D'); two NULLs are equal.  -1, 0 or 1 (n_keys 0: 0).
 * sort2_row_cmp first reads the null-flag bytes at the rows as given: flag
 * 2 is a high marker above every value whatever the order; both 2 on the
 * first key: 0; both 2 on a later key: on to the last key. */
QZ_API i32 sort2_col_cmp(struct qzenv* env, bdta3* batch_a, u32 row_a, bdta3* batch_b, u32 row_b,
                         const u16* key_cols, const sort2_cmp_fn* cmps, const i8* order, u16 n_keys);
QZ_API i32 sort2_row_cmp(struct qzenv* env, bdta3* batch_a, u32 row_a, bdta3* batch_b, u32 row_b,
                         const u16* key_cols, const sort2_cmp_fn* cmps, const i8* order, u16 n_keys);

/* Descriptor of search_binary_generic: the compared value of element i lies
 * at base + i x elem_size + key_offset.  The pointer form uses cmp alone. */
typedef struct sort2_search_desc {
  sort2_cmp_fn cmp;
  i32 elem_size;
  u16 key_offset;
} sort2_search_desc;
/* Bisection over n sorted elements, comparing element against key.  On a
 * hit *found = 1 and the position reached; on a miss *found = 0 and the
 * insertion position (0 for n 0).  A comparator answer other than -1, 0, 1
 * is read by its sign (2: after the key). */
QZ_API i64 search_binary_generic_pnt_arr(struct qzenv* env, const void* const* arr, const void* key, u64 n,
                                         i32* found, const sort2_search_desc* desc);
QZ_API i64 search_binary_generic(struct qzenv* env, const void* base, const void* key, u64 n, i32* found,
                                 const sort2_search_desc* desc);

/* Element of sort2_heap_ulint: payload and unsigned key. */
typedef struct sort2_ulint_item {
  i32 payload;
  u32 key;
} sort2_ulint_item;
/* In-place heap sorts (not stable): ascending by unsigned key with the
 * payloads moving along (ulint, _ex2, _ex3, _ex5); i64 descending (lint64);
 * u16 ascending (usint).  Fewer than two elements: nothing. */
QZ_API void sort2_heap_ulint(u32 n, sort2_ulint_item* e);
QZ_API void sort2_heap_ulint_ex2(u32 n, u32* keys, i32* p);
QZ_API void sort2_heap_ulint_ex3(u32 n, u32* keys, i32* p, i32* q);
QZ_API void sort2_heap_ulint_ex5(u32 n, u32* keys, u16* p);
QZ_API void sort2_heap_lint64(u32 n, i64* v);
QZ_API void sort2_heap_usint(u32 n, u16* v);
/* Sift-down from start over the indexes 0..last (max-heaps; the lint64
 * form a min-heap).  start == last (lint64: start >= last): nothing. */
QZ_API void sort2_heap_adjust(sort2_ulint_item* e, u32 start, u32 last);
QZ_API void sort2_heap_adjust_ex2(u32* keys, i32* p, u32 start, u32 last);
QZ_API void sort2_heap_adjust_ex3(u32* keys, i32* p, i32* q, u32 start, u32 last);
QZ_API void sort2_heap_adjust_ex5(u32* keys, u16* p, u32 start, u32 last);
QZ_API void sort2_heap_adjust_usint(u16* v, u32 start, u32 last);
QZ_API void sort2_heap_down_lint64(i64* v, u32 start, u32 last);
/* Builds the min-heap of sort2_heap_lint64 over n values. */
QZ_API void sort2_build_heap(u32 n, i64* v);

/* ---- Global sort buffer (limit item 3; sizes in MiB) ----------------------------- */

/* Used 0, maximum mb MiB. */
QZ_API void sort_init_global_sort_buf(u32 mb);
/* Replaces the maximum; the used count stays. */
QZ_API void sort_update_global_sort_buf(u32 mb);
QZ_API void sort_deinit_global_sort_buf(void);
/* 1 when mb more MiB fit under the maximum, else 0; reserves nothing. */
QZ_API i32 sort_alloc_global_sort_buf(double mb);
/* Free bytes (0 when used exceeds the maximum) >> 20. */
QZ_API u32 sort_get_global_sort_buf_free_size(void);
/* Writes maximum >> 20 and used >> 20 (either pointer may be NULL);
 * returns the used MiB. */
QZ_API i32 sort_get_global_sort_buf_used_info(i32* max_mb, i32* used_mb);

/* ---- Single-column sort kernels ------------------------------------------------- */

struct rt_memobj;

/* One row of a key column being sorted: its key cell (storage-class form:
 * i32 for TINYINT..INT, i64 for BIGINT, float, double, ...), the caller's
 * row number carried along, and the null flag of the null-flag sorts. */
typedef struct bdta3_sort_item {
  const void* key;
  u32 row;
  u8 null_flag;
  u8 spare[3];
} bdta3_sort_item;

/* Sorts items[0..n-1] by their key cells: the integer counting sort when
 * SORT_OPT_SIZE is not 0, n >= 100 and the type code is 5..8 and it
 * succeeds, else the heap sort under cmp.  col is passed through unread.
 * Does not fail, does not halt. */
QZ_API void bdta3_sort_col(struct qzenv* env, struct rt_memobj* mem, u16 type, u32 n, bdta3_sort_item* items,
                           bdta3_col* col, sort2_cmp_fn cmp, i8 order, u16 flags);
/* Heap sort under cmp (not stable): descending for the order characters
 * 'D', 'd', 'l', else ascending.  Moves key and row only (not null_flag). */
QZ_API void bdta3_heap_sort_col(struct qzenv* env, u32 n, bdta3_sort_item* items, bdta3_col* col, sort2_cmp_fn cmp,
                                i8 order, u16 flags);
/* Sifts items[start] down within the heap items[0..last]. */
QZ_API void bdta3_heap_adjust(struct qzenv* env, sort2_cmp_fn cmp, i8 order, u16 flags, bdta3_sort_item* items,
                              i32 start, i32 last);
/* Moves the first k rows of the order ('A' ascending, else descending) and
 * the rows tying with the k-th to the end of the array, the first row at
 * items[n-1]; writes their count to *taken (n = 0: nothing written; k = 0:
 * 0 written, nothing moved).  unused is not read. */
QZ_API void bdta3_heap_part_sort_col(struct qzenv* env, u32 n, u32 k, bdta3_sort_item* items, const void* unused,
                                     sort2_cmp_fn cmp, i8 order, u32* taken);
/* Stable counting sort of TINYINT/SMALLINT/INT (read as i32) and BIGINT
 * (type 8, i64) keys, ascending for 'A', 'a', 'L', else descending.  Work
 * memory from mem.  Returns 1 sorted, 0 not run (items untouched). */
QZ_API i32 bdta3_count_sort_col_int(struct qzenv* env, struct rt_memobj* mem, u16 type, u32 n,
                                    bdta3_sort_item* items, i8 order);
/* The counting placement over caller arrays: work holds n items, counters
 * max - min + 1 u32; min and max point at the extreme keys (i64 for type
 * 8, else i32).  Returns 1 or 0 like the above. */
QZ_API i32 bdta3_count_sort_col_int_with_space(struct qzenv* env, struct rt_memobj* mem, u16 type, u32 n,
                                               bdta3_sort_item* items, i8 order, bdta3_sort_item* work,
                                               u32* counters, const void* min, const void* max);
/* Counting sorts of REAL and DOUBLE keys (sign partition, then bit-field
 * passes) in the order of sort2_cmp_simple_float / _double: a NaN of
 * either sign after every number, so last ascending ('A', 'a', 'L') and
 * first descending.  Return 1 sorted, 0 not (the items then permuted by
 * the sign partition only).  type is not read. */
QZ_API i32 bdta3_count_sort_col_float(struct qzenv* env, struct rt_memobj* mem, u16 type, u32 n,
                                      bdta3_sort_item* items, i8 order);
QZ_API i32 bdta3_count_sort_col_double(struct qzenv* env, struct rt_memobj* mem, u16 type, u32 n,
                                       bdta3_sort_item* items, i8 order);
/* The bit-field passes: items[0..split-1] descending, items[split..n-1]
 * ascending by the bits of each pass {first, last} (bit 0 = the sign bit),
 * 32-bit keys when is32, else 64-bit.  Returns 1, or 0 with the items
 * unchanged. */
QZ_API i32 bdta3_count_sort_col_right_move_to_int_cmp(struct qzenv* env, struct rt_memobj* mem, u32 n, u32 split,
                                                      bdta3_sort_item* items, i32 is32, const u16* passes,
                                                      u16 n_passes);

/* ---- NULL splitting, last-key distinct and cardinality registers -------------------- */

/* The host's sort settings: the session's copies of COMPATIBLE_MODE,
 * ORDER_BY_NULLS_FLAG and SORT_FLAG, its worker slot and the statement
 * node being executed (kind BDTA3_NODE_STAT with a statistics collector in
 * state BDTA3_STAT_GATHERING feeds the cardinality registers).  The client
 * keeps none. */
#define BDTA3_NODE_STAT 73
#define BDTA3_STAT_GATHERING 2
typedef struct bdta3_stat_collector {
  u32 state;
  u8* registers;   /* 256 registers a worker slot; NULL: none */
  u64* row_counts; /* a row counter a worker slot; NULL: none */
  u32 updated;
} bdta3_stat_collector;
typedef struct bdta3_stmt_node {
  u16 kind;
  bdta3_stat_collector* stat;
} bdta3_stmt_node;
typedef struct bdta3_sess_para {
  struct qzenv* env; /* the session the record belongs to */
  u8 compatible_mode;
  u8 order_by_nulls_flag;
  u32 sort_flag;
  u16 worker_slot;
  bdta3_stmt_node* node;
} bdta3_sess_para;

/* Duplicate-processing modes of the last key. */
#define BDTA3_DIST_NONE 0
#define BDTA3_DIST_UNIQUE 1
#define BDTA3_DIST_REMOVE 2
#define BDTA3_DIST_MODEL 3

/* Sort items for the n rows of `rows` (through the column's selector when
 * use_sel is set and it has one), NULL rows first in reverse list order
 * (key not set), then the present rows in list order.  With empty_rule a
 * present cell whose first 8 bytes (at most its size) are zero counts as
 * empty: NULL rows, then empty rows (*empty_count, which the caller
 * zeroes), then the others.  *null_count = the NULL rows. */
QZ_API void bdta3_split_null(bdta3_sort_item* items, const bdta3_col* col, const u32* rows, u32 n, u32* null_count,
                             u32* empty_count, i32 empty_rule, i32 use_sel);
/* The same with the NULL rows last: present rows in list order (then the
 * empty rows under the rule), NULL rows in reverse list order. */
QZ_API void bdta3_split_null_null_last(bdta3_sort_item* items, const bdta3_col* col, const u32* rows, u32 n,
                                       u32* null_count, u32* empty_count, i32 empty_rule, i32 use_sel);
/* NULL rows first, every item carrying its null-flag byte (bound markers 5
 * and 6, the high marker 2, kept); no selector. */
QZ_API void bdta3_split_null_with_null_flag(bdta3_sort_item* items, const bdta3_coldata* data, const u32* rows, u32 n,
                                            u32* null_count);
/* 1 when a null flag above 1 appears in some column's rows (through the
 * selector), else 0. */
QZ_API i32 bdta3_has_special_null_flag(const bdta3* batch);
/* Moves items[start..end-1] and rows[start..end-1] behind the first n
 * positions of both arrays (the rest moves down).  0, or EC_OUT_OF_MEMORY
 * (pushed) when the temporary copies cannot be had.  Requires start <=
 * end <= n. */
QZ_API i32 bdta3_cell_move(struct qzenv* env, struct rt_memobj* mem, u32 n, bdta3_sort_item* items, void* unused,
                           u32* rows, void* unused2, u32 end, u32 start);
/* Last-key duplicate processing of the sorted present rows start..count-1
 * (NULL rows before start).  Mode 1 or 3: equal neighbours give
 * EC_VIOLATE_UNIQUE_CONSTRAINT or EC_THE_CELL_CORRESPONDING_TO_THE_DIMENSIONS, pushed (mode 1 with
 * `tolerant` in compatibility mode 4 or 7: no check).  Mode 2: each run of
 * equal rows keeps its first row, the others move behind the result;
 * *row_count and rows[] follow.  0 or the code (pushed). */
QZ_API i32 bdta3_last_col_distinct_process(struct qzenv* env, struct rt_memobj* mem, u32* rows, void* unused,
                                           u32 count, u32 start, void* unused2, bdta3_sort_item* items,
                                           void* unused3, sort2_cmp_fn cmp, i32 mode, u32* row_count, i32 tolerant,
                                           u16 flags);
/* The same for items[0..count-1] present, null_count NULL rows after them;
 * the NULL rows stay in the result, directly behind the kept rows. */
QZ_API i32 bdta3_last_col_distinct_process_null_last(struct qzenv* env, struct rt_memobj* mem, u32* rows,
                                                     void* unused, void* unused2, u32 null_count, u32 count,
                                                     bdta3_sort_item* items, void* unused3, sort2_cmp_fn cmp,
                                                     i32 mode, u32* row_count, i32 tolerant, u16 flags);
/* Feeds the batch's rows of the column into the worker slot's registers
 * when the settings record's node is gathering statistics; adds the row
 * count to the slot's counter and marks the collector updated.  0 or a
 * negative code (pushed).  para NULL: 0. */
QZ_API i32 bdta3_calc_stat_hll_register_if_necessary(bdta3_sess_para* para, bdta3_col* col, bdta3* batch, u16 type);
/* Raises registers[h & 0xFF] to the rank of h >> 8 (1 + its trailing zero
 * bits over 56, 57 for 0), h the MurmurHash64A (seed 5381) of each present
 * data row 0..n-1 (strings and LOBs: their bytes without trailing blanks;
 * other types: the whole cell).  Types 4 and above 28: nothing.  0. */
QZ_API i32 bdta3_calc_stat_hll_register_low(void* unused, void* unused2, u8* registers, const bdta3_col* col, u16 type,
                                            u32 n);

/* ---- Partition-bound sort ------------------------------------------------------------- */

/* Null-flag bytes of the bound sort: 0 NULL, 2 a cell above every value. */
#define BDTA3_FLAG_HIGH 2
/* Sorts rows[0..n-1] in place on n_keys keys (cmps required): NULLs
 * first, values by cmps[k], high markers last ('D', 'd', 'l' reverse a
 * key); runs of equal keys are sorted on the next keys.  *out_n = n.  0,
 * EC_OUT_OF_MEMORY, or EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION for a key
 * column beyond the batch (logged, pushed). */
QZ_API i32 bdta3_sort_for_hp(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch, u32 n, u32* rows,
                             u16 n_keys, const u16* key_cols, const i8* orders, i32 carried, const sort2_cmp_fn* cmps,
                             u32* out_n);
/* The run walk of the bound sort over items[start..*n-1]. */
QZ_API i32 bdta3_sort_next_key_for_hp(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch,
                                      bdta3_sort_item* items, sort2_cmp_fn cmp, u32* n, u32 start, i32 carried,
                                      const i8* orders, u16 n_keys, const u16* key_cols, const sort2_cmp_fn* cmps,
                                      u32* rows);
/* Heap sort (not stable) of flagged items under the bound order, and its
 * sift-down of items[start] within items[0..last]. */
QZ_API void bdta3_heap_sort_col_with_null_flag(struct qzenv* env, u32 n, bdta3_sort_item* items, sort2_cmp_fn cmp,
                                               i8 order);
QZ_API void bdta3_heap_adjust_with_null_flag(struct qzenv* env, sort2_cmp_fn cmp, i8 order, bdta3_sort_item* items,
                                             i32 start, i32 last);

/* ---- Batch row comparison and groups --------------------------------------------------- */

/* Row ra of batch a against row rb of batch b on n_keys keys (column
 * ka[i] of a against kb[i] of b): cmps[i] with key_flags[i] (0 without the
 * array) on two present cells; a NULL cell (flag not 1, markers included)
 * sorts below a value; two NULLs are equal and set *both_null.  -1, 0 or
 * 1 (n_keys 0: 0).  The variants differ only as named:
 *  - _all_not_null: the caller promises present cells;
 *  - _and_null_is_equ: a NULL on either side is equal, *null_seen set (flags 0);
 *  - _and_adflag: NULL first, last for 'L'/'l'; 'D','d','l' reverse a
 *    comparator result, never a NULL one (flags 0);
 *  - _and_nulls_flag: NULL last where nulls_last[i] is non-zero (flags 0);
 *  - _ex forms: the high marker (flag byte 2 at the rows as given) first,
 *    as sort2_row_cmp (flags 0);
 *  - _for_hj_key_null_equ: two NULLs equal, *null_seen set unless
 *    null_equal[i] (flags 0); the form without keys compares column i of a
 *    with column i of b for every column of a (key_flags);
 *  - bdta3_row_cmp[_with_null_flag_ret]: every column of a against the
 *    same column of b;
 *  - _extend_key: key_cols serve both batches, cmps and key_flags taken at
 *    index key_cols[i]. */
QZ_API i32 bdta3_row_cmp_with_key_and_null_flag_ret(struct qzenv* env, const bdta3* a, u32 ra, const u16* ka,
                                                    const bdta3* b, u32 rb, const u16* kb, u16 n_keys,
                                                    const sort2_cmp_fn* cmps, i32* both_null, const u16* key_flags);
QZ_API i32 bdta3_row_cmp_with_key(struct qzenv* env, const bdta3* a, u32 ra, const u16* ka, const bdta3* b, u32 rb,
                                  const u16* kb, u16 n_keys, const sort2_cmp_fn* cmps, const u16* key_flags);
QZ_API i32 bdta3_row_cmp_with_key_all_not_null(struct qzenv* env, const bdta3* a, u32 ra, const u16* ka,
                                               const bdta3* b, u32 rb, const u16* kb, u16 n_keys,
                                               const sort2_cmp_fn* cmps, const void* unused, const u16* key_flags);
QZ_API i32 bdta3_row_cmp_with_key_and_null_is_equ(struct qzenv* env, const bdta3* a, u32 ra, const u16* ka,
                                                  const bdta3* b, u32 rb, const u16* kb, u16 n_keys,
                                                  const sort2_cmp_fn* cmps, i32* null_seen);
QZ_API i32 bdta3_row_cmp_with_key_and_adflag(struct qzenv* env, const bdta3* a, u32 ra, const u16* ka, const bdta3* b,
                                             u32 rb, const u16* kb, const i32* orders, u16 n_keys,
                                             const sort2_cmp_fn* cmps);
QZ_API i32 bdta3_row_cmp_with_key_and_nulls_flag(struct qzenv* env, const bdta3* a, u32 ra, const u16* ka,
                                                 const bdta3* b, u32 rb, const u16* kb, u16 n_keys, const i8* orders,
                                                 const i8* nulls_last, const sort2_cmp_fn* cmps);
QZ_API i32 bdta3_row_cmp_with_key_and_null_flag_ret_ex(struct qzenv* env, const bdta3* a, u32 ra, const u16* ka,
                                                       const bdta3* b, u32 rb, const u16* kb, u16 n_keys,
                                                       const sort2_cmp_fn* cmps, i32* both_null);
QZ_API i32 bdta3_row_cmp_with_key_ex(struct qzenv* env, const bdta3* a, u32 ra, const u16* ka, const bdta3* b, u32 rb,
                                     const u16* kb, u16 n_keys, const sort2_cmp_fn* cmps);
QZ_API i32 bdta3_row_cmp_with_key_for_hj_key_null_equ(struct qzenv* env, const bdta3* a, u32 ra, const u16* ka,
                                                      const bdta3* b, u32 rb, const u16* kb, u16 n_keys,
                                                      const sort2_cmp_fn* cmps, const i16* null_equal,
                                                      i32* null_seen);
QZ_API i32 bdta3_row_cmp_for_hj_key_null_equ(struct qzenv* env, const bdta3* a, u32 ra, const bdta3* b, u32 rb,
                                             const sort2_cmp_fn* cmps, const i16* null_equal, i32* null_seen,
                                             const u16* key_flags);
QZ_API i32 bdta3_row_cmp_with_null_flag_ret(struct qzenv* env, const bdta3* a, u32 ra, const bdta3* b, u32 rb,
                                            const sort2_cmp_fn* cmps, i32* both_null, const u16* key_flags);
QZ_API i32 bdta3_row_cmp(struct qzenv* env, const bdta3* a, u32 ra, const bdta3* b, u32 rb, const sort2_cmp_fn* cmps,
                         const u16* key_flags);
QZ_API i32 bdta3_row_cmp_with_null_flag_ret_extend_key(struct qzenv* env, u16 n_keys, const bdta3* a, u32 ra,
                                                       const bdta3* b, u32 rb, const u16* key_cols,
                                                       const sort2_cmp_fn* cmps, i32* both_null,
                                                       const u16* key_flags);
QZ_API i32 bdta3_row_cmp_extend_key(struct qzenv* env, u16 n_keys, const bdta3* a, u32 ra, const bdta3* b, u32 rb,
                                    const u16* key_cols, const sort2_cmp_fn* cmps, const u16* key_flags);
/* Typed key values against the row's cells (read into one reused node):
 * values[i] NULL gives -1; else cmps[i](value, cell, 0); orders[i] 'D',
 * 'd', 'l' reverse either result.  -1, 0 or 1. */
QZ_API i32 bdta3_row_cmp_with_dop_data_arr_with_asc_flag(struct qzenv* env, struct rt_memobj* mem, bdta3* batch,
                                                         u32 row, const u16* keys, u16 n_keys, void* const* values,
                                                         const dta_cmp_fn* cmps, const i8* orders);
/* 1 when the stored rows are in order on the keys (NULL below every
 * value, orders reversing), else 0.  _ex: every row strictly after its
 * predecessor; *equal_pair 1 when an equal pair ended the check. */
QZ_API i32 bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag(struct qzenv* env, const bdta3* batch, const u16* keys,
                                                              u16 n_keys, const sort2_cmp_fn* cmps, const i8* orders);
QZ_API i32 bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag_ex(struct qzenv* env, const bdta3* batch,
                                                                 const u16* keys, u16 n_keys,
                                                                 const sort2_cmp_fn* cmps, const i8* orders,
                                                                 i32* equal_pair);
/* Eliminates candidate rows of b (0xFFFF: gone) that do not match row ra
 * of a on every key (a NULL matches a NULL); their row numbers go to
 * rejected[], sorted ascending, their count to *n_rejected.  0. */
QZ_API i32 bdta3_row_cmp_with_match_flag_ret(struct qzenv* env, const bdta3* a, u32 ra, const u16* ka, const bdta3* b,
                                             u16* candidates, u32 n_candidates, const u16* kb, u16 n_keys,
                                             const sort2_cmp_fn* cmps, const u16* key_flags, u16* rejected,
                                             u32* n_rejected);
/* 1 when the rows are equal on every key (by b's storage class: strings,
 * BLOB and CLOB through their comparators, decimals, date-times, else the
 * cell bytes); NULLs equal only with nulls_equal and the same flag byte. */
QZ_API i32 bdta3_row_is_equ_with_key(struct qzenv* env, const bdta3* a, u32 ra, const bdta3* b, u32 rb, u16 n_keys,
                                     const u16* ka, const u16* kb, i32 nulls_equal);
/* Group lists (the position of each group's last row) of rows in key
 * order, by equality comparators (non-zero: equal).  col: one column over
 * start..end, NULL rows only at the two ends forming groups of their own.
 * low_fast / low_normal: several keys, each group of the first split on
 * the next (fast keeps ranges up to 1024 rows on the stack, longer ones
 * take the allocating form).  gen_group: rows start..last, each_row 1 one
 * group a row; gen_group_fast: the whole batch; both write 0xFFFFFFFF for
 * the last end.  0, EC_OUT_OF_MEMORY, or
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION for a key beyond the batch
 * (logged, pushed).  ends holds a slot for every row. */
QZ_API i32 bdta3_col_gen_group(struct qzenv* env, const bdta3_col* col, sort2_equ_fn equ, u32 start, u32 end,
                               u32* ends, u32* n_groups);
QZ_API i32 bdta3_gen_group_low_fast(struct qzenv* env, const bdta3* batch, const sort2_equ_fn* equs, u32 start,
                                    u32 end, const u16* keys, u16 n_keys, u32* ends, u32* n_groups);
QZ_API i32 bdta3_gen_group_low_normal(struct qzenv* env, const bdta3* batch, const sort2_equ_fn* equs, u32 start,
                                      u32 end, const u16* keys, u16 n_keys, u32* ends, u32* n_groups);
QZ_API i32 bdta3_gen_group(struct qzenv* env, const bdta3* batch, const sort2_equ_fn* equs, const u16* keys,
                           u16 n_keys, u32 start, u32* ends, u32* n_groups, i32 each_row);
QZ_API i32 bdta3_gen_group_fast(struct qzenv* env, const bdta3* batch, const sort2_equ_fn* equs, const u16* keys,
                                u16 n_keys, u32* ends, u32* n_groups);
/* The column's value array for type codes 0-3, 5-29, 52 and 53; NULL for
 * others. */
QZ_API void* bdta3_get_data_arr_by_type(const bdta3_col* col, u16 type);

/* ---- Bucket sorts ------------------------------------------------------------------- */

/* Argument block of the bucket sorts, owned by the caller; the sorts set
 * the working fields themselves (the bitmap and the running position are
 * cleared on entry to bdta3_bucket_sort_col). */
typedef struct bdta3_sort_args {
  const bdta3* batch;
  const u16* key_cols;   /* key_cols[0]: the column sorted */
  const void* data;      /* not read */
  sort2_cmp_fn cmp;      /* read by the string sort only */
  const i8* orders;      /* orders[0] 'D', 'd', 'l': descending */
  u16 flags;             /* 0x100 case-sensitive, 0x200 case-insensitive string sort */
  u16 n_keys;            /* above 1: later keys follow */
  i32 ncase;             /* string sort: case-insensitive */
  u32 heap_cap;          /* string sort: items the heap buffer holds */
  bdta3_sort_item* heap; /* string sort: heap buffer */
  i32 blank;             /* string sort: trailing blanks count */
  u32 counters[257];
  u32 tails[257];
  void* links;
  void* parent_links;
  u32 parent_head;
  u8* same;              /* same-flag bitmap (caller frees), or NULL */
  u32 out_pos;
} bdta3_sort_args;

/* 1 when column key_cols[0] suits the bucket sort: type codes 5-11, 14,
 * 16; character types unless flags has 0x200 and GLOBAL_CHARSET is 0. */
QZ_API i32 bdta3_sort_need_bucket(struct qzenv* env, const bdta3* batch, const u16* key_cols, u32 n, u16 flags);
/* Fills the first seven fields; 0. */
QZ_API i32 bdta3_sort_args_init(bdta3_sort_args* args, const bdta3* batch, const u16* key_cols, const void* data,
                                sort2_cmp_fn cmp, const i8* orders, u16 flags, u16 n_keys);
/* Sorts the n present items of key_cols[0] by the family's digits, stable
 * in both directions, into rows_out (their row numbers).  When mode is
 * not 0 or later keys follow, types 5-11, 14 and 16 also get the
 * same-flag bitmap in args->same (bit i: position i equals i - 1).  Work
 * memory (16 bytes a row plus the bitmap) is first asked of the global
 * sort buffer.  Character keys (type codes 0-2) go to
 * bdta3_bucket_sort_varchar (lanes of 10 bytes a row, the same request);
 * when mode is not 0 or later keys follow, items are then rewritten in the
 * sorted order, each pointing at its row's cell (through the column's row
 * selector when use_sel is 1).  0, or EC_OUT_OF_MEMORY (refused, short, or
 * a type without a bucket sort: the caller then sorts by comparator;
 * nothing pushed). */
QZ_API i32 bdta3_bucket_sort_col(struct qzenv* env, struct rt_memobj* mem, bdta3_sort_args* args, u32 n,
                                 bdta3_sort_item* items, i32 mode, u32* rows_out, i32 use_sel);
/* The sorts of one family over items[0..*n-1] into rows_out, setting the
 * bits of args->same when it is given (pass 0; every digit pass runs
 * inside, so a later pass does nothing).  Work memory from mem.  0, or
 * EC_OUT_OF_MEMORY. */
QZ_API i32 bdta3_bucket_sort_int32(struct qzenv* env, struct rt_memobj* mem, bdta3_sort_args* args, u32* n,
                                   bdta3_sort_item* items, u32* rows_out, u16 pass);
QZ_API i32 bdta3_bucket_sort_int64(struct qzenv* env, struct rt_memobj* mem, bdta3_sort_args* args, u32* n,
                                   bdta3_sort_item* items, u32* rows_out, u16 pass);
QZ_API i32 bdta3_bucket_sort_float(struct qzenv* env, struct rt_memobj* mem, bdta3_sort_args* args, u32* n,
                                   bdta3_sort_item* items, u32* rows_out, u16 pass);
QZ_API i32 bdta3_bucket_sort_double(struct qzenv* env, struct rt_memobj* mem, bdta3_sort_args* args, u32* n,
                                    bdta3_sort_item* items, u32* rows_out, u16 pass);
QZ_API i32 bdta3_bucket_sort_dec(struct qzenv* env, struct rt_memobj* mem, bdta3_sort_args* args, u32* n,
                                 bdta3_sort_item* items, u32* rows_out, u16 pass);
QZ_API i32 bdta3_bucket_sort_date(struct qzenv* env, struct rt_memobj* mem, bdta3_sort_args* args, u32* n,
                                  bdta3_sort_item* items, u32* rows_out, u16 pass);
QZ_API i32 bdta3_bucket_sort_datetime(struct qzenv* env, struct rt_memobj* mem, bdta3_sort_args* args, u32* n,
                                      bdta3_sort_item* items, u32* rows_out, u16 pass);
/* The string sort's lanes: a level's rows are item indexes at rows[head ..
 * head + count), with a spare lane and a per-position mark (bucket or
 * partition side) at the same offsets; all three cover the n rows. */
typedef struct bdta3_sort_lane {
  u32* rows;
  u32* spare;
  u16* marks;
} bdta3_sort_lane;
/* Sorts the character key (type codes 0-2) of a level by its bytes from
 * position depth on, into rows_out: buckets 0 (text ended), 32 (inside the
 * trailing blanks, when args->blank is 1), byte + 1 (A-Z folded to a-z when
 * args->ncase is set); a bucket of one row is written, of at most 500 rows
 * (or any from depth 20) sorted by bdta3_sort_col under args->cmp, of 501
 * or more that holds 0.8 of its level or lies at depth 8 or deeper split by
 * bdta3_quick_sort_col_three, else sorted a level deeper.  Stable except
 * inside the comparator kernel.  args->links is the bdta3_sort_lane; depth
 * 0 sorts items[0 .. *n - 1] (its rows lane filled here), a deeper level
 * the *n indexes at args->parent_head.  0, or EC_OUT_OF_MEMORY (the heap
 * buffer refused; rows_out partly written). */
QZ_API i32 bdta3_bucket_sort_varchar(struct qzenv* env, struct rt_memobj* mem, bdta3_sort_args* args, u32* n,
                                     bdta3_sort_item* items, u32* rows_out, u16 depth);
/* Bucket 0 of a level (count indexes at lane->rows[head]): rows in list
 * order, or by trailing-blank count (bdta3_sort_col, type 7,
 * sort2_cmp_simple_ulint) when args->blank is 1; written at rows_out[*pos],
 * *pos advanced.  0 or EC_OUT_OF_MEMORY. */
QZ_API i32 bdta3_bucket_sort_varchar_zero(struct qzenv* env, struct rt_memobj* mem, bdta3_sort_args* args, u32 head,
                                          u32 count, const bdta3_sort_lane* lane, const bdta3_sort_item* items,
                                          u32* rows_out, u32* pos);
/* Makes args->heap hold at least n items: capacity 0 grows to max(n,
 * 2000), else to max(2 x capacity, n), asked first of the global sort
 * buffer; the old contents are not kept.  0 or EC_OUT_OF_MEMORY. */
QZ_API i32 bucket_extend_heap_size(struct qzenv* env, struct rt_memobj* mem, bdta3_sort_args* args, u32 n);
/* Splits lane->rows[head .. head + count) around its first row by cmp into
 * lane->spare at the same offsets, each part in list order: the rows
 * before the pivot in the order ('D', 'd', 'l' descending), the pivot and
 * its equals, the rows after; their counts in *before_count and
 * *after_count.  lane->marks is overwritten. */
QZ_API void bdta3_quick_sort_col_three_low(struct qzenv* env, u32 count, const bdta3_sort_item* items, u32 head,
                                           const bdta3_sort_lane* lane, sort2_cmp_fn cmp, i8 order, u16 flags,
                                           u32* before_count, u32* after_count);
/* Partitions a bucket as above (args->cmp, orders[0], flags) and sorts the
 * outer parts a level deeper, writing the whole bucket at rows_out[*pos]
 * and advancing *pos.  0 or the first negative result. */
QZ_API i32 bdta3_quick_sort_col_three(struct qzenv* env, struct rt_memobj* mem, bdta3_sort_args* args, u32 count,
                                      const bdta3_sort_item* items, u32* rows_out, u32 head,
                                      const bdta3_sort_lane* lane, u32* pos, u16 depth);
/* Digits: bucket order is key order.  Integers: pass 0 0..256 (the sign
 * split at 128/129), later passes the bytes (of the magnitude, inverted,
 * for negatives).  REAL/DOUBLE: -inf .. -0.0 (127), 0.0 (128) .. +inf,
 * NaNs of either sign last.  DECIMAL: the stored form (zero 1, ended
 * positives 1, ended negatives 101).  DATE/TIMESTAMP: year high byte +
 * 19 (clamped to 0..255), year low byte, month, day, hour, minute,
 * second, nanoseconds high to low; the zone is not part of the key. */
QZ_API u32 sort_get_bucket_seq_int32_first(i32 v);
QZ_API u32 sort_get_bucket_seq_int32(i32 v, u16 k);
QZ_API u32 sort_get_bucket_seq_int64_first(i64 v);
QZ_API u32 sort_get_bucket_seq_int64(i64 v, u16 k);
QZ_API u32 sort_get_bucket_seq_float_first(const void* cell);
QZ_API u32 sort_get_bucket_seq_float(const void* cell, u16 k);
QZ_API u32 sort_get_bucket_seq_double_first(const void* cell);
QZ_API u32 sort_get_bucket_seq_double(const void* cell, u16 k);
QZ_API u32 sort_get_bucket_seq_dec_first(const void* cell);
QZ_API u32 sort_get_bucket_seq_dec(const void* cell, u16 k);
QZ_API u32 sort_get_bucket_seq_date_first(const void* cell);
QZ_API u32 sort_get_bucket_seq_date(const void* cell, u16 k);
QZ_API u32 sort_get_bucket_seq_datetime_first(const void* cell);
QZ_API u32 sort_get_bucket_seq_datetime(const void* cell, u16 k);
/* The highest bucket of a pass of DATE/TIMESTAMP (58, 255, 12, 31, 24,
 * 60, 60, 255 ...) into *range. */
QZ_API void sort_get_bucket_range_date(u16 pass, u16* range);
QZ_API void sort_get_bucket_range_datetime(u16 pass, u16* range);

/* ---- Multi-key batch sort -------------------------------------------------------------- */

/* Control flags of the driver: reach cells through the key columns' row
 * selectors; the bucket sort may be used. */
#define BDTA3_SORT_USE_SELECTOR 1
#define BDTA3_SORT_USE_BUCKET 2

/* Sorts rows[0..n-1] in place on n_keys keys (per-key column numbers,
 * order characters 'D' descending, else ascending, optional NULL places
 * (non-zero: NULLs after the values, else before), optional sort flags
 * and comparators (NULL: looked up by type code)), the first key first,
 * each run of equal keys on the next.  The last key applies mode
 * (BDTA3_DIST_*); mode 1 first tests uniqueness on the leading keys (all
 * but the last, or the last two with tail 1), then sorts the rows left on
 * all keys.  *out_n = the rows kept (mode 2 puts removed rows behind on
 * the comparison paths).  0, EC_OUT_OF_MEMORY, EC_TOO_MANY_NESTED_LEVELS
 * (stack beyond the work-thread limit, measured from the first level),
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION (a key column beyond the
 * batch, logged), EC_VIOLATE_UNIQUE_CONSTRAINT or
 * EC_THE_CELL_CORRESPONDING_TO_THE_DIMENSIONS; errors are pushed as the
 * levels pass them up.  The session's sort settings (env->sort_para) are
 * read when present. */
QZ_API i32 bdta3_sort(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch, u32 n, u32* rows, i32 carried,
                      u16 n_keys, const u16* key_cols, const i8* orders, const i8* null_places, const u16* key_flags,
                      i32 mode, const sort2_cmp_fn* cmps, u32* out_n, i32 tail);
/* bdta3_sort through the row selectors, no sort flags or uniqueness
 * pre-pass; the bucket sort when SORT_FLAG has 0x4. */
QZ_API i32 bdta3_sort_with_selector(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch, u32 n, u32* rows,
                                    i32 carried, u16 n_keys, const u16* key_cols, const i8* orders,
                                    const i8* null_places, i32 mode, const sort2_cmp_fn* cmps, u32* out_n);
/* One level: NULLs first (_nullex: by null_places[0]); all_null / some_null
 * tell whether every / some earlier key of these rows was NULL. */
QZ_API i32 bdta3_sort_low(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch, u32 n, u32* rows, i32 carried,
                          i32 all_null, i32 some_null, u16 n_keys, const u16* key_cols, const i8* orders,
                          const u16* key_flags, i32 mode, const sort2_cmp_fn* cmps, u32* out_n, i32 ctl);
QZ_API i32 bdta3_sort_low_nullex(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch, u32 n, u32* rows,
                                 i32 carried, i32 all_null, i32 some_null, u16 n_keys, const u16* key_cols,
                                 const i8* orders, const i8* null_places, const u16* key_flags, i32 mode,
                                 const sort2_cmp_fn* cmps, u32* out_n, i32 ctl);
/* Run walks of a level over positions start..*count-1 (the level's keys:
 * index 0 is this key, the runs sort on the next): by the comparator over
 * the sorted items, or by the same-flag bitmap (bit b: position start + b,
 * counting removed rows).  Rows a run's sort removes go behind the level
 * (comparator walks; the _nullex walk behind the NULL group too) or are
 * dropped (bitmap walks); *count falls.  0 or the code (pushed). */
QZ_API i32 bdta3_sort_next_key(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch, bdta3_sort_item* items,
                               sort2_cmp_fn cmp, u32* count, u32 start, i32 mode, u16 n_keys, const u16* key_cols,
                               const i8* orders, const u16* key_flags, const sort2_cmp_fn* cmps, u32* rows,
                               i32 carried, i32 some_null, i32 ctl);
QZ_API i32 bdta3_sort_next_key_with_same_flag(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch,
                                              const u8* same, u32* count, u32 start, i32 mode, u16 n_keys,
                                              const u16* key_cols, const i8* orders, const u16* key_flags,
                                              const sort2_cmp_fn* cmps, u32* rows, i32 carried, i32 some_null,
                                              i32 ctl);
QZ_API i32 bdta3_sort_next_key_nullex(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch,
                                      bdta3_sort_item* items, sort2_cmp_fn cmp, u32* count, u32 start, u32 end,
                                      i32 mode, u16 n_keys, const u16* key_cols, const i8* orders,
                                      const i8* null_places, const u16* key_flags, const sort2_cmp_fn* cmps,
                                      u32* rows, i32 carried, i32 some_null, i32 ctl);
QZ_API i32 bdta3_sort_next_key_nullex_with_same_flag(struct qzenv* env, struct rt_memobj* mem, const bdta3* batch,
                                                     const u8* same, u32* count, u32 start, u32 end, i32 mode,
                                                     u16 n_keys, const u16* key_cols, const i8* orders,
                                                     const i8* null_places, const u16* key_flags,
                                                     const sort2_cmp_fn* cmps, u32* rows, i32 carried,
                                                     i32 some_null, i32 ctl);
/* Last-key duplicate processing by the same-flag bitmap over the
 * non-NULL positions start..n-1 (bit b: position start + b); the
 * null_last form for non-NULL positions 0..nn-1 with the NULL rows behind
 * (moved down to follow the kept rows).  Mode 2 drops the removed rows.
 * 0 or the code (pushed). */
QZ_API i32 bdta3_last_col_distinct_process_with_same_flag(struct qzenv* env, struct rt_memobj* mem, u32* rows,
                                                          i32 carried, u32 n, u32 start, u32 nn, i32 mode, u32* out_n,
                                                          i32 some_null, const u8* same);
QZ_API i32 bdta3_last_col_distinct_process_null_last_with_same_flag(struct qzenv* env, struct rt_memobj* mem,
                                                                    u32* rows, i32 carried, u32 n, u32 start, u32 nn,
                                                                    i32 mode, u32* out_n, i32 some_null,
                                                                    const u8* same);

QZ_END_DECLS

#endif /* QZ_SORT_H */
