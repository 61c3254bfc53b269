// The type of a column or parameter as the server describes it: the
// interface's dpi_dtype (type code, precision or byte length, scale word,
// the object type tree of a composite type and the length in characters of
// a character type whose scale word says so).  The object tree is the
// client's dpi_obj_type (dpi/conv/dpi_obj_type.h).
#pragma once

#include "qz/conv.h"

struct dpi_obj_type;

inline dpi_obj_type* dpi_dtype_obj(const dpi_dtype* t) { return static_cast<dpi_obj_type*>(t->obj_type); }
inline dpi_dtype dpi_dtype_make(i32 type, i32 prec, i32 scale, void* obj, i32 char_len) {
  dpi_dtype t{};
  t.type = type;
  t.prec = prec;
  t.scale = scale;
  t.obj_type = obj;
  t.char_len = char_len;
  return t;
}
