// The generic reader of the server's other sectioned configuration files:
// it loads a file whole, walks it line by line and hands each section
// header and key line to the handlers of the module that owns the file
// type (through the service seam), plus the small decoders those modules
// use (section names, timer lines, word rows, integer test) and the key
// table look-up.
//
// Each read is self-contained: its buffers are allocated once per file and
// freed before it returns; no lock (callers read one file at a time).
#include <pthread.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/ini_svc.h"
#include "elog/elog.h"
#include "os/os_mem.h"
#include "qz/err.h"
#include "qz/os.h"

namespace {

// Turns a file image into calls on the handlers of the owning module.
// ini_read_other_info_for_posix_low loads the image and ini_other_walk takes one line at a time
// from it, sending section headers to on_section and other lines to on_key. A read_ctx carries the
// object made by a header to the key lines that follow. A negative code from either side stops the
// walk and is reported with the line reached. The key index is separate from this path: it is
// shared by the process and built on the first look-up.
constexpr u32 BUF = 4096;
constexpr u32 NAME_MAX_LEN = 128;
constexpr u32 WORD_BUF = 128;

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// ---- key table index: names folded to upper case, first row wins --------

constexpr u32 KEY_SLOTS = 1024;
// At least one slot has to stay empty, because both the build and the look-up probe until they
// meet a 0.
u16 key_slot[KEY_SLOTS];  // row + 1, 0 empty
pthread_once_t key_once = PTHREAD_ONCE_INIT;

// 32-bit FNV-1a over the upper-cased bytes. The folding has to match strcasecmp, or two spellings
// of one name would start probing at different slots and the look-up would miss.
u32 key_hash(const char* s) {
  u32 h = 2166136261u;
  for (; *s; s++) {
    u8 c = static_cast<u8>(*s);
    if (c >= 'a' && c <= 'z') c = static_cast<u8>(c - 32);
    h = (h ^ c) * 16777619u;
  }
  return h;
}

// Linear probing in row order. A row whose name is met on its own probe path is left out, so the
// look-up returns the lowest row of that name.
void key_index_build() {
  for (u32 i = 0; i < OTHER_INI_N_KEYS; i++) {
    // The mask replaces a modulo and works only while KEY_SLOTS is a power of two.
    u32 h = key_hash(other_ini_alter_array[i].name) & (KEY_SLOTS - 1);
    bool dup = false;
    while (key_slot[h] != 0) {
      if (strcasecmp(other_ini_alter_array[key_slot[h] - 1].name, other_ini_alter_array[i].name) == 0) dup = true;
      h = (h + 1) & (KEY_SLOTS - 1);
    }
    if (!dup) key_slot[h] = static_cast<u16>(i + 1);
  }
}

// ---- the reader -------------------------------------------------------------

struct read_ctx {
  // The key and value buffers are as long as the line buffer, so no decoded piece can outgrow
  // them. Handlers get pointers into these buffers, which the next line overwrites, so text they
  // keep has to be copied.
  char line[BUF];
  char key[BUF];
  char value[BUF];
  char pending[BUF];  // section name of a monitor file not yet resolved
  void* cur;          // object of the last section header
  void* mon_grp;
  void* mon_inst;
  void* net_user;
  // Starts true and is cleared by the first header that is accepted; on_key uses it to skip early
  // key lines.
  bool no_section;
  bool has_pending;
  u32 mon_state;  // 0 none, 1 in a group, 2 in an instance
};

// Types 21, 22, 25 and 28 are refused here yet have a key handler: their files are plain key
// lines, and a header in them ends the read.
bool section_refused(u32 type) {
  switch (type) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 9: case 10: case 18: case 19: case 20:
    case 23: case 24: case 26: case 27: case 29:
      return false;
    default:
      return true;
  }
}

// File types whose key lines go to a module's key handler.
bool has_key_handler(u32 type) {
  switch (type) {
    case 1: case 2: case 3: case 6: case 9: case 10: case 19: case 20: case 21: case 22: case 23:
    case 24: case 25: case 27: case 28:
      return true;
    default:
      return false;
  }
}

// Only picks the wording of the empty-name message; type 19 otherwise takes the general handler
// road, unlike 18 and 26.
bool is_monitor(u32 type) { return type == 18 || type == 19 || type == 26; }

i32 on_section(qzenv* env, read_ctx* c, u32 type, void* target, const char* path) {
  const char* name = c->key;
  // ini_decode_subname reports an empty or over-long name as a header with an empty name, so both
  // cases end here instead of passing for a key line.
  if (name[0] == '\0') {
    if (is_monitor(type))
      aq_fprintf_inner(stderr, "Invalid [group_name], empty or length more than 16!\n");
    else
      aq_fprintf_inner(stderr, "Invalid [subname], empty or length more than 128!\n");
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  if (section_refused(type)) return EC_INVALID_INI_CONFIG_VALUE;
  i32 rc = 0;
  switch (type) {
    // These headers create no object; they only clear no_section. For type 27 the key handler
    // therefore gets a null object.
    case 4: case 5: case 27:
      break;
    // The header alone does not tell a group from an instance, so the name waits until the first
    // listed key decides it. A second header before such a key replaces the waiting name.
    case 18: case 26:
      std::strcpy(c->pending, name);
      c->has_pending = true;
      break;
    case 29: {
      const ini_netsvr_handlers& h = g_ini_svc.netsvr;
      if (h.create == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
      rc = h.create(env, target, name, &c->cur, &c->net_user);
      break;
    }
    default: {
      // The type is used as an array index without a check; section_refused has already cut it
      // down to the listed values.
      const ini_other_handlers& h = g_ini_svc.other[type];
      if (h.section == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
      rc = h.section(env, target, name, &c->cur, path);
    }
  }
  if (rc < 0) return rc;
  c->no_section = false;
  return 0;
}

bool key_in(const char* key, const char* const* list, u32 n) {
  for (u32 i = 0; i < n; i++)
    if (strcasecmp(key, list[i]) == 0) return true;
  return false;
}

// Sorts a key into group or instance by name and creates the object at the first such key after a
// header. For type 18, "[G1]" then MON_DW_IP creates a group (state 1); "[G1_01]" then MON_HOST
// creates an instance (state 2); a further MON_DW_IP without a new header is out of place.
i32 on_monitor_key(qzenv* env, read_ctx* c, u32 type, void* target, const char* path) {
  static const char* const grp18[] = {"MON_INST_OGUID", "MON_DW_IP"};
  static const char* const inst18[] = {"MON_INST_ID", "MON_HOST", "MON_PORT", "MON_VOTE_PRIORITY"};
  static const char* const grp26[] = {"MON_INST_OGUID", "MON_DW_IP", "MON_LOG_PATH", "MON_MID",
                                      "MON_RAFT_PORT", "MON_STARTUP_CMD", "MON_RAFT_PRIORITY"};
  static const char* const inst26[] = {"MON_INST_ID", "MON_HOST", "MON_VOTE_PRIORITY", "GMON_INST_PORT"};
  const ini_mon_handlers& h = type == 18 ? g_ini_svc.monitor : g_ini_svc.grpmon;
  if (h.grp_create == nullptr || h.grp_add == nullptr || h.inst_create == nullptr || h.inst_add == nullptr)
    return EC_INVALID_INI_CONFIG_VALUE;
  const bool grp_key = type == 18 ? key_in(c->key, grp18, 2) : key_in(c->key, grp26, 7);
  const bool inst_key = type == 18 ? key_in(c->key, inst18, 4) : key_in(c->key, inst26, 4);
  // A key in the wrong kind of section ends the read for type 18, but is skipped without a message
  // for type 26.
  const i32 wrong_place = type == 18 ? EC_INVALID_INI_CONFIG_PARAMETER : 0;
  i32 rc;
  if (grp_key || inst_key) {
    const u32 state = grp_key ? 1 : 2;
    void** obj = grp_key ? &c->mon_grp : &c->mon_inst;
    if (c->has_pending) {
      rc = grp_key ? h.grp_create(env, target, c->pending, obj, path) : h.inst_create(env, target, c->pending, obj, path);
      if (rc < 0) return rc;
      // The name is dropped only once the object exists, so the following keys of the section add
      // to it instead of creating another.
      c->has_pending = false;
      c->pending[0] = '\0';
    } else if (c->mon_state != state) {
      return wrong_place;
    }
    rc = grp_key ? h.grp_add(env, target, *obj, c->key, c->value) : h.inst_add(env, target, *obj, c->key, c->value);
    if (rc < 0) return rc;
    c->mon_state = state;
    return 0;
  }
  // A key in neither list goes to grp_add with the last group created, null if there is none, and
  // leaves the pending name and the state as they were.
  return h.grp_add(env, target, c->mon_grp, c->key, c->value);
}

// 0, a negative code that ends the read, or 1 for a line of an unknown
// file type (refused when the whole file has been read).
i32 on_key(qzenv* env, read_ctx* c, u32 type, void* target, const char* path) {
  // Types 4 to 8 and 11 to 17 ignore everything before their first header, without even decoding
  // it.
  if (c->no_section && type >= 4 && type <= 17 && type != 9 && type != 10) return 0;
  // Type 6 uses the decoder that ends a value at '#' only, so a ';' stays part of the value.
  const i32 ok = type == 6 ? ini_decode_line_ex(c->line, c->key, c->value)
                           : ini_decode_line(c->line, c->key, c->value);
  // A line that does not decode, such as one without '=', is skipped and is not an error.
  if (ok != 1) return 0;
  switch (type) {
    case 4: case 5: case 7: case 8: case 11: case 12: case 13: case 14: case 15: case 16: case 17:
      return 0;
    case 18: case 26:
      return on_monitor_key(env, c, type, target, path);
    case 29: {
      const ini_netsvr_handlers& h = g_ini_svc.netsvr;
      if (h.add == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
      return h.add(env, target, c->cur, c->net_user, c->key, c->value);
    }
    // The target is the address of one function pointer, which takes the place of a registered
    // handler.
    case 30: {
      if (target == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
      auto fn = *static_cast<i32 (**)(const char*, const char*, i32)>(target);
      return fn == nullptr ? EC_INVALID_INI_CONFIG_VALUE : fn(c->key, c->value, 1);
    }
    // Here the target is a table of function pointers, and the entry at index 32 is called.
    case 31: {
      if (target == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
      auto fn = static_cast<i32 (**)(const char*, const char*)>(target)[32];
      return fn == nullptr ? EC_INVALID_INI_CONFIG_VALUE : fn(c->key, c->value);
    }
    default:
      break;
  }
  if (!has_key_handler(type)) return 1;
  const ini_other_handlers& h = g_ini_svc.other[type];
  if (h.key == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  // The result goes back unchanged. The walk reads 1 as "unknown file type", so a handler has to
  // return 0 or a negative code.
  return h.key(env, target, c->cur, c->key, c->value, path);
}

void report_line(qzenv* env, const char* path, u32 line, i32 code) {
  aq_fprintf_inner(stderr, "Read ini file(%s) error in line %d, code(%d)\n", path, static_cast<i32>(line), code);
  elog_report_ex(EL_ERROR, "Read ini file(%s) error in line %d, code(%d)\n", path, static_cast<i32>(line), code);
  qzerr_report_ex(env, QZERR_TYPE_QZ, code, "ini_read_other_info_for_posix_low",
                  "Read ini file(%s) error in line %d, code(%d)", path, static_cast<i32>(line), code);
}

}  // namespace

// Returns the row number, or -1 for a null, empty or unknown name. Reaching an empty slot proves
// absence, since entries are never removed.
QZ_API i32 ini_get_other_ini_array_index(const char* key) {
  if (key == nullptr || key[0] == '\0') return -1;
  pthread_once(&key_once, key_index_build);
  for (u32 h = key_hash(key) & (KEY_SLOTS - 1); key_slot[h] != 0; h = (h + 1) & (KEY_SLOTS - 1))
    if (strcasecmp(other_ini_alter_array[key_slot[h] - 1].name, key) == 0) return key_slot[h] - 1;
  return -1;
}

// The index is not checked; it has to be below OTHER_INI_N_KEYS, as the numbers from the look-up
// are.
QZ_API other_ini_desc* ini_get_other_ini_info_by_index(u32 index) { return &other_ini_alter_array[index]; }

// Returns 1 if the line has the form of a header, even when its name is unusable, and 0 otherwise.
// "[ G1 ] ; x" gives "G1"; "[]" gives 1 with an empty name; "[a[b]" and "[a] x" give 0. The name
// buffer needs 129 bytes.
QZ_API i32 ini_decode_subname(const char* line, char* name) {
  name[0] = '\0';
  if (line[0] != '[') return 0;
  const char* close = std::strchr(line + 1, ']');
  if (close == nullptr) return 0;
  const char* open = std::strchr(line + 1, '[');
  if (open != nullptr && open < close) return 0;
  const char* p = close + 1;
  while (is_blank(*p)) p++;
  if (*p != '\0' && *p != ';' && *p != '#') return 0;
  const char* b = line + 1;
  const char* e = close;
  while (b < e && *b == ' ') b++;
  while (e > b && e[-1] == ' ') e--;
  const size_t n = static_cast<size_t>(e - b);
  if (n == 0 || n > NAME_MAX_LEN) return 1;
  std::memcpy(name, b, n);
  name[n] = '\0';
  return 1;
}

// "DIR = a;b # note" gives key "DIR" and value "a;b". With nothing after the '=' the result is 0,
// although the key has been filled in; "DIR = # note" gives 1 with an empty value.
QZ_API i32 ini_decode_line_ex(const char* line, char* key, char* value) {
  key[0] = '\0';
  value[0] = '\0';
  const char* eq = std::strchr(line, '=');
  if (line[0] == '\0' || eq == nullptr || eq == line) return 0;
  size_t n = static_cast<size_t>(eq - line);
  while (n > 0 && is_blank(line[n - 1])) n--;
  std::memcpy(key, line, n);
  key[n] = '\0';
  const char* p = eq + 1;
  while (is_blank(*p)) p++;
  if (*p == '\0') return 0;
  const char* hash = std::strchr(p, '#');
  size_t m = hash != nullptr ? static_cast<size_t>(hash - p) : std::strlen(p);
  while (m > 0 && is_blank(p[m - 1])) m--;
  std::memcpy(value, p, m);
  value[m] = '\0';
  return 1;
}

// Splits the text at blanks into exactly count words of at most 127 characters; each buffer needs
// 128 bytes. The words may be used only when 0 is returned.
QZ_API i32 ini_decode_line_to_str_array(qzenv* env, const char* text, u32 count, char** words) {
  const char* p = text;
  u32 got = 0;
  for (; got < count; got++) {
    words[got][0] = '\0';
    while (is_blank(*p)) p++;
    if (*p == '\0') break;
    u32 n = 0;
    while (*p != '\0' && !is_blank(*p)) {
      if (n + 1 >= WORD_BUF) {
        qzerr_stk_push(env, EC_INVALID_INI_CONFIG_VALUE, "ini_decode_line_to_str_array", QZERR_TYPE_QZ);
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      words[got][n++] = *p++;
    }
    words[got][n] = '\0';
  }
  if (got < count) {
    for (u32 i = got; i < count; i++) words[i][0] = '\0';
    // Fewer words than asked for pass only if there are exactly three, or if INI_LLOG_INI is 2.
    // With count 5, "a b c" is accepted and the last two words are empty, while "a b" is normally
    // refused.
    if (got == 3 || ini_cur_int(INI_LLOG_INI) == 2) return 0;
    qzerr_stk_push(env, EC_INVALID_INI_CONFIG_VALUE, "ini_decode_line_to_str_array", QZERR_TYPE_QZ);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  while (is_blank(*p)) p++;
  // After the last word only a comment may follow; one word too many is an error.
  if (*p != '\0' && *p != '#' && *p != ';') {
    qzerr_stk_push(env, EC_INVALID_INI_CONFIG_VALUE, "ini_decode_line_to_str_array", QZERR_TYPE_QZ);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  return 0;
}

// Takes a single word and refuses a second one unless it starts a comment. Blank text gives an
// empty word and still returns 0.
QZ_API i32 ini_decode_line_to_str(qzenv* env, const char* text, char* word) {
  const char* p = text;
  word[0] = '\0';
  while (is_blank(*p)) p++;
  u32 n = 0;
  while (*p != '\0' && !is_blank(*p)) {
    if (n + 1 >= WORD_BUF) {
      qzerr_stk_push(env, EC_INVALID_INI_CONFIG_VALUE, "ini_decode_line_to_str", QZERR_TYPE_QZ);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    word[n++] = *p++;
  }
  word[n] = '\0';
  while (is_blank(*p)) p++;
  if (*p != '\0' && *p != '#' && *p != ';') {
    qzerr_stk_push(env, EC_INVALID_INI_CONFIG_VALUE, "ini_decode_line_to_str", QZERR_TYPE_QZ);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  return 0;
}

// Changes the caller's text by cutting trailing spaces: "12 " becomes "12" and returns 1. Empty
// text and signed numbers such as "-5" return 0.
QZ_API i32 ini_is_integer(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  if (n == 0) return 0;
  const char* p = text;
  if (n > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  for (; *p; p++)
    if (*p < '0' || *p > '9') return 0;
  return 1;
}

i32 ini_other_walk(qzenv* env, const char* path, const char* image, u32 size, u32 type, void* target) {
  // The context holds four 4 KB buffers, so it is taken from the heap and not from the stack.
  read_ctx* c = static_cast<read_ctx*>(os_malloc(sizeof(read_ctx)));
  if (c == nullptr) {
    qzerr_stk_push(env, EC_OUT_OF_MEMORY, "ini_read_other_info_for_posix_low", QZERR_TYPE_QZ);
    return EC_OUT_OF_MEMORY;
  }
  std::memset(c, 0, sizeof *c);
  c->no_section = true;
  i32 rc = 0;
  u32 pos = 0, line_no = 0, unknown_line = 0;
  while (pos < size) {
    const u32 left = size - pos;
    u32 next = pos;
    // The limit never exceeds 4095, which leaves one byte of the line buffer for a terminator.
    ini_read_line(image, pos, c->line, left < BUF ? left : BUF - 1, &next, size);
    pos = next;
    line_no++;
    if (ini_is_empty_line(c->line)) continue;
    if (ini_decode_subname(c->line, c->key) == 1) {
      rc = on_section(env, c, type, target, path);
    } else {
      rc = on_key(env, c, type, target, path);
      if (rc == 1) {
        // Only the first line of an unknown type is remembered and the walk goes on, so a real
        // error further down takes precedence over it.
        if (unknown_line == 0) unknown_line = line_no;
        rc = 0;
      }
    }
    if (rc < 0) break;
  }
  if (rc >= 0 && unknown_line != 0) {
    rc = EC_INVALID_INI_CONFIG_VALUE;
    line_no = unknown_line;
  }
  os_free(c);
  if (rc < 0) {
    report_line(env, path, line_no, rc);
    return rc;
  }
  return 0;
}

QZ_API i32 ini_read_other_info_for_posix_low(qzenv* env, const char* path, u32 type, void* target) {
  char* image = nullptr;
  u32 size = 0;
  const i32 rc = ini_file_load(path, &image, &size);
  if (rc == EC_CAN_NOT_ACCESS_INI_FILE) {
    aq_fprintf_inner(stderr, "Can not open ini file %s!\n", path);
    elog_report_ex(EL_ERROR, "Can not open ini file %s!\n", path);
  }
  if (rc != 0) {
    qzerr_stk_push(env, rc, "ini_read_other_info_for_posix_low", QZERR_TYPE_QZ);
    return rc;
  }
  const i32 out = ini_other_walk(env, path, image, size, type, target);
  os_free(image);
  return out;
}

// Passes a null target, which types 30 and 31 refuse at their first key line.
QZ_API i32 ini_read_other_info_for_posix(qzenv* env, const char* path, u32 type) {
  return ini_read_other_info_for_posix_low(env, path, type, nullptr);
}
