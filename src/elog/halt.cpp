// Fatal stop and its thread dump.
#include "elog/halt.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "elog/elog.h"
#include "os/os_fd.h"
#include "os/os_open.h"
#include "os/os_print.h"

namespace {

// The halting thread's record handed to the host: the kernel thread id
// first, the rest zero.
struct halt_thrd {
  i64 tid;
  // With the 8-byte id in front this brings the record to 512 bytes, the space a callback may use
  // through the pointer it receives.
  u8 host[504];
};

constexpr size_t DUMP_PIECE = 32640;

bool has_text(const char* s) { return s != nullptr && s[0] != '\0'; }

}  // namespace

void qz_sys_halt(const char* msg, i32 code) { qz_sys_halt_low_inner(msg, code, 1, -1); }

// Records the stop, runs the host callbacks, optionally dumps the threads and then ends the
// process; it does not return. An event_id of -1 logs msg as text, while another id reports that
// event instead, but only if msg is not empty.
void qz_sys_halt_low_inner(const char* msg, i32 code, i32 dump_allowed, i32 event_id) {
  halt_thrd rec{};
  rec.tid = elog_thread_self_id();
  std::srand(static_cast<unsigned>(std::time(nullptr) ^ reinterpret_cast<uintptr_t>(&rec)));

  const elog_hook& hook = global_elog_hook;
  elog_st_report(ELOG_EVENT_SHUTDOWN_ABORT, 0);
  if (hook.storage_alarm != nullptr && has_text(msg) && strcasestr(msg, "suggest to check shared storage")) {
    hook.storage_alarm();
    sleep(3);
  }
  if (has_text(msg)) {
    if (event_id == -1) elog_report_ex(EL_FATAL, "%s", msg);
    else elog_st_report(event_id, 0);
  }
  if (code < 0) elog_st_report(ELOG_EVENT_HALT_CODE, 1, code);
  if (hook.open_file_count != nullptr) elog_report_ex(EL_INFO, "total %d rfil opened!", hook.open_file_count());
  if (hook.describe_thread != nullptr) {
    hook.describe_thread(&rec);
    void* v = hook.halt_begin ? hook.halt_begin(nullptr) : nullptr;
    if (hook.halt_end) hook.halt_end(v);
  }
  // Code 0 and the version mismatch skip both the dump and the abort. Otherwise a positive code
  // may dump and then reaches _exit, while a negative one may dump and then aborts.
  if (code != 0 && code != EC_DB_VERSION_MISMATCH) {
    if (global_elog_var.enabled && global_elog_var.gdb_flag && dump_allowed == 1) {
      elog_report_ex(EL_INFO, "begin generate gdb thread info...");
      qz_sys_halt_gdb(0);
      elog_report_ex(EL_INFO, "generate gdb thread info end!");
    }
    if (code < 0) {
      if (hook.before_abort != nullptr) hook.before_abort(&rec);
      // Flushed: abort does not flush, and the line would be lost whenever
      // standard output is not a terminal.
      if (aq_printf_inner("sys halt %d\n", code) > 0) std::fflush(stdout);
      std::abort();
    }
  }
  // Skips exit handlers and stdio flushing; the parent sees status 255, the low eight bits of -1.
  _exit(-1);
}

// Attaches gdb to this very process through a shell pipeline and appends the filtered backtraces
// to a log file. The sed step removes the prompt first, so that "(gdb) #0 ..." starts with '#' and
// passes the filter; only frame and thread lines are kept.
void qz_sys_halt_gdb(i32) {
  char cmd[501];
  const int pid = static_cast<int>(getpid());
  std::snprintf(cmd, sizeof cmd,
                "gdb --quiet -nx /proc/%d/exe %d <<EOF 2>&1 |\nthread apply all bt\nEOF\n"
                "sed -n -e 's/^(gdb) //' -e '/^#/p' -e '/^Thread/p'",
                pid, pid);
  FILE* pipe = os_fd_popen(cmd, "r");
  if (pipe == nullptr) return;
  char* piece = static_cast<char*>(std::malloc(DUMP_PIECE));
  if (piece == nullptr) {
    pclose(pipe);
    return;
  }
  // The first read comes before any file is opened, so empty output, as when gdb is not installed,
  // creates no file.
  size_t n = std::fread(piece, 1, DUMP_PIECE, pipe);
  if (n == 0) {
    std::free(piece);
    pclose(pipe);
    return;
  }
  elog_report_ex(EL_INFO, "gdb thread info");

  time_t now = std::time(nullptr);
  if (now < 0) now = 0x7FFFFFFF;
  tm t{};
  localtime_r(&now, &t);
  const char* inst = global_elog_var.inst_name;
  char path[300];
  // The name carries year and month, so dumps of one month collect in one file. The path is
  // relative to the working directory.
  std::snprintf(path, sizeof path, "..%s%s%s%s_%s_%04d%02d.%s", "/", "log", "/", "qz", inst, t.tm_year + 1900,
                t.tm_mon + 1, "log");
  // Mode "a" keeps earlier dumps and "e" closes the descriptor on exec.
  FILE* f = os_fopen_gate(path, "ae");
  if (f == nullptr) {
    if (global_elog_hook.create_dir != nullptr) {
      char dir[16];
      std::snprintf(dir, sizeof dir, "..%s%s", "/", "log");
      global_elog_hook.create_dir(dir);
    }
    // The second attempt, made after the host had a chance to create the directory, uses a fixed
    // _00 ending in place of year and month.
    std::snprintf(path, sizeof path, "..%s%s%s%s_%s_00.%s", "/", "log", "/", "qz", inst, "log");
    f = os_fopen_gate(path, "ae");
  }
  if (f != nullptr) {
    // A do loop, because the first piece is already in the buffer and would be lost if the loop
    // began with a read.
    do {
      std::fwrite(piece, 1, n, f);
    } while ((n = std::fread(piece, 1, DUMP_PIECE, pipe)) > 0);
    std::fflush(f);
    std::fclose(f);
  }
  std::free(piece);
  pclose(pipe);
}
