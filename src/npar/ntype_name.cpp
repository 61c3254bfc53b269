// Type names: keywords to codes, codes and descriptors to names, and the
// declaration printers that describe parameters and columns.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "npar/ntype.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/ntype.h"
#include "qz/time.h"
#include "qz/util.h"

namespace {

// One keyword paired with a number. Both lookup tables use this shape and are scanned from the top
// with a case-insensitive compare of the whole text, so several spellings may share a number. In
// NAMES the number is a type code; in INTERVAL_QUA it is an interval qualifier from 0 to 12.
struct name_code {
  const char* name;
  i16 code;
};

// Every keyword the parser accepts.
const name_code NAMES[] = {
    {"ARR", 117},
    {"BIGINT", 8},
    {"LONG", 8},
    {"BINARY", 17},
    {"BLOB", 12},
    {"IMAGE", 12},
    {"SOUND", 12},
    {"LONGVARBINARY", 12},
    {"VECTOR", 12},
    {"BYTE", 5},
    {"TINYINT", 5},
    {"BIT", 3},
    {"BOOL", 13},
    {"BOOLEAN", 13},
    {"BINARY_INTEGER", 7},
    {"INT", 7},
    {"INTEGER", 7},
    {"PLS_INTEGER", 7},
    {"BFILE", 2},
    {"VARCHAR", 2},
    {"VARCHAR2", 2},
    {"STRING", 2},
    {"CHAR VARYING", 2},
    {"CHARACTER VARYING", 2},
    {"NVARCHAR", 2},
    {"NVARCHAR2", 2},
    {"NCHAR VARYING", 2},
    {"NATIONAL CHAR VARYING", 2},
    {"NCHARACTER VARYING", 2},
    {"NATIONAL CHARACTER VARYING", 2},
    {"BINARY_FLOAT", 10},
    {"REAL", 10},
    {"CHAR", 0},
    {"CHARACTER", 0},
    {"NCHAR", 0},
    {"NATIONAL CHARACTER", 0},
    {"NATIONAL CHAR", 0},
    {"CLOB", 19},
    {"TEXT", 19},
    {"LONGVARCHAR", 19},
    {"DEC", 9},
    {"DECIMAL", 9},
    {"NUMERIC", 9},
    {"NUMBER", 9},
    {"MONEY", 9},
    {"DATETIME", 16},
    {"TIMESTAMP", 16},
    {"TIMESTAMP WITH LOCAL TIME ZONE", 16},
    {"DOUBLE", 11},
    {"DOUBLE PRECISION", 11},
    {"FLOAT", 11},
    {"DATE", 14},
    {"TIME", 15},
    {"TIME WITH TIME ZONE", 22},
    {"DATETIME WITH TIME ZONE", 23},
    {"TIMESTAMP WITH TIME ZONE", 23},
    {"INTERVAL YEAR", 20},
    {"INTERVAL MONTH", 20},
    {"INTERVAL YEAR TO MONTH", 20},
    {"INTERVAL YEAR() TO MONTH", 20},
    {"INTERVAL DAY", 21},
    {"INTERVAL HOUR", 21},
    {"INTERVAL MINUTE", 21},
    {"INTERVAL SECOND", 21},
    {"INTERVAL DAY() TO HOUR", 21},
    {"INTERVAL DAY() TO MINUTE", 21},
    {"INTERVAL DAY() TO SECOND", 21},
    {"INTERVAL HOUR() TO MINUTE", 21},
    {"INTERVAL HOUR() TO SECOND", 21},
    {"INTERVAL MINUTE() TO SECOND", 21},
    {"INTERVAL DAY TO HOUR", 21},
    {"INTERVAL DAY TO MINUTE", 21},
    {"INTERVAL DAY TO SECOND", 21},
    {"INTERVAL HOUR TO MINUTE", 21},
    {"INTERVAL HOUR TO SECOND", 21},
    {"INTERVAL MINUTE TO SECOND", 21},
    {"NULL", 29},
    {"OBJTYPE", 41},
    {"REF", 42},
    {"RECORD", 121},
    {"ROWID", 28},
    {"SARR", 122},
    {"SMALLINT", 6},
    {"SHORT", 6},
    {"UNKNOWN DATATYPE", 54},
};

// The numbers double as indexes into INTERVAL_NAMES, so the two tables must change together.
// Spellings with "()" share the number of the plain form: "INTERVAL DAY() TO HOUR" gives 4, and
// INTERVAL_NAMES[4] is "INTERVAL DAY TO HOUR".
const name_code INTERVAL_QUA[] = {
    {"INTERVAL YEAR", 0},
    {"INTERVAL YEAR TO MONTH", 1},
    {"INTERVAL YEAR() TO MONTH", 1},
    {"INTERVAL MONTH", 2},
    {"INTERVAL DAY", 3},
    {"INTERVAL DAY TO HOUR", 4},
    {"INTERVAL DAY() TO HOUR", 4},
    {"INTERVAL DAY TO MINUTE", 5},
    {"INTERVAL DAY() TO MINUTE", 5},
    {"INTERVAL DAY TO SECOND", 6},
    {"INTERVAL DAY() TO SECOND", 6},
    {"INTERVAL HOUR", 7},
    {"INTERVAL HOUR TO MINUTE", 8},
    {"INTERVAL HOUR() TO MINUTE", 8},
    {"INTERVAL HOUR TO SECOND", 9},
    {"INTERVAL HOUR() TO SECOND", 9},
    {"INTERVAL MINUTE", 10},
    {"INTERVAL MINUTE TO SECOND", 11},
    {"INTERVAL MINUTE() TO SECOND", 11},
    {"INTERVAL SECOND", 12},
};

// Indexed by the qualifier that ntype_to_name takes from the scale, so the order is fixed. A new
// entry also means raising the bound of 13 tested there.
const char* const INTERVAL_NAMES[13] = {
    "INTERVAL YEAR",          "INTERVAL YEAR TO MONTH",  "INTERVAL MONTH",         "INTERVAL DAY",
    "INTERVAL DAY TO HOUR",   "INTERVAL DAY TO MINUTE",  "INTERVAL DAY TO SECOND", "INTERVAL HOUR",
    "INTERVAL HOUR TO MINUTE", "INTERVAL HOUR TO SECOND", "INTERVAL MINUTE",       "INTERVAL MINUTE TO SECOND",
    "INTERVAL SECOND"};

// Shared fallback for codes and interval qualifiers that have no name. The same text is a keyword
// in NAMES, so looking it up yields 54 and not -1.
const char UNKNOWN_NAME[] = "UNKNOWN DATATYPE";

bool compat_is(qzenv* env, i32 mode) { return ini_get_value2(env, INI_COMPATIBLE_MODE) == mode; }

// Half-open test: with n = 19 it accepts first through first + 18.
bool in_range(u32 id, u32 first, u32 n) { return id >= first && id < first + n; }

// snprintf into a sized buffer; 0, or EC_UNSUPPORTED_SQL_TYPE when the
// text does not fit (the buffer then holds an empty text).
// The formats are this file's own literals, passed through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename... A>
i32 put(char* buf, u32 size, const char* fmt, A... args) {
  int n = std::snprintf(buf, size, fmt, args...);
  // snprintf returns the length the full text needs, without the terminator, so a result equal to
  // size is already cut. "CHAR(10)" has 8 characters and fails with size 8 but fits in 9. The
  // negative test must come before the cast, which would turn an error into a huge number.
  if (n < 0 || static_cast<u32>(n) >= size) {
    if (size) buf[0] = '\0';
    return EC_UNSUPPORTED_SQL_TYPE;
  }
  return 0;
}
#pragma GCC diagnostic pop

// Unlike put, this shortens an overlong text silently and still terminates it. A null source gives
// an empty text, and a size of 0 leaves dst untouched.
void copy_cut(char* dst, u32 size, const char* src) {
  if (!size) return;
  u32 n = src ? static_cast<u32>(strnlen(src, size - 1)) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

// Returns the type code, or -1 for a null or unknown name. The whole text has to match, so
// "VARCHAR(10)" is not found; a length must be split off first. The code can be less specific than
// the keyword: BFILE and VARCHAR both give 2.
QZ_API i32 ntype_from_name(const char* name) {
  if (!name) return -1;
  char first = qzupper(name[0]);
  // Quick rejection before the scan: the keywords in NAMES start with letters from A to V. An
  // empty name stops here too, as its terminator sorts below 'A'. A keyword starting with W or
  // later would need this bound widened.
  if (first < 'A' || first > 'V') return -1;
  for (const name_code& n : NAMES)
    if (strcasecmp(n.name, name) == 0) return n.code;
  return -1;
}

// Returns 13, one past the last qualifier, when the name is null or is no interval keyword.
// ntype_to_name treats 13 as out of range as well.
QZ_API i32 ntype_interval_qua_from_name(const char* name) {
  if (!name) return 13;
  for (const name_code& n : INTERVAL_QUA)
    if (strcasecmp(n.name, name) == 0) return n.code;
  return 13;
}

// Covers the names that number mode 1 turns into decimals. DOUBLE and BINARY_FLOAT are left out,
// so they keep their binary codes 11 and 10 in that mode.
QZ_API i32 ntype_name_is_ora_float(const char* name) {
  if (!name) return 0;
  return strcasecmp(name, "FLOAT") == 0 || strcasecmp(name, "DOUBLE PRECISION") == 0 ||
         strcasecmp(name, "REAL") == 0;
}

// In number mode 1, FLOAT, DOUBLE PRECISION and REAL become NTYPE_DEC; otherwise NAMES decides. A
// null name fails the float test and comes back as -1 from the plain lookup.
QZ_API i32 ntype_from_name_for_sys(qzenv* env, const char* name) {
  if (ini_get_value2(env, INI_NUMBER_MODE) == 1 && ntype_name_is_ora_float(name)) return NTYPE_DEC;
  return ntype_from_name(name);
}

// Nonzero only in compatible mode 3. NUMBER and MONEY also map to code 9 but do not count here.
QZ_API i32 ntype_name_is_sqlserver_decimal(qzenv* env, const char* name) {
  if (!name || !compat_is(env, 3)) return 0;
  return strcasecmp(name, "DECIMAL") == 0 || strcasecmp(name, "NUMERIC") == 0 || strcasecmp(name, "DEC") == 0;
}

// Tells whether a descriptor agrees with the number mode now in force. A decimal with the float
// scale fits any mode except 0, whatever its name. Other types fail only if mode 1 is set and the
// name is one that mode would have made a decimal, such as a REAL held as code 10.
QZ_API i32 ntype_number_mode_match(qzenv* env, const ntype* type, const char* name) {
  i32 mode = ini_get_value2(env, INI_NUMBER_MODE);
  if (type->code == NTYPE_DEC && type->scale == NTYPE_SCALE_FLOAT) return mode != 0;
  return !(mode == 1 && ntype_name_is_ora_float(name));
}

// Names a bare code, without length or scale, so variants that live in the scale cannot be told
// apart here; ntype_to_name handles those first. The results are string literals, which the caller
// must not free.
QZ_API const char* sqltype_to_name(qzenv* env, u16 code) {
  switch (code) {
    case 0:
    case 1: return "CHAR";
    case 2: return compat_is(env, 2) ? "VARCHAR2" : "VARCHAR";
    case 3: return "BIT";
    case 5: return "TINYINT";
    case 6: return "SMALLINT";
    case 7: return "INTEGER";
    case 8: return "BIGINT";
    case 9:
    case 24:
    case 25: return compat_is(env, 2) ? "NUMBER" : "DEC";
    case 10: return "REAL";
    case 11: return "FLOAT";
    case 12: return "BLOB";
    case 13: return "BOOLEAN";
    case 14: return "DATE";
    case 15: return "TIME";
    case 16:
    case 26: return "TIMESTAMP";
    case 17: return "BINARY";
    case 18: return "VARBINARY";
    case 19: return "TEXT";
    // The qualifier is kept in the scale, which is not available here, so both interval families
    // get the same short name.
    case 20:
    case 21: return "INTERVAL";
    case 22: return "TIME WITH TIME ZONE";
    case 23:
    case 27: return "DATETIME WITH TIME ZONE";
    case 28: return "ROWID";
    case 29: return "NULL";
    case 41: return "OBJTYPE";
    case 42: return "REF";
    case 52: return "BTR_POINTER";
    case 117: return "ARR";
    case 119: return "CLASS";
    case 121: return "RECORD";
    case 122: return "SARR";
    default: return UNKNOWN_NAME;
  }
}

// Looks at the scale or class info for a more specific name, and each case that finds none breaks
// out to sqltype_to_name. The two can differ for one code: 11 is "DOUBLE" here and "FLOAT" there.
QZ_API const char* ntype_to_name(qzenv* env, const ntype* t) {
  switch (t->code) {
    case NTYPE_VARCHAR:
      if (ntype_is_bfile(t)) return "BFILE";
      if (t->scale == NTYPE_SCALE_CHAR_LEN_FIX) return "CHAR";
      break;
    case NTYPE_DEC:
    case NTYPE_DEC_INT:
    case NTYPE_DEC_INT64:
      if (t->scale == NTYPE_SCALE_FLOAT) return "FLOAT";
      break;
    case NTYPE_DOUBLE: return "DOUBLE";
    case NTYPE_BLOB:
      if ((t->scale & 0xFFu) == NTYPE_SCALE_VECTOR) return "VECTOR";
      break;
    case NTYPE_DATETIME:
    case NTYPE_DATETIME2:
      if (t->scale & NTYPE_SCALE_LTZ) return "TIMESTAMP WITH LOCAL TIME ZONE";
      break;
    case NTYPE_INTERVAL_YM:
    case NTYPE_INTERVAL_DT: {
      // The qualifier sits above the low 8 bits of the scale: 0x0600 gives 6, "INTERVAL DAY TO
      // SECOND". The bound check keeps a larger value from reading past the table.
      u32 kind = t->scale >> 8;
      return kind < 13 ? INTERVAL_NAMES[kind] : UNKNOWN_NAME;
    }
    case NTYPE_CLASS: {
      auto* cls = static_cast<const ntype_class_info*>(t->cinfo);
      // This pointer is borrowed from the class info, so it is valid only as long as that text is.
      if (cls && cls->disp_name) return cls->disp_name;
      break;
    }
    default: break;
  }
  return sqltype_to_name(env, t->code);
}

// The declaration printer with the buffer's size.
i32 ntype_to_typedef_name_low(qzenv* env, const ntype* t, char* buf, u32 size) {
  // Keeps the low 12 bits as the fractional precision, so higher bits do not reach the printed
  // number: 0x1006 prints as 6.
  u32 frac = t->scale & 0x0FFFu;
  switch (t->code) {
    case 0: return t->len == 0 ? put(buf, size, "CHAR") : put(buf, size, "CHAR(%d)", t->len);
    case 1: return put(buf, size, "CHAR(%d)", t->len);
    case 2:
      // BFILE shares code 2 with VARCHAR, so it is tested before a length is printed. The two
      // character-counted scales print clen; the plain form prints len.
      if (ntype_is_bfile(t)) return put(buf, size, "BFILE");
      if (t->scale == NTYPE_SCALE_CHAR_LEN_FIX) return put(buf, size, "CHAR(%d CHAR)", t->clen);
      if (t->scale == NTYPE_SCALE_CHAR_LEN) return put(buf, size, "VARCHAR(%d CHAR)", t->clen);
      return put(buf, size, "VARCHAR(%d)", t->len);
    case 3: return put(buf, size, "BIT");
    case 5: return put(buf, size, "TINYINT");
    case 6: return put(buf, size, "SMALLINT");
    case 7: return put(buf, size, "INTEGER");
    case 8: return put(buf, size, "BIGINT");
    case 9:
    case 24:
    case 25:
      // A zero length means no declared precision and wins over the scale tests. After it, length
      // 10 prints as DEC(10) with scale 0 and as DEC(10, 2) with scale 2.
      if (t->len == 0) return put(buf, size, "NUMBER");
      if (t->scale == NTYPE_SCALE_FLOAT) return put(buf, size, "FLOAT(%d)", t->len);
      if (t->scale == 0) return put(buf, size, "DEC(%d)", t->len);
      return put(buf, size, "DEC(%d, %d)", t->len, t->scale);
    // In number mode 1, ntype_from_name_for_sys reads "REAL" as a decimal. Printing BINARY_FLOAT
    // there gives a name that still resolves to code 10.
    case 10: return put(buf, size, ini_get_value2(env, INI_NUMBER_MODE) == 1 ? "BINARY_FLOAT" : "REAL");
    case 11: return put(buf, size, "DOUBLE");
    case 12:
      if (t->scale == NTYPE_SCALE_JSONB) return put(buf, size, "JSONB");
      if (t->scale == NTYPE_SCALE_JSON) return put(buf, size, "JSON");
      if ((t->scale & 0xFFu) == NTYPE_SCALE_VECTOR) return put(buf, size, "VECTOR");
      return put(buf, size, "BLOB");
    case 13: return put(buf, size, "BOOLEAN");
    case 14: return put(buf, size, "DATE");
    case 15: return put(buf, size, "TIME(%d)", t->scale);
    case 16:
    case 26:
      if (t->scale & NTYPE_SCALE_LTZ) return put(buf, size, "TIMESTAMP(%u) WITH LOCAL TIME ZONE", frac);
      if (t->scale & NTYPE_SCALE_ORA_DATE) return put(buf, size, "DATE");
      return put(buf, size, "DATETIME(%u)", frac);
    case 17: return put(buf, size, "BINARY(%d)", t->len);
    case 18: return put(buf, size, "VARBINARY(%d)", t->len);
    case 19: return put(buf, size, t->scale == NTYPE_SCALE_XMLTYPE ? "XMLTYPE" : "TEXT");
    case 20:
    case 21: {
      char text[64] = {0};
      // The zeroed buffer lets an empty result be recognised; that case leaves the switch and ends
      // in the error return.
      interval_ntype_to_name(t->scale, text);
      if (text[0]) return put(buf, size, "%s", text);
      break;
    }
    case 22: return put(buf, size, "TIME(%d) WITH TIME ZONE", t->scale);
    case 23:
    case 27: return put(buf, size, "DATETIME(%d) WITH TIME ZONE", t->scale);
    case 28: return put(buf, size, "ROWID");
    case 119: {
      auto* cls = static_cast<const ntype_class_info*>(t->cinfo);
      if (!cls || !cls->name) break;
      // A class has a declaration only if its own id or its base id lies in one of two blocks, of
      // 19 and 9 ids. Other classes take the error return.
      bool geo2 = in_range(cls->class_id, NTYPE_CLSID_GEO2_FIRST, 19) || in_range(cls->base_id, NTYPE_CLSID_GEO2_FIRST, 19);
      bool sdo = in_range(cls->class_id, NTYPE_CLSID_SDO_FIRST, 9) || in_range(cls->base_id, NTYPE_CLSID_SDO_FIRST, 9);
      if (!geo2 && !sdo) break;
      const char* schema = geo2 ? "SYSGEO2" : "SYSSDO";
      // A class name too long for the buffer is cut, the quotes kept.
      int room = static_cast<int>(size) - static_cast<int>(std::strlen(schema)) - 6;
      // The 6 covers four quotes, the dot and the terminator. With size 64 and "SYSGEO2", room is
      // 64 - 7 - 6 = 51, which fills the buffer exactly. A negative precision would make printf
      // ignore the limit, so it must be caught here.
      if (room < 0) break;
      return put(buf, size, "\"%s\".\"%.*s\"", schema, room, cls->name);
    }
    default: break;
  }
  // Reached by unlisted codes and by cases that broke out. The buffer is emptied so that no stale
  // text survives the error.
  if (size) buf[0] = '\0';
  return EC_UNSUPPORTED_SQL_TYPE;
}

// The buffer's size is not passed, so buf must hold at least NTYPE_NAME_BUF_LEN bytes.
QZ_API i32 ntype_to_typedef_name(qzenv* env, const ntype* type, char* buf) {
  return ntype_to_typedef_name_low(env, type, buf, NTYPE_NAME_BUF_LEN);
}

QZ_API i32 ntype_get_char_org_len(qzenv* env, u16, u16 len, u16 org_len, char* buf) {
  i32 n = org_len;
  // The division applies only when both lengths agree and lengths count characters. A len of 200
  // prints as VARCHAR(50) with charset setting 1 and as VARCHAR(100) with others; differing
  // lengths print org_len as it is.
  if (org_len == len && ini_get_value2(env, INI_LENGTH_IN_CHAR) == 1)
    n = ini_get_value2(env, INI_GLOBAL_CHARSET) == 1 ? len / 4 : len / 2;
  // The longest possible text, "VARCHAR(65535)", needs 15 bytes, so the 24 bytes the caller must
  // provide are enough.
  std::snprintf(buf, 24, "VARCHAR(%d)", n);
  return 0;
}

// Describes a parameter in dst, which must hold NTYPE_NAME_BUF_LEN bytes. Arrays, records and
// classes give their own type name whatever use_name says; other types give a bare name or a full
// declaration. *named is set on every path.
QZ_API i32 ntype_get_para_type_str(qzenv* env, const ntype* t, char* dst, i32* named, i32 use_name, u16 org_len) {
  *named = 0;
  switch (t->code) {
    case NTYPE_ARR: {
      auto* info = static_cast<const ntype_arr_info*>(t->cinfo);
      // Missing type info gives an empty text, yet *named is still 1 and the result 0, so a caller
      // may receive an empty name.
      copy_cut(dst, NTYPE_NAME_BUF_LEN, info ? info->name : nullptr);
      *named = 1;
      return 0;
    }
    case NTYPE_SARR: {
      auto* info = static_cast<const ntype_sarr_info*>(t->cinfo);
      copy_cut(dst, NTYPE_NAME_BUF_LEN, info ? info->name : nullptr);
      *named = 1;
      return 0;
    }
    case NTYPE_RECORD: {
      auto* info = static_cast<const ntype_rec_info*>(t->cinfo);
      copy_cut(dst, NTYPE_NAME_BUF_LEN, info ? info->name : nullptr);
      *named = 1;
      return 0;
    }
    case NTYPE_CLASS: {
      auto* cls = static_cast<const ntype_class_info*>(t->cinfo);
      // The cursor and object class ids leave *named at 0. A class without info counts as named,
      // with an empty text.
      copy_cut(dst, NTYPE_NAME_BUF_LEN, cls ? cls->name : nullptr);
      *named = !(cls && (cls->class_id == NTYPE_CLSID_CURSOR || cls->class_id == NTYPE_CLSID_OBJECT));
      return 0;
    }
    default: break;
  }
  if (use_name) {
    copy_cut(dst, NTYPE_NAME_BUF_LEN, ntype_to_name(env, t));
    return 0;
  }
  // Only VARCHAR takes org_len into account. BFILE has the same code but no length to print, so it
  // goes to the general printer, whose error code is passed on.
  if (t->code == NTYPE_VARCHAR && !ntype_is_bfile(t)) return ntype_get_char_org_len(env, t->code, t->len, org_len, dst);
  return ntype_to_typedef_name(env, t, dst);
}

// Codes other than date and time, including ones that are not temporal at all, get "TIMESTAMP";
// the caller must pass a suitable code.
QZ_API const char* ntype_get_lt_timestamp_prefix(void*, u16 code) {
  if (code == NTYPE_DATE) return "DATE";
  if (code == NTYPE_TIME || code == NTYPE_TIME_TZ) return "TIME";
  return "TIMESTAMP";
}
