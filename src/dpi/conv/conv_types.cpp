// The three numberings of a value's type (application type, column type
// code, API SQL type), the matrix row of a type code, and the per-type
// facts descriptors and column attributes report.  Pure functions.
#include "dpi/conv/conv.h"

namespace {

// Fixed lengths of the application types 0..34 (0: variable).
constexpr i8 CTYPE_FIX_LEN[DPI_CTYPE_COUNT] = {0,  2,  2,  4,  4,  4,  8,  1,  1,  1,  8,  8,  0, 6, 6, 16, 19, 28,
                                               28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 0, 8, 8, 8,  8};
// Default SQL types of the application types 0..34.
constexpr i16 CTYPE_SQLTYPE[DPI_CTYPE_COUNT] = {2,   6,   6,   7,   7,   10,  11,  3,   5,   5,   8,   8,
                                                17,  14,  15,  16,  9,   100, 101, 102, 103, 104, 105, 106,
                                                107, 108, 109, 110, 111, 112, 54,  24,  25,  26,  27};
// Application type of an interval sub-kind 0..12.
constexpr i8 IV_KIND_CTYPE[13] = {17, 23, 18, 19, 24, 25, 26, 20, 27, 28, 21, 29, 22};
// Concise SQL type of an interval sub-kind 0..12.
constexpr i16 IV_KIND_SQLTYPE[13] = {100, 106, 101, 102, 107, 108, 109, 103, 110, 111, 104, 112, 105};
// Display sizes of the interval sub-kinds 0..12.
constexpr i8 IV_KIND_DISPLAY[13] = {28, 40, 29, 27, 30, 43, 56, 28, 41, 54, 30, 53, 33};

bool is_bfile(const dpi_dtype* t) {
  return dpi_dtype_is_bfile(t);
}

// The scale packs three numbers: sub-kind in bits 8 to 15, leading precision in bits 4 to 7,
// fraction digits in bits 0 to 3. The size is the leading digits plus 3 characters, a separator
// and two digits, for each further field. An unknown sub-kind gives 27.
i64 iv_column_size(i32 scale) {
  const i32 kind = (scale >> 8) & 0xFF, lead = (scale >> 4) & 0xF, frac = scale & 0xF;
  switch (kind) {
    case 0:
    case 2:
    case 3:
    case 7:
    case 10:
      return lead;
    case 1:
    case 4:
    case 8:
      return lead + 3;
    case 5:
      return lead + 6;
    case 6:
      // With a fraction, the point and its digits are added. Scale 0x626 is sub-kind 6, lead 2,
      // fraction 6, giving 2 + 6 + 10 = 18; with fraction 0 it is 2 + 9 = 11.
      return frac == 0 ? lead + 9 : lead + frac + 10;
    case 9:
      return frac == 0 ? lead + 6 : lead + frac + 7;
    case 11:
      return frac == 0 ? lead + 3 : lead + frac + 4;
    case 12:
      return frac == 0 ? lead : lead + frac + 1;
    default:
      return 27;
  }
}

}  // namespace

QZ_API i32 dpi_is_valid_c_type(dpi_ctype ctype) {
  return ctype == DSQL_C_LOB_HANDLE || ctype == DSQL_C_RSET || ctype == DSQL_C_WCHAR || ctype == DSQL_C_CHAR ? 0 : 1;
}

QZ_API i32 dpi_ctype_is_fix_len(dpi_ctype ctype) {
  if (ctype == DSQL_C_LOB_HANDLE || ctype == DSQL_C_RSET || ctype == DSQL_C_BFILE) return 1;
  return ctype >= 0 && ctype < DPI_CTYPE_COUNT && CTYPE_FIX_LEN[ctype] != 0 ? 1 : 0;
}

// 0 means variable length or an unknown type. dpi_ctype_elem_len relies on this to fall back to
// the buffer length, so a fixed-size type must not report 0. The handle types are answered ahead
// of the table, whatever it holds for them.
QZ_API i32 dpi_get_fix_ctype_len(dpi_ctype ctype) {
  if (ctype == DSQL_C_LOB_HANDLE || ctype == DSQL_C_RSET || ctype == DSQL_C_BFILE) return 8;
  return ctype >= 0 && ctype < DPI_CTYPE_COUNT ? CTYPE_FIX_LEN[ctype] : 0;
}

QZ_API i32 dpi_dtype_is_fix_len(i32 type) {
  return (type >= 3 && type <= 11) || (type >= 13 && type <= 16) || (type >= 20 && type <= 23) ||
                 (type >= 26 && type <= 28) || type == 54 || type == 120
             ? 1
             : 0;
}

QZ_API i32 dpi_dtype_is_lob(i32 type) {
  return type == 12 || type == 19 ? 1 : 0;
}

QZ_API i32 dpi_dtype_is_obj_low(i32 type) {
  return type == 117 || type == 119 || type == 121 || type == 122 ? 1 : 0;
}

// Type 12 with scale 5 is an object kept under the BLOB code, so the type code alone cannot
// decide. dpi_dtype_2_desc_type makes the same distinction.
QZ_API i32 dpi_dtype_is_obj(const dpi_dtype* dtype) {
  return dpi_dtype_is_obj_low(dtype->type) || (dtype->type == 12 && dtype->scale == 5) ? 1 : 0;
}

// The range test depends on the enumerators from DSQL_C_CLASS to DSQL_C_SARRAY staying contiguous.
QZ_API i32 dpi_ctype_is_obj(dpi_ctype ctype) {
  return ctype >= DSQL_C_CLASS && ctype <= DSQL_C_SARRAY ? 1 : 0;
}

QZ_API i32 dpi_is_support_dtype(i32 type) {
  return (type >= 0 && type <= 3) || (type >= 5 && type <= 23) || (type >= 26 && type <= 28) || type == 54 ||
                 type == 117 || (type >= 119 && type <= 122)
             ? 1
             : 0;
}

QZ_API i32 dpi_is_sensitive_dtype(i32 type) {
  return type >= 0 && type <= 2 ? 1 : 0;
}

// Codes outside 5 to 11 give 1 even when they are not numeric, character types included, so a 1
// does not show that the type is a number.
QZ_API i32 dpi_is_type_unsigned(i32 type) {
  return type >= 5 && type <= 11 ? 0 : 1;
}

// Types 12 and 19 must be tested first, since the last return would otherwise give them 2. Codes
// below 3 or above 28 give 3, as do the gaps 4, 24 and 25.
QZ_API i32 dpi_dtype_search_type(i32 type) {
  if (type == 12) return 0;
  if (type == 19) return 1;
  if ((type >= 0 && type <= 2) || type == 4 || type == 24 || type == 25 || type < 3 || type > 28) return 3;
  return 2;
}

QZ_API i32 dpi_is_valid_datetime_interval_sub_type(i32 verbose_type, i32 code) {
  if (verbose_type == DSQL_DATETIME_VERBOSE) return code >= 1 && code <= 3 ? 1 : 0;
  if (verbose_type == DSQL_INTERVAL_VERBOSE) return code >= 1 && code <= 13 ? 1 : 0;
  return 0;
}

QZ_API i32 dpi_get_client_dtype(i32 type) {
  return dpi_client_dtype_of(type);
}

QZ_API i32 dpi_ctype_dtype_mapping(dpi_ctype ctype) {
  if (ctype == DSQL_C_BFILE) return DSQL_BFILE;
  return ctype >= 0 && ctype < DPI_CTYPE_COUNT ? CTYPE_SQLTYPE[ctype] : DSQL_UNKNOWN_TYPE;
}

// The scale matters for interval types 20 and 21 alone, where its sub-kind selects the application
// type. Codes without a mapping, and intervals with a sub-kind above 12, are delivered as
// DSQL_C_NCHAR text.
QZ_API i32 dpi_dtype_ctype_mapping(i32 type, i32 scale) {
  switch (type) {
    case 3:
      return DSQL_C_BIT;
    case 5:
      return DSQL_C_STINYINT;
    case 6:
      return DSQL_C_SSHORT;
    case 7:
    case 13:
      return DSQL_C_SLONG;
    case 8:
      return DSQL_C_SBIGINT;
    case 9:
      return DSQL_C_NUMERIC;
    case 10:
      return DSQL_C_FLOAT;
    case 11:
      return DSQL_C_DOUBLE;
    case 12:
    case 17:
    case 18:
      return DSQL_C_BINARY;
    case 14:
      return DSQL_C_DATE;
    case 15:
      return DSQL_C_TIME;
    case 16:
      return DSQL_C_TIMESTAMP;
    case 20:
    case 21: {
      const i32 kind = (scale >> 8) & 0xFF;
      return kind <= 12 ? IV_KIND_CTYPE[kind] : DSQL_C_NCHAR;
    }
    case 24:
    case 25:
    case 26:
    case 27:
      // The reverse of CTYPE_SQLTYPE entries 31 to 34: type 24 gives 31 and type 27 gives 34. The
      // default branch likewise reverses entries 17 to 29, so type 109 gives 26.
      return type + 7;
    case 1000:
      return DSQL_C_BFILE;
    default:
      return type >= 100 && type <= 112 ? type - 83 : DSQL_C_NCHAR;
  }
}

// Date-time and interval codes both start at 1, so a result is ambiguous without the verbose type:
// 14 and 100 both give 1. 0 means the type is neither.
QZ_API i32 dpi_get_interval_code_from_dtype(i32 sqltype) {
  if (sqltype >= 14 && sqltype <= 16) return sqltype - 13;
  if (sqltype >= 100 && sqltype <= 112) return sqltype - 99;
  return 0;
}

// The same codes from the application numbering, where the offsets differ: 15 gives 3 and 26 gives
// 10. Type 16 lies between the two ranges and is a decimal, so it gives 0.
QZ_API i32 dpi_get_interval_code_from_ctype(dpi_ctype ctype) {
  if (ctype >= 13 && ctype <= 15) return ctype - 12;
  if (ctype >= 17 && ctype <= 29) return ctype - 16;
  return 0;
}

// Inverse of the two functions above. Descriptor kinds 3 to 5 take the application numbering,
// others the SQL numbering: interval code 10 becomes 26 or 109, date-time code 3 becomes 15 or 16.
// A pair outside the valid ranges gives 0.
QZ_API i32 dpi_datetime_interval_2_concise_type(i32 desc_kind, i32 verbose_type, i32 code) {
  const bool app = desc_kind >= 3 && desc_kind <= 5;
  if (verbose_type == DSQL_DATETIME_VERBOSE && code >= 1 && code <= 3) return app ? code + 12 : code + 13;
  if (verbose_type == DSQL_INTERVAL_VERBOSE && code >= 1 && code <= 13) return app ? code + 16 : code + 99;
  return 0;
}

QZ_API i64 dpi_get_column_size_by_dtype(const dpi_dtype* dtype) {
  const i32 p = dtype->prec, s = dtype->scale;
  switch (dtype->type) {
    case 3:
      return 1;
    case 5:
      return 3;
    case 6:
    case 13:
      return 5;
    case 7:
      return 10;
    case 8:
      return 19;
    case 10:
      return 14;
    case 11:
      return 53;
    case 14:
      return 10;
    case 15:
      return s == 0 ? 8 : s + 9;
    case 16:
    case 26:
      // The fraction precision is the low 12 bits of the scale, so higher bits must be masked off
      // before it is used. Precision 6 gives 19 + 1 + 6 = 26; precision 0 has no point and stays
      // at 19.
      return (s & 0xFFF) == 0 ? 19 : (s & 0xFFF) + 20;
    case 20:
    case 21:
      return iv_column_size(s);
    case 22:
      return 27;
    case 23:
    case 27:
      return 36;
    case 28:
      return 12;
    default:
      return p;
  }
}

QZ_API i64 dpi_get_column_display_size_by_dtype(const dpi_dtype* dtype, i32 dec2doub) {
  const i32 p = dtype->prec, s = dtype->scale;
  switch (dtype->type) {
    case 3:
      return 1;
    case 5:
      return 4;
    case 6:
    case 13:
      return 6;
    case 7:
      return 11;
    case 8:
      return 20;
    case 9:
      if (s == XDEC_FLOAT_SCALE) return 42;
      // A DEC with neither precision nor scale is shown as wide as a DOUBLE when dec2doub is 1,
      // matching view_dec, which then describes it as DSQL_DOUBLE.
      if (p == 0 && s == 0) return dec2doub == 1 ? 54 : 42;
      // Two more than the digits, for sign and decimal point: precision 10 gives 12.
      return static_cast<i64>(p) + 2;
    case 10:
    case 11:
      return 54;
    case 17:
    case 18:
      // Two characters for each byte. The cast comes before the multiplication, so a large
      // precision does not overflow 32 bits.
      return 2 * static_cast<i64>(p);
    case 28:
      return 18;
    case 20:
    case 21: {
      const i32 kind = (s >> 8) & 0xFF;
      return kind <= 12 ? IV_KIND_DISPLAY[kind] : 27;
    }
    default:
      return dpi_get_column_size_by_dtype(dtype);
  }
}

namespace {

// Sets the common fields from one number; callers override those that differ afterwards, so this
// call has to come first. The precision field is 16 bits wide, while length and octet_len take the
// full value.
void view_all(dpi_desc_view* v, i16 type, i16 concise, i64 p) {
  v->type = type;
  v->concise_type = concise;
  v->prec = static_cast<i16>(p);
  v->length = p;
  v->octet_len = p;
}

void view_datetime(const dpi_dtype* t, dpi_desc_view* v, i16 concise, i16 code, i16 prec) {
  v->type = DSQL_DATETIME_VERBOSE;
  v->concise_type = concise;
  v->dt_code = code;
  v->prec = prec;
  v->scale = concise == DSQL_DATE ? 0 : prec;
  v->length = dpi_get_column_size_by_dtype(t);
  v->octet_len = t->prec;
}

// A sub-kind above 12 leaves the view's concise type and code as they were.
void view_interval(const dpi_dtype* t, dpi_desc_view* v, i16 old_concise, i16 old_code) {
  const i32 kind = (t->scale >> 8) & 0xFF, frac = t->scale & 0xF;
  v->type = DSQL_INTERVAL_VERBOSE;
  v->concise_type = old_concise;
  v->dt_code = old_code;
  if (kind <= 12) {
    v->concise_type = IV_KIND_SQLTYPE[kind];
    // The descriptor code comes from the SQL type, not from the sub-kind, because the two are
    // ordered differently: sub-kind 1 is SQL type 106 and so code 7.
    v->dt_code = static_cast<i16>(v->concise_type - 99);
  }
  v->iv_lead_prec = (t->scale >> 4) & 0xF;
  v->length = dpi_get_column_size_by_dtype(t);
  v->octet_len = t->prec;
  // These sub-kinds end in seconds; for the others the fraction bits are ignored and precision and
  // scale are 0.
  const bool secs = kind == 6 || kind == 9 || kind == 11 || kind == 12;
  v->prec = secs ? static_cast<i16>(frac) : 0;
  v->scale = v->prec;
}

// Scale 8 marks a column reported as CHAR, which returns before the cap is considered.
void view_varchar(const dpi_dtype* t, i32 varchar_max, dpi_desc_view* v) {
  if (t->scale == 8) return view_all(v, DSQL_CHAR, DSQL_CHAR, t->prec);
  view_all(v, DSQL_VARCHAR, DSQL_VARCHAR, t->prec);
  // A varchar_max of -1 turns the cap off, and scales other than 0 and 9 are not capped. The
  // comparison is unsigned, so a negative precision counts as very large and is capped. Precision
  // 8000 under a cap of 4000 is reported as 4000.
  if ((t->scale == 0 || t->scale == 9) && varchar_max != -1 &&
      static_cast<u32>(t->prec) > static_cast<u32>(varchar_max)) {
    view_all(v, DSQL_VARCHAR, DSQL_VARCHAR, static_cast<u32>(varchar_max));
  }
}

void view_dec(const dpi_dtype* t, i32 dec2doub, dpi_desc_view* v) {
  const i32 p = t->prec, s = t->scale;
  if (p == 0 && s == 0 && dec2doub == 1) {
    view_all(v, DSQL_DOUBLE, DSQL_DOUBLE, 53);
    v->octet_len = 8;
  } else if (p == 0 && s == 0) {
    view_all(v, DSQL_DEC, DSQL_DEC, 0);
    v->octet_len = 42;
  } else {
    view_all(v, DSQL_DEC, DSQL_DEC, p);
    v->scale = static_cast<i16>(s);
    // For DEC(10,2) the view gets precision and length 10, scale 2 and an octet length of 12, the
    // same width the display size reports.
    v->octet_len = s == XDEC_FLOAT_SCALE ? 42 : static_cast<i64>(p) + 2;
  }
}

// Precision and length of the integer and float codes 5, 6, 7, 8, 10, 11.
i16 numeric_view_prec(i32 type) {
  switch (type) {
    case 5:
      return 3;
    case 6:
      return 5;
    case 7:
      return 10;
    case 8:
      return 19;
    case 10:
      return 24;
    default:
      return 53;
  }
}

// Kind of a composite column's object type node (4: an index table).  The
// nodes come with the object types; a column without one is a class.
i32 obj_kind(const dpi_dtype* t) {
  return t->obj_type == nullptr ? 0 : dpi_obj_type_kind(t->obj_type);
}

}  // namespace

// The view is both input and output: its concise type and code are read before it is cleared, so
// the caller must pass an initialized one. After the reset, a field that no branch sets keeps its
// default.
QZ_API void dpi_dtype_2_desc_type(const dpi_dtype* dtype, i32 dec2doub, i32 varchar_max, dpi_desc_view* view) {
  const dpi_dtype* t = dtype;
  const i16 old_concise = view->concise_type, old_code = view->dt_code;
  *view = dpi_desc_view{};
  const i32 p = t->prec, s = t->scale;
  // Tested on the whole column type before the switch, so that a BFILE is not described by the
  // branch of its type code.
  if (is_bfile(t)) return view_all(view, DSQL_BFILE, DSQL_BFILE, p);
  switch (t->type) {
    case 0:
    case 1:
      return view_all(view, DSQL_CHAR, DSQL_CHAR, p);
    case 2:
      return view_varchar(t, varchar_max, view);
    case 3:
      return view_all(view, DSQL_BIT, DSQL_BIT, 1);
    case 5:
    case 6:
    case 7:
    case 8:
    case 10:
    case 11:
      view_all(view, static_cast<i16>(t->type), static_cast<i16>(t->type), numeric_view_prec(t->type));
      // Replaces the digit count that view_all stored here with the column's own precision value.
      view->octet_len = p;
      return;
    case 9:
      return view_dec(t, dec2doub, view);
    case 12:
      // With scale 5 the column is an object and continues into the branch of type 119, where the
      // object type's kind chooses between array and class.
      if (s != 5) return view_all(view, DSQL_BLOB, DSQL_BLOB, p);
      [[fallthrough]];
    case 119: {
      const i16 k = obj_kind(t) == 4 ? DSQL_ARRAY : DSQL_CLASS;
      return view_all(view, k, k, p);
    }
    case 13:
      view_all(view, DSQL_BOOLEAN, DSQL_BOOLEAN, p);
      view->length = 5;
      return;
    case 14:
      return view_datetime(t, view, DSQL_DATE, 1, 0);
    case 15:
      return view_datetime(t, view, DSQL_TIME, 2, static_cast<i16>(s));
    case 16:
    case 26:
      return view_datetime(t, view, DSQL_TIMESTAMP, 3, static_cast<i16>(s & 0xFFF));
    case 17:
    case 18:
    case 19:
    case 28:
      return view_all(view, static_cast<i16>(t->type), static_cast<i16>(t->type), p);
    case 20:
    case 21:
      return view_interval(t, view, old_concise, old_code);
    case 22:
    case 23:
    case 27: {
      const i16 k = t->type == 22 ? DSQL_TIME_TZ : DSQL_TIMESTAMP_TZ;
      view_all(view, k, k, p);
      view->prec = static_cast<i16>(s);
      view->scale = static_cast<i16>(s);
      view->length = dpi_get_column_size_by_dtype(t);
      return;
    }
    case 117:
      return view_all(view, DSQL_ARRAY, DSQL_ARRAY, p);
    case 120:
      return view_all(view, DSQL_RSET, DSQL_RSET, p);
    case 121:
      return view_all(view, DSQL_RECORD, DSQL_RECORD, p);
    case 122:
      return view_all(view, DSQL_SARRAY, DSQL_SARRAY, p);
    default:
      // A type code without a branch, such as 4 or 54, is described as a VARCHAR of 8188 instead
      // of being reported as an error.
      return view_all(view, DSQL_VARCHAR, DSQL_VARCHAR, 8188);
  }
}
