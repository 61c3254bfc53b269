// Table lookup: binary search, table choice and the direct lookup arrays.
#include "charset/cs_map.h"

#include <type_traits>
#include <utility>

#include "charset/cs_internal.h"

QZ_API i32 bin_search2(u32 key, const qz_map_row* table, u32 count) {
  if (table == nullptr || count == 0) return -1;
  i64 lo = 0, hi = (i64)count - 1, mid = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    u32 k = table[mid].key;
    if (key == k) return (i32)mid;
    if (key < k)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return (i32)mid;
}

namespace {

struct TablePair {
  const qz_map_row* lu;
  u32 lu_n;
  const qz_map_row* ul;
  u32 ul_n;
};

TablePair utf8_tables(i32 id) {
  switch (id) {
    case PG_GBK: return {LUmapGBK, LUmapGBK_ROWS, ULmapGBK, ULmapGBK_ROWS};
    case PG_BIG5: return {LUmapBIG5, LUmapBIG5_ROWS, ULmapBIG5, ULmapBIG5_ROWS};
    case PG_ISO_8859_9: return {LUmapISO8859_9, LUmapISO8859_9_ROWS, ULmapISO8859_9, ULmapISO8859_9_ROWS};
    case PG_EUC_JP: return {LUmapEUC_JP, LUmapEUC_JP_ROWS, ULmapEUC_JP, ULmapEUC_JP_ROWS};
    case PG_EUC_KR: return {LUmapEUC_KR, LUmapEUC_KR_ROWS, ULmapEUC_KR, ULmapEUC_KR_ROWS};
    case PG_KOI8R: return {LUmapKOI8R, LUmapKOI8R_ROWS, ULmap_KOI8R, ULmap_KOI8R_ROWS};
    case PG_GB18030:
      return {LUmapGB18030_2022, LUmapGB18030_2022_ROWS, ULmapGB18030_2022, ULmapGB18030_2022_ROWS};
    case PG_ISO_8859_11: return {LUmapISO8859_11, LUmapISO8859_11_ROWS, ULmapISO8859_11, ULmapISO8859_11_ROWS};
    default: return {nullptr, 0, nullptr, 0};
  }
}

TablePair utf16_tables(i32 id) {
  switch (id) {
    case PG_GBK: return {LU16mapGBK, LU16mapGBK_ROWS, U16LmapGBK, U16LmapGBK_ROWS};
    case PG_ISO_8859_9:
      return {LU16mapISO8859_9, LU16mapISO8859_9_ROWS, U16LmapISO8859_9, U16LmapISO8859_9_ROWS};
    case PG_EUC_KR: return {LU16mapEUCKR, LU16mapEUCKR_ROWS, U16LmapEUCKR, U16LmapEUCKR_ROWS};
    case PG_GB18030:
      return {LU16mapGB18030_2022, LU16mapGB18030_2022_ROWS, U16LmapGB18030_2022, U16LmapGB18030_2022_ROWS};
    default: return {nullptr, 0, nullptr, 0};
  }
}

// Storage of one index, filled from its table on first use.  The objects
// live in static storage: pages of the arrays that no row touches stay
// unused, and nothing is allocated.
struct LocalStore {
  cs::LocalIndex idx;
  u32 one[128];
  u32 two[0x8000];
  u32 three[0x10000];
  u32 four[39420];
  u32 two_u8[0x8000];

  LocalStore(const qz_map_row* rows, u32 n, bool utf8_values) {
    bool has2 = false, has3 = false, has4 = false;
    for (u32 i = 0; i < n; i++) {
      u32 k = rows[i].key, v = rows[i].val;
      if (k < 0x100) {
        if (k >= 0x80) one[k - 0x80] = v;
      } else if (k < 0x10000) {
        if (k >= 0x8000) {
          two[k - 0x8000] = v, has2 = true;
          if (utf8_values && v >= 0x10000 && v < 0x1000000)
            two_u8[k - 0x8000] = (v >> 16) | (v & 0xFF00) | (v & 0xFF) << 16 | 3u << 24;
        }
      } else if (k < 0x1000000) {
        if ((k >> 16) == 0x8F) three[k & 0xFFFF] = v, has3 = true;
      } else {
        u32 li = cs::gb4_linear(k);
        if (li < 39420) four[li] = v, has4 = true;
      }
    }
    idx.rows = rows;
    idx.count = n;
    idx.one = one;
    idx.two = has2 ? two : nullptr;
    idx.three = has3 ? three : nullptr;
    idx.four = has4 ? four : nullptr;
    idx.two_u8 = has2 && utf8_values ? two_u8 : nullptr;
  }
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;
};

struct UnicodeStore {
  cs::UnicodeIndex idx;
  u32 bmp[0x10000];

  UnicodeStore(const qz_map_row* rows, u32 n, bool utf8_keys) {
    for (u32 i = 0; i < n; i++) {
      u32 k = rows[i].key, cp = k;
      if (utf8_keys) {
        u8 b[4];
        u32 w = cs::packed_len(k);
        cs::put_packed(b, k, w);
        cp = w == 1 ? k : cs::utf8_canonical_cp(b, w);
      }
      if (cp < 0x10000) bmp[cp] = rows[i].val;
    }
    idx.rows = rows;
    idx.count = n;
    idx.bmp = bmp;
  }
  UnicodeStore(const UnicodeStore&) = delete;
  UnicodeStore& operator=(const UnicodeStore&) = delete;
};

template <class Store, class Make>
const decltype(Store::idx)* index_of(i32 id, Make make) {
  // One slot per id; function-local statics are built once, thread-safely.
  switch (id) {
#define QZ_CS_SLOT(n) \
  case n: {           \
    static Store s = make(n); \
    return &s.idx;    \
  }
    QZ_CS_SLOT(2) QZ_CS_SLOT(3) QZ_CS_SLOT(4) QZ_CS_SLOT(5) QZ_CS_SLOT(6) QZ_CS_SLOT(7) QZ_CS_SLOT(10)
    QZ_CS_SLOT(11)
#undef QZ_CS_SLOT
    default:
      return nullptr;
  }
}

}  // namespace

QZ_API const qz_map_row* choose_map(i32 from, i32 to, u32* count) {
  const qz_map_row* t = nullptr;
  u32 n = 0;
  if (from == PG_GBK && to == PG_GB18030) {
    t = GBKmapGB18030;
    n = GBKmapGB18030_ROWS;
  } else if (from == PG_GB18030 && to == PG_GBK) {
    t = GB18030mapGBK;
    n = GB18030mapGBK_ROWS;
  } else if (from == PG_UTF8) {
    TablePair p = utf8_tables(to);
    t = p.ul;
    n = p.ul_n;
  } else if (to == PG_UTF8) {
    TablePair p = utf8_tables(from);
    t = p.lu;
    n = p.lu_n;
  }
  if (count) *count = t ? n : 0;
  return t;
}

QZ_API const qz_map_row* choose_map2(i32 id, u32* count) {
  TablePair p = utf16_tables(id);
  if (count) *count = p.lu_n;
  return p.lu;
}

namespace cs {

u32 UnicodeIndex::find_cp(u32 cp, u32 supp_key) const {
  if (cp < 0x10000) return bmp[cp];
  i32 i = bin_search2(supp_key, rows, count);
  return i >= 0 && rows[i].key == supp_key ? rows[i].val : 0;
}

namespace {

// The index of one table of an id, built on first use: Store is LocalStore
// (the local-side table) or UnicodeStore (the Unicode-side one), UTF8 picks
// the UTF-8 tables over the UTF-16 ones.  Each instance has its own slots.
template <class Store, bool UTF8>
const decltype(Store::idx)* index_for(i32 id) {
  constexpr bool LOCAL = std::is_same_v<Store, LocalStore>;
  auto side = [](i32 i) {
    TablePair p = UTF8 ? utf8_tables(i) : utf16_tables(i);
    return LOCAL ? std::make_pair(p.lu, p.lu_n) : std::make_pair(p.ul, p.ul_n);
  };
  if (!side(id).first) return nullptr;
  return index_of<Store>(id, [side](i32 i) {
    auto t = side(i);
    return Store(t.first, t.second, UTF8);
  });
}

}  // namespace

const LocalIndex* lu_index(i32 id) { return index_for<LocalStore, true>(id); }
const UnicodeIndex* ul_index(i32 id) { return index_for<UnicodeStore, true>(id); }
const LocalIndex* lu16_index(i32 id) { return index_for<LocalStore, false>(id); }
const UnicodeIndex* u16l_index(i32 id) { return index_for<UnicodeStore, false>(id); }

}  // namespace cs
