// The MPP site set: the record, start, validation and adjustment, the text
// file qzmpp.ini (file kind 3), the look-ups, lists and the cluster state.
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/cfg_fork.h"
#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/ini_svc.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/mpp.h"

// Holds the process's single MPP site record and the code that fills, checks, queries and writes
// it. A start reads the control file into it, validates the rows and then moves each site to the
// row of its own sequence number. The text reader instead comes in through callbacks that append
// one row per section and set its values. Look-ups by number index the table directly and others
// go through the order list, so both rely on that placement. The writer renders the rows to text
// and has it read back into a per-thread scratch record, which the same callbacks fill while the
// live record stays untouched.
mpp_cfg_sys_t mpp_cfg_sys = {};
// All zeros until created: an unlocked mutex with default attributes.
os_mutex2 mpp_cfg_sys_spin = {};
namespace {
// The value is never used; the initialiser is here for its call, which makes the enrolment run
// while this module's statics are set up.
[[maybe_unused]] const i32 FORK_STEPS_ENROLLED = cfg_fork_enrol();
}  // namespace
// Both maps are indexed by the cluster state. Entry 0 alone permits, and the two readers test that
// the state is below 6 before indexing.
const u8 mpp_cfg_login_map[6] = {1, 0, 0, 0, 0, 0};
const u8 mpp_cfg_hash_opt_map[6] = {1, 0, 0, 0, 0, 0};

namespace {

// Row numbers that ini_get_other_ini_array_index returns for the two keys a site section accepts;
// they must stay in step with that table.
constexpr u32 KEY_SEQ_NO = 208;
constexpr u32 KEY_INST_NAME = 209;

bool in_use(const mpp_cfg& r) { return r.seqno != MPP_SEQNO_FREE; }

// The scratch record a writer of this thread reads its own text into
// (mpp_cfg_write_to_file): the reader's callbacks fill it, without the
// module's mutex, which the writer's caller may hold.
constinit thread_local mpp_cfg_sys_t* t_scratch = nullptr;

// The duplicate check in mpp_cfg_find_by_service also goes through here, so during a read-back it
// sees the scratch rows and not the live ones, where each name already stands.
mpp_cfg_sys_t& rec_of() { return t_scratch != nullptr ? *t_scratch : mpp_cfg_sys; }

// The module's mutex, unless the reader fills this thread's scratch record.
struct rec_lock {
  // Decided once, before the constructor body runs, so that the destructor releases exactly what
  // was taken even if t_scratch changes in between.
  const bool held = t_scratch == nullptr;
  rec_lock() {
    if (held) mpp_cfg_sys_enter();
  }
  ~rec_lock() {
    if (held) mpp_cfg_sys_exit();
  }
  // A copy would leave the mutex a second time when it is destroyed.
  rec_lock(const rec_lock&) = delete;
  rec_lock& operator=(const rec_lock&) = delete;
};

// The order list holds sequence numbers, not row indexes: order[k] = 7 gives &sites[7]. That is
// the right site once rows stand at their own numbers; a number outside the table gives nullptr.
mpp_cfg* order_row(mpp_cfg_sys_t* rec, u32 k) {
  const u16 s = rec->order[k];
  return s < MPP_MAX_SITES ? &rec->sites[s] : nullptr;
}

// Stores the new row in out, and svc_key expects that pointer back as cur. After a failure it is
// null, which mpp_cfg_add_value refuses.
i32 svc_section(qzenv* env, void*, const char* name, void** out, const char* path) {
  mpp_cfg* site = nullptr;
  const i32 rc = mpp_cfg_create(ini_info_get(env), name, &site, path);
  *out = site;
  return rc;
}
i32 svc_key(qzenv*, void*, void* cur, const char* key, const char* value, const char*) {
  return mpp_cfg_add_value(static_cast<mpp_cfg*>(cur), key, value);
}
// Leaves plain zeros, not the free markers of mpp_reset. With n_site at 0 the next section takes
// row 0, and mpp_cfg_init marks that row free before its keys arrive.
void svc_clear(void) { std::memset(static_cast<void*>(&mpp_cfg_sys), 0, sizeof mpp_cfg_sys); }
// The null path selects qzmpp.ctl in the system path, and mode 0 means the rows are both validated
// and adjusted.
i32 svc_init(void) { return mpp_cfg_sys_init(nullptr, 1, 0); }

// The start-up road of the parameter file starts this module through the
// service seam.
__attribute__((constructor)) void register_mpp(void) {
  // Slot 3 is the file kind of qzmpp.ini, the same number rb_read passes to the walker, so
  // start-up and read-back run the same callbacks.
  g_ini_svc.other[3] = {svc_section, svc_key};
  g_ini_svc.mpp_clear = svc_clear;
  g_ini_svc.mpp_init = svc_init;
}

}  // namespace

// ---- lock and start ----------------------------------------------------------------

QZ_API void mpp_cfg_sys_mutex_create(void) { os_mutex2_create(&mpp_cfg_sys_spin); }
QZ_API void mpp_cfg_sys_mutex_free(void) { os_mutex2_free(&mpp_cfg_sys_spin); }
QZ_API void mpp_cfg_sys_enter(void) { os_mutex2_enter(&mpp_cfg_sys_spin); }
QZ_API void mpp_cfg_sys_exit(void) { os_mutex2_exit(&mpp_cfg_sys_spin); }

// Hands out the live record itself, not a copy, and takes no lock.
QZ_API mpp_cfg_sys_t* mpp_cfg_sys_get(void) { return &mpp_cfg_sys; }
QZ_API i32 mpp_cfg_has_mppctl(void) { return mpp_cfg_sys.has_ctl; }
// Drops only the flag; the rows stay readable, but mpp_cfg_check_can_login refuses from here on.
QZ_API void mpp_cfg_sys_destroy(void) { mpp_cfg_sys.has_ctl = 0; }

// The row stays marked free until a number is set, so a named row without mpp_seq_no still counts
// as free by its number.
QZ_API void mpp_cfg_init(mpp_cfg* row, const char* name) {
  std::memset(static_cast<void*>(row), 0, sizeof *row);
  cl::copy(row->name, name, MPP_NAME_MAX);
  row->seqno = MPP_SEQNO_FREE;
  row->err = 0;
}

// Resets the rows alone: n_site, the order list, self and the hash maps keep their values.
QZ_API void mpp_cfg_sys_clear(void) {
  for (mpp_cfg& r : mpp_cfg_sys.sites) mpp_cfg_init(&r, "");
}

// The buffer must have room for MPP_PATH_SIZE bytes, since that is the limit given to the join.
QZ_API i32 mpp_cfg_get_ctl_path(char* out) {
  return cl::join_path(out, MPP_PATH_SIZE, cl::para_text(nullptr, INI_SYSTEM_PATH), "qzmpp.ctl")
             ? 0
             : EC_INVALID_INI_CONFIG_VALUE;
}

QZ_API i32 mpp_cfg_get_ini_path(char* out) {
  return cl::join_path(out, MPP_PATH_SIZE, cl::para_text(nullptr, INI_CONFIG_PATH), "qzmpp.ini")
             ? 0
             : EC_INVALID_INI_CONFIG_VALUE;
}

namespace {

// The record as a start leaves it before the control file is read: free
// rows, the read mode, state OK, no control file.
void mpp_reset(mpp_cfg_sys_t& r, i32 mode) {
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  // Zero is a valid sequence number, so after the memset alone each slot would name site 0; the
  // markers have to be put in separately.
  for (u16& e : r.err_sites) e = MPP_SEQNO_FREE;
  for (u16& e : r.order) e = MPP_SEQNO_FREE;
  for (mpp_cfg& s : r.sites) s.seqno = MPP_SEQNO_FREE;
  r.read_mode = static_cast<u16>(mode);
  r.mpp_state = MPP_STATE_OK;
}

}  // namespace

// Resets the record first, so even a missing file leaves it empty. Mode 2 takes the rows as read,
// neither validated nor adjusted, and the MAL links that validation makes are then not set here.
// No lock is taken, so nothing else should use the record meanwhile.
QZ_API i32 mpp_cfg_sys_init(const char* path, i32 set_self, i32 mode) {
  mpp_cfg_sys_t& r = mpp_cfg_sys;
  mpp_reset(r, mode);
  char file[MPP_PATH_SIZE];
  if (path != nullptr) cl::copy(file, path, 256);
  else if (mpp_cfg_get_ctl_path(file) != 0) return EC_MPP_CONTROL_FILE_NOT_FOUND;
  struct stat st;
  if (stat(file, &st) != 0) return EC_MPP_CONTROL_FILE_NOT_FOUND;
  i32 rc = mpp_cfg_read_from_ctl(file, set_self);
  // Validation has to come before the adjustment, which uses sequence numbers as row indexes and
  // expects them to be unique.
  if (rc == 0 && mode != 2) rc = mpp_cfg_sys_validate();
  if (rc != 0) {
    // Nothing of a file that does not read or validate stays.
    mpp_reset(r, mode);
    return rc;
  }
  if (mode != 2) mpp_cfg_sys_adjust();
  // Set last, so that logins are refused until the whole start has succeeded.
  r.has_ctl = 1;
  return 0;
}

// Works on the first n_site rows as the control file left them, before they are moved. Besides
// checking, it links each row to its MAL site, which later look-ups use, so it is not a pure test.
QZ_API i32 mpp_cfg_sys_validate(void) {
  mpp_cfg_sys_t& r = mpp_cfg_sys;
  if (r.n_site == 0) return EC_NO_MPP_SITE_CONFIGURED;
  // mpp_cfg_set_n_site stores a count unchecked, so the loop bound is held to the table size.
  const u32 n = r.n_site < MPP_MAX_SITES ? r.n_site : MPP_MAX_SITES;
  u8 seen[MPP_MAX_SITES] = {};
  for (u32 i = 0; i < n; ++i) {
    mpp_cfg& s = r.sites[i];
    // Must stand before seen is touched, because the number is used as an index into it.
    if (s.seqno > 1023) return EC_INVALID_MPP_SEQUENCE_NUMBER;
    if (s.inst_name[0] == '\0') return EC_INVALID_MPP_INSTANCE_NAME;
    s.mal = mal_cfg_get_by_inst_name(s.inst_name);
    if (s.mal == nullptr) {
      aq_fprintf_inner(stderr, "mpp instance name(%s) not found in mal cfg\n", s.inst_name);
      return EC_INVALID_MPP_INSTANCE_NAME;
    }
    if (seen[s.seqno] != 0) return EC_DUPLICATE_MPP_SEQUENCE_NUMBER_OR;
    seen[s.seqno] = 1;
    // Comparing with later rows alone is enough: rows 2 and 5 meet when i is 2.
    for (u32 j = i + 1; j < n; ++j) {
      if (strcasecmp(r.sites[j].inst_name, s.inst_name) == 0) {
        aq_fprintf_inner(stderr, "same mpp instance name %s\n", s.inst_name);
        return EC_DUPLICATE_MPP_SEQUENCE_NUMBER_OR;
      }
    }
  }
  // Each hash slot must name a configured site. With sites 0 and 1, a slot holding 2 is refused,
  // as no row set seen[2].
  for (u16 e : r.hashmap)
    if (e >= MPP_MAX_SITES || seen[e] == 0) return EC_INVALID_MPP_HASH_MAP;
  return 0;
}

QZ_API void mpp_cfg_sys_adjust(void) {
  mpp_cfg_sys_t& r = mpp_cfg_sys;
  // Done before any row moves, while self still points at its own data. If self is row 0 with
  // number 2, it becomes &sites[2], the place the exchanges below bring that site to.
  if (r.self != nullptr && r.self->seqno < MPP_MAX_SITES) r.self = &r.sites[r.self->seqno];
  for (u32 i = 0; i < MPP_MAX_SITES; ++i) {
    // Each exchange puts one site at its place, so a row is visited at most
    // 1024 times even on a table that validation did not see.
    for (u32 guard = 0; guard < MPP_MAX_SITES; ++guard) {
      const u16 s = r.sites[i].seqno;
      // Stops on a free row, a row in place, a number outside the table, or a target already held
      // by its rightful site; exchanging with that last one would only swap two rows of the same
      // number. Example with numbers 2, 0, 1: row 0 swaps with row 2, giving 1, 0, 2, then with
      // row 1, giving 0, 1, 2.
      if (s == MPP_SEQNO_FREE || s == i || s >= MPP_MAX_SITES || r.sites[s].seqno == s) break;
      mpp_cfg tmp = r.sites[i];
      r.sites[i] = r.sites[s];
      r.sites[s] = tmp;
    }
  }
}

// ---- text file ------------------------------------------------------------------------

QZ_API i32 mpp_cfg_create(ini_info* ini, const char* name, mpp_cfg** site_out, const char* path) {
  // Cleared first, so that each failing return leaves the caller with null and not an old pointer.
  if (site_out != nullptr) *site_out = nullptr;
  const char* p = path == nullptr ? "" : path;
  // An overlong name is refused here, since mpp_cfg_init would cut it and two different names
  // could then become equal.
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > MPP_NAME_MAX) {
    aq_fprintf_inner(stderr, "[subname] is invalid in %s\n", p);
    elog_report_ex(EL_ERROR, "[subname] is invalid in %s\n", p);
    return EC_INVALID_CONFIGURATION_SECTION_NAME;
  }
  const rec_lock lk;
  mpp_cfg_sys_t& r = rec_of();
  const i32 max_sites = cl::para_int(ini, INI_MAX_EP_SITES);
  i32 rc = 0;
  if (static_cast<i32>(r.n_site) > max_sites || r.n_site >= MPP_MAX_SITES) {
    rc = EC_TOO_MANY_MPP_SITES;
  } else if (mpp_cfg_find_by_service(name) != nullptr) {
    aq_fprintf_inner(stderr, "subname[%s] is duplicated in %s\n", name, p);
    elog_report_ex(EL_ERROR, "subname[%s] is duplicated in %s\n", name, p);
    rc = EC_DUPLICATE_CONFIGURATION_NAME;
  } else {
    // Rows are appended in file order, not placed by number. The test above keeps n_site below the
    // table size, so the index is valid.
    mpp_cfg* row = &r.sites[r.n_site];
    mpp_cfg_init(row, name);
    r.n_site = static_cast<u16>(r.n_site + 1);
    if (site_out != nullptr) *site_out = row;
  }
  return rc;
}

QZ_API i32 mpp_cfg_add_value(mpp_cfg* site, const char* key, const char* value) {
  const size_t vlen = value == nullptr ? 0 : std::strlen(value);
  // The upper limit keeps the text and its terminator within the 129 bytes of v.
  if (vlen == 0 || vlen > 128) return EC_INVALID_INI_CONFIG_VALUE;
  char v[129];
  std::memcpy(v, value, vlen + 1);
  const rec_lock lk;
  mpp_cfg_sys_t& r = rec_of();
  const i32 row = ini_get_other_ini_array_index(key);
  i32 rc = 0;
  if (site == nullptr || (row != static_cast<i32>(KEY_SEQ_NO) && row != static_cast<i32>(KEY_INST_NAME))) {
    rc = EC_INVALID_INI_CONFIG_PARAMETER;
  } else if (row == static_cast<i32>(KEY_SEQ_NO)) {
    // Decimal digits only; a number past the 16-bit field is refused, never
    // wrapped onto another site's number.
    bool digits = ini_is_integer(v) == 1;
    for (const char* c = v; digits && *c != '\0'; ++c) digits = std::isdigit(static_cast<unsigned char>(*c)) != 0;
    // strtoul reports overflow through errno and does not clear it, so an old value would look
    // like a failure.
    errno = 0;
    const unsigned long n = digits ? std::strtoul(v, nullptr, 10) : 0;
    if (!digits || errno != 0 || n > 0xFFFFu) {
      rc = EC_INVALID_INI_CONFIG_VALUE;
    } else {
      site->seqno = static_cast<u16>(n);
      // Writes the slot of the newest row, so a section's keys must arrive before the next section
      // is created. In the third section, mpp_seq_no = 5 sets order[2] to 5.
      if (r.n_site > 0) r.order[r.n_site - 1] = site->seqno;
    }
  } else {
    // The site's own row is skipped, so giving it the same name twice is not a duplicate.
    for (u32 i = 0; i < r.n_site && rc == 0; ++i)
      if (&r.sites[i] != site && strcasecmp(r.sites[i].inst_name, v) == 0) rc = EC_DUPLICATE_MPP_INSTANCE_NAME;
    if (rc == 0) {
      cl::copy_upper(site->inst_name, v, MPP_NAME_MAX);
      const char* own = ini_get_instance_name();
      // In a read-back r is the scratch record, so the live self pointer does not move.
      if (own != nullptr && strcasecmp(site->inst_name, own) == 0) r.self = site;
    }
  }
  return rc;
}

namespace {

// One site's section, its names quoted where the line decoder would change
// them; a name that cannot be read back marks the text unwritable.
void site_text(cl::text_buf& t, const mpp_cfg& s) {
  cl::put_section(t, s.name);
  cl::put_quoted(t, "    mpp_inst_name = %s\n", s.inst_name);
  t.add("    mpp_seq_no    = %d\n", s.seqno);
}

}  // namespace

// Appends to the string already in text, which stays unchanged on failure. The terminator counts:
// with cap 100 and 60 characters present, 39 more fit and 40 are refused. Text without a
// terminator inside cap is refused too.
QZ_API i32 mpp_cfg_to_buf(char* text, u32 cap, const mpp_cfg* row) {
  const size_t len = strnlen(text, cap);
  cl::text_buf t;
  site_text(t, *row);
  if (t.failed || t.unwritable || len + t.len + 1 > cap) return EC_INVALID_INI_CONFIG_VALUE;
  std::memcpy(text + len, t.data, t.len + 1);
  return 0;
}

namespace {

// The read-back of qzmpp.ini's new text: the reader's walk into a scratch
// record, whose sites in file order must be the rows written, by name,
// instance name (the reader keeps it in upper case) and number.
struct mpp_readback {
  const char* path;
  const mpp_cfg* const* rows;
  u32 n;
  // Allocated by rb_read and freed by rb_drop.
  mpp_cfg_sys_t* scratch;
};

i32 rb_read(const void* data, u32 len, void* arg) {
  auto* c = static_cast<mpp_readback*>(arg);
  c->scratch = new (std::nothrow) mpp_cfg_sys_t{};
  if (c->scratch == nullptr) return EC_OUT_OF_MEMORY;
  // Set for the walk alone: the callbacks then fill the scratch record and skip the mutex. Left
  // set, later calls on this thread would work on a freed record.
  t_scratch = c->scratch;
  const i32 rc = ini_other_walk(nullptr, c->path, static_cast<const char*>(data), len, 3, c->scratch);
  t_scratch = nullptr;
  return rc < 0 ? rc : 0;
}

i32 rb_same(void* arg) {
  const auto* c = static_cast<const mpp_readback*>(arg);
  const mpp_cfg_sys_t& b = *c->scratch;
  // Catches a lost or extra section before rows are compared by index.
  if (b.n_site != c->n) return EC_INVALID_INI_CONFIG_VALUE;
  for (u32 i = 0; i < c->n; ++i) {
    const mpp_cfg& x = *c->rows[i];
    const mpp_cfg& y = b.sites[i];
    if (std::strncmp(x.name, y.name, MPP_NAME_MAX) != 0 || strncasecmp(x.inst_name, y.inst_name, MPP_NAME_MAX) != 0 ||
        x.seqno != y.seqno)
      return EC_INVALID_INI_CONFIG_VALUE;
  }
  return 0;
}

// Deleting null does nothing, so this also works after a failed allocation, and clearing the
// pointer makes a second call harmless.
void rb_drop(void* arg) {
  auto* c = static_cast<mpp_readback*>(arg);
  delete c->scratch;
  c->scratch = nullptr;
}

i32 store_text(const char* path, const void* data, u32 len, void*) {
  return cl::write_file(path, static_cast<const char*>(data), len, true, EC_CAN_NOT_ACCESS_INI_FILE,
                        EC_WRITE_FILE_ERROR);
}

}  // namespace

// Builds the full text in memory first, so a name that cannot be written is found before the file
// is touched. The live rows are read without taking the mutex, so the caller has to keep them
// still.
QZ_API i32 mpp_cfg_write_to_file(void) {
  char path[MPP_PATH_SIZE];
  if (mpp_cfg_get_ini_path(path) != 0) return EC_CAN_NOT_ACCESS_INI_FILE;
  cl::text_buf t;
  t.add("#VelDor Database MPP Configuration file\n#this is comments\n");
  // Every row in use, in row order: rows stand in file order after a read
  // of this file and at their sequence numbers after the control file's,
  // where rows below n_site may be free and sites may lie above it.  The
  // reader refuses a name, or an instance name, that a site before it has
  // (any case).
  const mpp_cfg* used[MPP_MAX_SITES];
  u32 n = 0;
  for (const mpp_cfg& s : mpp_cfg_sys.sites) {
    // Use is judged by name, because a row from the text file may never have been given a number.
    if (s.name[0] == '\0') continue;
    for (u32 i = 0; i < n; ++i)
      if (cl::same(used[i]->name, s.name) || (s.inst_name[0] != '\0' && cl::same(used[i]->inst_name, s.inst_name)))
        t.unwritable = true;
    used[n++] = &s;
    site_text(t, s);
  }
  if (t.failed) return EC_OUT_OF_MEMORY;
  if (t.unwritable) return EC_INVALID_INI_CONFIG_VALUE;
  mpp_readback c{path, used, n, nullptr};
  const cfg_readback rb{"mpp_cfg_write_to_file", rb_read, rb_same, rb_drop, &c};
  return cfg_verified_replace(path, t.data, t.len, rb, store_text, nullptr);
}

// ---- look-ups -------------------------------------------------------------------------

QZ_API mpp_cfg* mpp_cfg_get_by_ep_seqno(u16 seqno) {
  // A free row is returned as well, so callers must look at its seqno.
  return seqno < MPP_MAX_SITES ? &mpp_cfg_sys.sites[seqno] : nullptr;
}

// Scans the whole table, not just n_site rows, and takes no lock, because mpp_cfg_create calls it
// with the mutex held. An empty name matches the first unnamed row.
QZ_API mpp_cfg* mpp_cfg_find_by_service(const char* name) {
  if (name == nullptr) return nullptr;
  for (mpp_cfg& s : rec_of().sites)
    if (strcasecmp(s.name, name) == 0) return &s;
  return nullptr;
}

// Walks the order list of the live record, so it sees just the first n_site entries and passes
// over slots without a valid number.
QZ_API mpp_cfg* mpp_cfg_find_by_service_new(const char* name) {
  if (name == nullptr) return nullptr;
  for (u32 k = 0; k < mpp_cfg_sys.n_site && k < MPP_MAX_SITES; ++k) {
    mpp_cfg* s = order_row(&mpp_cfg_sys, k);
    if (s != nullptr && strcasecmp(s->name, name) == 0) return s;
  }
  return nullptr;
}

QZ_API mpp_cfg* mpp_cfg_find_by_inst_name_ex(mpp_cfg_sys_t* rec, const char* name) {
  if (name == nullptr) return nullptr;
  mpp_cfg_sys_t* r = rec != nullptr ? rec : &mpp_cfg_sys;
  for (u32 k = 0; k < r->n_site && k < MPP_MAX_SITES; ++k) {
    mpp_cfg* s = order_row(r, k);
    if (s != nullptr && strcasecmp(s->inst_name, name) == 0) return s;
  }
  return nullptr;
}

QZ_API mpp_cfg* mpp_cfg_find_by_inst_name(const char* name) { return mpp_cfg_find_by_inst_name_ex(nullptr, name); }

// Unlike the order-based look-up, this finds a site whose row has no entry in the order list.
QZ_API mpp_cfg* mpp_cfg_find_by_inst_name_ex2(const char* name) {
  if (name == nullptr) return nullptr;
  for (mpp_cfg& s : mpp_cfg_sys.sites)
    if (strcasecmp(s.inst_name, name) == 0) return &s;
  return nullptr;
}

QZ_API i32 mpp_cfg_get_self_seqno(void) { return mpp_cfg_sys.self == nullptr ? -1 : mpp_cfg_sys.self->seqno; }
QZ_API void mpp_cfg_sys_set_self(mpp_cfg* row) { mpp_cfg_sys.self = row; }
// The master is whichever site comes first in the order list; after a reset this is the free
// marker.
QZ_API u16 mpp_cfg_get_master_seqno(void) { return mpp_cfg_sys.order[0]; }

QZ_API i32 mpp_cfg_get_mal_seqno(u16 seqno) {
  if (seqno >= MPP_MAX_SITES || mpp_cfg_sys.sites[seqno].mal == nullptr) return -1;
  return mpp_cfg_sys.sites[seqno].mal->seqno;
}

// The two numberings are joined by instance name: MAL number to MAL row, then its instance name to
// the MPP site. 65535 means that either step found nothing.
QZ_API u16 mpp_cfg_get_ep_seqno_by_mal_site(u16 mal_seqno) {
  const mal_cfg* m = mal_cfg_get_by_seqno(mal_seqno);
  if (m == nullptr) return 65535;
  const mpp_cfg* s = mpp_cfg_find_by_inst_name(m->mal_inst_name);
  return s == nullptr ? static_cast<u16>(65535) : s->seqno;
}

// 65534 is replaced by this process's own MAL number; other values pass through unchanged.
QZ_API i32 mpp_cfg_get_phy_mal_site(i32 seqno) { return seqno == 65534 ? mal_cfg_get_self_seqno() : seqno; }

QZ_API i32 mpp_cfg_get_ep_is_ok(u16 seqno) {
  if (seqno >= MPP_MAX_SITES) return 0;
  const mpp_cfg& s = mpp_cfg_sys.sites[seqno];
  // Comparing the row's number with its index rejects free rows and rows not standing at their
  // place.
  return s.seqno == seqno && s.err == 0 ? 1 : 0;
}

QZ_API u16 mpp_cfg_get_n_site(void) {
  mpp_cfg_sys_enter();
  // Both counters are read under one lock so that they belong together: 5 sites with 2 in error
  // give 3.
  const u16 n = static_cast<u16>(mpp_cfg_sys.n_site - mpp_cfg_sys.n_err);
  mpp_cfg_sys_exit();
  return n;
}

QZ_API void mpp_cfg_set_n_site(u16 n) { mpp_cfg_sys.n_site = n; }

// With port 0 the name is matched against instance and service names. Otherwise host and port must
// both match within one pair, either the MAL pair or the instance pair.
QZ_API i32 mpp_cfg_chk_svr(const char* name, u16 port) {
  if (name == nullptr) return 0;
  for (u32 k = 0; k < mpp_cfg_sys.n_site && k < MPP_MAX_SITES; ++k) {
    const mpp_cfg* s = order_row(&mpp_cfg_sys, k);
    if (s == nullptr) continue;
    if (port == 0) {
      if (strcasecmp(s->inst_name, name) == 0 || strcasecmp(s->name, name) == 0) return 1;
    } else if (s->mal != nullptr) {
      const mal_cfg* m = s->mal;
      if ((strcasecmp(m->mal_host, name) == 0 && m->mal_port == port) ||
          (strcasecmp(m->mal_inst_host, name) == 0 && m->mal_inst_port == port))
        return 1;
    }
  }
  return 0;
}

QZ_API i32 mpp_cfg_have_in_one_site(void) {
  const u32 n = mpp_cfg_sys.n_site < MPP_MAX_SITES ? mpp_cfg_sys.n_site : MPP_MAX_SITES;
  for (u32 a = 0; a < n; ++a) {
    const mpp_cfg* x = order_row(&mpp_cfg_sys, a);
    if (x == nullptr || x->mal == nullptr) continue;
    for (u32 b = a + 1; b < n; ++b) {
      const mpp_cfg* y = order_row(&mpp_cfg_sys, b);
      // Hosts are compared as text, so one machine written once by name and once by address does
      // not count as shared.
      if (y != nullptr && y->mal != nullptr && strcasecmp(x->mal->mal_host, y->mal->mal_host) == 0) return 1;
    }
  }
  return 0;
}

// ---- lists ----------------------------------------------------------------------------

QZ_API i32 mpp_cfg_get_next_ok_ep(i32 seqno) {
  if (seqno < 0 || seqno >= static_cast<i32>(MPP_MAX_SITES)) return -1;
  if (mpp_cfg_sys.sites[seqno].seqno != seqno) return 65535;
  // Searches upwards with wrap-around and never returns the starting site. From 1023 the first
  // candidate is 0. The result is 65535 when no other site is OK.
  for (u32 k = 1; k < MPP_MAX_SITES; ++k) {
    const u16 s = static_cast<u16>((static_cast<u32>(seqno) + k) % MPP_MAX_SITES);
    if (mpp_cfg_get_ep_is_ok(s) == 1) return s;
  }
  return 65535;
}

QZ_API i32 mpp_cfg_get_eq_seqno_arr(u32 capacity, u16* n_out, u16* seqnos, i32 only_ok) {
  const mpp_cfg_sys_t& r = mpp_cfg_sys;
  if (r.read_mode == 0 && (r.self == nullptr || r.self->err != 0)) return EC_MPP_SELF_SITE_MISSING_OR_IN_ERROR;
  const u32 want = only_ok != 0 ? static_cast<u32>(r.n_site - r.n_err) : r.n_site;
  // Written before the capacity test, so a caller whose array is too small learns the size it
  // needs.
  if (n_out != nullptr) *n_out = static_cast<u16>(want);
  if (capacity < want) return EC_FAILED_TO_WRITE_PARAMETER_FILE;
  if (want == 0) {
    aq_fprintf_inner(stderr, "No invalid instance in qzmpp.ctl file!\n");
    return EC_NO_VALID_MPP_INSTANCE;
  }
  u32 k = 0;
  for (u32 i = 0; i < MPP_MAX_SITES && k < want; ++i) {
    const mpp_cfg& s = r.sites[i];
    if (!in_use(s) || (only_ok == 1 && s.err != 0)) continue;
    seqnos[k++] = s.seqno;
  }
  return 0;
}

QZ_API i32 mpp_cfg_get_mal_site_arr(u32 capacity, u16* n_out, u16* mal_seqnos, u16 exclude, i32 only_ok) {
  const mpp_cfg_sys_t& r = mpp_cfg_sys;
  if (r.self == nullptr || r.self->err != 0) return EC_MPP_SELF_SITE_MISSING_OR_IN_ERROR;
  const u32 all = only_ok != 0 ? static_cast<u32>(r.n_site - r.n_err) : r.n_site;
  // One less than the total, for the excluded site: 4 sites give 3. The zero case is split off
  // because the unsigned subtraction would wrap.
  const u32 want = all == 0 ? 0 : all - 1;
  if (n_out != nullptr) *n_out = static_cast<u16>(want);
  if (capacity < want) return EC_FAILED_TO_WRITE_PARAMETER_FILE;
  u32 k = 0;
  for (u32 i = 0; i < MPP_MAX_SITES && k < want; ++i) {
    const mpp_cfg& s = r.sites[i];
    if (!in_use(s) || (only_ok != 0 && s.err != 0)) continue;
    if (s.mal == nullptr) {
      // On this failure the count tells how many entries were already stored.
      if (n_out != nullptr) *n_out = static_cast<u16>(k);
      return EC_MAL_SYSTEM_IS_NOT_CONFIGURED;
    }
    if (s.mal->seqno == exclude) continue;
    mal_seqnos[k++] = s.mal->seqno;
  }
  // Replaces the earlier estimate with the number really stored, which can be lower.
  if (n_out != nullptr) *n_out = static_cast<u16>(k);
  return 0;
}

// ---- state and guards -------------------------------------------------------------------

QZ_API i32 mpp_cfg_sys_get_state(u16* state) {
  mpp_cfg_sys_enter();
  if (state != nullptr) *state = mpp_cfg_sys.mpp_state;
  mpp_cfg_sys_exit();
  return 0;
}

// Stores the value as given, with no check of range or transition; the guards below cope with
// unknown states themselves.
QZ_API i32 mpp_cfg_sys_set_state(u16 state) {
  mpp_cfg_sys_enter();
  mpp_cfg_sys.mpp_state = state;
  mpp_cfg_sys_exit();
  return 0;
}

QZ_API u8 mpp_cfg_sys_get_2pc_flag(void) {
  mpp_cfg_sys_enter();
  const u8 f = mpp_cfg_sys.flag_2pc;
  mpp_cfg_sys_exit();
  return f;
}

QZ_API u8 mpp_cfg_sys_get_failover_flag(void) { return mpp_cfg_sys.failover; }
QZ_API void mpp_cfg_sys_set_failover_flag(u8 flag) { mpp_cfg_sys.failover = flag; }

QZ_API i32 mpp_cfg_check_can_login(void) {
  mpp_cfg_sys_enter();
  const u16 st = mpp_cfg_sys.mpp_state;
  // The range test must come before the map is indexed. Without a control file login is refused
  // whatever the state.
  const bool ok = mpp_cfg_sys.has_ctl != 0 && st < 6 && mpp_cfg_login_map[st] != 0;
  mpp_cfg_sys_exit();
  return ok ? 0 : EC_LOGIN_NOT_ALLOWED_IN_CURRENT_MPP_STATE;
}

// Refuses in the corrupt state alone; an unknown state passes, and has_ctl is not consulted.
QZ_API i32 mpp_cfg_check_can_ddl(void) {
  mpp_cfg_sys_enter();
  const u16 st = mpp_cfg_sys.mpp_state;
  mpp_cfg_sys_exit();
  return st == MPP_STATE_CORRUPT ? EC_DDL_NOT_ALLOWED_IN_MPP_CORRUPT_STATE : 0;
}

// Returns a flag, not an error code: 1 permits, the reverse of the two checks above, where 0 does.
QZ_API i32 mpp_cfg_check_can_hash_opt(void) {
  mpp_cfg_sys_enter();
  const u16 st = mpp_cfg_sys.mpp_state;
  mpp_cfg_sys_exit();
  return st < 6 && mpp_cfg_hash_opt_map[st] == 1 ? 1 : 0;
}

QZ_API const char* mpp_cfg_get_status_name(u16 state) {
  switch (state) {
    case MPP_STATE_OK: return "OK";
    case MPP_STATE_ERROR: return "ERROR";
    case MPP_STATE_RECOVERY: return "RECOVERY";
    case MPP_STATE_CORRUPT: return "CORRUPT";
    default: return "UNKNOWN";
  }
}
