// The byte form written from an object value, and its size estimate.
//
// Field: u8 0, then NULL: u8 0 (BOOLEAN: u8 2); present: BOOLEAN the one
// converted byte; LOB u8 1, i32 length, bytes; composite u8 1, the nested
// container; other types u8 1, u16 length, bytes.
// Containers (the totals count the whole container):
//   RECORD  i32 total, the fields
//   SARRAY  i32 total, i32 count, the elements
//   ARRAY   i32 total, i32 count, i32 0, i32 a = 0, i32 b = 0, the elements
//   CLASS   u8 0, i32 total, the attributes
//   index table  u8 0, i32 total, u16 key kind; 1, 2: u16 element code,
//           i32 count, the elements; 3: u16 element code, i32 count, per
//           entry the key (string key: i32 length and text; else i32) and
//           the element field
// Application cells are converted with the field's type; server values
// (state 2) go back as they came.
#include <cstring>

#include "dpi/conv/conv.h"
#include "dpi/conv/dpi_obj.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_types.h"
#include "qz/c2d.h"
#include "qz/types.h"
#include "qzdpi.h"

namespace {

constexpr i32 ROOM = DPI_WARN_BUF_NOT_ENOUGH;

// Scalars are converted in place while this much room is left, else into
// a scratch area first: the converters take a short target for a value
// too long for its column.
constexpr u64 SCRATCH = 32768 + 64;

using out = dpi_obj_wr;

i32 container(out* o, const dpi_obj* obj);

bool is_lob(const dpi_dtype* t) { return t->type == DPI_DT_BLOB || t->type == DPI_DT_CLOB; }
bool is_comp(const dpi_dtype* t) { return dpi_dtype_is_obj_low(t->type) != 0; }

i16 comp_ctype(const dpi_dtype* t) {
  switch (t->type) {
    case DPI_DT_ARRAY: return DSQL_C_ARRAY;
    case DPI_DT_CLASS: return DSQL_C_CLASS;
    case DPI_DT_RECORD: return DSQL_C_RECORD;
    default: return DSQL_C_SARRAY;
  }
}

bool string_type(i32 code) { return code >= 0 && code < 123 && ntype_represent_nstr_flag_arr[code] != 0; }

// Converts a cell into the stored form at o->pos: *n its length, or
// *null when the conversion sends NULL.
i32 convert(out* o, const dpi_dtype* t, i16 ctype, const void* data, i64 len, u64* n, bool* null) {
  dpi_cnvt_ctx* ctx = o->ctx;
  const u8 keep = ctx->nul_term;
  if (ctype == DSQL_C_CHAR) {
    ctype = DSQL_C_NCHAR;
    ctx->nul_term = 0;
  }
  const u64 room = o->cap - o->pos;
  u8* dst = o->buf + o->pos;
  u64 dst_cap = room;
  if (!is_lob(t) && room < SCRATCH) {
    if (o->scratch == nullptr) o->scratch = static_cast<u8*>(dpi_obj_alloc(SCRATCH));
    if (o->scratch == nullptr) return ctx->nul_term = keep, DPI_ERR_OUT_OF_MEMORY;
    dst = o->scratch;
    dst_cap = SCRATCH;
  }
  u64 u1 = 0, u2 = 0;
  *n = 0;
  const i32 rc = dpi_ctype2dtype(data, len, ctype, dst, dst_cap, t, ctx, n, &u1, &u2);
  ctx->nul_term = keep;
  *null = rc == DPI_WARN_EMPTY_AS_NULL;
  // A LOB has no length limit of its own: a short target is the room.
  const bool lob_room = dst_cap == room && (rc == DPI_ERR_BUF_NOT_ENOUGH || rc == DPI_ERR_STR_TRUNC);
  if (rc == DPI_WARN_BUF_NOT_ENOUGH || lob_room) return ROOM;
  if (rc < 0) return rc;
  if (*n > room) return ROOM;
  if (dst != o->buf + o->pos && *n != 0) std::memcpy(o->buf + o->pos, dst, *n);
  return DPI_SUCCESS;
}

i32 null_field(out* o, const dpi_dtype* t) {
  if (!o->room(2)) return ROOM;
  o->u8v(0);
  o->u8v(t->type == DPI_OBJ_DT_BOOLEAN ? 2 : 0);
  return DPI_SUCCESS;
}

// A server value (state 2) written back as it came.
i32 svr_field(out* o, const dpi_dtype* t, const dpi_obj_slot* s) {
  if (is_comp(t) && s->sub != nullptr) {  // scalar slots may end before sub
    if (!o->room(2)) return ROOM;
    o->u8v(0);
    o->u8v(1);
    return container(o, s->sub);
  }
  if (t->type == DPI_OBJ_DT_BOOLEAN) {
    if (!o->room(2)) return ROOM;
    o->u8v(0);
    o->u8v(s->blen > 0 ? s->bytes[0] : 0);
    return DPI_SUCCESS;
  }
  const u64 head = is_lob(t) ? 6 : 4;
  const u64 n = static_cast<u64>(s->blen);
  if (!o->room(head + n)) return ROOM;
  o->u8v(0);
  o->u8v(1);
  if (head == 6)
    o->put32(o->pos, static_cast<u32>(n));
  else
    o->put16(o->pos, static_cast<u16>(n));
  o->pos += head - 2;
  if (n != 0) std::memcpy(o->buf + o->pos, s->bytes, n);
  o->pos += n;
  return DPI_SUCCESS;
}

// One field from an application cell (ctype, data, len), or none.
i32 app_field(out* o, const dpi_dtype* t, bool present, i16 ctype, const void* data, i64 len) {
  if (!present) return null_field(o, t);
  const u64 start = o->pos;
  if (is_comp(t)) {
    if (ctype != comp_ctype(t)) return DPI_ERR_INVALID_CTYPE;
    if (!dpi_obj_is_valid(data)) return DPI_ERR_INVALID_DATA_BUF;
    if (!o->room(2)) return ROOM;
    o->u8v(0);
    o->u8v(1);
    return container(o, static_cast<const dpi_obj*>(data));
  }
  const u64 head = t->type == DPI_OBJ_DT_BOOLEAN ? 1 : (is_lob(t) ? 6 : 4);
  if (!o->room(head)) return ROOM;
  o->pos += head;
  u64 n;
  bool null;
  const i32 rc = convert(o, t, ctype, data, len, &n, &null);
  o->pos = start;
  if (rc != DPI_SUCCESS) return rc;
  if (null) return null_field(o, t);
  o->u8v(0);
  if (head == 1) {
    o->pos += n;
    return DPI_SUCCESS;
  }
  o->u8v(1);
  if (head == 6) {
    if (n > 0x7FFFFFFFu) return DPI_ERR_INVALID_DATA_LEN;
    o->put32(o->pos, static_cast<u32>(n));
  } else {
    if (n > 0xFFFFu) return DPI_ERR_INVALID_DATA_LEN;
    o->put16(o->pos, static_cast<u16>(n));
  }
  o->pos += head - 2 + n;
  return DPI_SUCCESS;
}

// The C type whose value is the stored value of a column type byte for
// byte (the same width and signedness), and that width; 0 for none.  The
// converter would copy such cells unchanged: they go straight into the
// form.
u32 direct_width(i32 dtype, i16* ctype) {
  switch (dtype) {
    case DPI_DT_TINYINT: return *ctype = DSQL_C_STINYINT, 1;
    case DPI_DT_SMALLINT: return *ctype = DSQL_C_SSHORT, 2;
    case DPI_DT_INT: return *ctype = DSQL_C_SLONG, 4;
    case DPI_DT_BIGINT: return *ctype = DSQL_C_SBIGINT, 8;
    case DPI_DT_DOUBLE: return *ctype = DSQL_C_DOUBLE, 8;
    default: return 0;
  }
}


// Application elements of a type with a direct C type: cells of that C
// type are written as 00 01, the u16 width and the value's bytes; any other
// cell takes the general path.
template <u32 W>
i32 direct_slots(out* o, const dpi_dtype* t, const dpi_obj* obj, i16 ctype) {
  // Application slots lie in a row in the object's blocks: no fetching
  // ahead beyond what the processor does for a sequential walk.
  const i32 count = obj->slot_count;
  dpi_obj_slot* const* all = obj->slots;
  u8* const buf = o->buf;
  const u64 cap = o->cap;
  u64 pos = o->pos;
  for (i32 i = 0; i < count; ++i) {
    const dpi_obj_slot* s = all[i];
    if (s != nullptr && s->ctype == ctype && s->data != nullptr) {
      if (pos + 4 + W > cap) return o->pos = pos, ROOM;
      u8* p = buf + pos;
      p[0] = 0;
      p[1] = 1;
      p[2] = static_cast<u8>(W);
      p[3] = 0;
      std::memcpy(p + 4, s->data, W);
      pos += 4 + W;
      continue;
    }
    o->pos = pos;
    const i32 rc = dpi_obj_fld_data_to_byte(o, t, obj, s);
    if (rc != DPI_SUCCESS) return rc;
    pos = o->pos;
  }
  o->pos = pos;
  return DPI_SUCCESS;
}


i32 fields(out* o, const dpi_obj_field* f, const dpi_obj* obj) {
  for (i32 i = 0; f != nullptr && i < obj->slot_count; f = f->next, ++i) {
    const i32 rc = dpi_obj_fld_data_to_byte(o, &f->type, obj, obj->slots[i]);
    if (rc != DPI_SUCCESS) return rc;
  }
  return DPI_SUCCESS;
}

i32 keyed_entries(out* o, const dpi_indtab_info* it, const dpi_obj* obj) {
  const bool str_key = string_type(it->key_type.type);
  if (obj->state == DPI_OBJ_SVR) {
    for (i32 i = 0; i < obj->slot_count; ++i) {
      const dpi_obj_slot* s = obj->slots[i];
      const u64 klen = s != nullptr && s->key != nullptr ? static_cast<u64>(s->key_len) : 0;
      if (!o->room(4 + (str_key ? klen : 0))) return ROOM;
      o->put32(o->pos, str_key ? static_cast<u32>(klen) : static_cast<u32>(s != nullptr ? s->key_num : 0));
      o->pos += 4;
      if (str_key && klen != 0) std::memcpy(o->buf + o->pos, s->key, klen);
      o->pos += str_key ? klen : 0;
      const i32 rc = s != nullptr && s->elem != nullptr ? svr_field(o, &it->elem_type, s->elem) : null_field(o, &it->elem_type);
      if (rc != DPI_SUCCESS) return rc;
    }
    return DPI_SUCCESS;
  }
  for (const dpi_obj_node* n = obj->node_first; n != nullptr; n = n->next) {
    i16 kc = n->key_ctype == DSQL_C_CHAR ? static_cast<i16>(DSQL_C_NCHAR) : n->key_ctype;
    if (dpi_indtab_valid_key_type(kc) == 0 || (kc == DSQL_C_NCHAR) != str_key) return DPI_ERR_INVALID_CTYPE;
    if (str_key) {
      const char* key = static_cast<const char*>(n->key);
      const u64 klen = key == nullptr ? 0 : (n->key_len < 0 ? std::strlen(key) : static_cast<u64>(n->key_len));
      if (klen > 0x7FFFFFFFu) return DPI_ERR_INVALID_DATA_LEN;
      if (!o->room(4 + klen)) return ROOM;
      o->put32(o->pos, static_cast<u32>(klen));
      o->pos += 4;
      if (klen != 0) std::memcpy(o->buf + o->pos, key, klen);
      o->pos += klen;
    } else {
      if (!o->room(4)) return ROOM;
      o->put32(o->pos, static_cast<u32>(reinterpret_cast<uintptr_t>(n->key)));
      o->pos += 4;
    }
    const i32 rc = app_field(o, &it->elem_type, n->elem_len != -1, n->elem_ctype, n->elem, n->elem_len);
    if (rc != DPI_SUCCESS) return rc;
  }
  return DPI_SUCCESS;
}


// A composite value: its container by its type code, at most
// DPI_OBJ_DEPTH_MAX deep (a value holding itself is refused).
i32 container(out* o, const dpi_obj* obj) {
  const dpi_dtype* t = obj->type;
  if (t == nullptr || t->obj_type == nullptr) return DPI_ERR_INVALID_DATA_BUF;
  if (o->depth >= DPI_OBJ_DEPTH_MAX) return DPI_ERR_INVALID_DATA_BUF;  // a value holding itself
  ++o->depth;
  i32 rc;
  if (dpi_type_is_cls(t)) rc = dpi_cls_to_byte(o, obj);
  else if (t->type == DPI_DT_RECORD) rc = dpi_record_to_byte(o, obj);
  else if (t->type == DPI_DT_ARRAY) rc = dpi_array_to_byte(o, obj);
  else rc = dpi_sarray_to_byte(o, obj);
  --o->depth;
  return rc;
}

// The container's i32 total at `at`: the bytes from start to the position.
i32 put_total(out* o, u64 start, u64 at) {
  if (o->pos - start > 0x7FFFFFFFu) return DPI_ERR_INVALID_DATA_LEN;
  o->put32(at, static_cast<u32>(o->pos - start));
  return DPI_SUCCESS;
}

// ARRAY (head 20: total, count, three zero words) and SARRAY (head 8:
// total, count), then the elements.
i32 elements(out* o, const dpi_obj* obj, u64 head) {
  const u64 start = o->pos;
  if (!o->room(head)) return ROOM;
  std::memset(o->buf + o->pos, 0, head);
  o->put32(o->pos + 4, static_cast<u32>(obj->slot_count));
  o->pos += head;
  const i32 rc = dpi_nsttab_varr_to_byte(o, &dpi_obj_of(obj->type)->elem_type, obj);
  return rc != DPI_SUCCESS ? rc : put_total(o, start, start);
}

// ---- estimate -------------------------------------------------------------

i32 est_container(const dpi_obj* obj, u64* len, i32 depth);

u64 cell_len(i64 len) { return len > 0 ? static_cast<u64>(len) : 0; }

i32 est_field(const dpi_dtype* t, const dpi_obj* obj, bool present, i16 ctype, const void* data, i64 len,
              const dpi_obj_slot* s, u64* total, i32 depth) {
  if (!present || t->type == DPI_OBJ_DT_BOOLEAN) {
    *total += 2;
    return DPI_SUCCESS;
  }
  if (is_comp(t)) {
    const dpi_obj* sub = s != nullptr && obj->state == DPI_OBJ_SVR ? s->sub : nullptr;
    if (sub == nullptr) {
      if (ctype != comp_ctype(t)) return DPI_ERR_INVALID_CTYPE;
      if (!dpi_obj_is_valid(data)) return DPI_ERR_INVALID_DATA_BUF;
      sub = static_cast<const dpi_obj*>(data);
    }
    *total += 2;
    return est_container(sub, total, depth + 1);
  }
  if (s != nullptr && obj->state == DPI_OBJ_SVR) len = s->blen;
  *total += (is_lob(t) ? 6 : 4) + cell_len(len);
  return DPI_SUCCESS;
}

i32 est_slot(const dpi_dtype* t, const dpi_obj* obj, const dpi_obj_slot* s, u64* total, i32 depth) {
  if (s == nullptr) return est_field(t, obj, false, 0, nullptr, 0, nullptr, total, depth);
  return est_field(t, obj, true, s->ctype, s->data, s->len, s, total, depth);
}

i32 est_container(const dpi_obj* obj, u64* len, i32 depth) {
  const dpi_dtype* t = obj->type;
  if (t == nullptr || t->obj_type == nullptr || depth >= DPI_OBJ_DEPTH_MAX) return DPI_ERR_INVALID_DATA_BUF;
  if (dpi_type_is_cls(t)) return dpi_calc_cls_to_byte_len(obj, len, depth);
  if (t->type == DPI_DT_RECORD) return dpi_calc_record_to_byte_len(obj, len, depth);
  if (t->type == DPI_DT_ARRAY) return dpi_calc_array_to_byte_len(obj, len, depth);
  return dpi_calc_sarray_to_byte_len(obj, len, depth);
}

// The fields or elements of a container in its estimate: each slot with
// the field type (f, in list order) or the element type (elem).
i32 est_slots(const dpi_obj* obj, const dpi_obj_field* f, const dpi_dtype* elem, u64* len, i32 depth) {
  for (i32 i = 0; i < obj->slot_count; ++i) {
    const dpi_dtype* ft = elem;
    if (ft == nullptr) {
      if (f == nullptr) break;
      ft = &f->type;
      f = f->next;
    }
    const i32 rc = est_slot(ft, obj, obj->slots[i], len, depth);
    if (rc != DPI_SUCCESS) return rc;
  }
  return DPI_SUCCESS;
}

// An index table's estimate after the class head.
i32 est_indtab(const dpi_obj* obj, const dpi_indtab_info* it, u64* len, i32 depth) {
  *len += 2;
  if (it->key_kind != 1 && it->key_kind != 2 && it->key_kind != DPI_OBJ_KEY_KEYED) return DPI_SUCCESS;
  *len += 6;
  if (it->key_kind == DPI_OBJ_KEY_KEYED && obj->state != DPI_OBJ_SVR) {
    const bool str_key = string_type(it->key_type.type);
    for (const dpi_obj_node* k = obj->node_first; k != nullptr; k = k->next) {
      const i16 kc = k->key_ctype == DSQL_C_CHAR ? static_cast<i16>(DSQL_C_NCHAR) : k->key_ctype;
      if (dpi_indtab_valid_key_type(kc) == 0 || (kc == DSQL_C_NCHAR) != str_key) return DPI_ERR_INVALID_CTYPE;
      const char* key = static_cast<const char*>(k->key);
      *len += 4 + (str_key && key != nullptr ? (k->key_len < 0 ? std::strlen(key) : static_cast<u64>(k->key_len)) : 0);
      const i32 rc = est_field(&it->elem_type, obj, k->elem_len != -1, k->elem_ctype, k->elem, k->elem_len, nullptr, len, depth);
      if (rc != DPI_SUCCESS) return rc;
    }
    return DPI_SUCCESS;
  }
  if (it->key_kind == DPI_OBJ_KEY_KEYED) {
    for (i32 i = 0; i < obj->slot_count; ++i) {
      const dpi_obj_slot* s = obj->slots[i];
      *len += 4 + (s != nullptr && s->key != nullptr ? static_cast<u64>(s->key_len) : 0);
      const i32 rc = est_slot(&it->elem_type, obj, s != nullptr ? s->elem : nullptr, len, depth);
      if (rc != DPI_SUCCESS) return rc;
    }
    return DPI_SUCCESS;
  }
  return est_slots(obj, nullptr, &it->elem_type, len, depth);
}

}  // namespace

// ---- the named writers ----------------------------------------------------

i32 dpi_obj_fld_data_to_byte(dpi_obj_wr* o, const dpi_dtype* t, const dpi_obj* obj, const dpi_obj_slot* s) {
  if (s == nullptr) return null_field(o, t);
  if (obj->state == DPI_OBJ_SVR) return svr_field(o, t, s);
  return app_field(o, t, true, s->ctype, s->data, s->len);
}

i32 dpi_nsttab_varr_to_byte(dpi_obj_wr* o, const dpi_dtype* elem, const dpi_obj* obj) {
  i16 ctype = 0;
  const u32 w = obj->state != DPI_OBJ_SVR ? direct_width(elem->type, &ctype) : 0;
  switch (w) {
    case 1: return direct_slots<1>(o, elem, obj, ctype);
    case 2: return direct_slots<2>(o, elem, obj, ctype);
    case 4: return direct_slots<4>(o, elem, obj, ctype);
    case 8: return direct_slots<8>(o, elem, obj, ctype);
    default: break;
  }
  for (i32 i = 0; i < obj->slot_count; ++i) {
    const i32 rc = dpi_obj_fld_data_to_byte(o, elem, obj, obj->slots[i]);
    if (rc != DPI_SUCCESS) return rc;
  }
  return DPI_SUCCESS;
}

i32 dpi_indtab_to_byte(dpi_obj_wr* o, const dpi_obj_type* node, const dpi_obj* obj) {
  const dpi_indtab_info* it = node->indtab;
  if (!o->room(2)) return ROOM;
  o->put16(o->pos, it->key_kind);
  o->pos += 2;
  if (it->key_kind != 1 && it->key_kind != 2 && it->key_kind != DPI_OBJ_KEY_KEYED) return DPI_SUCCESS;
  if (!o->room(6)) return ROOM;
  o->put16(o->pos, static_cast<u16>(it->elem_type.type));
  o->put32(o->pos + 2, static_cast<u32>(obj->slot_count));
  o->pos += 6;
  if (it->key_kind == DPI_OBJ_KEY_KEYED) return keyed_entries(o, it, obj);
  return dpi_nsttab_varr_to_byte(o, &it->elem_type, obj);
}

i32 dpi_record_to_byte(dpi_obj_wr* o, const dpi_obj* obj) {
  const u64 start = o->pos;
  if (!o->room(4)) return ROOM;
  o->pos += 4;
  const i32 rc = fields(o, dpi_obj_of(obj->type)->field_first, obj);
  return rc != DPI_SUCCESS ? rc : put_total(o, start, start);
}

i32 dpi_array_to_byte(dpi_obj_wr* o, const dpi_obj* obj) { return elements(o, obj, 20); }

i32 dpi_sarray_to_byte(dpi_obj_wr* o, const dpi_obj* obj) { return elements(o, obj, 8); }

i32 dpi_cls_to_byte(dpi_obj_wr* o, const dpi_obj* obj) {
  const dpi_obj_type* n = dpi_obj_of(obj->type);
  const u64 start = o->pos;
  if (!o->room(5)) return ROOM;
  o->u8v(0);
  const u64 total_at = o->pos;
  o->pos += 4;
  const i32 rc = n->indtab != nullptr ? dpi_indtab_to_byte(o, n, obj) : fields(o, n->attr_first, obj);
  return rc != DPI_SUCCESS ? rc : put_total(o, start, total_at);
}

i32 dpi_calc_record_to_byte_len(const dpi_obj* obj, u64* len, i32 depth) {
  *len += 4;
  return est_slots(obj, dpi_obj_of(obj->type)->field_first, nullptr, len, depth);
}

i32 dpi_calc_array_to_byte_len(const dpi_obj* obj, u64* len, i32 depth) {
  *len += 20;
  return est_slots(obj, nullptr, &dpi_obj_of(obj->type)->elem_type, len, depth);
}

i32 dpi_calc_sarray_to_byte_len(const dpi_obj* obj, u64* len, i32 depth) {
  *len += 8;
  return est_slots(obj, nullptr, &dpi_obj_of(obj->type)->elem_type, len, depth);
}

i32 dpi_calc_cls_to_byte_len(const dpi_obj* obj, u64* len, i32 depth) {
  const dpi_obj_type* n = dpi_obj_of(obj->type);
  *len += 5;
  if (n->indtab != nullptr) return est_indtab(obj, n->indtab, len, depth);
  return est_slots(obj, n->attr_first, nullptr, len, depth);
}

i32 dpi_indtab_valid_key_type(i16 ctype) { return (ctype >= 0 && ctype <= 4) || (ctype >= 8 && ctype <= 11) ? 1 : 0; }

i32 dpi_comp_data_to_byte(u8* buf, u64 cap, dpi_cnvt_ctx* ctx, const dpi_obj* obj, u64* pos) {
  if (obj->type == nullptr || (dpi_dtype_is_obj_low(obj->type->type) == 0 && !dpi_type_is_cls(obj->type)))
    return DPI_SUCCESS;
  out o{buf, cap, *pos, ctx, 0, nullptr};
  if (o.pos > cap) return ROOM;
  const i32 rc = container(&o, obj);
  dpi_obj_free(o.scratch);
  if (rc == DPI_SUCCESS) *pos = o.pos;
  return rc;
}

i32 dpi_calc_comp_data_pack_len(const dpi_obj* obj, u64* len) {
  if (obj->type == nullptr || (dpi_dtype_is_obj_low(obj->type->type) == 0 && !dpi_type_is_cls(obj->type)))
    return DPI_SUCCESS;
  return est_container(obj, len, 0);
}
