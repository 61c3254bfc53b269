// Number to text by format: the bodies of the format kinds (digits with
// separators and point, scientific, text minimum, hexadecimal, roman), the
// prefix and postfix pass (currency, blank on zero, signs, fill mode) and
// the entry points, which compile the format in a heap over a stack block.
//
// Every body builds its text from the value's decimal digits (exact, up to
// 40 significant digits) in a bounded work area; the finished text is at
// most NUM_FMT_OUT_SIZE bytes with its NUL (the longest format of
// NUM_FMT_TEXT_MAX elements with a 10-byte currency stays well below).
#include <cstring>

#include "calc/num_fmt.h"
#include "calc/xdec_low.h"

namespace {

constexpr i32 WORK = 512;  // work area of one text, well above any result
constexpr i32 PLAIN = 320; // plain text of any value (at most 128 + 128 digits)

// The decimal digits of |v|: integer digits (none for a value below one)
// then fraction digits.
struct digits {
  char d[PLAIN];
  i32 ni;  // integer digits
  i32 nf;  // fraction digits
};

// Takes the text of |v| and removes the point, counting the digits on each side. 12.5 gives "125"
// with ni 2 and nf 1; 0.05 gives "05" with ni 0 and nf 2. Zero gives no digits at all.
i32 get_digits(const xdec* v, digits* out) {
  out->ni = out->nf = 0;
  if (v->sign == XDEC_SIGN_ZERO) return 0;
  xdec a;
  std::memcpy(&a, v, sizeof(xdec));
  if (a.sign == XDEC_SIGN_NEG) {
    i32 rc = xdec_abs(v, &a);
    if (rc != 0) return rc;
  }
  char t[PLAIN];
  i32 len = 0;
  i32 rc = xdec_to_char2(&a, t, PLAIN - 1, &len);
  if (rc != 0) return rc;
  i32 i = 0, n = 0;
  bool frac = false;
  // A leading '0' occurs only for values below one. Counting it would make ni 1 and shift the
  // exponent that sig_digits derives.
  if (len > 0 && t[0] == '0') i = 1;  // "0.xx"
  for (; i < len; ++i) {
    if (t[i] == '.') {
      frac = true;
      continue;
    }
    out->d[n++] = t[i];
    if (frac)
      out->nf++;
    else
      out->ni++;
  }
  return 0;
}

// Integer elements of a format, most significant first.
i32 flatten_int(const num_fmt* fmt, u32* el, i32 cap) {
  i32 n = 0;
  for (const num_fmt_grp* g = fmt->int_first; g != nullptr; g = g->next)
    for (i32 i = 0; i < g->count && n < cap; ++i) el[n++] = static_cast<u32>(g->elements[i]);
  return n;
}

// Whether the element at index i is the last one of its integer group.
bool last_of_group(const num_fmt* fmt, i32 idx) {
  i32 n = 0;
  for (const num_fmt_grp* g = fmt->int_first; g != nullptr; g = g->next) {
    if (idx < n + g->count) return idx == n + g->count - 1;
    n += g->count;
  }
  return false;
}

inline bool is_sep(u32 e) { return e == NUM_FMT_E_COMMA || e == NUM_FMT_E_G; }

// A text built from right to left: s[pos..WORK) holds it.
struct rtl {
  char s[WORK];
  i32 pos = WORK;
  void put(char c) {
    if (pos > 0) s[--pos] = c;
  }
  i32 len() const { return WORK - pos; }
};

// Writes n + 1 bytes, the NUL included.
void fill_hashes(char* out, i32 n, i32* out_len) {
  std::memset(out, '#', static_cast<size_t>(n));
  out[n] = 0;
  *out_len = n;
}

// Writes at least two exponent digits and a third only from 100 on: 5 gives E+05, -130 gives
// E-130. No NUL is written; the callers add it.
void write_exponent(char* out, i32* n, i32 e) {
  out[(*n)++] = 'E';
  out[(*n)++] = e < 0 ? '-' : '+';
  const i32 m = e < 0 ? -e : e;
  if (m >= 100) out[(*n)++] = static_cast<char>('0' + m / 100);
  out[(*n)++] = static_cast<char>('0' + m / 10 % 10);
  out[(*n)++] = static_cast<char>('0' + m % 10);
}

// Significant digits of |v| (no leading or trailing zeros) and the decimal
// exponent of the first.
i32 sig_digits(const xdec* v, char* d, i32* n, i32* exp10) {
  digits g;
  i32 rc = get_digits(v, &g);
  if (rc != 0) return rc;
  i32 s = 0;
  const i32 total = g.ni + g.nf;
  while (s < total && g.d[s] == '0') ++s;
  i32 e = total;
  while (e > s && g.d[e - 1] == '0') --e;
  *n = e - s;
  // 1200 has digits "1200" and ni 4, so "12" is kept with exponent 3. 0.0025 has digits "0025" and
  // ni 0; two zeros are skipped, "25" is kept and the exponent is -(2 - 0) - 1 = -3.
  std::memcpy(d, g.d + s, static_cast<size_t>(*n));
  *exp10 = g.ni > 0 ? g.ni - 1 : -(s - g.ni) - 1;
  return 0;
}

}  // namespace

// The four tables are indexed by the decimal digit minus one, so a digit 0 must be skipped by the
// caller. Thousands stop at 3 because 3999 is the largest value written.
const char* const RN_M_ARR[3] = {"M", "MM", "MMM"};
const char* const RN_C_ARR[9] = {"C", "CC", "CCC", "CD", "D", "DC", "DCC", "DCCC", "CM"};
const char* const RN_X_ARR[9] = {"X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC"};
const char* const RN_I_ARR[9] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};

// Exponent of the first decimal digit, computed from base-100 digits: two per base-100 place, plus
// one if the leading pair has two digits. 1234 is 12,34 with weight 1 and gives 3; 0.05 is 5 with
// weight -1 and gives -2.
i32 get_xdec_base10_weight(const xdec* v) {
  if (v->sign == XDEC_SIGN_ZERO) return 0;
  xdec_low::mag m;
  xdec_low::load_mag(v, &m);
  return 2 * m.w + (m.d[0] >= 10 ? 1 : 0);
}

// Inserts n bytes at pos. cap includes the NUL, hence the refusal when the new length would equal
// cap; on refusal the text is unchanged. pos is passed by value, so a later insertion at the same
// place lands to the left of this one.
i32 ndec_append_prefix(char* text, i32* len, i32 cap, i32 pos, const char* ins, i32 n) {
  if (n <= 0) return 0;
  if (*len + n >= cap || pos < 0 || pos > *len) return EC_STRING_TRUNCATED;
  std::memmove(text + pos + n, text + pos, static_cast<size_t>(*len - pos));
  std::memcpy(text + pos, ins, static_cast<size_t>(n));
  *len += n;
  text[*len] = 0;
  return 0;
}

// Unlike ndec_append_prefix, this moves *pos past the new blanks, so whatever is inserted next
// stands directly against the number and not before the padding.
i32 ndec_append_prefix_n_blank(char* text, i32* len, i32 cap, i32* pos, i32 n) {
  if (n <= 0) return 0;
  if (*len + n >= cap || *pos < 0 || *pos > *len) return EC_STRING_TRUNCATED;
  std::memmove(text + *pos + n, text + *pos, static_cast<size_t>(*len - *pos));
  std::memset(text + *pos, ' ', static_cast<size_t>(n));
  *len += n;
  *pos += n;
  text[*len] = 0;
  return 0;
}

i32 ndec_append_postfix(char* text, i32* len, i32 cap, const char* add, i32 n) {
  if (n <= 0) return 0;
  if (*len + n >= cap) return EC_STRING_TRUNCATED;
  std::memcpy(text + *len, add, static_cast<size_t>(n));
  *len += n;
  text[*len] = 0;
  return 0;
}

i32 ndec_append_postfix_n_char(char* text, i32* len, i32 cap, char c, i32 n) {
  if (n <= 0) return 0;
  if (*len + n >= cap) return EC_STRING_TRUNCATED;
  std::memset(text + *len, c, static_cast<size_t>(n));
  *len += n;
  text[*len] = 0;
  return 0;
}

// ---- Scientific notation -----------------------------------------------------

void xdec_update_value_str(const u8* d, i32 n, u8* out, i32* out_n) {
  // Shifts base-100 digits right by one decimal digit, so that a two-digit leading pair becomes a
  // single digit. 12,34 becomes 1,23,40; 12,30 becomes 1,23 because a final zero is dropped from
  // the count. out needs room for n + 1 digits.
  out[0] = static_cast<u8>(d[0] / 10);
  for (i32 i = 1; i < n; ++i) out[i] = static_cast<u8>(d[i - 1] % 10 * 10 + d[i] / 10);
  out[n] = static_cast<u8>(d[n - 1] % 10 * 10);
  *out_n = out[n] == 0 ? n : n + 1;
}

// Scales v to a mantissa with one integer digit, by resetting the weight to 0 and, if needed,
// shifting the digits. The true value is *held plus result when *held_flag is set, and result
// alone otherwise.
i32 xdec_get_eeee_integer_decimal(const xdec* v, i32* held, i32* held_flag, xdec* result) {
  *held = 0;
  *held_flag = 0;
  if (v->sign == XDEC_SIGN_ZERO) {
    std::memcpy(result, v, sizeof(xdec));
    return 0;
  }
  xdec_low::mag m;
  xdec_low::load_mag(v, &m);
  // The leading pair is already a single digit, so changing the weight is enough: 5,67 (567)
  // becomes 5.67.
  if (m.d[0] < 10) {
    xdec_low::store_mag(result, v->sign, 0, m.d, m.n);
    return 0;
  }
  u8 e[xdec_low::MAG_CAP + 1];
  i32 n = 0;
  xdec_update_value_str(m.d, m.n, e, &n);
  // The shift can add one base-100 digit, so a value of full length may no longer fit and needs
  // the split below.
  if (n <= XDEC_MAX_STORED_LEN - 1) {
    xdec_low::store_mag(result, v->sign, 0, e, n);
    return 0;
  }
  // Too long for one value: the integer digit is held aside and the result
  // keeps the fraction only (at least one fraction digit is non-zero).
  *held = e[0];
  *held_flag = 1;
  // The fraction starts one base-100 place below the units. Each zero pair skipped lowers the
  // weight by one, since the stored digits must begin with a non-zero pair.
  i32 s = 1, w = -1;
  while (s < n && e[s] == 0) {
    ++s;
    --w;
  }
  xdec_low::store_mag(result, v->sign, w, e + s, n - s);
  return 0;
}

// Replaces *v by its rounded mantissa and returns the matching exponent in *exp10. Rounding is
// done on the absolute value and the sign is put back at the end. Zero keeps exponent 0. On
// success the held digit has been merged back, so the caller finds *held_flag 0.
i32 get_xdec_base10_weight_after_round(xdec* v, const num_fmt* fmt, i32* held, i32* held_flag, i32* exp10) {
  *exp10 = get_xdec_base10_weight(v);
  *held = 0;
  *held_flag = 0;
  if (v->sign == XDEC_SIGN_ZERO) return 0;
  const bool neg = v->sign == XDEC_SIGN_NEG;
  xdec a, m;
  i32 rc = xdec_abs(v, &a);
  if (rc != 0) return rc;
  rc = xdec_get_eeee_integer_decimal(&a, held, held_flag, &m);
  if (rc != 0) return rc;
  // Without a format the mantissa is rounded to its integer digit.
  const i32 c = fmt == nullptr ? 0 : num_fmt_grp_count(fmt->frac);
  xdec r;
  rc = xdec_round(&m, 0, c, &r);
  if (rc != 0) return rc;
  m = r;
  xdec ten;
  xdec_fill_1_to_99(&ten, 10);
  // The held digit is added only after rounding has shortened the fraction. Adding it earlier
  // would recreate the over-long value that made the split necessary.
  if (*held_flag) {
    xdec h;
    xdec_fill_1_to_99(&h, *held);
    rc = xdec_add(&m, &h, &m);
    if (rc != 0) return rc;
    *held_flag = 0;
    *held = 0;
  }
  // Rounding may carry into a second integer digit: 9.996 with two fraction digits becomes 10.00,
  // which must be written as 1 with the exponent raised by one. The test follows the merge above
  // so that a held 9 with a carry is caught too.
  if (xdec_cmp(&m, &ten) >= 0) {
    xdec_fill_1_to_99(&m, 1);
    *exp10 += 1;
  }
  if (neg) {
    rc = xdec_neg(&m, &m);
    if (rc != 0) return rc;
  }
  std::memcpy(v, &m, sizeof(xdec));
  return 0;
}

// Classifies the first separator among the integer elements: 1 if it directly follows the first
// element, 2 if it comes later, 0 if there is none or it stands first.
i32 xdec_to_char_integer_eeee_group(const num_fmt* fmt) {
  u32 el[NUM_FMT_ELEM_MAX];
  const i32 ne = flatten_int(fmt, el, NUM_FMT_ELEM_MAX);
  for (i32 i = 0; i < ne; ++i)
    if (is_sep(el[i])) return i == 1 ? 1 : i > 1 ? 2 : 0;
  return 0;
}

i32 xdec_to_char_eeee_rule_fmt(struct qzenv* env, const xdec* v, const num_fmt* fmt, char* out, i32* out_len) {
  const i32 F = num_fmt_grp_count(fmt->frac);
  xdec m;
  std::memcpy(&m, v, sizeof(xdec));
  i32 held = 0, held_flag = 0, e = 0;
  i32 rc = get_xdec_base10_weight_after_round(&m, fmt, &held, &held_flag, &e);
  if (rc != 0) return rc;
  // The rounded mantissa's digits: one integer digit, then at most F.
  char d[NUM_FMT_DIGIT_TEXT_SIZE];
  i32 last = 0;
  if (m.sign == XDEC_SIGN_NEG) {
    rc = xdec_abs(&m, &m);
    if (rc != 0) return rc;
  }
  if (m.sign == XDEC_SIGN_ZERO) {
    // The digit routine returns a single "0" for zero whatever the scale, so the F fraction zeros
    // are supplied here.
    std::memset(d, '0', static_cast<size_t>(F) + 1);
  } else {
    // Yields F + 1 digits without a point, as 1.5 with F = 2 gives "150" and last 2. The sign was
    // removed above and is written later by the prefix and postfix pass.
    rc = xdec_to_char2_without_dot(env, &m, d, F, &last, 0);
    if (rc != 0) return rc;
    if (last != F) return EC_INVALID_NUMBER_FORMAT;  // a mantissa always has one integer digit
  }
  const i32 lead = xdec_to_char_integer_eeee_group(fmt);
  i32 k = 0;
  // A three-digit exponent takes the place of this blank, so the text keeps the same width.
  if (e > -100 && e < 100) out[k++] = ' ';
  if (lead == 2) out[k++] = ' ';
  if (fmt->kind == NUM_FMT_KIND_SCALED) {
    std::memcpy(out + k, d, static_cast<size_t>(F + 1));
    k += F + 1;
  } else {
    out[k++] = d[0];
    if (lead == 1) out[k++] = fmt->group_char;
    // The point is written when fraction digits follow, and also when the format itself holds a
    // point with nothing after it.
    if (F >= 1 || fmt->point_state != 0) out[k++] = fmt->decimal_char;
    std::memcpy(out + k, d + 1, static_cast<size_t>(F));
    k += F;
  }
  write_exponent(out, &k, e);
  out[k] = 0;
  *out_len = k;
  return 0;
}

// ---- Digit text ------------------------------------------------------------

i32 xdec_to_char2_without_dot(struct qzenv*, const xdec* v, char* out, i32 scale, i32* last, i32 no_zero) {
  *last = -1;
  // Writes v as digits without the point, rounded or zero-filled to scale fraction digits; *last
  // is the index of the final digit and stays -1 on failure. -12.5 with scale 2 gives "-1250" and
  // last 4. 0.5 gives "050", or "50" with no_zero, which also drops the minus sign of a value
  // below one.
  if (scale < 0 || scale > NUM_FMT_DIGIT_SCALE_MAX) return EC_INVALID_NUMBER_FORMAT;
  // Zero is a single "0" and is not padded to scale; callers that need fraction zeros write them
  // themselves.
  if (v->sign == XDEC_SIGN_ZERO) {
    out[0] = '0';
    out[1] = 0;
    *last = 0;
    return 0;
  }
  xdec r;
  const xdec* src = v;
  // Rounds into a local copy, so the caller's value keeps its precision.
  if (v->rscale > scale) {
    i32 rc = xdec_round(v, 0, scale, &r);
    if (rc != 0) return rc;
    src = &r;
  }
  char t[PLAIN];
  i32 len = 0;
  i32 rc = xdec_to_char2(src, t, PLAIN - 1, &len);
  if (rc != 0) return rc;
  if (src->sign == XDEC_SIGN_ZERO) {  // rounded away entirely
    out[0] = '0';
    out[1] = 0;
    *last = 0;
    return 0;
  }
  i32 n = 0, i = 0;
  const bool neg = t[0] == '-';
  if (neg) i = 1;
  const bool no_int = t[i] == '0';  // "0.xx": no integer digits
  if (neg && !(no_int && no_zero)) out[n++] = '-';
  if (no_int) {
    if (!no_zero) out[n++] = '0';
    ++i;
  }
  i32 frac = 0;
  bool in_frac = false;
  for (; i < len; ++i) {
    if (t[i] == '.') {
      in_frac = true;
      continue;
    }
    out[n++] = t[i];
    if (in_frac) ++frac;
  }
  // After this the last scale characters are the fraction, so callers can find the units digit by
  // counting back from *last.
  for (; frac < scale; ++frac) out[n++] = '0';
  out[n] = 0;
  *last = n - 1;
  return 0;
}

// Rounds *v in place, so the caller's value, its scale and possibly its sign change together with
// the digit text.
i32 xdec_to_char_trunc_with_scale(struct qzenv* env, xdec* v, char* out, i32* last, i32 scale) {
  i32 rc = xdec_round(v, 0, scale, v);
  if (rc != 0) return rc;
  return xdec_to_char2_without_dot(env, v, out, scale, last, 0);
}

// Moves *pos down while writing, because the result is built from right to left. Nothing is
// written if there is no room for all n zeros.
i32 xdec_to_char_fill_tail_zero(char* out, i32* pos, i32 n) {
  if (n <= 0) return 0;
  if (*pos < n) return EC_STRING_TRUNCATED;
  for (i32 i = 0; i < n; ++i) out[--*pos] = '0';
  return 0;
}

// Returns 1 when no digit from 1 to 9 occurs up to last. A minus sign is passed over, and a
// negative last counts as zero.
i32 xdec_to_char_trunc_deal_zero(const char* digits, i32 last) {
  for (i32 i = 0; i <= last; ++i)
    if (digits[i] >= '1' && digits[i] <= '9') return 0;
  return 1;
}

// Brings the fraction from have to want digits. Missing digits go straight into out as zeros and
// *count stays as it was, so the caller then copies the existing digits to their left. Surplus
// digits are cut from the digit text with rounding half up in magnitude, and *count becomes want,
// or 0 when the value has turned to zero.
i32 xdec_to_char_trunc_or_fill_low(struct qzenv* env, xdec* v, char* digits, i32* last, i32 have, i32 want,
                                   i32* count, char* out, i32* pos, i32* turned_zero, i32 flag) {
  if (have == want) return 0;
  if (have < want) return xdec_to_char_fill_tail_zero(out, pos, want - have);
  *last -= have - want;
  // *last already points to the last kept digit, so the next character is the first dropped one,
  // and it alone decides the rounding.
  const char dropped = digits[*last + 1];
  if (dropped < '5') {
    // A value with integer digits (or read without its "0") keeps them.
    const bool has_int = xdec_to_char_has_valid_digit(digits, *last - want) != 0;
    // 0.04 cut to one digit leaves "00" with no integer digit, so it is reported as turned to
    // zero. 10.04 has a valid units digit and keeps its digits.
    if (has_int || flag != 0 || xdec_to_char_trunc_deal_zero(digits, *last) == 0) {
      *count = want;
    } else {
      *turned_zero = 1;
      *count = 0;
    }
    return 0;
  }
  // With no digit kept, '9' is used to force the full rounding below.
  const char kept = *last >= 0 ? digits[*last] : '9';
  // No carry is possible here, so raising one character is enough: 1.26 to one digit changes "12"
  // into "13".
  if (kept >= '0' && kept <= '8') {
    digits[*last] = static_cast<char>(kept + 1);
    *count = want;
    return 0;
  }
  // A kept 9 carries to the left and may lengthen the number, so the value itself is rounded and
  // the text rebuilt: 1.96 to one digit becomes "20" with last 1. This changes *v.
  i32 rc = xdec_to_char_trunc_with_scale(env, v, digits, last, want);
  if (rc != 0) return rc;
  *count = want;
  return 0;
}

// *count is both input and output. In mode 1 it brings the wanted number of fraction digits and
// the value's scale is what exists; in the other mode it brings what exists and the format's
// fraction elements set the target.
i32 xdec_to_char_trunc_or_fill(struct qzenv* env, xdec* v, const num_fmt_grp* frac, char* digits, i32* last,
                               i32* pos, i32* count, char* out, i32 mode, i32* turned_zero, i32 flag) {
  i32 have, want;
  if (mode == 1) {
    have = v->rscale;
    want = *count;
  } else {
    // Zero without fraction elements needs neither padding nor cutting.
    if (frac == nullptr && v->sign == XDEC_SIGN_ZERO) return 0;
    want = num_fmt_grp_count(frac);
    have = *count;
  }
  return xdec_to_char_trunc_or_fill_low(env, v, digits, last, have, want, count, out, pos, turned_zero, flag);
}

// Writes the fraction and then the point, right to left, and leaves *last on the units digit for
// xdec_to_char_integer. For 12.5 with two fraction elements, one padding zero is written, then
// '5', then the point; *last ends at the '2' of "125". It must therefore run before the integer
// part.
i32 xdec_to_char_decimal(struct qzenv* env, xdec* v, const num_fmt* fmt, char* out, i32* pos, i32* last,
                         char* digits, i32* turned_zero) {
  i32 count = v->rscale;
  i32 rc = xdec_to_char_trunc_or_fill(env, v, fmt->frac, digits, last, pos, &count, out, 0, turned_zero, 0);
  if (rc != 0) return rc;
  // The value rounded away to nothing: the fraction becomes all zeros and the digit text is reset
  // to a plain "0".
  if (*turned_zero) {
    rc = xdec_to_char_fill_tail_zero(out, pos, num_fmt_grp_count(fmt->frac));
    if (rc != 0) return rc;
    *last = 0;
    digits[0] = '0';
  } else if (v->sign != XDEC_SIGN_ZERO) {
    if (*pos < count) return EC_STRING_TRUNCATED;
    for (i32 i = 0; i < count; ++i) out[--*pos] = digits[(*last)--];
  }
  // The scaled kind never gets a point, so its fraction digits follow the integer digits directly.
  if (fmt->kind == NUM_FMT_KIND_NUMBER && fmt->point_state != 0) {
    if (*pos < 1) return EC_STRING_TRUNCATED;
    out[--*pos] = fmt->decimal_char;
  }
  return 0;
}

// ---- Integer part ----------------------------------------------------------

i32 xdec_to_char_has_valid_digit(const char* digits, i32 idx) {
  // A negative index and the minus sign both count as no digit, which gives a loop running
  // leftwards its end without a separate bounds check.
  if (idx < 0 || digits[idx] < '0' || digits[idx] > '9') return 0;
  // The "0" written for a value without integer digits is not a digit.
  if (digits[idx] == '0' && (idx == 0 || digits[idx - 1] == '-')) return 0;
  return 1;
}

// Tells whether a 0 element stands strictly to the left of idx. Such an element forces zeros, and
// not blanks, in the places to its right; an element at idx itself does not count.
i32 xdec_to_char_fmt_has_zero_flag_before(const num_fmt* fmt, i32 idx) {
  i32 n = 0;
  for (const num_fmt_grp* g = fmt->int_first; g != nullptr; g = g->next)
    for (i32 i = 0; i < g->count; ++i, ++n) {
      if (n >= idx) return 0;
      if (static_cast<u32>(g->elements[i]) == NUM_FMT_E_0) return 1;
    }
  return 0;
}

// Writes exactly one character per integer element, right to left. For 12, the elements 9,999 give
// three blanks and "12", while 0,999 give "0,012". zero selects the separate rules for a value
// that is zero or was rounded to zero.
i32 xdec_to_char_integer(const num_fmt* fmt, const char* digits, i32 last, i32 zero, char* out, i32* pos,
                         i32* overflow) {
  u32 el[NUM_FMT_ELEM_MAX];
  const i32 ne = flatten_int(fmt, el, NUM_FMT_ELEM_MAX);
  *overflow = 0;
  // This one check covers all writes below, since each element takes one character.
  if (*pos < ne) return EC_STRING_TRUNCATED;
  bool zero_before[NUM_FMT_ELEM_MAX];
  for (i32 i = 0; i < ne; ++i) zero_before[i] = xdec_to_char_fmt_has_zero_flag_before(fmt, i) != 0;
  const char gc = fmt->group_char;
  if (zero == 0) {
    i32 at = last;  // next integer digit, right to left
    for (i32 i = ne - 1; i >= 0; --i) {
      const bool more = xdec_to_char_has_valid_digit(digits, at) != 0;
      // A separator is shown only if a digit is still to come on its left or a 0 element there
      // forces one; otherwise it becomes a blank, so the width is kept.
      if (is_sep(el[i]))
        out[--*pos] = more || zero_before[i] ? gc : ' ';
      else if (more)
        out[--*pos] = digits[at--];
      else
        out[--*pos] = el[i] == NUM_FMT_E_0 || zero_before[i] ? '0' : ' ';
    }
    *overflow = xdec_to_char_has_valid_digit(digits, at);
    // A digit still waiting when the elements are used up means the number is too large for the
    // format.
    return 0;
  }
  // Set once the rightmost digit place has been handled, even if it received a blank. Places
  // further left then stay blank unless a 0 element forces zeros.
  bool written = false;
  for (i32 i = ne - 1; i >= 0; --i) {
    char c;
    if (is_sep(el[i])) {
      c = !written || zero_before[i] ? gc : ' ';
    } else if (el[i] == NUM_FMT_E_0) {
      c = '0';
      written = true;
    } else if (written) {
      c = zero_before[i] ? '0' : ' ';
    } else {
      bool blank;
      // Decides whether the rightmost place of a zero is shown. With a point and fraction elements
      // it is left blank, since the fraction already shows zeros; without fraction elements it
      // must be '0' or nothing would be visible. When fill mode is the only prefix flag, the last
      // element of a group shows '0' as well.
      if (fmt->point_state != 0)
        blank = fmt->frac != nullptr && !zero_before[i] &&
                !(fmt->prefix_flags == NUM_FMT_E_FM && last_of_group(fmt, i));
      else
        blank = fmt->kind == NUM_FMT_KIND_SCALED && fmt->frac != nullptr && !zero_before[i];
      c = blank ? ' ' : '0';
      written = true;
    }
    out[--*pos] = c;
  }
  return 0;
}

i32 xdec_to_char_by_common_fmt(struct qzenv* env, const xdec* v, const num_fmt* fmt, char* out, i32* out_len) {
  // Scientific formats share no step with the rest, which places digits by element.
  if (fmt->postfix_flags & NUM_FMT_E_EEEE) return xdec_to_char_eeee_rule_fmt(env, v, fmt, out, out_len);
  // The fraction step may round the value in place, so it works on a copy of the caller's const
  // value.
  xdec w;
  std::memcpy(&w, v, sizeof(xdec));
  char digits[NUM_FMT_DIGIT_TEXT_SIZE];
  i32 last = 0;
  // Using the value's own scale means nothing is rounded yet; the format's precision is applied in
  // xdec_to_char_decimal.
  i32 rc = xdec_to_char2_without_dot(env, &w, digits, w.rscale, &last, 0);
  if (rc != 0) return rc;
  char t[WORK];
  i32 pos = WORK, turned_zero = 0, overflow = 0;
  rc = xdec_to_char_decimal(env, &w, fmt, t, &pos, &last, digits, &turned_zero);
  if (rc != 0) return rc;
  // Taken after the fraction step, because rounding there can turn a small value into zero.
  const i32 zero = w.sign == XDEC_SIGN_ZERO || turned_zero ? 1 : 0;
  rc = xdec_to_char_integer(fmt, digits, last, zero, t, &pos, &overflow);
  if (rc != 0) return rc;
  const i32 len = WORK - pos;
  // One more than the format's own width is filled, the extra one for the sign place: 123 by two 9
  // elements gives "###".
  if (overflow) {
    fill_hashes(out, len + 1, out_len);
    return 0;
  }
  std::memcpy(out, t + pos, static_cast<size_t>(len));
  out[len] = 0;
  *out_len = len;
  return 0;
}

i32 xdec_to_char_by_tm_fmt(struct qzenv*, const xdec_info* info, const xdec* v, const num_fmt* fmt, char* out,
                           i32* out_len) {
  const char dc = static_cast<char>(info->decimal_char);
  // Zero has no significant digits, so it has to be answered before sig_digits is used.
  if (v->sign == XDEC_SIGN_ZERO) {
    out[0] = '0';
    out[1] = 0;
    *out_len = 1;
    return 0;
  }
  i32 rc;
  // This form prefers plain notation and falls through to scientific when the text would be too
  // long. Other text minimum formats go straight to scientific.
  if (fmt->prefix_flags & NUM_FMT_E_TM9) {
    xdec a;
    rc = xdec_abs(v, &a);
    if (rc != 0) return rc;
    char t[PLAIN];
    i32 len = 0;
    rc = xdec_to_char2_low(info, &a, t, PLAIN - 1, &len, nullptr);
    if (rc != 0) return rc;
    // The limit of 64 characters includes the minus sign, although the sign itself is added later
    // by the prefix pass.
    if (len + (v->sign == XDEC_SIGN_NEG ? 1 : 0) <= 64) {
      std::memcpy(out, t, static_cast<size_t>(len));
      out[len] = 0;
      *out_len = len;
      return 0;
    }
  }
  char d[PLAIN];
  i32 n = 0, e = 0;
  rc = sig_digits(v, d, &n, &e);
  if (rc != 0) return rc;
  i32 k = 0;
  // One digit, then the remaining significant digits after a point: 12300 has digits "123" and
  // exponent 4, giving 1.23E+04. A single digit gets no point.
  out[k++] = d[0];
  if (n > 1) {
    out[k++] = dc;
    std::memcpy(out + k, d + 1, static_cast<size_t>(n - 1));
    k += n - 1;
  }
  write_exponent(out, &k, e);
  out[k] = 0;
  *out_len = k;
  return 0;
}

// hex receives digit values 0 to 15, not characters, most significant first. Zero yields no
// digits, so the caller handles it beforehand. A count above max_digits signals overflow only; the
// digits are then incomplete.
i32 xdec_to_char_by_x_fmt_ex(const xdec* v, i32 max_digits, char* hex, i32* n) {
  // Repeated division by 16 of a non-negative integer; stops after
  // max_digits + 1 digits (the caller only needs to know it overflows).
  xdec q;
  std::memcpy(&q, v, sizeof(xdec));
  char rev[WORK];
  i32 k = 0;
  while (q.sign != XDEC_SIGN_ZERO && k <= max_digits && k < WORK) {
    i32 rem = 0;
    i32 rc = xdec_div_get_quotient_int_by_16(&q, &q, &rem);
    if (rc != 0) return rc;
    rev[k++] = static_cast<char>(rem);
  }
  // The division yields the lowest digit first, so the order is turned round.
  for (i32 i = 0; i < k; ++i) hex[i] = rev[k - 1 - i];
  *n = k;
  return 0;
}

i32 xdec_to_char_by_x_fmt(struct qzenv*, const xdec* v, const num_fmt* fmt, char* out, i32* out_len) {
  // For this kind the two integer groups hold the leading zero elements and the digit elements;
  // their sum W is the largest number of digits allowed.
  const i32 zeros = num_fmt_grp_count(fmt->int_first), xs = num_fmt_grp_count(fmt->int_last);
  const i32 W = zeros + xs;
  xdec r;
  // Rounding comes before the sign test, so a small negative value that rounds to zero is written
  // as 0 and not as hashes.
  i32 rc = xdec_round(v, 0, 0, &r);
  if (rc != 0) return rc;
  if (r.sign == XDEC_SIGN_NEG) {
    fill_hashes(out, W + 1, out_len);
    return 0;
  }
  char hex[WORK];
  i32 n = 0;
  if (r.sign == XDEC_SIGN_ZERO) {
    hex[n++] = 0;
  } else {
    i64 x = 0;
    // Values that fit 64 bits are split by shifting, at most 16 digits; only larger ones need the
    // slow decimal division.
    if (xdec_get_int64(&r, &x) == 0) {
      char rev[16];
      i32 k = 0;
      for (u64 u = static_cast<u64>(x); u != 0; u >>= 4) rev[k++] = static_cast<char>(u & 15);
      for (i32 i = 0; i < k; ++i) hex[n++] = rev[k - 1 - i];
    } else {
      rc = xdec_to_char_by_x_fmt_ex(&r, W, hex, &n);
      if (rc != 0) return rc;
    }
  }
  if (n > W) {
    fill_hashes(out, W + 1, out_len);
    return 0;
  }
  // int_count serves as the letter case switch for this kind.
  const char* digs = fmt->int_count ? "0123456789ABCDEF" : "0123456789abcdef";
  i32 k = 0;
  out[k++] = ' ';
  // With zero elements the number is filled with '0' to the full width, otherwise with blanks. 255
  // gives "   FF" for four digit elements and " 00FF" for one zero element and three digit
  // elements.
  const i32 width = zeros > 0 ? W : xs;
  for (i32 i = n; i < width; ++i) out[k++] = zeros > 0 ? '0' : ' ';
  for (i32 i = 0; i < n; ++i) out[k++] = digs[static_cast<i32>(hex[i])];
  out[k] = 0;
  *out_len = k;
  return 0;
}

// The result is 15 characters wide, aligned to the right. That is the longest numeral in range,
// 3888 as MMMDCCCLXXXVIII. Values outside 1 to 3999 give 15 hashes and no error, while a value
// that does not convert to an integer is an error.
i32 xdec_to_rnu_char(struct qzenv*, const xdec* v, i32 lower, char* out, i32* out_len) {
  i32 x = 0;
  if (xdec_get_int(v, &x) != 0) return EC_INVALID_NUMBER;
  if (x < 1 || x > 3999) {
    fill_hashes(out, 15, out_len);
    return 0;
  }
  char t[16];
  i32 n = 0;
  auto put = [&](const char* s) {
    for (; *s != 0; ++s) t[n++] = lower ? static_cast<char>(*s + 32) : *s;
  };
  // Each decimal place is looked up on its own and a 0 adds nothing: 1994 gives M, CM, XC and IV.
  if (x / 1000) put(RN_M_ARR[x / 1000 - 1]);
  if (x / 100 % 10) put(RN_C_ARR[x / 100 % 10 - 1]);
  if (x / 10 % 10) put(RN_X_ARR[x / 10 % 10 - 1]);
  if (x % 10) put(RN_I_ARR[x % 10 - 1]);
  std::memset(out, ' ', static_cast<size_t>(15 - n));
  std::memcpy(out + 15 - n, t, static_cast<size_t>(n));
  out[15] = 0;
  *out_len = 15;
  return 0;
}

// ---- Signs, currency and fill mode ----------------------------------------

i32 xdec_to_char_has_digit_not_zero(const char* text, i32 len) {
  for (i32 i = 0; i < len; ++i)
    if (text[i] >= '1' && text[i] <= '9') return 1;
  return 0;
}

// Places the currency text and pads it to a fixed field, 10 characters for the local and 7 for the
// ISO currency, so that the width does not depend on the symbol's length. Does nothing if neither
// flag is set.
i32 xdec_to_char_prefix_postfix_c_l_flag(const num_fmt* fmt, i32 prefix, char* text, i32* len, i32 cap,
                                         i32* ins) {
  const u32 flags = prefix ? fmt->prefix_flags : fmt->postfix_flags;
  if (!(flags & (NUM_FMT_E_C | NUM_FMT_E_L))) return 0;
  // Before the number "L" is taken before "C"; after it "C" before "L".
  const bool l = prefix ? (flags & NUM_FMT_E_L) != 0 : (flags & NUM_FMT_E_C) == 0;
  const i32 field = l ? 10 : 7;
  // Hexadecimal text shows no currency before the number but keeps the field as blanks.
  if (prefix && fmt->kind == NUM_FMT_KIND_HEX) return ndec_append_prefix_n_blank(text, len, cap, ins, field);
  const char* c = l ? fmt->local_currency : fmt->iso_currency;
  const i32 n = static_cast<i32>(std::strlen(c));
  i32 at = prefix ? *ins : *len;
  // In scientific notation the currency goes between the mantissa and the exponent, so the
  // insertion point is the first 'E'.
  if (!prefix && (fmt->postfix_flags & NUM_FMT_E_EEEE))
    for (i32 i = 0; i < *len; ++i)
      if (text[i] == 'E') {
        at = i;
        break;
      }
  i32 rc = ndec_append_prefix(text, len, cap, at, c, n);
  // The padding goes to the left of the number in both cases. With a prefix "USD", four blanks are
  // inserted before it and *ins then points to the 'U', so a sign added later touches the symbol.
  if (rc == 0) rc = ndec_append_prefix_n_blank(text, len, cap, ins, field - n);
  return rc;
}

// Adds the leading sign, or the blank that reserves its place for non-negative values. The text
// minimum kind gets no such blank, and hexadecimal and roman texts get nothing. Any trailing sign
// element suppresses the default leading sign.
i32 xdec_to_char_prefix_sign_flag(const num_fmt* fmt, i32 neg, i32 blank_form, char* text, i32* len, i32 cap,
                                  i32* ins) {
  const i32 kind = fmt->kind;
  if (kind == NUM_FMT_KIND_HEX || kind == NUM_FMT_KIND_RN || kind == NUM_FMT_KIND_RN_LOWER) return 0;
  if (fmt->prefix_flags & NUM_FMT_E_S) {
    // A blanked number keeps its sign place, but as a blank.
    if (blank_form) return ndec_append_prefix_n_blank(text, len, cap, ins, 1);
    return ndec_append_prefix(text, len, cap, *ins, neg ? "-" : "+", 1);
  }
  if (fmt->postfix_flags & (NUM_FMT_E_S | NUM_FMT_E_MI | NUM_FMT_E_PR)) return 0;
  if (neg) return ndec_append_prefix(text, len, cap, *ins, "-", 1);
  if (kind != NUM_FMT_KIND_TM) return ndec_append_prefix_n_blank(text, len, cap, ins, 1);
  return 0;
}

// MI writes a minus or a blank, S writes a plus or a minus, and PR encloses: -12 becomes "<12>"
// and 12 becomes " 12 ". The non-negative forms use blanks so that columns stay aligned.
i32 xdec_to_char_postfix_sign_flag(const num_fmt* fmt, i32 neg, i32 blank_form, char* text, i32* len, i32 cap,
                                   i32* ins) {
  const u32 post = fmt->postfix_flags;
  if (post & NUM_FMT_E_MI) return ndec_append_postfix(text, len, cap, neg ? "-" : " ", 1);
  if (post & NUM_FMT_E_S) return ndec_append_postfix(text, len, cap, blank_form ? " " : neg ? "-" : "+", 1);
  if (post & NUM_FMT_E_PR) {
    i32 rc;
    if (neg) {
      rc = ndec_append_prefix(text, len, cap, *ins, "<", 1);
      if (rc == 0) rc = ndec_append_postfix(text, len, cap, ">", 1);
    } else {
      rc = ndec_append_prefix_n_blank(text, len, cap, ins, 1);
      if (rc == 0) rc = ndec_append_postfix(text, len, cap, " ", 1);
    }
    return rc;
  }
  return 0;
}

// Removes the outer blanks and then trailing fraction zeros that stem from 9 elements. With
// fraction elements 0, 9, 9, "1.500" loses two zeros and stops at the 0 element, giving "1.5". The
// point itself is kept even when all fraction digits go.
void xdec_to_char_fm_trunc_blank_and_end_zero(const num_fmt* fmt, char* text, i32* len) {
  i32 s = 0, e = *len;
  while (s < e && text[s] == ' ') ++s;
  while (e > s && text[e - 1] == ' ') --e;
  std::memmove(text, text + s, static_cast<size_t>(e - s));
  *len = e - s;
  text[*len] = 0;
  // A decimal character must be present in the text; without that test, zeros of the integer part
  // could be cut.
  if (fmt->kind == NUM_FMT_KIND_NUMBER && !(fmt->postfix_flags & NUM_FMT_E_EEEE) && fmt->frac != nullptr &&
      std::memchr(text, fmt->decimal_char, static_cast<size_t>(*len)) != nullptr) {
    for (i32 i = fmt->frac->count - 1; i >= 0 && *len > 0; --i) {
      if (static_cast<u32>(fmt->frac->elements[i]) != NUM_FMT_E_9 || text[*len - 1] != '0') break;
      text[--*len] = 0;
    }
  }
}

// Runs after every format body, which has written digits without sign or currency. ins marks the
// first character of the number and moves with each blank inserted before it, so the steps must
// keep their order: leading currency, blank on zero, leading sign, trailing currency, trailing
// sign, fill mode.
i32 xdec_to_char_process_prefix_postfix(u8 sign, const num_fmt* fmt, char* text, i32* len, i32 cap) {
  const u32 pre = fmt->prefix_flags, post = fmt->postfix_flags;
  const bool hex = fmt->kind == NUM_FMT_KIND_HEX;
  // An overflow text takes no sign or currency; it only grows by the width that the currency
  // element would have used.
  if (*len > 0 && text[*len - 1] == '#') {
    i32 more = 0;
    if (pre & NUM_FMT_E_DOLLAR)
      more = 1;
    else if ((pre | post) & NUM_FMT_E_C)
      more = 7;
    else if ((pre | post) & NUM_FMT_E_L)
      more = 10;
    return ndec_append_postfix_n_char(text, len, cap, '#', more);
  }
  i32 rc = 0;
  i32 ins = 0;
  while (ins < *len && text[ins] == ' ') ++ins;
  // ins is not moved by the dollar sign, so a minus inserted afterwards stands before it, as in
  // "-$12".
  if (pre & NUM_FMT_E_DOLLAR)
    rc = hex ? ndec_append_prefix_n_blank(text, len, cap, &ins, 1) : ndec_append_prefix(text, len, cap, ins, "$", 1);
  else
    rc = xdec_to_char_prefix_postfix_c_l_flag(fmt, 1, text, len, cap, &ins);
  if (rc != 0) return rc;
  i32 blank_form = 0;
  // Runs after the leading currency is in place, so the symbol is blanked together with the digits
  // and the width stays. A value that rounded to zero digits is treated like zero.
  if ((pre & NUM_FMT_E_B) && !hex && (sign == XDEC_SIGN_ZERO || !xdec_to_char_has_digit_not_zero(text, *len))) {
    std::memset(text, ' ', static_cast<size_t>(*len));
    ins = *len;
    blank_form = 1;
  }
  // A blanked text shows no minus, even if the value was negative before rounding.
  const i32 neg = sign == XDEC_SIGN_NEG && !blank_form ? 1 : 0;
  rc = xdec_to_char_prefix_sign_flag(fmt, neg, blank_form, text, len, cap, &ins);
  if (rc == 0) rc = xdec_to_char_prefix_postfix_c_l_flag(fmt, 0, text, len, cap, &ins);
  if (rc == 0) rc = xdec_to_char_postfix_sign_flag(fmt, neg, blank_form, text, len, cap, &ins);
  if (rc != 0) return rc;
  // Has to be last, because it removes the padding blanks that the steps above insert.
  if (pre & NUM_FMT_E_FM) xdec_to_char_fm_trunc_blank_and_end_zero(fmt, text, len);
  return 0;
}

// The text is built in a local area and copied only after every step has succeeded, so out is
// untouched on error. The affix pass limits growth to NUM_FMT_OUT_SIZE, the size that out has to
// provide.
i32 xdec_to_char_with_fmt_info_low(struct qzenv* env, const xdec_info* info, const xdec* v, char* out,
                                   const num_fmt* fmt, num_fmt_ctx*) {
  char t[WORK];
  i32 len = 0, rc;
  switch (fmt->kind) {
    case NUM_FMT_KIND_NUMBER:
    case NUM_FMT_KIND_SCALED:
      rc = xdec_to_char_by_common_fmt(env, v, fmt, t, &len);
      break;
    case NUM_FMT_KIND_TM:
      rc = xdec_to_char_by_tm_fmt(env, info, v, fmt, t, &len);
      break;
    case NUM_FMT_KIND_HEX:
      rc = xdec_to_char_by_x_fmt(env, v, fmt, t, &len);
      break;
    case NUM_FMT_KIND_RN:
    case NUM_FMT_KIND_RN_LOWER:
      rc = xdec_to_rnu_char(env, v, fmt->kind == NUM_FMT_KIND_RN_LOWER, t, &len);
      break;
    default:
      rc = EC_INVALID_NUMBER_FORMAT;
  }
  if (rc == 0) rc = xdec_to_char_process_prefix_postfix(v->sign, fmt, t, &len, NUM_FMT_OUT_SIZE);
  if (rc != 0) return rc;
  std::memcpy(out, t, static_cast<size_t>(len) + 1);
  return 0;
}

i32 xdec_to_char_with_fmt_low(struct qzenv* env, const xdec* v, char* out, const num_fmt* fmt, num_fmt_ctx* ctx) {
  xdec_info info;
  xdec_info_set_with_flag(env, &info, fmt->decimal_char, 1, v);
  return xdec_to_char_with_fmt_info_low(env, &info, v, out, fmt, ctx);
}

namespace {

// Common path of the four entry points below. A null nls means that no parameter string applies
// and permits the use of the format cache; a non-null one, even if empty, always compiles the
// format afresh.
i32 with_fmt(qzenv* env, const xdec_info* info_in, const xdec* v, char* out, const char* text, i32 len,
             const char* nls, i32 nls_len, const char* num_chars) {
  if (text == nullptr || len < 0 || len > NUM_FMT_TEXT_MAX) return EC_INVALID_NUMBER_FORMAT;
  if (nls != nullptr && (nls_len < 0 || nls_len > NUM_FMT_NLS_MAX)) return EC_INVALID_NLS_PARAMETER_STRING;
  if (nls == nullptr) {
    const num_fmt* kept = num_fmt_cache_get(text, len, num_chars, 1, nullptr);
    if (kept != nullptr) {
      // The caller's info is const, so a copy takes the decimal character of the compiled format.
      xdec_info info = *info_in;
      info.decimal_char = static_cast<u8>(kept->decimal_char);
      return xdec_to_char_with_fmt_info_low(env, &info, v, out, kept, nullptr);
    }
  }
  alignas(8) u8 block[NUM_FMT_HEAP_SIZE];
  mem_heap* heap = mem_heap_create_low2(env, nullptr, nullptr, NUM_FMT_HEAP_SIZE, block, __FILE__, __LINE__, 0, 0);
  if (heap == nullptr) return EC_OUT_OF_MEMORY;
  num_fmt* fmt = nullptr;
  num_fmt_ctx* ctx = nullptr;
  i32 rc = num_fmt_compile(env, heap, text, len, num_chars, nls, nls_len, 1, &fmt, &ctx, nullptr);
  // Stored under the same text, num_chars and flag as the lookup above. Formats compiled with an
  // NLS string are not stored, since that string is not part of the key.
  if (rc == 0 && nls == nullptr) num_fmt_cache_put(text, len, num_chars, 1, fmt, 0);
  // The conversion has to finish before the heap is freed, as the compiled format is built in that
  // heap.
  if (rc == 0) {
    xdec_info info = *info_in;
    info.decimal_char = static_cast<u8>(fmt->decimal_char);
    rc = xdec_to_char_with_fmt_info_low(env, &info, v, out, fmt, ctx);
  }
  // Reached on success and on error alike; the heap lies over block and must not outlive this
  // function.
  mem_heap_free(env, heap);
  return rc;
}

}  // namespace

// The result code goes to num_fmt_push in each case, together with the name of the entry point,
// and is then returned unchanged.
i32 xdec_to_char_with_fmt_info(struct qzenv* env, const xdec_info* info, const xdec* v, char* out, const char* fmt,
                               i32 fmt_len, const char* num_chars) {
  i32 rc = with_fmt(env, info, v, out, fmt, fmt_len, nullptr, 0, num_chars);
  num_fmt_push(env, rc, "xdec_to_char_with_fmt_info");
  return rc;
}

i32 xdec_to_char_with_fmt(struct qzenv* env, const xdec* v, char* out, const char* fmt, i32 fmt_len,
                          const char* num_chars) {
  xdec_info info;
  // The point given here is provisional; with_fmt replaces it by the decimal character of the
  // compiled format.
  xdec_info_set_with_flag(env, &info, '.', 1, v);
  i32 rc = with_fmt(env, &info, v, out, fmt, fmt_len, nullptr, 0, num_chars);
  num_fmt_push(env, rc, "xdec_to_char_with_fmt");
  return rc;
}

i32 xdec_to_char_with_nls_info(struct qzenv* env, const xdec_info* info, const xdec* v, char* out, const char* fmt,
                               i32 fmt_len, const char* nls, i32 nls_len, const char* num_chars) {
  // A null nls becomes an empty string of length 0. It thus counts as a parameter string without
  // pairs and bypasses the cache, unlike in xdec_to_char_with_fmt_info.
  i32 rc = with_fmt(env, info, v, out, fmt, fmt_len, nls == nullptr ? "" : nls, nls == nullptr ? 0 : nls_len,
                    num_chars);
  num_fmt_push(env, rc, "xdec_to_char_with_nls_info");
  return rc;
}

// Same as xdec_to_char_with_nls_info, but sets up the info record itself instead of taking it from
// the caller.
i32 xdec_to_char_with_nls(struct qzenv* env, const xdec* v, char* out, const char* fmt, i32 fmt_len, const char* nls,
                          i32 nls_len, const char* num_chars) {
  xdec_info info;
  xdec_info_set_with_flag(env, &info, '.', 1, v);
  i32 rc = with_fmt(env, &info, v, out, fmt, fmt_len, nls == nullptr ? "" : nls, nls == nullptr ? 0 : nls_len,
                    num_chars);
  num_fmt_push(env, rc, "xdec_to_char_with_nls");
  return rc;
}

// Uses no format model. The decimal character travels in the info record, and the buffer size,
// precision and scale are passed on as they are, so the result code and *out_len come straight
// from xdec_to_char_with_zero_info.
i32 xdec_to_char_with_zero_for_cast(struct qzenv* env, const xdec* v, char* out, i32 size, i32 prec, i32 scale,
                                    char dec_char, i32* out_len) {
  xdec_info info;
  xdec_info_set_with_flag(env, &info, dec_char, 3, v);
  return xdec_to_char_with_zero_info(env, &info, v, out, size, prec, scale, out_len);
}
