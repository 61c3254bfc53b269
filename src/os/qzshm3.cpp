// Shared-memory segment, second layout: header, hash table at 4096, event
// area, in layout 2 an array of 102 process-shared robust mutexes (made by
// the creator), then an array of 64-byte allocation-unit entries (see
// qz/shm.h).
//
//   0     header (packed): the first layout's 52 bytes, event offset at 52,
//         mutex-array offset at 60 (0: none)
//   4096  hash table: 72-byte header, P cells of 16 bytes
//   4168 + 16P     event area, 228,696 bytes
//   232,864 + 16P  layout 2: mutexes, 102 x 56 bytes (mutex, level at 48,
//                  owner mark at 52); then the AU array (238,576 + 16P)
//   otherwise      the AU array, 64 bytes an entry, at least 10,000
//
// Family 2 takes the mutexes of several groups in ascending order only, so
// two processes taking all groups cannot deadlock; mutex 101 is separate.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "os/os_print.h"
#include "os/os_sysfn.h"
#include "os/qzshm_common.h"
#include "qz/errcodes.h"

// Sets up a System V segment whose header holds the offsets another process needs to find its
// areas, and locks access to it. qzshm3_sys_init makes the cell behind this pointer, qzshm3_create
// or qzshm3_open obtains the segment and registers its record there, and qzshm3_attach maps it and
// has qzshm3_set_low lay it out (mode 1) or read and check its header. The group-version calls and
// qzshm3_sys_deinit act on the registered record. Locking is configured separately:
// qzshm3_ipc_control_fun_set selects one named lock or the mutex array, and qzshm3_mutex_enter and
// qzshm3_mutex_exit follow that choice.
qzshm3_sys** global_shm3_sys = nullptr;

namespace {

// One fewer than the array holds, so a group number never reaches the last mutex, which is kept
// for QZSHM3_GLOBAL.
constexpr u32 SHM3_N_GROUPS = 101;
constexpr u32 SHM3_MUTEX_LEVEL = 48;
constexpr u32 SHM3_MUTEX_OWNER = 52;
// Processes sharing the array must map a pair to the same mutex, so this value and the modulus
// have to agree in all of them.
constexpr u32 SHM3_GROUP_XOR = 0x62946a4fu;

// A larger pthread_mutex_t would overlap the level and the owner mark, and storing the mark would
// then corrupt the mutex.
static_assert(sizeof(pthread_mutex_t) <= SHM3_MUTEX_LEVEL, "a mutex fits its slot");

// The lock selection, set at a host's start.
int g_shm3_family = SHM_FAMILY_SYSV;
os_sema2* g_sema_mutex_inner = nullptr;
// Set only under family 2; a null here makes the array locks return 0 without locking.
u8* g_mutex_arr_inner = nullptr;

qzshm3_sys* shm3_registered() { return global_shm3_sys == nullptr ? nullptr : *global_shm3_sys; }

// Without a prior qzshm3_sys_init there is no cell, and the record is silently left unregistered.
void shm3_register(qzshm3_sys* shm) {
  if (global_shm3_sys != nullptr) *global_shm3_sys = shm;
}

struct shm3_layout {
  u32 event, mutex, au;
};

shm3_layout shm3_compute(u32 hash_tab_size, i32 layout) {
  // With a prime of 1009 the cells take 16,144 bytes, so the event area starts at 20,312, the
  // layout 2 mutexes at 249,008 and the entries at 254,720.
  u64 p16 = 16ull * qz_hash_find_prime(hash_tab_size);
  u32 event = static_cast<u32>(p16 + QZSHM_HASH_TAB_OFFSET + QZSHM_HASH_HDR_SIZE);
  u32 after_event = event + QZSHM3_EVENT_SIZE;
  if (layout == 2) return {event, after_event, after_event + QZSHM3_N_MUTEX * QZSHM3_MUTEX_SIZE};
  return {event, 0, after_event};
}

// Checks offsets that came out of the segment before they become pointers. Each area must start at
// or after the end of the one before it, gaps being allowed, and end within d.size, which itself
// may not exceed the real length.
bool shm3_header_valid(const qzshm3_sys& d, i32 layout, u64 seg_len) {
  const u64 table = QZSHM_HASH_TAB_OFFSET;
  // This test must come first, since the cell count read next lies in the hash-table header.
  if (seg_len < table + QZSHM_HASH_HDR_SIZE || d.size > seg_len || d.hash_tab_offset != table) return false;
  u32 n_cells = shm_load<u32>(static_cast<const u8*>(d.addr) + table, 0);
  u64 end = table + QZSHM_HASH_HDR_SIZE + 16ull * n_cells;
  // Widening to u64 before adding keeps an offset near 4 GiB from wrapping round to a small sum
  // that would pass.
  if (d.event_arr_offset < end || u64{d.event_arr_offset} + QZSHM3_EVENT_SIZE > d.size) return false;
  end = u64{d.event_arr_offset} + QZSHM3_EVENT_SIZE;
  if (layout == 2) {
    if (d.mutex_arr_offset < end || u64{d.mutex_arr_offset} + QZSHM3_N_MUTEX * QZSHM3_MUTEX_SIZE > d.size) return false;
    end = u64{d.mutex_arr_offset} + QZSHM3_N_MUTEX * QZSHM3_MUTEX_SIZE;
  }
  // The offset is compared with the size before the subtraction, which would otherwise wrap.
  // Dividing the remaining room rounds down, so 100 bytes left over allow one 64-byte entry.
  return d.au_arr_offset >= end && d.au_arr_offset <= d.size &&
         d.au_arr_size <= (d.size - d.au_arr_offset) / QZSHM_ENTRY_SIZE;
}

pthread_mutex_t* shm3_mutex(u32 index) {
  return reinterpret_cast<pthread_mutex_t*>(g_mutex_arr_inner + index * QZSHM3_MUTEX_SIZE);
}

// Returns only with the mutex held; a failure ends in os_halt, so callers have no error to handle.
void shm3_mutex_lock(u32 index) {
  pthread_mutex_t* m = shm3_mutex(index);
  int e = g_os_sysfn.mutex_lock(m);
  if (e == EOWNERDEAD) {
    OS_ELOG(EL_INFO, "os_mutex2_enter return EOWNERDEAD");
    // EOWNERDEAD means the lock was obtained but its last holder died. Unlocking without this call
    // would leave the mutex permanently unusable; the data it guards is not repaired here.
    e = g_os_sysfn.mutex_consistent(m);
  }
  if (e != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "os_mutex_enter failure, code = %d", e);
    os_halt(text, -1);
  }
  shm_store<i32>(g_mutex_arr_inner + index * QZSHM3_MUTEX_SIZE, SHM3_MUTEX_OWNER, -1);
}

void shm3_mutex_unlock(u32 index) {
  // The mark is reset while the mutex is still held, because after the unlock it belongs to the
  // next holder.
  shm_store<i32>(g_mutex_arr_inner + index * QZSHM3_MUTEX_SIZE, SHM3_MUTEX_OWNER, -1);
  g_os_sysfn.mutex_unlock(shm3_mutex(index));
}

// Four consecutive values of b share a group: a = 1 with b = 8 to 11 gives (2 + 65536) ^
// 0x62946a4f = 0x62956a4d, which is 11 modulo 101. Unrelated pairs can also meet in one group, so
// two pairs must not be assumed to have separate mutexes.
u32 shm3_group_of(u32 a, u32 b) { return (((b / 4) + a * 65536u) ^ SHM3_GROUP_XOR) % SHM3_N_GROUPS; }

// The creator's mutex array: 102 process-shared robust mutexes, level 0 and
// no owner mark each, so that an enter after a holder died takes the mutex
// and makes it consistent.  0, or -9728 when the system refuses one.
i32 shm3_make_mutexes(u8* arr) {
  pthread_mutexattr_t attr;
  const char* failed = nullptr;
  int rc = os_mutexattr_robust(&attr, &failed);
  if (rc == 0) {
    failed = "pthread_mutex_init";
    // Stops at the first mutex that fails, keeping its error number in rc for the log.
    for (u32 i = 0; rc == 0 && i < QZSHM3_N_MUTEX; ++i) {
      u8* entry = arr + i * QZSHM3_MUTEX_SIZE;
      std::memset(entry, 0, QZSHM3_MUTEX_SIZE);
      shm_store<i32>(entry, SHM3_MUTEX_OWNER, -1);
      rc = g_os_sysfn.mutex_init(reinterpret_cast<pthread_mutex_t*>(entry), &attr);
    }
    // Destroyed only when it was set up; mutexes already initialised do not depend on the
    // attribute object any more.
    pthread_mutexattr_destroy(&attr);
  }
  if (rc == 0) return 0;
  OS_ELOG(EL_INFO, "qzshm3 mutex array: %s failed, errno:%d", failed, rc);
  return EC_CREATE_FILE_FAILED;
}

}  // namespace

// Mode 1 computes the layout from shm->size and shm->hash_tab_size and writes the header; any
// other mode takes the layout from the header. The pointers into the mapping are set only after
// the checks have passed.
i32 qzshm3_set_low(qzshm3_sys* shm, i32 mode, i32 layout, u64 seg_len) {
  u8* addr = static_cast<u8*>(shm->addr);
  if (mode == 1) {
    shm3_layout l = shm3_compute(shm->hash_tab_size, layout);
    shm->hash_tab_offset = QZSHM_HASH_TAB_OFFSET;
    shm->event_arr_offset = l.event;
    shm->mutex_arr_offset = l.mutex;
    shm->au_arr_offset = l.au;
    // The comparison guards the unsigned subtraction, which would wrap for a segment ending before
    // the entry array.
    shm->au_arr_size = shm->size > l.au ? static_cast<u32>((shm->size - l.au) / QZSHM_ENTRY_SIZE) : 0;
    // Tested before anything is written to the segment. For a prime of 1009 in layout 2, 254,720 +
    // 64 x 10,000 makes 894,720 bytes the smallest accepted size.
    if (shm->size < u64{l.au} + QZSHM_ENTRY_SIZE * QZSHM_MIN_ENTRIES || shm->size > seg_len) return EC_OUT_OF_MEMORY;
    if (layout == 2) {
      const i32 rc = shm3_make_mutexes(addr + l.mutex);
      if (rc != 0) return rc;
    }
    // Written after the mutexes are ready, so a failure to make them leaves no new header behind.
    qzshm3_init_hdr_info(addr, shm->id, shm->size, shm->key, QZSHM_HASH_TAB_OFFSET, shm->hash_tab_size, l.event,
                         l.mutex, l.au, shm->au_arr_size);
  } else {
    // The mutex-array offset is the last header field, ending at byte 64; a shorter mapping could
    // not even be read for checking.
    if (seg_len < SHM_HDR_MUTEX_OFF + 4) return EC_FILE_OPEN_FAILURE;
    qzshm3_get_hdr_info(shm);
    if (!shm3_header_valid(*shm, layout, seg_len)) return EC_FILE_OPEN_FAILURE;
  }
  shm->event_arr = addr + shm->event_arr_offset;
  shm->event_arr2 = addr + shm->event_arr_offset + QZSHM3_EVENT_PART2;
  shm->mutex_arr = layout == 2 ? addr + shm->mutex_arr_offset : nullptr;
  shm->au_arr = addr + shm->au_arr_offset;
  shm->hash_tab = addr + shm->hash_tab_offset;
  // Only an attacher finds a hash table already described in the segment. The creator gets the
  // address of the table, but nothing here has filled it in yet.
  if (mode != 1) {
    shm->event_arr_att = shm->event_arr;
    shm->event_arr2_att = shm->event_arr2;
    shm->mutex_arr_att = shm->mutex_arr;
    shm_hash_copy(&shm->hash_hdr, static_cast<u8*>(shm->hash_tab));
  }
  return 0;
}

extern "C" {

// Repeated calls keep the existing cell and whatever record is registered in it.
QZ_API i32 qzshm3_sys_init(void) {
  if (global_shm3_sys != nullptr) return 0;
  auto** cell = static_cast<qzshm3_sys**>(os_malloc(sizeof(qzshm3_sys*)));
  if (cell == nullptr) return EC_OUT_OF_MEMORY;
  *cell = nullptr;
  global_shm3_sys = cell;
  return 0;
}

// Frees the cell but not the record, which stays with the caller. The results of detaching and
// removing are not passed on.
QZ_API i32 qzshm3_sys_deinit(i32 remove) {
  qzshm3_sys* shm = shm3_registered();
  if (shm == nullptr) return EC_OUT_OF_MEMORY;
  if (shm->addr != nullptr) qzshm3_detach(shm);
  if (remove) qzshm3_remove(shm);
  os_free(global_shm3_sys);
  global_shm3_sys = nullptr;
  return 0;
}

// Obtains and records the segment without mapping it; the layout is written by a later
// qzshm3_attach in mode 1, which needs the size and hash_tab_size stored here. *err is written
// only on failure.
QZ_API i32 qzshm3_create(qzshm3_sys* shm, i32 key, u64 size, u32 hash_tab_size, i32 reserved, i32* err) {
  (void)reserved;
  i64 id = -1;
  int e = shm_get(key, size, &id);
  if (e != 0) {
    if (err != nullptr) *err = e;
    aq_fprintf_inner(stderr, "shmget: %s\n", strerror(e));
    return e == ENOMEM ? EC_OUT_OF_MEMORY : EC_CREATE_FILE_FAILED;
  }
  shm->size = size;
  shm->hash_tab_size = hash_tab_size;
  shm->key = key;
  shm->id = id;
  shm3_register(shm);
  OS_ELOG(EL_INFO, "qzshm3_create: shm created success, shm id %lld\n", static_cast<long long>(id));
  return 0;
}

// Goes through the same shm_get as qzshm3_create, so a key with no segment yet gets one.
// hash_tab_size is left alone here, as an attacher reads it from the header.
QZ_API i32 qzshm3_open(qzshm3_sys* shm, i32 key, u64 size, i32* err) {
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
  shm3_register(shm);
  return 0;
}

QZ_API i32 qzshm3_attach(qzshm3_sys* shm, i32 reserved, i32 mode, i32 layout) {
  (void)reserved;
  u64 seg_len = 0;
  shm->addr = shm_attach_id(shm->id, &seg_len);
  if (shm->addr == nullptr) return EC_FILE_OPEN_FAILURE;
  OS_ELOG(EL_INFO, "qzshm3_attach, success, shm id %lld, shm size %lld\n", static_cast<long long>(shm->id),
          static_cast<long long>(seg_len));
  // seg_len is 0 when the length could not be queried, and both modes then refuse the segment.
  i32 r = qzshm3_set_low(shm, mode, layout, seg_len);
  // The mapping is undone and addr cleared, so that a failed attach does not look attached to
  // qzshm3_sys_deinit.
  if (r < 0) {
    ::shmdt(shm->addr);
    shm->addr = nullptr;
    return r;
  }
  return 0;
}

// Takes shm->size as the mapped length, so it must not exceed the real one. It is passed by value,
// and an attacher's header size is compared with the size the record had before the header was
// read.
QZ_API i32 qzshm3_set(qzshm3_sys* shm, i32 mode, i32 layout) { return qzshm3_set_low(shm, mode, layout, shm->size); }

// On failure addr is kept, since the mapping still exists. The area pointers in the record are not
// cleared and must not be used after a successful detach.
QZ_API i32 qzshm3_detach(qzshm3_sys* shm) {
  int r = ::shmdt(shm->addr);
  OS_ELOG(EL_INFO, "qzshm3_detach, ret = %d shm id %lld\n", r, static_cast<long long>(shm->id));
  if (r == 0) shm->addr = nullptr;
  return r;
}

// The system destroys the segment only once its last user detaches, so processes that still have
// it mapped can go on using it.
QZ_API i32 qzshm3_remove(qzshm3_sys* shm) {
  int r = ::shmctl(static_cast<int>(shm->id), IPC_RMID, nullptr);
  OS_ELOG(EL_INFO, "qzshm3_remove, ret = %d, shm id %lld\n", r, static_cast<long long>(shm->id));
  return r;
}

QZ_API void qzshm3_init_hdr_info(void* hdr, i64 id, u64 size, i32 key, u32 hash_tab_offset, u32 hash_tab_size,
                                 u32 event_arr_offset, u32 mutex_arr_offset, u32 au_arr_offset, u32 au_arr_size) {
  qzshm3_set_hdr_size(hdr, size);
  qzshm3_set_hdr_id(hdr, id);
  qzshm3_set_hdr_hash_tab_offset(hdr, hash_tab_offset);
  qzshm3_set_hdr_hash_tab_size(hdr, hash_tab_size);
  qzshm3_set_hdr_au_arr_offset(hdr, au_arr_offset);
  qzshm3_set_hdr_au_arr_size(hdr, au_arr_size);
  qzshm3_set_hdr_key(hdr, key);
  // The base is the creator's own mapping address; another process may have the segment elsewhere
  // and must add offsets to its own addr instead.
  qzshm3_set_hdr_base(hdr, hdr);
  qzshm3_set_hdr_group_version(hdr, 1);
  qzshm3_set_event_arr_offset(hdr, event_arr_offset);
  qzshm3_set_mutex_arr_offset(hdr, mutex_arr_offset);
}

// Reads without any check, so at least 64 bytes must be mapped at shm->addr. It replaces the id,
// key and size the record held before.
QZ_API void qzshm3_get_hdr_info(qzshm3_sys* shm) {
  const void* h = shm->addr;
  shm->id = qzshm3_get_hdr_id(h);
  shm->key = qzshm3_get_hdr_key(h);
  shm->size = qzshm3_get_hdr_size(h);
  shm->hash_tab_offset = qzshm3_get_hdr_hash_tab_offset(h);
  shm->hash_tab_size = qzshm3_get_hdr_hash_tab_size(h);
  shm->event_arr_offset = qzshm3_get_hdr_event_arr_offset(h);
  shm->mutex_arr_offset = qzshm3_get_hdr_mutex_arr_offset(h);
  shm->au_arr_offset = qzshm3_get_hdr_au_arr_offset(h);
  shm->au_arr_size = qzshm3_get_hdr_au_arr_size(h);
  shm->base = qzshm3_get_hdr_base(h);
  shm->group_version = qzshm3_get_hdr_group_version(h);
}

// In these setters the parameter's type decides how many bytes shm_store writes, so changing one
// changes the shared format.
QZ_API void qzshm3_set_hdr_size(void* hdr, u64 value) { shm_store(hdr, SHM_HDR_SIZE, value); }
QZ_API u64 qzshm3_get_hdr_size(const void* hdr) { return shm_load<u64>(hdr, SHM_HDR_SIZE); }
QZ_API void qzshm3_set_hdr_id(void* hdr, i64 value) { shm_store(hdr, SHM_HDR_ID, value); }
QZ_API i64 qzshm3_get_hdr_id(const void* hdr) { return shm_load<i64>(hdr, SHM_HDR_ID); }
QZ_API void qzshm3_set_hdr_key(void* hdr, i32 value) { shm_store(hdr, SHM_HDR_KEY, value); }
QZ_API i32 qzshm3_get_hdr_key(const void* hdr) { return shm_load<i32>(hdr, SHM_HDR_KEY); }
QZ_API void qzshm3_set_hdr_hash_tab_offset(void* hdr, u32 value) { shm_store(hdr, SHM_HDR_HASH_OFF, value); }
QZ_API u32 qzshm3_get_hdr_hash_tab_offset(const void* hdr) { return shm_load<u32>(hdr, SHM_HDR_HASH_OFF); }
QZ_API void qzshm3_set_hdr_hash_tab_size(void* hdr, u32 value) { shm_store(hdr, SHM_HDR_HASH_SIZE, value); }
QZ_API u32 qzshm3_get_hdr_hash_tab_size(const void* hdr) { return shm_load<u32>(hdr, SHM_HDR_HASH_SIZE); }
QZ_API void qzshm3_set_hdr_au_arr_offset(void* hdr, u32 value) { shm_store(hdr, SHM_HDR_ARR_OFF, value); }
QZ_API u32 qzshm3_get_hdr_au_arr_offset(const void* hdr) { return shm_load<u32>(hdr, SHM_HDR_ARR_OFF); }
QZ_API void qzshm3_set_hdr_au_arr_size(void* hdr, u32 value) { shm_store(hdr, SHM_HDR_ARR_SIZE, value); }
QZ_API u32 qzshm3_get_hdr_au_arr_size(const void* hdr) { return shm_load<u32>(hdr, SHM_HDR_ARR_SIZE); }
// Eight bytes at offset 36 are not aligned for a pointer, which is why the access goes through
// memcpy and not a cast.
QZ_API void qzshm3_set_hdr_base(void* hdr, void* value) { shm_store(hdr, SHM_HDR_BASE, value); }
QZ_API void* qzshm3_get_hdr_base(const void* hdr) { return shm_load<void*>(hdr, SHM_HDR_BASE); }
QZ_API void qzshm3_set_hdr_group_version(void* hdr, u64 value) { shm_store(hdr, SHM_HDR_GROUP_VERSION, value); }
QZ_API u64 qzshm3_get_hdr_group_version(const void* hdr) { return shm_load<u64>(hdr, SHM_HDR_GROUP_VERSION); }
QZ_API void qzshm3_set_event_arr_offset(void* hdr, u32 value) { shm_store(hdr, SHM_HDR_EVENT_OFF, value); }
QZ_API u32 qzshm3_get_hdr_event_arr_offset(const void* hdr) { return shm_load<u32>(hdr, SHM_HDR_EVENT_OFF); }
QZ_API void qzshm3_set_mutex_arr_offset(void* hdr, u32 value) { shm_store(hdr, SHM_HDR_MUTEX_OFF, value); }
QZ_API u32 qzshm3_get_hdr_mutex_arr_offset(const void* hdr) { return shm_load<u32>(hdr, SHM_HDR_MUTEX_OFF); }

// Returns the record's copy without reading the header again; 0 also stands for no registered
// record.
QZ_API u64 qzshm3_get_group_version(void) {
  qzshm3_sys* shm = shm3_registered();
  return shm == nullptr ? 0 : shm->group_version;
}

QZ_API void qzshm3_inc_group_version(void) {
  qzshm3_sys* shm = shm3_registered();
  if (shm == nullptr || shm->addr == nullptr) return;
  shm->group_version += 1;
  qzshm3_set_hdr_group_version(shm->addr, shm->group_version);
}

// The value is XORed into the key of the name, so creator and opener must pass the same name and
// value to meet at one lock.
QZ_API u32 qzshm3_sema_key_get(const char* name, u32 value) { return value ^ os_sema2_key_get(name, 0); }

QZ_API i32 qzshm3_mutex_create(os_sema2* rec, const char* name, u32 value, i32* err) {
  // Family 2 has no named lock, as its mutexes are made with the segment, so this succeeds without
  // touching rec or err.
  if (g_shm3_family > SHM_FAMILY_MUTEX) return 0;
  return shm_lock_create(static_cast<shm_family>(g_shm3_family), rec, qzshm3_sema_key_get(name, value), err);
}

QZ_API i32 qzshm3_mutex_open(os_sema2* rec, const char* name, u32 value, i32* err) {
  if (g_shm3_family > SHM_FAMILY_MUTEX) return 0;
  return shm_lock_open(static_cast<shm_family>(g_shm3_family), rec, qzshm3_sema_key_get(name, value), err);
}

QZ_API i32 qzshm3_mutex_free(os_sema2* rec) {
  if (g_shm3_family > SHM_FAMILY_MUTEX) return 0;
  return shm_lock_free(static_cast<shm_family>(g_shm3_family), rec);
}

// Returns 1 with the lock held, or 0 when no array is set. Taking all groups covers mutexes 0 to
// 100 and so does not exclude a holder of the global one.
QZ_API i32 qzshm3_mutex_enter_ex2(u32 a, u32 b) {
  if (g_mutex_arr_inner == nullptr) return 0;
  if (b == QZSHM3_ALL_GROUPS) {
    for (u32 i = 0; i < SHM3_N_GROUPS; ++i) shm3_mutex_lock(i);
  } else {
    shm3_mutex_lock(b == QZSHM3_GLOBAL ? QZSHM3_MUTEX_GLOBAL : shm3_group_of(a, b));
  }
  return 1;
}

// Must get the same a and b as the matching enter, because the mutex is worked out again from
// them.
QZ_API i32 qzshm3_mutex_exit_ex2(u32 a, u32 b) {
  if (g_mutex_arr_inner == nullptr) return 0;
  if (b == QZSHM3_ALL_GROUPS) {
    for (u32 i = 0; i < SHM3_N_GROUPS; ++i) shm3_mutex_unlock(i);
  } else {
    shm3_mutex_unlock(b == QZSHM3_GLOBAL ? QZSHM3_MUTEX_GLOBAL : shm3_group_of(a, b));
  }
  return 1;
}

// Families 0 and 1 ignore a and b: one lock serves all groups, so holders of different groups
// exclude each other there.
QZ_API i32 qzshm3_mutex_enter(u32 a, u32 b) {
  if (g_shm3_family == 2) return qzshm3_mutex_enter_ex2(a, b);
  return shm_lock_enter(static_cast<shm_family>(g_shm3_family), g_sema_mutex_inner, "qzshm3");
}

QZ_API i32 qzshm3_mutex_exit(u32 a, u32 b) {
  if (g_shm3_family == 2) return qzshm3_mutex_exit_ex2(a, b);
  return shm_lock_exit(static_cast<shm_family>(g_shm3_family), g_sema_mutex_inner, "qzshm3");
}

// Keeps the pointers without taking ownership, so the lock record or array must outlive its use.
// The choice must not change between an enter and its exit, since the exit looks it up afresh. An
// unknown family changes nothing.
QZ_API void qzshm3_ipc_control_fun_set(i32 family, os_sema2* lock, void* mutex_arr) {
  if (family == 0 || family == 1) {
    g_shm3_family = family;
    g_sema_mutex_inner = lock;
    g_mutex_arr_inner = nullptr;
  } else if (family == 2) {
    g_shm3_family = 2;
    g_sema_mutex_inner = nullptr;
    g_mutex_arr_inner = static_cast<u8*>(mutex_arr);
  }
}

// Splits out the three lowest bits and returns the low byte: 0x105 gives 1, 0, 1 and returns 5.
QZ_API u8 shm3_au_flag_decode(u32 flag, u8* bit0, u8* bit1, u8* bit2) {
  *bit0 = static_cast<u8>(flag & 1);
  *bit1 = static_cast<u8>((flag >> 1) & 1);
  *bit2 = static_cast<u8>((flag >> 2) & 1);
  return static_cast<u8>(flag & 0xFF);
}

}  // extern "C"
