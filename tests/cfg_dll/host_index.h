// The hash index a host program hands the logical-log and replication
// modules for their tables (global_cfg_hook.mem_alloc / mem_free): a few
// cells, so that many keys share a chain.  Public headers only.
#pragma once

#include "qz/dbcfg.h"

namespace cfg_test {

template <u32 N_CELLS>
void* host_index(qzenv*, u64, const char*, i32) {
  auto* ix = new cfg_hash_index;
  ix->n_cell = N_CELLS;
  ix->cells = new cfg_hash_cell[N_CELLS]();
  return ix;
}

inline void host_index_free(qzenv*, void* p) {
  auto* ix = static_cast<cfg_hash_index*>(p);
  delete[] ix->cells;
  delete ix;
}

}  // namespace cfg_test
