// The process-wide record of the multi-copy registry front.
#pragma once

#include "qz/dcr.h"

constexpr u16 DCR3_N_COPY = 5;
constexpr u32 DCR3_LOAD_MAX = 65536;

struct dcr3_sys_rec {
  os_mutex2 lock;
  i32 lock_made;
  mem2_pool* mem;
  i32 version;                    // 4099/4100 single copy, 0x3001 multi-copy
  void* raw;                      // image + 4 KiB for the alignment
  u8* image;                      // DCR_IMAGE_SIZE bytes, 4 KiB aligned
  void* work_raw;                 // the load's five work buffers
  u8* work[DCR3_N_COPY];
  u16 n_copy;                     // copy positions of the set
  u32 generation;
  char paths[DCR3_N_COPY][QZ_PATH_BUF_SIZE];
  os_handle handles[DCR3_N_COPY]; // -1 when not open
  u64 offsets[DCR3_N_COPY];       // image offset on each copy (all equal)
  u16 copy_nos[DCR3_N_COPY];      // 0xFFFF unused
  u16 n_group;
  u16 own_group;
  u16 own_seq;
  u32 au_bytes;
  u32 cmd_flag;
  u32 load_timeout_ms;
  u32 open;
  u16 mode;
};

extern dcr3_sys_rec global_dcr3_sys;
