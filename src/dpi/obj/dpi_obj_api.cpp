// Object values: the application's calls on an object handle (allocate,
// free, bind to and unbind from a descriptor, write and read slots, keyed
// index-table nodes, the value count); the entries of the API call them
// (api/dpi_object_api.cpp).
#include <strings.h>

#include <cstring>

#include "dpi/core/dpi_fail.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/core/dpi_init.h"
#include "dpi/conv/dpi_obj.h"
#include "dpi/obj/dpi_obj_api.h"
#include "dpi/obj/dpi_obj_desc.h"
#include "dpi/result/dpi_val_cnvt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_types.h"
#include "qz/mem.h"
#include "qz/types.h"

namespace {

// A handle the application may act on: a live object that is not part of
// another object's value.
dpi_obj* app_obj(void* h) {
  // The validity test comes first because is_sub may be read only from a live object. Sub-objects
  // are refused here, so freeing, binding and writing through a handle that dpi_get_obj_val_inner
  // gave out ends in DSQL_INVALID_HANDLE.
  auto* o = static_cast<dpi_obj*>(h);
  return dpi_obj_is_valid(o) != 0 && o->is_sub == 0 ? o : nullptr;
}

// The connection of an object (walking up from a sub-object).
dpi_con* con_of(const dpi_obj* o) {
  while (o->is_sub != 0 && o->owner != nullptr) o = static_cast<const dpi_obj*>(o->owner);
  // For a top-level object owner is the connection, for a sub-object it is the enclosing object,
  // so the cast holds only once the walk has ended. A sub-object without an owner yields NULL.
  return static_cast<dpi_con*>(o->owner);
}

// The message language and code page of an object's diagnostics: its
// connection's, or none for an object of no connection.
const dpi_cnvt_info* cnvt_of(const dpi_obj* o) {
  const dpi_con* con = con_of(o);
  return con != nullptr ? &con->cnvt : nullptr;
}

// Returns the object to its unbound state, with neither descriptor, type nor value. An object that
// is not bound is left alone, so dpi_release_obj and a repeated unbind can call it without a test
// of their own.
void unbind(dpi_obj* o) {
  if (o->desc == nullptr) return;
  // The unlink needs the descriptor pointer, so it runs before desc is cleared.
  dpi_obj_desc_unlink(o->desc, o);
  dpi_free_obj_val(o);
  o->state = DPI_OBJ_EMPTY;
  o->desc = nullptr;
  o->type = nullptr;
  o->svr_sel = -1;
}

// The index-table test must come first: only then is indtab read.
bool keyed(const dpi_dtype* t) {
  return dpi_type_is_indtab(t) && dpi_obj_of(t)->indtab->key_kind == DPI_OBJ_KEY_KEYED;
}

i16 ctype_of_composite(const dpi_dtype* t) {
  // Index tables are kept out of the class test so that they are read as DSQL_C_ARRAY like dynamic
  // arrays. What passes none of the tests is taken as a static array, so callers ask composite()
  // first.
  if (dpi_type_is_cls(t) && !dpi_type_is_indtab(t)) return DSQL_C_CLASS;
  if (t->type == DPI_DT_ARRAY || dpi_type_is_indtab(t)) return DSQL_C_ARRAY;
  if (t->type == DPI_DT_RECORD) return DSQL_C_RECORD;
  return DSQL_C_SARRAY;
}

bool composite(const dpi_dtype* t) { return t != nullptr && t->obj_type != nullptr && dpi_dtype_is_obj(t) != 0; }

// The type of slot k (0-based) of o.
const dpi_dtype* slot_type(const dpi_obj* o, i32 k) {
  const dpi_dtype* t = o->type;
  if (t->type == DPI_DT_ARRAY || t->type == DPI_DT_SARRAY) return &dpi_obj_of(t)->elem_type;
  if (dpi_type_is_indtab(t)) return &dpi_obj_of(t)->indtab->elem_type;
  if (composite(t)) return dpi_get_obj_nth_fld_type(t, k);
  // A type without parts describes its slot itself.
  return t;
}

bool overlaps(const void* a, i64 na, const void* b, i64 nb) {
  const auto* x = static_cast<const u8*>(a);
  const auto* y = static_cast<const u8*>(b);
  // Both ranges are half-open, so neighbours do not overlap: 8 bytes at 100 and 4 bytes at 108
  // give 108 < 108, which is false.
  return x < y + nb && y < x + na;
}

// Reads a cell the application wrote itself. The bytes go out unconverted and without an added
// terminator.
DPIRETURN read_app_cell(dpi_obj* o, const dpi_obj_slot* s, i16 ctype, void* buf, u32 buf_len, i64* len) {
  // A call without a buffer asks for the length: it gets the length in *len and the truncation
  // warning as its result.
  if (buf == nullptr || buf_len == 0) {
    if (len != nullptr) *len = s->len;
    return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_WARN_STR_TRUNCATE);
  }
  // A cell is never cut to fit: 10 bytes for a buffer of 8 are refused, with no diagnostic and
  // *len untouched. The overlap test covers the whole buffer, not just the bytes to be copied, and
  // keeps the memcpy below to separate ranges.
  if (s->len < 0 || s->len > static_cast<i64>(buf_len) || (s->data != nullptr && overlaps(buf, buf_len, s->data, s->len)))
    return DSQL_INVALID_HANDLE;
  // Every type copies the cell as it stands: a fixed-length type given a
  // buffer larger than its cell must not read past the application's data.
  (void)ctype;
  const i64 n = s->len;
  if (n > 0 && s->data != nullptr) std::memcpy(buf, s->data, static_cast<u64>(n));
  if (len != nullptr) *len = n;
  return DSQL_SUCCESS;
}

// Reads a value that came from the server, converting it from type t to the C type asked for.
DPIRETURN read_svr_value(dpi_obj* o, const dpi_obj_slot* s, const dpi_dtype* t, i16 ctype, void* buf, u32 buf_len,
                         i64* len) {
  // An entry slot only points at its element, and a missing element is a NULL value. NULL can be
  // told only through *len (-1), so a caller without len gets an error instead.
  const dpi_obj_slot* v = s->is_entry != 0 ? s->elem : s;
  if (v == nullptr) {
    if (len == nullptr) return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_INVALID_IND_PTR);
    *len = -1;
    return DSQL_SUCCESS;
  }
  if (buf == nullptr || buf_len == 0) {
    // This is the length of the stored bytes before any conversion, which can differ from the
    // length the converted value needs.
    if (len != nullptr) *len = v->blen;
    return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_WARN_STR_TRUNCATE);
  }
  i64 copied = 0, full = 0;
  const i32 rc = dpi_val_d2c(con_of(o), nullptr, o->svr_sel, t, v->bytes, static_cast<u32>(v->blen), ctype, buf,
                             buf_len, &copied, &full);
  // A negative code is a failure and leaves *len as it was. A warning is reported only after *len
  // has been set, so the caller still learns the full length.
  if (rc < 0) return dpi_fail_or_warn(&o->diag, cnvt_of(o), rc);
  if (len != nullptr) *len = full;
  if (rc != DPI_SUCCESS) return dpi_fail_or_warn(&o->diag, cnvt_of(o), rc);
  return DSQL_SUCCESS;
}

// A node's key equals the given key: INT and BIGINT keys by their low 32
// bits, others as texts without regard to case.
bool same_key(const dpi_dtype* key_type, const void* a, const void* b) {
  // Integer keys travel in the pointer argument itself and are never dereferenced. Text keys must
  // end in NUL, since strcasecmp takes no length; a NULL key matches only another NULL key.
  if (key_type->type == DPI_DT_INT || key_type->type == DPI_DT_BIGINT)
    return static_cast<u32>(reinterpret_cast<uintptr_t>(a)) == static_cast<u32>(reinterpret_cast<uintptr_t>(b));
  if (a == nullptr || b == nullptr) return a == b;
  return strcasecmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}

}  // namespace

// ---- workers ----------------------------------------------------------------

DPIRETURN dpi_alloc_obj_inner(dpi_con* con, dpi_obj** out) {
  // Until the object is complete, errors are recorded on the connection, the only handle the
  // caller has at this point.
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&con->diag);
  if (con->async_pending != 0) return dpi_con_add_diag(con, DPI_ERR_FUNC_SEQUENCE, nullptr), DSQL_ERROR;
  if (out == nullptr) return dpi_con_add_diag(con, DPI_ERR_NULL_POINTER, nullptr), DSQL_ERROR;
  auto* o = static_cast<dpi_obj*>(dpi_obj_alloc(sizeof(dpi_obj)));
  if (o == nullptr) return dpi_con_add_diag(con, DPI_ERR_OUT_OF_MEMORY, nullptr), DSQL_ERROR;
  dpi_init_obj(con, 0, nullptr, o, DPI_OBJ_EMPTY);
  // The mutex call is given the connection's diagnostics to report into, so the failure path adds
  // no record and only undoes the initialisation and the allocation.
  if (dpi_create_mutex_low(&o->mutex, &con->diag, con->cnvt.lang, con->cnvt.local_code) == 0) {
    dpi_deinit_obj(o);
    dpi_obj_free(o);
    return DSQL_ERROR;
  }
  o->has_mutex = 1;
  // The object joins the connection's list last, so no failure path above has to take it out
  // again.
  dpi_list_append(&con->objs, o);
  *out = o;
  return DSQL_SUCCESS;
}

// Drops the binding, the value and the inner state, but neither takes the object off its
// connection's list nor releases the handle; dpi_free_obj_inner does both afterwards.
void dpi_release_obj(dpi_obj* o) {
  unbind(o);
  dpi_deinit_obj(o);
}

DPIRETURN dpi_free_obj_inner(dpi_obj* o) {
  if (app_obj(o) == nullptr) return DSQL_INVALID_HANDLE;
  // The connection is found through o->owner, so it is fetched before the object is torn down; the
  // unlink below still needs it.
  dpi_con* con = con_of(o);
  dpi_release_obj(o);
  dpi_list_unlink(&con->objs, o);
  hhead_release(o, DPI_HNDL_OBJ);
  return DSQL_SUCCESS;
}

DPIRETURN dpi_bind_obj_desc_inner(dpi_obj* o, dpi_obj_desc* d) {
  if (app_obj(o) == nullptr) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&o->diag);
  if (dpi_obj_desc_is_valid(d) == 0 || d->type == nullptr || d->type->type == 54)
    return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_INVALID_OBJECT_DESCRIPTOR);
  // A bound object must be unbound first; binding does not replace an existing descriptor.
  if (o->desc != nullptr) return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_OBJECT_HANDLE_HAS_BEEN);
  // The type is set first because dpi_gen_obj_val_fld is given only the object. On failure it is
  // cleared again, and desc is set only after success, so a failed bind leaves the object unbound.
  o->type = d->type;
  if (dpi_gen_obj_val_fld(o) != DPI_SUCCESS) {
    o->type = nullptr;
    return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_OUT_OF_MEMORY);
  }
  o->desc = d;
  o->state = DPI_OBJ_EMPTY;
  dpi_obj_desc_link(d, o);
  return DSQL_SUCCESS;
}

DPIRETURN dpi_unbind_obj_desc_inner(dpi_obj* o) {
  if (app_obj(o) == nullptr) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&o->diag);
  // Unbinding an object that has no descriptor also succeeds.
  unbind(o);
  return DSQL_SUCCESS;
}

DPIRETURN dpi_set_obj_val_inner(dpi_obj* o, u32 n, u16 ctype, void* data, i64 len) {
  if (app_obj(o) == nullptr) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&o->diag);
  if (o->desc == nullptr || o->type == nullptr)
    return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_UNKNOWN_OBJECT_TYPE);
  // Server values and application cells are not mixed in one object: the first write after a
  // server value discards that whole value, not just slot n.
  if (o->state == DPI_OBJ_SVR) {
    dpi_clear_obj_val(o);
    if (o->slots == nullptr && dpi_gen_obj_val_fld(o) != DPI_SUCCESS)
      return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_OUT_OF_MEMORY);
  }
  const dpi_dtype* t = o->type;
  if (n == 0) return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_DESC_INDEX);
  if (keyed(t)) return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_INVALID_OPERATION);
  const u64 count = static_cast<u64>(o->slot_count);
  const bool grows = t->type == DPI_DT_ARRAY || dpi_type_is_indtab(t);
  // Slots count from 1. Arrays and index tables may also be written one past the end: with 3
  // slots, n = 4 appends and n = 5 is refused, while a record with 3 fields already refuses 4. The
  // sum is made in 64 bits and cannot wrap.
  if (n > count + (grows ? 1 : 0)) return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_DESC_INDEX);
  // Only a growing type gets here with n == count + 1; the check above has refused it for the
  // others.
  if (n == count + 1 && dpi_obj_grow_slots(o, 1) != DPI_SUCCESS)
    return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_OUT_OF_MEMORY);
  if (dpi_obj_set_cell(o, static_cast<i32>(n - 1), static_cast<i16>(ctype), data, len) != DPI_SUCCESS)
    return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_OUT_OF_MEMORY);
  o->state = DPI_OBJ_APP;
  return DSQL_SUCCESS;
}

// Sets one element of a keyed index table, replacing the element when the key is already there and
// appending a node otherwise.
DPIRETURN dpi_set_indtab_node_inner(dpi_obj* o, u16 key_ctype, void* key, i64 key_len, u16 elem_ctype, void* elem,
                                    i64 elem_len) {
  if (app_obj(o) == nullptr) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&o->diag);
  if (o->desc == nullptr || o->type == nullptr)
    return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_UNKNOWN_OBJECT_TYPE);
  if (o->state == DPI_OBJ_SVR) dpi_clear_obj_val(o);
  if (!keyed(o->type)) return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_NOT_SUPPORT);
  const dpi_dtype* kt = &dpi_obj_of(o->type)->indtab->key_type;
  // The range test guards the table lookup. For the types flagged there the key may be at most
  // prec long: with prec 10, a key_len of 10 passes and 11 is refused.
  if (kt->type >= 0 && kt->type < 123 && ntype_represent_nstr_flag_arr[kt->type] != 0 && key_len > kt->prec)
    return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_INVALID_DATA_LEN);
  for (dpi_obj_node* nd = o->node_first; nd != nullptr; nd = nd->next)
    if (same_key(kt, nd->key, key)) {
      nd->elem_ctype = static_cast<i16>(elem_ctype);
      // The node keeps the caller's pointer, not a copy, so the memory must stay valid as long as
      // the node may be read. The same holds for the key of a new node.
      nd->elem = elem;
      nd->elem_len = elem_len;
      return DSQL_SUCCESS;
    }
  auto* nd = static_cast<dpi_obj_node*>(dpi_obj_alloc(sizeof(dpi_obj_node)));
  // Each new node brings one more slot. Both are obtained before the list is touched, so a failure
  // leaves the nodes as they were.
  if (nd == nullptr || dpi_obj_grow_slots(o, 1) != DPI_SUCCESS) {
    dpi_obj_free(nd);
    return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_OUT_OF_MEMORY);
  }
  // Clearing the node also sets next to NULL, which ends the search loop above at the new tail.
  std::memset(static_cast<void*>(nd), 0, sizeof *nd);
  nd->key_ctype = static_cast<i16>(key_ctype);
  nd->key = key;
  nd->key_len = key_len;
  nd->elem_ctype = static_cast<i16>(elem_ctype);
  nd->elem = elem;
  nd->elem_len = elem_len;
  nd->prev = o->node_last;
  if (o->node_last != nullptr) o->node_last->next = nd;
  else o->node_first = nd;
  o->node_last = nd;
  ++o->node_count;
  o->state = DPI_OBJ_APP;
  return DSQL_SUCCESS;
}

DPIRETURN dpi_get_obj_val_inner(dpi_obj* o, u32 n, u16 ctype, void* buf, u32 buf_len, i64* len) {
  // Unlike the writing calls this one accepts sub-objects, so the parts of a nested value can be
  // read step by step. An object still in the empty state is refused without a diagnostic.
  if (dpi_obj_is_valid(o) == 0 || (o->state != DPI_OBJ_APP && o->state != DPI_OBJ_SVR)) return DSQL_INVALID_HANDLE;
  if (o->type == nullptr) return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_UNKNOWN_OBJECT_TYPE);
  if (n == 0 || n > static_cast<u32>(o->slot_count)) return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_DESC_INDEX);
  const dpi_dtype* t = slot_type(o, static_cast<i32>(n - 1));
  if (t == nullptr) return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_DESC_INDEX);
  const dpi_obj_slot* s = o->slots[n - 1];
  if (composite(t)) {
    // A composite slot is not converted: the C type must be exactly the one ctype_of_composite
    // gives.
    if (ctype != static_cast<u16>(ctype_of_composite(t)))
      return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_INVALID_CTYPE);
    // Application cells are short slots without a sub-object.
    if (s == nullptr || o->state != DPI_OBJ_SVR || s->sub == nullptr) {
      if (len == nullptr) return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_INVALID_IND_PTR);
      *len = -1;
      return DSQL_SUCCESS;
    }
    if (buf == nullptr || buf_len < sizeof(void*))
      return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_INVALID_DATA_BUF);
    void* sub = s->sub;
    // The application receives the pointer to the sub-object itself, not a copy of its value.
    // Copying it as bytes puts no alignment demand on buf.
    std::memcpy(buf, &sub, sizeof(void*));
    if (len != nullptr) *len = 8;
    return DSQL_SUCCESS;
  }
  if (s == nullptr) {
    if (len == nullptr) return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_INVALID_IND_PTR);
    *len = -1;
    return DSQL_SUCCESS;
  }
  if (o->state == DPI_OBJ_APP) return read_app_cell(o, s, static_cast<i16>(ctype), buf, buf_len, len);
  return read_svr_value(o, s, t, static_cast<i16>(ctype), buf, buf_len, len);
}

DPIRETURN dpi_get_obj_attr_inner(dpi_obj* o, u16 id, void* buf, i64* len) {
  if (dpi_obj_is_valid(o) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&o->diag);
  if (buf == nullptr) return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_INVALID_DATA_BUF);
  if (id != DSQL_ATTR_OBJ_VAL_COUNT) return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_INVALID_ATTR);
  const dpi_dtype* t = o->type;
  if (t == nullptr) return dpi_fail_or_warn(&o->diag, cnvt_of(o), DPI_ERR_UNKNOWN_OBJECT_TYPE);
  // A type that is none of those below counts as a single value.
  i32 v = 1;
  // Index tables are tested before classes so that they report their current number of slots;
  // classes, records and static arrays report the count their type declares.
  if (t->type == DPI_DT_ARRAY || dpi_type_is_indtab(t)) v = o->slot_count;
  else if (dpi_type_is_cls(t)) v = dpi_obj_of(t)->attr_decl;
  else if (t->type == DPI_DT_RECORD) v = dpi_obj_of(t)->field_decl;
  else if (t->type == DPI_DT_SARRAY) v = dpi_obj_of(t)->elem_count;
  // No buffer length is passed in, so buf must have room for 4 bytes.
  std::memcpy(buf, &v, sizeof v);
  if (len != nullptr) *len = 4;
  return DSQL_SUCCESS;
}
