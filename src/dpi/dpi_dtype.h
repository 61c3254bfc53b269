// The type of a column or parameter as the server describes it: the type
// code, precision (or byte length), scale word, the object type tree of a
// composite type and, for character types whose scale word marks a length
// in characters, that length.
#pragma once

#include "qz/base.h"

struct dpi_type_node;

// A column's or parameter's type.
struct dpi_dtype {
  u16 type;
  i32 prec;
  u32 scale;          // scale word
  dpi_type_node* obj; // object type tree, or NULL
  i32 char_len;       // length in characters (types 0..2), else 0
};
