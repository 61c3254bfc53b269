// The two forms the client writes of a type tree: the parameter form sent
// with an object parameter, and the compact signature heading a class
// value stored as BLOB.
//
// Parameter form (after the i32 code):
//   scalar   i32 precision, i32 scale (DEC scale 129: 20, 0 below level 2)
//   117      u16 n, name, three i32 0, the element
//   119      u16 n, name, i32 kind, i32 word; kind 4: i32, i32, u16
//   121      u16 n, name, two i32 0, u16 field count, the fields
//   122      u16 n, name, two i32 0, i32 count, the element
// Signature (u16 code first):
//   scalar   u16 length word, u16 scale;  BLOB: 0, 0
//   117      the element;  122: i32 count, the element
//   121      u16 field count, the fields
//   119      u8 0, u16 attribute count, the attributes; index table: u8 1,
//            u16 key kind, i32 it_w4, the key (key kind 3), the element
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/conv/dpi_obj_type.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/msgbuf.h"

namespace {

// A byte sink: a message buffer, or a plain buffer of cap bytes (NULL:
// count only).  The count is kept either way.
struct sink {
  msgbuf* buf = nullptr;
  u8* out = nullptr;
  u32 cap = 0;
  u32 n = 0;

  void raw(const void* p, u32 k) {
    if (buf != nullptr) msgbuf_put(buf, p, k);
    if (out != nullptr && n + static_cast<u64>(k) <= cap) std::memcpy(out + n, p, k);
    n += k;
  }
  void u8v(u8 v) { raw(&v, 1); }
  void u16v(u16 v) {
    const u8 b[2] = {static_cast<u8>(v), static_cast<u8>(v >> 8)};
    raw(b, 2);
  }
  void u32v(u32 v) {
    const u8 b[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
    raw(b, 4);
  }
  void name(const char* s) {
    const u32 k = static_cast<u32>(strnlen(s, DPI_OBJ_NAME_MAX));
    u16v(static_cast<u16>(k));
    raw(s, k);
  }
};

void pack(sink* s, u16 level, const dpi_dtype* t) {
  s->u32v(static_cast<u32>(t->type));
  const dpi_obj_type* o = dpi_obj_of(t);
  if (dpi_dtype_is_obj_low(t->type) == 0 || o == nullptr) {
    const bool old_float = t->type == DPI_DT_DEC && t->scale == 129 && level < 2;
    s->u32v(old_float ? 20u : static_cast<u32>(t->prec));
    s->u32v(old_float ? 0u : static_cast<u32>(t->scale));
    return;
  }
  s->name(o->name);
  switch (t->type) {
    case DPI_DT_ARRAY:
      for (int i = 0; i < 3; ++i) s->u32v(0);
      pack(s, level, &o->elem_type);
      return;
    case DPI_DT_SARRAY:
      s->u32v(0);
      s->u32v(0);
      s->u32v(static_cast<u32>(o->elem_count));
      pack(s, level, &o->elem_type);
      return;
    case DPI_DT_RECORD:
      s->u32v(0);
      s->u32v(0);
      s->u16v(o->field_decl);
      for (const dpi_obj_field* f = o->field_first; f != nullptr; f = f->next) pack(s, level, &f->type);
      return;
    default:
      s->u32v(static_cast<u32>(o->cls_kind));
      s->u32v(static_cast<u32>(o->cls_word));
      if (o->cls_kind == DPI_OBJ_CLS_INDTAB && o->indtab != nullptr) {
        s->u32v(static_cast<u32>(o->indtab->it_w1));
        s->u32v(static_cast<u32>(o->indtab->it_w2));
        s->u16v(o->indtab->it_w3);
      }
      return;
  }
}

void signature(sink* s, const dpi_dtype* t) {
  const dpi_obj_type* o = dpi_obj_of(t);
  if (dpi_type_is_cls(t) && o != nullptr) {
    s->u16v(DPI_DT_CLASS);
    if (o->indtab != nullptr) {
      s->u8v(1);
      s->u16v(o->indtab->key_kind);
      s->u32v(static_cast<u32>(o->indtab->it_w4));
      if (o->indtab->key_kind == DPI_OBJ_KEY_KEYED) signature(s, &o->indtab->key_type);
      signature(s, &o->indtab->elem_type);
      return;
    }
    s->u8v(0);
    s->u16v(static_cast<u16>(o->attr_count));
    for (const dpi_obj_field* f = o->attr_first; f != nullptr; f = f->next) signature(s, &f->type);
    return;
  }
  if (dpi_dtype_is_obj_low(t->type) != 0 && o != nullptr) {
    s->u16v(static_cast<u16>(t->type));
    if (t->type == DPI_DT_RECORD) {
      s->u16v(static_cast<u16>(o->field_count));
      for (const dpi_obj_field* f = o->field_first; f != nullptr; f = f->next) signature(s, &f->type);
      return;
    }
    if (t->type == DPI_DT_SARRAY) s->u32v(static_cast<u32>(o->elem_count));
    signature(s, &o->elem_type);
    return;
  }
  s->u16v(static_cast<u16>(t->type));
  if (t->type == DPI_DT_BLOB) {
    s->u16v(0);
    s->u16v(0);
    return;
  }
  const bool declared = t->type <= DPI_DT_VARCHAR && (t->scale == 7 || t->scale == 8);
  s->u16v(static_cast<u16>(declared ? t->char_len : t->prec));
  s->u16v(static_cast<u16>(t->scale));
}

}  // namespace

u32 dpi_type_pack(const dpi_con* con, msgbuf* buf, const dpi_dtype* type) {
  sink s;
  s.buf = buf;
  pack(&s, con != nullptr ? con->proto_level : 0xFFFF, type);
  return s.n;
}

u32 dpi_type_pack_to(u16 proto_level, const dpi_dtype* type, u8* out, u32 cap) {
  sink s;
  s.out = out;
  s.cap = cap;
  pack(&s, proto_level, type);
  return s.n;
}

u32 dpi_calc_type_desc_len(const dpi_dtype* type) {
  sink s;
  signature(&s, type);
  return s.n;
}

u32 dpi_get_type_desc(const dpi_dtype* type, u8* buf) {
  sink s;
  s.out = buf;
  s.cap = 0xFFFFFFFFu;
  signature(&s, type);
  return s.n;
}
