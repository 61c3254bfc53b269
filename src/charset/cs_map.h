// Sorted mapping tables between code pages and Unicode (rows of
// qz_map_row, qz/charset.h: key and value packed big-endian, sorted by key,
// keys unique).  The tables are read-only data of this module; callers
// outside it reach them through choose_map and choose_map2.
#pragma once

#include "charset/charset.h"
#include "charset/cs_map_rows.h"

static_assert(sizeof(qz_map_row) == 8, "a mapping row is two 32-bit words");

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

// Local code page to UTF-16 code points and back.  Big5's four codes of a
// letter with a combining mark hold the two code points as first << 16 |
// second, a value above 0x10FFFF; its tables serve the converters only
// (choose_map2 gives none for Big5).
extern const qz_map_row LU16mapGBK[LU16mapGBK_ROWS];
extern const qz_map_row U16LmapGBK[U16LmapGBK_ROWS];
extern const qz_map_row LU16mapBIG5[LU16mapBIG5_ROWS];
extern const qz_map_row U16LmapBIG5[U16LmapBIG5_ROWS];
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
