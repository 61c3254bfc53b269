// Queries of the single-copy registry: the header, group and endpoint
// blocks, look-ups by type and name, usable and failed endpoints, and the
// edits of a group's error list.  Blocks are read from the disk into their
// place in the image buffer under the registry lock; every field read from
// a block is bounded, and counts and slots beyond 16 are refused.
#include <fcntl.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "dcr_dll/dcr_disk.h"
#include "dcr_dll/dcr_query.h"
#include "dcr_dll/dcr_sys.h"
#include "os/os_file_internal.h"
#include "qz/comm.h"

namespace {

// Decodes fixed-offset blocks of a registry image into caller structs, reaching the image, its
// lock and its disk through the function table of a dcr_front. A block read takes the front's
// lock, loads the block into its place in the image, checks its sum and copies the fields out
// before unlocking. The look-ups take the group count from the image header and build on
// dcrq_get_grp_info and dcrq_get_ep_info_by_type. Edits of an error list read, change and write
// the group under one hold of the lock. The dcr_dll_ functions at the end bind this code to
// global_dcr_sys through SINGLE.
constexpr u32 GRP_TRIES = 6;
constexpr u32 GRP_RETRY_MS = 1000;
constexpr u16 MAX_GRP_BLOCKS = 256;
constexpr u16 NO_GROUP = 0xFFFF;
constexpr u32 GRP_COUNTER_AT = 176;

// The + 1 leaves the first DCR_GRP_SIZE bytes of the image to the header: group 0 starts at
// DCR_GRP_SIZE, group 2 at three times that.
u32 grp_offset(u16 g) { return DCR_GRP_SIZE * (static_cast<u32>(g) + 1); }

// Leaves *area untouched for an unknown type, so a caller must test the result before using it.
bool ep_area(u16 type, u32* area) {
  switch (type) {
    case DCR_GRP_TYPE_CSS: *area = DCR_EP_AREA_CSS; return true;
    case DCR_GRP_TYPE_ASM: *area = DCR_EP_AREA_ASM; return true;
    case DCR_GRP_TYPE_DB: *area = DCR_EP_AREA_DB; return true;
    default: return false;
  }
}

// Copies a text field of `width` bytes; the copy always ends with a NUL.
void copy_text(char* dst, size_t room, const u8* src, size_t width) {
  // Stops at the first NUL, at width, or one short of room. An unterminated field of 128 bytes
  // keeps all 128 with room 129 and loses the last with room 128. room must be at least 1, because
  // the NUL is written in any case.
  size_t n = 0;
  while (n < width && n + 1 < room && src[n] != 0) ++n;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Stored checksum 0, or equal to the kind-4 checksum of the first `cover` bytes.
bool block_sum_ok(const u8* blk, u32 size, u32 cover) {
  // The stored sum sits in the last four bytes of the block. Since 0 counts as no sum, an all-zero
  // group block passes and decodes as type 0 with no endpoints.
  const u32 stored = dcr_blk_u32(blk, size, size - 4);
  return stored == 0 || stored == dcr_chksum(blk, cover);
}

// A group block's fields; false when its counts pass 16.
bool fill_grp(const u8* b, u16 g, dcr_grp_info* info) {
  // Fields gather in a local first, so *info stays as it was when the counts are refused.
  dcr_grp_info v;
  std::memset(&v, 0, sizeof v);
  v.type = dcr_blk_u16(b, DCR_GRP_SIZE, 0);
  copy_text(v.name, sizeof v.name, b + 2, 128);
  v.index = g;
  v.n_ep = b[130];
  v.n_err = b[147];
  // The counts later bound loops over 16-entry arrays, here and in the callers; a larger one would
  // run past their ends.
  if (v.n_ep > DCR_MAX_EPS || v.n_err > DCR_MAX_EPS) return false;
  std::memcpy(v.slot_tab, b + 131, 16);
  std::memcpy(v.err_slots, b + 148, 16);
  v.dskchk_cnt = dcr_blk_u32(b, DCR_GRP_SIZE, 164);
  v.counter = static_cast<i64>(dcr_blk_u64(b, DCR_GRP_SIZE, 176));
  // Inverts slot_tab, with 0xFF for a slot no endpoint uses. With n_ep 2 and slot_tab {3, 0},
  // entry 3 becomes 0, entry 0 becomes 1 and the others stay 0xFF. Slot numbers of 16 and more are
  // passed over, and a repeated slot keeps its last position.
  std::memset(v.seq_by_slot, 0xFF, sizeof v.seq_by_slot);
  for (u8 i = 0; i < v.n_ep; ++i)
    if (v.slot_tab[i] < DCR_MAX_EPS) v.seq_by_slot[v.slot_tab[i]] = i;
  if (info != nullptr) *info = v;
  return true;
}

// One try of a group read; the registry lock is held.  0, or -13217.
i32 grp_read_locked(const dcr_front* f, u16 g, dcr_grp_info* info) {
  u8* b = f->image() + grp_offset(g);
  f->load(grp_offset(g), DCR_GRP_SIZE, 1);
  if (!block_sum_ok(b, DCR_GRP_SIZE, DCR_GRP_SIZE - 4)) return -13217;
  // Counts out of range give the same code as a bad checksum, so the retry loops treat both alike.
  return fill_grp(b, g, info) ? 0 : -13217;
}

// Builds group block g from *info in the image and writes it out; the
// registry lock is held.  A multi-copy registry raises the block's update
// counter, by which its loads vote; the single-copy block keeps 0.
void grp_write_locked(const dcr_front* f, u16 g, const dcr_grp_info* info) {
  u8* b = f->image() + grp_offset(g);
  // The old counter must be taken before the memset wipes it. It comes from the image, and
  // info->counter is ignored.
  const u64 counter = f->counted ? dcr_blk_u64(b, DCR_GRP_SIZE, GRP_COUNTER_AT) + 1 : 0;
  // Bytes that no field below fills go to disk as 0.
  std::memset(b, 0, DCR_GRP_SIZE);
  dcr_blk_put_u64(b, GRP_COUNTER_AT, counter);
  dcr_blk_put_u16(b, 0, info->type);
  std::memcpy(b + 2, info->name, strnlen(info->name, 127));  // the rest of the field stays 0
  b[130] = info->n_ep;
  std::memcpy(b + 131, info->slot_tab, 16);
  b[147] = info->n_err;
  std::memcpy(b + 148, info->err_slots, 16);
  dcr_blk_put_u32(b, 164, info->dskchk_cnt);
  // The sum covers everything before it, the counter included, so it has to be set after all other
  // fields.
  dcr_blk_put_u32(b, DCR_GRP_SIZE - 4, dcr_chksum(b, DCR_GRP_SIZE - 4));
  f->flush(grp_offset(g), DCR_GRP_SIZE);
}

// A record lock of one block's range on the registry disk, so that the
// processes of one host edit a block in turn.  Only local disks take it.
struct block_lock {
  // Set only once the lock is granted, so the destructor unlocks just what was taken.
  int fd = -1;
  struct flock lk {};
  block_lock(const dcr_front* f, u32 image_off, u32 len) {
    const os_handle h = f->lock_handle();
    const i32 kind = os_file_type_via_id(h);
    if (kind != OS_FILE_KIND_NORMAL && kind != OS_FILE_KIND_RAW) return;
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    // The range is in disk coordinates and covers one block, so edits of different groups do not
    // wait for each other.
    lk.l_start = static_cast<off_t>(f->lock_base() + image_off);
    lk.l_len = static_cast<off_t>(len);
    // Waits until the range is free. An open-file-description lock belongs to the open file and
    // not to a thread, so threads sharing this handle are kept apart by the registry lock instead.
    // Linux wants l_pid 0 for these commands, which the empty initializer of lk gives.
    if (g_os_fio.fcntl_lock(h, F_OFD_SETLKW, &lk) == 0) fd = h;
  }
  // Reuses lk with the range it was locked with; only the type changes.
  ~block_lock() {
    if (fd < 0) return;
    lk.l_type = F_UNLCK;
    (void)g_os_fio.fcntl_lock(fd, F_OFD_SETLK, &lk);
  }
  // A copy would unlock the range on its own destruction while the first object still relies on
  // it.
  block_lock(const block_lock&) = delete;
  block_lock& operator=(const block_lock&) = delete;
};

// APPEND and REMOVE name an endpoint by its position in slot_tab; CLEAR ignores the position.
enum class err_edit { APPEND, REMOVE, CLEAR };

// Applies an edit to a group read under the lock; true when the block must be written.
bool apply_edit(dcr_grp_info* info, err_edit kind, u16 seqno) {
  switch (kind) {
    case err_edit::APPEND: {
      // The error list holds slots, not positions: with slot_tab {4, 7}, seqno 1 adds slot 7.
      // seqno must be below 16, which edit_err_list checks.
      const u8 slot = info->slot_tab[seqno];
      // A slot already listed needs no write, which keeps the list free of duplicates and leaves
      // the disk alone.
      for (u8 i = 0; i < info->n_err; ++i)
        if (info->err_slots[i] == slot) return false;
      if (info->n_err >= DCR_MAX_EPS) return false;
      info->err_slots[info->n_err++] = slot;
      return true;
    }
    case err_edit::REMOVE: {
      const u8 slot = info->slot_tab[seqno];
      for (u8 i = 0; i < info->n_err; ++i) {
        if (info->err_slots[i] != slot) continue;
        // Closes the gap by shifting the whole tail, not just the used part: for i = 1, the 14
        // bytes at 2..15 move to 1..14 and entry 15 becomes 0. The return that follows matters, as
        // the list has changed under the loop.
        std::memmove(info->err_slots + i, info->err_slots + i + 1, static_cast<size_t>(DCR_MAX_EPS - 1 - i));
        info->err_slots[DCR_MAX_EPS - 1] = 0;
        info->n_err--;
        return true;
      }
      return false;
    }
    case err_edit::CLEAR:
      info->n_err = 0;
      // Entries past n_err carry no meaning: they are 0xFF after a clear but 0 after a removal, so
      // readers must go by the count. A clear is written even when the list was already empty.
      std::memset(info->err_slots, 0xFF, sizeof info->err_slots);
      return true;
  }
  return false;
}

// A read-modify-write of group g's error list: the registry lock and the
// block's record lock are held from the read to the write; the retries of
// a failing read sleep without them.
i32 edit_err_list(const dcr_front* f, u16 g, err_edit kind, u16 seqno) {
  if (g >= MAX_GRP_BLOCKS) return -13203;
  // Keeps the slot_tab index in apply_edit inside its 16 entries. CLEAR passes 0 and needs no
  // check.
  if (kind != err_edit::CLEAR && seqno >= DCR_MAX_EPS) return -13203;
  i32 rc = -13217;
  for (u32 t = 1; t <= GRP_TRIES; ++t) {
    f->enter();
    {
      // The inner braces end this object before f->exit, so the record lock is dropped first and
      // the registry lock last.
      block_lock lock(f, grp_offset(g), DCR_GRP_SIZE);
      dcr_grp_info info;
      rc = grp_read_locked(f, g, &info);
      // A block that failed its check is not edited or written back, and an edit that changes
      // nothing skips the write; both edits and no-ops return 0.
      if (rc == 0 && apply_edit(&info, kind, seqno)) grp_write_locked(f, g, &info);
    }
    f->exit();
    if (rc == 0) return 0;
    // No sleep follows the last try: six tries have five pauses of GRP_RETRY_MS between them.
    if (t < GRP_TRIES) os_thread_sleep_low(GRP_RETRY_MS);
  }
  return rc;
}

// Makes no disk load, so the count is as fresh as the header held in the image.
u16 header_n_group(const dcr_front* f) { return dcr_blk_u16(f->image(), DCR_HDR_SIZE, 6); }

}  // namespace

// Copies the header under the lock and decodes the copy afterwards, which keeps the lock to one
// memcpy. The fields are filled even when the result is -13217, so look at the result before using
// them.
i32 dcrq_get_hdr_info(const dcr_front* f, dcr_hdr_info* info) {
  u8 hdr[DCR_HDR_SIZE];
  f->enter();
  std::memcpy(hdr, f->image(), DCR_HDR_SIZE);
  f->exit();
  dcr_hdr_view v;
  const i32 rc = dcr_hdr_parse(hdr, &v);
  if (info != nullptr) {
    info->signature = static_cast<i32>(v.signature);
    info->version = v.version;
    info->checksum = v.checksum;
    info->n_group = v.n_group;
    copy_text(info->vtd_path, sizeof info->vtd_path, hdr + 8, 256);
    (void)std::snprintf(info->dcr_path, sizeof info->dcr_path, "%s", f->path());
    info->oguid = static_cast<i64>(dcr_blk_u64(hdr, DCR_HDR_SIZE, 266));
    info->mode = v.mode;
    std::memcpy(info->pwd_blob, hdr + 274, sizeof info->pwd_blob);
  }
  return rc;
}

// Returns the length of the path, 0 for a null text. The buffer must hold QZ_PATH_BUF_SIZE bytes.
i32 dcrq_get_vtd_path(const dcr_front* f, char* text) {
  if (text == nullptr) return 0;
  f->enter();
  copy_text(text, QZ_PATH_BUF_SIZE, f->image() + 8, 256);
  f->exit();
  return static_cast<i32>(std::strlen(text));
}

// Gives up the lock between tries so that other threads can work during the pauses. A null info
// turns the call into a check of the block. Once g is in range, failure is always -13217.
i32 dcrq_get_grp_info(const dcr_front* f, u16 g, dcr_grp_info* info) {
  if (g >= MAX_GRP_BLOCKS) return -13203;
  for (u32 t = 1; t <= GRP_TRIES; ++t) {
    f->enter();
    const i32 rc = grp_read_locked(f, g, info);
    f->exit();
    if (rc == 0) return 0;
    if (t < GRP_TRIES) os_thread_sleep_low(GRP_RETRY_MS);
  }
  return -13217;
}

// Rebuilds the whole block, so *info must be complete: type, name, both counts, both slot lists
// and dskchk_cnt. The index, counter and seq_by_slot in it are not written.
i32 dcrq_set_grp_info(const dcr_front* f, u16 g, dcr_grp_info* info) {
  if (g >= MAX_GRP_BLOCKS || info == nullptr) return -13203;
  // fill_grp refuses such counts, so a block written with them could not be read back.
  if (info->n_ep > DCR_MAX_EPS || info->n_err > DCR_MAX_EPS) return -803;
  // The name's field keeps its NUL inside 128 bytes: a longer name would
  // come back cut.
  if (strnlen(info->name, 128) > 127) return -803;
  f->enter();
  {
    block_lock lock(f, grp_offset(g), DCR_GRP_SIZE);
    grp_write_locked(f, g, info);
  }
  f->exit();
  return 0;
}

// Makes one attempt, without the retries of a group read. *info changes only on success.
i32 dcrq_get_ep_info_by_type(const dcr_front* f, u16 type, u16 slot, dcr_ep_info* info) {
  u32 area = 0;
  if (!ep_area(type, &area) || slot >= DCR_MAX_EPS) return -13203;
  const u32 off = area + static_cast<u32>(slot) * DCR_EP_SIZE;
  dcr_ep_info v;
  std::memset(&v, 0, sizeof v);
  f->enter();
  const u8* b = f->image() + off;
  f->load(off, DCR_EP_SIZE, 2);
  if (!block_sum_ok(b, DCR_EP_SIZE, DCR_HDR_SIZE - 4)) {
    // This early return has to release the lock itself.
    f->exit();
    return -13217;
  }
  // Taken from the image header while the lock is still held, for the netmask rule below.
  const u16 version = dcr_blk_u16(f->image(), DCR_HDR_SIZE, 4);
  v.slot = slot;
  v.seqno = dcr_blk_u16(b, DCR_EP_SIZE, 2);
  copy_text(v.name, sizeof v.name, b + 4, 128);
  copy_text(v.host, sizeof v.host, b + 512, 128);
  v.port = dcr_blk_u16(b, DCR_EP_SIZE, 640);
  copy_text(v.vip, sizeof v.vip, b + 644, 128);
  v.check_port = dcr_blk_u16(b, DCR_EP_SIZE, 772);
  copy_text(v.vip_netmask, sizeof v.vip_netmask, b + 782, 128);
  v.shm_key = dcr_blk_u32(b, DCR_EP_SIZE, 1024);
  v.shm_size = dcr_blk_u32(b, DCR_EP_SIZE, 1028);
  copy_text(v.asm_load_path, sizeof v.asm_load_path, b + 1536, 256);
  copy_text(v.crs_bak_path, sizeof v.crs_bak_path, b + 1792, 256);
  f->exit();
  if (v.vip[0] == '\0') v.vip_netmask[0] = '\0';
  else if (v.vip_netmask[0] == '\0' || version <= 260) (void)std::snprintf(v.vip_netmask, sizeof v.vip_netmask, "255.255.255.0");
  const size_t hl = std::strlen(v.host);
  // Strips the brackets of an IPv6 host once it has validated with them on. For 9 characters, the
  // inner 7 move down by one and the NUL goes to index 7; the ranges overlap, hence memmove.
  if (hl >= 2 && v.host[0] == '[' && v.host[hl - 1] == ']' && ipv6_validate(v.host) != 0) {
    std::memmove(v.host, v.host + 1, hl - 2);
    v.host[hl - 2] = '\0';
  }
  if (info != nullptr) {
    // host_text is the caller's and must survive the assignment of v. Because it is read here, a
    // caller has to initialise it first, as the look-ups below do with memset.
    char keep[sizeof info->host_text];
    std::memcpy(keep, info->host_text, sizeof keep);
    *info = v;
    std::memcpy(info->host_text, keep, sizeof keep);
  }
  return 0;
}

// Starts from the first group of this type that lists slot 0 and compares names without regard to
// case. Every failure, an unreadable group included, comes back as -13209.
i32 dcrq_get_ep_info_by_name(const dcr_front* f, u16 type, const char* name, dcr_ep_info* info) {
  if (name == nullptr) return -13209;
  const u16 g = dcrq_find_group_seqno(f, type, 0);
  if (g == NO_GROUP) return -13209;
  dcr_grp_info grp;
  if (dcrq_get_grp_info(f, g, &grp) != 0) return -13209;
  for (u16 s = 0; s < grp.n_ep; ++s) {
    dcr_ep_info ep;
    std::memset(&ep, 0, sizeof ep);
    // An unreadable endpoint is skipped, so one bad block does not hide the others.
    if (dcrq_get_ep_info_by_type(f, type, s, &ep) != 0) continue;
    if (strcasecmp(ep.name, name) != 0) continue;
    // Replaces *info whole, host_text included, unlike dcrq_get_ep_info_by_type.
    if (info != nullptr) *info = ep;
    return 0;
  }
  return -13209;
}

// Returns the first match or NO_GROUP. An unreadable group is passed over, but only after its full
// round of retries, so a damaged registry makes this slow.
u16 dcrq_find_group_seqno(const dcr_front* f, u16 type, u16 slot) {
  const u16 n = header_n_group(f);
  for (u16 g = 0; g < n && g < MAX_GRP_BLOCKS; ++g) {
    dcr_grp_info grp;
    if (dcrq_get_grp_info(f, g, &grp) != 0 || grp.type != type) continue;
    for (u8 i = 0; i < grp.n_ep; ++i)
      if (grp.slot_tab[i] == slot) return g;
  }
  return NO_GROUP;
}

// For a type other than DB, or without a name, the first group of the type is the answer and only
// *index_out is set. For DB with a name, the endpoints are searched: with slot_tab {5, 2} and the
// name at slot 2, *slot_out is 2 and *seq_out is 1.
i32 dcrq_get_group_seq_by_type(const dcr_front* f, u16 type, const char* name, u16* slot_out, u16* seq_out, i32* index_out) {
  if (index_out != nullptr) *index_out = -1;
  const u16 n = header_n_group(f);
  for (u16 g = 0; g < n && g < MAX_GRP_BLOCKS; ++g) {
    dcr_grp_info grp;
    if (dcrq_get_grp_info(f, g, &grp) != 0 || grp.type != type) continue;
    if (type != DCR_GRP_TYPE_DB || name == nullptr) {
      if (index_out != nullptr) *index_out = g;
      return 0;
    }
    for (u8 j = 0; j < grp.n_ep; ++j) {
      dcr_ep_info ep;
      std::memset(&ep, 0, sizeof ep);
      const i32 rc = dcrq_get_ep_info_by_type(f, DCR_GRP_TYPE_DB, grp.slot_tab[j], &ep);
      // An unreadable endpoint ends the search with its own code, where dcrq_get_ep_info_by_name
      // would go on.
      if (rc != 0) return rc;
      if (strcasecmp(ep.name, name) != 0) continue;
      if (slot_out != nullptr) *slot_out = grp.slot_tab[j];
      if (seq_out != nullptr) *seq_out = j;
      if (index_out != nullptr) *index_out = g;
      return 0;
    }
  }
  return -13203;
}

i32 dcrq_get_group_seq_by_name(const dcr_front* f, const char* name, u8* index_out) {
  if (name == nullptr) return -13211;
  const u16 n = header_n_group(f);
  for (u16 g = 0; g < n && g < MAX_GRP_BLOCKS; ++g) {
    dcr_grp_info grp;
    if (dcrq_get_grp_info(f, g, &grp) != 0) continue;
    if (strcasecmp(grp.name, name) != 0) continue;
    // MAX_GRP_BLOCKS keeps g at 255 or below, so the cast loses nothing.
    if (index_out != nullptr) *index_out = static_cast<u8>(g);
    return 0;
  }
  return -13211;
}

// Groups that cannot be read are left out, so the count can be lower than the real one.
u16 dcrq_get_n_group(const dcr_front* f, u16 type) {
  const u16 n = header_n_group(f);
  u16 count = 0;
  for (u16 g = 0; g < n && g < MAX_GRP_BLOCKS; ++g) {
    dcr_grp_info grp;
    if (dcrq_get_grp_info(f, g, &grp) == 0 && grp.type == type) ++count;
  }
  return count;
}

// Lists the slots of slot_tab that are absent from err_slots, in slot_tab order: {0, 1, 2} with 1
// failed gives {0, 2} and a count of 2. Each output pointer may be null, and none is written when
// the group read fails.
i32 dcrq_group_get_ok_ep_arr_ex(const dcr_front* f, u16 g, u8* n_ep_out, u8* n_ok_out, u8* ok_slots, u8* slot_tab, u8* map,
                                   void* reserved) {
  (void)reserved;
  dcr_grp_info grp;
  const i32 rc = dcrq_get_grp_info(f, g, &grp);
  if (rc != 0) return rc;
  u8 ok[DCR_MAX_EPS];
  u8 n_ok = 0;
  for (u8 i = 0; i < grp.n_ep; ++i) {
    bool failed = false;
    for (u8 j = 0; j < grp.n_err && !failed; ++j) failed = grp.err_slots[j] == grp.slot_tab[i];
    if (!failed) ok[n_ok++] = grp.slot_tab[i];
  }
  if (n_ep_out != nullptr) *n_ep_out = grp.n_ep;
  if (n_ok_out != nullptr) *n_ok_out = n_ok;
  // Fills only the first n_ok bytes, while slot_tab and map receive their whole arrays.
  if (ok_slots != nullptr) std::memcpy(ok_slots, ok, n_ok);
  if (slot_tab != nullptr) std::memcpy(slot_tab, grp.slot_tab, sizeof grp.slot_tab);
  if (map != nullptr) std::memcpy(map, grp.seq_by_slot, sizeof grp.seq_by_slot);
  return 0;
}

i32 dcrq_group_get_ok_ep_arr(const dcr_front* f, u16 g, u8* n_ok_out, u8* ok_slots, u8* map) {
  return dcrq_group_get_ok_ep_arr_ex(f, g, nullptr, n_ok_out, ok_slots, nullptr, map, nullptr);
}

// With no failed endpoint err_slots is left untouched; otherwise all its entries are copied, so
// the caller must go by *n_err_out.
i32 dcrq_group_get_err_ep_arr(const dcr_front* f, u16 g, u8* n_err_out, u8* err_slots, u8* map) {
  dcr_grp_info grp;
  const i32 rc = dcrq_get_grp_info(f, g, &grp);
  if (rc != 0) return rc;
  if (n_err_out != nullptr) *n_err_out = grp.n_err;
  if (grp.n_err != 0 && err_slots != nullptr) std::memcpy(err_slots, grp.err_slots, sizeof grp.err_slots);
  if (map != nullptr) std::memcpy(map, grp.seq_by_slot, sizeof grp.seq_by_slot);
  return 0;
}

i32 dcrq_group_append_err_ep(const dcr_front* f, u16 g, u16 seqno) { return edit_err_list(f, g, err_edit::APPEND, seqno); }
// Returns 0 without a write when the endpoint is not in the list.
i32 dcrq_group_remove_err_ep(const dcr_front* f, u16 g, u16 seqno) { return edit_err_list(f, g, err_edit::REMOVE, seqno); }
i32 dcrq_group_err_ep_clear(const dcr_front* f, u16 g) { return edit_err_list(f, g, err_edit::CLEAR, 0); }

// Reads the image as it stands, with no load and no checksum. A group number out of range gives 0,
// the same as no errors.
u32 dcrq_get_disk_err_cnt(const dcr_front* f, u16 g) {
  if (g >= MAX_GRP_BLOCKS) return 0;
  f->enter();
  const u32 n = dcr_blk_u32(f->image() + grp_offset(g), DCR_GRP_SIZE, 164);
  f->exit();
  return n;
}

// Turns a position into a slot when given slot_tab; the next function goes the other way with the
// seq_by_slot map. Both answer 0xFF for a null table or an index of 16 or more.
u8 dcr_dll_get_dcr_seqno_by_ep_seqno(u16 n, const u8* table) {
  return table != nullptr && n < DCR_MAX_EPS ? table[n] : 0xFF;
}

u8 dcr_dll_get_ep_seqno_by_dcr_seqno(u16 n, const u8* map) {
  return map != nullptr && n < DCR_MAX_EPS ? map[n] : 0xFF;
}

// ---- the single-copy registry ------------------------------------------------------------

namespace {
// The pointer is fetched anew on each call because dcr_sys_init sets it and dcr_sys_destroy clears
// it.
u8* single_image() { return global_dcr_sys.image; }
void single_load(u32 off, u32 len, i32 kind) {
  (void)kind;
  // A failed read halts the process in there, so the callers only have to deal with bad contents.
  dcr_load_from_disk(global_dcr_sys.image + off, off, len);
}
os_handle single_lock_handle() { return global_dcr_sys.handle; }
// The same sum as in dcr_load_from_disk, so a record lock covers exactly the bytes of its block.
u64 single_lock_base() { return static_cast<u64>(dcr_get_disk_offset()) + DCR_IMAGE_DISK_OFFSET; }
const char* single_path() { return global_dcr_sys.path; }
// The initializers are positional and must follow the field order of dcr_front. The final false
// keeps the group counter at 0.
const dcr_front SINGLE = {dcr_sys_enter, dcr_sys_exit, single_image, single_load, dcr_flush_to_disk,
                          single_lock_handle, single_lock_base, single_path, false};
}  // namespace

i32 dcr_dll_get_hdr_info(dcr_hdr_info* info) { return dcrq_get_hdr_info(&SINGLE, info); }
i32 dcr_dll_get_vtd_path(char* text) { return dcrq_get_vtd_path(&SINGLE, text); }
i32 dcr_dll_get_grp_info(u16 g, dcr_grp_info* info) { return dcrq_get_grp_info(&SINGLE, g, info); }
i32 dcr_dll_set_grp_info(u16 g, dcr_grp_info* info) { return dcrq_set_grp_info(&SINGLE, g, info); }
i32 dcr_dll_get_ep_info_by_type(u16 type, u16 slot, dcr_ep_info* info) { return dcrq_get_ep_info_by_type(&SINGLE, type, slot, info); }
i32 dcr_dll_get_ep_info_by_name(u16 type, const char* name, dcr_ep_info* info) { return dcrq_get_ep_info_by_name(&SINGLE, type, name, info); }
u16 dcr_dll_find_group_seqno(u16 type, u16 slot) { return dcrq_find_group_seqno(&SINGLE, type, slot); }
i32 dcr_dll_get_group_seq_by_type(u16 type, const char* name, u16* slot_out, u16* seq_out, i32* index_out) { return dcrq_get_group_seq_by_type(&SINGLE, type, name, slot_out, seq_out, index_out); }
i32 dcr_dll_get_group_seq_by_name(const char* name, u8* index_out) { return dcrq_get_group_seq_by_name(&SINGLE, name, index_out); }
u16 dcr_dll_get_n_group(u16 type) { return dcrq_get_n_group(&SINGLE, type); }
i32 dcr_dll_group_get_ok_ep_arr_ex(u16 g, u8* n_ep_out, u8* n_ok_out, u8* ok_slots, u8* slot_tab, u8* map, void* reserved) { return dcrq_group_get_ok_ep_arr_ex(&SINGLE, g, n_ep_out, n_ok_out, ok_slots, slot_tab, map, reserved); }
i32 dcr_dll_group_get_ok_ep_arr(u16 g, u8* n_ok_out, u8* ok_slots, u8* map) { return dcrq_group_get_ok_ep_arr(&SINGLE, g, n_ok_out, ok_slots, map); }
i32 dcr_dll_group_get_err_ep_arr(u16 g, u8* n_err_out, u8* err_slots, u8* map) { return dcrq_group_get_err_ep_arr(&SINGLE, g, n_err_out, err_slots, map); }
i32 dcr_dll_group_append_err_ep(u16 g, u16 seqno) { return dcrq_group_append_err_ep(&SINGLE, g, seqno); }
i32 dcr_dll_group_remove_err_ep(u16 g, u16 seqno) { return dcrq_group_remove_err_ep(&SINGLE, g, seqno); }
i32 dcr_dll_group_err_ep_clear(u16 g) { return dcrq_group_err_ep_clear(&SINGLE, g); }
u32 dcr_dll_get_disk_err_cnt(u16 g) { return dcrq_get_disk_err_cnt(&SINGLE, g); }
