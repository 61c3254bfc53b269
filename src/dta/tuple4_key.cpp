// Index keys: comparator choice by type code and order, keys with value
// storage in one block, their memory estimate, filled keys, clearing and
// release.
#include <cstring>

#include "dta/tuple4.h"
#include "qz/dop.h"
#include "qz/dta_cmp.h"
#include "qz/nstr.h"
#include "qz/row.h"

using namespace tuple4_detail;

namespace {

constexpr u32 KEY_HEADER = 32;
static_assert(sizeof(tuple4_key) == KEY_HEADER, "key header layout");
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

bool ascending(u8 order) { return order == 'A' || order == 'a' || order == 'L'; }

struct triple {
  tuple4_key_cmp_fn asc, asc_not_null, desc;
};

// False for codes that are not key column types.
bool choose(u16 code, i32 row_no, i32 encrypted, triple* t) {
  switch (code) {
    case 0: case 1: *t = {dta_cmp_str, key_nstr_cmp, dta_cmp_str_desc}; return true;
    case 2:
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

u16 key_fields(const tuple4_row_desc* d) { return static_cast<u16>(d->n_keys + 1 + (d->extra_int_flag == 1 ? 1 : 0)); }

const ntype& key_type(const tuple4_row_desc* d, u16 i) { return d->cols[d->keys[i].col_no].type; }

}  // namespace

QZ_API void tuple4_key_data_and_func_asgn_low(u16 code, u8 order, tuple4_keyitem* item, void* area, i32 not_null,
                                              i32 row_no, i32 encrypted) {
  triple t{};
  if (code == 4 || code == 19 || !choose(code, row_no, encrypted, &t)) return;
  item->value = static_cast<dop_data*>(area);
  item->cmp = code == NTYPE_MVCC ? nullptr : pick(t, order, not_null);
  if (code <= 2 || code == 12 || code == 17 || code == 18) set_empty_str(item->value);
}

QZ_API void tuple4_key_func_asgn_low(const ntype* type, u8 order, tuple4_keyitem* item, i32 not_null, i32 row_no) {
  triple t{};
  if (type->code == 4 || type->code == 19 || !choose(type->code, row_no, is_encrypted_type(type), &t)) return;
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

QZ_API tuple4_key* tuple4_key_space_create_with_flinfo(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc,
                                                       const char* file, i32 line) {
  const u16 n = key_fields(desc);
  // The value areas' own sizes, so a short key data size cannot overrun.
  u64 areas = 0;
  for (u16 i = 0; i < desc->n_keys; ++i) areas += round8(node_size(key_type(desc, i).code));
  if (desc->extra_int_flag == 1) areas += round8(node_size(NTYPE_INT));
  areas += round8(node_size(NTYPE_ROWID));
  if (areas < desc->key_data_size) areas = desc->key_data_size;
  const u64 items = u64{n} * sizeof(tuple4_keyitem);
  const u64 size = KEY_HEADER + 2 * items + round8(n) + 2 * areas;
  auto* block = static_cast<u8*>(mem->alloc(env, mem->ctx, size, file, line));
  if (block == nullptr) return nullptr;
  auto* k = reinterpret_cast<tuple4_key*>(block);
  k->n_flds = n;
  k->items = reinterpret_cast<tuple4_keyitem*>(block + KEY_HEADER);
  k->tmp_items = k->items + n;
  k->str_flags = block + KEY_HEADER + 2 * items;
  std::memset(k->str_flags, 0, round8(n));
  std::memset(k->items, 0, 2 * items);
  u8* area = k->str_flags + round8(n);
  auto bind = [&](u16 i, const ntype& t, u8 order, i32 row_no) {
    tuple4_keyitem* const pair[2] = {&k->tmp_items[i], &k->items[i]};
    for (tuple4_keyitem* it : pair) {
      tuple4_key_data_and_func_asgn(&t, order, it, area, row_no);
      if (it->value == nullptr) it->value = reinterpret_cast<dop_data*>(area);
      it->value->state = DOP_STATE_NULL;
      area += round8(node_size(t.code));
    }
  };
  for (u16 i = 0; i < desc->n_keys; ++i) {
    const ntype& t = key_type(desc, i);
    k->str_flags[i] = str_flag(&t);
    bind(i, t, desc->keys[i].order, 0);
  }
  ntype aux{};
  u16 f = desc->n_keys;
  if (desc->extra_int_flag == 1) {
    aux.code = NTYPE_INT;
    bind(f++, aux, 'A', 0);
  }
  aux.code = NTYPE_ROWID;
  bind(f, aux, 'A', 1);
  k->data_owned = 1;
  k->blank_diff = 0;
  k->extra_fld = desc->extra_int_flag == 1 ? 1 : 0;
  return k;
}

QZ_API u32 tuple4_key_space_calc(const tuple4_row_desc* desc, u8* long_string) {
  for (u16 i = 0; i < desc->n_keys; ++i)
    if (str_flag(&key_type(desc, i)) == 2 && long_string != nullptr) *long_string = 1;
  return 2 * (desc->key_data_size + 20 + 16u * key_fields(desc));
}

QZ_API tuple4_key* tuple4_key_create2(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc, u64 row,
                                      dop_data** values, u16 count) {
  tuple4_key* k = tuple4_key_space_create_with_flinfo(env, mem, desc, "dta/tuple4", __LINE__);
  if (k == nullptr) return nullptr;
  auto* rid = reinterpret_cast<dop_rowid*>(k->items[k->n_flds - 1].value);
  const qzrd r{0, 0, static_cast<i64>(row)};
  std::memcpy(rid->value, &r, sizeof r);
  rid->state = DOP_STATE_VALUE;
  for (u16 i = 0; i < count && i < desc->n_keys; ++i) {
    const dop_data* v = values[i];
    dop_data* dst = k->items[i].value;
    const u16 t = key_type(desc, i).code;
    if (v->state == DOP_STATE_MIN || v->state == DOP_STATE_MAX) {
      dst->state = v->state;
      continue;
    }
    if (t > 28 || t == 4 || t == 12 || t == 19) continue;
    if (t <= 2 || t == 17 || t == 18) {
      if (nstr_assign_fl(env, mem, reinterpret_cast<nstr*>(dst), reinterpret_cast<const nstr*>(v), "dta/tuple4",
                         __LINE__) < 0) {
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

QZ_API void tuple4_key_clear_data(qzenv* env, rt_memobj* mem, tuple4_key* key, const tuple4_row_desc* desc) {
  for (u16 i = 0; i < desc->n_keys; ++i) {
    const ntype& t = key_type(desc, i);
    if (key->data_owned != 0) dop_data_clear(env, mem, key->items[i].value, &t);
    dop_data_clear(env, mem, key->tmp_items[i].value, &t);
  }
}

namespace {

void clear_strings(qzenv* env, rt_memobj* mem, tuple4_key* key, u16 i) {
  nstr_clear(env, mem, reinterpret_cast<nstr*>(key->tmp_items[i].value));
  if (key->data_owned != 0) nstr_clear(env, mem, reinterpret_cast<nstr*>(key->items[i].value));
}

}  // namespace

QZ_API void tuple4_key_free(qzenv* env, rt_memobj* mem, tuple4_key* key, const tuple4_row_desc* desc) {
  if (desc == nullptr || key == nullptr) return;
  for (u16 i = 0; i < desc->n_keys; ++i)
    if (is_str_kind(key_type(desc, i).code)) clear_strings(env, mem, key, i);
  give_back(env, mem, key);
}

QZ_API void tuple4_key_free_no_desc(qzenv* env, rt_memobj* mem, tuple4_key* key) {
  if (key == nullptr) return;
  for (u16 i = 0; i < key->n_flds; ++i)
    if (key->str_flags[i] != 0) clear_strings(env, mem, key, i);
  give_back(env, mem, key);
}

QZ_API void tuple4_key_free_ex(qzenv* env, rt_memobj* mem, tuple4_key* key, const tuple4_row_desc* desc) {
  for (u16 i = 0; i < desc->n_keys; ++i)
    if (str_flag(&key_type(desc, i)) == 2) clear_strings(env, mem, key, i);
}

QZ_API void tuple4_key_free_ex_no_desc(qzenv* env, rt_memobj* mem, tuple4_key* key) {
  for (u16 i = 0; i < key->n_flds; ++i)
    if (key->str_flags[i] == 2) clear_strings(env, mem, key, i);
}
