// Machine-wide semaphores keyed by a name: the instance check of a server
// (a one-semaphore System V set whose value counts the running instances,
// every change made with undo-on-exit so that a dead process gives its unit
// back), and the variant over a named shared-memory area holding a robust
// process-shared mutex.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "os/os_fd.h"
#include "os/os_open.h"
#include "os/os_print.h"
#include "os/os_sema2.h"
#include "os/os_sysfn.h"
#include "os/os_types.h"
#include "qz/errcodes.h"

// Counts running server instances through a one-semaphore System V set whose key is hashed from a
// name and a number, and offers a second form built on a mutex in named shared memory. Creation
// opens or makes the set, adds one unit and reads the value back: a value of 1 means this process
// is alone, a higher one means another instance runs and the unit is returned. The caller's record
// carries the key and set id from creation to release, or the mapping in the shared-memory form.
// The semaphore calls go through the replaceable table defined here.
os_sema2_sysfn g_os_sema2_sysfn = {::semget, ::semop, ::semctl};

// Holds its own copy of the system functions, so it still gives the real ones after
// g_os_sema2_sysfn has been overwritten.
const os_sema2_sysfn& os_sema2_sysfn_default() {
  static const os_sema2_sysfn table = {::semget, ::semop, ::semctl};
  return table;
}

namespace {

constexpr char SEMA2_PREFIX[] = "QZ$INNER";
// Bounds each retry loop. Four attempts have three pauses between them, of 10, 20 and 30 ms, so a
// lasting failure is reported after about 60 ms of waiting.
constexpr int SEMA2_TRIES = 4;
// Creation sizes the area to this length, and creating, attaching and releasing all map or unmap
// exactly this much, so the uses must change together.
constexpr size_t SEMA2_SHM_SIZE = 104;

// The cast to key_t keeps the bit pattern, so keys from 0x80000000 up become negative but still
// name the same set.
int sema_get(u32 key, int flags) { return g_os_sema2_sysfn.semget(static_cast<key_t>(key), 1, flags); }

// Returns 0 or the errno of the failed semop. SEM_UNDO makes the kernel reverse the change when
// the process ends, which is what keeps the count true after a crash. There is no IPC_NOWAIT, so
// taking a unit from a value of 0 blocks.
int sema_add(int id, short delta, bool retry_intr) {
  struct sembuf op = {0, delta, SEM_UNDO};
  for (;;) {
    if (g_os_sema2_sysfn.semop(id, &op, 1) == 0) return 0;
    if (!(retry_intr && errno == EINTR)) return errno;
  }
}

int sema_value(int id) { return g_os_sema2_sysfn.semctl(id, 0, GETVAL); }

// A key of 0 marks a record that holds nothing, which turns a later os_sema2_free into a no-op.
// The set id is left as it was.
void sema2_forget(os_sema2* rec) {
  rec->name[0] = '\0';
  rec->key = 0;
}

// One pass of the instance check after the set was opened; -1 asks the
// caller to start again at the creation.
int sema2_check(os_sema2* rec, u32 key, i32* code) {
  // The caller has already added its own unit, so the value read here includes this process. Zero
  // values and failed reads share one counter of attempts.
  for (int reads = 1;; ++reads) {
    errno = 0;
    int v = sema_value(rec->sem_id);
    // With one server running, a second start raises the value from 1 to 2 and lands here. Its
    // unit must go back at once, or the count would stay too high while this process lives.
    // Returning 0 with a code of 0 tells the caller that the name is in use, not that a call
    // failed.
    if (v > 1) {
      *code = 0;
      int e = sema_add(rec->sem_id, -1, true);
      OS_ELOG(EL_WARNING, "os_sema2_create_low, exist other server is running, sema_value:%d, after dec:%d, errno:%d!\n",
              v, sema_value(rec->sem_id), e);
      return 0;
    }
    if (v == 1) {
      *code = 0;
      OS_ELOG(EL_INFO, "os_sema2_create_low, create and inc sema success, key:%u, sem_id:%d, sem_value:%d!\n", key,
              rec->sem_id, v);
      return 1;
    }
    // The unit just added should show, so 0 is read again after a pause before the start is
    // refused.
    if (v == 0) {
      *code = 0;
      if (reads == SEMA2_TRIES) {
        OS_ELOG(EL_ERROR, "os_sema2_create_low, sema value is still %d, it is being used by other process!\n", v);
        return 0;
      }
      OS_ELOG(EL_INFO, "os_sema2_create_low, sema value is %d, get current value again!\n", v);
    } else {
      int e = errno;
      // The set was removed between the open and this read. Its id is useless now, so the caller
      // has to run semget again.
      if (e == EIDRM || e == EINVAL) {
        OS_ELOG(EL_INFO, "os_sema2_create_low, os_sema2_curval failed, key:%u, sem_id:%d, errno:%d, try again!\n", key,
                rec->sem_id, e);
        return -1;
      }
      if (reads == SEMA2_TRIES) {
        *code = EC_FAIL_TO_CREATE_SEMAPHORE;
        OS_ELOG(EL_ERROR, "os_sema2_create_low, os_sema2_curval failed, key:%u, sem_id:%d, errno:%d!\n", key,
                rec->sem_id, e);
        return 0;
      }
      OS_ELOG(EL_INFO,
              "os_sema2_create_low, os_sema2_curval failed, key:%u, sem_id:%d, errno:%d, get current value again!\n",
              key, rec->sem_id, e);
    }
    // Waits 10, 20, then 30 ms, growing with the number of reads made.
    os_thread_sleep(static_cast<u32>(10 * reads));
  }
}

}  // namespace

namespace {
// Holds only 0 or 1, because the setter normalises its argument.
i32 g_ipc_group_access = 0;
}

// Relaxed order is enough because the flag guards no other data. It is read at each creation, so a
// change affects objects made afterwards.
int os_ipc_mode() { return __atomic_load_n(&g_ipc_group_access, __ATOMIC_RELAXED) != 0 ? 0660 : 0600; }

extern "C" {

// The top four bits come from n and the low 28 from the name. Only the low four bits of n survive
// the shift, so 17 and 1 give the same key. An empty or null name leaves the low bits 0.
QZ_API u32 os_sema2_key_get(const char* name, i32 n) {
  u32 high = static_cast<u32>(static_cast<u8>(n)) << 28;
  if (name == nullptr || name[0] == '\0') return high;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(name);
  size_t len = std::strlen(name);
  // Two-character names are packed instead of hashed, so no two of them collide: "ab" with n = 1
  // gives 0x10006261.
  if (len == 2) return high | static_cast<u32>(s[0]) | (static_cast<u32>(s[1]) << 8);
  // A multiply-and-xor hash seeded with the first byte. Other processes find the set by
  // recomputing this key, so any change to the arithmetic separates old and new programs.
  u32 h = static_cast<u32>(s[0]) * 16777619u;
  for (size_t i = 1; i < len; ++i) h = (h ^ s[i]) * 16777619u;
  return high | (h & 0x0FFFFFFFu);
}

// The key is printed as a signed number: 0x10006261 gives "268460641" after the prefix, and keys
// from 0x80000000 up get a minus sign. The buffer must hold OS_SEMA2_NAME_SIZE bytes.
QZ_API void os_sema2_name_get(char* buf, const char* prefix, u32 key) {
  std::snprintf(buf, OS_SEMA2_NAME_SIZE, "Global\\%s%d", prefix, static_cast<int>(key));
}

// Returns 1 when this process is the sole instance. A return of 0 means another instance when code
// is 0, and a failure otherwise.
QZ_API i32 os_sema2_create_low(os_sema2* rec, u32 key, i32* code) {
  int get_fail = 0;
  int inc_fail = 0;
  for (;;) {
    // Without IPC_EXCL this opens an existing set as readily as it makes a new one, so first and
    // later instances take the same path. A new set starts at 0 on Linux, and the first unit makes
    // it 1.
    rec->sem_id = sema_get(key, IPC_CREAT | os_ipc_mode());
    if (rec->sem_id < 0) {
      int e = errno;
      *code = e == ENOSPC ? EC_NO_SPACE_LEFT_ON_DEVICE_PLEASE_CHECK : EC_FAIL_TO_CREATE_SEMAPHORE;
      if (++get_fail == SEMA2_TRIES) {
        rec->key = 0;
        OS_ELOG(EL_ERROR, "os_sema2_create_low semget failed, key:%u, code:%d, errno:%d!\n", key, *code, e);
        return 0;
      }
      OS_ELOG(EL_INFO, "os_sema2_create_low semget failed, key:%u, code:%d, errno:%d, try again!\n", key, *code, e);
      os_thread_sleep(static_cast<u32>(10 * get_fail));
      continue;
    }
    // Only consecutive semget failures count towards the limit, whereas inc_fail adds up over the
    // whole call.
    get_fail = 0;
    rec->key = key;
    int e = sema_add(rec->sem_id, 1, true);
    if (e != 0) {
      if (++inc_fail == SEMA2_TRIES) {
        *code = EC_FAIL_TO_CREATE_SEMAPHORE;
        OS_ELOG(EL_ERROR, "os_sema2_create_low os_sema2_inc failed, key:%u, sem_id:%d, errno:%d!\n", key, rec->sem_id,
                e);
        return 0;
      }
      OS_ELOG(EL_INFO, "os_sema2_create_low os_sema2_inc failed, key:%u, sem_id:%d, errno:%d, try again!\n", key,
              rec->sem_id, e);
      os_thread_sleep(static_cast<u32>(10 * inc_fail));
      // Goes back to semget instead of repeating the increment, since the set may have been
      // removed in the meantime.
      continue;
    }
    int r = sema2_check(rec, key, code);
    if (r >= 0) return r;
  }
}

// The name goes into the record only; the set itself is found by the key.
QZ_API i32 os_sema2_create(os_sema2* rec, const char* name, i32 n, i32* code) {
  u32 key = os_sema2_key_get(name, n);
  os_sema2_name_get(rec->name, SEMA2_PREFIX, key);
  return os_sema2_create_low(rec, key, code);
}

// Looks without creating a set or changing the count. The text buffer must hold OS_SEMA2_TEXT_SIZE
// bytes and is filled on every path.
QZ_API i32 os_sema2_is_exist(const char* name, i32 n, i32 reserved, char* text) {
  (void)reserved;
  u32 key = os_sema2_key_get(name, n);
  int id = sema_get(key, 0);
  if (id < 0) {
    int e = errno;
    // Being denied access proves that the set exists, so it is reported as present.
    if (e == EACCES) {
      std::snprintf(text, OS_SEMA2_TEXT_SIZE, "os_sema2_is_exist, semget denied, sem_key:%u, errno:%d!\n", key, e);
      return 1;
    }
    std::snprintf(text, OS_SEMA2_TEXT_SIZE, "os_sema2_is_exist, semget failed, sem_key:%u, errno:%d!\n", key, e);
    return 0;
  }
  errno = 0;
  int v = sema_value(id);
  // Covers both a value of 0 and a failed read of -1. Clearing errno first lets the message tell
  // them apart.
  if (v < 1) {
    std::snprintf(text, OS_SEMA2_TEXT_SIZE,
                  "os_sema2_is_exist, check sema is not being used, sema_key:%u, sema_id:%d, sema_value:%d, errno:%d!\n",
                  key, id, v, errno);
    return 0;
  }
  std::snprintf(text, OS_SEMA2_TEXT_SIZE,
                "os_sema2_is_exist, check sema is being used, sema_key:%u, sema_id:%d, sema_value:%d!\n", key, id, v);
  return 1;
}

// Attaches to an existing set without adding a unit. The record is written only on success, and
// err may be null.
QZ_API i32 os_sema2_id_get(os_sema2* rec, u32 key, i32* err) {
  int id = sema_get(key, 0);
  if (id < 0) {
    int e = errno;
    if (err != nullptr) *err = e;
    aq_fprintf_inner(stderr,
                     "Get semaphore failed, key:%u, errno:%d, please check if the semaphore has been deleted!\n", key, e);
    OS_ELOG(EL_ERROR, "Get semaphore failed, key:%u, errno:%d, please check if the semaphore has been deleted!\n", key,
            e);
    return 0;
  }
  rec->key = key;
  rec->sem_id = id;
  return 1;
}

// Blocks while the value is 0 and resumes after a signal. Returns 0 or an errno value.
QZ_API i32 os_sema2_p(os_sema2* rec) { return sema_add(rec->sem_id, -1, true); }

QZ_API i32 os_sema2_v(os_sema2* rec) { return sema_add(rec->sem_id, 1, false); }

// The time of the last semop on the set, which is 0 when there has been none; -1 means the query
// failed.
QZ_API i64 os_sema2_otime_get(i32 sem_id) {
  struct semid_ds ds;
  if (g_os_sema2_sysfn.semctl(sem_id, 0, IPC_STAT, &ds) != 0) return -1;
  return static_cast<i64>(ds.sem_otime);
}

QZ_API i32 os_sema2_free(os_sema2* rec) {
  if (rec->key == 0) return 1;
  errno = 0;
  int v = sema_value(rec->sem_id);
  // An unreadable set leaves nothing to release, so the record is cleared and the call succeeds.
  if (v < 0) {
    OS_ELOG(EL_ERROR, "os_sema2_free, get sema value failed, sema_id:%d, key:%u, errno:%d!\n", rec->sem_id, rec->key,
            errno);
    sema2_forget(rec);
    return 1;
  }
  // IPC_RMID removes the set for every process at once, and semop calls waiting on it fail with
  // EIDRM. On failure the record keeps its key.
  if (sema_add(rec->sem_id, -1, true) != 0 || g_os_sema2_sysfn.semctl(rec->sem_id, 0, IPC_RMID) != 0) {
    OS_ELOG(EL_ERROR, "os_sema2_free failed, sema_id:%d, sema_value:%d, errno:%d!\n", rec->sem_id, v, errno);
    return 0;
  }
  OS_ELOG(EL_INFO, "os_sema2_free, sema_id:%d, sema_value:%d!\n", rec->sem_id, v);
  sema2_forget(rec);
  return 1;
}

QZ_API i32 aq_shm_open(const char* name, i32 flags, u32 mode) {
  return os_fd_shm_open(name, flags, static_cast<mode_t>(mode));
}

QZ_API i32 aq_shm_unlink(const char* name) { return ::shm_unlink(name); }


QZ_API void os_dll_set_ipc_group_access(i32 on) { __atomic_store_n(&g_ipc_group_access, on != 0 ? 1 : 0, __ATOMIC_RELAXED); }

QZ_API i32 os_dll_get_ipc_group_access(void) { return __atomic_load_n(&g_ipc_group_access, __ATOMIC_RELAXED); }

// On success rec->shm points to the mapped mutex. On failure rec->shm is not touched and err,
// which must not be null, gets the error number.
QZ_API i32 os_sema2_create_low_ex(os_sema2* rec, i32* err) {
  int fd = aq_shm_open(rec->shm_name, O_RDWR | O_CREAT, os_ipc_mode());
  if (fd < 0) {
    *err = errno;
    OS_ELOG(EL_INFO, "shm_open:%s failed, errno:%d", rec->shm_name, *err);
    return 0;
  }
  // The creation mode passes through the umask; group access is set
  // explicitly (refused, and harmless, for an area another user made).
  if (os_ipc_mode() != 0600) (void)::fchmod(fd, static_cast<mode_t>(os_ipc_mode()));
  // A new shared-memory object has length 0, and touching a mapping beyond its end raises SIGBUS,
  // so the length is set before the mapping is used.
  if (::ftruncate(fd, SEMA2_SHM_SIZE) != 0) {
    *err = errno;
    ::close(fd);
    OS_ELOG(EL_INFO, "ftruncate failed, errno:%d", *err);
    return 0;
  }
  void* p = ::mmap(nullptr, SEMA2_SHM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);  // the mapping keeps the area
  if (p == MAP_FAILED) {
    *err = errno;
    OS_ELOG(EL_INFO, "mmap failed, errno:%d", *err);
    return 0;
  }
  pthread_mutexattr_t attr;
  const char* failed = nullptr;
  // On failure the helper has already disposed of attr and named the failing call, so attr is
  // destroyed only in the success branch.
  int r = os_mutexattr_robust(&attr, &failed);
  if (r == 0) {
    r = g_os_sysfn.mutex_init(static_cast<pthread_mutex_t*>(p), &attr);
    failed = "pthread_mutex_init";
    pthread_mutexattr_destroy(&attr);
  }
  if (r != 0) {
    *err = r;
    ::munmap(p, SEMA2_SHM_SIZE);
    OS_ELOG(EL_INFO, "%s failed, errno:%d", failed, r);
    return 0;
  }
  rec->shm = p;
  OS_ELOG(EL_INFO, "os_sema2_create_low_ex shm_open:%s, size:%d success!", rec->shm_name,
          static_cast<int>(SEMA2_SHM_SIZE));
  return 1;
}

// Opens without O_CREAT, so a missing area is an error, and leaves the mutex as its creator set it
// up.
QZ_API i32 os_sema2_id_get_ex(os_sema2* rec, i32* err) {
  int fd = aq_shm_open(rec->shm_name, O_RDWR, 0);
  if (fd < 0) {
    *err = errno;
    OS_ELOG(EL_INFO, "shm_open: %s failed, errno:%d", rec->shm_name, *err);
    return 0;
  }
  void* p = ::mmap(nullptr, SEMA2_SHM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) {
    *err = errno;
    OS_ELOG(EL_INFO, "mmap failed, errno:%d", *err);
    return 0;
  }
  rec->shm = p;
  OS_ELOG(EL_INFO, "os_sema2_id_get_ex shm_open:%s success!", rec->shm_name);
  return 1;
}

QZ_API i32 os_sema2_free_ex(os_sema2* rec) {
  if (rec->shm != nullptr) {
    // The mutex lives inside the mapping, so it has to be destroyed before the unmapping.
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(rec->shm));
    ::munmap(rec->shm, SEMA2_SHM_SIZE);
    rec->shm = nullptr;
  }
  // Unlinking removes only the name; processes that still map the area keep it until they unmap
  // it.
  aq_shm_unlink(rec->shm_name);
  OS_ELOG(EL_INFO, "os_sema2_free_ex %s success!", rec->shm_name);
  return 1;
}

}  // extern "C"
