// Machine-wide instance semaphores: keys, a second instance in another
// process, a holder killed with SIGKILL, the failure tries through the
// system-call table, and the shared-memory variant.  Every set made here is
// removed at the end of its test.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/os_sema2.h"
#include "os/qzshm_common.h"
#include "os_test_support.h"
#include "qz/errcodes.h"
#include "qz/os.h"

namespace {

// Tests a semaphore set whose value counts running instances: creating adds a unit, and a caller
// that finds another holder gives its unit back and is refused. Name and number form a key, and
// through that key separate records and processes reach the same set. A set outlives the processes
// using it, so the fixture looks it up by key to remove it. The shared-memory variant is reached
// by shm_name instead and keeps a robust mutex in the mapped area.
TEST(Sema2Key, Layout) {
  // The number fills the top four bits and the name the lower 28: 'a' (0x61) is the low byte, 'b'
  // (0x62) the next, and 1 becomes 0x10000000.
  EXPECT_EQ(os_sema2_key_get("ab", 1), 0x10006261u);
  EXPECT_EQ(os_sema2_key_get(nullptr, 3), 0x30000000u);
  EXPECT_EQ(os_sema2_key_get("", 3), 0x30000000u);
  // Only the low four bits of the number survive, and 17 & 15 is 1.
  EXPECT_EQ(os_sema2_key_get("ab", 17), os_sema2_key_get("ab", 1));
  // FNV-style fold of "abc": 0x61 * p, then (h ^ 0x62) * p, (h ^ 0x63) * p.
  const u32 p = 16777619u;
  u32 h = ((((0x61u * p) ^ 0x62u) * p) ^ 0x63u) * p;
  EXPECT_EQ(os_sema2_key_get("abc", 2), 0x20000000u | (h & 0x0FFFFFFFu));
  char name[OS_SEMA2_NAME_SIZE];
  // The key is printed as a signed number, so the '-' in the expected text is a minus sign, not a
  // separator.
  os_sema2_name_get(name, "QZ$INNER", 0xF0000001u);
  EXPECT_STREQ(name, "Global\\QZ$INNER-268435455");
}

// On Linux the program itself must define the union that semctl takes as its fourth argument.
union semun_arg {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

// A name of its own per test run, and the set removed whatever happens.
class Sema2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "qz_test_sema_" + std::to_string(getpid());
    key_ = os_sema2_key_get(name_.c_str(), 5);
  }
  // Without IPC_CREAT, semget only looks the set up, so this does nothing when the test has
  // already removed it.
  void TearDown() override {
    int id = semget(static_cast<key_t>(key_), 0, 0);
    if (id >= 0) semctl(id, 0, IPC_RMID);
  }
  int value() { return semctl(semget(static_cast<key_t>(key_), 0, 0), 0, GETVAL); }
  std::string name_;
  u32 key_ = 0;
};

TEST_F(Sema2Test, SecondInstanceIsRefusedAndDeadHolderGivesBack) {
  int go[2], ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    os_sema2 rec{};
    i32 code = 1;
    // The child sends its verdict as one byte; the parent's read blocks until then, so the unit is
    // already held when the checks begin.
    char r = os_sema2_create(&rec, name_.c_str(), 5, &code) == 1 && code == 0 ? 'y' : 'n';
    if (write(ready[1], &r, 1) != 1) _exit(2);
    for (;;) pause();
  }
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  ASSERT_EQ(r, 'y');
  EXPECT_EQ(value(), 1);

  char text[OS_SEMA2_TEXT_SIZE];
  EXPECT_EQ(os_sema2_is_exist(name_.c_str(), 5, 0, text), 1);
  EXPECT_NE(std::string(text).find("check sema is being used"), std::string::npos) << text;

  {
    LogCapture log;
    os_sema2 rec{};
    // Starting from 1 shows that the call itself writes 0: being refused because of another
    // instance is not reported as an error code.
    i32 code = 1;
    EXPECT_EQ(os_sema2_create(&rec, name_.c_str(), 5, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(value(), 1) << "the second instance gave its unit back";
    EXPECT_TRUE(log.has(EL_WARNING, "os_sema2_create_low, exist other server is running, sema_value:2, after dec:1, "
                                    "errno:0!\n"));
  }

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  // SIGKILL leaves the holder no chance to clean up, so the drop from 1 to 0 is the kernel undoing
  // its operation at exit. waitpid comes first so that the exit is complete.
  EXPECT_EQ(value(), 0);
  EXPECT_EQ(os_sema2_is_exist(name_.c_str(), 5, 0, text), 0);
  EXPECT_NE(std::string(text).find("check sema is not being used"), std::string::npos) << text;

  os_sema2 rec{};
  i32 code = 1;
  // The dead holder's set still exists with value 0, and an instance can start on it.
  EXPECT_EQ(os_sema2_create(&rec, name_.c_str(), 5, &code), 1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::string(rec.name), "Global\\QZ$INNER" + std::to_string(static_cast<int>(key_)));
  EXPECT_GT(os_sema2_otime_get(rec.sem_id), 0);
  EXPECT_EQ(os_sema2_free(&rec), 1);
  EXPECT_EQ(rec.key, 0u);
  EXPECT_EQ(os_sema2_is_exist(name_.c_str(), 5, 0, text), 0);
  EXPECT_NE(std::string(text).find("semget failed"), std::string::npos) << text;
  // The first free cleared the key, and a record with key 0 has nothing to release, which counts
  // as success.
  EXPECT_EQ(os_sema2_free(&rec), 1) << "a record without a key";
  close(go[0]);
  close(go[1]);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(Sema2Test, PassesUnitsAndOpensById) {
  os_sema2 a{};
  i32 code = 0;
  ASSERT_EQ(os_sema2_create(&a, name_.c_str(), 5, &code), 1);
  os_sema2 b{};
  i32 err = 0;
  // Opening by key takes no unit: the value is still 1 here, as v raises it to 2 and p brings it
  // back to 1.
  ASSERT_EQ(os_sema2_id_get(&b, key_, &err), 1);
  EXPECT_EQ(b.sem_id, a.sem_id);
  EXPECT_EQ(os_sema2_v(&b), 0);
  EXPECT_EQ(value(), 2);
  EXPECT_EQ(os_sema2_p(&b), 0);
  EXPECT_EQ(value(), 1);
  EXPECT_EQ(os_sema2_free(&a), 1);
  LogCapture log;
  EXPECT_EQ(os_sema2_id_get(&b, key_, &err), 0);
  EXPECT_EQ(err, ENOENT);
}

// The semget replacement captures nothing, so that it can convert to a plain function pointer; it
// therefore takes its error and keeps its count in globals.
int g_semget_errno = 0;
int g_semget_calls = 0;

TEST_F(Sema2Test, CreationGivesUpAfterFourTries) {
  struct Case {
    int err;
    i32 code;
  } cases[] = {{ENOSPC, EC_NO_SPACE_LEFT_ON_DEVICE_PLEASE_CHECK}, {EACCES, EC_FAIL_TO_CREATE_SEMAPHORE}};
  for (const Case& c : cases) {
    os_sema2_sysfn saved = g_os_sema2_sysfn;
    g_semget_errno = c.err;
    g_semget_calls = 0;
    g_os_sema2_sysfn.semget = [](key_t, int, int) -> int {
      ++g_semget_calls;
      errno = g_semget_errno;
      return -1;
    };
    LogCapture log;
    os_sema2 rec{};
    i32 code = 0;
    EXPECT_EQ(os_sema2_create(&rec, name_.c_str(), 5, &code), 0);
    // The real table goes back before any check runs, so a failing expectation cannot leave the
    // replacement in place.
    g_os_sema2_sysfn = saved;
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(g_semget_calls, 4);
    EXPECT_EQ(rec.key, 0u);
    char last[160];
    snprintf(last, sizeof last, "os_sema2_create_low semget failed, key:%u, code:%d, errno:%d!\n", key_, c.code, c.err);
    EXPECT_TRUE(log.has(EL_ERROR, last));
  }
}

// Semaphore sets, their shared-memory areas and segments are 0600 unless
// the host asks for group access.
TEST_F(Sema2Test, GroupAccessWidensNewIpcObjects) {
  // The setting is process-wide, and a failed ASSERT returns early; the destructor resets it on
  // that path too.
  struct Restore {
    ~Restore() { os_dll_set_ipc_group_access(0); }
  } restore;
  for (i32 on : {0, 1}) {
    os_dll_set_ipc_group_access(on);
    EXPECT_EQ(os_dll_get_ipc_group_access(), on);
    mode_t want = on != 0 ? 0660 : 0600;
    os_sema2 rec{};
    i32 code = 0;
    ASSERT_EQ(os_sema2_create_low(&rec, key_, &code), 1);
    struct semid_ds ds{};
    semun_arg arg;
    arg.buf = &ds;
    ASSERT_EQ(semctl(semget(static_cast<key_t>(key_), 0, 0), 0, IPC_STAT, arg), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, want) << on;
    // The mode is fixed when a set is created, so the first round's set must go before the second
    // round can show 0660.
    TearDown();

    i64 id = -1;
    // The same key number is free to use here because System V keeps separate key spaces for
    // semaphores and shared memory.
    ASSERT_EQ(shm_get(static_cast<i32>(key_), 4096, &id), 0);
    struct shmid_ds sds{};
    ASSERT_EQ(shmctl(static_cast<int>(id), IPC_STAT, &sds), 0);
    EXPECT_EQ(sds.shm_perm.mode & 0777, want) << on;
    shmctl(static_cast<int>(id), IPC_RMID, nullptr);

    os_sema2 area{};
    snprintf(area.shm_name, sizeof area.shm_name, "/qz_test_sema_mode_%d", getpid());
    i32 err = 0;
    ASSERT_EQ(os_sema2_create_low_ex(&area, &err), 1);
    int fd = shm_open(area.shm_name, O_RDONLY, 0);
    struct stat st{};
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_mode & 0777, want) << on;
    os_sema2_free_ex(&area);
  }
}

TEST(Sema2Shm, RobustMutexAcrossProcesses) {
  os_sema2 rec{};
  snprintf(rec.shm_name, sizeof rec.shm_name, "/qz_test_sema_shm_%d", getpid());
  i32 err = 0;
  ASSERT_EQ(os_sema2_create_low_ex(&rec, &err), 1);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child opens the area by name through its own record, as an unrelated process would,
    // rather than using the mapping it inherited.
    os_sema2 other{};
    std::strcpy(other.shm_name, rec.shm_name);
    i32 e = 0;
    if (!os_sema2_id_get_ex(&other, &e)) _exit(1);
    pthread_mutex_lock(static_cast<pthread_mutex_t*>(other.shm));
    _exit(0);  // dies holding the mutex
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto* m = static_cast<pthread_mutex_t*>(rec.shm);
  // EOWNERDEAD still grants the lock. The mutex must be marked consistent before the unlock, or it
  // becomes permanently unusable.
  EXPECT_EQ(pthread_mutex_lock(m), EOWNERDEAD);
  pthread_mutex_consistent(m);
  pthread_mutex_unlock(m);
  EXPECT_EQ(os_sema2_free_ex(&rec), 1);
  os_sema2 gone{};
  std::strcpy(gone.shm_name, rec.shm_name);
  // Freeing also removed the name, so a later open finds nothing.
  EXPECT_EQ(os_sema2_id_get_ex(&gone, &err), 0);
  EXPECT_EQ(err, ENOENT);
}

}  // namespace
