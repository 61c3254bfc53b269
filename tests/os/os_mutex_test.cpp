// Mutex records: creation texts, the enter/exit convention, the start
// count, and the process-shared forms across fork.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/os_mutex.h"
#include "os_test_support.h"

namespace {

int fail_eagain_mutex(pthread_mutex_t*, const pthread_mutexattr_t*) { return EAGAIN; }
int fail_ebusy_destroy(pthread_mutex_t*) { return EBUSY; }

// Builds the expected text as what(code:message), with the message taken from strerror so that the
// comparison does not depend on its wording.
std::string desc_of(const char* what, int err) { return std::string(what) + "(" + std::to_string(err) + ":" + strerror(err) + ")"; }

TEST(OsMutex, CreateEnterExitFree) {
  // The count is global and other mutexes may be alive, so the test compares against this starting
  // value and not against 0.
  i32 live = global_n_mutexes;
  os_mutex2 m;
  ASSERT_EQ(os_mutex2_create(&m), 1);
  EXPECT_EQ(m.level, 0);
  EXPECT_EQ(global_n_mutexes, live + 1);
  os_mutex2_set_level(&m, 7);  // no effect
  EXPECT_EQ(m.level, 0);
  os_mutex2_enter(&m);
  // The owner field stays -1 even while the mutex is held, so it cannot be used to find out who
  // holds it.
  EXPECT_EQ(m.owner, -1);
  EXPECT_EQ(os_mutex2_try_enter(&m), 0);  // not recursive
  os_mutex2_exit(&m);
  EXPECT_EQ(os_mutex2_try_enter(&m), 1);
  os_mutex2_exit(&m);
  EXPECT_EQ(os_mutex_enter_ext(&m), 1);
  EXPECT_EQ(os_mutex_exit_ext(&m), 1);
  EXPECT_EQ(os_mutex2_free(&m), 1);
  EXPECT_EQ(global_n_mutexes, live);

  os_mutex2* ext = nullptr;
  ASSERT_EQ(os_mutex_create_ext(&ext), 1);
  ASSERT_NE(ext, nullptr);
  os_mutex2_enter(ext);
  os_mutex2_exit(ext);
  EXPECT_EQ(os_mutex_free_ext(ext), 1);
}

TEST(OsMutex, WithDescFormsReturnTheirTexts) {
  SysfnGuard guard;
  os_mutex2 m;
  char desc[4096];
  strcpy(desc, "stale");
  ASSERT_EQ(os_mutex2_create_with_desc(&m, desc), 1);
  EXPECT_STREQ(desc, "");  // emptied first
  ASSERT_EQ(os_mutex2_free_with_desc(&m, desc), 1);

  // Two failures follow under this stub, one with a buffer and one with null. Given a null buffer
  // the call must still return 0 without writing a text.
  g_os_sysfn.mutex_init = fail_eagain_mutex;
  EXPECT_EQ(os_mutex2_create_with_desc(&m, desc), 0);
  EXPECT_EQ(desc, desc_of("mutex_init failure in os_mutex_create", EAGAIN));
  EXPECT_EQ(os_mutex2_create_with_desc(&m, nullptr), 0);  // result only

  // The real calls must be back before the next create, which would otherwise fail with EAGAIN
  // again.
  g_os_sysfn = os_sysfn_default();
  ASSERT_EQ(os_mutex2_create(&m), 1);
  g_os_sysfn.mutex_destroy = fail_ebusy_destroy;
  EXPECT_EQ(os_mutex2_free_with_desc(&m, desc), 0);
  EXPECT_EQ(desc, desc_of("os_mutex_free failure", EBUSY));
  g_os_sysfn = os_sysfn_default();
  // The refused destroy left the mutex alive, so it is freed once more through the real call.
  os_mutex2_free(&m);
}

TEST(OsMutex, FailedUnlockIsIgnored) {
  // An error-checking mutex that the caller does not hold refuses the unlock.
  os_mutex2 m;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  // Initialised directly through pthread to get the error-checking type. The record never went
  // through os_mutex2_create, so it is also taken down with pthread calls at the end.
  ASSERT_EQ(pthread_mutex_init(&m.mutex, &attr), 0);
  pthread_mutexattr_destroy(&attr);
  // A planted value: the -1 expected below can then only come from os_mutex2_exit, which resets
  // the owner even though the unlock failed.
  m.owner = 5;
  os_mutex2_exit(&m);
  EXPECT_EQ(m.owner, -1);
  EXPECT_EQ(os_mutex_exit_ext(&m), 1);
  EXPECT_EQ(os_mutex2_try_enter(&m), 1);
  pthread_mutex_unlock(&m.mutex);
  pthread_mutex_destroy(&m.mutex);
}

TEST(OsMutex, InitCountKeepsStartMutexUntilLastDeinit) {
  // The counts below are absolute, so the test needs the library not to be started yet.
  ASSERT_EQ(os_mutex_init_cnt, 0);
  os_mutex2_init();
  os_mutex2_init();
  EXPECT_EQ(os_mutex_init_cnt, 2);
  os_mutex2_deinit();
  EXPECT_EQ(os_mutex_init_cnt, 1);
  os_mutex2_enter(&interlock_mutex);  // still alive
  os_mutex2_exit(&interlock_mutex);
  // Sampled while the start mutex still exists; the last deinit frees it, and the live count drops
  // by exactly one.
  i32 live = global_n_mutexes;
  os_mutex2_deinit();
  EXPECT_EQ(os_mutex_init_cnt, 0);
  EXPECT_EQ(global_n_mutexes, live - 1);
}

// Host wait notes around a contended enter.
struct WaitNotes {
  // The hooks are plain function pointers, which only lambdas without captures convert to, so
  // their state has to be static.
  static inline int begin, waiting_set, waiting_reset, end;
  static inline i64 end_token;
  // Atomic because the waiting thread sets it in a hook while the holder thread polls it.
  static inline std::atomic<bool> noted{false};
};

TEST(OsMutex, SessionWaitEnterNotesTheWait) {
  SysfnGuard guard;
  // Static members outlive a test run, so a repeated run in the same process would otherwise start
  // with old counts.
  WaitNotes::begin = WaitNotes::waiting_set = WaitNotes::waiting_reset = WaitNotes::end = 0;
  WaitNotes::noted = false;
  global_os_hook.sess_wait_begin = [](void*, u16 id, i64 v) -> i64 {
    ++WaitNotes::begin;
    return id + v;
  };
  global_os_hook.sess_wait_end = [](void*, i64 token) -> i32 {
    ++WaitNotes::end;
    WaitNotes::end_token = token;
    return 42;
  };
  global_os_hook.waiting_set = [](void*, u16) -> i64 {
    ++WaitNotes::waiting_set;
    WaitNotes::noted = true;
    return 9;
  };
  // Adds the token instead of 1, so the 9 expected below proves both a single call and that it
  // received the value waiting_set returned.
  global_os_hook.waiting_reset = [](void*, i64 token) { WaitNotes::waiting_reset += static_cast<int>(token); };
  os_mutex2 m;
  os_mutex2_create(&m);
  // Free mutex: taken on the first try, no notes.
  EXPECT_EQ(os_mutex_enter_sess_wevt(nullptr, &m, 5, 3, 1), 1);
  EXPECT_EQ(WaitNotes::begin + WaitNotes::waiting_set, 0);
  os_mutex2_exit(&m);
  // Held by another thread for a moment: the wait is noted and the end hook's result returned.
  std::atomic<bool> held{false};
  // The holder keeps the mutex until the waiting_set hook has fired. The waiter therefore cannot
  // get through before its wait has been noted, whatever the scheduling.
  std::thread holder([&] {
    os_mutex2_enter(&m);
    held = true;
    // Released once the waiter has told the host it waits.
    while (!WaitNotes::noted.load()) std::this_thread::yield();
    os_mutex2_exit(&m);
  });
  // Spins until the holder really has the mutex; entering earlier could succeed on the first try
  // and skip the hooks.
  while (!held.load()) {
  }
  EXPECT_EQ(os_mutex_enter_sess_wevt(nullptr, &m, 5, 3, 1), 42);
  holder.join();
  EXPECT_EQ(WaitNotes::begin, 1);
  EXPECT_EQ(WaitNotes::waiting_set, 1);
  EXPECT_EQ(WaitNotes::waiting_reset, 9);
  // The begin hook returned 5 + 3 = 8, and the same value must reach the end hook.
  EXPECT_EQ(WaitNotes::end_token, 8);
  // The 42 came from the end hook, but the mutex is held all the same and has to be released
  // before the free.
  os_mutex2_exit(&m);
  os_mutex2_free(&m);
}

TEST(OsMutexDeathTest, EnterFailureHalts) {
  // The threadsafe style runs the test binary afresh for the child instead of only forking, which
  // matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Relocking an error-checking mutex fails with EDEADLK.
  EXPECT_EXIT(
      {
        use_printing_halt();
        os_mutex2 m;
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
        pthread_mutex_init(&m.mutex, &attr);
        os_mutex2_enter(&m);
        os_mutex2_enter(&m);
      },
      ::testing::KilledBySignal(SIGABRT), "halt\\(-1\\): os_mutex_enter failure, code = " + std::to_string(EDEADLK));
}

TEST(OsMutexDeathTest, CreateAndFreeFailuresHalt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The stubs are installed inside the statement, which runs in the child process, so the parent's
  // table stays as it was and no guard is needed.
  EXPECT_EXIT(
      {
        use_printing_halt();
        g_os_sysfn.mutex_init = fail_eagain_mutex;
        os_mutex2 m;
        os_mutex2_create(&m);
      },
      ::testing::KilledBySignal(SIGABRT), "halt\\(-1\\): mutex_init failure in os_mutex_create");
  // The mutex is created with the real calls first; only then is destroy replaced, so the halt
  // comes from the free and not from the create.
  EXPECT_EXIT(
      {
        use_printing_halt();
        os_mutex2 m;
        os_mutex2_create(&m);
        g_os_sysfn.mutex_destroy = fail_ebusy_destroy;
        os_mutex2_free(&m);
      },
      ::testing::KilledBySignal(SIGABRT), "halt\\(-1\\): os_mutex_free failure");
  EXPECT_EXIT(
      {
        use_printing_halt();
        g_os_sysfn.mutex_init = fail_eagain_mutex;
        os_mutex2 m;
        os_smutex_create(&m);
      },
      ::testing::KilledBySignal(SIGABRT), "halt\\(-1\\): mutex_init failure in os_shared_mutex_create");
}

// MAP_SHARED keeps the pages common to parent and child after fork. In ordinary memory each
// process would lock its own copy.
template <typename T>
T* shared_area() {
  void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(p, MAP_FAILED);
  return static_cast<T*>(p);
}

TEST(OsMutex, RobustMutexRepairedAfterOwnerKilled) {
  auto* m = shared_area<os_mutex2>();
  ASSERT_EQ(os_mutex2_create_share(m), 1);
  // The child writes one byte once it holds the mutex. Reading it here guarantees that the
  // try-enter and the kill come after the lock was taken.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    os_mutex2_enter(m);
    char c = 1;
    (void)!write(ready[1], &c, 1);
    for (;;) pause();
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(os_mutex2_try_enter(m), 0);  // held by the child
  kill(child, SIGKILL);
  int status;
  // Waits until the child is really gone, so that the next enter meets a dead owner and not a live
  // one.
  waitpid(child, &status, 0);

  LogCapture log;
  os_mutex2_enter(m);  // repaired and held
  EXPECT_TRUE(log.has(EL_INFO, "os_mutex2_enter return EOWNERDEAD"));
  EXPECT_EQ(log.lines.size(), 1u);
  os_mutex2_exit(m);
  // A robust mutex that is unlocked without being marked consistent becomes unusable for good, so
  // this second enter shows that the first one repaired it. The log must not grow either.
  os_mutex2_enter(m);  // later enters succeed normally
  os_mutex2_exit(m);
  EXPECT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(os_smutex_open(m), 1);
  EXPECT_EQ(os_smutex_free(m), 1);
  close(ready[0]);
  close(ready[1]);
  munmap(m, sizeof *m);
}

TEST(OsMutex, RobustCreateAttributeFailuresAreLogged) {
  SysfnGuard guard;
  LogCapture log;
  os_mutex2 m;
  g_os_sysfn.mutexattr_setpshared = [](pthread_mutexattr_t*, int) { return EINVAL; };
  EXPECT_EQ(os_mutex2_create_share(&m), 0);
  EXPECT_TRUE(log.has(EL_INFO, "pthread_mutexattr_setpshared failed, errno:" + std::to_string(EINVAL)));
  // Put back so that setrobust is the only attribute call that fails in the second half.
  g_os_sysfn.mutexattr_setpshared = os_sysfn_default().mutexattr_setpshared;
  g_os_sysfn.mutexattr_setrobust = [](pthread_mutexattr_t*, int) { return ENOTSUP; };
  EXPECT_EQ(os_smutex_create(&m), 0);
  EXPECT_TRUE(log.has(EL_INFO, "pthread_mutexattr_setrobust failed, errno:" + std::to_string(ENOTSUP)));
}

TEST(OsMutex, SharedMutexExcludesParentAndChild) {
  // fork copies this record, but both copies point to the same mutex in a shared mapping.
  os_shared_mutex sm;
  char desc[4096];
  ASSERT_EQ(os_shared_mutex_create(&sm, desc), 1);
  EXPECT_STREQ(desc, "");
  EXPECT_EQ(sm.level, 0);
  ASSERT_EQ(os_shared_mutex_try_enter(&sm), 1);

  // The child cannot take what the parent holds.
  pid_t child = fork();
  // The exit status carries the verdict, 0 for as expected. _exit leaves without running the
  // parent's exit handlers or flushing its copied buffers.
  if (child == 0) _exit(os_shared_mutex_try_enter(&sm) == 0 ? 0 : 1);
  int status;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Released by the parent, the child takes it and keeps it; the parent is then shut out.
  pthread_mutex_unlock(sm.mutex);
  child = fork();
  if (child == 0) _exit(os_shared_mutex_try_enter(&sm) == 1 ? 0 : 1);
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child ended without unlocking, and its end does not release this mutex, so the parent gets
  // 0.
  EXPECT_EQ(os_shared_mutex_try_enter(&sm), 0);
  // The mutex is still locked, and destroying a locked mutex is undefined, so only its mapping is
  // removed.
  munmap(sm.mutex, sizeof(pthread_mutex_t));
}

TEST(OsMutex, SharedMutexFailureTexts) {
  SysfnGuard guard;
  os_shared_mutex sm;
  char desc[4096];
  g_os_sysfn.mmap = [](void*, size_t, int, int, int, off_t) -> void* {
    errno = ENOMEM;
    return MAP_FAILED;
  };
  EXPECT_EQ(os_shared_mutex_create(&sm, desc), 0);
  EXPECT_EQ(desc, desc_of("sys error:mmap", ENOMEM));
  g_os_sysfn.mmap = os_sysfn_default().mmap;
  g_os_sysfn.mutex_init = fail_eagain_mutex;
  EXPECT_EQ(os_shared_mutex_create(&sm, desc), 0);
  EXPECT_EQ(desc, desc_of("sys error:pthread_mutex_init", EAGAIN));
  g_os_sysfn.mutex_init = os_sysfn_default().mutex_init;

  ASSERT_EQ(os_shared_mutex_create(&sm, desc), 1);
  g_os_sysfn.mutex_destroy = fail_ebusy_destroy;
  EXPECT_EQ(os_shared_mutex_free_with_desc(&sm, desc), 0);
  EXPECT_EQ(desc, desc_of("os_shared_mutex_free failure", EBUSY));
  // Because the mapping survives a failed destroy, the free can be repeated below with the real
  // call.
  EXPECT_NE(sm.mutex, nullptr);  // mapping kept
  g_os_sysfn.mutex_destroy = os_sysfn_default().mutex_destroy;
  EXPECT_EQ(os_shared_mutex_free_with_desc(&sm, nullptr), 1);
}

}  // namespace
