// Registry and voting disk maps from bytes: descriptors, disk headers, set
// blocks, path tables, file entries and extent descriptors of 1 to 5 disks
// held in memory.  Each disk is a few 512-byte blocks laid over a sparse
// disk: block 0, the set block at the header's AU, and the rest spread by
// block number.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dcr_dll/dcr_disk.h"
#include "dcr_dll/dcr_sys.h"

namespace {

constexpr size_t BLK = 512;
constexpr size_t SPREAD = 6;

struct MemDisk {
  const uint8_t* data;
  size_t n;
};

void fill_block(const MemDisk* d, uint64_t b, uint8_t* out) {
  size_t chunk;
  const uint64_t au_blocks = (d->n >= 2 ? uint64_t(d->data[0] | d->data[1] << 8) : 0) * 2048;
  if (b == 0) chunk = 0;
  else if (b == au_blocks) chunk = 1;
  else chunk = 2 + size_t(b % SPREAD);
  std::memset(out, 0, BLK);
  const size_t at = chunk * BLK;
  if (at < d->n) std::memcpy(out, d->data + at, d->n - at < BLK ? d->n - at : BLK);
}

i32 mem_read(void* ctx, u64 off, void* buf, u32 len) {
  const MemDisk* d = static_cast<const MemDisk*>(ctx);
  // A disk of 0xFF first byte answers no read: the failure paths.
  if (d->n > 0 && d->data[0] == 0xFF && off != 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buf);
  uint8_t blk[BLK];
  for (u32 done = 0; done < len;) {
    const uint64_t pos = off + done;
    fill_block(d, pos / BLK, blk);
    const size_t in = size_t(pos % BLK);
    const size_t n = BLK - in < len - done ? BLK - in : len - done;
    std::memcpy(out + done, blk + in, n);
    done += u32(n);
  }
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t n_disks = 1 + data[0] % 5;
  const bool voting = (data[0] & 0x80) != 0;
  const uint8_t* rest = data + 1;
  const size_t left = size - 1;
  const size_t each = left / n_disks;

  MemDisk disks[5];
  dcr_disk_io io[5];
  for (size_t i = 0; i < n_disks; ++i) {
    disks[i] = MemDisk{rest + i * each, each};
    io[i] = dcr_disk_io{mem_read, &disks[i]};
  }

  // The single-copy descriptor of the first disk and a header block.
  uint8_t blk[DCR_HDR_SIZE];
  std::memset(blk, 0, sizeof blk);
  std::memcpy(blk, rest, each < sizeof blk ? each : sizeof blk);
  i64 off = 0;
  i32 version = 0;
  (void)dcr3_old_dcr_check_and_get(blk, &off, &version);
  dcr_hdr_view hv;
  (void)dcr_hdr_parse(blk, &hv);

  // Each disk as a candidate found at a path its table must name.
  for (size_t i = 0; i < n_disks; ++i) {
    u16 copy = 0, count = 0;
    u32 set_id = 0, gen = 0;
    dcrv_path_table table;
    if (dcrv_read_candidate(&io[i], "/d/c.asm", 0, &copy, &set_id, &gen, &count, &table) == 0)
      for (u16 c = 0; c < DCRV_MAX_COPIES; ++c) {
        char entry[QZ_PATH_BUF_SIZE];
        dcrv_table_entry(&table, c, entry);
      }
  }

  dcrv_set_check st;
  dcrv_set_check_init(&st);
  for (size_t i = 0; i < n_disks; ++i) {
    u16 copy = 0;
    if (dcrv_check_disk(&st, &io[i], &copy) != 0) return 0;
  }
  if (dcrv_set_finish(&st) != 0) return 0;
  u64 data_off = 0;
  u16 file = 0;
  if (voting)
    (void)dcrv_find_file(&io[0], &st, DCRV_FILE_VTD_FIRST, DCRV_FILE_VTD_LAST, &data_off, &file, "fuzz");
  else
    (void)dcrv_find_file(&io[0], &st, DCRV_FILE_REG_FIRST, DCRV_FILE_REG_LAST, &data_off, &file, "fuzz");
  return 0;
}
