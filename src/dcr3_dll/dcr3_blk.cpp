// The block accessors of the multi-copy registry: the layout is the one
// image layout, so each is its single-copy twin.
#include "qz/dcr.h"

// Hands each accessor of the multi-copy registry's blocks on to the dcr_ function of the same
// name, with the same arguments and result, so that the field positions are decided in one place.
// Nothing is stored, locked or checked here: blk and the output pointers go through as given.
// Writers exist here for the group block alone; the header and endpoint blocks only get readers.
u32 dcr3_ctl_hdr_get_sig(const void* blk) { return dcr_ctl_hdr_get_sig(blk); }
u16 dcr3_ctl_hdr_get_ver(const void* blk) { return dcr_ctl_hdr_get_ver(blk); }
u32 dcr3_ctl_hdr_get_checksum(const void* blk) { return dcr_ctl_hdr_get_checksum(blk); }
u16 dcr3_ctl_hdr_get_n_group(const void* blk) { return dcr_ctl_hdr_get_n_group(blk); }
i64 dcr3_ctl_hdr_get_oguid(const void* blk) { return dcr_ctl_hdr_get_oguid(blk); }
u16 dcr3_ctl_hdr_get_dcr_mode(const void* blk) { return dcr_ctl_hdr_get_dcr_mode(blk); }
// No capacity is passed for out, here or in the other text readers below, so the caller must bring
// a buffer that holds the whole field.
void dcr3_hdr_get_vtd_path(const void* blk, char* out) { dcr_hdr_get_vtd_path(blk, out); }
u16 dcr3_grp_get_group_type(const void* blk) { return dcr_grp_get_group_type(blk); }
void dcr3_grp_set_group_type(void* blk, u16 value) { dcr_grp_set_group_type(blk, value); }
u8 dcr3_grp_get_n_ep(const void* blk) { return dcr_grp_get_n_ep(blk); }
void dcr3_grp_set_n_ep(void* blk, u8 value) { dcr_grp_set_n_ep(blk, value); }
void dcr3_grp_get_ep_arr(const void* blk, u8* out) { dcr_grp_get_ep_arr(blk, out); }
// The length of slots is not passed either. This call and dcr3_grp_set_n_ep are separate and
// neither forwarder calls the other, so a caller that changes both fields must make both calls.
void dcr3_grp_set_ep_arr(void* blk, const u8* slots) { dcr_grp_set_ep_arr(blk, slots); }
u8 dcr3_grp_get_err_n_ep(const void* blk) { return dcr_grp_get_err_n_ep(blk); }
void dcr3_grp_set_err_n_ep(void* blk, u8 value) { dcr_grp_set_err_n_ep(blk, value); }
void dcr3_grp_get_err_ep_arr(const void* blk, u8* out) { dcr_grp_get_err_ep_arr(blk, out); }
void dcr3_grp_set_err_ep_arr(void* blk, const u8* slots) { dcr_grp_set_err_ep_arr(blk, slots); }
u32 dcr3_grp_get_disk_check_err_count(const void* blk) { return dcr_grp_get_disk_check_err_count(blk); }
void dcr3_grp_set_disk_check_err_count(void* blk, u32 value) { dcr_grp_set_disk_check_err_count(blk, value); }
void dcr3_grp_get_grp_name(const void* blk, char* out) { dcr_grp_get_grp_name(blk, out); }
void dcr3_grp_set_grp_name(void* blk, const char* text) { dcr_grp_set_grp_name(blk, text); }
u32 dcr3_grp_get_checksum(const void* blk) { return dcr_grp_get_checksum(blk); }
// Passes on a value the caller has already worked out; this forwarder computes no checksum.
void dcr3_grp_set_checksum(void* blk, u32 value) { dcr_grp_set_checksum(blk, value); }
u16 dcr3_ep_get_ep_seqno(const void* blk) { return dcr_ep_get_ep_seqno(blk); }
void dcr3_ep_get_ep_name(const void* blk, char* out) { dcr_ep_get_ep_name(blk, out); }
void dcr3_ep_get_ep_hostname(const void* blk, char* out) { dcr_ep_get_ep_hostname(blk, out); }
u16 dcr3_ep_get_ep_lsnr_port(const void* blk) { return dcr_ep_get_ep_lsnr_port(blk); }
void dcr3_ep_get_ep_vip(const void* blk, char* out) { dcr_ep_get_ep_vip(blk, out); }
u16 dcr3_ep_get_ep_check_port(const void* blk) { return dcr_ep_get_ep_check_port(blk); }
void dcr3_ep_get_ep_vip_netmask(const void* blk, char* out) { dcr_ep_get_ep_vip_netmask(blk, out); }
u32 dcr3_ep_get_ep_shm_key(const void* blk) { return dcr_ep_get_ep_shm_key(blk); }
u32 dcr3_ep_get_ep_shm_size(const void* blk) { return dcr_ep_get_ep_shm_size(blk); }
void dcr3_ep_get_asm_load_path(const void* blk, char* out) { dcr_ep_get_asm_load_path(blk, out); }
void dcr3_ep_get_dcr_bak_path(const void* blk, char* out) { dcr_ep_get_dcr_bak_path(blk, out); }
u32 dcr3_ep_get_ep_checksum(const void* blk) { return dcr_ep_get_ep_checksum(blk); }
