// A kill's first step (dpi_con_shut_link) fires the connection's wake-up
// descriptor beside a login that gives its wake-up back: the kill never
// writes to the number the login closed, which the next descriptor the
// process opens takes again, nor does the connection still hold a number
// that another descriptor took.  The login takes the descriptor off the
// connection under the link lock before it closes it; when it closed it
// first, a kill that had read the number wrote its wake-up into whatever
// the process opened next (here eventfds standing for sockets or files of
// the application).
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
#include "support/usable_cores.h"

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

  // A descriptor of the application's, opened once the number may have
  // been given back: the connection does not hold its number, and once
  // every kill that may still hold the old one has passed the link lock,
  // nothing may have been written to it.
  std::atomic<long> stray{0}, held{0};
  auto check_opened = [c, &stray, &held](int mine) {
    dpi_mutex_enter(&c->link_mutex);
    const bool still_the_connections = c->wake_fd == mine;
    dpi_mutex_exit(&c->link_mutex);
    if (still_the_connections) held.fetch_add(1);
    uint64_t n = 0;
    if (read(mine, &n, sizeof n) == static_cast<ssize_t>(sizeof n) && n != 0) stray.fetch_add(1);
    close(mine);
  };

  // The login's wake-ups given back on this thread, each followed at once by
  // an open of this thread's; and beside them another thread of the
  // application opening descriptors without pause.  The race took place
  // when that thread's open overlapped a give-back and took the number it
  // gave back: when the number was closed before it was taken off the
  // connection, kills wrote into such descriptors.
  std::atomic<long> begun{0}, ended{0};  // give-backs
  std::atomic<int> giving{-1};           // the number being given back
  std::atomic<long> met{0};
  std::atomic<bool> no_fd{false};
  std::thread app([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      const long before = ended.load();
      const int mine = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (mine < 0) {
        no_fd = true;
        return;
      }
      if (begun.load() > before && mine == giving.load()) met.fetch_add(1);
      check_opened(mine);
    }
  });

  // The faulty order wrote into the application's descriptors tens of times
  // a second; the give-backs go on until the race took place `wanted`
  // times and for `least` at least, and fail it if it has not by `limit`.
  // On one core the other thread's open seldom falls inside a give-back.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr auto least = std::chrono::milliseconds(500);
#else
  constexpr auto least = std::chrono::milliseconds(2000);
#endif
  constexpr auto limit = std::chrono::seconds(30);
  const long wanted = usable_cores() > 1 ? 100 : 0;
  const auto t0 = std::chrono::steady_clock::now();
  long tries = 0, reused = 0;
  for (;;) {
    const auto spent = std::chrono::steady_clock::now() - t0;
    if (spent >= limit || (spent >= least && met.load() >= wanted) || no_fd.load()) break;
    ++tries;
    if (dpi_con_wake_arm(c) != 1) {
      ADD_FAILURE() << "no wake-up made";
      break;
    }
    const int wake = c->wake_fd;
    giving.store(wake);
    begun.fetch_add(1);
    dpi_con_wake_disarm(c);
    ended.fetch_add(1);
    const int mine = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mine < 0) {
      ADD_FAILURE() << "eventfd failed";
      break;
    }
    if (mine == wake) ++reused;
    check_opened(mine);
  }
  stop.store(true);
  for (auto& t : killers) t.join();
  app.join();
  EXPECT_FALSE(no_fd.load()) << "eventfd failed";
  EXPECT_EQ(stray.load(), 0) << "of " << tries << " wake-ups given back (" << reused << " numbers taken again here, "
                             << met.load() << " by the other thread during the give-back), beside " << kills.load()
                             << " kills";
  EXPECT_EQ(held.load(), 0) << "descriptors opened while the connection still held their number";
  EXPECT_GE(met.load(), wanted) << "the other thread's opens that took a number during its give-back, of " << tries;
  EXPECT_EQ(c->wake_fd, 0);
  EXPECT_EQ(dpi_free_con(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
}
