// Padding to a display width, trimming, values whose trailing blanks are
// counted but not stored, and the checks of the NLS currency symbol and
// numeric characters.  A one-byte character takes one column, a longer one
// two (every character one in character mode).
#include <cstring>

#include "err/qzerr_stk.h"
#include "pub/mbs.h"
#include "pub/mbs_settings.h"
#include "pub/mbs_walk.h"
#include "pub/qzstr.h"

using namespace mbs;

namespace {

// Pads text to a column width, trims it, measures values whose trailing blanks are only counted,
// and checks NLS symbols and label names. Both padding entry points share one worker, which
// measures text and pad, settles the byte count against the limit and only then appends to the
// builder. The blank functions take stored bytes plus a blank count; most rest on one measuring
// helper that finds a cut last character and tells whether the blanks complete it. Character
// lengths come from the active charset, so multi-byte characters are stepped over whole.
constexpr const char* PAD_FUNC = "qz_get_lpad_str_low";
constexpr u32 PAD_BATCH = 4096;

// The NLS checks work before the dispatch is filled, by the charset setting.
template <class F>
decltype(auto) with_nls_charset(F&& f) {
  if (qz_mb_char_len_f_ex == nullptr) return with_setting_charset(f);
  return with_charset(f);
}

// Returns rc so that a caller can record and leave in one statement. Failures of the builder's
// append are passed on without this push.
i32 pad_fail(qzenv* env, i32 rc) {
  qzerr_stk_push(env, rc, PAD_FUNC, QZERR_TYPE_QZ);
  return rc;
}

// Appends count repetitions of the g bytes of pad, in batches.
i32 append_reps(qzenv* env, rt_memobj* heap, qzstr_builder* sb, const char* pad, u32 g, u64 count) {
  if (count == 0 || g == 0) return 0;
  // Above half the buffer at most one copy would fit, so batching gains nothing and the pad is
  // appended directly.
  if (g > PAD_BATCH / 2) {
    for (u64 i = 0; i < count; i++) {
      i32 rc = qzstr_append_with_length(env, heap, sb, pad, g);
      if (rc != 0) return rc;
    }
    return 0;
  }
  char buf[PAD_BATCH];
  u64 per = PAD_BATCH / g;
  // Limits the buffer setup to what is needed. With g = 3 a full batch is 1365 copies, 4095 bytes,
  // and a count of 3000 goes out as 1365, 1365 and 270.
  if (per > count) per = count;
  for (u64 i = 0; i < per; i++) std::memcpy(buf + i * g, pad, g);
  while (count > 0) {
    u64 k = count < per ? count : per;
    i32 rc = qzstr_append_with_length(env, heap, sb, buf, static_cast<u32>(k * g));
    if (rc != 0) return rc;
    count -= k;
  }
  return 0;
}

// A cut last character of n bytes that blanks cannot complete.
bool cut_stays(const char* tail, u32 n, i32 blanks) {
  if (n == 0) return false;
  i32 k = qz_mbstr_get_pad_blank(tail, n);
  return !(blanks > 0 && blanks >= k);
}

// Valid characters of a value with separate blanks; see
// qz_mbstr_get_valid_chars_with_blank_ex.  completed: the blanks complete
// the cut last character.
struct blank_result {
  u32 whole;      // whole stored characters
  u32 cut;        // bytes of a cut last character
  i32 k;          // blanks that complete it
  bool completed;
};

// A non-null starts needs an entry for each whole character and one more for a cut character that
// the blanks complete. That extra entry is written at the end without raising whole, so the caller
// must add the character to its own count.
blank_result blank_measure(const char* text, u32 len, i32 blanks, u32* starts) {
  blank_result r{0, 0, 0, false};
  if (starts != nullptr) {
    with_charset([&](auto cs) {
      using Cs = decltype(cs);
      const u8* p = U(text);
      u32 pos = 0;
      while (pos < len) {
        i32 l = char_len<Cs>(p + pos, len - pos);
        // A negative length ends the walk, and everything from pos to the end becomes the cut
        // tail.
        if (l < 0) break;
        starts[r.whole++] = pos;
        pos += static_cast<u32>(l);
      }
      r.cut = len - pos;
    });
  } else {
    r.whole = text ? qz_mbstrlen_end(text, len, &r.cut) : 0;
  }
  if (r.cut != 0) {
    r.k = qz_mbstr_get_pad_blank(text + len - r.cut, r.cut);
    r.completed = blanks > 0 && blanks >= r.k;
    if (r.completed && starts != nullptr) starts[r.whole] = len - r.cut;
  }
  return r;
}

// done is the number of bytes the case conversion covered. If the rest stays cut, the length
// shrinks to done and the blanks are dropped; otherwise length and blanks go back unchanged, with
// completing blanks still only counted. The shortening is an error only with strict 2.
i32 blank_case_tail(i32 strict, const char* text, u32 len, i32 blanks, u32 done, u32* out_len, i32* out_blanks) {
  if (done < len && cut_stays(text + done, len - done, blanks)) {
    if (out_len) *out_len = done;
    if (out_blanks) *out_blanks = 0;
    return strict == 2 ? EC_STRING_NOT_INTEGRATED : 0;
  }
  if (out_len) *out_len = len;
  if (out_blanks) *out_blanks = blanks;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Padding
// ---------------------------------------------------------------------------
i32 qz_lpad_calc_str_display_len(qzenv* env, const char* text, u32 len, i32 mode, u32 width, u32* cols,
                                 u32* bytes, i32* half) {
  // Measures the longest run of whole characters that fits in width; null text gives zeros. The
  // outputs are written even when an error is returned.
  u32 c = 0, pos = 0;
  i32 h = 0, rc = 0;
  if (text != nullptr) {
    with_charset([&](auto cs) {
      using Cs = decltype(cs);
      const u8* p = U(text);
      while (pos < len) {
        i32 l = char_len<Cs>(p + pos, len - pos);
        if (l < 0) {
          // In compatible mode 2 a cut character just ends the measured part.
          if (setting_compatible_mode(env) != 2) rc = EC_STRING_NOT_INTEGRATED;
          break;
        }
        u32 w = (mode == 1 || l == 1) ? 1 : 2;
        // The sum is taken in 64 bits so that a width near the u32 maximum cannot wrap it.
        if (static_cast<u64>(c) + w > width) {
          // One column is left but the next character needs two. With width 5 and three two-column
          // characters, c stops at 4, and 4 + 2 = 5 + 1 sets the half flag.
          if (w == 2 && static_cast<u64>(c) + 2 == static_cast<u64>(width) + 1) h = 1;
          break;
        }
        c += w;
        pos += static_cast<u32>(l);
      }
    });
  }
  if (cols) *cols = c;
  if (bytes) *bytes = pos;
  if (half) *half = h;
  return rc;
}

i32 qz_get_lpad_str_low(qzenv* env, rt_memobj* heap, const char* text, u32 len, u32 width, i32 mode,
                        i32 trunc_flag, const char* pad, u32 pad_len, i32 lob_flag, u32 max_bytes,
                        qzstr_builder* sb, i32 left) {
  static const char space = ' ';
  u32 cols, t;
  i32 h;
  i32 rc = qz_lpad_calc_str_display_len(env, text, len, mode, width, &cols, &t, &h);
  if (rc != 0) return pad_fail(env, rc);
  // Also the way out for text wider than width: t covers only the characters that fit.
  if (cols == width) return qzstr_append_with_length(env, heap, sb, text, t);
  // The text was cut before a two-column character, so a single space fills the last column on the
  // padded side and the pad is not used.
  if (h) {
    if (left && (rc = qzstr_append_with_length(env, heap, sb, &space, 1)) != 0) return rc;
    if ((rc = qzstr_append_with_length(env, heap, sb, text, t)) != 0) return rc;
    if (!left) rc = qzstr_append_with_length(env, heap, sb, &space, 1);
    return rc;
  }

  // Columns missing, filled with repetitions of the pad.
  u32 missing = width - cols;
  u32 c, g;
  i32 h2;
  // Here the whole text has been measured and at least one column is missing. The pad is measured
  // against that gap, giving the g bytes of one repetition.
  rc = qz_lpad_calc_str_display_len(env, pad, pad_len, mode, missing, &c, &g, &h2);
  if (rc != 0) return pad_fail(env, rc);
  // The pad yields no column and no half column, as an empty one does, so the text goes out
  // unpadded; this also keeps the division by c below from meeting zero.
  if (c == 0 && h2 == 0) return qzstr_append_with_length(env, heap, sb, text, t);
  u64 reps;
  u32 r = 0;
  i32 half;
  // One piece of the pad reaches the end of the gap, with a space added if a two-column character
  // does not fit.
  if (c == missing || h2) {
    reps = 1;
    half = h2;
  } else {
    // The pad is narrower than the gap: whole repetitions first, then a partial one of r bytes.
    // For 7 missing columns and pad "ab", reps is 3, rest is 1 and r is 1, giving "abababa".
    reps = missing / c;
    u32 rest = static_cast<u32>(missing - reps * c);
    u32 c3;
    rc = qz_lpad_calc_str_display_len(env, pad, pad_len, mode, rest, &c3, &r, &half);
    if (rc != 0) return pad_fail(env, rc);
  }

  u64 body = t + reps * g;
  u64 total = body + r + static_cast<u64>(half);
  // The limit is settled before anything is appended, so a size error leaves the builder as it
  // was. Only trunc_flag without lob_flag shortens the padding; the other cases fail.
  if (lob_flag) {
    if (total > max_bytes) return pad_fail(env, EC_OUT_OF_THE_MAX_LENGTH_OF_CLOB_IN);
  } else if (trunc_flag) {
    if (total > max_bytes) {
      if (body > max_bytes) {
        // Drops whole repetitions until the body fits. With max_bytes 10, t = 3 and a pad of one
        // three-byte character, reps becomes 2 and body 9; the one byte of room holds only a cut
        // character, which turns into a space.
        reps = (max_bytes >= t && g != 0) ? (max_bytes - t) / g : 0;
        body = t + reps * g;
      }
      // What of the pad still fits, in whole characters; a cut one becomes
      // the half-column space.
      u64 room = body <= max_bytes ? max_bytes - body : 0;
      u32 part = static_cast<u32>(room < pad_len ? room : pad_len);
      u32 chars;
      half = qz_mbget_valid_chars(pad, part, &chars, &r) != 0 ? 1 : 0;
      total = body + r + static_cast<u64>(half);
      // Still too long when the text alone exceeds max_bytes: no repetition and no room are left,
      // and total stays t. The text itself is never shortened to meet the byte limit.
      if (total > max_bytes) return pad_fail(env, EC_STRING_TRUNCATED);
    }
  } else if (total > max_bytes) {
    return pad_fail(env, EC_STRING_TRUNCATED);
  }

  // The half-column space stands at the outer edge, first when padding left and last when padding
  // right. An append that fails midway leaves the earlier pieces in the builder.
  if (left) {
    if (half && (rc = qzstr_append_with_length(env, heap, sb, &space, 1)) != 0) return rc;
    if ((rc = append_reps(env, heap, sb, pad, g, reps)) != 0) return rc;
    if ((rc = qzstr_append_with_length(env, heap, sb, pad, r)) != 0) return rc;
    return qzstr_append_with_length(env, heap, sb, text, t);
  }
  if ((rc = qzstr_append_with_length(env, heap, sb, text, t)) != 0) return rc;
  if ((rc = append_reps(env, heap, sb, pad, g, reps)) != 0) return rc;
  if ((rc = qzstr_append_with_length(env, heap, sb, pad, r)) != 0) return rc;
  return half ? qzstr_append_with_length(env, heap, sb, &space, 1) : 0;
}

i32 qz_get_lpad_str(qzenv* env, rt_memobj* heap, const char* text, u32 len, u32 width, i32 mode, i32 trunc_flag,
                    const char* pad, u32 pad_len, i32 lob_flag, u32 max_bytes, qzstr_builder* sb) {
  return qz_get_lpad_str_low(env, heap, text, len, width, mode, trunc_flag, pad, pad_len, lob_flag, max_bytes, sb,
                             1);
}

i32 qz_get_rpad_str(qzenv* env, rt_memobj* heap, const char* text, u32 len, u32 width, i32 mode, i32 trunc_flag,
                    const char* pad, u32 pad_len, i32 lob_flag, u32 max_bytes, qzstr_builder* sb) {
  return qz_get_lpad_str_low(env, heap, text, len, width, mode, trunc_flag, pad, pad_len, lob_flag, max_bytes, sb,
                             0);
}

// ---------------------------------------------------------------------------
// Trimming
// ---------------------------------------------------------------------------
void trim_left_space(const char** text, u32* len) {
  const char* p = *text;
  u32 n = *len;
  while (n > 0 && *p == ' ') {
    p++;
    n--;
  }
  *text = p;
  *len = n;
}

// Only the length changes; the bytes and any terminator stay in place, and the same pointer comes
// back without const.
char* trim_right_space(const char* text, u32* len) {
  u32 n = *len;
  while (n > 0 && text[n - 1] == ' ') n--;
  *len = n;
  return C(text);
}

// Treats set as a list of characters, not as a string to match: set "xy" turns "xyxa" into "a".
// Only the pointer and length move.
i32 trim_left(qzenv* env, const char* set, u32 set_len, const char** text, u32* len) {
  if (set == nullptr || set_len == 0 || *text == nullptr) return 0;
  // A zero in env counts as unset and falls back to the global setting.
  i32 sensitive = (env && env->case_sensitive != 0) ? env->case_sensitive : setting_case_sensitive();
  u32 flags = sensitive == 1 ? QZ_MBS_CMP_BINARY : QZ_MBS_CMP_NCS;
  with_charset([&](auto cs) {
    using Cs = decltype(cs);
    const u8* p = U(*text);
    const u8* s = U(set);
    u32 n = *len;
    while (n > 0) {
      i32 l = char_len<Cs>(p, n);
      // A cut last character is taken as one unit with all remaining bytes, here and in the set,
      // so both loops always advance.
      u32 tl = l < 0 ? n : static_cast<u32>(l);
      bool member = false;
      for (u32 sp = 0; sp < set_len && !member;) {
        i32 sl = char_len<Cs>(s + sp, set_len - sp);
        u32 cl = sl < 0 ? set_len - sp : static_cast<u32>(sl);
        // The lengths must agree first, so the comparison covers one whole unit on each side.
        member = cl == tl && qz_mbsncmp_with_flag_f(env, C(p), C(s + sp), tl, flags) == 0;
        sp += cl;
      }
      if (!member) break;
      p += tl;
      n -= tl;
    }
    *text = C(p);
    *len = n;
  });
  return 0;
}

// ---------------------------------------------------------------------------
// Values with separate blanks
// ---------------------------------------------------------------------------
i32 qz_mbstr_get_pad_blank(const char* tail, u32 n) {
  if (n == 0) return 0;
  // Keeps n + 3 within the 13 bytes of buf.
  if (n > 10) n = 10;
  char buf[13];
  std::memcpy(buf, tail, n);
  std::memset(buf + n, ' ', 3);
  // If k of the three added blanks complete the cut character, the buffer counts as 1 + (3 - k)
  // characters, so k is 4 minus the count. A tail that needs one blank gives 3 characters and k =
  // 1.
  return 4 - static_cast<i32>(qz_mbstrlen_ex(buf, n + 3));
}

// bytes may come out larger than len: it then includes completing blanks that are not in text.
// With len 5, blanks 4 and k = 1 it gives 6 bytes and 3 blanks left. chars leaves out the blanks
// that remain separate.
i32 qz_mbstr_get_valid_chars_with_blank_ex(const char* text, u32 len, i32 blanks, u32* bytes, i32* blanks_left,
                                           u32* chars, u32* starts, i32 strict) {
  blank_result r = blank_measure(text, len, blanks, starts);
  u32 b = len, c = r.whole;
  i32 left = blanks, rc = 0;
  if (r.cut != 0) {
    if (r.completed) {
      c++;
      b = len + static_cast<u32>(r.k);
      left = blanks - r.k;
    } else {
      b = len - r.cut;
      left = 0;
      if (strict == 2) rc = EC_STRING_NOT_INTEGRATED;
    }
  }
  if (bytes) *bytes = b;
  if (blanks_left) *blanks_left = left;
  if (chars) *chars = c;
  return rc;
}

i32 qz_mbstr_get_valid_chars_with_blank(const char* text, u32 len, i32 blanks, u32* bytes, i32* blanks_left,
                                        u32* chars, i32 strict) {
  return qz_mbstr_get_valid_chars_with_blank_ex(text, len, blanks, bytes, blanks_left, chars, nullptr, strict);
}

// Turns a valid length back into the stored form, where completing blanks stay in the count: valid
// 6, len 5 and blanks 4 give 5 and 4, not 6 and 3.
void qz_mbstr_calc_integrated_alen_blank(u32 valid, u32 len, i32 blanks, u32* bytes, i32* blanks_out) {
  if (valid < len) {
    *bytes = valid;
    *blanks_out = 0;
  } else {
    *bytes = len;
    *blanks_out = blanks;
  }
}

i32 qz_mbstr_get_valid_bytes_with_blank(const char* text, u32 len, i32 blanks, u32* bytes, i32* blanks_out,
                                        i32 strict) {
  u32 valid;
  i32 rc = qz_mbstr_get_valid_chars_with_blank(text, len, blanks, &valid, nullptr, nullptr, strict);
  u32 b;
  i32 bl;
  qz_mbstr_calc_integrated_alen_blank(valid, len, blanks, &b, &bl);
  if (bytes) *bytes = b;
  if (blanks_out) *blanks_out = bl;
  return rc;
}

// Returns text itself unless blanks complete a cut character; then buffer gets the text and just
// those blanks, and the others stay in blanks_left. The size argument is not consulted, so buffer
// must hold len plus the completing blanks.
const char* qz_mbstr_get_valid_chars_with_blank_copy(const char* text, u32 len, i32 blanks, u32* bytes,
                                                     i32* blanks_left, u32* chars, char* buffer, u32, i32 strict,
                                                     i32* err) {
  u32 valid;
  i32 rc = qz_mbstr_get_valid_chars_with_blank(text, len, blanks, &valid, blanks_left, chars, strict);
  if (bytes) *bytes = valid;
  if (err) *err = rc;
  if (valid > len) {
    std::memcpy(buffer, text, len);
    std::memset(buffer + len, ' ', valid - len);
    return buffer;
  }
  return text;
}

// Unlike the variant above, writes every blank out, so buffer must hold len + blanks bytes
// whenever the blanks are kept.
const char* qz_mbstr_get_valid_chars_with_blank_copy_all(const char* text, u32 len, i32 blanks, u32* bytes,
                                                         u32* chars, char* buffer, u32, i32 strict, i32* err) {
  blank_result r = blank_measure(text, len, blanks, nullptr);
  if (err) *err = 0;
  if (r.cut != 0 && !r.completed) {
    if (bytes) *bytes = len - r.cut;
    if (chars) *chars = r.whole;
    if (err && strict == 2) *err = EC_STRING_NOT_INTEGRATED;
    return text;
  }
  // No cut character can be left here, since completing one takes at least one blank; whole is
  // therefore the full count.
  if (blanks <= 0) {
    if (bytes) *bytes = len;
    if (chars) *chars = r.whole;
    return text;
  }
  // The completing blanks make one character, every other blank one more.
  u32 c = r.whole + static_cast<u32>(blanks);
  // With one whole character, k = 2 and 4 blanks, the sum 5 drops to 4: the whole one, the
  // completed one and two blanks.
  if (r.completed) c -= static_cast<u32>(r.k) - 1;
  std::memcpy(buffer, text, len);
  std::memset(buffer + len, ' ', static_cast<u32>(blanks));
  if (bytes) *bytes = len + static_cast<u32>(blanks);
  if (chars) *chars = c;
  return buffer;
}

i32 qz_mbsupper_with_blank(qzenv* env, i32 strict, char* text, u32 len, i32 blanks, u32* out_len,
                           i32* out_blanks) {
  u32 done;
  qz_mbsupper_low(env, text, len, &done);
  return blank_case_tail(strict, text, len, blanks, done, out_len, out_blanks);
}

i32 qz_mbslower_with_blank_low(qzenv* env, i32 strict, char* text, u32 len, i32 blanks, u32* out_len,
                               i32* out_blanks, u32* walked) {
  u32 done;
  qz_mbslower_low(env, text, len, &done);
  // walked gets the converted byte count even where the reported length is the full len.
  if (walked) *walked = done;
  return blank_case_tail(strict, text, len, blanks, done, out_len, out_blanks);
}

i32 qz_mbslower_with_blank_ex(qzenv* env, i32 strict, char* text, u32 len, i32 blanks, u32* out_len,
                              i32* out_blanks, u32* walked) {
  return qz_mbslower_with_blank_low(env, strict, text, len, blanks, out_len, out_blanks, walked);
}

i32 qz_mbslower_with_blank(qzenv* env, i32 strict, char* text, u32 len, i32 blanks, u32* out_len,
                           i32* out_blanks) {
  return qz_mbslower_with_blank_low(env, strict, text, len, blanks, out_len, out_blanks, nullptr);
}

// ---------------------------------------------------------------------------
// NLS checks
// ---------------------------------------------------------------------------
i32 nls_str_char_is_valid(u8 byte) {
  // Returns 1 for an allowed byte: anything but a digit, a sign or an angle bracket.
  if ((byte >= '0' && byte <= '9') || byte == '+' || byte == '-' || byte == '<' || byte == '>') return 0;
  return 1;
}

// On success returns 1 and shortens len to the accepted bytes; on failure returns 0 and leaves len
// alone.
i32 nls_get_l_currency_with_check(const char* text, i32* len, i32 any) {
  i32 n = *len;
  if (text == nullptr || n <= 0) return 0;
  // A character that crosses byte 10 counts as cut and is left out: four three-byte characters are
  // accepted as 9 bytes.
  if (n > 10) n = 10;
  const u8* p = U(text);
  i32 accepted = with_nls_charset([&](auto cs) -> i32 {
    using Cs = decltype(cs);
    u32 pos = 0, end = static_cast<u32>(n);
    while (pos < end) {
      i32 l = Cs::len_ex(p + pos, end - pos);
      if (l < 0) return pos == 0 ? -1 : static_cast<i32>(pos);  // a cut character ends the symbol
      if (!any && l == 1 && !nls_str_char_is_valid(p[pos])) return -1;
      pos += static_cast<u32>(l);
    }
    return static_cast<i32>(pos);
  });
  if (accepted < 0) return 0;
  // Only a lone E is refused; a longer symbol may begin with it.
  if (!any && accepted == 1 && (p[0] == 'E' || p[0] == 'e')) return 0;
  *len = accepted;
  return 1;
}

i32 nls_numeric_character_is_valid_low(u8 byte, i32 any) {
  // The byte must be a complete character on its own, even when any is set.
  bool single = with_nls_charset([&](auto cs) { return decltype(cs)::len_ex(&byte, 1) == 1; });
  if (!single) return 0;
  if (any) return 1;
  if (byte == 'E' || byte == 'e') return 0;
  return nls_str_char_is_valid(byte);
}

i32 nls_numeric_character_is_valid(const char* text, i32 len, i32 any) {
  if (text == nullptr || len < 2 || len > 75) return 0;
  // The two characters must differ. Only the first two bytes are examined, whatever len is.
  if (text[0] == text[1]) return 0;
  return (nls_numeric_character_is_valid_low(U(text)[0], any) && nls_numeric_character_is_valid_low(U(text)[1], any))
             ? 1
             : 0;
}

// Returns 1 for a null or empty name, 0 at the first comma or colon. The name must be
// zero-terminated.
i32 label_check_compose_name_valid(const char* name) {
  if (name == nullptr) return 1;
  return with_charset([&](auto cs) -> i32 {
    using Cs = decltype(cs);
    const u8* p = U(name);
    while (*p != 0) {
      if (*p == ',' || *p == ':') return 0;
      // Steps by whole characters, so the test above sees only first bytes and a later byte of a
      // longer character is not taken for a separator.
      p += term_len<Cs>(p);
    }
    return 1;
  });
}
