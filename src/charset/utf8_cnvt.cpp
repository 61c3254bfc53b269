// Local code pages to and from UTF-8: sorted tables for the multi-byte and
// single-byte code pages, arithmetic for ISO 8859-1, the linear rule for the
// GB18030 four-byte codes outside the tables.
#include "charset/charset.h"

#include <algorithm>

#include "charset/cs_ascii.h"
#include "charset/cs_internal.h"
#include "charset/cs_seq.h"

QZ_API u32 qz_gb18030_to_unicode(u32 code) {
  u32 b0 = code >> 24, b1 = (code >> 16) & 0xFF, b2 = (code >> 8) & 0xFF, b3 = code & 0xFF;
  return b0 * 12600u + b1 * 1260u + b2 * 10u + b3 - 1810682u;
}

QZ_API u32 qz_unicode2utf8(u32 cp) {
  if (cp < 0x80) return cp;
  if (cp < 0x800) return (0xC0 | (cp >> 6)) << 8 | (0x80 | (cp & 0x3F));
  if (cp < 0x10000) return (0xE0 | (cp >> 12)) << 16 | (0x80 | ((cp >> 6) & 0x3F)) << 8 | (0x80 | (cp & 0x3F));
  if (cp <= 0x10FFFF)
    return (0xF0 | (cp >> 18)) << 24 | (0x80 | ((cp >> 12) & 0x3F)) << 16 | (0x80 | ((cp >> 6) & 0x3F)) << 8 |
           (0x80 | (cp & 0x3F));
  return cs::U8_FULLWIDTH_QUESTION;
}

QZ_API u32 qz_gb18030_utf8_ex(u32 code) { return qz_unicode2utf8(qz_gb18030_to_unicode(code)); }

QZ_API u32 qz_utf82unicode(u32 u) {
  return ((u >> 24) & 0x07) << 18 | ((u >> 16) & 0x3F) << 12 | ((u >> 8) & 0x3F) << 6 | (u & 0x3F);
}

QZ_API u32 qz_utf8_gb18030_ex(u32 utf8) { return cs::gb4_of_cp(qz_utf82unicode(utf8)); }

namespace {

using namespace cs;

// ASCII at s[p] in the hot loops below (at least 32 source bytes and 32
// bytes of room left): a run of eight or more is copied by ascii_run, which
// leaves 24 of each; a shorter one is stored as a whole word, the bytes past
// it to be overwritten by what follows.  False when ASCII may still follow,
// true when s[p] is the next non-ASCII byte.
template <bool WRITE>
inline bool hot_ascii(const u8* s, u64 slen, u8* d, u64 room, u64& p, u64& q, u64& n) {
  u64 a;
  memcpy(&a, s + p, 8);
  if (ascii_word(a)) {
    u64 k = ascii_run<WRITE>(s + p, WRITE ? d + q : nullptr, std::min(slen - p, room - q) - 24);
    p += k, q += k, n += k;
    return false;
  }
  if (WRITE) memcpy(d + q, &a, 8);
  u32 k = ascii_before(a);
  p += k, q += k, n += k;
  return true;
}

// The UTF-8 form (packed) of the local character key of w bytes, 0 when
// the code page has no such character: by its table, and for GB18030's
// four-byte codes above the BMP by the linear rule.
template <int ID>
inline u32 local_utf8(const local_index& ix, u32 key, u32 w) {
  const u32 v = ix.find(key, w);
  if (v || ID != PG_GB18030 || w != 4) return v;
  const u32 cp = gb4_supplementary_cp(key);
  return cp ? qz_unicode2utf8(cp) : 0;
}

// Local text to UTF-8 by table (the id 1 copies UTF-8 through by characters).
// Without WRITE it only counts: the pre-passes share this walk, so their
// counts are the converter's by construction.
template <int ID, bool WRITE>
i32 local_to_utf8(const u8* s, u64 slen, u8* d, u64 room, bool strict, counts& c) {
  const local_index ix = lu_index(ID);
  u64 p = 0, q = 0, n = 0;
  i32 ret = 0;
  while (p < slen && q < room) {
    if constexpr (ID == PG_GBK || ID == PG_GB18030 || ID == PG_BIG5) {
      // Hot loop for runs of ASCII and of two-byte codes with a three-byte
      // UTF-8 value, while source and room are ample (a table row of two
      // bytes is always a two-byte character of the page's reader).  Stores
      // may run up to 8 bytes past the output; those bytes are overwritten by
      // the output that must still follow (at least 24 source bytes and 24
      // bytes of room remain when the loop ends, every two source bytes give
      // at least one byte, and nothing but room or a character cut at the
      // very end stops this direction).
      // Without an index (memory was short) the general step does it all.
      const u32* two_u8 = ix.two_u8;
      while (two_u8 != nullptr && slen - p >= 32 && room - q >= 32) {
        if (s[p] < 0x80 && !hot_ascii<WRITE>(s, slen, d, room, p, q, n)) continue;
        do {
          // Leads 80 and FF, GB18030 four-byte codes, codes without a row
          // and values of another length (Big5's letters with a mark among
          // them) all find 0 here and take the general step.
          u32 v = two_u8[((u32)s[p] << 8 | s[p + 1]) - 0x8000];
          if (!v) goto general;
          if (WRITE) store_bytes4(d + q, v);
          p += 2, q += 3, n++;
        } while (s[p] >= 0x80 && slen - p >= 32 && room - q >= 32);
      }
    general:
      if (p >= slen || q >= room) break;
    }
    u8 b = s[p];
    if (b < 0x80) {
      u64 k = ascii_run<WRITE>(s + p, WRITE ? d + q : nullptr, std::min(slen - p, room - q));
      p += k, q += k, n += k;
      continue;
    }
    const seq sq = local_seq<ID>(s, p, slen);
    if (sq.kind == SEQ_CUT) {
      if (strict) ret = EC_STRING_NOT_INTEGRATED;
      goto done;
    }
    const u32 w = sq.len;
    u32 v = 0;
    if constexpr (ID != PG_UTF8 && ID != PG_SQL_ASCII) {
      v = sq.kind == SEQ_CHAR ? local_utf8<ID>(ix, pack_bytes(s + p, w), w) : 0;
      if (!v) v = ID == PG_GBK || ID == PG_GB18030 ? U8_FULLWIDTH_QUESTION : '?';
    }
    // SQL_ASCII bytes and UTF-8 (id 1, never the local side) are copied as
    // they are, a sequence of their reader at a time.
    const u32 m = ID == PG_UTF8 || ID == PG_SQL_ASCII ? w : packed_len(v);
    if (m > room - q) {
      ret = EC_WARN_STRING_TRUNCATED;
      goto done;
    }
    if (WRITE) {
      if (ID == PG_UTF8 || ID == PG_SQL_ASCII)
        memcpy(d + q, s + p, w);
      else
        put_packed(d + q, v, m);
    }
    p += w, q += m, n++;
  }
  if (p < slen) ret = full_room_result<ID>(s, p, slen, strict);
done:
  c.chars = n, c.used = p, c.written = q;
  return ret;
}

// What the conversion of UTF-8 into code page ID returns when its
// destination is full with source left at s[p]: as full_room_result, the
// character there read as the conversion reads it, so that a Big5 letter
// with a mark that the end cuts off is cut in every room.
template <int ID>
[[gnu::noinline, gnu::cold]] i32 utf8_full_room_result(const u8* s, u64 p, u64 len, bool strict) {
  return utf8_char_into<ID>(s, p, len).sq.kind == SEQ_CUT ? cut_result(strict) : EC_WARN_STRING_TRUNCATED;
}

// UTF-8 to local text by table; SQL_ASCII takes the UTF-8 bytes as they
// are, a character or an invalid sequence at a time.
template <int ID, bool WRITE>
i32 utf8_to_local(const u8* s, u64 slen, u8* d, u64 room, bool strict, counts& c) {
  const unicode_index ix = ul_index(ID);
  u64 p = 0, q = 0, n = 0;
  i32 ret = 0;
  while (p < slen && q < room) {
    if constexpr (ID == PG_GBK || ID == PG_GB18030 || ID == PG_BIG5) {
      // Hot loop for runs of ASCII and of three-byte characters with a
      // two-byte code (stores past the output as in local_to_utf8, with the
      // same margins: every four source bytes give at least one byte, Big5's
      // "?" for a four-byte character, so the 31 bytes left after a short
      // ASCII run cover the 7 bytes stored past it).
      const u16* two = ix.bmp_two;
      while (two != nullptr && slen - p >= 32 && room - q >= 32) {
        if (s[p] < 0x80 && !hot_ascii<WRITE>(s, slen, d, room, p, q, n)) continue;
        do {
          // A three-byte character 1110xxxx 10xxxxxx 10xxxxxx, tested at once.
          u32 w = load_bytes3(s + p);
          if ((w & 0xC0C0F0) != 0x8080E0) goto general;
          u32 cp = (w & 0x0Fu) << 12 | (w >> 2 & 0xFC0u) | (w >> 16 & 0x3Fu);
          u32 v = two[cp];
          if (cp < 0x800 || v == 0) goto general;
          if (WRITE) d[q] = (u8)(v >> 8), d[q + 1] = (u8)v;
          p += 3, q += 2, n++;
        } while (s[p] >= 0x80 && slen - p >= 32 && room - q >= 32);
      }
    general:
      if (p >= slen || q >= room) break;
    }
    u8 b = s[p];
    if (b < 0x80) {
      u64 k = ascii_run<WRITE>(s + p, WRITE ? d + q : nullptr, std::min(slen - p, room - q));
      p += k, q += k, n += k;
      continue;
    }
    const src_char ch = utf8_char_into<ID>(s, p, slen);
    if (ch.sq.kind == SEQ_CUT) {
      if (strict) ret = EC_STRING_NOT_INTEGRATED;
      goto done;
    }
    const u32 w = ch.sq.len;
    if constexpr (ID == PG_SQL_ASCII) {
      if (w > room - q) {
        ret = EC_WARN_STRING_TRUNCATED;
        goto done;
      }
      if (WRITE) memcpy(d + q, s + p, w);
      p += w, q += w, n++;
      continue;
    }
    u32 v = ch.pair;
    if (ch.sq.kind == SEQ_CHAR && !v) {
      if (ID == PG_GB18030 && ch.cp >= 0x10000)
        v = gb4_of_cp(ch.cp);
      else if (ix.rows)
        v = ix.find_cp(ch.cp, pack_bytes(s + p, w));
    }
    if (!v) v = ID == PG_GBK || ID == PG_GB18030 ? GB_FULLWIDTH_QUESTION : '?';
    u32 m = packed_len(v);
    if (m > room - q) {
      ret = EC_WARN_STRING_TRUNCATED;
      goto done;
    }
    if (WRITE) put_packed(d + q, v, m);
    p += w, q += m, n++;
  }
  if (p < slen) ret = utf8_full_room_result<ID>(s, p, slen, strict);
done:
  c.chars = n, c.used = p, c.written = q;
  return ret;
}

template <bool WRITE>
i32 latin1_to_utf8(const u8* s, u64 slen, u8* d, u64 room, counts& c) {
  u64 p = 0, q = 0;
  i32 ret = 0;
  while (p < slen && q < room) {
    u8 b = s[p];
    if (b < 0x80) {
      u64 k = ascii_run<WRITE>(s + p, WRITE ? d + q : nullptr, std::min(slen - p, room - q));
      p += k, q += k;
      continue;
    }
    if (room - q < 2) {
      ret = EC_WARN_STRING_TRUNCATED;
      break;
    }
    if (WRITE) d[q] = (u8)(0xC0 | (b >> 6)), d[q + 1] = (u8)(0x80 | (b & 0x3F));
    p++, q += 2;
  }
  if (ret == 0 && p < slen) ret = EC_WARN_STRING_TRUNCATED;
  c.chars = p, c.used = p, c.written = q;
  return ret;
}

// UTF-8 to ISO 8859-1, strict in both forms.  The room is tested after the
// sequence is read, so that a cut last character is reported as such
// however full the destination is.
template <bool WRITE>
i32 utf8_to_latin1(const u8* s, u64 slen, u8* d, u64 room, counts& c, bool converter) {
  u64 p = 0, q = 0;
  i32 ret = 0;
  while (p < slen) {
    u8 b = s[p];
    if (b < 0x80 && q < room) {
      u64 k = ascii_run<WRITE>(s + p, WRITE ? d + q : nullptr, std::min(slen - p, room - q));
      p += k, q += k;
      continue;
    }
    const seq sq = utf8_seq(s, p, slen);
    if (sq.kind == SEQ_CUT) {
      ret = EC_STRING_NOT_INTEGRATED;
      // The converter counts the cut lead byte as used, the pre-pass not.
      c.chars = q, c.used = converter ? p + 1 : p, c.written = q;
      return ret;
    }
    if (q >= room) {
      ret = EC_WARN_STRING_TRUNCATED;
      break;
    }
    // A character above U+00FF, or an invalid sequence, becomes "?".
    const u32 w = sq.len, cp = sq.kind == SEQ_CHAR ? utf8_seq_cp(s + p, w) : ~0u;
    const u8 o = cp <= 0xFF ? (u8)cp : (u8)'?';
    if (WRITE) d[q] = o;
    p += w, q++;
  }
  c.chars = q, c.used = p, c.written = q;
  return ret;
}

template <bool WRITE>
i32 map_local_to_utf8(i32 id, const u8* s, u64 slen, u8* d, u64 room, bool strict, counts& c) {
  switch (id) {
    case PG_UTF8: return local_to_utf8<PG_UTF8, WRITE>(s, slen, d, room, strict, c);
    case PG_GBK: return local_to_utf8<PG_GBK, WRITE>(s, slen, d, room, strict, c);
    case PG_BIG5: return local_to_utf8<PG_BIG5, WRITE>(s, slen, d, room, strict, c);
    case PG_ISO_8859_9: return local_to_utf8<PG_ISO_8859_9, WRITE>(s, slen, d, room, strict, c);
    case PG_EUC_JP: return local_to_utf8<PG_EUC_JP, WRITE>(s, slen, d, room, strict, c);
    case PG_EUC_KR: return local_to_utf8<PG_EUC_KR, WRITE>(s, slen, d, room, strict, c);
    case PG_KOI8R: return local_to_utf8<PG_KOI8R, WRITE>(s, slen, d, room, strict, c);
    case PG_SQL_ASCII: return local_to_utf8<PG_SQL_ASCII, WRITE>(s, slen, d, room, strict, c);
    case PG_GB18030: return local_to_utf8<PG_GB18030, WRITE>(s, slen, d, room, strict, c);
    case PG_ISO_8859_11: return local_to_utf8<PG_ISO_8859_11, WRITE>(s, slen, d, room, strict, c);
    default: return latin1_to_utf8<WRITE>(s, slen, d, room, c);
  }
}

template <bool WRITE>
i32 map_utf8_to_local(i32 id, const u8* s, u64 slen, u8* d, u64 room, bool strict, counts& c) {
  switch (id) {
    case PG_GBK: return utf8_to_local<PG_GBK, WRITE>(s, slen, d, room, strict, c);
    case PG_BIG5: return utf8_to_local<PG_BIG5, WRITE>(s, slen, d, room, strict, c);
    case PG_ISO_8859_9: return utf8_to_local<PG_ISO_8859_9, WRITE>(s, slen, d, room, strict, c);
    case PG_EUC_JP: return utf8_to_local<PG_EUC_JP, WRITE>(s, slen, d, room, strict, c);
    case PG_EUC_KR: return utf8_to_local<PG_EUC_KR, WRITE>(s, slen, d, room, strict, c);
    case PG_KOI8R: return utf8_to_local<PG_KOI8R, WRITE>(s, slen, d, room, strict, c);
    case PG_SQL_ASCII: return utf8_to_local<PG_SQL_ASCII, WRITE>(s, slen, d, room, strict, c);
    case PG_GB18030: return utf8_to_local<PG_GB18030, WRITE>(s, slen, d, room, strict, c);
    case PG_ISO_8859_11: return utf8_to_local<PG_ISO_8859_11, WRITE>(s, slen, d, room, strict, c);
    default: return utf8_to_latin1<WRITE>(s, slen, d, room, c, WRITE);
  }
}

bool id_converts(i32 id) { return id >= PG_UTF8 && id <= PG_ISO_8859_11; }

// UTF-8 "to" UTF-8 (id 1 on the local side, which callers do not pass): the
// text is copied as it is, by characters so that none is split by a full
// destination; a cut last character is copied too, as the pre-pass counts
// the whole length.
i32 utf8_copy(const u8* s, u64 slen, u8* d, u64 room, counts& c) {
  u64 p = 0, n = 0;
  i32 ret = 0;
  while (p < slen) {
    u64 w = std::min<u64>(utf8_width(s[p]), slen - p);
    if (w > room - p) {
      ret = EC_WARN_STRING_TRUNCATED;
      break;
    }
    memcpy(d + p, s + p, w);
    p += w, n++;
  }
  c.chars = n, c.used = c.written = p;
  return ret;
}

i32 local_to_utf(const void* src, u64 slen, i32 id, void* dst, u64 room, u64* chars, u64* used, u64* written,
                 bool strict) {
  if (!id_converts(id)) return 0;
  counts c;
  if (src == nullptr) slen = 0;
  if (dst == nullptr) room = 0;
  i32 r = id == PG_ISO_8859_1 ? latin1_to_utf8<true>((const u8*)src, slen, (u8*)dst, room, c)
                              : map_local_to_utf8<true>(id, (const u8*)src, slen, (u8*)dst, room, strict, c);
  c.store(chars, used, written);
  return r;
}

i32 utf_to_local(const void* src, u64 slen, i32 id, void* dst, u64 room, u64* chars, u64* used, u64* written,
                 bool strict) {
  if (!id_converts(id)) return 0;
  counts c;
  if (src == nullptr) slen = 0;
  if (dst == nullptr) room = 0;
  i32 r;
  if (id == PG_UTF8)
    r = utf8_copy((const u8*)src, slen, (u8*)dst, room, c);
  else if (id == PG_ISO_8859_1)
    r = utf8_to_latin1<true>((const u8*)src, slen, (u8*)dst, room, c, true);
  else
    r = map_utf8_to_local<true>(id, (const u8*)src, slen, (u8*)dst, room, strict, c);
  c.store(chars, used, written);
  return r;
}

i32 local_to_utf8_count(const void* text, u64 len, i32 id, u64* bytes, u64* used, bool strict) {
  counts c;
  i32 r = 0;
  if (text != nullptr && len != 0) {
    if (id_converts(id) && id != PG_ISO_8859_1) {
      r = map_local_to_utf8<false>(id, (const u8*)text, len, nullptr, NO_LIMIT, strict, c);
    } else {
      const u8* s = (const u8*)text;
      for (u64 i = 0; i < len; i++) c.written += s[i] < 0x80 ? 1 : 2;
      c.used = len;
    }
  }
  if (bytes) *bytes = c.written;
  if (used) *used = c.used;
  return r;
}

i32 utf8_to_local_count(const void* text, u64 len, i32 id, u64* bytes, u64* used, bool strict) {
  counts c;
  i32 r = 0;
  if (text != nullptr && len != 0 && id_converts(id)) {
    if (id == PG_UTF8) {
      c.written = c.used = len;
    } else {
      r = map_utf8_to_local<false>(id, (const u8*)text, len, nullptr, NO_LIMIT, strict, c);
    }
  }
  if (bytes) *bytes = c.written;
  if (used) *used = c.used;
  return r;
}

}  // namespace

QZ_API i32 iso8859_1_to_utf8(const void* src, u64 slen, void* dst, u64 room, u64* chars, u64* used, u64* written) {
  return local_to_utf(src, slen, PG_ISO_8859_1, dst, room, chars, used, written, true);
}

QZ_API i32 utf8_to_iso8859_1(const void* src, u64 slen, void* dst, u64 room, u64* chars, u64* used, u64* written) {
  return utf_to_local(src, slen, PG_ISO_8859_1, dst, room, chars, used, written, true);
}

QZ_API i32 LocalToUtf_convert_code_with_map(const void* src, u64 slen, i32 id, void* dst, u64 room, u64* chars,
                                            u64* used, u64* written, i32 strict) {
  return local_to_utf(src, slen, id, dst, room, chars, used, written, strict != 0);
}

QZ_API i32 UtfToLocal_convert_with_map(const void* src, u64 slen, i32 id, void* dst, u64 room, u64* chars,
                                       u64* used, u64* written, i32 strict) {
  return utf_to_local(src, slen, id, dst, room, chars, used, written, strict != 0);
}

QZ_API i32 qz_LocalToUtf(const void* src, u64 slen, i32 id, void* dst, u64 room, u64* chars, u64* used,
                         u64* written) {
  return local_to_utf(src, slen, id, dst, room, chars, used, written, true);
}

QZ_API i32 qz_LocalToUtf_ex(const void* src, u64 slen, i32 id, void* dst, u64 room, u64* chars, u64* used,
                            u64* written) {
  return local_to_utf(src, slen, id, dst, room, chars, used, written, false);
}

QZ_API i32 qz_UtfToLocal(const void* src, u64 slen, i32 id, void* dst, u64 room, u64* chars, u64* used,
                         u64* written) {
  return utf_to_local(src, slen, id, dst, room, chars, used, written, true);
}

QZ_API i32 qz_UtfToLocal_ex(const void* src, u64 slen, i32 id, void* dst, u64 room, u64* chars, u64* used,
                            u64* written) {
  return utf_to_local(src, slen, id, dst, room, chars, used, written, false);
}

QZ_API i32 qz_get_local_to_utf8_byte_num(const void* text, u64 len, i32 id, u64* bytes) {
  return local_to_utf8_count(text, len, id, bytes, nullptr, true);
}

QZ_API i32 qz_get_local_to_utf8_byte_num_ex(const void* text, u64 len, i32 id, u64* bytes, u64* used) {
  return local_to_utf8_count(text, len, id, bytes, used, true);
}

QZ_API i32 qz_get_local_to_utf8_byte_num_ex2(const void* text, u64 len, i32 id, u64* bytes) {
  return local_to_utf8_count(text, len, id, bytes, nullptr, false);
}

QZ_API i32 qz_get_utf8_to_local_byte_num(const void* text, u64 len, i32 id, u64* bytes) {
  return utf8_to_local_count(text, len, id, bytes, nullptr, true);
}

QZ_API i32 qz_get_utf8_to_local_byte_num_ex(const void* text, u64 len, i32 id, u64* bytes, u64* used) {
  return utf8_to_local_count(text, len, id, bytes, used, true);
}

QZ_API i32 qz_get_utf8_to_local_byte_num_ex2(const void* text, u64 len, i32 id, u64* bytes) {
  return utf8_to_local_count(text, len, id, bytes, nullptr, false);
}

QZ_API i32 qz_utf8_char_number(const void* text, u64 len, u64* index, u64* bytes) {
  const u8* s = (const u8*)text;
  u64 p = 0, n = 0;
  i32 ret = 0;
  while (s != nullptr && p < len) {
    u32 w = cs::utf8_width(s[p]);
    if (w > len - p) {
      ret = EC_STRING_NOT_INTEGRATED;
      break;
    }
    p += w;
    n++;
  }
  if (index) *index = ret == 0 ? (n ? n - 1 : 0) : n;
  if (bytes) *bytes = p;
  return ret;
}
