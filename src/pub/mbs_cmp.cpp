// Multi-byte comparison with and without case, and upper- and lower-casing.
// ASCII letters always fold; with CASE_CONVERSION_ENHANCED = 1 the
// full-width Latin letters, Greek, Cyrillic and the Roman numerals of
// GB18030 and UTF-8 fold too.  Every rule keeps the character's length.
#include <cstring>

#include "pub/mbs.h"
#include "pub/mbs_settings.h"
#include "pub/mbs_walk.h"

using namespace mbs;

// All four tables hold zeros until qz_mbs_ncs_map_init runs. With mbs_ncs_map still empty,
// qz_mbsncmp_ncs would find any two single-byte characters equal.
u8 mbs_ncs_map[256];
// The marks only sort out lead bytes quickly; the range of the second byte decides in upper_mb and
// lower_mb whether a character really changes.
u8 mbs_ul_mark_gb18030[256];
u8 mbs_upper_mark_utf8[256];
u8 mbs_lower_mark_utf8[256];

void qz_mbs_ncs_map_init() {
  for (u32 c = 0; c < 256; c++) mbs_ncs_map[c] = static_cast<u8>((c >= 'A' && c <= 'Z') ? c + 0x20 : c);
  std::memset(mbs_ul_mark_gb18030, 0, 256);
  std::memset(mbs_upper_mark_utf8, 0, 256);
  std::memset(mbs_lower_mark_utf8, 0, 256);
  for (u8 c : {0xA2, 0xA3, 0xA6, 0xA7}) mbs_ul_mark_gb18030[c] = 1;
  // 0xCF and 0xD1 are marked for upper-casing only: small letters there move to 0xCE and 0xD0,
  // while lower_mb has no rule that starts from them.
  for (u8 c : {0xCE, 0xCF, 0xD0, 0xD1, 0xE2}) mbs_upper_mark_utf8[c] = 1;
  for (u8 c : {0xCE, 0xD0, 0xE2}) mbs_lower_mark_utf8[c] = 1;
}

namespace mbs {

// Returns the difference of the first unequal bytes taken as unsigned, so 0x41 against 0xC4 gives
// 65 - 196 = -131. Zero bytes do not end the comparison, and n = 0 gives 0.
i32 byte_diff(const u8* a, const u8* b, u32 n) {
  u32 i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    // The words are tested for equality only, since their numeric order depends on the byte order
    // of the machine. The byte loop restarts at the same i and finds the differing byte.
    if (x != y) break;
  }
  for (; i < n; i++)
    if (a[i] != b[i]) return static_cast<i32>(a[i]) - static_cast<i32>(b[i]);
  return 0;
}

}  // namespace mbs

namespace {

inline bool in(u8 v, u8 lo, u8 hi) { return v >= lo && v <= hi; }

// Upper-cases one character of l bytes (l >= 2) by the enhanced rules.
void upper_mb(charset_kind cs, u8* c, i32 l) {
  // Works in place and never changes l, which lets map_case overwrite the text and lets the
  // comparison keep both texts aligned by byte position.
  if (l == 2) {
    u8 s = c[1];
    if (cs == CS_GB18030) {
      if (!mbs_ul_mark_gb18030[c[0]]) return;
      switch (c[0]) {
        // The offsets map one range onto another: A2 A1 becomes A2 F1 and A2 AA becomes A2 FA.
        case 0xA2: if (in(s, 0xA1, 0xAA)) c[1] = s + 0x50; break;  // small Roman numerals
        case 0xA3: if (in(s, 0xE1, 0xFA)) c[1] = s - 0x20; break;  // full-width a-z
        case 0xA6: if (in(s, 0xC1, 0xD8)) c[1] = s - 0x20; break;  // Greek
        case 0xA7: if (in(s, 0xD1, 0xF1)) c[1] = s - 0x30; break;  // Cyrillic
      }
    } else if (cs == CS_UTF8) {
      if (!mbs_upper_mark_utf8[c[0]]) return;
      switch (c[0]) {
        case 0xCE: if (in(s, 0xB1, 0xBF)) c[1] = s - 0x20; break;
        // The capitals of these letters sit under the other lead byte, so both bytes change: CF 80
        // becomes CE A0.
        case 0xCF: if (in(s, 0x80, 0x89)) { c[0] = 0xCE; c[1] = s + 0x20; } break;
        case 0xD0: if (in(s, 0xB0, 0xBF)) c[1] = s - 0x20; break;
        // D1 80 becomes D0 A0 by the regular offset; D1 91 lies outside that range and needs its
        // own pair, D0 81.
        case 0xD1:
          if (in(s, 0x80, 0x8F)) { c[0] = 0xD0; c[1] = s + 0x20; }
          else if (s == 0x91) { c[0] = 0xD0; c[1] = 0x81; }
          break;
      }
    }
  } else if (l == 3 && cs == CS_UTF8) {
    // The second byte changes together with the third: EF BD 81 becomes EF BC A1.
    if (c[0] == 0xEF && c[1] == 0xBD && in(c[2], 0x81, 0x9A)) {  // full-width a-z
      c[1] = 0xBC;
      c[2] += 0x20;
    } else if (c[0] == 0xE2 && c[1] == 0x85 && in(c[2], 0xB0, 0xB9)) {  // small Roman numerals
      c[2] -= 0x10;
    }
  }
}

// Lower-cases one character of l bytes (l >= 2): the inverse rules.
void lower_mb(charset_kind cs, u8* c, i32 l) {
  if (l == 2) {
    u8 s = c[1];
    if (cs == CS_GB18030) {
      if (!mbs_ul_mark_gb18030[c[0]]) return;
      switch (c[0]) {
        case 0xA2: if (in(s, 0xF1, 0xFA)) c[1] = s - 0x50; break;
        case 0xA3: if (in(s, 0xC1, 0xDA)) c[1] = s + 0x20; break;
        case 0xA6: if (in(s, 0xA1, 0xB8)) c[1] = s + 0x20; break;
        case 0xA7: if (in(s, 0xA1, 0xC1)) c[1] = s + 0x30; break;
      }
    } else if (cs == CS_UTF8) {
      if (!mbs_lower_mark_utf8[c[0]]) return;
      switch (c[0]) {
        case 0xCE:
          // The range is split because only the first part stays under 0xCE: CE 91 becomes CE B1,
          // but CE A0 becomes CF 80.
          if (in(s, 0x91, 0x9F)) c[1] = s + 0x20;
          else if (in(s, 0xA0, 0xA9)) { c[0] = 0xCF; c[1] = s - 0x20; }
          break;
        case 0xD0:
          if (in(s, 0x90, 0x9F)) c[1] = s + 0x20;
          else if (in(s, 0xA0, 0xAF)) { c[0] = 0xD1; c[1] = s - 0x20; }
          else if (s == 0x81) { c[0] = 0xD1; c[1] = 0x91; }
          break;
      }
    }
  } else if (l == 3 && cs == CS_UTF8) {
    if (c[0] == 0xEF && c[1] == 0xBC && in(c[2], 0xA1, 0xBA)) {
      c[1] = 0xBD;
      c[2] -= 0x20;
    } else if (c[0] == 0xE2 && c[1] == 0x85 && in(c[2], 0xA0, 0xA9)) {
      c[2] += 0x10;
    }
  }
}

inline bool enhanced(qzenv* env) { return setting_case_enhanced(env) == 1; }

// Maps the case of len bytes in place, character by character; stops before
// a character that len cuts.  Returns the bytes walked.
template <class Cs, bool Upper>
u32 map_case(qzenv* env, u8* p, u32 len) {
  charset_kind cs = setting_charset();
  i32 enh = -1;  // read at the first multi-byte character
  u32 pos = 0;
  while (pos < len) {
    // pos is at a character start here, so a trail byte of GB18030 that looks like an ASCII letter
    // is not taken for one by the eight-byte path.
    if constexpr (Cs::ASCII_SINGLE) {
      u64 w;
      while (len - pos >= 8 && ascii8(p + pos, &w)) {
        w = Upper ? ascii8_upper(w) : ascii8_lower(w);
        std::memcpy(p + pos, &w, 8);
        pos += 8;
      }
      // The run can end exactly at len; leave before asking for the length of a character that is
      // not there.
      if (pos >= len) break;
    }
    i32 l = char_len<Cs>(p + pos, len - pos);
    // A negative length means len cuts the character. It stays unchanged and is not part of the
    // returned count.
    if (l < 0) break;
    if (l == 1) {
      u8 b = p[pos];
      // Case in ASCII differs by the one bit 0x20: 'a' 0x61 becomes 'A' 0x41 and back.
      if (Upper ? in(b, 'a', 'z') : in(b, 'A', 'Z')) p[pos] = static_cast<u8>(b ^ 0x20);
    } else {
      if (enh < 0) enh = enhanced(env);
      if (enh) {
        if constexpr (Upper)
          upper_mb(cs, p + pos, l);
        else
          lower_mb(cs, p + pos, l);
      }
    }
    pos += static_cast<u32>(l);
  }
  return pos;
}

template <bool Upper>
u32 map_case_any(qzenv* env, char* text, u32 len) {
  if (text == nullptr) return 0;
  // with_charset hands the lambda an object whose type stands for the character set; decltype
  // turns it into the template argument, so the loop itself has no test per character set.
  return with_charset([&](auto cs) { return map_case<decltype(cs), Upper>(env, U(text), len); });
}

// True when the character of l bytes at x is one the enhanced rules fold
// and the comparison has to upper-case both texts.
inline bool ncs_needs_upper(charset_kind cs, const u8* x, i32 l) {
  // For two bytes only the lead byte is tested, so capitals and unrelated characters under a
  // marked lead byte answer true as well. That costs a slower comparison, not a different answer
  // about equality.
  if (l == 2) {
    if (cs == CS_GB18030) return mbs_ul_mark_gb18030[x[0]] != 0;
    if (cs == CS_UTF8) return mbs_upper_mark_utf8[x[0]] != 0;
    return false;
  }
  if (l == 3 && cs == CS_UTF8)
    return (x[0] == 0xEF && x[1] == 0xBD && in(x[2], 0x81, 0x9A)) ||
           (x[0] == 0xE2 && x[1] == 0x85 && in(x[2], 0xB0, 0xB9));
  return false;
}

// The byte stream of a text upper-cased character by character, without a
// copy of the text.
template <class Cs>
struct upper_stream {
  const u8* p;
  u32 n;
  charset_kind cs;
  bool enh;
  // buf holds the upper-cased bytes of text offsets start up to, not including, end.
  u32 start = 0;  // text offset of buf[0]
  u32 end = 0;    // text offset after the bytes in buf
  bool raw = false;
  u8 buf[8] = {};

  // Positions must be asked for in ascending order without gaps. A load then happens exactly at
  // end, which is a character start; a jump could begin decoding in the middle of a character.
  u8 at(u32 pos) {
    if (pos >= end) load(pos);
    return buf[pos - start];
  }

  void load(u32 pos) {
    start = pos;
    if (!raw) {
      i32 l = char_len<Cs>(p + pos, n - pos);
      if (l > 0 && l <= 8) {
        std::memcpy(buf, p + pos, static_cast<u32>(l));
        if (l == 1) {
          if (in(buf[0], 'a', 'z')) buf[0] ^= 0x20;
        } else if (enh) {
          upper_mb(cs, buf, l);
        }
        end = pos + static_cast<u32>(l);
        return;
      }
      raw = true;  // a cut character: the rest stays as it is
    }
    // Once raw is set it stays set, and the remaining bytes are handed out unchanged in blocks of
    // up to eight.
    u32 k = n - pos < 8 ? n - pos : 8;
    std::memcpy(buf, p + pos, k);
    end = pos + k;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------
i32 qz_mbs_memcmp(qzenv*, const char* a, const char* b, u32 n) { return byte_diff(U(a), U(b), n); }

// n counts characters, not bytes, and both texts must end with a zero byte unless n characters or
// a difference come first.
i32 qz_mbsncmp(const char* a, const char* b, u32 n) {
  return with_charset([&](auto cs) -> i32 {
    using Cs = decltype(cs);
    const u8* x = U(a);
    const u8* y = U(b);
    u32 pos = 0;
    for (u32 i = 0; i < n; i++) {
      // Gives 0 when b ends here too, else a negative value: the shorter text sorts first.
      if (x[pos] == 0) return -static_cast<i32>(y[pos]);  // a ends here
      u32 l = term_len<Cs>(x + pos);
      for (u32 k = 0; k < l; k++)
        if (x[pos + k] != y[pos + k]) return static_cast<i32>(x[pos + k]) - static_cast<i32>(y[pos + k]);
      pos += l;
    }
    return 0;
  });
}

// The lengths are in bytes and n in characters. Reaching the end of either text without a
// difference counts as equal: "ab" against "abc" with n = 3 returns 0.
i32 qz_mbsncmp_ex(const char* a, u32 a_len, const char* b, u32 b_len, u32 n) {
  if (n == 0) return 0;
  return with_charset([&](auto cs) -> i32 {
    using Cs = decltype(cs);
    const u8* x = U(a);
    const u8* y = U(b);
    u32 pos = 0;
    for (u32 i = 0; i < n; i++) {
      if (pos >= a_len || pos >= b_len) return 0;
      i32 l = char_len<Cs>(x + pos, a_len - pos);
      u32 cl = l < 0 ? a_len - pos : static_cast<u32>(l);
      for (u32 k = 0; k < cl; k++, pos++) {
        if (pos >= b_len) return 0;
        if (x[pos] != y[pos]) return static_cast<i32>(x[pos]) - static_cast<i32>(y[pos]);
      }
    }
    return 0;
  });
}

i32 qz_mbsncmp_ncs(qzenv* env, const char* a, const char* b, u32 n) {
  const u8* x = U(a);
  const u8* y = U(b);
  // Identical bytes are equal under every folding rule, so the settings need not be read for them.
  if (std::memcmp(x, y, n) == 0) return 0;
  return with_charset([&](auto cset) -> i32 {
    using Cs = decltype(cset);
    charset_kind cs = setting_charset();
    i32 enh = -1;
    u32 pos = 0;
    while (pos < n) {
      if constexpr (Cs::ASCII_SINGLE) {
        // Runs of ASCII on both sides, eight bytes at a time.
        u64 wx, wy;
        while (n - pos >= 8 && ascii8(x + pos, &wx) && ascii8(y + pos, &wy) &&
               ascii8_lower(wx) == ascii8_lower(wy))
          pos += 8;
        if (pos >= n) break;
      }
      i32 l = char_len<Cs>(x + pos, n - pos);
      // A cut character is compared by its remaining bytes as they are. If one byte is left, it
      // takes the l == 1 path, where mbs_ncs_map leaves bytes outside A-Z alone.
      if (l < 0) l = static_cast<i32>(n - pos);
      if (l == 1) {
        i32 d = static_cast<i32>(mbs_ncs_map[x[pos]]) - static_cast<i32>(mbs_ncs_map[y[pos]]);
        if (d != 0) return d;
        pos++;
        continue;
      }
      if (enh < 0) enh = enhanced(env);
      // Both sides are tested because the small letter may stand in b only: CE A0 and CF 80 differ
      // in bytes yet fold together. The restart from the beginning is harmless, as everything
      // before pos has already matched.
      if (enh && (ncs_needs_upper(cs, x + pos, l) || ncs_needs_upper(cs, y + pos, l)))
        return qz_mbsncmp_ncs_ex(env, a, b, n);
      for (i32 k = 0; k < l; k++, pos++)
        if (x[pos] != y[pos]) return static_cast<i32>(x[pos]) - static_cast<i32>(y[pos]);
    }
    return 0;
  });
}

i32 qz_mbsncmp_ncs_ex(qzenv* env, const char* a, const char* b, u32 n) {
  return with_charset([&](auto cset) -> i32 {
    using Cs = decltype(cset);
    charset_kind cs = setting_charset();
    bool enh = enhanced(env);
    // Each text has its own stream, since characters at the same offset may differ in length. Case
    // mapping keeps lengths, so offset pos means the same place in both.
    upper_stream<Cs> sa{U(a), n, cs, enh};
    upper_stream<Cs> sb{U(b), n, cs, enh};
    for (u32 pos = 0; pos < n; pos++) {
      u8 p = sa.at(pos), q = sb.at(pos);
      if (p != q) return static_cast<i32>(p) - static_cast<i32>(q);
    }
    return 0;
  });
}

i32 qz_mbsncmp_f(qzenv* env, const char* a, const char* b, u32 n) { return qz_mbsncmp_fun(env, a, b, n); }

// Only the low 16 bits of flags count. A binary request, from the flags or from env, wins over
// QZ_MBS_CMP_NCS; without either, the function chosen by the settings decides.
i32 qz_mbsncmp_with_flag_f(qzenv* env, const char* a, const char* b, u32 n, u32 flags) {
  flags &= 0xFFFF;
  if ((flags & QZ_MBS_CMP_BINARY) || (env && (env->flags & QZ_ENV_FLAG_BINARY_CMP)))
    return byte_diff(U(a), U(b), n);
  if (!(flags & QZ_MBS_CMP_NCS)) return qz_mbsncmp_f(env, a, b, n);
  // Character set 0 cannot use the ASCII comparison: strncasecmp folds single bytes and would also
  // fold trail bytes, making 81 41 and 81 61 equal.
  if (setting_char_code() == 0 || enhanced(env)) return qz_mbsncmp_ncs(env, a, b, n);
  return ascii_ncmp(env, a, b, n);
}

// Compares b with the last n bytes of a: for a = "abcde", a_len = 5 and b = "de", n = 2, it starts
// at offset 3. The sign is that of b minus a.
i32 qz_memrcmp(const char* a, const char* b, u32 n, u32 a_len) {
  if (n > a_len) return 1;  // a holds fewer than n bytes: no match
  return byte_diff(U(b), U(a) + (a_len - n), n);
}

// ---------------------------------------------------------------------------
// Case mapping
// ---------------------------------------------------------------------------
void qz_mbsupper_ex(qzenv* env, char* text, u32 len) { map_case_any<true>(env, text, len); }

// done receives the bytes walked, which is less than len when the last character is cut, so a
// caller working in pieces knows where to resume.
void qz_mbsupper_low(qzenv* env, char* text, u32 len, u32* done) {
  u32 d = map_case_any<true>(env, text, len);
  if (done) *done = d;
}

char* qz_mbsupr(qzenv* env, char* text) {
  if (text) map_case_any<true>(env, text, static_cast<u32>(std::strlen(text)));
  return text;
}

void qz_mbslower_ex(qzenv* env, char* text, u32 len) { map_case_any<false>(env, text, len); }

void qz_mbslower_low(qzenv* env, char* text, u32 len, u32* done) {
  u32 d = map_case_any<false>(env, text, len);
  if (done) *done = d;
}

char* qz_mbslwr(qzenv* env, char* text) {
  if (text) map_case_any<false>(env, text, static_cast<u32>(std::strlen(text)));
  return text;
}

// Answers 1 for a-z and digits, and for a longer character that upper_mb would change; 'A' gives
// 0. Without the enhanced rules, multi-byte characters give 0.
i32 qz_is_mbsupper_charactor(qzenv* env, const char* ch, u32 len) {
  const u8* c = U(ch);
  if (len == 1) return (in(c[0], 'a', 'z') || in(c[0], '0', '9')) ? 1 : 0;
  if (len != 2 && len != 3) return 0;
  if (!enhanced(env)) return 0;
  // upper_mb writes in place, so it works on a copy and the caller's character stays untouched.
  u8 buf[3];
  std::memcpy(buf, c, len);
  upper_mb(setting_charset(), buf, static_cast<i32>(len));
  return std::memcmp(buf, c, len) != 0 ? 1 : 0;
}
