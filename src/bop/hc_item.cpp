// Hash item comparison: the key comparator by type code, the equality
// tests of probe keys and stored items, key value copies, the probed mark,
// the static-table option bits, and the process-wide hash join and hash
// aggregation budgets (limit items 1 and 2).
#include <cstring>

#include "qz/dta_cmp.h"
#include "qz/fold.h"
#include "qz/mem.h"
#include "qz/types.h"

namespace {

// A value begins with a four-byte state word, and two different codes in it both mean null. The
// word is read with memcpy, so the value needs no particular alignment.
inline bool is_null(const void* v) {
  u32 s;
  std::memcpy(&s, v, 4);
  return s == DOP_STATE_NULL || s == DOP_STATE_NULL2;
}

// Offsets count from item->values, not from the start of the item.
inline const void* at(const hc_item* item, u16 off) { return item->values + off; }

constexpr u16 HJ_LIMIT = 1;
constexpr u16 HAGR_LIMIT = 2;
constexpr u64 MIB = 1048576ull;

}  // namespace

// Only the low 16 bits of the type select the comparator, so 0x10007 is treated like 7 and yields
// dta_cmp_int. A code with no case gives back dflt unchanged, even when that is null, so the
// caller must be ready for whatever it passed in.
QZ_API dta_cmp_fn hc_get_cmp_fun(qzenv* env, u32 type, dta_cmp_fn dflt) {
  switch (static_cast<u16>(type)) {
    case 0: case 1: case 17: case 18: case 52: return dta_cmp_str;
    case 2:
      // Type 2 alone depends on settings: either one being 1 makes trailing comparison go through
      // the blank-aware function. The environment is asked only when the global setting is not 1.
      if (global_dta_var.blank_significant == 1 || dta_var_get_space_compare_mode(env) == 1) {
        return dta_cmp_str_with_blank;
      }
      return dta_cmp_str;
    case 3: case 5: case 6: case 7: case 13: return dta_cmp_int;
    case 8: return dta_cmp_int64;
    case 9: case 24: case 25: return dta_cmp_dec;
    case 10: return dta_cmp_float;
    case 11: return dta_cmp_double;
    case 12: return dta_cmp_blob;
    case 14: return dta_cmp_date;
    case 15: return dta_cmp_time;
    case 16: case 26: return dta_cmp_timestamp;
    case 19: return dta_cmp_clob;
    case 20: return dta_cmp_ivym;
    case 21: return dta_cmp_ivdt;
    case 22: return dta_cmp_time_tz;
    case 23: case 27: return dta_cmp_datetime_tz;
    case 28: return dta_cmp_rowid;
    default: return dflt;
  }
}

// Returns 0 when all keys match, 2 as soon as either side of a pair is null, otherwise the first
// non-zero comparator result. With n_keys 0 the answer is 0. Since 2 also stands for null, the
// result serves as an equality test and not as a sort order.
QZ_API i32 hc_data_cmp(qzenv* env, u16 n_keys, const void* const* a, const void* const* b, const dta_cmp_fn* cmps) {
  for (u16 k = 0; k < n_keys; ++k) {
    if (is_null(a[k]) || is_null(b[k])) return 2;
    const i32 c = cmps[k](env, a[k], b[k], 0);
    if (c != 0) return c;
  }
  return 0;
}

// Differs from hc_data_cmp only in that two nulls match: (NULL, 5) against (NULL, 5) gives 0 here
// and 2 there. A null facing a value still gives 2.
QZ_API i32 hc_data_cmp_null_equ(qzenv* env, u16 n_keys, const void* const* a, const void* const* b,
                                const dta_cmp_fn* cmps) {
  for (u16 k = 0; k < n_keys; ++k) {
    const bool na = is_null(a[k]);
    const bool nb = is_null(b[k]);
    // Matching nulls must skip the comparator, which in this function is handed only non-null
    // values.
    if (na && nb) continue;
    if (na || nb) return 2;
    const i32 c = cmps[k](env, a[k], b[k], 0);
    if (c != 0) return c;
  }
  return 0;
}

// Only the offsets are shifted by start; key and cmps count from 0. With start 2, the first round
// compares the value at offsets[2] with key[0] through cmps[0]. The stored value is the
// comparator's first argument, so a sign is relative to the item.
QZ_API i32 hc_mini_item_cmp_for_key(qzenv* env, const hc_item* item, u16 start, u16 n_keys, const u16* offsets,
                                    const void* const* key, const dta_cmp_fn* cmps) {
  for (u16 k = 0; k < n_keys; ++k) {
    const void* v = at(item, offsets[start + k]);
    if (is_null(v) || is_null(key[k])) return 2;
    const i32 c = cmps[k](env, v, key[k], 0);
    if (c != 0) return c;
  }
  return 0;
}

// One offset table serves both items, so they must share the same layout. As above, start shifts
// the offsets but not cmps.
QZ_API i32 hc_item_item_cmp_for_key(qzenv* env, const hc_item* a, const hc_item* b, u16 n_keys, u16 start,
                                    const u16* offsets, const dta_cmp_fn* cmps) {
  for (u16 k = 0; k < n_keys; ++k) {
    const void* va = at(a, offsets[start + k]);
    const void* vb = at(b, offsets[start + k]);
    if (is_null(va) || is_null(vb)) return 2;
    const i32 c = cmps[k](env, va, vb, 0);
    if (c != 0) return c;
  }
  return 0;
}

// There is no null test here: null states go straight to the comparators, and the result for them
// is whatever those return. Offsets are read from index 0.
QZ_API i32 hc_item_mini_cmp_mini(qzenv* env, const hc_item* a, const hc_item* b, u16 n_keys, const u16* offsets,
                                 const dta_cmp_fn* cmps) {
  for (u16 k = 0; k < n_keys; ++k) {
    const i32 c = cmps[k](env, at(a, offsets[k]), at(b, offsets[k]), 0);
    if (c != 0) return c;
  }
  return 0;
}

// All four bits of the upper nibble must be set: 0xF3 counts as probed, 0x70 does not.
QZ_API i32 hc_item_is_probed(const hc_item* item) { return (item->flags & 0xF0u) == 0xF0u ? 1 : 0; }

// The hc_put functions copy the state along with the value, so a null stays null. The first
// argument is ignored, and source and destination must not overlap where memcpy is used.
QZ_API void hc_put_int(void*, void* dst, const void* src) { std::memcpy(dst, src, sizeof(dop_int)); }
QZ_API void hc_put_float(void*, void* dst, const void* src) { std::memcpy(dst, src, sizeof(dop_float)); }
QZ_API void hc_put_int64(void*, void* dst, const void* src) {
  auto* d = static_cast<dop_int64*>(dst);
  const auto* s = static_cast<const dop_int64*>(src);
  d->state = s->state;
  d->value = s->value;
}
QZ_API void hc_put_double(void*, void* dst, const void* src) {
  auto* d = static_cast<dop_double*>(dst);
  const auto* s = static_cast<const dop_double*>(src);
  d->state = s->state;
  d->value = s->value;
}
// The whole value array is copied, however much of it the number uses.
QZ_API void hc_put_dec(void*, void* dst, const void* src) {
  auto* d = static_cast<dop_dec*>(dst);
  const auto* s = static_cast<const dop_dec*>(src);
  d->state = s->state;
  std::memcpy(d->value, s->value, sizeof d->value);
}
QZ_API void hc_put_rowid(void*, void* dst, const void* src) {
  auto* d = static_cast<dop_rowid*>(dst);
  const auto* s = static_cast<const dop_rowid*>(src);
  d->state = s->state;
  std::memcpy(d->value, s->value, sizeof d->value);
}
// Widens an int into an int64. The source state is not read and the result is marked as a value,
// so nulls have to be dealt with before the call.
QZ_API void hc_int_put_int64(void*, void* dst, const void* src) {
  auto* d = static_cast<dop_int64*>(dst);
  d->value = static_cast<const dop_int*>(src)->value;
  d->state = DOP_STATE_VALUE;
}

// The three option tests look at separate bits, so several can hold at once: flags 5 answers 1 for
// the first two and 0 for the third.
QZ_API i32 hc_cmp_is_opt_for_grp_disintct(u32 flags) { return (flags & 1u) != 0 ? 1 : 0; }
QZ_API i32 hc_cmp_is_opt_for_grp(u32 flags) { return (flags & 4u) != 0 ? 1 : 0; }
QZ_API i32 hc_cmp_is_opt_for_disintct(u32 flags) { return (flags & 8u) != 0 ? 1 : 0; }

// The cast comes before the multiplication because 4096 MB is already 2^32 bytes, which a 32-bit
// product would turn into 0.
QZ_API void hc_init_hj_buf(u32 mb) { mem2_limit_item_init(HJ_LIMIT, static_cast<u64>(mb) * MIB); }
QZ_API void hc_update_hj_buf(u32 mb) { mem2_limit_item_update(HJ_LIMIT, static_cast<u64>(mb) * MIB); }
QZ_API void hc_destroy_hj_buf(void) { mem2_limit_item_deinit(HJ_LIMIT); }
QZ_API i32 hc_alloc_global_hj_buf(double mb) { return mem2_limit_check_global_buf(HJ_LIMIT, mb) != 0 ? 1 : 0; }
// Charges 16 bytes per cell, so 65536 cells ask for exactly 1.0 MB. Working in double avoids
// 32-bit wrap and keeps fractions of a megabyte.
QZ_API i32 hc_alloc_global_hj_buf_for_hash_table(u32 cells) {
  return hc_alloc_global_hj_buf(static_cast<double>(cells) * 16.0 / static_cast<double>(MIB));
}
// The same request at 8 bytes per cell: 131072 cells make 1.0 MB.
QZ_API i32 hc_alloc_global_hj_buf_for_hash_table5(u32 cells) {
  return hc_alloc_global_hj_buf(static_cast<double>(cells) * 8.0 / static_cast<double>(MIB));
}
// Either pointer may be null. The shift rounds down to whole megabytes, so 1.9 MB in use is
// reported as 1.
QZ_API void hc_get_global_hj_info(i32* max_mb, i32* used_mb) {
  if (max_mb != nullptr) *max_mb = static_cast<i32>(mem2_limit_get_max_size(HJ_LIMIT) >> 20);
  if (used_mb != nullptr) *used_mb = static_cast<i32>(mem2_limit_get_used_size(HJ_LIMIT) >> 20);
}
// Rounded down as well, so 0 can still mean that part of a megabyte is free.
QZ_API u32 hc_get_global_hj_buf_free_size(void) { return static_cast<u32>(mem2_limit_get_free_size(HJ_LIMIT) >> 20); }

QZ_API void hc_init_hagr_buf(u32 mb) { mem2_limit_item_init(HAGR_LIMIT, static_cast<u64>(mb) * MIB); }
QZ_API void hc_update_hagr_buf(u32 mb) { mem2_limit_item_update(HAGR_LIMIT, static_cast<u64>(mb) * MIB); }
QZ_API void hc_destroy_hagr_buf(void) { mem2_limit_item_deinit(HAGR_LIMIT); }
QZ_API i32 hc_alloc_global_hagr_buf(double mb) { return mem2_limit_check_global_buf(HAGR_LIMIT, mb) != 0 ? 1 : 0; }
// At 4 bytes per cell, 262144 cells ask for 1.0 MB, taken from limit item 2 and not from the
// join's item.
QZ_API i32 hc_alloc_global_hagr_buf_for_hash_table6(u32 cells) {
  return hc_alloc_global_hagr_buf(static_cast<double>(cells) * 4.0 / static_cast<double>(MIB));
}
QZ_API void hc_get_global_hagr_info(i32* max_mb, i32* used_mb) {
  if (max_mb != nullptr) *max_mb = static_cast<i32>(mem2_limit_get_max_size(HAGR_LIMIT) >> 20);
  if (used_mb != nullptr) *used_mb = static_cast<i32>(mem2_limit_get_used_size(HAGR_LIMIT) >> 20);
}
