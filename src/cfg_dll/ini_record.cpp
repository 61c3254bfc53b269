// The parameter record: its three copies, the parameter mutex, the integer
// and double setters and the getters (current, tenant-aware, session-aware
// and file copies).
//
// Lock: ini_mutex serialises the integer setters, the file-value setter
// and the typed name look-ups; getters read single aligned words without
// it.  The mutex is statically initialised, so ini_enter works before
// ini_mutex_create (the client library never calls it).
#include <pthread.h>

#include "cfg_dll/cfg_fork.h"
#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_seam.h"
#include "elog/elog.h"
#include "os/os_mutex.h"

namespace {

// The last field is the owner, and -1 means nobody holds the lock; ini_leave puts that value back.
os_mutex2 ini_mutex = {PTHREAD_MUTEX_INITIALIZER, 0, -1};
// Calls cfg_fork_enrol while this unit's statics are initialised. The result is never read, hence
// maybe_unused, but removing the constant would drop the call.
[[maybe_unused]] const i32 FORK_STEPS_ENROLLED = cfg_fork_enrol();

constexpr i32 EVENT_INI_CHANGED = 103;

// The index must be below INI_N_PARAS, the bound gen_text loops to; callers check it, as nothing
// here does.
const ini_para_desc& row(u32 index) { return qzini_alter_array_1[index]; }

// Two kinds accept a session value; ini_get_value tests this before it asks the session hook.
bool is_session_kind(u32 index) { return row(index).kind == 3 || row(index).kind == INI_KIND_SESSION; }

// Tenant copies apply: hook slot 33 answers 1 and DPC_TENANCY is on.
bool tenant_by_hook() {
  // The null test must come first, since the hook may not be installed.
  return global_cfg_hook.tenant_mode != nullptr && global_cfg_hook.tenant_mode() == 1 &&
         ini_cur_int(INI_DPC_TENANCY) != 0;
}

// Asks the DPC_MODE parameter instead of the hook, so ini_get_value and ini_get_value2 can answer
// differently for one index.
bool tenant_by_mp() { return ini_cur_int(INI_DPC_MODE) == 1 && ini_cur_int(INI_DPC_TENANCY) != 0; }

}  // namespace

// The env is ignored: tenant values come through the getters, not from this record.
QZ_API ini_info* ini_info_get(qzenv*) { return &global_ini_info; }
QZ_API ini_info* ini_global_ini_info_get(void) { return &global_ini_info; }
// This is the record behind the file_slot pointers, as global_ini_info is behind cur_slot.
QZ_API ini_info* ini_global_temp_ini_info_get(void) { return &temp_ini_info; }
QZ_API ini_info* ini_default_ini_info_get(void) { return &default_ini_info; }

// Locking through this pointer bypasses the owner field.
pthread_mutex_t* ini_fork_mutex(void) { return &ini_mutex.mutex; }

QZ_API void ini_mutex_create(void) { os_mutex2_create(&ini_mutex); }
QZ_API void ini_mutex_free(void) { os_mutex2_free(&ini_mutex); }
QZ_API void ini_enter(void) { os_mutex2_enter(&ini_mutex); }

QZ_API void ini_leave(void) {
  // Cleared while the lock is still held; after the unlock this write could overwrite what the
  // next holder stored.
  ini_mutex.owner = -1;
  const int rc = pthread_mutex_unlock(&ini_mutex.mutex);
  if (rc != 0) elog_report_ex(EL_ERROR, "os_mutex_exit failure, code = %d", rc);
}

// ---- integer and double setters --------------------------------------------

QZ_API void ini_set_value(u32 index, i32 value) { ini_set_value_low(index, value, 1); }

// Takes no lock itself: ini_set_value_low and store_change call it with ini_mutex already held.
void ini_store_int_locked(u32 index, i32 value, i32 log) {
  if (ini_para_type_arr[index] == INI_TYPE_TEXT) return;  // a text slot is not a number
  void* slot = row(index).cur_slot;
  const i32 old = ini_slot_get_int(slot);
  // Only a real change of a row with infile 1 is reported: 5 over 5 is stored silently, and so is
  // any change to a row with infile 0 or 2.
  if (log == 1 && old != value && row(index).infile == 1)
    elog_st_report_cn(EVENT_INI_CHANGED, 0, 3, row(index).name, old, value);
  ini_slot_set_int(slot, value);
}

void ini_store_double_locked(u32 index, i32 log, double value) {
  if (ini_para_type_arr[index] != INI_TYPE_DOUBLE) return;
  void* slot = row(index).cur_slot;
  const double old = ini_slot_get_double(slot);
  if (log == 1 && old != value && row(index).infile == 1)
    elog_report_ex(EL_INFO, "INI parameter %s changed, the original value %f, new value %f\n", row(index).name, old,
                   value);
  ini_slot_set_double(slot, value);
}

QZ_API void ini_set_value_low(u32 index, i32 value, i32 log) {
  // Tested before locking so a text row costs no lock; ini_store_int_locked repeats the test for
  // callers that hold the mutex already.
  if (ini_para_type_arr[index] == INI_TYPE_TEXT) return;
  ini_enter();
  ini_store_int_locked(index, value, log);
  ini_leave();
}

QZ_API void ini_set_double_value_low(u32 index, i32 log, double value) {
  if (ini_para_type_arr[index] != INI_TYPE_DOUBLE) return;
  ini_enter();
  ini_store_double_locked(index, log, value);
  ini_leave();
}

// Touches the file copy alone: the running value stays as it is and no change event is logged.
QZ_API void ini_set_file_value(u32 index, i32 value) {
  if (ini_para_type_arr[index] == INI_TYPE_TEXT) return;
  ini_enter();
  ini_slot_set_int(row(index).file_slot, value);
  ini_leave();
}

QZ_API u32 ini_ckpt_flush_rate_set(u32 rate) {
  void* slot = row(INI_CKPT_FLUSH_RATE).cur_slot;
  const u32 old = static_cast<u32>(ini_slot_get_int(slot));
  // A rate outside 1 to 100 is ignored, yet the current rate is still returned: with 30 stored,
  // passing 150 returns 30 and keeps 30, so passing 0 serves as a plain read.
  if (rate > 0 && rate <= 100) ini_slot_set_int(slot, static_cast<i32>(rate));
  return old;
}

QZ_API u32 ini_ckpt_flush_rate(void) { return static_cast<u32>(ini_cur_int(INI_CKPT_FLUSH_RATE)); }

// Writes into the record the caller passes and takes no lock.
QZ_API void ini_set_ini_info_value(ini_info* record, u32 index, i32 value) {
  if (ini_para_type_arr[index] != INI_TYPE_TEXT) ini_slot_set_int(ini_rec_slot(record, index), value);
  ini_dynamic_version_inc();
}

QZ_API void ini_set_ini_info_value_double(ini_info* record, u32 index, double value) {
  if (ini_para_type_arr[index] == INI_TYPE_DOUBLE) ini_slot_set_double(ini_rec_slot(record, index), value);
  ini_dynamic_version_inc();
}

QZ_API i32 ini_dynamic_version_inc(void) { return 0; }

// ---- getters -------------------------------------------------------------------

QZ_API i32 ini_get_value2(qzenv* env, u32 index) {
  ini_tenant_node node;
  // The node is filled by the last call in the chain, so it may be read only when the whole
  // condition holds. Copy number 2 goes with cur_slot, 1 with file_slot.
  if (env != nullptr && tenant_by_hook() && ini_seam_tenant_node(env, index, 2, &node))
    return static_cast<i32>(node.ival);
  return ini_slot_get_int(row(index).cur_slot);
}

// Precedence is tenant value, then session value, then the global current value.
QZ_API i32 ini_get_value(qzenv* env, void* session, u32 index) {
  ini_tenant_node node;
  if (env != nullptr && tenant_by_mp() && ini_seam_tenant_node(env, index, 2, &node))
    return static_cast<i32>(node.ival);
  i32 v;
  // The session value counts only when the hook returns exactly 1; otherwise v may be unset and
  // the global slot is read.
  if (session != nullptr && is_session_kind(index) && g_ini_seam.sess_value != nullptr &&
      g_ini_seam.sess_value(env, session, index, &v) == 1)
    return v;
  return ini_slot_get_int(row(index).cur_slot);
}

QZ_API i32 ini_get_value_ex(qzenv* env, u32 index, i32 which) {
  switch (which) {
    case 0:
      return ini_para_is_integer(index) ? ini_get_value2(env, index) : ini_slot_get_int(row(index).cur_slot);
    case 1:
      return row(index).min;
    case 2:
      return static_cast<i32>(row(index).max);
    // Any other selector, negative ones included, yields the default.
    default:
      return ini_slot_get_int(row(index).def_slot);
  }
}

namespace {

// A text slot's text: long-text rows hold a pointer (LOAD_HTABLE reads its
// list area, which lies right behind the pointer).
char* slot_text(void* slot, u32 index) {
  if (!ini_is_long_text(index)) return static_cast<char*>(slot);
  if (index == INI_LOAD_HTABLE) return static_cast<char*>(slot) + sizeof(char*);
  return *static_cast<char**>(slot);
}

// A double slot's value; an integer row reads as its number, a text row as 0.
double slot_double(const void* slot, u32 index) {
  if (ini_para_type_arr[index] == INI_TYPE_DOUBLE) return ini_slot_get_double(slot);
  return ini_para_type_arr[index] == INI_TYPE_INT ? ini_slot_get_int(slot) : 0.0;
}

// The copy number and the slot must name the same copy, because the slot is the fallback when no
// tenant value applies.
double tenant_double(qzenv* env, u32 index, u32 copy, void* slot) {
  ini_tenant_node node;
  if (env != nullptr && tenant_by_mp() && ini_seam_tenant_node(env, index, copy, &node)) return node.dval;
  return slot_double(slot, index);
}

char* tenant_text(qzenv* env, u32 index, u32 copy, void* slot) {
  ini_tenant_node node;
  // Unlike the numeric look-ups, a node that is found but has no text still falls back to the
  // record.
  if (env != nullptr && tenant_by_mp() && ini_seam_tenant_node(env, index, copy, &node) && node.text != nullptr)
    return const_cast<char*>(node.text);
  return slot_text(slot, index);
}

}  // namespace

QZ_API double ini_get_double_value(qzenv* env, u32 index) { return tenant_double(env, index, 2, row(index).cur_slot); }
// Returns a pointer into live storage, not a copy: ini_set_long_str_value may free a long text's
// heap buffer when it stores a longer one, so don't keep the pointer across a change.
QZ_API char* ini_get_str_value(qzenv* env, u32 index) { return tenant_text(env, index, 2, row(index).cur_slot); }

// The file copy has no session layer, so only the tenant value can take precedence.
QZ_API i32 ini_get_tmp_ini_value(qzenv* env, u32 index) {
  ini_tenant_node node;
  if (env != nullptr && tenant_by_mp() && ini_seam_tenant_node(env, index, 1, &node))
    return static_cast<i32>(node.ival);
  return ini_slot_get_int(row(index).file_slot);
}

QZ_API double ini_get_tmp_ini_double_value(qzenv* env, u32 index) {
  return tenant_double(env, index, 1, row(index).file_slot);
}
QZ_API char* ini_get_tmp_ini_str_value(qzenv* env, u32 index) {
  return tenant_text(env, index, 1, row(index).file_slot);
}
// Defaults are read straight from the record, with no tenant look-up.
QZ_API double ini_get_default_double_value(u32 index) { return slot_double(row(index).def_slot, index); }
// Gives the raw slot, which for a long-text row holds a pointer rather than the text. Writing
// through it skips the type check, the mutex and the change event.
QZ_API void* ini_get_addr(qzenv*, u32 index) { return row(index).cur_slot; }

QZ_API i32 ini_get_sql_pln_str_val(qzenv* env, void* session) {
  // SVR_LOG gates the second parameter: at 0 the answer is 0 even if SVR_LOG_PLN_STR is 1. Both
  // look-ups take the same env and session, so tenant or session values can decide either one.
  if (ini_get_value(env, session, INI_SVR_LOG) == 0) return 0;
  return ini_get_value(env, session, INI_SVR_LOG_PLN_STR);
}
