/*
 * qz/dta_cmp.h - ordering and joining string and binary values (nstr of
 * qz/types.h), and the comparators of typed values by type code.
 *
 * Conventions of this family:
 *  - Comparisons answer -1, 0 or 1 (first below, equal, above); 2 means no
 *    order exists (a NULL operand, a missing cipher).
 *  - `flags` is the compare flag word of qz_mbsncmp_with_flag_f
 *    (QZ_MBS_CMP_BINARY, QZ_MBS_CMP_NCS), passed on unchanged.
 *  - Trailing blanks are counts: two values whose stored parts are equal
 *    compare by their counts only in the _with_blank forms.
 *  - `env` may be NULL (no session); nothing halts.
 */
#ifndef QZ_DTA_CMP_H
#define QZ_DTA_CMP_H

#include "qz/batch.h"
#include "qz/types.h"

QZ_BEGIN_DECLS

/* Bit of qzenv.cmp_state set when nstr_cmp found two values equal whose
 * trailing blank counts differ. */
#define DTA_CMP_STATE_BLANK_DIFF 0x400u

/* Cipher id of fully encrypted columns (nbin_cmp_fe). */
#define DTA_FE_CIPHER_ID 5100u

/* 2 for a NULL operand; equal stored parts give 0 (setting
 * DTA_CMP_STATE_BLANK_DIFF in env->cmp_state when the counts differ). */
QZ_API i32 nstr_cmp(struct qzenv* env, const nstr* a, const nstr* b, u32 flags);
/* 2 for a NULL operand; equal stored parts: fewer blanks first. */
QZ_API i32 nstr_cmp_with_blank(struct qzenv* env, const nstr* a, const nstr* b, u32 flags);
/* Without the NULL test and the compare-state word. */
QZ_API i32 nstr_cmp_no_nullflag(struct qzenv* env, const nstr* a, const nstr* b, u32 flags);
QZ_API i32 nstr_cmp_with_blank_no_nullflag(struct qzenv* env, const nstr* a, const nstr* b, u32 flags);
/* A value against a batch string cell, as the two forms above. */
QZ_API i32 dta_cmp_str_ex(struct qzenv* env, const nstr* a, const bdta3_str_cell* b, u32 flags);
QZ_API i32 dta_cmp_str_ex_with_blank(struct qzenv* env, const nstr* a, const bdta3_str_cell* b, u32 flags);
/* Order of two texts whose stored parts differ in length and share the
 * shorter one as prefix: -1 or 1.  Trailing blanks count when the data
 * layer's blank switch or SPACE_COMPARE_MODE is 1: then the shorter value's
 * blanks meet the longer value's remaining bytes (a control byte <= 31
 * sorts below a blank, any other non-blank above it). */
QZ_API i32 dta_str_cmp_phase2(struct qzenv* env, const u8* a, u32 a_len, u32 a_blanks, const u8* b, u32 b_len,
                              u32 b_blanks);
/* Bytes unsigned, shorter first; COMPATIBLE_MODE 3 drops trailing zero
 * bytes first.  2 for a NULL operand. */
QZ_API i32 nbin_cmp(struct qzenv* env, const nstr* a, const nstr* b);
/* Through the plug-in cipher DTA_FE_CIPHER_ID's "cipher_decrypt" entry
 * (lengths as 16 bits); 2 for a NULL operand or without the cipher. */
QZ_API i32 nbin_cmp_fe(struct qzenv* env, const nstr* a, const nstr* b);
/* r = a || b (texts with their blanks, at most 32767 bytes).  null_flag set:
 * a NULL operand makes r NULL; clear: a single NULL operand is made an
 * empty value in place.  COMPATIBLE_MODE 2: two empty operands give NULL.
 * An incomplete last character is dropped or refused per
 * ini_mbstr_get_incmp_flag.  0, EC_STRING_TRUNCATED (r length 0),
 * EC_STRING_NOT_INTEGRATED or EC_OUT_OF_MEMORY; codes pushed. */
QZ_API i32 nstr_add(struct qzenv* env, struct rt_memobj* mo, nstr* r, nstr* a, nstr* b, i32 null_flag);
/* r = a || b as bytes (counts ignored).  0, EC_STRING_TRUNCATED (length 0)
 * or EC_OUT_OF_MEMORY (state 0), not pushed. */
QZ_API i32 nbin_add(struct qzenv* env, struct rt_memobj* mo, nstr* r, nstr* a, nstr* b, i32 null_flag);

QZ_END_DECLS

#endif /* QZ_DTA_CMP_H */
