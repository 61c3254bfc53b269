// The single-copy voting disk: open and close, reads and writes with
// retries, the descriptor version, the header and its checks.
#include "vtdsk_dll/vtd_disk.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "dcr_dll/dcr_disk.h"
#include "os/os_file_internal.h"
#include "os/os_fork.h"
#include "os/os_print.h"

// Holds one open voting disk in g_vtd and serves reads and writes at byte offsets, repeating
// failed tries after growing waits. Opening stores the handle, makes the mutexes and then reads
// the descriptor, whose version decides whether shifted() moves later offsets. The header
// functions work on the block at vtd_area(0) through vtd_read_buf and vtd_write_buf, and the group
// count stays cached in g_vtd.n_group until vtd_sys_close resets it.
u32 vtd_asm_head_size = 0x800000u;
os_mutex2 g_vtd_spin = {};
os_mutex2 g_vtd_link_mutex = {};

namespace {

// Across a fork: the link mutex, then the disk's (a link flush reads and
// writes the disk under the link mutex); each is held for one block's
// read or write.  A mutex the close freed is skipped (os_fork_hold).
os_fork_held g_fork_held[2];

void fork_take() {
  g_fork_held[0].mutex = &g_vtd_link_mutex.mutex;
  g_fork_held[1].mutex = &g_vtd_spin.mutex;
  os_fork_hold(g_fork_held, 2);
}

void fork_give() { os_fork_unhold(g_fork_held, 2); }

[[maybe_unused]] const i32 FORK_STEPS_ENROLLED = os_fork_enrol(OS_FORK_VTD, fork_take, fork_give, fork_give);

}  // namespace
vtd_disk_state g_vtd;

namespace {

constexpr u32 ATTEMPTS = 7;
constexpr u32 BLK = 512;

// With the default head size of 0x800000 the header lies at 8 MiB, or at 9 MiB once the version is
// DCR_DESC_VERSION_NEW. Any other version, 0 included, leaves offsets alone.
u64 shifted(u64 offset) { return offset + (g_vtd.ver == DCR_DESC_VERSION_NEW ? DCR_DESC_COPY_OFFSET : 0u); }

// The complete header with group count n.
void build_header(u8* h, u16 n) {
  std::memset(h, 0, VTD_HDR_SIZE);
  static constexpr u8 SIG[5] = {'V', 'T', 'D', 'S', 'K'};
  std::memcpy(h, SIG, sizeof SIG);
  dcr_blk_put_u32(h, 5, VTD_HDR_VERSION);
  dcr_blk_put_u16(h, 17, n);
  // Must come last: the sum covers every byte before its own four, including the zeroed gaps.
  dcr_blk_put_u32(h, VTD_HDR_SIZE - 4, dcr_chksum(h, VTD_HDR_SIZE - 4));
}

}  // namespace

// Makes up to seven tries, with waits of 1, 2, 4, 8, 16 and 32 between them. The mutex is released
// before each wait so that other users of the disk can go on. A disk that is not open gives
// -14001, but a seventh failure halts and never reaches the caller.
i32 vtd_read_buf(u64 offset, void* buf, u32 len) {
  if (g_vtd.handle < 0) return -14001;
  const u64 off = shifted(offset);
  for (u32 a = 1; a <= ATTEMPTS; ++a) {
    os_mutex2_enter(&g_vtd_spin);
    const i32 ok = os_file_read_by_offset(g_vtd.handle, off, buf, len);
    os_mutex2_exit(&g_vtd_spin);
    if (ok != 0) return 0;
    if (a < ATTEMPTS) os_thread_sleep_low(1u << (a - 1));
  }
  os_halt("[!!!QZX INFO!!!]failed to read voting disk, suggest to check shared storage.", -14000);
}

i32 vtd_write_buf(u64 offset, const void* buf, u32 len) {
  if (g_vtd.handle < 0) return -14001;
  const u64 off = shifted(offset);
  const u8* p = static_cast<const u8*>(buf);
  const bool dfs = (static_cast<u32>(g_vtd.handle) & OS_DFS_HANDLE_BIT) != 0;
  // Lives outside the retry loop so that a later try resumes at the piece that failed. If the
  // third piece of a 1536-byte write fails, done stays 1024 and the next try starts there.
  u32 done = 0;  // DFS: the pieces written so far
  bool ok = false;
  for (u32 a = 1; a <= ATTEMPTS && !ok; ++a) {
    os_mutex2_enter(&g_vtd_spin);
    if (dfs) {
      while (done < len) {
        const u32 n = len - done < BLK ? len - done : BLK;
        if (os_file_write_by_offset(g_vtd.handle, off + done, p + done, n) == 0) break;
        done += n;
      }
      ok = done >= len;
    } else {
      ok = os_file_write_by_offset(g_vtd.handle, off, p, len) != 0;
    }
    os_mutex2_exit(&g_vtd_spin);
    if (!ok && a < ATTEMPTS) os_thread_sleep_low(1u << (a - 1));
  }
  if (!ok) os_halt("[!!!QZX INFO!!!]failed to write voting disk, suggest to check shared storage", -14003);
  // A raw device skips the flush. For other kinds a failed flush is returned as -14003, unlike a
  // failed write, which halts.
  if (g_vtd.type == OS_FILE_KIND_RAW) return 0;
  return os_file_flush(g_vtd.handle) == 1 ? 0 : -14003;
}

// Refusals up to the failed open leave g_vtd untouched. An error from the checks at the end leaves
// the disk open, so vtd_sys_close is needed before another open can succeed.
i32 vtd_sys_open(const char* path, i32 check) {
  if (g_vtd.handle >= 0) {
    aq_fprintf_inner(stderr, "VOTE DISK (%s) has been opened!\n", g_vtd.path);
    return -14007;
  }
  if (path == nullptr || os_file_is_exist(path) == 0) {
    aq_fprintf_inner(stderr, "VOTE DISK not exist, please check and try again!\n");
    return -14006;
  }
  if (vtd_check_dcr_vtd_is_multi(path, 2) == 1) {
    aq_fprintf_inner(stderr, "VOTE DISK more than one in load path!\n");
    return -11055;
  }
  const os_handle h = os_file_open_real(path, 4, 0, 0);
  if (h < 0) {
    aq_fprintf_inner(stderr, "VOTE DISK (%s) open failed!\n", path);
    return -4546;
  }
  g_vtd.handle = h;
  g_vtd.type = os_file_type_via_id(h);
  // The version is this disk's: a 4100 disk opened before must not move
  // every offset of a 4099 disk opened after it.
  g_vtd.ver = 0;
  // Both the handle and this mutex must be in place before vtd_set_disk_version, which reads the
  // disk.
  os_mutex2_create(&g_vtd_spin);
  os_mutex2_create(&g_vtd_link_mutex);
  g_vtd.mutexes_made = 1;
  (void)std::snprintf(g_vtd.path, sizeof g_vtd.path, "%s", path);
  const i32 rc = vtd_set_disk_version();
  if (rc == 0 && check == 1) return vtd_hdr_check_checksum();
  return rc;
}

void vtd_close(void) {
  if (g_vtd.handle >= 0) os_file_close(g_vtd.handle);
  g_vtd.handle = -1;
  g_vtd.path[0] = '\0';
}

// Resetting the count makes the next disk's count come from its own header. mutexes_made keeps a
// second close from freeing the mutexes twice.
i32 vtd_sys_close(void) {
  g_vtd.n_group = 0xFFFF;
  vtd_close();
  if (g_vtd.mutexes_made != 0) {
    os_mutex2_free(&g_vtd_spin);
    os_mutex2_free(&g_vtd_link_mutex);
    g_vtd.mutexes_made = 0;
  }
  return 0;
}

// Magic, checksum and version word must all match before the version changes. Otherwise the
// earlier value stays and the result is still 0, so an old or unreadable descriptor format is not
// an error here.
i32 vtd_set_disk_version(void) {
  alignas(512) u8 d[BLK];
  const u32 keep = g_vtd.ver;
  g_vtd.ver = 0;  // the descriptor itself lies at 0
  const i32 rc = vtd_read_buf(0, d, BLK);
  g_vtd.ver = keep;
  if (rc != 0) return rc;
  if (dcr_blk_u32(d, BLK, 12) == DCR_DESC_MAGIC && dcr3_check_chksum(d, 508) == 1 &&
      dcr_blk_u32(d, BLK, 8) == DCR_DESC_VERSION_NEW)
    g_vtd.ver = DCR_DESC_VERSION_NEW;
  return 0;
}

i32 vtd_set_disk_version_ex(u32 version) {
  g_vtd.ver = version;
  return 0;
}

void vtd_asm_head_size_set(u32 start) { vtd_asm_head_size = start; }

i32 vtd_hdr_check_checksum(void) {
  alignas(512) u8 d[BLK];
  const u32 keep = g_vtd.ver;
  // Both descriptor offsets below are absolute; with the version left on, shifted() would add the
  // copy offset a second time.
  g_vtd.ver = 0;
  i32 rc = vtd_read_buf(0, d, BLK);
  // A version 4100 disk is checked on its descriptor copy at 1 MiB.
  if (rc == 0 && keep == DCR_DESC_VERSION_NEW) rc = vtd_read_buf(DCR_DESC_COPY_OFFSET, d, BLK);
  // Restored before the header read, which does need the shift.
  g_vtd.ver = keep;
  if (rc != 0) return rc;
  // An older descriptor, or one without the magic, passes here with its header unread.
  if (static_cast<i32>(dcr_blk_u32(d, BLK, 8)) <= 4097 || dcr_blk_u32(d, BLK, 12) != DCR_DESC_MAGIC) return 0;
  const u32 stored = dcr_blk_u32(d, BLK, 508);
  if (stored != 0 && stored != dcr_chksum(d, 508)) {
    aq_fprintf_inner(stderr, "Check vote disk checksum failed\n");
    return -13217;
  }
  const u16 type = dcr_blk_u16(d, BLK, 0);
  if (type != DCR_DISK_TYPE_VOTING) {
    aq_fprintf_inner(stderr, "Check vote disk group_id:[%d] failed, expected id:[%d].\n", type, DCR_DISK_TYPE_VOTING);
    return -13217;
  }
  alignas(512) u8 h[VTD_HDR_SIZE];
  rc = vtd_read_buf(vtd_area(0), h, VTD_HDR_SIZE);
  if (rc != 0) return rc;
  if (dcr_blk_u16(h, VTD_HDR_SIZE, 17) == 0) {
    aq_fprintf_inner(stderr, "Vote disk check n_group:[0] failed, please check and try again.\n");
    return -13217;
  }
  // Only this header version has its signature and checksum checked; the group count above must be
  // nonzero for all versions.
  if (static_cast<i32>(dcr_blk_u32(h, VTD_HDR_SIZE, 5)) == VTD_HDR_VERSION) {
    if (strncasecmp(reinterpret_cast<const char*>(h), "VTDSK", 5) != 0) {
      aq_fprintf_inner(stderr, "Vote disk check sig failed, please check and try again.\n");
      return -13217;
    }
    if (dcr3_check_chksum(h, VTD_HDR_SIZE - 4) == 0) {
      aq_fprintf_inner(stderr, "Vote disk check checksum failed, please check and try again.\n");
      return -13217;
    }
  }
  return 0;
}

// 0xFFFF marks a count not read yet, so the disk is read once and later calls use the cache. A
// null n_out still fills it.
i32 vtd_n_group_get(u16* n_out) {
  if (g_vtd.n_group == 0xFFFF) {
    alignas(512) u8 h[VTD_HDR_SIZE];
    const i32 rc = vtd_read_buf(vtd_area(0), h, VTD_HDR_SIZE);
    if (rc != 0) return rc;
    g_vtd.n_group = dcr_blk_u16(h, VTD_HDR_SIZE, 17);
  }
  if (n_out != nullptr) *n_out = g_vtd.n_group;
  return 0;
}

i32 vtd_n_group_set(u16 n) {
  if (n < 1 || n > VTD_MAX_GROUPS) return -14008;
  // The whole header at once: a header with only its count would fail
  // every later check until the checksum is written.
  alignas(512) u8 h[VTD_HDR_SIZE];
  build_header(h, n);
  const i32 rc = vtd_write_buf(vtd_area(0), h, VTD_HDR_SIZE);
  // A failed flush leaves the old cached count in place.
  if (rc == 0) g_vtd.n_group = n;
  return rc;
}

// Rebuilds the whole header from the cached count without reading the disk; an unread count is
// written as 0.
i32 vtd_hdr_set_checksum(void) {
  alignas(512) u8 h[VTD_HDR_SIZE];
  build_header(h, g_vtd.n_group == 0xFFFF ? 0 : g_vtd.n_group);
  return vtd_write_buf(vtd_area(0), h, VTD_HDR_SIZE);
}

void vtd_enter(void) { os_mutex2_enter(&g_vtd_spin); }
void vtd_exit(void) { os_mutex2_exit(&g_vtd_spin); }

i32 vtd_file_is_dcr_vote(const char* path, i32 kind) { return dcr_file_is_dcr_vote(path, kind); }
i32 vtd_get_parent_dir(const char* path, char* out) { return dcr_get_parent_dir(path, out); }
i32 vtd_check_dcr_vtd_is_multi(const char* path, i32 kind) { return dcr_check_dcr_vtd_is_multi(nullptr, path, kind); }
