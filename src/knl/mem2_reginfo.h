// Allocation-site registry: for leak hunting a host can have pools count,
// per source location (file pointer and line), the live blocks and bytes
// allocated from them.  Entries come from one process-wide registry of
// 127 shards x 1,024 entries, each shard with its own mutex; every pool
// keeps its sites in a small hash table inside its header.  The entries
// (about 12.5 MB) are allocated when a host first starts the registry; the
// client library never does.  The exported calls are declared in
// qz/mem.h; this header adds the registry's layout.
#pragma once

#include "knl/mem2.h"
#include "knl/mem2_pool.h"
#include "os/os_mutex.h"
#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/mem.h"

#define MEM2_LINE_NO_SITE 0x80000000u  // line bit: the pool's own requests, never registered

struct mem2_reginfo_lst {
  i32 count;
  mem2_reginfo* first;
  mem2_reginfo* last;
};

struct mem2_reginfo_sys_t {
  i32* enabled;           // the host's switch; null: not started
  mem2_reginfo* entries;  // MEM2_REG_SHARDS x MEM2_REG_PER_SHARD, from the first start on
  mem2_reginfo_lst free_lst[MEM2_REG_SHARDS];
  mem2_reginfo_lst used_lst[MEM2_REG_SHARDS];
  os_mutex2 mutex[MEM2_REG_SHARDS];
  i32 report_flag;
};

static_assert(sizeof(mem2_reginfo_row) == 88, "snapshot row is 88 bytes");
