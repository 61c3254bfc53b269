// System V IPC building blocks: the key directory, semaphores, mutexes and
// shared segments of the IPC transport (client and server side).
#include "comm/ipc_obj.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "os/os_prcs.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/os.h"

namespace {

constexpr int MODE = 0660;

// semctl's fourth argument where the system leaves the union to callers.
union sem_arg {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

bool make_key(i32 proj, key_t* key, const char* op) {
  char dir[QZ_PATH_BUF_SIZE];
  if (ipc_get_tok_dir(dir) == 0) {
    ipc_error(op, "ipc_get_tok_dir", 0);
    return false;
  }
  key_t k = ftok(dir, proj);
  if (k == -1) {
    ipc_error(op, "ftok", errno);
    return false;
  }
  *key = k;
  return true;
}

// One semop on semaphore 0, repeated on EINTR.
bool sem_step(i32 id, short delta, short flags) {
  struct sembuf op{0, delta, flags};
  for (;;) {
    if (semop(id, &op, 1) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Exclusive creation of a semaphore set, or of it again with recreate.
i32 sem_create(ipc_sema* sema, i32 proj, i32 recreate, const char* op) {
  key_t key = 0;
  if (!make_key(proj, &key, op)) return -1;
  int id = semget(key, 1, IPC_CREAT | IPC_EXCL | MODE);
  if (id == -1) {
    int e = errno;
    ipc_error(op, "semget", e);
    if (e != EEXIST || recreate == 0) return -1;
    int old = semget(key, 1, MODE);
    if (old == -1 || semctl(old, 0, IPC_RMID) == -1) {
      ipc_error(op, "semctl IPC_RMID", errno);
      return -1;
    }
    id = semget(key, 1, IPC_CREAT | IPC_EXCL | MODE);
    if (id == -1) {
      ipc_error(op, "semget", errno);
      return -1;
    }
  }
  sema->key = static_cast<i32>(key);
  sema->id = id;
  return id;
}

i32 sem_open(ipc_sema* sema, i32 proj, const char* op) {
  key_t key = 0;
  if (!make_key(proj, &key, op)) return 0;
  int id = semget(key, 1, MODE);
  if (id == -1) {
    ipc_error(op, "semget", errno);
    return 0;
  }
  sema->key = static_cast<i32>(key);
  sema->id = id;
  return 1;
}

}  // namespace

void ipc_error(const char*, const char*, i32) {}

i32 ipc_get_tok_dir(char* buf) {
  if (get_env_qzhome(buf) != 0) return 1;
  return get_current_dir(buf, 257) != 0 ? 1 : 0;
}

// ---- semaphores -----------------------------------------------------------------------

i32 ipc_sema_create(ipc_sema* sema, i32 proj, i32 recreate) {
  if (sem_create(sema, proj, recreate, "ipc_sema_create") == -1) return 0;
  return ipc_sema_set_val(sema, 0);
}

i32 ipc_sema_open(ipc_sema* sema, i32 proj) { return sem_open(sema, proj, "ipc_sema_open"); }

i32 ipc_sema_set_val(ipc_sema* sema, i32 value) {
  sem_arg a{};
  a.val = value;
  if (semctl(sema->id, 0, SETVAL, a) == -1) {
    ipc_error("ipc_sema_set_val", "semctl SETVAL", errno);
    return 0;
  }
  return 1;
}

i32 ipc_sema_get_val(ipc_sema* sema) {
  int v = semctl(sema->id, 0, GETVAL);
  if (v == -1) ipc_error("ipc_sema_get_val", "semctl GETVAL", errno);
  return v;
}

i32 ipc_sema_p(ipc_sema* sema) {
  if (sem_step(sema->id, -1, 0)) return 1;
  ipc_error("ipc_sema_p", "semop", errno);
  return 0;
}

i32 ipc_sema_v(ipc_sema* sema) {
  if (sem_step(sema->id, 1, 0)) return 1;
  ipc_error("ipc_sema_v", "semop", errno);
  return 0;
}

i32 ipc_sema_steps(ipc_sema* sema, const ipc_sema_step* steps, u32 n, i32 ms) {
  constexpr u32 MOST = 4;
  struct sembuf ops[MOST]{};
  if (n == 0 || n > MOST) {
    errno = EINVAL;
    return 0;
  }
  for (u32 i = 0; i < n; ++i) {
    ops[i].sem_num = 0;
    ops[i].sem_op = steps[i].delta;
    ops[i].sem_flg = static_cast<short>((steps[i].undo ? SEM_UNDO : 0) | (ms == 0 ? IPC_NOWAIT : 0));
  }
  if (ms < 0) {
    for (;;) {
      if (semop(sema->id, ops, n) == 0) return 1;
      if (errno != EINTR) return 0;
    }
  }
  if (ms == 0) return semop(sema->id, ops, n) == 0 ? 1 : 0;
  const i64 end = qz_get_usec_tick_count() + static_cast<i64>(ms) * 1000;
  for (;;) {
    i64 left = end - qz_get_usec_tick_count();
    if (left <= 0) {
      errno = EAGAIN;
      return 0;
    }
    struct timespec ts{static_cast<time_t>(left / 1000000), static_cast<long>((left % 1000000) * 1000)};
    if (semtimedop(sema->id, ops, n, &ts) == 0) return 1;
    if (errno != EINTR) return 0;
  }
}

i32 ipc_sema_p_timed(ipc_sema* sema, u32 ms, i32 mutex) {
  const ipc_sema_step take{-1, mutex != 0};
  return ipc_sema_steps(sema, &take, 1, ms == 0 ? -1 : static_cast<i32>(ms > INT32_MAX ? INT32_MAX : ms));
}

i32 ipc_sema_waiters(ipc_sema* sema) {
  const int n = semctl(sema->id, 0, GETNCNT);
  if (n == -1) ipc_error("ipc_sema_waiters", "semctl GETNCNT", errno);
  return n;
}

// A failed removal (the set already removed, or not this user's) is the
// caller's to handle: a library never ends the process that hosts it.
i32 ipc_sema_free(ipc_sema* sema) {
  if (semctl(sema->id, 0, IPC_RMID) == -1) {
    ipc_error("ipc_sema_free", "semctl IPC_RMID", errno);
    return 0;
  }
  sema->key = -1;
  return 1;
}

// ---- mutexes ----------------------------------------------------------------------------

// The mutex is made free by setting its value, not by a step with undo: a
// process that makes the listener's objects and ends (a launcher that
// starts a server) would otherwise take the mutex back with it, and every
// later client would wait on a mutex nobody holds.
i32 ipc_mutex_create(ipc_mutex* mutex, i32 proj, i32 recreate) {
  if (sem_create(mutex, proj, recreate, "ipc_mutex_create") == -1) return 0;
  if (ipc_sema_set_val(mutex, 1) == 1) return 1;
  semctl(mutex->id, 0, IPC_RMID);
  mutex->key = -1;
  mutex->id = -1;
  return 0;
}

i32 ipc_mutex_open(ipc_mutex* mutex, i32 proj) { return sem_open(mutex, proj, "ipc_mutex_open"); }

i32 ipc_mutex_enter(ipc_mutex* mutex) {
  if (sem_step(mutex->id, -1, SEM_UNDO)) return 1;
  ipc_error("ipc_mutex_enter", "semop", errno);
  return 0;
}

i32 ipc_mutex_exit(ipc_mutex* mutex) {
  if (sem_step(mutex->id, 1, SEM_UNDO)) return 1;
  ipc_error("ipc_mutex_exit", "semop", errno);
  return 0;
}

i32 ipc_mutex_inc(ipc_mutex* mutex) { return ipc_mutex_exit(mutex); }

i32 ipc_mutex_close(ipc_mutex*) { return 1; }

i32 ipc_mutex_free(ipc_mutex* mutex) {
  if (semctl(mutex->id, 0, IPC_RMID) == -1) {
    ipc_error("ipc_mutex_free", "semctl IPC_RMID", errno);
    return 0;
  }
  mutex->key = -1;
  return 1;
}

// ---- segments -------------------------------------------------------------------------------

i32 ipc_info_create(ipc_info* info, i32 proj, i32 size, i32 recreate) {
  key_t key = 0;
  if (size <= 0 || !make_key(proj, &key, "ipc_info_create")) return EC_CREATE_FILE_FAILED;
  const auto bytes = static_cast<size_t>(size);
  int id = shmget(key, bytes, IPC_CREAT | IPC_EXCL | MODE);
  if (id == -1) {
    int e = errno;
    ipc_error("ipc_info_create", "shmget", e);
    if (e != EEXIST || recreate == 0) return EC_CREATE_FILE_FAILED;
    int old = shmget(key, 0, MODE);
    if (old == -1 || shmctl(old, IPC_RMID, nullptr) == -1) {
      ipc_error("ipc_info_create", "shmctl IPC_RMID", errno);
      return EC_CREATE_FILE_FAILED;
    }
    id = shmget(key, bytes, IPC_CREAT | IPC_EXCL | MODE);
    if (id == -1) {
      ipc_error("ipc_info_create", "shmget", errno);
      return EC_CREATE_FILE_FAILED;
    }
  }
  info->seg_id = id;
  info->key = static_cast<i32>(key);
  info->size = size;
  return 0;
}

i32 ipc_info_open(ipc_info* info, i32 proj, i32 size) {
  key_t key = 0;
  if (size <= 0 || !make_key(proj, &key, "ipc_info_open")) return EC_FILE_OPEN_FAILURE;
  int id = shmget(key, static_cast<size_t>(size), MODE);
  if (id == -1) {
    ipc_error("ipc_info_open", "shmget", errno);
    return EC_FILE_OPEN_FAILURE;
  }
  info->seg_id = id;
  info->key = static_cast<i32>(key);
  info->size = size;
  return 0;
}

i32 ipc_info_attach(ipc_info* info) {
  void* p = shmat(info->seg_id, nullptr, 0);
  // shmat reports failure as the address (void*)-1.
  if (reinterpret_cast<intptr_t>(p) == -1) {
    ipc_error("ipc_info_attach", "shmat", errno);
    return EC_FILE_OPEN_FAILURE;
  }
  info->addr = p;
  return 0;
}

i32 ipc_info_attach_unforked(ipc_info* info) {
  const i32 r = ipc_info_attach(info);
  if (r != 0) return r;
  // Without it a child forked meanwhile would map the segment too (until
  // it ends or runs another program) and count as a mapping of another
  // process.  Should the system refuse, the mapping is still sound.
  if (madvise(info->addr, static_cast<size_t>(info->size), MADV_DONTFORK) != 0)
    ipc_error("ipc_info_attach_unforked", "madvise", errno);
  return 0;
}

i32 ipc_info_detach(ipc_info* info) {
  if (info->addr == nullptr) return 1;
  i32 r = shmdt(info->addr) == 0 ? 1 : 0;
  if (r == 0) ipc_error("ipc_info_detach", "shmdt", errno);
  info->addr = nullptr;
  return r;
}

i32 ipc_info_remove(ipc_info* info) {
  int r = shmctl(info->seg_id, IPC_RMID, nullptr);
  if (r == -1) ipc_error("ipc_info_remove", "shmctl IPC_RMID", errno);
  info->key = -1;
  return r;
}

void ipc_info_init(ipc_info* info) {
  std::memset(static_cast<void*>(info), 0, sizeof *info);
  info->role = IPC_ROLE_SERVER;
  info->seg_id = -1;
  info->key = -1;
  info->peer_answer = 0;
  info->rd = ipc_sema{-1, -1};
  info->wr = ipc_sema{-1, -1};
}

void ipc_info_close_handle(ipc_info* info) {
  if (info->addr != nullptr) ipc_info_detach(info);
  info->addr = nullptr;
}

void ipc_info_deinit(ipc_info* info) {
  if (info->addr != nullptr) ipc_info_detach(info);
  if (info->seg_id != -1) ipc_info_remove(info);
  if (info->rd.id != -1) ipc_sema_free(&info->rd);
  if (info->wr.id != -1) ipc_sema_free(&info->wr);
  ipc_info_init(info);
}

i32 ipc_info_trusted(const ipc_info* info) {
  struct shmid_ds ds{};
  if (shmctl(info->seg_id, IPC_STAT, &ds) == -1) {
    ipc_error("ipc_info_trusted", "shmctl IPC_STAT", errno);
    return 0;
  }
  char dir[QZ_PATH_BUF_SIZE];
  struct stat st{};
  if (ipc_get_tok_dir(dir) == 0 || stat(dir, &st) != 0) return 0;
  auto ok_owner = [&](uid_t u) { return u == 0 || u == st.st_uid; };
  if (!ok_owner(ds.shm_perm.cuid) || !ok_owner(ds.shm_perm.uid)) return 0;
  return (ds.shm_perm.mode & 0007) == 0 ? 1 : 0;
}

namespace {

// 1 when a removal ended the object (the system says EIDRM or EINVAL).
i32 removed(const char* op, const char* step) {
  const int e = errno;
  ipc_error(op, step, e);
  return e == EIDRM || e == EINVAL ? 1 : 0;
}

}  // namespace

i32 ipc_info_peer_gone(const ipc_info* info) {
  struct shmid_ds ds{};
  if (shmctl(info->seg_id, IPC_STAT, &ds) == -1) return removed("ipc_info_peer_gone", "shmctl IPC_STAT");
  // The server maps the segment for as long as it serves the connection.
  if (ds.shm_nattch <= 1) return 1;
  // A forked child of the client may map it too, so the count alone does
  // not tell.  The server made the segment for this connection: its
  // process, the segment's creator, answers or is gone.
  if (os_prcs_gone(ds.shm_cpid)) return 1;
  // The process that last took or gave the write semaphore: the server
  // that took the request (while it works on it), or this client.
  const int pid = semctl(info->wr.id, 0, GETPID);
  if (pid == -1) return removed("ipc_info_peer_gone", "semctl GETPID");
  return os_prcs_gone(pid) ? 1 : 0;
}

namespace {

// Notes the write semaphore's last operator when that operation took a
// request, or set the value at the semaphore's making (no operation done
// on it yet): its value 0 between two equal reads of the operator, so
// that no request was given in between.
void note_taker(const ipc_sema* wr, ipc_lsnr_server* server) {
  const int before = semctl(wr->id, 0, GETPID);
  if (before <= 0 || semctl(wr->id, 0, GETVAL) != 0) return;
  struct semid_ds ds{};
  sem_arg a{};
  a.buf = &ds;
  if (semctl(wr->id, 0, IPC_STAT, a) == -1 || semctl(wr->id, 0, GETPID) != before) return;
  server->pid = before;
  server->maker = ds.sem_otime == 0;
}

}  // namespace

i32 ipc_lsnr_gone(const ipc_info* lsnr, ipc_sema* wr, ipc_lsnr_server* server) {
  struct shmid_ds ds{};
  if (shmctl(lsnr->seg_id, IPC_STAT, &ds) == -1) return removed("ipc_lsnr_gone", "shmctl IPC_STAT");
  // Removed while this client still maps it: only the mappings keep it.
  if ((ds.shm_perm.mode & SHM_DEST) != 0) return 1;
  // A server's mapping ends with its process (killed and not yet reaped
  // too), whatever process then holds its id.
  const shmatt_t own = lsnr->addr != nullptr ? 1 : 0;
  if (ds.shm_nattch <= own) return 1;
  // A mapping past the caller's may be no server's: what a live server
  // alone gives is its wait for a request, or the request it took.
  const i32 waiting = ipc_sema_waiters(wr);
  if (waiting == -1) return removed("ipc_lsnr_gone", "semctl GETNCNT");
  note_taker(wr, server);
  if (waiting > 0 || server->pid == 0 || !os_prcs_gone(server->pid)) {
    server->ended_us = 0;
    return 0;
  }
  if (!server->maker) return 1;
  const i64 now = qz_get_usec_tick_count();
  if (server->ended_us == 0) server->ended_us = now;
  return now - server->ended_us >= IPC_LSNR_MAKER_GRACE_US ? 1 : 0;
}
