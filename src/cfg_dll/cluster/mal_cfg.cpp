// The MAL site table: start and stop, the reader callbacks of "qzmal.ini"
// (file kind 1), the look-ups and the global keys.
//
// Lock: the record's own mutex.  The callbacks without a caller record,
// the by-name and by-address look-ups and the info copies take it; the
// find look-ups, getters and setters do not (their callers hold it when
// they need a stable table).
#include "cfg_dll/cluster/mal_cfg.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "cfg_dll/cfg_fork.h"
#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_svc.h"
#include "os/os_mem.h"
#include "qz/comm.h"
#include "qz/elog.h"
#include "qz/errcodes.h"

// The record is large and only hosts use it, so it is made on first need
// (zeroed) instead of sitting in every process's data; the mutex is small
// and static (all zeros: an unlocked mutex with default attributes).
static mal_cfg_sys_t* g_mal_sys = nullptr;
static os_mutex2 g_mal_mutex = {};
// Guards only the creation of the record. It is apart from the table mutex, so mal_sys_make can
// run before a caller enters the table lock, as rec_lock and mal_cfg_sys_info_get do.
static pthread_mutex_t g_make_mutex = PTHREAD_MUTEX_INITIALIZER;
// The value is not used; its initialiser is there to call cfg_fork_enrol while static data is set
// up.
[[maybe_unused]] static const i32 FORK_STEPS_ENROLLED = cfg_fork_enrol();

// Index 0 is the table mutex; any other index gives the creation mutex.
pthread_mutex_t* mal_cfg_fork_mutex(u32 i) { return i == 0 ? &g_mal_mutex.mutex : &g_make_mutex; }

// Returns NULL until some caller has gone through mal_sys_make. The acquire load pairs with the
// release store there, so a thread that sees the pointer also sees the zeroed contents.
mal_cfg_sys_t* mal_sys() { return __atomic_load_n(&g_mal_sys, __ATOMIC_ACQUIRE); }

// Double-checked creation: the common case returns without a lock, and the pointer is tested again
// under g_make_mutex so that two first callers cannot both allocate. A failed allocation returns
// NULL and stores nothing, so a later call tries again.
mal_cfg_sys_t* mal_sys_make() {
  mal_cfg_sys_t* r = mal_sys();
  if (r != nullptr) return r;
  pthread_mutex_lock(&g_make_mutex);
  r = g_mal_sys;
  if (r == nullptr) {
    r = static_cast<mal_cfg_sys_t*>(os_malloc(sizeof(mal_cfg_sys_t)));
    if (r != nullptr) {
      // Zeroing must come before the store below: once the pointer is published, other threads
      // read the record without this mutex.
      std::memset(static_cast<void*>(r), 0, sizeof *r);
      __atomic_store_n(&g_mal_sys, r, __ATOMIC_RELEASE);
    }
  }
  pthread_mutex_unlock(&g_make_mutex);
  return r;
}

namespace {

// Key rows of the MAL block of the key table.
enum : u32 {
  // These values are compared with the index from ini_get_other_ini_array_index, which also
  // indexes other_ini_alter_array. The numbers must therefore follow the row order of that table;
  // a row moved there needs the same move here.
  K_INST_NAME = 0, K_HOST = 1, K_PORT = 2, K_CHECK_INTERVAL = 3, K_COMBIN_BUF_SIZE = 4, K_SEND_THRESHOLD = 5,
  K_CONN_FAIL_INTERVAL = 6, K_COMPRESS_LEVEL = 7, K_INST_HOST = 8, K_INST_PORT = 9, K_LOGIN_TIMEOUT = 10,
  K_UTHR_FLAG = 11, K_BUF_SIZE = 12, K_VPOOL_SIZE = 13, K_SYS_BUF_SIZE = 14, K_TEMP_PATH = 15, K_LEAK_CHECK = 16,
  K_MESSAGE_CHECK = 17, K_DW_PORT = 18, K_LINK_MAGIC = 19, K_USE_RDMA = 20, K_RDMA_N_TSK = 21,
  K_INST_DW_PORT = 22, K_CHECK_TIMEOUT = 23, K_CHECK_IP = 24, K_MSG_ENCRYPT = 25, K_RDMA_MAGIC = 26,
  K_COUNT = 27
};

// A true result lets mal_cfg_add_value accept the key while no site is open (site is NULL). A key
// that writes through the site pointer must therefore stay out of this list, or store_int would
// dereference NULL.
bool is_global_key(u32 row) {
  switch (row) {
    case K_CHECK_INTERVAL: case K_CONN_FAIL_INTERVAL: case K_COMBIN_BUF_SIZE: case K_SEND_THRESHOLD:
    case K_COMPRESS_LEVEL: case K_LOGIN_TIMEOUT: case K_BUF_SIZE: case K_SYS_BUF_SIZE: case K_VPOOL_SIZE:
    case K_UTHR_FLAG: case K_TEMP_PATH: case K_LEAK_CHECK: case K_USE_RDMA: case K_RDMA_N_TSK:
    case K_MESSAGE_CHECK: case K_CHECK_TIMEOUT: case K_CHECK_IP: case K_MSG_ENCRYPT:
      return true;
    default:
      return false;
  }
}

// For these ports 0 passes even when the table's minimum is higher, so a file can state that a
// port is unset.
bool zero_allowed(u32 row) { return row == K_PORT || row == K_INST_PORT || row == K_DW_PORT || row == K_INST_DW_PORT; }

const char* path_text(const char* path) { return path == nullptr ? "" : path; }

void invalid_value(const char* key, const char* path) {
  aq_fprintf_inner(stderr, "Value of [%s] is invalid in [%s]!\n", key, path_text(path));
  elog_report_ex(EL_ERROR, "Value of [%s] is invalid in [%s]!\n", key, path_text(path));
}

// The text an address key stores: a valid IPv6 address in brackets loses
// them.  false when what is stored would not fit 64 characters.
bool store_host(char* field, const char* value) {
  // Works out the stored length before writing, so a refused value leaves field untouched. The
  // field needs MAL_HOST_MAX + 1 bytes.
  const size_t n = std::strlen(value);
  if (value[0] == '[' && n >= 2 && ipv6_validate(value) == 1) {
    const char* close = std::strrchr(value, ']');
    // The length between the brackets: for "[::1]" close is at index 4, so inner is 4 - 0 - 1 = 3
    // and "::1" is copied from value + 1.
    const size_t inner = close != nullptr && close > value ? static_cast<size_t>(close - value - 1) : n - 1;
    if (inner > MAL_HOST_MAX) return false;
    std::memcpy(field, value + 1, inner);
    field[inner] = '\0';
    return true;
  }
  if (n > MAL_HOST_MAX) return false;
  std::memcpy(field, value, n + 1);
  return true;
}

// Takes the table mutex only when the caller brought no record; a caller that passes one is
// responsible for its locking. The destructor releases the mutex on each return path, which is why
// callbacks can return early from anywhere.
struct rec_lock {
  mal_cfg_sys_t* rec;
  bool held;
  // rec may still be NULL when the allocation failed, and the mutex is held even then. Users must
  // test rec before using it.
  explicit rec_lock(mal_cfg_sys_t* r) : rec(r != nullptr ? r : mal_sys_make()), held(r == nullptr) {
    if (held) mal_cfg_sys_enter();
  }
  ~rec_lock() {
    if (held) mal_cfg_sys_exit();
  }
  rec_lock(const rec_lock&) = delete;
  rec_lock& operator=(const rec_lock&) = delete;
};

// Stores an integer key (range already checked).
void store_int(mal_cfg_sys_t* r, mal_cfg* site, u32 row, u32 v) {
  // site may be NULL here for a global key, so only the port and magic cases may touch it. The
  // narrowing to 16 bits relies on the range check in mal_cfg_add_value.
  const u16 port = static_cast<u16>(v);
  const i32 iv = static_cast<i32>(v);
  switch (row) {
    case K_PORT: site->mal_port = port; break;
    case K_INST_PORT: site->mal_inst_port = port; break;
    case K_DW_PORT: site->mal_dw_port = port; break;
    case K_INST_DW_PORT: site->mal_inst_dw_port = port; break;
    case K_LINK_MAGIC: site->mal_link_magic = port; break;
    case K_RDMA_MAGIC: site->mal_rdma_magic = port; break;
    // Intervals of 1 and 2 are raised to 3; 0 stays 0 and 3 or more is kept as given.
    case K_CHECK_INTERVAL: r->check_interval = (iv == 1 || iv == 2) ? 3 : iv; break;
    case K_COMBIN_BUF_SIZE:
      // While use_rdma is on the size is forced to 0. Otherwise 1 to 127 are raised to 128: 100
      // becomes 128, while 0 and 200 stay as they are.
      r->combin_buf_size = r->use_rdma != 0 ? 0 : (iv >= 1 && iv <= 127 ? 128 : iv);
      break;
    case K_SEND_THRESHOLD: r->send_threshold = iv; break;
    case K_CONN_FAIL_INTERVAL: r->conn_fail_interval = iv; break;
    case K_COMPRESS_LEVEL: r->compress_level = static_cast<u8>(iv); break;
    case K_LOGIN_TIMEOUT: r->login_timeout = iv; break;
    case K_UTHR_FLAG: break;  // the parameter MAL_UTHR_FLAG rules
    case K_BUF_SIZE: r->buf_size = iv; break;
    case K_VPOOL_SIZE: r->vpool_size = iv; break;
    case K_SYS_BUF_SIZE: r->sys_buf_size = iv; break;
    case K_LEAK_CHECK: r->leak_check = iv; break;
    case K_MESSAGE_CHECK: r->message_check = static_cast<u8>(iv); break;
    case K_USE_RDMA:
      // Turning the flag on also clears a size read earlier. Together with the test in the
      // K_COMBIN_BUF_SIZE case, the result is 0 whichever of the two keys comes first in the file.
      r->use_rdma = iv;
      if (iv != 0) r->combin_buf_size = 0;
      break;
    case K_RDMA_N_TSK: r->rdma_n_tsk = iv; break;
    case K_CHECK_TIMEOUT: r->check_timeout = iv; break;
    // The value 2 is accepted but stored as 0; other values are kept.
    case K_MSG_ENCRYPT: r->msg_encrypt = iv == 2 ? 0 : iv; break;
    default: break;
  }
}

// r is NULL while no record was made: nothing is found.
mal_cfg* find_by(mal_cfg_sys_t* r, const char* text, size_t field_off) {
  // field_off is the byte offset of a text field inside mal_cfg, so one loop serves both the site
  // name and the instance name. The field must be a terminated character array. Case is ignored
  // and the lowest seqno wins.
  if (r == nullptr || text == nullptr) return nullptr;
  for (u32 i = 0; i < r->n_site; ++i) {
    const char* f = reinterpret_cast<const char*>(&r->sites[i]) + field_off;
    if (strcasecmp(f, text) == 0) return &r->sites[i];
  }
  return nullptr;
}

// The kind-1 handlers of the sectioned reader.
i32 svc_section(qzenv*, void* target, const char* name, void** out, const char* path) {
  // site stays NULL when mal_cfg_create fails, so the reader never gets a pointer to a refused
  // section.
  mal_cfg* site = nullptr;
  const i32 rc = mal_cfg_create(name, &site, static_cast<mal_cfg_sys_t*>(target), path);
  *out = site;
  return rc;
}
i32 svc_key(qzenv*, void* target, void* cur, const char* key, const char* value, const char* path) {
  return mal_cfg_add_value(static_cast<mal_cfg_sys_t*>(target), static_cast<mal_cfg*>(cur), key, value, path);
}
// Passing no path makes mal_cfg_sys_init build it from the configuration directory, and passing no
// error buffer makes a failed validation come back as the general read error.
i32 svc_init(qzenv* env) { return mal_cfg_sys_init(ini_info_get(env), nullptr, 1, nullptr); }

// The start-up road of the parameter file starts this module through the
// service seam.
__attribute__((constructor)) void register_mal(void) {
  // Slot 1 is the file kind that mal_cfg_sys_init passes to the reader; the two numbers must stay
  // equal, or the sections would reach other handlers.
  g_ini_svc.other[1] = {svc_section, svc_key};
  g_ini_svc.mal_pre_init = mal_cfg_sys_pre_init;
  g_ini_svc.mal_init = svc_init;
  g_ini_svc.mal_destroy = mal_cfg_sys_destroy;
}

}  // namespace

// ---- start and stop ------------------------------------------------------------

QZ_API void mal_cfg_sys_pre_init(void) {
  // Leaves a record of zeros, not of defaults; those come with mal_cfg_sys_init. No lock is taken,
  // so no other thread may be using the table yet.
  mal_cfg_sys_t* r = mal_sys_make();
  if (r != nullptr) std::memset(static_cast<void*>(r), 0, sizeof *r);
  os_mutex2_create(&g_mal_mutex);
}

QZ_API void mal_cfg_sys_set_def_ini(ini_info* ini) {
  mal_cfg_sys_t* rp = mal_sys_make();
  if (rp != nullptr) mal_set_defaults(rp, ini);
}

void mal_set_defaults(mal_cfg_sys_t* rp, ini_info* ini) {
  // Sets only the service-wide values. The sites, n_site and self are left alone, so a caller that
  // wants an empty table must clear them itself, as mal_reset does.
  mal_cfg_sys_t& r = *rp;
  r.check_interval = 30;
  r.conn_fail_interval = 10;
  r.login_timeout = 15;
  // The only place that sets uthr_flag to a configured value: store_int accepts the file key but
  // drops its value.
  r.uthr_flag = cl::para_int(ini, INI_MAL_UTHR_FLAG);
  r.combin_buf_size = 0;
  r.send_threshold = 2048;
  r.check_timeout = 0;
  r.check_ip[0] = '\0';
  r.sys_buf_size = 0;
  r.buf_size = cl::para_int(ini, INI_MAIL_BUF_SIZE);
  r.vpool_size = cl::para_int(ini, INI_MAIL_VPOOL_SIZE);
  r.compress_level = 0;
  r.temp_path[0] = '\0';
  r.leak_check = cl::para_int(ini, INI_MAL_LEAK_CHECK);
  r.message_check = 0;
  r.msg_encrypt = 0;
  r.use_rdma = 0;
  r.rdma_n_tsk = 10;
  r.print_flag = 0;
  r.magic_flag = 0;
}

// Brings the module up with an empty table and default values, without reading the file. It wipes
// the record and creates the mutex, so it must run before the table is shared.
QZ_API i32 mal_cfg_sys_init_ex(ini_info* ini) {
  mal_cfg_sys_t* r = mal_sys_make();
  if (r == nullptr) return EC_OUT_OF_MEMORY;
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  mal_cfg_sys_set_def_ini(ini);
  os_mutex2_create(&g_mal_mutex);
  return 0;
}

namespace {

// The record as a start leaves it before the file is read: no site, the
// defaults of the service-wide values.
void mal_reset(mal_cfg_sys_t* r, ini_info* ini) {
  // Used before the file is read and after each failure, so a failed start leaves the same state
  // as one that found no sites. It takes no lock itself.
  r->n_site = 0;
  r->self = nullptr;
  std::memset(static_cast<void*>(r->sites), 0, sizeof r->sites);
  mal_cfg_sys_set_def_ini(ini);
}

}  // namespace

// Resets the record, picks the file, lets the reader fill the table through the registered
// callbacks, then validates the result. A failure in the read or the validation wipes the table
// again, so callers see either a full configuration or none.
QZ_API i32 mal_cfg_sys_init(ini_info* ini, const char* path, i32 check_self, char* err_buf) {
  mal_cfg_sys_t* r = mal_sys_make();
  if (r == nullptr) return EC_OUT_OF_MEMORY;
  mal_reset(r, ini);
  char file[257];
  // The limit is one less than the array, which leaves room for the terminator.
  if (path != nullptr) cl::copy(file, path, 256);
  else if (!cl::join_path(file, sizeof file, cl::para_text(ini, INI_CONFIG_PATH), "qzmal.ini"))
    return EC_FAILED_TO_READ_MAL_CONFIGURATION;
  struct stat st;
  // With INI_MAL_INI set the reader runs even when the file does not exist, so its absence can be
  // reported as an error. With it unset a missing file is skipped, and validation then sees an
  // empty table with defaults.
  if (cl::para_int(ini, INI_MAL_INI) != 0 || stat(file, &st) == 0) {
    // The table mutex is not held here: callbacks that are given no record take it themselves for
    // each section and key.
    if (ini_read_other_info_for_posix_low(nullptr, file, 1, nullptr) < 0) {
      // Nothing of a half-read file stays: no site and no value it set.
      mal_reset(r, ini);
      return EC_FAILED_TO_READ_MAL_CONFIGURATION;
    }
  }
  const i32 rc = mal_cfg_sys_validate(ini, check_self, file, err_buf);
  if (rc == 0) return 0;
  mal_reset(r, ini);
  aq_fprintf_inner(stderr, "Read %s error.\n", file);
  // A caller with an error buffer gets the exact validation code; one without it gets the general
  // read error.
  return err_buf != nullptr ? rc : EC_FAILED_TO_READ_MAL_CONFIGURATION;
}

// Hides the sites by setting the count to 0; their bytes stay until mal_cfg_init zeroes a slot for
// reuse. The service-wide values are kept. It does not lock, so mal_cfg_sys_destroy wraps it in
// the mutex.
QZ_API void mal_cfg_sys_clear(void) {
  mal_cfg_sys_t* r = mal_sys();
  if (r == nullptr) return;
  r->n_site = 0;
  r->self = nullptr;
}

QZ_API void mal_cfg_sys_destroy(void) {
  mal_cfg_sys_enter();
  mal_cfg_sys_clear();
  mal_cfg_sys_exit();
  // The mutex is released above before it is freed. The record itself is not freed, so pointers
  // handed out earlier still point to allocated memory.
  os_mutex2_free(&g_mal_mutex);
}

QZ_API void mal_cfg_sys_enter(void) { os_mutex2_enter(&g_mal_mutex); }
QZ_API void mal_cfg_sys_exit(void) { os_mutex2_exit(&g_mal_mutex); }
// Unlike mal_sys this makes the record when there is none, so NULL here means that the allocation
// failed.
QZ_API mal_cfg_sys_t* mal_cfg_sys_get(void) { return mal_sys_make(); }

// ---- reader callbacks --------------------------------------------------------------

QZ_API i32 mal_cfg_create(const char* name, mal_cfg** site_out, mal_cfg_sys_t* rec, const char* path) {
  // Cleared first, so the caller holds NULL after any failure below.
  if (site_out != nullptr) *site_out = nullptr;
  // A name that is too long is refused, not cut: two long names with the same beginning could
  // otherwise end up as one.
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > MAL_NAME_MAX) {
    aq_fprintf_inner(stderr, "[subname] is error in %s.\n", path_text(path));
    elog_report_ex(EL_ERROR, "[subname] is error in %s.", path_text(path));
    return EC_INVALID_CONFIGURATION_SECTION_NAME;
  }
  // One lock spans the duplicate test, the choice of the slot and the new count, so two callers
  // without a record cannot claim the same slot.
  rec_lock lk(rec);
  mal_cfg_sys_t* r = lk.rec;
  if (r == nullptr) return EC_OUT_OF_MEMORY;
  // The comparison ignores case, so [db1] after [DB1] counts as a duplicate.
  if (mal_cfg_sys_find_mal(r, name) != nullptr) {
    aq_fprintf_inner(stderr, "[%s] is duplicated in %s.\n", name, path_text(path));
    elog_report_ex(EL_ERROR, "[%s] is duplicated in %s.", name, path_text(path));
    return EC_DUPLICATE_CONFIGURATION_NAME;
  }
  if (r->n_site >= MAL_MAX_SITES) {
    aq_fprintf_inner(stderr, "TOO MUCH MAL CONFIGURATION in %s.\n", path_text(path));
    return EC_TOO_MUCH_MAL_CONFIGURATION;
  }
  mal_cfg* site = &r->sites[r->n_site];
  mal_cfg_init(site, name);
  // The seqno is the slot index, and the look-ups by seqno index sites directly with it. The first
  // site gets 0 and n_site becomes 1. It must be set after mal_cfg_init, which zeroes the whole
  // slot.
  site->seqno = r->n_site;
  // The count is raised last, so a slot is within the searched range only once its name and seqno
  // are set.
  r->n_site = static_cast<u16>(r->n_site + 1);
  if (site_out != nullptr) *site_out = site;
  return 0;
}

QZ_API i32 mal_cfg_add_value(mal_cfg_sys_t* rec, mal_cfg* site, const char* key, const char* value,
                             const char* path) {
  // A negative row means an unknown key. Checks run in a fixed order: section, value length, key,
  // integer range, then the store. Without a site an unknown key is reported as an invalid file;
  // inside a site it is an invalid parameter.
  const i32 row = ini_get_other_ini_array_index(key);
  if (site == nullptr && (row < 0 || !is_global_key(static_cast<u32>(row)))) {
    aq_fprintf_inner(stderr, "Invalid [mal_name] or the file contains unrecognized characters in [%s]!\n",
                     path_text(path));
    elog_report_ex(EL_ERROR, "Invalid [mal_name] or the file contains unrecognized characters in [%s]!\n",
                   path_text(path));
    return EC_INVALID_INI_FILE;
  }
  const char* key_text = key == nullptr ? "" : key;
  const size_t vlen = value == nullptr ? 0 : std::strlen(value);
  // 128 characters plus the terminator exactly fill v below, so this bound and the array size must
  // change together.
  if (vlen == 0 || vlen > 128) {
    invalid_value(key_text, path);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  char v[129];
  std::memcpy(v, value, vlen + 1);
  rec_lock lk(rec);
  mal_cfg_sys_t* r = lk.rec;
  if (r == nullptr) return EC_OUT_OF_MEMORY;
  if (row < 0) {
    invalid_value(key_text, path);
    return EC_INVALID_INI_CONFIG_PARAMETER;
  }
  const other_ini_desc& d = other_ini_alter_array[row];
  u32 num = 0;
  // Type 0 rows are integers and are checked against the row's min and max; for other types num
  // stays 0 and the text in v is used.
  if (d.type == 0) {
    if (ini_is_integer(v) != 1) {
      invalid_value(key_text, path);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    // strtoul sets errno on overflow but does not clear it on success, so an old value would make
    // a good number fail.
    errno = 0;
    // Base 0 lets the prefix choose the base: a leading 0 means octal, so 010 is read as 8.
    const unsigned long n = std::strtoul(v, nullptr, 0);
    const bool zero_ok = static_cast<u32>(row) < K_COUNT && zero_allowed(static_cast<u32>(row)) && n == 0;
    if (errno != 0 || ((n < d.min || n > d.max) && !zero_ok)) {
      invalid_value(key_text, path);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    num = static_cast<u32>(n);
  }
  // The key table has rows beyond the MAL block. Such a key is known to the look-up but does not
  // belong in this file.
  if (static_cast<u32>(row) >= K_COUNT) {
    invalid_value(key_text, path);
    return EC_INVALID_INI_CONFIG_PARAMETER;
  }
  switch (static_cast<u32>(row)) {
    case K_INST_NAME: {
      // Instance names must be unique across the table, ignoring case. The current site is
      // searched too, so giving the same name twice in one section is also a duplicate.
      if (mal_cfg_sys_find_inst(r, v) != nullptr) {
        aq_fprintf_inner(stderr, "MAL_INST_NAME:[%s] is duplicated in [%s]!\n", v, path_text(path));
        elog_report_ex(EL_ERROR, "MAL_INST_NAME:[%s] is duplicated in [%s]!\n", v, path_text(path));
        return EC_DUPLICATE_CONFIGURATION_NAME;
      }
      cl::copy_upper(site->mal_inst_name, v, MAL_NAME_MAX);
      // The own site is recognised as soon as its instance name is read; mal_cfg_get_self and its
      // relatives depend on this pointer.
      if (mal_cfg_is_self(site) == 1) r->self = site;
      return 0;
    }
    case K_HOST:
    case K_INST_HOST:
    case K_CHECK_IP: {
      // K_CHECK_IP is a global key and may come with a NULL site, so its target is taken from the
      // record, not from the site.
      char* field = row == K_HOST ? site->mal_host : row == K_INST_HOST ? site->mal_inst_host : r->check_ip;
      char tmp[MAL_HOST_MAX + 1];
      if (!store_host(tmp, v)) {
        invalid_value(key_text, path);
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      // The field is written only after the value was accepted, so a refused address leaves the
      // earlier one in place.
      std::memcpy(field, tmp, std::strlen(tmp) + 1);
      return 0;
    }
    case K_TEMP_PATH:
      cl::copy(r->temp_path, v, MAL_TEMP_PATH_MAX);
      return 0;
    default:
      store_int(r, site, static_cast<u32>(row), num);
      return 0;
  }
}

// ---- look-ups ----------------------------------------------------------------------

QZ_API mal_cfg* mal_cfg_get_by_seqno(u32 seqno) {
  // The mutex covers only the reading of the count. The result points into the shared table, so a
  // later restart can change what it shows. With no record n is 0, and r is not dereferenced.
  mal_cfg_sys_enter();
  mal_cfg_sys_t* r = mal_sys();
  const u32 n = r == nullptr ? 0 : r->n_site;
  mal_cfg_sys_exit();
  return seqno < n ? &r->sites[seqno] : nullptr;
}

QZ_API char* mal_cfg_get_inst_name_by_site(u32 seqno) {
  mal_cfg* s = mal_cfg_get_by_seqno(seqno);
  return s == nullptr ? nullptr : s->mal_inst_name;
}

QZ_API mal_cfg* mal_cfg_get_by_inst_name(const char* name) {
  mal_cfg_sys_enter();
  mal_cfg* s = find_by(mal_sys(), name, offsetof(mal_cfg, mal_inst_name));
  mal_cfg_sys_exit();
  return s;
}

QZ_API i32 mal_cfg_get_seqno_by_inst_name(const char* name) {
  mal_cfg_sys_enter();
  mal_cfg* s = find_by(mal_sys(), name, offsetof(mal_cfg, mal_inst_name));
  // The seqno is read while the mutex is still held, so it belongs to the site that was matched.
  const i32 seq = s == nullptr ? -1 : s->seqno;
  mal_cfg_sys_exit();
  return seq;
}

QZ_API mal_cfg* mal_cfg_get_by_host_name(const char* host, u16 port) {
  mal_cfg_sys_enter();
  // The find functions do not lock, which lets this wrapper call them with the mutex held.
  mal_cfg* s = mal_cfg_sys_find_host_port(host, port);
  mal_cfg_sys_exit();
  return s;
}

QZ_API i32 mal_cfg_get_seqno_by_mal_info(const char* host, u16 port) {
  mal_cfg_sys_enter();
  mal_cfg* s = mal_cfg_sys_find_host_port(host, port);
  const i32 seq = s == nullptr ? -1 : s->seqno;
  mal_cfg_sys_exit();
  return seq;
}

QZ_API u16 mal_cfg_get_seqno_by_inst_info(const char* host, u16 port) {
  mal_cfg_sys_enter();
  mal_cfg* s = mal_cfg_sys_find_inst_host_port(host, port);
  // The return type is unsigned, so "not found" is MAL_SEQNO_NONE here and not the -1 of the
  // sibling look-ups.
  const u16 seq = s == nullptr ? static_cast<u16>(MAL_SEQNO_NONE) : s->seqno;
  mal_cfg_sys_exit();
  return seq;
}

QZ_API mal_cfg* mal_cfg_sys_find_mal(mal_cfg_sys_t* rec, const char* name) {
  return find_by(rec != nullptr ? rec : mal_sys(), name, offsetof(mal_cfg, mal_name));
}

QZ_API mal_cfg* mal_cfg_sys_find_inst(mal_cfg_sys_t* rec, const char* name) {
  return find_by(rec != nullptr ? rec : mal_sys(), name, offsetof(mal_cfg, mal_inst_name));
}

QZ_API mal_cfg* mal_cfg_sys_find_host_port(const char* host, u16 port) {
  mal_cfg_sys_t* r = mal_sys();
  if (host == nullptr || r == nullptr) return nullptr;
  // Port and host text must both match. The host is compared as text, so an address in the file
  // does not match a host name for the same machine.
  for (u32 i = 0; i < r->n_site; ++i) {
    mal_cfg* s = &r->sites[i];
    if (s->mal_port == port && strcasecmp(s->mal_host, host) == 0) return s;
  }
  return nullptr;
}

QZ_API mal_cfg* mal_cfg_sys_find_inst_host_port(const char* host, u16 port) {
  mal_cfg_sys_t* r = mal_sys();
  // A fresh site has an empty instance host and port 0. Without this test an empty query would
  // match the first site that left both unset.
  if (host == nullptr || (host[0] == '\0' && port == 0) || r == nullptr) return nullptr;
  for (u32 i = 0; i < r->n_site; ++i) {
    mal_cfg* s = &r->sites[i];
    if (s->mal_inst_port == port && strcasecmp(s->mal_inst_host, host) == 0) return s;
  }
  return nullptr;
}

QZ_API mal_cfg* mal_cfg_get_self(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? nullptr : r->self;
}
QZ_API i32 mal_cfg_get_self_seqno(void) {
  const mal_cfg* s = mal_cfg_get_self();
  return s == nullptr ? -1 : s->seqno;
}
QZ_API char* mal_cfg_get_self_inst_name(void) {
  mal_cfg* s = mal_cfg_get_self();
  return s == nullptr ? nullptr : s->mal_inst_name;
}
QZ_API u16 mal_cfg_inst_dw_port_get(void) {
  const mal_cfg* s = mal_cfg_get_self();
  // 0 stands both for an unknown own site and for a port that the site does not set.
  return s == nullptr ? static_cast<u16>(0) : s->mal_inst_dw_port;
}

QZ_API i32 mal_cfg_is_self(const mal_cfg* site) {
  if (site == nullptr) return 0;
  const char* own = ini_get_instance_name();
  // A process without an instance name goes by "monitor", so it owns the site whose instance name
  // is that. The own name is never empty here, so a site without an instance name never matches.
  if (own == nullptr || own[0] == '\0') own = "monitor";
  return strcasecmp(site->mal_inst_name, own) == 0 ? 1 : 0;
}

// ---- lists and comparisons ---------------------------------------------------------

QZ_API u16 mal_cfg_get_n_site(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<u16>(0) : r->n_site;
}

QZ_API i32 mal_cfg_get_site_arr(i32 only_complete, i32 include_self, u32 capacity, u16* n_out, u16* seqnos) {
  mal_cfg_sys_t* r = mal_sys();
  const u32 n = r == nullptr ? 0 : r->n_site;
  // The capacity is held against the full site count, before filtering: 3 sites and a capacity of
  // 2 fail even if the filters would leave only 2. Nothing is written to the outputs in that case.
  if (n > capacity) return EC_FAILED_TO_WRITE_PARAMETER_FILE;
  u16 k = 0;
  for (u32 i = 0; i < n; ++i) {
    const mal_cfg* s = &r->sites[i];
    // Compares pointers into the same table; while self is NULL no site is skipped.
    if (include_self == 0 && s == r->self) continue;
    if (only_complete == 1 && (s->mal_host[0] == '\0' || s->mal_port == 0)) continue;
    seqnos[k++] = s->seqno;
  }
  if (n_out != nullptr) *n_out = k;
  return 0;
}

QZ_API void mal_cfg_get_info_by_seqno(u32 seqno, u16* port, char* host, char* inst_host, u16* link_magic,
                                      u16* rdma_magic) {
  mal_cfg_sys_enter();
  // All outputs are cleared first, so an unknown seqno yields zeros and empty texts. Each output
  // may be NULL.
  if (port != nullptr) *port = 0;
  if (host != nullptr) host[0] = '\0';
  if (inst_host != nullptr) inst_host[0] = '\0';
  if (link_magic != nullptr) *link_magic = 0;
  if (rdma_magic != nullptr) *rdma_magic = 0;
  mal_cfg_sys_t* r = mal_sys();
  if (r != nullptr && seqno < r->n_site) {
    const mal_cfg* s = &r->sites[seqno];
    // A site without a port or host counts as incomplete and is reported like an unknown one, even
    // if its other fields are set.
    if (s->mal_port != 0 && s->mal_host[0] != '\0') {
      if (port != nullptr) *port = s->mal_port;
      if (host != nullptr) cl::copy(host, s->mal_host, MAL_HOST_MAX);
      if (inst_host != nullptr) cl::copy(inst_host, s->mal_inst_host, MAL_HOST_MAX);
      if (link_magic != nullptr) *link_magic = s->mal_link_magic;
      if (rdma_magic != nullptr) *rdma_magic = s->mal_rdma_magic;
    }
  }
  mal_cfg_sys_exit();
}

QZ_API i32 mal_cfg_on_one_site(u32 seqno1, u32 seqno2) {
  const mal_cfg* a = mal_cfg_get_by_seqno(seqno1);
  const mal_cfg* b = mal_cfg_get_by_seqno(seqno2);
  // Only the hosts decide, compared as text without case. An unknown seqno gives 0.
  return a != nullptr && b != nullptr && strcasecmp(a->mal_host, b->mal_host) == 0 ? 1 : 0;
}

QZ_API i32 mal_cfg_cmp(const mal_cfg* a, const mal_cfg* b) {
  // A NULL on either side gives 0, even when both are NULL.
  if (a == nullptr || b == nullptr) return 0;
  return strcasecmp(a->mal_name, b->mal_name) == 0 && strcasecmp(a->mal_host, b->mal_host) == 0 &&
                 a->mal_port == b->mal_port && strcasecmp(a->mal_inst_name, b->mal_inst_name) == 0 &&
                 strcasecmp(a->mal_inst_host, b->mal_inst_host) == 0 && a->mal_inst_port == b->mal_inst_port &&
                 a->mal_inst_dw_port == b->mal_inst_dw_port && a->mal_dw_port == b->mal_dw_port &&
                 a->seqno == b->seqno && a->mal_link_magic == b->mal_link_magic
             ? 1
             : 0;
}

QZ_API i32 mal_cfg_has_same_port_in_cfg(u16 port, const mal_cfg* site) {
  // Unset ports hold 0, so port 0 matches any site that leaves one of the four unset.
  return site != nullptr && (port == site->mal_port || port == site->mal_inst_port || port == site->mal_dw_port ||
                             port == site->mal_inst_dw_port)
             ? 1
             : 0;
}

QZ_API u16 mal_cfg_find_pos_by_site(u32 n, const u16* seqnos, u16 seqno) {
  // Stopping before index 65535 keeps that number free to mean "not found".
  for (u32 i = 0; i < n && i < 65535u; ++i)
    if (seqnos[i] == seqno) return static_cast<u16>(i);
  return 65535;
}

QZ_API i32 mal_cfg_mal_check_name(char* name) {
  if (name == nullptr) return 0;
  // Trims in the caller's own buffer, so the name is changed even when the check then fails.
  // Brackets are refused because they delimit section names in the file.
  cl::trim(name);
  return name[0] != '\0' && std::strchr(name, '[') == nullptr && std::strchr(name, ']') == nullptr ? 1 : 0;
}

QZ_API void mal_cfg_init(mal_cfg* site, const char* name) {
  // Clears what an earlier use of the slot left behind; mal_cfg_sys_clear does not erase sites.
  std::memset(site, 0, sizeof *site);
  cl::copy_upper(site->mal_name, name, MAL_NAME_MAX);
}

// ---- global keys -------------------------------------------------------------------

QZ_API i32 mal_cfg_get_check_interval(void) {
  // This getter and those below read through mal_sys, so asking for a value does not create the
  // record. A 0 can thus mean either that no record exists or that the value is 0.
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->check_interval;
}
QZ_API i32 mal_cfg_get_conn_fail_interval(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->conn_fail_interval;
}
QZ_API i32 mal_cfg_get_login_timeout(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->login_timeout;
}
QZ_API i32 mal_cfg_get_combin_buf_size(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->combin_buf_size;
}
QZ_API i32 mal_cfg_get_send_threshold(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->send_threshold;
}
QZ_API u8 mal_cfg_get_compress_level(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<u8>(0) : r->compress_level;
}
QZ_API i32 mal_cfg_get_buf_size(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->buf_size;
}
QZ_API i32 mal_cfg_get_sys_buf_size(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->sys_buf_size;
}
QZ_API i32 mal_cfg_get_vpool_size(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->vpool_size;
}
QZ_API u8 mal_cfg_get_message_check(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<u8>(0) : r->message_check;
}
QZ_API i32 mal_cfg_get_mal_msg_encrypt(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->msg_encrypt;
}
QZ_API i32 mal_cfg_get_check_timeout(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->check_timeout;
}
QZ_API void mal_cfg_get_check_ip(char* dst) {
  mal_cfg_sys_t* r = mal_sys();
  // dst needs room for MAL_HOST_MAX characters and the terminator; without a record it becomes an
  // empty text.
  cl::copy(dst, r == nullptr ? "" : r->check_ip, MAL_HOST_MAX);
}
QZ_API char* mal_cfg_get_tmp_path(void) {
  // Callers get a modifiable pointer, so the fallback is a static array and not a literal.
  // Otherwise the result points into the record and follows later changes.
  static char empty[1] = "";
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? empty : r->temp_path;
}
QZ_API i32 mal_cfg_get_leak_check(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->leak_check;
}
QZ_API void mal_cfg_set_leak_check(i32 value) {
  // Setters create the record when needed, so a value can be set before the start. A later
  // mal_cfg_sys_init replaces it with the default, so a lasting change must come after it.
  mal_cfg_sys_t* r = mal_sys_make();
  if (r != nullptr) r->leak_check = value;
}
QZ_API i32 mal_cfg_use_rdma(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->use_rdma;
}
QZ_API void mal_cfg_set_rdma_flag(i32 value) {
  mal_cfg_sys_t* r = mal_sys_make();
  if (r != nullptr) r->use_rdma = value;
}
QZ_API i32 mal_cfg_rdma_n_tsk(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->rdma_n_tsk;
}
QZ_API void mal_cfg_set_rdma_n_tsk(i32 value) {
  mal_cfg_sys_t* r = mal_sys_make();
  if (r != nullptr) r->rdma_n_tsk = value;
}
QZ_API i32 mal_cfg_get_print_flag(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->print_flag;
}
QZ_API void mal_cfg_set_print_flag(i32 value) {
  mal_cfg_sys_t* r = mal_sys_make();
  // No file key sets this flag; each start puts it back to 0.
  if (r != nullptr) r->print_flag = value;
}
QZ_API i32 mal_cfg_sys_get_magic_flag(void) {
  mal_cfg_sys_t* r = mal_sys();
  return r == nullptr ? static_cast<i32>(0) : r->magic_flag;
}

QZ_API void mal_cfg_sys_info_get(i32* check_interval, i32* conn_fail_interval, u8* compress_level, i32* buf_size,
                                 i32* sys_buf_size, i32* vpool_size, i32* combin_buf_size, i32* send_threshold,
                                 char* temp_path, i32* check_timeout, char* check_ip, i32* send_threshold2,
                                 i32* leak_check, i32* login_timeout, i32* combin_buf_size2, u8* message_check,
                                 i32* msg_encrypt, i32* use_rdma) {
  // Creates the record if needed, so a first call before any start reports zeros, not defaults.
  // When that fails, the outputs are left untouched.
  mal_cfg_sys_t* rp = mal_sys_make();
  if (rp == nullptr) return;
  // One lock around the whole copy gives values that belong together with respect to callers that
  // hold the mutex, which a row of single getters would not.
  mal_cfg_sys_enter();
  const mal_cfg_sys_t& r = *rp;
  if (check_interval != nullptr) *check_interval = r.check_interval;
  if (conn_fail_interval != nullptr) *conn_fail_interval = r.conn_fail_interval;
  if (compress_level != nullptr) *compress_level = r.compress_level;
  if (buf_size != nullptr) *buf_size = r.buf_size;
  if (sys_buf_size != nullptr) *sys_buf_size = r.sys_buf_size;
  if (vpool_size != nullptr) *vpool_size = r.vpool_size;
  if (combin_buf_size != nullptr) *combin_buf_size = r.combin_buf_size;
  if (send_threshold != nullptr) *send_threshold = r.send_threshold;
  if (temp_path != nullptr) cl::copy(temp_path, r.temp_path, MAL_TEMP_PATH_MAX);
  if (check_timeout != nullptr) *check_timeout = r.check_timeout;
  if (check_ip != nullptr) cl::copy(check_ip, r.check_ip, MAL_HOST_MAX);
  // This value and combin_buf_size are each delivered through two outputs; both get the same
  // number.
  if (send_threshold2 != nullptr) *send_threshold2 = r.send_threshold;
  if (leak_check != nullptr) *leak_check = r.leak_check;
  if (login_timeout != nullptr) *login_timeout = r.login_timeout;
  if (combin_buf_size2 != nullptr) *combin_buf_size2 = r.combin_buf_size;
  if (message_check != nullptr) *message_check = r.message_check;
  if (msg_encrypt != nullptr) *msg_encrypt = r.msg_encrypt;
  if (use_rdma != nullptr) *use_rdma = r.use_rdma;
  mal_cfg_sys_exit();
}
