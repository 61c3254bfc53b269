// Online editing of "sqllog.ini": the file held as the texts that stand in
// it, the checks of each changed value, and the rewrite of the whole file
// in a fixed layout.
//
// The file lock is held by a change from the read to the end of the write,
// so two changes at once are applied one after the other and both kept.
// The new text goes beside the file and is renamed over it: a failed or
// interrupted write leaves the old file whole.
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_svc.h"
#include "cfg_dll/sqllog/sqllog_cfg.h"
#include "os/os_open.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"

namespace {

constexpr u32 FILE_MAX = 64u << 20;  // larger files count as unreadable
constexpr u32 TEXT_START = 32767;
const char DEFAULT_NAME[] = "<DEFAULT>";
const char PUBLIC_NAME[] = "<PUBLIC>";

bool key_is(const char* key, const char* name) { return strcasecmp(key, name) == 0; }

void say_invalid(char* out_mode, char* out_key, const char* mode, const char* key) {
  cl::copy(out_mode, mode, SLOG_NAME_SIZE - 1);
  cl::copy(out_key, key, SLOG_NAME_SIZE - 1);
}

// ---- keys ---------------------------------------------------------------------

struct global_key {
  const char* name;
  char* sqllog_ini::*slot;
  unsigned long lo, hi;
  const char* line;  // the layout's line, the value at %s
};

const global_key GLOBAL_KEYS[] = {
    {"BUF_TOTAL_SIZE", &sqllog_ini::buf_total_size, 1024, 1024000,
     "BUF_TOTAL_SIZE          = %s         #SQLs Log Buffer Total Size(K)(1024~1024000)\n"},
    {"BUF_SIZE", &sqllog_ini::buf_size, 50, 102400,
     "    BUF_SIZE                = %s          #SQLs Log Buffer Size(K)(50~102400)\n"},
    {"BUF_KEEP_CNT", &sqllog_ini::buf_keep_cnt, 1, 100,
     "    BUF_KEEP_CNT            = %s             #SQLs Log buffer keeped count(1~100)\n"},
    {"PARAMS_DELAY", &sqllog_ini::params_delay, 0, 2,
     "    PARAMS_DELAY            = %s             #SQLs Log param data whether report delay(0~2)\n"},
    {"PARAMS_BUF_MAX", &sqllog_ini::params_buf_max, 1, 1024,
     "    PARAMS_BUF_MAX            = %s             #SQLs Log param data buffer max size(K)(1~1024)\n"},
    {"CLOSE_IF_WRITE_ERROR", &sqllog_ini::close_if_write_error, 0, 1,
     "    CLOSE_IF_WRITE_ERROR      = %s             #Whether to close SQLS Log on write error(0~1)\n"},
    {"FILE_NAME_FLAG", &sqllog_ini::file_name_flag, 0, 1,
     "    FILE_NAME_FLAG        = %s             #SQLs Log filename naming pattern(0~1)\n"},
};

enum class check { RANGE, PATH, LIST, TRACE_MASK, ITEMS };

struct mode_key {
  const char* name;
  char* sqllog_mode::*slot;
  check kind;
  i64 lo, hi;
  const char* line;  // the layout's line less the value and its line end
};

// In the order the writer puts them.
const mode_key MODE_KEYS[] = {
    {"FILE_PATH", &sqllog_mode::file_path, check::PATH, 0, 0, "    FILE_PATH    = "},
    {"PART_STOR", &sqllog_mode::part_stor, check::RANGE, 0, 1, "    PART_STOR    = "},
    {"SWITCH_MODE", &sqllog_mode::switch_mode, check::RANGE, 0, 3, "    SWITCH_MODE    = "},
    {"SWITCH_LIMIT", &sqllog_mode::switch_limit, check::RANGE, 1, 10000000, "    SWITCH_LIMIT    = "},
    {"ASYNC_FLUSH", &sqllog_mode::async_flush, check::RANGE, 0, 1, "    ASYNC_FLUSH    = "},
    {"FILE_NUM", &sqllog_mode::file_num, check::RANGE, 2, 1024, "    FILE_NUM    = "},
    {"ITEMS", &sqllog_mode::items, check::ITEMS, 0, 0, "    ITEMS    = "},
    {"SQL_TRACE_MASK", &sqllog_mode::sql_trace_mask, check::TRACE_MASK, 0, 0, "    SQL_TRACE_MASK  = "},
    {"MIN_EXEC_TIME", &sqllog_mode::min_exec_time, check::RANGE, 0, INT64_MAX, "    MIN_EXEC_TIME = "},
    {"USER_MODE", &sqllog_mode::user_mode, check::RANGE, 0, 2, "    USER_MODE   = "},
    {"USERS", &sqllog_mode::users, check::LIST, 0, 0, "    USERS = "},
    {"EXECTIME_PREC_FLAG", &sqllog_mode::exectime_prec_flag, check::RANGE, 0, 2, "    EXECTIME_PREC_FLAG = "},
    {"FUZZY_MATCH", &sqllog_mode::fuzzy_match, check::LIST, 0, 0, "    FUZZY_MATCH = "},
};

const mode_key* find_mode_key(const char* key) {
  for (const mode_key& k : MODE_KEYS)
    if (key_is(key, k.name)) return &k;
  return nullptr;
}

// A service-wide value: strtoul with base 0 over the whole text, in range.
bool global_value_ok(const global_key& k, const char* value) {
  if (value[0] == '\0' || value[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(value, &end, 0);
  return end != value && *end == '\0' && errno == 0 && v >= k.lo && v <= k.hi;
}

// An integer mode value: the host's text-to-integer service, else a strict
// decimal.  1 accepted, 0 not, or the service's negative code.
i32 int_value_ok(qzenv* env, const mode_key& k, const char* value) {
  i64 v = 0;
  if (global_cfg_hook.text_to_int != nullptr) {
    const i32 rc = global_cfg_hook.text_to_int(env, value, static_cast<u32>(std::strlen(value)), &v);
    if (rc < 0) return rc;
  } else {
    const char* p = value;
    const bool neg = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (*p == '\0') return 0;
    u64 u = 0;
    for (; *p != '\0'; p++) {
      if (*p < '0' || *p > '9') return 0;
      u = u * 10 + static_cast<u64>(*p - '0');
      if (u > static_cast<u64>(INT64_MAX)) return 0;
    }
    v = neg ? -static_cast<i64>(u) : static_cast<i64>(u);
  }
  return v >= k.lo && v <= k.hi ? 1 : 0;
}

// The characters put_value writes for `v`.
size_t written_len(const char* v) {
  size_t n = std::strlen(v);
  if (!cl::needs_quotes(v)) return n;
  for (const char* p = v; *p != '\0'; ++p) n += *p == '\'' ? 1 : 0;
  return n + 2;
}

// A mode value its key's rule takes: 1, 0, or the service's negative code.
// An empty value stands in the file only for a list (the reader drops any
// other), a line break would add lines to the file, and a line longer
// than the server's reader takes would come back cut.
i32 mode_value_ok(qzenv* env, const mode_key& k, const char* value) {
  if (std::strpbrk(value, "\r\n") != nullptr) return 0;
  if (std::strlen(k.line) + written_len(value) > SLOG_LINE_MAX) return 0;
  if (value[0] == '\0') return k.kind == check::LIST ? 1 : 0;
  switch (k.kind) {
    case check::RANGE: return int_value_ok(env, k, value);
    case check::PATH: return std::strlen(value) <= SLOG_PATH_SIZE - 1 ? 1 : 0;
    case check::LIST: return std::strlen(value) <= SLOG_VALUE_LIST_MAX ? 1 : 0;
    case check::TRACE_MASK: return ini_check_sql_log_mask(value, 1);
    case check::ITEMS: return ini_check_sql_log_mask(value, 0);
  }
  return 0;
}

// ---- model ----------------------------------------------------------------------

sqllog_mode* new_mode(qzenv* env, const char* name) {
  sqllog_mode* m = static_cast<sqllog_mode*>(mem_malloc_ex(env, sizeof(sqllog_mode), __FILE__, __LINE__));
  if (m == nullptr) return nullptr;
  std::memset(m, 0, sizeof *m);
  cl::copy(m->name, name, SLOG_NAME_SIZE - 1);
  return m;
}

void push_front(sqllog_ini* ini, sqllog_mode* m) {
  m->prev = nullptr;
  m->next = ini->mode_first;
  if (ini->mode_first != nullptr) ini->mode_first->prev = m;
  else ini->mode_last = m;
  ini->mode_first = m;
  ini->n_mode++;
}

void push_back(sqllog_ini* ini, sqllog_mode* m) {
  m->next = nullptr;
  m->prev = ini->mode_last;
  if (ini->mode_last != nullptr) ini->mode_last->next = m;
  else ini->mode_first = m;
  ini->mode_last = m;
  ini->n_mode++;
}

void unlink_mode(sqllog_ini* ini, sqllog_mode* m) {
  (m->prev != nullptr ? m->prev->next : ini->mode_first) = m->next;
  (m->next != nullptr ? m->next->prev : ini->mode_last) = m->prev;
  m->prev = m->next = nullptr;
  ini->n_mode--;
}

sqllog_mode* find_mode(const sqllog_ini* ini, const char* name) {
  for (sqllog_mode* m = ini->mode_first; m != nullptr; m = m->next)
    if (key_is(m->name, name)) return m;
  return nullptr;
}

// ---- decoding -------------------------------------------------------------------

struct line_bufs {
  char* line;
  char* key;
  char* value;
};

i32 decode(qzenv* env, sqllog_ini* ini, const char* text, u32 len, bool strict, char* out_mode, char* out_key,
           const line_bufs& b) {
  sqllog_mode* cur = nullptr;
  if (!strict || ini->mode_first == nullptr) {
    cur = new_mode(env, DEFAULT_NAME);
    if (cur == nullptr) return EC_OUT_OF_MEMORY;
    push_front(ini, cur);
  } else {
    cur = ini->mode_first;
  }
  bool accepting = true;
  u32 pos = 0;
  while (pos < len) {
    u32 next = len;
    ini_read_line(text, pos, b.line, len, &next, len);
    pos = next > pos ? next : len;
    if (ini_is_empty_line(b.line) != 0) continue;
    if (ini_decode_line(b.line, b.key, b.value) != 0 && b.value[0] != '\0') {
      const global_key* g = nullptr;
      for (const global_key& k : GLOBAL_KEYS)
        if (key_is(b.key, k.name)) g = &k;
      if (g != nullptr) {
        if (global_value_ok(*g, b.value)) {
          if (slog_add_sqllog_ini_inner(env, &(ini->*(g->slot)), b.value) < 0) return EC_OUT_OF_MEMORY;
        } else if (strict && out_mode != nullptr && out_key != nullptr) {
          say_invalid(out_mode, out_key, PUBLIC_NAME, g->name);
          return EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID;
        }
        continue;
      }
      if (!accepting) {
        if (strict) return EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG;
        continue;
      }
      const i32 rc = slog_add_sqllog_ini(env, cur, b.key, b.value, out_mode, out_key);
      if (rc < 0 && (strict || rc == EC_OUT_OF_MEMORY)) return rc;
      continue;
    }
    if (ini_decode_subname(b.line, b.key) != 0) {
      const char* name = b.key;
      if (name[0] != '\0' && !key_is(name, DEFAULT_NAME) && !key_is(name, PUBLIC_NAME)) {
        sqllog_mode* m = find_mode(ini, name);
        if (m != nullptr) {
          cur = m;
          accepting = strict;
        } else {
          m = new_mode(env, name);
          if (m == nullptr) return EC_OUT_OF_MEMORY;
          push_back(ini, m);
          cur = m;
          accepting = true;
        }
      } else {
        if (strict) return EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG;
        accepting = false;
      }
      continue;
    }
    // "USERS =" and "FUZZY_MATCH =" with nothing after them: an empty list.
    if (slog_ini_decode_users_line(b.line, b.key, b.value) != 0 && b.value[0] == '\0' &&
        (key_is(b.key, "USERS") || key_is(b.key, "FUZZY_MATCH"))) {
      if (accepting) {
        const i32 rc = slog_add_sqllog_ini(env, cur, b.key, b.value, out_mode, out_key);
        if (rc < 0 && (strict || rc == EC_OUT_OF_MEMORY)) return rc;
        continue;
      }
    }
    if (strict) return EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG;
  }
  return 0;
}

// ---- reading and writing the file ------------------------------------------------

// Reads the whole file (lock held by the caller): 1 and the image, 0 when
// it does not exist, -4546 when it exists but cannot be read, -503.
i32 read_locked(qzenv* env, const char* path, char** image, u32* size) {
  *image = nullptr;
  *size = 0;
  const int fd = cfg_open_read(path, false, nullptr);
  if (fd < 0) return errno == ENOENT ? 0 : EC_FILE_OPEN_FAILURE;
  struct stat st;
  i32 rc = 1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size >= FILE_MAX) rc = EC_FILE_OPEN_FAILURE;
  char* buf = nullptr;
  u32 got = 0;
  if (rc == 1) {
    const u32 want = static_cast<u32>(st.st_size);
    buf = static_cast<char*>(mem_malloc_ex(env, want + 1, __FILE__, __LINE__));
    if (buf == nullptr) rc = EC_OUT_OF_MEMORY;
    while (rc == 1 && got < want) {
      const ssize_t r = ::read(fd, buf + got, want - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) rc = EC_FILE_OPEN_FAILURE;
      if (r <= 0) break;  // a file that shrank is read as far as it goes
      got += static_cast<u32>(r);
    }
  }
  ::close(fd);
  if (rc != 1) {
    if (buf != nullptr) mem_free(env, buf);
    return rc;
  }
  buf[got] = '\0';
  *image = buf;
  *size = got;
  return 1;
}

// The whole file text in env's context.
struct text {
  qzenv* env;
  char* data = nullptr;
  u32 len = 0;
  u32 cap = 0;
  i32 rc = 0;
  explicit text(qzenv* e) : env(e) {}
  ~text() {
    if (data != nullptr) mem_free(env, data);
  }
  text(const text&) = delete;
  text& operator=(const text&) = delete;

  bool reserve(u64 more) {
    if (rc != 0) return false;
    const u64 need = static_cast<u64>(len) + more;
    if (need > SLOG_INI_TEXT_MAX) {
      rc = EC_TOO_LONG_STRING;
      return false;
    }
    if (need < cap) return true;
    u64 ncap = cap == 0 ? TEXT_START : cap;
    while (ncap <= need) ncap *= 2;
    char* grown = static_cast<char*>(mem_malloc_ex(env, static_cast<u32>(ncap), __FILE__, __LINE__));
    if (grown == nullptr) {
      rc = EC_OUT_OF_MEMORY;
      return false;
    }
    if (len > 0) std::memcpy(grown, data, len);
    if (data != nullptr) mem_free(env, data);
    data = grown;
    cap = static_cast<u32>(ncap);
    return true;
  }
  void put(const char* s, size_t n) {
    if (!reserve(n)) return;
    std::memcpy(data + len, s, n);
    len += static_cast<u32>(n);
    data[len] = '\0';
  }
  void put(const char* s) { put(s, std::strlen(s)); }
};

// A value as the line decoder reads it back: quoted ('' for a quote) when
// it holds a comment sign or blanks at an end or opens with a quote.
void put_value(text* t, const char* v) {
  if (!cl::needs_quotes(v)) {
    t->put(v);
    return;
  }
  t->put("'", 1);
  for (const char* p = v; *p != '\0';) {
    const char* q = std::strchr(p, '\'');
    if (q == nullptr) {
      t->put(p);
      break;
    }
    t->put(p, static_cast<size_t>(q - p));
    t->put("''", 2);
    p = q + 1;
  }
  t->put("'", 1);
}

// Whether "[name]" reads back as a section of that name, by the decoder's
// own steps: a line that reads as a key with a value is no section (a "="
// before a non-empty value), the first "]" closes the name, blanks at its
// ends are cut, and the reserved names are no modes.  At most 128 bytes,
// no line break.
bool section_name_ok(const char* name) {
  const size_t n = std::strlen(name);
  if (n == 0 || n > SLOG_NAME_SIZE - 1 || std::strpbrk(name, "\r\n") != nullptr) return false;
  char line[SLOG_NAME_SIZE + 2];
  char key[sizeof line];
  char value[sizeof line];
  (void)std::snprintf(line, sizeof line, "[%s]", name);
  if (ini_decode_line(line, key, value) != 0 && value[0] != '\0') return false;
  return ini_decode_subname(line, key) != 0 && std::strcmp(key, name) == 0 && !key_is(name, DEFAULT_NAME) &&
         !key_is(name, PUBLIC_NAME);
}

// Whether the reader gives the model back as it is: the default mode (the
// key lines before the first section) once, every other mode under a
// section name of its own (names compared ignoring case), and every value
// one its key's rule takes.  0, -6849 for a mode name, -6859 for a value,
// or the text-to-integer service's code.
i32 check_model(qzenv* env, const sqllog_ini* ini) {
  for (const global_key& k : GLOBAL_KEYS) {
    const char* v = ini->*(k.slot);
    if (v != nullptr && !global_value_ok(k, v)) return EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID;
  }
  bool had_default = false;
  for (const sqllog_mode* m = ini->mode_first; m != nullptr; m = m->next) {
    if (std::strcmp(m->name, DEFAULT_NAME) == 0) {
      if (had_default) return EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG;
      had_default = true;
    } else if (!section_name_ok(m->name)) {
      return EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG;
    }
    for (const sqllog_mode* o = ini->mode_first; o != m; o = o->next)
      if (key_is(o->name, m->name)) return EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG;
    for (const mode_key& k : MODE_KEYS) {
      const char* v = m->*(k.slot);
      if (v == nullptr) continue;
      const i32 ok = mode_value_ok(env, k, v);
      if (ok <= 0) return ok < 0 ? ok : EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID;
    }
  }
  return 0;
}

void put_mode_keys(text* t, const sqllog_mode* m) {
  for (const mode_key& k : MODE_KEYS) {
    const char* v = m->*(k.slot);
    if (v == nullptr) continue;
    t->put(k.line);
    put_value(t, v);
    t->put("\n", 1);
  }
}

// The file text of a checked model: the service-wide lines, the default
// mode's keys (before any section, wherever the mode stands in the list),
// then each other mode under its section line.
void build_text(text* t, const sqllog_ini* ini) {
  for (const global_key& k : GLOBAL_KEYS) {
    const char* v = ini->*(k.slot);
    if (v == nullptr) continue;
    const char* at = std::strstr(k.line, "%s");
    t->put(k.line, static_cast<size_t>(at - k.line));
    put_value(t, v);  // blanks before the number are kept
    t->put(at + 2);
  }
  for (const sqllog_mode* m = ini->mode_first; m != nullptr; m = m->next)
    if (std::strcmp(m->name, DEFAULT_NAME) == 0) put_mode_keys(t, m);
  for (const sqllog_mode* m = ini->mode_first; m != nullptr; m = m->next) {
    if (std::strcmp(m->name, DEFAULT_NAME) == 0) continue;
    t->put("\n[", 2);
    t->put(m->name);
    t->put("]\n", 2);
    put_mode_keys(t, m);
  }
}

// The checked model's text into `t`: 0 or a code.
i32 render(qzenv* env, const sqllog_ini* ini, text* t) {
  const i32 rc = check_model(env, ini);
  if (rc != 0) return rc;
  build_text(t, ini);
  return t->rc;
}

sqllog_ini* new_model(qzenv* env);

// The read-back of a new text: the file reader's decode into a scratch
// model, whose checked text must be the very one written.
struct slog_readback {
  qzenv* env;
  const text* built;
  sqllog_ini* scratch;
};

i32 rb_read(const void* data, u32 len, void* arg) {
  auto* c = static_cast<slog_readback*>(arg);
  c->scratch = new_model(c->env);
  if (c->scratch == nullptr) return EC_OUT_OF_MEMORY;
  const i32 rc = slog_decode_sqllog_ini_inner(c->env, c->scratch, static_cast<const char*>(data), len, 0, nullptr,
                                              nullptr);
  return rc < 0 ? rc : 0;
}

i32 rb_same(void* arg) {
  const auto* c = static_cast<const slog_readback*>(arg);
  text again(c->env);
  const i32 rc = render(c->env, c->scratch, &again);
  if (rc != 0) return rc;
  return again.len != c->built->len || (again.len != 0 && std::memcmp(again.data, c->built->data, again.len) != 0)
             ? EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG
             : 0;
}

void rb_drop(void* arg) {
  auto* c = static_cast<slog_readback*>(arg);
  slog_sqllog_ini_free(c->env, c->scratch);
  c->scratch = nullptr;
}

i32 store_text(const char* path, const void* data, u32 len, void* arg) {
  return ini_replace_file(path, static_cast<const char*>(data), len, *static_cast<const i32*>(arg));
}

// Writes `t` as the new file (lock held by the caller), once it reads back
// as written.
i32 write_locked(qzenv* env, const char* path, const text& t) {
  struct stat st;
  const bool exists = ::lstat(path, &st) == 0;
  if (exists) {
    // The file must be writable by us: a file made read-only stays as it is.
    const int fd = os_open_gate(path, O_WRONLY | O_NONBLOCK | O_NOCTTY, 0, nullptr);
    if (fd < 0) return EC_FILE_OPEN_FAILURE;
    ::close(fd);
  }
  i32 code = exists ? EC_WRITE_FILE_ERROR : EC_CREATE_FILE_FAILED;
  slog_readback c{env, &t, nullptr};
  const cfg_readback rb{"slog_write_sqllog_ini", rb_read, rb_same, rb_drop, &c};
  return cfg_verified_replace(path, t.data != nullptr ? t.data : "", static_cast<u32>(t.len), rb, store_text, &code);
}

i32 write_model_locked(qzenv* env, const char* path, const sqllog_ini* ini) {
  text t(env);
  const i32 rc = render(env, ini, &t);
  return rc != 0 ? rc : write_locked(env, path, t);
}

// Reads and decodes the file leniently (lock held by the caller): 1, 0
// (missing), or a negative code.
i32 decode_file_locked(qzenv* env, const char* path, sqllog_ini* ini) {
  char* image = nullptr;
  u32 size = 0;
  const i32 rc = read_locked(env, path, &image, &size);
  if (rc <= 0) return rc;
  const i32 drc = slog_decode_sqllog_ini_inner(env, ini, image, size, 0, nullptr, nullptr);
  mem_free(env, image);
  return drc < 0 ? drc : 1;
}

sqllog_ini* new_model(qzenv* env) {
  sqllog_ini* ini = static_cast<sqllog_ini*>(mem_malloc_ex(env, sizeof(sqllog_ini), __FILE__, __LINE__));
  if (ini != nullptr) std::memset(ini, 0, sizeof *ini);
  return ini;
}

}  // namespace

QZ_API i32 slog_add_sqllog_ini_inner(qzenv* env, char** slot, const char* value) {
  char* copy = nullptr;
  if (value != nullptr) {
    const size_t n = std::strlen(value);
    if (n >= UINT32_MAX) return EC_OUT_OF_MEMORY;
    copy = static_cast<char*>(mem_malloc_ex(env, static_cast<u32>(n + 1), __FILE__, __LINE__));
    if (copy == nullptr) return EC_OUT_OF_MEMORY;
    std::memcpy(copy, value, n + 1);
  }
  if (*slot != nullptr) mem_free(env, *slot);
  *slot = copy;
  return 0;
}

QZ_API i32 slog_add_sqllog_ini(qzenv* env, sqllog_mode* mode, const char* key, const char* value, char* out_mode,
                               char* out_key) {
  const mode_key* k = find_mode_key(key);
  if (k == nullptr) return EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG;
  const i32 ok = value == nullptr ? (k->kind == check::LIST ? 1 : 0) : mode_value_ok(env, *k, value);
  if (ok < 0) return ok;
  if (ok == 0) {
    if (out_mode == nullptr || out_key == nullptr) return 0;
    say_invalid(out_mode, out_key, mode->name, k->name);
    return EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID;
  }
  return slog_add_sqllog_ini_inner(env, &(mode->*(k->slot)), value);
}

QZ_API i32 slog_decode_sqllog_ini_inner(qzenv* env, sqllog_ini* ini, const char* text, u32 len, i32 strict,
                                        char* out_mode, char* out_key) {
  if (text == nullptr) len = 0;
  // One line can be as long as the text: no line is ever cut.
  line_bufs b{};
  if (len > UINT32_MAX / 3 - 1) return EC_OUT_OF_MEMORY;
  const u32 each = len + 1;
  char* area = static_cast<char*>(mem_malloc_ex(env, each * 3, __FILE__, __LINE__));
  if (area == nullptr) return EC_OUT_OF_MEMORY;
  b.line = area;
  b.key = area + each;
  b.value = area + static_cast<size_t>(each) * 2;
  const i32 rc = decode(env, ini, text != nullptr ? text : "", len, strict != 0, out_mode, out_key, b);
  mem_free(env, area);
  return rc;
}

QZ_API i32 slog_decode_sqllog_cfg(qzenv* env, sqllog_ini* ini, const char* text, char* out_mode, char* out_key) {
  if (text == nullptr) return 0;
  u64 n = 0;
  for (const char* p = text; *p != '\0'; p++) n += *p == '[' || *p == ']' ? 2 : 1;
  if (n > SLOG_CFG_TEXT_MAX) return EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG;
  char* conv = static_cast<char*>(mem_malloc_ex(env, static_cast<u32>(n + 1), __FILE__, __LINE__));
  if (conv == nullptr) return EC_OUT_OF_MEMORY;
  u32 o = 0;
  for (const char* p = text; *p != '\0'; p++) {
    if (*p == ';') {
      conv[o++] = '\n';
    } else if (*p == '[') {
      conv[o++] = '\n';
      conv[o++] = '[';
    } else if (*p == ']') {
      conv[o++] = ']';
      conv[o++] = '\n';
    } else {
      conv[o++] = *p;
    }
  }
  conv[o] = '\0';
  const i32 rc = slog_decode_sqllog_ini_inner(env, ini, conv, o, 1, out_mode, out_key);
  mem_free(env, conv);
  return rc;
}

QZ_API i32 slog_decode_sqllog_ini(qzenv* env, const char* path, sqllog_ini* ini) {
  sqllog_ini_enter();
  char* image = nullptr;
  u32 size = 0;
  const i32 rc = read_locked(env, path, &image, &size);
  sqllog_ini_exit();
  if (rc <= 0) return rc == EC_OUT_OF_MEMORY ? rc : 0;
  const i32 drc = slog_decode_sqllog_ini_inner(env, ini, image, size, 0, nullptr, nullptr);
  mem_free(env, image);
  return drc < 0 ? drc : 1;
}

QZ_API i32 slog_write_sqllog_ini(qzenv* env, const char* path, const sqllog_ini* ini) {
  text t(env);
  const i32 render_rc = render(env, ini, &t);
  if (render_rc != 0) return render_rc;
  sqllog_ini_enter();
  const i32 rc = write_locked(env, path, t);
  sqllog_ini_exit();
  return rc;
}

QZ_API i32 slog_set_sqllog_ini(qzenv* env, i32 op, const char* text, char* out_mode, char* out_key) {
  char path[PATH_MAX];
  const char* dir = cl::para_text(nullptr, INI_CONFIG_PATH);
  const int n = std::snprintf(path, sizeof path, "%s%s%s", dir, "/", "sqllog.ini");
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return EC_FILE_OPEN_FAILURE;
  sqllog_ini* ini = new_model(env);
  if (ini == nullptr) return EC_OUT_OF_MEMORY;
  sqllog_ini_enter();
  // An existing file that cannot be read is never replaced by the change alone.
  i32 rc = decode_file_locked(env, path, ini);
  if (rc >= 0) {
    if (op == 1) {
      rc = slog_decode_sqllog_cfg(env, ini, text, out_mode, out_key);
      if (rc >= 0) rc = write_model_locked(env, path, ini);
    } else {
      sqllog_mode* m = text != nullptr ? find_mode(ini, text) : nullptr;
      if (m == nullptr) {
        rc = EC_CANNOT_FIND_THE_MATCHING_SVR_LOG_NAME_IN;
      } else {
        unlink_mode(ini, m);
        slog_sqllog_mode_free(env, m);
        rc = write_model_locked(env, path, ini);
      }
    }
  }
  sqllog_ini_exit();
  slog_sqllog_ini_free(env, ini);
  return rc;
}

QZ_API void slog_sqllog_mode_free(qzenv* env, sqllog_mode* mode) {
  if (mode == nullptr) return;
  for (const mode_key& k : MODE_KEYS) {
    char*& v = mode->*(k.slot);
    if (v != nullptr) mem_free(env, v);
    v = nullptr;
  }
  mem_free(env, mode);
}

QZ_API void slog_sqllog_ini_free(qzenv* env, sqllog_ini* ini) {
  if (ini == nullptr) return;
  for (const global_key& k : GLOBAL_KEYS) {
    char*& v = ini->*(k.slot);
    if (v != nullptr) mem_free(env, v);
    v = nullptr;
  }
  sqllog_mode* m = ini->mode_first;
  while (m != nullptr) {
    sqllog_mode* next = m->next;
    slog_sqllog_mode_free(env, m);
    m = next;
  }
  mem_free(env, ini);
}
