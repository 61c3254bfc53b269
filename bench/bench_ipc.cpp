// Machine-wide IPC: a token passed between two processes through two
// instance semaphores (qz) against process-shared POSIX semaphores in a
// shared mapping (posix); and attaching a 1 MiB shared-memory segment as an
// attacher and detaching it (qz) against shm_open, mmap, one read, munmap
// and close (posix).  Every semaphore set, segment and name is removed at
// the end of its benchmark.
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

void BM_sema_roundtrip_qz(benchmark::State& state) {
  const u32 ka = bench_key(1), kb = bench_key(2);
  os_sema2 a{}, b{};
  i32 code = 0;
  if (!os_sema2_create_low(&a, ka, &code) || !os_sema2_create_low(&b, kb, &code)) {
    state.SkipWithError("no semaphores");
    remove_sem(ka);
    remove_sem(kb);
    return;
  }
  os_sema2_p(&a);  // both start at 0: the units pass as tokens
  os_sema2_p(&b);
  pid_t child = fork();
  if (child == 0) {
    for (;;) {
      if (os_sema2_p(&a) != 0) _exit(1);
      os_sema2_v(&b);
    }
  }
  for (auto _ : state) {
    os_sema2_v(&a);
    os_sema2_p(&b);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  remove_sem(ka);
  remove_sem(kb);
}
BENCHMARK(BM_sema_roundtrip_qz)->Name("sema_roundtrip/qz/1");

void BM_sema_roundtrip_posix(benchmark::State& state) {
  auto* s = static_cast<sem_t*>(mmap(nullptr, 2 * sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                                     -1, 0));
  sem_init(&s[0], 1, 0);
  sem_init(&s[1], 1, 0);
  pid_t child = fork();
  if (child == 0) {
    for (;;) {
      sem_wait(&s[0]);
      sem_post(&s[1]);
    }
  }
  for (auto _ : state) {
    sem_post(&s[0]);
    sem_wait(&s[1]);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  sem_destroy(&s[0]);
  sem_destroy(&s[1]);
  munmap(s, 2 * sizeof(sem_t));
}
BENCHMARK(BM_sema_roundtrip_posix)->Name("sema_roundtrip/posix/1");

void BM_shm_attach_qz(benchmark::State& state) {
  const i32 key = static_cast<i32>(bench_key(3));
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
