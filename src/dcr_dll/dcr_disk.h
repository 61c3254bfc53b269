// The first blocks of a registry or voting disk: the single-copy
// descriptor, the multi-copy disk map and the checks applied to each disk
// of a set.  The checks read through a small reader seam so that the same
// code serves open handles and in-memory disks (the fuzz target).
#pragma once

#include <cstddef>
#include <cstring>

#include "qz/dcr.h"
#include "qz/os.h"

// One disk's bytes: read(ctx, off, buf, len) is 1 when all len bytes were
// read, else 0.
struct dcr_disk_io {
  i32 (*read)(void* ctx, u64 off, void* buf, u32 len);
  void* ctx;
};

// A reader over an open handle (ctx points at the handle).
dcr_disk_io dcr_disk_io_of(os_handle* handle);

// Little-endian fields of a block of `len` bytes, read through the bounded
// reader; a field beyond the block reads 0.
u16 dcr_blk_u16(const void* blk, size_t len, size_t off);
u32 dcr_blk_u32(const void* blk, size_t len, size_t off);
u64 dcr_blk_u64(const void* blk, size_t len, size_t off);
void dcr_blk_put_u16(void* blk, size_t off, u16 v);
void dcr_blk_put_u32(void* blk, size_t off, u32 v);
void dcr_blk_put_u64(void* blk, size_t off, u64 v);

// The kind-4 checksum of n bytes (CRC-16/ARC fed from the last byte, bit 31 set).
u32 dcr_chksum(const void* data, u32 n);

// The state of one set while its disks are checked in turn.
struct dcrv_set_check {
  u32 n_checked;       // disks that passed
  u16 au_mib;          // AU size of the first disk
  u32 au_bytes;
  u32 set_id;          // of the first disk
  u32 generation;      // of the first disk
  u8 copy_seen[DCRV_MAX_COPIES];
  u16 last_file_limit; // set block u16 at 56 of the last disk
  u32 dir_au;          // set block u32 at 58 of the last disk
};

void dcrv_set_check_init(dcrv_set_check* st);

// Result of dcrv_check_disk for a disk that is not of the multi-copy form
// (block 0 fails its checksum or carries the single-copy magic).
constexpr i32 DCRV_NOT_MULTI = 1;

// Checks one more disk of the set (block 0 and its set block): 0 with its
// copy number in *copy_out, DCRV_NOT_MULTI, or -4601, -13217, -11009,
// -11055.  The copy number is recorded only when the disk passes.
i32 dcrv_check_disk(dcrv_set_check* st, const dcr_disk_io* io, u16* copy_out);

// After every disk: the last set block's limit at 56 (-11009 above 4).
i32 dcrv_set_finish(const dcrv_set_check* st);

// Finds the first valid file entry numbered first..last on the set's first
// disk and the data offset of that file (first AU x AU bytes): 0, or -13217
// (none found), or the code of a failed extent-descriptor read.
// `who` names the caller in the extent-descriptor checksum line.
i32 dcrv_find_file(const dcr_disk_io* io, const dcrv_set_check* st, u16 first, u16 last, u64* data_offset,
                   u16* file_no, const char* who);

// dcr3_read_xdesc_on_disk over a reader; `who` begins the checksum line.
i32 dcr3_read_xdesc_io(const dcr_disk_io* io, u32 n, void* buffer, u8** desc_out, u32 au_bytes, const char* who);

// The path table of a set: five entries of 512 bytes at AU 1 + 1024.
constexpr u32 DCRV_PATH_TABLE_SIZE = DCRV_MAX_COPIES * DCRV_PATH_ENTRY;
struct alignas(512) dcrv_path_table {
  u8 b[DCRV_PATH_TABLE_SIZE];
};

// Copies table entry `copy` (at most 256 characters) into out (257 bytes).
void dcrv_table_entry(const dcrv_path_table* t, u16 copy, char* out);

// Result of dcrv_read_candidate for a disk of another kind than a set disk.
constexpr i32 DCRV_SKIPPED = 100;

// Reads and checks a candidate disk of a multi-copy set found at `path`
// through `io`
// (block 0, the set block at 1 MiB, the path table): AU size 1 MiB, copy
// number below 5, a disk-set id not below best_id, a copy count of 1 to 5
// and this copy's table entry equal to path.  0 with the outputs filled;
// -4601 read failure, -13217 checksum, -13218 magic or version,
// DCRV_SKIPPED not a set disk, -11009 AU size, copy number or set block,
// -11007 an older set id, -11089 another path in the table.
i32 dcrv_read_candidate(const dcr_disk_io* io, const char* path, u32 best_id, u16* copy_out, u32* set_id_out, u32* gen_out,
                        u16* count_out, dcrv_path_table* table);

namespace qz::dcr {

// Candidate disks of one directory: the raw devices of a directory under
// /dev (24 names on the stack, more from the OS allocator), else its
// *.asm files.  one(name) is called for each in turn; the first non-zero
// result stops the walk and is returned. -503 when the device list
// cannot be had.
template <typename One>
i32 walk_candidates(const char* dir, One one) {
  constexpr u32 DEV_ROOM = 24;
  if (std::strncmp(dir, "/dev", 4) == 0) {
    char room[DEV_ROOM][QZ_PATH_BUF_SIZE];
    u32 count = 0;
    char (*names)[QZ_PATH_BUF_SIZE] = room;
    void* heap = nullptr;
    if (os_dir_get_raw_dev(dir, room, DEV_ROOM, &count) == 0 && count > DEV_ROOM) {
      heap = os_malloc(static_cast<u64>(count) * QZ_PATH_BUF_SIZE);
      if (heap == nullptr) return -503;
      names = static_cast<char (*)[QZ_PATH_BUF_SIZE]>(heap);
      const u32 cap = count;
      (void)os_dir_get_raw_dev(dir, names, cap, &count);
      if (count > cap) count = cap;
    } else if (count > DEV_ROOM) {
      count = DEV_ROOM;
    }
    i32 rc = 0;
    for (u32 i = 0; i < count && rc == 0; ++i) rc = one(names[i]);
    os_free(heap);
    return rc;
  }
  char name[QZ_PATH_BUF_SIZE];
  void* dh = os_dir_get_first_file(dir, ".asm", name);
  if (dh == nullptr) return 0;
  i32 rc = one(name);
  while (rc == 0 && os_dir_get_next_file(dh, dir, ".asm", name) != 0) rc = one(name);
  os_dir_close(dh);
  return rc;
}

}  // namespace qz::dcr
