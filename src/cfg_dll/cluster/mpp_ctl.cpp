// The MPP control file qzmpp.ctl (a 1024-byte header, the error sites,
// the sites and both hash maps), the hash-map rules and the changes of the
// site set.
//
// The file is read through the bounded reader and built whole in memory
// before it is written: a body that does not fit the header's 16-bit
// length is refused, never written with a wrapped length, and the file is
// replaced through a new file renamed over it.
#include "cfg_dll/cluster/mpp_ctl.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/cluster/cl_util.h"
#include "os/os_mem.h"
#include "os/qz_rd.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/mpp.h"

namespace {

constexpr u32 SITE_BYTES = 258;
constexpr u32 MAP_BYTES = 2 * MPP_HASH_SLOTS;
constexpr u32 BODY_MAX = 65535;
constexpr u64 FILE_MAX = MPP_CTL_HEADER_SIZE + BODY_MAX;

void put16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}

// The OK sites of a record: the order entries whose rows are not error
// sites.
u32 ok_list(const mpp_cfg_sys_t& r, u16* ok) {
  u32 n = 0;
  for (u32 k = 0; k < r.n_site && k < MPP_MAX_SITES; ++k) {
    const u16 s = r.order[k];
    if (s < MPP_MAX_SITES && r.sites[s].err == 0) ok[n++] = s;
  }
  return n;
}

bool listed(const mpp_cfg_sys_t& r, u16 seqno) {
  for (u32 i = 0; i < r.n_err && i < MPP_MAX_SITES; ++i)
    if (r.err_sites[i] == seqno) return true;
  return false;
}

// Takes seqno out of a list of n entries (the last moves into its place,
// the vacated entry freed); true when it was there.
bool list_remove(u16* list, u16* n, u16 seqno) {
  for (u32 i = 0; i < *n && i < MPP_MAX_SITES; ++i) {
    if (list[i] != seqno) continue;
    list[i] = list[*n - 1];
    list[*n - 1] = MPP_SEQNO_FREE;
    *n = static_cast<u16>(*n - 1);
    return true;
  }
  return false;
}

// The code the reader would refuse a record's sites with (a name or an
// instance name empty or given twice, any case), else 0.  The file holds
// at most 98 sites, so comparing every pair is cheap.
i32 refused_by_reader(const mpp_cfg_sys_t& r) {
  const mpp_cfg* used[MPP_MAX_SITES];
  u32 n = 0;
  for (const mpp_cfg& s : r.sites)
    if (s.seqno != MPP_SEQNO_FREE) used[n++] = &s;
  for (u32 j = 0; j < n; ++j) {
    if (used[j]->name[0] == '\0') return EC_DUPLICATE_CONFIGURATION_NAME;
    if (used[j]->inst_name[0] == '\0') return EC_DUPLICATE_MPP_INSTANCE_NAME;
    for (u32 i = 0; i < j; ++i) {
      if (strncasecmp(used[i]->name, used[j]->name, MPP_NAME_MAX) == 0) return EC_DUPLICATE_CONFIGURATION_NAME;
      if (strncasecmp(used[i]->inst_name, used[j]->inst_name, MPP_NAME_MAX) == 0) return EC_DUPLICATE_MPP_INSTANCE_NAME;
    }
  }
  return 0;
}

// A hash-map entry that names no site in use: validation refuses the file.
bool map_names_no_site(const mpp_cfg_sys_t& r) {
  u8 used[MPP_MAX_SITES] = {};
  for (const mpp_cfg& s : r.sites)
    if (s.seqno < MPP_MAX_SITES) used[s.seqno] = 1;
  for (u16 e : r.hashmap)
    if (e >= MPP_MAX_SITES || used[e] == 0) return true;
  return false;
}

i32 flush_reported(const char* dir) {
  const i32 rc = mpp_ctl_flush_to_file(dir);
  if (rc != 0) elog_report_ex(EL_ERROR, "write qzmpp.ctl failed, code = %d\n", rc);
  return rc;
}

}  // namespace

i32 mpp_rows_refused(const mpp_cfg_sys_t& r) {
  u8 seen[MPP_MAX_SITES] = {};
  u32 rows = 0;
  for (const mpp_cfg& s : r.sites) {
    if (s.seqno == MPP_SEQNO_FREE) continue;
    ++rows;
    if (s.seqno >= MPP_MAX_SITES) return EC_INVALID_MPP_SEQUENCE_NUMBER;
    if (seen[s.seqno] != 0) return EC_DUPLICATE_MPP_SEQUENCE_NUMBER_OR;
    seen[s.seqno] = 1;
  }
  return rows == r.n_site ? 0 : EC_INVALID_MPP_SEQUENCE_NUMBER;
}

// ---- reading ------------------------------------------------------------------------

namespace {

// The reader's parse of an image into `r` (the process record, or a
// writer's scratch record).
i32 read_ctl_image(mpp_cfg_sys_t& r, const u8* image, u64 len, i32 set_self, const char* path) {
  const char* p = path == nullptr ? "" : path;
  qz_rd rd = qz_rd_make(image, static_cast<size_t>(len));
  const u8* hdr = nullptr;
  if (!qz_rd_view(&rd, MPP_CTL_HEADER_SIZE, &hdr)) return EC_INVALID_MPP_CONTROL_FILE;
  qz_rd h = qz_rd_make(hdr, 11);
  u16 body_len = 0, state = 0, n_site = 0, n_err = 0;
  u8 flag_2pc = 0, sum = 0;
  qz_rd_u16(&h, &body_len);
  qz_rd_u16(&h, &state);
  qz_rd_u8(&h, &flag_2pc);
  qz_rd_u16(&h, &n_site);
  qz_rd_u16(&h, &n_err);
  qz_rd_u8(&h, &sum);
  if (body_len == 0) return EC_INVALID_MPP_CONTROL_FILE;
  r.mpp_state = state;
  r.flag_2pc = flag_2pc;
  r.n_site = n_site;
  r.failover = 0;
  r.ctl_checksum = sum;
  if (n_site < 1 || n_site > MPP_MAX_SITES) return EC_INVALID_MPP_SEQUENCE_NUMBER;
  u8 x = 0;
  for (u32 i = 0; i < 9; ++i) x = static_cast<u8>(x ^ hdr[i]);
  if (x != sum) return EC_INVALID_MPP_CONTROL_FILE;
  const u8* body = nullptr;
  if (!qz_rd_view(&rd, body_len, &body)) return EC_INVALID_MPP_CONTROL_FILE;
  if (n_err > MPP_MAX_SITES ||
      static_cast<u32>(body_len) < 2u * n_err + SITE_BYTES * n_site + 2u * MAP_BYTES)
    return EC_INVALID_MPP_CONTROL_FILE;
  qz_rd b = qz_rd_make(body, body_len);
  r.n_err = n_err;
  for (u32 i = 0; i < n_err; ++i) qz_rd_u16(&b, &r.err_sites[i]);
  const i32 max_sites = cl::para_int(nullptr, INI_MAX_EP_SITES);
  const char* own = ini_get_instance_name();
  for (u32 j = 0; j < n_site; ++j) {
    char name[MPP_NAME_MAX + 1];
    char inst[MPP_NAME_MAX + 1];
    u16 seqno = 0;
    qz_rd_bytes(&b, name, MPP_NAME_MAX);
    qz_rd_bytes(&b, inst, MPP_NAME_MAX);
    qz_rd_u16(&b, &seqno);
    name[MPP_NAME_MAX] = '\0';
    inst[MPP_NAME_MAX] = '\0';
    // The record is fresh: rows from j on are still empty, so only the rows
    // read so far can hold a name, and an empty name matches row j itself.
    bool dup_name = name[0] == '\0', dup_inst = inst[0] == '\0';
    for (u32 i = 0; i < j; ++i) {
      dup_name = dup_name || strcasecmp(r.sites[i].name, name) == 0;
      dup_inst = dup_inst || strcasecmp(r.sites[i].inst_name, inst) == 0;
    }
    if (dup_name) {
      aq_fprintf_inner(stderr, "config [%s] is duplicated in %s\n", name, p);
      elog_report_ex(EL_ERROR, "config [%s] is duplicated in %s\n", name, p);
      return EC_DUPLICATE_CONFIGURATION_NAME;
    }
    if (dup_inst) return EC_DUPLICATE_MPP_INSTANCE_NAME;
    mpp_cfg& row = r.sites[j];
    cl::copy(row.name, name, MPP_NAME_MAX);
    cl::copy_upper(row.inst_name, inst, MPP_NAME_MAX);
    row.seqno = seqno;
    if (r.read_mode == 0 && static_cast<i32>(seqno) >= max_sites) return EC_INVALID_MPP_SEQUENCE_NUMBER_FOR_MAX_EP;
    r.order[j] = seqno;
    if (set_self != 0 && own != nullptr && strcasecmp(row.inst_name, own) == 0) r.self = &row;
    row.err = listed(r, seqno) ? 1 : 0;
  }
  for (u16& e : r.hashmap) qz_rd_u16(&b, &e);
  for (u16& e : r.old_hashmap) qz_rd_u16(&b, &e);
  return 0;
}

}  // namespace

QZ_API i32 mpp_cfg_read_from_ctl_image(const u8* image, u64 len, i32 set_self, const char* path) {
  return read_ctl_image(mpp_cfg_sys, image, len, set_self, path);
}

QZ_API i32 mpp_cfg_read_from_ctl(const char* path, i32 set_self) {
  if (path == nullptr) return EC_INVALID_FILE_PATH;
  const int fd = cfg_open_read(path, false, nullptr);
  if (fd < 0) return EC_INVALID_FILE_PATH;
  u8* image = static_cast<u8*>(os_malloc(FILE_MAX));
  if (image == nullptr) {
    close(fd);
    return EC_OUT_OF_MEMORY;
  }
  u64 got = 0;
  while (got < FILE_MAX) {
    const ssize_t n = read(fd, image + got, FILE_MAX - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<u64>(n);
  }
  close(fd);
  mpp_cfg_sys_enter();
  const i32 rc = mpp_cfg_read_from_ctl_image(image, got, set_self, path);
  mpp_cfg_sys_exit();
  os_free(image);
  return rc;
}

// ---- writing ------------------------------------------------------------------------

namespace {

// The read-back of a new image: the reader's parse into a scratch record
// (as a start leaves it before the read: free rows; read mode 2, as the
// sequence numbers' bound is the next start's MAX_EP_SITES, not this
// process's), which
// must hold the record's 2PC flag, error sites, sites in row order (by
// name, instance name, which the reader keeps in upper case, and number)
// and both maps.
struct ctl_readback {
  const char* path;
  const mpp_cfg_sys_t* asked;
  mpp_cfg_sys_t* scratch;
};

i32 rb_read(const void* data, u32 len, void* arg) {
  auto* c = static_cast<ctl_readback*>(arg);
  c->scratch = static_cast<mpp_cfg_sys_t*>(os_malloc(sizeof(mpp_cfg_sys_t)));
  if (c->scratch == nullptr) return EC_OUT_OF_MEMORY;
  mpp_cfg_sys_t& t = *c->scratch;
  std::memset(static_cast<void*>(&t), 0, sizeof t);
  for (u16& e : t.err_sites) e = MPP_SEQNO_FREE;
  for (u16& e : t.order) e = MPP_SEQNO_FREE;
  for (mpp_cfg& s : t.sites) s.seqno = MPP_SEQNO_FREE;
  t.mpp_state = MPP_STATE_OK;
  t.read_mode = 2;
  return read_ctl_image(t, static_cast<const u8*>(data), len, 0, c->path);
}

i32 rb_same(void* arg) {
  const auto* c = static_cast<const ctl_readback*>(arg);
  const mpp_cfg_sys_t& a = *c->asked;
  const mpp_cfg_sys_t& b = *c->scratch;
  if (a.flag_2pc != b.flag_2pc || a.n_site != b.n_site || a.n_err != b.n_err ||
      std::memcmp(a.err_sites, b.err_sites, sizeof(u16) * b.n_err) != 0 ||
      std::memcmp(a.hashmap, b.hashmap, sizeof a.hashmap) != 0 ||
      std::memcmp(a.old_hashmap, b.old_hashmap, sizeof a.old_hashmap) != 0)
    return EC_INVALID_MPP_CONTROL_FILE;
  u32 j = 0;
  for (const mpp_cfg& x : a.sites) {
    if (x.seqno == MPP_SEQNO_FREE) continue;
    const mpp_cfg& y = b.sites[j++];
    if (std::strncmp(x.name, y.name, MPP_NAME_MAX) != 0 || strncasecmp(x.inst_name, y.inst_name, MPP_NAME_MAX) != 0 ||
        x.seqno != y.seqno)
      return EC_INVALID_MPP_CONTROL_FILE;
  }
  return 0;
}

void rb_drop(void* arg) {
  auto* c = static_cast<ctl_readback*>(arg);
  os_free(c->scratch);
  c->scratch = nullptr;
}

i32 store_image(const char* path, const void* data, u32 len, void*) {
  return cl::write_file(path, static_cast<const char*>(data), len, false, 0, EC_INVALID_FILE_PATH);
}

}  // namespace

QZ_API i32 mpp_ctl_write_to_file(const char* path, mpp_cfg_sys_t* rec) {
  const mpp_cfg_sys_t& r = rec != nullptr ? *rec : mpp_cfg_sys;
  if (path == nullptr) return EC_INVALID_FILE_PATH;
  // What the reader, or its validation, refuses is not written.
  i32 refused = r.n_site == 0 ? EC_INVALID_MPP_SEQUENCE_NUMBER : mpp_rows_refused(r);
  if (refused != 0) return refused;
  const u32 n_err = r.n_err < MPP_MAX_SITES ? r.n_err : MPP_MAX_SITES;
  const u64 body = 2ull * n_err + static_cast<u64>(SITE_BYTES) * r.n_site + 2ull * MAP_BYTES;
  if (body > BODY_MAX) return EC_INVALID_MPP_SEQUENCE_NUMBER;
  refused = refused_by_reader(r);
  if (refused != 0) return refused;
  if (map_names_no_site(r)) return EC_INVALID_MPP_HASH_MAP;
  const u32 total = MPP_CTL_HEADER_SIZE + static_cast<u32>(body);
  u8* img = static_cast<u8*>(os_malloc(total));
  if (img == nullptr) return EC_OUT_OF_MEMORY;
  std::memset(img, 0, total);
  put16(img, static_cast<u16>(body));
  put16(img + 2, 0);
  img[4] = r.flag_2pc;
  put16(img + 5, r.n_site);
  put16(img + 7, static_cast<u16>(n_err));
  u8 x = 0;
  for (u32 i = 0; i < 9; ++i) x = static_cast<u8>(x ^ img[i]);
  img[9] = x;
  img[10] = r.failover;
  u8* w = img + MPP_CTL_HEADER_SIZE;
  for (u32 i = 0; i < n_err; ++i, w += 2) put16(w, r.err_sites[i]);
  for (const mpp_cfg& s : r.sites) {
    if (s.seqno == MPP_SEQNO_FREE) continue;
    std::memcpy(w, s.name, strnlen(s.name, MPP_NAME_MAX));
    std::memcpy(w + MPP_NAME_MAX, s.inst_name, strnlen(s.inst_name, MPP_NAME_MAX));
    put16(w + static_cast<size_t>(2) * MPP_NAME_MAX, s.seqno);
    w += SITE_BYTES;
  }
  for (u16 e : r.hashmap) {
    put16(w, e);
    w += 2;
  }
  for (u16 e : r.old_hashmap) {
    put16(w, e);
    w += 2;
  }
  ctl_readback c{path, &r, nullptr};
  const cfg_readback rb{"mpp_ctl_write_to_file", rb_read, rb_same, rb_drop, &c};
  const i32 rc = cfg_verified_replace(path, img, total, rb, store_image, nullptr);
  os_free(img);
  return rc;
}

QZ_API i32 mpp_ctl_flush_to_file(const char* dir) {
  char path[MPP_PATH_SIZE];
  const char* d = dir != nullptr ? dir : cl::para_text(nullptr, INI_SYSTEM_PATH);
  if (!cl::join_path(path, sizeof path, d, "qzmpp.ctl")) return EC_INVALID_FILE_PATH;
  return mpp_ctl_write_to_file(path, nullptr);
}

// ---- hash map -----------------------------------------------------------------------

QZ_API u16 mpp_cfg_get_ep_seqno_by_hash_fold(u32 fold, i32 use_old) {
  // The map is chosen first and indexed after: gcc 12 at -O1 with the
  // sanitizers dropped the index from the conditional-array form.
  const u16* map = use_old != 0 ? mpp_cfg_sys.old_hashmap : mpp_cfg_sys.hashmap;
  const u32 slot = fold % MPP_HASH_SLOTS;
  const u16 e = map[slot];
  return e < MPP_MAX_SITES ? mpp_cfg_sys.sites[e].seqno : static_cast<u16>(MPP_SEQNO_FREE);
}

QZ_API void mpp_cfg_get_mal_site_arr_by_hash_map(u32 modulus, u32 count, const u32* folds, u16* mal_seqnos,
                                                 i32 use_old) {
  for (u32 i = 0; i < count; ++i) {
    const u16 s = mpp_cfg_get_ep_seqno_by_hash_fold(folds[i], use_old);
    const i32 m = s < MPP_MAX_SITES ? mpp_cfg_get_mal_seqno(s) : -1;
    mal_seqnos[i] = static_cast<u16>(m);
  }
  if (modulus == 0) return;
  for (u32 i = 0; i < count; ++i) mal_seqnos[i] = modulus == 1 ? 0 : static_cast<u16>(mal_seqnos[i] % modulus);
}

QZ_API i32 mpp_cfg_hashmap_is_same(void) {
  return std::memcmp(mpp_cfg_sys.hashmap, mpp_cfg_sys.old_hashmap, sizeof mpp_cfg_sys.hashmap) == 0 ? 1 : 0;
}

QZ_API void mpp_cfg_sync_hashmap_old_hashmap(void) {
  std::memcpy(mpp_cfg_sys.old_hashmap, mpp_cfg_sys.hashmap, sizeof mpp_cfg_sys.hashmap);
}

QZ_API void mpp_cfg_recv_hashmap_old_hashmap(mpp_cfg_sys_t* rec) {
  mpp_cfg_sys_t& r = rec != nullptr ? *rec : mpp_cfg_sys;
  std::memcpy(r.hashmap, r.old_hashmap, sizeof r.hashmap);
}

QZ_API i32 mpp_cfg_hash_map_init(u32 n, const u16* seqnos, u32 count, u16* work, u16* map) {
  for (u32 i = 0; i < count; ++i) work[i] = seqnos[n == 0 ? i : i % n];
  std::memcpy(map, work, static_cast<size_t>(count) * sizeof(u16));
  return 0;
}

QZ_API void mpp_cfg_hashmap_add_one_site(u16 seqno, u32 n, u16* map) {
  for (u64 slot = n; slot < MPP_HASH_SLOTS; slot += static_cast<u64>(n) + 1) map[slot] = seqno;
}

QZ_API void mpp_cfg_hashmap_add_multi_sites(u32 c, const u16* seqnos, u32 n, u16* map) {
  if (c == 0) return;
  for (u64 block = n; block < MPP_HASH_SLOTS; block += static_cast<u64>(n) + c)
    for (u32 k = 0; k < c && block + k < MPP_HASH_SLOTS; ++k) map[block + k] = seqnos[k];
}

QZ_API void mpp_cfg_hashmap_delete_one_site_low(u16 seqno, u32 n_ok, const u16* ok, u16* map) {
  if (n_ok == 0) return;
  u32 k = 0;
  for (u32 slot = 0; slot < MPP_HASH_SLOTS; ++slot)
    if (map[slot] == seqno) map[slot] = ok[k++ % n_ok];
}

QZ_API void mpp_cfg_hashmap_delete_multi_sites_low(u32 n_del, const u16* del, u32 n_ok, const u16* ok, u16* map) {
  if (n_ok == 0) return;
  u32 k = 0;
  for (u32 slot = 0; slot < MPP_HASH_SLOTS; ++slot) {
    for (u32 d = 0; d < n_del; ++d) {
      if (map[slot] != del[d]) continue;
      map[slot] = ok[k++ % n_ok];
      break;
    }
  }
}

QZ_API void mpp_cfg_hashmap_delete_one_site(mpp_cfg_sys_t* rec, u16 seqno) {
  mpp_cfg_sys_t& r = rec != nullptr ? *rec : mpp_cfg_sys;
  u16 ok[MPP_MAX_SITES];
  const u32 n_ok = ok_list(r, ok);
  mpp_cfg_hashmap_delete_one_site_low(seqno, n_ok, ok, r.hashmap);
}

QZ_API void mpp_cfg_hashmap_delete_err_sites(mpp_cfg_sys_t* rec) {
  mpp_cfg_sys_t& r = rec != nullptr ? *rec : mpp_cfg_sys;
  std::memcpy(r.hashmap, r.old_hashmap, sizeof r.hashmap);
  if (r.n_err == 0) return;
  u16 ok[MPP_MAX_SITES];
  const u32 n_ok = ok_list(r, ok);
  const u32 n_err = r.n_err < MPP_MAX_SITES ? r.n_err : MPP_MAX_SITES;
  mpp_cfg_hashmap_delete_multi_sites_low(n_err, r.err_sites, n_ok, ok, r.hashmap);
}

QZ_API void mpp_cfg_recv_fast_hashmap_ex(void) {
  mpp_cfg_sys_t& r = mpp_cfg_sys;
  std::memcpy(r.hashmap, r.old_hashmap, sizeof r.hashmap);
  const u32 n_err = r.n_err < MPP_MAX_SITES ? r.n_err : MPP_MAX_SITES;
  if (n_err == 0) return;
  for (u32 i = 0; i < n_err; ++i)
    if (r.err_sites[i] < MPP_MAX_SITES) r.sites[r.err_sites[i]].err = 0;
  u16 ok[MPP_MAX_SITES];
  for (u32 i = 0; i < n_err; ++i) {
    const u16 s = r.err_sites[i];
    if (s < MPP_MAX_SITES) r.sites[s].err = 1;
    const u32 n_ok = ok_list(r, ok);
    mpp_cfg_hashmap_delete_one_site_low(s, n_ok, ok, r.hashmap);
  }
  for (u32 i = 0; i < n_err; ++i)
    if (r.err_sites[i] < MPP_MAX_SITES) r.sites[r.err_sites[i]].err = 1;
}

// ---- error sites and the site set ------------------------------------------------------

QZ_API i32 mpp_cfg_add_err_site(mpp_cfg_sys_t* rec, u16 seqno) {
  mpp_cfg_sys_t& r = rec != nullptr ? *rec : mpp_cfg_sys;
  if (listed(r, seqno) || r.n_err >= MPP_MAX_SITES) return -1;
  r.err_sites[r.n_err] = seqno;
  r.n_err = static_cast<u16>(r.n_err + 1);
  if (seqno < MPP_MAX_SITES) r.sites[seqno].err = 1;
  return 0;
}

QZ_API i32 mpp_cfg_remove_err_site(u16 seqno) {
  list_remove(mpp_cfg_sys.err_sites, &mpp_cfg_sys.n_err, seqno);
  if (seqno < MPP_MAX_SITES) mpp_cfg_sys.sites[seqno].err = 0;
  return 0;
}

QZ_API i32 mpp_cfg_del_err_site(u16 seqno) {
  mpp_cfg_sys_enter();
  if (listed(mpp_cfg_sys, seqno)) {
    mpp_cfg_sys_exit();
    return 0;
  }
  aq_printf_inner("delete inst :%d\n", seqno);
  mpp_cfg_add_err_site(nullptr, seqno);
  mpp_cfg_hashmap_delete_one_site(nullptr, seqno);
  mpp_cfg_sys_exit();
  return flush_reported(nullptr);
}

QZ_API i32 mpp_cfg_sys_add(const char* name, const char* inst_name, const char* dir, u16* seqno_out) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > MPP_NAME_MAX || inst_name == nullptr ||
      inst_name[0] == '\0' || std::strlen(inst_name) > MPP_NAME_MAX)
    return EC_INVALID_INI_CONFIG_VALUE;
  mal_cfg* mal = mal_cfg_get_by_inst_name(inst_name);
  if (mal == nullptr) return EC_MPP_INSTANCE_IS_NOT_A_MAL_INSTANCE;
  if (seqno_out != nullptr) *seqno_out = MPP_SEQNO_FREE;
  mpp_cfg_sys_enter();
  mpp_cfg_sys_t& r = mpp_cfg_sys;
  i32 rc = 0;
  // The lowest seqno no site holds: rows read from the text file stand in
  // file order, so the first free row's index may be another site's seqno.
  // Its own row when free (as the adjusted table keeps sites), else the
  // first free row.
  u8 taken[MPP_MAX_SITES] = {};
  for (const mpp_cfg& s : r.sites)
    if (s.seqno < MPP_MAX_SITES) taken[s.seqno] = 1;
  u32 seqno = 0;
  while (seqno < MPP_MAX_SITES && taken[seqno] != 0) ++seqno;
  u32 free_row = seqno < MPP_MAX_SITES && r.sites[seqno].seqno == MPP_SEQNO_FREE ? seqno : MPP_MAX_SITES;
  for (u32 i = 0; i < MPP_MAX_SITES && free_row == MPP_MAX_SITES; ++i)
    if (r.sites[i].seqno == MPP_SEQNO_FREE) free_row = i;
  if (r.n_site >= MPP_MAX_SITES || seqno == MPP_MAX_SITES || free_row == MPP_MAX_SITES)
    rc = EC_TOO_MANY_MPP_SITES;
  else if (mpp_cfg_find_by_service(name) != nullptr)
    rc = EC_DUPLICATE_MPP_SITE_NAME;
  else if (mpp_cfg_find_by_inst_name(inst_name) != nullptr)
    rc = EC_DUPLICATE_MPP_INSTANCE_NAME;
  u16* saved = nullptr;
  if (rc == 0) {
    saved = static_cast<u16*>(os_malloc(sizeof r.hashmap));
    if (saved == nullptr) rc = EC_OUT_OF_MEMORY;
  }
  if (rc != 0) {
    mpp_cfg_sys_exit();
    return rc;
  }
  std::memcpy(saved, r.hashmap, sizeof r.hashmap);
  mpp_cfg& row = r.sites[free_row];
  mpp_cfg_init(&row, name);
  cl::copy_upper(row.inst_name, inst_name, MPP_NAME_MAX);
  row.seqno = static_cast<u16>(seqno);
  row.err = 0;
  row.mal = mal;
  mpp_cfg_hashmap_add_one_site(row.seqno, r.n_site, r.hashmap);
  r.n_site = static_cast<u16>(r.n_site + 1);
  r.order[r.n_site - 1] = row.seqno;
  rc = flush_reported(dir);
  if (rc != 0) {
    // The file keeps the old set; so does the record.
    std::memcpy(r.hashmap, saved, sizeof r.hashmap);
    r.order[r.n_site - 1] = MPP_SEQNO_FREE;
    r.n_site = static_cast<u16>(r.n_site - 1);
    mpp_cfg_init(&row, "");
  } else if (seqno_out != nullptr) {
    *seqno_out = row.seqno;
  }
  mpp_cfg_sys_exit();
  os_free(saved);
  return rc;
}

QZ_API i32 mpp_cfg_remove_site(const char* inst_name) {
  mpp_cfg_sys_enter();
  mpp_cfg_sys_t& r = mpp_cfg_sys;
  mpp_cfg* row = mpp_cfg_find_by_inst_name(inst_name);
  if (row == nullptr || row == r.self) {
    mpp_cfg_sys_exit();
    return EC_INVALID_MPP_INSTANCE_NAME;
  }
  const u16 seqno = row->seqno;
  list_remove(r.err_sites, &r.n_err, seqno);
  list_remove(r.order, &r.n_site, seqno);
  mpp_cfg_init(row, "");
  mpp_cfg_hashmap_delete_one_site(nullptr, seqno);
  mpp_cfg_sys_exit();
  return flush_reported(nullptr);
}
