// Index keys: comparator choice by type code and order, keys with value
// storage in one block, their memory estimate, filled keys, clearing and
// release.
#include <cstdarg>
#include <cstring>

#include "dta/tuple4.h"
#include "qz/dop.h"
#include "qz/dta_cmp.h"
#include "qz/nstr.h"
#include "qz/row.h"

using namespace tuple4_detail;

namespace {

// The block layout is computed from this constant, and the assertion stops the build if the
// struct's size ever differs from it.
constexpr u32 KEY_HEADER = 32;
static_assert(sizeof(tuple4_key) == KEY_HEADER, "key header layout");
// Marks an encrypted VARBINARY key column; is_encrypted_type looks at the scale only together with
// that type code.
constexpr u16 SCALE_ENCRYPTED = 0x1000;

// The binary compares without a flag word, in the key comparator's shape.
i32 key_nbin_cmp(qzenv* env, const void* a, const void* b, u32) {
  return nbin_cmp(env, static_cast<const nstr*>(a), static_cast<const nstr*>(b));
}
i32 key_nbin_cmp_fe(qzenv* env, const void* a, const void* b, u32) {
  return nbin_cmp_fe(env, static_cast<const nstr*>(a), static_cast<const nstr*>(b));
}
i32 key_nstr_cmp(qzenv* env, const void* a, const void* b, u32 flags) {
  return nstr_cmp(env, static_cast<const nstr*>(a), static_cast<const nstr*>(b), flags);
}
i32 key_nstr_cmp_with_blank(qzenv* env, const void* a, const void* b, u32 flags) {
  return nstr_cmp_with_blank(env, static_cast<const nstr*>(a), static_cast<const nstr*>(b), flags);
}

// Every other order byte, zero included, counts as descending.
bool ascending(u8 order) { return order == 'A' || order == 'a' || order == 'L'; }

// There is no descending form without NULL tests, so a not-null column in descending order still
// uses desc.
struct triple {
  tuple4_key_cmp_fn asc, asc_not_null, desc;
};

// False for codes that are not key column types.
bool choose(u16 code, i32 row_no, i32 encrypted, triple* t) {
  switch (code) {
    case 0: case 1: *t = {dta_cmp_str, key_nstr_cmp, dta_cmp_str_desc}; return true;
    case 2:
      // Whether trailing blanks count for this code is a global setting read at the moment the key
      // is built; a key built earlier keeps the comparators it was given.
      if (global_dta_var.blank_significant == 1)
        *t = {dta_cmp_str_with_blank, key_nstr_cmp_with_blank, dta_cmp_str_desc_with_blank};
      else
        *t = {dta_cmp_str, key_nstr_cmp, dta_cmp_str_desc};
      return true;
    case 3: case 5: case 6: case 7: case 13: *t = {dta_cmp_int, dta_cmp_int_not_null, dta_cmp_int_desc}; return true;
    case 8: *t = {dta_cmp_int64, dta_cmp_int64_not_null, dta_cmp_int64_desc}; return true;
    case 9: case 24: case 25: *t = {dta_cmp_dec, dta_cmp_dec, dta_cmp_dec_desc}; return true;
    case 10: *t = {dta_cmp_float, dta_cmp_float, dta_cmp_float_desc}; return true;
    case 11: *t = {dta_cmp_double, dta_cmp_double, dta_cmp_double_desc}; return true;
    // These codes are accepted but have no comparator, which differs from the default branch: the
    // item still gets its value area, and its cmp is NULL.
    case 12: case 53: *t = {nullptr, nullptr, nullptr}; return true;
    case 14: *t = {dta_cmp_date, dta_cmp_date, dta_cmp_date_desc}; return true;
    case 15: *t = {dta_cmp_time, dta_cmp_time, dta_cmp_time_desc}; return true;
    case 16: case 26: *t = {dta_cmp_timestamp, dta_cmp_timestamp, dta_cmp_timestamp_desc}; return true;
    case 17: case 18:
      if (encrypted != 0)
        *t = {dta_cmp_fe, key_nbin_cmp_fe, dta_cmp_fe_desc};
      else
        *t = {dta_cmp_bin, key_nbin_cmp, dta_cmp_bin_desc};
      return true;
    case 20: *t = {dta_cmp_ivym, dta_cmp_ivym, dta_cmp_ivym_desc}; return true;
    case 21: *t = {dta_cmp_ivdt, dta_cmp_ivdt, dta_cmp_ivdt_desc}; return true;
    case 22: *t = {dta_cmp_time_tz, dta_cmp_time_tz, dta_cmp_time_tz_desc}; return true;
    case 23: case 27: *t = {dta_cmp_datetime_tz, dta_cmp_datetime_tz, dta_cmp_datetime_tz_desc}; return true;
    case 28:
      // The row_no flag selects the comparators for the ROWID that closes every key, as opposed to
      // a ROWID value in a user column.
      if (row_no != 0)
        *t = {dta_cmp_real_rowid, dta_cmp_real_rowid, dta_cmp_real_rowid_desc};
      else
        *t = {dta_cmp_rowid, dta_cmp_rowid, dta_cmp_rowid_desc};
      return true;
    case 52: *t = {dta_cmp_str, dta_cmp_str, dta_cmp_str_desc}; return true;
    default: return false;
  }
}

tuple4_key_cmp_fn pick(const triple& t, u8 order, i32 not_null) {
  if (!ascending(order)) return t.desc;
  return not_null != 0 ? t.asc_not_null : t.asc;
}

bool is_encrypted_type(const ntype* t) { return t->code == NTYPE_VARBINARY && t->scale == SCALE_ENCRYPTED; }

// The order is user key columns, then the optional integer, then the ROWID. Three key columns give
// 4 fields, or 5 with the integer, and the ROWID is always at n_flds - 1.
u16 key_fields(const tuple4_row_desc* d) { return static_cast<u16>(d->n_keys + 1 + (d->extra_int_flag == 1 ? 1 : 0)); }

const ntype& key_type(const tuple4_row_desc* d, u16 i) { return d->cols[d->keys[i].col_no].type; }

}  // namespace

QZ_API void tuple4_key_data_and_func_asgn_low(u16 code, u8 order, tuple4_keyitem* item, void* area, i32 not_null,
                                              i32 row_no, i32 encrypted) {
  triple t{};
  // For a refused code the item is left untouched. build_key relies on this: it zeroes the items
  // first and then recognises the case by a NULL value.
  if (code == 4 || code == 19 || !choose(code, row_no, encrypted, &t)) return;
  item->value = static_cast<dop_data*>(area);
  item->cmp = code == NTYPE_MVCC ? nullptr : pick(t, order, not_null);
  // String and binary areas become empty strings so that their data pointer is valid before the
  // first assignment. This also sets the state to 0, so a caller wanting SQL NULL must set the
  // state afterwards.
  if (code <= 2 || code == 12 || code == 17 || code == 18) set_empty_str(item->value);
}

QZ_API void tuple4_key_func_asgn_low(const ntype* type, u8 order, tuple4_keyitem* item, i32 not_null, i32 row_no) {
  triple t{};
  if (type->code == 4 || type->code == 19 || !choose(type->code, row_no, is_encrypted_type(type), &t)) return;
  // Only the comparator is chosen here; the value pointer is left for the caller to aim at data of
  // its own.
  item->value = nullptr;
  item->cmp = type->code == 12 || type->code == NTYPE_MVCC ? nullptr : pick(t, order, not_null);
}

QZ_API void tuple4_key_data_and_func_asgn(const ntype* type, u8 order, tuple4_keyitem* item, void* area, i32 row_no) {
  tuple4_key_data_and_func_asgn_low(type->code, order, item, area, 0, row_no, is_encrypted_type(type));
}

QZ_API void tuple4_key_data_and_func_asgn_not_null(const ntype* type, u8 order, tuple4_keyitem* item, void* area,
                                                   i32 row_no) {
  tuple4_key_data_and_func_asgn_low(type->code, order, item, area, 1, row_no, 0);
}

namespace {

// How a key with storage is built: the allocation's name, whether the
// string-flag bytes are computed, which key columns take the comparators
// without NULL tests, and the comparator code of each key column.
struct build_opts {
  const char* file;
  i32 line;
  bool str_flags;
  u16 not_null_count;        // columns below it use the not-null forms
  const tuple4_key_override* ovr;  // NULL: each column's own code
  // Nonzero uses the key column number itself as the index into the override codes; zero applies
  // the leading-column mapping in override_code.
  u32 direct;
};

// An entry with this value in the override array keeps the column's own code.
constexpr u16 NO_OVERRIDE = 54;

// Comparator code of key column i under an override record.  An index
// outside the record's array means no override.
u16 override_code(const tuple4_key_override* o, u32 direct, u16 i, u16 own) {
  u32 at = i;
  // Columns past the leading ones take their codes from the second half of what follows the
  // leading entries. With leading 2 and total 6, column 2 reads entry 2 + (6 - 2) / 2 = 4 and
  // column 3 reads entry 5, while column 4 would need entry 6 and keeps its own code.
  if (direct == 0 && i >= o->leading) {
    // With leading above total the difference would be negative and turn into a huge unsigned
    // number, so the mapping is not attempted.
    if (o->leading > o->total) return own;
    at = i + (o->total - o->leading) / 2u;
  }
  if (o->codes == nullptr || at >= o->total) return own;
  const u16 code = o->codes[at];
  return code == NO_OVERRIDE ? own : code;
}

// Rounding keeps the consecutive areas aligned to 8 bytes: a node of 20 bytes takes 24. A code
// without a node length takes 0.
u32 area_size(u16 code) { return static_cast<u32>(round8(node_size(code))); }

// Area of a key column: its own node size, or the override's when that is
// larger (a string override sets the area up as a string).
u32 column_area(const ntype& t, u16 cmp_code) {
  const u32 own = area_size(t.code);
  const u32 other = area_size(cmp_code);
  return other > own ? other : own;
}

// One key block for n fields with `areas` bytes of value areas after the
// header, the two item arrays and the string flags; the items and the
// flags are zeroed, the areas follow the flags.  NULL when out of memory.
tuple4_key* alloc_key_block(qzenv* env, rt_memobj* mem, u16 n, u64 areas, const char* file, i32 line) {
  const u64 items = u64{n} * sizeof(tuple4_keyitem);
  // With four fields and 16-byte items this is 32 + 2 * 64 + 8 bytes before the value areas, 168
  // in all. The flags are rounded up to 8 so that the areas behind them stay aligned.
  const u64 size = KEY_HEADER + 2 * items + round8(n) + areas;
  auto* block = static_cast<u8*>(mem->alloc(env, mem->ctx, size, file, line));
  if (block == nullptr) return nullptr;
  auto* k = reinterpret_cast<tuple4_key*>(block);
  k->n_flds = n;
  k->items = reinterpret_cast<tuple4_keyitem*>(block + KEY_HEADER);
  // The temporary items directly follow the main ones, which is why the single memset below covers
  // both arrays.
  k->tmp_items = k->items + n;
  k->str_flags = block + KEY_HEADER + 2 * items;
  std::memset(k->str_flags, 0, round8(n));
  std::memset(k->items, 0, 2 * items);
  return k;
}

tuple4_key* build_key(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc, const build_opts& o) {
  const u16 n = key_fields(desc);
  // The value areas' own sizes, so a short key data size cannot overrun.
  u64 areas = 0;
  for (u16 i = 0; i < desc->n_keys; ++i) {
    const ntype& t = key_type(desc, i);
    // The code must be worked out the same way here and in the binding loop; a difference would
    // make the areas stepped over there disagree with the size allocated from this sum.
    const u16 code = o.ovr != nullptr ? override_code(o.ovr, o.direct, i, t.code) : t.code;
    areas += column_area(t, code);
  }
  if (desc->extra_int_flag == 1) areas += area_size(NTYPE_INT);
  areas += area_size(NTYPE_ROWID);
  // The descriptor's key data size can only enlarge the areas, never shrink them below the
  // computed sum.
  if (areas < desc->key_data_size) areas = desc->key_data_size;
  // Doubled because the temporary item and the main item of each field have separate storage.
  tuple4_key* const k = alloc_key_block(env, mem, n, 2 * areas, o.file, o.line);
  if (k == nullptr) return nullptr;
  u8* area = k->str_flags + round8(n);
  // Binds one field: the temporary item gets the next area and the main item the one after it, so
  // each call moves the cursor by two steps. The step must be the size counted for that field in
  // the sum above.
  auto bind = [&](u16 i, u16 code, u8 order, i32 not_null, i32 row_no, i32 encrypted, u32 step) {
    tuple4_keyitem* const pair[2] = {&k->tmp_items[i], &k->items[i]};
    for (tuple4_keyitem* it : pair) {
      tuple4_key_data_and_func_asgn_low(code, order, it, area, not_null, row_no, encrypted);
      // A code refused by the assignment leaves no value pointer; the area is attached anyway so
      // that the state can be set and later code finds a node.
      if (it->value == nullptr) it->value = reinterpret_cast<dop_data*>(area);
      // This must follow the assignment, which sets string nodes to state 0. A fresh key therefore
      // holds NULL in every field until it is filled.
      it->value->state = DOP_STATE_NULL;
      area += step;
    }
  };
  const bool not_null_desc = desc->key_not_null != 0;
  for (u16 i = 0; i < desc->n_keys; ++i) {
    const ntype& t = key_type(desc, i);
    if (o.str_flags) k->str_flags[i] = str_flag(&t);
    const u16 code = o.ovr != nullptr ? override_code(o.ovr, o.direct, i, t.code) : t.code;
    // Both conditions are needed: the descriptor must declare its key not null and the column must
    // lie below the caller's count. A count of 0 keeps the NULL tests for all columns.
    const i32 not_null = not_null_desc && i < o.not_null_count ? 1 : 0;
    bind(i, code, desc->keys[i].order, not_null, 0, is_encrypted_type(&t) ? 1 : 0, column_area(t, code));
  }
  // The integer, when present, takes index n_keys and moves the ROWID up by one, matching the
  // count from key_fields.
  u16 f = desc->n_keys;
  if (desc->extra_int_flag == 1) bind(f++, NTYPE_INT, 'A', 0, 0, 0, area_size(NTYPE_INT));
  bind(f, NTYPE_ROWID, 'A', 0, 1, 0, area_size(NTYPE_ROWID));
  // Tells the clear and free functions that the main items' values live in this key and must be
  // released with it, as well as the temporary ones.
  k->data_owned = 1;
  k->blank_diff = 0;
  k->extra_fld = desc->extra_int_flag == 1 ? 1 : 0;
  return k;
}

}  // namespace

QZ_API tuple4_key* tuple4_key_space_create_with_flinfo(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc,
                                                       const char* file, i32 line) {
  return build_key(env, mem, desc, build_opts{file, line, true, 0, nullptr, 0});
}

QZ_API tuple4_key* tuple4_key_space_create_for_csek2(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc,
                                                     u16 not_null_count, u8 string_flags) {
  return build_key(env, mem, desc, build_opts{"dta/tuple4", __LINE__, string_flags != 0, not_null_count, nullptr, 0});
}

QZ_API tuple4_key* tuple4_key_space_create_for_csek2_ex(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc,
                                                        const tuple4_key_override* ovr, u32 direct,
                                                        u8 string_flags) {
  // Unless blanks are significant the overrides are not applied; only the number of leading
  // columns is passed on, as the count of not-null columns.
  if (global_dta_var.blank_significant != 1)
    return tuple4_key_space_create_for_csek2(env, mem, desc, ovr->leading, string_flags);
  return build_key(env, mem, desc, build_opts{"dta/tuple4", __LINE__, true, ovr->leading, ovr, direct});
}

QZ_API tuple4_key* tuple4_key_space_without_data_create(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc) {
  const u16 n = key_fields(desc);
  u64 tmp_areas = 0;
  for (u16 i = 0; i < desc->n_keys; ++i) tmp_areas += area_size(key_type(desc, i).code);
  if (desc->extra_int_flag == 1) tmp_areas += area_size(NTYPE_INT);
  tmp_areas += area_size(NTYPE_ROWID);
  if (tmp_areas < desc->key_data_size) tmp_areas = desc->key_data_size;
  // Main items get storage only for the integer and the ROWID. The user columns' main items keep a
  // NULL value until the caller attaches its own data.
  const u64 main_areas = area_size(NTYPE_ROWID) + (desc->extra_int_flag == 1 ? area_size(NTYPE_INT) : 0);
  tuple4_key* const k = alloc_key_block(env, mem, n, tmp_areas + main_areas, "dta/tuple4", __LINE__);
  if (k == nullptr) return nullptr;
  u8* area = k->str_flags + round8(n);
  const i32 not_null = desc->key_not_null != 0 ? 1 : 0;
  for (u16 i = 0; i < desc->n_keys; ++i) {
    const ntype& t = key_type(desc, i);
    k->str_flags[i] = str_flag(&t);
    tuple4_keyitem* tmp = &k->tmp_items[i];
    tuple4_key_data_and_func_asgn_low(t.code, desc->keys[i].order, tmp, area, not_null, 0,
                                      is_encrypted_type(&t) ? 1 : 0);
    if (tmp->value == nullptr) tmp->value = reinterpret_cast<dop_data*>(area);
    tmp->value->state = DOP_STATE_NULL;
    area += area_size(t.code);
    // The main item receives the same comparator choice as the temporary one, but no area, so the
    // cursor moves once per user column.
    tuple4_key_func_asgn_low(&t, desc->keys[i].order, &k->items[i], not_null, 0);
  }
  // The system fields need storage in both item arrays, so here the cursor advances twice. They
  // are built from a zeroed type carrying only the code, ascending and without NULL tests.
  auto sys = [&](u16 i, u16 code, i32 row_no) {
    ntype t{};
    t.code = code;
    tuple4_keyitem* const pair[2] = {&k->tmp_items[i], &k->items[i]};
    for (tuple4_keyitem* it : pair) {
      tuple4_key_data_and_func_asgn_not_null(&t, 'A', it, area, row_no);
      it->value->state = DOP_STATE_NULL;
      area += area_size(code);
    }
  };
  u16 f = desc->n_keys;
  if (desc->extra_int_flag == 1) sys(f++, NTYPE_INT, 0);
  sys(f, NTYPE_ROWID, 1);
  // The main values belong to the caller, so tuple4_key_clear_data and the string clearing leave
  // them alone and handle just the temporary items.
  k->data_owned = 0;
  k->blank_diff = 0;
  k->extra_fld = desc->extra_int_flag == 1 ? 1 : 0;
  return k;
}

QZ_API u32 tuple4_key_space_calc(const tuple4_row_desc* desc, u8* long_string) {
  // The flag is only ever raised, so the caller must set it to 0 beforehand to get a meaningful
  // answer. NULL may be passed when it is not wanted.
  for (u16 i = 0; i < desc->n_keys; ++i)
    if (str_flag(&key_type(desc, i)) == 2 && long_string != nullptr) *long_string = 1;
  // An estimate from the descriptor, not the exact size of the block. With 40 bytes of key data
  // and 3 key fields it gives 2 * (40 + 20 + 48) = 216.
  return 2 * (desc->key_data_size + 20 + 16u * key_fields(desc));
}

namespace {

// Fills a fresh key's ROWID and its first `count` key columns from the
// values that next() hands out; NULL (the key released) when a string copy
// fails.
template <class Next>
tuple4_key* fill_key(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc, tuple4_key* k, const qzrd& r,
                     u16 count, Next next) {
  // The ROWID is the last field of a key, with or without the extra integer before it.
  auto* rid = reinterpret_cast<dop_rowid*>(k->items[k->n_flds - 1].value);
  std::memcpy(rid->value, &r, sizeof r);
  rid->state = DOP_STATE_VALUE;
  for (u16 i = 0; i < count && i < desc->n_keys; ++i) {
    // Exactly one value is taken per column, even for columns skipped below; otherwise the later
    // values of the argument list would shift to the wrong columns.
    const dop_data* v = next();
    // A missing value leaves the column as the SQL NULL that build_key set.
    if (v == nullptr) continue;
    dop_data* dst = k->items[i].value;
    const u16 t = key_type(desc, i).code;
    // These two states stand for range ends and carry no value, so copying the state is enough.
    // The test has to come before the copies, which would treat the node as a real value.
    if (v->state == DOP_STATE_MIN || v->state == DOP_STATE_MAX) {
      dst->state = v->state;
      continue;
    }
    if (t > 28 || t == 4 || t == 12 || t == 19) continue;
    // Strings are handled before the NULL test, so nstr_assign_fl receives NULL strings too. The
    // copy goes through the string layer because the node's data pointer may refer to its own
    // buffer, and copying that pointer would leave two nodes sharing it.
    if (t <= 2 || t == 17 || t == 18) {
      if (nstr_assign_fl(env, mem, reinterpret_cast<nstr*>(dst), reinterpret_cast<const nstr*>(v), "dta/tuple4",
                         __LINE__) < 0) {
        // Releases the strings copied so far together with the block; the caller gets NULL and has
        // nothing to free.
        tuple4_key_free(env, mem, k, desc);
        return nullptr;
      }
      continue;
    }
    if (is_null_state(v->state)) {
      dst->state = DOP_STATE_NULL;
      continue;
    }
    (void)dop_data_duplicate(env, mem, dst, v, t);
    dst->state = DOP_STATE_VALUE;
  }
  return k;
}

}  // namespace

// The array must hold at least the smaller of count and n_keys pointers; entries may be NULL.
// Columns past count stay SQL NULL, and a count above n_keys is cut off there.
QZ_API tuple4_key* tuple4_key_create2(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc, u64 row,
                                      dop_data** values, u16 count) {
  tuple4_key* k = tuple4_key_space_create_with_flinfo(env, mem, desc, "dta/tuple4", __LINE__);
  if (k == nullptr) return nullptr;
  u16 at = 0;
  return fill_key(env, mem, desc, k, qzrd{0, 0, static_cast<i64>(row)}, count,
                  [&]() -> const dop_data* { return values[at++]; });
}

QZ_API tuple4_key* tuple4_key_create(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc, u64 row,
                                     const char* file, i32 line, ...) {
  tuple4_key* k = tuple4_key_space_create_with_flinfo(env, mem, desc, file, line);
  if (k == nullptr) return nullptr;
  va_list ap;
  va_start(ap, line);
  // The caller must pass one dop_data pointer for every key column, since all n_keys of them are
  // read. A column without a value needs an explicitly typed null pointer.
  tuple4_key* out = fill_key(env, mem, desc, k, qzrd{0, 0, static_cast<i64>(row)}, desc->n_keys,
                             [&]() -> const dop_data* { return va_arg(ap, dop_data*); });
  va_end(ap);
  return out;
}

QZ_API tuple4_key* tuple4_key_create_with_qzrd(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc,
                                               const qzrd* rowid, ...) {
  tuple4_key* k = tuple4_key_space_create_with_flinfo(env, mem, desc, "dta/tuple4", __LINE__);
  if (k == nullptr) return nullptr;
  va_list ap;
  va_start(ap, rowid);
  tuple4_key* out =
      fill_key(env, mem, desc, k, *rowid, desc->n_keys, [&]() -> const dop_data* { return va_arg(ap, dop_data*); });
  va_end(ap);
  return out;
}

QZ_API tuple4* tuple4_space_without_data_create(qzenv* env, rt_memobj* mem, u16 n_user, u8 bigint) {
  // Two cells are always added, for MVCC and the ROWID, and a third for the optional BIGINT. Five
  // user fields with the BIGINT give 8 cells: BIGINT at 5, MVCC at 6 and the ROWID at 7.
  const u32 n = u32{n_user} + 2 + (bigint != 0 ? 1 : 0);
  const u64 head = round8(sizeof(tuple4));
  const u64 cells = round8(u64{n} * sizeof(dop_data*));
  const u64 areas = (bigint != 0 ? area_size(NTYPE_BIGINT) : 0) + area_size(NTYPE_MVCC) + area_size(NTYPE_ROWID);
  auto* block = static_cast<u8*>(alloc(env, mem, head + cells + areas, __LINE__));
  if (block == nullptr) return nullptr;
  // The zeroing leaves the user fields' cell pointers NULL; the caller attaches its own nodes
  // there. Only the added cells have storage inside the block.
  std::memset(block, 0, head + cells + areas);
  auto* t = reinterpret_cast<tuple4*>(block);
  t->status = 0;
  t->n_flds = static_cast<u16>(n);
  t->home = reinterpret_cast<dop_data**>(block + head);
  t->working = nullptr;
  t->cipher = nullptr;
  u8* area = block + head + cells;
  u16 f = n_user;
  if (bigint != 0) {
    t->home[f] = reinterpret_cast<dop_data*>(area);
    t->home[f++]->state = DOP_STATE_NULL;
    area += area_size(NTYPE_BIGINT);
  }
  t->home[f++] = reinterpret_cast<dop_data*>(area);
  area += area_size(NTYPE_MVCC);
  t->home[f] = reinterpret_cast<dop_data*>(area);
  return t;
}

// Empties the user columns but keeps the block, its items and comparators, so the key can be
// filled again. The integer and the ROWID are not touched.
QZ_API void tuple4_key_clear_data(qzenv* env, rt_memobj* mem, tuple4_key* key, const tuple4_row_desc* desc) {
  for (u16 i = 0; i < desc->n_keys; ++i) {
    const ntype& t = key_type(desc, i);
    if (key->data_owned != 0) dop_data_clear(env, mem, key->items[i].value, &t);
    dop_data_clear(env, mem, key->tmp_items[i].value, &t);
  }
}

namespace {

// Casts both values to strings, so it may be called only for string columns. The main value is
// touched only when the key owns it.
void clear_strings(qzenv* env, rt_memobj* mem, tuple4_key* key, u16 i) {
  nstr_clear(env, mem, reinterpret_cast<nstr*>(key->tmp_items[i].value));
  if (key->data_owned != 0) nstr_clear(env, mem, reinterpret_cast<nstr*>(key->items[i].value));
}

}  // namespace

QZ_API void tuple4_key_free(qzenv* env, rt_memobj* mem, tuple4_key* key, const tuple4_row_desc* desc) {
  // Without a descriptor the string columns are unknown, so nothing is released;
  // tuple4_key_free_no_desc serves that case.
  if (desc == nullptr || key == nullptr) return;
  // Going over the user columns is enough, as neither the integer nor the ROWID holds a string.
  // The strings must be cleared before the block goes, because their nodes lie inside it.
  for (u16 i = 0; i < desc->n_keys; ++i)
    if (is_str_kind(key_type(desc, i).code)) clear_strings(env, mem, key, i);
  give_back(env, mem, key);
}

QZ_API void tuple4_key_free_no_desc(qzenv* env, rt_memobj* mem, tuple4_key* key) {
  if (key == nullptr) return;
  // The string flags stored in the key replace the descriptor, so this suits keys that were built
  // with them. The flags of the integer and the ROWID are 0 and are passed over.
  for (u16 i = 0; i < key->n_flds; ++i)
    if (key->str_flags[i] != 0) clear_strings(env, mem, key, i);
  give_back(env, mem, key);
}

QZ_API void tuple4_key_free_ex(qzenv* env, rt_memobj* mem, tuple4_key* key, const tuple4_row_desc* desc) {
  // Only columns longer than the inline buffer, flag 2, are cleared; shorter declared strings fit
  // inside the node. The block itself is not released and stays with the caller.
  for (u16 i = 0; i < desc->n_keys; ++i)
    if (str_flag(&key_type(desc, i)) == 2) clear_strings(env, mem, key, i);
}

QZ_API void tuple4_key_free_ex_no_desc(qzenv* env, rt_memobj* mem, tuple4_key* key) {
  // Same selection as tuple4_key_free_ex, taken from the stored flags, and the block likewise
  // stays allocated.
  for (u16 i = 0; i < key->n_flds; ++i)
    if (key->str_flags[i] == 2) clear_strings(env, mem, key, i);
}

QZ_API void tuple4_key_free_for_stat(qzenv* env, rt_memobj* mem, tuple4_key* key, const tuple4_row_desc* desc) {
  if (key == nullptr) return;
  // This expects a key whose header, item array and values are separate allocations, and releases
  // them from the inside out. A key from build_key does not qualify, since its items and values
  // are parts of a single block.
  if (key->items != nullptr) {
    for (u16 i = 0; i < desc->n_keys; ++i) tuple4_fld_data_free(env, mem, key->items[i].value, &key_type(desc, i));
    give_back(env, mem, key->items);
  }
  give_back(env, mem, key);
}
