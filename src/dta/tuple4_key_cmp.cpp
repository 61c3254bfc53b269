// Key comparison: keys against keys (all fields, key columns only,
// prefixes, ranges with NULL matching, all but one field, the equal prefix
// for statistics) and keys against stored records, whose fields are
// decoded into the key's temporary items.  Each field's comparator was
// chosen when the key was built; the first field that differs decides.
#include "dta/tuple4_key_nrec.h"
#include "dta/tuple4.h"
#include "qz/dta_cmp.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/os.h"
#include "qz/row.h"

using namespace tuple4_detail;

namespace {

bool is_null(const dop_data* v) { return is_null_state(v->state); }

// Does nothing without an environment, and end_step keeps the same rule, so these helpers accept a
// null env.
void clear_bit(qzenv* env) {
  if (env != nullptr) env->cmp_state &= ~u64{DTA_CMP_STATE_BLANK_DIFF};
}

// The end step of an equal comparison: a blank-only difference seen on the
// way is reported in the keys' flags.
void end_step(qzenv* env, tuple4_key* a, tuple4_key* b) {
  // Callers come here only after an equal result. The bit is cleared as it moves into the keys, so
  // it is not reported a second time.
  if (env == nullptr || (env->cmp_state & DTA_CMP_STATE_BLANK_DIFF) == 0) return;
  env->cmp_state &= ~u64{DTA_CMP_STATE_BLANK_DIFF};
  if (a != nullptr) a->blank_diff = 1;
  if (b != nullptr) b->blank_diff = 1;
}

// Runs before the first comparator, so whatever end_step later finds in the bit belongs to this
// comparison. When a field differs, end_step is skipped: the keys' flags stay 0, and a bit set on
// the way stays in env until the next start.
void start(qzenv* env, tuple4_key* a, tuple4_key* b) {
  clear_bit(env);
  if (a != nullptr) a->blank_diff = 0;
  if (b != nullptr) b->blank_diff = 0;
}

// The marker rules: left MIN below, left MAX or right MIN above, right
// MAX below; 0 when no marker decides.
i32 markers(u32 a, u32 b) {
  // The left side is tested first, so two equal markers do not compare equal: MIN against MIN
  // gives -1, and MAX against MAX gives 1.
  if (a == DOP_STATE_MIN) return -1;
  if (a == DOP_STATE_MAX || b == DOP_STATE_MIN) return 1;
  if (b == DOP_STATE_MAX) return -1;
  return 0;
}

// Fields from..to-1 of l against r with the comparators of c: both NULL
// equal, absent comparators skipped, the marker rules before the compare.
i32 compare(qzenv* env, const tuple4_keyitem* l, const tuple4_keyitem* r, const tuple4_keyitem* c, u16 from, u16 to) {
  for (u16 i = from; i < to; ++i) {
    const dop_data* a = l[i].value;
    const dop_data* b = r[i].value;
    const tuple4_key_cmp_fn f = c[i].cmp;
    // Only a pair of NULLs is skipped. With a NULL on one side the field goes on to the markers
    // and the comparator, which then orders NULL against a value.
    if (f == nullptr || (is_null(a) && is_null(b))) continue;
    i32 res = markers(a->state, b->state);
    if (res == 0) res = f(env, a, b, 0);
    if (res != 0) return res;
  }
  return 0;
}

// The field limit comes from the left key at the callers, so the right key must have at least as
// many items. A negative result puts left below right.
i32 keys(qzenv* env, tuple4_key* l, tuple4_key* r, const tuple4_keyitem* c, u16 to) {
  start(env, l, r);
  const i32 res = compare(env, l->items, r->items, c, 0, to);
  if (res != 0) return res;
  end_step(env, l, r);
  return 0;
}

// The last item is the ROWID, and with extra_fld 1 the item before it is the extra INT: 5 fields
// give 3 key columns with it and 4 without. n_flds must be at least 1 or 2 accordingly, since a
// negative difference would wrap to a huge u16.
u16 key_columns(const tuple4_key* k) { return static_cast<u16>(k->n_flds - (k->extra_fld == 1 ? 2 : 1)); }

// Only the choice of comparators changes here. The operands stay left and right, so the sign of
// the result keeps its meaning.
const tuple4_keyitem* ex_comparators(const tuple4_key* l, const tuple4_key* r) {
  return global_dta_var.blank_significant == 1 ? r->items : l->items;
}

// Compares the key's items with its own tmp_items, which must be filled beforehand. Only one key
// takes part, so only its flag can be set.
i32 tmp_key(qzenv* env, tuple4_key* k, u16 to) {
  start(env, k, nullptr);
  const i32 res = compare(env, k->items, k->tmp_items, k->items, 0, to);
  if (res != 0) return res;
  end_step(env, k, nullptr);
  return 0;
}

}  // namespace

QZ_API i32 tuple4_key_cmp(qzenv* env, tuple4_key* left, tuple4_key* right) {
  return keys(env, left, right, left->items, left->n_flds);
}

QZ_API i32 tuple4_key_cmp_ex(qzenv* env, tuple4_key* left, tuple4_key* right) {
  return keys(env, left, right, ex_comparators(left, right), left->n_flds);
}

QZ_API i32 tuple4_key_full_same(qzenv* env, tuple4_key* left, tuple4_key* right) {
  // The order of the two tests matters: blank_diff is valid only once the comparison has run.
  // Testing the left key is enough, because end_step sets both flags alike.
  return tuple4_key_cmp(env, left, right) == 0 && left->blank_diff == 0 ? 1 : 0;
}

// Discards the comparison's outcome and returns 1 in each case. The blank bit and both flags are
// saved first and put back, because the comparison resets them and a caller may still need the
// earlier values.
QZ_API i32 tuple4_key_cmp_for_assert(qzenv* env, tuple4_key* left, tuple4_key* right) {
  const u64 bit = env != nullptr ? env->cmp_state & DTA_CMP_STATE_BLANK_DIFF : 0;
  const u8 lb = left->blank_diff, rb = right->blank_diff;
  (void)tuple4_key_cmp(env, left, right);
  // Restores this one bit only; other bits of cmp_state keep what the comparators left there.
  if (env != nullptr) env->cmp_state = (env->cmp_state & ~u64{DTA_CMP_STATE_BLANK_DIFF}) | bit;
  left->blank_diff = lb;
  right->blank_diff = rb;
  return 1;
}

QZ_API i32 tuple4_key_cmp_without_rowid(qzenv* env, tuple4_key* left, tuple4_key* right) {
  return keys(env, left, right, left->items, key_columns(left));
}

QZ_API i32 tuple4_key_cmp_without_rowid_ex(qzenv* env, tuple4_key* left, tuple4_key* right) {
  return keys(env, left, right, ex_comparators(left, right), key_columns(left));
}

QZ_API i32 tuple4_key_cmp_tmp_key(qzenv* env, tuple4_key* key) { return tmp_key(env, key, key->n_flds); }

QZ_API i32 tuple4_key_cmp_tmp_key_without_rowid(qzenv* env, tuple4_key* key) {
  return tmp_key(env, key, key_columns(key));
}

// Unlike tuple4_key_cmp_tmp_key, this has no shortcut for two NULLs and no marker rules. NULL, MIN
// and MAX go straight to the field's comparator, which has to cope with them.
QZ_API i32 tuple4_key_cmp_tmp_key_fast(qzenv* env, tuple4_key* key) {
  start(env, key, nullptr);
  for (u16 i = 0; i < key->n_flds; ++i) {
    const tuple4_key_cmp_fn f = key->items[i].cmp;
    if (f == nullptr) continue;  // never a call through an empty comparator
    const i32 res = f(env, key->items[i].value, key->tmp_items[i].value, 0);
    if (res != 0) return res;
  }
  end_step(env, key, nullptr);
  return 0;
}

// A prefix longer than the key is cut to its length, so 10 on a 4-field key compares 4 fields;
// prefix 0 compares nothing and returns 0.
QZ_API i32 tuple4_prefix_key_cmp(qzenv* env, tuple4_key* left, tuple4_key* right, u16 prefix) {
  return keys(env, left, right, left->items, prefix < left->n_flds ? prefix : left->n_flds);
}

QZ_API i32 tuple4_n_key_cmp(qzenv* env, tuple4_key* left, tuple4_key* right, u16 first, u16 end,
                            const u8* null_match) {
  start(env, left, right);
  // The end is cut to the left key's length; a first at or beyond it leaves an empty range, which
  // counts as equal.
  if (end > left->n_flds) end = left->n_flds;
  for (u16 i = first; i < end; ++i) {
    const dop_data* a = left->items[i].value;
    const dop_data* b = right->items[i].value;
    // A NULL on the left matches whatever the right side holds, so it is skipped before null_match
    // is looked at.
    if (is_null(a)) continue;
    if (is_null(b) && null_match != nullptr) {
      // null_match is indexed by the field's number in the key, not by its distance from first, so
      // it needs entries up to end - 1. Code 2 lets a right NULL match; another code makes left
      // the greater. Without the array, the comparator decides.
      if (null_match[i] == 2) continue;
      return 1;
    }
    const tuple4_key_cmp_fn f = left->items[i].cmp;
    if (f == nullptr) continue;
    const i32 res = f(env, a, b, 0);
    if (res != 0) return res;
  }
  end_step(env, left, right);
  return 0;
}

QZ_API i32 tuple4_n_key_cmp_ex(qzenv* env, tuple4_key* left, tuple4_key* right, u16 count, u16 skipped,
                               i16* position) {
  // Equality here means that no field with two values differed. Fields with a NULL on either side
  // are passed over but remembered.
  start(env, left, right);
  if (count > left->n_flds) count = left->n_flds;
  bool null_seen = false;
  for (u16 i = 0; i < count; ++i) {
    // Comes before the NULL test, so a NULL in the skipped field does not set null_seen.
    if (i == skipped) continue;
    const dop_data* a = left->items[i].value;
    const dop_data* b = right->items[i].value;
    if (is_null(a) || is_null(b)) {
      null_seen = true;
      continue;
    }
    const tuple4_key_cmp_fn f = left->items[i].cmp;
    if (f == nullptr) continue;
    const i32 res = f(env, a, b, 0);
    if (res == 0) continue;
    // After a NULL the position of a difference is not reported: the result is -1 and *position
    // stays as the caller set it. For (1, NULL, 5) against (1, 2, 7), field 1 sets null_seen and
    // field 2 ends with -1; with 2 in place of the NULL, *position would be 2 and the comparator's
    // result returned.
    if (null_seen) return -1;
    *position = static_cast<i16>(i);
    return res;
  }
  end_step(env, left, right);
  return 0;
}

QZ_API i32 tuple4_key_cmp_for_stat(qzenv* env, tuple4_key* left, tuple4_key* right, i16* equal_prefix) {
  *equal_prefix = -1;
  start(env, left, right);
  // Stops before the last field, the ROWID; an extra INT is still compared. *equal_prefix counts
  // up from -1, so it ends one below the number of fields found equal: (3, 7, 9) against (3, 7, 8)
  // in front of the ROWID leaves 1.
  for (u16 i = 0; i + 1 < left->n_flds; ++i) {
    const dop_data* a = left->items[i].value;
    const dop_data* b = right->items[i].value;
    if (is_null(a) && is_null(b)) {
      ++*equal_prefix;
      continue;
    }
    const tuple4_key_cmp_fn f = left->items[i].cmp;
    // A field without a comparator is passed over and not counted, unless both sides are NULL.
    if (f == nullptr) continue;
    const i32 res = f(env, a, b, 0);
    if (res != 0) return res;
    ++*equal_prefix;
  }
  end_step(env, left, right);
  return 0;
}

namespace {

using namespace tuple4_key_nrec;

// Main against temporary value with the marker tests on the main side.
i32 against_tmp(qzenv* env, const tuple4_keyitem& m, const tuple4_keyitem& t, bool markers) {
  // Calls the comparator without a null test, so callers must skip fields that have none.
  if (!markers) return m.cmp(env, m.value, t.value, 0);
  if (is_null(m.value) && is_null(t.value)) return 0;
  if (m.value->state == DOP_STATE_MIN) return -1;
  if (m.value->state == DOP_STATE_MAX) return 1;
  return m.cmp(env, m.value, t.value, 0);
}

i32 with_rec(qzenv* env, rt_memobj* mem, const u8* rec, const tuple4_row_desc* d, tuple4_key* key, u16 first,
             i32 ignore_row_id, i32* result, u16* position, bool markers) {
  const char* const name = "tuple4_key_cmp_rec_with_prefix";
  *result = 3;
  *position = 0;
  // The return value carries only success or an error; the comparison goes to *result, which keeps
  // its initial 3 when reading fails. Fields before first are taken as equal and not read. Blank
  // flags are neither reset nor set on this path.
  scratch s(env, mem);
  u16 cursor[4] = {CURSOR_START, NONE, NONE, 0};
  const u16 nk = d->n_keys;
  // Each column is decoded just before it is compared, so the first difference saves reading the
  // rest of the record.
  for (u16 i = first; i < nk; ++i) {
    const tuple4_keyitem& m = key->items[i];
    // A field without a comparator is not decoded either, so its temporary item keeps its old
    // content.
    if (m.cmp == nullptr) continue;
    const u16 c = d->keys[i].col_no;
    const i32 rc = c < d->n_cols ? fill_one(env, mem, d, rec, c, &d->cols[c].type, key->tmp_items[i].value, cursor,
                                            s, i)
                                 : EC_DATA_TYPE_MISMATCH;
    if (rc < 0) {
      qzerr_stk_push(env, rc, "tuple4_key_fill_one_fld_from_nrec", 5);
      qzerr_stk_push(env, rc, name, 5);
      return rc;
    }
    const i32 r = against_tmp(env, m, key->tmp_items[i], markers);
    if (r != 0) {
      *position = i;
      *result = r;
      return 0;
    }
  }
  *position = nk;
  // Ignoring the row id also leaves out the extra INT: only the key columns count.
  if (ignore_row_id == 1) {
    *result = 0;
    return 0;
  }
  // The extra INT takes the item right after the key columns and the ROWID follows. With 3 key
  // columns the ROWID lands in item 4 with the INT, in item 3 without it.
  u16 f = nk;
  if (d->extra_int_flag == 1) {
    i32 v = 0;
    const i32 rc = extra_int(d, rec, &v);
    if (rc < 0) {
      qzerr_stk_push(env, rc, name, 5);
      return rc;
    }
    auto* n = reinterpret_cast<dop_int*>(key->tmp_items[f++].value);
    n->state = DOP_STATE_VALUE;
    n->value = v;
  }
  i64 row = 0;
  const i32 rc = row_no(d, rec, &row);
  if (rc < 0) {
    qzerr_stk_push(env, rc, name, 5);
    return rc;
  }
  set_rowid(key->tmp_items[f].value, row);
  // Both trailing items are written before this loop, so tmp_items needs room for them even if the
  // key has fewer fields; n_flds limits only the comparison. *position stays at the number of key
  // columns when one of them decides.
  for (u16 i = nk; i <= f && i < key->n_flds; ++i) {
    if (key->items[i].cmp == nullptr) continue;
    const i32 r = against_tmp(env, key->items[i], key->tmp_items[i], markers);
    if (r != 0) {
      *result = r;
      return 0;
    }
  }
  *result = 0;
  return 0;
}

}  // namespace

QZ_API i32 tuple4_key_cmp_rec_with_prefix(qzenv* env, rt_memobj* mem, const u8* rec, const tuple4_row_desc* desc,
                                          tuple4_key* key, u16 first, i32 ignore_row_id, i32* result,
                                          u16* position) {
  return with_rec(env, mem, rec, desc, key, first, ignore_row_id, result, position, true);
}

// Skips the marker tests and the shortcut for two NULLs; each pair goes straight to the
// comparator.
QZ_API i32 tuple4_key_cmp_rec_with_prefix_fast(qzenv* env, rt_memobj* mem, const u8* rec,
                                               const tuple4_row_desc* desc, tuple4_key* key, u16 first,
                                               i32 ignore_row_id, i32* result, u16* position) {
  return with_rec(env, mem, rec, desc, key, first, ignore_row_id, result, position, false);
}

// Compares from the first field through the ROWID and drops the position, so the caller learns the
// order but not which field decided.
QZ_API i32 tuple4_key_cmp_with_rec(qzenv* env, rt_memobj* mem, const u8* rec, const tuple4_row_desc* desc,
                                   tuple4_key* key, i32* result) {
  u16 position = 0;
  return with_rec(env, mem, rec, desc, key, 0, 0, result, &position, true);
}
