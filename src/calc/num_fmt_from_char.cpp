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

// Reads a text under a number format and yields an xdec. The entry point checks lengths, copies
// the text to a stack buffer, gets a compiled record from the cache or by compiling, and hands
// both to read_compiled. The matcher then walks the buffer once, its steps sharing one
// char_to_dec_match, and overwrites the buffer with an optional minus and the clean characters,
// which a decimal or hexadecimal converter reads. Each sign, dollar, currency and exponent step
// returns 1 when it consumed something, 0 when it does not apply and a negative code on failure,
// so the error codes must stay negative.
constexpr i32 IN_BUF = 1024;

inline bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Folds ASCII letters only. An empty word never matches, so a format without a currency text
// cannot match one of zero length.
bool starts_ci(const char* t, i32 n, const char* word) {
  const i32 w = static_cast<i32>(std::strlen(word));
  if (w == 0 || w > n) return false;
  for (i32 i = 0; i < w; ++i)
    if (lower(t[i]) != lower(word[i])) return false;
  return true;
}

// Only the first element is looked at, so a group must hold either digit elements or separators,
// not both. NULL and empty groups count as not being digit groups.
i32 is_unit_digit_group(const num_fmt_grp* g) {
  return g != nullptr && g->count > 0 && g->elements[0] != static_cast<i32>(NUM_FMT_E_COMMA) &&
         g->elements[0] != static_cast<i32>(NUM_FMT_E_G);
}

}  // namespace

// Looks at what follows a possible trailing local currency, up to an exponent letter. The caller
// takes a failure as "no currency here", not as an error. With "," as currency text, the first
// comma of "1,234," is followed by digits and is left to the separator step, while the last one
// has an empty tail and is taken as the currency.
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

// Makes *g a digit group before a digit is consumed. A digit that arrives where the format has a
// separator is an error, except in mode 7, which steps left over the separators and restarts rem
// from the group found. When *g already is a digit group, rem keeps its value.
i32 char_to_dec_get_digit_group(const num_fmt_grp** g, i32* rem, i32 mode) {
  if (*g == nullptr) return EC_INVALID_NUMBER;
  if (is_unit_digit_group(*g)) return 0;
  if (mode != 7) return EC_INVALID_NUMBER;
  const num_fmt_grp* p = *g;
  while (p != nullptr && !is_unit_digit_group(p)) p = p->prev;
  if (p == nullptr) return EC_INVALID_NUMBER;
  *g = p;
  *rem = p->count;
  return 0;
}

// Walks the integer part from right to left in step with the format's groups, starting at
// int_last; rem is the number of elements of the current group not yet used. Aligning on the right
// lets a text have fewer leading digits than the format.
i32 char_to_dec_check_common_body_group(const char* grp, i32 n, const num_fmt* fmt, char group_char, i32 mode) {
  const num_fmt_grp* g = fmt->int_last;
  i32 rem = g == nullptr ? 0 : g->count;
  for (i32 i = n - 1; i >= 0; --i) {
    const char c = grp[i];
    // A group character that is itself a digit is counted as a digit, matching the main loop,
    // which tests digits first.
    if (c == group_char && !ascii_digit(c)) {
      if (g != nullptr && !is_unit_digit_group(g)) {
        g = g->prev;
        rem = g == nullptr ? 0 : g->count;
      }
      continue;
    }
    // a digit
    if (!is_unit_digit_group(g)) {
      i32 rc = char_to_dec_get_digit_group(&g, &rem, mode);
      if (rc != 0) return rc;
    }
    --rem;
    if (rem == 0) {
      g = g->prev;
      rem = g == nullptr ? 0 : g->count;
      // A used-up group must be followed on its left by a separator or the start of the text.
      // Under 9,999 the text "1234" fails at the "2", because "1" stands where the comma belongs;
      // mode 7 lets it through and skips the comma group at the next digit.
      if (mode != 7 && i > 0 && grp[i - 1] != group_char) return EC_INVALID_NUMBER;
    }
  }
  // Digits are used from the right, so elements 0 to rem - 1 are those the text did not reach.
  // Under 0999 the text "12" leaves rem at 2 with a "0" at element 0, and is refused; mode 7
  // accepts it.
  if (mode != 7) {
    // digits required by "0" elements must be present
    if (g != nullptr && is_unit_digit_group(g))
      for (i32 k = 0; k < rem; ++k)
        if (g->elements[k] == static_cast<i32>(NUM_FMT_E_0)) return EC_INVALID_NUMBER;
    // Groups further left were not reached at all, so a "0" anywhere in them is a missing digit.
    for (const num_fmt_grp* p = g == nullptr ? nullptr : g->prev; p != nullptr; p = p->prev)
      for (i32 k = 0; k < p->count; ++k)
        if (p->elements[k] == static_cast<i32>(NUM_FMT_E_0)) return EC_INVALID_NUMBER;
  }
  return 0;
}

// Counts digits before and after the point and stops at the exponent, whose digits are not limited
// by the format's elements.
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
  // The sum includes separator groups, so it is only an upper bound; the group walk is what
  // refuses a digit for which no digit group is left.
  i32 int_elems = 0;
  for (const num_fmt_grp* g = fmt->int_first; g != nullptr; g = g->next) int_elems += g->count;
  if (ints > int_elems || fracs > num_fmt_grp_count(fmt->frac)) return EC_INVALID_NUMBER;
  return 0;
}

// With leading zeros in the format the digit count must be exact, otherwise it is a maximum: one
// zero and three X elements need exactly 4 digits, four X elements alone take up to 4.
i32 char_to_dec_x_body_check(i32 digits, const num_fmt* fmt) {
  const i32 zeros = num_fmt_grp_count(fmt->int_first), xs = num_fmt_grp_count(fmt->int_last);
  if (zeros > 0 ? digits != zeros + xs : digits > xs) return EC_INVALID_NUMBER;
  return 0;
}

i32 char_to_dec_is_digit(char c, i32 hex) {
  if (ascii_digit(c)) return 1;
  return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) ? 1 : 0;
}

// The new flag is tested against those matched so far before it is added. Only mode 2 tests; other
// modes just record it.
i32 char_to_dec_string_prefix_parse(char_to_dec_match* m, u32 flag) {
  if (m->mode == 2 && (num_to_char_prefix_fmt_restrict_check(flag, m->prefix) != 0 ||
                       num_to_char_postfix_fmt_prefix_restrict_check(flag, m->prefix) != 0))
    return EC_INVALID_NUMBER;
  m->prefix |= flag;
  return 0;
}

i32 char_to_dec_string_postfix_parse(char_to_dec_match* m, u32 flag) {
  if (m->mode == 2 && (num_to_char_postfix_fmt_prefix_restrict_check(flag, m->prefix) != 0 ||
                       num_to_char_postfix_fmt_postfix_restrict_check(flag, m->postfix) != 0))
    return EC_INVALID_NUMBER;
  m->postfix |= flag;
  return 0;
}

// Takes at most one sign, and only before the body and any other prefix. Trailing signs are found
// here too, by looking at the last character and shrinking *end, so the main loop never meets
// them: "12-" becomes "12" with sign 2. As this step runs before the dollar step, "$5-" still
// finds its minus.
i32 char_to_dec_is_nls_sign(char_to_dec_match* m, const char* text, i32* pos, i32* end) {
  const u32 fpost = m->fmt->postfix_flags;
  if (m->started || m->prefix != 0 || m->hex || m->sign != 0) return 0;
  const i32 i = *pos;
  const char c = text[i];
  i32 rc;
  // Both brackets go at once: for "<12>" the position becomes 1 and the end 3. Sign 2 means
  // negative, 1 an explicit plus.
  if (c == '<' && *end - i >= 2 && text[*end - 1] == '>' && (fpost & NUM_FMT_E_PR)) {
    m->sign = 2;
    if ((rc = char_to_dec_string_postfix_parse(m, NUM_FMT_E_PR)) != 0) return rc;
    ++*pos;
    --*end;
    return 1;
  }
  // Accepted whatever the format says; whether a leading sign suits the format is judged after
  // matching, in mode 2 only.
  if (c == '+' || c == '-') {
    m->sign = c == '-' ? 2 : 1;
    if ((rc = char_to_dec_string_prefix_parse(m, NUM_FMT_E_S)) != 0) return rc;
    ++*pos;
    return 1;
  }
  const char last = text[*end - 1];
  if ((last == '+' || last == '-') && *end - 1 > i && (fpost & (NUM_FMT_E_S | NUM_FMT_E_MI))) {
    m->sign = last == '-' ? 2 : 1;
    if ((rc = char_to_dec_string_postfix_parse(m, (fpost & NUM_FMT_E_S) ? NUM_FMT_E_S : NUM_FMT_E_MI)) != 0)
      return rc;
    --*end;
    return 1;
  }
  return 0;
}

i32 char_to_dec_is_nls_dollar(char_to_dec_match* m, const char* text, i32* pos, i32*) {
  if (m->started || text[*pos] != '$' || !(m->fmt->prefix_flags & NUM_FMT_E_DOLLAR) ||
      (m->prefix & NUM_FMT_E_DOLLAR))
    return 0;
  i32 rc = char_to_dec_string_prefix_parse(m, NUM_FMT_E_DOLLAR);
  if (rc != 0) return rc;
  ++*pos;
  return 1;
}

namespace {

// The currency texts of the format that may stand at this place: L first.
i32 match_currency(const num_fmt* fmt, const char* t, i32 n, u32 flags, u32* which) {
  if ((flags & NUM_FMT_E_L) && starts_ci(t, n, fmt->local_currency)) {
    *which = NUM_FMT_E_L;
    return static_cast<i32>(std::strlen(fmt->local_currency));
  }
  if ((flags & NUM_FMT_E_C) && starts_ci(t, n, fmt->iso_currency)) {
    *which = NUM_FMT_E_C;
    return static_cast<i32>(std::strlen(fmt->iso_currency));
  }
  return 0;
}

}  // namespace

// Before the body this matches a prefix currency, afterwards a postfix one, each at most once.
i32 char_to_dec_is_nls_c_l_currency(char_to_dec_match* m, const char* text, i32* pos, i32* end) {
  const num_fmt* fmt = m->fmt;
  const u32 fpre = fmt->prefix_flags, fpost = fmt->postfix_flags;
  const i32 i = *pos;
  u32 which = 0;
  i32 rc;
  if (!m->started) {
    if (!(fpre & (NUM_FMT_E_L | NUM_FMT_E_C)) || (m->prefix & (NUM_FMT_E_L | NUM_FMT_E_C))) return 0;
    const i32 n = match_currency(fmt, text + i, *end - i, fpre, &which);
    if (n <= 0) return 0;
    if ((rc = char_to_dec_string_prefix_parse(m, which)) != 0) return rc;
    *pos += n;
    return 1;
  }
  // A trailing currency may stand before the exponent but not after it has begun.
  if (m->hex || m->exp_index >= 0 || m->post_currency || !(fpost & (NUM_FMT_E_L | NUM_FMT_E_C))) return 0;
  const i32 n = match_currency(fmt, text + i, *end - i, fpost, &which);
  if (n <= 0) return 0;
  if (which == NUM_FMT_E_L && char_to_dec_check_l_tail(text + i + n, *end - i - n, fmt, m->group_char) != 0)
    return 0;
  if ((rc = char_to_dec_string_postfix_parse(m, which)) != 0) return rc;
  m->post_currency = 1;
  *pos += n;
  return 1;
}

i32 char_to_dec_is_nls_eeee_sign(char_to_dec_match* m, const char* text, i32* pos, i32*) {
  if (!m->started || m->hex || !(m->fmt->postfix_flags & NUM_FMT_E_EEEE)) return 0;
  const char c = text[*pos];
  if ((c == 'E' || c == 'e') && m->exp_index < 0) {
    i32 rc = char_to_dec_string_postfix_parse(m, NUM_FMT_E_EEEE);
    if (rc != 0) return rc;
    // From here on exp_index makes the main loop keep digits out of grp and refuse group
    // characters.
    m->exp_index = m->nclean;
    m->clean[m->nclean++] = c;
    ++*pos;
    return 1;
  }
  if (m->exp_index >= 0 && !m->exp_sign && (c == '+' || c == '-')) {
    m->exp_sign = 1;
    m->clean[m->nclean++] = c;
    ++*pos;
    return 1;
  }
  return 0;
}

i32 char_to_dec_check_prefix_postfix(const char_to_dec_match* m) {
  const u32 fpre = m->fmt->prefix_flags, fpost = m->fmt->postfix_flags;
  // Every currency of the format and "EEEE" must have been matched, each
  // where the format has it.
  const u32 need = (fpre | fpost) & (NUM_FMT_E_DOLLAR | NUM_FMT_E_L | NUM_FMT_E_C | NUM_FMT_E_EEEE);
  if (((m->prefix | m->postfix) & need) != need) return EC_INVALID_NUMBER;
  // The test above is satisfied by a match on either side; this one insists on the side where the
  // format has the currency.
  const u32 cur = NUM_FMT_E_L | NUM_FMT_E_C;
  if ((fpost & cur & ~m->postfix) != 0 || (fpre & cur & ~m->prefix) != 0) return EC_INVALID_NUMBER;
  // Mode 2 also ties the sign to its place: a format with a leading S refuses an unsigned "12",
  // which other modes accept.
  if (m->mode == 2) {
    const bool lead = (m->prefix & NUM_FMT_E_S) != 0;
    if (lead && (fpost & NUM_FMT_E_MI)) return EC_INVALID_NUMBER;
    if ((fpost & NUM_FMT_E_S) && !(m->postfix & NUM_FMT_E_S)) return EC_INVALID_NUMBER;
    if ((fpre & NUM_FMT_E_S) && (!lead || (fpost & NUM_FMT_E_PR))) return EC_INVALID_NUMBER;
    if (!(fpre & NUM_FMT_E_S) && lead && (fpost & NUM_FMT_E_PR)) return EC_INVALID_NUMBER;
  }
  return 0;
}

// Rewrites text in place and leaves it untouched on failure. The result is never longer than the
// input, since a minus replaces a consumed sign or bracket, but the buffer needs one more byte for
// the NUL.
i32 char_to_dec_process_prefix_postfix(struct qzenv* env, char* text, i32* len, const num_fmt* fmt, char group_char) {
  char_to_dec_match m;  // clean and grp: only their first nclean / ngrp bytes are read
  m.fmt = fmt;
  m.mode = calc_var_get_compatible_mode(env);
  m.hex = fmt->kind == NUM_FMT_KIND_HEX ? 1 : 0;
  m.group_char = group_char;
  m.prefix = m.postfix = 0;
  m.sign = 0;
  m.started = m.point = m.post_currency = m.exp_sign = m.any_digit = 0;
  m.point_index = m.exp_index = -1;
  m.nclean = m.ngrp = 0;
  const char dc = fmt->decimal_char;
  i32 end = *len;
  if (end <= 0) return EC_INVALID_NUMBER;
  i32 i = 0;
  while (i < end && text[i] == ' ') ++i;
  if (i >= end) return EC_INVALID_NUMBER;
  i32 rc;
  // Once the body has started, the sign and dollar steps no longer apply and
  // the currency step only for a currency after the number.
  const bool post_cur = (fmt->postfix_flags & (NUM_FMT_E_L | NUM_FMT_E_C)) != 0;
  // Every pass advances i, lowers end or returns, so the loop ends. After a step succeeds the
  // bounds are tested again, because the sign step may have moved end.
  while (i < end) {
    // a. sign, b. dollar, c. currency texts
    if ((!m.started || post_cur) && ((rc = char_to_dec_is_nls_sign(&m, text, &i, &end)) != 0 ||
        (rc = char_to_dec_is_nls_dollar(&m, text, &i, &end)) != 0 ||
        (rc = char_to_dec_is_nls_c_l_currency(&m, text, &i, &end)) != 0)) {
      if (rc < 0) return rc;
      continue;
    }
    const char c = text[i];
    // d. digits (only decimal ones in the exponent)
    if (ascii_digit(c) || char_to_dec_is_digit(c, m.hex && m.exp_index < 0)) {
      // grp receives integer digits with their separators, clean everything but separators:
      // "1,234.5" gives grp "1,234" and clean "1234.5" with point_index 4.
      if (!m.hex && m.exp_index < 0) {
        if (m.post_currency) return EC_INVALID_NUMBER;
        if (!m.point) m.grp[m.ngrp++] = c;
      }
      m.clean[m.nclean++] = c;
      m.started = m.any_digit = 1;
      ++i;
      continue;
    }
    // e. group character
    if (c == group_char) {
      if (m.point || m.exp_index >= 0 || m.post_currency) return EC_INVALID_NUMBER;
      if (!m.hex) m.grp[m.ngrp++] = c;
      m.started = 1;
      ++i;
      continue;
    }
    // f. decimal character
    if (c == dc) {
      if (m.hex || m.point || m.post_currency) return EC_INVALID_NUMBER;
      m.point = 1;
      m.point_index = m.nclean;
      m.clean[m.nclean++] = c;
      m.started = 1;
      ++i;
      continue;
    }
    // g. exponent
    if ((rc = char_to_dec_is_nls_eeee_sign(&m, text, &i, &end)) != 0) {
      if (rc < 0) return rc;
      continue;
    }
    return EC_INVALID_NUMBER;
  }
  if ((rc = char_to_dec_check_prefix_postfix(&m)) != 0) return rc;
  if (!m.any_digit && !m.hex) return EC_INVALID_NUMBER;
  if (!m.hex) {
    if (m.ngrp > 0 && (rc = char_to_dec_check_common_body_group(m.grp, m.ngrp, fmt, group_char, m.mode)) != 0)
      return rc;
    if (m.nclean > 0 && (rc = char_to_dec_check_common_body_len(m.clean, m.nclean, fmt)) != 0) return rc;
  } else if ((rc = char_to_dec_x_body_check(m.nclean, fmt)) != 0) {
    return rc;
  }
  i32 k = 0;
  // A plus is dropped. Hexadecimal texts never have a sign here, so their converter sees only
  // digits.
  if (m.sign == 2) text[k++] = '-';
  std::memcpy(text + k, m.clean, static_cast<size_t>(m.nclean));
  k += m.nclean;
  text[k] = 0;
  *len = k;
  return 0;
}

// The clean text still has the format's own decimal character, so the conversion must be told it.
// Positive results become EC_INVALID_NUMBER; negative codes pass through.
i32 char_to_dec_by_common_fmt(const char* clean, i32 len, const num_fmt* fmt, xdec* out) {
  const i32 rc = xdec_from_char_with_nls(out, clean, len, fmt->decimal_char);
  return rc == 0 ? 0 : (rc > 0 ? EC_INVALID_NUMBER : rc);
}

// Evaluates digits left to right, multiplying by 16 and adding: "1F" gives 1 * 16 + 15 = 31.
i32 char_to_dec_by_x_fmt(const char* clean, i32 len, xdec* out) {
  xdec_fill_zero(out);
  u64 acc = 0;
  xdec sixteen;
  xdec_fill_1_to_99(&sixteen, 16);
  for (i32 i = 0; i < len; ++i) {
    const i16 d = convert_hex(clean[i]);
    if (d < 0) return EC_INVALID_NUMBER;
    // Fifteen hexadecimal digits take 60 bits, so acc cannot overflow; longer texts do the same
    // steps in xdec arithmetic.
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

namespace {

// Reads the NUL-terminated copy buf of len bytes under a compiled format;
// before is the group character in force before the format was compiled.
i32 read_compiled(qzenv* env, char* buf, i32 len, const num_fmt* fmt, char before, xdec* out) {
  // Cleared first, so a text refused by the matcher leaves zero bytes in out.
  std::memset(out, 0, sizeof(xdec));
  // The record alone does not tell the earlier group character, which is why it is passed
  // separately and kept beside the record in the cache.
  const char gc = fmt->point_state == 1 ? ',' : before;
  i32 rc;
  if (fmt->kind == NUM_FMT_KIND_NUMBER) {
    rc = char_to_dec_process_prefix_postfix(env, buf, &len, fmt, gc);
    if (rc == 0) rc = char_to_dec_by_common_fmt(buf, len, fmt, out);
  } else if (fmt->kind == NUM_FMT_KIND_HEX) {
    rc = char_to_dec_process_prefix_postfix(env, buf, &len, fmt, gc);
    if (rc == 0) rc = char_to_dec_by_x_fmt(buf, len, out);
  } else {
    rc = EC_INVALID_NUMBER_FORMAT;
  }
  return rc;
}

}  // namespace

i32 char_to_dec_with_fmt_nls(struct qzenv* env, const char* text, i32 text_len, const char* fmt_text, i32 fmt_len,
                             const char* nls, i32 nls_len, const char* num_chars, xdec* out) {
  i32 rc = 0;
  // These limits must hold before the cache and the compiler see the format. An empty text passes
  // and is refused only by the matcher, so a bad format is reported ahead of it.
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
  // A private copy, because the matcher overwrites its input. IN_BUF must exceed NUM_FMT_IN_MAX to
  // leave room for the NUL.
  char buf[IN_BUF];
  if (text_len > 0) std::memcpy(buf, text, static_cast<size_t>(text_len));
  buf[text_len] = 0;
  // The cache key has no NLS string, so formats compiled with one must bypass the cache.
  if (nls == nullptr) {
    char before = ',';
    const num_fmt* kept = num_fmt_cache_get(fmt_text, fmt_len, num_chars, 0, &before);
    if (kept != nullptr) {
      rc = read_compiled(env, buf, text_len, kept, before, out);
      num_fmt_push(env, rc, "char_to_dec_with_fmt_nls");
      return rc;
    }
  }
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
  // Stored before the text is read, so a format is kept even if this text does not match it. The
  // cache copies the record deeply and does not depend on the heap freed below.
  if (rc == 0 && nls == nullptr) num_fmt_cache_put(fmt_text, fmt_len, num_chars, 0, fmt, before);
  if (rc == 0) rc = read_compiled(env, buf, text_len, fmt, before, out);
  // fmt and ctx live in this heap, so it is freed only after the last read of them, and also when
  // compiling failed.
  mem_heap_free(env, heap);
  num_fmt_push(env, rc, "char_to_dec_with_fmt_nls");
  return rc;
}

i32 char_to_dec_with_fmt(struct qzenv* env, const char* text, i32 text_len, const char* fmt, i32 fmt_len, xdec* out,
                         const char* num_chars) {
  return char_to_dec_with_fmt_nls(env, text, text_len, fmt, fmt_len, nullptr, 0, num_chars, out);
}
