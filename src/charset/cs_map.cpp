// Table lookup: binary search and the choice of a table by code-page ids.
#include "charset/cs_map.h"

#include "charset/cs_internal.h"

// Searches the sorted mapping tables and picks the table for a conversion. bin_search2 gives a row
// position that may be a near miss, so table_find compares the key again and turns a miss into 0.
// The two pair functions hold both directions for an id, and choose_map and choose_map2 hand out
// one half of such a pair, or null with a count of 0.
QZ_API i32 bin_search2(u32 key, const qz_map_row* table, u32 count) {
  if (table == nullptr || count == 0) return -1;
  // Signed, because a key below the first row takes hi to -1, which must end the loop.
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
  // On a miss this is the last row probed: with keys 10, 20, 30, a search for 25 returns 2.
  return (i32)mid;
}

namespace cs {

u32 table_find(const qz_map_row* rows, u32 count, u32 key) {
  i32 i = bin_search2(key, rows, count);
  // The sign is tested first, since -1 (null or empty table) must not index rows.
  return i >= 0 && rows[i].key == key ? rows[i].val : 0;
}

table_pair utf8_tables(i32 id) {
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

table_pair utf16_tables(i32 id) {
  switch (id) {
    case PG_GBK: return {LU16mapGBK, LU16mapGBK_ROWS, U16LmapGBK, U16LmapGBK_ROWS};
    case PG_BIG5: return {LU16mapBIG5, LU16mapBIG5_ROWS, U16LmapBIG5, U16LmapBIG5_ROWS};
    case PG_ISO_8859_9:
      return {LU16mapISO8859_9, LU16mapISO8859_9_ROWS, U16LmapISO8859_9, U16LmapISO8859_9_ROWS};
    case PG_EUC_KR: return {LU16mapEUCKR, LU16mapEUCKR_ROWS, U16LmapEUCKR, U16LmapEUCKR_ROWS};
    case PG_GB18030:
      return {LU16mapGB18030_2022, LU16mapGB18030_2022_ROWS, U16LmapGB18030_2022, U16LmapGB18030_2022_ROWS};
    // EUC-JP, KOI8-R and ISO 8859-11 end here too, though they have UTF-8 tables.
    default: return {nullptr, 0, nullptr, 0};
  }
}

}  // namespace cs

QZ_API const qz_map_row* choose_map(i32 from, i32 to, u32* count) {
  const qz_map_row* t = nullptr;
  u32 n = 0;
  // These tables list only the codes that differ, so a key absent from them is not necessarily
  // unmappable.
  if (from == PG_GBK && to == PG_GB18030) {
    t = GBKmapGB18030;
    n = GBKmapGB18030_ROWS;
  } else if (from == PG_GB18030 && to == PG_GBK) {
    t = GB18030mapGBK;
    n = GB18030mapGBK_ROWS;
  } else if (from == PG_UTF8) {
    // UTF-8 to UTF-8 also comes here and gets null.
    cs::table_pair p = cs::utf8_tables(to);
    t = p.ul;
    n = p.ul_n;
  } else if (to == PG_UTF8) {
    cs::table_pair p = cs::utf8_tables(from);
    t = p.lu;
    n = p.lu_n;
  }
  if (count) *count = t ? n : 0;
  return t;
}

// Big5's code-point table is left out: four of its values are two code
// points, which a caller of this table would take for one.
QZ_API const qz_map_row* choose_map2(i32 id, u32* count) {
  cs::table_pair p = id == PG_BIG5 ? cs::table_pair{nullptr, 0, nullptr, 0} : cs::utf16_tables(id);
  if (count) *count = p.lu_n;
  // Only the local-to-code-point half is handed out.
  return p.lu;
}
