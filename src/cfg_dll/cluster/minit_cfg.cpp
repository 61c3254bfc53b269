// The creation tool's multi-instance description (kind 9 of the sectioned
// reader): global creation settings and one section per instance with its
// host, ports, paths, MPP number and role.  Standbys are linked to their
// primaries and the instances of one host are checked for collisions.
// One process-wide record, unlocked: the tool reads and uses it on one
// thread.
#include <errno.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_svc.h"
#include "os/os_mem.h"
#include "qz/dbcfg.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"
#include "qz/util.h"

// Fills minit_cfg_sys, a block of global settings with a doubly linked list of instances, from a
// description file. minit_cfg_sys_init drives the work: it empties the record, sets defaults and
// starts the reader, which calls back svc_section for a section and svc_key for a key line; these
// pass on to minit_cfg_create and minit_cfg_add_value. Only once the file has been read does
// minit_resolve_lst_stdbys link standbys to primaries, after which minit_cfg_sys_validate looks
// for collisions. A negative code from any of these stages frees the instance list again.
minit_cfg_sys_t minit_cfg_sys = {};

namespace {

constexpr i32 BAD_KEY = EC_INVALID_INI_CONFIG_PARAMETER;  // -802
constexpr i32 BAD_VALUE = EC_INVALID_INI_CONFIG_VALUE;    // -803
constexpr i32 BAD_FILE = EC_INVALID_INI_FILE;             // -104
// Both the slot register_minit fills and the kind minit_cfg_sys_init asks the reader for; the two
// must stay equal or the callbacks are not found.
constexpr u32 FILE_KIND = 9;

bool key_is(const char* key, const char* name) { return strcasecmp(key, name) == 0; }

// Hands the new instance back through `out`, which is how svc_key later gets it as `cur`. On
// failure `out` receives NULL, because minit_cfg_create clears its result first.
i32 svc_section(qzenv*, void*, const char* name, void** out, const char*) {
  minit_inst* in = nullptr;
  const i32 rc = minit_cfg_create(name, &in);
  *out = in;
  return rc;
}
i32 svc_key(qzenv*, void*, void* cur, const char* key, const char* value, const char*) {
  return minit_cfg_add_value(static_cast<minit_inst*>(cur), key, value);
}

// Runs when the module is loaded, so the callbacks are in place before minit_cfg_sys_init can be
// called.
__attribute__((constructor)) void register_minit(void) { g_ini_svc.other[FILE_KIND] = {svc_section, svc_key}; }

// Wipes the list pointers without freeing anything, so minit_cfg_sys_destroy has to run first. The
// value -1 stands for "not configured" in the sizes and flags that have no default here.
void set_defaults(minit_cfg_sys_t* s) {
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->extent_size = s->page_size = s->log_size = -1;
  s->case_sensitive = s->unicode_flag = s->page_check = -1;
  s->arch_file_size = 128;
  s->arch_hang_flag = 1;
}

// The integer value of a key-table row: 0 with *out set, or -803 (not an
// integer, trailing characters after an automatic-base read such as "09",
// or outside the row's range; ARCH_SPACE_LIMIT 0 passes).
i32 read_int(const other_ini_desc* d, const char* key, const char* value, i32* out) {
  char t[MINIT_VALUE_MAX + 1];
  cl::copy(t, value, MINIT_VALUE_MAX);
  if (ini_is_integer(t) != 1) return BAD_VALUE;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  // Base 0 takes a leading zero as octal: "010" gives 8, while "09" stops at the 9 and is refused
  // by the test of `end`.
  const long long n = std::strtoll(t, &end, 0);
  if (errno == ERANGE || end == t || *end != '\0') return BAD_VALUE;
  if (n == 0 && key_is(key, "ARCH_SPACE_LIMIT")) {
    *out = 0;
    return 0;
  }
  // Compared at 64 bits, before the cast below, so a number too large for i32 is refused and not
  // wrapped into the range.
  if (n < static_cast<long long>(d->min) || n > static_cast<long long>(d->max)) return BAD_VALUE;
  *out = static_cast<i32>(n);
  return 0;
}

// Copies a text value of at most `max` characters; longer is refused.
i32 store_text(char* dst, const char* v, size_t max) {
  // Exactly `max` characters still fit. Testing before the copy means a stored text is never a
  // shortened one.
  if (std::strlen(v) > max) return BAD_VALUE;
  cl::copy(dst, v, max);
  return 0;
}

// Stores a number that read_int has already held to its row's range. The last branch takes every
// key not named above it, so a key added to is_global_int needs its own branch here or it would
// overwrite arch_hang_flag.
i32 global_int(const char* key, i32 n) {
  minit_cfg_sys_t& s = minit_cfg_sys;
  if (key_is(key, "EXTENT_SIZE")) {
    // A row's minimum and maximum cannot express a set of allowed values, so a size lying between
    // two allowed ones, such as 24, is refused here.
    if (n != 16 && n != 32) return BAD_VALUE;
    s.extent_size = n;
  } else if (key_is(key, "PAGE_SIZE")) {
    if (n != 4 && n != 8 && n != 16 && n != 32) return BAD_VALUE;
    s.page_size = n;
  } else if (key_is(key, "LOG_SIZE")) {
    s.log_size = n;
  } else if (key_is(key, "CASE_SENSITIVE")) {
    s.case_sensitive = n;
  } else if (key_is(key, "UNICODE_FLAG")) {
    s.unicode_flag = n;
  } else if (key_is(key, "PAGE_CHECK")) {
    s.page_check = n;
  } else if (key_is(key, "ARCH_FILE_SIZE")) {
    s.arch_file_size = n;
  } else if (key_is(key, "ARCH_SPACE_LIMIT")) {
    s.arch_space_limit = n;
  } else {
    s.arch_hang_flag = n;
  }
  return 0;
}

// Decides which keys minit_cfg_add_value handles without an instance. The list has to agree with
// the branches of global_int.
bool is_global_int(const char* key) {
  static const char* const KEYS[] = {"EXTENT_SIZE", "PAGE_SIZE",      "LOG_SIZE",         "CASE_SENSITIVE", "UNICODE_FLAG",
                                     "PAGE_CHECK",  "ARCH_FILE_SIZE", "ARCH_SPACE_LIMIT", "ARCH_HANG_FLAG"};
  for (const char* k : KEYS)
    if (key_is(key, k)) return true;
  return false;
}

// A database or archive path: one trailing separator removed, then the
// path rules (a database path loses one more after them); `msg` on standard error when they fail.
i32 store_path(char* dst, const char* v, bool db, const char* msg) {
  char t[MINIT_VALUE_MAX + 1];
  if (v[0] == '\0') return BAD_VALUE;
  cl::copy(t, v, MINIT_VALUE_MAX);
  // Worked example, if the path rules pass: "/data/x//" becomes "/data/x/" here. As an archive
  // path it is stored like that; as a database path the second cut below leaves "/data/x".
  cut_path_end_dir(t);
  bool ok = is_valid_pathname(t, 0) == 1;
  // The stricter absolute-path rule is asked only of a database path that is absolute; a relative
  // one needs just the general rule.
  if (ok && db && is_absolute_dir(t) == 1) ok = is_valid_absolute_path(t) == 1;
  if (!ok) {
    aq_fprintf_inner(stderr, "%s", msg);
    return BAD_VALUE;
  }
  cl::copy(dst, t, MINIT_PATH_MAX);
  if (db) cut_path_end_dir(dst);  // a database path loses a second one
  return 0;
}

// Stores one key of an instance section. A NULL instance, meaning no section is open, gives -104,
// as do an unknown mode and an overlong primary name; the other refused values give -803.
i32 inst_value(minit_inst* in, const char* key, const char* v, const other_ini_desc* d) {
  if (in == nullptr) return BAD_FILE;
  if (key_is(key, "INST_HOST_ADDR")) {
    if (v[0] == '\0') return BAD_VALUE;
    return store_text(in->host, v, MINIT_HOST_MAX);
  }
  // The three numbers share one range-checked read and part only at the store. The last branch
  // narrows to u16, so the MPP_SEQNO row's maximum has to fit in 16 bits.
  if (key_is(key, "INST_LSNR_PORT") || key_is(key, "MAL_LSNR_PORT") || key_is(key, "MPP_SEQNO")) {
    i32 n = 0;
    const i32 rc = read_int(d, key, v, &n);
    if (rc != 0) return rc;
    if (key_is(key, "INST_LSNR_PORT"))
      in->lsnr_port = n;
    else if (key_is(key, "MAL_LSNR_PORT"))
      in->mal_port = n;
    else
      in->mpp_seqno = static_cast<u16>(n);
    return 0;
  }
  if (key_is(key, "DB_PATH")) return store_path(in->db_path, v, true, "db path value error\n");
  if (key_is(key, "ARCH_PATH")) return store_path(in->arch_path, v, false, "arch path value error\n");
  if (key_is(key, "SYS_MODE")) {
    if (v[0] == '\0') return BAD_VALUE;
    // The index found is stored as the mode, so the order must match MINIT_NORMAL, MINIT_PRIMARY
    // and MINIT_STANDBY: "standby" in any case is stored as 2.
    static const char* const MODES[] = {"NORMAL", "PRIMARY", "STANDBY"};
    for (u16 i = 0; i < 3; ++i)
      if (key_is(v, MODES[i])) {
        in->sys_mode = i;
        return 0;
      }
    aq_fprintf_inner(stderr, "%s sys mode invalid\n", in->name);
    return BAD_FILE;
  }
  // Only the name is kept, since the primary's section may come later in the file;
  // minit_resolve_lst_stdbys looks it up. An empty name is accepted here and refused there if the
  // instance is a standby.
  if (key_is(key, "PRIMARY_INST")) {
    if (std::strlen(v) > MINIT_PRIMARY_MAX) return BAD_FILE;
    cl::copy_upper(in->primary_name, v, MINIT_PRIMARY_MAX);
    return 0;
  }
  return BAD_KEY;
}

// Prints the message and returns -104, so a check can end in one statement. `fmt` must hold
// exactly one %s for `a`.
i32 fail(const char* fmt, const char* a) {
  aq_fprintf_inner(stderr, fmt, a);
  return BAD_FILE;
}

// Appends `s` to the tail of the primary's list. The links live in the standby itself, so it can
// be in one such list at a time, and they must have been cleared before the first call.
void link_stdby(minit_inst* p, minit_inst* s) {
  s->stdby_prev = p->stdby_last;
  s->stdby_next = nullptr;
  if (p->stdby_last != nullptr)
    p->stdby_last->stdby_next = s;
  else
    p->stdby_first = s;
  p->stdby_last = s;
  ++p->n_stdby;
}

}  // namespace

QZ_API minit_cfg_sys_t* minit_cfg_sys_get(void) { return &minit_cfg_sys; }
// Call it after minit_cfg_sys_init, whose set_defaults puts the value back to 0.
QZ_API void minit_cfg_set_tz(i16 value) { minit_cfg_sys.tz_value = value; }

// Walks the list comparing without regard to case. The pointer returned stays valid until
// minit_cfg_sys_destroy frees the instances.
QZ_API minit_inst* minit_cfg_find_by_name(const char* name) {
  if (name == nullptr) return nullptr;
  for (minit_inst* in = minit_cfg_sys.first; in != nullptr; in = in->next)
    if (strcasecmp(in->name, name) == 0) return in;
  return nullptr;
}

// Frees the instances and empties the list, so a second call does nothing. The global settings
// keep their values; only set_defaults resets them.
QZ_API void minit_cfg_sys_destroy(void) {
  minit_inst* in = minit_cfg_sys.first;
  while (in != nullptr) {
    // Read before the block is freed, as `in` may not be touched afterwards.
    minit_inst* next = in->next;
    os_free(in);
    in = next;
  }
  minit_cfg_sys.first = minit_cfg_sys.last = nullptr;
  minit_cfg_sys.n_inst = 0;
}

// Appends an instance with an upper-cased name, which keeps the list in file order. The name must
// have 1 to MINIT_NAME_MAX characters and be new in any case. The list owns the block; the caller
// only borrows the pointer.
QZ_API i32 minit_cfg_create(const char* name, minit_inst** out) {
  if (out != nullptr) *out = nullptr;
  const size_t l = name == nullptr ? 0 : strnlen(name, MINIT_NAME_MAX + 1);
  if (l == 0 || l > MINIT_NAME_MAX) return EC_INVALID_CONFIGURATION_SECTION_NAME;
  if (minit_cfg_find_by_name(name) != nullptr) return EC_DUPLICATE_CONFIGURATION_NAME;
  // The 1025th is refused before anything is allocated or linked.
  if (minit_cfg_sys.n_inst >= MINIT_INST_MAX) return EC_TOO_MUCH_MAL_CONFIGURATION;
  auto* in = static_cast<minit_inst*>(os_malloc(sizeof(minit_inst)));
  if (in == nullptr) return EC_OUT_OF_MEMORY;
  std::memset(static_cast<void*>(in), 0, sizeof *in);
  // An unset listener port is -1 while an unset MAL port stays 0 from the memset, so an instance
  // with neither does not fail the test for two equal ports.
  in->lsnr_port = -1;
  in->mpp_seqno = MINIT_SEQNO_UNSET;
  in->sys_mode = MINIT_NORMAL;
  cl::copy_upper(in->name, name, MINIT_NAME_MAX);
  in->prev = minit_cfg_sys.last;
  if (minit_cfg_sys.last != nullptr)
    minit_cfg_sys.last->next = in;
  else
    minit_cfg_sys.first = in;
  minit_cfg_sys.last = in;
  ++minit_cfg_sys.n_inst;
  if (out != nullptr) *out = in;
  return 0;
}

// Checks length and key, then routes the value to the global settings or to `inst`. A NULL value
// counts as an empty one.
QZ_API i32 minit_cfg_add_value(minit_inst* inst, const char* key, const char* value) {
  const char* v = value == nullptr ? "" : value;
  if (strnlen(v, MINIT_VALUE_MAX + 1) > MINIT_VALUE_MAX) return BAD_VALUE;
  const i32 r = ini_get_other_ini_array_index(key);
  if (r < 0) return BAD_KEY;
  const other_ini_desc* d = &other_ini_alter_array[r];
  // Global keys are tried first and ignore `inst`, so they are accepted before the first section
  // as well as inside one.
  if (is_global_int(key)) {
    i32 n = 0;
    const i32 rc = read_int(d, key, v, &n);
    return rc != 0 ? rc : global_int(key, n);
  }
  if (key_is(key, "DB_NAME")) return store_text(minit_cfg_sys.db_name, v, MINIT_DB_NAME_MAX);
  if (key_is(key, "TIME_ZONE")) return store_text(minit_cfg_sys.time_zone, v, MINIT_TZ_MAX);
  static const char* const INST_KEYS[] = {"INST_HOST_ADDR", "INST_LSNR_PORT", "MAL_LSNR_PORT", "DB_PATH",
                                          "MPP_SEQNO",      "ARCH_PATH",      "SYS_MODE",      "PRIMARY_INST"};
  for (const char* k : INST_KEYS)
    if (key_is(key, k)) return inst_value(inst, key, v, d);
  // Reached by a key that is in the shared table but is not one of this description's keys.
  return BAD_KEY;
}

// Links each standby to its primary and checks the roles. The first pass clears old links, so the
// function can run again, and learns whether any instance has a role. The second needs that answer
// from the start: a NORMAL instance at the head of the list is wrong if the last one is a PRIMARY.
QZ_API i32 minit_resolve_lst_stdbys(void) {
  bool roles = false, has_monitor = false;
  for (minit_inst* in = minit_cfg_sys.first; in != nullptr; in = in->next) {
    roles = roles || in->sys_mode != MINIT_NORMAL;
    in->n_stdby = 0;
    in->stdby_first = in->stdby_last = in->stdby_prev = in->stdby_next = nullptr;
  }
  for (minit_inst* in = minit_cfg_sys.first; in != nullptr; in = in->next) {
    // The monitor is recognised by its name alone. It must stay in normal mode, and it is the one
    // normal instance allowed beside primaries and standbys.
    const bool monitor = strcasecmp(in->name, "MONITOR") == 0;
    has_monitor = has_monitor || monitor;
    if (in->sys_mode == MINIT_NORMAL) {
      if (!monitor && roles) return fail("%s is normal mode, mpp system is primary&standby mode.\n", in->name);
      continue;
    }
    if (monitor) return fail("monitor inst %s mode is not normal\n", in->name);
    if (in->sys_mode == MINIT_PRIMARY) {
      if (in->mpp_seqno == MINIT_SEQNO_UNSET) return fail("%s primary inst does not configured mpp seqno\n", in->name);
      continue;
    }
    if (in->primary_name[0] == '\0') return fail("standby %s does not configured primary inst\n", in->name);
    if (strcasecmp(in->primary_name, "MONITOR") == 0 || strcasecmp(in->primary_name, in->name) == 0)
      return fail("%s's primary inst is monitor or self.\n", in->name);
    minit_inst* p = minit_cfg_find_by_name(in->primary_name);
    if (p == nullptr) return fail("can't find primary inst of %s\n", in->name);
    if (p->sys_mode != MINIT_PRIMARY) return fail("%s inst not in primary mode\n", p->name);
    link_stdby(p, in);
    // Tested after link_stdby has counted the new one, so MINIT_STDBY_MAX standbys pass and the
    // next is refused.
    if (p->n_stdby > MINIT_STDBY_MAX) return fail("%s inst has too many standby\n", p->name);
  }
  // With no roles at all, neither a monitor nor ps_flag is needed.
  if (!roles) return 0;
  if (!has_monitor) return fail("%s", "mpp system does not configured monitor\n");
  minit_cfg_sys.ps_flag = 1;
  // Needs a pass of its own, because a standby may stand behind its primary in the list and
  // n_stdby is final only after the loop above.
  for (minit_inst* in = minit_cfg_sys.first; in != nullptr; in = in->next)
    if (in->sys_mode == MINIT_PRIMARY && in->n_stdby == 0)
      return fail("primary %s does not configured standby\n", in->name);
  return 0;
}

// Compares each instance with all the others and stops at the first collision, printing a line for
// it.
QZ_API i32 minit_cfg_sys_validate(void) {
  if (minit_cfg_sys.n_inst == 0 || minit_cfg_sys.first == nullptr) {
    aq_fprintf_inner(stderr, "ERROR: minit_cfg_sys contains 0 inst\n");
    return BAD_VALUE;
  }
  for (const minit_inst* q = minit_cfg_sys.first; q != nullptr; q = q->next) {
    if (q->lsnr_port == q->mal_port) {
      aq_fprintf_inner(stderr, "ERROR: lsnr port is same with mal port\n");
      return BAD_VALUE;
    }
    for (const minit_inst* r = minit_cfg_sys.first; r != nullptr; r = r->next) {
      // Names are unique, so an equal name means the instance has met itself.
      if (strcasecmp(r->name, q->name) == 0) continue;
      if (std::strcmp(r->host, q->host) == 0) {
        // Listener and MAL ports share one number space on a host, so each is compared with both
        // of the other's. With ports 5000/5001 against 5001/5002, the shared 5001 is refused.
        if (r->lsnr_port == q->lsnr_port || r->lsnr_port == q->mal_port || r->mal_port == q->lsnr_port ||
            r->mal_port == q->mal_port) {
          aq_fprintf_inner(stderr, "ERROR: port is same on same host\n");
          return BAD_VALUE;
        }
        if (strcasecmp(r->db_path, q->db_path) == 0) {
          aq_fprintf_inner(stderr, "ERROR: db path is same on same host\n");
          return BAD_VALUE;
        }
        // Instances without an archive path do not collide with each other.
        if (q->arch_path[0] != '\0' && strcasecmp(r->arch_path, q->arch_path) == 0) {
          aq_fprintf_inner(stderr, "ERROR: arch path is same on same host\n");
          return BAD_VALUE;
        }
      }
      // Outside the host test on purpose of scope: a sequence number must be unique over all
      // hosts, and only unset ones may repeat.
      if (r->mpp_seqno != MINIT_SEQNO_UNSET && r->mpp_seqno == q->mpp_seqno) {
        aq_fprintf_inner(stderr, "ERROR: mpp_seqno is same between instance %s and %s\n", r->name, q->name);
        return BAD_VALUE;
      }
    }
  }
  return 0;
}

// Frees the old list before set_defaults wipes its pointers, which would otherwise leak the nodes.
// Returns 0 or a negative code; after a failure no instance is left, though global settings
// already read remain.
QZ_API i32 minit_cfg_sys_init(qzenv* env, const char* path) {
  minit_cfg_sys_destroy();
  set_defaults(&minit_cfg_sys);
  if (path == nullptr || path[0] == '\0') return EC_INVALID_PATH;
  i32 rc = ini_read_other_info_for_posix_low(env, path, FILE_KIND, &minit_cfg_sys);
  if (rc >= 0) rc = minit_resolve_lst_stdbys();
  if (rc >= 0) rc = minit_cfg_sys_validate();
  if (rc < 0) {
    minit_cfg_sys_destroy();
    return rc;
  }
  return 0;
}
