// A scope in which every OS allocation is refused (the OS allocator's
// absolute limit is set to one byte, so no real memory has to run out).
#pragma once

#include "os/os_mem.h"
#include "os/os_var.h"

namespace mem_test {

struct OsMemRefused {
  i32 saved_check = global_os_var.mem_check;
  u64 saved_limit = global_os_mem_info.abs_limit;
  OsMemRefused() {
    global_os_var.mem_check = 1;
    global_os_mem_info.abs_limit = 1;
  }
  ~OsMemRefused() {
    global_os_mem_info.abs_limit = saved_limit;
    global_os_var.mem_check = saved_check;
  }
};

}  // namespace mem_test
