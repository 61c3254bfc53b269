// A private working directory for the fuzz targets that go through real
// files: in memory (/dev/shm) where there is one, so an input costs no
// disk write-back (a rename over a file on a disk file system starts
// one), else under /tmp.  Made once; the process aborts when neither
// can be made.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

inline std::string fuzz_make_tmpdir(const char* tag) {
  for (const char* base : {"/dev/shm", "/tmp"}) {
    if (::access(base, W_OK | X_OK) != 0) continue;
    char tmpl[128];
    std::snprintf(tmpl, sizeof tmpl, "%s/%sXXXXXX", base, tag);
    if (::mkdtemp(tmpl) != nullptr) return tmpl;
  }
  std::abort();
}
