// The event log of a test host writing below a scratch folder ROOT: the
// host program is ROOT/bin/prog, so the log path is ROOT and the lines go
// to ROOT/log.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "elog/elog.h"

// The scratch folder the callback below names.
inline std::string& elog_scratch_root() {
  static std::string root;
  return root;
}

// Host callback: the program's path, ROOT/bin/prog.
inline i32 elog_scratch_src_path(char* out) {
  std::snprintf(out, 264, "%s/bin/prog", elog_scratch_root().c_str());
  return 1;
}

// For one scope: the callback above as the host's only one, with `root` as
// ROOT.  At scope end the history and event index are freed and the
// settings and callbacks are put back.
struct ElogScratchHost {
  elog_var saved = global_elog_var;

  explicit ElogScratchHost(const std::string& root) {
    elog_scratch_root() = root;
    global_elog_hook = {};
    global_elog_hook.log_src_path = elog_scratch_src_path;
  }
  ~ElogScratchHost() {
    elog_sys_destroy();
    global_elog_var = saved;
    global_elog_hook = {};
  }
  ElogScratchHost(const ElogScratchHost&) = delete;
  ElogScratchHost& operator=(const ElogScratchHost&) = delete;

  // Messages in the history ring, oldest first.
  static std::vector<std::string> history() {
    std::vector<std::string> out;
    for (const elog_hist_entry* e = elog_mutex_var_get()->used_first; e; e = e->next) out.push_back(e->msg);
    return out;
  }
};
