// The copy set: the engine's start and stop, membership and the checks of
// a set of voting disks.
#include <cstring>

#include "dcr_dll/dcr_disk.h"
#include "os/os_sysfn.h"
#include "vtdsk3_dll/vtd3_pll.h"

namespace {

// Brings the copy engine up and down, answers questions about its state and checks that a group of
// open disks forms one set. The start builds the record from the bottom up: locks, copy table,
// free tasks, then threads, with inited set last. The stop goes the other way and joins the
// threads before it closes handles or frees locks they might still use. The set check works on
// bare handles and needs no running engine, so the open calls it first.
constexpr u32 DEFAULT_TIMEOUT_MS = 60000;
constexpr u32 TS_LIMIT = 60;

struct thread_arg {
  u16 thr_no;
};
// Static storage, since a new thread may read its number after the start has returned.
thread_arg g_thread_args[VTD3_N_COPY] = {{0}, {1}, {2}, {3}, {4}};

void* io_thread_main(void* arg) {
  vtd3_pll_io_thread(static_cast<thread_arg*>(arg)->thr_no);
  return nullptr;
}

}  // namespace

i32 vtd3_sys_engine_start(const vtd3_io_obj* slots, u16 n_copy, u32 au_size, u32 generation, u32 timeout_ms) {
  vtd3_sys* s = &g_vtd_sys;
  // Wipes the whole record, so slots must not point into g_vtd_sys, and handles still held there
  // would be lost.
  std::memset(s, 0, sizeof *s);
  os_mutex2_create(&s->mutex);
  os_mutex2_create(&s->free_mutex);
  os_mutex2_create(&s->link_mutex);
  for (u32 i = 0; i < VTD3_N_COPY; ++i) {
    os_mutex2_create(&s->queue_mutex[i]);
    os_semaphore_create2(&s->sem[i], 0);
    vtd3_io_obj_init(&s->copies[i]);
    s->ts_limit[i] = TS_LIMIT;
  }
  os_event2_create(&s->remove_event);
  if (n_copy > VTD3_N_COPY) n_copy = VTD3_N_COPY;
  // The handles in slots belong to the engine from here; the stop closes them.
  for (u16 i = 0; i < n_copy; ++i) vtd3_io_obj_copy(&s->copies[i], &slots[i]);
  s->n_copy = n_copy;
  s->generation = generation;
  s->au_size = au_size;
  s->disk_version = DCRV_VERSION;
  s->n_group_cache = 0xFFFF;
  s->io_timeout_ms = timeout_ms != 0 ? timeout_ms : DEFAULT_TIMEOUT_MS;
  for (u32 i = 0; i < VTD3_FREE_TSK_MAX; ++i) {
    vtd3_io_tsk* t = vtd3_io_tsk_create();
    // A new task has no references. Giving it one lets vtd3_io_tsk_free count down to 0 and put it
    // on the free list.
    vtd_store(&t->refs, 1);
    vtd3_io_tsk_free(t);
  }
  // Set before the threads exist, because each one subtracts itself when it ends.
  vtd_store(&s->n_running, static_cast<u32>(VTD3_N_COPY));
  for (u16 i = 0; i < VTD3_N_COPY; ++i) {
    // Marks the entry as having no thread, which the stop checks before it joins.
    s->threads[i] = OS_THREAD_INVALID;
    os_thread_create_low_ex(io_thread_main, &g_thread_args[i], &s->threads[i], "vtd3_pll_io_thread", 1);
  }
  s->inited = 1;
  return 0;
}

void vtd3_sys_engine_stop(void) {
  vtd3_sys* s = &g_vtd_sys;
  if (s->inited == 0) return;
  // The exit tasks are queued behind waiting transfers, so those are carried out first.
  vtd3_pll_io_exit();
  for (u16 i = 0; i < VTD3_N_COPY; ++i)
    if (s->threads[i] != OS_THREAD_INVALID) os_thread_join(s->threads[i], nullptr);
  s->inited = 0;
  for (u32 i = 0; i < VTD3_N_COPY; ++i) vtd3_io_obj_deinit(&s->copies[i]);
  // The threads are joined by now, so the list is emptied without its mutex.
  while (s->free_first != nullptr) {
    vtd3_io_tsk* t = s->free_first;
    s->free_first = t->next;
    os_event2_free(&t->done);
    os_free(t);
  }
  s->free_last = nullptr;
  s->n_free = 0;
  os_mutex2_free(&s->mutex);
  os_mutex2_free(&s->free_mutex);
  os_mutex2_free(&s->link_mutex);
  for (u32 i = 0; i < VTD3_N_COPY; ++i) {
    os_mutex2_free(&s->queue_mutex[i]);
    os_semaphore_free(&s->sem[i]);
  }
  os_event2_free(&s->remove_event);
  s->n_copy = 0;
}

u32 vtd3_sys_inited(void) { return g_vtd_sys.inited; }

vtd3_sys* vtd3_sys_get(void) { return &g_vtd_sys; }

u32 vtd3_sys_get_au_size(void) { return g_vtd_sys.au_size; }

u32 vtd3_sys_get_version(void) { return g_vtd_sys.disk_version; }

i32 vtd3_dcrv_is_exist(const char* path) {
  vtd3_sys* s = &g_vtd_sys;
  if (path == nullptr || s->inited == 0) return 0;
  i32 found = 0;
  os_mutex2_enter(&s->mutex);
  for (u16 i = 0; i < s->n_copy && found == 0; ++i) found = std::strcmp(s->copies[i].path, path) == 0 ? 1 : 0;
  os_mutex2_exit(&s->mutex);
  return found;
}

i32 vtdsk3_check_chksum(const void* block, u32 n) { return dcr3_check_chksum(block, n); }

i32 vtdsk3_read_xdesc_on_disk(os_handle handle, u32 n, void* buffer, u8** desc_out, u32 au_bytes) {
  os_handle h = handle;
  const dcr_disk_io io = dcr_disk_io_of(&h);
  return dcr3_read_xdesc_io(&io, n, buffer, desc_out, au_bytes, "vtdsk3_read_xdesc_on_disk");
}

// Checks 1 to VTD3_N_COPY open disks as members of one set and finds where the voting file starts.
// Output pointers may be null. The copy numbers are stored while the disks are read, so they can
// be partly filled on failure; the other outputs are written only after all checks pass.
i32 vtdsk3_dcrv_check_and_get(u16 n, const os_handle* handles, u64* base, u16* copy_nos, u32* generation,
                              u32* version, u32* au_size) {
  if (handles == nullptr || n == 0 || n > VTD3_N_COPY) return -11009;
  dcrv_set_check st;
  dcrv_set_check_init(&st);
  os_handle hs[VTD3_N_COPY];
  for (u16 i = 0; i < n; ++i) {
    hs[i] = handles[i];
    const dcr_disk_io io = dcr_disk_io_of(&hs[i]);
    u16 copy = 0xFFFF;
    i32 rc = dcrv_check_disk(&st, &io, &copy);
    if (rc == DCRV_NOT_MULTI) rc = -13217;  // no single-copy form here
    if (rc != 0) return rc;
    if (copy_nos != nullptr) copy_nos[i] = copy;
  }
  i32 rc = dcrv_set_finish(&st);
  if (rc != 0) return rc;
  const dcr_disk_io io0 = dcr_disk_io_of(&hs[0]);
  u64 off = 0;
  // Looked up on the first disk alone; the offset is then reported for all n, which vtd3_sys_open
  // relies on.
  rc = dcrv_find_file(&io0, &st, DCRV_FILE_VTD_FIRST, DCRV_FILE_VTD_LAST, &off, nullptr, "vtdsk3_read_xdesc_on_disk");
  if (rc != 0) return rc;
  if (base != nullptr)
    for (u16 i = 0; i < n; ++i) base[i] = off;
  if (generation != nullptr) *generation = st.generation;
  if (version != nullptr) *version = DCRV_VERSION;
  if (au_size != nullptr) *au_size = st.au_bytes;
  return 0;
}
