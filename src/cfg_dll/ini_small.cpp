// Small services around the parameter file: the rows that never travel in
// synchronisation messages, and the query-tuning rows that two parameter
// files are compared on with their default texts, and whether adding a
// text to a NULL gives NULL.
#include <cstdio>
#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_svc.h"
#include "qz/err.h"

namespace {

constexpr u32 INVISIBLE_ROWS[] = {
    INI_REDOS_DELAY_RESPONSE, INI_SQL_TRACE_MASK,    INI_SVR_LOG_FILE_NUM,    INI_SVR_LOG_SWITCH_COUNT,
    INI_SVR_LOG_ASYNC_FLUSH,  INI_SVR_LOG_MIN_EXEC_TIME, INI_SVR_LOG_FILE_PATH, INI_TIMEOUT,
    INI_GLOBAL_SVR_KEY,       INI_GLOBAL_DB_KEY,     INI_DB_BLOCK_ENC_KEY,    INI_RLOG_ENC_KEY,
    INI_ENABLE_STAT_IMP,      INI_QZSTUB_KEY,        INI_GLOBAL_SVR_KEY_LEN,  INI_GLOBAL_DB_KEY_LEN,
    INI_DB_BLOCK_ENC_KEY_LEN, INI_RLOG_ENC_KEY_LEN,  INI_GLOBAL_HMAC_KEY,     INI_GLOBAL_HMAC_KEY_LEN,
};

// STR_NULL_OPS_COMPATIBLE 1 gives NULL, 2 does not; any other value
// follows the compatible mode.
i32 str_null_rule(u32 str_null, u32 compat) {
  if (str_null == 1) return 1;
  if (str_null == 2) return 0;
  return compat == 3 || compat == 4 || compat == 7 ? 1 : 0;
}

}  // namespace

QZ_API i32 ini_is_visible(u32 index) {
  for (u32 r : INVISIBLE_ROWS)
    if (r == index) return 0;
  return 1;
}

QZ_API i32 ini_diff_ini_concerned(u32 index) {
  return index >= 86 && index <= 268 && ini_para_is_string(index) == 0 ? 1 : 0;
}

QZ_API i32 ini_get_concerned_ini_default_value_2str(qzenv* env, ini_diff_entry* entry, u32 index) {
  if (ini_diff_ini_concerned(index) == 0) {
    qzerr_stk_push(env, -2, "ini_get_concerned_ini_default_value_2str", QZERR_TYPE_QZ);
    return -2;
  }
  char text[64];
  const void* slot = qzini_alter_array_1[index].def_slot;
  if (ini_para_is_double(index) != 0)
    std::snprintf(text, sizeof text, "%.6f", ini_slot_get_double(slot));
  else
    std::snprintf(text, sizeof text, "%u", static_cast<u32>(ini_slot_get_int(slot)));
  std::memset(entry->text, 0, sizeof entry->text);
  std::memcpy(entry->text, text, strnlen(text, sizeof entry->text - 1));
  return 0;
}

QZ_API i32 ini_get_str_add_as_null(void* object, void* session) {
  if (g_ini_svc.str_null_src == nullptr) return EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE;
  ini_str_null_src src{};
  const i32 rc = g_ini_svc.str_null_src(object, session, &src);
  if (rc < 0) return rc;
  switch (src.kind) {
    case 0:
      return src.excluded != 0 ? 0 : str_null_rule(src.str_null, src.compat);
    case 1:
      return str_null_rule(src.str_null, static_cast<u32>(ini_get_value(nullptr, session, INI_COMPATIBLE_MODE)));
    case 2:
      return str_null_rule(static_cast<u32>(ini_get_value(nullptr, session, INI_STR_NULL_OPS_COMPATIBLE)),
                           static_cast<u32>(ini_get_value(nullptr, session, INI_COMPATIBLE_MODE)));
    default:
      return EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE;
  }
}
