// Package writers, internal side: the 64-bit byte length behind the sized
// entries, the body writer shared by the plain and stream writers, and the
// row picking of both (row index, then selector).
#pragma once

#include <cstring>

#include "dta/bdta3.h"

#define BDTA3_STAGE_ROWS 10000u  // rows whose null flags a call gathers

// Row k of a package: index[k] when a row index is given, then the selector.
inline u32 bdta3_pick_row(const bdta3_col* c, const u32* index, u32 r) {
  if (index != nullptr) r = index[r];
  return c->selector != nullptr ? c->selector[r] : r;
}

inline void bdta3_put_u16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
inline void bdta3_put_u32(u8* p, u32 v) { std::memcpy(p, &v, 4); }  // little-endian host

// bdta3_get_byte_len_low_ex without the saturation.
u64 bdta3_byte_len64(const bdta3* b, u32 s, u32 n, const u32* index, i32 extended, i32 rowid_mode);

// The values of one column (the member by type code) at buf + *pos; no
// capacity test (the callers sized the buffer of cap bytes by the bound;
// cap lets short values move in wide blocks while room is left).  0 or the
// host ROWID conversion's code.
i32 bdta3_pack_col_values(qzenv* env, u8* buf, u32* pos, u32 cap, const bdta3* batch, const u32* index, u16 col,
                          u32 s, u32 n, i32 extended, i32 rowid_mode);
// The ROWID mode of a package: the host's answer in the extended variant
// (0: 8-byte integers), else 1.
i32 bdta3_rowid_mode(qzenv* env, i32 extended);
// The all-present word, the marker test looking at the picked rows.
u32 bdta3_all_present_word(qzenv* env, const bdta3_col* col, const u32* index, u32 s, u32 n, i32 extended);
