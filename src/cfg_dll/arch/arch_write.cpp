// The writer of "qzarch.ini": the whole text from the process record (the
// header, the global keys that are set, one section per destination with
// the keys of its type), its replacement of the file, and the numbered
// backups beside it.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cfg_dll/arch/arch_cfg.h"
#include "cfg_dll/cfg_file.h"
#include "cfg_dll/cluster/cl_util.h"
#include "os/os_mem.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"

namespace {

constexpr char HEADER[] = "#VelDor Database Archive Configuration file\n#this is comments\n\n";

// A text being appended to: a NUL-terminated buffer of `cap` bytes (the
// caller's hold ARCH_TEXT_MAX) and a work buffer of ARCH_LINE_MAX bytes.
// The first line that does not fit marks the text too long; nothing after
// it is appended.
struct out_text {
  char* buf;
  char* work;
  size_t len;
  bool too_long;
  size_t cap;
  bool unwritable;  // a name or text the reader would not read back
  size_t value_max; // the reader's longest value in the part being written
};

out_text open_text(char* buf, char* work, size_t cap = ARCH_TEXT_MAX) {
  const size_t len = strnlen(buf, cap);
  return {buf, work, len, len >= cap, cap, false, 128};
}

void put(out_text& t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void put(out_text& t, const char* fmt, ...) {
  if (t.too_long) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(t.work, ARCH_LINE_MAX, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= ARCH_LINE_MAX || t.len + static_cast<size_t>(n) >= t.cap) {
    t.too_long = true;
    return;
  }
  std::memcpy(t.buf + t.len, t.work, static_cast<size_t>(n) + 1);
  t.len += static_cast<size_t>(n);
}

const char* line_fmt(const char* key) {
  const i32 row = ini_get_other_ini_array_index(key);
  return row < 0 ? "" : ini_get_other_ini_info_by_index(static_cast<u32>(row))->line_fmt;
}

// A key line by its row's template (one conversion: %s, %u or %d).  A
// text goes quoted where the line decoder would change it; one that cannot
// stay on its line marks the text unwritable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void key_text(out_text& t, const char* key, const char* value) {
  const bool ip_or_recv = std::strcmp(key, "XMAL_IP") == 0 || std::strcmp(key, "ARCH_DEST_IP") == 0 ||
                          std::strcmp(key, "ARCH_RECV_PATH") == 0;
  const size_t max = ip_or_recv ? ARCH_IP_MAX : t.value_max;
  char v[2 * ARCH_DEST_MAX + 3];
  if (strnlen(value, max + 1) > max || !cl::quote_value(value, v, sizeof v)) {
    t.unwritable = true;
    return;
  }
  put(t, line_fmt(key), v);
}
// An empty text is left out: the reader refuses an empty destination,
// path or timer, and without the line the field reads back empty.
void key_text_set(out_text& t, const char* key, const char* value) {
  if (value[0] != '\0') key_text(t, key, value);
}
// An integer the reader would refuse or read otherwise marks the text
// unwritable.
void key_num(out_text& t, const char* key, u32 value) {
  const i32 row = ini_get_other_ini_array_index(key);
  if (row < 0 || !arch::int_value_ok(static_cast<u32>(row), value)) t.unwritable = true;
  put(t, line_fmt(key), value);
}
#pragma GCC diagnostic pop

void empty_line(out_text& t) { put(t, "\n"); }

void write_global(out_text& t, const arch_cfg_sys_t& r) {
  const struct {
    const char* key;
    u32 value;
    u32 unset;
  } rows[] = {{"ARCH_WAIT_APPLY", r.wait_apply, 255},
              {"ARCH_RESERVE_TIME", r.reserve_time, 0xFFFFFFFFu},
              {"ARCH_LOCAL_SHARE", r.local_share, 255},
              {"ARCH_LOCAL_SHARE_CHECK", r.local_share_check, 255},
              {"XMAL_HB_INTERVAL", r.xmal_hb_interval, 0xFFFFFFFFu},
              {"RAFT_HB_INTERVAL", r.raft_hb_interval, 0},
              {"RAFT_VOTE_INTERVAL", __atomic_load_n(&r.raft_vote_interval, __ATOMIC_ACQUIRE), 0xFFFFFFFFu}};
  for (const auto& row : rows) {
    if (row.value == row.unset) continue;
    key_num(t, row.key, row.value);
    empty_line(t);
  }
  if (r.xmal_ip[0] != '\0') {
    key_text(t, "XMAL_IP", r.xmal_ip);
    empty_line(t);
  }
  const struct {
    const char* key;
    u32 value;
    u32 unset;
  } more[] = {{"XMAL_PORT", r.xmal_port, 0},
              {"RAFT_SELF_ID", r.raft_self_id, 0xFFFF},
              {"ARCH_ASM_MIRROR", r.asm_mirror, 255},
              {"ARCH_ASM_STRIPING", r.asm_striping, 0xFFFF},
              {"RAFT_PKG_INTERVAL", r.raft_pkg_interval, 0},
              {"SELF_CENTER_ID", r.self_center_id, 0xFFFF},
              {"ARCH_SEND_POLICY", r.send_policy, 0},
              {"SELF_VOTE_PRIORITY", r.self_vote_priority, 0xFFFFFFFFu},
              {"SELF_DISTRICT_ID", r.self_district_id, 0xFFFFFFFFu},
              {"SELF_CENTER_COMMIT", r.self_center_commit, 0xFFFFFFFFu}};
  for (const auto& row : more) {
    if (row.value == row.unset) continue;
    key_num(t, row.key, row.value);
    empty_line(t);
  }
  if (__atomic_load_n(&r.raft_learner, __ATOMIC_ACQUIRE) == 1) {
    key_num(t, "RAFT_LEARNER", 1);
    empty_line(t);
  }
}

// "A/B/..." of the destination's instances.
void inst_list(const arch_dest_cfg* d, char* out, size_t size) {
  size_t len = 0;
  const u32 n = d->inst_count <= ARCH_INST_MAX ? d->inst_count : ARCH_INST_MAX;
  out[0] = '\0';
  for (u32 i = 0; i < n; i++) {
    const int w = std::snprintf(out + len, size - len, i == 0 ? "%s" : "/%s", d->inst_names[i]);
    if (w < 0 || static_cast<size_t>(w) >= size - len) break;
    len += static_cast<size_t>(w);
  }
}

void write_local(out_text& t, const arch_dest_cfg* d) {
  key_text_set(t, "ARCH_DEST", d->dest);
  key_num(t, "ARCH_FILE_SIZE", d->file_size);
  key_num(t, "ARCH_SPACE_LIMIT", d->space_limit);
  key_num(t, "ARCH_FLUSH_BUF_SIZE", d->flush_buf_size);
  key_num(t, "ARCH_HANG_FLAG", d->hang_flag);
  empty_line(t);
}

void write_dest(out_text& t, const arch_dest_cfg* d) {
  const u32 type = d->arch_type;
  if (!cl::section_name_ok(d->name)) t.unwritable = true;
  // The reader takes values of up to 256 characters in a LOCAL or REMOTE
  // section, 128 in the others (an instance list too).
  t.value_max = type == ARCH_TYPE_LOCAL || type == ARCH_TYPE_REMOTE ? ARCH_DEST_MAX : 128;
  put(t, "[%s]\n", d->name);
  key_text(t, "ARCH_TYPE", arch_cfg_get_arch_name_by_type(type));
  // Kept whatever the type, so that a rewrite does not lose it.
  if (d->recv_path[0] != '\0') key_text(t, "ARCH_RECV_PATH", d->recv_path);
  char list[ARCH_INST_MAX * (ARCH_INST_NAME_MAX + 1) + 1];
  switch (type) {
    case ARCH_TYPE_LOCAL:
      write_local(t, d);
      break;
    case ARCH_TYPE_REALTIME:
    case ARCH_TYPE_TIMELY: {
      inst_list(d, list, sizeof list);
      key_text_set(t, "ARCH_DEST", list);
      empty_line(t);
      if (d->wait_apply != 255) key_num(t, "WAIT_APPLY", d->wait_apply);
      // Unset (255) is left out: the reader takes only 0 or 1.
      const u32 failover = __atomic_load_n(&d->failover, __ATOMIC_ACQUIRE);
      if (failover != 255) {
        key_num(t, "ARCH_FAILOVER", failover);
        empty_line(t);
      }
      if (d->standby_apply != 0) {
        key_num(t, "ARCH_STANDBY_APPLY", d->standby_apply);
        empty_line(t);
      }
      break;
    }
    case ARCH_TYPE_SYNC:
      inst_list(d, list, sizeof list);
      key_text_set(t, "ARCH_DEST", list);
      key_num(t, "ARCH_RECOVER_TIME", d->recover_time);
      empty_line(t);
      if (d->standby_apply != 0) key_num(t, "ARCH_STANDBY_APPLY", d->standby_apply);
      break;
    case ARCH_TYPE_ASYNC:
      inst_list(d, list, sizeof list);
      key_text_set(t, "ARCH_DEST", list);
      key_text_set(t, "ARCH_TIMER_NAME", d->timer_name);
      key_num(t, "ARCH_SEND_DELAY", d->send_delay);
      empty_line(t);
      if (d->standby_apply != 0) {
        key_num(t, "ARCH_STANDBY_APPLY", d->standby_apply);
        empty_line(t);
      }
      break;
    case ARCH_TYPE_REMOTE:
      key_text_set(t, "ARCH_DEST", d->timer_name);
      key_text_set(t, "ARCH_INCOMING_PATH", d->dest);
      key_num(t, "ARCH_FILE_SIZE", d->file_size);
      key_num(t, "ARCH_SPACE_LIMIT", d->space_limit);
      key_num(t, "ARCH_FLUSH_BUF_SIZE", d->flush_buf_size);
      empty_line(t);
      break;
    case ARCH_TYPE_RAFT:
    case ARCH_TYPE_LEARNER:
      key_text_set(t, "ARCH_DEST", d->dest);
      if (d->dest_ip[0] != '\0') key_text(t, "ARCH_DEST_IP", d->dest_ip);
      if (d->dest_port != 0) key_num(t, "ARCH_DEST_PORT", d->dest_port);
      // Unset (0xFFFF) is left out: the reader takes only 0..31.
      if (d->dest_id != 0xFFFF) key_num(t, "ARCH_DEST_ID", d->dest_id);
      if (d->center_id != 0xFFFF) key_num(t, "ARCH_CENTER_ID", d->center_id);
      if (type == ARCH_TYPE_RAFT && d->standby_apply != 0) key_num(t, "ARCH_STANDBY_APPLY", d->standby_apply);
      if (d->district_id != 0xFFFFFFFFu) key_num(t, "ARCH_DISTRICT_ID", d->district_id);
      if (d->vote_priority != 0xFFFFFFFFu) key_num(t, "ARCH_VOTE_PRIORITY", d->vote_priority);
      if (d->center_commit != 0xFFFFFFFFu) key_num(t, "ARCH_CENTER_COMMIT", d->center_commit);
      empty_line(t);
      break;
    case ARCH_TYPE_SUBSCRIBE:
      // Unset (0) is left out: the reader takes only 1 or 3.
      if (d->subscribe_mode != 0) key_num(t, "ARCH_SUBSCRIBE_MODE", d->subscribe_mode);
      key_text_set(t, "ARCH_DEST", d->dest);
      key_text_set(t, "ARCH_TIMER_NAME", d->timer_name);
      key_num(t, "ARCH_THRESHOLD_PER_SECOND", d->threshold_per_second);
      key_num(t, "ARCH_SEND_DELAY", d->send_delay);
      empty_line(t);
      break;
    default:
      break;
  }
}

bool writable(u32 type) { return type >= ARCH_TYPE_LOCAL && type <= ARCH_TYPE_SUBSCRIBE; }

i32 finish(const out_text& t) {
  if (t.unwritable) return EC_INVALID_INI_CONFIG_VALUE;
  return t.too_long ? EC_TOO_LONG_STRING : 0;
}

bool file_path(char* out, size_t size, const char* name) {
  return cl::join_path(out, size, cl::para_text(nullptr, INI_CONFIG_PATH), name);
}

bool bak_path(char* out, size_t size, i64 n) {
  const char* dir = cl::para_text(nullptr, INI_CONFIG_PATH);
  const int w = dir[0] == '\0'
                    ? std::snprintf(out, size, "%s_%lld.log", "qzarch_bak", static_cast<long long>(n))
                    : std::snprintf(out, size, "%s%s%s_%lld.log", dir, "/", "qzarch_bak", static_cast<long long>(n));
  return w >= 0 && static_cast<size_t>(w) < size;
}

// The whole text of record `r` into `buffer` (ARCH_TEXT_MAX bytes).  The
// text is built aside (nothing reaches the buffer unless the whole text
// fits): in a small buffer first, as most configurations are a few lines,
// and again in a full-size one when it did not fit.
i32 build_text(const arch_cfg_sys_t& r, char* buffer) {
  static constexpr size_t CAPS[] = {16384, ARCH_TEXT_MAX};
  i32 rc = 0;
  for (const size_t cap : CAPS) {
    auto* text = static_cast<char*>(os_malloc(cap + ARCH_LINE_MAX));
    if (text == nullptr) return EC_OUT_OF_MEMORY;
    std::memcpy(text, HEADER, sizeof HEADER);
    out_text t = open_text(text, text + cap, cap);
    write_global(t, r);
    for (const arch_dest_cfg* d = r.dest_first; d != nullptr; d = d->next)
      if (writable(d->arch_type)) write_dest(t, d);
    rc = finish(t);
    if (rc == 0) std::memcpy(buffer, text, t.len + 1);
    std::memset(text, 0, t.len);  // a subscriber's destination holds a password
    os_free(text);
    if (rc == 0 || cap == ARCH_TEXT_MAX) break;
  }
  return rc;
}

// The read-back of a text about to replace the file: the reader's scratch
// record, and the text it must give again when it was built from the
// process record (NULL for a caller's text, which needs only be read).
struct readback {
  const char* path;
  const char* built;
  arch_cfg_sys_t* scratch;
};

i32 rb_read(const void* data, u32 len, void* arg) {
  auto* c = static_cast<readback*>(arg);
  c->scratch = arch::scratch_new();
  if (c->scratch == nullptr) return EC_OUT_OF_MEMORY;
  const i32 rc = arch::read_text(static_cast<const char*>(data), len, c->path, *c->scratch);
  // A caller's text the reader refuses is -803, as the header has it.
  return rc < 0 && rc != EC_OUT_OF_MEMORY && c->built == nullptr ? EC_INVALID_INI_CONFIG_VALUE : rc;
}

// The scratch record is the one asked for when it writes the very text:
// the text holds every field the file keeps.
i32 rb_same(void* arg) {
  auto* c = static_cast<readback*>(arg);
  if (c->built == nullptr) return 0;
  auto* again = static_cast<char*>(os_malloc(ARCH_TEXT_MAX));
  if (again == nullptr) return EC_OUT_OF_MEMORY;
  again[0] = '\0';
  i32 rc = build_text(*c->scratch, again);
  if (rc == 0 && std::strcmp(again, c->built) != 0) rc = EC_INVALID_INI_CONFIG_VALUE;
  std::memset(again, 0, strnlen(again, ARCH_TEXT_MAX));
  os_free(again);
  return rc;
}

void rb_drop(void* arg) {
  auto* c = static_cast<readback*>(arg);
  arch::scratch_free(c->scratch);
  c->scratch = nullptr;
}

i32 store(const char* path, const void* data, u32 len, void*) {
  return cl::write_file(path, static_cast<const char*>(data), len, true, EC_CAN_NOT_ACCESS_INI_FILE,
                        EC_WRITE_FILE_ERROR);
}

// Replaces the file with `text` once the reader reads it back (as the
// record it was built from, when `built`).
i32 write_text(const char* text, bool built, const char* writer) {
  char path[ARCH_DEST_MAX + 64];
  if (!file_path(path, sizeof path, "qzarch.ini")) return EC_CAN_NOT_ACCESS_INI_FILE;
  readback c{path, built ? text : nullptr, nullptr};
  const cfg_readback rb{writer, rb_read, rb_same, rb_drop, &c};
  return cfg_verified_replace(path, text, static_cast<u32>(std::strlen(text)), rb, store, nullptr);
}

}  // namespace

QZ_API i32 arch_cfg_write_global_ini(char* buffer, char* work) {
  out_text t = open_text(buffer, work);
  write_global(t, arch::sys());
  return finish(t);
}

QZ_API i32 arch_cfg_write_local_ini(char* buffer, char* work, const arch_dest_cfg* dest) {
  out_text t = open_text(buffer, work);
  if (dest != nullptr && writable(dest->arch_type)) write_dest(t, dest);
  return finish(t);
}

QZ_API i32 arch_cfg_write_all_local_ini(char* buffer, char* work) {
  out_text t = open_text(buffer, work);
  for (const arch_dest_cfg* d = arch::sys().dest_first; d != nullptr; d = d->next)
    if (d->arch_type == ARCH_TYPE_LOCAL) write_dest(t, d);
  return finish(t);
}

QZ_API i32 arch_cfg_write_raft_ini(char* buffer, char* work, const arch_dest_cfg* dest) {
  return arch_cfg_write_local_ini(buffer, work, dest);
}

QZ_API i32 arch_cfg_write_subscribe_ini(char* buffer, char* work, const arch_dest_cfg* dest) {
  return arch_cfg_write_local_ini(buffer, work, dest);
}

QZ_API i32 arch_cfg_sys_write_to_rec(char* buffer) {
  if (buffer == nullptr) return EC_TOO_LONG_STRING;
  return build_text(arch::sys(), buffer);
}

QZ_API i32 arch_cfg_sys_write_to_file(void) {
  auto* text = static_cast<char*>(os_malloc(ARCH_TEXT_MAX));
  if (text == nullptr) return EC_OUT_OF_MEMORY;
  text[0] = '\0';
  i32 rc = arch_cfg_sys_write_to_rec(text);
  if (rc == 0) rc = write_text(text, true, "arch_cfg_sys_write_to_file");
  std::memset(text, 0, strnlen(text, ARCH_TEXT_MAX));
  os_free(text);
  return rc;
}

QZ_API i32 arch_cfg_sys_write_by_rec(const char* text, i32 lock) {
  if (text == nullptr) return EC_WRITE_FILE_ERROR;
  if (lock == 1) arch_cfg_sys_enter();
  const i32 rc = write_text(text, false, "arch_cfg_sys_write_by_rec");
  if (lock == 1) arch_cfg_sys_exit();
  return rc;
}

QZ_API i32 arch_file_gen_bak(i64 n) {
  char src[ARCH_DEST_MAX + 64];
  char dst[ARCH_DEST_MAX + 96];
  struct stat st;
  if (!file_path(src, sizeof src, "qzarch.ini") || !bak_path(dst, sizeof dst, n) || stat(src, &st) != 0 ||
      os_file_copy(src, dst, 1) != 1) {
    elog_report_ex(EL_ERROR, "arch_file_gen_bak, os_file_copy failed!");
    return -1;
  }
  // The backup is only as readable as the file (it may hold a password).
  if (chmod(dst, st.st_mode & 07777) != 0) {
    os_file_delete(dst);
    elog_report_ex(EL_ERROR, "arch_file_gen_bak, os_file_copy failed!");
    return -1;
  }
  return 0;
}

QZ_API i32 arch_file_delete_bak(i64 n) {
  char dst[ARCH_DEST_MAX + 96];
  if (!bak_path(dst, sizeof dst, n) || os_file_delete(dst) != 1) {
    elog_report_ex(EL_ERROR, "arch_file_delete_bak, os_file_delete failed!");
    return -1;
  }
  return 0;
}
