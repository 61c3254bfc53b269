// Fatal stop: exit statuses, and with a host the order of its events, host
// callbacks and thread dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "elog/elog.h"
#include "elog/halt.h"
#include "os/os_print.h"
#include "support/elog_scratch.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The client library: the log off and no callbacks.  Nothing is written
// and the process ends, abnormally for a negative code other than -109.
TEST(HaltDeathTest, ClientLibraryEndsTheProcess) {
  // The exit status does not follow the code: 0, -109 and 17 all end with 255. The IsEmpty matcher
  // also requires that nothing reaches stderr.
  EXPECT_EXIT(qz_sys_halt("stop", 0), ::testing::ExitedWithCode(255), ::testing::IsEmpty());
  EXPECT_EXIT(qz_sys_halt("stop", -109), ::testing::ExitedWithCode(255), ::testing::IsEmpty());
  EXPECT_EXIT(qz_sys_halt("stop", 17), ::testing::ExitedWithCode(255), ::testing::IsEmpty());
  EXPECT_EXIT(qz_sys_halt(nullptr, 0), ::testing::ExitedWithCode(255), ::testing::IsEmpty());
  EXPECT_EXIT(qz_sys_halt("stop", -503), ::testing::KilledBySignal(SIGABRT), ::testing::IsEmpty());
  EXPECT_EXIT(qz_sys_halt_low_inner("stop", -1, 0, 55), ::testing::KilledBySignal(SIGABRT), ::testing::IsEmpty());
}

// Host callbacks that leave a trace in the log.
i32 open_files() { return 3; }
// The record starts with a 64-bit thread id. Its value changes from run to run, so the line tells
// just whether it is positive, which keeps the expected text fixed.
void describe(void* rec) { elog_report_ex(EL_INFO, "slot2 tid=%s", *static_cast<i64*>(rec) > 0 ? "set" : "zero"); }
// The returned value has to come back as the argument of halt_end: 0x1234 here leads to "slot15
// 0x1234". The argument itself is null, which %p prints as "(nil)".
void* halt_begin(void* zero) {
  elog_report_ex(EL_INFO, "slot14 %p", zero);
  return reinterpret_cast<void*>(0x1234);
}
void halt_end(void* v) { elog_report_ex(EL_INFO, "slot15 %p", v); }
void before_abort(void*) { elog_report_ex(EL_INFO, "slot12"); }
void alarm_cb() { elog_report_ex(EL_INFO, "slot13"); }

// The parent prepares the folders and later reads the files; the log is configured by host()
// inside the child, because the process that calls qz_sys_halt does not survive it. Files are thus
// the way for a test to see what happened.
class HaltHostDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"bin", "work", "log", "fakebin"}) fs::create_directories(root_ / d);
    // host() is static and cannot reach root_, so the path is handed over through this shared
    // setting, before a child is started.
    elog_scratch_root() = root_.string();
    fs::current_path(root_ / "work");  // so that ../log is ROOT/log, the same folder as LOG_PATH/log
    // A debugger that prints a backtrace with the noise the filter removes.
    const fs::path gdb = root_ / "fakebin" / "gdb";
    // The script first reads its input to the end, so whoever sends it commands does not hit a
    // closed pipe. Of its output the filter keeps the thread and frame lines, without the "(gdb) "
    // prompt, and drops "noise". The stream is a temporary, so the file is closed before it is
    // made executable.
    std::ofstream(gdb) << "#!/bin/sh\ncat >/dev/null\n"
                          "printf '(gdb) Thread 1 (LWP 1):\\n#0  0x0 in main ()\\nnoise\\n(gdb) #1  frame\\n'\n";
    fs::permissions(gdb, fs::perms::owner_all);
  }

  // Run inside the child: a host with every callback, the console sent to
  // a file, and the debugger found first on PATH.
  static void host(i32 gdb_flag) {
    std::freopen((elog_scratch_root() + "/stdout.txt").c_str(), "w", stdout);
    aq_enable_print();
    // The old PATH stays behind the new folder because the script itself still needs to find cat.
    setenv("PATH", (elog_scratch_root() + "/fakebin:" + std::getenv("PATH")).c_str(), 1);
    global_elog_hook = {};
    global_elog_hook.log_src_path = elog_scratch_src_path;
    global_elog_hook.open_file_count = open_files;
    global_elog_hook.describe_thread = describe;
    global_elog_hook.halt_begin = halt_begin;
    global_elog_hook.halt_end = halt_end;
    global_elog_hook.before_abort = before_abort;
    global_elog_hook.storage_alarm = alarm_cb;
    elog_dll_var_init(1, gdb_flag, "qzserver", "INST", 99, 0);
  }

  // The log's lines without their headers (dump lines have none).
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_ / "log")) {
      std::ifstream in(e.path());
      for (std::string l; std::getline(in, l);) {
        const size_t p = l.find("  ");
        // A line with a header starts with its year, hence the test for "20". Without it, the dump
        // line "#0  0x0 in main ()" would be cut at its own pair of blanks.
        out.push_back(l.rfind("20", 0) == 0 && p != std::string::npos ? l.substr(p + 2) : l);
      }
    }
    return out;
  }
  std::string console() const {
    std::ifstream in(root_ / "stdout.txt");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  TempDir dir_{"qzhalt_"};
  const fs::path root_ = fs::canonical(dir_.path);
  CwdGuard cwd_;
};

TEST_F(HaltHostDeathTest, NegativeCodeWithDumpThenAbnormalEnd) {
  EXPECT_EXIT(
      {
        host(1);
        qz_sys_halt("disk gone", -503);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  // The order is part of the contract: the event, the message and the code are written before any
  // host callback runs, the dump follows halt_end, and before_abort comes last, directly ahead of
  // the signal.
  const std::vector<std::string> expect = {
      "[EID:316][for zel]SYSTEM SHUTDOWN ABORT.",
      "disk gone",
      "[EID:617]code = -503, qz_sys_halt now!!!",
      "total 3 rfil opened!",
      "slot2 tid=set",
      "slot14 (nil)",
      "slot15 0x1234",
      "begin generate gdb thread info...",
      "gdb thread info",
      "Thread 1 (LWP 1):",
      "#0  0x0 in main ()",
      "#1  frame",
      "generate gdb thread info end!",
      "slot12",
  };
  EXPECT_EQ(bodies(), expect);
  EXPECT_EQ(console(), "sys halt -503\n");
}

TEST_F(HaltHostDeathTest, PositiveCodeDumpsAndExits) {
  EXPECT_EXIT(
      {
        host(1);
        qz_sys_halt("", 7);
      },
      ::testing::ExitedWithCode(255), "");
  // Compared with the negative code, the EID:617 line and slot12 are missing and the console stays
  // empty, while the dump is still made. The empty message leaves no line either.
  const std::vector<std::string> expect = {
      "[EID:316][for zel]SYSTEM SHUTDOWN ABORT.",
      "total 3 rfil opened!",
      "slot2 tid=set",
      "slot14 (nil)",
      "slot15 0x1234",
      "begin generate gdb thread info...",
      "gdb thread info",
      "Thread 1 (LWP 1):",
      "#0  0x0 in main ()",
      "#1  frame",
      "generate gdb thread info end!",
  };
  EXPECT_EQ(bodies(), expect);
  EXPECT_EQ(console(), "");
}

TEST_F(HaltHostDeathTest, MinusOneHundredNineSkipsDumpAndAbnormalEnd) {
  EXPECT_EXIT(
      {
        host(1);
        global_elog_hook.describe_thread = nullptr;
        qz_sys_halt("stop", -109);
      },
      ::testing::ExitedWithCode(255), "");
  // The code is negative, so the EID:617 line is there, yet the process exits with 255 instead of
  // a signal. The callbacks for slot14 and slot15 are still installed but do not run, and no dump
  // is made.
  const std::vector<std::string> expect = {
      "[EID:316][for zel]SYSTEM SHUTDOWN ABORT.",
      "stop",
      "[EID:617]code = -109, qz_sys_halt now!!!",
      "total 3 rfil opened!",
  };
  EXPECT_EQ(bodies(), expect);
}

TEST_F(HaltHostDeathTest, NumberedEventInPlaceOfTheMessageAndNoDumpWhenForbidden) {
  EXPECT_EXIT(
      {
        host(1);
        global_elog_hook = {};
        // Event 55 in place of the text; dump allowed 0 keeps the debugger away.
        qz_sys_halt_low_inner("blob data format invalid", -1, 0, 55);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  // The hooks are cleared after host() has configured the log, so the lines are still written
  // while the callback steps are skipped. Event 55 supplies the message line, and the 0 for the
  // dump outweighs the debugger flag set by host(1).
  const std::vector<std::string> expect = {
      "[EID:316][for zel]SYSTEM SHUTDOWN ABORT.",
      "[EID:55]blob data format invalid",
      "[EID:617]code = -1, qz_sys_halt now!!!",
  };
  EXPECT_EQ(bodies(), expect);
}

TEST_F(HaltHostDeathTest, SharedStorageAlarmComesFirstAndWaits) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        host(0);
        qz_sys_halt("I/O error, Suggest To Check Shared Storage", 0);
      },
      ::testing::ExitedWithCode(255), "");
  // The stop waits at least three seconds in this case. Just a lower bound is checked, so a slow
  // machine cannot fail the test, and the steady clock is not moved by changes of the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // The alarm precedes the message that caused it. The debugger flag is 0 in this test, so no dump
  // lines follow slot15.
  const std::vector<std::string> expect = {
      "[EID:316][for zel]SYSTEM SHUTDOWN ABORT.",
      "slot13",
      "I/O error, Suggest To Check Shared Storage",
      "total 3 rfil opened!",
      "slot2 tid=set",
      "slot14 (nil)",
      "slot15 0x1234",
  };
  EXPECT_EQ(bodies(), expect);
}

}  // namespace
