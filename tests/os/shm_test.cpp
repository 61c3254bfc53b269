// Shared-memory segments of both layouts: the layout over several table
// sizes read raw at its packed offsets, the attacher's checks, an exec'd
// attacher, the named lock of both families across processes (also with a
// holder killed inside) and the mutex array.  Every segment, semaphore set
// and shared-memory name made here is removed at the end of its test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os_test_support.h"
#include "qz/container.h"
#include "qz/errcodes.h"
#include "qz/shm.h"

namespace {

// Copies the value out with memcpy, because packed fields such as the pointer at 36 are not
// aligned for their type. There is no range check: off plus the size of T must lie inside b.
template <typename T>
T raw(const std::vector<u8>& b, size_t off) {
  T v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

struct LayoutCase {
  u32 hash_size;
};
const LayoutCase kSizes[] = {{1}, {900}, {5000}, {100000}};

TEST(ShmLayout, FirstLayoutExtentsOverTableSizes) {
  for (const LayoutCase& c : kSizes) {
    SCOPED_TRACE(c.hash_size);
    const u64 p = qz_hash_find_prime(c.hash_size);
    // The table header starts at 4096 and takes 72 bytes, the cells take 16 bytes for each of the
    // p slots, and the extents start 8 bytes after them: 4096 + 72 + 16p + 8 = 16p + 4176.
    const u64 off = 16 * p + 4176;
    // 640000 bytes are 10000 extents of 64 bytes, and the 63 spare bytes are one short of another
    // extent. The 0xEE fill means that a field the creator forgets to write cannot pass as zero.
    std::vector<u8> seg(off + 640000 + 63, 0xEE);
    qzshm2_sys d{};
    d.addr = seg.data();
    d.hash_tab_size = c.hash_size;
    d.key = 0x1234;
    d.id = 77;
    // One byte less than 10000 extents need is already refused, so 10000 is the least a creator
    // accepts.
    d.size = off + 640000 - 1;
    EXPECT_EQ(qzshm2_set(&d, 1), EC_OUT_OF_MEMORY);
    d.size = off + 640000 + 63;
    ASSERT_EQ(qzshm2_set(&d, 1), 0);
    EXPECT_EQ(d.extent_arr_size, 10000u) << "63 bytes stay free";
    EXPECT_EQ(raw<u64>(seg, 0), off + 640063);
    EXPECT_EQ(raw<i64>(seg, 8), 77);
    EXPECT_EQ(raw<u32>(seg, 16), 4096u);
    EXPECT_EQ(raw<u32>(seg, 20), c.hash_size);
    EXPECT_EQ(raw<u32>(seg, 24), off);
    EXPECT_EQ(raw<u32>(seg, 28), 10000u);
    EXPECT_EQ(raw<i32>(seg, 32), 0x1234);
    EXPECT_EQ(raw<void*>(seg, 36), seg.data()) << "base at 36, unaligned";
    EXPECT_EQ(raw<u64>(seg, 44), 1u);
    EXPECT_EQ(d.extent_arr, seg.data() + off);

    // An attacher reads the same layout and points its table copy at its own cells.
    qzshm2_sys a{};
    // The attacher is given just the address and size; its offsets and counts have to come from
    // the header.
    a.addr = seg.data();
    a.size = seg.size();
    // The attacher checks the number at 4096 against the extent area. A leftover 0xEEEEEEEE there
    // would be refused as a table reaching past the extents, so the header is zeroed first.
    std::memset(seg.data() + 4096, 0, 72);
    ASSERT_EQ(qzshm2_set(&a, 0), 0);
    EXPECT_EQ(a.extent_arr_offset, off);
    EXPECT_EQ(a.extent_arr_size, 10000u);
    EXPECT_EQ(reinterpret_cast<u8*>(a.hash_hdr.cells), seg.data() + 4096 + 72);
  }
}

TEST(ShmLayout, SecondLayoutAreasOverTableSizes) {
  for (const LayoutCase& c : kSizes) {
    for (int layout : {2, 1}) {
      SCOPED_TRACE(std::to_string(c.hash_size) + " layout " + std::to_string(layout));
      const u64 p16 = 16ull * qz_hash_find_prime(c.hash_size);
      // The two constants differ by 5712 bytes, which is 102 mutexes of 56 bytes. Layout 2 puts
      // that array directly before the au area; layout 1 leaves it out, so its au area starts that
      // much earlier.
      const u64 au = layout == 2 ? p16 + 238576 : p16 + 232864;
      std::vector<u8> seg(au + 640000, 0);
      qzshm3_sys d{};
      d.addr = seg.data();
      d.hash_tab_size = c.hash_size;
      d.size = au + 640000 - 1;
      EXPECT_EQ(qzshm3_set(&d, 1, layout), EC_OUT_OF_MEMORY);
      d.size = au + 640000;
      ASSERT_EQ(qzshm3_set(&d, 1, layout), 0);
      EXPECT_EQ(raw<u32>(seg, 52), p16 + 4168);
      // An offset of 0 in the header means that there is no mutex array, and the pointer is then
      // null.
      EXPECT_EQ(raw<u32>(seg, 60), layout == 2 ? p16 + 232864 : 0u);
      EXPECT_EQ(raw<u32>(seg, 24), au);
      EXPECT_EQ(raw<u32>(seg, 28), 10000u);
      EXPECT_EQ(raw<u64>(seg, 44), 1u);
      EXPECT_EQ(d.event_arr2, seg.data() + p16 + 4168 + 2184);
      EXPECT_EQ(d.mutex_arr, layout == 2 ? seg.data() + p16 + 232864 : nullptr);
      EXPECT_EQ(d.au_arr, seg.data() + au);

      qzshm3_sys a{};
      a.addr = seg.data();
      a.size = seg.size();
      ASSERT_EQ(qzshm3_set(&a, 0, layout), 0);
      EXPECT_EQ(a.au_arr, d.au_arr);
      // Creator and attacher use the same buffer in one process, so the pointers can be compared
      // directly. The attacher's event and mutex pointers arrive in the _att fields.
      EXPECT_EQ(a.event_arr_att, d.event_arr);
      EXPECT_EQ(a.mutex_arr_att, d.mutex_arr);
      EXPECT_EQ(reinterpret_cast<u8*>(a.hash_hdr.cells), seg.data() + 4096 + 72);
    }
  }
}

// A creator whose system refuses robust mutexes makes no mutex array.
TEST(ShmLayout, MutexArrayTheSystemRefusesFailsTheCreator) {
  SysfnGuard guard;
  g_os_sysfn.mutexattr_setrobust = [](pthread_mutexattr_t*, int) { return ENOTSUP; };
  const u64 p16 = 16ull * qz_hash_find_prime(1);
  std::vector<u8> seg(p16 + 238576 + 640000, 0);
  qzshm3_sys d{};
  d.addr = seg.data();
  d.hash_tab_size = 1;
  d.size = seg.size();
  EXPECT_EQ(qzshm3_set(&d, 1, 2), EC_CREATE_FILE_FAILED);
  // The same descriptor is used again after the failure. Layout 1 makes no mutexes, so the refused
  // robust attribute does not matter to it.
  EXPECT_EQ(qzshm3_set(&d, 1, 1), 0) << "the layout without the array";
}

TEST(ShmLayout, AttacherRefusesHeadersOutsideTheSegment) {
  const u64 off = 16ull * qz_hash_find_prime(1) + 4176;
  std::vector<u8> seg(off + 640000, 0);
  qzshm2_sys d{};
  d.addr = seg.data();
  d.hash_tab_size = 1;
  d.size = seg.size();
  ASSERT_EQ(qzshm2_set(&d, 1), 0);
  // Each case overwrites one 4-byte field of a good segment. The two large values also catch sums
  // done in 32 bits: 0xFFFFFF00 + 640000 wraps to 639744, which is inside the segment, and
  // 0x10000000 cells of 16 bytes wrap to 0.
  struct Corrupt {
    const char* what;
    size_t at;
    u32 value;
  } cases[] = {{"table not at 4096", 16, 4000},
               {"extents past the end", 28, 10001},
               {"extent offset past the end", 24, 0xFFFFFF00u},
               {"cells past the extents", 4096, 0x10000000u}};
  for (const Corrupt& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps the damage to one field, so a refusal cannot come from an
    // earlier case.
    std::vector<u8> bad = seg;
    std::memcpy(bad.data() + c.at, &c.value, 4);
    qzshm2_sys a{};
    a.addr = bad.data();
    a.size = bad.size();
    EXPECT_EQ(qzshm2_set(&a, 0), EC_FILE_OPEN_FAILURE);
  }
  qzshm2_sys a{};
  a.addr = seg.data();
  a.size = 4000;
  EXPECT_EQ(qzshm2_set(&a, 0), EC_FILE_OPEN_FAILURE) << "a mapping too short for the table";
  // Starting at 9 shows that all three flags are written, the zero one included.
  u8 f0 = 9, f1 = 9, f2 = 9;
  EXPECT_EQ(shm3_au_flag_decode(0x105, &f0, &f1, &f2), 0x05);
  EXPECT_EQ(std::vector<int>({f0, f1, f2}), std::vector<int>({1, 0, 1}));
}

// A segment key of this test process; the segment goes at the end.
struct SegmentGuard {
  // The top byte is fixed and the low 24 bits are the process id, so test processes running side
  // by side get different keys: pid 0x1234 gives 0x51001234. The key is never 0, which would be
  // IPC_PRIVATE.
  i32 key = 0x51000000 | (getpid() & 0xFFFFFF);
  ~SegmentGuard() {
    // With size 0 and no flags shmget looks the key up and creates nothing. It fails when the test
    // has already removed the segment, and then there is nothing to do.
    int id = shmget(key, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
};

TEST(ShmSegment, ExecdAttacherSeesItsOwnMappingAndBumpsTheHeader) {
  SegmentGuard g;
  // This needs a process with nothing registered yet, so it must come before the init below, and a
  // test that runs earlier must not leave a registration behind.
  EXPECT_EQ(qzshm2_sys_deinit(0), EC_OUT_OF_MEMORY) << "nothing registered";
  ASSERT_EQ(qzshm2_sys_init(), 0);
  qzshm2_sys shm{};
  i32 err = 0;
  const u64 size = 16ull * qz_hash_find_prime(1000) + 4176 + 640000;
  ASSERT_EQ(qzshm2_create(&shm, g.key, size, 1000, 0, &err), 0);
  ASSERT_EQ(qzshm2_attach(&shm, 0, 1), 0);
  // Takes this process's copy of the header's values. The version checks below depend on it: the
  // copy stays at 1 while the attacher moves the header to 2.
  qzshm2_get_hdr_info(&shm);
  EXPECT_EQ(qzshm2_get_group_version(), 1u);

  // The helper is a new program image that inherits no mapping or variable from here, so the key
  // in decimal is all it gets to find the segment.
  std::string key = std::to_string(g.key);
  char* argv[] = {const_cast<char*>("os_helper"), const_cast<char*>("shm2"), key.data(), nullptr};
  int pid = os_prcs_create(QZ_OS_HELPER, argv);
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(qzshm2_get_hdr_group_version(shm.addr), 2u) << "the attacher's increment reached the header";
  EXPECT_EQ(qzshm2_get_group_version(), 1u) << "this process keeps its copy";
  // The copy goes from 1 to 2, while the header, already at 2, does not go on to 3.
  qzshm2_inc_group_version();
  EXPECT_EQ(qzshm2_get_group_version(), 2u);
  EXPECT_EQ(qzshm2_get_hdr_group_version(shm.addr), 2u);
  EXPECT_EQ(qzshm2_sys_deinit(1), 0);
  EXPECT_LT(shmget(g.key, 0, 0), 0) << "removed";
}

// K processes add to a shared counter under the named lock.
void count_under_lock(bool family_ex, const std::string& name, int* counter, int rounds) {
  // Runs in a forked child and leaves through _exit on each path, so the child never returns into
  // the test body. Status 2 tells the parent that the open failed.
  os_sema2 rec{};
  i32 err = 0;
  if (!qzshm2_mutex_open(&rec, name.c_str(), 7, &err)) _exit(2);
  for (int i = 0; i < rounds; ++i) {
    qzshm2_mutex_enter(&rec);
    int v = *counter;
    // Giving up the processor between the read and the write, on every 64th round, widens the gap
    // in which a lock that does not exclude would lose an increment.
    if ((i & 63) == 0) sched_yield();
    *counter = v + 1;
    qzshm2_mutex_exit(&rec);
  }
  (void)family_ex;
  _exit(0);
}

class ShmLockTest : public ::testing::TestWithParam<int> {};

TEST_P(ShmLockTest, ProcessesLoseNoIncrementAndADeadHolderDoesNotBlock) {
  const bool ex = GetParam() == 1;
  // The family is a process-wide choice. It is set before the mutex is created, and the forked
  // children inherit it.
  qzshm2_ipc_control_fun_set(GetParam());
  const std::string name = "qz_test_shm_lock_" + std::to_string(getpid());
  os_sema2 rec{};
  i32 err = 0;
  ASSERT_EQ(qzshm2_mutex_create(&rec, name.c_str(), 7, &err), 1);
  // A destructor does the cleanup because a failing ASSERT returns early. The mutex is freed
  // first, while the family it was made with is still selected, and then the family goes back to 0
  // for later tests.
  struct Free {
    os_sema2* r;
    ~Free() {
      qzshm2_mutex_free(r);
      qzshm2_ipc_control_fun_set(0);
    }
  } free_at_end{&rec};
  if (!ex) {
    // The creator's own unit stays for the process's lifetime.
    EXPECT_EQ(semctl(rec.sem_id, 0, GETVAL), 1);
  }
  // The page has to be shared: in ordinary memory each child would add to its own copy after fork,
  // and the parent would still read 0.
  auto* counter = static_cast<int*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(counter, MAP_FAILED);
  *counter = 0;
  const int k = 4, rounds = 3000;
  std::vector<pid_t> pids;
  for (int i = 0; i < k; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) count_under_lock(ex, name, counter, rounds);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // All children have been waited for, so the total is final: 4 * 3000 = 12000, and a lost
  // increment makes it smaller.
  EXPECT_EQ(*counter, k * rounds);

  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    os_sema2 mine{};
    if (!qzshm2_mutex_open(&mine, name.c_str(), 7, &err)) _exit(2);
    qzshm2_mutex_enter(&mine);
    // SIGKILL cannot be caught, so no exit handler or destructor runs in the holder, and it never
    // calls the exit function for the lock.
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(holder, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  if (!ex) {
    EXPECT_EQ(semctl(rec.sem_id, 0, GETVAL), 1) << "the dead holder's unit came back";
  }
  // This enter has no time limit, so a lock still held by the dead process would block the test
  // here.
  EXPECT_EQ(qzshm2_mutex_enter(&rec), 1);
  EXPECT_EQ(qzshm2_mutex_exit(&rec), 1);
  munmap(counter, 4096);
}

INSTANTIATE_TEST_SUITE_P(Families, ShmLockTest, ::testing::Values(0, 1));

TEST(ShmLock, RefusedBeforeCreation) {
  os_sema2 none{};
  EXPECT_EQ(qzshm2_mutex_enter(&none), 0);
  EXPECT_EQ(qzshm2_mutex_exit(&none), 0);
  qzshm3_ipc_control_fun_set(2, nullptr, nullptr);
  EXPECT_EQ(qzshm3_mutex_enter(0, 0), 0);
  // Also leaves family 0 selected and no array registered for the tests that follow.
  qzshm3_ipc_control_fun_set(0, nullptr, nullptr);
  EXPECT_EQ(qzshm3_mutex_enter(0, 0), 0);
}

// The mutexes that another thread finds taken.
std::vector<int> taken(u8* arr) {
  std::vector<int> out;
  // The probe runs in a thread of its own because a recursive mutex would let its owner in again;
  // from another thread a held mutex answers EBUSY whatever its type. Those it does get are
  // released at once, so the scan changes nothing.
  std::thread t([&] {
    for (int i = 0; i < 102; ++i) {
      auto* m = reinterpret_cast<pthread_mutex_t*>(arr + i * 56);
      if (pthread_mutex_trylock(m) == EBUSY) out.push_back(i);
      else pthread_mutex_unlock(m);
    }
  });
  // The join comes before out is read, so the two threads never use it at the same time.
  t.join();
  return out;
}

TEST(ShmLock, MutexArrayPicksGroups) {
  std::vector<u8> arr(102 * 56, 0);
  for (int i = 0; i < 102; ++i) pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(arr.data() + i * 56), nullptr);
  qzshm3_ipc_control_fun_set(2, nullptr, arr.data());
  std::vector<int> first;
  for (u32 b = 0; b < 4; ++b) {
    ASSERT_EQ(qzshm3_mutex_enter(1, b), 1);
    std::vector<int> t = taken(arr.data());
    ASSERT_EQ(t.size(), 1u);
    if (b == 0) first = t;
    EXPECT_EQ(t, first) << "b " << b;
    // The slot's last 4 bytes started as zero, so the -1 found while the mutex is held was written
    // by the library.
    i32 owner;
    std::memcpy(&owner, arr.data() + t[0] * 56 + 52, 4);
    EXPECT_EQ(owner, -1);
    qzshm3_mutex_exit(1, b);
  }
  // For a = 1 and b from 0 to 3 the key is 65536; 65536 ^ 0x62946a4f is 0x62956a4f, whose
  // remainder by 101 is 13. The remainder keeps the groups in slots 0 to 100 and leaves 101 for
  // the global mutex.
  EXPECT_EQ(first[0], static_cast<int>(((0u + 65536u) ^ 0x62946a4fu) % 101));
  ASSERT_EQ(qzshm3_mutex_enter(0, QZSHM3_ALL_GROUPS), 1);
  std::vector<int> all = taken(arr.data());
  EXPECT_EQ(all.size(), 101u);
  // The scan lists slots in rising order, so 101 entries ending in 100 are exactly slots 0 to 100.
  EXPECT_EQ(all.back(), 100);
  qzshm3_mutex_exit(0, QZSHM3_ALL_GROUPS);
  ASSERT_EQ(qzshm3_mutex_enter(0, QZSHM3_GLOBAL), 1);
  EXPECT_EQ(taken(arr.data()), std::vector<int>({101}));
  qzshm3_mutex_exit(0, QZSHM3_GLOBAL);
  EXPECT_TRUE(taken(arr.data()).empty());
  // Drops the registered pointer before the mutexes are destroyed and the vector's memory goes.
  qzshm3_ipc_control_fun_set(0, nullptr, nullptr);
  for (int i = 0; i < 102; ++i) pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(arr.data() + i * 56));
}

// Waits up to bound for the child to end, with its status: false when it
// was still running (it is then killed, so that a blocked enter never
// holds the suite).
bool ends_within(pid_t child, std::chrono::milliseconds bound, int* status) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // With WNOHANG the call gives 0 while the child runs, its pid once it has ended and -1 on an
    // error; an error also leaves the loop.
    const pid_t r = waitpid(child, status, WNOHANG);
    if (r == child) return true;
    if (r < 0 || std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(child, SIGKILL);
  // Reaps the killed child. The status then reports SIGKILL too, so for a child that kills itself
  // the return value is what tells a timeout from the expected end.
  waitpid(child, status, 0);
  return false;
}

// A process killed holding mutexes of the array the creator made: another
// process enters them at once, and enters again after its exit (the first
// enter made them consistent).
TEST(ShmLock, MutexArrayEnteredAfterAHolderWasKilled) {
  SegmentGuard g;
  qzshm3_sys shm{};
  i32 err = 0;
  const u64 size = 16ull * qz_hash_find_prime(1) + 238576 + 640000;
  ASSERT_EQ(qzshm3_create(&shm, g.key, size, 1, 0, &err), 0);
  ASSERT_EQ(qzshm3_attach(&shm, 0, 1, 2), 0);
  ASSERT_NE(shm.mutex_arr, nullptr);
  struct Case {
    const char* what;
    u32 a, b;
  } cases[] = {{"global", 0, QZSHM3_GLOBAL}, {"all groups", 0, QZSHM3_ALL_GROUPS}, {"one group", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      // The choice is made in the child, so the parent's family stays as it was. The array's
      // address is valid here because fork keeps the shared mapping in place.
      qzshm3_ipc_control_fun_set(2, nullptr, shm.mutex_arr);
      qzshm3_mutex_enter(c.a, c.b);
      raise(SIGKILL);
    }
    // Each enter takes a moment: the bounds leave room for a loaded machine.
    int status = 0;
    EXPECT_TRUE(ends_within(holder, std::chrono::seconds(5), &status)) << "the holder's enter blocked";
    EXPECT_TRUE(WIFSIGNALED(status));
    // The holder has been reaped by now, so its death surely comes before this child's enter.
    const pid_t next = fork();
    ASSERT_GE(next, 0);
    if (next == 0) {
      qzshm3_ipc_control_fun_set(2, nullptr, shm.mutex_arr);
      for (int round = 0; round < 2; ++round) {
        if (qzshm3_mutex_enter(c.a, c.b) != 1) _exit(2);
        qzshm3_mutex_exit(c.a, c.b);
      }
      // _exit skips destructors; otherwise the child's copy of the guard would remove the segment
      // that the parent is still using.
      _exit(0);
    }
    EXPECT_TRUE(ends_within(next, std::chrono::seconds(5), &status)) << "the enter after the holder's death blocked";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(qzshm3_detach(&shm), 0);
}

}  // namespace
