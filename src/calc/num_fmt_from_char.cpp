// Text to number by format: the matcher that reads a text against a
// compiled number or hexadecimal format (signs, "$", currency texts,
// digits, separators, point, exponent), the checks of separator positions
// and lengths, and the conversion of the clean number text.  Matching is
// stricter in compatibility mode 2 and lenient about separators in mode 7.
#include <cstring>

#include "calc/calc_var.h"
#include "calc/num_fmt.h"
#include "qz/calc.h"

namespace {

constexpr i32 IN_BUF = 1024;

inline bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool starts_ci(const char* t, i32 n, const char* word) {
  const i32 w = static_cast<i32>(std::strlen(word));
  if (w == 0 || w > n) return false;
  for (i32 i = 0; i < w; ++i)
    if (lower(t[i]) != lower(word[i])) return false;
  return true;
}

// The two text areas are left uninitialised: only their first nclean and
// ngrp bytes are ever read.
struct matcher {
  qzenv* env = nullptr;
  const num_fmt* fmt = nullptr;
  i32 mode = 0;
  bool hex = false;
  u32 pre = 0;   // prefix elements matched
  u32 post = 0;  // postfix elements matched
  i32 sign = 0;  // 0 unknown, 1 positive, 2 negative
  bool started = false;
  bool point = false;
  bool post_currency = false;
  bool exp_seen = false;
  bool exp_sign = false;
  bool any_digit = false;
  char clean[IN_BUF];
  i32 nclean = 0;
  char grp[IN_BUF];  // digits and group characters before the point
  i32 ngrp = 0;

  i32 record_prefix(u32 f) {
    if (mode == 2 && (num_to_char_prefix_fmt_restrict_check(f, pre) != 0 ||
                      num_to_char_postfix_fmt_prefix_restrict_check(f, pre) != 0))
      return EC_INVALID_NUMBER;
    pre |= f;
    return 0;
  }
  i32 record_postfix(u32 f) {
    if (mode == 2 && (num_to_char_postfix_fmt_prefix_restrict_check(f, pre) != 0 ||
                      num_to_char_postfix_fmt_postfix_restrict_check(f, post) != 0))
      return EC_INVALID_NUMBER;
    post |= f;
    return 0;
  }
};

bool is_digit_of(const matcher& m, char c) {
  if (ascii_digit(c)) return true;
  return m.hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// The currency texts of the format that may stand at this place: L first.
i32 match_currency(const matcher& m, const char* t, i32 n, u32 flags, u32* which) {
  if ((flags & NUM_FMT_E_L) && starts_ci(t, n, m.fmt->local_currency)) {
    *which = NUM_FMT_E_L;
    return static_cast<i32>(std::strlen(m.fmt->local_currency));
  }
  if ((flags & NUM_FMT_E_C) && starts_ci(t, n, m.fmt->iso_currency)) {
    *which = NUM_FMT_E_C;
    return static_cast<i32>(std::strlen(m.fmt->iso_currency));
  }
  return 0;
}

i32 is_unit_digit_group(const num_fmt_grp* g) {
  return g != nullptr && g->count > 0 && g->elements[0] != static_cast<i32>(NUM_FMT_E_COMMA) &&
         g->elements[0] != static_cast<i32>(NUM_FMT_E_G);
}

}  // namespace

i32 char_to_dec_check_l_tail(const char* tail, i32 n, const num_fmt* fmt, char group_char) {
  const char* cur = fmt->local_currency;
  const i32 cl = static_cast<i32>(std::strlen(cur));
  for (i32 i = 0; i < n; ++i) {
    const char c = tail[i];
    if (c == 'E' || c == 'e') break;
    if (ascii_digit(c) || c == group_char || c == fmt->decimal_char) return EC_INVALID_NUMBER;
    if (cl > 0 && starts_ci(tail + i, n - i, cur)) return EC_INVALID_NUMBER;
  }
  return 0;
}

i32 char_to_dec_check_common_body_group(const char* grp, i32 n, const num_fmt* fmt, char group_char, i32 mode) {
  const num_fmt_grp* g = fmt->int_last;
  i32 rem = g == nullptr ? 0 : g->count;
  for (i32 i = n - 1; i >= 0; --i) {
    const char c = grp[i];
    if (c == group_char && !ascii_digit(c)) {
      if (g != nullptr && !is_unit_digit_group(g)) {
        g = g->prev;
        rem = g == nullptr ? 0 : g->count;
      }
      continue;
    }
    // a digit
    if (g == nullptr) return EC_INVALID_NUMBER;
    if (!is_unit_digit_group(g)) {
      if (mode != 7) return EC_INVALID_NUMBER;
      while (g != nullptr && !is_unit_digit_group(g)) g = g->prev;
      if (g == nullptr) return EC_INVALID_NUMBER;
      rem = g->count;
    }
    --rem;
    if (rem == 0) {
      g = g->prev;
      rem = g == nullptr ? 0 : g->count;
      if (mode != 7 && i > 0 && grp[i - 1] != group_char) return EC_INVALID_NUMBER;
    }
  }
  if (mode != 7) {
    // digits required by "0" elements must be present
    if (g != nullptr && is_unit_digit_group(g))
      for (i32 k = 0; k < rem; ++k)
        if (g->elements[k] == static_cast<i32>(NUM_FMT_E_0)) return EC_INVALID_NUMBER;
    for (const num_fmt_grp* p = g == nullptr ? nullptr : g->prev; p != nullptr; p = p->prev)
      for (i32 k = 0; k < p->count; ++k)
        if (p->elements[k] == static_cast<i32>(NUM_FMT_E_0)) return EC_INVALID_NUMBER;
  }
  return 0;
}

i32 char_to_dec_check_common_body_len(const char* clean, i32 n, const num_fmt* fmt) {
  i32 ints = 0, fracs = 0;
  bool after_point = false;
  for (i32 i = 0; i < n; ++i) {
    const char c = clean[i];
    if (c == 'E' || c == 'e') break;
    if (c == fmt->decimal_char && !ascii_digit(c)) {
      after_point = true;
    } else if (ascii_digit(c)) {
      if (after_point)
        ++fracs;
      else
        ++ints;
    }
  }
  i32 int_elems = 0;
  for (const num_fmt_grp* g = fmt->int_first; g != nullptr; g = g->next) int_elems += g->count;
  if (ints > int_elems || fracs > num_fmt_grp_count(fmt->frac)) return EC_INVALID_NUMBER;
  return 0;
}

i32 char_to_dec_x_body_check(i32 digits, const num_fmt* fmt) {
  const i32 zeros = num_fmt_grp_count(fmt->int_first), xs = num_fmt_grp_count(fmt->int_last);
  if (zeros > 0 ? digits != zeros + xs : digits > xs) return EC_INVALID_NUMBER;
  return 0;
}

i32 char_to_dec_process_prefix_postfix(struct qzenv* env, char* text, i32* len, const num_fmt* fmt, char group_char) {
  matcher m;
  m.env = env;
  m.fmt = fmt;
  m.mode = calc_var_get_compatible_mode(env);
  m.hex = fmt->kind == NUM_FMT_KIND_HEX;
  const char dc = fmt->decimal_char;
  i32 end = *len;
  if (end <= 0) return EC_INVALID_NUMBER;
  i32 i = 0;
  while (i < end && text[i] == ' ') ++i;
  if (i >= end) return EC_INVALID_NUMBER;
  const u32 fpre = fmt->prefix_flags, fpost = fmt->postfix_flags;
  i32 rc;
  while (i < end) {
    const char c = text[i];
    const bool at_start = !m.started;
    // a. sign
    if (at_start && m.pre == 0 && !m.hex && m.sign == 0) {
      if (c == '<' && end - i >= 2 && text[end - 1] == '>' && (fpost & NUM_FMT_E_PR)) {
        m.sign = 2;
        if ((rc = m.record_postfix(NUM_FMT_E_PR)) != 0) return rc;
        ++i;
        --end;
        continue;
      }
      if (c == '+' || c == '-') {
        m.sign = c == '-' ? 2 : 1;
        if ((rc = m.record_prefix(NUM_FMT_E_S)) != 0) return rc;
        ++i;
        continue;
      }
      const char last = text[end - 1];
      if ((last == '+' || last == '-') && end - 1 > i && (fpost & (NUM_FMT_E_S | NUM_FMT_E_MI))) {
        m.sign = last == '-' ? 2 : 1;
        if ((rc = m.record_postfix((fpost & NUM_FMT_E_S) ? NUM_FMT_E_S : NUM_FMT_E_MI)) != 0) return rc;
        --end;
        continue;
      }
    }
    // b. dollar
    if (at_start && c == '$' && (fpre & NUM_FMT_E_DOLLAR) && !(m.pre & NUM_FMT_E_DOLLAR)) {
      if ((rc = m.record_prefix(NUM_FMT_E_DOLLAR)) != 0) return rc;
      ++i;
      continue;
    }
    // c. currency texts
    if (at_start && (fpre & (NUM_FMT_E_L | NUM_FMT_E_C)) && !(m.pre & (NUM_FMT_E_L | NUM_FMT_E_C))) {
      u32 which = 0;
      const i32 n = match_currency(m, text + i, end - i, fpre, &which);
      if (n > 0) {
        if ((rc = m.record_prefix(which)) != 0) return rc;
        i += n;
        continue;
      }
    }
    if (!at_start && !m.hex && !m.exp_seen && !m.post_currency && (fpost & (NUM_FMT_E_L | NUM_FMT_E_C))) {
      u32 which = 0;
      const i32 n = match_currency(m, text + i, end - i, fpost, &which);
      if (n > 0 && (which != NUM_FMT_E_L || char_to_dec_check_l_tail(text + i + n, end - i - n, fmt, group_char) == 0)) {
        if ((rc = m.record_postfix(which)) != 0) return rc;
        m.post_currency = true;
        i += n;
        continue;
      }
    }
    // d. digits
    if (is_digit_of(m, c) && !(m.exp_seen && !ascii_digit(c))) {
      if (!m.hex && !m.exp_seen) {
        if (m.post_currency) return EC_INVALID_NUMBER;
        if (!m.point) m.grp[m.ngrp++] = c;
      }
      m.clean[m.nclean++] = c;
      m.started = true;
      m.any_digit = true;
      ++i;
      continue;
    }
    // e. group character
    if (c == group_char) {
      if (m.point || m.exp_seen || m.post_currency) return EC_INVALID_NUMBER;
      if (!m.hex) m.grp[m.ngrp++] = c;
      m.started = true;
      ++i;
      continue;
    }
    // f. decimal character
    if (c == dc) {
      if (m.hex || m.point || m.post_currency) return EC_INVALID_NUMBER;
      m.point = true;
      m.clean[m.nclean++] = c;
      m.started = true;
      ++i;
      continue;
    }
    // g. exponent
    if (!at_start && !m.hex && (fpost & NUM_FMT_E_EEEE)) {
      if ((c == 'E' || c == 'e') && !m.exp_seen) {
        if ((rc = m.record_postfix(NUM_FMT_E_EEEE)) != 0) return rc;
        m.exp_seen = true;
        m.clean[m.nclean++] = c;
        ++i;
        continue;
      }
      if (m.exp_seen && !m.exp_sign && (c == '+' || c == '-')) {
        m.exp_sign = true;
        m.clean[m.nclean++] = c;
        ++i;
        continue;
      }
    }
    return EC_INVALID_NUMBER;
  }
  // Every currency of the format and "EEEE" must have been matched.
  const u32 need = (fpre | fpost) & (NUM_FMT_E_DOLLAR | NUM_FMT_E_L | NUM_FMT_E_C | NUM_FMT_E_EEEE);
  if (((m.pre | m.post) & need) != need) return EC_INVALID_NUMBER;
  if ((fpost & NUM_FMT_E_L) && !(m.post & NUM_FMT_E_L)) return EC_INVALID_NUMBER;
  if ((fpost & NUM_FMT_E_C) && !(m.post & NUM_FMT_E_C)) return EC_INVALID_NUMBER;
  if ((fpre & NUM_FMT_E_C) && !(m.pre & NUM_FMT_E_C)) return EC_INVALID_NUMBER;
  if ((fpre & NUM_FMT_E_L) && !(m.pre & NUM_FMT_E_L)) return EC_INVALID_NUMBER;
  if (m.mode == 2) {
    const bool lead = (m.pre & NUM_FMT_E_S) != 0;
    if (lead && (fpost & NUM_FMT_E_MI)) return EC_INVALID_NUMBER;
    if ((fpost & NUM_FMT_E_S) && !(m.post & NUM_FMT_E_S)) return EC_INVALID_NUMBER;
    if ((fpre & NUM_FMT_E_S) && (!lead || (fpost & NUM_FMT_E_PR))) return EC_INVALID_NUMBER;
    if (!(fpre & NUM_FMT_E_S) && lead && (fpost & NUM_FMT_E_PR)) return EC_INVALID_NUMBER;
  }
  if (!m.any_digit && !m.hex) return EC_INVALID_NUMBER;
  if (!m.hex) {
    if (m.ngrp > 0 && (rc = char_to_dec_check_common_body_group(m.grp, m.ngrp, fmt, group_char, m.mode)) != 0)
      return rc;
    if (m.nclean > 0 && (rc = char_to_dec_check_common_body_len(m.clean, m.nclean, fmt)) != 0) return rc;
  } else if ((rc = char_to_dec_x_body_check(m.nclean, fmt)) != 0) {
    return rc;
  }
  i32 k = 0;
  if (m.sign == 2) text[k++] = '-';
  std::memcpy(text + k, m.clean, static_cast<size_t>(m.nclean));
  k += m.nclean;
  text[k] = 0;
  *len = k;
  return 0;
}

i32 char_to_dec_by_common_fmt(const char* clean, i32 len, const num_fmt* fmt, xdec* out) {
  const i32 rc = xdec_from_char_with_nls(out, clean, len, fmt->decimal_char);
  return rc == 0 ? 0 : (rc > 0 ? EC_INVALID_NUMBER : rc);
}

i32 char_to_dec_by_x_fmt(const char* clean, i32 len, xdec* out) {
  xdec_fill_zero(out);
  u64 acc = 0;
  xdec sixteen;
  xdec_fill_1_to_99(&sixteen, 16);
  for (i32 i = 0; i < len; ++i) {
    const i16 d = convert_hex(clean[i]);
    if (d < 0) return EC_INVALID_NUMBER;
    if (len <= 15) {
      acc = acc * 16 + static_cast<u64>(d);
      continue;
    }
    xdec dv;
    i32 rc = xdec_mul(out, &sixteen, out);
    if (rc == 0) rc = xdec_from_int64(&dv, d, 255);
    if (rc == 0) rc = xdec_add(out, &dv, out);
    if (rc != 0) return rc;
  }
  if (len <= 15) return xdec_from_ulint64(out, acc);
  return 0;
}

i32 char_to_dec_with_fmt_nls(struct qzenv* env, const char* text, i32 text_len, const char* fmt_text, i32 fmt_len,
                             const char* nls, i32 nls_len, const char* num_chars, xdec* out) {
  i32 rc = 0;
  if (text_len > NUM_FMT_IN_MAX || text_len < 0 || (text == nullptr && text_len > 0))
    rc = EC_INVALID_NUMBER;
  else if (fmt_text == nullptr || fmt_len < 0 || fmt_len > NUM_FMT_TEXT_MAX)
    rc = EC_INVALID_NUMBER_FORMAT;
  else if (nls != nullptr && (nls_len < 0 || nls_len > NUM_FMT_NLS_MAX))
    rc = EC_INVALID_NLS_PARAMETER_STRING;
  if (rc != 0) {
    num_fmt_push(env, rc, "char_to_dec_with_fmt_nls");
    return rc;
  }
  char buf[IN_BUF];
  if (text_len > 0) std::memcpy(buf, text, static_cast<size_t>(text_len));
  buf[text_len] = 0;
  alignas(8) u8 block[NUM_FMT_HEAP_SIZE];
  mem_heap* heap = mem_heap_create_low2(env, nullptr, nullptr, NUM_FMT_HEAP_SIZE, block, __FILE__, __LINE__, 0, 0);
  if (heap == nullptr) {
    num_fmt_push(env, EC_OUT_OF_MEMORY, "char_to_dec_with_fmt_nls");
    return EC_OUT_OF_MEMORY;
  }
  num_fmt* fmt = nullptr;
  num_fmt_ctx* ctx = nullptr;
  char before = ',';
  rc = num_fmt_compile(env, heap, fmt_text, fmt_len, num_chars, nls, nls_len, 0, &fmt, &ctx, &before);
  if (rc == 0) {
    std::memset(out, 0, sizeof(xdec));
    const char gc = fmt->point_state == 1 ? ',' : before;
    i32 len = text_len;
    if (fmt->kind == NUM_FMT_KIND_NUMBER) {
      rc = char_to_dec_process_prefix_postfix(env, buf, &len, fmt, gc);
      if (rc == 0) rc = char_to_dec_by_common_fmt(buf, len, fmt, out);
    } else if (fmt->kind == NUM_FMT_KIND_HEX) {
      rc = char_to_dec_process_prefix_postfix(env, buf, &len, fmt, gc);
      if (rc == 0) rc = char_to_dec_by_x_fmt(buf, len, out);
    } else {
      rc = EC_INVALID_NUMBER_FORMAT;
    }
  }
  mem_heap_free(env, heap);
  num_fmt_push(env, rc, "char_to_dec_with_fmt_nls");
  return rc;
}

i32 char_to_dec_with_fmt(struct qzenv* env, const char* text, i32 text_len, const char* fmt, i32 fmt_len, xdec* out,
                         const char* num_chars) {
  return char_to_dec_with_fmt_nls(env, text, text_len, fmt, fmt_len, nullptr, 0, num_chars, out);
}
