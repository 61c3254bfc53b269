// A kill's first step (dpi_con_shut_link) fires the connection's wake-up
// descriptor beside a login that gives its wake-up back: the kill never
// writes to the number the login closed, which the next descriptor the
// process opens takes again.  The login takes the descriptor off the
// connection under the link lock before it closes it; when it closed it
// first, a kill that had read the number wrote its wake-up into whatever
// the process opened next (here an eventfd standing for a socket or a
// file of the application).
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_con_wake.h"
#include "dpi/core/dpi_init.h"
#include "qzdpi.h"

TEST(WakeCloseConcurrency, AKillNeverWritesToTheNumberALoginClosed) {
  dhenv env = nullptr;
  dhcon con = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
  auto* c = static_cast<dpi_con*>(con);
  ASSERT_NE(c->mutexes_made & 2, 0);  // the record has its link lock

  // Kills' first steps, without pause, from three threads.
  std::atomic<bool> stop{false};
  std::atomic<long> kills{0};
  std::vector<std::thread> killers;
  for (int t = 0; t < 3; ++t)
    killers.emplace_back([c, &stop, &kills] {
      while (!stop.load(std::memory_order_relaxed)) {
        dpi_con_shut_link(c);
        kills.fetch_add(1, std::memory_order_relaxed);
      }
    });

  // A login's wake-up made and given back, and at once a descriptor of the
  // application's that takes the freed number; once every kill that may
  // still hold the old number has passed the link lock, nothing may have
  // been written to it.  The faulty order (closed, then taken off the
  // connection) wrote to it tens of times in a second of this loop.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr auto BUDGET = std::chrono::milliseconds(300);
#else
  constexpr auto BUDGET = std::chrono::milliseconds(1000);
#endif
  const auto t0 = std::chrono::steady_clock::now();
  long tries = 0, reused = 0, stray = 0;
  while (std::chrono::steady_clock::now() - t0 < BUDGET) {
    ++tries;
    if (dpi_con_wake_arm(c) != 1) {
      ADD_FAILURE() << "no wake-up made";
      break;
    }
    const int wake = c->wake_fd;
    dpi_con_wake_disarm(c);
    const int mine = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mine < 0) {
      ADD_FAILURE() << "eventfd failed";
      break;
    }
    if (mine == wake) ++reused;
    dpi_mutex_enter(&c->link_mutex);
    dpi_mutex_exit(&c->link_mutex);
    uint64_t n = 0;
    if (read(mine, &n, sizeof n) == static_cast<ssize_t>(sizeof n) && n != 0) ++stray;
    close(mine);
  }
  stop.store(true);
  for (auto& t : killers) t.join();
  EXPECT_EQ(stray, 0) << "of " << tries << " wake-ups given back (" << reused << " numbers taken again), beside "
                      << kills.load() << " kills";
  // The check means something: the application's descriptor took the
  // closed number.
  EXPECT_GT(reused, tries / 2);
  EXPECT_EQ(c->wake_fd, 0);
  EXPECT_EQ(dpi_free_con(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
}
