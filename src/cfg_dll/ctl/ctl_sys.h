// The registry record of a control file's path.
#pragma once

#include "os/os_types.h"
#include "qz/ctl.h"
#include "qz/os.h"

#define CTL_SYS_MAX_PATHS 4u

struct ctl_sys {
  os_mutex2 mutex;  // level -51
  u32 n_path;       // 0 or 1: the first path offered is kept
  char paths[CTL_SYS_MAX_PATHS][257];
  u16 next_id_cursor;  // start of the free-id search; 5 after init
  i32 inited;
};

// The record of qz.ctl (temp 0) or qztemp.ctl (temp 1), whatever the
// DPC mode.
ctl_sys* ctl_sys_rec(i32 temp);
