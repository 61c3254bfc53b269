// Computation settings: the process-wide record of compatibility and
// behaviour settings read by the value code (decimals, dates, multi-byte
// strings, typed values), with one getter per setting that asks the host
// for the session's value when the host installed its hooks.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"

struct calc_var {
  i32 char_code;                 // 0 GB18030, 1 UTF-8, other: EUC-KR
  i32 case_sensitive;            // non-zero: binary comparison
  i32 compatible_mode;           // COMPATIBLE_MODE
  i32 qz6_todate_fmt;            // QZ6_TODATE_FMT
  i16 time_zone;                 // session time zone in minutes; 1000: not set
  i32 data_validate;             // DATA_VALIDATE
  i32 datetime_fast_restrict;    // DATETIME_FAST_RESTRICT
  i32 ifun_datetime_mode;        // IFUN_DATETIME_MODE
  i32 xdec_enhanced;             // DECIMAL_ENHANCED
  i32 double_to_dec_mask;        // DOUBLE_TO_DEC_MASK
  i32 case_conversion_enhanced;  // CASE_CONVERSION_ENHANCED
  i32 time_mode;                 // TIME_MODE
  i32 oracle_reverse_mode;       // ORA_REVERSE_MODE
  i32 xdec2double_mode;          // XDEC2DOUBLE_MODE
  i32 oracle_date_fmt;           // ORA_DATE_FMT
  i32 datetime_strict_flag;      // DATETIME_STRICT_FLAG
};

// Host slots, in order; all empty in the client library.
struct calc_hook {
  void* host_ptr;
  void* host_value;
  void* (*alloc)(void* ctx, size_t size, const char* file, i32 line);
  void (*free)(void* ctx, void* ptr, i32 flags);
  i32 (*get_para)(void* sess, u32 para_id);
  i32 (*sess_check)(void* sess, ...);
  i32 (*ready_check)();
  i32 xdec_neg_check;  // non-zero: negating a decimal validates and checks overflow
};

extern "C" calc_var global_calc_var;
extern "C" calc_hook global_calc_hook;

// Session time zone value meaning "not set".
#define CALC_TIME_ZONE_UNSET 1000

QZ_API void calc_dll_var_init(qzenv* env, i32 char_code, i32 case_sensitive, i32 compatible_mode,
                              i32 qz6_todate_fmt);
QZ_API void calc_dll_var_init_for_exe(qzenv* env, i32 char_code, i32 case_sensitive, i32 compatible_mode,
                                      i32 qz6_todate_fmt, i16 time_zone, i32 datetime_fast_restrict,
                                      i32 ifun_datetime_mode, i32 xdec_enhanced, i32 double_to_dec_mask,
                                      i32 case_conversion_enhanced, i32 time_mode, i32 oracle_reverse_mode,
                                      i32 oracle_date_fmt, i32 datetime_strict_flag);
QZ_API void calc_dll_set_data_validate(i32 value);
QZ_API void calc_dll_set_datetime_fast_restricts(i32 value);
QZ_API void calc_dll_set_xdec2double_mode(i32 value);
QZ_API void calc_dll_set_double_to_dec_mask(i32 value);
QZ_API void calc_dll_hook_init(void* host_ptr, void* host_value,
                               void* (*alloc)(void*, size_t, const char*, i32),
                               void (*free)(void*, void*, i32), i32 (*get_para)(void*, u32),
                               i32 (*sess_check)(void*, ...), i32 (*ready_check)(), i32 xdec_neg_check);

QZ_API i32 calc_var_get_compatible_mode(qzenv* env);
QZ_API i32 calc_var_get_qz6_todate_fmt(qzenv* env);
QZ_API i32 calc_var_get_data_validate(qzenv* env);
QZ_API i32 calc_var_get_datetime_fast_restrict(qzenv* env);
QZ_API i32 calc_var_get_ifun_datetime_mode(qzenv* env);
QZ_API i32 calc_var_get_xdec_enhanced(qzenv* env);
QZ_API i32 calc_var_get_double_to_dec_mask(qzenv* env);
QZ_API i32 calc_var_get_case_conversion_enhanced(qzenv* env);
QZ_API i32 calc_var_get_time_mode(qzenv* env);
QZ_API i32 calc_var_get_oracle_reverse_mode(qzenv* env);
QZ_API i32 calc_var_get_xdec2double_mode(qzenv* env);
QZ_API i32 calc_var_get_oracle_date_fmt(qzenv* env);
QZ_API i32 calc_var_get_datetime_strict_flag(qzenv* env);

// An unsigned 64-bit counter handled as two 32-bit words, with two stored
// sentinels: max (all ones) and min (all ones but the lowest bit).
struct ddword {
  u32 high;
  u32 low;
};

QZ_API ddword ddword_create(u32 high, u32 low);
QZ_API ddword ddword_zero_create();
QZ_API ddword ddword_max_create();
QZ_API ddword ddword_min_create();
QZ_API ddword ddword_add(ddword value, u32 n);
QZ_API i32 ddword_cmp(ddword a, ddword b);

// Start routines of the modules that the settings drive (decimals, date
// words, multi-byte functions), called by the init functions above.
QZ_API void xdec_sys_init(qzenv* env);
QZ_API void qztime_init_date_str();
QZ_API void qz_init_mb_char_fun(qzenv* env);
QZ_API void qz_init_mb_char_fun_ex();
