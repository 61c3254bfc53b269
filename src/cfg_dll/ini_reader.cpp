// The parameter-file reader: loads qz.ini whole, cuts it into lines,
// looks every name up in the catalogue, converts and range-checks values
// by type (with the per-parameter rules), marks rows found in the file
// copy, derives and repairs dependent values; the start-up road that
// continues with the configuration files hanging off the parameters; and
// the record's teardown.
//
// Lock: none while reading (callers read at start or hold the parameter
// mutex); the in-file list and the item flags are process-wide, so reads
// do not run concurrently.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_rules.h"
#include "cfg_dll/ini_scan.h"
#include "cfg_dll/ini_svc.h"
#include "elog/elog.h"
#include "os/os_mem.h"
#include "qz/err.h"
#include "qz/os.h"
#include "qz/util.h"

namespace {

// Brings a parameter file into a record. ini_read_info_for_posix_low resets the record and loads
// the file, then ini_read_image has walk match each line to a catalogue row and pass its text to
// the text rules, read_double or read_int, which end in the record's slots. Numbers out of range
// are replaced and do not stop the read; a non-zero code from a rule does. For global_ini_info,
// path checks and repairs follow. ini_read_info then starts the optional services, and ini_destroy
// takes them down with the record.
constexpr u32 BUF = 4096;
constexpr u32 INFILE_MAX = 360;

// Remembers which rows have infile set, so that ini_set_infile_value can clear just those without
// a pass over the catalogue.
u32 infile_arr[INFILE_MAX];
u32 infile_num = 0;

struct line_bufs {
  char value[BUF];
};

const ini_para_desc& row(u32 index) { return qzini_alter_array_1[index]; }

// Works only in a file-copy read and skips string rows; walk marks three rows itself. Testing
// infile first keeps a name that occurs twice in the file from being listed twice.
void mark_infile(ini_read_ctx* c, u32 index) {
  if (c->file_copy != 1 || row(index).infile != 0 || ini_para_is_string(index)) return;
  if (infile_num >= INFILE_MAX) return;
  qzini_alter_array_1[index].infile = 1;
  infile_arr[infile_num++] = index;
}

void put_int(ini_info* rec, u32 index, i32 v) { std::memcpy(ini_rec_slot(rec, index), &v, 4); }

// Text that is no number reads as 0.0 and is then brought into the row's range like any other
// value, without a message.
void read_double(ini_read_ctx* c, u32 index, const char* text) {
  double d = strtod(text, nullptr);
  const double hi = row(index).max, lo = row(index).min;
  if (d > hi) d = hi;
  if (d < lo) d = lo;
  std::memcpy(ini_rec_slot(c->rec, index), &d, 8);
  mark_infile(c, index);
}

// A decimal of one to nine digits without a leading zero (or "0"): the
// signed reading and the base-by-prefix reading agree on it.
bool plain_decimal(const char* t, u32* out) {
  u32 v = 0;
  u32 n = 0;
  for (; t[n] >= '0' && t[n] <= '9'; n++) {
    // A tenth digit leaves the short road, so v stays at or below 999999999 and cannot overflow.
    if (n == 9) return false;
    v = v * 10 + static_cast<u32>(t[n] - '0');
  }
  // "0" passes but "010" does not: strtoul with base 0 would take it as octal 8, while a decimal
  // reading gives 10.
  if (n == 0 || t[n] != '\0' || (t[0] == '0' && n > 1)) return false;
  *out = v;
  return true;
}

// Settles on a value in steps: unreadable text gives the default, a negative number the minimum,
// and the rest is checked against the range. ini_rule_int then has the last word before the value
// is stored.
i32 read_int(ini_read_ctx* c, u32 index, const char* text) {
  const char* name = row(index).name;
  i32 code = 0;
  u32 plain = 0;
  const bool is_plain = plain_decimal(text, &plain);
  const i64 number = is_plain ? static_cast<i64>(plain) : qz_atoi64_with_code(text, &code);
  u32 v;
  bool in_range = false;
  if (code < 0) {
    ini_rule_illegal(name, "default");
    v = static_cast<u32>(ini_rule_int_default(index, c->dpc_mode));
  } else if (number < 0) {
    if (c->current) ini_rule_illegal(name, "min");
    v = static_cast<u32>(row(index).min);
  } else {
    // The unsigned reading of the text (base by prefix), taken only here.
    const unsigned long raw = is_plain ? plain : strtoul(text, nullptr, 0);
    v = static_cast<u32>(raw);
    // The minimum is compared in 64 bits, so a negative minimum does not turn into a huge unsigned
    // number.
    if (v <= row(index).max && static_cast<i64>(v) >= row(index).min) {
      in_range = true;
    } else if (index == INI_TEMP_SIZE ||
               (index == INI_PTX_ROLLBACK && v >= INI_PTX_ROLLBACK_BAND_LO && v <= INI_PTX_ROLLBACK_BAND_HI)) {
      // taken as read
    } else {
      const char* word;
      // Zero and values for 0/1 switches fall back to the default, not to the nearest bound. A
      // switch set to 5 gets its default; for a row of 10 to 100, 0 gives the default, 500 gives
      // 100 and 5 gives 10.
      if (v == 0 || (row(index).max == 1 && row(index).min == 0)) {
        word = "default";
        v = static_cast<u32>(ini_rule_int_default(index, c->dpc_mode));
      } else if (v > row(index).max) {
        word = "max";
        v = row(index).max;
      } else {
        word = "min";
        v = static_cast<u32>(row(index).min);
      }
      // A zero that ini_maybe_zero accepts is replaced without a message.
      if (c->current && !(raw == 0 && ini_maybe_zero(index, 0) == 1)) ini_rule_illegal(name, word);
    }
  }
  (void)in_range;
  // The rule gets the address and may change the value. On a non-zero code nothing is stored and
  // walk ends at this line.
  const i32 rc = ini_rule_int(c, index, &v);
  if (rc != 0) return rc;
  put_int(c->rec, index, static_cast<i32>(v));
  if (c->current && index == INI_REDOS_ENABLE_SELECT) put_int(&temp_ini_info, index, static_cast<i32>(v));
  mark_infile(c, index);
  return 0;
}

// Rows that carry keys and key files: never taken from the file.
bool is_key_row(u32 index) {
  switch (index) {
    case INI_EXTERNAL_CRYPTO_NAME: case INI_GLOBAL_SVR_KEY: case INI_GLOBAL_DB_KEY: case INI_DB_BLOCK_ENC_KEY:
    case INI_RLOG_ENC_KEY: case INI_GLOBAL_HMAC_KEY:
      return true;
    default:
      return false;
  }
}

// Resets the list heads only and frees no nodes.
void empty_lists(ini_info* rec) {
  rec->load_list = {0, nullptr, nullptr};
  rec->db_file_name_convert_list = {0, nullptr, nullptr};
  rec->invited_ip_list = {0, nullptr, nullptr};
  rec->excluded_ip_list = {0, nullptr, nullptr};
}

// The format is used twice and has to contain exactly one %s, for the path.
void report(qzenv* env, i32 level, const char* fmt, const char* path) {
  aq_printf_inner(fmt, path);
  elog_report_ex(level, fmt, path);
  (void)env;
}

// Lines that do not decode and unknown names are passed over. One catalogue name is enough to set
// recognised, even if its value is then skipped; ini_read_image refuses the file when there was
// none.
i32 walk(ini_read_ctx* c, const char* image, u32 size, line_bufs* b, bool* recognised) {
  i32 rc = 0;
  u32 pos = 0;
  ini_scanned line;
  while (pos < size && rc == 0) {
    const i32 decoded = ini_scan_line(image, pos, size, &line, b->value);
    pos = line.next;
    c->line_no++;
    if (decoded == 0 || line.name_len > INI_NAME_MAX) continue;
    const i32 found = ini_name_find_folded(line.name, line.name_len, line.hash);
    if (found < 0) continue;
    const u32 index = static_cast<u32>(found);
    *recognised = true;
    // These two names count as recognised, but their values are never taken from the file.
    if (index == INI_MONITOR_TIME || index == INI_MONITOR_SYNC_EVENT) continue;
    ini_para_desc& r = qzini_alter_array_1[index];
    // With local 0, rows marked local keep their values. Any other read marks the rows it finds,
    // apart from obsolete ones, so a later read with local 0 leaves them alone. The marks sit in
    // the shared catalogue, not in the record.
    if (c->local == 0) {
      if (ini_item_is_local(r.item_flags)) continue;
    } else if (!ini_item_is_obsolete(r.item_flags) && !ini_item_is_local(r.item_flags)) {
      ini_item_set_local(&r);
    }
    // Once global_sysinfo_load is set, the file can no longer change the security rows or the key
    // rows.
    if (global_sysinfo_load != 0 && (ini_is_secini(index) == 1 || is_key_row(index))) continue;
    // Marked here because the text rule below may consume the line, and then mark_infile is never
    // reached.
    if (index == INI_SVR_LOG_NAME || index == INI_SQL_TRACE_MASK || index == INI_SVR_LOG_FILE_PATH) {
      if (c->file_copy == 1 && r.infile == 0 && infile_num < INFILE_MAX) {
        r.infile = 1;
        infile_arr[infile_num++] = index;
      }
    }
    // True means the rule has dealt with the line; it may also have set rc, which ends the loop.
    if (ini_rule_text(c, index, b->value, &rc)) continue;
    if (ini_para_is_string(index)) continue;  // key texts and rows without a rule
    if (ini_para_is_double(index)) {
      read_double(c, index, b->value);
      continue;
    }
    rc = read_int(c, index, b->value);
  }
  return rc;
}

i32 fail(qzenv* env, i32 code, const char* func) {
  qzerr_stk_push(env, code, func, QZERR_TYPE_QZ);
  return code;
}

}  // namespace

QZ_API i32 ini_is_secini(u32 index) {
  switch (index) {
    case INI_PWD_POLICY: case INI_PWD_MIN_LEN: case INI_ENABLE_OBJ_REUSE: case INI_ENABLE_REMOTE_OSAUTH:
    case INI_ENABLE_STRICT_CHECK: case INI_MAC_LABEL_OPTION: case INI_AUTO_ENCRYPT: case INI_ENABLE_EXTERNAL_CALL:
    case INI_ENABLE_DDL_ANY_PRIV: case INI_SEC_PRIV_MODE: case INI_ENABLE_SVI: case INI_PASSWORD_VERIFICATION:
    case INI_ENABLE_MAC: case INI_RESTRICT_LOCALHOST:
      return 1;
    default:
      return 0;
  }
}

// A value out of range is ignored without a message. Otherwise both the current and the file slot
// take it, and a log entry is written only if the current value changes.
QZ_API void ini_set_secini(u32 index, i32 value) {
  const ini_para_desc& r = row(index);
  if (static_cast<i64>(value) < r.min || static_cast<i64>(value) > static_cast<i64>(r.max)) return;
  const i32 old = ini_slot_get_int(r.cur_slot);
  if (old != value) {
    elog_report_ex(EL_INFO, "ini_set_secini, ini parameter %s changed, the original value %d, new value %d\n", r.name,
                   old, value);
    ini_slot_set_int(r.cur_slot, value);
  }
  ini_slot_set_int(r.file_slot, value);
}

// Runs at the start of each read through ini_read_info_for_posix_low, so the marks describe the
// latest read only.
QZ_API void ini_set_infile_value(void) {
  for (u32 i = 0; i < infile_num; i++) qzini_alter_array_1[infile_arr[i]].infile = 0;
  infile_num = 0;
}

QZ_API i32 ini_can_not_modify(const ini_para_desc* r) {
  return r->kind == INI_KIND_FIXED || ini_item_is_obsolete(r->item_flags);
}

QZ_API i32 ini_read_info_for_posix_low(qzenv* env, const char* path, ini_info* rec, i32 file_copy, i32 dpc_mode,
                                       i32 local, i32 security) {
  static const char* const func = "ini_read_info_for_posix_low";
  // Reading into the live record with local other than 1 keeps its present values, so names absent
  // from the file stay as they are. Each other combination starts from the defaults.
  if (!(rec == &global_ini_info && local != 1)) ini_set_default_value_low(rec, static_cast<u32>(dpc_mode), security);
  empty_lists(rec);
  rec->rs_cache_count = rec->clt_cache_count = 0;
  ini_set_infile_value();
  // The record has already been reset at this point, so a failure here or later does not leave its
  // old contents intact.
  if (path == nullptr || std::strlen(path) > 256) return fail(env, EC_STRING_TRUNCATED, func);
  char dir[257];
  i32 rc = utl_path_get_dir(path, dir, 256);
  if (rc != 0) return fail(env, rc, func);
  if (local == 1) {
    if (strcasecmp(path, dir) != 0) {
      std::memset(rec->config_path, 0, sizeof rec->config_path);
      std::memcpy(rec->config_path, dir, std::strlen(dir));
    }
    std::memset(rec->ini_file_path, 0, sizeof rec->ini_file_path);
    std::memcpy(rec->ini_file_path, path, std::strlen(path));
  }
  char* image = nullptr;
  u32 size = 0;
  rc = ini_file_load(path, &image, &size);
  if (rc == EC_CAN_NOT_ACCESS_INI_FILE) {
    report(env, EL_WARNING, "open ini file %s failed!\n", path);
    return fail(env, rc, func);
  }
  if (rc != 0) return fail(env, rc, func);
  if (size == 0) {
    report(env, EL_WARNING, "ini file %s is empty!\n", path);
    return fail(env, EC_INVALID_INI_FILE, func);
  }
  rc = ini_read_image(env, path, image, size, rec, file_copy, dpc_mode, local);
  os_free(image);
  return rc;
}

// The part of a read that needs no file access. It expects a record that already holds defaults
// and empty lists.
i32 ini_read_image(qzenv* env, const char* path, const char* image, u32 size, ini_info* rec, i32 file_copy,
                   i32 dpc_mode, i32 local) {
  static const char* const func = "ini_read_info_for_posix_low";
  line_bufs* bufs = static_cast<line_bufs*>(os_malloc(sizeof(line_bufs)));
  if (bufs == nullptr) return fail(env, EC_OUT_OF_MEMORY, func);
  ini_read_ctx ctx{};
  ctx.env = env;
  ctx.rec = rec;
  ctx.path = path;
  ctx.file_copy = file_copy;
  ctx.dpc_mode = static_cast<u32>(dpc_mode);
  ctx.local = local;
  // True only for a normal read into the live record; it controls most range messages and the copy
  // into temp_ini_info.
  ctx.current = rec == &global_ini_info && file_copy == 0;
  bool recognised = false;
  i32 rc = walk(&ctx, image, size, bufs, &recognised);
  os_free(bufs);
  ini_rule_derive_clob(&ctx);
  if (!recognised) {
    report(env, EL_WARNING, "ini file %s is invalid!\n", path);
    return fail(env, EC_INVALID_INI_FILE, func);
  }
  // Table thresholds from the buffer's pages.
  i32 small, large, buffer, page;
  std::memcpy(&small, ini_rec_slot(rec, INI_SMALL_TABLE_THRESHOLD), 4);
  std::memcpy(&large, ini_rec_slot(rec, INI_LARGE_OBJECT_THRESHOLD), 4);
  std::memcpy(&buffer, ini_rec_slot(rec, INI_BUFFER), 4);
  std::memcpy(&page, ini_rec_slot(rec, INI_GLOBAL_PAGE_SIZE), 4);
  // A threshold of 0 becomes 2 % of the buffer's pages. Buffer 1000 with 8192-byte pages gives
  // 1000 * 1024 / 8 = 128000 pages, so small is 2560; a large threshold of 0 then becomes 12800. A
  // page size below 1024 gives 0 instead of a division by zero.
  if (small == 0) {
    const u32 kb = static_cast<u32>(page) / 1024;
    small = kb == 0 ? 0 : static_cast<i32>(0.02 * (static_cast<double>(static_cast<u32>(buffer)) * 1024.0 / kb));
    put_int(rec, INI_SMALL_TABLE_THRESHOLD, small);
  }
  // A large threshold below the small one is replaced too, which keeps the two in order.
  if (large == 0 || large < small) put_int(rec, INI_LARGE_OBJECT_THRESHOLD, small * 5);
  if (rec == &global_ini_info) {
    if (file_copy == 0) {
      const i32 prc = ini_rule_path_checks(&ctx);
      ini_rule_repairs(&ctx);
      // The checks and repairs run even after a failed walk, but the earlier error is the one
      // returned.
      if (rc == 0) rc = prc;
    } else {
      ini_rule_path_fallback(&ctx);
    }
    ini_set_value(INI_MPP_FILE_INI, ini_cur_int(INI_MPP_INI));
    ini_set_value(INI_DPC_MODE, dpc_mode);
    u32 a, b, cc, d;
    ini_get_old_rowid_info(env, &a, &b, &cc, &d);
    ini_adjust_parallel_policy_value(rec);
  }
  return rc == 0 ? 0 : fail(env, rc, func);
}

// Reads an image into a record of the caller's, with no file access, and then applies the start-up
// check. It passes local as 1, so the rows found are still marked in the shared catalogue.
i32 ini_read_scratch(qzenv* env, const char* path, const char* image, u32 size, ini_info* rec, i32 dpc_mode,
                     i32 security) {
  ini_set_default_value_low(rec, static_cast<u32>(dpc_mode), security);
  empty_lists(rec);
  rec->rs_cache_count = rec->clt_cache_count = 0;
  const size_t n = strnlen(path, 257);
  // A path longer than 256 is left out of the record and does not fail the read.
  if (n <= 256) std::memcpy(rec->ini_file_path, path, n);
  const i32 rc = ini_read_image(env, path, image, size, rec, 0, dpc_mode, 1);
  if (rc != 0) return rc;
  const char* why = ini_start_record_check(rec);
  if (why == nullptr) return 0;
  elog_report_ex(EL_ERROR, "%s", why);
  return EC_INVALID_INI_CONFIG_VALUE;
}

QZ_API i32 ini_read_info_for_posix(qzenv* env, const char* path, ini_info* rec, i32 file_copy, i32 dpc_mode,
                                   i32 security) {
  const i32 rc = ini_read_info_for_posix_low(env, path, rec, file_copy, dpc_mode, 1, security);
  if (rc != 0) {
    ini_get_exclude_db_name_deinit();
    ini_file_access_directory_deinit();
  }
  return rc;
}

QZ_API i32 ini_read_info_for_posix_ex(qzenv* env, const char* path, i32 file_copy, i32 dpc_mode, i32 local,
                                      i32 security) {
  return ini_read_info_for_posix_low(env, path, &global_ini_info, file_copy, dpc_mode, local, security);
}

// For start-up only: the memset drops any pointers the live record holds without freeing them. A
// record in use goes through ini_destroy or ini_destroy_only_ini first.
QZ_API i32 ini_read_info_low(qzenv* env, const char* path) {
  std::memset(&global_ini_info, 0, sizeof global_ini_info);
  ini_mutex_create();
  ini_set_default_value(env, &default_ini_info);
  return ini_read_info_for_posix_low(env, path, &global_ini_info, 0, 0, 1, 0);
}

// The services start in a fixed order, and a null entry in g_ini_svc means that service is absent.
// The first failure returns at once without undoing the steps before it.
QZ_API i32 ini_read_info(qzenv* env, const char* path, i32 flag) {
  static const char* const func = "ini_read_info";
  i32 rc = ini_read_info_low(env, path);
  if (rc != 0) return fail(env, rc, func);
  if (ini_cur_int(INI_UTHR_FLAG) != 0) ini_set_value_low(INI_PARALLEL_POLICY, 0, 0);
  if (ini_cur_int(INI_TIMER_INI) != 0 && g_ini_svc.timer_init != nullptr && (rc = g_ini_svc.timer_init(env, 1)) != 0)
    return fail(env, rc, func);
  if (g_ini_svc.mal_pre_init != nullptr) g_ini_svc.mal_pre_init();
  if (ini_cur_int(INI_MAL_INI) != 0 && g_ini_svc.mal_init != nullptr && (rc = g_ini_svc.mal_init(env)) != 0)
    return fail(env, rc, func);
  if (ini_cur_int(INI_QZTHRD_INI) == 1 && g_ini_svc.thrd_init != nullptr && (rc = g_ini_svc.thrd_init(env)) != 0)
    return rc;
  if (g_ini_svc.arch_init != nullptr && (rc = g_ini_svc.arch_init(env, flag)) != 0) return fail(env, rc, func);
  if (g_ini_svc.mpp_clear != nullptr) g_ini_svc.mpp_clear();
  if (ini_cur_int(INI_MPP_INI) != 0) {
    // mpp depends on mal, so the combination is refused before mpp_init is called.
    if (ini_cur_int(INI_MAL_INI) == 0) return fail(env, EC_MAL_SYSTEM_IS_NOT_CONFIGURED, func);
    if (g_ini_svc.mpp_init != nullptr && (rc = g_ini_svc.mpp_init()) != 0) return fail(env, rc, func);
  }
  if (ini_cur_int(INI_DPC_MODE) != 0 && g_ini_svc.mp_init != nullptr && (rc = g_ini_svc.mp_init(env)) != 0)
    return fail(env, rc, func);
  // Runs last, when the record and the services are both in place.
  rc = ini_info_valid(env);
  return rc == 0 ? 0 : fail(env, rc, func);
}

QZ_API i32 qz_ini_path_process(qzenv* env, const char* arg, i32 flag) {
  if (arg == nullptr) return EC_CAN_NOT_ACCESS_INI_FILE;
  const char* path = arg;
  const char* eq = std::strchr(arg, '=');
  if (eq != nullptr) {
    const size_t klen = static_cast<size_t>(eq - arg);
    // Any leading part of "path" is accepted in any case, so "p=/data/qz.ini" works while
    // "file=/data/qz.ini" is refused. A bare path that contains '=' is refused too.
    if (klen == 0 || klen > 4 || strncasecmp(arg, "path", klen) != 0) return EC_INVALID_COMMAND_LINE_ARGUMENT;
    path = eq + 1;
  }
  i32 rc = ini_read_info(env, path, flag);
  if (rc == 0 && ini_cur_int(INI_TIMER_INI) != 0 && g_ini_svc.timer_check != nullptr) rc = g_ini_svc.timer_check(env);
  return rc;
}

// Reads the live record's file again into temp_ini_info as a file copy, which sets the infile
// marks. The path comes from the live record, so that has to be loaded first.
QZ_API i32 ini_read_tmp_ini_info(qzenv* env) {
  char path[257];
  ini_get_ini_path(path);
  return ini_read_info_for_posix_low(env, path, &temp_ini_info, 1, ini_cur_int(INI_DPC_MODE), 1,
                                     ini_cur_int(INI_SECUR_FLAG) == 1 ? 1 : 0);
}

// The buffer needs 257 bytes; the last one is the terminator for a path that fills all 256.
QZ_API void ini_get_ini_path(char* buffer) {
  std::memcpy(buffer, global_ini_info.ini_file_path, 256);
  buffer[256] = '\0';
}

// The buffer needs 513 bytes. The name is unique only to the second: two calls with the same tag
// within one second give the same path.
QZ_API void ini_gen_tmp_ini_path(char* buffer, const char* tag) {
  const char* cfg = static_cast<const char*>(qzini_alter_array_1[INI_CONFIG_PATH].cur_slot);
  const i32 now = static_cast<i32>(time(nullptr));
  if (cfg[0] != '\0')
    std::snprintf(buffer, 513, "%s%s##qz_%s_%d.ini", cfg, "/", tag, now);
  else
    std::snprintf(buffer, 513, "##qz_%s_%d.ini", tag, now);
}

QZ_API void ini_clear_trash(ini_info* rec) {
  ini_load_htab_destroy(rec);
  ini_file_name_convert_lst_destroy(&rec->db_file_name_convert_list);
  ini_ip_lst_destroy(&rec->invited_ip_list);
  ini_ip_lst_destroy(&rec->excluded_ip_list);
  auto repoint = [](ini_info* r) {
    for (u32 i : {INI_LOAD_TABLE, INI_LOAD_HTABLE, INI_CLT_CACHE_TABLES, INI_RS_CACHE_TABLES, INI_DB_FILE_NAME_CONVERT}) {
      // The row's current slot lies inside global_ini_info, so its distance from the start gives
      // the place of the same pointer field in any record.
      const size_t off = static_cast<size_t>(static_cast<u8*>(qzini_alter_array_1[i].cur_slot) -
                                             reinterpret_cast<u8*>(&global_ini_info));
      char** p = reinterpret_cast<char**>(reinterpret_cast<u8*>(r) + off);
      char* area = reinterpret_cast<char*>(ini_rec_slot(r, i));
      // A pointer to the record's own area was never allocated, so only other addresses are freed.
      // Pointing back to the area means a second call finds nothing to free.
      if (*p != nullptr && *p != area) os_free(*p);
      *p = area;
    }
  };
  repoint(rec);
  // Only the text pointers of temp_ini_info are reset along with the live record; its lists are
  // not touched.
  if (rec == &global_ini_info) repoint(&temp_ini_info);
}

QZ_API void ini_destroy_only_ini(void) {
  ini_enter();
  ini_clear_trash(&global_ini_info);
  // The lists and texts have to be released first, since this wipes the pointers to them.
  std::memset(&global_ini_info, 0, sizeof global_ini_info);
  ini_leave();
  ini_mutex_free();
}

QZ_API void ini_destroy(void) {
  ini_enter();
  // Read before the record is wiped; afterwards the setting would be 0 and timer_destroy would
  // never run.
  const bool timer = ini_cur_int(INI_TIMER_INI) != 0;
  ini_clear_trash(&global_ini_info);
  std::memset(&global_ini_info, 0, sizeof global_ini_info);
  if (g_ini_svc.arch_destroy != nullptr) g_ini_svc.arch_destroy();
  if (timer && g_ini_svc.timer_destroy != nullptr) g_ini_svc.timer_destroy();
  if (g_ini_svc.mal_destroy != nullptr) g_ini_svc.mal_destroy();
  // The mutex has to be left before it is freed.
  ini_leave();
  ini_mutex_free();
}
