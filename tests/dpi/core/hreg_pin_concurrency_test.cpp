// The pins of the live-handle registry: a release waits for the calls
// that pinned a handle and refuses new ones at once, and a thread's own
// pins never make it wait for itself.  Each case runs the waiting side on
// another thread and checks that it is still waiting before the pin that
// holds it goes (a bounded wait: a broken wait shows as a failure, not a
// hang).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dpi/core/dpi_hhead.h"
#include "dpi/core/dpi_hreg.h"

namespace {

using namespace std::chrono_literals;

// A record the registry holds under the LOB kind, never read by it.
struct fake {
  u64 word[2];
};

// Spins until flag is set or the bound passes: true when set.
bool becomes_set(const std::atomic<bool>& flag, std::chrono::milliseconds bound = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(HandlePins, ReleaseRefusesNewPinsAndWaitsForHeldOnes) {
  fake f{};
  dpi_hreg_add(&f, DPI_HNDL_LOB);
  ASSERT_EQ(dpi_hreg_pin(&f, DPI_HNDL_LOB), DPI_PIN_OK);
  std::atomic<bool> retired{false};
  std::thread releaser([&] {
    dpi_hreg_retire(&f, DPI_HNDL_LOB);
    retired = true;
  });
  // Dead at once: another thread's pin is refused while the release
  // still waits for this one.
  std::atomic<bool> refused{false};
  std::thread late([&] {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
      const dpi_pin_result r = dpi_hreg_pin(&f, DPI_HNDL_LOB);
      if (r == DPI_PIN_GONE) {
        refused = true;
        return;
      }
      if (r == DPI_PIN_OK) dpi_hreg_unpin(&f, DPI_HNDL_LOB);
      std::this_thread::sleep_for(1ms);
    }
  });
  late.join();
  EXPECT_TRUE(refused.load());
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(retired.load());
  EXPECT_EQ(dpi_hreg_has(&f, DPI_HNDL_LOB), 1);
  dpi_hreg_unpin(&f, DPI_HNDL_LOB);
  EXPECT_TRUE(becomes_set(retired));
  releaser.join();
  EXPECT_EQ(dpi_hreg_has(&f, DPI_HNDL_LOB), 0);
}

TEST(HandlePins, KillGivesTheReleaseToOneCaller) {
  fake f{};
  dpi_hreg_add(&f, DPI_HNDL_LOB);
  EXPECT_EQ(dpi_hreg_kill(&f, DPI_HNDL_LOB), 1);
  EXPECT_EQ(dpi_hreg_kill(&f, DPI_HNDL_LOB), 0);
  EXPECT_EQ(dpi_hreg_pin(&f, DPI_HNDL_LOB), DPI_PIN_GONE);
  dpi_hreg_retire(&f, DPI_HNDL_LOB);
  EXPECT_EQ(dpi_hreg_kill(&f, DPI_HNDL_LOB), 0);
}

// A thread that pins a handle and then releases it does not wait for its
// own pins; its pins given back after the release touch nothing (a new
// handle at the same address keeps its own count, and its release waits
// for none of them).
TEST(HandlePins, OwnPinsNeverHoldTheSameThreadUp) {
  fake f{};
  dpi_hreg_add(&f, DPI_HNDL_CON);
  ASSERT_EQ(dpi_hreg_pin(&f, DPI_HNDL_CON), DPI_PIN_OK);
  ASSERT_EQ(dpi_hreg_pin(&f, DPI_HNDL_CON), DPI_PIN_OK);
  EXPECT_EQ(dpi_hreg_pinned_here(&f, DPI_HNDL_CON), 1);
  dpi_hreg_retire(&f, DPI_HNDL_CON);
  EXPECT_EQ(dpi_hreg_pinned_here(&f, DPI_HNDL_CON), 0);
  dpi_hreg_add(&f, DPI_HNDL_CON);
  for (int i = 0; i < 3; ++i) dpi_hreg_unpin(&f, DPI_HNDL_CON);
  std::atomic<bool> retired{false};
  std::thread other([&] {
    dpi_hreg_retire(&f, DPI_HNDL_CON);
    retired = true;
  });
  EXPECT_TRUE(becomes_set(retired));
  other.join();
}

}  // namespace
