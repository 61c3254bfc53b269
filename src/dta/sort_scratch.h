// Work memory that the calls of one multi-key sort share: the levels of one
// depth run one after another, so each depth keeps one grow-only block for
// its items and one for its same-flag bitmap, and the family sorts (one at
// a time) share one block for their records.  Everything is given back
// once, when the sort ends.
#ifndef QZ_DTA_SORT_SCRATCH_H
#define QZ_DTA_SORT_SCRATCH_H

#include "qz/sort.h"

namespace qz::dta {

struct sort_block {
  void* p;
  u64 cap;
};

// Depths beyond this allocate per level, as a sort without scratch does.
constexpr u16 SCRATCH_DEPTHS = 8;

struct sort_scratch {
  sort_block work;
  sort_block items[SCRATCH_DEPTHS];
  sort_block same[SCRATCH_DEPTHS];
};

// At least `bytes` of the block, grown through mem when it is shorter (the
// old contents are not kept); NULL when the memory object has none.
void* sort_block_take(struct qzenv* env, struct rt_memobj* mem, sort_block* b, u64 bytes);

// Gives every block back through mem.
void sort_scratch_release(struct qzenv* env, struct rt_memobj* mem, sort_scratch* s);

// bdta3_bucket_sort_col with the family sort's records in `work` and the
// same-flag bitmap in `same` (left to the block, not to the caller, when
// `same` is given); NULL blocks allocate per call.
i32 bucket_sort_col(struct qzenv* env, struct rt_memobj* mem, bdta3_sort_args* args, u32 n, bdta3_sort_item* items,
                    i32 mode, u32* rows_out, i32 use_sel, sort_block* work, sort_block* same);

}  // namespace qz::dta

#endif  // QZ_DTA_SORT_SCRATCH_H
