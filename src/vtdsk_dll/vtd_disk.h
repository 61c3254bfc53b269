// State of the single-copy voting disk shared by its files.
#pragma once

#include "qz/vtd.h"

struct vtd_disk_state {
  i32 handle = -1;
  i32 type = 3;
  u32 ver = 0;
  char path[QZ_PATH_BUF_SIZE] = {};
  u16 n_group = 0xFFFF;
  i32 mutexes_made = 0;
};
extern vtd_disk_state g_vtd;
extern os_mutex2 g_vtd_link_mutex;

// Disk offset of an area-relative offset.
inline u64 vtd_area(u64 rel) { return static_cast<u64>(vtd_asm_head_size) + rel; }
// Area-relative offsets of the group and endpoint blocks.
inline u64 vtd_grp_off(u16 g) { return static_cast<u64>(g) * VTD_GROUP_STRIDE; }
inline u64 vtd_ep_off(u16 g, u8 e) { return vtd_grp_off(g) + 5120u + static_cast<u64>(e) * VTD_EP_BLK_SIZE; }
