// Test support for the OS layer: replace system calls for one test,
// capture event-log lines, and make the fatal stop print its text first.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "elog/halt.h"
#include "os/os_sysfn.h"
#include "os/os_var.h"

// Restores the system-call table and the settings record at scope end.
struct SysfnGuard {
  os_sysfn_table saved_fn = g_os_sysfn;
  os_global_var saved_var = global_os_var;
  os_global_hook saved_hook = global_os_hook;
  ~SysfnGuard() {
    g_os_sysfn = saved_fn;
    global_os_var = saved_var;
    global_os_hook = saved_hook;
  }
};

// Event-log lines written while a LogCapture lives.
struct LogCapture {
  static inline std::mutex mu;
  static inline std::vector<std::pair<int, std::string>> lines;
  static void sink(i32 level, const char* line) {
    std::lock_guard<std::mutex> g(mu);
    lines.emplace_back(level, line);
  }
  LogCapture() {
    lines.clear();
    g_os_sysfn.report = sink;
  }
  ~LogCapture() { g_os_sysfn.report = nullptr; }
  bool has(int level, const std::string& text) {
    std::lock_guard<std::mutex> g(mu);
    for (auto& l : lines)
      if (l.first == level && l.second == text) return true;
    return false;
  }
};

// Fatal stop that prints "halt(<code>): <text>" before stopping, for death tests.
[[noreturn]] inline void printing_halt(const char* msg, i32 code) {
  fprintf(stderr, "halt(%d): %s\n", code, msg);
  fflush(stderr);
  qz_sys_halt(msg, code);
}

inline void use_printing_halt() { g_os_sysfn.halt = printing_halt; }
