// The entries of a keyed index table handed to the application one by
// one: the key of entry n converted to the application's C type, and its
// element read as a slot is.  Entries that came from the server keep their
// keys as copies (text keys) or 32-bit values (other key types); entries
// the application set keep its own key pointer, read the same way.
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/obj/dpi_obj.h"
#include "dpi/obj/dpi_obj_api.h"
#include "dpi/stmt/dpi_val_cnvt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_dtype.h"
#include "dpi/wire/dpi_types.h"

namespace {

dpi_con* owner_con(const dpi_obj* o) {
  while (o->is_sub != 0 && o->owner != nullptr) o = static_cast<const dpi_obj*>(o->owner);
  return static_cast<dpi_con*>(o->owner);
}

DPIRETURN note(dpi_obj* o, i32 code) {
  const dpi_con* con = owner_con(o);
  dpi_diag_add_rec(&o->diag, code, -1, -1, nullptr, con != nullptr ? con->cnvt.lang : 1,
                   con != nullptr ? con->cnvt.local_code : 10);
  return code > 0 ? DSQL_SUCCESS_WITH_INFO : DSQL_ERROR;
}

// A key in its database form: text keys as their bytes under the key
// type, every other key type as a 32-bit INT (the form it travels in).
struct key_form {
  dpi_dtype type;
  const u8* bytes;
  u32 len;
  u8 num[4];
};

void key_text(const dpi_dtype* key_type, const void* text, u32 len, key_form* k) {
  k->type = *key_type;
  k->bytes = static_cast<const u8*>(text);
  k->len = len;
}

void key_number(i32 v, key_form* k) {
  k->type = dpi_dtype_make(DPI_DT_INT, 10, 0, nullptr, 0);
  std::memcpy(k->num, &v, 4);  // the stored form of INT: little-endian
  k->bytes = k->num;
  k->len = 4;
}

bool text_key_type(const dpi_dtype* t) { return t->type != DPI_DT_INT && t->type != DPI_DT_BIGINT; }

DPIRETURN read_key(dpi_obj* o, const key_form& k, u16 ctype, void* buf, u32 buf_len, i64* len) {
  if (buf == nullptr || buf_len == 0) {
    if (len != nullptr) *len = k.len;
    return note(o, DPI_WARN_STR_TRUNCATE);
  }
  i64 copied = 0, full = 0;
  const i32 rc = dpi_val_d2c(owner_con(o), nullptr, o->svr_sel, &k.type, k.bytes, k.len, static_cast<i16>(ctype), buf,
                             buf_len, &copied, &full);
  if (rc < 0) return note(o, rc);
  if (len != nullptr) *len = full;
  return rc != DPI_SUCCESS ? note(o, rc) : DSQL_SUCCESS;
}

// An application node's element, as set (no conversion).
DPIRETURN read_node_elem(dpi_obj* o, const dpi_obj_node* nd, void* buf, u32 buf_len, i64* len) {
  if (nd->elem == nullptr || nd->elem_len < 0) {
    if (len == nullptr) return note(o, DPI_ERR_INVALID_IND_PTR);
    *len = -1;
    return DSQL_SUCCESS;
  }
  if (buf == nullptr || buf_len == 0) {
    if (len != nullptr) *len = nd->elem_len;
    return note(o, DPI_WARN_STR_TRUNCATE);
  }
  if (nd->elem_len > static_cast<i64>(buf_len)) return DSQL_INVALID_HANDLE;
  if (nd->elem_len > 0) std::memmove(buf, nd->elem, static_cast<u64>(nd->elem_len));
  if (len != nullptr) *len = nd->elem_len;
  return DSQL_SUCCESS;
}

DPIRETURN worse(DPIRETURN a, DPIRETURN b) {
  if (a == DSQL_INVALID_HANDLE || b == DSQL_INVALID_HANDLE) return DSQL_INVALID_HANDLE;
  if (a == DSQL_ERROR || b == DSQL_ERROR) return DSQL_ERROR;
  return a != DSQL_SUCCESS ? a : b;
}

}  // namespace

DPIRETURN dpi_get_indtab_node_inner(dpi_obj* o, u32 n, u16 key_ctype, void* key_buf, u32 key_buf_len, i64* key_len,
                                    u16 elem_ctype, void* elem_buf, u32 elem_buf_len, i64* elem_len) {
  if (dpi_obj_is_valid(o) == 0 || (o->state != DPI_OBJ_APP && o->state != DPI_OBJ_SVR)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&o->diag);
  if (o->type == nullptr) return note(o, DPI_ERR_UNKNOWN_OBJECT_TYPE);
  if (!dpi_type_is_indtab(o->type) || dpi_obj_of(o->type)->indtab->key_kind != DPI_OBJ_KEY_KEYED)
    return note(o, DPI_ERR_NOT_SUPPORT);
  const dpi_dtype* kt = &dpi_obj_of(o->type)->indtab->key_type;
  key_form k{};
  if (o->state == DPI_OBJ_APP) {
    if (n == 0 || n > static_cast<u32>(o->node_count)) return note(o, DPI_ERR_DESC_INDEX);
    const dpi_obj_node* nd = o->node_first;
    for (u32 i = 1; i < n && nd != nullptr; ++i) nd = nd->next;
    if (nd == nullptr) return note(o, DPI_ERR_DESC_INDEX);
    if (text_key_type(kt)) {
      const char* text = static_cast<const char*>(nd->key);
      const u64 len = text == nullptr ? 0 : nd->key_len >= 0 ? static_cast<u64>(nd->key_len) : std::strlen(text);
      key_text(kt, text, static_cast<u32>(len), &k);
    } else {
      key_number(static_cast<i32>(reinterpret_cast<uintptr_t>(nd->key)), &k);  // the key travels in the pointer
    }
    return worse(read_key(o, k, key_ctype, key_buf, key_buf_len, key_len),
                 read_node_elem(o, nd, elem_buf, elem_buf_len, elem_len));
  }
  if (n == 0 || n > static_cast<u32>(o->slot_count)) return note(o, DPI_ERR_DESC_INDEX);
  const dpi_obj_slot* s = o->slots[n - 1];
  if (s == nullptr || s->is_entry == 0) return note(o, DPI_ERR_DESC_INDEX);
  if (s->key_len < 0)
    key_number(s->key_num, &k);
  else
    key_text(kt, s->key, static_cast<u32>(s->key_len), &k);
  const DPIRETURN kr = read_key(o, k, key_ctype, key_buf, key_buf_len, key_len);
  if (kr == DSQL_ERROR) return kr;
  return worse(kr, dpi_get_obj_val_inner(o, n, elem_ctype, elem_buf, elem_buf_len, elem_len));
}

DPIRETURN dpi_get_indtab_node(dhobj obj, udint4 n, udint2 key_ctype, dpointer key_buf, udint4 key_buf_len,
                              slength* key_len, udint2 elem_ctype, dpointer elem_buf, udint4 elem_buf_len,
                              slength* elem_len) {
  return dpi_get_indtab_node_inner(static_cast<dpi_obj*>(obj), n, key_ctype, key_buf, key_buf_len, key_len, elem_ctype,
                                   elem_buf, elem_buf_len, elem_len);
}
