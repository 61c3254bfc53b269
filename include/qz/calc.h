/*
 * qz/calc.h - computation settings: the process-wide record of the
 * compatibility and behaviour settings that the value code reads
 * (decimals, dates, multi-byte strings, typed values), the host's hook
 * slots, one getter per setting, and the two-word counter ddword.
 *
 * Conventions of this family:
 *  - Nothing here fails, allocates or halts.
 *  - The record starts with its built-in values.  A host fills it once at
 *    start (calc_dll_var_init or calc_dll_var_init_for_exe) and installs its
 *    hooks (calc_dll_hook_init) before sessions exist; the client library
 *    does neither, so every getter returns the built-in value.
 *  - The record and the hooks are written at start and read without locks
 *    afterwards; the setters are plain 32-bit stores.
 *  - The `env` argument of the getters is the caller's session, or NULL.
 *    It is handed to the host's hooks and never read by this library.
 */
#ifndef QZ_CALC_H
#define QZ_CALC_H

#include "qz/base.h"

QZ_BEGIN_DECLS

struct qzenv;

/* The settings record, fields in this order (built-in value in brackets). */
typedef struct calc_var {
  i32 char_code;                /* [0] 0 GB18030, 1 UTF-8, other: EUC-KR */
  i32 case_sensitive;           /* [0] non-zero: binary comparison */
  i32 compatible_mode;          /* [0] COMPATIBLE_MODE */
  i32 qz6_todate_fmt;           /* [0] QZ6_TODATE_FMT */
  i16 time_zone;                /* [CALC_TIME_ZONE_UNSET] session zone, minutes */
  i32 data_validate;            /* [0] DATA_VALIDATE */
  i32 datetime_fast_restrict;   /* [0] DATETIME_FAST_RESTRICT */
  i32 ifun_datetime_mode;       /* [1] IFUN_DATETIME_MODE */
  i32 xdec_enhanced;            /* [1] DECIMAL_ENHANCED */
  i32 double_to_dec_mask;       /* [1] DOUBLE_TO_DEC_MASK */
  i32 case_conversion_enhanced; /* [1] CASE_CONVERSION_ENHANCED */
  i32 time_mode;                /* [0] TIME_MODE */
  i32 oracle_reverse_mode;      /* [1] ORA_REVERSE_MODE */
  i32 xdec2double_mode;         /* [1] XDEC2DOUBLE_MODE */
  i32 oracle_date_fmt;          /* [0] ORA_DATE_FMT */
  i32 datetime_strict_flag;     /* [0] DATETIME_STRICT_FLAG */
} calc_var;

/* Session time zone value meaning "not set" (the date code then uses 480). */
#define CALC_TIME_ZONE_UNSET 1000

/* The host's eight slots, in order; all empty in the client library. */
typedef struct calc_hook {
  void* host_ptr;   /* opaque, not read by this library */
  void* host_value; /* opaque, not read by this library */
  /* Allocation for the date code's time-zone tables. */
  void* (*alloc)(void* ctx, size_t size, const char* file, i32 line);
  void (*free)(void* ctx, void* ptr, i32 flags);
  /* The session's value of a parameter of the host's parameter catalogue. */
  i32 (*get_para)(void* sess, u32 para_id);
  /* Non-zero when the session carries parameter values. */
  i32 (*sess_check)(void* sess, ...);
  /* Non-zero when the host's parameters are available. */
  i32 (*ready_check)(void);
  /* Non-zero: negating a decimal validates the result and checks it for
   * overflow. */
  i32 xdec_neg_check;
} calc_hook;

/* The settings record and the host slots.  A host may read them; it writes
 * them through the calls below. */
QZ_API_DATA calc_var global_calc_var;
QZ_API_DATA calc_hook global_calc_hook;

/* Stores the character set, case sensitivity, compatibility mode and the
 * QZ6 to-date flag, then starts the modules the settings drive, in this
 * order: the decimals (xdec_sys_init), the date words, the multi-byte
 * functions and their extended length function.  Call once at start. */
QZ_API void calc_dll_var_init(struct qzenv* env, i32 char_code, i32 case_sensitive, i32 compatible_mode,
                              i32 qz6_todate_fmt);

/* As calc_dll_var_init for the server: stores every field except
 * DATA_VALIDATE and XDEC2DOUBLE_MODE, which keep their values, then starts
 * the same modules in the same order. */
QZ_API void calc_dll_var_init_for_exe(struct qzenv* env, i32 char_code, i32 case_sensitive, i32 compatible_mode,
                                      i32 qz6_todate_fmt, i16 time_zone, i32 datetime_fast_restrict,
                                      i32 ifun_datetime_mode, i32 xdec_enhanced, i32 double_to_dec_mask,
                                      i32 case_conversion_enhanced, i32 time_mode, i32 oracle_reverse_mode,
                                      i32 oracle_date_fmt, i32 datetime_strict_flag);

/* Setters of single fields: DATA_VALIDATE, DATETIME_FAST_RESTRICT,
 * XDEC2DOUBLE_MODE and DOUBLE_TO_DEC_MASK. */
QZ_API void calc_dll_set_data_validate(i32 value);
QZ_API void calc_dll_set_datetime_fast_restricts(i32 value);
QZ_API void calc_dll_set_xdec2double_mode(i32 value);
QZ_API void calc_dll_set_double_to_dec_mask(i32 value);

/* Stores the eight host slots in the order of calc_hook.  Call once,
 * before sessions exist. */
QZ_API void calc_dll_hook_init(void* host_ptr, void* host_value,
                               void* (*alloc_fn)(void* ctx, size_t size, const char* file, i32 line),
                               void (*free_fn)(void* ctx, void* ptr, i32 flags),
                               i32 (*get_para_fn)(void* sess, u32 para_id), i32 (*sess_check_fn)(void* sess, ...),
                               i32 (*ready_check_fn)(void), i32 xdec_neg_check);

/* Getters, one per setting.  Each returns the host's value for the session
 * (get_para with the setting's parameter id) when env is not NULL, the
 * get_para, sess_check and ready_check slots are installed and both checks
 * answer non-zero; otherwise the field of global_calc_var.  No failure. */
QZ_API i32 calc_var_get_compatible_mode(struct qzenv* env);
QZ_API i32 calc_var_get_qz6_todate_fmt(struct qzenv* env);
QZ_API i32 calc_var_get_data_validate(struct qzenv* env);
QZ_API i32 calc_var_get_datetime_fast_restrict(struct qzenv* env);
QZ_API i32 calc_var_get_ifun_datetime_mode(struct qzenv* env);
QZ_API i32 calc_var_get_xdec_enhanced(struct qzenv* env);
QZ_API i32 calc_var_get_double_to_dec_mask(struct qzenv* env);
QZ_API i32 calc_var_get_case_conversion_enhanced(struct qzenv* env);
QZ_API i32 calc_var_get_time_mode(struct qzenv* env);
QZ_API i32 calc_var_get_oracle_reverse_mode(struct qzenv* env);
QZ_API i32 calc_var_get_xdec2double_mode(struct qzenv* env);
QZ_API i32 calc_var_get_oracle_date_fmt(struct qzenv* env);
QZ_API i32 calc_var_get_datetime_strict_flag(struct qzenv* env);

/* An unsigned 64-bit counter handled as two 32-bit words, with two stored
 * sentinels: max (all ones) and min (all ones but the lowest bit, so just
 * below max numerically). */
typedef struct ddword {
  u32 high;
  u32 low;
} ddword;

/* The value (high, low); zero; the max sentinel; the min sentinel. */
QZ_API ddword ddword_create(u32 high, u32 low);
QZ_API ddword ddword_zero_create(void);
QZ_API ddword ddword_max_create(void);
QZ_API ddword ddword_min_create(void);

/* value + n, the carry of the low word going into the high word (the high
 * word wraps). */
QZ_API ddword ddword_add(ddword value, u32 n);

/* -1, 0 or 1.  Equal values give 0; when both high words are 0 the low
 * words decide; otherwise the sentinels decide first (a = max or b = min
 * gives 1, a = min or b = max gives -1), then the high words and the low
 * words, unsigned. */
QZ_API i32 ddword_cmp(ddword a, ddword b);

QZ_END_DECLS

#endif /* QZ_CALC_H */
