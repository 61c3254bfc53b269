// Comparators of typed values by type code.  Each family has a value
// comparison (vc_*: two values in their node layout) and the forms around
// it are made by one macro: state order then value (plain), value only
// (_without_nullflag), node against a raw batch value (_ex), and the
// descending twins that invert only the value order.
//
// State order: NULL (0 and 8 alike) first, then state 3, then values.
#include <cmath>
#include <cstring>

#include "dta/dop_data.h"
#include "os/qzenv.h"
#include "qz/dta_cmp.h"
#include "qz/nstr.h"
#include "qz/time.h"
#include "qz/xdec.h"

namespace {

// Gives the order of two typed nodes as a negative, zero or positive number. The plain and
// descending comparators first let state_order decide and look at the values when it answers 2;
// the forms without null flag and the raw batch forms go straight to the values. The macros add
// the value's offset and call a vc_* function, so each family's rule is written once. Long values,
// JSON and vectors are compared by hooks looked up in a global table at call time, with a fixed
// answer when the hook is missing or fails.
constexpr i16 MISSING_TZ = 480;

// Squeezes a comparison result to -1, 0 or 1, so 7 becomes 1. This also makes it harmless to
// negate in the descending forms, where the lowest i32 would overflow.
i32 sign(i32 v) { return (v > 0) - (v < 0); }

// -1/0/1 when the states decide, 2 when both carry values.
i32 state_order(const void* a, const void* b) {
  // The state is the first 4 bytes of a node, whatever its type.
  const u32 sa = *static_cast<const u32*>(a), sb = *static_cast<const u32*>(b);
  const bool na = DOP_IS_NULL(sa), nb = DOP_IS_NULL(sb);
  // Null is settled before the special state, so null against special gives -1. Two nulls compare
  // as equal.
  if (na || nb) return na && nb ? 0 : (na ? -1 : 1);
  const bool ma = sa == DOP_STATE_SPECIAL, mb = sb == DOP_STATE_SPECIAL;
  if (ma || mb) return ma && mb ? 0 : (ma ? -1 : 1);
  // 2 lies outside the -1/0/1 the states can give, so callers can use it as the signal to go on to
  // the values.
  return 2;
}

const void* at(const void* node, u32 off) { return static_cast<const u8*>(node) + off; }

// Copying the bytes avoids any demand on alignment, which matters because the _ex forms pass a
// pointer to a raw batch value.
template <class T> T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Comparing instead of subtracting avoids overflow, for example with the lowest i32 against 1.
template <class T> i32 three_way(T x, T y) { return x < y ? -1 : (x > y ? 1 : 0); }

template <class F> i32 real_cmp(F x, F y) {
  const bool nx = std::isnan(x), ny = std::isnan(y);
  // NaN equals NaN and sorts above every other number, so NaN against 5 gives 1. Without this step
  // three_way would return 0 for NaN against anything, and sorting would have no consistent order.
  if (nx || ny) return nx && ny ? 0 : (nx ? 1 : -1);
  return three_way(x, y);
}

// Value comparisons: pointers at the values (strings: the nstr or cell).
i32 vc_int(qzenv*, const void* a, const void* b, u32) { return three_way(load<i32>(a), load<i32>(b)); }
i32 vc_int64(qzenv*, const void* a, const void* b, u32) { return three_way(load<i64>(a), load<i64>(b)); }
i32 vc_float(qzenv*, const void* a, const void* b, u32) { return real_cmp(load<float>(a), load<float>(b)); }
i32 vc_double(qzenv*, const void* a, const void* b, u32) { return real_cmp(load<double>(a), load<double>(b)); }
// The value is used in place, not copied out, so both pointers must address a whole xdec.
i32 vc_dec(qzenv*, const void* a, const void* b, u32) {
  return sign(xdec_cmp(static_cast<const xdec*>(a), static_cast<const xdec*>(b)));
}
i32 vc_date(qzenv*, const void* a, const void* b, u32) {
  return sign(qztime_date_cmp(static_cast<const qztime*>(a), static_cast<const qztime*>(b)));
}
i32 vc_time(qzenv*, const void* a, const void* b, u32) {
  return sign(qztime_time_cmp(static_cast<const qztime*>(a), static_cast<const qztime*>(b)));
}
i32 vc_timestamp(qzenv*, const void* a, const void* b, u32) {
  return sign(qztime_cmp(static_cast<const qztime*>(a), static_cast<const qztime*>(b)));
}
i32 vc_time_tz(qzenv*, const void* a, const void* b, u32) {
  return sign(qztime_time_tz_cmp(static_cast<const qztime*>(a), static_cast<const qztime*>(b), MISSING_TZ));
}
// The one value comparison here that reads a setting: the compatible mode is fetched through env
// on each call and handed to the comparison.
i32 vc_datetime_tz(qzenv* env, const void* a, const void* b, u32) {
  return sign(qztime_datetime_tz_cmp(static_cast<const qztime*>(a), static_cast<const qztime*>(b),
                                     dta_var_get_compatible_mode(env)));
}
i32 vc_ivym(qzenv*, const void* a, const void* b, u32) {
  return sign(interval_ym_cmp(static_cast<const interval_ym*>(a), static_cast<const interval_ym*>(b)));
}
i32 vc_ivdt(qzenv*, const void* a, const void* b, u32) {
  return sign(interval_dt_cmp(static_cast<const interval_dt*>(a), static_cast<const interval_dt*>(b)));
}
i32 vc_rowid(qzenv*, const void* a, const void* b, u32) { return sign(qzrd_cmp(load<qzrd>(a), load<qzrd>(b))); }
// Looks at the row member alone, so two row ids that differ elsewhere compare as equal here but
// may differ under vc_rowid.
i32 vc_real_rowid(qzenv*, const void* a, const void* b, u32) {
  return three_way(load<qzrd>(a).row, load<qzrd>(b).row);
}

const nstr* S(const void* p) { return static_cast<const nstr*>(p); }
const bdta3_str_cell* C(const void* p) { return static_cast<const bdta3_str_cell*>(p); }

// A batch cell lent to a value (no copy).
nstr lend(const bdta3_str_cell* c) {
  nstr v{};
  // The blank count goes along with the bytes, so the lent value carries the same padding as the
  // cell. It must not outlive the cell's data.
  nstr_assign_fast_with_blank(&v, c->data, c->len, c->n_blank);
  return v;
}

// String results are returned as the library gives them, without sign(), so callers should test
// for below, equal to or above zero and not for exactly -1 or 1.
i32 vc_str(qzenv* env, const void* a, const void* b, u32 f) { return nstr_cmp(env, S(a), S(b), f); }
i32 vc_str_wn(qzenv* env, const void* a, const void* b, u32 f) { return nstr_cmp_no_nullflag(env, S(a), S(b), f); }
i32 vc_str_blank(qzenv* env, const void* a, const void* b, u32 f) {
  return nstr_cmp_with_blank_no_nullflag(env, S(a), S(b), f);
}
i32 vc_bin(qzenv* env, const void* a, const void* b, u32) {
  // Shallow copies let the state be overwritten without touching the caller's nodes.
  nstr x = *S(a), y = *S(b);
  x.state = y.state = DOP_STATE_VALUE;  // markers compare by their bytes
  // A short value keeps its bytes inside the struct, so the copy's data pointer is aimed at the
  // copy's own buffer. Longer values go on sharing the caller's bytes.
  if (x.len <= NSTR_INLINE_MAX) x.data = x.buf;
  if (y.len <= NSTR_INLINE_MAX) y.data = y.buf;
  return nbin_cmp(env, &x, &y);
}
// The batch cell is wrapped as a string value and sent through vc_bin, so both forms follow the
// same byte order rule.
i32 vc_bin_ex(qzenv* env, const void* a, const void* b, u32 f) {
  const nstr y = lend(C(b));
  return vc_bin(env, a, &y, f);
}
i32 vc_fe(qzenv* env, const void* a, const void* b, u32) { return nbin_cmp_fe(env, S(a), S(b)); }

// With no session, no hook or a failing hook the answer is 0, which a caller cannot tell from real
// equality. kind is 0 for blob and 1 for clob.
i32 lob_hook(qzenv* env, const nstr* a, const nstr* b, i32 kind) {
  if (env == nullptr || env->session == nullptr) return 0;
  auto fn = reinterpret_cast<dta_lob_cmp_fn>(global_dta_hook.slot[DTA_HOOK_LOB_CMP]);
  if (fn == nullptr) return 0;
  i32 out = 0;
  // On failure the hook's output is dropped, even if it had written something.
  if (fn(env, env->session, a, b, kind, &out) < 0) return 0;
  return out;
}

// Unlike lob_hook, the fallback is 2, so a missing answer stays distinct from equality. out also
// starts at 2, which covers a hook that succeeds without setting it.
i32 json_hook(qzenv* env, const nstr* a, const nstr* b, u32 slot) {
  auto fn = reinterpret_cast<dta_json_cmp_fn>(global_dta_hook.slot[slot]);
  if (fn == nullptr) return 2;
  i32 out = 2;
  if (fn(env, a, b, &out) < 0) return 2;
  return out;
}

i32 vc_blob(qzenv* env, const void* a, const void* b, u32) { return lob_hook(env, S(a), S(b), 0); }
i32 vc_clob(qzenv* env, const void* a, const void* b, u32) { return lob_hook(env, S(a), S(b), 1); }
// The second operand is a batch cell, not a node, so it is lent to a string value before the hook
// sees it.
i32 vc_blob_ex(qzenv* env, const void* a, const void* b, u32) {
  const nstr y = lend(C(b));
  return lob_hook(env, S(a), &y, 0);
}
i32 vc_clob_ex(qzenv* env, const void* a, const void* b, u32) {
  const nstr y = lend(C(b));
  return lob_hook(env, S(a), &y, 1);
}

// Offsets of the values in their nodes.
constexpr u32 OFF_4 = 4, OFF_8 = 8, OFF_0 = 0;

}  // namespace

// The names are pasted together, so a search for dta_cmp_int finds no written definition: fam int
// yields dta_cmp_int and dta_cmp_int_without_nullflag. Two value functions are taken because
// strings use a different one once the null flag is out of play.
#define QZ_CMP_FORMS(fam, off, vc, vc_wn)                                                              \
  QZ_API i32 dta_cmp_##fam(qzenv* env, const void* a, const void* b, u32 flags) {                           \
    const i32 s = state_order(a, b);                                                                          \
    return s != 2 ? s : vc(env, at(a, off), at(b, off), flags);                                               \
  }                                                                                                           \
  QZ_API i32 dta_cmp_##fam##_without_nullflag(qzenv* env, const void* a, const void* b, u32 flags) {        \
    return vc_wn(env, at(a, off), at(b, off), flags);                                                         \
  }
// The offset is added to a alone, since b already points at the value. No state is read, so the
// caller must have dealt with nulls on both sides.
#define QZ_CMP_EX(fam, off, vc_ex)                                                                            \
  QZ_API i32 dta_cmp_##fam##_ex(qzenv* env, const void* a, const void* b, u32 flags) {                      \
    return vc_ex(env, at(a, off), b, flags);                                                                  \
  }

// The minus sits on the value result and not on the state result. 3 against 5 turns from -1 into
// 1, while null against 5 stays -1, so nulls still come first in a descending sort.
#define QZ_CMP_DESC(fam, off, vc)                                                                             \
  QZ_API i32 dta_cmp_##fam##_desc(qzenv* env, const void* a, const void* b, u32 flags) {                    \
    const i32 s = state_order(a, b);                                                                          \
    return s != 2 ? s : -vc(env, at(a, off), at(b, off), flags);                                              \
  }
// Both nodes must hold values; whatever lies at the offset is compared and the result negated.
#define QZ_CMP_DESC_WN(fam, off, vc)                                                                          \
  QZ_API i32 dta_cmp_##fam##_desc_without_nullflag(qzenv* env, const void* a, const void* b, u32 flags) {   \
    return -vc(env, at(a, off), at(b, off), flags);                                                           \
  }

// The offset must match where the node keeps its value: 4 for most families, 8 for int64, double
// and row ids, 0 where the node itself is the string. Most _ex forms reuse the plain value
// function, but bin and clob need their own because a batch cell is not laid out like an nstr.
QZ_CMP_FORMS(int, OFF_4, vc_int, vc_int)
QZ_CMP_EX(int, OFF_4, vc_int)
QZ_CMP_FORMS(int64, OFF_8, vc_int64, vc_int64)
QZ_CMP_EX(int64, OFF_8, vc_int64)
QZ_CMP_FORMS(float, OFF_4, vc_float, vc_float)
QZ_CMP_EX(float, OFF_4, vc_float)
QZ_CMP_FORMS(double, OFF_8, vc_double, vc_double)
QZ_CMP_EX(double, OFF_8, vc_double)
QZ_CMP_FORMS(dec, OFF_4, vc_dec, vc_dec)
QZ_CMP_EX(dec, OFF_4, vc_dec)
QZ_CMP_FORMS(str, OFF_0, vc_str, vc_str_wn)
QZ_CMP_FORMS(bin, OFF_0, vc_bin, vc_bin)
QZ_CMP_EX(bin, OFF_0, vc_bin_ex)
QZ_CMP_FORMS(date, OFF_4, vc_date, vc_date)
QZ_CMP_EX(date, OFF_4, vc_date)
QZ_CMP_FORMS(time, OFF_4, vc_time, vc_time)
QZ_CMP_EX(time, OFF_4, vc_time)
QZ_CMP_FORMS(timestamp, OFF_4, vc_timestamp, vc_timestamp)
QZ_CMP_EX(timestamp, OFF_4, vc_timestamp)
QZ_CMP_FORMS(time_tz, OFF_4, vc_time_tz, vc_time_tz)
QZ_CMP_EX(time_tz, OFF_4, vc_time_tz)
QZ_CMP_FORMS(datetime_tz, OFF_4, vc_datetime_tz, vc_datetime_tz)
QZ_CMP_EX(datetime_tz, OFF_4, vc_datetime_tz)
QZ_CMP_FORMS(ivym, OFF_4, vc_ivym, vc_ivym)
QZ_CMP_EX(ivym, OFF_4, vc_ivym)
QZ_CMP_FORMS(ivdt, OFF_4, vc_ivdt, vc_ivdt)
QZ_CMP_EX(ivdt, OFF_4, vc_ivdt)
QZ_CMP_FORMS(rowid, OFF_8, vc_rowid, vc_rowid)
QZ_CMP_EX(rowid, OFF_8, vc_rowid)
QZ_CMP_FORMS(clob, OFF_0, vc_clob, vc_clob)
QZ_CMP_EX(clob, OFF_0, vc_clob_ex)

QZ_CMP_DESC(int, OFF_4, vc_int)
QZ_CMP_DESC(int64, OFF_8, vc_int64)
QZ_CMP_DESC(float, OFF_4, vc_float)
QZ_CMP_DESC(double, OFF_8, vc_double)
QZ_CMP_DESC(dec, OFF_4, vc_dec)
QZ_CMP_DESC(str, OFF_0, vc_str)
QZ_CMP_DESC(bin, OFF_0, vc_bin)
QZ_CMP_DESC(date, OFF_4, vc_date)
QZ_CMP_DESC(time, OFF_4, vc_time)
QZ_CMP_DESC(timestamp, OFF_4, vc_timestamp)
QZ_CMP_DESC(time_tz, OFF_4, vc_time_tz)
QZ_CMP_DESC(datetime_tz, OFF_4, vc_datetime_tz)
QZ_CMP_DESC(ivym, OFF_4, vc_ivym)
QZ_CMP_DESC(ivdt, OFF_4, vc_ivdt)
QZ_CMP_DESC(rowid, OFF_8, vc_rowid)
QZ_CMP_DESC(real_rowid, OFF_8, vc_real_rowid)
QZ_CMP_DESC(fe, OFF_0, vc_fe)

QZ_CMP_DESC_WN(int, OFF_4, vc_int)
QZ_CMP_DESC_WN(int64, OFF_8, vc_int64)
QZ_CMP_DESC_WN(float, OFF_4, vc_float)
QZ_CMP_DESC_WN(double, OFF_8, vc_double)
QZ_CMP_DESC_WN(dec, OFF_4, vc_dec)
QZ_CMP_DESC_WN(str, OFF_0, vc_str_wn)
QZ_CMP_DESC_WN(date, OFF_4, vc_date)
QZ_CMP_DESC_WN(time, OFF_4, vc_time)
QZ_CMP_DESC_WN(timestamp, OFF_4, vc_timestamp)
QZ_CMP_DESC_WN(time_tz, OFF_4, vc_time_tz)
QZ_CMP_DESC_WN(datetime_tz, OFF_4, vc_datetime_tz)
QZ_CMP_DESC_WN(ivym, OFF_4, vc_ivym)
QZ_CMP_DESC_WN(ivdt, OFF_4, vc_ivdt)

QZ_API i32 dta_cmp_jsonb(qzenv* env, const void* a, const void* b, u32) {
  const i32 s = state_order(a, b);
  // The 2 from json_hook is passed on, so a result of 2 means that no comparison took place and
  // must not be read as greater.
  return s != 2 ? s : json_hook(env, S(a), S(b), DTA_HOOK_JSON_CMP);
}

// Takes the same path as dta_cmp_jsonb with another hook slot, including the possible result of 2.
QZ_API i32 dta_cmp_vector(qzenv* env, const void* a, const void* b, u32) {
  const i32 s = state_order(a, b);
  return s != 2 ? s : json_hook(env, S(a), S(b), DTA_HOOK_VECTOR_CMP);
}

QZ_API i32 dta_cmp_blob(qzenv* env, const void* a, const void* b, u32 flags) {
  // The flags are tested before the states because both targets do their own state check. If both
  // flags are set, JSON wins.
  if ((flags & DTA_CMP_JSON) != 0) return dta_cmp_jsonb(env, a, b, flags);
  if ((flags & DTA_CMP_VECTOR) != 0) return dta_cmp_vector(env, a, b, flags);
  const i32 s = state_order(a, b);
  return s != 2 ? s : vc_blob(env, a, b, flags);
}
// The JSON and vector flags do not redirect the call here; it goes to the long value hook.
QZ_API i32 dta_cmp_blob_without_nullflag(qzenv* env, const void* a, const void* b, u32 flags) {
  return vc_blob(env, a, b, flags);
}
QZ_API i32 dta_cmp_blob_ex(qzenv* env, const void* a, const void* b, u32 flags) { return vc_blob_ex(env, a, b, flags); }

QZ_API i32 dta_cmp_str_with_blank(qzenv* env, const void* a, const void* b, u32 flags) {
  const i32 s = state_order(a, b);
  // The value function that ignores null flags is enough, since state_order has already settled
  // the nulls.
  return s != 2 ? s : vc_str_blank(env, a, b, flags);
}
QZ_API i32 dta_cmp_str_with_blank_without_nullflag(qzenv* env, const void* a, const void* b, u32 flags) {
  return vc_str_blank(env, a, b, flags);
}
QZ_API i32 dta_cmp_str_desc_with_blank(qzenv* env, const void* a, const void* b, u32 flags) {
  const i32 s = state_order(a, b);
  // As in the macro forms, the negation covers the value order alone and nulls stay first.
  return s != 2 ? s : -vc_str_blank(env, a, b, flags);
}
QZ_API i32 dta_cmp_fe(qzenv* env, const void* a, const void* b, u32 flags) {
  const i32 s = state_order(a, b);
  return s != 2 ? s : vc_fe(env, a, b, flags);
}
QZ_API i32 dta_cmp_real_rowid(qzenv* env, const void* a, const void* b, u32 flags) {
  const i32 s = state_order(a, b);
  return s != 2 ? s : vc_real_rowid(env, at(a, OFF_8), at(b, OFF_8), flags);
}
// Reads the value without looking at the state, so a null node would be compared by whatever its
// value bytes hold.
QZ_API i32 dta_cmp_int_not_null(qzenv* env, const void* a, const void* b, u32 flags) {
  return vc_int(env, at(a, OFF_4), at(b, OFF_4), flags);
}
QZ_API i32 dta_cmp_int64_not_null(qzenv* env, const void* a, const void* b, u32 flags) {
  return vc_int64(env, at(a, OFF_8), at(b, OFF_8), flags);
}
