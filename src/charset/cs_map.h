// Sorted mapping tables between code pages and Unicode, and their lookup.
//
// A row holds one character: its key and its value, each packed big-endian
// into the low end of a u32 (GBK B0 A1 is 0xB0A1, UTF-8 E5 95 8A is
// 0xE5958A).  The UTF-16 tables hold the code point itself on their Unicode
// side.  Rows are sorted by key in unsigned order; keys are unique.
#pragma once

#include "os/os_types.h"
#include "charset/cs_map_rows.h"

struct qz_map_row {
  u32 key;
  u32 val;
};

// Local code page to UTF-8 (LU) and back (UL).
extern const qz_map_row LUmapGBK[LUmapGBK_ROWS];
extern const qz_map_row ULmapGBK[ULmapGBK_ROWS];
extern const qz_map_row LUmapBIG5[LUmapBIG5_ROWS];
extern const qz_map_row ULmapBIG5[ULmapBIG5_ROWS];
extern const qz_map_row LUmapISO8859_9[LUmapISO8859_9_ROWS];
extern const qz_map_row ULmapISO8859_9[ULmapISO8859_9_ROWS];
extern const qz_map_row LUmapEUC_JP[LUmapEUC_JP_ROWS];
extern const qz_map_row ULmapEUC_JP[ULmapEUC_JP_ROWS];
extern const qz_map_row LUmapEUC_KR[LUmapEUC_KR_ROWS];
extern const qz_map_row ULmapEUC_KR[ULmapEUC_KR_ROWS];
extern const qz_map_row LUmapKOI8R[LUmapKOI8R_ROWS];
extern const qz_map_row ULmap_KOI8R[ULmap_KOI8R_ROWS];
extern const qz_map_row LUmapGB18030_2022[LUmapGB18030_2022_ROWS];
extern const qz_map_row ULmapGB18030_2022[ULmapGB18030_2022_ROWS];
extern const qz_map_row LUmapISO8859_11[LUmapISO8859_11_ROWS];
extern const qz_map_row ULmapISO8859_11[ULmapISO8859_11_ROWS];

// Local code page to UTF-16 code points and back.
extern const qz_map_row LU16mapGBK[LU16mapGBK_ROWS];
extern const qz_map_row U16LmapGBK[U16LmapGBK_ROWS];
extern const qz_map_row LU16mapISO8859_9[LU16mapISO8859_9_ROWS];
extern const qz_map_row U16LmapISO8859_9[U16LmapISO8859_9_ROWS];
extern const qz_map_row LU16mapEUCKR[LU16mapEUCKR_ROWS];
extern const qz_map_row U16LmapEUCKR[U16LmapEUCKR_ROWS];
extern const qz_map_row LU16mapGB18030_2022[LU16mapGB18030_2022_ROWS];
extern const qz_map_row U16LmapGB18030_2022[U16LmapGB18030_2022_ROWS];

// The codes where GBK and GB18030 differ: GBK FE50-FEA0 to GB18030 (80
// rows) and the 66 four-byte GB18030 codes back to GBK.
#define GBKmapGB18030_ROWS 80u
#define GB18030mapGBK_ROWS 66u
extern const qz_map_row GBKmapGB18030[GBKmapGB18030_ROWS];
extern const qz_map_row GB18030mapGBK[GB18030mapGBK_ROWS];

// Binary search of a key: the index of the matching row, or of the last row
// probed when there is none (the caller compares that row's key with its
// own).  -1 only for an empty table.
QZ_API i32 bin_search2(u32 key, const qz_map_row* table, u32 count);

// The table for a pair of code-page ids: UTF-8 (1) to a local id gives its UL
// table, a local id to UTF-8 its LU table, (2, 10) and (10, 2) the GBK/GB18030
// difference tables.  NULL with *count 0 when there is none.
QZ_API const qz_map_row* choose_map(i32 from, i32 to, u32* count);

// The local-to-UTF-16 table of id 2, 4, 6 or 10, NULL otherwise.
QZ_API const qz_map_row* choose_map2(i32 id, u32* count);
