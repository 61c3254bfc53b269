// Copies of an open voting-disk set changed at run time: a copy taken out
// (after its tasks drained), a new disk put in, a copy marked failed, and
// the states and paths of the copies.  Only the copy table changes.
#include <cstdio>
#include <cstring>

#include "os/os_sysfn.h"
#include "vtdsk3_dll/vtd3_pll.h"

namespace {

// Edits the table of copies while the set stays open. The first n_copy slots are the live ones, so
// a removal swaps its copy into the last live slot and shortens the range, and an addition fills
// the slot just past it. Table entries are handled under s->mutex, which a removal gives up while
// it waits for pending tasks. Both changes go through vtd3_sys_mod_disk, which picks one by kind
// and reports the counts before and after.
i32 remove_copy(vtd3_sys* s, const char* path, u16* before, u16* after) {
  os_mutex2_enter(&s->mutex);
  u16 idx = VTD3_NO_IDX;
  for (u16 i = 0; i < s->n_copy && idx == VTD3_NO_IDX; ++i)
    if (std::strcmp(s->copies[i].path, path) == 0) idx = i;
  if (idx == VTD3_NO_IDX) {
    os_mutex2_exit(&s->mutex);
    return -11013;
  }
  *before = s->n_copy;
  const u16 last = static_cast<u16>(s->n_copy - 1);
  // Removing A from A, B, C leaves C, B live and A in the slot about to be dropped.
  if (idx != last) {
    vtd3_io_obj tmp;
    vtd3_io_obj_copy(&tmp, &s->copies[idx]);
    vtd3_io_obj_copy(&s->copies[idx], &s->copies[last]);
    vtd3_io_obj_copy(&s->copies[last], &tmp);
  }
  vtd3_io_obj* gone = &s->copies[last];
  const bool busy = gone->pending != 0;
  // Cleared before the wait, so a signal left from an earlier removal does not end it early.
  if (busy) os_event2_reset(&s->remove_event);
  // The count drops before the mutex is released, so the state and path queries no longer see the
  // draining copy.
  s->n_copy = last;
  s->generation++;
  *after = s->n_copy;
  // The finish step sets the event when the slot's last task ended; the
  // count is read again because a wake-up may come for another reason.
  while (busy && gone->pending != 0) {
    os_mutex2_exit(&s->mutex);
    (void)os_event2_wait_timeout(&s->remove_event, 100);
    os_mutex2_enter(&s->mutex);
  }
  vtd3_io_obj_deinit(gone);
  os_mutex2_exit(&s->mutex);
  return 0;
}

// The disk is opened and checked before the mutex is taken, so this I/O does not hold up users of
// the table. Each failure after the open closes the handle; on success it passes to the slot.
i32 add_copy(vtd3_sys* s, const char* path, u16* before, u16* after) {
  if (std::strlen(path) > 256) return -6108;
  if (vtd3_dcrv_is_exist(path) != 0) {
    OS_ELOG(3, "vtd3_sys_mod_disk disk[%s] already exist.\n", path);
    return -11055;
  }
  const os_handle h = os_file_open_real(path, 4, 0, 0);
  if (h == -1) return -4546;
  u64 base = 0;
  u16 copy_no = 0;
  u32 generation = 0;
  u32 version = 0;
  i32 rc = vtdsk3_dcrv_check_and_get(1, &h, &base, &copy_no, &generation, &version, nullptr);
  if (rc == 0 && version != s->disk_version) rc = -13218;
  if (rc != 0) {
    os_file_close(h);
    return rc;
  }
  os_mutex2_enter(&s->mutex);
  // A removal still draining holds the next slot: the set counts as full.
  if (s->n_copy >= VTD3_N_COPY || generation < s->generation || s->copies[s->n_copy].copy_no != 0xFFFF) {
    os_mutex2_exit(&s->mutex);
    os_file_close(h);
    return -11055;
  }
  *before = s->n_copy;
  vtd3_io_obj_info_set(&s->copies[s->n_copy], 0, copy_no, h, -1, VTD3_DCRV_OK, path, base);
  s->n_copy++;
  s->generation = generation;
  *after = s->n_copy;
  os_mutex2_exit(&s->mutex);
  return 0;
}

}  // namespace

i32 vtd3_sys_mod_disk(u8 kind, const char* path, u16* before_out, u16* after_out) {
  u16 before = 0;
  u16 after = 0;
  vtd3_sys* s = &g_vtd_sys;
  i32 rc;
  if (path == nullptr) rc = kind == 0 ? -4546 : -11013;
  else if (s->inited == 0) rc = -14001;
  else rc = kind == 0 ? add_copy(s, path, &before, &after) : remove_copy(s, path, &before, &after);
  // Both counts read 0 on failure, so a caller cannot take them for a real change.
  if (before_out != nullptr) *before_out = rc == 0 ? before : 0;
  if (after_out != nullptr) *after_out = rc == 0 ? after : 0;
  return rc;
}

// Marks the copy failed but leaves its handle open. Returns 0 even when no copy matches.
i32 vtd3_sys_close_handle(u16 copy_no) {
  vtd3_sys* s = &g_vtd_sys;
  if (s->inited == 0) return 0;
  os_mutex2_enter(&s->mutex);
  // Scans every slot, not just the live ones, so a removed copy that is still draining is found
  // too.
  for (u16 i = 0; i < VTD3_N_COPY; ++i) {
    vtd3_io_obj* o = &s->copies[i];
    if (o->copy_no != copy_no) continue;
    if (o->handle != -1) {
      OS_ELOG(3, "vtd3_sys_close_handle set dcrv[%d]'s state to error, disk path: %s", o->copy_no, o->path);
      o->state = VTD3_DCRV_FAILED;
      aq_printf_inner("+++vtd3_sys_close_handle:%d\n", o->handle);
    }
    break;
  }
  os_mutex2_exit(&s->mutex);
  return 0;
}

i32 vtd3_get_dcrv_stat(u8* states, u16 copy_no) {
  vtd3_sys* s = &g_vtd_sys;
  if (states != nullptr) std::memset(states, VTD3_DCRV_UNUSED, VTD3_N_COPY);
  if (s->inited == 0) return VTD3_DCRV_UNUSED;
  i32 result = VTD3_DCRV_UNUSED;
  os_mutex2_enter(&s->mutex);
  for (u16 i = 0; i < s->n_copy; ++i) {
    const vtd3_io_obj* o = &s->copies[i];
    if (copy_no != 0xFFFF && o->copy_no == copy_no) {
      result = o->state;
      // Stopping here leaves later copies marked unused in states; pass 0xFFFF as copy_no to get
      // the whole table.
      break;
    }
    // states is indexed by copy number, not by slot, hence the bound check.
    if (states != nullptr && o->copy_no < VTD3_N_COPY) states[o->copy_no] = o->state;
  }
  os_mutex2_exit(&s->mutex);
  return result;
}

// With null paths only the count is returned; otherwise the array needs a row for each live copy.
u16 vtd3_get_dcrv_path(char (*paths)[257]) {
  vtd3_sys* s = &g_vtd_sys;
  if (s->inited == 0) return 0;
  os_mutex2_enter(&s->mutex);
  const u16 n = s->n_copy;
  for (u16 i = 0; i < n && paths != nullptr; ++i) (void)std::snprintf(paths[i], 257, "%s", s->copies[i].path);
  os_mutex2_exit(&s->mutex);
  return n;
}

const char* vtd3_mdcrv_type_str_get(u8 kind) {
  switch (kind) {
    case 0: return "ADD_DCRV";
    case 1: return "DEL_DCRV";
    default: return "UNKNOWN";
  }
}
