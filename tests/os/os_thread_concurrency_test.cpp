// Threads created from many threads at once, each with its own record.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "os/os_sysfn.h"
#include "os/os_thread.h"
#include "os/os_var.h"

namespace {

// Eight creator threads each start and join eight workers; one atomic counts binding requests,
// another counts workers whose own record came back right. Key, settings and the counting call
// must be in place before the first creator starts, and are put back only after all creators are
// joined.
std::atomic<int> g_bound{0};

int count_binding(pthread_attr_t*, size_t, const cpu_set_t*) {
  g_bound.fetch_add(1);
  return 0;  // counted, not applied: the machine may have fewer processors
}

// The record lives on this stack, so it is reset before the function returns. The argument serves
// as record value and session id, and a null return means a mismatch.
void* record_work(void* arg) {
  thrd_info rec;
  thrd_info_init(reinterpret_cast<u64>(arg), &rec);
  os_sess_head sess{static_cast<i64>(reinterpret_cast<u64>(arg)), 0};
  thrd_set_sessid(&sess);
  bool ok = thrd_info_lookup() == &rec && thrd_get_sessid() == sess.id && rec.tid == os_thread_self_id();
  thrd_info_reset();
  return ok ? arg : nullptr;
}

TEST(OsThreadConcurrency, ConcurrentCreationAndRecords) {
  os_sysfn_table saved_fn = g_os_sysfn;
  os_global_var saved_var = global_os_var;
  g_os_sysfn.attr_setaffinity = count_binding;
  g_bound = 0;
  u32 key;
  ASSERT_EQ(os_tls_alloc_key(&key), 0);
  global_os_var.worker_index = key;
  global_os_var.thread_records = 1;
  global_os_var.cpu_percent = 50;
  os_thread_bind_reset(8);

  std::atomic<int> good{0};
  std::vector<std::thread> creators;
  for (int c = 0; c < 8; ++c)
    creators.emplace_back([&, c] {
      for (int i = 0; i < 8; ++i) {
        // Ids run from 1 to 708, all distinct and never 0, so no good result looks like null.
        u64 id = static_cast<u64>(c * 100 + i + 1);
        os_thread_t t = os_thread_create_2_ex(record_work, reinterpret_cast<void*>(id), nullptr, "thrd_worker_thread");
        ASSERT_NE(t, OS_THREAD_INVALID);
        void* ret = nullptr;
        ASSERT_EQ(pthread_join(t, &ret), 0);
        if (ret == reinterpret_cast<void*>(id)) good.fetch_add(1);
      }
    });
  for (auto& t : creators) t.join();
  EXPECT_EQ(good.load(), 64);
  EXPECT_EQ(g_bound.load(), 64);  // every worker thread got a processor

  os_thread_bind_reset(0);
  os_tls_free_key(key);
  g_os_sysfn = saved_fn;
  global_os_var = saved_var;
}

}  // namespace
