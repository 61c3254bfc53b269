// Comparators of batch cells for the sorts: the order and equality members
// by type, the three tables indexed by type code, and the lookups that pick
// a column's comparator.  LOB cells compare through the host's hooks.
#include <cmath>
#include <cstring>

#include "os/qzenv.h"
#include "qz/dta_cmp.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/sort.h"
#include "qz/time.h"
#include "qz/xdec.h"

namespace {

// Two comparisons instead of a subtraction, so extreme values cannot overflow: for the smallest
// i32 and 1 it gives 0 - 1 = -1, where x - y would leave the range. The result is exactly -1, 0 or
// 1.
template <typename T>
inline i32 cmp3(T x, T y) {
  return static_cast<i32>(x > y) - static_cast<i32>(x < y);
}

// Copies the bytes out, so a cell pointer needs no particular alignment for T and no aliasing rule
// is broken.
template <typename T>
inline T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// NaN after every number and equal to NaN; -0.0 equals 0.0.
template <typename T>
inline i32 cmp_real(T x, T y) {
  const bool nx = std::isnan(x);
  const bool ny = std::isnan(y);
  // Every < and > against NaN is false, so cmp3 alone would call NaN equal to any number and the
  // sort order would not hold together. With only x NaN this gives 1 - 0 = 1, with both NaN 0.
  if (nx || ny) return static_cast<i32>(nx) - static_cast<i32>(ny);
  return cmp3(x, y);
}

inline const qztime* qt(const void* p) { return static_cast<const qztime*>(p); }

// Compares the same window of both cells, bytes from to from + n - 1. The date and time equality
// members choose windows that leave out the bytes they must not count.
inline bool same_bytes(const void* a, const void* b, size_t from, size_t n) {
  return std::memcmp(static_cast<const u8*>(a) + from, static_cast<const u8*>(b) + from, n) == 0;
}

// The callers pass an uninitialised nstr, so it is cleared first; a field the conversion does not
// set then reads as zero.
void to_nstr(const void* cell, nstr* out) {
  std::memset(out, 0, sizeof *out);
  bdta3_colstr_to_nstr_fast(static_cast<const bdta3_str_cell*>(cell), out);
}

// The general LOB compare (slot 15).  A thread the host shows suspended
// ('S') runs as running for the call and is put back after it.
i32 lob_general(qzenv* env, const nstr* a, const nstr* b, i32 kind, i32* out) {
  // Hook slots hold untyped entries, so the cast must match the signature the host registered. An
  // empty slot becomes an error code for lob_result to report.
  auto fn = reinterpret_cast<dta_lob_cmp_fn>(global_dta_hook.slot[DTA_HOOK_LOB_CMP]);
  if (fn == nullptr) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  // The state is read once, before the call, so only a thread found suspended is changed and put
  // back. The restore runs whatever fn returned, because rc is handed on only afterwards.
  const bool lifted = os_thread_is_running_get(reinterpret_cast<i64>(env->worker)) == OS_THREAD_STATE_SUSPEND;
  if (lifted) os_thread_is_running_set_inner(env->worker, 1);
  const i32 rc = fn(env, env->session, a, b, kind, out);
  if (lifted) os_thread_is_running_reset_inner(env->worker, static_cast<i8>(OS_THREAD_STATE_SUSPEND), 1);
  return rc;
}

// A comparator can return only an order, so a failure is pushed on the error stack of env and the
// pair is answered as equal. The caller has to look at that stack to tell a failure from real
// equality. Zero and positive codes both count as success.
i32 lob_result(qzenv* env, i32 rc, i32 out, const char* name) {
  if (rc < 0) {
    qzerr_stk_push(env, rc, name, 5);
    return 0;
  }
  return out;
}

}  // namespace

// The order members share one signature so that they fit one table; members that need neither env
// nor flags leave them unnamed. The answer is negative, zero or positive for a before, equal to or
// after b.
QZ_API i32 sort2_cmp_simple_int(qzenv*, const void* a, const void* b, u32) {
  return cmp3(load<i32>(a), load<i32>(b));
}
QZ_API i32 sort2_cmp_simple_int64(qzenv*, const void* a, const void* b, u32) {
  return cmp3(load<i64>(a), load<i64>(b));
}
// Unsigned order: 0x80000000 ranks above 1 here, while the i32 member would rank it below. No type
// code selects this member in the table, so a caller has to name it.
QZ_API i32 sort2_cmp_simple_ulint(qzenv*, const void* a, const void* b, u32) {
  return cmp3(load<u32>(a), load<u32>(b));
}
QZ_API i32 sort_cmp_int_simple(qzenv*, const void* a, const void* b, u32) { return cmp3(load<i32>(a), load<i32>(b)); }
// Goes through cmp_real rather than cmp3, so that a column holding NaN still has one consistent
// order.
QZ_API i32 sort2_cmp_simple_float(qzenv*, const void* a, const void* b, u32) {
  return cmp_real(load<float>(a), load<float>(b));
}
QZ_API i32 sort2_cmp_simple_double(qzenv*, const void* a, const void* b, u32) {
  return cmp_real(load<double>(a), load<double>(b));
}
QZ_API i32 sort_cmp_double_simple(qzenv*, const void* a, const void* b, u32) {
  return cmp_real(load<double>(a), load<double>(b));
}
QZ_API i32 sort2_cmp_simple_dec(qzenv*, const void* a, const void* b, u32) {
  return xdec_cmp(static_cast<const xdec*>(a), static_cast<const xdec*>(b));
}
// Hands the flags on to the string compare, while the equality counterpart passes 0.
QZ_API i32 sort2_cmp_simple_str(qzenv* env, const void* a, const void* b, u32 flags) {
  return bdta3_colstr_cmp(env, a, b, flags);
}
// Absent from the order table; a column gets it only through the search functions or the getter
// below.
QZ_API i32 sort2_cmp_simple_str_with_blank(qzenv* env, const void* a, const void* b, u32 flags) {
  return bdta3_colstr_cmp_with_blank(env, a, b, flags);
}
// The flag chooses between two binary compares, so one sort must use the same flags for each pair
// or its order would be mixed.
QZ_API i32 sort2_cmp_binary(qzenv* env, const void* a, const void* b, u32 flags) {
  if ((flags & SORT2_FLAG_FE) != 0) return bdta3_col_bin_cmp_fe(env, a, b);
  return bdta3_col_bin_cmp(env, a, b);
}
QZ_API i32 sort2_cmp_simple_date(qzenv*, const void* a, const void* b, u32) { return qztime_date_cmp(qt(a), qt(b)); }
QZ_API i32 sort2_cmp_simple_time(qzenv*, const void* a, const void* b, u32) { return qztime_time_cmp(qt(a), qt(b)); }
QZ_API i32 sort2_cmp_simple_datetime(qzenv*, const void* a, const void* b, u32) { return qztime_cmp(qt(a), qt(b)); }
// The fixed argument 480 keeps this order independent of the session, unlike the datetime form
// below, which reads the compatible mode through env.
QZ_API i32 sort2_cmp_simple_time_tz(qzenv*, const void* a, const void* b, u32) {
  return qztime_time_tz_cmp(qt(a), qt(b), 480);
}
// The mode is read again on each call, so it must not change while a sort is running.
QZ_API i32 sort2_cmp_simple_datetime_tz(qzenv* env, const void* a, const void* b, u32) {
  return qztime_datetime_tz_cmp(qt(a), qt(b), dta_var_get_compatible_mode(env));
}
QZ_API i32 sort2_cmp_simple_ivym(qzenv*, const void* a, const void* b, u32) {
  return interval_ym_cmp(static_cast<const interval_ym*>(a), static_cast<const interval_ym*>(b));
}
QZ_API i32 sort2_cmp_simple_ivdt(qzenv*, const void* a, const void* b, u32) {
  return interval_dt_cmp(static_cast<const interval_dt*>(a), static_cast<const interval_dt*>(b));
}
// qzrd_cmp is given loaded copies, so the cells may lie at any address.
QZ_API i32 sort2_cmp_simple_rowid(qzenv*, const void* a, const void* b, u32) {
  return qzrd_cmp(load<qzrd>(a), load<qzrd>(b));
}

// Picks one route by flag priority. The HOOK25 bit wins and its answer is final; next come the two
// HOOK40 bits, whose entry may decline; the LOB_SETTING bit counts only when neither HOOK40 bit is
// set. A declined pair, or one with none of these bits, goes to lob_general.
QZ_API i32 sort2_cmp_blob(qzenv* env, const void* a, const void* b, u32 flags) {
  // Without env there is no error stack to report to, and lob_general needs the session, so the
  // pair is answered as equal and nothing is pushed.
  if (env == nullptr || env->session == nullptr) return 0;
  nstr x;
  nstr y;
  to_nstr(a, &x);
  to_nstr(b, &y);
  // Only the low 16 bits take part: higher bits are neither tested nor passed to the hook.
  const u16 f = static_cast<u16>(flags);
  i32 out = 0;
  if ((f & SORT2_FLAG_LOB_HOOK25) != 0) {
    auto fn = reinterpret_cast<dta_json_cmp_fn>(global_dta_hook.slot[DTA_HOOK_JSON_CMP]);
    const i32 rc = fn != nullptr ? fn(env, &x, &y, &out) : EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
    return lob_result(env, rc, out, "sort2_cmp_blob");
  }
  // One entry serves both bits and receives f, so it can tell them apart.
  if ((f & (SORT2_FLAG_LOB_HOOK40A | SORT2_FLAG_LOB_HOOK40B)) != 0) {
    auto fn = reinterpret_cast<sort2_lob_cmp_flags_fn>(global_dta_hook.slot[SORT2_HOOK_LOB_CMP_FLAGS]);
    // An empty slot is an error here, not a refusal, so it does not fall through to the general
    // compare.
    if (fn == nullptr) return lob_result(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, 0, "sort2_cmp_blob");
    // A negative answer: the entry does not handle the pair.
    if (fn(env, &x, &y, f, &out) >= 0) return out;
  } else if ((f & SORT2_FLAG_LOB_SETTING) != 0) {
    // Unlike the entry above, a negative answer here is a failure and ends the comparison.
    auto fn = reinterpret_cast<sort2_lob_cmp_word_fn>(global_dta_hook.slot[SORT2_HOOK_LOB_CMP_WORD]);
    const i32 rc = fn != nullptr ? fn(env, 0, &x, &y, &out) : EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
    return lob_result(env, rc, out, "sort2_cmp_blob");
  }
  // An entry that declined may already have written to out; clearing it keeps that value from
  // passing as the general answer.
  out = 0;
  const i32 rc = lob_general(env, &x, &y, 0, &out);
  return lob_result(env, rc, out, "sort2_cmp_blob");
}

// Takes no notice of flags and goes straight to the general hook with kind 1, where the blob form
// passes 0.
QZ_API i32 sort2_cmp_clob(qzenv* env, const void* a, const void* b, u32) {
  if (env == nullptr || env->session == nullptr) return 0;
  nstr x;
  nstr y;
  to_nstr(a, &x);
  to_nstr(b, &y);
  i32 out = 0;
  const i32 rc = lob_general(env, &x, &y, 1, &out);
  return lob_result(env, rc, out, "sort2_cmp_clob");
}

// Equality members answer 1 for equal and 0 for different, the reverse of the order members' 0 for
// equal, so the two kinds must not be exchanged.
QZ_API i32 sort2_equ_str_cmp(qzenv* env, const void* a, const void* b, u32) {
  return static_cast<i32>(bdta3_colstr_cmp(env, a, b, 0) == 0);
}
QZ_API i32 sort2_equ_str_cmp_with_blank(qzenv* env, const void* a, const void* b, u32) {
  return static_cast<i32>(bdta3_colstr_cmp_with_blank(env, a, b, 0) == 0);
}
// Uses the plain binary compare whatever the fourth argument holds; the FE variant is reached only
// through sort2_cmp_binary.
QZ_API i32 sort2_equ_binary_cmp(qzenv* env, const void* a, const void* b, u32) {
  return static_cast<i32>(bdta3_col_bin_cmp(env, a, b) == 0);
}
// Asks xdec_cmp instead of comparing bytes, so two values are equal here exactly when
// sort2_cmp_simple_dec returns 0.
QZ_API i32 sort2_equ_xdec_cmp(qzenv*, const void* a, const void* b, u32) {
  return static_cast<i32>(xdec_cmp(static_cast<const xdec*>(a), static_cast<const xdec*>(b)) == 0);
}
QZ_API i32 sort2_equ_rowid_cmp(qzenv*, const void* a, const void* b, u32) {
  return static_cast<i32>(qzrd_cmp(load<qzrd>(a), load<qzrd>(b)) == 0);
}
// Flags of 0 lead straight to the general hook. A failed compare, or a missing env or session,
// comes back as 0 and so reads as equal here; only the failed one leaves an entry on the error
// stack.
QZ_API i32 sort2_equ_blob_cmp(qzenv* env, const void* a, const void* b, u32) {
  return static_cast<i32>(sort2_cmp_blob(env, a, b, 0) == 0);
}
QZ_API i32 sort2_equ_clob_cmp(qzenv* env, const void* a, const void* b, u32) {
  return static_cast<i32>(sort2_cmp_clob(env, a, b, 0) == 0);
}
// The fourth argument is the cell width in bytes here, not flags, for example 8 for a 64-bit
// integer. It is cut to 16 bits, so it must stay below 65536.
QZ_API i32 sort2_equ_normal_cmp(qzenv*, const void* a, const void* b, u32 len) {
  return static_cast<i32>(std::memcmp(a, b, static_cast<u16>(len)) == 0);
}
// Only the first four bytes count, so cells that differ further on are still the same date.
QZ_API i32 sort2_equ_date_cmp(qzenv*, const void* a, const void* b, u32) {
  return static_cast<i32>(same_bytes(a, b, 0, 4));
}
// Compares bytes 4 to 9 and byte 12. Bytes 10 and 11 are skipped, so a difference there does not
// make the times unequal.
QZ_API i32 sort2_equ_time_cmp(qzenv*, const void* a, const void* b, u32) {
  return static_cast<i32>(same_bytes(a, b, 4, 6) && same_bytes(a, b, 12, 1));
}
// Bytes 0 to 9 and byte 12: the time window widened by the date bytes, with 10 and 11 still
// skipped.
QZ_API i32 sort2_equ_datetime_cmp(qzenv*, const void* a, const void* b, u32) {
  return static_cast<i32>(same_bytes(a, b, 0, 10) && same_bytes(a, b, 12, 1));
}
// One window of bytes 4 to 11, so bytes 10 and 11, which plain time equality skips, count here.
QZ_API i32 sort2_equ_time_tz_cmp(qzenv*, const void* a, const void* b, u32) {
  return static_cast<i32>(same_bytes(a, b, 4, 8));
}
QZ_API i32 sort2_equ_datetime_tz_cmp(qzenv*, const void* a, const void* b, u32) {
  return static_cast<i32>(same_bytes(a, b, 0, 13));
}

// The position is the type code, so an entry may not be moved or dropped. Codes 3, 5, 6, 7 and 13
// share the 32-bit member, so their cells are read as four bytes. Code 4 has no comparator, and
// the last entry must stay null because slot() sends out-of-range codes there.
QZ_API_DATA const sort2_cmp_fn sort2_cmp_fun_cluster[SORT2_N_CODES] = {
    sort2_cmp_simple_str,         sort2_cmp_simple_str,        sort2_cmp_simple_str,      sort2_cmp_simple_int,
    nullptr,                      sort2_cmp_simple_int,        sort2_cmp_simple_int,      sort2_cmp_simple_int,
    sort2_cmp_simple_int64,       sort2_cmp_simple_dec,        sort2_cmp_simple_float,    sort2_cmp_simple_double,
    sort2_cmp_blob,               sort2_cmp_simple_int,        sort2_cmp_simple_date,     sort2_cmp_simple_time,
    sort2_cmp_simple_datetime,    sort2_cmp_binary,            sort2_cmp_binary,          sort2_cmp_clob,
    sort2_cmp_simple_ivym,        sort2_cmp_simple_ivdt,       sort2_cmp_simple_time_tz,  sort2_cmp_simple_datetime_tz,
    sort2_cmp_simple_dec,         sort2_cmp_simple_dec,        sort2_cmp_simple_datetime, sort2_cmp_simple_datetime_tz,
    sort2_cmp_simple_rowid,       nullptr,
};

// One list builds both equality tables, so they can differ only in the string member for codes 0
// to 2. Its order must follow sort2_cmp_fun_cluster code by code, or a column would be sorted by
// one type and matched by another.
#define SORT2_EQU_TABLE(STR)                                                                                          \
  {                                                                                                                   \
    STR, STR, STR, sort2_equ_normal_cmp, nullptr, sort2_equ_normal_cmp, sort2_equ_normal_cmp, sort2_equ_normal_cmp,   \
        sort2_equ_normal_cmp, sort2_equ_xdec_cmp, sort2_equ_normal_cmp, sort2_equ_normal_cmp, sort2_equ_blob_cmp,     \
        sort2_equ_normal_cmp, sort2_equ_date_cmp, sort2_equ_time_cmp, sort2_equ_datetime_cmp, sort2_equ_binary_cmp,   \
        sort2_equ_binary_cmp, sort2_equ_clob_cmp, sort2_equ_normal_cmp, sort2_equ_normal_cmp, sort2_equ_time_tz_cmp,  \
        sort2_equ_datetime_tz_cmp, sort2_equ_xdec_cmp, sort2_equ_xdec_cmp, sort2_equ_datetime_cmp,                    \
        sort2_equ_datetime_tz_cmp, sort2_equ_rowid_cmp, nullptr                                                       \
  }

QZ_API_DATA const sort2_equ_fn sort2_equ_cmp_fun_cluster[SORT2_N_CODES] = SORT2_EQU_TABLE(sort2_equ_str_cmp);
QZ_API_DATA const sort2_equ_fn sort2_equ_cmp_fun_cluster_2[SORT2_N_CODES] =
    SORT2_EQU_TABLE(sort2_equ_str_cmp_with_blank);

namespace {

// VARCHAR compares with its trailing blanks when the process switch is on,
// or (the switch off) the session's SPACE_COMPARE_MODE is 1.
bool varchar_with_blank(qzenv* env, bool use_session) {
  // The process switch is tested first and settles the matter without the session. The use_session
  // test must stand before the call, because the forms without a session pass a null env.
  if (global_dta_var.blank_significant == 1) return true;
  return use_session && dta_var_get_space_compare_mode(env) == 1;
}

// A code past the tables has no comparator (callers never ask for one).
inline u16 slot(u16 type) { return type < SORT2_N_CODES ? type : static_cast<u16>(SORT2_N_CODES - 1); }

}  // namespace

// Only NTYPE_VARCHAR is affected by the blank settings; the other string codes keep the table's
// member. The result can be null, as for code 4 or a code past the table.
QZ_API sort2_cmp_fn sort2_simple_fun_search(qzenv* env, u16 type) {
  if (type == NTYPE_VARCHAR && varchar_with_blank(env, true)) return sort2_cmp_simple_str_with_blank;
  return sort2_cmp_fun_cluster[slot(type)];
}
// For callers with no env. It sees the process switch only, so for a session whose mode is 1 it
// can choose a different VARCHAR member than the form above.
QZ_API sort2_cmp_fn sort2_simple_fun_search_ex(u16 type) {
  if (type == NTYPE_VARCHAR && varchar_with_blank(nullptr, false)) return sort2_cmp_simple_str_with_blank;
  return sort2_cmp_fun_cluster[slot(type)];
}
// Each code up to NTYPE_VARCHAR gets the blank-aware member whatever the switches say. This relies
// on the string codes being the lowest ones.
QZ_API sort2_cmp_fn sort2_simple_fun_search_2(qzenv* env, u16 type) {
  if (type <= NTYPE_VARCHAR) return sort2_cmp_simple_str_with_blank;
  return sort2_simple_fun_search(env, type);
}
QZ_API sort2_cmp_fn sort2_get_sort2_cmp_simple_str_with_blank(void) { return sort2_cmp_simple_str_with_blank; }
// Applies the same VARCHAR rule as sort2_simple_fun_search. The two must stay in step, or rows the
// sort places together as equal could be told apart when matched.
QZ_API sort2_equ_fn sort2_equ_fun_search(qzenv* env, u16 type) {
  if (type == NTYPE_VARCHAR && varchar_with_blank(env, true)) return sort2_equ_str_cmp_with_blank;
  return sort2_equ_cmp_fun_cluster[slot(type)];
}
// Partner of sort2_simple_fun_search_ex, with the same process-switch-only rule.
QZ_API sort2_equ_fn sort2_equ_fun_search_ex(u16 type) {
  if (type == NTYPE_VARCHAR && varchar_with_blank(nullptr, false)) return sort2_equ_str_cmp_with_blank;
  return sort2_equ_cmp_fun_cluster[slot(type)];
}
// Needs no test of type or session, since the second table already holds the blank-aware member
// for the string codes.
QZ_API sort2_equ_fn sort2_equ_fun_search_2(qzenv*, u16 type) { return sort2_equ_cmp_fun_cluster_2[slot(type)]; }
