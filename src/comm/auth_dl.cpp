// Loading of the run-time libraries of the external login methods.
#include "comm/auth_dl.h"

#include "elog/elog.h"

void* auth_dlopen_first(const char* const* names, u32 n, const char* report_name) {
  for (u32 i = 0; i < n; ++i)
    if (void* h = qz_dlopen2(names[i]); h != nullptr) return h;
  elog_report_dlerror(report_name);
  return nullptr;
}
