// Shared by the network-server file and message targets: the length of a
// hash index's chains, so that every listed entry is reached exactly once.
#pragma once

#include <cstdlib>

#include "qz/netsvr.h"

inline u32 fuzz_netsvr_chain_len(const hash_table* t, bool svr, bool by_id) {
  u32 n = 0;
  for (u32 c = 0; c < t->n_cells; c++) {
    for (void* e = t->cells[c].head; e != nullptr; n++) {
      if (svr)
        e = by_id ? static_cast<netsvr_cfg*>(e)->id_next : static_cast<netsvr_cfg*>(e)->name_next;
      else
        e = by_id ? static_cast<netusr_cfg*>(e)->id_next : static_cast<netusr_cfg*>(e)->name_next;
      if (n > 100000) std::abort();
    }
  }
  return n;
}
