// Change of a parameter by name, the whole-file rewrite of qz.ini and the
// get-by-name services.
//
// The parameter file is never edited in place: its whole text is generated
// from the catalogue and the file copy, written to a new file in the same
// directory (exclusive create, no symlink follow, the old file's mode),
// flushed, and renamed over the old file, whose directory is then flushed;
// a failure removes the new file and leaves the old one as it was.  The
// backup "qz.ini.qzbak" is written the same way first.  A rewrite never
// drops a key the file had: the CTL_PATH lines come from the control-file
// registry, or, while no control file is registered, from the old file
// as they were read.
//
// Lock: the parameter mutex is held by every exported routine here for
// its whole run (file-copy refresh, generation and write included).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_rules.h"
#include "cfg_dll/ini_scan.h"
#include "cfg_dll/ini_svc.h"
#include "os/os_mem.h"
#include "qz/err.h"
#include "qz/os.h"
#include "qz/util.h"

namespace {

constexpr u32 CACHE_ENTRY_MAX = 4000;  // one cached-table entry of a line

const ini_para_desc& row(u32 index) { return qzini_alter_array_1[index]; }
char* file_text(u32 index) { return static_cast<char*>(row(index).file_slot); }
char* cur_text(u32 index) { return static_cast<char*>(row(index).cur_slot); }

i32 push(qzenv* env, i32 code, const char* func) {
  qzerr_stk_push(env, code, func, QZERR_TYPE_QZ);
  return code;
}

// ---- text builder ------------------------------------------------------------

__attribute__((format(printf, 2, 3))) i32 add(ini_text* t, const char* fmt, ...) {
  for (;;) {
    va_list ap;
    va_start(ap, fmt);
    const u32 room = t->cap - t->len;
    const int n = vsnprintf(t->data == nullptr ? nullptr : t->data + t->len, room, fmt, ap);
    va_end(ap);
    if (n < 0) return EC_OUT_OF_MEMORY;
    if (t->data != nullptr && static_cast<u32>(n) < room) {
      t->len += static_cast<u32>(n);
      return 0;
    }
    const u32 cap = (t->cap == 0 ? 65536 : t->cap * 2) + static_cast<u32>(n);
    char* grown = static_cast<char*>(os_malloc(cap));
    if (grown == nullptr) return EC_OUT_OF_MEMORY;
    if (t->len != 0) std::memcpy(grown, t->data, t->len);
    os_free(t->data);
    t->data = grown;
    t->cap = cap;
  }
}

// Bytes of a template's line before its value (the template may open
// with a group heading of lines of its own).
size_t value_column(const char* fmt) {
  const char* at = std::strchr(fmt, '%');
  const char* line = fmt;
  for (const char* p = fmt; at != nullptr && p < at; ++p)
    if (*p == '\n') line = p + 1;
  return at == nullptr ? 0 : static_cast<size_t>(at - line);
}

// One row's line through its template (the template carries the group
// heading of a group's first row).  A text goes quoted ('' for a quote)
// where the reader's line decoder would change it (a comment sign, blanks
// at an end, an opening quote); one that no line gives back (a line end,
// or a line longer than the reader takes) is -803.
i32 add_row(ini_text* t, u32 index, const char* text_value) {
  const char* fmt = row(index).line_fmt;
  if (ini_para_is_string(index)) {
    char quoted[INI_SCAN_LINE_MAX + 1];
    if (!cl::quote_value(text_value, quoted, sizeof quoted) ||
        value_column(fmt) + std::strlen(quoted) > INI_SCAN_LINE_MAX)
      return EC_INVALID_INI_CONFIG_VALUE;
    return add(t, fmt, quoted);
  }
  if (ini_para_is_double(index)) return add(t, fmt, ini_slot_get_double(row(index).file_slot));
  return add(t, fmt, static_cast<u32>(ini_slot_get_int(row(index).file_slot)));
}

bool equals_default(u32 index) {
  if (ini_para_is_string(index))
    return std::strcmp(file_text(index), reinterpret_cast<char*>(ini_rec_slot(&default_ini_info, index))) == 0;
  if (ini_para_is_double(index))
    return ini_slot_get_double(row(index).file_slot) == ini_slot_get_double(row(index).def_slot);
  return ini_slot_get_int(row(index).file_slot) == ini_slot_get_int(row(index).def_slot);
}

char* long_file_text(u32 index) {
  char* p = *static_cast<char**>(row(index).file_slot);
  return p != nullptr ? p : reinterpret_cast<char*>(ini_rec_slot(&temp_ini_info, index));
}

// The file as it stood before a rewrite, for the keys the record cannot
// render.
struct old_file {
  const char* image;
  u32 size;
};

// The CTL_PATH lines of the old file, as they were read.
i32 add_old_ctl_paths(ini_text* t, const old_file& old) {
  if (old.image == nullptr) return 0;
  char* value = static_cast<char*>(os_malloc(INI_SCAN_LINE_MAX + 1));
  if (value == nullptr) return EC_OUT_OF_MEMORY;
  i32 rc = 0;
  ini_scanned line;
  for (u32 pos = 0; pos < old.size && rc == 0; pos = line.next) {
    if (ini_scan_line(old.image, pos, old.size, &line, value) == 1 && line.name_len <= INI_NAME_MAX &&
        ini_name_find_folded(line.name, line.name_len, line.hash) == static_cast<i32>(INI_CTL_PATH))
      rc = add_row(t, INI_CTL_PATH, value);
  }
  os_free(value);
  return rc;
}

i32 add_special(ini_text* t, u32 index, const old_file& old) {
  i32 rc = 0;
  switch (index) {
    case INI_CTL_PATH: {
      if (is_dpc_sp()) return add(t, "#file location\n");
      const char* paths[64];
      const u32 n = g_ini_svc.ctl_paths != nullptr ? g_ini_svc.ctl_paths(paths, 64) : 0;
      // No control file registered (the control module not started): the
      // file's own lines stay, a rewrite never drops them.
      if (n == 0) return add_old_ctl_paths(t, old);
      for (u32 i = 0; i < n && rc == 0; i++) rc = add_row(t, index, paths[i]);
      return rc;
    }
    case INI_RS_CACHE_TABLES: case INI_CLT_CACHE_TABLES: {
      const u16 count = index == INI_RS_CACHE_TABLES ? temp_ini_info.rs_cache_count : temp_ini_info.clt_cache_count;
      const u16* lens = index == INI_RS_CACHE_TABLES ? temp_ini_info.rs_cache_lens : temp_ini_info.clt_cache_lens;
      const char* text = long_file_text(index);
      if (count == 0 || text[0] == '\0') return add_row(t, index, "");
      const size_t total = std::strlen(text);
      size_t pos = 0;
      char entry[CACHE_ENTRY_MAX + 1];
      for (u32 i = 0; i < count && rc == 0 && pos < total; i++) {
        size_t n = lens[i];
        if (n > total - pos) n = total - pos;
        if (n > CACHE_ENTRY_MAX) n = CACHE_ENTRY_MAX;
        std::memcpy(entry, text + pos, n);
        entry[n] = '\0';
        rc = add_row(t, index, entry);
        pos += lens[i] + 1;
      }
      return rc;
    }
    case INI_LOAD_HTABLE: {
      if (temp_ini_info.load_list.count == 0) return add_row(t, index, "");
      for (const ini_name_node* n = temp_ini_info.load_list.head; n != nullptr && rc == 0; n = n->next)
        rc = add_row(t, index, n->name);
      return rc;
    }
    case INI_LOAD_TABLE: case INI_DB_FILE_NAME_CONVERT:
      return add_row(t, index, long_file_text(index));
    case INI_HA_INST_CHECK_IP:
      for (u32 k = 0; k < 5 && rc == 0; k++) {
        const char* e = temp_ini_info.ha_other_inst_ip + k * 65;
        if (e[0] != '\0') rc = add_row(t, index, e);
      }
      return rc;
    default:
      return 1;  // not special
  }
}

// ---- safe whole-file write -------------------------------------------------------

// The backup "qz.ini.qzbak" beside the parameter file, written safely
// from the file's image.
i32 write_backup(const char* path, const old_file& old) {
  char dir[257];
  char bak[300];
  if (utl_path_get_dir(path, dir, 256) != 0 ||
      std::snprintf(bak, sizeof bak, "%s%cqz.ini.qzbak", std::strcmp(dir, path) == 0 ? "." : dir, '/') > 256)
    return EC_FAILED_TO_WRITE_PARAMETER_FILE;
  return ini_replace_file(bak, old.image == nullptr ? "" : old.image, old.size, EC_FAILED_TO_WRITE_PARAMETER_FILE);
}

i32 gen_text(qzenv* env, ini_text* out, const old_file& old);

// The read-back of a new parameter-file text: the reader and the start's
// checks into a scratch record, whose value of the row a setter changed
// (`index`, or none) must be the file copy's.
struct readback {
  qzenv* env;
  const char* path;
  i32 index;
  ini_info* scratch;
};

// Rows a line list, the control files' registry or the host's address
// list rewrites: their text in the record is not the file copy's form.
bool compared(u32 index) {
  return index != INI_CTL_PATH && index != INI_RS_CACHE_TABLES && index != INI_CLT_CACHE_TABLES &&
         index != INI_LOAD_HTABLE && index != INI_HA_INST_CHECK_IP;
}

const char* text_in(ini_info* rec, u32 index) {
  if (!ini_is_long_text(index)) return reinterpret_cast<const char*>(ini_rec_slot(rec, index));
  const size_t off = static_cast<size_t>(static_cast<u8*>(row(index).cur_slot) - reinterpret_cast<u8*>(&global_ini_info));
  const char* p = *reinterpret_cast<char**>(reinterpret_cast<u8*>(rec) + off);
  return p != nullptr ? p : reinterpret_cast<const char*>(ini_rec_slot(rec, index));
}

i32 rb_read(const void* data, u32 len, void* arg) {
  auto* c = static_cast<readback*>(arg);
  c->scratch = static_cast<ini_info*>(os_malloc(sizeof(ini_info)));
  if (c->scratch == nullptr) return EC_OUT_OF_MEMORY;
  std::memset(static_cast<void*>(c->scratch), 0, sizeof(ini_info));
  return ini_read_scratch(c->env, c->path, static_cast<const char*>(data), len, c->scratch,
                          ini_cur_int(INI_DPC_MODE), ini_cur_int(INI_SECUR_FLAG) == 1 ? 1 : 0);
}

// Whether a text read back is the one asked for: the same, or (an
// instance name or address, read upper-cased) the same in other letters,
// or a path the reader keeps without its one trailing separator (the same
// directory).
bool same_text(const char* asked, const char* got, bool folded) {
  if (folded ? strcasecmp(asked, got) == 0 : std::strcmp(asked, got) == 0) return true;
  const size_t n = std::strlen(got);
  return n >= 1 && std::strlen(asked) == n + 1 && (asked[n] == '/' || asked[n] == '\\') &&
         std::strncmp(asked, got, n) == 0;
}

i32 rb_same(void* arg) {
  auto* c = static_cast<readback*>(arg);
  if (c->index < 0 || !compared(static_cast<u32>(c->index))) return 0;
  const u32 i = static_cast<u32>(c->index);
  const void* back = ini_rec_slot(c->scratch, i);
  bool same = true;
  if (ini_para_is_string(i)) {
    const char* asked = ini_is_long_text(i) ? long_file_text(i) : file_text(i);
    same = same_text(asked, text_in(c->scratch, i), i == INI_INSTANCE_NAME || i == INI_INSTANCE_ADDR);
  } else if (ini_para_is_double(i)) {
    same = ini_slot_get_double(row(i).file_slot) == ini_slot_get_double(back);
  } else {
    same = ini_slot_get_int(row(i).file_slot) == ini_slot_get_int(back);
  }
  return same ? 0 : EC_INVALID_INI_CONFIG_VALUE;
}

void rb_drop(void* arg) {
  auto* c = static_cast<readback*>(arg);
  if (c->scratch == nullptr) return;
  ini_clear_trash(c->scratch);
  os_free(c->scratch);
  c->scratch = nullptr;
}

// Puts a checked text in place: the backup of the old file first (when
// asked), then the file.
struct store_args {
  const old_file* old;
  i32 loaded;
  bool backup;
  i32 write_code;
};

i32 store(const char* path, const void* data, u32 len, void* arg) {
  const auto* a = static_cast<const store_args*>(arg);
  // A file that cannot be read has nothing to back up; one that cannot be
  // read whole fails the change.
  if (a->backup && a->loaded != EC_CAN_NOT_ACCESS_INI_FILE) {
    const i32 rc = a->loaded == 0 ? write_backup(path, *a->old) : EC_FAILED_TO_WRITE_PARAMETER_FILE;
    if (rc != 0) return rc;
  }
  return ini_replace_file(path, static_cast<const char*>(data), len, a->write_code);
}

// Rewrites the file from the file copy once the text reads back (the row
// `index` a setter changed as the file copy holds it; -1 for none).
i32 rewrite(qzenv* env, const char* path, i32 write_code, bool backup, i32 index, const char* writer) {
  char* image = nullptr;
  u32 size = 0;
  const i32 loaded = ini_file_load(path, &image, &size);
  const old_file old = {loaded == 0 ? image : nullptr, size};
  ini_text t = {nullptr, 0, 0};
  i32 rc = gen_text(env, &t, old);
  if (rc == 0) {
    readback c{env, path, index, nullptr};
    const cfg_readback rb{writer, rb_read, rb_same, rb_drop, &c};
    store_args a{&old, loaded, backup, write_code};
    rc = cfg_verified_replace(path, t.data == nullptr ? "" : t.data, t.len, rb, store, &a);
  }
  os_free(t.data);
  os_free(image);
  return rc;
}

bool is_key_row(u32 index) {
  return index == INI_GLOBAL_SVR_KEY || index == INI_GLOBAL_DB_KEY || index == INI_DB_BLOCK_ENC_KEY ||
         index == INI_RLOG_ENC_KEY || index == INI_GLOBAL_HMAC_KEY;
}

u32 buffer_pages(const ini_info* rec) {
  const u32 page_kb = static_cast<u32>(ini_slot_get_int(reinterpret_cast<const u8*>(rec) + row(INI_GLOBAL_PAGE_SIZE).offset)) / 1024;
  const u32 buffer = static_cast<u32>(ini_slot_get_int(reinterpret_cast<const u8*>(rec) + row(INI_BUFFER).offset));
  return page_kb == 0 ? 0 : buffer * 1024 / page_kb;
}

void int_effects(qzenv*, u32 index, i32 v) {
  if (index == INI_FAST_EXTEND_WITH_DS) os_dll_set_fast_extend_with_ds(v);
  if (index == INI_HJ_BUF_GLOBAL_SIZE && global_cfg_hook.hj_buf_global_size != nullptr)
    global_cfg_hook.hj_buf_global_size(static_cast<u32>(v));
  if (index == INI_HAGR_BUF_GLOBAL_SIZE && global_cfg_hook.hagr_buf_global_size != nullptr)
    global_cfg_hook.hagr_buf_global_size(static_cast<u32>(v));
  if (index == INI_SORT_BUF_GLOBAL_SIZE && global_cfg_hook.sort_buf_global_size != nullptr)
    global_cfg_hook.sort_buf_global_size(static_cast<u32>(v));
}

i32 store_change(qzenv* env, u32 scope, u32 index, i64 value) {
  const ini_para_desc& r = row(index);
  const bool in_file = r.infile != 0;
  if (ini_para_is_string(index)) {
    const char* text = reinterpret_cast<const char*>(static_cast<intptr_t>(value));
    if (text == nullptr) text = "";
    const u32 len = static_cast<u32>(std::strlen(text));
    if (ini_is_long_text(index)) {
      ini_set_long_str_value(index, 1, text, len);
      if (scope != 2) ini_set_long_str_value(index, 0, text, len);
    } else {
      if (len >= ini_para_width_arr[index]) return EC_INVALID_PARAMETER_VALUE_838;
      if (scope != 0) ini_set_str_file_value(index, text);
      if (scope != 2) ini_set_str_value(index, text);
    }
    if (scope == 2) return 0;
    if (index == INI_COMMIT_WRITE && ini_set_commit_write_value(env, text) != 0) return EC_INVALID_PARAMETER_VALUE_838;
    if (index == INI_INVITED_IP || index == INI_EXCLUDED_IP) {
      ini_ip_lst* l = index == INI_INVITED_IP ? &global_ini_info.invited_ip_list : &global_ini_info.excluded_ip_list;
      if (ini_invited_excluded_ip_validate(env, text, cur_text(index), l) != 0) return EC_INVALID_PARAMETER_VALUE_838;
    }
    return 0;
  }
  if (ini_para_is_double(index)) {
    const double* d = reinterpret_cast<const double*>(static_cast<intptr_t>(value));
    if (d == nullptr || !(*d >= r.min && *d <= r.max)) return EC_INVALID_PARAMETER_VALUE_838;
    if (scope == 2 && !in_file) return EC_INVALID_PARAMETER_VALUE_838;
    if (scope != 0 && in_file) ini_slot_set_double(r.file_slot, *d);
    if (scope != 2) ini_store_double_locked(index, 1, *d);
    return 0;
  }
  bool ok = (value >= r.min && value <= static_cast<i64>(r.max)) || ini_maybe_zero(index, value) == 1;
  if (index == INI_ISOLATION_LEVEL) ok = ok && (value == 0 || value == 1 || value == 3);
  if (index == INI_RLOG_APPEND_LOGIC) ok = ok && (value & ~static_cast<i64>(16)) <= 4;
  if (r.kind == INI_KIND_STATIC && index == INI_LOG_BUF_SIZE) ok = ok && value > 0 && (value & (value - 1)) == 0;
  if (!ok) return EC_INVALID_PARAMETER_VALUE_838;
  const i32 v = static_cast<i32>(value);
  if (scope == 2) {
    if (!in_file) return EC_INVALID_PARAMETER_VALUE_838;
    ini_slot_set_int(r.file_slot, v);
    return 0;
  }
  if (scope == 1 && in_file) ini_slot_set_int(r.file_slot, v);
  if (index == INI_ENABLE_MONITOR && v == 1 && global_cfg_hook.enable_monitor != nullptr) {
    const i32 rc = global_cfg_hook.enable_monitor(env, ini_cur_int(INI_DPC_MODE));
    if (rc < 0) return rc;
  }
  if (index == INI_ENABLE_MONITOR_BP && v == 1 && global_cfg_hook.enable_monitor_bp != nullptr) {
    const i32 rc = global_cfg_hook.enable_monitor_bp(env);
    if (rc < 0) return rc;
  }
  if (index == INI_ENABLE_MONITOR && global_cfg_hook.monitor_switch != nullptr) global_cfg_hook.monitor_switch(v);
  if (index == INI_MEMORY_LEAK_CHECK)
    ini_set_mem_leak_check(env, index, v);
  else
    ini_store_int_locked(index, v, 1);
  int_effects(env, index, v);
  if (index == INI_SMALL_TABLE_THRESHOLD) {
    if (ini_cur_int(INI_LARGE_OBJECT_THRESHOLD) <= v) ini_store_int_locked(INI_LARGE_OBJECT_THRESHOLD, v * 5, 0);
    if (scope == 1 && ini_slot_get_int(row(INI_LARGE_OBJECT_THRESHOLD).file_slot) <= v)
      ini_slot_set_int(row(INI_LARGE_OBJECT_THRESHOLD).file_slot, v * 5);
  }
  return 0;
}

}  // namespace

i32 ini_replace_file(const char* path, const char* data, u32 len, i32 code) {
  return cfg_replace_file(path, data, len, ini_write_io(), code, code);
}

QZ_API i32 ini_gen_ini_cache_in_mem(qzenv* env, void*, ini_text* out) {
  static const char* const func = "ini_gen_ini_cache_in_mem";
  // Without the file's image: what the record cannot render is left out.
  const i32 rc = gen_text(env, out, old_file{nullptr, 0});
  return rc == 0 ? 0 : push(env, rc, func);
}

namespace {

// The whole parameter-file text; 0 or the builder's error.
i32 gen_text(qzenv*, ini_text* out, const old_file& old) {
  i32 rc = add(out, "#VelDor Database Server Configuration file\n#this is comments\n\n");
  // The file copy's RDMA values as the start-up check would leave them.
  i32 recv = ini_slot_get_int(row(INI_MAX_RECV_WR).file_slot);
  i32 send = ini_slot_get_int(row(INI_MAX_SEND_WR).file_slot);
  if (static_cast<u32>(send) >= static_cast<u32>(recv)) {
    send = recv / 2 == 0 ? 1 : recv / 2;
    ini_slot_set_int(row(INI_MAX_SEND_WR).file_slot, send);
  }
  if (static_cast<u32>(ini_slot_get_int(row(INI_CQ_MOD).file_slot)) >= static_cast<u32>(send))
    ini_slot_set_int(row(INI_CQ_MOD).file_slot, send == 1 ? 1 : send - 1);
  const bool sp = is_dpc_sp() == 1;
  for (u32 cls = 0; cls < INI_N_CLASSES && rc == 0; cls++) {
    for (u32 i = 0; i < INI_N_PARAS && rc == 0; i++) {
      const ini_para_desc& r = row(i);
      if (r.cls != cls || ini_item_is_obsolete(r.item_flags) || r.infile == 0 || !ini_item_is_local(r.item_flags))
        continue;
      if (sp && ini_index_invalid_for_sp(i) == 0) continue;
      if (r.infile == 2 && equals_default(i)) continue;
      rc = add_special(out, i, old);
      if (rc == 1) rc = add_row(out, i, ini_para_is_string(i) ? file_text(i) : nullptr);
    }
  }
  return rc;
}

}  // namespace

QZ_API i32 ini_gen_tmp_ini_file(const char* path) {
  static const char* const func = "ini_gen_tmp_ini_file";
  qzenv* env = nullptr;
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return push(env, EC_CAN_NOT_ACCESS_INI_FILE, func);
  ini_enter();
  i32 rc = ini_read_tmp_ini_info(env);
  if (rc == 0) rc = rewrite(env, path, EC_WRITE_FILE_ERROR, false, -1, func);
  ini_leave();
  return rc == 0 ? 0 : push(env, rc, func);
}

QZ_API i32 ini_set_para_value(qzenv* env, u32 scope, const char* name, i64 value) {
  static const char* const func = "ini_set_para_value";
  if (scope > 2) return push(env, EC_INVALID_PROCEDURE_PARAMETER, func);
  const i32 found = ini_get_qzini_array_index(name);
  if (found < 0) return push(env, EC_PARAMETER_NOT_EXISTED, func);
  const u32 index = static_cast<u32>(found);
  const ini_para_desc& r = row(index);
  if (index == INI_ENABLE_TMP_TAB_ROLLBACK && is_dpc_sp()) value = 0;
  ini_enter();
  i32 rc = 0;
  char packed[129];
  if (index == INI_SVR_LOG && ini_cur_int(INI_SQL_LOG_FORBID) != 0) {
    ini_leave();
    return 0;
  }
  if (index == INI_SQL_TRACE_MASK &&
      ini_check_sql_log_mask(reinterpret_cast<const char*>(static_cast<intptr_t>(value)), 1) != 1)
    rc = EC_INVALID_PARAMETER_VALUE_838;
  else if (ini_cur_int(INI_SEC_PRIV_MODE) == 2 && (index == INI_ENABLE_ENCRYPT || index == INI_ENABLE_AUDIT))
    rc = EC_INVALID_PARAMETER_VALUE_838;
  if (rc == 0 && index == INI_COMMIT_WRITE) {
    const char* text = reinterpret_cast<const char*>(static_cast<intptr_t>(value));
    size_t k = 0;
    for (; text != nullptr && *text != '\0' && k < 128; text++)
      if (*text != ' ') packed[k++] = *text;
    packed[k] = '\0';
    value = static_cast<i64>(reinterpret_cast<intptr_t>(packed));
  }
  if (rc == 0) rc = ini_read_tmp_ini_info(env);
  char trimmed[257];
  if (rc == 0 && index == INI_SVR_LOG_FILE_PATH) {
    std::snprintf(trimmed, sizeof trimmed, "%s", reinterpret_cast<const char*>(static_cast<intptr_t>(value)));
    const size_t n = std::strlen(trimmed);
    if (n > 1 && (trimmed[n - 1] == '/' || trimmed[n - 1] == '\\')) trimmed[n - 1] = '\0';
    value = static_cast<i64>(reinterpret_cast<intptr_t>(trimmed));
  }
  if (rc == 0 && index == INI_SMALL_TABLE_THRESHOLD && value == 0)
    value = static_cast<i64>(0.02 * buffer_pages(&global_ini_info));
  if (rc == 0 && index == INI_OLAP_FLAG) {
    ini_store_double_locked(INI_SEL_RATE_EQU, 0, value == 1 ? 0.2 : 0.025);
    ini_store_double_locked(INI_SEL_RATE_SINGLE, 0, value == 1 ? 0.38 : 0.05);
    if (value == 2 && ini_cur_int(INI_LKUP_CPU) < 2500) ini_store_int_locked(INI_LKUP_CPU, 2500, 0);
    if (value == 0 && ini_cur_int(INI_LKUP_CPU) < 8333) ini_store_int_locked(INI_LKUP_CPU, 8333, 0);
  }
  if (rc == 0 && r.kind == INI_KIND_STATIC && scope != 2) rc = EC_TRY_TO_ALTER_STATIC_INI_PARAMETER;
  if (rc == 0 && (r.kind == INI_KIND_FIXED || r.kind > INI_KIND_SESSION) && scope != 0)
    rc = EC_PARAMETER_VALUE_CAN_NOT_BEEN_MODIFIED;
  if (rc == 0) rc = store_change(env, scope, index, value);
  if (rc == 0 && scope == 0) {
    global_ini_info.sql_log_mask = ini_convert_sql_log_mask(cur_text(INI_SQL_TRACE_MASK), 1);
  } else if (rc == 0) {
    ini_item_set_local(&qzini_alter_array_1[index]);
    char path[257];
    ini_get_ini_path(path);
    rc = rewrite(env, path, EC_FAILED_TO_WRITE_PARAMETER_FILE, true, static_cast<i32>(index), func);
    if (rc == 0) global_ini_info.sql_log_mask = ini_convert_sql_log_mask(cur_text(INI_SQL_TRACE_MASK), 1);
  }
  ini_leave();
  return rc == 0 ? 0 : push(env, rc, func);
}

QZ_API i32 ini_get_para_value(qzenv* env, const char* name, i32 source, i32* out) {
  static const char* const func = "ini_get_para_value";
  const i32 found = ini_get_qzini_array_index(name);
  if (found < 0) return push(env, EC_PARAMETER_NOT_EXISTED, func);
  const u32 index = static_cast<u32>(found);
  if (!ini_para_is_integer(index)) return push(env, EC_INVALID_PROCEDURE_PARAMETER, func);
  ini_enter();
  i32 rc = 0;
  if (source == 1) {
    rc = ini_read_tmp_ini_info(env);
    if (rc == 0 && row(index).infile == 0 && ini_is_secini(index) == 0) rc = EC_INVALID_PROCEDURE_PARAMETER;
    if (rc == 0) *out = ini_slot_get_int(row(index).file_slot);
  } else {
    *out = ini_cur_int(index);
  }
  ini_leave();
  return rc == 0 ? 0 : push(env, rc, func);
}

QZ_API i32 ini_get_para_double_value(qzenv* env, const char* name, i32 source, double* out) {
  static const char* const func = "ini_get_para_double_value";
  const i32 found = ini_get_qzini_array_index(name);
  if (found < 0) return push(env, EC_PARAMETER_NOT_EXISTED, func);
  const u32 index = static_cast<u32>(found);
  if (!ini_para_is_double(index)) return push(env, EC_INVALID_PROCEDURE_PARAMETER, func);
  ini_enter();
  i32 rc = 0;
  if (source == 1) {
    rc = ini_read_tmp_ini_info(env);
    if (rc == 0 && row(index).infile == 0) rc = EC_INVALID_PROCEDURE_PARAMETER;
    if (rc == 0) *out = ini_slot_get_double(row(index).file_slot);
  } else {
    *out = ini_slot_get_double(row(index).cur_slot);
  }
  ini_leave();
  return rc == 0 ? 0 : push(env, rc, func);
}

QZ_API i32 ini_get_para_string_value(qzenv* env, const char* name, i32 source, char* dest) {
  static const char* const func = "ini_get_para_string_value";
  const i32 found = ini_get_qzini_array_index(name);
  if (found < 0) return push(env, EC_PARAMETER_NOT_EXISTED, func);
  const u32 index = static_cast<u32>(found);
  // Keys are never handed out by name.
  if (!ini_para_is_string(index) || is_key_row(index) || (source != 1 && source != 2))
    return push(env, EC_INVALID_PROCEDURE_PARAMETER, func);
  ini_enter();
  i32 rc = 0;
  const char* text = nullptr;
  if (source == 1) rc = ini_read_tmp_ini_info(env);
  if (rc == 0) {
    const bool from_file = source == 1 && row(index).infile != 0;
    if (ini_is_long_text(index)) {
      char* p = *static_cast<char**>(from_file ? row(index).file_slot : row(index).cur_slot);
      text = p != nullptr ? p : reinterpret_cast<char*>(ini_rec_slot(from_file ? &temp_ini_info : &global_ini_info, index));
    } else {
      text = from_file ? file_text(index) : cur_text(index);
    }
    if (std::strlen(text) > 32766) rc = EC_INVALID_PROCEDURE_PARAMETER;
    else std::strcpy(dest, text);
  }
  ini_leave();
  return rc == 0 ? 0 : push(env, rc, func);
}
