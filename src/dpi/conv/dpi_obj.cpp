// Object values: set-up, slot allocation and release of slot contents.
#include "dpi/conv/dpi_obj.h"

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_types.h"
#include "qz/mem.h"

namespace {

// Slots live in the object's blocks: only the sub-objects of server values
// are released one by one.
void free_slot(dpi_obj_slot* s) {
  if (s == nullptr) return;
  free_slot(s->elem);
  if (s->sub != nullptr) {
    dpi_deinit_obj(s->sub);
    hhead_release(s->sub, DPI_HNDL_OBJ);
  }
}

// Frees the value blocks; keep_one keeps the largest, emptied, for the
// next fill of the same object (a fetch refills it row after row).
void free_arena(dpi_obj* obj, bool keep_one) {
  dpi_obj_chunk* keep = nullptr;
  for (dpi_obj_chunk* c = obj->arena; c != nullptr; c = c->next)
    if (keep_one && (keep == nullptr || c->cap > keep->cap)) keep = c;
  for (dpi_obj_chunk* c = obj->arena; c != nullptr;) {
    dpi_obj_chunk* next = c->next;
    if (c != keep) dpi_obj_free(c);
    c = next;
  }
  if (keep != nullptr) {
    keep->next = nullptr;
    keep->used = 0;
  }
  obj->arena = keep;
}

// Server values of a collection of non-composite elements hold neither
// sub-objects nor entries: their slots need no release one by one.
bool plain_elements(const dpi_dtype* t) {
  if (t == nullptr || t->obj_type == nullptr) return false;
  const dpi_obj_type* n = dpi_obj_of(t);
  const dpi_dtype* e = nullptr;
  if (t->type == DPI_DT_ARRAY || t->type == DPI_DT_SARRAY)
    e = &n->elem_type;
  else if (dpi_type_is_cls(t) && n->indtab != nullptr && n->indtab->key_kind != DPI_OBJ_KEY_KEYED)
    e = &n->indtab->elem_type;
  return e != nullptr && dpi_dtype_is_obj_low(e->type) == 0 && !dpi_type_is_cls(e);
}

// zero_slots: the slot pointers are cleared (an array about to be emptied
// need not be: its next growth clears what it hands out).
void release_contents(dpi_obj* obj, bool keep_block, bool zero_slots) {
  if (obj->shared == 0) {
    if (obj->state == DPI_OBJ_SVR && !plain_elements(obj->type))
      for (i32 i = 0; i < obj->slot_count; ++i) free_slot(obj->slots[i]);
    for (dpi_obj_node* n = obj->node_first; n != nullptr;) {
      dpi_obj_node* next = n->next;
      dpi_obj_free(n);
      n = next;
    }
  }
  free_arena(obj, keep_block);
  obj->spare = nullptr;
  if (zero_slots && obj->slots != nullptr) std::memset(static_cast<void*>(obj->slots), 0, sizeof(void*) * static_cast<u64>(obj->slot_count));
  obj->node_first = obj->node_last = nullptr;
  obj->node_count = 0;
}

bool grows(const dpi_dtype* t) { return t->type == DPI_DT_ARRAY || dpi_type_is_indtab(t); }

}  // namespace

i32 dpi_obj_is_valid(const void* handle) { return hhead_magic_valid(handle, DPI_HNDL_OBJ); }

i32 dpi_obj_desc_is_valid(const void* handle) { return hhead_magic_valid(handle, DPI_HNDL_OBJDESC); }

void dpi_init_obj(void* owner, u8 is_sub, const dpi_dtype* type, dpi_obj* obj, u16 state) {
  std::memset(static_cast<void*>(obj), 0, sizeof(*obj));
  obj->is_sub = is_sub;
  obj->state = state;
  obj->type = type;
  obj->owner = owner;
  obj->svr_sel = is_sub != 0 && owner != nullptr ? static_cast<const dpi_obj*>(owner)->svr_sel : -1;
  dpi_init_diag(&obj->diag, DPI_HNDL_OBJ, obj);
  hhead_set_magic(obj, DPI_HNDL_OBJ);
}

i32 dpi_gen_obj_val_fld(dpi_obj* obj) {
  const dpi_dtype* t = obj->type;
  i32 n = 1;
  if (t == nullptr || grows(t)) {
    n = 0;
  } else if (dpi_type_is_cls(t)) {
    n = dpi_obj_of(t)->attr_decl;
  } else if (t->type == DPI_DT_RECORD) {
    n = t->obj_type != nullptr ? dpi_obj_of(t)->field_decl : 0;
  } else if (t->type == DPI_DT_SARRAY) {
    n = t->obj_type != nullptr ? dpi_obj_of(t)->elem_count : 0;
  }
  if (n < 0) n = 0;
  dpi_obj_free(static_cast<void*>(obj->slots));
  obj->slot_count = 0;
  obj->slot_cap = 0;
  obj->slots = nullptr;
  return dpi_obj_grow_slots(obj, n);
}

void* dpi_obj_arena_alloc(dpi_obj* obj, u64 n) {
  constexpr u64 HEAD = (sizeof(dpi_obj_chunk) + 7) & ~u64{7};
  constexpr u64 BLOCK = 1024;  // the first block: small values stay small
  n = (n + 7) & ~u64{7};
  dpi_obj_chunk* c = obj->arena;
  if (c == nullptr || c->cap - c->used < n) {
    // Each block twice the last (up to 16 MiB), so a large value takes few.
    u64 cap = c == nullptr ? BLOCK - HEAD : (c->cap < (u64{16} << 20) ? c->cap * 2 + HEAD : c->cap);
    if (cap < n) cap = n;
    c = static_cast<dpi_obj_chunk*>(dpi_obj_alloc(HEAD + cap));
    if (c == nullptr) return nullptr;
    c->next = obj->arena;
    c->used = 0;
    c->cap = cap;
    obj->arena = c;
  }
  void* p = reinterpret_cast<u8*>(c) + HEAD + c->used;
  c->used += n;
  return p;
}

i32 dpi_obj_grow_slots(dpi_obj* obj, i32 n) {
  if (n <= 0) return DPI_SUCCESS;
  const u64 have = static_cast<u64>(obj->slot_count);
  const u64 count = have + static_cast<u64>(n);
  if (count > 0x7FFFFFFFu) return DPI_ERR_OUT_OF_MEMORY;
  if (count > static_cast<u64>(obj->slot_cap)) {
    // Appending one slot at a time (an array set element by element) must
    // not copy the whole array each time: the room at least doubles.
    const u64 twice = 2 * static_cast<u64>(obj->slot_cap);
    u64 cap = count < twice ? (twice < 0x7FFFFFFFu ? twice : 0x7FFFFFFFu) : count;
    if (cap < 4) cap = 4;
    auto** s = static_cast<dpi_obj_slot**>(dpi_obj_alloc(cap * sizeof(void*)));
    if (s == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    if (have > 0) std::memcpy(static_cast<void*>(s), obj->slots, have * sizeof(void*));
    dpi_obj_free(static_cast<void*>(obj->slots));
    obj->slots = s;
    obj->slot_cap = static_cast<i32>(cap);
  }
  std::memset(static_cast<void*>(obj->slots + have), 0, static_cast<u64>(n) * sizeof(void*));
  obj->slot_count = static_cast<i32>(count);
  return DPI_SUCCESS;
}

i32 dpi_obj_set_cell(dpi_obj* obj, i32 i, i16 ctype, const void* data, i64 len) {
  dpi_obj_slot*& s = obj->slots[i];
  if (len == -1) {
    if (s != nullptr) {  // kept for the next cell: toggling a slot does not grow the blocks
      s->data = obj->spare;
      obj->spare = s;
      s = nullptr;
    }
    return DPI_SUCCESS;
  }
  if (s == nullptr) {
    if (obj->spare != nullptr) {
      s = obj->spare;
      obj->spare = static_cast<dpi_obj_slot*>(const_cast<void*>(s->data));
    } else {
      s = static_cast<dpi_obj_slot*>(dpi_obj_arena_alloc(obj, DPI_OBJ_SHORT_SLOT));
      if (s == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    }
  }
  s->ctype = ctype;
  s->is_entry = 0;
  s->key_len = 0;
  s->data = data;
  s->len = len;
  return DPI_SUCCESS;
}

void dpi_clear_obj_val(dpi_obj* obj) {
  // An array keeps its slot array's room for the next value (a fetch
  // refills it row after row).
  const bool empties = obj->type == nullptr || grows(obj->type);
  release_contents(obj, true, !empties);
  if (empties) obj->slot_count = 0;
  obj->state = DPI_OBJ_EMPTY;
  obj->shared = 0;
}

void dpi_free_obj_val(dpi_obj* obj) {
  release_contents(obj, false, false);
  dpi_obj_free(static_cast<void*>(obj->slots));
  obj->slots = nullptr;
  obj->slot_count = 0;
  obj->slot_cap = 0;
  obj->shared = 0;
}

void dpi_deinit_obj(dpi_obj* obj) {
  hhead_bzero(obj);
  dpi_free_obj_val(obj);
  obj->state = DPI_OBJ_EMPTY;
  obj->desc = nullptr;
  obj->type = nullptr;
  obj->svr_sel = -1;
  dpi_deinit_diag(&obj->diag);
  if (obj->has_mutex != 0) {
    di_free_mutex_with_desc(&dpi_mem_mgmt, &obj->mutex, nullptr);
    obj->has_mutex = 0;
  }
}
