// The SQL-log configuration "sqllog.ini": reading the named modes the
// server's SQL logger uses, their service-wide buffer settings and the
// summaries the per-statement tests read, with the fallback to the
// SVR_LOG_* parameters when the file is missing.
#include "cfg_dll/sqllog/sqllog_cfg.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/cfg_fork.h"
#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "cfg_dll/ini_svc.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/mpp.h"

// Loads the SQL logger's modes into a list on a configuration record and answers the logger's
// questions from it. A load gathers the keys before the first section into a public mode, starts
// each named mode as a copy of it, and merges the modes into summaries of items, trace masks and
// the lowest time threshold. When the file cannot be read, one mode is built from server
// parameters instead. The global getters read the record behind global_slog_cfg, which
// slog_cfg_init creates, and cope with its absence. The file mutex must be created before the
// first load.
slog_cfg* global_slog_cfg = nullptr;
os_mutex2 slog_sqllog_ini_mutex;
namespace {
// Only the call matters: it runs while the library's statics are set up, and the result is not
// used.
[[maybe_unused]] const i32 FORK_STEPS_ENROLLED = cfg_fork_enrol();
}  // namespace

// Answers 1 when the directory exists or could be created, else 0. Checking a path can therefore
// create a directory.
i32 slog_dir_check_default(const char* path) {
  if (is_valid_pathname(path, 0) == 0) return 0;
  if (os_dir_is_exist(path) != 0) return 1;
  return os_dir_create(path) >= 0 && os_dir_is_exist(path) != 0 ? 1 : 0;
}
// The check is called through this pointer, so it can be replaced; a replacement must also return
// nonzero for a usable path.
i32 (*g_slog_dir_check)(const char* path) = slog_dir_check_default;

namespace {

constexpr u32 SLOG_FILE_MAX = 64u << 20;  // larger files are treated as unreadable
constexpr u32 SLOG_NAMES_MAX = 256;       // the size of SVR_LOG_NAME
constexpr u32 SLOG_USR_XOR = 0x62946a4fu;
const char SLOG_DEFAULT_NAME[] = "<DEFAULT>";

// The size is that of the whole destination; one byte of it is kept back for the terminator.
void copy_text(char* dst, const char* src, size_t size) { cl::copy(dst, src, size - 1); }

bool key_is(const char* key, const char* name) { return strcasecmp(key, name) == 0; }

// The value as an integer: the host's text-to-integer service, else a
// strict decimal (optional sign, digits only, no overflow).
bool to_int(qzenv* env, const char* value, i64* out) {
  const size_t len = std::strlen(value);
  if (global_cfg_hook.text_to_int != nullptr)
    return global_cfg_hook.text_to_int(env, value, static_cast<u32>(len), out) >= 0;
  const char* p = value;
  const bool neg = *p == '-';
  if (*p == '-' || *p == '+') p++;
  // An empty value or a lone sign is not a number.
  if (*p == '\0') return false;
  u64 v = 0;
  for (; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<u64>(*p - '0');
    if (v > static_cast<u64>(INT64_MAX) + (neg ? 1 : 0)) return false;
  }
  *out = neg ? static_cast<i64>(0 - v) : static_cast<i64>(v);
  return true;
}

// Stores a USERS / FUZZY_MATCH text of `len` characters: inline below
// SLOG_INLINE_TEXT, else in the heap block (made when missing).
i32 put_text(qzenv* env, char** ptr, char* inline_buf, const char* value, size_t len) {
  if (len < SLOG_INLINE_TEXT) {
    // A short text moves back to the inline buffer, so the heap block is released first. The
    // pointer then shows again which storage is in use, which is what the clearing code relies on.
    if (*ptr != inline_buf) {
      mem_free(env, *ptr);
      *ptr = inline_buf;
    }
    std::memcpy(inline_buf, value, len);
    inline_buf[len] = '\0';
    return 0;
  }
  // An existing heap block is reused, since each is SLOG_HEAP_TEXT bytes long. The caller must
  // make sure that len stays below that size.
  if (*ptr == inline_buf) {
    char* block = static_cast<char*>(mem_malloc_ex(env, SLOG_HEAP_TEXT, __FILE__, __LINE__));
    if (block == nullptr) return EC_OUT_OF_MEMORY;
    *ptr = block;
  }
  std::memmove(*ptr, value, len);
  (*ptr)[len] = '\0';
  return 0;
}

// Ends with the pointer on the inline buffer, so clearing twice does not free twice.
void empty_text(qzenv* env, char** ptr, char* inline_buf) {
  if (*ptr != inline_buf && *ptr != nullptr) mem_free(env, *ptr);
  *ptr = inline_buf;
  inline_buf[0] = '\0';
}

// The first USERS line of a mode replaces the text inherited from the public mode, and later ones
// are joined to it with ':'. Lines past the count limit, or that would overfill the heap block,
// are ignored without an error.
i32 add_users(qzenv* env, slog_mode* m, const char* value) {
  if (m->users_lines == 0) empty_text(env, &m->users, m->users_buf);
  if (m->users_lines >= SLOG_USERS_LINES_MAX) return 0;
  const size_t cur = std::strlen(m->users), add = std::strlen(value);
  // Counts the separator only when there is text before it: "A:B" plus "C" is 3 + 1 + 1 = 5. The
  // terminator is not counted, hence the strict comparisons below.
  const size_t total = cur + (cur != 0 ? 1 : 0) + add;
  if (total >= SLOG_HEAP_TEXT) return 0;
  if (total < SLOG_INLINE_TEXT) {
    if (cur != 0) m->users[cur] = ':';
    std::memcpy(m->users + cur + (cur != 0 ? 1 : 0), value, add + 1);
  } else {
    if (m->users == m->users_buf) {
      char* block = static_cast<char*>(mem_malloc_ex(env, SLOG_HEAP_TEXT, __FILE__, __LINE__));
      if (block == nullptr) return EC_OUT_OF_MEMORY;
      // The old text and its terminator are copied before the pointer moves, because the separator
      // is then written at offset cur of the new block.
      std::memcpy(block, m->users_buf, cur + 1);
      m->users = block;
    }
    if (cur != 0) m->users[cur] = ':';
    std::memcpy(m->users + cur + (cur != 0 ? 1 : 0), value, add + 1);
  }
  m->users_lines++;
  return 0;
}

// An invalid mask changes neither the text nor the words, so the three stay in step.
void apply_trace_mask(const char* text, char* text_out, u32* w1, u32* w2) {
  if (ini_check_sql_log_mask(text, 1) == 0) return;
  slog_decode_trace_mask_inner(ini_convert_sql_log_mask(text, 1), w1, w2);
  copy_text(text_out, text, SLOG_NAME_SIZE);
}

u32 usr_cell(const hash_table* t, const char* user) { return (qz_hash_get_fold(user) ^ SLOG_USR_XOR) % t->n_cells; }

// The prefix for statements outside a session by an item mask.
void build_nsess(u64 mask, char* buf) {
  // Leaves the buffer empty when no item is wanted, as happens when the mask holds none of the
  // items tested here.
  buf[0] = '\0';
  const i32 node = cl::para_int(nullptr, INI_MPP_INI) != 0 ? mpp_cfg_get_self_seqno() : cl::para_int(nullptr, INI_QZX_SEQNO);
  char text[SLOG_NSESS_SIZE * 2];
  size_t n = 0;
  auto add = [&](const char* s) {
    const size_t l = std::strlen(s);
    if (n + l < sizeof text) {
      std::memcpy(text + n, s, l + 1);
      n += l;
    }
  };
  if (slog_need_write_item_inner(SLOG_ITEM_EP, mask) != 0) {
    char ep[32];
    (void)std::snprintf(ep, sizeof ep, " EP[%d]", node);
    add(ep);
  }
  if (slog_need_write_item_inner(SLOG_ITEM_SESS, mask) != 0) add(" sess:NULL");
  if (slog_need_write_item_inner(SLOG_ITEM_THRD, mask) != 0) add(" thrd:NULL");
  if (slog_need_write_item_inner(SLOG_ITEM_USER, mask) != 0) add(" user:NULL");
  if (slog_need_write_item_inner(SLOG_ITEM_TRXID, mask) != 0) add(" trxid:NULL");
  if (slog_need_write_item_inner(SLOG_ITEM_STMT, mask) != 0) add(" stmt:NULL");
  if (slog_need_write_item_inner(SLOG_ITEM_CLIENT, mask) != 0) add(" client_info:NULL");
  if (n == 0) return;
  // Each item starts with a blank, so the first blank can become the bracket: " sess:NULL" has 10
  // characters and ends as "(sess:NULL)" with 11. A text that is cut loses its closing bracket.
  text[0] = '(';
  // The items and ')' (text[n] is the terminator), cut to the buffer.
  text[n] = ')';
  const size_t keep = n + 1 < SLOG_NSESS_SIZE - 1 ? n + 1 : SLOG_NSESS_SIZE - 1;
  std::memcpy(buf, text, keep);
  buf[keep] = '\0';
}

// The parameter is written under the parameter lock, which is separate from the lock on the
// SQL-log file.
void set_svr_log_name(const char* names) {
  ini_enter();
  ini_set_str_value(INI_SVR_LOG_NAME, names);
  ini_leave();
}

// Reads the whole file under the file lock; false when it cannot be opened
// (`opened` false) or read.
bool read_file(qzenv* env, const char* path, char** image, u32* size, bool* opened) {
  *opened = false;
  // The lock is held from open to close, and every return path below has to release it.
  sqllog_ini_enter();
  const int fd = cfg_open_read(path, false, nullptr);
  if (fd < 0) {
    sqllog_ini_exit();
    return false;
  }
  *opened = true;
  struct stat st;
  // Only regular files below the limit pass; a file of exactly 64 MiB is already refused.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && st.st_size < SLOG_FILE_MAX;
  char* buf = nullptr;
  u32 got = 0;
  if (ok) {
    const u32 want = static_cast<u32>(st.st_size);
    // The extra byte keeps the request above zero for an empty file. No terminator is written, so
    // readers of the image must go by its size.
    buf = static_cast<char*>(mem_malloc_ex(env, want + 1, __FILE__, __LINE__));
    ok = buf != nullptr;
    while (ok && got < want) {
      const ssize_t r = ::read(fd, buf + got, want - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;  // a file that shrank is read as far as it goes
      got += static_cast<u32>(r);
    }
    if (!ok && buf != nullptr) mem_free(env, buf);
  }
  ::close(fd);
  sqllog_ini_exit();
  if (!ok) return false;
  *image = buf;
  *size = got;
  return true;
}

// Merges the modes into the record's summaries.
void merge_summaries(slog_cfg* cfg) {
  cfg->trace_mask1 = cfg->trace_mask2 = 0;
  bool traces_done = false;
  for (const slog_mode* m = cfg->mode_first; m != nullptr; m = m->next) {
    cfg->part_stor |= m->part_stor;
    cfg->exectime_prec_flag |= m->exectime_prec_flag;
    if (m->min_exec_time < cfg->min_exec_time) cfg->min_exec_time = m->min_exec_time;
    // A mode with items 0 logs all of them, so it counts as 0xFFF; a plain OR would lose it. Modes
    // with 0 and 512 merge to 0xFFF.
    cfg->items |= m->items == 0 ? 0xFFFu : m->items;
    if (traces_done) continue;
    // Bit 0 in both words covers every trace, so the masks collapse to 1 and later modes can add
    // nothing. The other summaries are still merged for the remaining modes.
    if ((m->trace_mask1 & 1u) != 0 && (m->trace_mask2 & 1u) != 0) {
      cfg->trace_mask1 = cfg->trace_mask2 = 1;
      traces_done = true;
    } else {
      cfg->trace_mask1 |= m->trace_mask1;
      cfg->trace_mask2 |= m->trace_mask2;
    }
  }
}

// Appends `name` and "," to the loaded-names text once; a name that would
// make the text pass SVR_LOG_NAME's size is left out.
void note_name(char* names, const char* name) {
  const size_t nl = std::strlen(name);
  for (const char* p = names; *p != '\0';) {
    const char* comma = std::strchr(p, ',');
    const size_t l = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
    // Both length and letters must match, ignoring case, so "AB" is not taken for an entry "ABC".
    if (l == nl && strncasecmp(p, name, nl) == 0) return;
    p += l + (comma != nullptr ? 1 : 0);
  }
  const size_t cur = std::strlen(names);
  if (cur + nl + 1 > SLOG_NAMES_MAX) return;
  std::memcpy(names + cur, name, nl);
  names[cur + nl] = ',';
  names[cur + nl + 1] = '\0';
}

struct line_bufs {
  char line[SLOG_LINE_MAX + 1];
  char key[SLOG_LINE_MAX + 1];
  char value[SLOG_LINE_MAX + 1];
};

// Lines go to pub until the first section header, then to the mode of the current section. With
// flag 1 only the sections named in SVR_LOG_NAME are loaded, with flag 0 all named ones. After an
// error the modes made so far stay in cfg for the caller to free.
i32 parse_image(qzenv* env, slog_cfg* cfg, i32 flag, const char* image, u32 size, slog_mode* pub, char* names,
                line_bufs* b) {
  char selected[SLOG_ARR_MAX][SLOG_NAME_SIZE];
  u32 n_sel = 0;
  if (flag == 1) n_sel = slog_ini_get_str_arr(cl::para_text(nullptr, INI_SVR_LOG_NAME), selected, ",");
  slog_mode* cur = pub;
  bool accepting = true;
  u32 pos = 0;
  while (pos < size) {
    u32 next = size;
    ini_read_line(image, pos, b->line, SLOG_LINE_MAX, &next, size);
    // Forces progress: if the reader does not move on, the loop ends instead of reading the same
    // line again.
    pos = next > pos ? next : size;
    if (ini_is_empty_line(b->line) != 0) continue;
    // Service-wide keys are tried before anything else, so they take effect in any section that is
    // reached, even one that is being skipped.
    if (slog_cfg_global_info_decode_line(b->line, b->key, b->value, cfg) == 0) continue;
    if (ini_decode_subname(b->line, b->key) != 0) {
      if (accepting) {
        // A section ends at the next header, and only then are its switch mode and limit both
        // final. The public mode is adjusted here too, before a section copies it.
        slog_cfg_switch_count_adjust(cur);
        // Stops once as many modes as selected names are loaded. With "A,B" the header after the
        // second of them ends the parse; with no names selected, the first header does.
        if (flag == 1 && (n_sel == 0 || static_cast<u32>(cfg->n_mode) >= n_sel)) return 0;
      }
      const char* name = b->key;
      // The two reserved names never become modes of their own, so the lines of such a section are
      // passed over.
      if (name[0] != '\0' && strcasecmp(name, SLOG_DEFAULT_NAME) != 0 && strcasecmp(name, "<PUBLIC>") != 0 &&
          (flag == 0 || slog_mode_name_in_arr(name, selected, n_sel) != 0)) {
        if (flag == 1) note_name(names, name);
        slog_mode* m = slog_cfg_new_mode(env, cfg);
        if (m == nullptr) return EC_OUT_OF_MEMORY;
        if (slog_mode_init_with_public_mode(env, m, pub, name) != 0) return EC_OUT_OF_MEMORY;
        cur = m;
        accepting = true;
      } else {
        accepting = false;
      }
      continue;
    }
    if (accepting) {
      const i32 rc = slog_ini_decode_line_to_str(env, b->line, b->key, b->value, cur);
      if (rc < 0) return rc;
    }
  }
  // The last section has no header after it to trigger the adjustment.
  if (accepting) slog_cfg_switch_count_adjust(cur);
  return 0;
}

// The parameter code asks for the trace mask the server tests.
u32 current_trace_mask(void) {
  const slog_cfg* cfg = global_slog_cfg;
  return cfg == nullptr ? 0 : cfg->trace_mask2;
}

__attribute__((constructor)) void register_sqllog(void) { g_ini_svc.sqllog_mask = current_trace_mask; }

}  // namespace

QZ_API void sqllog_ini_mutex_create(void) { os_mutex2_create(&slog_sqllog_ini_mutex); }
QZ_API void sqllog_ini_mutex_free(void) { os_mutex2_free(&slog_sqllog_ini_mutex); }
QZ_API void sqllog_ini_enter(void) { os_mutex2_enter(&slog_sqllog_ini_mutex); }
QZ_API void sqllog_ini_exit(void) { os_mutex2_exit(&slog_sqllog_ini_mutex); }

// Wipes the mode list and user table pointers without freeing them, so a record in use needs
// slog_cfg_free first.
QZ_API void slog_cfg_set_default(slog_cfg* cfg) {
  std::memset(cfg, 0, sizeof *cfg);
  cfg->trace_mask1 = cfg->trace_mask2 = 1;
  // The highest starting point for the merge, which keeps the smaller value of each mode.
  cfg->min_exec_time = SLOG_NO_THRESHOLD;
  cfg->file_name_flag = 1;
  cfg->params_buf_max = 512;
  cfg->buf_total_size = 10240;
  cfg->buf_size = 1024;
  cfg->buf_keep_cnt = 6;
  cfg->close_if_write_error = 1;
}

QZ_API i32 slog_cfg_init(qzenv* env) {
  slog_cfg* cfg = static_cast<slog_cfg*>(mem_malloc_ex(env, sizeof(slog_cfg), __FILE__, __LINE__));
  if (cfg == nullptr) return EC_OUT_OF_MEMORY;
  slog_cfg_set_default(cfg);
  global_slog_cfg = cfg;
  return 0;
}

// Frees the record alone. Its modes and user table belong to slog_cfg_free, which has to run
// before this.
QZ_API void slog_cfg_deinit(qzenv* env) {
  if (global_slog_cfg != nullptr) mem_free(env, global_slog_cfg);
  global_slog_cfg = nullptr;
}

QZ_API slog_cfg* slog_get_cfg(void) { return global_slog_cfg; }

// Clears the list links as well, so a caller with a linked mode must save and restore them. Heap
// texts are not freed here.
QZ_API void slog_cfg_mode_set_default(slog_mode* m) {
  std::memset(m, 0, sizeof *m);
  copy_text(m->name, SLOG_DEFAULT_NAME, sizeof m->name);
  copy_text(m->file_path, "../log", sizeof m->file_path);
  m->switch_mode = 2;
  m->file_num = 5;
  m->async_flush = 1;
  copy_text(m->items_text, "0", sizeof m->items_text);
  copy_text(m->trace_mask_text, "1", sizeof m->trace_mask_text);
  m->trace_mask1 = m->trace_mask2 = 1;
  // Both pointers aim into the mode itself. A plain copy of the structure would still point into
  // the source, so they must be set anew after every copy.
  m->users = m->users_buf;
  m->fuzzy_match = m->fuzzy_buf;
}

// The mode is linked and counted before the caller fills it, so one whose set-up fails is still
// released along with the list.
QZ_API slog_mode* slog_cfg_new_mode(qzenv* env, slog_cfg* cfg) {
  slog_mode* m = static_cast<slog_mode*>(mem_malloc_ex(env, sizeof(slog_mode), __FILE__, __LINE__));
  if (m == nullptr) return nullptr;
  std::memset(m, 0, sizeof *m);
  m->users = m->users_buf;
  m->fuzzy_match = m->fuzzy_buf;
  m->prev = cfg->mode_last;
  if (cfg->mode_last != nullptr) cfg->mode_last->next = m;
  else cfg->mode_first = m;
  cfg->mode_last = m;
  cfg->n_mode++;
  return m;
}

// Copies the public settings but keeps the mode's own place in the list. The target must hold no
// heap text, as the copy would overwrite the pointer to it.
QZ_API i32 slog_mode_init_with_public_mode(qzenv* env, slog_mode* m, const slog_mode* pub, const char* name) {
  slog_mode* prev = m->prev;
  slog_mode* next = m->next;
  std::memcpy(m, pub, sizeof *m);
  m->prev = prev;
  m->next = next;
  copy_text(m->name, name, sizeof m->name);
  // Starting from 0 makes the first USERS line of this mode replace the inherited names.
  m->users_lines = 0;
  m->users = m->users_buf;
  m->fuzzy_match = m->fuzzy_buf;
  m->users_buf[0] = m->fuzzy_buf[0] = '\0';
  // Texts are duplicated, not shared, so each mode can free its own. Long ones get a fresh heap
  // block.
  i32 rc = put_text(env, &m->users, m->users_buf, pub->users, std::strlen(pub->users));
  if (rc == 0) rc = put_text(env, &m->fuzzy_match, m->fuzzy_buf, pub->fuzzy_match, std::strlen(pub->fuzzy_match));
  return rc;
}

QZ_API void slog_cfg_mode_clear(qzenv* env, slog_mode* m) {
  empty_text(env, &m->users, m->users_buf);
  empty_text(env, &m->fuzzy_match, m->fuzzy_buf);
}

// Replaces a limit out of range for the mode's switch mode by that mode's default. An unset limit
// of 0 under mode 2 becomes 128; if a section inherits 128 and sets SWITCH_MODE to 1, it ends with
// 100000.
QZ_API void slog_cfg_switch_count_adjust(slog_mode* m) {
  const u32 l = m->switch_limit;
  switch (m->switch_mode) {
    case 1: if (l < 1000 || l > 10000000) m->switch_limit = 100000; break;
    case 2: if (l < 1 || l > 2000) m->switch_limit = 128; break;
    case 3: if (l < 1 || l > 30000) m->switch_limit = 60; break;
    default: break;
  }
}

// Splits the mask into two words, with the common bits in both. If only one word has bits of its
// own, the other gets bit 0: mask 2 gives 2 and 1, mask 0x400000 gives 1 and 0x400000. Common bits
// alone leave bit 0 clear in both.
QZ_API void slog_decode_trace_mask_inner(u32 mask, u32* word1, u32* word2) {
  u32 w1 = mask & 0x1FFFFu, w2 = mask & 0xBC00001u;
  const u32 common = mask & 0x74200000u;
  if (w1 != 0) {
    if (w2 == 0) w2 = 1;
    w1 |= common;
  } else {
    w1 = common | (w2 != 0 ? 1u : 0u);
  }
  *word1 = w1;
  *word2 = w2 | common;
}

// Splits the text at the separator, trims blanks and drops empty or overlong pieces, so " A , ,B"
// gives "A" and "B". The slots must have room for SLOG_ARR_MAX names; further ones are ignored.
QZ_API u32 slog_ini_get_str_arr(const char* text, char slots[][SLOG_NAME_SIZE], const char* sep) {
  if (text == nullptr || sep == nullptr || sep[0] == '\0') return 0;
  const size_t sl = std::strlen(sep);
  u32 n = 0;
  const char* p = text;
  while (n < SLOG_ARR_MAX) {
    const char* end = std::strstr(p, sep);
    const size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len >= 1 && len <= SLOG_NAME_SIZE - 1) {
      const char* b = p;
      const char* e = p + len;
      while (b < e && (*b == ' ' || *b == '\t')) b++;
      while (e > b && (e[-1] == ' ' || e[-1] == '\t')) e--;
      if (e > b) {
        std::memcpy(slots[n], b, static_cast<size_t>(e - b));
        slots[n][e - b] = '\0';
        n++;
      }
    }
    if (end == nullptr) break;
    p = end + sl;
  }
  return n;
}

QZ_API i32 slog_mode_name_in_arr(const char* name, char slots[][SLOG_NAME_SIZE], u32 count) {
  for (u32 i = 0; i < count; i++)
    if (strcasecmp(name, slots[i]) == 0) return 1;
  return 0;
}

// Recognises a key with nothing after '=', which callers need to tell "clear this list" from a
// line to ignore. "USERS =" gives the key "USERS" and an empty value; a line without '=' or
// without a key gives 0.
QZ_API i32 slog_ini_decode_users_line(const char* line, char* key, char* value) {
  key[0] = value[0] = '\0';
  const char* eq = std::strchr(line, '=');
  if (eq == nullptr || eq == line) return 0;
  const char* rest = eq + 1;
  while (*rest == ' ' || *rest == '\t') rest++;
  if (*rest != '\0' && *rest != '\r' && *rest != '\n') return ini_decode_line(line, key, value) != 0 ? 1 : 0;
  size_t kl = static_cast<size_t>(eq - line);
  while (kl > 0 && (line[kl - 1] == ' ' || line[kl - 1] == '\t')) kl--;
  std::memcpy(key, line, kl);
  key[kl] = '\0';
  return 1;
}

// Returns 0 whenever the key is one of these rows, even if its value is rejected, so the line is
// not tried as a mode key. A rejected value leaves the field as it was: BUF_SIZE = 20 is below 50
// and changes nothing.
QZ_API i32 slog_cfg_global_info_decode_line(const char* line, char* key, char* value, slog_cfg* cfg) {
  if (ini_decode_line(line, key, value) == 0) return EC_INVALID_INI_CONFIG_VALUE;
  struct row {
    const char* name;
    u32 slog_cfg::*field;
    u64 lo, hi;
  };
  static const row ROWS[] = {
      {"BUF_TOTAL_SIZE", &slog_cfg::buf_total_size, 1024, 1024000},
      {"BUF_SIZE", &slog_cfg::buf_size, 50, 102400},
      {"BUF_KEEP_CNT", &slog_cfg::buf_keep_cnt, 1, 100},
      {"PARAMS_DELAY", &slog_cfg::params_delay, 0, 2},
      {"PARAMS_BUF_MAX", &slog_cfg::params_buf_max, 1, 1024},
      {"CLOSE_IF_WRITE_ERROR", &slog_cfg::close_if_write_error, 0, 1},
      {"FILE_NAME_FLAG", &slog_cfg::file_name_flag, 0, 1},
  };
  for (const row& r : ROWS) {
    if (!key_is(key, r.name)) continue;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(value, &end, 0);
    // The sign is tested separately because strtoull accepts "-1" and returns a huge positive
    // number.
    const bool number = end != value && *end == '\0' && errno == 0 && value[0] != '-';
    if (number && v >= r.lo && v <= r.hi) cfg->*r.field = static_cast<u32>(v);
    return 0;
  }
  return EC_INVALID_INI_CONFIG_VALUE;
}

// Values out of range and unknown keys are ignored and the earlier setting stays; a negative
// result means that memory ran out.
QZ_API i32 slog_ini_decode_line_to_str(qzenv* env, const char* line, char* key, char* value, slog_mode* m) {
  if (ini_decode_line(line, key, value) == 0 || value[0] == '\0') {
    if (slog_ini_decode_users_line(line, key, value) != 0 && value[0] == '\0') {
      // An empty USERS or FUZZY_MATCH line clears the inherited text. Other keys without a value
      // have no effect.
      if (key_is(key, "USERS")) empty_text(env, &m->users, m->users_buf);
      else if (key_is(key, "FUZZY_MATCH")) empty_text(env, &m->fuzzy_match, m->fuzzy_buf);
    }
    return 0;
  }
  i64 v = 0;
  // Tried for every key, text ones included; a failure matters only to the numeric branches.
  const bool is_int = to_int(env, value, &v);
  const bool nonneg = is_int && v >= 0;
  if (key_is(key, "ASYNC_FLUSH")) {
    if (nonneg && v < 2) m->async_flush = static_cast<u32>(v);
  } else if (key_is(key, "SWITCH_MODE")) {
    if (nonneg && v <= 3) m->switch_mode = static_cast<u32>(v);
  } else if (key_is(key, "PART_STOR")) {
    if (nonneg && v <= 1) m->part_stor = static_cast<u32>(v);
  } else if (key_is(key, "USER_MODE")) {
    if (nonneg && v < 3) m->user_mode = static_cast<u32>(v);
  } else if (key_is(key, "EXECTIME_PREC_FLAG")) {
    if (nonneg && v < 3) m->exectime_prec_flag = static_cast<u32>(v);
  } else if (key_is(key, "FILE_NUM")) {
    if (nonneg && v >= 2 && v <= 1024) m->file_num = static_cast<u32>(v);
  } else if (key_is(key, "SWITCH_LIMIT")) {
    // Only the width is checked here, because the valid range depends on SWITCH_MODE, which may
    // come later in the section.
    if (nonneg && v <= static_cast<i64>(UINT32_MAX)) m->switch_limit = static_cast<u32>(v);
  } else if (key_is(key, "MIN_EXEC_TIME")) {
    if (nonneg) m->min_exec_time = v;
  } else if (key_is(key, "FILE_PATH")) {
    // The length goes first, so an overlong path does not reach the check, which may create a
    // directory.
    if (std::strlen(value) < SLOG_PATH_SIZE && g_slog_dir_check(value) != 0) copy_text(m->file_path, value, SLOG_PATH_SIZE);
  } else if (key_is(key, "ITEMS")) {
    if (ini_check_sql_log_mask(value, 0) != 0) {
      copy_text(m->items_text, value, SLOG_NAME_SIZE);
      m->items = ini_convert_sql_log_mask(value, 0);
    }
  } else if (key_is(key, "SQL_TRACE_MASK")) {
    apply_trace_mask(value, m->trace_mask_text, &m->trace_mask1, &m->trace_mask2);
  } else if (key_is(key, "USERS")) {
    return add_users(env, m, value);
  } else if (key_is(key, "FUZZY_MATCH")) {
    const size_t len = std::strlen(value);
    if (len < SLOG_HEAP_TEXT) return put_text(env, &m->fuzzy_match, m->fuzzy_buf, value, len);
  }
  return 0;
}

QZ_API i32 slog_cfg_use_qz_cfg(qzenv* env, slog_cfg* cfg) {
  slog_mode* m = slog_cfg_new_mode(env, cfg);
  if (m == nullptr) return EC_OUT_OF_MEMORY;
  // Setting the defaults wipes the links. Only prev has to be saved, as the new mode is the last
  // one and has no next.
  slog_mode* prev = m->prev;
  slog_cfg_mode_set_default(m);
  m->prev = prev;
  m->min_exec_time = cl::para_int(nullptr, INI_SVR_LOG_MIN_EXEC_TIME);
  m->async_flush = static_cast<u32>(cl::para_int(nullptr, INI_SVR_LOG_ASYNC_FLUSH));
  m->file_num = static_cast<u32>(cl::para_int(nullptr, INI_SVR_LOG_FILE_NUM));
  copy_text(m->trace_mask_text, cl::para_text(nullptr, INI_SQL_TRACE_MASK), SLOG_NAME_SIZE);
  if (ini_check_sql_log_mask(m->trace_mask_text, 1) != 0)
    slog_decode_trace_mask_inner(ini_convert_sql_log_mask(m->trace_mask_text, 1), &m->trace_mask1, &m->trace_mask2);
  const i32 count = cl::para_int(nullptr, INI_SVR_LOG_SWITCH_COUNT);
  // This range fits switch mode 2, the default; the branch for mode 1 below tests the same count
  // against its own range.
  m->switch_limit = count >= 1 && count <= 2000 ? static_cast<u32>(count) : 128;
  const char* path = cl::para_text(nullptr, INI_SVR_LOG_FILE_PATH);
  if (path[0] != '\0' && std::strlen(path) < SLOG_PATH_SIZE && g_slog_dir_check(path) != 0)
    copy_text(m->file_path, path, SLOG_PATH_SIZE);
  const i32 svr_log = cl::para_int(nullptr, INI_SVR_LOG);
  if (svr_log == 2) {
    m->switch_mode = 1;
    m->switch_limit = count >= 1000 && count <= 10000000 ? static_cast<u32>(count) : 100000;
  } else if (svr_log == 3) {
    m->switch_mode = 0;
    copy_text(m->items_text, "10", SLOG_NAME_SIZE);
    // Matches the text "10": items count from 1, so item 10 is bit 9, or 512. Trace numbers count
    // from 0, so "26" is bit 26, one of the bits common to both words.
    m->items = 512;
    copy_text(m->trace_mask_text, "26", SLOG_NAME_SIZE);
    m->trace_mask1 = m->trace_mask2 = 0x4000000u;
  }
  // With a single mode its values are the summary, so they are copied instead of merged. Items 0
  // stays 0, which the item test takes as all.
  cfg->items = m->items;
  cfg->trace_mask1 = m->trace_mask1;
  cfg->trace_mask2 = m->trace_mask2;
  cfg->min_exec_time = m->min_exec_time;
  cfg->part_stor = 0;
  cfg->file_name_flag = 1;
  cfg->close_if_write_error = 1;
  return 0;
}

// Returns 1 when the file was read, 0 when it could not be, and a negative code on failure. With
// flag 1 an unreadable file leads to the server parameters; otherwise 0 comes back and out_mode is
// not touched.
QZ_API i32 slog_cfg_load_info(qzenv* env, slog_cfg* cfg, i32 flag, slog_mode* out_mode) {
  char path[SLOG_PATH_SIZE + 16];
  (void)std::snprintf(path, sizeof path, "%s%s%s", cl::para_text(nullptr, INI_CONFIG_PATH), "/", "sqllog.ini");
  char* image = nullptr;
  u32 size = 0;
  bool opened = false;
  if (!read_file(env, path, &image, &size, &opened)) {
    if (flag != 1) return 0;
    const i32 rc = slog_cfg_use_qz_cfg(env, cfg);
    if (rc < 0) return rc;
    build_nsess(cfg->items, cfg->nsess_info);
    set_svr_log_name(SLOG_DEFAULT_NAME);
    return 0;
  }
  line_bufs* b = static_cast<line_bufs*>(mem_malloc_ex(env, sizeof(line_bufs), __FILE__, __LINE__));
  if (b == nullptr) {
    mem_free(env, image);
    return EC_OUT_OF_MEMORY;
  }
  slog_mode pub;
  slog_cfg_mode_set_default(&pub);
  char names[SLOG_NAMES_MAX + 2] = "";
  i32 rc = parse_image(env, cfg, flag, image, size, &pub, names, b);
  mem_free(env, b);
  mem_free(env, image);
  // Hands the public settings to the caller, who then owns any heap texts in them. The defaults go
  // in first because the copy reads the target's links.
  if (rc == 0 && flag != 1 && out_mode != nullptr) {
    slog_cfg_mode_set_default(out_mode);
    rc = slog_mode_init_with_public_mode(env, out_mode, &pub, SLOG_DEFAULT_NAME);
    out_mode->prev = out_mode->next = nullptr;
    if (rc < 0) slog_cfg_mode_clear(env, out_mode);
  }
  if (rc == 0 && flag == 1) {
    // No selected section was found, so the public settings become the one mode in use.
    if (cfg->n_mode == 0) {
      slog_mode* m = slog_cfg_new_mode(env, cfg);
      rc = m == nullptr ? EC_OUT_OF_MEMORY : slog_mode_init_with_public_mode(env, m, &pub, SLOG_DEFAULT_NAME);
      copy_text(names, SLOG_DEFAULT_NAME, sizeof names);
    } else {
      const size_t n = std::strlen(names);
      // Drops the comma that follows the last name.
      if (n > 0) names[n - 1] = '\0';
    }
    if (rc == 0) {
      merge_summaries(cfg);
      set_svr_log_name(names);
      build_nsess(cfg->items, cfg->nsess_info);
    }
  }
  // The public mode lives on the stack, but its long texts may be on the heap.
  slog_cfg_mode_clear(env, &pub);
  return rc < 0 ? rc : 1;
}

// The table does not own its nodes, so the chains are freed before it. The cleared pointer makes a
// second call harmless.
QZ_API void slog_cfg_del_user_tbl(qzenv* env, slog_cfg* cfg) {
  hash_table* t = cfg->usr_tbl;
  if (t == nullptr) return;
  for (u32 i = 0; i < t->n_cells; i++) {
    slog_usr_node* n = static_cast<slog_usr_node*>(t->cells[i].head);
    while (n != nullptr) {
      slog_usr_node* next = n->chain;
      mem_free(env, n);
      n = next;
    }
  }
  qz_hash_table_free(env, t);
  cfg->usr_tbl = nullptr;
}

// Adds one node per pair of user and mode, so a user listed in two modes appears twice. Modes with
// user_mode 0 are left out, as they record everyone without a lookup.
QZ_API void slog_cfg_add_user(qzenv* env, slog_cfg* cfg) {
  char names[SLOG_ARR_MAX][SLOG_NAME_SIZE];
  for (const slog_mode* m = cfg->mode_first; m != nullptr; m = m->next) {
    if (m->user_mode == 0) continue;
    const u32 n = slog_ini_get_str_arr(m->users, names, ":");
    for (u32 i = 0; i < n; i++) {
      // Created on the first name, so a null table means that no mode lists any user.
      if (cfg->usr_tbl == nullptr) {
        cfg->usr_tbl = qz_hash_create(env, SLOG_ARR_MAX, __FILE__, __LINE__);
        if (cfg->usr_tbl == nullptr) return;
      }
      slog_usr_node* node = static_cast<slog_usr_node*>(mem_malloc_ex(env, sizeof(slog_usr_node), __FILE__, __LINE__));
      if (node == nullptr) return;
      copy_text(node->user, names[i], sizeof node->user);
      copy_text(node->mode, m->name, sizeof node->mode);
      hash_cell& c = cfg->usr_tbl->cells[usr_cell(cfg->usr_tbl, node->user)];
      node->chain = static_cast<slog_usr_node*>(c.head);
      c.head = node;
    }
  }
}

// Empties the record but keeps the block itself and its other settings, so it can be filled again.
QZ_API void slog_cfg_free(qzenv* env, slog_cfg* cfg) {
  slog_mode* m = cfg->mode_first;
  while (m != nullptr) {
    slog_mode* next = m->next;
    slog_cfg_mode_clear(env, m);
    mem_free(env, m);
    m = next;
  }
  cfg->mode_first = cfg->mode_last = nullptr;
  cfg->n_mode = 0;
  slog_cfg_del_user_tbl(env, cfg);
}

QZ_API void slog_cfg_close(qzenv* env, slog_cfg* cfg) {
  slog_cfg_free(env, cfg);
  __atomic_fetch_add(&cfg->close_count, 1u, __ATOMIC_SEQ_CST);
}

// The mode list is taken over, not cloned: both records point at the same modes afterwards. Only
// target may free them, and src must be a different record.
QZ_API void slog_cfg_copy(qzenv* env, slog_cfg* target, const slog_cfg* src) {
  slog_cfg_free(env, target);
  // The count belongs to the target, so it is saved around the copy, which would overwrite it.
  const u32 closes = __atomic_load_n(&target->close_count, __ATOMIC_SEQ_CST);
  std::memcpy(target, src, sizeof *target);
  target->close_count = closes;
  // The source's table is not shared; the target builds its own from the modes it took over.
  target->usr_tbl = nullptr;
  slog_cfg_add_user(env, target);
}

// With user_mode 1 the list names the users to record, with 2 those to leave out. A null user
// counts as not listed: mode 1 gives 0, mode 2 gives 1.
QZ_API i32 slog_cfg_user_need_record(const slog_cfg* cfg, const slog_mode* mode, const char* user) {
  if (mode->user_mode == 0) return 1;
  bool found = false;
  if (cfg->usr_tbl != nullptr && user != nullptr) {
    for (const slog_usr_node* n = static_cast<const slog_usr_node*>(cfg->usr_tbl->cells[usr_cell(cfg->usr_tbl, user)].head);
         n != nullptr && !found; n = n->chain)
      found = strcasecmp(n->user, user) == 0 && strcasecmp(n->mode, mode->name) == 0;
  }
  return mode->user_mode == 1 ? (found ? 1 : 0) : (found ? 0 : 1);
}

// Mask 0 means every item except the client one, which must be asked for explicitly. The result
// may be any nonzero bit, so callers test it against 0 and not against 1.
QZ_API u64 slog_need_write_item_inner(u64 item, u64 mask) {
  if ((item & SLOG_ITEM_CLIENT) != 0) return mask & SLOG_ITEM_CLIENT;
  if (mask == 0) return 1;
  return item & mask;
}

QZ_API u64 slog_need_write_item(u64 item) {
  const slog_cfg* cfg = global_slog_cfg;
  return cfg == nullptr ? 0 : slog_need_write_item_inner(item, cfg->items);
}

// Multiplies the threshold by 1000 unless the precision flag is 2, so 5 gives 5000.
QZ_API i64 slog_get_min_exec_time(void) {
  const slog_cfg* cfg = global_slog_cfg;
  if (cfg == nullptr || cfg->min_exec_time == SLOG_NO_THRESHOLD) return SLOG_NO_THRESHOLD;
  if (cfg->exectime_prec_flag == 2) return cfg->min_exec_time;
  i64 us = 0;
  // An overflowing product gives one less than SLOG_NO_THRESHOLD, so a huge configured value is
  // not mistaken for none.
  return __builtin_mul_overflow(cfg->min_exec_time, static_cast<i64>(1000), &us) ? SLOG_NO_THRESHOLD - 1 : us;
}

QZ_API void slog_build_nsess_log_infos(qzenv*, char* buf) {
  const slog_cfg* cfg = global_slog_cfg;
  // Without a record the mask is 0, which gives all items but the client one. The buffer must hold
  // SLOG_NSESS_SIZE bytes.
  build_nsess(cfg != nullptr ? cfg->items : 0, buf);
}
