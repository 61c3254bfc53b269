// Shape comparison of type trees and the check whether a foreign type
// signature (from a class value stored as BLOB) may be read as a tree's.
#include "dpi/conv/dpi_obj_type.h"
#include "dpi/wire/dpi_types.h"
#include "os/qz_rd.h"

namespace {

// Unlike dpi_type_is_cls, this asks for no node, so a scale 5 BLOB without a tree is still
// compared as a class and never equals a plain BLOB.
bool is_class_like(const dpi_dtype* t) { return t->type == DPI_DT_CLASS || (t->type == DPI_DT_BLOB && t->scale == 5); }

// The two bytes are consumed even on a mismatch, so callers give up at the first 0 instead of
// trying another reading.
bool sig_u16(qz_rd* r, u16 want) {
  u16 v;
  return qz_rd_u16(r, &v) && v == want;
}

// VARCHAR against a signature: scale 7 a VARCHAR of the declared length,
// scale 8 a CHAR or VARCHAR2 of it; any other scale a byte length of 4
// (UTF-8) or 2 bytes a character, 32,767 once that passes the limit.
bool varchar_fits(qz_rd* r, const dpi_dtype* t, i32 code_page) {
  u16 code, len, scale;
  // All three words are read before any is judged, which leaves r at the next type whenever the
  // answer is yes.
  if (!qz_rd_u16(r, &code) || !qz_rd_u16(r, &len) || !qz_rd_u16(r, &scale)) return false;
  if (t->scale == 7) return code == DPI_DT_VARCHAR && len == static_cast<u16>(t->prec) && scale == 0;
  if (t->scale == 8) return code <= DPI_DT_VARCHAR2 && len == static_cast<u16>(t->prec) && scale == 0;
  if (scale != static_cast<u16>(t->scale)) return false;
  const bool utf8 = code_page == 1;
  const i64 limit = utf8 ? 8191 : 16383;
  // In UTF-8 a precision of 100 wants 400 and 8190 wants 32760, but 8191 wants 32767, not 32764.
  // With other code pages 100 wants 200.
  const i64 want = t->prec >= limit ? 32767 : static_cast<i64>(t->prec) * (utf8 ? 4 : 2);
  return len == want;
}

}  // namespace

i32 dpi_field_is_same(const dpi_obj_field* a, i32 na, const dpi_obj_field* b, i32 nb) {
  if (a == nullptr && b == nullptr) return 1;
  if (na != nb) return 0;
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
    if (dpi_type_is_same(&a->type, &b->type) == 0) return 0;
  // The counts are kept apart from the links, so equal counts alone prove nothing: both lists must
  // also end together.
  return a == nullptr && b == nullptr ? 1 : 0;
}

i32 dpi_cls_is_same(const dpi_obj_type* a, const dpi_obj_type* b) {
  if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
  if (a->cls_kind != b->cls_kind) return 0;
  // Past this test both nodes have an indtab or neither has, so checking a's alone is enough
  // before b's is dereferenced.
  if ((a->indtab == nullptr) != (b->indtab == nullptr)) return 0;
  if (a->indtab != nullptr)
    return a->indtab->key_kind == b->indtab->key_kind && dpi_type_is_same(&a->indtab->elem_type, &b->indtab->elem_type) != 0
               ? 1
               : 0;
  return dpi_field_is_same(a->attr_first, a->attr_count, b->attr_first, b->attr_count);
}

i32 dpi_type_is_same(const dpi_dtype* a, const dpi_dtype* b) {
  const dpi_obj_type* oa = dpi_obj_of(a);
  const dpi_obj_type* ob = dpi_obj_of(b);
  // This comes before the codes are compared because a CLASS (119) and a BLOB with scale 5 (12)
  // may describe the same class and then count as equal.
  if (is_class_like(a) || is_class_like(b)) {
    if (!is_class_like(a) || !is_class_like(b)) return 0;
    if (a->type == DPI_DT_BLOB && b->type == DPI_DT_BLOB && oa == nullptr && ob == nullptr) return 1;
    return dpi_cls_is_same(oa, ob);
  }
  if (a->type != b->type) return 0;
  // For scalars the code decides alone: a VARCHAR of precision 10 equals one of 200.
  if (dpi_dtype_is_obj_low(a->type) == 0) return 1;
  if (oa == nullptr || ob == nullptr) return oa == ob ? 1 : 0;
  switch (a->type) {
    case DPI_DT_SARRAY:
      if (oa->elem_count != ob->elem_count) return 0;
      return dpi_type_is_same(&oa->elem_type, &ob->elem_type);
    case DPI_DT_ARRAY:
      return dpi_type_is_same(&oa->elem_type, &ob->elem_type);
    default:
      return dpi_field_is_same(oa->field_first, oa->field_count, ob->field_first, ob->field_count);
  }
}

// Reads in the order in which signature() writes, one recursion for each nested type. On 0 the
// reader stays wherever the mismatch was found.
i32 dpi_can_adjust_obj_data_low(qz_rd* r, const dpi_dtype* t, i32 code_page, i32 depth) {
  if (depth >= DPI_OBJ_DEPTH_MAX) return 0;
  const dpi_obj_type* o = dpi_obj_of(t);
  if (dpi_type_is_cls(t) && o != nullptr) {
    u8 flag;
    // The signature carries 119 for a class stored as BLOB too, so the expected code is not
    // t->type.
    if (!sig_u16(r, DPI_DT_CLASS) || !qz_rd_u8(r, &flag)) return 0;
    if (o->indtab != nullptr) {
      i32 w4;
      if (flag != 1 || !sig_u16(r, o->indtab->key_kind) || !qz_rd_i32(r, &w4) || w4 != o->indtab->it_w4) return 0;
      // The key's signature is present for key kind 3 alone; reading one for another kind would
      // swallow the element's.
      if (o->indtab->key_kind == DPI_OBJ_KEY_KEYED && dpi_can_adjust_obj_data_low(r, &o->indtab->key_type, code_page, depth + 1) == 0)
        return 0;
      return dpi_can_adjust_obj_data_low(r, &o->indtab->elem_type, code_page, depth + 1);
    }
    if (flag != 0 || !sig_u16(r, static_cast<u16>(o->attr_count))) return 0;
    for (const dpi_obj_field* f = o->attr_first; f != nullptr; f = f->next)
      if (dpi_can_adjust_obj_data_low(r, &f->type, code_page, depth + 1) == 0) return 0;
    return 1;
  }
  if (dpi_dtype_is_obj_low(t->type) != 0) {
    if (o == nullptr || !sig_u16(r, static_cast<u16>(t->type))) return 0;
    if (t->type == DPI_DT_RECORD) {
      // A record of two INT fields takes 16 bytes: code 121, count 2, then six bytes for each
      // field.
      if (!sig_u16(r, static_cast<u16>(o->field_count))) return 0;
      for (const dpi_obj_field* f = o->field_first; f != nullptr; f = f->next)
        if (dpi_can_adjust_obj_data_low(r, &f->type, code_page, depth + 1) == 0) return 0;
      return 1;
    }
    // An ARRAY has no count in its signature, so its element follows the code directly.
    if (t->type == DPI_DT_SARRAY) {
      i32 count;
      if (!qz_rd_i32(r, &count) || count != o->elem_count) return 0;
    }
    return dpi_can_adjust_obj_data_low(r, &o->elem_type, code_page, depth + 1);
  }
  if (t->type == DPI_DT_VARCHAR) return varchar_fits(r, t, code_page) ? 1 : 0;
  // Other scalars and BLOB: same code, length word the precision, same scale.
  return sig_u16(r, static_cast<u16>(t->type)) && sig_u16(r, static_cast<u16>(t->prec)) &&
                 sig_u16(r, static_cast<u16>(t->scale))
             ? 1
             : 0;
}

i32 dpi_can_adjust_obj_data(const u8* sig, u32 len, const dpi_dtype* type, i32 code_page) {
  qz_rd r = qz_rd_make(sig, len);
  return dpi_can_adjust_obj_data_low(&r, type, code_page, 0);
}
