// Per-parameter reading rules of the parameter file: the text rules of
// every text row and the integer rows with rules of their own, the lists
// some rows build while the file is read (tables to preload, file-name
// conversion pairs, databases to exclude, directories open to file access,
// cluster check addresses), and the values derived or repaired once the
// whole file has been read.
//
// Lock: none; the reader runs before other threads use the record, and the
// two process-wide lists (excluded databases, file-access directories) are
// built at start.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cfg_dll/ini_rules.h"
#include "cfg_dll/ini_svc.h"
#include "elog/elog.h"
#include "os/os_mem.h"
#include "qz/crypto.h"
#include "qz/err.h"
#include "qz/mbs.h"
#include "qz/os.h"
#include "qz/util.h"

namespace {

// Size of the heap block a cache-table list moves to. cache_append keeps the joined text at 32767
// bytes or less, so the terminator fits.
constexpr u32 CACHE_BUF = 32768;
// cache_append ignores further values once 33 are counted, which keeps its index into the length
// array within 0 to 32.
constexpr u32 CACHE_ENTRIES = 33;
// One address entry is 64 bytes of text plus a terminator. Entry k starts at k * 65, so the third
// one begins at byte 130.
constexpr u32 HA_ENTRY = 65;
constexpr u32 HA_ENTRIES = 5;
constexpr i32 EVENT_BAD_DIRECTORY = 687;

ini_name_lst global_exclude_db_name = {0, nullptr, nullptr};
// Set to 1 by each ini_exclude_db_name_calc call, even for a null text, and back to 0 when the
// list is dropped.
i32 global_ex_dbname_inited = 0;
// A nonzero count doubles as the mark that this list is already built; see
// ini_file_access_directory_init.
ini_name_lst global_file_access_directory = {0, nullptr, nullptr};

char* slot_of(ini_info* rec, u32 index) { return reinterpret_cast<char*>(ini_rec_slot(rec, index)); }
u32 width_of(u32 index) { return ini_para_width_arr[index]; }
// Slots are raw record bytes, so values are copied with memcpy instead of being read through a
// cast pointer, which would assume alignment and type.
i32 get_int(ini_info* rec, u32 index) {
  i32 v;
  std::memcpy(&v, ini_rec_slot(rec, index), 4);
  return v;
}
void put_int(ini_info* rec, u32 index, i32 v) { std::memcpy(ini_rec_slot(rec, index), &v, 4); }
double get_double(ini_info* rec, u32 index) {
  double v;
  std::memcpy(&v, ini_rec_slot(rec, index), 8);
  return v;
}
void put_double(ini_info* rec, u32 index, double v) { std::memcpy(ini_rec_slot(rec, index), &v, 8); }

// Removes one trailing separator only, so "/a//" becomes "/a/". The minimum length of two keeps a
// lone "/" intact.
void trim_path_end(char* s) {
  const size_t n = std::strlen(s);
  if (n >= 2 && (s[n - 1] == '/' || s[n - 1] == '\\')) s[n - 1] = '\0';
}

// Stores a text of at most `max` bytes that fits the slot; else ignored.
bool store(ini_info* rec, u32 index, const char* text, size_t max, bool trim = false) {
  const size_t n = std::strlen(text);
  const u32 w = width_of(index);
  // The width must also hold the terminator: a slot of 257 bytes takes a text of at most 256. On
  // refusal the slot keeps its former value.
  if (n > max || w == 0 || n >= w) return false;
  char* s = slot_of(rec, index);
  // Clearing the whole width removes the rest of a longer old value and supplies the terminator
  // that the copy leaves out. The text must therefore not lie in this same slot.
  std::memset(s, 0, w);
  std::memcpy(s, text, n);
  if (trim) trim_path_end(s);
  return true;
}

void warn(const char* fmt, const char* a) {
  aq_printf_inner(fmt, a);
  elog_report_ex(EL_WARNING, fmt, a);
}

// ---- long texts ------------------------------------------------------------

char** long_ptr(ini_info* rec, u32 index) {
  // The table row points into global_ini_info. The distance from the start of that record is the
  // same in every ini_info, so adding it to another record gives that record's own pointer field.
  const size_t off = static_cast<size_t>(static_cast<u8*>(qzini_alter_array_1[index].cur_slot) -
                                         reinterpret_cast<u8*>(&global_ini_info));
  return reinterpret_cast<char**>(reinterpret_cast<u8*>(rec) + off);
}

// A pointer that is still null is bound to the inline area on first use, so callers get a usable
// text for a fresh record.
char* long_text(ini_info* rec, u32 index) {
  char** p = long_ptr(rec, index);
  if (*p == nullptr) *p = slot_of(rec, index);
  return *p;
}

// The latest value: inline below 512 bytes, else a heap block of its own.
i32 long_latest(ini_info* rec, u32 index, const char* value) {
  const size_t n = std::strlen(value);
  char** p = long_ptr(rec, index);
  char* area = slot_of(rec, index);
  char* dst = area;
  // The terminator must fit inline too, so a value as long as the area itself already needs a heap
  // block.
  if (n >= INI_LONG_AREA) {
    dst = static_cast<char*>(os_malloc(n + 1));
    if (dst == nullptr) return EC_OUT_OF_MEMORY;
  }
  // Only a heap block may be freed, never the inline area inside the record. This comes after the
  // allocation, so running out of memory leaves the old value in place. The new value must not
  // point into the old text, which is gone before the copy.
  if (*p != nullptr && *p != area) os_free(*p);
  std::memcpy(dst, value, n + 1);
  *p = dst;
  return 0;
}

// Joins the values of repeated rows with commas into one text, and keeps the length of each value
// separately per list.
i32 cache_append(ini_info* rec, u32 index, const char* value) {
  u16* count = index == INI_RS_CACHE_TABLES ? &rec->rs_cache_count : &rec->clt_cache_count;
  u16* lens = index == INI_RS_CACHE_TABLES ? rec->rs_cache_lens : rec->clt_cache_lens;
  const size_t n = std::strlen(value);
  // An empty value or a full list is not an error; the row is passed over and reading goes on.
  if (n == 0 || *count >= CACHE_ENTRIES) return 0;
  char** p = long_ptr(rec, index);
  char* area = slot_of(rec, index);
  char* text = long_text(rec, index);
  const size_t have = std::strlen(text);
  // The comma counts only when text is already there: 5 bytes present and 3 new ones make 9.
  const size_t total = have + (have != 0 ? 1 : 0) + n;
  if (total <= CACHE_BUF - 1) {
    // The move from the inline area to the heap happens once, when the joined text first outgrows
    // the area. The block has its full final size at once, so later appends never reallocate.
    if (total >= INI_LONG_AREA && text == area) {
      char* block = static_cast<char*>(os_malloc(CACHE_BUF));
      if (block == nullptr) return EC_OUT_OF_MEMORY;
      // The extra byte carries the terminator over to the new block.
      std::memcpy(block, text, have + 1);
      *p = text = block;
    }
    if (have != 0) text[have] = ',';
    std::memcpy(text + have + (have != 0 ? 1 : 0), value, n + 1);
  }
  // Lengths are held in 16 bits, so a longer value is recorded as 65535 instead of wrapping round.
  lens[*count] = static_cast<u16>(n > 0xFFFF ? 0xFFFF : n);
  (*count)++;
  return 0;
}

// The display text of every LOAD_HTABLE value, at most 511 bytes.
void htable_display(ini_info* rec, const char* value) {
  char* t = rec->load_htable_list;
  const size_t have = strnlen(t, INI_LONG_AREA - 1);
  const size_t n = std::strlen(value);
  if (have == 0) {
    const size_t k = n < INI_LONG_AREA - 1 ? n : INI_LONG_AREA - 1;
    std::memcpy(t, value, k);
    t[k] = '\0';
    return;
  }
  // Counts the comma and the terminator: in an area of 512, 300 bytes present and 210 new ones
  // fill it exactly.
  if (have + 1 + n + 1 <= INI_LONG_AREA) {
    t[have] = ',';
    std::memcpy(t + have + 1, value, n + 1);
    return;
  }
  // With 510 bytes present, a comma would leave no room for even one byte of the value, so the
  // value is dropped whole.
  if (have >= 510 || have + n == 510 || have + n == 511) return;
  t[have] = ',';
  // Cuts the value to the room behind the comma. With 300 bytes present, 210 bytes go to positions
  // 301 to 510 and the terminator to 511.
  const size_t k = INI_LONG_AREA - 1 - (have + 1);
  std::memcpy(t + have + 1, value, k);
  t[INI_LONG_AREA - 1] = '\0';
}

// ---- name lists ---------------------------------------------------------------

i32 name_append(ini_name_lst* l, const char* text, size_t n, u64 len) {
  // The node is filled completely before it is linked, so a failed allocation leaves the list
  // unchanged.
  ini_name_node* node = static_cast<ini_name_node*>(os_malloc(sizeof(ini_name_node)));
  if (node == nullptr) return EC_OUT_OF_MEMORY;
  node->name = nullptr;
  // A null text gives a node without a name; the directory list uses such a node as a marker.
  if (text != nullptr) {
    node->name = static_cast<char*>(os_malloc(n + 1));
    if (node->name == nullptr) {
      os_free(node);
      return EC_OUT_OF_MEMORY;
    }
    // Exactly n bytes are taken, so callers can pass a piece from the middle of a comma-separated
    // text without terminating it first.
    std::memcpy(node->name, text, n);
    node->name[n] = '\0';
  }
  node->len = len;
  node->prev = l->tail;
  node->next = nullptr;
  if (l->tail != nullptr)
    l->tail->next = node;
  else
    l->head = node;
  l->tail = node;
  l->count++;
  return 0;
}

// Frees the nodes with their names and resets the header, so the list can be filled or destroyed
// again afterwards.
void name_destroy(ini_name_lst* l) {
  ini_name_node* n = l->head;
  while (n != nullptr) {
    // The link must be read before its node is freed.
    ini_name_node* next = n->next;
    os_free(n->name);
    os_free(n);
    n = next;
  }
  *l = {0, nullptr, nullptr};
}

bool same_ci(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// ---- single text rules -------------------------------------------------------------

void ctl_path_rule(ini_read_ctx* c, const char* value) {
  ini_info* rec = c->rec;
  // A path that does not fit ends the rule here, before any of the dependent paths change.
  if (!store(rec, INI_CTL_PATH, value, 256, true)) return;
  const char* ctl = slot_of(rec, INI_CTL_PATH);
  char dir[PATH_MAX];
  // The system path is derived only while it is empty, so one that was set before this row is
  // kept.
  if (slot_of(rec, INI_SYSTEM_PATH)[0] == '\0' && utl_cut_path_filename(ctl, dir) == 1)
    store(rec, INI_SYSTEM_PATH, dir, 256);
  // Unlike the system path, the configuration path is overwritten without a test, so a value set
  // before this row is lost.
  store(rec, INI_CONFIG_PATH, slot_of(rec, INI_SYSTEM_PATH), 256);
  char last[PATH_MAX];
  if (utl_cut_path(slot_of(rec, INI_SYSTEM_PATH), last) == 1) {
    char dfs[PATH_MAX + 4];
    // If the last part of the system path is DB1, the DFS path becomes "$/DB1", the form the
    // INI_DFS_PATH rule accepts.
    std::snprintf(dfs, sizeof dfs, "$/%s", last);
    store(rec, INI_DFS_PATH, dfs, 256);
  }
  slot_of(rec, INI_UDB_PATH)[0] = '\0';
  // Registering control files acts on the running process, so it is done only for the current
  // record. Other records just get their texts.
  if (!c->current) return;
  if (g_ini_svc.ctl_add_file != nullptr) g_ini_svc.ctl_add_file(ctl, 0);
  if (g_ini_svc.temp_ctl_add_file != nullptr && utl_cut_path_filename(ctl, dir) == 1) {
    char tmp[PATH_MAX + 16];
    std::snprintf(tmp, sizeof tmp, "%s/qztemp.ctl", dir);
    g_ini_svc.temp_ctl_add_file(tmp);
  }
}

// Names that a pseudo column may not take, compared without regard to case.
bool reserved_pseudo(const char* v) {
  return same_ci(v, "ROWID") || same_ci(v, "ROWNUM") || same_ci(v, "SYS_HIDE_COL_TABID");
}

i32 ini_file_name_convert_insert_low(qzenv* env, const char* text, ini_name_lst* list);

}  // namespace

// ---- exported list services ----------------------------------------------------------

QZ_API i32 ini_load_htab_insert(const char* name, ini_info* record) {
  // The whole text becomes one node. Commas are not split and duplicates are kept.
  return name_append(&record->load_list, name, std::strlen(name), 0);
}

QZ_API void ini_load_htab_destroy(ini_info* record) { name_destroy(&record->load_list); }

QZ_API i32 ini_file_name_convert_insert(qzenv* env, const char* text, ini_name_lst* list) {
  return ini_file_name_convert_insert_low(env, text, list);
}

QZ_API void ini_file_name_convert_lst_destroy(ini_name_lst* list) { name_destroy(list); }

QZ_API void ini_exclude_db_name_calc(const char* text) {
  global_ex_dbname_inited = 1;
  // Each call replaces the list and does not extend it. With a null text the list ends up empty.
  name_destroy(&global_exclude_db_name);
  if (text == nullptr) return;
  const char* p = text;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const size_t n = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
    // Empty pieces and pieces over 128 bytes are skipped, so "A,,B" gives two names. Blanks are
    // not trimmed and stay part of a name. An allocation failure ends the scan with the names
    // gathered so far.
    if (n > 0 && n <= 128 && name_append(&global_exclude_db_name, p, n, 0) != 0) return;
    if (comma == nullptr) return;
    p = comma + 1;
  }
}

QZ_API ini_name_lst* ini_get_exclude_db_name(void) { return &global_exclude_db_name; }

QZ_API void ini_get_exclude_db_name_deinit(void) {
  name_destroy(&global_exclude_db_name);
  global_ex_dbname_inited = 0;
}

QZ_API i32 is_exclude_db_name(const char* name) {
  // The case rule is read on each call, so the stored names keep their spelling and only the
  // comparison changes.
  const bool exact = ini_cur_int(INI_GLOBAL_STR_CASE_SENSITIVE) == 1;
  for (const ini_name_node* n = global_exclude_db_name.head; n != nullptr; n = n->next)
    if (exact ? std::strcmp(n->name, name) == 0 : same_ci(n->name, name)) return 1;
  return 0;
}

// Handles one piece of the list. A return of 1 means the piece was refused and the caller may go
// on; 0 means it was added.
QZ_API i32 ini_file_access_directory_init_low(const char* path, u32 len) {
  char piece[PATH_MAX];
  // Leaves two bytes free, one for a slash added below and one for the terminator.
  if (len >= sizeof piece - 1) len = sizeof piece - 2;
  std::memcpy(piece, path, len);
  piece[len] = '\0';
  struct stat st;
  // The piece must be a valid path name, an absolute directory, and not a symbolic link. A failing
  // lstat does not refuse it by itself.
  if (is_valid_pathname(piece, 0) != 1 || utl_is_absolute_dir_ex(piece) != 1 ||
      (lstat(piece, &st) == 0 && S_ISLNK(st.st_mode))) {
    elog_st_report(EVENT_BAD_DIRECTORY, 2, "FILE_ACCESS_DIRECTORY", piece);
    return 1;
  }
  // Every stored directory ends in a slash: "/data" is kept as "/data/". A piece without one may
  // have at most 255 bytes, so it is at most 256 once the slash is added.
  if (len == 0 || piece[len - 1] != '/') {
    if (len > 255) return 1;
    piece[len++] = '/';
    piece[len] = '\0';
  }
  return name_append(&global_file_access_directory, piece, len, 0);
}

QZ_API i32 ini_file_access_directory_init(const char* text) {
  // Once the list holds a node, later texts are ignored until ini_file_access_directory_deinit
  // empties it.
  if (text == nullptr || text[0] == '\0' || global_file_access_directory.count != 0) return 0;
  const size_t total = strnlen(text, 32767);
  u32 usable = 0;
  const char* p = text;
  const char* end = text + total;
  // The comparison includes the end itself, so the empty piece after a trailing comma is still
  // examined instead of being missed.
  while (p <= end) {
    const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
    const char* e = comma != nullptr ? comma : end;
    const i32 rc = ini_file_access_directory_init_low(p, static_cast<u32>(e - p));
    // A negative code is a real failure and drops the partly built list. A refused directory
    // returns 1 and merely does not count as usable.
    if (rc < 0) {
      name_destroy(&global_file_access_directory);
      return rc;
    }
    usable += rc == 0;
    if (comma == nullptr) break;
    p = comma + 1;
  }
  // When no piece was usable, a node without a name and with a length of all one bits is added. It
  // tells "configured, but nothing usable" from an empty list, and it makes the count nonzero so
  // the list is not built again.
  if (usable == 0) {
    const i32 rc = name_append(&global_file_access_directory, nullptr, 0, static_cast<u64>(-1));
    if (rc != 0) return rc;
  }
  return 0;
}

QZ_API void ini_file_access_directory_deinit(void) { name_destroy(&global_file_access_directory); }
QZ_API ini_name_lst* ini_get_file_access_directory(void) { return &global_file_access_directory; }

// Takes the first free entry. An address that is already present is not looked for and fills
// another entry. Null, a text over 64 bytes, and a full table all return 100.
QZ_API i32 ini_ha_inst_check_ip_set(ini_info* record, const char* text) {
  if (text == nullptr || std::strlen(text) > 64) return 100;
  char* base = record->ha_other_inst_ip;
  for (u32 k = 0; k < HA_ENTRIES; k++) {
    char* e = base + k * HA_ENTRY;
    if (e[0] != '\0') continue;
    std::memset(e, 0, HA_ENTRY);
    std::memcpy(e, text, std::strlen(text));
    return 0;
  }
  return 100;
}

// The output needs 65 bytes. An index of 5 or more leaves it untouched.
QZ_API void ini_ha_inst_check_ip_get(u32 k, char* out) {
  if (k >= HA_ENTRIES) return;
  std::memcpy(out, global_ini_info.ha_other_inst_ip + k * HA_ENTRY, 64);
  out[64] = '\0';
}

// Joins the used entries with slashes. The output must hold up to 325 bytes: five texts of 64,
// four slashes and the terminator.
QZ_API void ini_ha_inst_check_ip_to_str(char* out) {
  out[0] = '\0';
  for (u32 k = 0; k < HA_ENTRIES; k++) {
    const char* e = global_ini_info.ha_other_inst_ip + k * HA_ENTRY;
    if (e[0] == '\0') continue;
    if (out[0] != '\0') std::strcat(out, "/");
    std::strncat(out, e, 64);
  }
}

QZ_API i32 ini_set_pseudo_trxid_name(qzenv*, ini_info* record, const char* name) {
  const size_t n = std::strlen(name);
  // The two pseudo names must also differ from each other without regard to case, or a column name
  // could mean either.
  if (n == 0 || n > 128 || reserved_pseudo(name) || same_ci(name, slot_of(record, INI_PESUDO_PHYROWID_NAME)))
    return EC_INVALID_PARAMETER_VALUE_838;
  store(record, INI_PESUDO_TRXID_NAME, name, 128);
  return 0;
}

QZ_API i32 ini_set_pseudo_phyrowid_name(qzenv*, ini_info* record, const char* name) {
  const size_t n = std::strlen(name);
  // Repeating the name already in this slot is refused as well, which ini_set_pseudo_trxid_name
  // does not do for its own.
  if (n == 0 || n > 128 || reserved_pseudo(name) || same_ci(name, slot_of(record, INI_PESUDO_TRXID_NAME)) ||
      same_ci(name, slot_of(record, INI_PESUDO_PHYROWID_NAME)))
    return EC_INVALID_PARAMETER_VALUE_838;
  store(record, INI_PESUDO_PHYROWID_NAME, name, 128);
  return 0;
}

QZ_API void ini_set_trace_default_path(qzenv*) {
  const char* sys = static_cast<const char*>(qzini_alter_array_1[INI_SYSTEM_PATH].cur_slot);
  // A system path on ASM or DFS is not used as the base of the trace directory; the configuration
  // path takes its place.
  if (os_file_path_is_asm(sys) == 1 || os_file_path_is_dfs(sys) == 1)
    sys = static_cast<const char*>(qzini_alter_array_1[INI_CONFIG_PATH].cur_slot);
  char path[257];
  std::snprintf(path, sizeof path, "%s%s%s", sys, "/", "trace");
  ini_set_str_value(INI_TRACE_PATH, path);
}

QZ_API i32 ini_elog_err_arr_init(qzenv* env, const char* text) {
  static const char* const func = "ini_elog_err_arr_init";
  if (text == nullptr) {
    qzerr_stk_push(env, EC_INVALID_PARAMETER_VALUE_843, func, QZERR_TYPE_QZ);
    return EC_INVALID_PARAMETER_VALUE_843;
  }
  const size_t n = std::strlen(text);
  // An empty text is accepted and leaves the codes set earlier as they are.
  if (n == 0) return 0;
  u32 commas = 0;
  for (size_t i = 0; i < n; i++) commas += text[i] == ',';
  // Nine commas separate at most ten codes.
  if (n > 75 || commas > 9) {
    qzerr_stk_push(env, EC_INVALID_PARAMETER_VALUE_843, func, QZERR_TYPE_QZ);
    return EC_INVALID_PARAMETER_VALUE_843;
  }
  // The old codes go before parsing starts, so an error further on leaves only the codes parsed so
  // far. The INI_ELOG_ERR_ARR rule clears those too.
  elog_qzerr_clear();
  char buf[80];
  std::memcpy(buf, text, n + 1);
  char* p = buf;
  // One pass for each code the comma count promises. Runs of commas are skipped, so "1,,2"
  // promises three codes but yields two, and the third pass meets the end and fails. A trailing
  // comma fails in the same way.
  for (u32 k = 0; k <= commas; k++) {
    while (*p == ',') p++;
    if (*p == '\0') {
      qzerr_stk_push(env, EC_INVALID_PARAMETER_VALUE_843, func, QZERR_TYPE_QZ);
      return EC_INVALID_PARAMETER_VALUE_843;
    }
    char* comma = std::strchr(p, ',');
    // The start of the next item must be found before the comma is overwritten with a terminator.
    char* next = comma != nullptr ? comma + 1 : p + std::strlen(p);
    if (comma != nullptr) *comma = '\0';
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    size_t len = std::strlen(p);
    while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\t' || p[len - 1] == '\r' || p[len - 1] == '\n')) len--;
    p[len] = '\0';
    i64 v = 0;
    i32 rc;
    if (global_cfg_hook.text_to_int != nullptr) {
      rc = global_cfg_hook.text_to_int(env, p, static_cast<u32>(len), &v);
    } else {
      v = qz_atoi64_with_code(p, &rc);
      // An item made of blanks alone is empty after trimming and counts as invalid, whatever the
      // conversion reported.
      if (len == 0) rc = EC_INVALID_PARAMETER_VALUE_843;
    }
    if (rc < 0) {
      qzerr_stk_push(env, rc, func, QZERR_TYPE_QZ);
      return rc;
    }
    // The conversion yields 64 bits, so the range is tested before the cast could cut the value.
    if (v < INT32_MIN || v > INT32_MAX) {
      qzerr_stk_push(env, EC_INVALID_PARAMETER_VALUE_843, func, QZERR_TYPE_QZ);
      return EC_INVALID_PARAMETER_VALUE_843;
    }
    elog_qzerr_set(static_cast<i32>(v), 1);
    p = next;
  }
  return 0;
}

namespace {

i32 ini_file_name_convert_insert_low(qzenv* env, const char* text, ini_name_lst* list) {
  static const char* const func = "ini_file_name_convert_insert";
  const size_t n = std::strlen(text);
  // A trailing comma needs its own test, since "a,b,c," has three commas and would pass the pair
  // test below.
  if (n > 0 && text[n - 1] == ',') {
    qzerr_stk_push(env, EC_INVALID_PROCEDURE_PARAMETER, func, QZERR_TYPE_QZ);
    return EC_INVALID_PROCEDURE_PARAMETER;
  }
  u32 commas = 0;
  for (size_t i = 0; i < n; i++) commas += text[i] == ',';
  // Names come in pairs, and an even number of names has an odd number of commas. "a,b" has one
  // and passes; "a,b,c" has two and fails, as does an empty text with none.
  if (commas % 2 == 0) {
    qzerr_stk_push(env, EC_INVALID_INI_FILE_NAME_CONVERT, func, QZERR_TYPE_QZ);
    return EC_INVALID_INI_FILE_NAME_CONVERT;
  }
  const char* p = text;
  for (;;) {
    // The comma is located before leading blanks are skipped. That skip cannot pass a comma, so
    // the length computed from the two pointers is never negative.
    const char* comma = std::strchr(p, ',');
    while (*p == ' ' || *p == '\t') p++;
    size_t len = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
    // Only a name followed by a comma loses its trailing blanks; the last name keeps them.
    if (comma != nullptr)
      while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\t')) len--;
    // A failure empties the whole list, including pairs that earlier rows had added.
    if (len > 256) {
      name_destroy(list);
      qzerr_stk_push(env, EC_INVALID_PROCEDURE_PARAMETER, func, QZERR_TYPE_QZ);
      return EC_INVALID_PROCEDURE_PARAMETER;
    }
    const i32 rc = name_append(list, p, len, 0);
    if (rc != 0) {
      name_destroy(list);
      qzerr_stk_push(env, rc, func, QZERR_TYPE_QZ);
      return rc;
    }
    if (comma == nullptr) return 0;
    p = comma + 1;
  }
}

}  // namespace

// ---- the rules ------------------------------------------------------------------

void ini_rule_illegal(const char* name, const char* word) {
  // Only reports. Putting the replacement value in place is left to the caller.
  aq_printf_inner("Global parameter value of %s is illegal, use %s value!\n", name, word);
  elog_report_ex(EL_ERROR, "Global parameter value of %s is illegal, use %s value!\n", name, word);
}

i32 ini_rule_int_default(u32 index, u32 dpc_mode) {
  const ini_default_const& d = ini_default_const_arr[index];
  // Rows with a constant default have two values, chosen by whether the DPC mode is nonzero. For
  // other rows the default record is read.
  if (d.kind == INI_DEF_INT) return dpc_mode != 0 ? d.dpc_ival : d.ival;
  return get_int(&default_ini_info, index);
}

// Returns true when the row has a text rule here, false to leave the row to the caller. True does
// not mean that the value was stored: many unusable values are ignored with a result of 0, and
// only a nonzero result reports a failure.
bool ini_rule_text(ini_read_ctx* c, u32 index, const char* v, i32* rc) {
  ini_info* rec = c->rec;
  const char* name = qzini_alter_array_1[index].name;
  const size_t n = std::strlen(v);
  *rc = 0;
  switch (index) {
    case INI_CTL_PATH:
      ctl_path_rule(c, v);
      return true;
    case INI_CTL_BAK_PATH: case INI_SYSTEM_PATH: case INI_TEMP_PATH: case INI_BAK_PATH: case INI_AUD_PATH:
    case INI_DCR_PATH: case INI_BCT_PATH: case INI_XBOX_DUMP_PATH: case INI_UDB_PATH: case INI_PRIKEY_BAK_PATH:
      store(rec, index, v, 256, true);
      return true;
    case INI_CONFIG_PATH: case INI_TRACE_PATH:
      if (v[0] != '+') store(rec, index, v, 256, true);
      return true;
    case INI_DFS_PATH:
      // The second character is read only after the first matched, so an empty text is not read
      // past its terminator.
      if (v[0] == '$' && v[1] == '/') store(rec, index, v, 256, true);
      return true;
    case INI_SVR_LOG_FILE_PATH:
      if (n <= 256 && is_valid_pathname(v, 0) == 1) store(rec, index, v, 256, true);
      return true;
    case INI_SVR_LOG_NAME:
      store(rec, index, v, 256);
      return true;
    case INI_SQL_TRACE_MASK:
      // The binary mask is converted only after the text was stored, which keeps the two in
      // agreement.
      if (n <= 128 && ini_check_sql_log_mask(v, 1) == 1 && store(rec, index, v, 128))
        rec->sql_log_mask = ini_convert_sql_log_mask(v, 1);
      return true;
    case INI_INSTANCE_NAME: {
      if (n <= 128 && utl_is_valid_db_or_ins_name(v) == 1) {
        char up[129];
        // The loop includes the terminator. The cast to unsigned char is needed because toupper is
        // undefined for negative values, which bytes above 127 can be.
        for (size_t i = 0; i <= n; i++) up[i] = static_cast<char>(toupper(static_cast<unsigned char>(v[i])));
        store(rec, index, up, 128);
        return true;
      }
      char line[16];
      std::snprintf(line, sizeof line, "%u", c->line_no);
      aq_printf_inner("invalid instance name: %s\n", v);
      elog_report_ex(EL_ERROR, "Instance_name %s is illegal, file:%s, line:%s!\n", v, c->path, line);
      *rc = EC_INVALID_INSTANCE_NAME;
      return true;
    }
    case INI_INSTANCE_ADDR: {
      if (n > 128) {
        aq_printf_inner("invalid instance address: %s\n", v);
        *rc = EC_INVALID_INSTANCE_ADDRESS;
        return true;
      }
      char up[129];
      for (size_t i = 0; i <= n; i++) up[i] = static_cast<char>(toupper(static_cast<unsigned char>(v[i])));
      store(rec, index, up, 128);
      return true;
    }
    case INI_RLOG_HASH_NAME: case INI_LDAP_HOST: case INI_IPV6_ZID: case INI_DW_NAME: case INI_DPSVR_INST_NAME:
    case INI_UNIX_SOCKET_PATHNAME: case INI_QZLSNR_UXSOCK_PATHNAME: case INI_EP_GROUP_NAME: case INI_AP_GROUP_NAME:
      store(rec, index, v, 128);
      return true;
    case INI_DCRS_IP: case INI_AP_IP: case INI_LISTEN_IP:
      store(rec, index, v, 64);
      return true;
    case INI_LOG_FILE_POSTFIX_NAME:
      if (n >= 1) store(rec, index, v, 10);
      return true;
    case INI_TRC_LOG_MODULE:
      store(rec, index, v, 127);
      return true;
    case INI_ALLOWED_CLIENT_VERSIONS:
      store(rec, index, v, 511);
      return true;
    case INI_REDO_UNTIL_LSN:
      store(rec, index, v, 31);
      return true;
    case INI_EXCLUDE_RESERVED_WORDS:
      store(rec, index, v, 32767);
      return true;
    case INI_EXCLUDE_DB_NAME:
      // The excluded names belong to the whole process, so reading into another record must not
      // replace them.
      if (store(rec, index, v, 32767) && c->current) ini_exclude_db_name_calc(v);
      return true;
    case INI_FILE_ACCESS_DIRECTORY:
      if (store(rec, index, v, 32767)) {
        const i32 r = ini_file_access_directory_init(v);
        if (r < 0) *rc = r;
      }
      return true;
    case INI_COMM_ENCRYPT_NAME: case INI_AUTH_ENCRYPT_NAME: case INI_RANDOM_CRYPTO:
      if (n == 0 || store(rec, index, v, 128)) return true;
      // Reached when the value is too long. The communication cipher then gets a fixed name, while
      // the other two rows are emptied.
      if (index == INI_COMM_ENCRYPT_NAME)
        store(rec, index, "AES256_CFB", 128);
      else
        slot_of(rec, index)[0] = '\0';
      warn("Global parameter value of %s is illegal!\n", name);
      return true;
    case INI_SQLTUNE_CATEGORY:
      if (n == 0 || store(rec, index, v, 128)) return true;
      aq_printf_inner("Global parameter length of SQLTUNE_CATEGORY must less than %d!\n", 128);
      elog_report_ex(EL_WARNING, "Global parameter length of SQLTUNE_CATEGORY must less than %d!\n", 128);
      return true;
    case INI_BLOCK_ENCRYPTION_MODE:
      if (n == 0) return true;
      if (cyt_get_aes_cipher(v) != -1 && store(rec, index, v, 128)) return true;
      warn("Global parameter value of %s is illegal!\n", name);
      return true;
    case INI_NLS_DATE_FORMAT: case INI_NLS_TIME_FORMAT: case INI_NLS_TIMESTAMP_FORMAT: case INI_NLS_TIME_TZ_FORMAT:
    case INI_NLS_TIMESTAMP_TZ_FORMAT:
      if (n == 0 || store(rec, index, v, 75)) return true;
      aq_printf_inner("Global parameter value of %s must less than %d!\n", name, 75);
      elog_report_ex(EL_WARNING, "Global parameter value of %s must less than %d!\n", name, 75);
      return true;
    case INI_NLS_NUMERIC_CHARACTERS:
      if (n == 0) return true;
      if (n < 2 || n > 75) {
        aq_printf_inner("Global parameter length of NLS_NUMERIC_CHARACTERS must between %d and %d\n", 2, 75);
        elog_report_ex(EL_WARNING, "Global parameter length of NLS_NUMERIC_CHARACTERS must between %d and %d\n", 2, 75);
      } else if (nls_numeric_character_is_valid(v, static_cast<i32>(n), 0) == 1) {
        // The whole text is validated, but only its first two characters are kept.
        char two[3] = {v[0], v[1], '\0'};
        store(rec, index, two, 2);
      } else {
        warn("ERROR: NLS_NUMERIC_CHARACTERS value : %s is illegal!\n", v);
      }
      return true;
    case INI_COMMIT_WRITE: {
      i32 mode = 1;
      if (ini_commit_write_str_validate(c->env, v, &mode) == 0) {
        // Blanks are dropped before storing, so "IMMEDIATE, WAIT" is kept as "IMMEDIATE,WAIT".
        char packed[129];
        size_t k = 0;
        for (size_t i = 0; i < n && k < 128; i++)
          if (v[i] != ' ') packed[k++] = v[i];
        packed[k] = '\0';
        store(rec, index, packed, 128);
        rec->commit_write_mode = mode;
      } else {
        ini_rule_illegal(name, "default");
        // Text and mode are replaced together so that they keep describing the same behaviour. The
        // error stack is then cleared, because the failure has been dealt with and reading
        // continues.
        store(rec, index, "IMMEDIATE,WAIT", 128);
        rec->commit_write_mode = 1;
        qzerr_stk_clear(c->env);
      }
      return true;
    }
    case INI_ELOG_ERR_ARR:
      if (ini_elog_err_arr_init(c->env, v) == 0) {
        store(rec, index, v, 75);
      } else {
        ini_rule_illegal(name, "default");
        slot_of(rec, index)[0] = '\0';
        // Parsing may have set some codes before it failed, and they must not outlive the emptied
        // text.
        elog_qzerr_clear();
        qzerr_stk_clear(c->env);
      }
      return true;
    case INI_INVITED_IP: case INI_EXCLUDED_IP:
      // The validator is handed both the text slot and the address list of the row, so nothing is
      // stored here afterwards.
      if (ini_invited_excluded_ip_validate(c->env, v, slot_of(rec, index),
                                           index == INI_INVITED_IP ? &rec->invited_ip_list : &rec->excluded_ip_list) !=
          0) {
        ini_rule_illegal(name, "default");
        qzerr_stk_clear(c->env);
      }
      return true;
    // Both rows fill the same five entries in the order they are read.
    case INI_HA_INST_CHECK_IP: case INI_HA_OTHER_INST_IP:
      if (n <= 64 && ini_ha_inst_check_ip_set(rec, v) != 0) aq_printf_inner("set ha_inst_check_ip [%s] failed\n", v);
      return true;
    case INI_PESUDO_TRXID_NAME:
      if (std::strcmp(v, slot_of(rec, INI_PESUDO_PHYROWID_NAME)) != 0) ini_set_pseudo_trxid_name(c->env, rec, v);
      return true;
    case INI_PESUDO_PHYROWID_NAME:
      if (std::strcmp(v, slot_of(rec, INI_PESUDO_TRXID_NAME)) != 0) ini_set_pseudo_phyrowid_name(c->env, rec, v);
      return true;
    case INI_LOAD_TABLE:
      if (n != 0) *rc = long_latest(rec, index, v);
      return true;
    case INI_DB_FILE_NAME_CONVERT:
      if (n == 0) return true;
      *rc = long_latest(rec, index, v);
      // The text keeps only the latest row, while the list collects the pairs of all rows.
      if (*rc == 0) *rc = ini_file_name_convert_insert_low(c->env, v, &rec->db_file_name_convert_list);
      return true;
    case INI_LOAD_HTABLE:
      if (n == 0) return true;
      *rc = long_latest(rec, index, v);
      // Three forms are kept: the latest value as the long text, all values joined for display,
      // and one list node per row.
      htable_display(rec, v);
      if (*rc == 0) *rc = ini_load_htab_insert(v, rec);
      return true;
    case INI_RS_CACHE_TABLES: case INI_CLT_CACHE_TABLES:
      *rc = cache_append(rec, index, v);
      return true;
    default:
      return false;
  }
}

// Adjusts the value in place. A nonzero result, which only the isolation level can give, means the
// value is refused and not repaired.
i32 ini_rule_int(ini_read_ctx* c, u32 index, u32* v) {
  switch (index) {
    case INI_ISOLATION_LEVEL:
      if (*v != 0 && *v != 1 && *v != 3) {
        aq_printf_inner("Read ini error: name:%s value:%d\n", qzini_alter_array_1[index].name, static_cast<i32>(*v));
        return EC_INVALID_PROCEDURE_PARAMETER;
      }
      return 0;
    case INI_PARALLEL_POLICY:
      // Within 0 to 6 only 3 has both low bits set, so this test replaces 3 and lets 7 and above
      // through.
      if (*v <= 6 && (*v & 3u) == 3u) {
        *v = static_cast<u32>(ini_rule_int_default(index, c->dpc_mode));
        if (c->current) ini_rule_illegal(qzini_alter_array_1[index].name, "default");
      }
      if (c->current && *v == 4) *v = 5;
      return 0;
    case INI_PSEG_RECV:
      // Bits 4 to 6 must be clear and the low four bits at most 3. 0x13 is replaced because bit 4
      // is set; 0x83 passes.
      if ((*v & 0x70u) != 0 || (*v & 0xFu) > 3) {
        *v = static_cast<u32>(ini_rule_int_default(index, c->dpc_mode));
        ini_rule_illegal(qzini_alter_array_1[index].name, "default");
      }
      return 0;
    case INI_RS_BDTA_FLAG:
      if (*v != 2) *v = 0;
      return 0;
    case INI_RS_CAN_CACHE:
      if (c->dpc_mode != 0) *v = 0;
      return 0;
    case INI_MERGE_OPT_FLAG:
      // In a DPC mode bit 0 brings bit 3 with it: 1 becomes 9.
      if (c->dpc_mode != 0 && (*v & 1u) != 0) *v |= 8u;
      return 0;
    case INI_DIRECT_IO: {
      const char* rel = g_ini_svc.os_release != nullptr ? g_ini_svc.os_release() : nullptr;
      if (rel != nullptr && std::strcmp(rel, "2.6.0") < 0) *v = 0;
      return 0;
    }
    case INI_CLOB_LIKE_MAX_LEN:
      // These marks record which CLOB rows the file contained; ini_rule_derive_clob needs them
      // once reading is over.
      c->clob_like = true;
      return 0;
    case INI_CLOB_MAX_IFUN_LEN:
      c->clob_ifun = true;
      return 0;
    case INI_CLOB_MAX_CALC_LEN:
      c->clob_calc = true;
      return 0;
    default:
      return 0;
  }
}

void ini_rule_derive_clob(ini_read_ctx* c) {
  // A calculation length given in the file wins over any derived one.
  if (c->clob_calc) return;
  u32 v = 0;
  // Divides by 1024 and rounds up, so 2048 gives 2 and 2049 gives 3. The larger of this and the
  // LIKE length is used.
  if (c->clob_ifun) v = (static_cast<u32>(get_int(c->rec, INI_CLOB_MAX_IFUN_LEN)) + 1023) / 1024;
  if (c->clob_like) {
    const u32 like = static_cast<u32>(get_int(c->rec, INI_CLOB_LIKE_MAX_LEN));
    if (like > v) v = like;
  }
  if (v == 0) return;
  const u32 min = static_cast<u32>(qzini_alter_array_1[INI_CLOB_MAX_CALC_LEN].min);
  // The derived value bypasses the normal row reading, so the row's minimum is applied here.
  put_int(c->rec, INI_CLOB_MAX_CALC_LEN, static_cast<i32>(v < min ? min : v));
}

namespace {

bool file_exists(const char* p) {
  if (global_cfg_hook.path_check != nullptr) return global_cfg_hook.path_check(p) == 1;
  return access(p, F_OK) == 0;
}
bool dir_exists(const char* p) {
  if (global_cfg_hook.dir_check != nullptr) return global_cfg_hook.dir_check(p) == 1;
  return os_dir_is_exist(p) == 1;
}
bool asm_or_dfs(const char* p) { return os_file_path_is_asm(p) == 1 || os_file_path_is_dfs(p) == 1; }

// Fills only an empty slot: with a system path of "/data/DB1" and "bak" it becomes
// "/data/DB1/bak". A result over 256 bytes is refused by store and the slot stays empty.
void default_under_system(ini_info* rec, u32 index, const char* sub) {
  char* s = slot_of(rec, index);
  if (s[0] != '\0') return;
  char buf[600];
  std::snprintf(buf, sizeof buf, "%s%s%s", slot_of(rec, INI_SYSTEM_PATH), "/", sub);
  store(rec, index, buf, 256);
}

}  // namespace

i32 ini_rule_path_checks(ini_read_ctx* c) {
  ini_info* rec = c->rec;
  char* bct = slot_of(rec, INI_BCT_PATH);
  // Must be decided before the next line fills the slot, since the loop below treats a defaulted
  // path differently from a configured one.
  const bool bct_default = bct[0] == '\0' || same_ci(bct, "(null)");
  if (bct_default) store(rec, INI_BCT_PATH, slot_of(rec, INI_SYSTEM_PATH), 256);
  default_under_system(rec, INI_BAK_PATH, "bak");
  default_under_system(rec, INI_CTL_BAK_PATH, "ctl_bak");
  default_under_system(rec, INI_PRIKEY_BAK_PATH, "prikey_bak");
  static const u32 all[] = {INI_CTL_PATH, INI_CTL_BAK_PATH, INI_SYSTEM_PATH, INI_CONFIG_PATH,
                            INI_TEMP_PATH, INI_BAK_PATH, INI_BCT_PATH, INI_PRIKEY_BAK_PATH};
  static const u32 sp[] = {INI_SYSTEM_PATH, INI_CONFIG_PATH, INI_TEMP_PATH, INI_BCT_PATH};
  // In DPC mode 3 only four directories are checked; the control file and the backup paths are
  // left out.
  const bool sp_node = c->dpc_mode == 3;
  const u32* rows = sp_node ? sp : all;
  const u32 count = sp_node ? 4 : 8;
  for (u32 k = 0; k < count; k++) {
    const u32 idx = rows[k];
    const char* p = slot_of(rec, idx);
    bool ok;
    if (idx == INI_CTL_PATH) {
      ok = (asm_or_dfs(p) || file_exists(p)) && ini_path_is_os_tmpdir(p, 1) == 0;
    } else if (idx == INI_BCT_PATH && bct_default) {
      // A defaulted path is a copy of the system path, whose existence was tested earlier in the
      // same loop, so only the temporary-directory test remains.
      ok = ini_path_is_os_tmpdir(p, 0) == 0;
    } else {
      const bool in_tmp = ini_path_is_os_tmpdir(p, 0) == 1;
      const bool exists = asm_or_dfs(p) || dir_exists(p);
      ok = exists && !in_tmp;
      // A missing backup directory only gives a warning and the loop moves on. One inside the
      // temporary directory is still an error, as is any other missing directory.
      if (!exists && !in_tmp) {
        const char* w = idx == INI_BAK_PATH       ? "Read ini warning, default backup path [%s] does not exist. \n"
                        : idx == INI_CTL_BAK_PATH ? "Read ini warning, default qz.ctl backup path [%s] does not exist. \n"
                        : idx == INI_PRIKEY_BAK_PATH
                            ? "Read ini warning, default qz_service.prikey backup path [%s] does not exist. \n"
                            : nullptr;
        if (w != nullptr) {
          aq_printf_inner(w, p);
          continue;
        }
      }
    }
    if (!ok) {
      aq_printf_inner("Read ini error, name:%s, value:%s\n", qzini_alter_array_1[idx].name, p);
      elog_report_ex(EL_ERROR, "Read ini error, name:%s, value:%s\n", qzini_alter_array_1[idx].name, p);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
  }
  return 0;
}

void ini_rule_path_fallback(ini_read_ctx* c) {
  static const u32 dirs[] = {INI_CTL_BAK_PATH, INI_SYSTEM_PATH, INI_CONFIG_PATH, INI_TEMP_PATH,
                             INI_BAK_PATH, INI_PRIKEY_BAK_PATH};
  ini_info* rec = c->rec;
  // The control path names a file, so it is tested apart from the directories below.
  if (!file_exists(slot_of(rec, INI_CTL_PATH)))
    store(rec, INI_CTL_PATH, static_cast<const char*>(qzini_alter_array_1[INI_CTL_PATH].cur_slot), 256);
  for (u32 idx : dirs)
    if (!dir_exists(slot_of(rec, idx)))
      store(rec, idx, static_cast<const char*>(qzini_alter_array_1[idx].cur_slot), 256);
}

// The steps depend on their order, because later ones read values that earlier ones have just
// corrected.
void ini_rule_repairs(ini_read_ctx* c) {
  ini_info* rec = c->rec;
  auto gi = [rec](u32 i) { return get_int(rec, i); };
  auto si = [rec](u32 i, i32 v) { put_int(rec, i, v); };
  struct {
    u32 blk, buf, global;
  } hashes[] = {{INI_HJ_BLK_SIZE, INI_HJ_BUF_SIZE, INI_HJ_BUF_GLOBAL_SIZE},
                {INI_HAGR_BLK_SIZE, INI_HAGR_BUF_SIZE, INI_HAGR_BUF_GLOBAL_SIZE}};
  for (auto h : hashes) {
    // First the block is cut to the buffer size, then the global size is raised when the buffer
    // reaches it. It becomes twice the buffer but at least 500: a buffer of 200 gives 500, one of
    // 400 gives 800.
    if (gi(h.blk) > gi(h.buf)) si(h.blk, gi(h.buf));
    if (gi(h.buf) >= gi(h.global)) si(h.global, gi(h.buf) * 2 < 500 ? 500 : gi(h.buf) * 2);
  }
  if (static_cast<u32>(gi(INI_MAX_BUFFER)) < static_cast<u32>(gi(INI_BUFFER))) si(INI_MAX_BUFFER, gi(INI_BUFFER));
  if (gi(INI_SORT_BUF_SIZE) >= gi(INI_SORT_BUF_GLOBAL_SIZE))
    si(INI_SORT_BUF_GLOBAL_SIZE, gi(INI_SORT_BUF_SIZE) * 2 < 100 ? 100 : gi(INI_SORT_BUF_SIZE) * 2);
  // True when bit 0 is set and bit 2 is clear, as with a flag of 1 or 3 but not 5.
  if ((gi(INI_SORT_FLAG) & 5) == 1 && gi(INI_SORT_BLK_SIZE) > gi(INI_SORT_BUF_SIZE))
    si(INI_SORT_BLK_SIZE, gi(INI_SORT_BUF_SIZE));
  const bool olap1 = gi(INI_OLAP_FLAG) == 1;
  // A rate of practically zero is replaced by a value that depends on the OLAP flag. The tolerance
  // avoids an exact comparison of doubles.
  if (std::fabs(get_double(rec, INI_SEL_RATE_EQU)) < 1e-8) put_double(rec, INI_SEL_RATE_EQU, olap1 ? 0.2 : 0.025);
  if (std::fabs(get_double(rec, INI_SEL_RATE_SINGLE)) < 1e-8)
    put_double(rec, INI_SEL_RATE_SINGLE, olap1 ? 0.38 : 0.05);
  // The lookup cost is recomputed whatever the file said: the scan cost, but at least 2500. A scan
  // cost of 3000 gives 3000, one of 1000 gives 2500. Flag 0 works alike with 8333, and other flags
  // keep the value read.
  if (gi(INI_OLAP_FLAG) == 2) si(INI_LKUP_CPU, gi(INI_SCAN_CPU) > 2500 ? gi(INI_SCAN_CPU) : 2500);
  if (gi(INI_OLAP_FLAG) == 0) si(INI_LKUP_CPU, gi(INI_SCAN_CPU) > 8333 ? gi(INI_SCAN_CPU) : 8333);
  const char* trace = slot_of(rec, INI_TRACE_PATH);
  // Restricted to the global record because ini_set_trace_default_path reads and sets the current
  // values, not those of a record passed in.
  if (rec == &global_ini_info && (trace[0] == '\0' || os_dir_is_exist(trace) != 1)) ini_set_trace_default_path(c->env);
  // Must come before the limit is computed. With the reserve at no more than half the stack, the
  // subtraction cannot go negative. A stack of 8192 and a reserve of 5000 give a reserve of 4096
  // and a limit of 4194304.
  if (gi(INI_WORK_THRD_RESERVE_SIZE) > gi(INI_WORK_THRD_STACK_SIZE) / 2)
    si(INI_WORK_THRD_RESERVE_SIZE, gi(INI_WORK_THRD_STACK_SIZE) / 2);
  rec->work_thrd_stack_limit =
      static_cast<u32>(gi(INI_WORK_THRD_STACK_SIZE) - gi(INI_WORK_THRD_RESERVE_SIZE)) * 1024u;
  if (gi(INI_COMPATIBLE_MODE) == 1) {
    for (u32 i : {INI_NUMBER_MODE, INI_VIEW_PULLUP_FLAG, INI_SLCT_ERR_PROCESS_FLAG, INI_ENABLE_RQ_TO_INV, INI_COUNT_64BIT})
      si(i, 0);
    si(INI_DROP_CASCADE_VIEW, 1);
    si(INI_ENABLE_DIST_VIEW_UPDATE, 1);
    // Clears the bit worth 16 and keeps the others, so 21 becomes 5.
    si(INI_SUBQ_CVT_SPL_FLAG, gi(INI_SUBQ_CVT_SPL_FLAG) & ~16);
  } else if (gi(INI_COMPATIBLE_MODE) == 3 && gi(INI_MS_PARSE_PERMIT) == 0) {
    si(INI_MS_PARSE_PERMIT, 2);
  }
  const i32 phc = gi(INI_PHC_MODE_ENFORCE);
  // 0 and 15 leave the join switches as read. Otherwise bits 1, 2 and 3 set the index, hash and
  // merge join: 5 turns hash join on and the other two off.
  if (phc != 0 && phc != 15) {
    si(INI_ENABLE_INDEX_JOIN, (phc >> 1) & 1);
    si(INI_ENABLE_HASH_JOIN, (phc >> 2) & 1);
    si(INI_ENABLE_MERGE_JOIN, (phc >> 3) & 1);
  }
  if (c->dpc_mode != 0) {
    si(INI_DDL_AUTO_COMMIT, 1);
  } else {
    if (gi(INI_DDL_AUTO_COMMIT) == 0) si(INI_ID_RECYCLE_FLAG, 0);
    // This lowers the limit in the shared parameter table, not just in this record, so later
    // readers of the row's maximum see 1 too. A value of 2 already read is then brought down to
    // match.
    qzini_alter_array_1[INI_BDTA_PACKAGE_COMPRESS].max = 1;
    if (gi(INI_BDTA_PACKAGE_COMPRESS) == 2) si(INI_BDTA_PACKAGE_COMPRESS, 1);
  }
  // When bit 1 is set, the group number follows the worker thread count and replaces the value
  // read.
  if ((gi(INI_STHD_FLAG) & 2) != 0) si(INI_STHD_GRP_NUM, gi(INI_WORKER_THREADS));
}
