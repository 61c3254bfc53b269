// The describe form of a type (server to client) into a tree.  Every read
// is bounded by the bytes the form came in; names over 128 bytes and
// nesting over 64 levels are refused like a form that leaves its bytes.
//
//   scalar   i32 code, i32 precision, i32 scale
//   117      code, u16 n, name, 20 bytes, element
//   119      code, u16 n, name, i32 schema id, 4 bytes, i32 kind, i32 word;
//            kind 4: i32, i32, u16, u16 key kind, i32, the key type (key
//            kind 3), the element; other kinds: u16 k, k attributes
//   121      code, u16 n, name, 16 bytes, u16 k, k fields
//   122      code, u16 n, name, 16 bytes, i32 count, element
#include <cstring>

#include "dpi/conv/dpi_obj_type.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_types.h"
#include "os/qz_rd.h"

namespace {

i32 node_of(qz_rd* r, dpi_dtype* t, i32 depth);

bool read_name(qz_rd* r, char* name) {
  u16 n;
  if (!qz_rd_u16(r, &n) || n > DPI_OBJ_NAME_MAX || !qz_rd_bytes(r, name, n)) return false;
  name[n] = '\0';
  return true;
}

// Reads k members and appends them to a list.
i32 members(qz_rd* r, u32 k, dpi_obj_field** first, dpi_obj_field** last, i32* count, i32 depth) {
  for (u32 i = 0; i < k; ++i) {
    dpi_obj_field* f = dpi_obj_field_append(first, last, count);
    if (f == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    const i32 rc = node_of(r, &f->type, depth + 1);
    if (rc != DPI_SUCCESS) return rc;
  }
  return DPI_SUCCESS;
}

i32 class_body(qz_rd* r, dpi_obj_type* n, i32 depth) {
  if (!qz_rd_i32(r, &n->schema_id) || !qz_rd_skip(r, 4) || !qz_rd_i32(r, &n->cls_kind) || !qz_rd_i32(r, &n->cls_word))
    return DPI_ERR_INVALID_COMM_MSG;
  if (n->cls_kind == DPI_OBJ_CLS_INDTAB) {
    auto* it = static_cast<dpi_indtab_info*>(dpi_obj_alloc(sizeof(dpi_indtab_info)));
    if (it == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    std::memset(it, 0, sizeof(*it));
    n->indtab = it;
    if (!qz_rd_i32(r, &it->it_w1) || !qz_rd_i32(r, &it->it_w2) || !qz_rd_u16(r, &it->it_w3) ||
        !qz_rd_u16(r, &it->key_kind) || !qz_rd_i32(r, &it->it_w4))
      return DPI_ERR_INVALID_COMM_MSG;
    if (it->key_kind == DPI_OBJ_KEY_KEYED) {
      const i32 rc = node_of(r, &it->key_type, depth + 1);
      if (rc != DPI_SUCCESS) return rc;
    }
    return node_of(r, &it->elem_type, depth + 1);
  }
  u16 k;
  if (!qz_rd_u16(r, &k)) return DPI_ERR_INVALID_COMM_MSG;
  n->attr_decl = k;
  return members(r, k, &n->attr_first, &n->attr_last, &n->attr_count, depth);
}

i32 composite(qz_rd* r, dpi_dtype* t, i32 depth) {
  dpi_obj_type* n = dpi_obj_new_node();
  if (n == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  t->obj_type = n;  // freed with the tree by the caller on failure
  if (!read_name(r, n->name)) return DPI_ERR_INVALID_COMM_MSG;
  switch (t->type) {
    case DPI_DT_ARRAY:
      if (!qz_rd_skip(r, 20)) return DPI_ERR_INVALID_COMM_MSG;
      return node_of(r, &n->elem_type, depth + 1);
    case DPI_DT_SARRAY:
      if (!qz_rd_skip(r, 16) || !qz_rd_i32(r, &n->elem_count)) return DPI_ERR_INVALID_COMM_MSG;
      return node_of(r, &n->elem_type, depth + 1);
    case DPI_DT_RECORD: {
      if (!qz_rd_skip(r, 16) || !qz_rd_u16(r, &n->field_decl)) return DPI_ERR_INVALID_COMM_MSG;
      return members(r, n->field_decl, &n->field_first, &n->field_last, &n->field_count, depth);
    }
    default:
      return class_body(r, n, depth);
  }
}

i32 node_of(qz_rd* r, dpi_dtype* t, i32 depth) {
  std::memset(t, 0, sizeof(*t));
  if (depth >= DPI_OBJ_DEPTH_MAX || !qz_rd_i32(r, &t->type)) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_dtype_is_obj_low(t->type) != 0) return composite(r, t, depth);
  if (dpi_is_support_dtype(t->type) == 0) return DPI_ERR_UNKNOWN_DTYPE;
  if (!qz_rd_i32(r, &t->prec) || !qz_rd_i32(r, &t->scale)) return DPI_ERR_INVALID_COMM_MSG;
  const bool bfile = t->type == DPI_DT_VARCHAR && t->prec == 512 && t->scale == 6;
  if (t->type <= DPI_DT_VARCHAR && !bfile) t->char_len = t->prec;
  return DPI_SUCCESS;
}

}  // namespace

i32 dpi_type_unpack(const u8* bytes, u32 len, u32* off, dpi_dtype* type) {
  std::memset(type, 0, sizeof(*type));
  if (*off > len) return DPI_ERR_INVALID_COMM_MSG;
  qz_rd r = qz_rd_make(bytes + *off, len - *off);
  const i32 rc = node_of(&r, type, 0);
  if (rc != DPI_SUCCESS) {
    dpi_free_type_desc(type);
    return rc;
  }
  *off = static_cast<u32>(r.pos - bytes);
  return DPI_SUCCESS;
}
