// Service-file reader: finds qz_svc.conf, reads it whole and scans it line
// by line into a conf_global, and tells whether the file changed.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <sys/stat.h>

#include "os/os_dir.h"
#include "os/os_file.h"
#include "os/os_path_env.h"
#include "os/os_print.h"
#include "util/conf_svc.h"
#include "util/conf_svc_internal.h"
#include "util/conf_svc_keys.h"

namespace {

char g_sys_dir[QZ_PATH_BUF_SIZE] = "/etc";

inline u8 ascii_upper(u8 c) { return c >= 'a' && c <= 'z' ? static_cast<u8>(c - 32) : c; }

// ASCII case-insensitive equality of len bytes (a NUL in a stops at the
// first difference, so a shorter a is never read past its end).
inline bool same_ascii_nocase(const char* a, const char* b, u32 len) {
  for (u32 i = 0; i < len; i++)
    if (ascii_upper(static_cast<u8>(a[i])) != ascii_upper(static_cast<u8>(b[i]))) return false;
  return true;
}

inline bool empty_line(const char* line, u32 len) {
  u32 i = 0;
  while (i < len && conf_blank(line[i])) i++;
  return i == len || line[i] == '#' || line[i] == ';';
}

inline bool section_header(const char* line, u32 len, const char** name, u32* name_len) {
  if (len == 0 || line[0] != '[') return false;
  const char* close = static_cast<const char*>(std::memchr(line + 1, ']', len - 1));
  if (close == nullptr) return false;
  u32 i = static_cast<u32>(close - line) + 1;
  while (i < len && conf_blank(line[i])) i++;
  if (i < len && line[i] != ';' && line[i] != '#') return false;
  u32 n = static_cast<u32>(close - line) - 1;
  *name = line + 1;
  *name_len = n > CONF_KEY_MAX ? 0 : n;  // an over-long name is taken as empty
  return true;
}

// Index of the services by case-insensitive name, kept beside the list
// while one pass reads the file (the list itself is searched linearly by
// the public lookups).  Without memory for it the list is searched.
class svc_index {
 public:
  // `expected`: a guess of the number of services, to size the table once.
  svc_index(conf_svc_list* list, u32 expected) : svcs(list) {
    u32 cap = 64;
    while (cap < 2 * (expected + list->count) && cap < (1u << 20)) cap *= 2;
    if (!resize(cap)) no_table = true;
    for (conf_svc_node* n = list->first; n != nullptr && !no_table; n = n->next) {
      u32 len = static_cast<u32>(std::strlen(n->name));
      u32 h = conf_name_hash(n->name, len);
      insert_at(probe(n->name, len, h), n, h);
    }
  }
  ~svc_index() { std::free(table); }
  svc_index(const svc_index&) = delete;
  svc_index& operator=(const svc_index&) = delete;

  // Names are C strings: a NUL inside the file text ends the name.
  conf_svc_node* find(const char* name, u32 len) {
    len = static_cast<u32>(strnlen(name, len));
    if (no_table) return linear(name, len);
    return table[probe(name, len, conf_name_hash(name, len))].node;
  }

  // Adds the service of a name without NUL bytes whose hash is known,
  // replacing (and freeing) one of the same name; `replaced` tells the
  // caller which node went away.
  conf_svc_node* add_hashed(const char* name, u32 len, u32 h, const char* addr, u32 addr_len,
                            conf_svc_node** replaced) {
    *replaced = nullptr;
    if (!no_table && (table_used + 1) * 2 > table_cap && !resize(table_cap * 2)) {
      std::free(table);
      table = nullptr;
      no_table = true;
    }
    conf_svc_node* old;
    u32 at = 0;
    if (no_table) {
      old = linear(name, len);
    } else {
      at = probe(name, len, h);
      old = table[at].node;
    }
    if (old != nullptr) {
      conf_svc_list_unlink(svcs, old);
      *replaced = old;
      conf_svc_node_free(old);
      if (!no_table) table[at].node = nullptr;
    }
    conf_svc_node* n = conf_svc_node_make(name, len, addr, static_cast<i32>(addr_len));
    if (n == nullptr) return nullptr;
    conf_svc_list_append(svcs, n);
    if (!no_table) insert_at(at, n, h);
    return n;
  }

 private:
  struct slot {
    conf_svc_node* node;
    u32 hash;
    u32 used;  // set once: a slot whose node was replaced stays part of the probe chain
  };

  static bool same(const conf_svc_node* n, const char* name, u32 len) {
    // n->name[len] is in bounds once the first len characters matched.
    return same_ascii_nocase(n->name, name, len) && n->name[len] == '\0';
  }

  conf_svc_node* linear(const char* name, u32 len) {
    for (conf_svc_node* n = svcs->first; n != nullptr; n = n->next)
      if (same(n, name, len)) return n;
    return nullptr;
  }

  // The slot holding `name`, or the slot where it goes (the first emptied
  // slot of its chain, else the never-used slot that ends the chain).
  u32 probe(const char* name, u32 len, u32 h) const {
    u32 mask = table_cap - 1;
    u32 i = h & mask;
    u32 free_slot = UINT32_MAX;
    while (table[i].used) {
      if (table[i].node == nullptr) {
        if (free_slot == UINT32_MAX) free_slot = i;
      } else if (table[i].hash == h && same(table[i].node, name, len)) {
        return i;
      }
      i = (i + 1) & mask;
    }
    return free_slot != UINT32_MAX ? free_slot : i;
  }

  void insert_at(u32 i, conf_svc_node* n, u32 h) {
    if (!table[i].used) table_used++;
    table[i] = {n, h, 1};
  }

  // A fresh table of `cap` slots holding the live entries.
  bool resize(u32 cap) {
    auto* fresh = static_cast<slot*>(std::calloc(cap, sizeof(slot)));
    if (fresh == nullptr) return false;
    slot* old = table;
    u32 old_cap = table_cap;
    table = fresh;
    table_cap = cap;
    table_used = 0;
    for (u32 i = 0; i < old_cap; i++) {
      if (old[i].node == nullptr) continue;
      u32 j = old[i].hash & (cap - 1);
      while (table[j].used) j = (j + 1) & (cap - 1);
      table[j] = old[i];
      table_used++;
    }
    std::free(old);
    return true;
  }

  conf_svc_list* svcs;
  slot* table = nullptr;
  u32 table_cap = 0;
  u32 table_used = 0;
  bool no_table = false;
};

// Lines of a buffer, as conf_read_line splits them, with the position of
// the next CR kept so that each line costs one search for its LF.
class line_scanner {
 public:
  line_scanner(const char* text, u32 len) : data(text), data_len(len) {}

  bool next(const char** line, u32* line_len) {
    while (pos < data_len) {
      char c = data[pos];
      if (c == '\n' || c == ' ' || c == '\t') {
        pos++;
      } else if (c == '\r') {
        if (!end_of_line()) return false;
      } else {
        break;
      }
    }
    if (pos >= data_len) return false;
    u32 start = pos;
    if (next_cr < static_cast<i64>(start)) {
      const char* cr = static_cast<const char*>(std::memchr(data + start, '\r', data_len - start));
      next_cr = cr != nullptr ? cr - data : data_len;
    }
    u32 stop = static_cast<u32>(next_cr);
    const char* lf = static_cast<const char*>(std::memchr(data + start, '\n', stop - start));
    u32 end = lf != nullptr ? static_cast<u32>(lf - data) : stop;
    *line = data + start;
    *line_len = end - start;
    pos = end;
    if (pos < data_len) {
      if (data[pos] == '\n') pos++;
      else end_of_line();
    }
    return true;
  }

 private:
  // Steps over the CR at pos (with its LF); false when it ends the data.
  bool end_of_line() {
    if (pos + 1 == data_len) {
      pos = data_len;
      return false;
    }
    pos += data[pos + 1] == '\n' ? 2 : 1;
    return true;
  }

  const char* data;
  u32 data_len;
  u32 pos = 0;
  i64 next_cr = -1;  // -1: not searched yet
};

struct key_line {
  const char* key;
  u32 key_len;
  const char* value;
  u32 value_len;
};

// KEY=(VALUE) with the rules of conf_decode_line; *key_nul tells whether a
// NUL byte stands before the '=' (keys are short: a byte loop finds it).
bool decode_key_line(const char* line, u32 len, key_line* out, bool* key_nul) {
  const char* end = line + len;
  const char* eq = line;
  bool nul = false;
  while (eq < end && *eq != '=') nul |= *eq++ == '\0';
  if (eq == end || eq == line) return false;
  const char* k0 = line;
  const char* k1 = eq;
  while (k0 < k1 && conf_blank(*k0)) k0++;
  while (k1 > k0 && conf_blank(k1[-1])) k1--;
  u32 kl = static_cast<u32>(k1 - k0);
  if (kl == 0 || kl > CONF_KEY_MAX) return false;
  const char* p = eq + 1;
  while (p < end && conf_blank(*p)) p++;
  if (p == end || *p != '(') return false;
  p++;
  const char* close;
  if (kl == 10 && same_ascii_nocase(k0, "SSL_CONFIG", 10)) {
    // The value may itself hold parenthesised groups.
    u32 depth = 1;
    close = nullptr;
    for (const char* q = p; q < end; q++) {
      if (*q == '(') {
        depth++;
      } else if (*q == ')' && --depth == 0) {
        close = q;
        break;
      }
    }
  } else {
    close = static_cast<const char*>(std::memchr(p, ')', static_cast<size_t>(end - p)));
  }
  if (close == nullptr) return false;
  while (p < close && conf_blank(*p)) p++;
  const char* v1 = close;
  while (v1 > p && conf_blank(v1[-1])) v1--;
  if (v1 == p) return false;
  *out = {k0, kl, p, static_cast<u32>(v1 - p)};
  *key_nul = nul;
  return true;
}

// A key line of the file with its key's hash and definition (null: a
// service name); false for a line that is not one or a key of another
// driver.
bool read_key_line(const char* line, u32 len, key_line* k, u32* hash, const conf_key_def** def) {
  bool nul;
  if (!decode_key_line(line, len, k, &nul)) return false;
  if (nul) k->key_len = static_cast<u32>(strnlen(k->key, k->key_len));  // a NUL byte ends the key
  *hash = conf_name_hash_ce(k->key, k->key_len);
  *def = conf_key_find_hashed(k->key, k->key_len, *hash);
  return *def == nullptr || (*def)->klass != CONF_KEY_IGNORED;
}

// From the first section header on: per-service settings by section.
void read_sections(u32 flags, svc_index& idx, const char* name, u32 name_len, line_scanner& lines) {
  conf_svc_conf* pending = nullptr;  // settings gathered for the open section
  conf_svc_node* cur = nullptr;      // the open section's service
  bool taken = false;

  auto open_section = [&](const char* n, u32 nl) {
    taken = false;
    cur = idx.find(n, nl);
    if (cur == nullptr) return;
    conf_destory_svc_conf(cur->conf, 1);
    cur->conf = nullptr;
    if (pending == nullptr) {
      pending = static_cast<conf_svc_conf*>(std::malloc(sizeof(conf_svc_conf)));
      if (pending != nullptr) conf_init_svc_conf(pending);
    }
  };
  auto close_section = [&]() {
    if (cur != nullptr && taken && pending != nullptr) {
      cur->conf = pending;
      pending = nullptr;
    }
  };

  open_section(name, name_len);
  const char* line;
  u32 ll;
  while (lines.next(&line, &ll)) {
    if (empty_line(line, ll)) continue;
    const char* sec;
    u32 sl;
    if (section_header(line, ll, &sec, &sl)) {
      close_section();
      open_section(sec, sl);
      continue;
    }
    key_line k;
    u32 h;
    const conf_key_def* d;
    if (!read_key_line(line, ll, &k, &h, &d)) continue;
    if (d != nullptr && d->klass == CONF_KEY_RECOGNISED) {
      if (cur != nullptr && pending != nullptr &&
          conf_apply_svc(d, flags, pending, k.value, static_cast<i32>(k.value_len)))
        taken = true;
      continue;
    }
    conf_svc_node* replaced;
    idx.add_hashed(k.key, k.key_len, h, k.value, k.value_len, &replaced);
    if (replaced != nullptr && replaced == cur) {
      // The section's own service was redefined: what it gathered so far
      // belonged to the discarded node and is dropped.
      cur = nullptr;
      if (pending != nullptr && taken) {
        conf_destory_svc_conf(pending, 0);
        conf_init_svc_conf(pending);
      }
      taken = false;
    }
  }
  close_section();
  conf_destory_svc_conf(pending, 1);
}

}  // namespace

void conf_read_buffer(u32 flags, conf_global* conf, const char* data, u32 len) {
  svc_index idx(&conf->svcs, len / 64);  // a first guess; the table grows as needed
  bool with_svc = conf_read_contains_svc_node(flags) != 0;
  line_scanner lines(data, len);
  const char* line;
  u32 ll;
  while (lines.next(&line, &ll)) {
    if (empty_line(line, ll)) continue;
    const char* sec;
    u32 sl;
    if (section_header(line, ll, &sec, &sl)) {
      if (with_svc) read_sections(flags, idx, sec, sl, lines);
      return;
    }
    key_line k;
    u32 h;
    const conf_key_def* d;
    if (!read_key_line(line, ll, &k, &h, &d)) continue;
    if (d != nullptr && d->klass == CONF_KEY_RECOGNISED) {
      i32 vl = static_cast<i32>(k.value_len);
      if (!conf_apply_svc(d, flags, &conf->svc, k.value, vl)) conf_apply_global(d, flags, conf, k.value, vl);
      continue;
    }
    if (with_svc) {
      conf_svc_node* replaced;
      idx.add_hashed(k.key, k.key_len, h, k.value, k.value_len, &replaced);
    }
  }
}

namespace {

void make_path(char* buf, const char* dir) {
  size_t n = std::strlen(dir);
  std::memcpy(buf, dir, n);
  if (n == 0 || dir[n - 1] != '/') buf[n++] = '/';
  std::memcpy(buf + n, CONF_SVC_FILE_NAME, sizeof CONF_SVC_FILE_NAME);
}

}  // namespace

void conf_svc_set_sys_dir(const char* dir) {
  const char* d = dir != nullptr && dir[0] != '\0' ? dir : "/etc";
  aq_strcpy_inner(g_sys_dir, sizeof g_sys_dir, d);
}

// ---- lines ----------------------------------------------------------------------

u32 conf_is_newline(const char* p, u32 left) {
  if (left == 0) return 0;
  if (p[0] == '\n') return 1;
  if (p[0] != '\r') return 0;
  return left > 1 && p[1] == '\n' ? 2 : 1;
}

u32 conf_read_line(const char* data, u32 len, const char** line, u32* line_len) {
  *line = nullptr;
  *line_len = 0;
  if (data == nullptr) return 0;
  u32 i = 0;
  while (i < len) {
    char c = data[i];
    if (c == '\r' && i + 1 == len) return 0;  // a CR as the last byte ends the data
    if (c == '\n' || c == '\r') i += conf_is_newline(data + i, len - i);
    else if (conf_blank(c)) i++;
    else break;
  }
  if (i >= len) return 0;
  const char* start = data + i;
  u32 rest = len - i;
  const char* lf = static_cast<const char*>(std::memchr(start, '\n', rest));
  u32 end = lf != nullptr ? static_cast<u32>(lf - start) : rest;
  if (const char* cr = static_cast<const char*>(std::memchr(start, '\r', end))) end = static_cast<u32>(cr - start);
  *line = start;
  *line_len = end;
  u32 consumed = i + end;
  if (consumed < len) {
    if (data[consumed] == '\r' && consumed + 1 == len) return len;
    consumed += conf_is_newline(data + consumed, len - consumed);
  }
  return consumed;
}

i32 conf_is_empty_line(const char* line, u32 len) { return empty_line(line, len); }

i32 conf_is_svc_name(const char* line, u32 len, const char** name, u32* name_len) {
  return section_header(line, len, name, name_len);
}

i32 conf_decode_line(const char* line, u32 len, const char** key, u32* key_len, const char** value,
                     u32* value_len) {
  key_line k;
  bool nul;
  if (!decode_key_line(line, len, &k, &nul)) return 0;
  *key = k.key;
  *key_len = k.key_len;
  *value = k.value;
  *value_len = k.value_len;
  return 1;
}

u32 conf_get_svc_conf_value(u32 flags, const char* section, conf_global* conf, const char* data, u32 len) {
  if (len == 0 || conf == nullptr || data == nullptr) return 0;
  if (section == nullptr) section = "";
  svc_index idx(&conf->svcs, 0);
  u32 sl = static_cast<u32>(strnlen(section, CONF_KEY_MAX + 1));
  line_scanner lines(data, len);
  read_sections(flags, idx, section, sl > CONF_KEY_MAX ? 0 : sl, lines);
  return len;
}

// ---- the file -------------------------------------------------------------------------

char* conf_get_qzsvc_path(char* buf) {
  if (buf == nullptr) return nullptr;
  char dir[QZ_PATH_BUF_SIZE];
  if (get_env_qzsvc_path(dir)) {
    make_path(buf, dir);
    if (os_file_is_exist(buf)) return buf;
  }
  make_path(buf, g_sys_dir);
  if (os_file_is_exist(buf)) return buf;
  buf[0] = '\0';
  return nullptr;
}

i64 conf_get_qzsvc_mtime(const char* path) {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return 0;
  return static_cast<i64>(st.st_mtime);
}

i32 conf_get_global_conf_value_with_path(u32 flags, const char* path, conf_global* conf) {
  if (conf == nullptr) return -1;
  conf_init_global_conf(conf);
  if (path == nullptr) return -1;
  os_handle h = os_file_open_normal_ex(path);
  if (h == OS_HANDLE_INVALID) return -1;
  u64 size = os_file_size_in_bytes(h);
  char* buf = size != 0 && size <= UINT32_MAX ? static_cast<char*>(std::malloc(size)) : nullptr;
  if (buf == nullptr) {
    os_file_close_normal_ex(h);
    return 0;
  }
  // A read may deliver less than asked: go on until the size is reached or
  // the file ends.
  u32 got = 0;
  while (got < size) {
    u32 n = 0;
    if (os_file_read_normal(h, buf + got, static_cast<u32>(size - got), &n) == 0 || n == 0) break;
    got += n;
  }
  os_file_close_normal_ex(h);
  conf_read_buffer(flags, conf, buf, got);
  std::free(buf);
  return 0;
}

void conf_get_global_conf_value(u32 flags, conf_global* conf) {
  char path[CONF_SVC_PATH_SIZE];
  if (conf_get_qzsvc_path(path) == nullptr) {
    conf_init_global_conf(conf);
    return;
  }
  conf_get_global_conf_value_with_path(flags, path, conf);
}

void conf_get_global_conf_value2(u32 flags, conf_global* conf, char* path_buf, i64* mtime) {
  char local[CONF_SVC_PATH_SIZE];
  char* path = path_buf != nullptr ? path_buf : local;
  if (conf_get_qzsvc_path(path) == nullptr) {
    conf_init_global_conf(conf);
    path[0] = '\0';
    if (mtime != nullptr) *mtime = 0;
    return;
  }
  conf_get_global_conf_value_with_path(flags, path, conf);
  if (mtime != nullptr) *mtime = conf_get_qzsvc_mtime(path);
}

i32 conf_svc_node_need_refresh(const char* path, i64* mtime) {
  i64 now = conf_get_qzsvc_mtime(path);
  if (mtime == nullptr) return 1;
  if (now == *mtime) return 0;
  *mtime = now;
  return 1;
}
