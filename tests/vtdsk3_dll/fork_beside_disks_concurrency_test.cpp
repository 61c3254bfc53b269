// A host program that forks while another of its threads works on the
// voting disks: a child whose one call needs the multi-copy executor's
// copy-set or completion mutex, or the single-copy disk's link or disk
// mutex, forked while that thread held it, would wait for ever.  The fork
// handler takes each before the fork, so the child finds it free.  Also
// built for ThreadSanitizer, whose stage runs it under the sanitizer's
// default options.
#include <gtest/gtest.h>

#include "qz/vtd.h"
#include "support/fork_holder.h"
#include "vtdsk3_dll/vtd3_pll.h"
#include "vtdsk_dll/vtd_disk.h"

namespace {

struct disk_case {
  fork_holder::lock held;
  int (*child)();
};

const disk_case DISK_CASES[] = {
    {{"the copy set's mutex", [] { os_mutex2_enter(&g_vtd_sys.mutex); }, [] { os_mutex2_exit(&g_vtd_sys.mutex); },
      [] { return &g_vtd_sys.mutex.mutex; }},
     [] {
       // No copy in the table: no task, after a look under the mutex.
       return vtd3_pll_io_prepare_one(VTD3_IO_READ_LOW, 0, VTD3_BLK_SIZE) == nullptr ? 0 : 1;
     }},
    {{"the completion mutex", [] { pthread_mutex_lock(&vtd3_done_mutex); },
      [] { pthread_mutex_unlock(&vtd3_done_mutex); }, [] { return &vtd3_done_mutex; }},
     [] {
       vtd3_io_tsk task{};
       task.result = 2;  // pending: the wait sleeps once under the mutex
       vtd3_io_tsk* const tasks[] = {&task};
       bool pending[] = {true};
       return vtd3_wait_any(tasks, pending, 1) == -1 ? 0 : 1;
     }},
    {{"the voting disk's link mutex", [] { os_mutex2_enter(&g_vtd_link_mutex); },
      [] { os_mutex2_exit(&g_vtd_link_mutex); }, [] { return &g_vtd_link_mutex.mutex; }},
     [] { return vtd_blk_mal_link_lost_flush(0, 0, 0, 1) == -14001 ? 0 : 1; }},  // no disk open
    {{"the voting disk's mutex", vtd_enter, vtd_exit, [] { return &g_vtd_spin.mutex; }}, [] {
       vtd_enter();
       vtd_exit();
       return 0;
     }},
};

}  // namespace

TEST(ForkBesideDisks, ChildFindsEachDiskLockFree) {
  // Made afresh: an earlier test of this program may have freed them.
  os_mutex2_create(&g_vtd_sys.mutex);
  os_mutex2_create(&g_vtd_sys.free_mutex);
  os_mutex2_create(&g_vtd_link_mutex);
  os_mutex2_create(&g_vtd_spin);
  for (const disk_case& c : DISK_CASES) {
    const int st = fork_holder::fork_beside(c.held, c.child);
    EXPECT_EQ(st, 0) << (st == -1 ? "a child hung on " : "a child failed on ") << c.held.what;
  }
}
