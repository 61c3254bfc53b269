// The fatal stop ends the process: abnormally for a negative code other
// than -109, with exit status 255 otherwise.
#include <gtest/gtest.h>

#include <csignal>

#include "elog/halt.h"

TEST(HaltDeathTest, ZeroCodeExitsWith255) {
  EXPECT_EXIT(qz_sys_halt("stop", 0), ::testing::ExitedWithCode(255), "");
}

TEST(HaltDeathTest, MinusOneHundredNineExitsWith255) {
  EXPECT_EXIT(qz_sys_halt("stop", -109), ::testing::ExitedWithCode(255), "");
}

TEST(HaltDeathTest, NegativeCodeAborts) {
  EXPECT_EXIT(qz_sys_halt("stop", -503), ::testing::KilledBySignal(SIGABRT), "");
}
