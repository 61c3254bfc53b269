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

void fill_hashes(char* out, i32 n, i32* out_len) {
  std::memset(out, '#', static_cast<size_t>(n));
  out[n] = 0;
  *out_len = n;
}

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
  std::memcpy(d, g.d + s, static_cast<size_t>(*n));
  *exp10 = g.ni > 0 ? g.ni - 1 : -(s - g.ni) - 1;
  return 0;
}

}  // namespace

const char* const RN_M_ARR[3] = {"M", "MM", "MMM"};
const char* const RN_C_ARR[9] = {"C", "CC", "CCC", "CD", "D", "DC", "DCC", "DCCC", "CM"};
const char* const RN_X_ARR[9] = {"X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC"};
const char* const RN_I_ARR[9] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};

i32 get_xdec_base10_weight(const xdec* v) {
  if (v->sign == XDEC_SIGN_ZERO) return 0;
  xdec_low::mag m;
  xdec_low::load_mag(v, &m);
  return 2 * m.w + (m.d[0] >= 10 ? 1 : 0);
}

i32 ndec_append_prefix(char* text, i32* len, i32 cap, i32 pos, const char* ins, i32 n) {
  if (n <= 0) return 0;
  if (*len + n >= cap || pos < 0 || pos > *len) return EC_STRING_TRUNCATED;
  std::memmove(text + pos + n, text + pos, static_cast<size_t>(*len - pos));
  std::memcpy(text + pos, ins, static_cast<size_t>(n));
  *len += n;
  text[*len] = 0;
  return 0;
}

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

i32 xdec_to_char_eeee_rule_fmt(struct qzenv*, const xdec* v, const num_fmt* fmt, char* out, i32* out_len) {
  const i32 F = num_fmt_grp_count(fmt->frac);
  char d[PLAIN];
  i32 n = 0, e = 0;
  if (v->sign != XDEC_SIGN_ZERO) {
    i32 rc = sig_digits(v, d, &n, &e);
    if (rc != 0) return rc;
  }
  // Mantissa rounded half away from zero to F + 1 digits.
  char m[NUM_FMT_ELEM_MAX + 2];
  const i32 want = F + 1;
  for (i32 i = 0; i < want; ++i) m[i] = i < n ? d[i] : '0';
  if (n > want && d[want] >= '5') {
    i32 i = want - 1;
    while (i >= 0 && m[i] == '9') m[i--] = '0';
    if (i >= 0) {
      m[i]++;
    } else {
      m[0] = '1';
      ++e;
    }
  }
  u32 el[NUM_FMT_ELEM_MAX];
  const i32 ne = flatten_int(fmt, el, NUM_FMT_ELEM_MAX);
  i32 first_sep = -1;
  for (i32 i = 0; i < ne; ++i)
    if (is_sep(el[i])) {
      first_sep = i;
      break;
    }
  i32 k = 0;
  if (e > -100 && e < 100) out[k++] = ' ';
  if (first_sep > 1) out[k++] = ' ';
  if (fmt->kind == NUM_FMT_KIND_SCALED) {
    std::memcpy(out + k, m, static_cast<size_t>(want));
    k += want;
  } else {
    out[k++] = m[0];
    if (first_sep == 1) out[k++] = fmt->group_char;
    if (F >= 1 || fmt->point_state != 0) out[k++] = fmt->decimal_char;
    std::memcpy(out + k, m + 1, static_cast<size_t>(F));
    k += F;
  }
  write_exponent(out, &k, e);
  out[k] = 0;
  *out_len = k;
  return 0;
}

i32 xdec_to_char_by_common_fmt(struct qzenv* env, const xdec* v, const num_fmt* fmt, char* out, i32* out_len) {
  if (fmt->postfix_flags & NUM_FMT_E_EEEE) return xdec_to_char_eeee_rule_fmt(env, v, fmt, out, out_len);
  const i32 F = num_fmt_grp_count(fmt->frac);
  digits g;
  i32 rc = get_digits(v, &g);
  if (rc != 0) return rc;
  if (g.nf > F) {
    xdec r;
    rc = xdec_round(v, 0, F, &r);
    if (rc != 0) return rc;
    rc = get_digits(&r, &g);
    if (rc != 0) return rc;
  }
  bool zero = true;
  for (i32 i = 0; i < g.ni + g.nf && zero; ++i) zero = g.d[i] == '0';
  rtl t;
  const bool point = fmt->kind == NUM_FMT_KIND_NUMBER && fmt->point_state != 0;
  if (!(zero && fmt->frac == nullptr)) {
    for (i32 i = F - 1; i >= 0; --i) t.put(i < g.nf ? g.d[g.ni + i] : '0');
  }
  if (point) t.put(fmt->decimal_char);
  u32 el[NUM_FMT_ELEM_MAX];
  const i32 ne = flatten_int(fmt, el, NUM_FMT_ELEM_MAX);
  bool zero_before[NUM_FMT_ELEM_MAX];
  bool seen0 = false;
  for (i32 i = 0; i < ne; ++i) {
    zero_before[i] = seen0;
    seen0 |= el[i] == NUM_FMT_E_0;
  }
  const char gc = fmt->group_char;
  if (!zero) {
    i32 left = g.ni;  // integer digits not yet taken
    for (i32 i = ne - 1; i >= 0; --i) {
      if (is_sep(el[i])) {
        t.put(left > 0 || zero_before[i] ? gc : ' ');
      } else if (left > 0) {
        t.put(g.d[--left]);
      } else {
        t.put(el[i] == NUM_FMT_E_0 || zero_before[i] ? '0' : ' ');
      }
    }
    if (left > 0) {
      fill_hashes(out, ne + (point ? 1 : 0) + F + 1, out_len);
      return 0;
    }
  } else {
    bool written = false;
    for (i32 i = ne - 1; i >= 0; --i) {
      if (is_sep(el[i])) {
        t.put(!written || zero_before[i] ? gc : ' ');
      } else if (el[i] == NUM_FMT_E_0) {
        t.put('0');
        written = true;
      } else if (written) {
        t.put(zero_before[i] ? '0' : ' ');
      } else {
        bool blank;
        if (fmt->point_state != 0)
          blank = fmt->frac != nullptr && !zero_before[i] &&
                  !(fmt->prefix_flags == NUM_FMT_E_FM && last_of_group(fmt, i));
        else
          blank = fmt->kind == NUM_FMT_KIND_SCALED && fmt->frac != nullptr && !zero_before[i];
        t.put(blank ? ' ' : '0');
        written = true;
      }
    }
  }
  *out_len = t.len();
  std::memcpy(out, t.s + t.pos, static_cast<size_t>(t.len()));
  out[t.len()] = 0;
  return 0;
}

i32 xdec_to_char_by_tm_fmt(struct qzenv*, const xdec_info* info, const xdec* v, const num_fmt* fmt, char* out,
                           i32* out_len) {
  const char dc = static_cast<char>(info->decimal_char);
  if (v->sign == XDEC_SIGN_ZERO) {
    out[0] = '0';
    out[1] = 0;
    *out_len = 1;
    return 0;
  }
  i32 rc;
  if (fmt->prefix_flags & NUM_FMT_E_TM9) {
    xdec a;
    rc = xdec_abs(v, &a);
    if (rc != 0) return rc;
    char t[PLAIN];
    i32 len = 0;
    rc = xdec_to_char2_low(info, &a, t, PLAIN - 1, &len, nullptr);
    if (rc != 0) return rc;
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
  for (i32 i = 0; i < k; ++i) hex[i] = rev[k - 1 - i];
  *n = k;
  return 0;
}

i32 xdec_to_char_by_x_fmt(struct qzenv*, const xdec* v, const num_fmt* fmt, char* out, i32* out_len) {
  const i32 zeros = num_fmt_grp_count(fmt->int_first), xs = num_fmt_grp_count(fmt->int_last);
  const i32 W = zeros + xs;
  xdec r;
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
  const char* digs = fmt->int_count ? "0123456789ABCDEF" : "0123456789abcdef";
  i32 k = 0;
  out[k++] = ' ';
  const i32 width = zeros > 0 ? W : xs;
  for (i32 i = n; i < width; ++i) out[k++] = zeros > 0 ? '0' : ' ';
  for (i32 i = 0; i < n; ++i) out[k++] = digs[static_cast<i32>(hex[i])];
  out[k] = 0;
  *out_len = k;
  return 0;
}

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

i32 xdec_to_char_process_prefix_postfix(u8 sign, const num_fmt* fmt, char* text, i32* len, i32 cap) {
  const u32 pre = fmt->prefix_flags, post = fmt->postfix_flags;
  const i32 kind = fmt->kind;
  const bool hex = kind == NUM_FMT_KIND_HEX;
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
  auto currency = [&](bool l) -> const char* { return l ? fmt->local_currency : fmt->iso_currency; };
  // Currency before the number.
  if (pre & NUM_FMT_E_DOLLAR) {
    rc = hex ? ndec_append_prefix_n_blank(text, len, cap, &ins, 1) : ndec_append_prefix(text, len, cap, ins, "$", 1);
  } else if (pre & (NUM_FMT_E_L | NUM_FMT_E_C)) {
    const bool l = (pre & NUM_FMT_E_L) != 0;
    const i32 field = l ? 10 : 7;
    if (hex) {
      rc = ndec_append_prefix_n_blank(text, len, cap, &ins, field);
    } else {
      const char* c = currency(l);
      const i32 n = static_cast<i32>(std::strlen(c));
      rc = ndec_append_prefix(text, len, cap, ins, c, n);
      if (rc == 0) rc = ndec_append_prefix_n_blank(text, len, cap, &ins, field - n);
    }
  }
  if (rc != 0) return rc;
  // Blank on zero.
  bool blank_form = false;
  if ((pre & NUM_FMT_E_B) && !hex) {
    bool digit = false;
    for (i32 i = 0; i < *len && !digit; ++i) digit = text[i] >= '1' && text[i] <= '9';
    if (sign == XDEC_SIGN_ZERO || !digit) {
      std::memset(text, ' ', static_cast<size_t>(*len));
      ins = *len;
      blank_form = true;
    }
  }
  const bool neg = sign == XDEC_SIGN_NEG && !blank_form;
  // Sign before the number.
  if (kind != NUM_FMT_KIND_HEX && kind != NUM_FMT_KIND_RN && kind != NUM_FMT_KIND_RN_LOWER) {
    if (pre & NUM_FMT_E_S) {
      if (blank_form)
        rc = ndec_append_prefix_n_blank(text, len, cap, &ins, 1);
      else
        rc = ndec_append_prefix(text, len, cap, ins, neg ? "-" : "+", 1);
    } else if (post & (NUM_FMT_E_S | NUM_FMT_E_MI | NUM_FMT_E_PR)) {
    } else if (neg) {
      rc = ndec_append_prefix(text, len, cap, ins, "-", 1);
    } else if (kind != NUM_FMT_KIND_TM) {
      rc = ndec_append_prefix_n_blank(text, len, cap, &ins, 1);
    }
  }
  if (rc != 0) return rc;
  // Currency after the number.
  if (post & (NUM_FMT_E_C | NUM_FMT_E_L)) {
    const bool l = (post & NUM_FMT_E_C) == 0;
    const char* c = currency(l);
    const i32 n = static_cast<i32>(std::strlen(c));
    i32 at = *len;
    if (post & NUM_FMT_E_EEEE)
      for (i32 i = 0; i < *len; ++i)
        if (text[i] == 'E') {
          at = i;
          break;
        }
    rc = ndec_append_prefix(text, len, cap, at, c, n);
    if (rc == 0) rc = ndec_append_prefix_n_blank(text, len, cap, &ins, (l ? 10 : 7) - n);
    if (rc != 0) return rc;
  }
  // Sign after the number.
  if (post & NUM_FMT_E_MI) {
    rc = ndec_append_postfix(text, len, cap, neg ? "-" : " ", 1);
  } else if (post & NUM_FMT_E_S) {
    rc = ndec_append_postfix(text, len, cap, blank_form ? " " : neg ? "-" : "+", 1);
  } else if (post & NUM_FMT_E_PR) {
    if (neg) {
      rc = ndec_append_prefix(text, len, cap, ins, "<", 1);
      if (rc == 0) rc = ndec_append_postfix(text, len, cap, ">", 1);
    } else {
      rc = ndec_append_prefix_n_blank(text, len, cap, &ins, 1);
      if (rc == 0) rc = ndec_append_postfix(text, len, cap, " ", 1);
    }
  }
  if (rc != 0) return rc;
  // Fill mode.
  if (pre & NUM_FMT_E_FM) {
    i32 s = 0, e = *len;
    while (s < e && text[s] == ' ') ++s;
    while (e > s && text[e - 1] == ' ') --e;
    std::memmove(text, text + s, static_cast<size_t>(e - s));
    *len = e - s;
    text[*len] = 0;
    if (kind == NUM_FMT_KIND_NUMBER && !(post & NUM_FMT_E_EEEE) && fmt->frac != nullptr &&
        std::memchr(text, fmt->decimal_char, static_cast<size_t>(*len)) != nullptr) {
      for (i32 i = fmt->frac->count - 1; i >= 0 && *len > 0; --i) {
        if (static_cast<u32>(fmt->frac->elements[i]) != NUM_FMT_E_9 || text[*len - 1] != '0') break;
        text[--*len] = 0;
      }
    }
  }
  return 0;
}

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

i32 with_fmt(qzenv* env, const xdec_info* info_in, const xdec* v, char* out, const char* text, i32 len,
             const char* nls, i32 nls_len, const char* num_chars) {
  if (text == nullptr || len < 0 || len > NUM_FMT_TEXT_MAX) return EC_INVALID_NUMBER_FORMAT;
  if (nls != nullptr && (nls_len < 0 || nls_len > NUM_FMT_NLS_MAX)) return EC_INVALID_NLS_PARAMETER_STRING;
  alignas(8) u8 block[NUM_FMT_HEAP_SIZE];
  mem_heap* heap = mem_heap_create_low2(env, nullptr, nullptr, NUM_FMT_HEAP_SIZE, block, __FILE__, __LINE__, 0, 0);
  if (heap == nullptr) return EC_OUT_OF_MEMORY;
  num_fmt* fmt = nullptr;
  num_fmt_ctx* ctx = nullptr;
  i32 rc = num_fmt_compile(env, heap, text, len, num_chars, nls, nls_len, 1, &fmt, &ctx, nullptr);
  if (rc == 0) {
    xdec_info info = *info_in;
    info.decimal_char = static_cast<u8>(fmt->decimal_char);
    rc = xdec_to_char_with_fmt_info_low(env, &info, v, out, fmt, ctx);
  }
  mem_heap_free(env, heap);
  return rc;
}

}  // namespace

i32 xdec_to_char_with_fmt_info(struct qzenv* env, const xdec_info* info, const xdec* v, char* out, const char* fmt,
                               i32 fmt_len, const char* num_chars) {
  i32 rc = with_fmt(env, info, v, out, fmt, fmt_len, nullptr, 0, num_chars);
  num_fmt_push(env, rc, "xdec_to_char_with_fmt_info");
  return rc;
}

i32 xdec_to_char_with_fmt(struct qzenv* env, const xdec* v, char* out, const char* fmt, i32 fmt_len,
                          const char* num_chars) {
  xdec_info info;
  xdec_info_set_with_flag(env, &info, '.', 1, v);
  i32 rc = with_fmt(env, &info, v, out, fmt, fmt_len, nullptr, 0, num_chars);
  num_fmt_push(env, rc, "xdec_to_char_with_fmt");
  return rc;
}

i32 xdec_to_char_with_nls_info(struct qzenv* env, const xdec_info* info, const xdec* v, char* out, const char* fmt,
                               i32 fmt_len, const char* nls, i32 nls_len, const char* num_chars) {
  i32 rc = with_fmt(env, info, v, out, fmt, fmt_len, nls == nullptr ? "" : nls, nls == nullptr ? 0 : nls_len,
                    num_chars);
  num_fmt_push(env, rc, "xdec_to_char_with_nls_info");
  return rc;
}

i32 xdec_to_char_with_nls(struct qzenv* env, const xdec* v, char* out, const char* fmt, i32 fmt_len, const char* nls,
                          i32 nls_len, const char* num_chars) {
  xdec_info info;
  xdec_info_set_with_flag(env, &info, '.', 1, v);
  i32 rc = with_fmt(env, &info, v, out, fmt, fmt_len, nls == nullptr ? "" : nls, nls == nullptr ? 0 : nls_len,
                    num_chars);
  num_fmt_push(env, rc, "xdec_to_char_with_nls");
  return rc;
}

i32 xdec_to_char_with_zero_for_cast(struct qzenv* env, const xdec* v, char* out, i32 size, i32 prec, i32 scale,
                                    char dec_char, i32* out_len) {
  xdec_info info;
  xdec_info_set_with_flag(env, &info, dec_char, 3, v);
  return xdec_to_char_with_zero_info(env, &info, v, out, size, prec, scale, out_len);
}
