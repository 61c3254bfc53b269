// The registries of the two control files' paths, the read-change-flush
// protocol under their mutexes, and the process-wide start-up values.
#include "cfg_dll/ctl/ctl_sys.h"

#include <cstdio>
#include <cstring>

#include "cfg_dll/ctl/ctl_image.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"
#include "qz/util.h"

namespace {

// Keeps two path registries, one for qz.ctl and one for qztemp.ctl, each a static record with its
// own mutex. A successful get reads a registered file and returns with the mutex still held; the
// caller may change the record and flush it, then must pass it to the matching destroy call, which
// frees it and releases the mutex. The flush calls take no lock themselves. Init has to come
// first, since the inited flag guards the use of the mutex. Flushing qz.ctl also publishes the
// start-up count and time kept here.
ctl_sys g_ctl_sys_rec;
ctl_sys g_temp_ctl_sys_rec;

u64 g_startup_cnt = 0;
qztime g_last_startup_time;

// The code handed to qz_sys_halt when a get or a qz.ctl flush gives up: -1 while an ASM connection
// is up, otherwise 0.
i32 halt_code() { return os_asm_conn_connected() == 1 ? -1 : 0; }

void sys_init(ctl_sys* s) {
  std::memset(s, 0, sizeof *s);
  (void)os_mutex2_create(&s->mutex);
  os_mutex2_set_level(&s->mutex, -51);
  s->next_id_cursor = 5;
  // Set last, so that the record counts as usable only after its mutex has been set up.
  s->inited = 1;
}

void sys_destroy(ctl_sys* s) {
  if (s->inited == 0) return;
  (void)os_mutex2_free(&s->mutex);
  // Clears inited as well, so a second destroy returns at once and enter and exit become no-ops.
  std::memset(s, 0, sizeof *s);
}

i32 sys_file_exist(const ctl_sys* s, const char* path) {
  if (s == nullptr || path == nullptr) return 0;
  for (u32 i = 0; i < s->n_path; ++i)
    if (std::strcmp(s->paths[i], path) == 0) return 1;
  return 0;
}

// Only an empty registry accepts a path; a later offer is dropped without a report, even with
// force set.
void sys_add_file(ctl_sys* s, const char* path, i32 force) {
  if (s == nullptr || path == nullptr || s->n_path != 0) return;
  // Paths such as "$/x" or "+x" are taken without the existence check, which force also skips for
  // the others.
  const bool remote = (path[0] == '$' && path[1] == '/') || path[0] == '+';
  if (!remote && force == 0 && os_file_is_exist(path) != 1) return;
  ctl_copy_text(s->paths[0], path, sizeof s->paths[0]);
  s->n_path = 1;
}

// Moves the later paths down one slot, so slot i then holds the next path. Needs i < n_path.
void sys_remove(ctl_sys* s, u32 i) {
  for (u32 j = i + 1; j < s->n_path; ++j) std::memcpy(s->paths[j - 1], s->paths[j], sizeof s->paths[0]);
  --s->n_path;
}

}  // namespace

ctl_sys* ctl_sys_rec(i32 temp) { return temp != 0 ? &g_temp_ctl_sys_rec : &g_ctl_sys_rec; }

// ---- qz.ctl ------------------------------------------------------------------

QZ_API void ctl_sys_init(void) {
  if (is_dpc_sp() == 1) return;
  sys_init(&g_ctl_sys_rec);
}

QZ_API ctl_sys* ctl_sys_get(void) {
  if (is_dpc_sp() == 1 || g_ctl_sys_rec.inited == 0) return nullptr;
  return &g_ctl_sys_rec;
}

QZ_API void ctl_sys_enter(void) {
  if (g_ctl_sys_rec.inited != 0) os_mutex2_enter(&g_ctl_sys_rec.mutex);
}

QZ_API void ctl_sys_exit(void) {
  if (g_ctl_sys_rec.inited != 0) os_mutex2_exit(&g_ctl_sys_rec.mutex);
}

QZ_API i32 ctl_sys_file_exist(const char* path) { return sys_file_exist(ctl_sys_get(), path); }

QZ_API void ctl_sys_add_file(const char* path, i32 force) { sys_add_file(ctl_sys_get(), path, force); }

QZ_API void ctl_sys_destory(void) {
  if (is_dpc_sp() == 1) return;
  sys_destroy(&g_ctl_sys_rec);
}

QZ_API i32 ctl_info_get_low(qzenv* ctx, ctl_info** out, i32 chk_flag) {
  *out = nullptr;
  ctl_sys* s = ctl_sys_get();
  if (s == nullptr) return EC_INVALID_CONTROL_FILE;
  os_mutex2_enter(&s->mutex);
  // Success leaves without os_mutex2_exit: the caller owns the lock until ctl_info_destory.
  // Failure releases it below, so ctl_info_get does not hold it while sleeping between tries.
  for (u32 i = 0; i < s->n_path; ++i)
    if (ctl_read_from_file(ctx, s->paths[i], out, chk_flag) == 0) return 0;
  os_mutex2_exit(&s->mutex);
  return EC_INVALID_CONTROL_FILE;
}

QZ_API i32 ctl_info_get(qzenv* ctx, ctl_info** out) {
  // Six tries with five sleeps between them. No return follows the halt, which does not come back.
  for (u32 i = 0; i < 6; ++i) {
    if (i != 0) os_thread_sleep(500);
    if (ctl_info_get_low(ctx, out, 0) == 0) return 0;
  }
  qz_sys_halt(
      "ctl_info_get failed! Check if qz.ctl exists and verify qzserver user has privilege to access it. Maybe can "
      "repair it by using backup control file qz.ctl.bak in ctl_path or system_path",
      halt_code());
}

QZ_API i32 ctl_info_get_for_backup(qzenv* ctx, ctl_info** out) {
  *out = nullptr;
  ctl_sys* s = ctl_sys_get();
  if (s == nullptr) return EC_INVALID_CONTROL_FILE;
  os_mutex2_enter(&s->mutex);
  // With one path, only a missing file leads to another pass: a file that exists but cannot be
  // read is also the last path and ends the call at once.
  for (u32 pass = 0; pass < 6 && s->n_path != 0; ++pass) {
    if (pass != 0) os_thread_sleep((pass ^ 2u) * 10u);
    for (u32 i = 0; i < s->n_path; ++i) {
      const bool last = i + 1 == s->n_path;
      if (os_file_is_exist(s->paths[i]) != 1) {
        elog_report_ex(EL_WARNING, "ctl_info_get_for_backup, ctl_file[%s] not exist!", s->paths[i]);
        continue;
      }
      if (ctl_read_from_file(ctx, s->paths[i], out, 0) == 0) return 0;
      elog_report_ex(EL_WARNING, "ctl_info_get_for_backup, ctl_file[%s] exist, but failed", s->paths[i]);
      if (last) {
        os_mutex2_exit(&s->mutex);
        elog_report_ex(EL_WARNING, "ctl_info_get_for_backup failed");
        return EC_INVALID_CONTROL_FILE;
      }
    }
  }
  os_mutex2_exit(&s->mutex);
  elog_report_ex(EL_WARNING, "ctl_info_get_for_backup failed");
  return EC_INVALID_CONTROL_FILE;
}

// Call with the registry mutex held from a get, since paths may be removed here. The start-up
// values are published first, so they change even when the flush then fails.
QZ_API i32 ctl_info_flush_low(qzenv* ctx, const char* src_file, i32 src_line, ctl_info* info) {
  ctl_set_database_startup_info(info->startup_cnt, &info->last_startup_time);
  ctl_sys* s = ctl_sys_get();
  // A flush that reaches no path has failed.
  if (s == nullptr || s->n_path == 0) return EC_INVALID_CONTROL_FILE;
  i32 last = 0;
  bool ok = false;
  // i advances only after a good write, because a removal moves the next path into slot i. Once
  // the registry is empty, later flushes fail until a path is added.
  for (u32 i = 0; i < s->n_path;) {
    const i32 rc = ctl_write_to_file(ctx, s->paths[i], src_file, src_line, info);
    if (rc == 0) {
      ok = true;
      ++i;
      continue;
    }
    elog_report_ex(EL_INFO, "ctl_write_to_file failed in ctl_info_flush, code: %d, path: %s\n", rc, s->paths[i]);
    // A refused record is no fault of the path: every path keeps its file.
    if (rc == EC_INVALID_CONTROL_FILE) return rc;
    last = rc;
    sys_remove(s, i);
  }
  // One good write is enough for 0; otherwise the last failed path's code is returned.
  return ok ? 0 : last;
}

QZ_API void ctl_info_flush_inner(qzenv* ctx, const char* src_file, i32 src_line, ctl_info* info) {
  const i32 rc = ctl_info_flush_low(ctx, src_file, src_line, info);
  if (rc < 0) {
    // The fixed text is 29 characters and the number at most 11, so 64 bytes hold it.
    char msg[64];
    (void)std::snprintf(msg, sizeof msg, "ctl_info_flush failed! code: %d", rc);
    qz_sys_halt(msg, halt_code());
  }
}

// Pass only a record from a successful get, because this releases the mutex that get left held.
// Null stands for a failed get, so nothing is released.
QZ_API void ctl_info_destory(ctl_info* info) {
  if (info == nullptr) return;
  ctl_info_destory_low(info);
  ctl_sys_exit();
}

// A null time replaces the count but keeps the earlier time.
QZ_API void ctl_set_database_startup_info(u64 cnt, const qztime* time) {
  g_startup_cnt = cnt;
  if (time != nullptr) g_last_startup_time = *time;
}

QZ_API void ctl_get_database_startup_info(u64* out_cnt, qztime* out_time) {
  if (out_cnt != nullptr) *out_cnt = g_startup_cnt;
  if (out_time != nullptr) *out_time = g_last_startup_time;
}

// ---- qztemp.ctl --------------------------------------------------------------

QZ_API void temp_ctl_sys_init(void) { sys_init(&g_temp_ctl_sys_rec); }

// Unlike ctl_sys_get, hands out the record even before init, so inited is the caller's to check.
QZ_API ctl_sys* temp_ctl_sys_get(void) { return &g_temp_ctl_sys_rec; }

QZ_API void temp_ctl_sys_enter(void) {
  if (g_temp_ctl_sys_rec.inited != 0) os_mutex2_enter(&g_temp_ctl_sys_rec.mutex);
}

QZ_API void temp_ctl_sys_exit(void) {
  if (g_temp_ctl_sys_rec.inited != 0) os_mutex2_exit(&g_temp_ctl_sys_rec.mutex);
}

QZ_API i32 temp_ctl_sys_file_exist(const char* path) { return sys_file_exist(&g_temp_ctl_sys_rec, path); }

QZ_API void temp_ctl_sys_add_file(const char* path, i32 force) {
  if (g_temp_ctl_sys_rec.inited != 0) sys_add_file(&g_temp_ctl_sys_rec, path, force);
}

QZ_API void temp_ctl_sys_destory(void) { sys_destroy(&g_temp_ctl_sys_rec); }

QZ_API i32 temp_ctl_info_get_low(qzenv* ctx, ctl_info** out, i32 chk_flag) {
  *out = nullptr;
  ctl_sys* s = &g_temp_ctl_sys_rec;
  if (s->inited == 0) return EC_INVALID_CONTROL_FILE;
  os_mutex2_enter(&s->mutex);
  for (u32 i = 0; i < s->n_path; ++i) {
    if (chk_flag == 0 && os_file_is_exist(s->paths[i]) != 1) continue;
    if (ctl_read_from_file(ctx, s->paths[i], out, chk_flag) == 0) return 0;
  }
  os_mutex2_exit(&s->mutex);
  return EC_INVALID_CONTROL_FILE;
}

QZ_API i32 temp_ctl_info_get(qzenv* ctx, ctl_info** out) {
  for (u32 i = 0; i < 6; ++i) {
    if (i != 0) os_thread_sleep(500);
    if (temp_ctl_info_get_low(ctx, out, 0) == 0) return 0;
  }
  qz_sys_halt(
      "temp_ctl_info_get failed! check if qztemp.ctl is exist? check qzserver user has privilege to access "
      "qztemp.ctl?",
      halt_code());
}

// Returns only if some path took the record. Any other outcome halts, an empty registry included,
// then with code 0 as no write was tried.
QZ_API i32 temp_ctl_info_flush_low(qzenv* ctx, ctl_info* info) {
  ctl_sys* s = &g_temp_ctl_sys_rec;
  i32 last = 0;
  bool ok = false;
  for (u32 i = 0; i < s->n_path;) {
    const i32 rc = ctl_write_to_file(ctx, s->paths[i], __FILE__, __LINE__, info);
    if (rc == 0) {
      ok = true;
      ++i;
      continue;
    }
    last = rc;
    if (rc == EC_INVALID_CONTROL_FILE) break;  // the record's fault: the paths stay
    sys_remove(s, i);
  }
  if (!ok) qz_sys_halt("temp_ctl_info_flush_low failed!", last);
  return 0;
}

QZ_API void temp_ctl_info_destory(ctl_info* info) {
  if (info == nullptr) return;
  ctl_info_destory_low(info);
  temp_ctl_sys_exit();
}

// Puts the sequence number into each registered path: with directory "/data" and number 2 it
// becomes "/data/qztemp2.ctl".
QZ_API void temp_ctl_path_adjust_for_qzx(qzenv* ctx) {
  ctl_sys* s = &g_temp_ctl_sys_rec;
  if (s->inited == 0) return;
  const i32 seq = ini_get_value2(ctx, INI_QZX_SEQNO);
  os_mutex2_enter(&s->mutex);
  for (u32 i = 0; i < s->n_path; ++i) {
    char dir[257];
    if (utl_cut_path_filename(s->paths[i], dir) != 1) continue;
    char next[300];
    const int n = std::snprintf(next, sizeof next, "%s%sqztemp%d.ctl", dir, "/", seq);
    // A path field holds 256 characters and the NUL; a longer result leaves the old path in place.
    if (n > 0 && n <= 256) ctl_copy_text(s->paths[i], next, sizeof s->paths[i]);
  }
  os_mutex2_exit(&s->mutex);
}
