// Loading of the run-time libraries of the external login methods: the
// first loadable of a library's names, and its entry points by name.
#pragma once

#include "elog/qz_dl.h"
#include "qz/base.h"

// Opens the first of the n names that loads: its handle, or NULL after
// reporting the loader's error under report_name.
void* auth_dlopen_first(const char* const* names, u32 n, const char* report_name);

// Looks name up in h into *out (NULL when absent): true when found.
template <typename F>
bool auth_dlsym(void* h, const char* name, F* out) {
  void* p = qz_dlsym(h, name);
  *out = reinterpret_cast<F>(p);
  return p != nullptr;
}
