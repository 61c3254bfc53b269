// The fork handler's steps as the library's modules enrol them: every rank
// is taken and no enrolment was refused; and each module's step holds, or
// freezes, what the module's calls take, so that such a call on another
// thread waits from the handler's prepare side to its parent side.  A step
// that is not enrolled, or that lets the call through, leaves a child
// forked at that moment a lock held for ever or a table half changed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

#include "dpi/core/dpi_hhead.h"
#include "dpi/core/dpi_hreg.h"
#include "dpi/core/dpi_init.h"
#include "dpi/result/dpi_fenc.h"
#include "os/os_fork.h"
#include "qz/comm.h"
#include "qz/crypto.h"
#include "qz/elog.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/util.h"
#include "qz/vtd.h"
#include "qzdpi.h"
#include "vtdsk3_dll/vtd3_pll.h"

namespace {

// A call of the module that enrols at `rank`, taking what its step takes.
struct step_case {
  i32 rank;
  const char* what;
  void (*call)();
};

const step_case STEP_CASES[] = {
    {OS_FORK_DPI_START, "the start interlock", [] { dpi_init_enter(), dpi_init_leave(); }},
    {OS_FORK_VTD3, "the multi-copy disks' completion mutex", [] {
       vtd3_io_tsk task{};
       task.result = 2;  // pending: the wait sleeps once under the mutex
       vtd3_io_tsk* const tasks[] = {&task};
       bool pending[] = {true};
       (void)vtd3_wait_any(tasks, pending, 1);
     }},
    {OS_FORK_VTD, "the voting disk's mutex", [] { vtd_enter(), vtd_exit(); }},
    {OS_FORK_CFG, "the parameter mutex", [] { ini_enter(), ini_leave(); }},
    {OS_FORK_DPI_COLUMN_KEYS, "the column-key cache", [] { (void)dpi_fenc_key_count(); }},
    {OS_FORK_DPI_PRIVATE_KEYS, "the private-key cache", [] { (void)dpi_fenc_pkey_count(); }},
    {OS_FORK_CRYPTO_TABLES, "the plug-in ciphers' state word", [] { (void)cyt_get_state(); }},
    {OS_FORK_LIB_CALLS, "the gate of run-time library calls", [] { const os_lib_call inside; }},
    {OS_FORK_DPI_HELD, "the records held back", [] { (void)hhead_held_count(DSQL_HANDLE_STMT); }},
    {OS_FORK_DPI_REGISTRY, "the handle registry", [] {
       const int handle = 0;
       (void)dpi_hreg_has(&handle, DSQL_HANDLE_STMT);
     }},
    {OS_FORK_COMM, "the trusted proxies", [] { (void)comm_proxy_set_trusted(""); }},
    {OS_FORK_MEMORY, "the heap list", [] {
       u32 bucket = 0;
       mem_heap_lst_enter(nullptr, &bucket);
       mem_heap_lst_exit(bucket);
     }},
    {OS_FORK_UTIL, "the default password", [] { (void)utl_set_userid_default_pwd(""); }},
    {OS_FORK_ELOG, "the event log", [] { elog_qzerr_clear(); }},
};
static_assert(std::size(STEP_CASES) == OS_FORK_RANKS, "a case for every rank");

}  // namespace

TEST(ForkSteps, EveryRankIsEnrolledAndNoneRefused) {
  EXPECT_EQ(os_fork_enrolled(), (1u << OS_FORK_RANKS) - 1);
  EXPECT_EQ(os_fork_refused(), 0u);
}

TEST(ForkSteps, EachModulesCallWaitsFromThePrepareSideToTheParentSide) {
  // The start's second part makes the caches that the steps take.
  dhenv env = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  for (const step_case& c : STEP_CASES) {
    os_fork_prepare();
    std::atomic<bool> done{false};
    std::thread caller([&] {
      c.call();
      done = true;
    });
    // A call that is let through ends in microseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool waited = !done.load();
    os_fork_parent();
    caller.join();
    EXPECT_TRUE(waited) << "rank " << c.rank << ": a call on " << c.what << " ran through the fork";
  }
  dpi_free_env(env);
}
