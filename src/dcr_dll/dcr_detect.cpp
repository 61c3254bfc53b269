// Telling what a path holds: a single-copy registry or voting disk, another
// such disk in the same directory, or a disk of a multi-copy set.  These
// answers never fail: anything unreadable is "no".
#include <cstdio>
#include <cstring>

#include "dcr_dll/dcr_disk.h"
#include "os/os_print.h"

namespace {

// Answers yes or no about a path by opening it read-only and comparing a few header fields.
// dcr_file_is_dcr_vote tests one single-copy disk; dcr_check_dcr_vtd_is_multi cuts the directory
// off a path and puts that test to the other names in it, raw devices under /dev and .asm files
// elsewhere, until the first hit. dcr3_dll_is_dcrv_asmdisk recognises a disk of a multi-copy set
// on its own. No checksum is verified here, so a yes means that magic and type fit, not that the
// disk is intact.
constexpr u32 RAW_FIRST_ROOM = 24;
constexpr size_t CAND_MAX = 256;
constexpr u64 MULTI_MIN_SIZE = 32ull << 20;

bool too_small(os_handle h, u64 min_size) {
  if (os_file_type_via_id(h) == OS_FILE_KIND_RAW) return false;
  return os_file_size_in_bytes(h) < min_size;
}

// Tests one listed name of `dir` other than `self`.
bool candidate_hits(const char* dir, const char* name, const char* self, i32 kind) {
  char cand[CAND_MAX + 1];
  // snprintf returns the length it wanted, so a name cut short shows as n above CAND_MAX and is
  // skipped instead of testing some other path.
  const int n = std::snprintf(cand, sizeof cand, "%s%c%s", dir, '/', name);
  if (n < 0 || static_cast<size_t>(n) > CAND_MAX) return false;
  // dir was cut from self, so the two texts match when the listing comes to the disk the question
  // started from.
  if (std::strcmp(cand, self) == 0) return false;
  return dcr_file_is_dcr_vote(cand, kind) == 1;
}

bool raw_dir_hits(mem2_pool* mem, const char* dir, const char* self, i32 kind) {
  char first[RAW_FIRST_ROOM][QZ_PATH_BUF_SIZE];
  u32 count = 0;
  char (*names)[QZ_PATH_BUF_SIZE] = first;
  void* big = nullptr;
  // A list of 24 names on the stack is tried first. With 30 devices the first call leaves count at
  // 30, and a second call fills a heap list of 30; without memory the answer is no.
  if (os_dir_get_raw_dev(dir, first, RAW_FIRST_ROOM, &count) == 0 && count > RAW_FIRST_ROOM) {
    big = mem2_malloc_ex(nullptr, mem, static_cast<u64>(count) * QZ_PATH_BUF_SIZE, 0, __FILE__, __LINE__);
    if (big == nullptr) return false;
    names = static_cast<char (*)[QZ_PATH_BUF_SIZE]>(big);
    const u32 room = count;
    os_dir_get_raw_dev(dir, names, room, &count);
    // Devices can appear between the two calls, so the new count is held to the room that was
    // allocated.
    if (count > room) count = room;
  }
  if (count > RAW_FIRST_ROOM && big == nullptr) count = RAW_FIRST_ROOM;
  bool hit = false;
  for (u32 i = 0; i < count && !hit; ++i) {
    names[i][QZ_PATH_BUF_SIZE - 1] = '\0';
    hit = candidate_hits(dir, names[i], self, kind);
  }
  if (big != nullptr) mem2_free(nullptr, big);
  return hit;
}

bool asm_file_dir_hits(const char* dir, const char* self, i32 kind) {
  char name[QZ_PATH_BUF_SIZE];
  void* dh = os_dir_get_first_file(dir, ".asm", name);
  if (dh == nullptr) return false;
  bool hit = false;
  do {
    hit = candidate_hits(dir, name, self, kind);
  } while (!hit && os_dir_get_next_file(dh, dir, ".asm", name) == 1);
  os_dir_close(dh);
  return hit;
}

}  // namespace

i32 dcr_file_is_dcr_vote(const char* path, i32 kind) {
  if (path == nullptr || path[0] == '\0' || path[0] == '+') return 0;
  os_handle h = os_file_open_readonly_real(path, 0);
  if (h < 0) return 0;
  i32 result = 0;
  alignas(512) u8 blk[1024];
  if (!too_small(h, sizeof blk) && os_file_read_by_offset_normal(h, 0, blk, sizeof blk) == 1 &&
      dcr_blk_u32(blk, sizeof blk, 12) == DCR_DESC_MAGIC) {
    const u16 type = dcr_blk_u16(blk, sizeof blk, 0);
    if (kind == 1) result = type == DCR_DISK_TYPE_REGISTRY;
    else if (kind == 2) result = type == DCR_DISK_TYPE_VOTING;
    else result = type == DCR_DISK_TYPE_REGISTRY || type == DCR_DISK_TYPE_VOTING;
  }
  os_file_close(h);
  return result;
}

// Cuts at the last separator of either sort: /dev/raw/raw1 gives /dev/raw, while raw1 and /raw1
// give 0 and an empty text. out needs room for the whole path, which dcr_check_dcr_vtd_is_multi
// ensures by its length test.
i32 dcr_get_parent_dir(const char* path, char* out) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  if (path == nullptr) return 0;
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  const char* cut = slash;
  if (back != nullptr && (cut == nullptr || back > cut)) cut = back;
  // No separator, or the only one is the first character (a root directory).
  if (cut == nullptr || cut == path) return 0;
  const size_t n = static_cast<size_t>(cut - path);
  std::memcpy(out, path, n);
  out[n] = '\0';
  return 1;
}

i32 dcr_check_dcr_vtd_is_multi(mem2_pool* mem, const char* path, i32 kind) {
  if (path == nullptr) return 0;
  char dir[QZ_PATH_BUF_SIZE];
  if (std::strlen(path) >= sizeof dir) return 0;
  if (dcr_get_parent_dir(path, dir) == 0 || dir[0] == '\0') return 0;
  const bool hit = std::strncmp(dir, "/dev", 4) == 0 ? raw_dir_hits(mem, dir, path, kind)
                                                      : asm_file_dir_hits(dir, path, kind);
  return hit ? 1 : 0;
}

i32 dcr3_dll_is_dcrv_asmdisk(const char* path, u32* set_id_out, u16* copies_out) {
  if (path == nullptr || path[0] == '\0' || path[0] == '+') return 0;
  os_handle h = os_file_open_readonly_real(path, 0);
  if (h < 0) return 0;
  i32 result = 0;
  alignas(512) u8 hdr[512];
  alignas(512) u8 set[512];
  if (!too_small(h, MULTI_MIN_SIZE)) {
    if (os_file_read_by_offset_normal(h, 0, hdr, sizeof hdr) == 0) {
      aq_fprintf_inner(stderr, "read file [%s] error\n", path);
    } else {
      // Written before the magic is tested, so the value counts only when the function returns 1.
      if (set_id_out != nullptr) *set_id_out = dcr_blk_u32(hdr, sizeof hdr, 18);
      const u16 au_mib = dcr_blk_u16(hdr, sizeof hdr, 0);
      if (au_mib != 0) {
        // The set block lies one allocation unit into the disk: au_mib 4 reads at 4194304. A size
        // of 0 would lead back to the header.
        if (os_file_read_by_offset_normal(h, static_cast<u64>(au_mib) << 20, set, sizeof set) == 0) {
          aq_fprintf_inner(stderr, "read file [%s] error\n", path);
        } else if (dcr_blk_u32(hdr, sizeof hdr, 12) == DCRV_MAGIC &&
                   dcr_blk_u16(hdr, sizeof hdr, 16) == DCR_DISK_TYPE_REGISTRY) {
          if (copies_out != nullptr) *copies_out = dcr_blk_u16(set, sizeof set, 52);
          result = 1;
        }
      }
    }
  }
  os_file_close(h);
  return result;
}
