// GBK and GB18030 differ only in the euro sign (GBK 80, GB18030 A2 E3) and in
// the codes FE50-FEA0; this rewrites those and copies the other characters
// byte for byte.  Text is read by the code pages' own sequences (cs_seq.h):
// an invalid sequence, or a character the target lacks, becomes A3 BF.
#include "charset/charset.h"

#include <algorithm>

#include "charset/cs_ascii.h"
#include "charset/cs_internal.h"
#include "charset/cs_seq.h"

namespace {

using namespace cs;

u32 diff_lookup(u32 key, const qz_map_row* t, u32 n) {
  i32 i = bin_search2(key, t, n);
  return i >= 0 && t[i].key == key ? t[i].val : 0;
}

// True when GBK has the two-byte code key (its table holds it).
inline bool gbk_has(const local_index& gbk, u32 key) { return gbk.find(key, 2) != 0; }

template <bool WRITE>
i32 gbk_to_gb(const u8* s, u64 slen, u8* d, u64 room, bool lenient, counts& c) {
  const local_index gbk = lu_index(PG_GBK);
  u64 p = 0, q = 0, n = 0;
  i32 ret = 0;
  while (p < slen && q < room) {
    u8 b = s[p];
    if (b < 0x80) {
      u64 k = ascii_run<WRITE>(s + p, WRITE ? d + q : nullptr, std::min(slen - p, room - q));
      p += k, q += k, n += k;
      continue;
    }
    const seq sq = local_seq<PG_GBK>(s, p, slen);
    u32 w = sq.len, v;
    if (sq.kind == SEQ_CUT) {
      // A lead as the last byte: copied by the plain form, left by _ex.
      if (lenient) goto done;
      v = b;
    } else if (sq.kind == SEQ_BAD) {
      v = GB_FULLWIDTH_QUESTION;
    } else if (w == 1) {
      v = 0xA2E3;  // the euro sign
    } else {
      v = pack_bytes(s + p, 2);
      if (!gbk_has(gbk, v)) {
        v = GB_FULLWIDTH_QUESTION;
      } else if (b == 0xFE) {
        u32 t = diff_lookup(v, GBKmapGB18030, GBKmapGB18030_ROWS);
        if (t) v = t;
      }
    }
    u32 m = packed_len(v);
    if (m > room - q) {
      ret = EC_WARN_STRING_TRUNCATED;
      goto done;
    }
    if (WRITE) put_packed(d + q, v, m);
    p += w, q += m, n++;
  }
  // The plain form copies a cut last character, which needs room; the _ex
  // form leaves it out, which needs none.
  if (p < slen) ret = lenient ? full_room_result<PG_GBK>(s, p, slen, false) : EC_WARN_STRING_TRUNCATED;
done:
  c.chars = n, c.used = p, c.written = q;
  return ret;
}

// GB18030 to GBK: the two-byte codes GBK has are copied (A2 E3 becomes the
// euro sign 80), the four-byte codes of the difference table become their
// GBK codes; every other character, which GBK lacks, and every invalid
// sequence become A3 BF.
template <bool WRITE>
i32 gb_to_gbk(const u8* s, u64 slen, u8* d, u64 room, bool lenient, counts& c) {
  const local_index gbk = lu_index(PG_GBK);
  u64 p = 0, q = 0, n = 0;
  i32 ret = 0;
  while (p < slen && q < room) {
    u8 b = s[p];
    if (b < 0x80) {
      u64 k = ascii_run<WRITE>(s + p, WRITE ? d + q : nullptr, std::min(slen - p, room - q));
      p += k, q += k, n += k;
      continue;
    }
    const seq sq = local_seq<PG_GB18030>(s, p, slen);
    u32 w = sq.len, m = w, v = GB_FULLWIDTH_QUESTION;
    bool copy = false;
    if (sq.kind == SEQ_CUT) {
      if (lenient) goto done;
      copy = true;  // the plain form copies what is left
    } else if (sq.kind == SEQ_CHAR && w == 2) {
      const u32 key = pack_bytes(s + p, 2);
      if (key == 0xA2E3)
        v = 0x80;
      else if (gbk_has(gbk, key))
        copy = true;
    } else if (sq.kind == SEQ_CHAR && s[p] == 0x83 && s[p + 1] == 0x36) {
      u32 t = diff_lookup(pack_bytes(s + p, 4), GB18030mapGBK, GB18030mapGBK_ROWS);
      if (t) v = t;
    }
    if (!copy) m = packed_len(v);
    if (m > room - q) {
      ret = EC_WARN_STRING_TRUNCATED;
      goto done;
    }
    if (WRITE) {
      if (copy)
        memcpy(d + q, s + p, m);
      else
        put_packed(d + q, v, m);
    }
    p += w, q += m, n++;
  }
  if (p < slen) ret = lenient ? full_room_result<PG_GB18030>(s, p, slen, false) : EC_WARN_STRING_TRUNCATED;
done:
  c.chars = n, c.used = p, c.written = q;
  return ret;
}

i32 run(bool to_gb, const void* src, u64 slen, void* dst, u64 room, u64* chars, u64* used, u64* written,
        bool lenient) {
  if (src == nullptr) slen = 0;
  if (dst == nullptr) room = 0;
  counts c;
  i32 r = to_gb ? gbk_to_gb<true>((const u8*)src, slen, (u8*)dst, room, lenient, c)
                : gb_to_gbk<true>((const u8*)src, slen, (u8*)dst, room, lenient, c);
  c.store(chars, used, written);
  return r;
}

i32 count(bool to_gb, const void* text, u64 len, u64* bytes, bool lenient) {
  counts c;
  if (text != nullptr && len != 0) {
    if (to_gb)
      gbk_to_gb<false>((const u8*)text, len, nullptr, NO_LIMIT, lenient, c);
    else
      gb_to_gbk<false>((const u8*)text, len, nullptr, NO_LIMIT, lenient, c);
  }
  if (bytes) *bytes = c.written;
  return 0;
}

}  // namespace

QZ_API i32 GbkToGb18030_inner(const void* src, u64 slen, void* dst, u64 room, u64* chars, u64* used, u64* written,
                              i32 lenient) {
  return run(true, src, slen, dst, room, chars, used, written, lenient != 0);
}

QZ_API i32 Gb18030ToGbk_inner(const void* src, u64 slen, void* dst, u64 room, u64* chars, u64* used, u64* written,
                              i32 lenient) {
  return run(false, src, slen, dst, room, chars, used, written, lenient != 0);
}

QZ_API i32 qz_GbkToGb18030(const void* src, u64 slen, void* dst, u64 room, u64* chars, u64* used, u64* written) {
  return run(true, src, slen, dst, room, chars, used, written, false);
}

QZ_API i32 qz_GbkToGb18030_ex(const void* src, u64 slen, void* dst, u64 room, u64* chars, u64* used,
                              u64* written) {
  return run(true, src, slen, dst, room, chars, used, written, true);
}

QZ_API i32 qz_Gb18030ToGbk(const void* src, u64 slen, void* dst, u64 room, u64* chars, u64* used, u64* written) {
  return run(false, src, slen, dst, room, chars, used, written, false);
}

QZ_API i32 qz_Gb18030ToGbk_ex(const void* src, u64 slen, void* dst, u64 room, u64* chars, u64* used,
                              u64* written) {
  return run(false, src, slen, dst, room, chars, used, written, true);
}

QZ_API i32 qz_get_gbk_to_gb18030_byte_num(const void* text, u64 len, u64* bytes) {
  return count(true, text, len, bytes, false);
}
QZ_API i32 qz_get_gbk_to_gb18030_byte_num_ex(const void* text, u64 len, u64* bytes) {
  return count(true, text, len, bytes, true);
}
QZ_API i32 qz_get_gb18030_to_gbk_byte_num(const void* text, u64 len, u64* bytes) {
  return count(false, text, len, bytes, false);
}
QZ_API i32 qz_get_gb18030_to_gbk_byte_num_ex(const void* text, u64 len, u64* bytes) {
  return count(false, text, len, bytes, true);
}
