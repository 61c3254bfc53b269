// The byte form read into an object value, and the class value blob
// check.  Every read is bounded by the bytes given and by the total length
// of the container it belongs to; counts are checked against what the
// bytes can hold before slots are made.  A repeated class instance (a
// non-zero instance flag) takes over the slots of the instance with that
// number, which must already be known and have the same shape.
#include <cstring>

#include "dpi/conv/dpi_obj.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_types.h"
#include "os/qz_rd.h"
#include "qz/types.h"

// An instance met in one value, by number, chained in its cell.
struct dpi_obj_inst {
  i32 no;
  dpi_obj* obj;
  dpi_obj_inst* next;
};

namespace {

constexpr u32 CELLS = 1000;

using inst = dpi_obj_inst;
using registry = dpi_obj_rd;

u32 cell_of(i32 no) { return (static_cast<u32>(no) ^ 0x62946a4fu) % CELLS; }

dpi_obj* find(const registry* r, i32 no) {
  if (r->cells == nullptr) return nullptr;
  for (const inst* e = r->cells[cell_of(no)]; e != nullptr; e = e->next)
    if (e->no == no) return e->obj;
  return nullptr;
}

i32 add(registry* r, dpi_obj* obj) {
  if (r->cells == nullptr) {  // made with the first class instance: most values have none
    r->cells = static_cast<inst**>(dpi_obj_alloc(sizeof(void*) * CELLS));
    if (r->cells == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    std::memset(static_cast<void*>(r->cells), 0, sizeof(void*) * CELLS);
  }
  auto* e = static_cast<inst*>(dpi_obj_alloc(sizeof(inst)));
  if (e == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  e->no = r->next_no++;
  e->obj = obj;
  e->next = r->cells[cell_of(e->no)];
  r->cells[cell_of(e->no)] = e;
  return DPI_SUCCESS;
}

using in = dpi_obj_rd;

i32 container(in* c, qz_rd* r, dpi_obj* obj);

bool is_lob(const dpi_dtype* t) { return t->type == DPI_DT_BLOB || t->type == DPI_DT_CLOB; }

// A slot in owner's blocks with room for extra bytes after it.
dpi_obj_slot* new_slot(dpi_obj* owner, u64 extra) {
  auto* s = static_cast<dpi_obj_slot*>(dpi_obj_arena_alloc(owner, sizeof(dpi_obj_slot) + extra));
  if (s != nullptr) std::memset(static_cast<void*>(s), 0, sizeof(*s));
  return s;
}
u8* tail_of(dpi_obj_slot* s) { return reinterpret_cast<u8*>(s + 1); }

// A slot not yet stored: its sub-objects go (its bytes stay in the blocks).
void drop_slot(dpi_obj_slot* s) {
  if (s == nullptr) return;
  drop_slot(s->elem);
  if (s->sub != nullptr) {
    dpi_deinit_obj(s->sub);
    dpi_obj_free(s->sub);
  }
}


// Elements of a plain scalar type (not BOOLEAN, LOB or composite): the
// fields read in one pass, their slots (short ones, up to blen) and bytes
// carved from blocks taken from the object's value blocks a batch at a
// time.  W is the stored width the type's values usually have (0: none):
// a field of exactly that form, 00 01 W 00 and W bytes, takes a path whose
// next position does not wait for the length just read.
template <u32 W>
i32 read_scalars(qz_rd* r, dpi_obj* obj, i32 from) {
  constexpr u64 SLOT = (DPI_OBJ_SHORT_SLOT + 7) & ~u64{7};
  constexpr u64 BATCH = 256 * (SLOT + 8);
  constexpr u32 HEAD = 0x0100u | (W << 16);
  constexpr u64 FIXED = SLOT + ((u64{W} + 7) & ~u64{7});
  u8* at = nullptr;
  u64 left = 0;
  const u8* pos = r->pos;
  const u8* const end = r->end;
  dpi_obj_slot** slots = obj->slots;
  const i32 count = obj->slot_count;
  for (i32 i = from; i < count; ++i) {
    if constexpr (W != 0) {
      u32 head;
      if (static_cast<u64>(end - pos) >= 4 + W && (std::memcpy(&head, pos, 4), head == HEAD) && left >= FIXED) {
        auto* s = reinterpret_cast<dpi_obj_slot*>(at);
        std::memset(static_cast<void*>(s), 0, 8);  // ctype, is_entry, key_len
        s->bytes = at + SLOT;
        std::memcpy(s->bytes, pos + 4, W);
        s->blen = W;
        slots[i] = s;
        at += FIXED;
        left -= FIXED;
        pos += 4 + W;
        continue;
      }
    }
    if (end - pos < 2) return DPI_ERR_CONVERT;
    if (pos[1] == 0) {
      pos += 2;
      slots[i] = nullptr;
      continue;
    }
    if (end - pos < 4) return DPI_ERR_CONVERT;
    const u64 n = static_cast<u64>(pos[2]) | (static_cast<u64>(pos[3]) << 8);
    pos += 4;
    if (static_cast<u64>(end - pos) < n) return DPI_ERR_CONVERT;
    const u64 need = SLOT + ((n + 7) & ~u64{7});
    u8* mine;
    if (need > BATCH) {  // a long value: a block of its own, the batch stays
      mine = static_cast<u8*>(dpi_obj_arena_alloc(obj, need));
      if (mine == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    } else {
      if (need > left) {
        at = static_cast<u8*>(dpi_obj_arena_alloc(obj, BATCH));
        if (at == nullptr) return DPI_ERR_OUT_OF_MEMORY;
        left = BATCH;
      }
      mine = at;
      at += need;
      left -= need;
    }
    auto* s = reinterpret_cast<dpi_obj_slot*>(mine);
    std::memset(static_cast<void*>(s), 0, 8);
    s->bytes = mine + SLOT;
    if (n != 0) std::memcpy(s->bytes, pos, n);
    s->blen = static_cast<i64>(n);
    slots[i] = s;
    pos += n;
  }
  r->pos = pos;
  return DPI_SUCCESS;
}

// The stored width most values of a scalar type have, 0 for none.
u32 usual_width(i32 dtype) {
  switch (dtype) {
    case DPI_DT_TINYINT: return 1;
    case DPI_DT_SMALLINT: return 2;
    case DPI_DT_INT: return 4;
    case DPI_DT_BIGINT:
    case DPI_DT_DOUBLE: return 8;
    default: return 0;
  }
}

i32 read_scalars(qz_rd* r, dpi_obj* obj, i32 from, const dpi_dtype* t) {
  switch (usual_width(t->type)) {
    case 1: return read_scalars<1>(r, obj, from);
    case 2: return read_scalars<2>(r, obj, from);
    case 4: return read_scalars<4>(r, obj, from);
    case 8: return read_scalars<8>(r, obj, from);
    default: return read_scalars<0>(r, obj, from);
  }
}

bool plain_scalar(const dpi_dtype* t) {
  return t->type != DPI_OBJ_DT_BOOLEAN && !is_lob(t) && dpi_dtype_is_obj_low(t->type) == 0;
}

i32 read_slots(in* c, qz_rd* r, dpi_obj* obj, i32 from, const dpi_dtype* elem, const dpi_obj_field* f) {
  if (elem != nullptr && plain_scalar(elem)) return read_scalars(r, obj, from, elem);
  for (i32 i = from; i < obj->slot_count; ++i) {
    const dpi_dtype* t = elem;
    if (t == nullptr) {
      if (f == nullptr) return DPI_ERR_CONVERT;
      t = &f->type;
      f = f->next;
    }
    const i32 rc = dpi_obj_fld_data_from_byte(c, r, t, obj, &obj->slots[i]);
    if (rc != DPI_SUCCESS) return rc;
  }
  return DPI_SUCCESS;
}

// Room for count more slots of at least min_bytes each.
i32 grow_for(qz_rd* r, dpi_obj* obj, i32 count, u64 min_bytes) {
  if (count < 0 || static_cast<u64>(count) * min_bytes > qz_rd_left(r)) return DPI_ERR_CONVERT;
  return dpi_obj_grow_slots(obj, count);
}

i32 keyed(in* c, qz_rd* r, dpi_obj* obj, const dpi_indtab_info* it, i32 count) {
  const i32 from = obj->slot_count;
  i32 rc = grow_for(r, obj, count, 6);
  if (rc != DPI_SUCCESS) return rc;
  const bool str_key = it->key_type.type >= 0 && it->key_type.type < 123 && ntype_represent_nstr_flag_arr[it->key_type.type] != 0;
  for (i32 i = from; i < obj->slot_count; ++i) {
    i32 k;
    const u8* p = nullptr;
    if (!qz_rd_i32(r, &k)) return DPI_ERR_CONVERT;
    if (str_key && (k < 0 || !qz_rd_view(r, static_cast<u64>(k), &p))) return DPI_ERR_CONVERT;
    dpi_obj_slot* s = new_slot(obj, str_key ? static_cast<u64>(k) + 1 : 0);
    if (s == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    obj->slots[i] = s;
    s->is_entry = 1;
    if (str_key) {
      s->key = reinterpret_cast<char*>(tail_of(s));
      std::memcpy(s->key, p, static_cast<u64>(k));
      s->key[k] = '\0';
      s->key_len = k;
    } else {
      s->key_num = k;
      s->key_len = -1;
    }
    rc = dpi_obj_fld_data_from_byte(c, r, &it->elem_type, obj, &s->elem);
    if (rc != DPI_SUCCESS) return rc;
  }
  return DPI_SUCCESS;
}

// A class instance: fresh (flag 0, registered and read) or a reference to
// an earlier one of the same shape (its slots taken over, shared).
i32 class_value(in* c, qz_rd* r, dpi_obj* obj, const u8* start) {
  const dpi_obj_type* n = dpi_obj_of(obj->type);
  if (n->cls_kind >= 6 && n->cls_kind <= 8) return DPI_ERR_INVALID_DTYPE;
  u8 flag;
  if (!qz_rd_u8(r, &flag)) return DPI_ERR_CONVERT;
  if (flag != 0) {
    i32 no;
    if (!qz_rd_i32(r, &no)) return DPI_ERR_CONVERT;
    const dpi_obj* o = find(c, no);
    if (o == nullptr || o == obj || dpi_type_is_same(o->type, obj->type) == 0) return DPI_ERR_CONVERT;
    if (o->slot_count > obj->slot_count) {
      const i32 rc = dpi_obj_grow_slots(obj, o->slot_count - obj->slot_count);
      if (rc != DPI_SUCCESS) return rc;
    }
    if (o->slot_count != obj->slot_count) return DPI_ERR_CONVERT;
    if (o->slot_count != 0) std::memcpy(static_cast<void*>(obj->slots), o->slots, sizeof(void*) * static_cast<u64>(o->slot_count));
    obj->shared = 1;
    return DPI_SUCCESS;
  }
  i32 total;
  if (!qz_rd_i32(r, &total) || total < 5 || static_cast<u64>(total) > static_cast<u64>(r->end - start))
    return DPI_ERR_CONVERT;
  qz_rd body{r->pos, start + total};
  i32 rc = add(c, obj);
  if (rc != DPI_SUCCESS) return rc;
  if (n->indtab == nullptr) {
    rc = read_slots(c, &body, obj, 0, nullptr, n->attr_first);
  } else {
    const dpi_indtab_info* it = n->indtab;
    u16 kind;
    if (!qz_rd_u16(&body, &kind) || kind != it->key_kind) return DPI_ERR_CONVERT;  // the slots' layout follows the type
    if (kind == 1 || kind == 2 || kind == DPI_OBJ_KEY_KEYED) {
      u16 code;
      i32 count;
      if (!qz_rd_u16(&body, &code) || !qz_rd_i32(&body, &count)) return DPI_ERR_CONVERT;
      if (kind == DPI_OBJ_KEY_KEYED) {
        rc = keyed(c, &body, obj, it, count);
      } else {
        rc = dpi_varr_from_byte(c, &body, obj, count, &it->elem_type);
      }
    }
  }
  if (rc == DPI_SUCCESS) r->pos = start + total;
  return rc;
}

i32 container(in* c, qz_rd* r, dpi_obj* obj) {
  const dpi_dtype* t = obj->type;
  if (t == nullptr || t->obj_type == nullptr || c->depth >= DPI_OBJ_DEPTH_MAX) return DPI_ERR_CONVERT;
  ++c->depth;
  i32 rc;
  if (dpi_type_is_cls(t)) rc = dpi_cls_from_byte(c, r, obj);
  else if (t->type == DPI_DT_RECORD) rc = dpi_record_from_byte(c, r, obj);
  else if (t->type == DPI_DT_SARRAY) rc = dpi_sarray_from_byte(c, r, obj);
  else rc = dpi_array_from_byte(c, r, obj);
  --c->depth;
  return rc;
}

// A container's i32 total (at least head, within the bytes): *body the
// bytes after it up to the total's end, *end that end.
bool framed(qz_rd* r, u64 head, qz_rd* body, const u8** end) {
  const u8* start = r->pos;
  i32 total;
  if (!qz_rd_i32(r, &total) || total < 0 || static_cast<u64>(total) < head ||
      static_cast<u64>(total) > static_cast<u64>(r->end - start))
    return false;
  *end = start + total;
  *body = qz_rd{r->pos, *end};
  return true;
}

}  // namespace

i32 dpi_obj_fld_data_from_byte(dpi_obj_rd* c, qz_rd* r, const dpi_dtype* t, dpi_obj* parent, dpi_obj_slot** out) {
  *out = nullptr;
  u8 first, second;
  if (!qz_rd_u8(r, &first) || !qz_rd_u8(r, &second)) return DPI_ERR_CONVERT;
  if (t->type == DPI_OBJ_DT_BOOLEAN) {
    if (second == 2) return DPI_SUCCESS;
    dpi_obj_slot* s = new_slot(parent, 1);
    if (s == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    s->bytes = tail_of(s);
    s->bytes[0] = second;
    s->blen = 1;
    *out = s;
    return DPI_SUCCESS;
  }
  if (second == 0) return DPI_SUCCESS;
  i32 rc = DPI_SUCCESS;
  if (dpi_dtype_is_obj_low(t->type) == 0) {
    u64 n;
    if (is_lob(t)) {
      i32 v;
      if (!qz_rd_i32(r, &v) || v < 0) return DPI_ERR_CONVERT;
      n = static_cast<u64>(v);
    } else {
      u16 v;
      if (!qz_rd_u16(r, &v)) return DPI_ERR_CONVERT;
      n = v;
    }
    const u8* p;
    if (!qz_rd_view(r, n, &p)) return DPI_ERR_CONVERT;
    dpi_obj_slot* s = new_slot(parent, n);
    if (s == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    s->bytes = tail_of(s);
    if (n != 0) std::memcpy(s->bytes, p, n);
    s->blen = static_cast<i64>(n);
    *out = s;
    return DPI_SUCCESS;
  }
  dpi_obj_slot* s = new_slot(parent, 0);
  if (s == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  {
    s->sub = static_cast<dpi_obj*>(dpi_obj_alloc(sizeof(dpi_obj)));
    if (s->sub == nullptr) return drop_slot(s), DPI_ERR_OUT_OF_MEMORY;
    dpi_init_obj(parent, 1, t, s->sub, parent->state);
    rc = dpi_gen_obj_val_fld(s->sub);
    if (rc == DPI_SUCCESS) rc = container(c, r, s->sub);
  }
  if (rc != DPI_SUCCESS) return drop_slot(s), rc;
  *out = s;
  return DPI_SUCCESS;
}

i32 dpi_varr_from_byte(dpi_obj_rd* c, qz_rd* r, dpi_obj* obj, i32 count, const dpi_dtype* elem) {
  const i32 from = obj->slot_count;
  const i32 rc = grow_for(r, obj, count, 2);
  return rc != DPI_SUCCESS ? rc : read_slots(c, r, obj, from, elem, nullptr);
}

i32 dpi_record_from_byte(dpi_obj_rd* c, qz_rd* r, dpi_obj* obj) {
  qz_rd body;
  const u8* end;
  if (!framed(r, 4, &body, &end)) return DPI_ERR_CONVERT;
  const i32 rc = read_slots(c, &body, obj, 0, nullptr, dpi_obj_of(obj->type)->field_first);
  if (rc == DPI_SUCCESS) r->pos = end;
  return rc;
}

i32 dpi_sarray_from_byte(dpi_obj_rd* c, qz_rd* r, dpi_obj* obj) {
  qz_rd body;
  const u8* end;
  i32 count;
  if (!framed(r, 8, &body, &end) || !qz_rd_i32(&body, &count) || count < 0 || count > obj->slot_count)
    return DPI_ERR_CONVERT;
  const i32 keep = obj->slot_count;
  obj->slot_count = count;  // the elements present; the rest stay NULL
  const i32 rc = read_slots(c, &body, obj, 0, &dpi_obj_of(obj->type)->elem_type, nullptr);
  obj->slot_count = keep;
  if (rc == DPI_SUCCESS) r->pos = end;
  return rc;
}

i32 dpi_array_from_byte(dpi_obj_rd* c, qz_rd* r, dpi_obj* obj) {
  qz_rd body;
  const u8* end;
  i32 count, zero, a, b;
  if (!framed(r, 20, &body, &end) || !qz_rd_i32(&body, &count) || !qz_rd_i32(&body, &zero) ||
      !qz_rd_i32(&body, &a) || !qz_rd_i32(&body, &b) || a < 0 || b < 0 ||
      !qz_rd_skip(&body, (static_cast<u64>(a) + static_cast<u64>(b)) * 4))
    return DPI_ERR_CONVERT;
  const i32 rc = dpi_varr_from_byte(c, &body, obj, count, &dpi_obj_of(obj->type)->elem_type);
  if (rc == DPI_SUCCESS) r->pos = end;
  return rc;
}

i32 dpi_cls_from_byte(dpi_obj_rd* c, qz_rd* r, dpi_obj* obj) { return class_value(c, r, obj, r->pos); }

void dpi_obj_rd_free(dpi_obj_rd* c) {
  for (u32 i = 0; c->cells != nullptr && i < CELLS; ++i)
    for (inst* e = c->cells[i]; e != nullptr;) {
      inst* next = e->next;
      dpi_obj_free(e);
      e = next;
    }
  dpi_obj_free(static_cast<void*>(c->cells));
  c->cells = nullptr;
}

i32 dpi_comp_data_from_byte(const u8* bytes, u64 len, dpi_obj* obj) {
  if (obj->type == nullptr || (dpi_dtype_is_obj_low(obj->type->type) == 0 && !dpi_type_is_cls(obj->type)))
    return DPI_SUCCESS;
  dpi_obj_rd c{nullptr, 0, 0};
  qz_rd r = qz_rd_make(bytes, len);
  const i32 rc = container(&c, &r, obj);
  dpi_obj_rd_free(&c);
  return rc;
}

i32 dpi_is_valid_cls_data(const u8* bytes, u64 len, const dpi_dtype* type, u8** sig, u32* sig_len) {
  *sig = nullptr;
  *sig_len = 0;
  qz_rd r = qz_rd_make(bytes, len);
  i32 magic = 0, n = -1;
  const bool head = qz_rd_i32(&r, &magic) && qz_rd_i32(&r, &n) && magic == DPI_OBJ_BLOB_MAGIC && n >= 0 &&
                    len > static_cast<u64>(n) + 8;
  const u32 own_len = dpi_calc_type_desc_len(type);
  if (head && static_cast<u32>(n) == own_len) {
    u8* own = static_cast<u8*>(dpi_obj_alloc(own_len == 0 ? 1 : own_len));
    if (own == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    dpi_get_type_desc(type, own);
    const bool same = std::memcmp(own, bytes + 8, own_len) == 0;
    if (same) {
      dpi_obj_free(own);
      *sig = const_cast<u8*>(bytes + 8);
      *sig_len = own_len;
      return 1;
    }
    *sig = own;
    *sig_len = own_len;
    return 2;
  }
  u8* own = static_cast<u8*>(dpi_obj_alloc(own_len == 0 ? 1 : own_len));
  if (own == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  dpi_get_type_desc(type, own);
  *sig = own;
  *sig_len = own_len;
  return head ? 2 : 0;
}
