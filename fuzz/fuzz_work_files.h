// Working files of the fuzz targets that go through real files: a private
// directory in memory (/dev/shm) where there is one, so an input costs no
// disk write-back (a rename over a file on a disk file system starts
// one), else under /tmp, made once (the process aborts when neither can
// be made); writing an input to a file and reading a file back whole.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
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

inline void fuzz_put_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

inline std::string fuzz_slurp_file(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}
