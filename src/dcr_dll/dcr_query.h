// The registry queries over either front: the single-copy disk or the
// multi-copy set.  A front gives the image in memory, its lock, the load
// of one block into its place in the image, the flush of a range, and the
// file and disk offset on which a block's record lock is taken.
#pragma once

#include "qz/dcr.h"

struct dcr_front {
  void (*enter)();
  void (*exit)();
  u8* (*image)();
  void (*load)(u32 off, u32 len, i32 kind);  // kind 1 group block, 2 endpoint block
  void (*flush)(u32 off, u32 len);
  os_handle (*lock_handle)();                // -1: no record lock
  u64 (*lock_base)();                        // disk offset of image offset 0
  const char* (*path)();
  bool counted;                              // group writes raise the update counter
};

// The dcr_dll_ queries of qz/dcr.h over the front f (same results).
i32 dcrq_get_hdr_info(const dcr_front* f, dcr_hdr_info* info);
i32 dcrq_get_vtd_path(const dcr_front* f, char* text);
i32 dcrq_get_grp_info(const dcr_front* f, u16 g, dcr_grp_info* info);
i32 dcrq_set_grp_info(const dcr_front* f, u16 g, dcr_grp_info* info);
i32 dcrq_get_ep_info_by_type(const dcr_front* f, u16 type, u16 slot, dcr_ep_info* info);
i32 dcrq_get_ep_info_by_name(const dcr_front* f, u16 type, const char* name, dcr_ep_info* info);
u16 dcrq_find_group_seqno(const dcr_front* f, u16 type, u16 slot);
i32 dcrq_get_group_seq_by_type(const dcr_front* f, u16 type, const char* name, u16* slot_out, u16* seq_out, i32* index_out);
i32 dcrq_get_group_seq_by_name(const dcr_front* f, const char* name, u8* index_out);
u16 dcrq_get_n_group(const dcr_front* f, u16 type);
i32 dcrq_group_get_ok_ep_arr_ex(const dcr_front* f, u16 g, u8* n_ep_out, u8* n_ok_out, u8* ok_slots, u8* slot_tab, u8* map, void* reserved);
i32 dcrq_group_get_ok_ep_arr(const dcr_front* f, u16 g, u8* n_ok_out, u8* ok_slots, u8* map);
i32 dcrq_group_get_err_ep_arr(const dcr_front* f, u16 g, u8* n_err_out, u8* err_slots, u8* map);
i32 dcrq_group_append_err_ep(const dcr_front* f, u16 g, u16 seqno);
i32 dcrq_group_remove_err_ep(const dcr_front* f, u16 g, u16 seqno);
i32 dcrq_group_err_ep_clear(const dcr_front* f, u16 g);
u32 dcrq_get_disk_err_cnt(const dcr_front* f, u16 g);
