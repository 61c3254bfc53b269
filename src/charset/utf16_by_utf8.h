// UTF-16 conversions of the code pages that have UTF-8 tables only (BIG5,
// EUC-JP, KOI8-R) or no table at all (SQL_ASCII): through the page's own
// UTF-8 conversion, so that these pages read and write UTF-16 exactly as
// they read and write UTF-8.
#pragma once

#include "charset/cs_internal.h"

namespace cs {

// True for the ids converted this way.
bool u16_by_utf8(i32 id);

// Local text of code page id to UTF-16, and UTF-16 to that code page, with
// the results and counts of qz_LocalToUtf16 and qz_Utf16ToLocal.  Without
// write nothing is stored and room is not bounded: the counts are those of
// the converter with room enough (the pre-passes).
i32 local_to_u16_by_utf8(i32 id, const u8* s, u64 slen, u8* d, u64 room, bool write, counts& c);
i32 u16_to_local_by_utf8(i32 id, const u8* s, u64 slen, u8* d, u64 room, bool write, counts& c);

}  // namespace cs
