// Rows of column batches compared on key columns in place: row against
// row under the NULL rules of the host's merge joins, hash-join key checks
// and sorted aggregation, a row against typed key values, sortedness of a
// batch, match elimination among candidate rows, and plain row equality.
#include <cstring>

#include "qz/batch.h"
#include "qz/sort.h"
#include "qz/time.h"
#include "qz/xdec.h"

namespace {

// Gives null for a NULL cell. The column must already have data and a class, as neither is
// checked.
inline const void* cell(const bdta3* b, u16 col, u32 row) {
  bdta3_col* c = &b->cols[col];
  return c->data->cls->ptr(c, row);
}

// The letters carry two choices: D and d are descending, l is descending with NULLs last, and L is
// ascending with NULLs last. Any other letter counts as ascending.
inline bool reverses(i8 o) { return o == 'D' || o == 'd' || o == 'l'; }
// A missing flag array stands for flag 0 on every key.
inline u32 flag_at(const u16* flags, u32 i) { return flags != nullptr ? flags[i] : 0u; }

// How a key treats NULL cells.
enum class nulls { LOW, EQUAL, HJ };

// The common walk: keys ka[i]/kb[i] (or the same column i, or key_cols[i]
// with comparators and flags taken at that index); the first decided key
// gives the result.
struct walk {
  qzenv* env;
  const bdta3* a;
  u32 ra;
  const bdta3* b;
  u32 rb;
  // Indexed by the at argument of key(), which is the key's position or the column number
  // depending on the caller.
  const sort2_cmp_fn* cmps;
  const u16* flags;
  nulls rule = nulls::LOW;
  // Read only under the HJ rule. A null array means that no key treats two NULLs as a match.
  const i16* null_equal = nullptr;
  i32* seen = nullptr;  // both NULL (low), a NULL (equal), both NULL not null-equal (hj)

  // One key: 0 equal (go on), else the result.
  i32 key(u16 ca, u16 cb, u32 at) const {
    const void* pa = cell(a, ca, ra);
    const void* pb = cell(b, cb, rb);
    // The comparator's result is passed on unchanged, so callers may rely on its sign but not on
    // its being -1 or 1.
    if (pa != nullptr && pb != nullptr) return cmps[at](env, pa, pb, flag_at(flags, at));
    // A NULL on either side lets the key pass as equal. With 5 against NULL the walk goes on and
    // later keys still decide; the flag tells the caller that the equality was not a real one.
    if (rule == nulls::EQUAL) {
      if (seen != nullptr) *seen = 1;
      return 0;
    }
    if (pa == nullptr && pb == nullptr) {
      // Two NULLs compare equal under both remaining rules, but HJ raises the flag only for a key
      // not marked as null-equal. That lets a join refuse the match although the result is 0.
      if (seen != nullptr && (rule == nulls::LOW || null_equal == nullptr || null_equal[at] == 0)) *seen = 1;
      return 0;
    }
    // Exactly one side is NULL here, and it sorts below any present value. The seen flag is not
    // touched, since the nonzero result already settles the row.
    return pa == nullptr ? -1 : 1;
  }
};

}  // namespace

QZ_API i32 bdta3_row_cmp_with_key_and_null_flag_ret(qzenv* env, const bdta3* a, u32 ra, const u16* ka, const bdta3* b,
                                                    u32 rb, const u16* kb, u16 n_keys, const sort2_cmp_fn* cmps,
                                                    i32* both_null, const u16* key_flags) {
  *both_null = 0;
  // The flag can be set even when the rows differ. Keys (NULL, 3) against (NULL, 5) set it on the
  // first key, and the second key then gives the result, so the caller has to look at both.
  const walk w{env, a, ra, b, rb, cmps, key_flags, nulls::LOW, nullptr, both_null};
  for (u16 i = 0; i < n_keys; ++i) {
    const i32 r = w.key(ka[i], kb[i], i);
    if (r != 0) return r;
  }
  return 0;
}

QZ_API i32 bdta3_row_cmp_with_key(qzenv* env, const bdta3* a, u32 ra, const u16* ka, const bdta3* b, u32 rb,
                                  const u16* kb, u16 n_keys, const sort2_cmp_fn* cmps, const u16* key_flags) {
  // The walk needs somewhere to write the flag; its value is dropped, so a caller cannot tell a
  // pair of NULLs from equal values.
  i32 both = 0;
  return bdta3_row_cmp_with_key_and_null_flag_ret(env, a, ra, ka, b, rb, kb, n_keys, cmps, &both, key_flags);
}

QZ_API i32 bdta3_row_cmp_with_key_all_not_null(qzenv* env, const bdta3* a, u32 ra, const u16* ka, const bdta3* b,
                                               u32 rb, const u16* kb, u16 n_keys, const sort2_cmp_fn* cmps,
                                               const void* /*unused*/, const u16* key_flags) {
  // The caller promises present cells; a NULL one still never reaches a
  // comparator (it sorts low).
  return bdta3_row_cmp_with_key(env, a, ra, ka, b, rb, kb, n_keys, cmps, key_flags);
}

QZ_API i32 bdta3_row_cmp_with_key_and_null_is_equ(qzenv* env, const bdta3* a, u32 ra, const u16* ka, const bdta3* b,
                                                  u32 rb, const u16* kb, u16 n_keys, const sort2_cmp_fn* cmps,
                                                  i32* null_seen) {
  *null_seen = 0;
  // No key flags are taken here, so each comparator is called with flag 0.
  const walk w{env, a, ra, b, rb, cmps, nullptr, nulls::EQUAL, nullptr, null_seen};
  for (u16 i = 0; i < n_keys; ++i) {
    const i32 r = w.key(ka[i], kb[i], i);
    if (r != 0) return r;
  }
  return 0;
}

namespace {

// NULL placed by a per-key choice, never reversed; comparator results
// reversed by the key's order character.
template <typename Last>
i32 placed(qzenv* env, const bdta3* a, u32 ra, const u16* ka, const bdta3* b, u32 rb, const u16* kb, u16 n_keys,
           const sort2_cmp_fn* cmps, Last last_of, const i8* orders) {
  for (u16 i = 0; i < n_keys; ++i) {
    const void* pa = cell(a, ka[i], ra);
    const void* pb = cell(b, kb[i], rb);
    if (pa != nullptr && pb != nullptr) {
      const i32 r = cmps[i](env, pa, pb, 0);
      // Only the comparator's result is turned round. For 3 against 5 under D, a comparator result
      // of -1 becomes 1.
      if (r != 0) return reverses(orders[i]) ? -r : r;
      continue;
    }
    if (pa == nullptr && pb == nullptr) continue;
    const i32 low = pa == nullptr ? -1 : 1;  // a NULL a sorts first
    // The NULL placement comes from last_of alone. A NULL in a gives -1, or 1 when the key wants
    // NULLs last, whatever the key's direction is.
    return last_of(i) ? -low : low;
  }
  return 0;
}

}  // namespace

// Same walk as placed(), but one letter per key gives both the direction and the place of NULLs.
// NULL against 3 gives -1 under D, which keeps NULLs first, and 1 under l, which is also
// descending but puts them last.
QZ_API i32 bdta3_row_cmp_with_key_and_adflag(qzenv* env, const bdta3* a, u32 ra, const u16* ka, const bdta3* b, u32 rb,
                                             const u16* kb, const i32* orders, u16 n_keys, const sort2_cmp_fn* cmps) {
  for (u16 i = 0; i < n_keys; ++i) {
    const void* pa = cell(a, ka[i], ra);
    const void* pb = cell(b, kb[i], rb);
    // The order letters arrive as i32 and are narrowed because reverses() takes a single
    // character.
    const i8 o = static_cast<i8>(orders[i]);
    if (pa != nullptr && pb != nullptr) {
      const i32 r = cmps[i](env, pa, pb, 0);
      if (r != 0) return reverses(o) ? -r : r;
      continue;
    }
    if (pa == nullptr && pb == nullptr) continue;
    const i32 low = pa == nullptr ? -1 : 1;
    return (o == 'L' || o == 'l') ? -low : low;
  }
  return 0;
}

QZ_API i32 bdta3_row_cmp_with_key_and_nulls_flag(qzenv* env, const bdta3* a, u32 ra, const u16* ka, const bdta3* b,
                                                 u32 rb, const u16* kb, u16 n_keys, const i8* orders,
                                                 const i8* nulls_last, const sort2_cmp_fn* cmps) {
  // Direction and NULL placement are independent here, one array for each, so all four
  // combinations can be asked for.
  return placed(env, a, ra, ka, b, rb, kb, n_keys, cmps, [&](u16 i) { return nulls_last[i] != 0; }, orders);
}

QZ_API i32 bdta3_row_cmp_with_key_and_null_flag_ret_ex(qzenv* env, const bdta3* a, u32 ra, const u16* ka,
                                                       const bdta3* b, u32 rb, const u16* kb, u16 n_keys,
                                                       const sort2_cmp_fn* cmps, i32* both_null) {
  *both_null = 0;
  const walk w{env, a, ra, b, rb, cmps, nullptr, nulls::LOW, nullptr, both_null};
  for (u32 i = 0; i < n_keys; ++i) {
    // The marker is looked up in the flags before the cell is fetched, so a marked cell never
    // reaches a comparator.
    const bool ha = a->cols[ka[i]].data->null_flags[ra] == BDTA3_FLAG_HIGH;
    const bool hb = b->cols[kb[i]].data->null_flags[rb] == BDTA3_FLAG_HIGH;
    if (ha && hb) {
      // Both carry the high marker: equal on the first key; on a later key
      // the comparison goes on at the last key.
      if (i == 0 || i + 1 >= n_keys) return 0;
      // The loop's increment follows, so n_keys - 2 lands on the last key. With 4 keys and both
      // markers on key 1, i becomes 2, then 3: key 2 is skipped and key 3 decides. The test above
      // has already handled the last key, so this cannot jump backwards or repeat.
      i = static_cast<u32>(n_keys) - 2u;
      continue;
    }
    // A single marker sorts above everything on the other side, NULLs included, because it is
    // tested before the ordinary NULL rule.
    if (ha) return 1;
    if (hb) return -1;
    const i32 r = w.key(ka[i], kb[i], i);
    if (r != 0) return r;
  }
  return 0;
}

QZ_API i32 bdta3_row_cmp_with_key_ex(qzenv* env, const bdta3* a, u32 ra, const u16* ka, const bdta3* b, u32 rb,
                                     const u16* kb, u16 n_keys, const sort2_cmp_fn* cmps) {
  i32 both = 0;
  return bdta3_row_cmp_with_key_and_null_flag_ret_ex(env, a, ra, ka, b, rb, kb, n_keys, cmps, &both);
}

QZ_API i32 bdta3_row_cmp_with_key_for_hj_key_null_equ(qzenv* env, const bdta3* a, u32 ra, const u16* ka,
                                                      const bdta3* b, u32 rb, const u16* kb, u16 n_keys,
                                                      const sort2_cmp_fn* cmps, const i16* null_equal,
                                                      i32* null_seen) {
  *null_seen = 0;
  // A result of 0 with null_seen at 1 means the keys agree only through a pair of NULLs that this
  // join does not accept as equal. A NULL on one side alone gives a nonzero result instead.
  const walk w{env, a, ra, b, rb, cmps, nullptr, nulls::HJ, null_equal, null_seen};
  for (u16 i = 0; i < n_keys; ++i) {
    const i32 r = w.key(ka[i], kb[i], i);
    if (r != 0) return r;
  }
  return 0;
}

QZ_API i32 bdta3_row_cmp_for_hj_key_null_equ(qzenv* env, const bdta3* a, u32 ra, const bdta3* b, u32 rb,
                                             const sort2_cmp_fn* cmps, const i16* null_equal, i32* null_seen,
                                             const u16* key_flags) {
  *null_seen = 0;
  const walk w{env, a, ra, b, rb, cmps, key_flags, nulls::HJ, null_equal, null_seen};
  // Every column of a is a key, compared with the same column of b. So b needs at least as many
  // columns, and the comparator, null_equal and flag arrays are indexed by column number.
  for (u16 i = 0; i < a->n_cols; ++i) {
    const i32 r = w.key(i, i, i);
    if (r != 0) return r;
  }
  return 0;
}

QZ_API i32 bdta3_row_cmp_with_null_flag_ret(qzenv* env, const bdta3* a, u32 ra, const bdta3* b, u32 rb,
                                            const sort2_cmp_fn* cmps, i32* both_null, const u16* key_flags) {
  *both_null = 0;
  const walk w{env, a, ra, b, rb, cmps, key_flags, nulls::LOW, nullptr, both_null};
  // Column numbers serve as key numbers, so cmps needs an entry for each column of a, and so does
  // key_flags when it is given.
  for (u16 i = 0; i < a->n_cols; ++i) {
    const i32 r = w.key(i, i, i);
    if (r != 0) return r;
  }
  return 0;
}

QZ_API i32 bdta3_row_cmp(qzenv* env, const bdta3* a, u32 ra, const bdta3* b, u32 rb, const sort2_cmp_fn* cmps,
                         const u16* key_flags) {
  i32 both = 0;
  return bdta3_row_cmp_with_null_flag_ret(env, a, ra, b, rb, cmps, &both, key_flags);
}

QZ_API i32 bdta3_row_cmp_with_null_flag_ret_extend_key(qzenv* env, u16 n_keys, const bdta3* a, u32 ra, const bdta3* b,
                                                       u32 rb, const u16* key_cols, const sort2_cmp_fn* cmps,
                                                       i32* both_null, const u16* key_flags) {
  *both_null = 0;
  const walk w{env, a, ra, b, rb, cmps, key_flags, nulls::LOW, nullptr, both_null};
  for (u16 i = 0; i < n_keys; ++i) {
    // The column number also picks the comparator and the flag. With key_cols {4, 1} the first
    // step uses cmps[4] and key_flags[4], so both arrays must reach the highest column named and
    // not just n_keys entries.
    const i32 r = w.key(key_cols[i], key_cols[i], key_cols[i]);
    if (r != 0) return r;
  }
  return 0;
}

QZ_API i32 bdta3_row_cmp_extend_key(qzenv* env, u16 n_keys, const bdta3* a, u32 ra, const bdta3* b, u32 rb,
                                    const u16* key_cols, const sort2_cmp_fn* cmps, const u16* key_flags) {
  i32 both = 0;
  return bdta3_row_cmp_with_null_flag_ret_extend_key(env, n_keys, a, ra, b, rb, key_cols, cmps, &both, key_flags);
}

// The given values stand on the left: a negative result means they sort before the row. Directions
// are optional, and a null orders array makes all keys ascending.
QZ_API i32 bdta3_row_cmp_with_dop_data_arr_with_asc_flag(qzenv* env, rt_memobj* mem, bdta3* batch, u32 row,
                                                         const u16* keys, u16 n_keys, void* const* values,
                                                         const dta_cmp_fn* cmps, const i8* orders) {
  // One node reused for every key: large enough for every type's node.
  alignas(16) u8 node[128];
  for (u16 i = 0; i < n_keys; ++i) {
    const bool rev = orders != nullptr && reverses(orders[i]);
    // The node still holds the previous key's value, possibly of another type, so it is cleared
    // before it is filled again.
    std::memset(node, 0, sizeof node);
    void* v = bdta3_get_fld_data2(env, batch, mem, node, row, keys[i]);
    // A missing key value decides at once as the lowest, turned round for a descending key. The
    // row's cell is not looked at, so this is the result even if that cell is NULL too.
    if (values[i] == nullptr) return rev ? 1 : -1;
    const i32 r = cmps[i](env, values[i], v, 0);
    if (r != 0) return rev ? -r : r;
  }
  return 0;
}

namespace {

// Sortedness of the stored rows: 1 in order, 0 out of order; *equal set
// when a pair is equal on every key.
i32 in_order(qzenv* env, const bdta3* batch, const u16* keys, u16 n_keys, const sort2_cmp_fn* cmps, const i8* orders,
             bool strict, i32* equal_pair) {
  const u32 rows = batch->n_rows;
  // No pair exists to be out of order. The test also keeps the loop from touching column data in
  // an empty batch.
  if (rows < 2) return 1;
  // Each row is compared with its successor only, which is enough for a total order. The first
  // failing pair ends the scan.
  for (u32 r = 0; r + 1 < rows; ++r) {
    bool decided = false;
    for (u16 k = 0; k < n_keys && !decided; ++k) {
      const bdta3_col& col = batch->cols[keys[k]];
      const bdta3_coldata* d = col.data;
      const u32 elem = d->cls->elem_size;
      // Flag 0 marks a NULL. The flags and values are read straight from the column arrays by
      // stored position, without the class's ptr routine.
      const bool na = d->null_flags[r] == 0;
      const bool nb = d->null_flags[r + 1] == 0;
      const bool rev = reverses(orders[k]);
      if (!na && !nb) {
        const u8* v = static_cast<const u8*>(d->values);
        const i32 c = cmps[k](env, v + static_cast<size_t>(r) * elem, v + static_cast<size_t>(r + 1) * elem, 0);
        if (c == 0) continue;
        // True when the pair runs against the key's direction. Values 5 then 3 give c > 0: on an
        // ascending key this is false != true, so out of order; on a descending key it is false !=
        // false, so the pair is fine.
        if ((c < 0) != !rev) {
          if (equal_pair != nullptr) *equal_pair = 0;
          return 0;
        }
        decided = true;
      } else if (na != nb) {
        // NULL counts as lowest, so it comes first when ascending and last when descending. A NULL
        // before a value has na true, which is wrong only if rev is true; a value before a NULL is
        // wrong only if rev is false. Two NULLs match neither branch and leave the pair to the
        // next key.
        if (na == rev) {
          if (equal_pair != nullptr) *equal_pair = 0;
          return 0;
        }
        decided = true;
      }
    }
    // No key told the two rows apart. The strict check stops here and reports the duplicate, while
    // the plain check accepts it as ordered.
    if (!decided && strict) {
      *equal_pair = 1;
      return 0;
    }
  }
  return 1;
}

}  // namespace

QZ_API i32 bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag(qzenv* env, const bdta3* batch, const u16* keys,
                                                              u16 n_keys, const sort2_cmp_fn* cmps, const i8* orders) {
  // Rows with equal keys are allowed, so a batch of identical rows counts as sorted.
  return in_order(env, batch, keys, n_keys, cmps, orders, false, nullptr);
}

QZ_API i32 bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag_ex(qzenv* env, const bdta3* batch, const u16* keys,
                                                                 u16 n_keys, const sort2_cmp_fn* cmps,
                                                                 const i8* orders, i32* equal_pair) {
  *equal_pair = 0;
  // With no keys, any two rows would look like a duplicate to the strict scan, so the batch is
  // declared ordered beforehand.
  if (n_keys == 0) return 1;
  return in_order(env, batch, keys, n_keys, cmps, orders, true, equal_pair);
}

// Removes from the candidate rows of b those that do not match row ra of a on all keys. Survivors
// keep their slots in candidates; removed ones are overwritten with a marker and listed in
// rejected, which needs room for n_candidates entries.
QZ_API i32 bdta3_row_cmp_with_match_flag_ret(qzenv* env, const bdta3* a, u32 ra, const u16* ka, const bdta3* b,
                                             u16* candidates, u32 n_candidates, const u16* kb, u16 n_keys,
                                             const sort2_cmp_fn* cmps, const u16* key_flags, u16* rejected,
                                             u32* n_rejected) {
  // Since this value marks a removed slot, row 65535 cannot be a candidate. Slots already holding
  // it on entry are skipped.
  constexpr u16 GONE = 0xFFFF;
  u32 e = 0;
  // Going key by key means later keys test only the rows still left, and the loop ends early once
  // every candidate has been rejected.
  for (u16 i = 0; i < n_keys && e < n_candidates; ++i) {
    const void* pa = cell(a, ka[i], ra);
    for (u32 s = 0; s < n_candidates; ++s) {
      if (candidates[s] == GONE) continue;
      const void* pb = cell(b, kb[i], candidates[s]);
      // NULL matches only NULL. The comparator runs only when both cells are present.
      const bool out = pa == nullptr ? pb != nullptr
                                     : (pb == nullptr || cmps[i](env, pa, pb, flag_at(key_flags, i)) != 0);
      if (out) {
        rejected[e++] = candidates[s];
        candidates[s] = GONE;
      }
    }
  }
  *n_rejected = e;
  // Rejects are collected key by key, so they can come out of row order. If key 0 drops row 7 and
  // key 1 drops row 2, the list is 7, 2 before the sort.
  if (e > 1) sort2_heap_usint(e, rejected);
  return 0;
}

QZ_API i32 bdta3_row_is_equ_with_key(qzenv* env, const bdta3* a, u32 ra, const bdta3* b, u32 rb, u16 n_keys,
                                     const u16* ka, const u16* kb, i32 nulls_equal) {
  for (u16 i = 0; i < n_keys; ++i) {
    const void* pa = cell(a, ka[i], ra);
    const void* pb = cell(b, kb[i], rb);
    if (pa != nullptr && pb != nullptr) {
      // The class of b's column alone picks the comparison, so a's cell must have the same layout.
      const bdta3_coldata* d = b->cols[kb[i]].data;
      const u16 ta = a->types[ka[i]];
      const u16 tb = b->types[kb[i]];
      bool same;
      if (d->cls == &g_coldata_funs[2]) {
        if (ta == 19) {
          same = sort2_cmp_clob(env, pa, pb, 0) == 0;
        } else if (ta == 12) {
          same = sort2_cmp_blob(env, pa, pb, 0) == 0;
        } else {
          const bdta3_cmp_fn f = bdta3_get_cmp_str_fun(env, ta, tb);
          same = f(env, pa, pb, 0) == 0;
        }
      } else if (d->cls == &g_coldata_funs[3]) {
        same = xdec_cmp(static_cast<const xdec*>(pa), static_cast<const xdec*>(pb)) == 0;
      } else if (d->cls == &g_coldata_funs[6]) {
        same = qztime_is_equ_low(static_cast<const qztime*>(pa), static_cast<const qztime*>(pb),
                                 static_cast<i16>(tb)) != 0;
      } else {
        // The remaining classes compare as raw bytes over b's element size, so both cells must
        // have at least that many.
        same = std::memcmp(pa, pb, d->cls->elem_size) == 0;
      }
      if (!same) return 0;
      continue;
    }
    // With nulls_equal at 0 a NULL on either side makes the rows unequal, even against another
    // NULL.
    if (nulls_equal == 0) return 0;
    if (pa != nullptr || pb != nullptr) return 0;
    // Neither cell has a value, but the flags can still hold different markers, and those do not
    // count as equal.
    if (a->cols[ka[i]].data->null_flags[ra] != b->cols[kb[i]].data->null_flags[rb]) return 0;
  }
  return 1;
}

// Gives the raw value array. The result is null for type 4, types 30 to 51 and those above 53, and
// also for a column that has no data yet, so a null does not tell which case it was.
QZ_API void* bdta3_get_data_arr_by_type(const bdta3_col* col, u16 type) {
  if (type == 4 || (type >= 30 && type <= 51) || type > 53) return nullptr;
  return col->data != nullptr ? col->data->values : nullptr;
}
