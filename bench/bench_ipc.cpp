// Machine-wide IPC: a token passed between two processes through instance
// semaphores (qz) against process-shared POSIX semaphores in a shared
// mapping (posix); and attaching a 1 MiB shared-memory segment as an
// attacher and detaching it (qz) against shm_open, mmap, one read, munmap
// and close (posix).  Every semaphore set, segment and name is removed at
// the end of its benchmark.
//
// An instance semaphore undoes every change at process end, so each
// process's undo count of a semaphore moves with each of its takes and
// gives and the system refuses a change past 32,767.  A token passed over
// the same two semaphores always the same way would reach that after as
// many rounds; it rotates over three instead (round i: there on i % 3,
// back on (i + 1) % 3), so that every process takes and gives each
// semaphore equally often and its undo counts stay within one.  The POSIX
// side rotates the same way, so both sides do the same work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qz/os.h"
#include "qz/shm.h"

namespace {

constexpr size_t SHM_BENCH_SIZE = 1 << 20;

u32 bench_key(u32 salt) { return 0x52000000u | ((static_cast<u32>(getpid()) & 0xFFFFF) << 4) | salt; }

void remove_sem(u32 key) {
  int id = semget(static_cast<key_t>(key), 0, 0);
  if (id >= 0) semctl(id, 0, IPC_RMID);
}

constexpr int TOKEN_SEMS = 3;

// The semaphore a token goes there on in round i, and the one it comes
// back on.
int there(i64 i) { return static_cast<int>(i % TOKEN_SEMS); }
int back(i64 i) { return static_cast<int>((i + 1) % TOKEN_SEMS); }

void BM_sema_roundtrip_qz(benchmark::State& state) {
  os_sema2 s[TOKEN_SEMS]{};
  u32 keys[TOKEN_SEMS];
  for (int k = 0; k < TOKEN_SEMS; ++k) keys[k] = bench_key(static_cast<u32>(1 + k));
  bool made = true;
  for (int k = 0; k < TOKEN_SEMS; ++k) {
    i32 code = 0;
    // Each set starts at 1 with this process's undo of it; one take
    // leaves it at 0, so its units pass as tokens.
    made = made && os_sema2_create_low(&s[k], keys[k], &code) && os_sema2_p(&s[k]) == 0;
  }
  if (!made) {
    state.SkipWithError("no semaphores");
    for (u32 key : keys) remove_sem(key);
    return;
  }
  const pid_t child = fork();
  if (child < 0) {
    state.SkipWithError("no second process");
    for (u32 key : keys) remove_sem(key);
    return;
  }
  if (child == 0) {
    // A refused change ends the partner: the sets are removed, so the
    // parent's take fails instead of waiting for ever.
    for (i64 i = 0;; ++i) {
      if (os_sema2_p(&s[there(i)]) != 0 || os_sema2_v(&s[back(i)]) != 0) {
        for (u32 key : keys) remove_sem(key);
        _exit(1);
      }
    }
  }
  i64 i = 0;
  for (auto _ : state) {
    if (os_sema2_v(&s[there(i)]) != 0 || os_sema2_p(&s[back(i)]) != 0) {
      state.SkipWithError("the token was lost");
      break;
    }
    ++i;
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  for (u32 key : keys) remove_sem(key);
}
BENCHMARK(BM_sema_roundtrip_qz)->Name("sema_roundtrip/qz/1");

void BM_sema_roundtrip_posix(benchmark::State& state) {
  auto* s = static_cast<sem_t*>(mmap(nullptr, TOKEN_SEMS * sizeof(sem_t), PROT_READ | PROT_WRITE,
                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (s == MAP_FAILED) {
    state.SkipWithError("no shared mapping");
    return;
  }
  for (int k = 0; k < TOKEN_SEMS; ++k) sem_init(&s[k], 1, 0);
  const pid_t child = fork();
  if (child < 0) {
    state.SkipWithError("no second process");
    munmap(s, TOKEN_SEMS * sizeof(sem_t));
    return;
  }
  if (child == 0) {
    for (i64 i = 0;; ++i) {
      sem_wait(&s[there(i)]);
      sem_post(&s[back(i)]);
    }
  }
  i64 i = 0;
  for (auto _ : state) {
    sem_post(&s[there(i)]);
    sem_wait(&s[back(i)]);
    ++i;
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  for (int k = 0; k < TOKEN_SEMS; ++k) sem_destroy(&s[k]);
  munmap(s, TOKEN_SEMS * sizeof(sem_t));
}
BENCHMARK(BM_sema_roundtrip_posix)->Name("sema_roundtrip/posix/1");

void BM_shm_attach_qz(benchmark::State& state) {
  const i32 key = static_cast<i32>(bench_key(1 + TOKEN_SEMS));
  const u64 size = SHM_BENCH_SIZE;
  qzshm2_sys creator{};
  i32 err = 0;
  if (qzshm2_create(&creator, key, size, 1000, 0, &err) != 0 || qzshm2_attach(&creator, 0, 1) != 0) {
    state.SkipWithError("no segment");
    return;
  }
  qzshm2_sys att{};
  qzshm2_open(&att, key, size, &err);
  for (auto _ : state) {
    if (qzshm2_attach(&att, 0, 0) != 0) {
      state.SkipWithError("attach failed");
      break;
    }
    benchmark::DoNotOptimize(att.extent_arr);
    qzshm2_detach(&att);
  }
  qzshm2_detach(&creator);
  qzshm2_remove(&creator);
}
BENCHMARK(BM_shm_attach_qz)->Name("shm_attach/qz/1048576");

void BM_shm_attach_posix(benchmark::State& state) {
  const size_t size = SHM_BENCH_SIZE;
  char name[64];
  std::snprintf(name, sizeof name, "/qz_bench_shm_%d", getpid());
  int fd = shm_open(name, O_RDWR | O_CREAT, 0600);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    state.SkipWithError("no shared memory");
    shm_unlink(name);
    return;
  }
  close(fd);
  for (auto _ : state) {
    int f = shm_open(name, O_RDWR, 0);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, f, 0);
    benchmark::DoNotOptimize(*static_cast<volatile u64*>(p));
    munmap(p, size);
    close(f);
  }
  shm_unlink(name);
}
BENCHMARK(BM_shm_attach_posix)->Name("shm_attach/posix/1048576");

}  // namespace
