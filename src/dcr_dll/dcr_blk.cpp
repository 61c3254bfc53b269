// Fields of the registry image's header, group and endpoint blocks, one
// accessor a field at its place in the layout.  Text getters copy the
// field's whole width and end it with a NUL, so a field that fills its
// width on a hostile disk still reads as a bounded string.
#include <cstring>

#include "dcr_dll/dcr_disk.h"
#include "qz/dcr.h"

namespace {

// Reads and writes single fields of caller-owned registry blocks at fixed byte offsets. Numbers
// are read through the dcr_blk_* helpers with the block size as limit, 4096 for header and group
// blocks and 65536 for endpoint blocks; bytes, slot arrays and texts are reached directly, so blk
// must be a whole block. Text outputs need one byte more than the field's width, 257 for a
// 256-byte path. A setter changes just its own field, so the caller must store a new checksum
// after the last change to a group block.
void text_get(const void* blk, size_t off, size_t width, char* out) {
  std::memcpy(out, static_cast<const u8*>(blk) + off, width);
  out[width] = '\0';
}

// Keeps at most width - 1 characters and zeroes the rest, so no bytes of a longer old text remain.
// A 128-byte name field takes 127 characters and ends in a NUL.
void text_set(void* blk, size_t off, size_t width, const char* text) {
  u8* p = static_cast<u8*>(blk) + off;
  const size_t n = strnlen(text, width - 1);
  std::memcpy(p, text, n);
  std::memset(p + n, 0, width - n);
}

}  // namespace

u32 dcr_ctl_hdr_get_sig(const void* blk) { return dcr_blk_u32(blk, 4096, 0); }
u16 dcr_ctl_hdr_get_ver(const void* blk) { return dcr_blk_u16(blk, 4096, 4); }
u32 dcr_ctl_hdr_get_checksum(const void* blk) { return dcr_blk_u32(blk, 4096, 4092); }
u16 dcr_ctl_hdr_get_n_group(const void* blk) { return dcr_blk_u16(blk, 4096, 6); }
i64 dcr_ctl_hdr_get_oguid(const void* blk) { return static_cast<i64>(dcr_blk_u64(blk, 4096, 266)); }
u16 dcr_ctl_hdr_get_dcr_mode(const void* blk) { return dcr_blk_u16(blk, 4096, 322); }
void dcr_hdr_get_vtd_path(const void* blk, char* out) { text_get(blk, 8, 256, out); }
u16 dcr_grp_get_group_type(const void* blk) { return dcr_blk_u16(blk, 4096, 0); }
void dcr_grp_set_group_type(void* blk, u16 value) { dcr_blk_put_u16(blk, 0, value); }
u8 dcr_grp_get_n_ep(const void* blk) { return static_cast<const u8*>(blk)[130]; }
// The count at byte 130 and the 16 slots at bytes 131 to 146 are set apart from each other, so a
// caller that adds or drops a slot must update both.
void dcr_grp_set_n_ep(void* blk, u8 value) { static_cast<u8*>(blk)[130] = value; }
void dcr_grp_get_ep_arr(const void* blk, u8* out) { std::memcpy(out, static_cast<const u8*>(blk) + 131, 16); }
void dcr_grp_set_ep_arr(void* blk, const u8* slots) { std::memcpy(static_cast<u8*>(blk) + 131, slots, 16); }
u8 dcr_grp_get_err_n_ep(const void* blk) { return static_cast<const u8*>(blk)[147]; }
void dcr_grp_set_err_n_ep(void* blk, u8 value) { static_cast<u8*>(blk)[147] = value; }
void dcr_grp_get_err_ep_arr(const void* blk, u8* out) { std::memcpy(out, static_cast<const u8*>(blk) + 148, 16); }
void dcr_grp_set_err_ep_arr(void* blk, const u8* slots) { std::memcpy(static_cast<u8*>(blk) + 148, slots, 16); }
u32 dcr_grp_get_disk_check_err_count(const void* blk) { return dcr_blk_u32(blk, 4096, 164); }
void dcr_grp_set_disk_check_err_count(void* blk, u32 value) { dcr_blk_put_u32(blk, 164, value); }
void dcr_grp_get_grp_name(const void* blk, char* out) { text_get(blk, 2, 128, out); }
void dcr_grp_set_grp_name(void* blk, const char* text) { text_set(blk, 2, 128, text); }
u32 dcr_grp_get_checksum(const void* blk) { return dcr_blk_u32(blk, 4096, 4092); }
void dcr_grp_set_checksum(void* blk, u32 value) { dcr_blk_put_u32(blk, 4092, value); }
u16 dcr_ep_get_ep_seqno(const void* blk) { return dcr_blk_u16(blk, 65536, 2); }
void dcr_ep_get_ep_name(const void* blk, char* out) { text_get(blk, 4, 128, out); }
void dcr_ep_get_ep_hostname(const void* blk, char* out) { text_get(blk, 512, 128, out); }
u16 dcr_ep_get_ep_lsnr_port(const void* blk) { return dcr_blk_u16(blk, 65536, 640); }
void dcr_ep_get_ep_vip(const void* blk, char* out) { text_get(blk, 644, 128, out); }
u16 dcr_ep_get_ep_check_port(const void* blk) { return dcr_blk_u16(blk, 65536, 772); }
// The gap between the check port at 772 and this field at 782 holds the 64-bit counter that
// dcr3_sys.cpp reads at 774.
void dcr_ep_get_ep_vip_netmask(const void* blk, char* out) { text_get(blk, 782, 128, out); }
u32 dcr_ep_get_ep_shm_key(const void* blk) { return dcr_blk_u32(blk, 65536, 1024); }
u32 dcr_ep_get_ep_shm_size(const void* blk) { return dcr_blk_u32(blk, 65536, 1028); }
void dcr_ep_get_asm_load_path(const void* blk, char* out) { text_get(blk, 1536, 256, out); }
void dcr_ep_get_dcr_bak_path(const void* blk, char* out) { text_get(blk, 1792, 256, out); }
u32 dcr_ep_get_ep_checksum(const void* blk) { return dcr_blk_u32(blk, 65536, 65532); }
