// Thread creation by kind, binding, retries and failures; registration,
// sleeps, affinity, thread-specific keys and per-thread records.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <string>
#include <vector>

#include "os/os_thread.h"
#include "os_test_support.h"

namespace {

// Checks how a thread's name, the processor percentage and an explicit index decide its stack
// size, detach state and processor, then how creation retries and fails, and last how real
// threads, sleeps, keys and records behave. Many creation tests put the functions of CreateFake
// into g_os_sysfn; these note what was asked and start nothing, and a guard restores the table at
// scope end. The recorded lists are static and shared between tests, so they have to be reset
// before each new set of expectations.
TEST(OsThread, KindFromName) {
  struct Case {
    const char* name;
    char kind;
  };
  const Case cases[] = {
      {"uthr_worker_thread", 'W'},   {"a_uthr_task_thread_1", 'W'}, {"uthr_db_thread", 'W'},
      {"lthd_worker_thread", 'W'},   {"thrd_worker_thread", 'W'},   {"os_io_read", 'I'},
      {"thrd_worker_thread_os_io", 'W'},  // the first rule that matches wins
      {"dpi_tcp_detect_thread", 'X'}, {"", 'X'},                     {nullptr, 'X'},
  };
  for (const Case& c : cases) EXPECT_EQ(os_thread_kind_of(c.name), c.kind) << (c.name ? c.name : "null");
}

// Creation stand-ins: nothing is started; what the attributes carried is kept.
struct CreateFake {
  static inline std::vector<int> cpus;      // one entry per creation: bound processor or -1
  static inline std::vector<size_t> stacks;
  static inline std::vector<int> detach;
  // pending_cpu carries the processor from the affinity call to the creation that follows it;
  // eagain is how many more creations are refused.
  static inline int pending_cpu, eagain, creates, sleeps;
  static void reset() {
    cpus.clear();
    stacks.clear();
    detach.clear();
    pending_cpu = -1;
    eagain = creates = sleeps = 0;
  }
  // Keeps the highest processor found in the set. An empty set leaves pending_cpu as it was, so
  // after a reset it still reads as unbound.
  static int setaffinity(pthread_attr_t*, size_t, const cpu_set_t* set) {
    for (int i = 0; i < CPU_SETSIZE; ++i)
      if (CPU_ISSET(i, set)) pending_cpu = i;
    return 0;
  }
  // Notes the size, then passes it to the real call, so the attribute object and the returned
  // error are genuine.
  static int setstack(pthread_attr_t* a, size_t n) {
    stacks.push_back(n);
    return pthread_attr_setstacksize(a, n);
  }
  static int setdetach(pthread_attr_t* a, int d) {
    detach.push_back(d);
    return pthread_attr_setdetachstate(a, d);
  }
  // Each call counts as an attempt, but only a successful one adds to cpus. With eagain = 3 the
  // calls 1 to 3 return EAGAIN and the fourth hands out id 1004. A refusal leaves pending_cpu
  // alone, so a binding made once before the retries is still recorded.
  static int create(pthread_t* t, const pthread_attr_t*, void* (*)(void*), void*) {
    ++creates;
    if (eagain > 0) {
      --eagain;
      return EAGAIN;
    }
    cpus.push_back(pending_cpu);
    // Without this, a later creation that asks for no processor would be recorded with the one of
    // the thread before it.
    pending_cpu = -1;
    *t = static_cast<pthread_t>(1000 + creates);
    return 0;
  }
  // Returns at once, so the waits between attempts are counted but take no time.
  static int nanosleep(const struct timespec*, struct timespec*) {
    ++sleeps;
    return 0;
  }
  static void install() {
    reset();
    g_os_sysfn.attr_setaffinity = setaffinity;
    g_os_sysfn.attr_setstacksize = setstack;
    g_os_sysfn.attr_setdetachstate = setdetach;
    g_os_sysfn.thread_create = create;
    g_os_sysfn.nanosleep = nanosleep;
  }
};

void* idle(void*) { return nullptr; }

// Member order matters: sys is built first and saves the real table before install() replaces it.
// On the way out the destructor body resets the binding state, and only then does sys put the
// table and settings back.
struct BindGuard {
  SysfnGuard sys;
  explicit BindGuard(i32 n_cpu) {
    CreateFake::install();
    os_thread_bind_reset(n_cpu);
  }
  ~BindGuard() { os_thread_bind_reset(0); }
};

// Worker stacks follow worker_stack_kb: the default 512 gives 512 * 1024 = 524288 bytes and 300
// gives 307200, while io and other threads get 1048576. The first three calls create detached
// threads, os_thread_create_2_ex a joinable one.
TEST(OsThread, StackSizeByKind) {
  BindGuard g(8);
  os_thread_create(idle, nullptr, nullptr, "uthr_worker_thread");
  os_thread_create(idle, nullptr, nullptr, "os_io_thread");
  os_thread_create(idle, nullptr, nullptr, "other");
  global_os_var.worker_stack_kb = 300;
  os_thread_create_2_ex(idle, nullptr, nullptr, "thrd_worker_thread");
  EXPECT_EQ(CreateFake::stacks, (std::vector<size_t>{512 * 1024, 1048576, 1048576, 300 * 1024}));
  EXPECT_EQ(CreateFake::detach, (std::vector<int>{PTHREAD_CREATE_DETACHED, PTHREAD_CREATE_DETACHED,
                                                  PTHREAD_CREATE_DETACHED, PTHREAD_CREATE_JOINABLE}));
}

// The percentage sets how many processors are handed out in turn. Half of 8 is 4, so five workers
// get 0, 1, 2, 3 and then 0 again. Ten percent of 2 is 0.2, which is raised to one processor. At
// 100 percent only workers are bound, and at 0 percent only an explicit index binds.
TEST(OsThread, RoundRobinBindingFromInjectedProcessorCount) {
  struct Create {
    const char* name;
    // OS_CPU_NONE leaves the choice to the rotation; another value asks for that processor.
    u16 index;
  };
  struct Case {
    const char* label;
    i32 n_cpu;
    i32 percent;
    std::vector<Create> creates;
    std::vector<int> cpus;
  };
  const char* W = "uthr_worker_thread";
  const char* I = "os_io";
  const char* X = "x";
  const u16 N = OS_CPU_NONE;
  const Case cases[] = {
      {"8 cpus 50%: workers", 8, 50, {{W, N}, {W, N}, {W, N}, {W, N}, {W, N}}, {0, 1, 2, 3, 0}},
      {"8 cpus 50%: io and others share", 8, 50, {{I, N}, {X, N}, {I, N}, {X, N}, {I, N}}, {0, 1, 2, 3, 0}},
      {"8 cpus 100%: only workers bound", 8, 100, {{I, N}, {X, N}, {W, N}, {W, N}}, {-1, -1, 0, 1}},
      {"0%: no binding", 8, 0, {{W, N}, {I, N}}, {-1, -1}},
      {"0% with index: bound there", 8, 0, {{W, 3}, {X, 5}}, {3, 5}},
      {"2 cpus 50%: one processor", 2, 50, {{W, N}, {W, N}, {X, N}}, {0, 0, 0}},
      {"2 cpus 10%: rounds to at least one", 2, 10, {{W, N}, {I, N}}, {0, 0}},
      {"index beyond the set: unbound", 8, 50, {{W, 1024}}, {-1}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so the rotation starts again at processor 0, the recorded lists
    // are empty and the percentage of the case before is undone.
    BindGuard g(c.n_cpu);
    global_os_var.cpu_percent = c.percent;
    for (const Create& cr : c.creates) ASSERT_NE(os_thread_create_low(idle, nullptr, nullptr, cr.name, 1, cr.index), OS_THREAD_INVALID);
    EXPECT_EQ(CreateFake::cpus, c.cpus) << c.label;
  }
}

// Workers are counted apart from the rest. A quarter of 8 is 2 processors, so three workers get 0,
// 1, 0, and the io thread that follows starts at 0 again; one shared counter would have given it
// 1.
TEST(OsThread, JoinablePathBinding) {
  struct Case {
    const char* label;
    i32 n_cpu;
    i32 percent;
    std::vector<const char*> names;
    std::vector<int> cpus;
  };
  const Case cases[] = {
      {"0%: no binding", 8, 0, {"thrd_worker_thread", "x"}, {-1, -1}},
      {"8 cpus 25%", 8, 25, {"thrd_worker_thread", "thrd_worker_thread", "thrd_worker_thread", "os_io", "x", "x"},
       {0, 1, 0, 0, 1, 0}},
      {"n rounds to 0: workers on 0, others on one processor", 2, 10, {"thrd_worker_thread", "x", "os_io"}, {0, 0, 0}},
      {"100%: others unbound", 4, 100, {"x", "thrd_worker_thread"}, {-1, 0}},
  };
  for (const Case& c : cases) {
    BindGuard g(c.n_cpu);
    global_os_var.cpu_percent = c.percent;
    for (const char* name : c.names) ASSERT_NE(os_thread_create_2_ex(idle, nullptr, nullptr, name), OS_THREAD_INVALID);
    EXPECT_EQ(CreateFake::cpus, c.cpus) << c.label;
  }
}

TEST(OsThread, HostChoosesProcessor) {
  BindGuard g(8);
  // Answers with the number it was given, but only for the name "host" and only when it is handed
  // the global table itself. cpu_percent keeps its default of 0, so a binding seen here can only
  // come from this answer.
  global_os_hook.cpu_index_get = [](i64 v, const char* name, os_global_hook* t) -> i32 {
    return (t == &global_os_hook && strcmp(name, "host") == 0) ? static_cast<i32>(v) : -1;
  };
  os_thread_create_with_cpu_bind(6, "host", 0, idle, nullptr, nullptr, "uthr_worker_thread", 1);
  os_thread_create_with_cpu_bind(6, "other", 0, idle, nullptr, nullptr, "uthr_worker_thread", 1);  // -1: none
  EXPECT_EQ(CreateFake::cpus, (std::vector<int>{6, -1}));
}

TEST(OsThread, RetriesWhileResourcesAreShort) {
  BindGuard g(8);
  os_thread_t out = 0;
  i32 err = -1;
  CreateFake::eagain = 3;
  os_thread_t t = os_thread_create_low2(idle, nullptr, &out, 'X', 1, OS_CPU_NONE, &err);
  EXPECT_NE(t, OS_THREAD_INVALID);
  EXPECT_EQ(out, t);
  EXPECT_EQ(err, 0);
  // Three refusals and one success make four attempts, with one sleep after each refusal.
  EXPECT_EQ(CreateFake::creates, 4);
  EXPECT_EQ(CreateFake::sleeps, 3);

  // Always short: 51 attempts, then a failure with the error.
  CreateFake::reset();
  // Far more refusals than the attempt limit, so the loop ends by its limit and not by a success.
  CreateFake::eagain = 1000;
  // Declared after the guard and so destroyed before it: the capture clears the report entry
  // first, then the guard restores the saved table.
  LogCapture log;
  testing::internal::CaptureStderr();
  t = os_thread_create_low(idle, nullptr, &out, "short", 0, OS_CPU_NONE);
  std::string err_text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(t, OS_THREAD_INVALID);
  // out still held the id from the successful creation above, so this shows that a failure
  // overwrites it.
  EXPECT_EQ(out, OS_THREAD_INVALID);
  EXPECT_EQ(CreateFake::creates, 51);
  // One less than the attempts, because nothing is waited for after the last one.
  EXPECT_EQ(CreateFake::sleeps, 50);
  EXPECT_EQ(err_text, std::string("pthread_create error in os_thread_create!: ") + strerror(EAGAIN) + "\n");
  EXPECT_TRUE(log.has(EL_ERROR, "Fail to create thread short errno:" + std::to_string(EAGAIN)));

  // Another answer ends the attempts at once.
  CreateFake::reset();
  // Like pthread_create, the replacement returns the error number directly and does not go through
  // errno.
  g_os_sysfn.thread_create = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    ++CreateFake::creates;
    return EPERM;
  };
  err = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(os_thread_create_low2_ex(idle, nullptr, nullptr, 'X', 0, &err), OS_THREAD_INVALID);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the console gate is closed
  EXPECT_EQ(err, EPERM);
  EXPECT_EQ(CreateFake::creates, 1);
}

TEST(OsThread, AttributeFailuresReportedWithoutStop) {
  SysfnGuard guard;
  g_os_sysfn.attr_setstacksize = [](pthread_attr_t*, size_t) { return EINVAL; };
  i32 err = 0;
  testing::internal::CaptureStderr();
  // With 0 as the fifth argument the error comes back through err next to an invalid handle, and
  // the process goes on. The same stack size failure ends the process in CreationFailuresStop,
  // where os_thread_create_low_ex gets 1.
  EXPECT_EQ(os_thread_create_low2(idle, nullptr, nullptr, 'X', 0, OS_CPU_NONE, &err), OS_THREAD_INVALID);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("pthread_attr_setstacksize error in os_thread_create!: ") + strerror(EINVAL) + "\n");
  EXPECT_EQ(err, EINVAL);
}

// Each block runs in a child process that dies in it, so the replaced table entries never reach
// the parent and need no guard. The printing halt matters because the expected text is matched
// against what the child wrote to stderr before SIGABRT.
TEST(OsThreadDeathTest, CreationFailuresStop) {
  // The threadsafe style starts the test binary again for the child instead of continuing from a
  // plain fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        use_printing_halt();
        g_os_sysfn.thread_create = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
        g_os_sysfn.nanosleep = [](const struct timespec*, struct timespec*) { return 0; };
        os_thread_create(idle, nullptr, nullptr, "t");
      },
      ::testing::KilledBySignal(SIGABRT),
      "halt\\(-1\\): pthread_create error in os_thread_create with errno " + std::to_string(EAGAIN));
  EXPECT_EXIT(
      {
        use_printing_halt();
        g_os_sysfn.attr_init = [](pthread_attr_t*) { return ENOMEM; };
        os_thread_create(idle, nullptr, nullptr, "t");
      },
      ::testing::KilledBySignal(SIGABRT),
      "halt\\(-1\\): pthread_attr_init error in os_thread_create with errno " + std::to_string(ENOMEM));
  EXPECT_EXIT(
      {
        use_printing_halt();
        g_os_sysfn.attr_setstacksize = [](pthread_attr_t*, size_t) { return EINVAL; };
        os_thread_create_low_ex(idle, nullptr, nullptr, "t", 1);
      },
      ::testing::KilledBySignal(SIGABRT),
      "halt\\(-1\\): pthread_attr_setstacksize error in os_thread_create with errno " + std::to_string(EINVAL));
  EXPECT_EXIT(
      {
        use_printing_halt();
        g_os_sysfn.attr_setdetachstate = [](pthread_attr_t*, int) { return EINVAL; };
        os_thread_create(idle, nullptr, nullptr, "t");
      },
      ::testing::KilledBySignal(SIGABRT),
      "halt\\(-1\\): pthread_attr_setdetachstate error in os_thread_create with errno " + std::to_string(EINVAL));
}

// Real threads: binding, names, joining.
struct Seen {
  // -2 is no processor number, so a thread that never reported stands out.
  i32 cpu = -2;
  char name[32] = {};
  // Doubles as the ready flag for a thread that cannot be joined; 0 means not reported yet.
  i32 tid = 0;
};

void* report_self(void* arg) {
  auto* s = static_cast<Seen*>(arg);
  s->cpu = os_thread_getaffinity();
  os_thrd_companion comp{};
  os_thrd_link thrd{};
  // Registration gives the thread its kernel name, so the name can be read back only after this
  // call. The text has 20 characters, more than the kernel keeps.
  os_thread_vtab_reg_ex(&thrd, &comp, 9, "abcdefghijklmnopqrst", "desc", nullptr, __FILE__, __LINE__);
  pthread_getname_np(pthread_self(), s->name, sizeof s->name);
  // Stored last and with release order: a reader that sees a nonzero tid through an acquire load
  // also sees cpu and name complete.
  __atomic_store_n(&s->tid, os_thread_self_id(), __ATOMIC_RELEASE);
  os_thread_exit_ex(nullptr);
  return nullptr;
}

TEST(OsThread, RealThreadIsBoundNamedAndJoined) {
  SysfnGuard guard;
  os_thread_bind_reset(0);
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // The process may be confined to some of the processors, so the lowest allowed one is looked up;
  // binding to a fixed number could be refused.
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  // Static because the hook is a plain function pointer: the lambda below may not capture, but it
  // can read a static.
  static int chosen;
  chosen = first;
  global_os_hook.cpu_index_get = [](i64, const char*, os_global_hook*) -> i32 { return chosen; };

  // Joinable, unbound.
  Seen a;
  os_thread_t t = os_thread_create_2_ex(report_self, &a, nullptr, "x");
  ASSERT_NE(t, OS_THREAD_INVALID);
  EXPECT_EQ(os_thread_join(t, nullptr), 0);
  EXPECT_STREQ(a.name, "abcdefghijklmno");  // the kernel keeps 15 characters
  EXPECT_NE(a.tid, os_thread_self_id());
  // With a single allowed processor a bound thread and an unbound one have the same affinity set,
  // so the check would tell nothing.
  if (CPU_COUNT(&allowed) > 1) {
    EXPECT_EQ(a.cpu, OS_CPU_NONE);
  }

  // Detached, bound to the host's choice.
  Seen b;
  ASSERT_NE(os_thread_create_with_cpu_bind(0, "h", 0, report_self, &b, nullptr, "uthr_worker_thread", 1),
            OS_THREAD_INVALID);
  // A detached thread cannot be joined, so its tid is polled, at most 5000 times with 2 ms between
  // looks, about ten seconds.
  for (int i = 0; i < 5000 && __atomic_load_n(&b.tid, __ATOMIC_ACQUIRE) == 0; ++i) os_thread_sleep(2);
  os_thread_sleep(5);
  EXPECT_EQ(b.cpu, first);
  os_thread_bind_reset(0);
}

// Without a thread_reg hook the call links the companion into the thread itself and returns null.
// With the hook it returns the host's handle, gives that handle and the environment to
// thread_attach, and leaves the thread's companion unset, while the environment still gets its
// link.
TEST(OsThread, RegistrationLinksCompanionOrCallsHost) {
  SysfnGuard guard;
  os_thrd_companion comp{};
  os_thrd_link thrd{};
  // The environment is -1 here, which is no usable address, so the call has to get by without
  // following it.
  EXPECT_EQ(os_thread_vtab_reg_ex(&thrd, &comp, 12, "reg_test", "d", reinterpret_cast<void*>(-1), "f", 1), nullptr);
  EXPECT_EQ(thrd.companion, &comp);
  EXPECT_EQ(os_thread_thrd_type_get(&thrd), 12u);

  static int handle_value;
  static void* attached_env;
  global_os_hook.thread_reg = [](void*, void*, u64 type, const char*, const char*, const char*, i32) -> void* {
    handle_value = static_cast<int>(type);
    return &handle_value;
  };
  global_os_hook.thread_attach = [](void* handle, void* env) {
    if (handle == &handle_value) attached_env = env;
  };
  os_env_link env{};
  os_thrd_link thrd2{};
  EXPECT_EQ(os_thread_vtab_reg_ex(&thrd2, &comp, 13, "reg_test", "d", &env, "f", 1), &handle_value);
  EXPECT_EQ(handle_value, 13);
  EXPECT_EQ(attached_env, &env);
  EXPECT_EQ(env.companion, &comp);
  EXPECT_EQ(thrd2.companion, nullptr);  // the host keeps its own links
}

// Zero yields the processor instead of sleeping. Other times are split into seconds and
// nanoseconds: 1500 ms becomes 1 s and 500000000 ns, and 2500001 us becomes 2 s and 500001 * 1000
// = 500001000 ns.
TEST(OsThread, Sleeps) {
  SysfnGuard guard;
  static int yields;
  static std::vector<std::pair<long, long>> slept;
  static int sleep_errno;
  yields = 0;
  slept.clear();
  sleep_errno = 0;
  g_os_sysfn.sched_yield = [] {
    ++yields;
    return 0;
  };
  g_os_sysfn.nanosleep = [](const struct timespec* ts, struct timespec*) {
    slept.emplace_back(ts->tv_sec, ts->tv_nsec);
    // Fails the way the real call does, with -1 and the reason in errno, since the log line is
    // built from that number.
    if (sleep_errno) {
      errno = sleep_errno;
      return -1;
    }
    return 0;
  };
  os_thread_sleep(0);
  EXPECT_EQ(os_thread_sleep_us(0), 0);
  EXPECT_EQ(yields, 2);
  EXPECT_TRUE(slept.empty());
  os_thread_sleep(1500);
  os_thread_sleep_low(999);
  EXPECT_EQ(os_thread_sleep_us(2500001), 0);
  EXPECT_EQ(slept, (std::vector<std::pair<long, long>>{{1, 500000000}, {0, 999000000}, {2, 500001000}}));

  LogCapture log;
  sleep_errno = EINTR;
  os_thread_sleep(10);
  EXPECT_TRUE(log.has(EL_ERROR, std::string("nanosleep error! err no: ") + std::to_string(EINTR) +
                                    ", desc: " + strerror(EINTR)));
  sleep_errno = EINVAL;
  os_thread_sleep(10);
  // The one line is from the EINTR sleep; the EINVAL sleep added none.
  EXPECT_EQ(log.lines.size(), 1u);  // other failures are silent
  EXPECT_EQ(os_thread_sleep_us(10), -1);
}

TEST(OsThread, AffinityAndControl) {
  EXPECT_EQ(os_thread_set_affinity(OS_CPU_NONE), OS_CPU_NONE);
  EXPECT_NE(os_thread_set_affinity(1024), 0);  // nothing in the set
  EXPECT_EQ(os_thread_set_priority(pthread_self(), 5), 1);
  os_thread_end();
  EXPECT_EQ(os_thread_is_alive(pthread_self()), 1);
  sigset_t set, old;
  // An empty set blocks nothing, so the mask of the thread running the tests stays as it was.
  sigemptyset(&set);
  EXPECT_EQ(os_thread_sigmask(SIG_BLOCK, &set, &old), 0);
}

TEST(OsThread, ThreadSpecificKeys) {
  u32 key;
  ASSERT_EQ(os_tls_alloc_key(&key), 0);
  int v = 0;
  EXPECT_EQ(os_tls_get_value(key), nullptr);
  EXPECT_EQ(os_tls_set_value(key, &v), 0);
  EXPECT_EQ(os_tls_get_value(key), &v);
  EXPECT_EQ(os_tls_free_key(key), 0);
  // This number is far beyond the keys the system hands out, so the pthread calls refuse it and
  // the wrappers' own error codes show.
  EXPECT_EQ(os_tls_free_key(0xFFFFFFF0u), EC_THREAD_LOCAL_STORAGE_FREE_FAIL);
  EXPECT_EQ(os_tls_set_value(0xFFFFFFF0u, &v), EC_THREAD_LOCAL_STORAGE_SET_VALUE_FAIL);
  // Exhausting the keys gives the allocation code.
  std::vector<u32> keys;
  // The loop ends because a process can hold only a limited number of keys.
  i32 rc;
  while ((rc = os_tls_alloc_key(&key)) == 0) keys.push_back(key);
  EXPECT_EQ(rc, EC_THREAD_LOCAL_STORAGE_ALLOC_FAIL);
  EXPECT_GT(keys.size(), 0u);
  // Keys belong to the whole process; kept here, they would leave none for the tests that run
  // after this one.
  for (u32 k : keys) os_tls_free_key(k);
}

TEST(OsThread, PerThreadRecord) {
  SysfnGuard guard;
  thrd_info rec;
  // Fills the record with a known byte, so a field that was never written still reads 0x5A in
  // every byte. The check of user_value below relies on it.
  memset(&rec, 0x5A, sizeof rec);
  // Records off: nothing kept.
  thrd_info_init(7, &rec);
  EXPECT_EQ(thrd_info_lookup(), nullptr);
  EXPECT_EQ(thrd_get_sessid(), -1);
  EXPECT_EQ(thrd_get_pha(), nullptr);
  EXPECT_EQ(rec.user_value, 0x5A5A5A5A5A5A5A5AULL);

  u32 key;
  ASSERT_EQ(os_tls_alloc_key(&key), 0);
  // The ninth argument is the key under which the record is kept and the tenth, 1, turns records
  // on. Both are needed before thrd_info_init has an effect.
  os_dll_var_init(0, 0, 8192, 16, 0, 2, 3000, 512, key, 1, 0, 0, 0, 0, 0, 60, 0);
  thrd_info_init(7, &rec);
  ASSERT_EQ(thrd_info_lookup(), &rec);
  EXPECT_EQ(rec.tid, os_thread_self_id());
  EXPECT_EQ(rec.sess_id, -1);
  EXPECT_EQ(rec.state, 'N');
  EXPECT_EQ(rec.pha, nullptr);
  EXPECT_EQ(rec.user_value, 7u);
  EXPECT_EQ(rec.time_zone, 0);
  EXPECT_EQ(rec.host_area[0], 0);
  os_sess_head sess{4242, 480};
  // Copies both the id and the time zone out of the session head, so the zone changes from 0 to
  // 480 along with the id.
  thrd_set_sessid(&sess);
  EXPECT_EQ(thrd_get_sessid(), 4242);
  EXPECT_EQ(rec.time_zone, 480);
  thrd_set_local_time_zone(-60);
  EXPECT_EQ(rec.time_zone, -60);
  thrd_reset_sessid();
  EXPECT_EQ(thrd_get_sessid(), -1);
  int pha;
  thrd_set_pha(&pha);
  EXPECT_EQ(thrd_get_pha(), &pha);
  // Detaches the record from the thread while it is still in scope; afterwards lookups give null
  // and the session id reads -1 again.
  thrd_info_reset();
  EXPECT_EQ(thrd_info_lookup(), nullptr);
  EXPECT_EQ(thrd_get_sessid(), -1);
  os_tls_free_key(key);
}

}  // namespace
