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
/* A value (nstr) against a batch string cell (bdta3_str_cell), as the two
 * forms above; comparators of the _ex table (dta_cmp_fn). */
QZ_API i32 dta_cmp_str_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_str_ex_with_blank(struct qzenv* env, const void* a, const void* b, u32 flags);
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

/* ---- Comparators by type code ----------------------------------------------------- */

/* Every comparator has this form.  a is a typed value node; b a node too,
 * except in the _ex forms, where it points at the raw value of a batch
 * cell (the value in its node layout: i32, i64, float, double, xdec,
 * qztime, interval, qzrd; a bdta3_str_cell for the string, binary and LOB
 * kinds).  flags: the compare flag word of the string kinds; for BLOB
 * DTA_CMP_JSON or DTA_CMP_VECTOR.  Other kinds ignore it.
 *
 * The plain and _desc forms order states first: NULL (0 or 8, equal to
 * each other), then state 3, then values (states 1, 5, 6 alike); _desc
 * inverts only the value order.  _without_nullflag, _not_null and _ex
 * compare values only.  Values: integers signed; REAL and DOUBLE
 * numerically with NaN above every number (two NaNs equal); decimals,
 * datetimes, intervals and ROWIDs by their own orders (TIME WITH TIME ZONE
 * taking 480 minutes for a missing zone, DATETIME WITH TIME ZONE under
 * COMPATIBLE_MODE); strings as nstr_cmp (the _with_blank forms as
 * nstr_cmp_with_blank); binaries as nbin_cmp; real_rowid by the row number
 * alone.  LOBs go to the host's comparison hook (slot 15) when the session
 * has a statement context, else 0 (also for an empty slot or a failing
 * hook); JSON (slot 25) and VECTOR (slot 26) answer 2 without their hook. */
typedef i32 (*dta_cmp_fn)(struct qzenv* env, const void* a, const void* b, u32 flags);

#define DTA_CMP_JSON 0x400u
#define DTA_CMP_VECTOR 0x800u
#define DTA_CMP_N_CODES 31

/* Host hooks of the LOB, JSON and VECTOR comparisons. */
typedef i32 (*dta_lob_cmp_fn)(struct qzenv* env, void* stmt, const nstr* a, const nstr* b, i32 kind, i32* out);
typedef i32 (*dta_json_cmp_fn)(struct qzenv* env, const nstr* a, const nstr* b, i32* out);
#define DTA_HOOK_LOB_CMP 15
#define DTA_HOOK_JSON_CMP 25
#define DTA_HOOK_VECTOR_CMP 26

QZ_API i32 dta_cmp_int(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_int_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_int_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_int64(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_int64_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_int64_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_float(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_float_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_float_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_double(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_double_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_double_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_dec(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_dec_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_dec_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_str(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_str_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_bin(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_bin_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_bin_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_date(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_date_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_date_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_time(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_time_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_time_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_timestamp(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_timestamp_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_timestamp_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_time_tz(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_time_tz_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_time_tz_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_datetime_tz(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_datetime_tz_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_datetime_tz_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_ivym(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_ivym_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_ivym_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_ivdt(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_ivdt_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_ivdt_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_rowid(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_rowid_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_rowid_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_blob(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_blob_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_blob_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_clob(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_clob_ex(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_clob_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_int_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_int64_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_float_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_double_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_dec_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_str_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_bin_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_date_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_time_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_timestamp_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_time_tz_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_datetime_tz_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_ivym_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_ivdt_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_rowid_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_int_desc_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_int64_desc_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_float_desc_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_double_desc_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_dec_desc_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_str_desc_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_date_desc_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_time_desc_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_timestamp_desc_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_time_tz_desc_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_datetime_tz_desc_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_ivym_desc_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_ivdt_desc_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_str_with_blank(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_str_with_blank_without_nullflag(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_str_desc_with_blank(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_fe(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_fe_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_real_rowid(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_real_rowid_desc(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_int_not_null(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_int64_not_null(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_jsonb(struct qzenv* env, const void* a, const void* b, u32 flags);
QZ_API i32 dta_cmp_vector(struct qzenv* env, const void* a, const void* b, u32 flags);

/* The four tables by type code 0..30 (codes 4 and 29 empty). */
QZ_API_DATA const dta_cmp_fn dta_cmp_fun_cluster[DTA_CMP_N_CODES];
QZ_API_DATA const dta_cmp_fn dta_cmp_with_blank_fun_cluster[DTA_CMP_N_CODES];
QZ_API_DATA const dta_cmp_fn dta_cmp_fun_ex_cluster[DTA_CMP_N_CODES];
QZ_API_DATA const dta_cmp_fn dta_cmp_fun_without_nullflag_cluster[DTA_CMP_N_CODES];

/* Look-ups (the code as 16 bits; NULL above 30 and for empty rows).  VARCHAR
 * (2) takes the with-blank form when the blank switch of global_dta_var is
 * 1 or, where a session is given, SPACE_COMPARE_MODE is 1;
 * dta_cmp_fun_ex_search2 takes it always. */
QZ_API dta_cmp_fn dta_cmp_fun_search(struct qzenv* env, u16 code);
QZ_API dta_cmp_fn dta_cmp_fun_search_ex(u16 code);
QZ_API dta_cmp_fn dta_cmp_with_blank_fun_search(u16 code);
QZ_API dta_cmp_fn dta_cmp_fun_ex_search(struct qzenv* env, u16 code);
QZ_API dta_cmp_fn dta_cmp_fun_ex_search2(u16 code);
QZ_API dta_cmp_fn dta_cmp_fun_without_nullflag_search(struct qzenv* env, u16 code);

/* ---- Selectivity estimators ------------------------------------------------------------- */

/* Where `value` lies between `low` and `high` (three non-NULL nodes of one
 * type code): 0 at low, 1 at high; a degenerate range or an overflow
 * gives 1. */
typedef double (*dta_cmp_percent_fn)(struct qzenv* env, const dop_data* low, const dop_data* value,
                                     const dop_data* high);
/* The estimator of each type code 0..29 (NULL: none). */
QZ_API_DATA dta_cmp_percent_fn const dta_cmp_percent_fun_cluster[30];
/* The table's estimator for a code, NULL for none or a code above 29. */
QZ_API dta_cmp_percent_fn dta_cmp_percent_fun_search(u16 code);
QZ_API double dta_cmp_percent_str(struct qzenv* env, const dop_data* low, const dop_data* value, const dop_data* high);
QZ_API double dta_cmp_percent_bin(struct qzenv* env, const dop_data* low, const dop_data* value, const dop_data* high);
QZ_API double dta_cmp_percent_int(struct qzenv* env, const dop_data* low, const dop_data* value, const dop_data* high);
QZ_API double dta_cmp_percent_int64(struct qzenv* env, const dop_data* low, const dop_data* value,
                                    const dop_data* high);
QZ_API double dta_cmp_percent_dec(struct qzenv* env, const dop_data* low, const dop_data* value, const dop_data* high);
QZ_API double dta_cmp_percent_float(struct qzenv* env, const dop_data* low, const dop_data* value,
                                    const dop_data* high);
QZ_API double dta_cmp_percent_double(struct qzenv* env, const dop_data* low, const dop_data* value,
                                     const dop_data* high);
QZ_API double dta_cmp_percent_date(struct qzenv* env, const dop_data* low, const dop_data* value, const dop_data* high);
QZ_API double dta_cmp_percent_time(struct qzenv* env, const dop_data* low, const dop_data* value, const dop_data* high);
QZ_API double dta_cmp_percent_timestamp(struct qzenv* env, const dop_data* low, const dop_data* value,
                                        const dop_data* high);
QZ_API double dta_cmp_percent_ivym(struct qzenv* env, const dop_data* low, const dop_data* value, const dop_data* high);
QZ_API double dta_cmp_percent_ivdt(struct qzenv* env, const dop_data* low, const dop_data* value, const dop_data* high);

QZ_END_DECLS

#endif /* QZ_DTA_CMP_H */
