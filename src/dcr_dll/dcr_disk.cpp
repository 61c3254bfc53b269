// Single-copy descriptor and the multi-copy disk map: field access, the
// kind-4 checksum, the descriptor validation and the per-disk set checks.
#include "dcr_dll/dcr_disk.h"

#include <cstring>

#include "os/os_sysfn.h"
#include "os/qz_rd.h"

namespace {

// Decodes the on-disk structures of the single-copy and multi-copy registry layouts. For a
// multi-copy set the caller clears a dcrv_set_check, passes each disk to dcrv_check_disk, which
// gathers the set's values and refuses a mismatch, then calls dcrv_set_finish and dcrv_find_file,
// which needs the gathered directory place. Disk access goes through a dcr_disk_io callback whose
// read returns 0 on failure. A field that does not fit the given length reads as 0, so callers
// cannot tell it from a stored 0.
template <typename T>
T blk_field(const void* blk, size_t len, size_t off) {
  qz_rd r = qz_rd_make(blk, len);
  T v = 0;
  if (!qz_rd_skip(&r, off)) return 0;
  if constexpr (sizeof(T) == 2) {
    if (!qz_rd_u16(&r, &v)) return 0;
  } else if constexpr (sizeof(T) == 4) {
    if (!qz_rd_u32(&r, &v)) return 0;
  } else {
    if (!qz_rd_u64(&r, &v)) return 0;
  }
  return v;
}

// Stores the low byte first whatever the host's byte order. No length is passed, so the caller
// answers for the field staying inside the block.
template <typename T>
void blk_put(void* blk, size_t off, T v) {
  u8* p = static_cast<u8*>(blk) + off;
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

i32 handle_read(void* ctx, u64 off, void* buf, u32 len) {
  return os_file_read_by_offset_normal(*static_cast<os_handle*>(ctx), off, buf, len);
}

constexpr u32 BLK = 512;
constexpr u32 MIB = 0x100000u;

}  // namespace

dcr_disk_io dcr_disk_io_of(os_handle* handle) { return dcr_disk_io{handle_read, handle}; }

u16 dcr_blk_u16(const void* blk, size_t len, size_t off) { return blk_field<u16>(blk, len, off); }
u32 dcr_blk_u32(const void* blk, size_t len, size_t off) { return blk_field<u32>(blk, len, off); }
u64 dcr_blk_u64(const void* blk, size_t len, size_t off) { return blk_field<u64>(blk, len, off); }
void dcr_blk_put_u16(void* blk, size_t off, u16 v) { blk_put(blk, off, v); }
void dcr_blk_put_u32(void* blk, size_t off, u32 v) { blk_put(blk, off, v); }
void dcr_blk_put_u64(void* blk, size_t off, u64 v) { blk_put(blk, off, v); }

namespace {

// CRC-16/ARC tables for eight bytes at a time: t[0] is the byte table,
// t[k][v] the register contribution of byte v fed k bytes before the end of
// an eight-byte step.
struct crc16_slices {
  u16 t[8][256];
  constexpr crc16_slices() : t{} {
    for (u32 i = 0; i < 256; ++i) {
      u32 c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
      t[0][i] = static_cast<u16>(c);
    }
    // Each table feeds one more zero byte to the one before it, which lets dcr_chksum join eight
    // lookups with xor.
    for (u32 k = 1; k < 8; ++k)
      for (u32 i = 0; i < 256; ++i) t[k][i] = static_cast<u16>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
  }
};
constexpr crc16_slices CRC16X8;

}  // namespace

// The kind-4 checksum (os_file_gen_checksum kind 4) eight bytes at a time:
// the bytes are fed from the last to the first, so each step takes the
// eight bytes below the current end, highest address first.
u32 dcr_chksum(const void* data, u32 n) {
  const u8* p = static_cast<const u8*>(data);
  const auto& t = CRC16X8.t;
  u32 crc = 0;
  u32 i = n;
  while (i >= 8) {
    const u8* q = p + i - 8;  // fed order: q[7], q[6], ..., q[0]
    // The running CRC is 16 bits wide, so it is mixed into the first two bytes fed, q[7] and q[6];
    // the other six index their tables unchanged. lo stays below 65536, which keeps lo >> 8 inside
    // a 256-entry table.
    const u32 lo = crc ^ (static_cast<u32>(q[7]) | static_cast<u32>(q[6]) << 8);
    crc = t[7][lo & 0xFF] ^ t[6][lo >> 8] ^ t[5][q[5]] ^ t[4][q[4]] ^ t[3][q[3]] ^ t[2][q[2]] ^ t[1][q[1]] ^ t[0][q[0]];
    i -= 8;
  }
  while (i > 0) {
    crc = t[0][(crc ^ p[i - 1]) & 0xFF] ^ (crc >> 8);
    --i;
  }
  // The top bit makes a computed checksum differ from 0, even for n = 0, which gives 0x80000000.
  return (crc & 0xFFFFu) | 0x80000000u;
}

// The checksum is expected right behind the bytes it covers, so the block must hold n + 4 bytes: n
// = 508 uses the four bytes at 508.
i32 dcr3_check_chksum(const void* block, u32 n) {
  if (block == nullptr) return 0;
  return dcr_chksum(block, n) == dcr_blk_u32(block, static_cast<size_t>(n) + 4, n) ? 1 : 0;
}

i32 dcr3_path_cmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
  return std::strcmp(a, b) == 0 ? 1 : 0;
}

i64 dcr3_get_old_disk_offset(i32 version) { return version == DCR_DESC_VERSION_NEW ? DCR_DESC_COPY_OFFSET : 0; }

// Success is 100, not 0, and the outputs are written only then. An unknown version gives -13218
// before the checksum is looked at.
i32 dcr3_old_dcr_check_and_get(const void* desc, i64* offsets_out, i32* version_out) {
  if (desc == nullptr) return -13217;
  const i32 version = static_cast<i32>(dcr_blk_u32(desc, BLK, 8));
  if (version != DCR_DESC_VERSION_OLD && version != DCR_DESC_VERSION_NEW) return -13218;
  if (dcr3_check_chksum(desc, 508) == 0 || dcr_blk_u16(desc, BLK, 0) != DCR_DISK_TYPE_REGISTRY) return -13217;
  if (version_out != nullptr) *version_out = version;
  if (offsets_out != nullptr) offsets_out[0] = DCR_IMAGE_DISK_OFFSET + dcr3_get_old_disk_offset(version);
  return 100;
}

// buffer must hold 512 bytes, and *desc_out points into it, so the next read into the same buffer
// replaces the descriptor. *desc_out is set even when the checksum then fails.
i32 dcr3_read_xdesc_io(const dcr_disk_io* io, u32 n, void* buffer, u8** desc_out, u32 au_bytes, const char* who) {
  const u32 per_au = au_bytes / DCRV_XDESC_SIZE;
  if (per_au == 0 || buffer == nullptr) return -4601;
  // Unit number first holds the descriptors of units first to first + per_au - 1. For n = per_au +
  // 3 that is the fourth descriptor in unit per_au, at per_au * au_bytes + 3 * DCRV_XDESC_SIZE.
  const u64 first = n - n % per_au;
  const u64 off = first * au_bytes + static_cast<u64>(n % per_au) * DCRV_XDESC_SIZE;
  const u64 sector = off & ~static_cast<u64>(BLK - 1);
  if (io->read(io->ctx, sector, buffer, BLK) == 0) return -4601;
  u8* desc = static_cast<u8*>(buffer) + (off - sector);
  if (desc_out != nullptr) *desc_out = desc;
  // Only the low 16 bits are kept, so the top bit drops out and the sum wraps: a CRC of 0xFFFF
  // becomes 0x1110. An all-zero descriptor has CRC 0 and would need 0x1111 stored, so it is
  // refused.
  const u16 calc = static_cast<u16>(dcr_chksum(desc, 30) + 0x1111u);
  const u16 stored = dcr_blk_u16(desc, DCRV_XDESC_SIZE, 30);
  if (calc != stored) {
    OS_ELOG(4, "%s checksum fail calc chksum:%d read chksum:%d.\n", who, calc, stored);
    return -13217;
  }
  return 0;
}

i32 dcr3_read_xdesc_on_disk(os_handle handle, u32 n, void* buffer, u8** desc_out, u32 au_bytes) {
  os_handle h = handle;
  const dcr_disk_io io = dcr_disk_io_of(&h);
  return dcr3_read_xdesc_io(&io, n, buffer, desc_out, au_bytes, "dcr3_read_xdesc_on_disk");
}

void dcrv_set_check_init(dcrv_set_check* st) {
  std::memset(st, 0, sizeof *st);
}

// st changes only after the last test has passed, so a refused disk leaves it as it was. The first
// accepted disk sets the unit size and generation that later ones must match. DCRV_NOT_MULTI also
// covers a header whose checksum fails.
i32 dcrv_check_disk(dcrv_set_check* st, const dcr_disk_io* io, u16* copy_out) {
  alignas(512) u8 blk[BLK];
  if (io->read(io->ctx, 0, blk, BLK) == 0) return -4601;
  if (dcr3_check_chksum(blk, DCRV_HDR_CHKSUM_AT) == 0) return DCRV_NOT_MULTI;
  const u32 magic = dcr_blk_u32(blk, BLK, 12);
  if (magic == DCR_DESC_MAGIC) return DCRV_NOT_MULTI;
  if (magic != DCRV_MAGIC || dcr_blk_u32(blk, BLK, 8) != DCRV_VERSION) return -13217;
  const u16 kind = dcr_blk_u16(blk, BLK, 16);
  const u16 copy = dcr_blk_u16(blk, BLK, 2);
  if (kind == DCR_DISK_TYPE_REGISTRY && copy == 0xFFFF) return -11055;
  if (kind != DCR_DISK_TYPE_REGISTRY || copy >= DCRV_MAX_COPIES) return -11009;
  if (st->copy_seen[copy] != 0) return -11055;
  const u16 au_mib = dcr_blk_u16(blk, BLK, 0);
  // An AU size of 0 would put the set block on block 0 and leave the extent
  // descriptors without a place: no set is laid out so.
  if (au_mib == 0 || (st->n_checked != 0 && au_mib != st->au_mib)) return -11009;
  if (dcr_blk_u16(blk, BLK, 110) != 1) return -11009;
  const u32 set_id = dcr_blk_u32(blk, BLK, 18);
  const u32 au_bytes = static_cast<u32>(au_mib) * MIB;  // at most 0xFFFF MiB: fits below 2^36 as u64
  const u64 set_off = static_cast<u64>(au_mib) * MIB;

  if (io->read(io->ctx, set_off, blk, BLK) == 0) return -4601;
  if (dcr3_check_chksum(blk, 508) == 0) return -13217;
  if (dcr_blk_u16(blk, BLK, 10) != 2 || dcr_blk_u16(blk, BLK, 0) != DCR_DISK_TYPE_REGISTRY ||
      dcr_blk_u32(blk, BLK, 2) != set_id || dcr_blk_u16(blk, BLK, 44) != au_mib)
    return -11009;
  const u32 generation = dcr_blk_u32(blk, BLK, 6);
  if (st->n_checked != 0 && generation != st->generation) return -11009;

  if (st->n_checked == 0) {
    st->au_mib = au_mib;
    st->au_bytes = au_bytes;
    st->set_id = set_id;
    st->generation = generation;
  }
  st->copy_seen[copy] = 1;
  st->last_file_limit = dcr_blk_u16(blk, BLK, 56);
  st->dir_au = dcr_blk_u32(blk, BLK, 58);
  st->n_checked++;
  if (copy_out != nullptr) *copy_out = copy;
  return 0;
}

i32 dcrv_set_finish(const dcrv_set_check* st) {
  if (st->n_checked == 0 || st->last_file_limit > 4) return -11009;
  return 0;
}

i32 dcrv_find_file(const dcr_disk_io* io, const dcrv_set_check* st, u16 first, u16 last, u64* data_offset,
                   u16* file_no, const char* who) {
  alignas(512) u8 entry[BLK];
  alignas(512) u8 sector[BLK];
  const u64 au = st->au_bytes;
  for (u32 k = first; k <= last; ++k) {
    // File numbers start at 1, so entry 1 is the first sector of the directory unit and first must
    // not be 0.
    const u64 off = static_cast<u64>(st->dir_au) * au + static_cast<u64>(BLK) * (k - 1);
    if (io->read(io->ctx, off, entry, BLK) == 0) continue;
    if (dcr3_check_chksum(entry, 508) == 0 || dcr_blk_u16(entry, BLK, 0) != k || dcr_blk_u16(entry, BLK, 263) > 4)
      continue;
    const u32 first_au = dcr_blk_u32(entry, BLK, 265);
    u8* desc = nullptr;
    // An entry that cannot be read or fails its tests is passed over, but a bad extent descriptor
    // ends the search with its error.
    const i32 rc = dcr3_read_xdesc_io(io, first_au, sector, &desc, st->au_bytes, who);
    if (rc < 0) return rc;
    const u16 owner = dcr_blk_u16(desc, DCRV_XDESC_SIZE, 24);
    if (owner < first || owner > last || desc[26] != 0 || desc[27] != 0 || desc[28] != 0) continue;
    if (data_offset != nullptr) *data_offset = static_cast<u64>(first_au) * au;
    if (file_no != nullptr) *file_no = static_cast<u16>(k);
    return 0;
  }
  return -13217;
}

// The entry of one copy in the path table, NUL-terminated.
void dcrv_table_entry(const dcrv_path_table* t, u16 copy, char* out) {
  const char* e = reinterpret_cast<const char*>(t->b + static_cast<size_t>(copy) * DCRV_PATH_ENTRY);
  const size_t n = strnlen(e, 256);
  std::memcpy(out, e, n);
  out[n] = '\0';
}

// The four number outputs are written only on a return of 0. table is filled before the path test,
// so after -11089 it already holds this disk's table.
i32 dcrv_read_candidate(const dcr_disk_io* io, const char* path, u32 best_id, u16* copy_out, u32* set_id_out, u32* gen_out,
                        u16* count_out, dcrv_path_table* table) {
  alignas(512) u8 hdr_b[BLK];
  if (io->read(io->ctx, 0, hdr_b, BLK) == 0) return -4601;
  if (dcr3_check_chksum(hdr_b, DCRV_HDR_CHKSUM_AT) == 0) return -13217;
  if (dcr_blk_u32(hdr_b, BLK, 12) != DCRV_MAGIC || dcr_blk_u32(hdr_b, BLK, 8) != DCRV_VERSION) return -13218;
  if (dcr_blk_u16(hdr_b, BLK, 16) != DCR_DISK_TYPE_REGISTRY) return DCRV_SKIPPED;
  const u16 copy = dcr_blk_u16(hdr_b, BLK, 2);
  if (dcr_blk_u16(hdr_b, BLK, 0) != 1 || copy >= DCRV_MAX_COPIES) return -11009;
  const u32 set_id = dcr_blk_u32(hdr_b, BLK, 18);
  // An equal id goes on, since the copies of one set share it; only a lower one is refused.
  if (set_id < best_id) return -11007;
  alignas(512) u8 sb_b[BLK];
  if (io->read(io->ctx, MIB, sb_b, BLK) == 0) return -4601;
  if (dcr3_check_chksum(sb_b, 508) == 0) return -13217;
  if (dcr_blk_u16(sb_b, BLK, 10) != 2 || dcr_blk_u16(sb_b, BLK, 0) != DCR_DISK_TYPE_REGISTRY || dcr_blk_u32(sb_b, BLK, 2) != set_id ||
      dcr_blk_u16(sb_b, BLK, 44) != 1)
    return -11009;
  const u16 count = dcr_blk_u16(sb_b, BLK, 52);
  // A copy count the table cannot hold would leave the set unusable later.
  if (count == 0 || count > DCRV_MAX_COPIES) return -11009;
  if (io->read(io->ctx, MIB + DCRV_PATH_TABLE_BLOCK, table->b, DCRV_PATH_TABLE_SIZE) == 0) return -4601;
  char entry[QZ_PATH_BUF_SIZE];
  dcrv_table_entry(table, copy, entry);
  // The set's own table must list this copy under exactly the spelling of path that the caller
  // used.
  if (std::strcmp(entry, path) != 0) return -11089;
  *copy_out = copy;
  *set_id_out = set_id;
  *gen_out = dcr_blk_u32(sb_b, BLK, 6);
  *count_out = count;
  return 0;
}
