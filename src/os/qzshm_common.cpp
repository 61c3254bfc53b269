// What the two shared-memory segment layouts share: System V calls, the
// hash-table header copy and the named lock of families 0 and 1.
#include "os/qzshm_common.h"

#include <cerrno>
#include <cstdio>

#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "os/os_sema2.h"
#include "os/os_sysfn.h"

// Wraps the System V calls and the named lock so that failures come back as error numbers, null
// pointers or a halt. A segment goes from shm_get to shm_attach_id, and shm_hash_copy then makes
// its table usable in this process. A lock record must be created or opened before shm_lock_enter
// has any effect, and the same family value must be used throughout, since it decides which fields
// of the record count.
int shm_get(i32 key, u64 size, i64* id) {
  int r = ::shmget(static_cast<key_t>(key), size, IPC_CREAT | os_ipc_mode());
  if (r < 0) return errno;
  *id = r;
  return 0;
}

void* shm_attach_id(i64 id, u64* seg_len) {
  void* p = ::shmat(static_cast<int>(id), nullptr, 0);
  // shmat reports failure as -1, not null; *seg_len is left unwritten in that case.
  if (p == reinterpret_cast<void*>(-1)) return nullptr;
  struct shmid_ds ds;
  *seg_len = ::shmctl(static_cast<int>(id), IPC_STAT, &ds) == 0 ? ds.shm_segsz : 0;
  return p;
}

void shm_hash_copy(hash_table* dst, const u8* table) {
  static_assert(offsetof(hash_table, pad) == QZSHM_HASH_HDR_SIZE, "the shared header ends before pad");
  std::memset(dst, 0, sizeof *dst);
  std::memcpy(dst, table, QZSHM_HASH_HDR_SIZE);
  // The cells follow the header directly, but their address differs between mappings, so the
  // pointer copied from the segment is replaced.
  dst->cells = reinterpret_cast<hash_cell*>(const_cast<u8*>(table) + QZSHM_HASH_HDR_SIZE);
}

i32 shm_lock_create(shm_family f, os_sema2* rec, u32 key, i32* err) {
  if (err != nullptr) *err = 0;
  if (f == SHM_FAMILY_SYSV) {
    os_sema2_name_get(rec->name, "QZSHM", key);
    i32 code = 0;
    return os_sema2_create_low(rec, key, &code);
  }
  // The key is printed as signed, so 0xFFFFFFFF gives "QZSHM-1"; shm_lock_open must build the
  // identical name to find the lock.
  std::snprintf(rec->shm_name, sizeof rec->shm_name, "QZSHM%d", static_cast<int>(key));
  i32 e = 0;
  i32 r = os_sema2_create_low_ex(rec, &e);
  if (err != nullptr) *err = e;
  return r;
}

i32 shm_lock_open(shm_family f, os_sema2* rec, u32 key, i32* err) {
  if (err != nullptr) *err = 0;
  i32 e = 0;
  i32 r;
  if (f == SHM_FAMILY_SYSV) {
    os_sema2_name_get(rec->name, "QZSHM", key);
    r = os_sema2_id_get(rec, key, &e);
  } else {
    std::snprintf(rec->shm_name, sizeof rec->shm_name, "QZSHM%d", static_cast<int>(key));
    r = os_sema2_id_get_ex(rec, &e);
  }
  if (err != nullptr) *err = e;
  return r;
}

i32 shm_lock_free(shm_family f, os_sema2* rec) {
  return f == SHM_FAMILY_SYSV ? os_sema2_free(rec) : os_sema2_free_ex(rec);
}

namespace {

// fmt has to take a string and then an int, in that order.
[[noreturn]] void shm_halt(const char* fmt, const char* who, int e) {
  char text[128];
  std::snprintf(text, sizeof text, fmt, who, e);
  os_halt(text, -1);
}

}  // namespace

// Returns 1 with the lock held and 0 when the record has no lock, so 0 means the caller runs
// unprotected.
i32 shm_lock_enter(shm_family f, os_sema2* rec, const char* who) {
  if (f == SHM_FAMILY_SYSV) {
    if (rec == nullptr || rec->key == 0) return 0;  // no lock created or opened
    int e = os_sema2_p(rec);
    if (e != 0) shm_halt("%s_mutex_enter failure, errno=%d", who, e);
    return 1;
  }
  if (rec == nullptr || rec->shm == nullptr) return 0;
  auto* m = static_cast<pthread_mutex_t*>(rec->shm);
  int e = g_os_sysfn.mutex_lock(m);
  // The lock is already held at this point; marking it consistent keeps it usable after the next
  // unlock.
  if (e == EOWNERDEAD) e = g_os_sysfn.mutex_consistent(m);
  if (e != 0) shm_halt("%s_mutex_enter_ex failure, errno=%d", who, e);
  return 1;
}

i32 shm_lock_exit(shm_family f, os_sema2* rec, const char* who) {
  if (f == SHM_FAMILY_SYSV) {
    if (rec == nullptr || rec->key == 0) return 0;
    int e = os_sema2_v(rec);
    if (e != 0) shm_halt("%s_mutex_exit failure, errno=%d", who, e);
    return 1;
  }
  if (rec == nullptr || rec->shm == nullptr) return 0;
  int e = g_os_sysfn.mutex_unlock(static_cast<pthread_mutex_t*>(rec->shm));
  if (e != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "pthread_mutex_unlock failure, errno=%d", e);
    os_halt(text, -1);
  }
  return 1;
}
