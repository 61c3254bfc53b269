// Shared-memory segment, first layout: header, hash table at 4096, then an
// array of 64-byte extents (see qz/shm.h).
//
//   0     header (packed): size, id, hash offset and size, extent offset and
//         count, key, base, group version
//   4096  hash table: 72-byte header, P cells of 16 bytes, 8 spare bytes
//   4176 + 16P  extents, 64 bytes each, at least 10,000
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/ipc.h>
#include <sys/shm.h>

#include "os/os_print.h"
#include "os/os_sysfn.h"
#include "os/qzshm_common.h"
#include "qz/errcodes.h"

// Obtains a System V segment, maps it and either lays it out or checks the layout already there.
// Create or open finds the id and registers the record, attach maps it, and qzshm2_set_low then
// writes the header (mode 1) or reads and validates it. This cell, allocated by qzshm2_sys_init,
// holds the registered record that deinit and the group-version calls work on, so init must come
// before create or open. The lock calls at the end share one family setting.
qzshm2_sys** global_shm2_sys = nullptr;

namespace {

constexpr u32 SHM2_HASH_SPARE = 8;

// Read by every lock call below, so choose the family before the first lock is created and keep it
// while any lock record is in use.
shm_family g_shm2_family = SHM_FAMILY_SYSV;

// Without a cell this does nothing, and a later registration replaces the earlier one.
void shm2_register(qzshm2_sys* shm) {
  if (global_shm2_sys != nullptr) *global_shm2_sys = shm;
}

qzshm2_sys* shm2_registered() { return global_shm2_sys == nullptr ? nullptr : *global_shm2_sys; }

// An attacher's header must describe a layout inside the segment.
bool shm2_header_valid(const qzshm2_sys& d, u64 seg_len) {
  const u64 table = QZSHM_HASH_TAB_OFFSET;
  // The length test comes first because the next line reads the cell count from the table header,
  // which must lie inside the mapping.
  if (seg_len < table + QZSHM_HASH_HDR_SIZE || d.size > seg_len || d.hash_tab_offset != table) return false;
  u32 n_cells = shm_load<u32>(static_cast<const u8*>(d.addr) + table, 0);
  // Computed in 64 bits so that a huge cell count cannot wrap around. For 101 cells the end is
  // 4096 + 72 + 1616 = 5784.
  u64 cells_end = table + QZSHM_HASH_HDR_SIZE + 16ull * n_cells;
  // The offset is compared with the size before the subtraction, which would otherwise wrap;
  // dividing the remaining space avoids overflow from multiplying the extent count.
  return d.extent_arr_offset >= cells_end && d.extent_arr_offset <= d.size &&
         d.extent_arr_size <= (d.size - d.extent_arr_offset) / QZSHM_ENTRY_SIZE;
}

}  // namespace

i32 qzshm2_set_low(qzshm2_sys* shm, i32 mode, u64 seg_len) {
  u8* addr = static_cast<u8*>(shm->addr);
  if (mode == 1) {
    // The cell count is the prime found for the requested size, while the header keeps the
    // requested size itself.
    u32 prime = qz_hash_find_prime(shm->hash_tab_size);
    u64 arr = 16ull * prime + QZSHM_HASH_TAB_OFFSET + QZSHM_HASH_HDR_SIZE + SHM2_HASH_SPARE;
    shm->hash_tab_offset = QZSHM_HASH_TAB_OFFSET;
    shm->extent_arr_offset = static_cast<u32>(arr);
    // The comparison prevents unsigned wrap-around when the segment is smaller than the table.
    // With 101 cells the array starts at 5792, so 1,000,000 bytes give 994,208 / 64 = 15,534
    // extents and 32 bytes stay unused.
    shm->extent_arr_size = shm->size > arr ? static_cast<u32>((shm->size - arr) / QZSHM_ENTRY_SIZE) : 0;
    // Checked before the header is written, so a segment that is too small stays untouched. With
    // 101 cells the minimum is 5792 + 640,000 = 645,792 bytes.
    if (shm->size < arr + QZSHM_ENTRY_SIZE * QZSHM_MIN_ENTRIES || shm->size > seg_len) return EC_OUT_OF_MEMORY;
    qzshm2_init_hdr_info(addr, shm->id, shm->size, shm->key, QZSHM_HASH_TAB_OFFSET, shm->hash_tab_size,
                         shm->extent_arr_offset, shm->extent_arr_size);
    shm->extent_arr = addr + shm->extent_arr_offset;
    shm->hash_tab = addr + QZSHM_HASH_TAB_OFFSET;
    return 0;
  }
  // The group version is eight bytes wide, and its end must be inside the segment before the
  // header is read.
  if (seg_len < SHM_HDR_GROUP_VERSION + 8) return EC_FILE_OPEN_FAILURE;
  qzshm2_get_hdr_info(shm);
  if (!shm2_header_valid(*shm, seg_len)) return EC_FILE_OPEN_FAILURE;
  // Pointers are built from this process's own mapping, since another process may have the segment
  // at a different address than the stored base.
  shm->extent_arr = addr + shm->extent_arr_offset;
  shm->hash_tab = addr + shm->hash_tab_offset;
  shm_hash_copy(&shm->hash_hdr, static_cast<u8*>(shm->hash_tab));
  return 0;
}

extern "C" {

QZ_API i32 qzshm2_sys_init(void) {
  // A repeated call succeeds and keeps the existing cell along with its registration.
  if (global_shm2_sys != nullptr) return 0;
  auto** cell = static_cast<qzshm2_sys**>(os_malloc(sizeof(qzshm2_sys*)));
  if (cell == nullptr) return EC_OUT_OF_MEMORY;
  *cell = nullptr;
  global_shm2_sys = cell;
  return 0;
}

QZ_API i32 qzshm2_sys_deinit(i32 remove) {
  qzshm2_sys* shm = shm2_registered();
  // Reports an error both when init never ran and when no segment was registered.
  if (shm == nullptr) return EC_OUT_OF_MEMORY;
  if (shm->addr != nullptr) qzshm2_detach(shm);
  // Removal needs only the id, which detaching leaves in place.
  if (remove) qzshm2_remove(shm);
  // Frees the cell alone; the record it pointed to still belongs to the caller.
  os_free(global_shm2_sys);
  global_shm2_sys = nullptr;
  return 0;
}

// Makes the same shm_get call as qzshm2_open; the creator's role is decided later by passing mode
// 1 to attach. On failure the record is neither changed nor registered, and err is written only
// then.
QZ_API i32 qzshm2_create(qzshm2_sys* shm, i32 key, u64 size, u32 hash_tab_size, i32 reserved, i32* err) {
  (void)reserved;
  i64 id = -1;
  int e = shm_get(key, size, &id);
  if (e != 0) {
    if (err != nullptr) *err = e;
    aq_fprintf_inner(stderr, "shmget: %s\n", strerror(e));
    return EC_CREATE_FILE_FAILED;
  }
  shm->size = size;
  shm->hash_tab_size = hash_tab_size;
  shm->key = key;
  shm->id = id;
  shm2_register(shm);
  OS_ELOG(EL_INFO, "qzshm2_create: shm created success, shm id %lld\n", static_cast<long long>(id));
  return 0;
}

// Leaves hash_tab_size unset, because an attacher takes it from the header.
QZ_API i32 qzshm2_open(qzshm2_sys* shm, i32 key, u64 size, i32* err) {
  i64 id = -1;
  int e = shm_get(key, size, &id);
  if (e != 0) {
    if (err != nullptr) *err = e;
    aq_fprintf_inner(stderr, "shmget: %s\n", strerror(e));
    return EC_FILE_OPEN_FAILURE;
  }
  shm->id = id;
  shm->size = size;
  shm->key = key;
  shm2_register(shm);
  return 0;
}

QZ_API i32 qzshm2_attach(qzshm2_sys* shm, i32 reserved, i32 mode) {
  (void)reserved;
  u64 seg_len = 0;
  shm->addr = shm_attach_id(shm->id, &seg_len);
  if (shm->addr == nullptr) return EC_FILE_OPEN_FAILURE;
  OS_ELOG(EL_INFO, "qzshm2_attach, success, shm id %lld, shm size %lld\n", static_cast<long long>(shm->id),
          static_cast<long long>(seg_len));
  // Passes the length reported for the mapping, not the size the caller asked for, as the bound
  // for the layout.
  i32 r = qzshm2_set_low(shm, mode, seg_len);
  if (r < 0) {
    ::shmdt(shm->addr);
    // A null address means not attached, and deinit relies on that to decide whether to detach.
    shm->addr = nullptr;
    return r;
  }
  return 0;
}

// Repeats the layout step on a segment that is already mapped, taking the recorded size as its
// length.
QZ_API i32 qzshm2_set(qzshm2_sys* shm, i32 mode) { return qzshm2_set_low(shm, mode, shm->size); }

QZ_API i32 qzshm2_detach(qzshm2_sys* shm) {
  int r = ::shmdt(shm->addr);
  OS_ELOG(EL_INFO, "qzshm2_detach, ret = %d shm id %lld\n", r, static_cast<long long>(shm->id));
  // Cleared only on success. extent_arr and hash_tab keep their old addresses and must not be used
  // after this.
  if (r == 0) shm->addr = nullptr;
  return r;
}

QZ_API i32 qzshm2_remove(qzshm2_sys* shm) {
  // IPC_RMID only marks the segment; the system frees it once the last process has detached.
  int r = ::shmctl(static_cast<int>(shm->id), IPC_RMID, nullptr);
  OS_ELOG(EL_INFO, "qzshm2_remove, ret = %d, shm id %lld\n", r, static_cast<long long>(shm->id));
  return r;
}

QZ_API void qzshm2_init_hdr_info(void* hdr, i64 id, u64 size, i32 key, u32 hash_tab_offset, u32 hash_tab_size,
                                 u32 extent_arr_offset, u32 extent_arr_size) {
  qzshm2_set_hdr_size(hdr, size);
  qzshm2_set_hdr_id(hdr, id);
  qzshm2_set_hdr_hash_tab_offset(hdr, hash_tab_offset);
  qzshm2_set_hdr_hash_tab_size(hdr, hash_tab_size);
  qzshm2_set_hdr_extent_arr_offset(hdr, extent_arr_offset);
  qzshm2_set_hdr_extent_arr_size(hdr, extent_arr_size);
  qzshm2_set_hdr_key(hdr, key);
  // Stores the address at which the creator has the segment mapped.
  qzshm2_set_hdr_base(hdr, hdr);
  qzshm2_set_hdr_group_version(hdr, 1);
}

// Copies the fields without checking them, so the caller must first make sure that the header is
// fully mapped.
QZ_API void qzshm2_get_hdr_info(qzshm2_sys* shm) {
  const void* h = shm->addr;
  shm->id = qzshm2_get_hdr_id(h);
  shm->key = qzshm2_get_hdr_key(h);
  shm->size = qzshm2_get_hdr_size(h);
  shm->hash_tab_offset = qzshm2_get_hdr_hash_tab_offset(h);
  shm->hash_tab_size = qzshm2_get_hdr_hash_tab_size(h);
  shm->extent_arr_offset = qzshm2_get_hdr_extent_arr_offset(h);
  shm->extent_arr_size = qzshm2_get_hdr_extent_arr_size(h);
  shm->base = qzshm2_get_hdr_base(h);
  shm->group_version = qzshm2_get_hdr_group_version(h);
}

// In these accessors the value's type sets the width stored, so each setter and getter pair must
// keep the same type.
QZ_API void qzshm2_set_hdr_size(void* hdr, u64 value) { shm_store(hdr, SHM_HDR_SIZE, value); }
QZ_API u64 qzshm2_get_hdr_size(const void* hdr) { return shm_load<u64>(hdr, SHM_HDR_SIZE); }
QZ_API void qzshm2_set_hdr_id(void* hdr, i64 value) { shm_store(hdr, SHM_HDR_ID, value); }
QZ_API i64 qzshm2_get_hdr_id(const void* hdr) { return shm_load<i64>(hdr, SHM_HDR_ID); }
QZ_API void qzshm2_set_hdr_key(void* hdr, i32 value) { shm_store(hdr, SHM_HDR_KEY, value); }
QZ_API i32 qzshm2_get_hdr_key(const void* hdr) { return shm_load<i32>(hdr, SHM_HDR_KEY); }
QZ_API void qzshm2_set_hdr_hash_tab_offset(void* hdr, u32 value) { shm_store(hdr, SHM_HDR_HASH_OFF, value); }
QZ_API u32 qzshm2_get_hdr_hash_tab_offset(const void* hdr) { return shm_load<u32>(hdr, SHM_HDR_HASH_OFF); }
QZ_API void qzshm2_set_hdr_hash_tab_size(void* hdr, u32 value) { shm_store(hdr, SHM_HDR_HASH_SIZE, value); }
QZ_API u32 qzshm2_get_hdr_hash_tab_size(const void* hdr) { return shm_load<u32>(hdr, SHM_HDR_HASH_SIZE); }
QZ_API void qzshm2_set_hdr_extent_arr_offset(void* hdr, u32 value) { shm_store(hdr, SHM_HDR_ARR_OFF, value); }
QZ_API u32 qzshm2_get_hdr_extent_arr_offset(const void* hdr) { return shm_load<u32>(hdr, SHM_HDR_ARR_OFF); }
QZ_API void qzshm2_set_hdr_extent_arr_size(void* hdr, u32 value) { shm_store(hdr, SHM_HDR_ARR_SIZE, value); }
QZ_API u32 qzshm2_get_hdr_extent_arr_size(const void* hdr) { return shm_load<u32>(hdr, SHM_HDR_ARR_SIZE); }
QZ_API void qzshm2_set_hdr_base(void* hdr, void* value) { shm_store(hdr, SHM_HDR_BASE, value); }
QZ_API void* qzshm2_get_hdr_base(const void* hdr) { return shm_load<void*>(hdr, SHM_HDR_BASE); }
QZ_API void qzshm2_set_hdr_group_version(void* hdr, u64 value) { shm_store(hdr, SHM_HDR_GROUP_VERSION, value); }
QZ_API u64 qzshm2_get_hdr_group_version(const void* hdr) { return shm_load<u64>(hdr, SHM_HDR_GROUP_VERSION); }

// Answers from this process's record, not from the header, so an increase made by another process
// does not show here.
QZ_API u64 qzshm2_get_group_version(void) {
  qzshm2_sys* shm = shm2_registered();
  return shm == nullptr ? 0 : shm->group_version;
}

QZ_API void qzshm2_inc_group_version(void) {
  qzshm2_sys* shm = shm2_registered();
  if (shm == nullptr || shm->addr == nullptr) return;
  shm->group_version += 1;
  // Stores the raised number so that record and header agree.
  qzshm2_set_hdr_group_version(shm->addr, shm->group_version);
}

// XOR lets one name serve several locks: a name key of 0x1200 with value 3 gives 0x1203. Creator
// and opener must pass the same pair.
QZ_API u32 qzshm2_sema_key_get(const char* name, u32 value) { return value ^ os_sema2_key_get(name, 0); }

QZ_API i32 qzshm2_mutex_create(os_sema2* rec, const char* name, u32 value, i32* err) {
  return shm_lock_create(g_shm2_family, rec, qzshm2_sema_key_get(name, value), err);
}

QZ_API i32 qzshm2_mutex_open(os_sema2* rec, const char* name, u32 value, i32* err) {
  return shm_lock_open(g_shm2_family, rec, qzshm2_sema_key_get(name, value), err);
}

QZ_API i32 qzshm2_mutex_free(os_sema2* rec) { return shm_lock_free(g_shm2_family, rec); }

QZ_API i32 qzshm2_mutex_enter(os_sema2* rec) { return shm_lock_enter(g_shm2_family, rec, "qzshm2"); }

QZ_API i32 qzshm2_mutex_exit(os_sema2* rec) { return shm_lock_exit(g_shm2_family, rec, "qzshm2"); }

// Any nonzero flag selects the mutex family; existing lock records are not converted.
QZ_API void qzshm2_ipc_control_fun_set(i32 flag) { g_shm2_family = flag == 0 ? SHM_FAMILY_SYSV : SHM_FAMILY_MUTEX; }

}  // extern "C"
