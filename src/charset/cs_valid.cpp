// Whether text is valid in its code page: the judgement the converters make
// character by character (a character the tables do not hold, or an
// invalid sequence, is replaced; one cut off by the end is dropped or
// refused), made without converting, for callers that pass text on as it
// is and must not pass on what no reader can take.  The sequences are the
// converters' own (cs_seq.h), the lookups those of the converters: the
// direct indexes of the local-to-UTF-8 tables, the GB18030 linear rule for
// the planes above the BMP; runs of ASCII are skipped a word at a time.
#include "charset/cs_valid.h"

#include "charset/cs_ascii.h"
#include "charset/cs_internal.h"
#include "charset/cs_seq.h"

namespace {

using namespace cs;

// Text by the code page's sequences and local-to-UTF-8 table: the byte
// length of the valid characters before the first that is not (len when
// all are).
template <int ID>
u64 valid_local(const u8* s, u64 len) {
  const local_index ix = ID == PG_UTF8 ? local_index{} : lu_index(ID);
  u64 p = 0;
  while (p < len) {
    if (s[p] < 0x80) {
      p += ascii_run<false>(s + p, nullptr, len - p);
      continue;
    }
    const seq q = local_seq<ID>(s, p, len);
    if (q.kind != SEQ_CHAR) return p;
    if constexpr (ID != PG_UTF8) {
      const u32 key = pack_bytes(s + p, q.len);
      if (ix.find(key, q.len) == 0 && (ID != PG_GB18030 || q.len != 4 || gb4_supplementary_cp(key) == 0)) return p;
    }
    p += q.len;
  }
  return p;
}

template <int ID>
u64 whole_local(const u8* s, u64 len) {
  u64 p = 0;
  while (p < len) {
    if (s[p] < 0x80) {
      p += ascii_run<false>(s + p, nullptr, len - p);
      continue;
    }
    const seq q = local_seq<ID>(s, p, len);
    if (q.kind == SEQ_CUT) return p;
    p += q.len;
  }
  return p;
}

}  // namespace

namespace cs {

u64 valid_prefix(const u8* s, u64 len, i32 id) {
  switch (id) {
    case PG_UTF8: return valid_local<PG_UTF8>(s, len);
    case PG_GBK: return valid_local<PG_GBK>(s, len);
    case PG_BIG5: return valid_local<PG_BIG5>(s, len);
    case PG_ISO_8859_9: return valid_local<PG_ISO_8859_9>(s, len);
    case PG_EUC_JP: return valid_local<PG_EUC_JP>(s, len);
    case PG_EUC_KR: return valid_local<PG_EUC_KR>(s, len);
    case PG_KOI8R: return valid_local<PG_KOI8R>(s, len);
    case PG_ISO_8859_1:
    case PG_SQL_ASCII: return len;  // every byte is a character
    case PG_GB18030: return valid_local<PG_GB18030>(s, len);
    case PG_ISO_8859_11: return valid_local<PG_ISO_8859_11>(s, len);
    default: return ~0ull;
  }
}

u64 whole_prefix(const u8* s, u64 len, i32 id) {
  switch (id) {
    case PG_UTF8: return whole_local<PG_UTF8>(s, len);
    case PG_GBK: return whole_local<PG_GBK>(s, len);
    case PG_BIG5: return whole_local<PG_BIG5>(s, len);
    case PG_EUC_JP: return whole_local<PG_EUC_JP>(s, len);
    case PG_EUC_KR: return whole_local<PG_EUC_KR>(s, len);
    case PG_GB18030: return whole_local<PG_GB18030>(s, len);
    case PG_UTF16: return len & ~1ull;  // whole units
    default: return len;
  }
}

}  // namespace cs

QZ_API i32 qz_text_is_valid(const void* text, u64 len, i32 id, u64* valid) {
  const auto* s = static_cast<const u8*>(text);
  const u64 n = cs::valid_prefix(s, s != nullptr ? len : 0, id);
  if (valid != nullptr) *valid = n == ~0ull ? 0 : n;
  if (n == ~0ull) return EC_CHAR_CODE_ERROR;
  return n == (s != nullptr ? len : 0) ? 1 : 0;
}
