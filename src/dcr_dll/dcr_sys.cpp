// The single-copy registry disk: open with its descriptor checks, the
// mirror of the disk's first 12 MiB + 4 KiB in memory, block loads and
// range flushes.  A registry that cannot be read or written once open
// stops the process: a node must not go on without it.
#include "dcr_dll/dcr_sys.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dcr_dll/dcr_disk.h"
#include "os/os_print.h"
#include "os/os_sysfn.h"
#include "qz/comm.h"

// Holds the one open registry disk: its handle, its lock, a sector-aligned mirror and the image
// pointer inside that mirror. dcr_sys_init runs open_steps from descriptor to header, undoes a
// partial open through release, and marks the record open last. From then on dcr_load_from_disk
// and dcr_flush_to_disk move ranges between disk and image, placed by the shift of the descriptor
// version. Neither takes the lock, so callers hold it with dcr_sys_enter around load, use and
// flush.
dcr_sys_rec global_dcr_sys = {};

namespace {

using qz::dcr::fail_msg;

constexpr u32 BLK = 512;
constexpr u32 DFS_PIECE = 0x7FFF;
const char* const HALT_TEXT = "[!!!QZX INFO!!!]flush dcr file fail, suggest to check shared storage.\n";


// Works on a partly opened record, because each member is tested and then reset. The handle must
// be -1 when unopened, since 0 counts as open. mirror and image point into raw and are not freed
// themselves.
void release(dcr_sys_rec* s) {
  if (s->handle >= 0) os_file_close(s->handle);
  s->handle = -1;
  if (s->raw != nullptr) mem2_free(nullptr, s->raw);
  s->raw = nullptr;
  s->mirror = nullptr;
  s->image = nullptr;
  if (s->lock_made != 0) os_mutex2_free(&s->lock);
  s->lock_made = 0;
  s->open = 0;
}

u64 shift_of(i32 version) { return static_cast<u64>(dcr3_get_old_disk_offset(version)); }

// A descriptor passes: checksum, magic, the version of the first copy.
bool desc_copy_ok(const u8* d, i32 version) {
  return dcr3_check_chksum(d, 508) == 1 && dcr_blk_u32(d, BLK, 12) == DCR_DESC_MAGIC &&
         static_cast<i32>(dcr_blk_u32(d, BLK, 8)) == version;
}

// Whatever was acquired stays in *s when a step fails; dcr_sys_init releases it.
i32 open_steps(dcr_sys_rec* s, const char* path, i32* version_out, char* msg, i32* msglen) {
  if (path == nullptr || path[0] == '\0') return fail_msg(msg, msglen, -13307, "dcr file path is empty\n");
  s->handle = dcr_open_dcr_file(path);
  if (s->handle < 0) return fail_msg(msg, msglen, -4546, "Invalid file path[%s]\n", path);
  s->raw = mem2_malloc_ex(nullptr, s->mem, static_cast<u64>(DCR_MIRROR_SIZE) + BLK, 0, __FILE__, __LINE__);
  if (s->raw == nullptr) return fail_msg(msg, msglen, -503, "Server is out of memory\n");
  const uintptr_t a = reinterpret_cast<uintptr_t>(s->raw);
  // Rounds up to a 512-byte boundary: a remainder of 100 moves the pointer by 412, and the outer
  // modulo turns a remainder of 0 into 0 instead of 512. The extra BLK in the allocation pays for
  // this.
  s->mirror = static_cast<u8*>(s->raw) + ((BLK - a % BLK) % BLK);
  s->image = s->mirror + DCR_IMAGE_DISK_OFFSET;
  (void)std::snprintf(s->path, sizeof s->path, "%s", path);

  alignas(512) u8 desc[BLK];
  alignas(512) u8 copy[BLK];
  if (os_file_read_by_offset_normal(s->handle, 0, desc, BLK) == 0)
    return fail_msg(msg, msglen, -4601, "Read disk:[%s] failed\n", path);
  if (dcr3_check_chksum(desc, 508) == 0)
    return fail_msg(msg, msglen, -13217, "Check dcr disk:[%s] checksum failed\n", path);
  // For the new version the second descriptor, when it can be read, must pass and is then the one
  // used. If that read fails, the first descriptor stands.
  const u8* seen = desc;
  if (static_cast<i32>(dcr_blk_u32(desc, BLK, 8)) == DCR_DESC_VERSION_NEW &&
      os_file_read_by_offset_normal(s->handle, DCR_DESC_COPY_OFFSET, copy, BLK) == 1) {
    if (!desc_copy_ok(copy, DCR_DESC_VERSION_NEW))
      return fail_msg(msg, msglen, -13217, "Check dcr disk:[%s] checksum failed\n", path);
    seen = copy;
  }
  const i32 version = static_cast<i32>(dcr_blk_u32(seen, BLK, 8));
  if (version != DCR_DESC_VERSION_OLD && version != DCR_DESC_VERSION_NEW)
    return fail_msg(msg, msglen, -13218,
                    "Check dcr disk:[%s] version mismatched, disk_version:(0x%x) cur_version:(0x%x), please reinit "
                    "dcr.\n",
                    path, static_cast<u32>(version), 0x1004u);
  // Must be set before any load or flush, which derive their disk position from it.
  s->version = version;
  if (version_out != nullptr) *version_out = version;
  const u16 type = dcr_blk_u16(seen, BLK, 0);
  if (type != DCR_DISK_TYPE_REGISTRY)
    return fail_msg(msg, msglen, -13217, "Check dcr disk:[%s] group_id:[%d] failed, expected id:[%d]\n", path,
                    static_cast<int>(type), DCR_DISK_TYPE_REGISTRY);

  if (os_file_read_by_offset_normal(s->handle, shift_of(version), s->mirror, DCR_MIRROR_SIZE) == 0)
    return fail_msg(msg, msglen, -4601, "CRS load DCR %s metadata fail.\n", path);
  dcr_hdr_view hv;
  if (dcr_hdr_parse(s->image, &hv) < 0)
    return fail_msg(msg, msglen, -13217, "DCR disk check checksum failed, please check and try again.");
  // Only a registry newer than this code is refused; older versions go on.
  if (hv.version > DCR_IMAGE_VERSION)
    return fail_msg(msg, msglen, -11033,
                    "DCR version mismatched, server version:0x%x, dcr version:0x%x please check and try again",
                    static_cast<u32>(DCR_IMAGE_VERSION), static_cast<u32>(hv.version));
  if (hv.signature != DCR_HDR_SIGNATURE) return fail_msg(msg, msglen, -13306, "Decode DCR disk failed");
  s->n_group = hv.n_group;
  s->mode = hv.mode;
  return 0;
}

}  // namespace

// Version 258 has neither check nor mode, 259 has its checksum enforced with mode 0, and 260 has
// both. *out is filled before the checksum test, so it is set even when -13217 is returned.
i32 dcr_hdr_parse(const u8* hdr, dcr_hdr_view* out) {
  dcr_hdr_view v{};
  v.signature = dcr_blk_u32(hdr, DCR_HDR_SIZE, 0);
  v.version = dcr_blk_u16(hdr, DCR_HDR_SIZE, 4);
  v.n_group = dcr_blk_u16(hdr, DCR_HDR_SIZE, 6);
  v.checksum = dcr_blk_u32(hdr, DCR_HDR_SIZE, DCR_HDR_SIZE - 4);
  v.mode = v.version > 259 ? dcr_blk_u16(hdr, DCR_HDR_SIZE, 322) : 0;
  if (out != nullptr) *out = v;
  if (v.version >= 259 && v.checksum != dcr_chksum(hdr, DCR_HDR_SIZE - 4)) return -13217;
  return 0;
}

i32 dcr_sys_init(mem2_pool* mem, const char* path, i32* version_out, char* msg, i32* msglen_out) {
  dcr_sys_rec* s = &global_dcr_sys;
  // A second call succeeds at once, without looking at path or setting *version_out.
  if (s->open != 0) return 0;
  if (msg != nullptr) msg[0] = '\0';
  if (msg != nullptr && msglen_out != nullptr) *msglen_out = 0;
  os_thread_sleep_low(10);
  if (dcr_check_dcr_vtd_is_multi(mem, path, 1) == 1) return fail_msg(msg, msglen_out, -11055, "Too many dcr disks\n");
  std::memset(s, 0, sizeof *s);
  // The memset left 0 here, which release would take for an open handle and close.
  s->handle = -1;
  s->mem = mem;
  os_mutex2_create(&s->lock);
  s->lock.level = static_cast<u16>(-51);
  s->lock_made = 1;
  const i32 rc = open_steps(s, path, version_out, msg, msglen_out);
  if (rc != 0) {
    release(s);
    return rc;
  }
  // Set last, so that dcr_sys_destroy acts only on a complete open.
  s->open = 1;
  return 0;
}

void dcr_sys_destroy(mem2_pool* mem) {
  (void)mem;
  dcr_sys_rec* s = &global_dcr_sys;
  if (s->open == 0) return;
  release(s);
  comm_global_zid_adapt_free(nullptr);
}

os_handle dcr_open_dcr_file(const char* path) { return os_file_open_real(path, 4, 0, 0); }

// Closes the handle alone; mirror and lock stay for dcr_sys_destroy, which sees -1 and does not
// close twice.
void dcr_close_dcr_file(void) {
  dcr_sys_rec* s = &global_dcr_sys;
  if (s->handle >= 0) os_file_close(s->handle);
  s->handle = -1;
}

void dcr_sys_enter(void) { os_mutex2_enter(&global_dcr_sys.lock); }
void dcr_sys_exit(void) { os_mutex2_exit(&global_dcr_sys.lock); }

// offset counts from the start of the image, not of the disk. There is no result to test: a failed
// read ends in os_halt.
void dcr_load_from_disk(void* buffer, u32 offset, u32 length) {
  const dcr_sys_rec* s = &global_dcr_sys;
  const u64 base = shift_of(s->version) + DCR_IMAGE_DISK_OFFSET + offset;
  u8* dst = static_cast<u8*>(buffer);
  bool ok = true;
  // A DFS handle is read in pieces of at most DFS_PIECE bytes: 70000 bytes go as 32767, 32767 and
  // 4466. The sign test is needed because -1 has every bit set, the DFS bit too.
  if ((static_cast<u32>(s->handle) & OS_DFS_HANDLE_BIT) != 0 && s->handle >= 0) {
    for (u32 done = 0; ok && done < length;) {
      const u32 n = length - done < DFS_PIECE ? length - done : DFS_PIECE;
      ok = os_file_read_by_offset_normal(s->handle, base + done, dst + done, n) == 1;
      done += n;
    }
  } else {
    ok = os_file_read_by_offset_normal(s->handle, base, dst, length) == 1;
  }
  if (!ok) {
    aq_fprintf_inner(stderr, "dcr_load_from_disk offset %d, length %d fail.\n", static_cast<int>(base),
                     static_cast<int>(length));
    os_halt(HALT_TEXT, -4601);
  }
}

void dcr_flush_to_disk(u32 offset, u32 length) {
  const dcr_sys_rec* s = &global_dcr_sys;
  // Only the range that changed goes out, widened to whole sectors: writing
  // the whole mirror would put this process's stale view of every other
  // block over the updates of the other nodes.
  u64 lo = offset & ~static_cast<u64>(BLK - 1);
  // Offset 700 with length 100 gives lo 512 and hi 1024, one sector. The neighbouring bytes of
  // that sector go out from the image as well.
  u64 hi = (static_cast<u64>(offset) + length + BLK - 1) & ~static_cast<u64>(BLK - 1);
  if (hi > DCR_IMAGE_SIZE) hi = DCR_IMAGE_SIZE;
  // Nothing is written for a range beyond the image, or for an empty one on a sector boundary.
  if (lo >= hi) return;
  const u64 disk_off = shift_of(s->version) + DCR_IMAGE_DISK_OFFSET + lo;
  // Success needs the write and then the flush of the handle; failure of either halts the process.
  const bool ok = s->image != nullptr &&
                  os_file_write_by_offset_normal(s->handle, disk_off, s->image + lo, static_cast<u32>(hi - lo)) == 1 &&
                  os_file_flush(s->handle) == 1;
  if (!ok) {
    aq_fprintf_inner(stderr, "flush offset %d, length %d fail.\n", static_cast<int>(offset),
                     static_cast<int>(length & 0xFFFF));
    os_halt(HALT_TEXT, -4548);
  }
}

i64 dcr_get_disk_offset(void) { return dcr3_get_old_disk_offset(global_dcr_sys.version); }

u16 dcr_get_dcr_mode(void) { return global_dcr_sys.mode; }

// Changes the mode in memory only; the header on disk keeps its own.
void dcr_set_dcr_mode(u16 mode) { global_dcr_sys.mode = mode; }

i32 dcr_dll_get_version(void) { return DCR_IMAGE_VERSION; }

namespace qz::dcr {

// Returns code so that a caller can report and return in one statement. msg must have DCR_MSG_ROOM
// bytes; when it is null, *msglen is left alone.
i32 fail_msg(char* msg, i32* msglen, i32 code, const char* fmt, ...) {
  if (msg != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(msg, DCR_MSG_ROOM, fmt, ap);
    va_end(ap);
    if (n < 0) n = 0;
    // vsnprintf returns the length the full text would have had, so a cut message is counted as
    // the DCR_MSG_ROOM - 1 characters really stored.
    if (n >= static_cast<int>(DCR_MSG_ROOM)) n = DCR_MSG_ROOM - 1;
    if (msglen != nullptr) *msglen = n;
  }
  return code;
}

}  // namespace qz::dcr
