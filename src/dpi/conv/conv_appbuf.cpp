// The indicator, length and copied-length elements of an application value,
// and the length reported for a value when no data buffer is bound.
#include "dpi/conv/conv.h"

// Reports a value's length to the application and works out that length when it depends on type
// alone. With separate arrays, a value of 20 sets *ind to 0 and *len to 20, while -1 goes to *ind
// only and leaves *len as it was. When ind and len are the same pointer, the value is written
// there once.
QZ_API void dpi_set_ind_oct_len(i64 value, i64 copied, i64* ind, i64* len, i64* copied_len) {
  if (ind != len && value != -1) {
    if (ind != nullptr) *ind = 0;
    if (len != nullptr) *len = value;
  } else if (ind != nullptr) {
    *ind = value;
  }
  if (copied_len != nullptr) *copied_len = copied;
}

QZ_API void dpi_set_ind_oct_len_ex(i64 value, i64 copied, i64* ind, i64* len, i64* copied_len, i64 index) {
  // A null array must stay null, since adding index would defeat the null tests.
  dpi_set_ind_oct_len(value, copied, ind == nullptr ? nullptr : ind + index, len == nullptr ? nullptr : len + index,
                      copied_len == nullptr ? nullptr : copied_len + index);
}

// True for -2, -100 and -150; false for -1 and -99.
QZ_API i32 dpi_is_need_data_len(i64 len) {
  return len == -2 || len <= -100 ? 1 : 0;
}

QZ_API i64 dpi_get_d2c_val_len(dpi_ctype ctype, i32 type, i64 value_len) {
  // A fixed-size application type decides the length alone, before the column type is considered.
  if (dpi_ctype_is_fix_len(ctype)) return dpi_get_fix_ctype_len(ctype);
  if (ctype != DSQL_C_BINARY && ctype != DSQL_C_DEFAULT) return -1;
  const bool binary = ctype == DSQL_C_BINARY;
  if (const u32 w = dpi_num_dtype_width(type)) return w;
  switch (type) {
    case 0:
    case 1:
    case 2:
    case 19:
      return binary ? value_len : -1;
    case 9:
      return 19;
    case 12:
    case 17:
    case 18:
      return value_len;
    case 14:
    case 15:
      return 6;
    case 16:
    case 26:
      return 16;
    case 20:
    case 21:
      return 28;
    case 28:
      return 12;
    default:
      return -1;
  }
}
