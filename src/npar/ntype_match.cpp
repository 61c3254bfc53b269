// Result types of operators: the type of a op b for every operand pair the
// expression compiler may meet (numbers, dates, intervals, strings,
// binaries, vectors) and the type the other operand converts to.
#include <algorithm>
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "npar/ntype.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/ntype.h"
#include "qz/os.h"
#include "qz/time.h"

namespace {

constexpr i32 MISMATCH = EC_DATA_TYPE_MISMATCH;
constexpr u16 MAX_LEN = 0x7FFF;
constexpr u16 IV_DAY_TO_SECOND = 0x696;  // DAY TO SECOND, leading 9, fraction 6

bool is_char(u16 c) { return c <= NTYPE_VARCHAR; }
bool is_dec(u16 c) { return c == NTYPE_DEC || c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64; }
bool is_int_or_dec(u16 c) { return ntype_is_integer(c) || is_dec(c); }
// FLOAT is stored as a decimal with a marker in scale, so that scale must not be used as a digit
// count.
bool is_float_dec(const ntype* t) { return is_dec(t->code) && t->scale == NTYPE_SCALE_FLOAT; }
bool is_vector(const ntype* t) { return t->code == NTYPE_BLOB && (t->scale & 0xFFu) == NTYPE_SCALE_VECTOR; }
bool is_jsonb(const ntype* t) { return t->code == NTYPE_BLOB && t->scale == NTYPE_SCALE_JSONB; }
bool is_clen(const ntype* t) {
  return is_char(t->code) && (t->scale == NTYPE_SCALE_CHAR_LEN || t->scale == NTYPE_SCALE_CHAR_LEN_FIX);
}
bool is_unsized(const ntype* t) {
  return (t->code == NTYPE_CHAR && t->len == 0 && t->scale == 0) ||
         (t->code == NTYPE_VARCHAR && t->len == 0 && t->scale == NTYPE_SCALE_CHAR_LEN_FIX);
}
bool is_arith(i32 op) { return op == '%' || op == '*' || op == '+' || op == '-' || op == '/'; }
bool is_bit(i32 op) { return op == '&' || op == '^' || op == '|'; }
bool is_shift(i32 op) { return op == NTYPE_OP_SHIFT1 || op == NTYPE_OP_SHIFT2; }
bool is_dt_kind(qzenv* env, u16 c) { return ntype_is_datetime(env, c) || ntype_is_date_tz(c); }
bool is_char_or_num(u16 c) { return is_char(c) || ntype_is_digit(c); }

i32 mode_of(qzenv* env) { return dta_var_get_compatible_mode(env); }

u16 sat(u32 sum) { return sum > MAX_LEN ? MAX_LEN : static_cast<u16>(sum); }

void set(ntype* r, u16 code, u16 len, u16 scale = 0, u16 clen = 0) {
  std::memset(r, 0, sizeof *r);
  r->code = code;
  r->len = len;
  r->scale = scale;
  r->clen = clen;
}
void set_bigint(ntype* r) { set(r, NTYPE_BIGINT, 8); }
void set_double(ntype* r) { set(r, NTYPE_DOUBLE, 8); }
void set_int(ntype* r) { set(r, NTYPE_INT, 4); }
void set_open_dec(ntype* r) { set(r, NTYPE_DEC, 0); }
void set_text(ntype* r) { set(r, NTYPE_CLOB, 32630); }
void set_varchar(ntype* r, u16 len) { set(r, NTYPE_VARCHAR, len); }
void set_real(ntype* r) { set(r, NTYPE_REAL, 4); }

// Decimal digits of an n-byte binary (0 bytes count as 1, above 8 as 8).
i32 binary_digits(u16 n) {
  // Entry n is the digit count of the largest n-byte unsigned number: 255 has 3 digits, 65535 has
  // 5, and eight bytes need 20.
  static const i32 DIGITS[8] = {3, 5, 8, 10, 13, 15, 17, 20};
  if (n == 0) n = 1;
  return DIGITS[std::min<u16>(n, 8) - 1];
}

// Decimal digits of an integer code.
i32 int_digits(u16 c) {
  switch (c) {
    case NTYPE_BIT: return 1;
    case NTYPE_TINYINT: return 3;
    case NTYPE_SMALLINT: return 5;
    case NTYPE_INT: return 10;
    default: return 19;
  }
}

u32 char_len(const ntype* t) { return static_cast<u32>(ntype_get_char_len(t)); }

void copy_with_second(ntype* r, const ntype* x, ntype* second, const ntype* iv) {
  *r = *x;
  if (second && iv) *second = *iv;
}

// DOUBLE or an open DEC for the difference of two date-times.
void set_date_diff(qzenv* env, ntype* r) {
  i32 calc = ini_get_value2(env, INI_CALC_AS_DECIMAL);
  if (calc == 0 || calc == 1)
    set_double(r);
  else
    set_open_dec(r);
}

void set_ora_date(ntype* r) { set(r, NTYPE_DATETIME, 8, NTYPE_SCALE_ORA_DATE); }

bool is_ora_date(const ntype* t) { return ntype_is_define_datetime(t->code) && (t->scale & NTYPE_SCALE_ORA_DATE); }

// Integer (m digits) with decimal d; `mirror` when the decimal is the left
// operand.
i32 int_with_dec(i32 m, const ntype* d, i32 op, bool mirror, ntype* r) {
  i32 p = d->len, s = d->scale;
  switch (op) {
    case '%': set(r, NTYPE_DEC, static_cast<u16>(p), static_cast<u16>(s)); return 0;
    case '&':
    case '|':
    case '^':
    case NTYPE_OP_SHIFT1:
    case NTYPE_OP_SHIFT2:
      // Bit operations need whole numbers, so a decimal with a scale is refused.
      if (s != 0) return MISMATCH;
      set_bigint(r);
      return 1;  // not a decimal result
    // With m = 10 for INT and DEC(8,2), the integer part is 10 + 6 = 16 digits and the result
    // DEC(18,2).
    case '*': ntype_adjust_dec_define(m + p - s, s, r, 0); return 0;
    case '+':
    // The extra digit holds the carry: INT + DEC(8,2) gives 2 + max(10, 6) + 1 = 13, hence
    // DEC(13,2).
    case '-': set(r, NTYPE_DEC, static_cast<u16>(std::min(38, s + std::max(m, p - s) + 1)), static_cast<u16>(s)); return 0;
    case '/':
      // Division is not symmetric, so the mirrored case has its own formula, and both ask for at
      // least 6 decimals. INT / DEC(8,2) gives DEC(21,9), while DEC(8,2) / INT gives DEC(12,6).
      if (!mirror)
        ntype_adjust_dec_define(s + m, p > 4 ? p + 1 : 6, r, 1);
      else
        ntype_adjust_dec_define(p - s, s + 1 > 5 ? s + 1 : 6, r, 1);
      return 0;
    default: return MISMATCH;
  }
}

i32 dec_with_dec(const ntype* a, const ntype* b, i32 op, ntype* r) {
  i32 p1 = a->len, s1 = a->scale, p2 = b->len, s2 = b->scale;
  i32 rs = std::max(s1, s2);
  switch (op) {
    case '%': set(r, NTYPE_DEC, static_cast<u16>(std::max(p1 - s1, p2 - s2) + rs + 1), static_cast<u16>(rs)); return 0;
    case '&':
    case '|':
    case '^':
    case NTYPE_OP_SHIFT1:
    case NTYPE_OP_SHIFT2:
      if (s1 != 0 || s2 != 0) return MISMATCH;
      set_bigint(r);
      return 1;
    // DEC(10,2) * DEC(5,3) has 8 + 2 integer digits and 2 + 3 decimals, hence DEC(15,5).
    case '*': ntype_adjust_dec_define((p1 - s1) + (p2 - s2), s1 + s2, r, 0); return 0;
    case '+':
    case '-': {
      // d is the integer part plus a carry digit. DEC(10,2) + DEC(8,4) gives d = 9 and DEC(13,4).
      // Past 38 digits the scale yields: two DEC(38,10) have d = 29 and stay DEC(38,10), while
      // DEC(38,10) + DEC(38,0) has d = 39 and ends at DEC(38,0).
      i32 d = std::max(p1 - s1, p2 - s2) + 1;
      if (rs + d <= 38)
        set(r, NTYPE_DEC, static_cast<u16>(rs + d), static_cast<u16>(rs));
      else
        set(r, NTYPE_DEC, 38, static_cast<u16>(std::max(0, 39 - d)));
      return 0;
    }
    // DEC(10,2) / DEC(5,1) gives 10 - 2 + 1 = 9 integer digits and 5 + 2 + 1 = 8 decimals, hence
    // DEC(17,8).
    case '/': ntype_adjust_dec_define(p1 - s1 + s2, p2 + s1 + 1 > 5 ? p2 + s1 + 1 : 6, r, 1); return 0;
    default: return MISMATCH;
  }
}

// REAL or DOUBLE on either side of a numeric pair.
i32 with_float(qzenv* env, const ntype* a, const ntype* b, i32 op, ntype* r) {
  if (op != '%' && op != '*' && op != '+' && op != '-' && op != '/') return MISMATCH;
  // The order of operands matters: DEC on the left of a REAL gives DOUBLE or an open DEC, but REAL
  // on the left of a DEC falls through to REAL below.
  if (is_dec(a->code)) {
    if (is_float_dec(a) || ini_get_value2(env, INI_NUMBER_MODE) == 1)
      set_open_dec(r);
    else
      set_double(r);
    return 0;
  }
  if (a->code == NTYPE_DOUBLE || b->code == NTYPE_DOUBLE) {
    set_double(r);
    return 0;
  }
  if (a->code == NTYPE_REAL) {
    set_real(r);
    return 0;
  }
  // Integer left, REAL right: '%' keeps REAL, the rest DOUBLE.
  if (op == '%')
    set_real(r);
  else
    set_double(r);
  return 0;
}

// The numeric mixed rule with n numeric and x not (n_left when n is a).
i32 mixed_numeric(qzenv* env, const ntype* n, const ntype* x, i32 op, bool n_left, ntype* r) {
  i32 mode = mode_of(env);
  if (x->code == NTYPE_CLOB || x->code == NTYPE_BLOB) return MISMATCH;
  if (op == '%') {
    set_bigint(r);
    return 0;
  }
  if (is_bit(op)) {
    // In mode 4 any number is accepted as BIGINT. Elsewhere an integer keeps its own type and REAL
    // or DOUBLE is refused.
    if (mode == 4 || is_dec(n->code))
      set_bigint(r);
    else if (ntype_is_integer(n->code))
      *r = *n;
    else
      return MISMATCH;
    return 0;
  }
  if (is_shift(op)) {
    if (mode != 4 && !is_int_or_dec(n->code)) return MISMATCH;
    set_bigint(r);
    return 0;
  }
  if (!is_arith(op)) return MISMATCH;
  if (ntype_is_binary(x->code) && is_dec(n->code)) {
    if (is_float_dec(n) || ini_get_value2(env, INI_NUMBER_MODE) == 1) {
      set_open_dec(r);
    } else if (n->len == 0) {
      *r = *n;
    } else {
      // The binary is sized by the digits it can hold. DEC(5,2) * BINARY(2) gives 5 + 5 =
      // DEC(10,2), and DEC(5,2) + BINARY(4) gives max(5, 10 + 2) = DEC(12,2).
      i32 d = binary_digits(x->len);
      i32 p = (n_left && op == '*') ? n->len + d : std::max<i32>(n->len, d + n->scale);
      set(r, NTYPE_DEC, static_cast<u16>(std::min(38, p)), n->scale);
    }
    return 0;
  }
  if (is_int_or_dec(n->code) && is_char(x->code)) {
    ntype_get_calc_result_for_int_chr(env, n, x, r);
    return 0;
  }
  *r = *n;
  return 0;
}

i32 mixed(qzenv* env, const ntype* a, const ntype* b, i32 op, i32 str_plus, ntype* r) {
  i32 mode = mode_of(env);
  if (op == '+' && ((a->code == NTYPE_CLOB && (is_char(b->code) || b->code == NTYPE_CLOB)) ||
                    (b->code == NTYPE_CLOB && is_char(a->code)))) {
    set_text(r);
    return 0;
  }
  if (is_char(a->code) && is_char(b->code)) {
    if (mode == 4 && (is_bit(op) || is_shift(op))) {
      set_bigint(r);
      return 0;
    }
    // These operators have no string meaning, so both strings count as numbers of unknown
    // precision. For '+' the mode decides between joining and adding.
    if (op == '*' || op == '-' || op == '%' || op == '/') {
      set_open_dec(r);
      return 0;
    }
    if (op == '+') {
      ntype_match_set_str_plus_str_ntype(env, a, b, r, str_plus);
      return 0;
    }
    return MISMATCH;
  }
  // Other operators fall through and end in a mismatch.
  if (is_jsonb(a) || is_jsonb(b)) {
    if (is_arith(op)) {
      set_double(r);
      return 0;
    }
    if (is_bit(op) || is_shift(op)) {
      set_bigint(r);
      return 0;
    }
  }
  bool an = ntype_is_digit(a->code), bn = ntype_is_digit(b->code);
  // Exactly one side is numeric here. The helper takes that side first, and n_left records whether
  // the operands were swapped.
  if (an && !bn) return mixed_numeric(env, a, b, op, true, r);
  if (bn && !an) return mixed_numeric(env, b, a, op, false, r);
  if (ntype_is_binary(a->code) && ntype_is_binary(b->code)) return ntype_match_for_binary(a, b, op, r);
  if (a->code == NTYPE_BOOLEAN && b->code == NTYPE_BOOLEAN) {
    set_int(r);
    return 0;
  }
  return MISMATCH;
}

u32 elem_kind(const ntype* t) { return (t->scale >> 8) & 0xFu; }

void vector_fix_kind(ntype* r) {
  // Below 0x1000 the form bits are 0. Such a vector of kind 3 becomes kind 1 when combined with a
  // non-vector; other vectors keep their scale.
  if (r->scale < 0x1000 && elem_kind(r) == 3) r->scale = 0x115;
}

bool vector_partner(u16 c) { return is_char(c) || c == NTYPE_CLOB || c == NTYPE_NULL || ntype_is_digit(c); }

}  // namespace

// Fits i integer digits and s decimals into 38. Decimals give way first: i = 30, s = 12 gives
// DEC(38,8). Rule 1, used for division, keeps at least 6 decimals, so i = 36, s = 10 gives
// DEC(38,6) instead of DEC(38,2). If i alone exceeds 38, rule 0 keeps a scale up to 6 and
// otherwise 6 is used.
QZ_API void ntype_adjust_dec_define(i32 i, i32 s, ntype* r, i32 rule) {
  if (i + s <= 38) {
    set(r, NTYPE_DEC, static_cast<u16>(i + s), static_cast<u16>(s));
    return;
  }
  i32 scale;
  if (i <= 38) {
    scale = 38 - i;
    if (rule == 1 && scale < 6) scale = 6;
  } else {
    scale = (rule == 0 && s <= 6) ? s : 6;
  }
  set(r, NTYPE_DEC, 38, static_cast<u16>(scale));
}

QZ_API u32 ntype_interval_expand_prec(u32 type) {
  // Raises a leading precision of 0 to 8 to 9 and leaves the other bits alone: 0x126 becomes
  // 0x196.
  if (((type >> 4) & 0xFu) <= 8) type = (type & ~0xF0u) | 0x90u;
  return type;
}

QZ_API u16 ntype_get_max_prec(const ntype* a, const ntype* b) { return std::max(a->scale, b->scale); }

// Used when one operand is NULL: r already holds the other operand's type, and the check asks
// whether that type suits the operator at all. UNKNOWN passes every operator.
QZ_API i32 ntype_match_check_with_op(qzenv* env, const ntype* r, i32 op) {
  if (r->code == NTYPE_UNKNOWN) return 0;
  u16 c = r->code;
  bool ok;
  switch (op) {
    case '%': return ntype_is_digit(c) ? 0 : MISMATCH;
    case '&':
    case '^':
    case '|':
    case '~':
    case NTYPE_OP_SHIFT1:
    case NTYPE_OP_SHIFT2: return ntype_is_integer(c) ? 0 : MISMATCH;
    case '+': ok = is_char(c) || is_vector(r) || ntype_is_digit(c) || ntype_is_datetime(env, c); break;
    case '-': ok = ntype_is_digit(c) || ntype_is_datetime(env, c); break;
    case '/':
    case '*': ok = ntype_is_digit(c); break;
    case NTYPE_OP_CONCAT: return is_char(c) || (ntype_is_binary(c) && mode_of(env) == 7) ? 0 : MISMATCH;
    default: return MISMATCH;
  }
  return ok || is_vector(r) ? 0 : MISMATCH;
}

QZ_API void ntype_match_set_str_plus_str_ntype(qzenv* env, const ntype* a, const ntype* b, ntype* r, i32 flag) {
  i32 mode = mode_of(env);
  // In these modes '+' joins strings: VARCHAR(10) + VARCHAR(20) gives VARCHAR(30) if the limit
  // allows it. An unsized side takes the whole limit. In other modes '+' adds numbers and the
  // result is an open DEC.
  if (mode == 1 || mode == 3 || flag == 1) {
    u32 limit = static_cast<u32>(global_dta_var.str_len_limit);
    u32 sum = static_cast<u32>(a->len) + b->len;
    if (sum > limit || is_unsized(a) || is_unsized(b)) sum = limit;
    set_varchar(r, static_cast<u16>(std::min<u32>(sum, 0xFFFF)));
    return;
  }
  set_open_dec(r);
}

QZ_API void ntype_get_calc_result_for_int_chr(qzenv* env, const ntype* n, const ntype* s, ntype* r) {
  u16 code;
  // Each bound is the longest digit string that surely fits: 2 digits in TINYINT, 4 in SMALLINT, 9
  // in INT, 18 in BIGINT.
  if (s->len < 3)
    code = NTYPE_TINYINT;
  else if (s->len < 5)
    code = NTYPE_SMALLINT;
  else if (s->len < 10)
    code = NTYPE_INT;
  else if (s->len < 19)
    code = NTYPE_BIGINT;
  else
    code = NTYPE_DEC;
  // Taking the larger code works as taking the wider type, so it depends on the integer codes
  // rising with their size. INT with VARCHAR(4) stays INT; with VARCHAR(12) it becomes BIGINT.
  code = std::max(code, n->code);
  if (n->code == NTYPE_DEC_INT || n->code == NTYPE_DEC_INT64 || code == NTYPE_DEC) {
    set_open_dec(r);
    return;
  }
  set(r, code, 0);
  // The length was set to 0 above; ntype_adjust fills in the fixed length of the chosen integer.
  ntype_adjust(env, r);
}

QZ_API i32 ntype_match_for_binary(const ntype* a, const ntype* b, i32 op, ntype* r) {
  if (op != '+') return MISMATCH;
  set(r, NTYPE_VARBINARY, sat(static_cast<u32>(a->len) + b->len));
  return 0;
}

QZ_API i32 ntype_match_for_interval(const ntype* a, const ntype* b, i32 op, ntype* r, void*) {
  const ntype* iv;
  switch (op) {
    case '+':
    case '-': {
      if (a->code != b->code || !ntype_is_interval(a->code)) return MISMATCH;
      u32 word = 0;
      get_interval_op_prec(a->scale, b->scale, &word);
      // A combined word that does not fit the 16-bit scale is reported. Otherwise the high byte is
      // kept and the low byte becomes 0x96, leading 9 and fraction 6, to leave room for a larger
      // result.
      if (word > 0xFFFE) return EC_DATA_OVERFLOW;
      set(r, a->code, a->len, static_cast<u16>((word & 0xFF00u) | 0x96u));
      return 0;
    }
    case '*':
      if (ntype_is_interval(a->code) && ntype_is_digit(b->code))
        iv = a;
      else if (ntype_is_interval(b->code) && ntype_is_digit(a->code))
        iv = b;
      else
        return MISMATCH;
      break;
    case '/':
      // Division is one-sided: an interval may be divided by a number, but not the reverse.
      if (!ntype_is_interval(a->code) || !ntype_is_digit(b->code)) return MISMATCH;
      iv = a;
      break;
    default: return MISMATCH;
  }
  set(r, iv->code, iv->len, static_cast<u16>((iv->scale & 0xFF00u) | 0x96u));
  return 0;
}

QZ_API i32 ntype_match_for_date(qzenv* env, const ntype* a, const ntype* b, i32 op, ntype* r, ntype* second,
                                void* reserved) {
  if (op != '+' && op != '-') return MISMATCH;
  if (!is_dt_kind(env, a->code)) {
    // interval, character or number + date: the mirror of date + x.
    if (op != '+' || !is_dt_kind(env, b->code)) return MISMATCH;
    if (!ntype_is_interval(a->code) && !is_char_or_num(a->code)) return MISMATCH;
    // The operands are swapped so that the date is on the left. This recurses once at most,
    // because b has just been checked to be a date kind.
    return ntype_match_for_date(env, b, a, '+', r, second, reserved);
  }
  bool minus = op == '-';
  u16 bc = b->code;
  bool b_iv = ntype_is_interval(bc);
  // Marks a day-second interval whose word has high byte 3. DATE accepts this one and refuses the
  // other day-second forms, while TIME refuses it.
  bool b_day = bc == NTYPE_INTERVAL_DT && (b->scale >> 8) == 3;
  bool ora_fmt = ini_enable_oracle_date_fmt() != 0;
  switch (a->code) {
    case NTYPE_DATE:
      if (bc == NTYPE_INTERVAL_YM || b_day) {
        copy_with_second(r, a, second, b);
        return 0;
      }
      if (bc == NTYPE_INTERVAL_DT) return MISMATCH;
      // Two dates can be subtracted but not added; the same minus test guards the other date pairs
      // below.
      if (bc == NTYPE_DATE) {
        if (!minus) return MISMATCH;
        set_int(r);
        return 0;
      }
      if (is_char_or_num(bc)) {
        *r = *a;
        return 0;
      }
      if (ntype_is_define_datetime(bc)) {
        if (!minus) return MISMATCH;
        set_date_diff(env, r);
        return 0;
      }
      if (bc == NTYPE_DATETIME_TZ) {
        if (!minus) return MISMATCH;
        set(r, NTYPE_INTERVAL_DT, 24, IV_DAY_TO_SECOND);
        return 0;
      }
      return MISMATCH;
    case NTYPE_TIME:
      if (bc == NTYPE_INTERVAL_DT && !b_day) {
        copy_with_second(r, a, second, b);
        return 0;
      }
      if (bc == NTYPE_TIME && minus) {
        set(r, NTYPE_INTERVAL_DT, 24, IV_DAY_TO_SECOND);
        return 0;
      }
      return MISMATCH;
    case NTYPE_TIME_TZ:
      if (bc == NTYPE_INTERVAL_DT && (minus || !b_day)) {
        copy_with_second(r, a, second, b);
        return 0;
      }
      if (bc == NTYPE_TIME_TZ && minus) {
        set(r, NTYPE_INTERVAL_DT, 24, IV_DAY_TO_SECOND);
        return 0;
      }
      return MISMATCH;
    case NTYPE_DATETIME:
    case NTYPE_DATETIME2:
      if (b_iv) {
        copy_with_second(r, a, second, b);
        return 0;
      }
      if (is_char_or_num(bc)) {
        if (ora_fmt)
          set_ora_date(r);
        else
          *r = *a;
        return 0;
      }
      if (bc == NTYPE_DATE || ntype_is_define_datetime(bc)) {
        if (!minus) return MISMATCH;
        // The difference is a number unless the Oracle format is on and at least one side is not
        // an Oracle date; then it is an interval.
        if (!ora_fmt || (is_ora_date(a) && is_ora_date(b))) {
          set_date_diff(env, r);
        } else {
          u16 fa = bc == NTYPE_DATE ? 0 : static_cast<u16>(b->scale & 0xFFFu);
          // The fraction fills the lowest four bits of the word, so precisions 3 and 6 give 0x696.
          // The bound of 9 keeps it from spilling into the leading precision.
          u16 fb = static_cast<u16>(a->scale & 0xFFFu);
          set(r, NTYPE_INTERVAL_DT, 24, static_cast<u16>(0x690 + std::min<u16>(std::max(fa, fb), 9)));
        }
        return 0;
      }
      if (ntype_is_define_datetime_tz(bc)) {
        if (!minus) return MISMATCH;
        set(r, NTYPE_INTERVAL_DT, 24, IV_DAY_TO_SECOND);
        return 0;
      }
      return MISMATCH;
    case NTYPE_DATETIME_TZ:
    case NTYPE_DATETIME2_TZ:
      if (b_iv) {
        copy_with_second(r, a, second, b);
        return 0;
      }
      if (bc == NTYPE_DATE || ntype_is_define_datetime(bc) || ntype_is_define_datetime_tz(bc)) {
        if (!minus) return MISMATCH;
        set(r, NTYPE_INTERVAL_DT, 24, IV_DAY_TO_SECOND);
        return 0;
      }
      if (is_char_or_num(bc)) {
        if (ora_fmt)
          set_ora_date(r);
        else
          *r = *a;
        return 0;
      }
      return MISMATCH;
    default: return MISMATCH;
  }
}

QZ_API i32 ntype_match_for_vector(qzenv* env, const ntype* a, const ntype* b, i32 op, ntype* r, ntype* second) {
  ntype scratch;
  // Callers may pass no second; the scratch copy spares the branches below a null test.
  if (!second) second = &scratch;
  bool va = is_vector(a), vb = is_vector(b);
  if ((op == '+' || op == '-' || op == '*') && va) {
    if (vb) {
      const ntype* pick = a;
      // With two known kinds the hook ranks them and a tie keeps the left side. If just b has a
      // known kind, b is taken.
      if (elem_kind(a) && elem_kind(b)) {
        auto fn = reinterpret_cast<dta_vector_elem_fn>(global_dta_hook.slot[DTA_HOOK_VECTOR_ELEM]);
        if (fn) {
          i32 sa = 0, sb = 0;
          i32 rc = fn(env, elem_kind(a), &sa);
          if (rc >= 0) rc = fn(env, elem_kind(b), &sb);
          if (rc < 0) {
            qzerr_stk_push(env, rc, "ntype_match_for_vector", 0);
            return rc;
          }
          if (sb > sa) pick = b;
        }
      } else if (elem_kind(b)) {
        pick = b;
      }
      *r = *pick;
      *second = *pick;
      return 0;
    }
    if (vector_partner(b->code)) {
      *r = *a;
      *second = *b;
      vector_fix_kind(r);
      return 0;
    }
    return MISMATCH;
  }
  // '-' is absent because a vector may stand on the right only where the operands can be
  // exchanged.
  if ((op == '+' || op == '*') && vb && vector_partner(a->code)) {
    *r = *b;
    *second = *a;
    vector_fix_kind(r);
    return 0;
  }
  if (op == '/' && va && ntype_is_digit(b->code)) {
    *r = *a;
    *second = *b;
    return 0;
  }
  return MISMATCH;
}

QZ_API i32 ntype_match_strcon_for_char(qzenv* env, const ntype* c, const ntype* x, ntype* r) {
  bool both_char = (x->code == NTYPE_CHAR || x->code == NTYPE_VARCHAR2) &&
                   (c->code == NTYPE_CHAR || c->code == NTYPE_VARCHAR2);
  // In this mode two CHAR operands give a VARCHAR of the maximum length, whatever their sizes,
  // unless the flag in env is set.
  if (both_char && mode_of(env) == 2 && !(env && (env->flags & 0x40000000u))) {
    set_varchar(r, MAX_LEN);
    return 0;
  }
  if (is_char(x->code)) {
    u16 sum = sat(static_cast<u32>(c->len) + x->len);
    bool unsized = is_unsized(c) || is_unsized(x);
    // Either setting keeps the result a CHAR, with length 0 if a side is unsized. Otherwise the
    // result is VARCHAR, where an unsized or zero sum becomes MAX_LEN.
    if (both_char && (ini_get_value2(env, INI_BLANK_PAD_MODE) == 1 || ini_get_value2(env, INI_SPACE_COMPARE_MODE) == 1)) {
      set(r, NTYPE_CHAR, unsized ? 0 : sum);
      if (ntype_is_varchar2(env, r)) r->code = NTYPE_VARCHAR2;
      return 0;
    }
    set_varchar(r, (sum == 0 || unsized) ? MAX_LEN : sum);
    return 0;
  }
  if (x->code == NTYPE_BLOB) {
    set_varchar(r, MAX_LEN);
    return 0;
  }
  if (x->code == NTYPE_CLOB) {
    set_text(r);
    return 0;
  }
  // A non-string is counted with its display length, since it is joined as text.
  set_varchar(r, is_unsized(c) ? MAX_LEN : sat(c->len + char_len(x)));
  return 0;
}

QZ_API i32 ntype_match_strcon_for_clen_low(qzenv* env, const ntype* c, const ntype* x, ntype* r) {
  if ((x->code == NTYPE_CHAR || x->code == NTYPE_VARCHAR2) && c->scale == NTYPE_SCALE_CHAR_LEN_FIX) {
    u16 n = is_unsized(x) ? MAX_LEN : sat(static_cast<u32>(c->len) + x->len);
    set(r, NTYPE_CHAR, n, NTYPE_SCALE_CHAR_LEN_FIX, n);
    if (ntype_is_varchar2(env, r)) r->code = NTYPE_VARCHAR2;
    return 0;
  }
  // Both lengths are counted in characters, so the clen values are added and the byte length is
  // derived from the sum. The result keeps the fixed mark if both sides have it.
  if (is_char(x->code) && is_clen(x)) {
    u16 scale = (c->scale == NTYPE_SCALE_CHAR_LEN_FIX && x->scale == NTYPE_SCALE_CHAR_LEN_FIX)
                    ? NTYPE_SCALE_CHAR_LEN_FIX
                    : NTYPE_SCALE_CHAR_LEN;
    u16 chars = sat(static_cast<u32>(c->clen) + x->clen);
    set(r, NTYPE_VARCHAR, ntype_length_char2byte(env, chars), scale, chars);
    return 0;
  }
  if (x->code == NTYPE_BLOB) {
    set_varchar(r, MAX_LEN);
    return 0;
  }
  if (x->code == NTYPE_CLOB) {
    set_text(r);
    return 0;
  }
  if (is_char(x->code)) {
    u16 n = is_unsized(x) ? MAX_LEN : sat(static_cast<u32>(c->len) + x->len);
    set(r, NTYPE_VARCHAR, n, 0, n);
    return 0;
  }
  u16 chars = is_unsized(c) ? MAX_LEN : sat(c->clen + char_len(x));
  set(r, NTYPE_VARCHAR, ntype_length_char2byte(env, chars), NTYPE_SCALE_CHAR_LEN, chars);
  return 0;
}

namespace {

i32 strcon_for_text(const ntype* t, const ntype* x, ntype* r) {
  if (is_char(x->code) || ntype_is_digit(x->code) || x->code == NTYPE_CLOB)
    set_text(r);
  else if (x->code == NTYPE_BLOB)
    set_varchar(r, MAX_LEN);
  else
    set_varchar(r, sat(t->len + char_len(x)));
  return 0;
}

}  // namespace

// Tries the most specific rule first. Operands are swapped so the string or text side leads, which
// is harmless because the result depends on summed lengths. Character-counted strings must come
// before is_char, which would match them too and lose their clen.
QZ_API i32 ntype_match_for_string_concat(qzenv* env, const ntype* a, const ntype* b, i32 mode, ntype* r) {
  if (a->code > 100 || b->code > 100) return MISMATCH;
  if (is_clen(a)) return ntype_match_strcon_for_clen_low(env, a, b, r);
  if (is_clen(b)) return ntype_match_strcon_for_clen_low(env, b, a, r);
  if (is_char(a->code)) return ntype_match_strcon_for_char(env, a, b, r);
  if (a->code == NTYPE_CLOB) return strcon_for_text(a, b, r);
  if (is_char(b->code)) return ntype_match_strcon_for_char(env, b, a, r);
  if (b->code == NTYPE_CLOB) return strcon_for_text(b, a, r);
  if (a->code == NTYPE_BLOB || b->code == NTYPE_BLOB)
    set_varchar(r, MAX_LEN);
  else if (mode == 7 && ntype_is_binary(a->code) && ntype_is_binary(b->code))
    set(r, NTYPE_VARBINARY, sat(static_cast<u32>(a->len) + b->len));
  else
    set_varchar(r, sat(char_len(a) + char_len(b)));
  return 0;
}

QZ_API i32 ntype_match_for_digit(qzenv* env, const ntype* a, const ntype* b, i32 op, i32 exact, ntype* r) {
  u16 ac = a->code, bc = b->code;
  bool both_int = ntype_is_integer(ac) && ntype_is_integer(bc);
  if (mode_of(env) == 4 && (is_bit(op) || op == '~' || is_shift(op))) {
    set_bigint(r);
    return 0;
  }
  if ((is_bit(op) || op == '~') && !both_int) {
    if (!is_int_or_dec(ac) || !is_int_or_dec(bc) || op == '~') return MISMATCH;
    *r = is_dec(ac) ? *a : *b;
  } else if (is_shift(op) && !both_int) {
    if (!is_int_or_dec(ac) || !is_int_or_dec(bc)) return MISMATCH;
    set_bigint(r);
    return 0;
  }
  // The computed precision is kept only if the caller asks for exact and neither side is FLOAT;
  // otherwise a decimal result becomes an open DEC.
  bool loose = exact != 1 || is_float_dec(a) || is_float_dec(b);
  i32 rc;
  if (ntype_is_present_by_integer(ac) || ac == NTYPE_BIGINT) {
    bool big = ac == NTYPE_BIGINT;
    if (!big && bc == NTYPE_BIT) {
      if (is_arith(op)) return MISMATCH;
      set(r, NTYPE_BIT, 1);
      return 0;
    }
    if (ntype_is_integer(bc)) {
      // Integers widen to INT at least, so TINYINT + TINYINT is INT; one BIGINT makes the result
      // BIGINT.
      if (big || bc == NTYPE_BIGINT)
        set_bigint(r);
      else
        set_int(r);
      return 0;
    }
    if (bc == NTYPE_REAL || bc == NTYPE_DOUBLE) return with_float(env, a, b, op, r);
    if (!is_dec(bc)) return MISMATCH;
    rc = int_with_dec(int_digits(ac), b, op, false, r);
    if (rc < 0) return rc;
    // rc is 1 for a BIGINT from a bit operation, which must not be replaced by a DEC. A decimal
    // without precision gives no digits to compute with, so its result stays open.
    if (rc == 0 && (loose || b->len == 0)) set_open_dec(r);
    return 0;
  }
  if (is_dec(ac)) {
    if (ntype_is_integer(bc)) {
      rc = int_with_dec(int_digits(bc), a, op, true, r);
    } else if (is_dec(bc)) {
      rc = dec_with_dec(a, b, op, r);
      if (rc == 0 && b->len == 0) set_open_dec(r);
    } else {
      return with_float(env, a, b, op, r);
    }
    if (rc < 0) return rc;
    if (rc == 0 && (loose || a->len == 0)) set_open_dec(r);
    return 0;
  }
  if (ac == NTYPE_REAL || ac == NTYPE_DOUBLE) return with_float(env, a, b, op, r);
  return MISMATCH;
}

QZ_API i32 ntype_match(qzenv* env, const ntype* a, const ntype* b, i32 op, ntype* r, ntype* second, void* reserved,
                       i32 str_plus, i32 exact) {
  i32 mode = mode_of(env);
  // Both outputs are cleared before the operands are read, so neither may point at a or b.
  std::memset(r, 0, sizeof *r);
  if (second) std::memset(second, 0, sizeof *second);
  if (a->code == NTYPE_NULL || b->code == NTYPE_NULL) {
    // The result starts as the type of the operand that is not NULL; with two NULLs it starts as
    // NULL.
    const ntype* src = a->code == NTYPE_NULL ? b : a;
    set(r, src->code, src->len, src->scale, src->clen);
    if (op == NTYPE_OP_CONCAT) {
      if (!(mode == 7 && ntype_is_binary(r->code))) {
        if (r->code > 100) return MISMATCH;
        // Joining yields a string, so a non-string type is turned into VARCHAR of its display
        // length.
        if (r->code > NTYPE_VARCHAR) {
          u16 len = (r->code == NTYPE_BLOB || r->code == NTYPE_CLOB) ? MAX_LEN : sat(char_len(src));
          set_varchar(r, len);
        }
      }
    } else {
      if (r->code == NTYPE_ROWID) return MISMATCH;
      if (r->code == NTYPE_BOOLEAN) set_int(r);
    }
    if (is_vector(a) || is_vector(b)) return ntype_match_for_vector(env, a, b, op, r, second);
    i32 rc = ntype_match_check_with_op(env, r, op);
    if (rc < 0) return rc;
    if (op == '+' && is_char(r->code)) ntype_match_set_str_plus_str_ntype(env, a, b, r, str_plus);
    return 0;
  }
  // Concatenation is settled before the ROWID and BIT tests, so those types can still be joined as
  // text.
  if (op == NTYPE_OP_CONCAT) return ntype_match_for_string_concat(env, a, b, mode, r);
  if (a->code == NTYPE_ROWID || b->code == NTYPE_ROWID) return MISMATCH;
  if (a->code == NTYPE_BIT || b->code == NTYPE_BIT) {
    if (is_arith(op)) return MISMATCH;
    set(r, NTYPE_BIT, 1);
    return 0;
  }
  if (a->code == 31 || a->code == NTYPE_UNKNOWN || b->code == 31 || b->code == NTYPE_UNKNOWN) {
    set(r, NTYPE_UNKNOWN, 0);
    return 0;
  }
  // Dates come before intervals, because a date with an interval must give a date and the interval
  // rule would refuse the pair.
  if (is_dt_kind(env, a->code) || is_dt_kind(env, b->code))
    return ntype_match_for_date(env, a, b, op, r, second, reserved);
  if (ntype_is_interval(a->code) || ntype_is_interval(b->code)) return ntype_match_for_interval(a, b, op, r, reserved);
  if (ntype_is_digit(a->code) && ntype_is_digit(b->code)) return ntype_match_for_digit(env, a, b, op, exact, r);
  if (is_vector(a) || is_vector(b)) return ntype_match_for_vector(env, a, b, op, r, second);
  // What is left are pairs from different families, such as a number with a string, and string,
  // binary or BOOLEAN pairs.
  return mixed(env, a, b, op, str_plus, r);
}
