// Precision and length rules: the numbers written after a type keyword
// checked and stored into the descriptor, and character lengths turned
// into byte lengths.
#include <strings.h>

#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "npar/ntype.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/ntype.h"

namespace {

// The whole scale word is compared, unlike the masked test in ntype_same.cpp, so a vector whose
// high byte already holds a nonzero second number no longer matches here.
bool is_vector(const ntype* t) { return t->code == NTYPE_BLOB && t->scale == NTYPE_SCALE_VECTOR; }

bool is_char_code(u16 c) { return c <= NTYPE_VARCHAR; }

// One number p after the keyword, for the codes that are neither
// character nor binary kinds.
i32 set_one(qzenv* env, ntype* t, char* name, i32 lob_len, i32 p) {
  (void)env;
  switch (t->code) {
    case NTYPE_BLOB:
    case NTYPE_CLOB:
      // Without lob_len the number is accepted but not stored.
      if (!lob_len) return 0;
      if (p > 0xFFFF) return EC_PRECISION_IS_OUT_OF_RANGE;
      t->len = static_cast<u16>(p);
      return 0;
    case NTYPE_DATETIME:
      if (p > 9) return EC_PRECISION_IS_OUT_OF_RANGE;
      t->scale = static_cast<u16>(p);
      // Seven to nine fraction digits need the wider code: p = 7 gives NTYPE_DATETIME2 with length
      // 9, while p = 6 keeps NTYPE_DATETIME with length 8.
      if (p > 6) {
        t->code = NTYPE_DATETIME2;
        t->len = 9;
      } else {
        t->len = 8;
      }
      return 0;
    case NTYPE_TIME:
      if (p > 6) return EC_PRECISION_IS_OUT_OF_RANGE;
      t->scale = static_cast<u16>(p);
      t->len = 5;
      return 0;
    case NTYPE_DOUBLE:
      if (p > 126) return EC_PRECISION_IS_OUT_OF_RANGE;
      // FLOAT(24) becomes a 4-byte REAL; FLOAT(25) stays an 8-byte double.
      if (strcasecmp(name, "FLOAT") == 0 && p < 25) {
        t->code = NTYPE_REAL;
        t->len = 4;
        // Overwrites the caller's buffer so that name and code agree. The five bytes include the
        // terminator and fit where "FLOAT" stood.
        std::memcpy(name, "REAL", 5);
      } else {
        t->len = 8;
      }
      return 0;
    case NTYPE_DEC:
      if (!ntype_name_is_ora_float(name)) {
        t->len = static_cast<u16>(p);
        return p > 38 ? EC_PRECISION_IS_OUT_OF_RANGE : 0;
      }
      if (strcasecmp(name, "FLOAT") != 0) return EC_INVALID_DATA_TYPE;
      if (p < 1 || p > 126) return EC_PRECISION_IS_OUT_OF_RANGE;
      t->len = static_cast<u16>(p);
      // This marker tells later comparisons that len counts binary digits, not decimal ones.
      t->scale = NTYPE_SCALE_FLOAT;
      return 0;
    default: return EC_INVALID_DATA_TYPE;
  }
}

}  // namespace

// Returns 0 or an EC_ code. count is how many numbers were given, star means the first has no
// value of its own; with count 0 the descriptor stays untouched.
QZ_API i32 ntype_set_and_check_prec(qzenv* env, ntype* t, char* name, i32 lob_len, i32 first, i32 second,
                                    i32 count, i32 star) {
  if (count == 0) return 0;
  if (star) {
    if (t->code == NTYPE_DEC && !ntype_name_is_ora_float(name)) {
      // Continues below as if 38 had been written: a star with second = 2 ends as len 38, scale 2.
      first = 38;
    } else {
      if (!is_vector(t)) return EC_INVALID_DATA_TYPE;
      if (count == 1) return EC_INVALID_VECTOR_TYPE_DEFINITION_INVALID;
      // Length 0 leaves the dimension open; ntype_is_same_low matches it with any length.
      t->len = 0;
      t->scale = static_cast<u16>(second * 256 + NTYPE_SCALE_VECTOR);
      return 0;
    }
  }
  if (count == 1) {
    if (is_vector(t)) {
      if (first < 1 || first > 0xFFFF) return EC_INVALID_VECTOR_TYPE_DEFINITION_INVALID;
      t->len = static_cast<u16>(first);
      t->scale = NTYPE_SCALE_VECTOR;
      return 0;
    }
    if (first < 0) return EC_PRECISION_SHOULD_0;
    if (first == 0) {
      // Zero makes sense as a fraction precision, so it is refused for codes outside the date and
      // time kinds.
      if (!ntype_is_datetime(env, t->code) && !ntype_is_date_tz(t->code)) return EC_PRECISION_SHOULD_0;
      t->scale = 0;
      return set_one(env, t, name, lob_len, 0);
    }
    t->scale = 0;
    if (is_char_code(t->code) || ntype_is_binary(t->code)) {
      if (first > 0x7FFF) return EC_PRECISION_IS_OUT_OF_RANGE;
      t->len = static_cast<u16>(first);
      // len has to be stored first because ntype_is_varchar2 reads it: CHAR(7) stays NTYPE_CHAR,
      // longer ones can change code.
      if (t->code == NTYPE_CHAR && ntype_is_varchar2(env, t)) t->code = NTYPE_VARCHAR2;
      return 0;
    }
    return set_one(env, t, name, lob_len, first);
  }
  if (is_vector(t)) {
    if (first < 1 || first > 0xFFFF) return EC_INVALID_VECTOR_TYPE_DEFINITION_INVALID;
    t->len = static_cast<u16>(first);
    t->scale = static_cast<u16>(second * 256 + NTYPE_SCALE_VECTOR);
    return 0;
  }
  if (second < 0 || first < 1) return EC_PRECISION_SHOULD_0;
  if (t->code == NTYPE_DEC && !ntype_name_is_ora_float(name)) {
    t->len = static_cast<u16>(first);
    if (first > 38) return EC_PRECISION_IS_OUT_OF_RANGE;
    if (first < second) return EC_SCALE_EXCEED_PRECISION;
    t->scale = static_cast<u16>(second);
    return 0;
  }
  if (ntype_is_interval(t->code)) return 0;
  return EC_INVALID_DATA_TYPE;
}

QZ_API u16 ntype_length_char2byte(qzenv* env, u16 chars) {
  i32 charset = ini_get_value2(env, INI_GLOBAL_CHARSET);
  u32 factor;
  if (charset == 1)
    factor = 4;
  else if (charset == 0)
    factor = ini_get_value2(env, INI_LENGTH_IN_CHAR) == 1 ? 2 : 4;
  else
    factor = 2;
  // Saturates instead of wrapping. With factor 4 the limit is 32767 / 4 = 8191: 8190 characters
  // give 32760 bytes, 8191 and more give 32767.
  if ((chars & 0x8000u) || chars >= 0x7FFFu / factor) return 0x7FFF;
  return static_cast<u16>(chars * factor);
}
