// A host program that counts allocation sites and forks while another of
// its threads allocates: a child forked while that thread held a shard of
// the site registry would wait for ever at its first look at that shard.
// The fork handler freezes the registry's shards (each taken and given back
// before the fork, the child's made afresh), so the child finds every
// shard free.  Also built for ThreadSanitizer, whose stage runs it under
// the sanitizer's default options.
#include <gtest/gtest.h>

#include "knl/mem2_reginfo.h"
#include "knl/mem_fork.h"
#include "support/fork_holder.h"

extern mem2_reginfo_sys_t g_mem2_reginfo_sys;

namespace {

constexpr u32 SHARD = 42;

const fork_holder::lock SITE_SHARD = {
    "a shard of the site registry",
    [] { mem_fork_enter(&g_mem2_reginfo_sys.mutex[SHARD], g_mem_sites_frozen); },
    [] { os_mutex2_exit(&g_mem2_reginfo_sys.mutex[SHARD]); },
    [] { return &g_mem2_reginfo_sys.mutex[SHARD].mutex; },
};

}  // namespace

TEST(ForkBesideSites, ChildFindsEveryShardFree) {
  static i32 enabled = 1;
  ASSERT_EQ(mem2_reginfo_sys_init(&enabled), 0);
  const int st = fork_holder::fork_beside(SITE_SHARD, [] {
    mem2_reginfo* e = mem2_reginfo_alloc(SHARD);
    return e != nullptr && mem2_reginfo_leak_check() == 1 ? 0 : 1;
  });
  mem2_reginfo_sys_deinit();
  EXPECT_EQ(st, 0) << (st == -1 ? "the child hung on " : "the child failed on ") << SITE_SHARD.what;
}
