// The thread-to-CPU binding file "qzthrd.ini": one core range per thread
// type, read as file kind 25 (key lines only), and the round-robin
// hand-out of a type's cores.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_svc.h"
#include "os/os_mem.h"
#include "qz/container.h"
#include "qz/dbcfg.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"

// Keeps one core range per thread type in a hash table and hands out the cores of a range in turn.
// Initialisation builds an entry for each name in this map with its range unset, then has the ini
// reader pass key lines back through a registered callback, which parses each range into its
// entry. Lookups by name then read a range or take its next core with an atomic step. All of it
// works on the shared g_thd, so until the table is built the core lookups answer QZTHD_NONE.
const char qzthd_name_map[QZTHD_TYPE_COUNT][QZTHD_NAME_SIZE] = {
    "qz_audit_thd",   "qz_timwrk_thd",  "qz_rapply_thd",      "qz_rapredo_thd",    "qz_iocp_thd",
    "qz_wrkgrp_thd",  "qz_sqllog_thd",  "qz_rtrd_thd",        "qz_gbswrk_thd",     "qz_glswrk_thd",
    "qz_gtvwrk_thd",  "qz_aux_thd",     "qz_hio_thd",         "qz_osio_thd",       "qz_purge_thd",
    "qz_lbswrk_thd",  "qz_llswrk_thd",  "qz_ltvwrk_thd",      "qz_redolog_thd",    "rlog4_enc_cmpr_thd",
    "qz_asm_io_thd",  "qz_async_send_thd", "qz_rsyswrk_thd",  "qz_llog_thd",       "qz_sched_thd",
    "qz_pwr_thd",     "qz_chkpnt_thd",  "qz_trxbro_thd",      "qz_lpq_thd",        "qz_tskwrk_thd",
    "qz_sql_thd"};

namespace {

qzthd_cpu_cfg_sys_t g_thd = {nullptr, nullptr, 0};

// The table must exist here, as the modulus reads its cell count. Insertion and lookup both call
// this, so an entry is searched for in the cell it was put into.
u32 cell_of(const char* name) { return (qz_hash_get_fold(name) ^ 0x62946a4fu) % g_thd.type_hash->n_cells; }

i32 bad_range(const char* value) {
  aq_fprintf_inner(stderr, "Bind cpu core range value %s is invalid!\n", value);
  return EC_INVALID_INI_CONFIG_VALUE;
}

void trim_blanks(char* t) {
  char* b = t;
  while (*b == ' ' || *b == '\t') b++;
  size_t n = std::strlen(b);
  while (n > 0 && (b[n - 1] == ' ' || b[n - 1] == '\t')) n--;
  std::memmove(t, b, n);
  t[n] = '\0';
}

i32 svc_key(qzenv*, void*, void*, const char* key, const char* value, const char*) {
  return qzthd_cpu_cfg_add_value(key, value);
}
i32 svc_init(qzenv* env) { return qzthd_cpu_cfg_sys_init(env, nullptr); }

// Runs when the library is loaded, so the key callback and the init hook are registered without an
// explicit call.
__attribute__((constructor)) void register_thd(void) {
  g_ini_svc.other[25] = {nullptr, svc_key};
  g_ini_svc.thrd_init = svc_init;
}

}  // namespace

QZ_API qzthd_cpu_cfg_sys_t* qzthd_cpu_cfg_sys_get(void) { return &g_thd; }

// Clearing both pointers lets this run again, or on a half-built table, without freeing twice.
QZ_API void qzthd_cpu_cfg_sys_destory(struct qzenv* env) {
  if (g_thd.entries != nullptr) os_free(g_thd.entries);
  if (g_thd.type_hash != nullptr) qz_hash_table_free(env, g_thd.type_hash);
  g_thd.entries = nullptr;
  g_thd.type_hash = nullptr;
}

// The length check comes first, so a path over 256 characters is refused with the earlier table
// intact. After that the old table is dropped, and a failed read leaves no table at all.
QZ_API i32 qzthd_cpu_cfg_sys_init(struct qzenv* env, const char* path) {
  if (path != nullptr && std::strlen(path) > 256) return EC_INVALID_INI_CONFIG_VALUE;
  qzthd_cpu_cfg_sys_destory(env);
  g_thd.type_hash = qz_hash_create(env, QZTHD_TYPE_COUNT, __FILE__, __LINE__);
  g_thd.entries = static_cast<qzthd_cpu_cfg*>(os_malloc(sizeof(qzthd_cpu_cfg) * QZTHD_TYPE_COUNT));
  if (g_thd.type_hash == nullptr || g_thd.entries == nullptr) {
    qzthd_cpu_cfg_sys_destory(env);
    return EC_OUT_OF_MEMORY;
  }
  for (u32 i = 0; i < QZTHD_TYPE_COUNT; i++) {
    qzthd_cpu_cfg& e = g_thd.entries[i];
    std::memcpy(e.name, qzthd_name_map[i], QZTHD_NAME_SIZE);
    // QZTHD_NONE in next marks a type without a configured range; the hand-out stops on it.
    e.low = e.high = e.next = QZTHD_NONE;
    hash_cell& c = g_thd.type_hash->cells[cell_of(e.name)];
    e.chain = static_cast<qzthd_cpu_cfg*>(c.head);
    c.head = &e;
  }
  const i32 cpus = cpu_get_cpu_num();
  // The core count must be set before the file is read, because the range parser clamps against
  // it. It is held to 1..65535 to fit the field.
  g_thd.cpu_num = static_cast<u16>(cpus <= 0 ? 1 : (cpus > 0xFFFF ? 0xFFFF : cpus));
  char def[300];
  if (path == nullptr) {
    std::snprintf(def, sizeof def, "%s%s%s", cl::para_text(nullptr, INI_CONFIG_PATH), "/", "qzthrd.ini");
    path = def;
  }
  const i32 rc = ini_read_other_info_for_posix(env, path, 25);
  if (rc < 0) qzthd_cpu_cfg_sys_destory(env);
  return rc < 0 ? rc : 0;
}

QZ_API qzthd_cpu_cfg* qzthd_cpu_cfg_find_hash_node(const char* name) {
  if (g_thd.type_hash == nullptr || name == nullptr) return nullptr;
  for (qzthd_cpu_cfg* e = static_cast<qzthd_cpu_cfg*>(g_thd.type_hash->cells[cell_of(name)].head); e != nullptr;
       e = e->chain)
    if (strcasecmp(e->name, name) == 0) return e;
  return nullptr;
}

// Takes "[low,high]" or "[n]". A malformed text returns an error and leaves the entry unchanged,
// while a range past the machine's cores is clamped with a warning: with 8 cores "[2,11]" becomes
// 2..7 and "[9,12]" becomes 7..7.
QZ_API i32 qzthd_cpu_cfg_set_seq_value(const char* value, qzthd_cpu_cfg* entry) {
  const char* open = value;
  const char* close = std::strchr(value, ']');
  // Looks for a second '[' from the next character on; an empty value has none, so the search
  // stays on the terminator.
  const char* again = std::strchr(value + (value[0] != '\0' ? 1 : 0), '[');
  if (open[0] != '[' || close == nullptr || (again != nullptr && again < close)) return bad_range(value);
  char inner[300];
  const size_t n = static_cast<size_t>(close - open - 1);
  if (n >= sizeof inner) return bad_range(value);
  std::memcpy(inner, open + 1, n);
  inner[n] = '\0';
  size_t len = n;
  while (len > 0 && inner[len - 1] == ' ') inner[--len] = '\0';
  char* comma = nullptr;
  for (char* p = inner; *p != '\0'; p++) {
    if (*p == ',') {
      if (comma != nullptr) return bad_range(value);
      comma = p;
    } else if ((*p < '0' || *p > '9') && *p != ' ') {
      aq_fprintf_inner(stderr, "Bind cpu core range value %s is invalid! Range format error\n", value);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
  }
  char left[300], right[300];
  if (comma != nullptr) {
    *comma = '\0';
    std::strcpy(left, inner);
    std::strcpy(right, comma + 1);
  } else {
    // A single number serves as both ends: "[5]" gives 5..5.
    std::strcpy(left, inner);
    std::strcpy(right, inner);
  }
  trim_blanks(left);
  trim_blanks(right);
  u16 lo = static_cast<u16>(std::strtol(left, nullptr, 10));
  u16 hi = static_cast<u16>(std::strtol(right, nullptr, 10));
  if (hi >= g_thd.cpu_num) {
    aq_fprintf_inner(stderr, "%s is invalid! Right value %d should be less than machine cpu num %d\n", value, hi,
                     g_thd.cpu_num);
    elog_report_ex(EL_WARNING, "%s is invalid! Right value %d should be less than machine cpu num %d\n", value, hi,
                   g_thd.cpu_num);
    hi = static_cast<u16>(g_thd.cpu_num - 1);
  }
  if (hi < lo) {
    aq_fprintf_inner(stderr, "%s is invalid! Left value should be less than right value \n", value);
    elog_report_ex(EL_WARNING, "%s is invalid! Left value should be less than right value\n", value);
    lo = hi;
  }
  entry->low = lo;
  entry->high = hi;
  // Stored last and with release order, so a thread that acquires this next also sees the new low
  // and high.
  __atomic_store_n(&entry->next, lo, __ATOMIC_RELEASE);
  return 0;
}

QZ_API i32 qzthd_cpu_cfg_add_value(const char* name, const char* value) {
  qzthd_cpu_cfg* e = qzthd_cpu_cfg_find_hash_node(name);
  if (e == nullptr) {
    aq_fprintf_inner(stderr, "Thread type name value %s is invalid!\n", name != nullptr ? name : "");
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  return qzthd_cpu_cfg_set_seq_value(value != nullptr ? value : "", e);
}

QZ_API u16 qzthd_cpu_cfg_find_seq_next(struct qzenv* env, const char* name) {
  (void)env;
  if (cl::para_int(nullptr, INI_QZTHRD_INI) == 0 || g_thd.type_hash == nullptr) return QZTHD_NONE;
  qzthd_cpu_cfg* e = qzthd_cpu_cfg_find_hash_node(name);
  if (e == nullptr) {
    aq_fprintf_inner(stderr, "Thread type name value %s is invalid!\n", name != nullptr ? name : "");
    return QZTHD_NONE;
  }
  // Threads of one type may start together: each takes its own core.
  u16 cur = __atomic_load_n(&e->next, __ATOMIC_ACQUIRE);
  for (;;) {
    if (cur == QZTHD_NONE) return QZTHD_NONE;
    // Wraps to the low end after the high one: 2..4 hands out 2, 3, 4, 2. The sum is an int, so it
    // does not overflow at 65535.
    const u16 nxt = static_cast<u16>(cur + 1 > e->high ? e->low : cur + 1);
    // A failed exchange reloads cur with the value another thread stored, and the loop tries again
    // from there; the winner alone gets cur.
    if (__atomic_compare_exchange_n(&e->next, &cur, nxt, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return cur;
  }
}

// Leaves next alone, so asking for the range uses up no core. Both outputs stay QZTHD_NONE when
// the feature is off, the table is missing or the name is unknown.
QZ_API void qzthd_cpu_cfg_get_by_name(struct qzenv* env, const char* name, u16* low, u16* high) {
  (void)env;
  *low = *high = QZTHD_NONE;
  if (cl::para_int(nullptr, INI_QZTHRD_INI) == 0 || g_thd.type_hash == nullptr) return;
  const qzthd_cpu_cfg* e = qzthd_cpu_cfg_find_hash_node(name);
  if (e == nullptr) return;
  *low = e->low;
  *high = e->high;
}
