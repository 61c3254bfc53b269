// Settings derived from the parameter record: plain reads, page and record
// measures, the version text, the instance address, the redo LSN, the
// stack check and the DPC switch byte.  None caches anything except the
// host's first address, which does not change.
#include <pthread.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "elog/elog.h"
#include "util/utl_addr.h"

namespace {

// The slot holds a signed integer, so a stored -1 comes back as 4294967295 through the unsigned
// getters.
u32 cur_u32(u32 index) { return static_cast<u32>(ini_cur_int(index)); }
// For fields of global_ini_info read directly rather than through a catalogue row. The relaxed
// load gives a whole value but no ordering against other fields.
u32 load(const u32* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

u8 g_dpc_swithc_flag = 0;  // the DPC switch byte last set

char first_local_ip[UTL_IP_TEXT_SIZE];
// pthread_once returns only after the look-up has finished, so concurrent first callers all see
// the complete text.
pthread_once_t first_local_ip_once = PTHREAD_ONCE_INIT;
void find_first_local_ip() { ip_get_first_local_ip(first_local_ip); }

}  // namespace

QZ_API u32 ini_mem_pool_size(void) { return cur_u32(INI_MEMORY_POOL); }
QZ_API u32 ini_huge_buffer_size(void) { return cur_u32(INI_HUGE_BUFFER); }
QZ_API u32 ini_sys_buffer_size(void) { return cur_u32(INI_BUFFER); }
QZ_API u32 ini_sys_buffer_size_upper(void) { return cur_u32(INI_MAX_BUFFER); }
QZ_API u32 ini_sys_buffer_keep_size(void) { return cur_u32(INI_KEEP); }
QZ_API u32 ini_sys_buffer_recycle_size(void) { return cur_u32(INI_RECYCLE); }
QZ_API u32 ini_sys_buffer_rollseg_size(void) { return cur_u32(INI_ROLLSEG); }
QZ_API u32 ini_temp_dbs(void) { return load(&global_ini_info.temp_dbs); }
// Points into the live record, not at a copy, so later changes to the record show through the
// pointer.
QZ_API char* ini_temp_path(void) { return global_ini_info.temp_path; }
QZ_API u32 ini_get_ckpt_flush_pages(void) { return cur_u32(INI_CKPT_FLUSH_PAGES); }
QZ_API u32 ini_get_ckpt_interval(void) { return cur_u32(INI_CKPT_INTERVAL); }
// Zero is reported as -2; other values pass unchanged.
QZ_API i32 ini_get_ckpt_rlog_size(void) {
  const i32 v = ini_cur_int(INI_CKPT_RLOG_SIZE);
  return v == 0 ? -2 : v;
}
QZ_API i32 ini_get_ckpt_dirty_pages(void) {
  const i32 v = ini_cur_int(INI_CKPT_DIRTY_PAGES);
  return v == 0 ? -2 : v;
}
QZ_API u32 ini_get_global_version(void) { return load(&global_ini_info.global_version); }
QZ_API u32 ini_get_db_version(void) { return load(&global_ini_info.db_version); }
QZ_API u32 ini_get_pseg_version(void) { return load(&global_ini_info.pseg_version); }
QZ_API char* ini_get_instance_name(void) { return global_ini_info.instance_name; }
QZ_API u32 ini_get_instance_port(void) { return cur_u32(INI_PORT_NUM); }
QZ_API u32 ini_get_max_data_len(void) { return load(&global_ini_info.max_data_len); }
QZ_API u32 ini_get_global_page_size(void) { return cur_u32(INI_GLOBAL_PAGE_SIZE); }
// Stores the current copy only. INI_PAGE_TAIL_SIZE is not recomputed here, so page_room() combines
// the new page size with the tail already stored.
QZ_API void ini_set_global_page_size(u32 size) {
  ini_slot_set_int(qzini_alter_array_1[INI_GLOBAL_PAGE_SIZE].cur_slot, static_cast<i32>(size));
}
QZ_API u32 ini_get_global_page_tail_size(void) { return cur_u32(INI_PAGE_TAIL_SIZE); }
// Only the low 16 bits of the row survive the cast.
QZ_API u16 ini_get_global_extent_size(void) { return static_cast<u16>(cur_u32(INI_GLOBAL_EXTENT_SIZE)); }
QZ_API u16 ini_get_global_log_page_size(void) { return static_cast<u16>(cur_u32(INI_GLOBAL_LOG_PAGE_SIZE)); }
QZ_API i64 ini_get_cur_time(void) { return __atomic_load_n(&global_ini_info.cur_time, __ATOMIC_RELAXED); }
QZ_API u32 ini_get_timer_flag(void) { return cur_u32(INI_TIMER_INI); }
QZ_API u32 ini_get_svr_log_switch_count(void) { return cur_u32(INI_SVR_LOG_SWITCH_COUNT); }
QZ_API char* ini_get_svr_log_name(void) { return global_ini_info.svr_log_name; }
QZ_API u32 ini_commit_batch_get(void) { return cur_u32(INI_COMMIT_BATCH); }
QZ_API u32 ini_commit_batch_timeout_get(void) { return cur_u32(INI_COMMIT_BATCH_TIMEOUT); }
QZ_API u32 ini_get_db_magic(void) { return load(&global_ini_info.db_magic); }
QZ_API u32 ini_get_pmnt_magic(void) { return load(&global_ini_info.pmnt_magic); }
QZ_API u32 ini_get_dpc_mode(void) { return cur_u32(INI_DPC_MODE); }
QZ_API u32 ini_get_dpc_magic(void) { return load(&global_ini_info.dpc_magic); }
QZ_API void ini_set_dpc_magic(u32 magic) { __atomic_store_n(&global_ini_info.dpc_magic, magic, __ATOMIC_RELAXED); }
QZ_API u8 ini_get_dpc_switch_flag(void) { return __atomic_load_n(&global_ini_info.dpc_switch_byte, __ATOMIC_RELAXED); }
QZ_API u32 ini_get_dpc_tenancy(void) { return cur_u32(INI_DPC_TENANCY); }
QZ_API u32 ini_get_dpc_log_interval(void) { return cur_u32(INI_DPC_LOG_INTERVAL); }
QZ_API u32 ini_get_compatible_mode(void) { return cur_u32(INI_COMPATIBLE_MODE); }
QZ_API u32 ini_get_utl_file_ora(void) { return cur_u32(INI_UTL_FILE_ORA); }
QZ_API u32 is_raft_shadow(void) { return cur_u32(INI_RAFT_SHADOW); }
QZ_API i32 ini_get_test_mode(void) { return 0; }

// ---- page and record measures ----------------------------------------------

namespace {
// Page bytes left once the tail is taken off, e.g. 8192 - 8 = 8184. The arithmetic is unsigned, so
// the page size must exceed the tail plus whatever the callers below subtract, or the result
// wraps.
u32 page_room() { return cur_u32(INI_GLOBAL_PAGE_SIZE) - cur_u32(INI_PAGE_TAIL_SIZE); }
}  // namespace

// Works from the stored max_data_len, not from ini_max_data_len_calc; 3900 gives 1560.
QZ_API u32 ini_get_max_innr_data_len(void) { return (2u * ini_get_max_data_len()) / 5u; }
// Half of the remaining room, rounded down to a multiple of 100: with a room of 8184, 7980 / 2 =
// 3990 becomes 3900.
QZ_API u32 ini_max_data_len_calc(void) { return (page_room() - 82u - 122u) / 2u / 100u * 100u; }
QZ_API u32 ini_get_page_free_size(void) { return page_room() - 102u; }
QZ_API u32 ini_get_max_rec_len(void) { return (page_room() - 102u) / 2u; }

// Adds one extension per whole slice of the page to base: 8192 / 4096 * 32 + 8 = 72. With either
// setting at zero base comes back unchanged, which also keeps the division from a zero slice. The
// result is returned, not stored.
QZ_API u32 ini_calc_page_tail_size(u32 base) {
  const u32 slice = cur_u32(INI_PAGE_ENC_SLICE_SIZE), extend = cur_u32(INI_DB_ENC_EXTEND_SIZE);
  if (slice == 0 || extend == 0) return base;
  return cur_u32(INI_GLOBAL_PAGE_SIZE) / slice * extend + base;
}

QZ_API i32 ini_check_global_page_enc_slice_size(u32 size) { return size == 0 || size == 512 || size == 4096; }

QZ_API void ini_get_global_version_str(char* buffer, u32 len) {
  const u32 v = ini_get_global_version();
  char text[32];
  std::snprintf(text, sizeof text, "V%d.%d.%d.%d", static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
                static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF));
  const size_t n = strnlen(text, len);
  std::memcpy(buffer, text, n);
  std::memset(buffer + n, 0, len - n);
  buffer[len] = '\0';
}

QZ_API const char* ini_get_instance_addr(void) {
  // Tested on each call, so an address set later takes over from the detected one.
  if (global_ini_info.instance_addr[0] != '\0') return global_ini_info.instance_addr;
  pthread_once(&first_local_ip_once, find_first_local_ip);
  return first_local_ip;
}

// Zero stands for an empty text, a non-digit or an overflow as well as a literal 0; callers cannot
// tell these apart.
QZ_API u64 ini_get_redo_until_lsn(void) {
  const char* s = global_ini_info.redo_until_lsn;
  if (s[0] == '\0') return 0;
  u64 v = 0;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return 0;
    const u64 d = static_cast<u64>(*s - '0');
    // Checked before multiplying, since v * 10 + d would wrap unnoticed. The largest 64-bit value,
    // 18446744073709551615, still passes; one more in the last digit returns 0.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

QZ_API u32 ini_get_log_in_show_debug(u32 mask) { return mask & cur_u32(INI_LOG_IN_SHOW_DEBUG); }

// The address of a local approximates the current stack depth, and the absolute difference works
// for either growth direction. Call it on the thread that owns stack_base. Reaching the limit
// exactly already returns 1.
QZ_API i32 ini_check_work_thrd_stack_overflow(const void* stack_base) {
  const char here = 0;
  const uintptr_t a = reinterpret_cast<uintptr_t>(stack_base), b = reinterpret_cast<uintptr_t>(&here);
  const uintptr_t used = a > b ? a - b : b - a;
  return used >= load(&global_ini_info.work_thrd_stack_limit) ? 1 : 0;
}

// Case-insensitive; the result is the table position plus one, so "SP" gives 3, and 0 means null
// or unknown. Reordering NAMES changes the returned modes.
QZ_API i32 ini_get_dpc_mode_by_name(const char* name) {
  static const char* const NAMES[] = {"MP", "BP", "SP", "BS"};
  if (name == nullptr) return 0;
  for (i32 i = 0; i < 4; ++i)
    if (strcasecmp(name, NAMES[i]) == 0) return i + 1;
  return 0;
}

QZ_API void ini_set_dpc_switch_flag(u32 flag) {
  const u8 b = static_cast<u8>(flag);
  // The exchange fetches the old byte and stores the new one in one step, so concurrent setters
  // each log the value they really replaced.
  const u8 prev = __atomic_exchange_n(&g_dpc_swithc_flag, b, __ATOMIC_RELAXED);
  __atomic_store_n(&global_ini_info.dpc_switch_byte, b, __ATOMIC_RELAXED);
  // The byte and the catalogue row are separate stores, so a reader may briefly see them differ.
  // Both are written even when the flag is unchanged; only the log line depends on a change.
  ini_set_value(INI_DPC_SWITCH_FLAG, b);
  if (prev != b) elog_report_ex(EL_INFO, "DPC_SWITCH_FLAG set:%d->%d.", prev, b);
}
