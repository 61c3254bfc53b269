// Copies of the multi-copy registry coming and going while it is open:
// reopening a lost copy, adding and removing copies, closing a failing
// copy's handle, and giving failed copies of the voting set back to it.
#include <cstdio>
#include <cstring>

#include "dcr3_dll/dcr3_sys.h"
#include "os/os_sysfn.h"
#include "qz/elog.h"
#include "qz/vtd.h"

namespace {

// Changes which copies a running multi-copy registry works with. The registry's own list lives in
// global_dcr3_sys as parallel arrays, packed from position 0 to n_copy and edited between
// dcr3_sys_enter and dcr3_sys_exit; the voting set has its own record and mutex. New disks are
// opened and checked before the lock is taken, then matched against the list again under it, since
// the list may have changed meanwhile. The generation number decides whether a disk still belongs
// to the set.
constexpr u32 AUTO_OPEN_GRACE_MS = 60000;

}  // namespace

// Returns a checked handle that the caller owns, or -1; the set's own handle array is not touched.
// With one handle, the image comparison asked for here only proves that the image can be read. A
// single-copy disk gives 100 from the check and is refused like an error.
os_handle dcr3_sys_reopen_disk(const char* path) {
  if (path == nullptr) return -1;
  const os_handle h = os_file_open_real(path, 4, 0, 0);
  if (h == -1) return -1;
  u32 generation = 0;
  const i32 rc = dcr3_dcrv_check_and_get(1, &h, nullptr, nullptr, &generation, nullptr, nullptr, 1, nullptr);
  if (rc != 0 || generation != global_dcr3_sys.generation) {
    os_file_close(h);
    return -1;
  }
  return h;
}

// Removes the copy at path when remove is nonzero, otherwise adds it. Both counts are zeroed
// first, so they stay 0 on failure; a success with three copies reports 3 and 2 for a removal, 3
// and 4 for an addition.
i32 dcr3_sys_mod_disk(i32 remove, const char* path, u16* before_out, u16* after_out) {
  dcr3_sys_rec* s = &global_dcr3_sys;
  if (before_out != nullptr) *before_out = 0;
  if (after_out != nullptr) *after_out = 0;
  if (path == nullptr) return remove != 0 ? -11013 : -4546;
  if (s->open == 0 || s->version != DCRV_VERSION) return remove != 0 ? -11013 : -13218;
  if (remove != 0) {
    dcr3_sys_enter();
    u16 p = 0;
    while (p < s->n_copy && std::strcmp(s->paths[p], path) != 0) ++p;
    if (p >= s->n_copy) {
      dcr3_sys_exit();
      return -11013;
    }
    const u16 before = s->n_copy;
    if (s->handles[p] != -1) os_file_close(s->handles[p]);
    // Closes the gap so that the arrays stay packed: removing position 0 of 3 moves 1 to 0 and 2
    // to 1. Removing the last copy moves nothing.
    for (u16 q = p; q + 1 < s->n_copy; ++q) {
      s->handles[q] = s->handles[q + 1];
      s->offsets[q] = s->offsets[q + 1];
      s->copy_nos[q] = s->copy_nos[q + 1];
      std::memcpy(s->paths[q], s->paths[q + 1], sizeof s->paths[q]);
    }
    s->n_copy--;
    // Raises the number in memory only. A removed disk that still carries the old number is then
    // turned away by the add path below, which refuses a lower generation, and by
    // dcr3_sys_reopen_disk, which wants an equal one.
    s->generation++;
    s->copy_nos[s->n_copy] = 0xFFFF;
    s->handles[s->n_copy] = -1;
    s->paths[s->n_copy][0] = '\0';
    dcr3_sys_exit();
    if (before_out != nullptr) *before_out = before;
    if (after_out != nullptr) *after_out = static_cast<u16>(before - 1);
    return 0;
  }
  // 256 characters and the terminator just fill the 257-byte entries that dcr3_dll_get_disk_path
  // hands out.
  if (std::strlen(path) > 256) return -6108;
  if (vtd3_dcrv_is_exist(path) != 0) {
    OS_ELOG(3, "dcr3_sys_mod_disk disk[%s] already exist.\n", path);
    return -11055;
  }
  const os_handle h = os_file_open_real(path, 4, 0, 0);
  if (h == -1) return -4546;
  i64 offs[DCR3_N_COPY];
  u16 copy_no = 0;
  u32 generation = 0;
  u32 version = 0;
  i32 rc = dcr3_dcrv_check_and_get(1, &h, offs, &copy_no, &generation, &version, nullptr, 0, nullptr);
  if (rc == 0 && static_cast<i32>(version) != s->version) {
    OS_ELOG(3, "dcr3_sys_mod_disk, path:%s version:%d mismatch sys version:%d", path, static_cast<i32>(version),
            s->version);
    rc = -13218;
  }
  if (rc == 100) rc = -13218;  // a single-copy disk is no copy of a set
  if (rc != 0) {
    os_file_close(h);
    return rc;
  }
  dcr3_sys_enter();
  bool dup = false;
  for (u16 p = 0; p < s->n_copy; ++p) dup = dup || std::strcmp(s->paths[p], path) == 0;
  // Room, generation and duplicates are judged under the lock, because the list was free to change
  // during the disk checks. A disk with a higher generation is accepted and the set takes over its
  // number.
  if (s->n_copy >= DCR3_N_COPY || s->generation > generation || dup) {
    dcr3_sys_exit();
    os_file_close(h);
    return -11055;
  }
  const u16 before = s->n_copy;
  // The set owns the handle from here on, so the paths below no longer close it.
  s->handles[before] = h;
  s->offsets[before] = static_cast<u64>(offs[0]);
  s->copy_nos[before] = copy_no;
  (void)std::snprintf(s->paths[before], sizeof s->paths[before], "%s", path);
  s->generation = generation;
  s->n_copy++;
  dcr3_sys_exit();
  if (before_out != nullptr) *before_out = before;
  if (after_out != nullptr) *after_out = static_cast<u16>(before + 1);
  return 0;
}

// Closes the handle but keeps the copy listed, with -1 in its place, so positions and n_copy do
// not shift. An unknown copy number or a handle already closed also returns 0.
i32 dcr3_sys_close_handle(u16 copy_no) {
  dcr3_sys_rec* s = &global_dcr3_sys;
  if (s->open == 0 || s->version != DCRV_VERSION) return 0;
  dcr3_sys_enter();
  for (u16 p = 0; p < s->n_copy; ++p) {
    if (s->copy_nos[p] != copy_no) continue;
    if (s->handles[p] != -1) {
      aq_printf_inner("+++dcr_sys_close_handle:%d\n", s->handles[p]);
      os_file_close(s->handles[p]);
      s->handles[p] = -1;
    }
    break;
  }
  dcr3_sys_exit();
  return 0;
}

// Works in three steps: under the mutex it lists failed copies, without it the disks are opened
// and checked, and under it again the handles are given to the copies. Returns how many were
// given; paths, when not null, needs room for VTD3_N_COPY entries and is filled from the front in
// copy number order.
i32 dcr3_dcrv_disk_auto_open(char (*paths)[257]) {
  vtd3_sys* v = vtd3_sys_get();
  if (vtd3_sys_inited() == 0) return 0;
  bool timed_out[VTD3_N_COPY] = {};
  const u32 now = qz_get_tick_count();
  const u32 limit = v->io_timeout_ms + AUTO_OPEN_GRACE_MS;
  for (u16 c = 0; c < VTD3_N_COPY; ++c) {
    const u32 start = __atomic_load_n(&v->io_start_tick[c], __ATOMIC_ACQUIRE);
    // A start of 0 is skipped. The signed test skips a start stamped after now was read: with now
    // 1000 and start 1005 the unsigned difference would be 4294967291 and look like a timeout.
    // Unsigned subtraction stays right when the tick counter wraps.
    if (start == 0 || static_cast<i32>(now - start) < 0 || now - start < limit) continue;
    timed_out[c] = true;
    OS_ELOG(3, "dcr3_dcrv_disk_auto_open nth:%d timeout, %u - %u >= %u.", c, now, start, limit);
  }
  char listed[VTD3_N_COPY][QZ_PATH_BUF_SIZE] = {};
  os_mutex2_enter(&v->mutex);
  for (u16 i = 0; i < v->n_copy; ++i) {
    vtd3_io_obj* o = &v->copies[i];
    const u16 c = o->copy_no;
    if (c >= VTD3_N_COPY) continue;
    // A copy whose I/O is still pending past the limit is only marked failed; it is not listed for
    // reopening in this call.
    if (o->pending != 0 && timed_out[c]) {
      if (o->state == VTD3_DCRV_OK) {
        OS_ELOG(3, "dcr3_dcrv_disk_auto_open set dcrv[%d]'s state to error, disk path: %s", c, o->path);
        o->state = VTD3_DCRV_FAILED;
      }
      continue;
    }
    v->ts_cnt[c]++;
    // The timeout is tested again because a copy with nothing pending gets here even when its
    // start tick is over the limit. A copy that already holds a spare handle needs no other.
    if (o->state == VTD3_DCRV_FAILED && o->spare_handle == -1 && !timed_out[c]) {
      OS_ELOG(3, "dcr3_dcrv_disk_auto_open nth_copy:%d, state:%d, hdl_wait:0x%x, ts_cnt:%d", i, o->state,
              static_cast<u32>(o->spare_handle), static_cast<i32>(v->ts_cnt[c]));
      (void)std::snprintf(listed[c], sizeof listed[c], "%s", o->path);
    }
  }
  const u32 generation = v->generation;
  os_mutex2_exit(&v->mutex);

  os_handle opened[VTD3_N_COPY] = {-1, -1, -1, -1, -1};
  u32 gens[VTD3_N_COPY] = {};
  for (u16 c = 0; c < VTD3_N_COPY; ++c) {
    if (listed[c][0] == '\0') continue;
    const os_handle h = os_file_open_real(listed[c], 4, 0, 0);
    if (h == -1) continue;
    if (vtdsk3_dcrv_check_and_get(1, &h, nullptr, nullptr, &gens[c], nullptr, nullptr) != 0) {
      OS_ELOG(3, "dcr3_dcrv_disk_auto_open open dcrv disk[%s] check vtd failed", listed[c]);
      os_file_close(h);
      continue;
    }
    if (dcr3_dcrv_check_and_get(1, &h, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr) != 0) {
      OS_ELOG(3, "dcr3_dcrv_disk_auto_open open dcrv disk[%s] check dcr failed", listed[c]);
      os_file_close(h);
      continue;
    }
    OS_ELOG(3, "dcr3_dcrv_disk_auto_open open dcrv disk[%s] success", listed[c]);
    opened[c] = h;
  }
  i32 given = 0;
  os_mutex2_enter(&v->mutex);
  for (u16 c = 0; c < VTD3_N_COPY; ++c) {
    // The disk must carry the generation seen when the list was made, and the set must still have
    // it; otherwise the set changed while the mutex was free and the handle is closed below.
    if (opened[c] == -1 || gens[c] != generation || gens[c] != v->generation) continue;
    for (u16 i = 0; i < v->n_copy; ++i) {
      vtd3_io_obj* o = &v->copies[i];
      if (o->copy_no != c || std::strcmp(o->path, listed[c]) != 0) continue;
      if (o->state != VTD3_DCRV_FAILED || o->spare_handle != -1) break;
      // An empty handle slot is filled and the copy works again at once. If the old handle is
      // still there it is left alone, and the new one waits as the spare with the state still
      // failed.
      if (o->handle == -1) {
        o->handle = opened[c];
        o->state = VTD3_DCRV_OK;
      } else {
        o->spare_handle = opened[c];
      }
      // Marks the handle as handed over, so the closing loop at the end only takes the ones nobody
      // received.
      opened[c] = -1;
      if (paths != nullptr) std::memcpy(paths[given], listed[c], QZ_PATH_BUF_SIZE);
      ++given;
      break;
    }
  }
  os_mutex2_exit(&v->mutex);
  for (u16 c = 0; c < VTD3_N_COPY; ++c)
    if (opened[c] != -1) os_file_close(opened[c]);
  return given;
}

// With paths null only the count is delivered; otherwise paths must have room for n_copy entries.
// A registry that is not open as a multi-copy set gives count 0 and still returns 0.
i32 dcr3_dll_get_disk_path(char (*paths)[257], u16* count_out) {
  dcr3_sys_rec* s = &global_dcr3_sys;
  if (s->open == 0 || s->version != DCRV_VERSION) {
    if (count_out != nullptr) *count_out = 0;
    return 0;
  }
  dcr3_sys_enter();
  for (u16 p = 0; p < s->n_copy && paths != nullptr; ++p) (void)std::snprintf(paths[p], 257, "%s", s->paths[p]);
  if (count_out != nullptr) *count_out = s->n_copy;
  dcr3_sys_exit();
  return 0;
}
