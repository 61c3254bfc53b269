// UTF-16 conversions: UTF-8 (and SQL_ASCII, whose bytes are read as UTF-8)
// and ISO 8859-1 by arithmetic; GBK, BIG5, ISO 8859-9, EUC-KR and GB18030
// through their code-point tables; EUC-JP, KOI8-R and ISO 8859-11 through
// their UTF-8 tables.  Local text and UTF-8 are read by the readers of the
// UTF-8 converters (cs_seq.h), UTF-16 by its unit reader there, and what a
// code page lacks is replaced as on the UTF-8 path: the UTF-16 forms give
// the characters, replacements and counts of the UTF-8 forms.
//
// Divisions: unit helpers; UTF-8 and UTF-16; ISO 8859-1; the code pages by
// table; dispatch and the exported calls.
#include "charset/charset.h"

#include <algorithm>
#include <cstring>

#include "charset/cs_ascii.h"
#include "charset/cs_internal.h"
#include "charset/cs_seq.h"
#include "charset/utf16_simd.h"

namespace {

using namespace cs;

inline u16 get16(const u8* s) {
  u16 v;
  memcpy(&v, s, 2);
  return v;
}
inline void put16(u8* d, u32 v) {
  u16 u = (u16)v;
  memcpy(d, &u, 2);
}

// Bytes of a code point in UTF-16: a unit, or a surrogate pair above U+FFFF.
inline u32 u16_bytes(u32 cp) { return cp >= 0x10000 ? 4 : 2; }

// Writes the m = u16_bytes(cp) bytes of a code point.
inline void put_cp16(u8* d, u32 cp, u32 m) {
  if (m == 4) {
    put16(d, 0xD800 | ((cp - 0x10000) >> 10));
    put16(d + 2, 0xDC00 | (cp & 0x3FF));
  } else {
    put16(d, cp);
  }
}

// ASCII bytes widened to units: how many of s[0..n) are ASCII (written to d
// as units when WRITE).  Words by the converters' ASCII test (cs_ascii.h).
template <bool WRITE>
inline u64 ascii_widen(const u8* s, u8* d, u64 n) {
  u64 i = 0;
  while (i + 8 <= n) {
    u64 a;
    memcpy(&a, s + i, 8);
    if (!ascii_word(a)) break;
    if (WRITE) {
      u16 u[8];
      for (int j = 0; j < 8; j++) u[j] = s[i + j];
      memcpy(d + 2 * i, u, 16);
    }
    i += 8;
  }
  while (i < n && s[i] < 0x80) {
    if (WRITE) put16(d + 2 * i, s[i]);
    i++;
  }
  return i;
}

// Units below 0x80 narrowed to bytes: how many of the n units at s.
template <bool WRITE>
u64 ascii_narrow(const u8* s, u8* d, u64 n) {
  u64 i = 0;
  while (i + 4 <= n) {
    u64 a;
    memcpy(&a, s + 2 * i, 8);
    if (a & 0xFF80FF80FF80FF80ULL) break;
    if (WRITE) {
      u16 u[4];
      memcpy(u, s + 2 * i, 8);
      for (int j = 0; j < 4; j++) d[i + j] = (u8)u[j];
    }
    i += 4;
  }
  while (i < n) {
    u16 u = get16(s + 2 * i);
    if (u >= 0x80) break;
    if (WRITE) d[i] = (u8)u;
    i++;
  }
  return i;
}

// One UTF-8 character (see utf8_to_utf16_low): a sequence the reader of
// every UTF-8 converter (cs_seq.h) finds a character; anything else, the
// three-byte form of a surrogate (ED A0-BF xx) among them, is invalid.
inline bool utf8_decode(const u8* s, u64 len, u32& cp, u32& w) {
  const seq q = utf8_seq(s, 0, len);
  if (q.kind != SEQ_CHAR) return false;
  w = q.len, cp = utf8_seq_cp(s, q.len);
  return true;
}

// Four UTF-8 bytes w (the first lowest) begin a three-byte character in its
// shortest form that is no surrogate: the hot loop's test of what
// utf8_decode takes.
inline bool three_byte_char(u32 w) {
  return (w & 0xC0C0F0) == 0x8080E0 && (w & 0x200F) != 0 && (w & 0x20FF) != 0x20ED;
}

inline u32 utf8_len_of(u32 cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : cp < 0x200000 ? 4 : cp < 0x4000000 ? 5 : 6;
}

inline void utf8_put(u8* d, u32 cp, u32 n) {
  if (n == 1) {
    d[0] = (u8)cp;
    return;
  }
  static const u8 lead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  for (u32 i = n - 1; i > 0; i--) {
    d[i] = (u8)(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  d[0] = (u8)(lead[n] | cp);
}

template <bool WRITE>
i32 u8_to_u16(const u8* s, u64 slen, u8* d, u64 room, counts& c) {
  u64 p = 0, q = 0, pairs = 0;  // characters: one per unit, less the pairs
  i32 ret = 0;
  // The block kernel, where the processor has one, takes over from kern_at;
  // where it stops, the scalar steps go through a block's worth before it
  // is tried again (it stops only near the end of the source or room, or
  // before invalid text).
  const u8u16_kernel_ops* kern = slen >= U8U16_BEFORE + U8U16_BLOCK ? u8u16_kernel() : nullptr;
  const u8u16_run_fn kern_run = !kern ? nullptr : WRITE ? kern->convert : kern->count;
  u64 kern_at = kern ? U8U16_BEFORE : NO_LIMIT;
  while (p < slen && q < room) {
    if (p >= kern_at) {
      kern_run(s, slen, d, room, p, q, pairs);
      kern_at = slen - p > U8U16_BLOCK ? p + U8U16_BLOCK : NO_LIMIT;
    }
    // Hot loop for runs of ASCII and of two- and three-byte characters while
    // source and room are ample.  It writes exactly the output: invalid input
    // may stop the conversion anywhere.
    const u64 p_end = std::min(slen >= 16 ? slen - 16 : 0, kern_at), q_end = room >= 32 ? room - 32 : 0;
    u8 sink[16];
    while (slen - p >= 16 && room - q >= 32 && p < kern_at) {
      if (s[p] < 0x80) {
        // Up to 8 ASCII bytes at a time; slots past the run go to a sink so
        // that exactly the output is written.
        u32 k;
        do {
          u64 a;
          memcpy(&a, s + p, 8);
          k = ascii_prefix(a);
          if (WRITE) {
            if (k == 8) {
              u16 u[8];
              for (int j = 0; j < 8; j++) u[j] = s[p + j];
              memcpy(d + q, u, 16);
            } else {
              for (u32 j = 0; j < 8; j++) put16(j < k ? d + q + 2 * j : sink + 2 * j, s[p + j]);
            }
          }
          p += k, q += 2 * k;
        } while (k == 8 && p <= p_end && q <= q_end);
        if (k == 8) continue;
      }
      do {
        // Four source bytes, the lead lowest.
        u32 w, w2;
        memcpy(&w, s + p, 4);
        memcpy(&w2, s + p + 3, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        w = __builtin_bswap32(w);
        w2 = __builtin_bswap32(w2);
#endif
        // Two three-byte characters in a row, the common case of CJK text.
        if (three_byte_char(w) && three_byte_char(w2)) {
          if (WRITE) {
            put16(d + q, (w & 0x0F) << 12 | (w & 0x3F00) >> 2 | (w & 0x3F0000) >> 16);
            put16(d + q + 2, (w2 & 0x0F) << 12 | (w2 & 0x3F00) >> 2 | (w2 & 0x3F0000) >> 16);
          }
          p += 6, q += 4;
          continue;
        }
        if (three_byte_char(w)) {
          if (WRITE) put16(d + q, (w & 0x0F) << 12 | (w & 0x3F00) >> 2 | (w & 0x3F0000) >> 16);
          p += 3;
        } else if ((w & 0xC0E0) == 0x80C0 && (w & 0x1E)) {  // two bytes, lead C2-DF
          if (WRITE) put16(d + q, (w & 0x1F) << 6 | (w & 0x3F00) >> 8);
          p += 2;
        } else {
          goto general;
        }
        q += 2;
      } while (s[p] >= 0x80 && p <= p_end && q <= q_end);
    }
    if (p >= kern_at) continue;
  general:
    if (p >= slen || q >= room) break;
    if (s[p] < 0x80 && room - q >= 2) {
      // A run of ASCII, handed back to the kernel at its next try.
      u64 n = std::min(slen - p, (room - q) / 2);
      if (kern_at > p && kern_at - p < n) n = kern_at - p;
      u64 k = ascii_widen<WRITE>(s + p, WRITE ? d + q : nullptr, n);
      p += k, q += 2 * k;
      continue;
    }
    u32 cp, w;
    if (!utf8_decode(s + p, slen - p, cp, w)) {
      ret = EC_STRING_NOT_INTEGRATED;
      goto done;
    }
    u32 m = u16_bytes(cp);
    if (m > room - q) {
      ret = EC_WARN_STRING_TRUNCATED;
      goto done;
    }
    if (WRITE) put_cp16(d + q, cp, m);
    p += w, q += m, pairs += m == 4;
  }
  if (p < slen) ret = full_room_result<PG_UTF8, true>(s, p, slen, true);
done:
  c.chars = q / 2 - pairs, c.used = p, c.written = q;
  return ret;
}

// A UTF-16 character that the conversion into code page ID refuses: a byte
// after the last whole unit, and for GB18030 a high surrogate without its
// low one.
template <int ID>
inline bool u16_refused(const src_char& c) {
  return c.sq.kind == SEQ_CUT || (ID == PG_GB18030 && c.sq.kind == SEQ_BAD && c.cp < 0xDC00);
}

// End of a conversion from UTF-16 stopped at s[p]: 0 at the end of the
// source; else the destination is full, and the character there is read
// first, so that one the conversion refuses is reported whatever the room
// (EC_STRING_NOT_INTEGRATED); any other gives EC_WARN_STRING_TRUNCATED.
template <int ID>
inline i32 u16_end(const u8* s, u64 p, u64 slen) {
  if (p >= slen) return 0;
  return u16_refused<ID>(utf16_char_into<ID>(s, p, slen)) ? EC_STRING_NOT_INTEGRATED : EC_WARN_STRING_TRUNCATED;
}

template <bool WRITE>
i32 u16_to_u8(const u8* s, u64 slen, u8* d, u64 room, counts& c) {
  u64 p = 0, q = 0, n = 0;
  i32 ret;
  const u32* tab = utf8_of_unit();
  while (slen - p >= 2 && q < room) {
    // Hot loop over four units at a time without surrogates, free of
    // branches between the one-, two- and three-byte forms.  Stores may run
    // up to 4 bytes past the output; the output that must still follow
    // overwrites them (at least 24 source bytes and 20 bytes of room remain
    // when the loop ends, and this direction stops early only for room).
    // Without the table (memory was short) the general step does it all.
    while (tab != nullptr && slen - p >= 32 && room - q >= 32) {
      u64 a;
      memcpy(&a, s + p, 8);
      // A surrogate among the four units: the general step takes it.
      u64 t = (a & 0xF800F800F800F800ULL) ^ 0xD800D800D800D800ULL;
      if ((t - 0x0001000100010001ULL) & ~t & 0x8000800080008000ULL) break;
      for (int j = 0; j < 4; j++) {
        u32 o = tab[get16(s + p + 2 * j)];
        if (WRITE) store_bytes4(d + q, o);
        q += o >> 24;
      }
      p += 8, n += 4;
    }
    if (slen - p < 2 || q >= room) break;
    u32 u = get16(s + p);
    if (u < 0x80) {
      u64 k = ascii_narrow<WRITE>(s + p, WRITE ? d + q : nullptr, std::min((slen - p) / 2, room - q));
      p += 2 * k, q += k, n += k;
      continue;
    }
    // A surrogate without its other half is no character: U+FFFD, since
    // valid UTF-8 holds no surrogate.
    const u16_seq c16 = utf16_seq(s, p, slen);
    const u32 cp = c16.kind == SEQ_CHAR ? c16.cp : 0xFFFD, w = c16.len;
    u32 m = utf8_len_of(cp);
    if (m > room - q) {
      ret = EC_WARN_STRING_TRUNCATED;
      goto done;
    }
    if (WRITE) utf8_put(d + q, cp, m);
    p += w, q += m, n++;
  }
  ret = u16_end<PG_UTF8>(s, p, slen);
done:
  c.chars = n, c.used = p, c.written = q;
  return ret;
}

template <bool WRITE>
i32 latin1_to_u16(const u8* s, u64 slen, u8* d, u64 room, counts& c) {
  u64 k = std::min(slen, room / 2);
  if (WRITE)
    for (u64 i = 0; i < k; i++) put16(d + 2 * i, s[i]);
  c.chars = c.used = k, c.written = 2 * k;
  return k < slen ? EC_WARN_STRING_TRUNCATED : 0;
}

// ISO 8859-1 from UTF-16: one byte per character.
template <bool WRITE>
i32 u16_to_latin1(const u8* s, u64 slen, u8* d, u64 room, counts& c) {
  u64 p = 0, q = 0;
  i32 ret;
  while (slen - p >= 2 && q < room) {
    // A character the page lacks becomes "?", as on the UTF-8 path.
    const u16_seq c16 = utf16_seq(s, p, slen);
    if (WRITE) d[q] = c16.kind == SEQ_CHAR && c16.cp <= 0xFF ? (u8)c16.cp : (u8)'?';
    p += c16.len, q++;
  }
  ret = u16_end<PG_ISO_8859_1>(s, p, slen);
  c.chars = q, c.used = p, c.written = q;
  return ret;
}

// The code pages without code-point tables convert through their UTF-8
// tables, whose values are UTF-8 characters.
template <int ID>
constexpr bool BY_UTF8_TABLE = ID == PG_EUC_JP || ID == PG_KOI8R || ID == PG_ISO_8859_11;

// The replacement of a character a code page lacks, or of an invalid
// sequence: U+FF1F for GBK and GB18030, "?" for the others.
template <int ID>
constexpr u32 REPLACEMENT_CP = ID == PG_GBK || ID == PG_GB18030 ? 0xFF1F : '?';
template <int ID>
constexpr u32 REPLACEMENT_CODE = ID == PG_GBK || ID == PG_GB18030 ? GB_FULLWIDTH_QUESTION : '?';

// The code point of one UTF-8 character packed big-endian into v (1 to 4
// bytes, as the UTF-8 tables hold them).
inline u32 packed_utf8_cp(u32 v) {
  if (v >= 0x1000000) return (v >> 24 & 0x07) << 18 | (v >> 16 & 0x3F) << 12 | (v >> 8 & 0x3F) << 6 | (v & 0x3F);
  if (v >= 0x10000) return (v >> 16 & 0x0F) << 12 | (v >> 8 & 0x3F) << 6 | (v & 0x3F);
  if (v >= 0x100) return (v >> 8 & 0x1F) << 6 | (v & 0x3F);
  return v;
}

// The code point of the local character key of w bytes, or the code page's
// replacement when it has no such character: by its table (its code-point
// table, or its UTF-8 table where it has none), and for GB18030's four-byte
// codes above the BMP by the linear rule.  A few Big5 codes stand for a
// letter and a combining mark (a table value of two code points, above
// 0x10FFFF): the letter is returned and the mark's code point goes to
// *mark, which is left alone for any other code.
template <int ID>
inline u32 local_cp(const local_index& ix, u32 key, u32 w, u32* mark = nullptr) {
  const u32 v = ix.find(key, w);
  if constexpr (BY_UTF8_TABLE<ID>) {
    (void)mark;
    return v ? packed_utf8_cp(v) : REPLACEMENT_CP<ID>;
  } else {
    if (ID == PG_BIG5 && v > 0x10FFFF) {
      if (mark != nullptr) *mark = v & 0xFFFF;
      return v >> 16;
    }
    if (v) return v;
    if (ID == PG_GB18030 && w == 4) {
      const u32 cp = gb4_supplementary_cp(key);
      if (cp) return cp;
    }
    return REPLACEMENT_CP<ID>;
  }
}

// Local text to UTF-16, one character of the page's reader at a time.
// Its steps are inlined whatever the number of pages built (flatten).
template <int ID, bool WRITE>
[[gnu::flatten]] i32 local_to_u16(const u8* s, u64 slen, u8* d, u64 room, counts& c) {
  const local_index ix = BY_UTF8_TABLE<ID> ? lu_index(ID) : lu16_index(ID);
  u64 p = 0, q = 0, n = 0;
  i32 ret = 0;
  while (p < slen && q < room) {
    if (s[p] < 0x80 && room - q >= 2) {
      u64 k = ascii_widen<WRITE>(s + p, WRITE ? d + q : nullptr, std::min(slen - p, (room - q) / 2));
      p += k, q += 2 * k, n += k;
      continue;
    }
    if constexpr (!BY_UTF8_TABLE<ID>) {
      // Hot loop for text of ASCII and two-byte codes of BMP characters while
      // source and room are ample, straight from the index: a table row of
      // two bytes is always a two-byte character of the page's reader.  Up
      // to 8 ASCII bytes at a time, slots past the run going to a sink, so
      // that exactly the output is written.  Anything else (a code without a
      // row, a value above U+FFFF, a Big5 letter with its mark, GB18030's
      // four-byte codes) takes the general step, and a run of 8 ASCII bytes
      // the ASCII step.  Without an index (memory was short) or for a page
      // of single bytes (no two-byte array) the other steps do it all.
      if (ix.two != nullptr && s[p] >= 0x80) {
        const u64 p0 = p;
        u8 sink[16];
        while (slen - p >= 8 && room - q >= 16) {
          if (s[p] < 0x80) {
            u64 a;
            memcpy(&a, s + p, 8);
            const u32 k = ascii_prefix(a);
            if (WRITE)
              for (u32 j = 0; j < 8; j++) put16(j < k ? d + q + 2 * j : sink + 2 * j, s[p + j]);
            p += k, q += 2 * k, n += k;
            if (k == 8) break;
            continue;
          }
          const u32 v = ix.two[((u32)s[p] << 8 | s[p + 1]) - 0x8000];
          if (v == 0 || v > 0xFFFF) break;
          if (WRITE) put16(d + q, v);
          p += 2, q += 2, n++;
        }
        if (p != p0) continue;
      }
    }
    const seq sq = local_seq<ID>(s, p, slen);
    if (sq.kind == SEQ_CUT) {
      ret = EC_STRING_NOT_INTEGRATED;
      goto done;
    }
    u32 cp, mark = 0;  // mark: the second code point of a Big5 letter with a mark
    if (s[p] < 0x80)
      cp = s[p];
    else if (sq.kind == SEQ_BAD)
      cp = REPLACEMENT_CP<ID>;
    else
      cp = local_cp<ID>(ix, pack_bytes(s + p, sq.len), sq.len, &mark);
    const u32 m1 = u16_bytes(cp), m = ID == PG_BIG5 && mark ? m1 + u16_bytes(mark) : m1;
    if (m > room - q) {
      ret = EC_WARN_STRING_TRUNCATED;
      goto done;
    }
    if (WRITE) {
      put_cp16(d + q, cp, m1);
      if (ID == PG_BIG5 && mark) put_cp16(d + q + m1, mark, m - m1);
    }
    p += sq.len, q += m, n++;
  }
  if (p < slen) ret = full_room_result<ID>(s, p, slen, true);
done:
  c.chars = n, c.used = p, c.written = q;
  return ret;
}

// The local code of a code point, or the page's replacement: by its table,
// and for GB18030 above the BMP by the linear rule, as the UTF-8 path.
template <int ID>
inline u32 local_code(const unicode_index& ix, u32 cp) {
  if (ID == PG_GB18030 && cp >= 0x10000) return gb4_of_cp(cp);
  const u32 v = ix.find_cp(cp, BY_UTF8_TABLE<ID> ? qz_unicode2utf8(cp) : cp);
  return v ? v : REPLACEMENT_CODE<ID>;
}

// UTF-16 to local text, one character of the UTF-16 reader at a time: the
// unit 0 is the byte 0, a pair is one character, and a surrogate without
// its other half one character the page lacks (GB18030 refuses a high
// surrogate without its low one).
template <int ID, bool WRITE>
[[gnu::flatten]] i32 u16_to_local(const u8* s, u64 slen, u8* d, u64 room, counts& c) {
  const unicode_index ix = BY_UTF8_TABLE<ID> ? ul_index(ID) : u16l_index(ID);
  u64 p = 0, q = 0, n = 0;
  i32 ret;
  while (slen - p >= 2 && q < room) {
    if (get16(s + p) < 0x80) {
      u64 k = ascii_narrow<WRITE>(s + p, WRITE ? d + q : nullptr, std::min((slen - p) / 2, room - q));
      p += 2 * k, q += k, n += k;
      continue;
    }
    // A Big5 letter and its combining mark are one character (and code).
    const src_char ch = utf16_char_into<ID>(s, p, slen);
    if (u16_refused<ID>(ch)) {
      ret = EC_STRING_NOT_INTEGRATED;
      goto done;
    }
    const u32 v = ch.pair ? ch.pair : ch.sq.kind == SEQ_CHAR ? local_code<ID>(ix, ch.cp) : REPLACEMENT_CODE<ID>;
    const u32 w = ch.sq.len;
    const u32 m = packed_len(v);
    if (m > room - q) {
      ret = EC_WARN_STRING_TRUNCATED;
      goto done;
    }
    if (WRITE) put_packed(d + q, v, m);
    p += w, q += m, n++;
  }
  ret = u16_end<ID>(s, p, slen);
done:
  c.chars = n, c.used = p, c.written = q;
  return ret;
}

bool id_supported(i32 id) { return id >= PG_UTF8 && id <= PG_ISO_8859_11; }

// SQL_ASCII bytes are taken as they are: its UTF-16 forms are those of
// UTF-8.
template <bool WRITE>
i32 to_u16(i32 id, const u8* s, u64 slen, u8* d, u64 room, counts& c) {
  switch (id) {
    case PG_UTF8:
    case PG_SQL_ASCII: return u8_to_u16<WRITE>(s, slen, d, room, c);
    case PG_GBK: return local_to_u16<PG_GBK, WRITE>(s, slen, d, room, c);
    case PG_BIG5: return local_to_u16<PG_BIG5, WRITE>(s, slen, d, room, c);
    case PG_ISO_8859_9: return local_to_u16<PG_ISO_8859_9, WRITE>(s, slen, d, room, c);
    case PG_EUC_JP: return local_to_u16<PG_EUC_JP, WRITE>(s, slen, d, room, c);
    case PG_EUC_KR: return local_to_u16<PG_EUC_KR, WRITE>(s, slen, d, room, c);
    case PG_KOI8R: return local_to_u16<PG_KOI8R, WRITE>(s, slen, d, room, c);
    case PG_ISO_8859_1: return latin1_to_u16<WRITE>(s, slen, d, room, c);
    case PG_GB18030: return local_to_u16<PG_GB18030, WRITE>(s, slen, d, room, c);
    case PG_ISO_8859_11: return local_to_u16<PG_ISO_8859_11, WRITE>(s, slen, d, room, c);
    default: return EC_CHAR_CODE_ERROR;
  }
}

template <bool WRITE>
i32 from_u16(i32 id, const u8* s, u64 slen, u8* d, u64 room, counts& c) {
  switch (id) {
    case PG_UTF8:
    case PG_SQL_ASCII: return u16_to_u8<WRITE>(s, slen, d, room, c);
    case PG_GBK: return u16_to_local<PG_GBK, WRITE>(s, slen, d, room, c);
    case PG_BIG5: return u16_to_local<PG_BIG5, WRITE>(s, slen, d, room, c);
    case PG_ISO_8859_9: return u16_to_local<PG_ISO_8859_9, WRITE>(s, slen, d, room, c);
    case PG_EUC_JP: return u16_to_local<PG_EUC_JP, WRITE>(s, slen, d, room, c);
    case PG_EUC_KR: return u16_to_local<PG_EUC_KR, WRITE>(s, slen, d, room, c);
    case PG_KOI8R: return u16_to_local<PG_KOI8R, WRITE>(s, slen, d, room, c);
    case PG_ISO_8859_1: return u16_to_latin1<WRITE>(s, slen, d, room, c);
    case PG_GB18030: return u16_to_local<PG_GB18030, WRITE>(s, slen, d, room, c);
    case PG_ISO_8859_11: return u16_to_local<PG_ISO_8859_11, WRITE>(s, slen, d, room, c);
    default: return EC_CHAR_CODE_ERROR;
  }
}

i32 convert(bool to, i32 id, const void* src, u64 slen, void* dst, u64 room, u64* chars, u64* used, u64* written) {
  if (!id_supported(id)) return EC_CHAR_CODE_ERROR;
  if (src == nullptr) slen = 0;
  if (dst == nullptr) room = 0;
  counts c;
  i32 r = to ? to_u16<true>(id, (const u8*)src, slen, (u8*)dst, room, c)
             : from_u16<true>(id, (const u8*)src, slen, (u8*)dst, room, c);
  c.store(chars, used, written);
  return r;
}

i32 count(bool to, i32 id, const void* text, u64 len, u64* bytes) {
  if (!id_supported(id)) return EC_CHAR_CODE_ERROR;
  counts c;
  i32 r = 0;
  if (text != nullptr && len != 0)
    r = to ? to_u16<false>(id, (const u8*)text, len, nullptr, NO_LIMIT, c)
           : from_u16<false>(id, (const u8*)text, len, nullptr, NO_LIMIT, c);
  if (bytes) *bytes = c.written;
  return r;
}

}  // namespace

QZ_API i32 qz_LocalToUtf16(const void* src, u64 slen, i32 id, void* dst, u64 room, u64* chars, u64* used,
                           u64* written) {
  return convert(true, id, src, slen, dst, room, chars, used, written);
}

QZ_API i32 qz_Utf16ToLocal(const void* src, u64 slen, i32 id, void* dst, u64 room, u64* chars, u64* used,
                           u64* written) {
  return convert(false, id, src, slen, dst, room, chars, used, written);
}

QZ_API i32 qz_get_local_to_utf16_byte_num(const void* text, u64 len, i32 id, u64* bytes) {
  return count(true, id, text, len, bytes);
}

QZ_API i32 qz_get_utf16_to_local_byte_num(const void* units, u64 len, i32 id, u64* bytes) {
  return count(false, id, units, len, bytes);
}

#define QZ_CS_PATH(name, to, id)                                                                        \
  QZ_API i32 name(const void* src, u64 slen, void* dst, u64 room, u64* chars, u64* used, u64* written) { \
    return convert(to, id, src, slen, dst, room, chars, used, written);                                 \
  }
QZ_CS_PATH(utf8_to_utf16, true, PG_UTF8)
QZ_CS_PATH(utf16_to_utf8, false, PG_UTF8)
QZ_CS_PATH(iso8859_1_to_utf16, true, PG_ISO_8859_1)
QZ_CS_PATH(utf16_to_iso8859_1, false, PG_ISO_8859_1)
QZ_CS_PATH(tis620_to_utf16, true, PG_ISO_8859_11)
QZ_CS_PATH(utf16_to_tis620, false, PG_ISO_8859_11)
#undef QZ_CS_PATH

QZ_API i32 LocalToUtf16_convert_code_with_map(const void* src, u64 slen, i32 id, void* dst, u64 room, u64* chars,
                                              u64* used, u64* written) {
  if (!choose_map2(id, nullptr)) return EC_CHAR_CODE_ERROR;
  return convert(true, id, src, slen, dst, room, chars, used, written);
}

QZ_API i32 Utf16ToLocal_convert_with_map(const void* src, u64 slen, i32 id, void* dst, u64 room, u64* chars,
                                         u64* used, u64* written) {
  if (!choose_map2(id, nullptr)) return EC_CHAR_CODE_ERROR;
  return convert(false, id, src, slen, dst, room, chars, used, written);
}

QZ_API i32 utf8_to_utf16_low(const void* src, u64 slen, u32* cp, u32* width) {
  u32 c = 0, w = 0;
  if (src == nullptr || slen == 0 || !utf8_decode((const u8*)src, slen, c, w)) return EC_STRING_NOT_INTEGRATED;
  if (cp) *cp = c;
  if (width) *width = w;
  return 0;
}

QZ_API i32 utf16_to_utf8_low(u32 cp, void* dst, u64 room, u32* needed) {
  cp &= 0x7FFFFFFF;
  u32 n = utf8_len_of(cp);
  if (needed) *needed = n;
  if (room < n) return EC_WARN_STRING_TRUNCATED;
  utf8_put((u8*)dst, cp, n);
  return 0;
}

QZ_API u32 utf8_to_unicode_value(u32 v) { return packed_utf8_cp(v); }

QZ_API i32 qz_get_char_unicode_vals(const void* text, u64 len, i32 id, i32* vals, u64* count_out) {
  const u8* s = (const u8*)text;
  u64 p = 0, n = 0;
  i32 ret = 0;
  const bool by_seq = id == PG_UTF8 || id == PG_GBK || id == PG_EUC_KR || id == PG_GB18030;
  const local_index ix = by_seq && id != PG_UTF8 ? lu16_index(id) : local_index{};
  while (s != nullptr && p < len) {
    u32 w = 1, cp = s[p];
    if (by_seq && cp >= 0x80) {
      // The sequences of the converters: an invalid one is one replacement
      // (U+FFFD in UTF-8 text), a cut one ends the text.
      const seq sq = seq_of(id, s, p, len);
      if (sq.kind == SEQ_CUT) {
        ret = EC_STRING_NOT_INTEGRATED;
        break;
      }
      w = sq.len;
      if (id == PG_UTF8)
        cp = sq.kind == SEQ_CHAR ? utf8_seq_cp(s + p, w) : 0xFFFD;
      else if (sq.kind == SEQ_BAD)
        cp = id == PG_EUC_KR ? '?' : 0xFF1F;
      else if (id == PG_GB18030)
        cp = local_cp<PG_GB18030>(ix, pack_bytes(s + p, w), w);
      else if (id == PG_GBK)
        cp = local_cp<PG_GBK>(ix, pack_bytes(s + p, w), w);
      else
        cp = local_cp<PG_EUC_KR>(ix, pack_bytes(s + p, w), w);
    }
    if (vals) vals[n] = (i32)cp;
    n++;
    p += w;
  }
  if (count_out) *count_out = n;
  return ret;
}
