// Internals of the NULL splitting and duplicate routines shared with the
// multi-key sort driver.
#ifndef QZ_DTA_BDTA3_SORT_NULL_H
#define QZ_DTA_BDTA3_SORT_NULL_H

#include "qz/sort.h"

namespace qz::dta {

// bdta3_cell_move without the push (the callers name themselves): 0 or
// EC_OUT_OF_MEMORY.
i32 move_behind(struct qzenv* env, struct rt_memobj* mem, u32 n, bdta3_sort_item* items, u32* rows, u32 end,
                u32 start);

// The compatibility mode that decides the tolerant uniqueness checks: the
// session's sort settings when present, else COMPATIBLE_MODE.
i32 compat_mode(struct qzenv* env);

}  // namespace qz::dta

#endif  // QZ_DTA_BDTA3_SORT_NULL_H
