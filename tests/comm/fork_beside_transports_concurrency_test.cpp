// A program that forks while another of its threads connects over IPv6:
// a child forked while that thread held the process-wide zone-id record's
// mutex would wait for ever at its own connect's look at the record.  The
// fork handler takes it before the fork, so the child finds it free.
// Also built for ThreadSanitizer, whose stage runs it under the
// sanitizer's default options.
#include <gtest/gtest.h>

#include <cstring>

#include "comm/comm_zid.h"
#include "qz/comm.h"
#include "support/fork_holder.h"
#include "support/qzenv.h"

namespace {

const fork_holder::lock ZONE_IDS = {
    "the zone-id record's mutex",
    [] { os_mutex2_enter(&comm_get_zid_adapt()->mutex); },
    [] { os_mutex2_exit(&comm_get_zid_adapt()->mutex); },
    [] { return &comm_get_zid_adapt()->mutex.mutex; },
};

}  // namespace

TEST(ForkBesideTransports, ChildFindsTheZoneIdRecordFree) {
  qzenv env = qz_test::make_env();
  comm_global_zid_adapt_free(&env);
  comm_global_zid_adapt_init(&env, 0, "eth0");
  ASSERT_NE(comm_get_zid_adapt(), nullptr);
  const int st = fork_holder::fork_beside(ZONE_IDS, [] {
    char text[COMM_NAME_SIZE];
    std::strcpy(text, "fe80::1");
    return comm_search_zid_from_lst(comm_get_zid_adapt(), text, "fe80::1") == 0 ? 0 : 1;
  });
  comm_global_zid_adapt_free(&env);
  EXPECT_EQ(st, 0) << (st == -1 ? "the child hung on " : "the child failed on ") << ZONE_IDS.what;
}
