// Comparison and CASE result types: the common type two compared operands
// are converted to, the common type of CASE branches, and their precision
// rules.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "cfg_dll/ini_catalogue_gen.h"
#include "npar/ntype.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/ntype.h"

namespace {

constexpr u16 MAX_LEN = 0x7FFF;

// The range test relies on the character codes being the lowest ones, so a new code at or below
// NTYPE_VARCHAR would count as a string.
bool is_char(u16 c) { return c <= NTYPE_VARCHAR; }
bool is_char_form(u16 c) { return c == NTYPE_CHAR || c == NTYPE_VARCHAR2; }
bool is_dec(u16 c) { return c == NTYPE_DEC || c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64; }
bool is_ts(u16 c) { return c == NTYPE_DATETIME || c == NTYPE_DATETIME2; }
// Compares the low byte alone, because the upper byte of a vector's scale carries the element kind
// and form that vec_kind and vec_form read. The JSONB, JSON and object tests compare the whole
// scale.
bool is_vector(const ntype* t) { return t->code == NTYPE_BLOB && (t->scale & 0xFFu) == NTYPE_SCALE_VECTOR; }
bool is_obj_blob(const ntype* t) { return t->code == NTYPE_BLOB && t->scale == NTYPE_SCALE_OBJ_BLOB; }
bool is_jsonb(const ntype* t) { return t->code == NTYPE_BLOB && t->scale == NTYPE_SCALE_JSONB; }
bool is_json(const ntype* t) { return t->code == NTYPE_BLOB && t->scale == NTYPE_SCALE_JSON; }
bool is_fix_clen(const ntype* t) { return is_char(t->code) && t->scale == NTYPE_SCALE_CHAR_LEN_FIX; }
// Tells a string without a declared size from one whose length is merely 0. The scale takes part
// in the test, so callers must ask before they clear it.
bool is_unsized(const ntype* t) {
  return (t->code == NTYPE_CHAR && t->len == 0 && t->scale == 0) ||
         (t->code == NTYPE_VARCHAR && t->len == 0 && t->scale == NTYPE_SCALE_CHAR_LEN_FIX);
}
u32 vec_kind(const ntype* t) { return (t->scale >> 8) & 0xFu; }
u32 vec_form(const ntype* t) { return (t->scale >> 12) & 0xFu; }

u16 fixed_len(u16 code) {
  const ntype_facts* f = ntype_facts_of(code);
  return f ? f->length : 0;
}

void set(ntype* r, u16 code, u16 len, u16 scale = 0) {
  std::memset(r, 0, sizeof *r);
  r->code = code;
  r->len = len;
  r->scale = scale;
}

void char_form(qzenv* env, ntype* r) {
  if (r->code == NTYPE_CHAR && ntype_is_varchar2(env, r)) r->code = NTYPE_VARCHAR2;
}

u16 cap(u32 v) { return v > MAX_LEN ? MAX_LEN : static_cast<u16>(v); }

// Both BLOBs, at least one a VECTOR, or a VECTOR with a string.
i32 vector_cmp(qzenv* env, const ntype* a, const ntype* b, ntype* r) {
  bool va = is_vector(a), vb = is_vector(b);
  if (va && vec_form(a) == 1 && vb && vec_form(b) == 0) return EC_INCOMPARABLE_DATA_TYPE;
  u32 ka = va ? vec_kind(a) : 0, kb = vb ? vec_kind(b) : 0;
  u16 scale;
  // Kind 0 carries no element type to rank, so the hook is skipped when a vector side has it.
  if ((va && ka == 0) || (vb && kb == 0)) {
    scale = (va && vb && ka == 0 && kb != 0) ? b->scale : a->scale;
  } else {
    auto fn = reinterpret_cast<dta_vector_elem_fn>(global_dta_hook.slot[DTA_HOOK_VECTOR_ELEM]);
    scale = va ? a->scale : b->scale;
    // Without the hook, or with a single vector, the scale chosen above stands. Otherwise the kind
    // with the larger hook value wins and a tie keeps the left side.
    if (fn && va && vb) {
      i32 sa = 0, sb = 0;
      i32 rc = fn(env, ka, &sa);
      if (rc >= 0) rc = fn(env, kb, &sb);
      if (rc < 0) {
        qzerr_stk_push(env, rc, "ntype_of_cmp", 0);
        return rc;
      }
      scale = sb > sa ? b->scale : a->scale;
    }
  }
  set(r, NTYPE_BLOB, 0x8000, scale);
  r->clen = va ? a->clen : b->clen;
  return 0;
}

}  // namespace

// Mode 1 is strict: JSONB compares with JSONB alone and JSON is refused. In mode 2 one JSONB side
// is enough, so JSONB with VARCHAR is an error in mode 1 and sets as_jsonb in mode 2. Other modes
// leave as_jsonb at 0.
QZ_API i32 ntype_of_cmp_is_json(qzenv* env, const ntype* a, const ntype* b, i32* as_jsonb) {
  *as_jsonb = 0;
  i32 mode = ini_get_value2(env, INI_JSON_MODE);
  if (mode == 1) {
    if (is_jsonb(a) != is_jsonb(b) || is_json(a) || is_json(b)) return EC_INCOMPARABLE_DATA_TYPE;
    *as_jsonb = is_jsonb(a) && is_jsonb(b);
  } else if (mode == 2) {
    *as_jsonb = is_jsonb(a) || is_jsonb(b);
  }
  return 0;
}

QZ_API u16 ntype_get_cmp_dt_prec(qzenv*, u16 code, u16 sa, u16 sb) {
  // The low 12 bits hold the fraction precision and the bits above are flags, so the two are
  // merged separately. Precision 3 with 6 plus the LTZ flag gives 6 plus LTZ.
  u16 f = std::max<u16>(sa & 0xFFFu, sb & 0xFFFu);
  u16 ltz = (sa | sb) & NTYPE_SCALE_LTZ;
  // The Oracle date mark survives just when both sides carry it; one ordinary date-time drops it.
  if (is_ts(code) && (sa & NTYPE_SCALE_ORA_DATE) && (sb & NTYPE_SCALE_ORA_DATE))
    return static_cast<u16>(f | NTYPE_SCALE_ORA_DATE | ltz);
  if (ntype_is_date_tz(code)) return f;
  return static_cast<u16>(f | ltz);
}

// The caller must set r->code first, because it picks the fallback when two intervals differ. 406
// is 0x196 and 1686 is 0x696: leading precision 9 and fraction 6 under different high bytes.
QZ_API void ntype_get_interval_prec(const ntype* a, const ntype* b, ntype* r) {
  if (!ntype_is_interval(a->code))
    r->scale = b->scale;
  else if (ntype_is_interval(b->code))
    r->scale = a->scale == b->scale ? a->scale : (r->code == NTYPE_INTERVAL_YM ? 406 : 1686);
  else
    r->scale = a->scale;
}

QZ_API i32 ntype_of_cmp(qzenv* env, const ntype* a0, const ntype* b0, ntype* r) {
  // The result is cleared before the operands are copied, so r must not point at either of them.
  std::memset(r, 0, sizeof *r);
  ntype a = *a0, b = *b0;
  bool fa = is_fix_clen(&a), fb = is_fix_clen(&b);
  // The rewrite is made on the local copies, so the caller's descriptors keep their codes.
  if (fa) a.code = NTYPE_CHAR;
  if (fb) b.code = NTYPE_CHAR;
  if (a.code == NTYPE_NULL && b.code == NTYPE_NULL) {
    r->code = NTYPE_INT;
    return 0;
  }
  if (a.code == NTYPE_NULL || b.code == NTYPE_NULL) {
    const ntype* other = a.code == NTYPE_NULL ? &b : &a;
    if (ntype_is_pltype(other->code) || is_obj_blob(other)) return EC_DATA_TYPE_MISMATCH;
    *r = *other;
    if (is_char(r->code)) {
      // An unsized string keeps length 0, while any other string of length 0 is widened to
      // MAX_LEN. The scale is cleared last because is_unsized reads it.
      if (!is_unsized(r)) {
        if (r->len < 1) r->len = MAX_LEN;
        char_form(env, r);
      }
      r->scale = 0;
    }
    return 0;
  }
  if (!(fa && fb) && (a.code == NTYPE_UNKNOWN || b.code == NTYPE_UNKNOWN || a.code == 4 || b.code == 4)) {
    r->code = NTYPE_UNKNOWN;
    return 0;
  }
  if (ntype_is_pltype(a.code) || ntype_is_pltype(b.code) || a.code > 29 || b.code > 29 || ntype_is_bfile(&a) ||
      ntype_is_bfile(&b))
    return EC_DATA_TYPE_MISMATCH;
  if ((is_jsonb(&a) && is_vector(&b)) || (is_vector(&a) && is_jsonb(&b))) return EC_DATA_TYPE_MISMATCH;
  i32 as_jsonb = 0;
  // The JSON rule must run before the table lookup, since a JSONB comparison overrides what the
  // table would give.
  i32 rc = ntype_of_cmp_is_json(env, &a, &b, &as_jsonb);
  if (rc) return rc;
  if (as_jsonb) {
    set(r, NTYPE_BLOB, 0, NTYPE_SCALE_JSONB);
    return 0;
  }
  u16 code = static_cast<u16>(ntype_cmp_map[a.code][b.code]);
  set(r, code, fixed_len(code));
  // 29 is the table's mark for no common type. Three kinds of pair are still accepted here: two
  // CLOBs, two BLOBs that are neither vector nor object, and a vector with a vector or string.
  if (code == 29) {
    if (a.code == NTYPE_CLOB && b.code == NTYPE_CLOB) {
      // The product is taken in 64 bits and must stay below 0x8000 to be used as a length. A
      // setting of 31 gives 31744, while 32 gives 32768 and falls back to MAX_LEN.
      i64 len = static_cast<i64>(ini_get_value2(env, INI_CLOB_MAX_CALC_LEN)) * 1024;
      set(r, NTYPE_CLOB, len >= 0 && len < 0x8000 ? static_cast<u16>(len) : MAX_LEN);
      return 0;
    }
    bool va = is_vector(&a), vb = is_vector(&b);
    if (a.code == NTYPE_BLOB && b.code == NTYPE_BLOB && !va && !vb && !is_obj_blob(&a) && !is_obj_blob(&b)) {
      set(r, NTYPE_BLOB, 0x8000);
      return 0;
    }
    auto stringish = [](const ntype* t) { return is_char(t->code) || t->code == NTYPE_CLOB; };
    if ((va && vb) || (va && stringish(&b)) || (vb && stringish(&a))) return vector_cmp(env, &a, &b, r);
    return EC_DATA_TYPE_MISMATCH;
  }
  if (code == NTYPE_DEC) {
    if (is_dec(a.code) && is_dec(b.code) && a.len && b.len) {
      // Keeps the larger scale and the larger count of integer digits, so neither side loses
      // digits. DEC(10,2) with DEC(8,4) gives s = 4 and i = 8, hence DEC(12,4). Above 38 digits
      // the result is a DEC without precision.
      i32 s = std::max(a.scale, b.scale);
      i32 i = std::max(a.len - a.scale, b.len - b.scale);
      if (i + s <= 38)
        set(r, NTYPE_DEC, static_cast<u16>(i + s), static_cast<u16>(s));
      else
        set(r, NTYPE_DEC, 0);
    } else {
      set(r, NTYPE_DEC, 0);
    }
  } else if (code == NTYPE_VARCHAR) {
    u16 len = std::max(a.len, b.len);
    set(r, NTYPE_VARCHAR, (len == 0 || is_unsized(&a) || is_unsized(&b)) ? MAX_LEN : len);
  } else if (is_char_form(code)) {
    u16 len = std::max(a.len, b.len);
    set(r, code, (is_unsized(&a) || is_unsized(&b)) ? 0 : (len == 0 ? MAX_LEN : len));
    char_form(env, r);
  } else if (ntype_is_binary(code)) {
    // The keep mark survives only if both sides are VARBINARY and both carry it.
    bool keep = a.code == NTYPE_VARBINARY && b.code == NTYPE_VARBINARY && a.scale == NTYPE_SCALE_VARBIN_KEEP &&
                b.scale == NTYPE_SCALE_VARBIN_KEEP;
    set(r, code, cap(std::max(a.len, b.len)), keep ? NTYPE_SCALE_VARBIN_KEEP : 0);
  } else if (ntype_is_interval(code)) {
    ntype_get_interval_prec(&a, &b, r);
  } else if (ntype_is_datetime_with_prec(env, code)) {
    // The scale of an operand without date-time precision may mean something else, such as decimal
    // digits, so it counts as 0.
    u16 sa = ntype_is_datetime_with_prec(env, a.code) ? a.scale : 0;
    u16 sb = ntype_is_datetime_with_prec(env, b.code) ? b.scale : 0;
    r->scale = ntype_get_cmp_dt_prec(env, code, sa, sb);
  }
  i32 as_dec = ini_get_value2(env, INI_CMP_AS_DECIMAL);
  if (as_dec && a.code != b.code && ntype_is_integer(r->code)) {
    bool ca = is_char(a.code), cb = is_char(b.code);
    // Setting 2 moves any integer comparison with a string to DEC. Setting 1 does so just for
    // BIGINT with a string longer than 18, because 18 digits fit a BIGINT but longer numbers may
    // not.
    if (as_dec == 2 && (ca || cb))
      set(r, NTYPE_DEC, 0);
    else if (as_dec == 1 && r->code == NTYPE_BIGINT && ((ca && a.len > 18) || (cb && b.len > 18)))
      set(r, NTYPE_DEC, 0);
  }
  return 0;
}

// Needs r->code to be set, since the LTZ flag is returned only to a DATETIME or DATETIME2 result.
// Scale 6 with 3 plus LTZ gives 6 plus LTZ: the longer fraction wins and the flag is carried over.
QZ_API void ntype_adjust_datetime_prec(const ntype* a, const ntype* b, ntype* r) {
  u16 sa = a->scale, sb = b->scale;
  if (sa == sb) {
    r->scale = sa;
    return;
  }
  bool had = false;
  if (is_ts(a->code)) {
    had |= (sa & NTYPE_SCALE_LTZ) != 0;
    // The flag is taken off before the choice and remembered in had, so it can be restored
    // whichever side wins.
    sa &= static_cast<u16>(~NTYPE_SCALE_LTZ);
  }
  if (is_ts(b->code)) {
    had |= (sb & NTYPE_SCALE_LTZ) != 0;
    sb &= static_cast<u16>(~NTYPE_SCALE_LTZ);
  }
  u16 chosen = (sb & 0xFFFu) > (sa & 0xFFFu) ? sb : sa;
  if (had && is_ts(r->code) && !(chosen & NTYPE_SCALE_ORA_DATE)) chosen |= NTYPE_SCALE_LTZ;
  r->scale = chosen;
}

// Merges two interval words field by field: high byte, leading precision, fraction. 0x126 with
// 0x194 gives 0x196. When the high bytes differ, def replaces them, so 0x322 with 0x694 and def 6
// gives 0x624 with leading 9, that is 0x696 only if a fraction is 6.
QZ_API u16 ntype_adjust_interval_prec(u16 wa, u16 wb, u16 def) {
  if (wa == wb) return wa;
  u16 lead = std::max<u16>((wa >> 4) & 0xFu, (wb >> 4) & 0xFu);
  u16 frac = std::max<u16>(wa & 0xFu, wb & 0xFu);
  u16 sub = (wa >> 8) == (wb >> 8) ? static_cast<u16>(wa >> 8) : def;
  return static_cast<u16>((sub << 8) | (lead << 4) | frac);
}

namespace {

// Length of a CASE branch for a string result (binary doubled when asked).
u32 case_len(const ntype* t, bool doubled) {
  // The bound is tested first so that larger codes do not index the flag table. Doubling allows
  // two characters for a binary byte: VARBINARY(10) counts as 20.
  if (t->code < 123 && ntype_represent_nstr_flag_arr[t->code])
    return doubled && ntype_is_binary(t->code) ? 2u * t->len : t->len;
  return static_cast<u32>(ntype_get_char_len(t));
}

}  // namespace

QZ_API i32 ntype_of_case(qzenv* env, const ntype* a0, const ntype* b0, i32 mode_flag, ntype* r) {
  ntype a = *a0, b = *b0;
  for (ntype* t : {&a, &b})
    if (is_fix_clen(t)) {
      t->code = NTYPE_CHAR;
      t->scale = 0;
      char_form(env, t);
    }
  // A NULL or UNKNOWN branch adds nothing, so the other branch gives the type. If both are such,
  // the result is b.
  if (a.code == NTYPE_UNKNOWN || a.code == NTYPE_NULL || b.code == NTYPE_UNKNOWN || b.code == NTYPE_NULL) {
    *r = (a.code == NTYPE_UNKNOWN || a.code == NTYPE_NULL) ? b : a;
    char_form(env, r);
    return 0;
  }
  if (a.code == b.code) {
    if (a.code < 30 && !is_obj_blob(&a) && !is_obj_blob(&b)) {
      // Identical branches return at once. Equal codes with another length or scale go on to the
      // table, which merges them.
      if (a.len == b.len && a.scale == b.scale) {
        *r = a;
        return 0;
      }
    } else if (ntype_is_same(env, &a, &b)) {
      *r = a;
      return 0;
    }
  }
  if (a.code < 29 && b.code < 29) {
    u16 code = static_cast<u16>(dtype_case_map[a.code][b.code]);
    if (code == 29) {
      set(r, 29, 0);
      return EC_INVALID_DATA_TYPE;
    }
    if (code == NTYPE_CHAR && mode_flag == 1 &&
        !(ini_get_value2(env, INI_COMPATIBLE_MODE) == 1 && is_char_form(b.code)))
      code = NTYPE_VARCHAR;
    if (is_char(code)) {
      // An unsized branch keeps the CHAR result unsized instead of fixing a length that could be
      // too short.
      if (is_char_form(code) && (is_unsized(&a) || is_unsized(&b)))
        set(r, code, 0);
      else
        set(r, code, cap(std::max(case_len(&a, true), case_len(&b, true))));
    } else if (ntype_is_binary(code)) {
      set(r, code, cap(std::max(case_len(&a, false), case_len(&b, false))));
    } else if (code == NTYPE_DEC) {
      set(r, NTYPE_DEC, 0);
    } else if (code == NTYPE_CLOB) {
      set(r, NTYPE_CLOB, 0x8000);
    } else {
      set(r, code, fixed_len(code));
    }
    switch (code) {
      case 15:
      case 16:
      case 22:
      case 23:
      case 26:
      case 27:
        // These scales can carry flags above the precision, so a plain maximum would compare flags
        // instead of digits.
        if (is_ts(a.code) || is_ts(b.code))
          ntype_adjust_datetime_prec(&a, &b, r);
        else
          r->scale = std::max(a.scale, b.scale);
        break;
      case 20: r->scale = ntype_adjust_interval_prec(a.scale, b.scale, 1); break;
      case 21: r->scale = ntype_adjust_interval_prec(a.scale, b.scale, 6); break;
      default: break;
    }
    char_form(env, r);
    return 0;
  }
  // Asked in both orders, because the test may hold in one direction only; the second argument of
  // the call that succeeds gives the result.
  if (ntype_is_same_class_blob(&a, &b)) {
    *r = b;
    return 0;
  }
  if (ntype_is_same_class_blob(&b, &a)) {
    *r = a;
    return 0;
  }
  set(r, 29, 0);
  return EC_INVALID_DATA_TYPE;
}

// Succeeds when the table keeps a's own type. On 0 neither r nor changed is written, so the caller
// must initialise them.
QZ_API i32 ntype_of_digit_cmp(const ntype* a, u16 b_code, ntype* r, i32* changed) {
  if (a->code >= 29 || b_code >= 29 || ntype_cast3_digit_cmp_map[a->code][b_code] != a->code) return 0;
  r->code = a->code;
  r->len = a->len;
  r->scale = a->scale;
  r->clen = a->clen;
  if (changed) *changed = 1;
  return 1;
}

QZ_API i32 ntype_digit_need_cast3(const ntype* a, const ntype* b) {
  return a->code < 29 && b->code < 29 && ntype_cast3_digit_cmp_map[a->code][b->code] == a->code;
}

QZ_API i32 ntype_can_compare_vector(void*, void*, i32 op) {
  return op == '<' || op == '=' || op == '>' || op == 1013 || op == 1014 || op == 1016;
}
