/*
 * qz/batch_msg.h - single values from messages into column batch cells,
 * and small predicates over batch columns, string cells and type codes
 * (the batch itself is qz/batch.h).
 *
 * Conventions as in qz/batch.h: the environment record first (may be
 * NULL), codes pushed on its error stack; a batch is used by one thread at
 * a time.
 */
#ifndef QZ_BATCH_MSG_H
#define QZ_BATCH_MSG_H

#include "qz/batch.h"

QZ_BEGIN_DECLS

/* One value in its record form (len bytes; 0xFFFE: NULL for every code)
 * into row `row` of column col, checked against the declared type: text
 * (codes 0-2; code 1 padded to the declared length with counted blanks)
 * and binaries (17, 18) at most the declared length, else
 * EC_STRING_TRUNCATED; LOBs (12, 19) as they are; decimals validated and
 * fitted to the declared precision and scale; REAL and DOUBLE refused with
 * EC_DATA_OVERFLOW when NaN or out of range (unless FLOAT_MODE); the
 * fixed-width kinds need exactly their width
 * (EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION); code 4 and codes above 28
 * EC_INVALID_DATA_TYPE.  An empty value of codes 0-2 with empty_as_null is
 * NULL.  Halts for a row at or past the column's capacity.  0, or the code
 * pushed with the row left NULL.  A row left NULL (a NULL value or a
 * failure) holds no block of its own and makes the column not all
 * present; a string row written again gives back the block its old value
 * held. */
QZ_API i32 bdta3_from_msg(struct qzenv* env, struct rt_memobj* mem, const u8* value, u16 len, bdta3* batch, u32 row,
                          u16 col, const ntype* type, i32 empty_as_null);
/* The first of positions 0 .. n - 1 (through the selector) whose flag is
 * not 0; n when none. */
QZ_API u32 bdta3_col_get_first_not_null_line(struct qzenv* env, const bdta3_col* col, u32 n);
/* 0 for an all-present column, else 1 when a position below n holds flag 0. */
QZ_API i32 bdta3_col_contains_null(struct qzenv* env, const bdta3_col* col, u32 n);
/* 1 when the cells have equal lengths, bytes (by bytes, or by
 * qz_mbsncmp_with_flag_f with flags) and blank counts, else 0. */
QZ_API i32 bdta3_colstr_is_equ_cs_with_blank(struct qzenv* env, const bdta3_str_cell* a, const bdta3_str_cell* b);
QZ_API i32 bdta3_colstr_is_equ_with_blank(struct qzenv* env, const bdta3_str_cell* a, const bdta3_str_cell* b,
                                          u16 flags);
/* 1 when one of the first n listed columns (NULL list: any column) is a
 * BLOB or CLOB, else 0. */
QZ_API i32 bdta3_fields_contain_blob(const bdta3* batch, const u16* cols, u32 n);
/* 1 when the codes are equal or of one family (0-2; 17, 18; 3, 5, 6, 7; 9,
 * 24, 25; 16, 26; 23, 27), else 0. */
QZ_API i32 bdta3_plsql_type_is_same(u16 a, u16 b);

QZ_END_DECLS

#endif /* QZ_BATCH_MSG_H */
