// The dcr3_dll_ queries: on a multi-copy set they run over the front of
// the set (block loads by the copies' vote, flushes copy after copy, group
// writes raising the update counter); otherwise their dcr_dll_ twins.
// The group and endpoint reads of their own name check the image in
// memory; their _ex forms with load 1 take the block from the copies
// first.  Every other query loads the blocks it reads, so that an error
// list edit starts from what the copies hold.
#include "dcr3_dll/dcr3_sys.h"
#include "dcr_dll/dcr_query.h"

namespace {

dcr3_sys_rec& rec() { return global_dcr3_sys; }
bool multi() { return rec().open != 0 && rec().version == DCRV_VERSION; }

void m_enter() { os_mutex2_enter(&rec().lock); }
void m_exit() { os_mutex2_exit(&rec().lock); }
u8* m_image() { return rec().image; }
void m_load(u32 off, u32 len, i32 kind) { (void)dcr3_load_from_disk(rec().image + off, off, len, kind); }
os_handle m_lock_handle() {
  for (u16 p = 0; p < rec().n_copy; ++p)
    if (rec().handles[p] != -1) return rec().handles[p];
  return -1;
}
u64 m_lock_base() { return rec().offsets[0]; }
const char* m_path() { return rec().paths[0]; }

void m_keep(u32, u32, i32) {}  // the block as it stands in the image

const dcr_front MULTI = {m_enter, m_exit, m_image, m_load, dcr3_flush_to_disk, m_lock_handle, m_lock_base, m_path, true};
const dcr_front MULTI_IMAGE = {m_enter,       m_exit,      m_image, m_keep, dcr3_flush_to_disk,
                               m_lock_handle, m_lock_base, m_path,  true};

}  // namespace

i32 dcr3_dll_get_hdr_info(dcr_hdr_info* info) {
  return multi() ? dcrq_get_hdr_info(&MULTI, info) : dcr_dll_get_hdr_info(info);
}
i32 dcr3_dll_get_vtd_path(char* text) {
  return multi() ? dcrq_get_vtd_path(&MULTI, text) : dcr_dll_get_vtd_path(text);
}
i32 dcr3_dll_get_grp_info_ex(u16 g, dcr_grp_info* info, i32 load) {
  return multi() ? dcrq_get_grp_info(load != 0 ? &MULTI : &MULTI_IMAGE, g, info) : dcr_dll_get_grp_info(g, info);
}
i32 dcr3_dll_get_grp_info(u16 g, dcr_grp_info* info) { return dcr3_dll_get_grp_info_ex(g, info, 0); }
i32 dcr3_dll_set_grp_info(u16 g, dcr_grp_info* info) {
  return multi() ? dcrq_set_grp_info(&MULTI, g, info) : dcr_dll_set_grp_info(g, info);
}
i32 dcr3_dll_get_ep_info_by_type_ex(u16 type, u16 slot, dcr_ep_info* info, i32 load) {
  return multi() ? dcrq_get_ep_info_by_type(load != 0 ? &MULTI : &MULTI_IMAGE, type, slot, info)
                 : dcr_dll_get_ep_info_by_type(type, slot, info);
}
i32 dcr3_dll_get_ep_info_by_type(u16 type, u16 slot, dcr_ep_info* info) {
  return dcr3_dll_get_ep_info_by_type_ex(type, slot, info, 0);
}
i32 dcr3_dll_get_ep_info_by_name(u16 type, const char* name, dcr_ep_info* info) {
  return multi() ? dcrq_get_ep_info_by_name(&MULTI, type, name, info) : dcr_dll_get_ep_info_by_name(type, name, info);
}
u16 dcr3_dll_find_group_seqno(u16 type, u16 slot) {
  return multi() ? dcrq_find_group_seqno(&MULTI, type, slot) : dcr_dll_find_group_seqno(type, slot);
}
i32 dcr3_dll_get_group_seq_by_type(u16 type, const char* name, u16* slot_out, u16* seq_out, i32* index_out) {
  return multi() ? dcrq_get_group_seq_by_type(&MULTI, type, name, slot_out, seq_out, index_out) : dcr_dll_get_group_seq_by_type(type, name, slot_out, seq_out, index_out);
}
i32 dcr3_dll_get_group_seq_by_name(const char* name, u8* index_out) {
  return multi() ? dcrq_get_group_seq_by_name(&MULTI, name, index_out) : dcr_dll_get_group_seq_by_name(name, index_out);
}
u16 dcr3_dll_get_n_group(u16 type) {
  return multi() ? dcrq_get_n_group(&MULTI, type) : dcr_dll_get_n_group(type);
}
i32 dcr3_dll_group_get_ok_ep_arr_ex(u16 g, u8* n_ep_out, u8* n_ok_out, u8* ok_slots, u8* slot_tab, u8* map, void* reserved) {
  return multi() ? dcrq_group_get_ok_ep_arr_ex(&MULTI, g, n_ep_out, n_ok_out, ok_slots, slot_tab, map, reserved) : dcr_dll_group_get_ok_ep_arr_ex(g, n_ep_out, n_ok_out, ok_slots, slot_tab, map, reserved);
}
i32 dcr3_dll_group_get_ok_ep_arr(u16 g, u8* n_ok_out, u8* ok_slots, u8* map) {
  return multi() ? dcrq_group_get_ok_ep_arr(&MULTI, g, n_ok_out, ok_slots, map) : dcr_dll_group_get_ok_ep_arr(g, n_ok_out, ok_slots, map);
}
i32 dcr3_dll_group_get_err_ep_arr(u16 g, u8* n_err_out, u8* err_slots, u8* map) {
  return multi() ? dcrq_group_get_err_ep_arr(&MULTI, g, n_err_out, err_slots, map) : dcr_dll_group_get_err_ep_arr(g, n_err_out, err_slots, map);
}
i32 dcr3_dll_group_append_err_ep(u16 g, u16 seqno) {
  return multi() ? dcrq_group_append_err_ep(&MULTI, g, seqno) : dcr_dll_group_append_err_ep(g, seqno);
}
i32 dcr3_dll_group_remove_err_ep(u16 g, u16 seqno) {
  return multi() ? dcrq_group_remove_err_ep(&MULTI, g, seqno) : dcr_dll_group_remove_err_ep(g, seqno);
}
i32 dcr3_dll_group_err_ep_clear(u16 g) {
  return multi() ? dcrq_group_err_ep_clear(&MULTI, g) : dcr_dll_group_err_ep_clear(g);
}
u32 dcr3_dll_get_disk_err_cnt(u16 g) {
  return multi() ? dcrq_get_disk_err_cnt(&MULTI, g) : dcr_dll_get_disk_err_cnt(g);
}
