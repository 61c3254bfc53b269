// Computation settings record, host hooks and the ddword counter.
#include "calc/calc_var.h"
#include "calc/xdec.h"

#include "pub/mbs_settings.h"

// Keeps one process-wide record of settings and answers each getter either from the host's session
// or from that record. The init functions fill the record and then start the dependent modules;
// calc_dll_hook_init installs the host functions that get_setting consults. A constructor hands
// the string library pointers to two fields and three getters at load time, so it sees later
// changes to them. The end of the code is a separate 64-bit counter made of two 32-bit halves,
// with two values reserved as its extremes.
calc_var global_calc_var = {
    0,                     // char_code
    0,                     // case_sensitive
    0,                     // compatible_mode
    0,                     // qz6_todate_fmt
    CALC_TIME_ZONE_UNSET,  // time_zone
    0,                     // data_validate
    0,                     // datetime_fast_restrict
    1,                     // ifun_datetime_mode
    1,                     // xdec_enhanced
    1,                     // double_to_dec_mask
    1,                     // case_conversion_enhanced
    0,                     // time_mode
    1,                     // oracle_reverse_mode
    1,                     // xdec2double_mode
    0,                     // oracle_date_fmt
    0,                     // datetime_strict_flag
};

// Starts with all hooks null, which makes get_setting fall back to the local record until the host
// installs its own.
calc_hook global_calc_hook = {};

namespace {

// Parameter ids of the host's parameter catalogue.
enum : u32 {
  // These numbers are handed unchanged to the host's get_para, so they must agree with the host's
  // numbering.
  PARA_DATA_VALIDATE = 500,
  PARA_COMPATIBLE_MODE = 508,
  PARA_ORA_DATE_FMT = 509,
  PARA_QZ6_TODATE_FMT = 528,
  PARA_DATETIME_FAST_RESTRICT = 541,
  PARA_IFUN_DATETIME_MODE = 772,
  PARA_DECIMAL_ENHANCED = 885,
  PARA_DOUBLE_TO_DEC_MASK = 886,
  PARA_CASE_CONVERSION_ENHANCED = 914,
  PARA_TIME_MODE = 924,
  PARA_ORA_REVERSE_MODE = 957,
  PARA_XDEC2DOUBLE_MODE = 1008,
  PARA_DATETIME_STRICT_FLAG = 1117,
};

// Asks the host only when a session is given, all three hooks are set and both checks return
// nonzero; otherwise the local value is returned. The && order matters: the pointers are tested
// before the calls, and the session is checked before readiness.
inline i32 get_setting(qzenv* env, u32 para_id, i32 local) {
  const calc_hook& h = global_calc_hook;
  if (QZ_UNLIKELY(env != nullptr && h.get_para && h.sess_check && h.ready_check) &&
      h.sess_check(env) != 0 && h.ready_check() != 0)
    return h.get_para(env, para_id);
  return local;
}

// Called as the last step of both init functions, after the record is filled, so that a start
// routine reading a setting gets the new value.
void start_modules(qzenv* env) {
  xdec_sys_init(env);
  qztime_init_date_str();
  qz_init_mb_char_fun(env);
  qz_init_mb_char_fun_ex();
}

// The multi-byte string library (a module below this one) reads the
// charset, the case flag and three session settings through its accessor:
// the record is attached to it when the library is loaded, before the
// dispatch is filled (priority 102).
const mbs_settings_source MBS_SETTINGS = {&global_calc_var.char_code, &global_calc_var.case_sensitive,
                                          calc_var_get_case_conversion_enhanced, calc_var_get_compatible_mode,
                                          calc_var_get_oracle_reverse_mode};

// Constructors with lower numbers run first, and numbers up to 100 are reserved for the
// implementation, so 101 is the earliest a program may claim.
__attribute__((constructor(101))) void attach_mbs_settings() { mbs_settings_attach(&MBS_SETTINGS); }

}  // namespace

// Sets four fields only; the others keep their initial values or whatever an earlier call stored.
void calc_dll_var_init(qzenv* env, i32 char_code, i32 case_sensitive, i32 compatible_mode, i32 qz6_todate_fmt) {
  global_calc_var.char_code = char_code;
  global_calc_var.case_sensitive = case_sensitive;
  global_calc_var.compatible_mode = compatible_mode;
  global_calc_var.qz6_todate_fmt = qz6_todate_fmt;
  start_modules(env);
}

// Sets all fields except data_validate and xdec2double_mode, which have their own setters below
// and keep their current values here.
void calc_dll_var_init_for_exe(qzenv* env, i32 char_code, i32 case_sensitive, i32 compatible_mode,
                               i32 qz6_todate_fmt, i16 time_zone, i32 datetime_fast_restrict,
                               i32 ifun_datetime_mode, i32 xdec_enhanced, i32 double_to_dec_mask,
                               i32 case_conversion_enhanced, i32 time_mode, i32 oracle_reverse_mode,
                               i32 oracle_date_fmt, i32 datetime_strict_flag) {
  calc_var& v = global_calc_var;
  v.char_code = char_code;
  v.case_sensitive = case_sensitive;
  v.compatible_mode = compatible_mode;
  v.qz6_todate_fmt = qz6_todate_fmt;
  v.time_zone = time_zone;
  v.datetime_fast_restrict = datetime_fast_restrict;
  v.ifun_datetime_mode = ifun_datetime_mode;
  v.xdec_enhanced = xdec_enhanced;
  v.double_to_dec_mask = double_to_dec_mask;
  v.case_conversion_enhanced = case_conversion_enhanced;
  v.time_mode = time_mode;
  v.oracle_reverse_mode = oracle_reverse_mode;
  v.oracle_date_fmt = oracle_date_fmt;
  v.datetime_strict_flag = datetime_strict_flag;
  start_modules(env);
}

// This setter and the three after it change the local record only. A session for which the hooks
// answer still gets the host's value from the getter.
void calc_dll_set_data_validate(i32 value) { global_calc_var.data_validate = value; }
void calc_dll_set_datetime_fast_restricts(i32 value) { global_calc_var.datetime_fast_restrict = value; }
void calc_dll_set_xdec2double_mode(i32 value) { global_calc_var.xdec2double_mode = value; }
void calc_dll_set_double_to_dec_mask(i32 value) { global_calc_var.double_to_dec_mask = value; }

// Replaces the whole hook record at once, so a null argument clears that hook. If any of get_para,
// sess_check or ready_check is null, the getters use the local record.
void calc_dll_hook_init(void* host_ptr, void* host_value, void* (*alloc_fn)(void*, size_t, const char*, i32),
                        void (*free_fn)(void*, void*, i32), i32 (*get_para_fn)(void*, u32),
                        i32 (*sess_check_fn)(void*, ...), i32 (*ready_check_fn)(), i32 xdec_neg_check) {
  // The initializer is positional: its order must follow the members of calc_hook.
  global_calc_hook = {host_ptr,    host_value,     alloc_fn,      free_fn,
                      get_para_fn, sess_check_fn, ready_check_fn, xdec_neg_check};
}

// Like the getters below, it asks again on each call and keeps nothing, so two sessions can get
// different answers. None of these getters covers char_code, case_sensitive or time_zone.
i32 calc_var_get_compatible_mode(qzenv* env) {
  return get_setting(env, PARA_COMPATIBLE_MODE, global_calc_var.compatible_mode);
}
i32 calc_var_get_qz6_todate_fmt(qzenv* env) {
  return get_setting(env, PARA_QZ6_TODATE_FMT, global_calc_var.qz6_todate_fmt);
}
i32 calc_var_get_data_validate(qzenv* env) {
  return get_setting(env, PARA_DATA_VALIDATE, global_calc_var.data_validate);
}
i32 calc_var_get_datetime_fast_restrict(qzenv* env) {
  return get_setting(env, PARA_DATETIME_FAST_RESTRICT, global_calc_var.datetime_fast_restrict);
}
i32 calc_var_get_ifun_datetime_mode(qzenv* env) {
  return get_setting(env, PARA_IFUN_DATETIME_MODE, global_calc_var.ifun_datetime_mode);
}
i32 calc_var_get_xdec_enhanced(qzenv* env) {
  return get_setting(env, PARA_DECIMAL_ENHANCED, global_calc_var.xdec_enhanced);
}
i32 calc_var_get_double_to_dec_mask(qzenv* env) {
  return get_setting(env, PARA_DOUBLE_TO_DEC_MASK, global_calc_var.double_to_dec_mask);
}
i32 calc_var_get_case_conversion_enhanced(qzenv* env) {
  return get_setting(env, PARA_CASE_CONVERSION_ENHANCED, global_calc_var.case_conversion_enhanced);
}
i32 calc_var_get_time_mode(qzenv* env) { return get_setting(env, PARA_TIME_MODE, global_calc_var.time_mode); }
i32 calc_var_get_oracle_reverse_mode(qzenv* env) {
  return get_setting(env, PARA_ORA_REVERSE_MODE, global_calc_var.oracle_reverse_mode);
}
i32 calc_var_get_xdec2double_mode(qzenv* env) {
  return get_setting(env, PARA_XDEC2DOUBLE_MODE, global_calc_var.xdec2double_mode);
}
i32 calc_var_get_oracle_date_fmt(qzenv* env) {
  return get_setting(env, PARA_ORA_DATE_FMT, global_calc_var.oracle_date_fmt);
}
i32 calc_var_get_datetime_strict_flag(qzenv* env) {
  return get_setting(env, PARA_DATETIME_STRICT_FLAG, global_calc_var.datetime_strict_flag);
}

// ddword --------------------------------------------------------------------

namespace {
constexpr ddword DDWORD_MAX = {0xFFFFFFFFu, 0xFFFFFFFFu};
// As a plain number the minimum is one below the maximum, at the very top of the range, so the two
// halves cannot simply be compared; ddword_cmp treats both values separately.
constexpr ddword DDWORD_MIN = {0xFFFFFFFFu, 0xFFFFFFFEu};
inline bool same(ddword a, ddword b) { return a.high == b.high && a.low == b.low; }
}  // namespace

ddword ddword_create(u32 high, u32 low) { return {high, low}; }
ddword ddword_zero_create() { return {0, 0}; }
ddword ddword_max_create() { return DDWORD_MAX; }
ddword ddword_min_create() { return DDWORD_MIN; }

// Unsigned addition wraps, so a sum smaller than the old low half means a carry: low 0xFFFFFFFE
// plus 3 gives 1, and high goes up by one. The argument is a copy, so the caller has to store the
// result.
ddword ddword_add(ddword value, u32 n) {
  u32 low = value.low + n;
  if (low < value.low) value.high++;
  value.low = low;
  return value;
}

// Returns -1, 0 or 1. Equality is settled first, so each later test may assume that the two values
// differ.
i32 ddword_cmp(ddword a, ddword b) {
  if (same(a, b)) return 0;
  // Both reserved values have a nonzero high half, so two counters with high 0 can be compared by
  // their low halves at once.
  if (a.high == 0 && b.high == 0) return a.low < b.low ? -1 : 1;
  if (same(a, DDWORD_MAX)) return 1;
  // Any other value ranks above the minimum: {0, 5} against it gives 1, although its halves are
  // numerically smaller. The four reserved cases must therefore come before the comparison of the
  // halves.
  if (same(b, DDWORD_MIN)) return 1;
  if (same(a, DDWORD_MIN)) return -1;
  if (same(b, DDWORD_MAX)) return -1;
  if (a.high != b.high) return a.high < b.high ? -1 : 1;
  return a.low < b.low ? -1 : 1;
}
